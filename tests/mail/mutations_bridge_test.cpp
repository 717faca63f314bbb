// Mailbox changes through the C bridge against the Google fake: a Gmail
// account signed in with "account.add", threads and queue rows seeded with
// sqlite3, events read with next_event.
#include <sqlite3.h>

#include <map>


#include <gtest/gtest.h>

#include "core/account.h"
#include "support/accounts.h"
#include "support/bridge_client.h"
#include "support/gmail_account.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// Each test starts with one signed-in Gmail account, emptied mail tables and a single unread inbox
// thread, t/1, with two messages. A test then acts through the bridge and compares up to three
// views of the same change: the reply, the rows in the cache database, and the requests the fake
// recorded. The database helpers open their own connection to the cache file, so they see only
// what has been committed.
class MutationsBridge : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the seeding would go on without a usable account.
    if (HasFatalFailure()) return;
    gmail_ = account_id();
    // Many checks read whole tables with no account filter, so any row left from signing in would
    // change their counts.
    sql("DELETE FROM pending_modify_ops; DELETE FROM mail_messages; DELETE FROM mail_threads; DELETE FROM mail_labels;");
    // The slash in the id is deliberate input: it must reach Gmail as t%2F1, or it would split the
    // request path.
    seed_thread("t/1", 2);
    // Only what the test itself makes the fake see counts.
    seen_before_ = peers().google_requests().size();
  }

  // Fills in the Gmail account only when the test names none. Tests about a missing account id
  // therefore have to use call directly.
  json act(const std::string& method, json params) {
    if (!params.contains("accountId")) params["accountId"] = gmail_;
    return call(method, params);
  }

  static std::filesystem::path db_path() { return dir().path() / "root" / "mail_cache.db"; }
  // Runs one or more statements in one go. Callers paste values straight into the text, so ids
  // must not contain a single quote. The fatal assertion on opening ends only this helper, not the
  // test that called it.
  static void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    // The core uses the same file, so a lock may be held for a moment. Waiting up to five seconds
    // avoids an immediate SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << text;
    // The message is allocated by SQLite and must go back through sqlite3_free, which accepts null
    // when there was no error.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // Returns every column as text in SELECT order, so numbers are compared as strings such as "2".
  // SQL NULL becomes the word NULL, while an empty string stays empty. Fatal assertions need a
  // void function, which is why a failed prepare is only reported here.
  static std::vector<std::vector<std::string>> rows(const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path().c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << text;
    std::vector<std::vector<std::string>> out;
    // The statement stays null when preparing fails, and the caller then gets an empty result.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // The text belongs to the statement and is valid only until the next step, so it is copied
        // into the row at once.
        auto* t = sqlite3_column_text(stmt, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  static std::string value(const std::string& text) {
    auto r = rows(text);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }

  // Adds an unread inbox thread and its messages, named after the thread and one time unit apart.
  // With "t/1" and 2 this gives t/1-m0 at 100 and t/1-m1 at 101. Label_9 plays no part in the
  // changes, so its presence afterwards shows that other labels survive.
  void seed_thread(const std::string& thread, int messages) {
    std::string text = "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                       "subject, snippet, time_label, unread, internal_ts) VALUES ('" + gmail_ + "', 'inbox', '" +
                       thread + "', 'm', 'S', 's@x', 'Sub', 'n', 'l', 1, 100);";
    for (int i = 0; i < messages; ++i) {
      text += "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, internal_ts) "
              "VALUES ('" + thread + "-m" + std::to_string(i) + "', '" + thread + "', '" + gmail_ +
              "', 'inbox', 'INBOX,UNREAD,Label_9', 1, " + std::to_string(100 + i) + ");";
    }
    sql(text);
  }

  // Leaves out the requests recorded before SetUp took its mark. The log is cumulative, so a later
  // call in the same test returns the earlier requests again. The min keeps the erase within range
  // if the log is shorter than the mark.
  std::vector<test::GoogleRequest> requests() {
    auto all = peers().google_requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_before_, all.size())));
    return all;
  }
  // Matching on the path's end takes in both thread and message changes, whatever the fake
  // answered, so refused attempts count too.
  std::vector<test::GoogleRequest> modifies() {
    std::vector<test::GoogleRequest> out;
    for (auto& r : requests()) {
      if (r.path.ends_with("/modify")) out.push_back(r);
    }
    return out;
  }
  // The count runs from SetUp onwards; to measure one action, take it before and after and
  // compare.
  std::size_t token_requests() {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r.path == "/token" ? 1 : 0;
    return n;
  }
  // Makes the fake refuse matching POST requests. A count of 1 refuses once and then lets the next
  // attempt through, while the default of -1 keeps refusing for the rest of the test. The default
  // path covers thread changes but not single-message ones, so tests that need both pass a wider
  // pattern.
  void fail_modify(int status, int times = -1, std::optional<std::string> reason = std::nullopt,
                   std::optional<int> retry_after = std::nullopt, std::string path = "/gmail/v1/users/me/threads/*") {
    test::GoogleRule rule;
    rule.method = "POST";
    rule.path = std::move(path);
    rule.status = status;
    rule.times = times;
    rule.reason = std::move(reason);
    rule.retry_after = retry_after;
    peers().google_rule(rule);
  }

  // The events queued now, oldest first.
  static std::vector<json> drain_events() {
    std::vector<json> out;
    while (true) {
      test::PendingReply reply;
      pimo_core_next_event(reply.context(), test::PendingReply::callback, core());
      // The queue counts as drained after 300 ms without an event, so each drain takes at least
      // that long when it ends this way.
      auto text = reply.wait_for(std::chrono::milliseconds(300));
      if (!text) break;  // the reader stays queued with its own share of the state
      // Empty text is not valid JSON and would make the parse below throw.
      if (text->empty()) break;
      out.push_back(json::parse(*text));
    }
    return out;
  }

  // Checks the whole error shape. Leaving out the last argument still asserts that the error is
  // not retryable, and a null debug skips the message text when it is not fixed.
  static void expect_error(const json& reply, const char* domain, const char* provider, int code, const char* debug,
                           bool retryable = false) {
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    const auto& e = reply["error"];
    EXPECT_EQ(e["domainCode"], domain) << reply.dump();
    EXPECT_EQ(e["providerCode"], provider) << reply.dump();
    EXPECT_EQ(e["httpOrProtoCode"], code) << reply.dump();
    EXPECT_EQ(e["retryable"], retryable) << reply.dump();
    if (debug) {
      EXPECT_EQ(e["debugMessage"], debug) << reply.dump();
    }
  }

  std::string gmail_;
  std::size_t seen_before_ = 0;
};

TEST_F(MutationsBridge, ArchiveReachesGmailAtOnceAndLeavesTheInbox) {
  auto reply = act("mail.archive", {{"threadId", "t/1"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The JSON library keeps object keys sorted, so comparing the dumped text is stable and also
  // catches an extra or missing field.
  EXPECT_EQ(reply["data"].dump(), R"({"conflictedCount":0,"failedCount":0,"pendingCount":0,"remoteOk":true,)"
                                  R"("status":"archived","threadId":"t/1"})");
  auto sent = modifies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/gmail/v1/users/me/threads/t%2F1/modify");
  // Archiving at Gmail means only taking INBOX away; no label is added.
  EXPECT_EQ(sent[0].body, R"({"addLabelIds":[],"removeLabelIds":["INBOX"]})");
  EXPECT_TRUE(sent[0].headers["authorization"].starts_with("Bearer ya29."));
  // A confirmed change leaves no queue row behind, so an empty table means the work is finished.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  // Only INBOX goes. The seeded INBOX,UNREAD,Label_9 comes back sorted as Label_9,UNREAD.
  EXPECT_EQ(rows("SELECT folder, label_ids FROM mail_messages ORDER BY message_id"),
            (std::vector<std::vector<std::string>>{{"archive", "Label_9,UNREAD"}, {"archive", "Label_9,UNREAD"}}));
  EXPECT_EQ(value("SELECT folder FROM mail_threads"), "archive");

  json last;
  // Several of these events may be queued for one change, and only the last one has to show the
  // settled counts.
  for (const auto& e : drain_events()) {
    if (e["event"] == "mail.mutationsChanged") last = e;
  }
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["payload"].dump(), R"({"accountId":")" + gmail_ +
                                        R"(","conflicted":0,"pending":0,"permanentFailure":0,"taskId":")" + gmail_ + "\"}");

  auto listed = act("mail.listThreads", {{"folder", "inbox"}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_TRUE(listed["data"]["items"].empty()) << listed.dump();
  auto archived = act("mail.listThreads", {{"folder", "archive"}});
  ASSERT_EQ(archived["data"]["items"].size(), 1u) << archived.dump();
}

TEST_F(MutationsBridge, AProviderOutageLeavesTheChangeQueuedUntilRetry) {
  fail_modify(503, 1);
  auto reply = act("mail.archive", {{"threadId", "t/1"}});
  // The reply is still ok when Gmail fails, because the change is stored in the queue; remoteOk
  // and pendingCount tell the two cases apart.
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["remoteOk"], false);
  EXPECT_EQ(reply["data"]["pendingCount"], 1);
  auto row = rows("SELECT status, attempts, next_attempt_at_ms - updated_at_ms, error_class, target_kind, "
                  "message_id, destination_folder, source_folder FROM pending_modify_ops");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "retryable");
  EXPECT_EQ(row[0][1], "1");
  // The delay after a first failure must lie within 5000 ms plus or minus 15 percent, that is 750
  // ms either way. Subtracting updated_at_ms keeps the test's own running time out of the figure.
  EXPECT_GE(std::stoll(row[0][2]), 4'250);
  EXPECT_LE(std::stoll(row[0][2]), 5'750);
  EXPECT_EQ((std::vector<std::string>(row[0].begin() + 3, row[0].end())),
            (std::vector<std::string>{"provider_temporarily_unavailable", "thread", "t/1", "archive", "inbox"}));
  EXPECT_EQ(value("SELECT folder FROM mail_threads"), "archive");  // the list shows the change at once

  // This comes well before the recorded delay of over four seconds has passed, so confirming the
  // row requires the retry to send it early.
  auto retried = act("mail.retryMutations", json::object());
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  EXPECT_EQ(retried["data"].dump(), R"({"accountId":")" + gmail_ +
                                        R"(","confirmed":1,"conflictedCount":0,"failedCount":0,"pendingCount":0,)"
                                        R"("refreshed":false,"retryable":0})");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
  // One request was refused and one was accepted.
  ASSERT_EQ(modifies().size(), 2u);
}

TEST_F(MutationsBridge, ChangesMergeWhileTheProviderFails) {
  // The wider pattern also covers single messages, which the star changes below use. Lasting
  // failure keeps the rows in the queue, where the merging can be seen.
  fail_modify(503, -1, std::nullopt, std::nullopt, "/gmail/v1/users/me/*");
  auto read = act("mail.markRead", {{"threadId", "t/1"}});
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["data"]["unread"], false);
  EXPECT_EQ(read["data"]["messageId"], "");
  auto unread = act("mail.markUnread", {{"threadId", "t/1"}});
  ASSERT_EQ(unread["ok"], true) << unread.dump();
  EXPECT_EQ(unread["data"]["remoteOk"], false);
  // Marking read queued the removal of UNREAD, and marking unread then rewrote the same row. The
  // later wish replaces the earlier one: UNREAD moves to the add list, the remove list empties,
  // and the revision goes from 1 to 2.
  EXPECT_EQ(rows("SELECT revision, add_label_ids, remove_label_ids FROM pending_modify_ops"),
            (std::vector<std::vector<std::string>>{{"2", "UNREAD", ""}}));
  // The three values are the two messages and the thread itself, all unread again.
  EXPECT_EQ(value("SELECT group_concat(unread) FROM (SELECT unread FROM mail_messages UNION ALL "
                  "SELECT unread FROM mail_threads)"),
            "1,1,1");

  // Each toggle starts from the local state, not from Gmail's. The first sets the star although
  // Gmail refuses it, so the second finds it set and clears it.
  auto first = act("mail.toggleStar", {{"threadId", "t/1"}, {"messageId", "t/1-m1"}});
  auto second = act("mail.toggleStar", {{"threadId", "t/1"}, {"messageId", "t/1-m1"}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["data"]["starred"], true);
  EXPECT_EQ(first["data"]["messageId"], "t/1-m1");
  EXPECT_EQ(second["data"]["starred"], false);
  // Adding and then removing the star does not cancel out to nothing. The removal stays queued
  // under the message's own row, apart from the thread's row.
  EXPECT_EQ(rows("SELECT target_kind, add_label_ids, remove_label_ids, revision FROM pending_modify_ops "
                 "WHERE message_id = 't/1-m1'"),
            (std::vector<std::vector<std::string>>{{"message", "", "STARRED", "2"}}));
  EXPECT_EQ(modifies().back().path, "/gmail/v1/users/me/messages/t%2F1-m1/modify");
  EXPECT_EQ(modifies().back().body, R"({"addLabelIds":[],"removeLabelIds":["STARRED"]})");
}

TEST_F(MutationsBridge, GmailRefusalsSetBackoffConflictOrOneTokenRefresh) {
  // A 403 is judged by its reason. This one is a rate limit, so the change stays queued and the
  // 120 seconds the fake asks for set the next attempt.
  fail_modify(403, 1, "userRateLimitExceeded", 120);
  // Taken before the call, so the measured wait can only come out longer than the real delay. The
  // upper bound of 125 seconds leaves five for the call itself.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(act("mail.trash", {{"threadId", "t/1"}})["data"]["remoteOk"], false);
  auto waited = std::stoll(value("SELECT next_attempt_at_ms FROM pending_modify_ops")) - before;
  EXPECT_GE(waited, 119'000);
  EXPECT_LE(waited, 125'000);

  // The same status with a permission reason cannot be cured by waiting, so the row is expected to
  // end as conflicted.
  fail_modify(403, 1, "insufficientPermissions");
  // Makes the row due now instead of in two minutes.
  sql("UPDATE pending_modify_ops SET next_attempt_at_ms = 0");
  auto retried = act("mail.retryMutations", json::object());
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  EXPECT_EQ(retried["data"]["conflictedCount"], 1);
  EXPECT_EQ(rows("SELECT status, error_class, last_error FROM pending_modify_ops"),
            (std::vector<std::vector<std::string>>{{"conflicted", "authentication_required", "authentication_required"}}));

  // A refused token is refreshed once, then the change goes through.
  sql("DELETE FROM pending_modify_ops");
  fail_modify(401, 1);
  // The baseline is needed because the earlier steps may already have asked for tokens.
  const auto tokens = token_requests();
  auto spam = act("mail.spam", {{"threadId", "t/1"}});
  ASSERT_EQ(spam["ok"], true) << spam.dump();
  EXPECT_EQ(spam["data"]["remoteOk"], true) << spam.dump();
  EXPECT_EQ(token_requests() - tokens, 1u);
  auto sent = modifies();
  // Guards the subtraction below, which would wrap round with fewer than two requests.
  ASSERT_GE(sent.size(), 2u);
  // The last two requests are the refused one and its repeat. Different authorization headers
  // prove that the repeat carried the new token.
  EXPECT_NE(sent[sent.size() - 1].headers["authorization"], sent[sent.size() - 2].headers["authorization"]);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_modify_ops"), "0");
}

TEST_F(MutationsBridge, BatchModifyValidatesAndReportsEachThread) {
  json ids = json::array();
  // One more than the limit of 1000.
  for (int i = 0; i < 1001; ++i) ids.push_back("x" + std::to_string(i));
  expect_error(act("mail.batchModify", {{"threadIds", ids}, {"action", "archive"}}), "VALIDATION_FAILED",
               "BATCH_SIZE_EXCEEDED", 400, "Batch modify supports up to 1000 threads per call");
  expect_error(act("mail.batchModify", {{"threadIds", json::array({"t/1"})}, {"action", "applyLabel"}}), "VALIDATION_FAILED",
               "LABEL_ID_REQUIRED", 400, "applyLabel requires labelId");
  // Action names are case-sensitive here: "archive" works, "Archive" is unknown.
  expect_error(act("mail.batchModify", {{"threadIds", json::array({"t/1"})}, {"action", "Archive"}}), "VALIDATION_FAILED",
               "UNKNOWN_ACTION", 400, "unknown batch action");
  // Uses call, since act would add the account id whose absence is being tested.
  expect_error(call("mail.batchModify", {{"threadIds", json::array({"t/1"})}, {"action", "archive"}}), "VALIDATION_FAILED",
               "ACCOUNT_ID_REQUIRED", 400, "accountId required");
  {
    // The inner block gives the store lock back before the next bridge call, which has to look
    // this account up.
    auto lock = account::write_account_store();
    account::registry().accounts["acct-imap"] = test::account_record("acct-imap", "qq");
  }
  expect_error(call("mail.batchModify", {{"accountId", "acct-imap"}, {"threadIds", json::array({"t/1"})}, {"action", "archive"}}),
               "VALIDATION_FAILED", "IMAP_BATCH_SCOPE_REQUIRED", 409,
               "IMAP batch changes require an explicit source folder");
  // Ids that are not strings are dropped, which leaves nothing to do. The empty result is returned
  // even though the same account was just refused for lacking a source folder, so emptiness is
  // decided first.
  auto empty = call("mail.batchModify", {{"accountId", "acct-imap"}, {"threadIds", json::array({1, 2})}, {"action", "archive"}});
  EXPECT_EQ(empty["data"].dump(),
            R"({"errors":[],"failed":0,"failedThreadIds":[],"modified":0,"succeededThreadIds":[]})");

  seed_thread("t2", 1);
  seed_thread("t3", 2);
  // Only t3 fails, which gives one batch with both outcomes.
  fail_modify(503, -1, std::nullopt, std::nullopt, "/gmail/v1/users/me/threads/t3/modify");
  auto reply = act("mail.batchModify", {{"threadIds", json::array({"t/1", "t2", "t3"})}, {"action", "trash"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const auto& data = reply["data"];
  EXPECT_EQ(data["modified"], 2);
  EXPECT_EQ(data["failed"], 1);
  EXPECT_EQ(data["failedThreadIds"], json::array({"t3"}));
  auto succeeded = data["succeededThreadIds"].get<std::vector<std::string>>();
  // Threads may finish in any order, so the list is sorted before comparing.
  std::sort(succeeded.begin(), succeeded.end());
  EXPECT_EQ(succeeded, (std::vector<std::string>{"t/1", "t2"}));
  EXPECT_EQ(data["errors"].dump(), R"([{"code":"SERVER_CHANGES_PENDING","message":"Some changes are saved on this )"
                                   R"(computer and need server reconciliation."}])");
  // The added commas make the search match whole labels: INBOX,UNREAD becomes ,INBOX,UNREAD, and
  // contains ,INBOX, while a longer name containing INBOX would not match.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE instr(',' || label_ids || ',', ',INBOX,') > 0"), "0");
  // This includes t3: the local move stands although Gmail refused it.
  EXPECT_EQ(value("SELECT group_concat(DISTINCT folder) FROM mail_messages"), "trash");
  EXPECT_EQ(rows("SELECT message_id, add_label_ids, remove_label_ids, status FROM pending_modify_ops"),
            (std::vector<std::vector<std::string>>{{"t3", "TRASH", "", "retryable"}}));
  // Gmail is only asked to add TRASH; the removal of INBOX checked above happens in the local
  // rows.
  for (const auto& r : modifies()) EXPECT_EQ(r.body, R"({"addLabelIds":["TRASH"],"removeLabelIds":[]})");

  // The number 5 is skipped as it is not a string. With the action written as "REMOVE" the label
  // is expected to be added, as the stored labels below show.
  auto applied = act("mail.applyLabel", {{"threadIds", json::array({"t2", 5})}, {"labelId", "Label_7"}, {"action", "REMOVE"}});
  EXPECT_EQ(applied["data"].dump(), R"({"failed":[],"succeeded":["t2"]})");
  EXPECT_EQ(value("SELECT label_ids FROM mail_messages WHERE thread_id = 't2'"), "Label_7,Label_9,TRASH,UNREAD");
  // With its only id dropped, the list counts as missing.
  expect_error(act("mail.applyLabel", {{"threadIds", json::array({5})}, {"labelId", "Label_7"}}), "VALIDATION_FAILED",
               "INVALID_ARGS", 400, "accountId, labelId, and threadIds are required.");
}

TEST_F(MutationsBridge, EveryChangeOfALongBatchOrPassIsSentAndRecordedOnce) {
  // More threads than executions in flight: each one runs several in a row,
  // and refusals fall in the middle of those runs.
  json ids = json::array();
  for (int i = 0; i < 20; ++i) {
    seed_thread("b" + std::to_string(i), 1);
    ids.push_back("b" + std::to_string(i));
  }
  // b3 and b19 fail for good, b12 only once. The batch therefore reports 20 - 3 = 17 changed, and
  // only b12 can succeed on the later pass.
  fail_modify(503, -1, std::nullopt, std::nullopt, "/gmail/v1/users/me/threads/b3/modify");
  fail_modify(503, 1, std::nullopt, std::nullopt, "/gmail/v1/users/me/threads/b12/modify");
  fail_modify(503, -1, std::nullopt, std::nullopt, "/gmail/v1/users/me/threads/b19/modify");
  auto reply = act("mail.batchModify", {{"threadIds", ids}, {"action", "markRead"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["modified"], 17);
  auto failed = reply["data"]["failedThreadIds"].get<std::vector<std::string>>();
  std::sort(failed.begin(), failed.end());
  // Sorted as text, so b12 and b19 come before b3.
  EXPECT_EQ(failed, (std::vector<std::string>{"b12", "b19", "b3"}));
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows("SELECT message_id, status, attempts, error_class FROM pending_modify_ops ORDER BY message_id"),
            (Rows{{"b12", "retryable", "1", "provider_temporarily_unavailable"},
                  {"b19", "retryable", "1", "provider_temporarily_unavailable"},
                  {"b3", "retryable", "1", "provider_temporarily_unavailable"}}));
  std::map<std::string, int> sent;
  for (const auto& r : modifies()) ++sent[r.path];
  ASSERT_EQ(sent.size(), 20u);
  // A refused change must not be sent again within the same batch.
  for (const auto& [path, times] : sent) EXPECT_EQ(times, 1) << path;

  // A worker pass over those three, made due, and five fresh rows.
  std::string seed;
  // These rows have no thread or message in the cache, and they leave the status to the column's
  // default.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "p" + std::to_string(i);
    seed += "INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, "
            "remove_label_ids, created_at_ms, thread_id) VALUES ('op-" + id + "', '" + gmail_ + "', '" + id +
            "', 'thread', 'STARRED', '', " + std::to_string(i) + ", '" + id + "');";
  }
  sql(seed);
  auto retried = act("mail.retryMutations", json::object());
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  // Eight rows are tried: the three left over and five new. b12 and the five are confirmed, which
  // makes 6, and b3 and b19 remain as the 2 still to retry.
  EXPECT_EQ(retried["data"].dump(), R"({"accountId":")" + gmail_ +
                                        R"(","confirmed":6,"conflictedCount":0,"failedCount":0,"pendingCount":2,)"
                                        R"("refreshed":false,"retryable":2})");
  EXPECT_EQ(rows("SELECT message_id, status, attempts FROM pending_modify_ops ORDER BY message_id"),
            (Rows{{"b19", "retryable", "2"}, {"b3", "retryable", "2"}}));
  sent.clear();
  for (const auto& r : modifies()) ++sent[r.path];
  // The log still holds the batch, so the paths are its 20 plus the 5 new ones.
  EXPECT_EQ(sent.size(), 25u);
  for (const auto& [path, times] : sent) {
    const bool sent_again = path.find("/b3/") != std::string::npos || path.find("/b19/") != std::string::npos ||
                               path.find("/b12/") != std::string::npos;
    // The three refused threads were sent once in the batch and once in this pass; the rest went
    // out a single time.
    EXPECT_EQ(times, sent_again ? 2 : 1) << path;
  }
}

TEST_F(MutationsBridge, RequestAndQueueFailuresAnswerTheirErrors) {
  // Neither id is given, so this also fixes the order of the checks: the thread id is examined
  // before the account.
  expect_error(call("mail.markRead", json::object()), "VALIDATION_FAILED", "THREAD_ID_REQUIRED", 400,
               "threadId required");
  // An id of blanks counts as missing.
  expect_error(call("mail.archive", {{"threadId", "  "}}), "VALIDATION_FAILED", "THREAD_ID_REQUIRED", 400,
               "threadId required");
  expect_error(call("mail.retryMutations", {{"accountId", " "}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400,
               "accountId required");
  expect_error(call("mail.toggleStar", {{"accountId", gmail_}, {"threadId", "missing"}}), "LOCAL_DB_LOCKED",
               "MUTATION_INTENT_NOT_DURABLE", 500, "thread is no longer available");

  // The two rows must part ways: the conflicted one has to stay untouched, and the pending one has
  // to be sent, but only once the retry below asks for it.
  sql("INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, remove_label_ids, "
      "created_at_ms, status, error_class) VALUES "
      "('parked', '" + gmail_ + "', 't/1', 'thread', 'TRASH', '', 1, 'conflicted', 'provider_target_changed'), "
      "('waiting', '" + gmail_ + "', 't9', 'thread', '', 'UNREAD', 2, 'pending', NULL)");
  // Gmail reads fail, so the refresh that reconciling starts with cannot complete.
  test::GoogleRule reads_fail;
  // Only reads are refused, so the POST made by the later retry can still succeed.
  reads_fail.method = "GET";
  reads_fail.path = "/gmail/v1/users/me/*";
  reads_fail.status = 503;
  peers().google_rule(reads_fail);
  auto reconcile = call("mail.reconcileMutations", {{"accountId", " " + gmail_ + " "}});
  expect_error(reconcile, "NETWORK_TIMEOUT", "MUTATION_RECONCILE_REFRESH_FAILED", 503,
               "mailbox provider refresh did not complete", true);
  // A failed refresh must stop reconciling before anything is sent; the pending row stays as it
  // was.
  EXPECT_TRUE(modifies().empty());
  EXPECT_EQ(value("SELECT status FROM pending_modify_ops WHERE op_id = 'waiting'"), "pending");

  auto retried = call("mail.retryMutations", {{"accountId", " " + gmail_ + " "}});
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  EXPECT_EQ(retried["data"]["accountId"], gmail_);
  // The one confirmed row is "waiting". The parked row is counted but not retried, and it keeps
  // its original error.
  EXPECT_EQ(retried["data"]["confirmed"], 1);
  EXPECT_EQ(retried["data"]["conflictedCount"], 1);
  EXPECT_EQ(rows("SELECT op_id, status, error_class FROM pending_modify_ops"),
            (std::vector<std::vector<std::string>>{{"parked", "conflicted", "provider_target_changed"}}));
}

TEST_F(MutationsBridge, ImapChangeWithoutTheAccountsPasswordWaitsForSignIn) {
  {
    auto lock = account::write_account_store();
    account::registry().accounts["acct-imap"] = test::account_record("acct-imap", "qq");
  }
  // The cached message carries its mailbox and UID, which the queued change is expected to copy.
  sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acct-imap', 'inbox', 'it', 'm');"
      "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, internal_ts, imap_mailbox, "
      "imap_uidvalidity, imap_uid, imap_identity_hash) VALUES ('im1', 'it', 'acct-imap', 'INBOX', 1, 'INBOX', 5, 9, 'h');");
  auto reply = call("mail.archive", {{"accountId", "acct-imap"}, {"threadId", "it"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["remoteOk"], false);
  // Archiving the thread is queued against the message im1, together with its UID 9. Without a
  // password the row is parked as conflicted at once, not left for a timed retry.
  EXPECT_EQ(rows("SELECT target_kind, message_id, status, error_class, source_imap_uid FROM pending_modify_ops"),
            (std::vector<std::vector<std::string>>{{"message", "im1", "conflicted", "authentication_required", "9"}}));
  EXPECT_TRUE(modifies().empty());
  // The local move happens even though the server part has to wait.
  EXPECT_EQ(value("SELECT folder FROM mail_messages WHERE message_id = 'im1'"), "archive");
}

TEST_F(MutationsBridge, LabelsAreCreatedAndDeletedAtGmail) {
  auto created = act("mail.createLabel", {{"name", "  x  "}, {"color", "#ff0000"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  auto sent = requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().path, "/gmail/v1/users/me/labels");
  // The name is trimmed before sending, and a white text colour is added to the background the
  // caller chose.
  EXPECT_EQ(sent.back().body, R"({"name":"x","color":{"backgroundColor":"#ff0000","textColor":"#ffffff"}})");
  // The id comes from the fake's answer, so later checks use it as returned.
  const std::string id = created["data"]["id"];
  EXPECT_EQ(created["data"].dump(),
            R"({"accountId":")" + gmail_ + R"(","color":"#ff0000","id":")" + id + R"(","name":"x"})");
  EXPECT_EQ(rows("SELECT label_id, name, color, label_type FROM mail_labels"),
            (std::vector<std::vector<std::string>>{{id, "x", "#ff0000", "user"}}));
  expect_error(act("mail.createLabel", {{"name", " "}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
               "accountId and name are required.");

  // This label exists only in the cache, so Gmail answers 404. Its slash also tests the encoding
  // of the path.
  sql("INSERT INTO mail_labels (account_id, label_id, name, label_type) VALUES ('" + gmail_ + "', 'a/b', 'ab', 'user')");
  auto refused = act("mail.deleteLabel", {{"labelId", "a/b"}});
  expect_error(refused, "NOT_FOUND", "GMAIL_DELETE_FAILED", 404, nullptr);
  EXPECT_EQ(requests().back().method, "DELETE");
  EXPECT_EQ(requests().back().path, "/gmail/v1/users/me/labels/a%2Fb");
  // The local label may go only after Gmail has accepted the deletion.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_labels WHERE label_id = 'a/b'"), "1");
  auto deleted = act("mail.deleteLabel", {{"labelId", id}});
  EXPECT_EQ(deleted["data"].dump(), R"({"labelId":")" + id + R"(","status":"deleted"})");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_labels WHERE label_id = '" + id + "'"), "0");

  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", "https://127.0.0.1:1", 1);
  // Requests now go to an origin that cannot be reached. No HTTP answer exists, so the code is 0,
  // and the error is marked retryable.
  expect_error(act("mail.createLabel", {{"name", "y"}}), "NETWORK_TIMEOUT", "NETWORK_ERROR", 0, nullptr, true);
  expect_error(act("mail.deleteLabel", {{"labelId", "a/b"}}), "NETWORK_TIMEOUT", "NETWORK_ERROR", 0, nullptr, true);
  // Only a/b is left: x was deleted, y was never stored, and the failed deletions kept a/b.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_labels"), "1");
  // The origin is still unreachable, yet the answer is 401 and not a network error, so the missing
  // token is noticed before anything is sent.
  expect_error(call("mail.deleteLabel", {{"accountId", "nobody"}, {"labelId", "a/b"}}), "AUTH_PROVIDER_DENIED",
               "TOKEN_UNAVAILABLE", 401, "Unable to resolve Gmail access token.");
}

}  // namespace
}  // namespace pimo::mail
