// A custom IMAP account on the peers' Dovecot, added through "account.add"
// on a fresh storage root, with the helpers the sync-engine tests use:
// filling mailboxes, doveadm, one "sync-imap" operation with the events it
// sent, and reads and writes of the database file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::test {

class ImapSyncAccountTest : public PeersTest {
 protected:
  void SetUp() override;
  // The IMAP port the account is added with (Dovecot's unless a fixture
  // serves its own); called after the peers are up.
  virtual int account_imap_port();

  // APPENDs one message; `internal_date` in epoch seconds.
  void append(const std::string& folder, const std::string& message, const std::vector<std::string>& flags = {},
              std::optional<long long> internal_date = std::nullopt);
  // `count` small messages over one connection ("fill-N@example.com").
  void fill(const std::string& folder, int count, int first = 1);
  void doveadm(const std::vector<std::string>& args);

  struct Run {
    nlohmann::json answer;
    std::vector<nlohmann::json> events;
    std::string output;
  };
  // One "sync-imap" operation, then up to `events` of the events it sent
  // (progress events included).
  Run sync_imap(const std::string& operation, nlohmann::json request, int events = 20);

  std::vector<Row> rows(const std::string& sql);
  std::string value(const std::string& sql);
  void exec(const std::string& sql);
  // Successful logins of this test's user in Dovecot's log.
  int logins();
  // The logins that `body` made (it makes at least one).
  int logins_of(const std::function<void()>& body);

  static std::vector<std::string> states(const Run& run);
  static std::optional<nlohmann::json> event(const Run& run, const std::string& name);

  TempDir dir_;
  std::string namespace_;
  std::string root_;
  PeerUser user_;
  std::string account_;
};

}  // namespace pimo::test
