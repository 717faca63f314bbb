// A core on a private storage root with a custom IMAP account on the peers'
// Dovecot, added through "account.add", for tests that drive IMAP commands
// through the C bridge: reads and writes of the database file, the server's
// UIDVALIDITY of a mailbox and doveadm. No background receive runs, so the
// rows a test seeds stay as it wrote them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bridge_client.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::test {

class ImapBridgeAccountTest : public PeersTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  // The IMAP port the account is added with (Dovecot's unless a fixture
  // puts a server of its own in front); called after the peers are up.
  virtual int account_imap_port();
  // The account's SMTP settings: the STARTTLS port when true, else implicit
  // TLS.
  virtual bool smtp_starttls() const { return false; }

  // One bridge call; the whole reply.
  static nlohmann::json call(const std::string& method, const nlohmann::json& params);
  static const TempDir& dir() { return *dir_; }
  static PimoCore* core() { return core_->core; }
  static SqlitePtr open_db();
  static void sql(const std::string& text);
  static std::vector<Row> rows(const std::string& text);
  static std::string value(const std::string& text);

  // The login of the imap test tool for this test's user.
  nlohmann::json connection();
  std::uint32_t uid_validity(const std::string& mailbox);
  // Messages in `mailbox` now.
  std::uint64_t message_count(const std::string& mailbox);
  void doveadm(const std::vector<std::string>& args);

  PeerUser user_;
  std::string account_;

 private:
  static inline TempDir* dir_ = nullptr;
  static inline CoreOnRoot* core_ = nullptr;
};

}  // namespace pimo::test
