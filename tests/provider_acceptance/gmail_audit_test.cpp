// The audit's operations on a Gmail account against the Google fake, as an
// operator runs them (pimo-core-cli on the signed-in account's store): the
// search pages come from Gmail's own search and the certification covers the
// whole mailbox; no IMAP password is asked for (a Gmail account has none, so
// a preflight would end the run).
#include <gtest/gtest.h>

#include "support/audit_process.h"
#include "core/sync_gmail.h"
#include "support/files.h"
#include "sync_gmail/gmail_pages_fixture.h"

namespace pimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AuditGmailAccount : public GmailPagesTest {};

TEST_F(AuditGmailAccount, PagesThroughGmailSearchWithoutAKeychainPreflight) {
  add_messages({"a1", "a2", "a3"}, {"INBOX"});
  const fs::path root = dir().path() / "root";
  if (!fs::exists(root / "config.toml")) write_file(root / "config.toml", "", 0600);
  AuditProcess process(dir().path() / "gmail-audit");
  struct Case {
    std::string name;
    json extra;
    int status;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"exact", {{"expectedVisibleThreadCount", 3}, {"pageLimit", 2}}, 0, "equal"},
      {"wrong count", {{"expectedVisibleThreadCount", 2}, {"pageLimit", 2}}, 2, "mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lists_before = list_requests().size();
    json request = {{"schemaVersion", 1}, {"operation", "search"}, {"accountId", account_id()},
                    {"searchQuery", "from:bob"}};
    request.update(c.extra);
    AuditRun f = process.run(request, root);
    ASSERT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_EQ(f.document["result"], c.result);
    EXPECT_EQ(f.document["provider"], "gmail");
    EXPECT_EQ(f.document["scope"], "provider_search");
    EXPECT_EQ(f.document["search"]["visibleThreadCount"], 3);
    EXPECT_EQ(f.document["search"]["pages"], 2);
    EXPECT_EQ(f.document["search"]["providerComplete"], true);
    // Both pages went to Gmail's search.
    EXPECT_EQ(list_requests().size() - lists_before, 2u);
    EXPECT_EQ(f.out.find(account_id()), std::string::npos);
    EXPECT_EQ(f.out.find("from:bob"), std::string::npos);
    process.expect_no_snapshot_left();
  }
}

TEST_F(AuditGmailAccount, TheWholeMailboxIsCertifiedWithoutAKeychainPreflight) {
  add_messages({"i1", "i2"}, {"INBOX", "UNREAD"});
  add_messages({"x1"}, {"TRASH"});
  auto boot = run<sync_gmail::RunResult>([id = account_id()]() -> boost::asio::awaitable<sync_gmail::RunResult> {
    co_return co_await sync_gmail::bootstrap_sync(id, 0, true);
  });
  ASSERT_TRUE(boot.has_value()) << boot.error().debug_message();
  const fs::path root = dir().path() / "root";
  if (!fs::exists(root / "config.toml")) write_file(root / "config.toml", "", 0600);
  AuditProcess process(dir().path() / "gmail-manifest");
  const json request = {{"schemaVersion", 1}, {"accountId", account_id()}};
  AuditRun equal = process.run(request, root);
  ASSERT_EQ(equal.status, 0) << equal.out << equal.err;
  EXPECT_EQ(equal.document["result"], "equal");
  EXPECT_EQ(equal.document["scope"], "all_mail");
  EXPECT_EQ(equal.document["provider"], "gmail");
  EXPECT_EQ(equal.document["diff"]["remoteCount"], 3);
  EXPECT_EQ(equal.document["diff"]["localCount"], 3);
  EXPECT_FALSE(equal.document.contains("refresh"));

  // The local copy changed behind the provider's back: counted, not refused.
  exec("UPDATE mail_messages SET unread = 0 WHERE message_id = 'i1'");
  AuditRun changed = process.run(request, root);
  ASSERT_EQ(changed.status, 2) << changed.out << changed.err;
  EXPECT_EQ(changed.document["result"], "mismatch");
  EXPECT_EQ(changed.document["diff"]["totalMismatches"], 1);
  EXPECT_EQ(changed.document["diff"]["fieldMismatches"][0]["fields"], json::array({"unread"}));
  process.expect_no_snapshot_left();
}

}  // namespace
}  // namespace pimo::test
