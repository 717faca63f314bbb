// The Gmail incremental sync and the reconciliation it hands over to,
// through "mail.refresh" against the Google fake: history pages replayed
// into the store with their events, an expired history rebuilt one step per
// refresh until the cut-over, the waits and refusals of a stored run, a
// cancelled receive, and the background receive that replays the history on
// its own until the core terminates.
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/background_sync_worker.h"
#include "core/runtime.h"
#include "core/sync_gmail.h"
#include "core/sync_gmail/metadata.h"
#include "support/eventually.h"
#include "support/gmail_refresh.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sync_types::SyncError;

// This follows the startHistoryId value directly, hence the leading ampersand. The tests compare
// whole URLs as text, so the order of the parameters counts too.
constexpr const char* kHistoryTypes =
    "&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded&historyTypes=labelRemoved"
    "&maxResults=500";

// Tests take a request or event count before a step and pass it as the start index afterwards, so
// the bootstrap's traffic stays out of the checks.
class GmailHistorySyncTest : public test::GmailRefreshTest {
 protected:
  // The core's database outlives a test; each test starts from an empty
  // mail store (the fake's mailbox is reset too).
  void SetUp() override {
    test::GmailRefreshTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the store is touched.
    if (HasFatalFailure()) return;
    // A leftover run or retry row would change what the next test's refresh does, since a stored
    // run is continued instead of a plain history replay.
    exec("DELETE FROM gmail_reconcile_state; DELETE FROM gmail_metadata_retry; DELETE FROM mail_attachments; "
         "DELETE FROM mail_threads_fts; DELETE FROM mail_threads; DELETE FROM mail_messages; "
         "DELETE FROM gmail_folder_sync_state; DELETE FROM account_state");
  }
  // The account after a complete bootstrap of `count` Inbox messages.
  void bootstrap(int count, const std::string& first) {
    // The first message gets the id passed in and the others are numbered: bootstrap(3, "keep")
    // gives keep, m01 and m02.
    add_inbox(count, first);
    auto data = refresh({{"accountId", account_id()}, {"bootstrap", true}});
    ASSERT_EQ(data["reports"][0]["ok"], true) << data.dump();
  }
  std::string stored_history_id() {
    return text("SELECT history_id FROM account_state WHERE account_id = ?1", account_id()).value_or("");
  }
  std::string fake_history_id() {
    auto state = peers().command({{"cmd", "gmail_state"}});
    // EXPECT is used because ASSERT cannot return from a function with a result; on failure the
    // empty string makes the caller's comparison fail as well.
    EXPECT_TRUE(state.has_value());
    return state ? (*state)["historyId"].get<std::string>() : "";
  }
  // Without the bootstrap flag a refresh replays the history, or takes the next step of a stored
  // reconciliation run.
  nlohmann::json incremental() {
    auto data = refresh({{"accountId", account_id()}});
    EXPECT_EQ(data["reports"].size(), 1u) << data.dump();
    return data["reports"][0];
  }
  // "GET path?query" of the Gmail requests from index `from` on.
  std::vector<std::string> targets(std::size_t from = 0) {
    auto seen = gmail_requests();
    std::vector<std::string> out;
    for (std::size_t i = from; i < seen.size(); ++i) {
      // A request without a query gets no question mark, so the profile request reads just "GET
      // /gmail/v1/users/me/profile".
      out.push_back(seen[i].method + " " + seen[i].path + (seen[i].query.empty() ? "" : "?" + seen[i].query));
    }
    return out;
  }
  // Metadata comes either by batch or by single message. The slash after "messages" keeps the list
  // request, which goes on with a question mark, out of the count.
  static std::size_t metadata_requests(const std::vector<std::string>& targets) {
    return std::ranges::count_if(targets, [](const std::string& t) {
      return t.starts_with("POST /batch/") || t.starts_with("GET /gmail/v1/users/me/messages/");
    });
  }
  // The sync's own events: the run state and the follow-up's mailbox-change
  // counts are left out.
  std::vector<std::string> event_names(std::size_t from) {
    std::vector<std::string> out;
    auto seen = events_of(account_id());
    for (std::size_t i = from; i < seen.size(); ++i) {
      const auto& name = seen[i].first;
      // The remaining names keep their order, and the tests compare that order.
      if (name != "mail.syncStateChanged" && name != "mail.mutationsChanged") out.push_back(name);
    }
    return out;
  }
  // "none" stands for no stored run, which is the state after a finished cut-over.
  std::string phase() {
    return text("SELECT phase FROM gmail_reconcile_state WHERE account_id = ?1", account_id()).value_or("none");
  }
  void seed_run(const std::string& run, const std::string& phase, const std::string& base,
                const std::string& latest) {
    // An empty latest id is stored as NULL, not as an empty string: a run that has not reached the
    // end of its replay has none.
    exec("INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, latest_history_id, "
         "started_at_ms, updated_at_ms) VALUES ('" + account_id() + "', '" + run + "', '" + phase + "', '" + base +
         "', " + (latest.empty() ? std::string("NULL") : "'" + latest + "'") + ", 1, 1)");
  }
  // next_at goes into the statement unquoted, so it takes a number or the word NULL. The run id in
  // the last column is what ties the retry to one reconciliation run.
  void seed_run_retry(const std::string& message, const std::string& run, const std::string& status,
                      const std::string& next_at) {
    exec("INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, attempt_count, "
         "next_attempt_at_ms, created_at_ms, updated_at_ms, reconcile_run_id) VALUES ('" + account_id() + "', '" +
         message + "', 'reconcile_base', '" + status + "', 'network', 8, " + next_at + ", 1, 1, '" + run + "')");
  }
};

TEST_F(GmailHistorySyncTest, ReplaysAddedAndDeletedMailAndAnnouncesTheNewInboxMessages) {
  bootstrap(3, "keep");
  // The watermark must be read before the mailbox changes, because the history request has to
  // start from it.
  const std::string start = stored_history_id();
  add({{{"id", "n1"}, {"labelIds", {"INBOX", "UNREAD"}}, {"headers", {{"From", "Ann <ann@example.test>"}}}},
       {{"id", "n2"}, {"labelIds", {"INBOX"}}, {"headers", {{"From", "Ben <ben@example.test>"}}}}});
  // m01 was stored by the bootstrap, so its history record must remove a row and not merely be
  // skipped.
  ASSERT_TRUE(peers().command({{"cmd", "gmail_delete_messages"}, {"ids", {"m01"}}}).has_value());
  const std::size_t requests_before = gmail_requests().size();
  const std::size_t events_before = events_of(account_id()).size();

  const auto report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["added"], 2);
  EXPECT_EQ(report["inboxAdded"], 2);
  EXPECT_EQ(report["notificationInboxAdded"], 2);
  EXPECT_EQ(report["deleted"], 1);
  EXPECT_EQ(report["bootstrapped"], false);

  const auto seen = targets(requests_before);
  // The request is looked up as a whole, so a wrong start id, a missing history type or another
  // page size fails here.
  EXPECT_NE(std::ranges::find(seen, "GET /gmail/v1/users/me/history?startHistoryId=" + start + kHistoryTypes),
            seen.end());
  EXPECT_EQ(event_names(events_before), (std::vector<std::string>{"mail.threadsChanged", "mail.inboxCountsChanged"}));
  // This goes through all events of the account, and the bootstrap announced its threads too;
  // those events are skipped by their flag.
  for (const auto& [name, payload] : events_of(account_id())) {
    if (name != "mail.threadsChanged" || payload["bootstrapped"] == true) continue;
    ASSERT_EQ(payload["notificationTargets"].size(), 2u) << payload.dump();
    // Both messages were added without a threadId, and the thread id expected here equals the
    // message id.
    EXPECT_EQ(payload["notificationTargets"][0],
              nlohmann::json({{"threadId", "n1"}, {"messageId", "n1"}, {"senderEmail", "ann@example.test"}}));
    EXPECT_EQ(payload["notificationTargets"][1]["senderEmail"], "ben@example.test");
    EXPECT_EQ(payload["deleted"], 1);
  }
  // The watermark has to reach the server's newest id, otherwise the next refresh would replay the
  // same records.
  EXPECT_EQ(stored_history_id(), fake_history_id());
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'm01'", account_id()), 0);
  // Three bootstrapped threads, less the one of m01, plus n1 and n2 give four.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads WHERE account_id = ?1", account_id()), 4);
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", account_id()),
            std::optional<std::string>("ok"));
}

TEST_F(GmailHistorySyncTest, AQuietHistoryFetchesNothingAndARelabelledNewIdIsFetchedOnce) {
  bootstrap(1, "keep");
  std::size_t requests_before = gmail_requests().size();
  std::size_t events_before = events_of(account_id()).size();
  // Nothing changed since the bootstrap, so the history holds no records for this refresh.
  auto report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  for (const char* count : {"added", "inboxAdded", "notificationInboxAdded", "modified", "deleted"}) {
    EXPECT_EQ(report[count], 0) << count;
  }
  EXPECT_EQ(metadata_requests(targets(requests_before)), 0u);
  // A refresh without changes must not announce any, or listeners would reload for nothing.
  EXPECT_TRUE(event_names(events_before).empty());
  EXPECT_EQ(stored_history_id(), fake_history_id());

  // One record per page: the id added, then starred, on two pages.
  ASSERT_TRUE(peers().command({{"cmd", "gmail_settings"}, {"history_page_size", 1}}).has_value());
  add({{{"id", "x1"}, {"labelIds", {"INBOX"}}}});
  // The star makes a second history record for x1. With one record to a page the id turns up on
  // both pages.
  ASSERT_TRUE(peers().command({{"cmd", "gmail_modify"}, {"id", "x1"}, {"add", {"STARRED"}}}).has_value());
  requests_before = gmail_requests().size();
  report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["added"], 1);
  const auto seen = targets(requests_before);
  EXPECT_EQ(std::ranges::count_if(seen, [](const std::string& t) { return t.starts_with("GET /gmail/v1/users/me/history?"); }),
            2);
  // The ids must be collected over all pages before fetching; a fetch per page would ask for x1
  // twice.
  EXPECT_EQ(metadata_requests(seen), 1u);
  EXPECT_EQ(std::ranges::count_if(
                seen, [](const std::string& t) { return t.starts_with("GET /gmail/v1/users/me/messages/x1?format=metadata&"); }),
            1)
      << testing::PrintToString(seen);
  // The star was set at the server before the refresh began, so the stored row must show it
  // although x1 was fetched only once.
  EXPECT_EQ(text("SELECT starred FROM mail_messages WHERE account_id = ?1 AND message_id = 'x1'", account_id()),
            std::optional<std::string>("1"));
}

// A change of the user's that Gmail has not taken yet (every modify fails
// with 503, so it waits for its retry) survives a history record of the
// same message fetched before it: another client's label on it brings the
// message's older labels back. Once the change is refused, Gmail's labels
// decide again.
TEST_F(GmailHistorySyncTest, AQueuedChangeOutlivesAHistoryRecordThatPredatesIt) {
  // The column field is any SQL expression over the message's row, which lets a test for a label
  // stand beside a plain column.
  struct Case {
    const char* name;
    const char* method;
    nlohmann::json params;
    const char* column;    // of the message's row
    const char* expected;  // while the change is queued
    const char* server;    // once it is refused
  };
  // Case i works on id i of the list further down: the star on a, the read mark on m01 and the
  // label on m02.
  const std::vector<Case> cases = {
      {"star", "mail.toggleStar", {{"threadId", "t-a"}}, "starred", "1", "0"},
      {"read", "mail.markRead", {{"threadId", "t-m01"}}, "unread", "0", "1"},
      {"label", "mail.applyLabel", {{"threadIds", {"t-m02"}}, {"labelId", "Label_7"}},
       "instr(label_ids, 'Label_7') > 0", "1", "0"},
  };
  bootstrap(3, "a");
  // The rule stops only the core's thread changes. The gmail_modify commands below go to the
  // fake's control side and still succeed, so the server can change while the user's own change is
  // stuck.
  test::GoogleRule down;
  down.method = "POST";
  down.path = "/gmail/v1/users/me/threads/*";
  down.status = 503;
  down.times = -1;
  peers().google_rule(down);
  const std::vector<std::string> ids = {"a", "m01", "m02"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    nlohmann::json params = cases[i].params;
    params["accountId"] = account_id();
    const auto reply = call(cases[i].method, params);
    ASSERT_EQ(reply["ok"], true) << cases[i].name << reply.dump();
    // The other client's label comes after the local change, so the next history holds a record
    // for each message whose labels lack the user's change.
    ASSERT_TRUE(peers().command({{"cmd", "gmail_modify"}, {"id", ids[i]}, {"add", {"Label_other"}}}).has_value());
  }
  // All three changes must still be waiting, or the refresh would not meet the conflict this test
  // is about.
  ASSERT_EQ(number("SELECT COUNT(*) FROM pending_modify_ops WHERE account_id = ?1 AND status IN ('pending', "
                   "'submitting', 'retryable')", account_id()), 3);
  auto column = [&](const Case& c, const std::string& id) {
    return text(std::string("SELECT ") + c.column + " FROM mail_messages WHERE account_id = ?1 AND message_id = '" +
                    id + "'", account_id()).value_or("<none>");
  };
  auto report = incremental();
  ASSERT_EQ(report["ok"], true) << report.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(column(cases[i], ids[i]), cases[i].expected);
    // Gmail's own change of the message still lands.
    EXPECT_EQ(column({"", "", {}, "instr(label_ids, 'Label_other') > 0", "", ""}, ids[i]), "1");
  }
  // The thread's summary must follow the protected message row, not the server's labels.
  EXPECT_EQ(number("SELECT starred FROM mail_threads WHERE account_id = ?1 AND thread_id = 't-a'", account_id()), 1);

  // A conflicted change no longer counts as queued, so it stops overriding what the server says.
  exec("UPDATE pending_modify_ops SET status = 'conflicted'");
  // Removing the label gives each message a fresh history record. Without one the refresh would
  // have nothing to replay and the local values would stay.
  for (const auto& id : ids) {
    ASSERT_TRUE(peers().command({{"cmd", "gmail_modify"}, {"id", id}, {"remove", {"Label_other"}}}).has_value());
  }
  report = incremental();
  ASSERT_EQ(report["ok"], true) << report.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Now the server's state wins: a loses its star, m01 is unread again and m02 loses Label_7.
    EXPECT_EQ(column(cases[i], ids[i]), cases[i].server);
  }
}

TEST_F(GmailHistorySyncTest, AnExpiredHistoryIsReconciledOneStepPerRefreshUntilTheCutover) {
  bootstrap(3, "keep");
  // The deletion lies in the part of the history that expires next, so no replay can report it.
  // Only comparing the store with a full listing finds that m01 is gone.
  ASSERT_TRUE(peers().command({{"cmd", "gmail_delete_messages"}, {"ids", {"m01"}}}).has_value());
  ASSERT_TRUE(peers().command({{"cmd", "gmail_expire_history"}}).has_value());
  const std::string id = account_id();
  std::size_t requests_before = gmail_requests().size();

  // The first refresh meets the expired history, starts a run and lists the mailbox. It still
  // reports success, because the rebuild is under way.
  auto report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  const auto run_id = text("SELECT run_id FROM gmail_reconcile_state WHERE account_id = ?1", id);
  ASSERT_TRUE(run_id.has_value());
  EXPECT_TRUE(std::regex_match(*run_id, std::regex("^gmail-reconcile-[0-9a-f]{32}$"))) << *run_id;
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("reconciling"));
  auto seen = targets(requests_before);
  // The profile gives the history id the run starts from; the listing includes spam and trash, so
  // mail there is not taken for deleted.
  EXPECT_NE(std::ranges::find(seen, "GET /gmail/v1/users/me/profile"), seen.end());
  EXPECT_NE(std::ranges::find(seen, "GET /gmail/v1/users/me/messages?includeSpamTrash=true&maxResults=100"),
            seen.end());
  // Nothing is removed before the cut-over: until the listing and the replay are complete, an
  // unlisted id is no proof of deletion.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'm01'", id), 1);
  EXPECT_EQ(phase(), "replaying_history");  // the whole mailbox fitted on one page

  // Changes while the run goes on are replayed from the run's base.
  add({{{"id", "late"}, {"labelIds", {"INBOX"}}}});
  report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  // This refresh replays the history and stops short of the cut-over, which is left to the next
  // call.
  EXPECT_EQ(phase(), "cutover");
  // The run id must stay the same across refreshes; a new one would mean the run had started
  // again.
  EXPECT_EQ(text("SELECT run_id FROM gmail_reconcile_state WHERE account_id = ?1", id), run_id);

  const std::size_t events_before = events_of(id).size();
  // The third refresh removes the stored messages the run did not see. m01 was neither listed nor
  // replayed, so it goes; late came in by the replay and stays.
  report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["deleted"], 1);
  EXPECT_EQ(phase(), "none");
  // The list of seen ids serves only its own run and must be gone when the run ends.
  EXPECT_EQ(number("SELECT COUNT(*) FROM gmail_reconcile_seen WHERE account_id = ?1", id), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'm01'", id), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'late'", id), 1);
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("ok"));
  EXPECT_FALSE(text("SELECT last_sync_error FROM account_state WHERE account_id = ?1", id).has_value());
  EXPECT_EQ(stored_history_id(), fake_history_id());
  // Here the counts come before the threads, the reverse of an ordinary history replay.
  EXPECT_EQ(event_names(events_before), (std::vector<std::string>{"mail.inboxCountsChanged", "mail.threadsChanged"}));
  const auto cutover_events = events_of(id);
  // The search runs from the end because earlier refreshes sent events of the same names. If there
  // is none, the null value makes value() throw and the test fails.
  auto last_of = [&](std::string_view name) -> nlohmann::json {
    for (auto it = cutover_events.rbegin(); it != cutover_events.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  };
  EXPECT_EQ(last_of("mail.syncStateChanged").value("state", ""), "idle");
  EXPECT_EQ(last_of("mail.threadsChanged").value("deleted", -1), 1);

  // Afterwards the history is replayed again from the new watermark.
  requests_before = gmail_requests().size();
  report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  seen = targets(requests_before);
  // The cut-over stored the newest history id, so this start id shows that the expired one is no
  // longer used.
  EXPECT_NE(std::ranges::find(seen, "GET /gmail/v1/users/me/history?startHistoryId=" + fake_history_id() + kHistoryTypes),
            seen.end());
}

TEST_F(GmailHistorySyncTest, ARunWaitsForItsBlockedRetryAndFetchesItOnceReleased) {
  bootstrap(1, "keep");
  const std::string id = account_id();
  const std::string run = "gmail-reconcile-00000000000000000000000000000001";
  const std::string watermark = stored_history_id();
  // Base and latest id are equal, so there is no history left to replay and only the open metadata
  // holds the run back.
  seed_run(run, "awaiting_metadata", watermark, watermark);
  // Listed by the run, its metadata fetch failed too often.
  exec("INSERT INTO gmail_reconcile_seen (account_id, run_id, message_id) VALUES ('" + id + "', '" + run + "', 'keep')");
  // A blocked retry has no next attempt time, so waiting alone never makes it due.
  seed_run_retry("keep", run, "blocked", "NULL");

  std::size_t requests_before = gmail_requests().size();
  auto report = incremental();
  // Waiting is no error: the refresh succeeds, sends no metadata request and leaves the phase
  // alone.
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["added"], 0);
  EXPECT_EQ(report["modified"], 0);
  EXPECT_EQ(metadata_requests(targets(requests_before)), 0u);
  EXPECT_EQ(phase(), "awaiting_metadata");

  // Released as the receive-failure recovery does: pending and due now.
  exec("UPDATE gmail_metadata_retry SET status = 'pending', attempt_count = 0, next_attempt_at_ms = 0");
  requests_before = gmail_requests().size();
  // With the retry pending and its time at 0 it is due at once, and the run picks it up without
  // listing the mailbox again.
  report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  // The message has been in the store since the bootstrap, so fetching it again counts as modified
  // and not as added.
  EXPECT_EQ(report["modified"], 1);
  const auto seen = targets(requests_before);
  EXPECT_EQ(metadata_requests(seen), 1u);
  EXPECT_TRUE(seen.back().starts_with("GET /gmail/v1/users/me/messages/keep?format=metadata")) << seen.back();
  EXPECT_EQ(number("SELECT COUNT(*) FROM gmail_metadata_retry WHERE account_id = ?1", id), 0);
  EXPECT_EQ(phase(), "cutover");  // the last retry moved the run on in the same call
  report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  // It takes one more refresh to perform the cut-over; keep survives it because the run has it
  // among its seen ids.
  EXPECT_EQ(phase(), "none");
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'keep'", id), 1);
}

TEST_F(GmailHistorySyncTest, AStoredRunThatCannotGoOnFailsEveryRefresh) {
  bootstrap(1, "keep");
  const std::string id = account_id();
  const std::string run = "gmail-reconcile-00000000000000000000000000000002";
  struct Case {
    const char* name;
    std::function<void()> seed;
    const char* error;
  };
  const Case cases[] = {
      {"cut-over with a retry of the run",
       [&] {
         // A run may enter the cut-over only when none of its retries is open. This seeds the
         // forbidden mix, with a retry that is not due, so it cannot simply be fetched first.
         seed_run(run, "cutover", "5", "9");
         seed_run_retry("keep", run, "pending", "99999999999999");
       },
       "db: Gmail reconciliation cutover still has incomplete metadata"},
      {"an unknown phase",
       [&] {
         // The phase column has a check constraint that would refuse 'bogus'. It is lifted for
         // this one insert and put back in the same call.
         exec("PRAGMA ignore_check_constraints = ON; INSERT INTO gmail_reconcile_state (account_id, run_id, phase, "
              "base_history_id, started_at_ms, updated_at_ms) VALUES ('" + id + "', '" + run +
              "', 'bogus', '5', 1, 1); PRAGMA ignore_check_constraints = OFF");
       },
       "db: read Gmail reconciliation phase: unsupported value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the row of the one before, since every case seeds a run for the
    // same account.
    exec("DELETE FROM gmail_reconcile_state; DELETE FROM gmail_metadata_retry");
    c.seed();
    // The second round shows that a failed refresh neither repairs the run nor drops it: the same
    // error comes again.
    for (int i = 0; i < 2; ++i) {
      auto report = incremental();
      EXPECT_EQ(report["ok"], false) << report.dump();
      EXPECT_EQ(report["error"], c.error);
    }
    // Both the run and the stored mail must outlive the refusal, as a run in doubt must not delete
    // anything.
    EXPECT_EQ(number("SELECT COUNT(*) FROM gmail_reconcile_state WHERE account_id = ?1", id), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1", id), 1);
  }
  exec("DELETE FROM gmail_reconcile_state; DELETE FROM gmail_metadata_retry");
}

TEST_F(GmailHistorySyncTest, AnExpiredBaseDuringTheReplayBeginsANewRunAndListsItsFirstPage) {
  // One message more than the 100 ids of a listing page, so the new run cannot finish its listing
  // in one step.
  ASSERT_TRUE(peers().command({{"cmd", "gmail_generate"}, {"count", 101}}).has_value());
  auto data = refresh({{"accountId", account_id()}, {"bootstrap", true}});
  ASSERT_EQ(data["reports"][0]["ok"], true) << data.dump();
  ASSERT_TRUE(peers().command({{"cmd", "gmail_expire_history"}}).has_value());
  const std::string old_run = "gmail-reconcile-00000000000000000000000000000003";
  // The history was expired just before, so base id 1 is out of the server's range and the replay
  // of this run must be refused.
  seed_run(old_run, "replaying_history", "1", "");
  const std::size_t requests_before = gmail_requests().size();

  auto report = incremental();
  EXPECT_EQ(report["ok"], true) << report.dump();
  const auto run_id = text("SELECT run_id FROM gmail_reconcile_state WHERE account_id = ?1", account_id());
  ASSERT_TRUE(run_id.has_value());
  EXPECT_NE(*run_id, old_run);
  // After the first page one message is still unlisted, so the run stays in the listing phase,
  // with 100 processed and a page token stored.
  EXPECT_EQ(phase(), "enumerating");
  // The new run takes its base from the server's present id; keeping the old base would only
  // expire again.
  EXPECT_EQ(text("SELECT base_history_id FROM gmail_reconcile_state WHERE account_id = ?1", account_id()),
            std::optional<std::string>(fake_history_id()));
  EXPECT_EQ(number("SELECT processed_count FROM gmail_reconcile_state WHERE account_id = ?1", account_id()), 100);
  EXPECT_TRUE(text("SELECT base_next_page_token FROM gmail_reconcile_state WHERE account_id = ?1", account_id()));
  const auto seen = targets(requests_before);
  std::vector<std::string> reads;
  for (const auto& t : seen) {
    // Batches are left out and each target is cut at its first ampersand, so the comparison shows
    // just the order of the steps: refused history, profile, first page.
    if (!t.starts_with("POST /batch/")) reads.push_back(t.substr(0, t.find('&')));
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"GET /gmail/v1/users/me/history?startHistoryId=1",
                                             "GET /gmail/v1/users/me/profile",
                                             "GET /gmail/v1/users/me/messages?includeSpamTrash=true"}));
}

TEST_F(GmailHistorySyncTest, ACancelledReceiveSendsNothingFurtherAndEndsCancelled) {
  bootstrap(1, "keep");
  const std::string id = account_id();
  // The start time is compared later to show that a receive cancelled beforehand did not even
  // record its beginning.
  const auto started = text("SELECT last_sync_started_ms FROM account_state WHERE account_id = ?1", id);
  // The sync is called directly here, because these cases need to pass in a cancellation token of
  // their own.
  auto run = [id](runtime::CancellationToken token) {
    std::function<asio::awaitable<sync_gmail::RunResult>()> body = [id, token]() {
      return sync_gmail::incremental_sync(id, sync_gmail::api::ReceiveContext{token});
    };
    return runtime::run_blocking_future<sync_gmail::RunResult>(body);
  };

  // Cancelled before it starts: no request, no write.
  runtime::CancellationToken early;
  // The token is cancelled before the run exists, so the very first check has to stop it.
  early.cancel();
  std::size_t requests_before = gmail_requests().size();
  auto result = run(early);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), SyncError::cancelled());
  EXPECT_EQ(gmail_requests().size(), requests_before);
  EXPECT_EQ(text("SELECT last_sync_started_ms FROM account_state WHERE account_id = ?1", id), started);

  // Cancelled during the wait before a retry: the wait ends early and the
  // retry is never sent.
  add({{{"id", "x1"}, {"labelIds", {"INBOX"}}}});
  // The message is listed by the history but its metadata answer is 503, which leads the sync into
  // the wait before a retry.
  test::GoogleRule failing;
  failing.path = "/gmail/v1/users/me/messages/x1";
  failing.status = 503;
  failing.times = -1;
  peers().google_rule(failing);
  runtime::CancellationToken token;
  bool wait_cut_short = false;
  // This sleep replaces the usual wait and cancels the token from inside it, so the cancellation
  // falls in the middle of the wait every time.
  sync_gmail::MetadataTiming timing;
  timing.pacing_per_id = std::chrono::milliseconds(0);
  // The closure's copy of the token and the one given to run share one state, so cancelling here
  // reaches the sync. The flag is held by reference, which works because run blocks until the sync
  // is over.
  timing.sleep = [token, &wait_cut_short](retry::Duration) -> asio::awaitable<void> {
    token.cancel();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A minute is far longer than the test should take, so an early end can only come from the
    // cancellation.
    timer.expires_after(std::chrono::seconds(60));
    boost::system::error_code ec;
    // The error goes into ec instead of being thrown; otherwise the coroutine would leave here and
    // the flag below would never be set.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Only an aborted wait counts. If the timer ran out, ec would be empty and the flag would stay
    // false.
    wait_cut_short = ec == asio::error::operation_aborted;
  };
  sync_gmail::set_metadata_timing_for_tests(timing);
  requests_before = gmail_requests().size();
  result = run(token);
  ASSERT_FALSE(result.has_value()) << testing::PrintToString(targets(requests_before));
  EXPECT_EQ(result.error(), SyncError::cancelled());
  EXPECT_TRUE(wait_cut_short);
  const auto seen = targets(requests_before);
  ASSERT_FALSE(seen.empty());
  // The failed request for x1 must be the last one sent, and the count below shows it was sent
  // only once.
  EXPECT_TRUE(seen.back().starts_with("GET /gmail/v1/users/me/messages/x1?")) << seen.back();
  EXPECT_EQ(std::ranges::count_if(seen, [](const std::string& t) { return t.starts_with("GET /gmail/v1/users/me/messages/x1?"); }),
            1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'x1'", id), 0);
}

// The fixture turns the background receive off; here it runs as in every
// core, and its own history requests stop with the core's termination.
TEST_F(GmailHistorySyncTest, TheBackgroundReceiveReplaysHistoryOnItsOwnUntilTermination) {
  bootstrap(1, "keep");
  const std::string id = account_id();
  // This is read before the worker exists, because the worker moves the watermark on by itself.
  const std::string start = stored_history_id();
  background_sync::install_receive_worker();
  add({{{"id", "n1"}, {"labelIds", {"INBOX"}}}});
  std::size_t requests_before = gmail_requests().size();
  // The lambda reads requests_before by reference, so setting that variable again further down
  // also moves the window this check looks at.
  auto history_sent = [&] {
    return std::ranges::any_of(targets(requests_before),
                               [](const std::string& t) { return t.starts_with("GET /gmail/v1/users/me/history?"); });
  };

  // The older entry point answers and starts nothing; the recovery wake
  // starts the account's worker and wakes it.
  auto legacy = call("sync.startInitial", {{"accountId", id}});
  EXPECT_EQ(legacy["ok"], true) << legacy.dump();
  EXPECT_FALSE(background_sync::has_live_worker(id));
  auto resumed = call("sync.resumeAfterSystemRecovery", nlohmann::json::object());
  ASSERT_EQ(resumed["ok"], true) << resumed.dump();
  // One account is signed in, so one worker is signalled.
  EXPECT_EQ(resumed["data"]["workerSignalCount"], 1) << resumed.dump();
  // No refresh is called here; the stored id can only catch up through the worker's own run.
  ASSERT_TRUE(test::eventually([&] { return stored_history_id() == fake_history_id(); }, 30s));
  const auto seen = targets(requests_before);
  EXPECT_NE(std::ranges::find(seen, "GET /gmail/v1/users/me/history?startHistoryId=" + start + kHistoryTypes),
            seen.end())
      << testing::PrintToString(seen);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id = 'n1'", id), 1);

  // The next run's history answer is held back by the fake, naming a new
  // message: the termination that comes meanwhile ends the run, and no
  // metadata request (nor any other) follows.
  add({{{"id", "late"}, {"labelIds", {"INBOX"}}}});
  // The id is taken after the message was added, so the held answer below ends at the server's
  // true newest id.
  const std::string latest = fake_history_id();
  test::GoogleRule held;
  held.method = "GET";
  held.path = "/gmail/v1/users/me/history";
  // Three seconds leave room for the termination to arrive while the history answer is still
  // outstanding.
  held.delay_ms = 3000;
  // The answer names an unstored message on purpose: a run that went on after it would have to ask
  // for the metadata of late, and that request would show.
  held.body = nlohmann::json{
      {"history",
       {{{"id", latest},
         {"messagesAdded", {{{"message", {{"id", "late"}, {"threadId", "t-late"}, {"labelIds", {"INBOX"}}}}}}}}}},
      {"historyId", latest}};
  peers().google_rule(held);
  requests_before = gmail_requests().size();
  EXPECT_TRUE(background_sync::wake_now(id));
  // The termination must not come before the history request is out, or there would be no run in
  // progress to stop.
  ASSERT_TRUE(test::eventually(history_sent, 30s));
  auto report = nlohmann::json::parse(test::take(pimo_core_prepare_for_termination(core())));
  EXPECT_EQ(report["data"]["graceful"], true) << report.dump();
  // The held history request is already in this count, so any later growth is a request sent after
  // the termination.
  const std::size_t at_stop = gmail_requests().size();
  // A nonzero end_ms means the fake is done with the held request. Checking earlier would prove
  // nothing, as a follow-up could come only after that answer.
  ASSERT_TRUE(test::eventually(
      [&] {
        auto all = gmail_requests();
        return std::ranges::any_of(all.begin() + static_cast<std::ptrdiff_t>(requests_before), all.end(),
                                   [](const test::GoogleRequest& r) {
                                     return r.path == "/gmail/v1/users/me/history" && r.end_ms != 0;
                                   });
      },
      30s));
  // A request that should not be sent cannot be waited for, so the test allows a second for one to
  // turn up.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto after = targets(requests_before);
  // The total also covers batch requests, whose ids are in the body and would escape the search
  // for "late" in the targets below.
  EXPECT_EQ(gmail_requests().size(), at_stop) << testing::PrintToString(after);
  EXPECT_EQ(std::ranges::count_if(after, [](const std::string& t) { return t.find("late") != std::string::npos; }), 0)
      << testing::PrintToString(after);
}

}  // namespace
}  // namespace pimo
