// The Gmail listing of the provider acceptance audit: manifest entries of
// metadata messages, the comparison of two manifests, and whole listings
// against the Google fake (a stable mailbox, one that changes between two
// list pages, the bound, gone metadata, the local watermark, the profile
// read) partly through "pimo-core-cli gmail-probe audit".
#include "core/sync_gmail/manifest_audit.h"

#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/sync_gmail.h"
#include "core/sync_gmail/support_command.h"
#include "sync_gmail/gmail_pages_fixture.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using sync_manifest::ManifestEntry;
using sync_types::SyncError;
using AuditResult = std::expected<sync_manifest::ManifestComparison, SyncError>;

// The ids are fixed at "m" and "t", so a mismatch can only come from the labels, the two flags or
// the receipt time. Labels are trimmed, blanks dropped and repeats merged, but the flags follow
// the labels as received: " UNREAD " joins the set as "UNREAD" and still leaves unread false.
TEST(GmailManifestEntry, LabelsFlagsAndReceiptTime) {
  struct Case {
    std::optional<std::vector<std::string>> labels;
    std::optional<std::string> internal_date;
    std::set<std::string> want_labels;
    bool unread, starred;
    std::int64_t ts;
  };
  // A date counts only if the whole text is one signed integer that fits: "+7" gives 7 and "-5"
  // gives -5, while "7x", "+-3", an empty text, an absent one and twenty nines all give 0.
  const Case cases[] = {
      {std::vector<std::string>{"INBOX", " INBOX ", "   ", " UNREAD ", "STARRED"}, "+7",
       {"INBOX", "STARRED", "UNREAD"}, false, true, 7},
      {std::vector<std::string>{"UNREAD", "Label_2"}, "-5", {"Label_2", "UNREAD"}, true, false, -5},
      {std::nullopt, "7x", {}, false, false, 0},
      {std::vector<std::string>{}, std::nullopt, {}, false, false, 0},
      {std::nullopt, "", {}, false, false, 0},
      {std::nullopt, "99999999999999999999", {}, false, false, 0},
      {std::nullopt, "+-3", {}, false, false, 0},
  };
  for (const auto& c : cases) {
    sync_gmail::metadata::GmailMetadataMessage m;
    m.id = "m";
    m.thread_id = "t";
    m.label_ids = c.labels;
    m.internal_date = c.internal_date;
    // Entries are compared whole, and the date is printed on a failure because the table gives its
    // cases no names.
    EXPECT_EQ(sync_gmail::gmail_metadata_manifest_entry(m),
              (ManifestEntry{"m", "t", c.want_labels, c.unread, c.starred, c.ts}))
        << c.internal_date.value_or("<none>");
  }
}

class ManifestAuditTest : public test::GmailPagesTest {
 protected:
  // Runs one audit to its end on the test's thread. The 32-character default salt passes the check
  // for an empty one, so a test that names only the bound gets past the salt.
  AuditResult audit(std::uint64_t max_messages, std::string salt = std::string(32, 's')) {
    return run<AuditResult>([id = account_id(), salt, max_messages]() -> asio::awaitable<AuditResult> {
      co_return co_await sync_gmail::collect_stable_remote_gmail_manifest(id, salt, max_messages, 10);
    });
  }
  // Lists the Inbox (and the other system folders once it is complete).
  void bootstrap() {
    auto boot = run<sync_gmail::RunResult>([id = account_id()]() -> asio::awaitable<sync_gmail::RunResult> {
      co_return co_await sync_gmail::bootstrap_sync(id, 0, true);
    });
    // A fatal assertion leaves only this helper; the calling test goes on after it.
    ASSERT_TRUE(boot.has_value()) << boot.error().debug_message();
  }
  // The value check has to come first and be fatal, because reading error() of a result that holds
  // a value is undefined.
  static void expect_other(const AuditResult& result, const std::string& text) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), SyncError::Kind::Other);
    EXPECT_EQ(result.error().payload(), text);
  }
};

// The lower bound is tried through the probe with 0 and the upper one directly with 100001, one
// past the largest accepted value. The empty salt goes in directly too, with a valid bound of 10,
// so that only the salt can be refused.
TEST_F(ManifestAuditTest, ArgumentsAreCheckedBeforeAnyRequest) {
  auto answer = probe("audit", {{"accountId", account_id()}, {"maxMessages", 0}, {"sampleLimit", 5}});
  EXPECT_EQ(last_probe_line_,
            R"({"error":{"kind":"provider","message":"manifest audit max_messages must be between 1 and 100000"},"ok":false})");
  expect_other(audit(100'001), "manifest audit max_messages must be between 1 and 100000");
  expect_other(audit(10, ""), "manifest audit fingerprint salt must not be empty");
  // Requests are joined into one text so that a failure prints which ones were sent, not just how
  // many.
  std::string seen;
  for (const auto& r : since_mark()) seen += r.method + " " + r.path + "?" + r.query + "\n";
  EXPECT_EQ(seen, "");
}

// The probe pauses the account's receive worker while it runs; its process
// ends after the answer, so the pause's end starts no worker there (one
// started then announced itself to the Gmail draft worker, whose listing
// of drafts reached the fake while the process ended).
TEST_F(ManifestAuditTest, TheProbeLeavesNoReceiveWorkerBehind) {
  background_sync::set_worker_body([](background_sync::WorkerContext context) -> asio::awaitable<void> {
    const runtime::WakeSignal never;
    (void)co_await runtime::wait_for_wake(never, context.token, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  });
  std::string usage_error;
  // The bound of 0 is refused at the argument check and the bound of 1 passes it, so the worker
  // state is checked after an early refusal as well as after an audit that got further.
  for (const char* request : {R"({"maxMessages":0,"sampleLimit":5})", R"({"maxMessages":1,"sampleLimit":5})"}) {
    auto parsed = nlohmann::json::parse(request);
    parsed["accountId"] = account_id();
    // The command runs inside the test's process here, because the worker state queried below
    // belongs to the process that ran it.
    auto answer = sync_gmail::run_gmail_probe("audit", parsed.dump(), usage_error);
    ASSERT_TRUE(answer.has_value()) << usage_error;
    EXPECT_FALSE(background_sync::has_live_worker(account_id())) << *answer;
    EXPECT_FALSE(background_sync::is_worker_paused(account_id()));
  }
  // The worker is stopped before its body is taken away, and the body is reset so that later tests
  // in this process do not inherit it.
  background_sync::stop_worker(account_id());
  background_sync::set_worker_body(nullptr);
}

// The mailbox holds three messages, so a bound of 3 is just enough and the bound of 2 further down
// is one short.
TEST_F(ManifestAuditTest, StableMailboxMatchesTheStoreOnlyAtTheStoredWatermark) {
  add_messages({"i1", "i2"}, {"INBOX", "UNREAD"});
  add_messages({"x1"}, {"TRASH"});
  bootstrap();
  // Marked after the bootstrap, whose own list requests would otherwise be counted with those of
  // the audit.
  mark();
  auto answer = probe("audit", {{"accountId", account_id()}, {"maxMessages", 3}, {"sampleLimit", 5}});
  EXPECT_EQ(last_probe_line_,
            R"({"data":{"duplicateLocalFingerprints":[],"duplicateRemoteFingerprints":[],"fieldMismatches":[],"localCount":3,"missingLocalFingerprints":[],"missingRemoteFingerprints":[],"omittedSamples":0,"remoteCount":3,"totalMismatches":0},"ok":true})");
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  // Without includeSpamTrash the listing would leave out x1, which is in the trash, and the remote
  // count could not be 3.
  EXPECT_EQ(lists[0].query, "includeSpamTrash=true&maxResults=500");
  EXPECT_EQ(requests("/gmail/v1/users/me/profile").size(), 2u);

  // A store whose local copy changed is counted, not refused.
  exec("UPDATE mail_messages SET unread = 0 WHERE message_id = 'i1'");
  auto counted = audit(3);
  ASSERT_TRUE(counted.has_value()) << counted.error().debug_message();
  // Only the unread flag of i1 was changed in the store, hence one mismatch with one differing
  // field.
  EXPECT_EQ(counted->total_mismatches, 1u);
  ASSERT_EQ(counted->field_mismatches.size(), 1u);
  EXPECT_EQ(counted->field_mismatches[0].fields,
            (std::vector<sync_manifest::ManifestField>{sync_manifest::ManifestField::Unread}));

  expect_other(audit(2), "remote Gmail manifest exceeds configured 2-message audit bound");
  // A stored watermark that differs and one that is absent end in the same refusal. The values are
  // spliced into the SQL text, so the quotes belong to the literal and NULL goes without them.
  for (const char* watermark : {"'1'", "NULL"}) {
    exec(std::string("UPDATE account_state SET history_id = ") + watermark);
    expect_other(audit(3), "local Gmail checkpoint does not match the stable provider watermark");
  }
}

// With 500 messages to a page, 501 need a second list request, and the new message arrives after
// the first. The bound of 1000 is far above the 502 messages, so the error cannot be the one for
// the bound.
TEST_F(ManifestAuditTest, MailArrivingBetweenTwoListPagesFailsTheListing) {
  gmail({{"cmd", "gmail_generate"}, {"count", 501}, {"prefix", "g"}});
  gmail({{"cmd", "gmail_after_list"},
         {"after", 1},
         {"messages", {{{"id", "late"}, {"labelIds", {"INBOX"}}, {"internalDate", 1}}}}});
  expect_other(audit(1'000), "remote Gmail mailbox changed during manifest audit; retry after quiescence");
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 2u);
  // The page token is "pg/500+x==" and has to be escaped in the query, where a bare plus sign
  // could be read as a space.
  EXPECT_EQ(lists[1].query, "includeSpamTrash=true&maxResults=500&pageToken=pg%2F500%2Bx%3D%3D");
}

TEST_F(ManifestAuditTest, GoneMetadataAndBadProfilesFail) {
  add_messages({"a", "b"}, {"INBOX"});
  part_rule("b", 404);
  // The listing still names b, but its metadata answers 404. The audit fails as a whole instead of
  // comparing a manifest that lacks the message.
  expect_other(audit(10), "provider changed or returned incomplete metadata during manifest audit");

  // An empty historyId and a numeric one are both refused like a missing one: the field has to be
  // a text with something in it. The error is of kind Parse, so expect_other does not fit here.
  for (const nlohmann::json& profile : {nlohmann::json{{"historyId", ""}}, nlohmann::json{{"historyId", 5}}}) {
    test::GoogleRule rule;
    rule.path = "/gmail/v1/users/me/profile";
    rule.body = profile;
    peers().google_rule(rule);
    auto failed = audit(10);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SyncError::Kind::Parse);
    EXPECT_EQ(failed.error().payload(), "manifest profile missing historyId");
  }
}

}  // namespace
}  // namespace pimo
