// A core on a private storage root with a Gmail account signed in against
// the Google fake of the test peers (its refresh token in the Secret
// Service under a private namespace), for tests of Gmail requests and
// syncs. Each test signs in afresh: resetting the peers forgets the fake's
// tokens.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "support/bridge_client.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::test {

class GmailAccountTest : public PeersTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // One bridge call; the whole reply.
  static nlohmann::json call(const std::string& method, const nlohmann::json& params);
  static PimoCore* core() { return core_->core; }
  static const TempDir& dir() { return *dir_; }

  // The signed-in account.
  const std::string& account_id() const { return account_id_; }
  // An access token of the signed-in account (a test failure and "" when
  // none can be had).
  std::string access_token() const;
  // Token endpoint calls the fake has seen.
  std::size_t token_requests();

  // The root's mail database file, opened afresh for each use, and
  // statements on it.
  static SqlitePtr open_db();
  static void sql(const std::string& text);
  static std::vector<Row> rows(const std::string& text);
  static std::string value(const std::string& text);

 private:
  static inline TempDir* dir_ = nullptr;
  static inline CoreOnRoot* core_ = nullptr;
  std::string account_id_;
};

}  // namespace pimo::test
