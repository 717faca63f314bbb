// "mail.refresh" through the C bridge against the Gmail mailbox of the
// Google fake: the bootstrap pass with its requests, stored state and
// events, the pass that completes the Inbox and backfills the system
// folders, and the failures a report carries.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db.h"
#include "support/gmail_refresh.h"

namespace pimo {
namespace {

// The fixture adds nothing to GmailRefreshTest and serves to name the suite. Its tests fill the
// fake mailbox, run refresh(), then compare the returned report with the request log, the SQLite
// rows and the events. Rows can outlast a test, so tests that count across whole tables delete the
// old rows first.
class MailRefreshTest : public test::GmailRefreshTest {};

TEST_F(MailRefreshTest, AnEmptyAccountIdRefreshesNothing) {
  // The whole object is compared, so an additional key such as debugErrors would fail here, as
  // would a report for the empty id.
  EXPECT_EQ(refresh({{"accountId", ""}}), nlohmann::json({{"reports", nlohmann::json::array()}}));
}

TEST_F(MailRefreshTest, BootstrapsOneInboxPageThenCompletesItAndBackfillsTheSystemFolders) {
  // 25 messages against a page size of 20 leave 5 for the second pass. The slash and plus in the
  // one special id force percent-encoding in the batch.
  add_inbox(25, "a/b+c");
  const std::string id = account_id();
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  // This has to stop the test on failure, because the next line indexes the first report.
  ASSERT_EQ(data["reports"].size(), 1u) << data.dump();
  const auto& report = data["reports"][0];
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["bootstrapped"], true);
  EXPECT_EQ(report["added"], 20);
  // Indexing a mutable JSON object with a missing key yields null, so this holds whether
  // debugErrors is absent or null.
  EXPECT_TRUE(data["debugErrors"].is_null());

  // Requests of the pass.
  auto seen = gmail_requests();
  // Method, path and query are joined into one string per request. The checks below test
  // membership, so they fix neither the order nor the total number of requests.
  std::vector<std::string> targets;
  for (const auto& r : seen) targets.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  auto has = [&](const std::string& t) { return std::ranges::find(targets, t) != targets.end(); };
  EXPECT_TRUE(has("GET /gmail/v1/users/me/profile"));
  EXPECT_TRUE(has("GET /gmail/v1/users/me/labels/INBOX"));
  EXPECT_TRUE(has("GET /gmail/v1/users/me/messages?labelIds=INBOX&maxResults=20&q=newer_than%3A30d"));
  // All 20 metadata reads must share one batch; the size check also guards the indexing of
  // batches[0].
  std::vector<test::GoogleRequest> batches;
  for (const auto& r : seen) {
    if (r.path == "/batch/gmail/v1") batches.push_back(r);
  }
  ASSERT_EQ(batches.size(), 1u);
  const std::string type = batches[0].headers["content-type"];
  EXPECT_TRUE(type.starts_with("multipart/mixed; boundary=pimo_metadata_")) << type;
  // The boundary must end in exactly 16 characters after the prefix; the characters themselves are
  // left open.
  EXPECT_EQ(type.size(), std::string("multipart/mixed; boundary=pimo_metadata_").size() + 16);
  // Part numbers start at 0, so 19 marks the twentieth part and the absence of 20 shows that the
  // batch ends there.
  EXPECT_NE(batches[0].body.find("Content-ID: <pimo-19>"), std::string::npos);
  EXPECT_EQ(batches[0].body.find("Content-ID: <pimo-20>"), std::string::npos);
  // The slash becomes %2F and the plus %2B, which keeps the id within one path segment. This check
  // pins the first requested header, the next one the last.
  EXPECT_NE(batches[0].body.find("GET /gmail/v1/users/me/messages/a%2Fb%2Bc?format=metadata&metadataHeaders=From&"),
            std::string::npos);
  EXPECT_NE(batches[0].body.find("&metadataHeaders=Authentication-Results HTTP/1.1"), std::string::npos);

  // Stored state.
  auto state = peers().command({{"cmd", "gmail_state"}});
  ASSERT_TRUE(state.has_value());
  // The expected history id is read from the fake, since its value depends on what has happened to
  // the mailbox.
  EXPECT_EQ(text("SELECT history_id FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>((*state)["historyId"].get<std::string>()));
  // The position counts the messages stored so far: one page of 20. Together with the page token
  // it lets the next pass resume.
  EXPECT_EQ(number("SELECT bootstrap_position FROM account_state WHERE account_id = ?1", id), 20);
  const auto token = text("SELECT bootstrap_page_token FROM account_state WHERE account_id = ?1", id);
  // The token is dereferenced further down to build the expected second listing, so the test
  // cannot go on without it.
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("ok"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'inbox'", id), 20);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads WHERE account_id = ?1", id), 20);
  // The search index must keep step with the thread table: 20 threads, 20 index rows.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = ?1", id), 20);
  // Encoding concerns the URL alone: the stored thread id keeps its slash and plus.
  EXPECT_EQ(text("SELECT sender FROM mail_threads WHERE account_id = ?1 AND thread_id = 't-a/b+c'", id),
            std::optional<std::string>("Bob"));

  // Events of the pass, in order.
  std::vector<std::string> order;
  // Events are reduced to a list of names, with the state appended for sync state changes, so that
  // one vector comparison checks both presence and order.
  for (const auto& [name, payload] : events_of(id)) {
    if (name == "mail.syncStateChanged") {
      order.push_back(name + ":" + payload["state"].get<std::string>());
    } else if (name == "mail.syncProgress") {
      // Consecutive progress events collapse into one entry, so their number is free. Progress
      // that arrives after some other event would add a second entry and fail the comparison.
      if (order.empty() || order.back() != name) order.push_back(name);
    } else if (name == "mail.threadsChanged") {
      EXPECT_EQ(payload["bootstrapped"], true);
      // A bootstrap pass brings in existing mail, so its change event names no notification
      // targets.
      EXPECT_EQ(payload["notificationTargets"], nlohmann::json::array());
      order.push_back(name);
    } else {
      // Other events are recorded too, so an unexpected one breaks the comparison instead of going
      // unnoticed.
      order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"mail.syncStateChanged:running", "mail.syncProgress",
                                             "mail.threadsChanged", "mail.inboxCountsChanged",
                                             "mail.syncStateChanged:idle", "mail.mutationsChanged"}));
  // Each progress event overwrites the previous one, which leaves the last. Its total is the 20
  // messages of the page, not the 25 in the mailbox.
  nlohmann::json last_progress;
  for (const auto& [name, payload] : events_of(id)) {
    if (name == "mail.syncProgress") last_progress = payload;
  }
  EXPECT_EQ(last_progress["processed"], 20);
  EXPECT_EQ(last_progress["total"], 20);

  // The second pass: the rest of the Inbox, then the folders (Drafts failing).
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Two Sent messages and one in Trash give the backfill something to store; the counts after the
  // pass must be 2 and 1.
  add({{{"id", "s1"}, {"labelIds", {"SENT"}}, {"internalDate", std::to_string(now)}},
       {{"id", "s2"}, {"labelIds", {"SENT"}}, {"internalDate", std::to_string(now - 1)}},
       {{"id", "x1"}, {"labelIds", {"TRASH"}}, {"internalDate", std::to_string(now)}}});
  test::GoogleRule drafts;
  drafts.path = "/gmail/v1/users/me/messages";
  // This is just the first part of the draft listing's query, which in full reads
  // labelIds=DRAFT&maxResults=20. The other listings do not contain it.
  drafts.query = "labelIds=DRAFT";
  drafts.status = 500;
  drafts.times = -1;
  peers().google_rule(drafts);
  // The request log keeps growing, so its present size marks where the second pass begins.
  const std::size_t before = gmail_requests().size();
  // The arguments equal those of the first pass; what makes this one continue is the resume point
  // stored in account_state.
  auto second = refresh({{"accountId", id}, {"bootstrap", true}});
  const auto& failed = second["reports"][0];
  // One failing folder makes the whole report fail, even though the Inbox, Sent and Trash rows are
  // stored, as the counts below show.
  EXPECT_EQ(failed["ok"], false) << second.dump();
  EXPECT_EQ(failed["recoveryCode"], "network");
  EXPECT_EQ(failed["retryable"], true);
  EXPECT_EQ(failed["error"], "network: GMAIL_PARTIAL_FOLDER_FAILURE count=1 folders=drafts");
  // The debug entry is the report's error with the account id and a colon in front.
  EXPECT_EQ(second["debugErrors"], nlohmann::json::array({id + ": network: GMAIL_PARTIAL_FOLDER_FAILURE count=1 folders=drafts"}));

  auto later = gmail_requests();
  std::vector<std::string> listings;
  for (std::size_t i = before; i < later.size(); ++i) {
    if (later[i].path == "/gmail/v1/users/me/messages") listings.push_back(later[i].query);
  }
  // One Inbox page and four folders make five. A repeated draft listing within the pass would make
  // six.
  ASSERT_EQ(listings.size(), 5u);
  // The expected token is encoded here independently of the code under test: letters, digits and -
  // . _ ~ stay, other bytes become % and two uppercase hex digits, so an equals sign turns into
  // %3D.
  std::string encoded;
  for (char ch : *token) {
    // The cast matters because isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      encoded.push_back(ch);
    } else {
      // Four bytes hold the percent sign, two hex digits and the terminating NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
      encoded += buf;
    }
  }
  EXPECT_NE(encoded, *token);  // the fake's tokens need encoding
  // The resumed listing repeats the first page's query and appends the token.
  EXPECT_EQ(listings[0], "labelIds=INBOX&maxResults=20&q=newer_than%3A30d&pageToken=" + encoded);
  // The folder listings carry no newer_than limit, unlike the Inbox. Spam still follows the failed
  // drafts, so one failure does not end the backfill.
  EXPECT_EQ(listings[1], "labelIds=SENT&maxResults=20");
  EXPECT_EQ(listings[2], "labelIds=TRASH&maxResults=20");
  EXPECT_EQ(listings[3], "labelIds=DRAFT&maxResults=20");
  EXPECT_EQ(listings[4], "labelIds=SPAM&maxResults=20");
  // A finished Inbox has neither token nor position. Both are read as text because the question is
  // whether a value exists at all.
  EXPECT_FALSE(text("SELECT bootstrap_page_token FROM account_state WHERE account_id = ?1", id).has_value());
  EXPECT_FALSE(text("SELECT bootstrap_position FROM account_state WHERE account_id = ?1", id).has_value());
  // 20 messages from the first pass and the remaining 5 add up to 25, with no duplicates from
  // resuming.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'inbox'", id), 25);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'sent'", id), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'trash'", id), 1);
  EXPECT_EQ(text("SELECT query_fingerprint FROM gmail_folder_sync_state WHERE account_id = ?1 AND folder_key = 'sent'",
                 id),
            std::optional<std::string>("gmail-list-v1:sent"));
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("error"));
}

// The same failure shows up in three places: plain in the report, prefixed with the account id in
// debugErrors, and plain again in account_state.
TEST_F(MailRefreshTest, AFailedProfileFailsTheRunAndIsStored) {
  add_inbox(1, "only");
  test::GoogleRule unavailable;
  unavailable.path = "/gmail/v1/users/me/profile";
  unavailable.status = 503;
  peers().google_rule(unavailable);
  const std::string id = account_id();
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  const auto& report = data["reports"][0];
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["error"], "network: HTTP 503 Service Unavailable");
  EXPECT_EQ(data["debugErrors"], nlohmann::json::array({id + ": network: HTTP 503 Service Unavailable"}));
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("error"));
  EXPECT_EQ(text("SELECT last_sync_error FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("network: HTTP 503 Service Unavailable"));
}

// The Inbox page, its resume point, the Inbox cursor and (with no backfill
// to run) the account checkpoint land together: when one of them cannot be
// written, nothing of the page stays, and the next pass lists the same page
// again and stores it whole.
TEST_F(MailRefreshTest, APageWhoseCheckpointsFailLeavesNothingAndIsListedAgain) {
  struct Case {
    const char* name;
    // The trigger built from this column fires on an UPDATE that sets it, so the INSERT of the row
    // itself gets through. RAISE(ABORT) undoes just the failing statement; earlier writes of the
    // page vanish only if the surrounding transaction is rolled back.
    const char* refused_column;  // of account_state
    const char* error_prefix;
  };
  // The prefixes differ per case, which proves that the pass failed at the intended write and not
  // at an earlier one.
  const Case cases[] = {
      {"resume point", "bootstrap_position", "db: write Gmail bootstrap checkpoint: "},
      {"Inbox cursor", "next_page_token", "db: reset Gmail inbox checkpoint mirror: "},
      {"account checkpoint", "history_id", "db: write Gmail account checkpoint: "},
  };
  // More than one page is needed, or the successful pass would have no page token to store.
  add_inbox(25, "first");
  const std::string id = account_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round must begin as a first bootstrap. The successful pass of the previous round left a
    // resume point and 20 messages, which would change both the listing and the counts.
    exec("DELETE FROM mail_threads_fts; DELETE FROM mail_threads; DELETE FROM mail_messages; "
         "DELETE FROM gmail_folder_sync_state; DELETE FROM account_state");
    // The start step writes the account_state row before the page.
    exec(std::string("CREATE TRIGGER refuse_write BEFORE UPDATE OF ") + c.refused_column +
         " ON account_state BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    auto failed = refresh({{"accountId", id}, {"bootstrap", true}});
    // The trigger goes before the checks, so that the second pass can write and the next round can
    // create a trigger of the same name.
    exec("DROP TRIGGER refuse_write");
    const auto& report = failed["reports"][0];
    EXPECT_EQ(report["ok"], false) << failed.dump();
    const std::string error = report.value("error", "");
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    // The trigger's own text must be in the error, which rules out some other database failure.
    EXPECT_NE(error.find("refused by the test"), std::string::npos) << error;
    // Zero rows here means that the messages, threads and index rows of the page were undone with
    // the refused checkpoint.
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1", id), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads WHERE account_id = ?1", id), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = ?1", id), 0);
    // Both checkpoints are looked at in every round, so one that was accepted before the refusal
    // must be gone as well.
    EXPECT_FALSE(text("SELECT bootstrap_position FROM account_state WHERE account_id = ?1", id).has_value());
    EXPECT_FALSE(text("SELECT history_id FROM account_state WHERE account_id = ?1", id).has_value());
    // The error status survives while the page does not, so it cannot be part of the transaction
    // that was rolled back.
    EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
              std::optional<std::string>("error"));

    const std::size_t before = gmail_requests().size();
    auto again = refresh({{"accountId", id}, {"bootstrap", true}});
    EXPECT_EQ(again["reports"][0]["ok"], true) << again.dump();
    auto later = gmail_requests();
    std::vector<std::string> listings;
    for (std::size_t i = before; i < later.size(); ++i) {
      if (later[i].path == "/gmail/v1/users/me/messages") listings.push_back(later[i].query);
    }
    // Comparing the whole vector shows three things: one listing, no pageToken, and no folder
    // backfill while the Inbox is incomplete.
    EXPECT_EQ(listings, std::vector<std::string>{"labelIds=INBOX&maxResults=20&q=newer_than%3A30d"});
    // The repeated page is stored once: 20 rows, and the 5 older messages still wait behind the
    // token.
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1", id), 20);
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = ?1", id), 20);
    EXPECT_EQ(number("SELECT bootstrap_position FROM account_state WHERE account_id = ?1", id), 20);
    EXPECT_TRUE(text("SELECT bootstrap_page_token FROM account_state WHERE account_id = ?1", id).has_value());
    EXPECT_TRUE(text("SELECT history_id FROM account_state WHERE account_id = ?1", id).has_value());
  }
}

TEST_F(MailRefreshTest, BlockedRetriesTurnASuccessfulPassIntoAnError) {
  add_inbox(2, "first");
  const std::string id = account_id();
  // Three blocked rows without a next attempt stand for messages that are no longer retried; their
  // number is the 3 in the expected message.
  for (const char* m : {"b1", "b2", "b3"}) {
    exec("INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, attempt_count, "
         "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + id + "', '" + m +
         "', 'history', 'blocked', 'network', 8, NULL, 1, 1)");
  }
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  // The pass itself succeeded, so the report stays ok; the blocked rows show in the stored status
  // and the event instead.
  EXPECT_EQ(data["reports"][0]["ok"], true) << data.dump();
  const std::string message = "3 Gmail messages could not be synchronized after repeated retries";
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("error"));
  EXPECT_EQ(text("SELECT last_sync_error FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>(message));
  auto seen = events_of(id);
  // The follow-up of the good run publishes the mutation counts after it.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().first, "mail.mutationsChanged");
  // The mutation counts come last, so the final state event is the one before. The size check
  // above keeps the unsigned subtraction from wrapping.
  const auto& last_state = seen[seen.size() - 2];
  EXPECT_EQ(last_state.first, "mail.syncStateChanged");
  EXPECT_EQ(last_state.second["state"], "error");
  EXPECT_EQ(last_state.second["error"], message);
}

// What the finish of a run stores and announces follows what the store
// holds once the pass is done: retries waiting or due, a reconciliation run,
// or a failed pass.
TEST_F(MailRefreshTest, TheFinishStoresAndAnnouncesWhatTheStoreHolds) {
  struct Case {
    const char* name;
    // Each string is pasted as SQL into two adjacent columns, which is why the status brings its
    // own quotes and NULL has none.
    std::vector<std::string> retries;  // status, next attempt
    const char* reconcile_phase;       // a stored run in this phase, or none
    bool profile_fails;
    const char* status;
    // No value means that last_sync_error must be NULL after the run.
    std::optional<std::string> error;
    const char* state;
  };
  // The table fixes a precedence: a failed pass beats a blocked retry, that beats a reconciliation
  // run, and a run beats pending retries. Recovering and reconciling are stored but announced as
  // idle. The time 9000000000000 ms lies in the year 2255, so it cannot fall due, while 1 is long
  // past.
  const std::vector<Case> cases = {
      {"nothing left", {}, nullptr, false, "ok", std::nullopt, "idle"},
      {"retries waiting", {"'pending', 9000000000000", "'pending', 9000000000000"}, nullptr, false, "recovering",
       std::nullopt, "idle"},
      {"a retry due", {"'pending', 1"}, nullptr, false, "recovering", std::nullopt, "idle"},
      {"a run awaiting metadata", {}, "awaiting_metadata", false, "reconciling", std::nullopt, "idle"},
      {"a run replaying history", {"'pending', 9000000000000"}, "replaying_history", false, "reconciling",
       std::nullopt, "idle"},
      {"a blocked retry beside a run", {"'blocked', NULL"}, "replaying_history", false, "error",
       "1 Gmail messages could not be synchronized after repeated retries", "error"},
      {"a failed pass", {"'pending', 1"}, "replaying_history", true, "error",
       "network: HTTP 503 Service Unavailable", "error"},
  };
  add_inbox(1, "only");
  // The counter runs on over the cases, so message ids stay distinct: the second case gets r1 and
  // r2, the third r3.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = account_id();
    // Removing the account row makes each case a first bootstrap; leftover retries or runs would
    // decide the next case's status.
    exec("DELETE FROM gmail_metadata_retry; DELETE FROM gmail_reconcile_state; DELETE FROM account_state");
    for (const auto& retry : c.retries) {
      exec("INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, next_attempt_at_ms, "
           "error_class, attempt_count, created_at_ms, updated_at_ms) VALUES ('" + id + "', 'r" +
           std::to_string(++n) + "', 'history', " + retry + ", 'network', 1, 1, 1)");
    }
    if (c.reconcile_phase != nullptr) {
      exec("INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, started_at_ms, "
           "updated_at_ms) VALUES ('" + id + "', 'run1', '" + c.reconcile_phase + "', '1', 1, 1)");
    }
    // The failing case stands last in the table, so its rule cannot reach another case.
    if (c.profile_fails) {
      test::GoogleRule unavailable;
      unavailable.path = "/gmail/v1/users/me/profile";
      unavailable.status = 503;
      peers().google_rule(unavailable);
    }
    // Events pile up over the cases, so the ones of this run start at the present count.
    const std::size_t before = events_of(id).size();
    auto data = refresh({{"accountId", id}, {"bootstrap", true}});
    // The report follows the pass alone: the case with a blocked retry is ok here although its
    // stored status is error.
    EXPECT_EQ(data["reports"][0]["ok"], !c.profile_fails) << data.dump();
    EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
              std::optional<std::string>(c.status));
    EXPECT_EQ(text("SELECT last_sync_error FROM account_state WHERE account_id = ?1", id), c.error);
    // The run's own state events: "running" first, then the finish's one.
    std::vector<nlohmann::json> states;
    const auto seen = events_of(id);
    for (std::size_t i = before; i < seen.size(); ++i) {
      if (seen[i].first == "mail.syncStateChanged") states.push_back(seen[i].second);
    }
    // Exactly two are required, so an intermediate state or a repeated one fails the case.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["state"], "running");
    EXPECT_EQ(states[1]["state"], c.state);
    if (c.error) {
      EXPECT_EQ(states[1]["error"], *c.error);
    }
  }
}

// A page of hostile ids beside a good one: every id a request can carry is
// fetched in one batch, each as exactly one path segment of its own part,
// and stored in the same refresh; an id no request can carry (CR, LF, NUL)
// is set aside, neither requested nor queued for a retry.
TEST_F(MailRefreshTest, IdsNoRequestCanCarryAreSetAsideAndTheRestOfThePageIsStored) {
  struct Id {
    std::string id;
    const char* segment;  // as the batch part's path carries it; none: set aside
  };
  // A percent sign becomes %25, so an id that looks encoded is not decoded into a slash. Dots stay
  // as they are inside a longer segment, but an id of just two dots is escaped, since it would
  // otherwise mean the parent path. The NUL id needs its length of 6, or the string would end
  // after three characters.
  const std::vector<Id> ids = {
      {"good1", "good1"},
      {"cr\rX-Injected: 1", nullptr},
      {"lf\nGET /gmail/v1/users/me/profile HTTP/1.1", nullptr},
      {std::string("nul\0id", 6), nullptr},
      {"up/../../profile", "up%2F..%2F..%2Fprofile"},
      {"pre%2Fencoded", "pre%252Fencoded"},
      {"..", "%2E%2E"},
      {" two words ", "%20two%20words%20"},
  };
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  nlohmann::json list = nlohmann::json::array();
  std::vector<std::string> stored_ids;
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Every entry is one minute older than the one before, so the table runs from newest to
    // oldest. That matters because the batch parts are compared in order at the end.
    list.push_back({{"id", ids[i].id},
                    {"threadId", "t" + std::to_string(i)},
                    {"labelIds", {"INBOX"}},
                    {"internalDate", std::to_string(now - static_cast<std::int64_t>(i) * 60'000)},
                    {"headers", {{"From", "Bob <bob@example.test>"}, {"Subject", "S" + std::to_string(i)}}}});
    // Ids without a segment enter neither expectation, so finding one stored or requested fails
    // the test.
    if (ids[i].segment != nullptr) {
      stored_ids.push_back(ids[i].id);
      segments.push_back(ids[i].segment);
    }
  }
  add(list);
  // What earlier tests of the suite left does not count.
  exec("DELETE FROM gmail_metadata_retry; DELETE FROM gmail_reconcile_state; DELETE FROM account_state; "
       "DELETE FROM mail_messages");
  const std::string id = account_id();
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  EXPECT_EQ(data["reports"][0]["ok"], true) << data.dump();
  // Eight ids less the three set aside gives five.
  EXPECT_EQ(data["reports"][0]["added"], stored_ids.size()) << data.dump();

  std::vector<std::string> stored;
  {
    // The inner block releases the statement and the connection before the helpers below run their
    // own queries.
    auto c = db::conn();
    ASSERT_TRUE(c.has_value());
    auto stmt = c->get().prepare("SELECT message_id FROM mail_messages WHERE account_id = ?1 ORDER BY message_id");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind(1, id);
    // The loop ends on a failed step as well as after the last row; a list cut short would then
    // fail the comparison.
    for (auto row = stmt->step(); row && *row; row = stmt->step()) stored.push_back(stmt->text_at(0));
  }
  // The query orders by message id while the expected ids are in listing order, so they are sorted
  // first.
  std::ranges::sort(stored_ids);
  EXPECT_EQ(stored, stored_ids);
  // With no retry queued the status can be ok; a pending row would have made it recovering.
  EXPECT_EQ(number("SELECT COUNT(*) FROM gmail_metadata_retry WHERE account_id = ?1", id), 0);
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("ok"));

  // One batch; its lines are the format's own, and each part asks for one
  // message of the list by its path segment.
  std::vector<test::GoogleRequest> batches;
  for (const auto& r : gmail_requests()) {
    if (r.path == "/batch/gmail/v1") batches.push_back(r);
    // No message may be fetched by a request of its own outside the batch.
    EXPECT_FALSE(r.path.starts_with("/gmail/v1/users/me/messages/")) << r.path;
  }
  ASSERT_EQ(batches.size(), 1u);
  const std::string& body = batches[0].body;
  // Batch lines end in CR LF, so a single stray CR or LF from an id would upset the balance.
  EXPECT_EQ(std::ranges::count(body, '\r'), std::ranges::count(body, '\n'));
  std::vector<std::string> asked;
  const std::string prefix = "GET /gmail/v1/users/me/messages/";
  // The body is walked line by line: a line of 10 characters at offset 0 ends at 10, and the next
  // starts at 12. The body has to end in CR LF for the walk to finish.
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = body.substr(at, end - at);
    at = end + 2;
    if (line.starts_with(prefix)) {
      const std::size_t query = line.find("?format=metadata&");
      ASSERT_NE(query, std::string::npos) << line;
      EXPECT_TRUE(line.ends_with("&metadataHeaders=Authentication-Results HTTP/1.1")) << line;
      // What lies between the prefix and the query is the segment as sent, so an unescaped slash
      // would remain in it and fail the final comparison.
      asked.push_back(line.substr(prefix.size(), query - prefix.size()));
      continue;
    }
    // Lines that are not requests must be among these known forms; text from an id that landed on
    // a line of its own would not be.
    const bool known = line.empty() || line.starts_with("--pimo_metadata_") || line == "Content-Type: application/http" ||
                       line.starts_with("Content-ID: <pimo-") || line == "Accept: application/json";
    EXPECT_TRUE(known) << line;
  }
  EXPECT_EQ(asked, segments);
}

}  // namespace
}  // namespace pimo
