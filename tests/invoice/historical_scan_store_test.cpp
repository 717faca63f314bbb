// The historical scan's pure rules (windows, ids, failure classes, account
// limits, idle sleep) and its statements against a real database file:
// creating, reusing and extending runs, claims, page commits under the
// candidate limit, failures, roll-ups, the control actions and the status
// object.
#include "core/invoice/historical_scan_store.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/db.h"
#include "support/store_fixture.h"

namespace pimo::invoice::historical_scan {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Milliseconds in a day. Window ends are written as multiples of it, so an expected range can be
// checked by counting days.
constexpr std::int64_t kDay = 86'400'000;
// The clock value handed to the store functions. It is fixed, so stamps, leases and due times can
// be compared exactly, and boundary cases sit one millisecond to either side of it.
constexpr std::int64_t kNow = 1'750'000'000'000;

// The windows come newest first and adjoin: each window's start is the next one's end, and the
// oldest is cut short at the range's start. For 61 days the end steps back 30 days at a time,
// giving 31..61, then 1..31, then the remainder 0..1.
TEST(HistoricalScanRules, ShardRangesWalkBackFromTheEnd) {
  struct Case {
    std::int64_t start, end;
    Windows windows;
  };
  // An empty range (5, 5) and a reversed one (6, 5) give no windows. The last case starts at the
  // smallest 64-bit value: stepping back a full window from its end would overflow, so the start
  // has to be clamped without computing that difference first.
  const Case cases[] = {
      {0, kWindowMs, {{0, kWindowMs}}},
      {0, kWindowMs + 1, {{1, kWindowMs + 1}, {0, 1}}},
      {0, 61 * kDay, {{31 * kDay, 61 * kDay}, {kDay, 31 * kDay}, {0, kDay}}},
      {5, 5, {}},
      {6, 5, {}},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 10,
       {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(shard_ranges(c.start, c.end), c.windows) << c.start << ".." << c.end;
}

TEST(HistoricalScanRules, IdsCarryThePrefixAnd32HexDigits) {
  const auto shard = new_id(kShardIdPrefix);
  // The prefix "invoice-shard-" has 14 characters, and 14 + 32 hex digits make 46.
  EXPECT_EQ(shard.size(), 46u);
  EXPECT_TRUE(std::regex_match(shard, std::regex("invoice-shard-[0-9a-f]{32}"))) << shard;
  EXPECT_TRUE(std::regex_match(new_id(kRunIdPrefix), std::regex("invoice-scan-[0-9a-f]{32}")));
  // Two calls with the same prefix must differ, because the id is what tells one run's rows from
  // another's.
  EXPECT_NE(new_id(kRunIdPrefix), new_id(kRunIdPrefix));
}

// Goes through both steps a failure takes: the error becomes a class string, and that string alone
// decides how many attempts are allowed. Classes with a limit of 1, AUTH_REQUIRED and CANCELLED,
// get no retry.
TEST(HistoricalScanRules, FailureClassesAndTheirAttempts) {
  using sync_types::SyncError;
  struct Case {
    SyncError error;
    std::string cls;
    std::int64_t attempts;
  };
  const Case cases[] = {
      {SyncError::network("x"), "NETWORK", 5},         {SyncError::auth_denied("x"), "AUTH_REQUIRED", 1},
      {SyncError::rate_limited(), "RATE_LIMITED", 5},  {SyncError::history_gone(), "CURSOR_EXPIRED", 3},
      {SyncError::cancelled(), "CANCELLED", 1},        {SyncError::db("x"), "DB", 3},
      {SyncError::parse("x"), "PARSE", 3},             {SyncError::other("x"), "PROVIDER", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_class(c.error), c.cls);
    EXPECT_EQ(attempt_limit(c.cls), c.attempts) << c.cls;
  }
  // Codes that failure_class does not produce in the table above still get a limit, the fallback
  // of 3.
  EXPECT_EQ(attempt_limit("INVOICE_SCAN_COMMIT"), 3);
  EXPECT_EQ(attempt_limit(""), 3);
}

// An account is saturated at two active shards, or at one while its back-off lies in the future.
// An account that is resting but runs nothing is left out, so it may still start one shard.
TEST(HistoricalScanRules, AccountLimitsAndRelease) {
  using Counts = std::map<std::string, std::int64_t>;
  struct Case {
    Counts active;
    Counts backoff;
    std::vector<std::string> saturated;
  };
  const Case cases[] = {
      {{{"a", 2}, {"b", 1}}, {}, {"a"}},
      {{{"a", 2}, {"b", 1}}, {{"b", kNow + 1}}, {"a", "b"}},
      {{{"a", 2}, {"b", 1}}, {{"b", kNow}}, {"a"}},  // the back-off ends at now
      {{{"b", 1}, {"a", 1}}, {{"a", kNow + 1}, {"b", kNow + 1}}, {"a", "b"}},
      {{}, {{"a", kNow + 1}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(saturated_account_ids(c.active, c.backoff, kNow), c.saturated);

  // Releasing takes one off the count and removes the entry once nothing is left: "a" goes from 2
  // to 1 and "b" from 1 to gone. An entry already at 0 is dropped without going negative, and an
  // unknown account adds no entry.
  Counts active{{"a", 2}, {"b", 1}, {"z", 0}};
  release_active_account(active, "a");
  release_active_account(active, "b");
  release_active_account(active, "z");
  release_active_account(active, "missing");
  EXPECT_EQ(active, (Counts{{"a", 1}}));
}

// The sleep is the time until the next due shard, held between 50 ms and 300,000 ms. Due in 10 ms
// or already overdue gives the lower bound, so the loop does not spin; due in 600,000 ms, or
// nothing due at all, gives the upper one.
TEST(HistoricalScanRules, IdleSleepStaysWithinItsBounds) {
  const ScanTiming timing;
  struct Case {
    std::optional<std::int64_t> due;
    std::chrono::milliseconds sleep;
  };
  const Case cases[] = {
      {kNow + 10, 50ms}, {kNow - 1'000, 50ms}, {kNow + 1'000, 1'000ms}, {kNow + 600'000, 300'000ms}, {{}, 300'000ms},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_sleep(c.due, kNow, timing), c.sleep);
}

// Helpers that write rows directly, so a test can start from a state that would take several store
// calls to reach, and readers that turn a failed load into a test failure where they can.
class HistoricalScanStore : public test::StoreTest {
 protected:
  // Gives "<null>" for a missing value and also after a failed query; the failed query is reported
  // by the expectation as well. The streamed error is evaluated only when the expectation fails,
  // so error() is not called on a successful result.
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    EXPECT_TRUE(v) << v.error().text() << "\n" << sql;
    return v && *v ? **v : "<null>";
  }
  // Columns not named here keep their table defaults, so counters start at 0. Both stamps are 1,
  // far from kNow, which lets a test see whether a call touched the row.
  void run_row(const std::string& id, const std::string& status, const std::string& accounts = R"(["a"])",
               std::int64_t after = 0, std::int64_t before = 30 * kDay) {
    auto done = c().execute(
        "INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, time_zone, "
        "status, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, 'UTC', ?5, 1, 1)",
        id, accounts, after, before, status);
    // A fatal assertion returns from this helper only. The test is marked failed but carries on,
    // so later mismatches may just be the consequence of a row that was not inserted.
    ASSERT_TRUE(done) << done.error().text();
  }
  // The start of the range is a running negative number (-1, -2, ...), so shards that share run,
  // account, folder and end still cover different ranges. Tests that care about order set the end,
  // `before`, instead.
  void shard_row(const std::string& id, const std::string& run, const std::string& account, const std::string& status,
                 std::int64_t before = 30 * kDay, std::int64_t next_at = 0, std::int64_t lease = 0) {
    // The placeholders are numbered and not in column order: ?8, the start of the range, is bound
    // last but stands before ?4, its end.
    auto done = c().execute(
        "INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, received_before_ms, "
        "status, next_attempt_at_ms, lease_until_ms, created_at_ms, updated_at_ms) "
        "VALUES (?1, ?2, ?3, 'inbox', ?8, ?4, ?5, ?6, ?7, 1, 1)",
        id, run, account, before, status, next_at, lease, -(++shard_serial_));
    ASSERT_TRUE(done) << done.error().text();
  }
  // A job of the run in the form a page commit writes.
  void job_row(const std::string& message, const std::string& run) {
    // The id holds the account and the message in hex, and 61 is the hex of "a", the account in
    // the payload. The two must agree if the account is ever changed. hex() gives capitals, hence
    // lower().
    auto done = c().execute(
        "INSERT INTO invoice_jobs (job_id, kind, payload, next_attempt_at_ms, created_at_ms, updated_at_ms) "
        "VALUES ('extract_draft:history:' || ?2 || ':61:' || lower(hex(?1)), 'extract_draft', "
        "json_object('account_id', 'a', 'message_id', ?1, 'scan_run_id', ?2), 0, 0, 0)",
        message, run);
    ASSERT_TRUE(done) << done.error().text();
  }
  // The values go in by position, without column names, so the row depends on the table's column
  // order. `at` fills both time columns and decides where the failure stands in lists sorted by
  // time.
  void failure_row(const std::string& run, const std::string& account, const std::string& message,
                   std::int64_t at = 1) {
    auto done = c().execute(
        "INSERT INTO invoice_scan_candidate_failures VALUES (?1, ?2, ?3, 'CANDIDATE_PROCESSING_FAILED', ?4, ?4)", run,
        account, message, at);
    ASSERT_TRUE(done) << done.error().text();
  }
  // A missing run fails the test and yields a default object, so the caller's next comparisons run
  // on zeros and do not dereference nothing.
  ScanRun run(const std::string& id) {
    auto r = load_run(c(), id);
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : ScanRun{};
  }
  // A load error is turned into an empty list without a message of its own; it shows up only as a
  // wrong size or a missing element in the caller.
  std::vector<ScanShard> shards(const std::string& id) { return load_shards(c(), id).value_or(std::vector<ScanShard>{}); }
  // Leaves `folders` empty, which means the inbox for each account; a test that wants other
  // folders sets them afterwards. Each call draws a new run id, so two otherwise equal requests
  // can be told apart by the id that comes back.
  RunCreation request(std::vector<std::string> accounts, std::int64_t after, std::int64_t before) {
    RunCreation r;
    r.run_id = new_id(kRunIdPrefix);
    r.account_ids = std::move(accounts);
    // Built from r.account_ids, since `accounts` has been moved from by now. This text is what
    // stored runs are matched on, so it must describe the same list in the same order.
    r.account_ids_json = json(r.account_ids).dump();
    r.received_after_ms = after;
    r.received_before_ms = before;
    r.now_ms = kNow;
    return r;
  }
  std::int64_t shard_serial_ = 0;
  CreatedRun create(const RunCreation& r) {
    auto created = create_or_resume_run(c(), r);
    EXPECT_TRUE(created) << created.error();
    return created.value_or(CreatedRun{});
  }
};

TEST_F(HistoricalScanStore, ANewRunGetsAShardPerAccountWindowAndFolder) {
  // One millisecond more than a window gives two windows per folder. With two folders for "a" and
  // the default inbox for "b", that is 2 x 2 + 1 x 2 = 6 shards.
  auto r = request({"a", "b"}, 0, kWindowMs + 1);
  r.folders["a"] = {"inbox", "archive"};
  const auto created = create(r);
  EXPECT_EQ(created, (CreatedRun{r.run_id, "queued", true}));
  const auto run_row = run(r.run_id);
  EXPECT_EQ(run_row.total_shards, 6);
  EXPECT_EQ(run_row.phase, "enumerating");
  // Collected into a set, so the comparison checks which shards exist and not the order they are
  // loaded in.
  std::set<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> got;
  for (const auto& s : shards(r.run_id)) {
    EXPECT_EQ(s.status, "pending");
    EXPECT_EQ(s.next_attempt_at_ms, kNow);
    got.emplace(s.account_id, s.folder, s.received_after_ms, s.received_before_ms);
  }
  EXPECT_EQ(got, (std::set<std::tuple<std::string, std::string, std::int64_t, std::int64_t>>{
                     {"a", "archive", 0, 1},
                     {"a", "archive", 1, kWindowMs + 1},
                     {"a", "inbox", 0, 1},
                     {"a", "inbox", 1, kWindowMs + 1},
                     {"b", "inbox", 0, 1},
                     {"b", "inbox", 1, kWindowMs + 1}}));
  // The six shards reduce to three distinct account and folder pairs, in sorted order. The windows
  // play no part.
  auto pairs = run_folder_pairs(c(), r.run_id);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "archive"}, {"a", "inbox"}, {"b", "inbox"}}));

  // The same request while the run is active answers that run and writes
  // nothing.
  auto again = request({"a", "b"}, 0, kWindowMs + 1);
  again.folders = r.folders;
  // The second request brought its own new id, so getting the first one back shows that the
  // existing run was found. `changed` is false, which tells the caller that nothing was queued.
  EXPECT_EQ(create(again), (CreatedRun{r.run_id, "queued", false}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_scan_runs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_scan_shards"), 6);

  // An account with no folder keys gets no shard.
  auto empty = request({"c"}, 0, kDay);
  // An empty list is not the same as no entry: an account without an entry falls back to the
  // inbox, while this one has no folder to scan. The run itself is still created, with zero
  // shards.
  empty.folders["c"] = {};
  create(empty);
  EXPECT_EQ(run(empty.run_id).total_shards, 0);
}

TEST_F(HistoricalScanStore, AFinishedRunIsExtendedOnlyForTheSameFoldersAndALaterEnd) {
  auto r = request({"a"}, 0, 30 * kDay);
  create(r);
  // The run ended one day ago, well inside the 90 days after which the next create would purge it.
  // The 7 examined messages are there to show that extending a run keeps its counters.
  exec("UPDATE invoice_scan_runs SET status = 'completed', examined_messages = 7, completed_at_ms = " +
       std::to_string(kNow - kDay));

  struct Case {
    std::string name;
    std::int64_t end;
    std::vector<std::string> folders;
    bool same_run;
    std::string status;
    bool changed;
  };
  // The cases run in order against one stored run. The extending case comes last because it moves
  // the run's end to 40 days and queues it again, after which the other two would no longer meet a
  // finished run ending at 30 days.
  const Case cases[] = {
      {"same end", 30 * kDay, {"inbox"}, true, "completed", false},
      {"other folders", 40 * kDay, {"inbox", "archive"}, false, "queued", true},
      {"later end", 40 * kDay, {"inbox"}, true, "queued", true},
  };
  for (const auto& c : cases) {
    auto next = request({"a"}, 0, c.end);
    next.folders["a"] = c.folders;
    next.time_zone = "Asia/Shanghai";
    const auto created = create(next);
    EXPECT_EQ(created.run_id == r.run_id, c.same_run) << c.name;
    EXPECT_EQ(created.status, c.status) << c.name;
    EXPECT_EQ(created.changed, c.changed) << c.name;
    // Removes the separate run made for the other folders, so the next case again finds only the
    // original one.
    if (!c.same_run) exec("DELETE FROM invoice_scan_runs WHERE run_id = '" + created.run_id + "'");
  }
  const auto extended = run(r.run_id);
  EXPECT_EQ(extended.received_before_ms, 40 * kDay);
  // The shard for days 0 to 30 is kept and one is added for days 30 to 40, so only the new part of
  // the range gets scanned. The earlier completion time is cleared because the run is open again.
  EXPECT_EQ(extended.total_shards, 2);
  EXPECT_EQ(extended.examined_messages, 7);
  EXPECT_EQ(extended.time_zone, "Asia/Shanghai");
  EXPECT_EQ(extended.completed_at_ms, std::nullopt);
  const auto rows = shards(r.run_id);
  ASSERT_EQ(rows.size(), 2u);
  // The added shard, with the later range, is loaded first.
  EXPECT_EQ(std::make_pair(rows[0].received_after_ms, rows[0].received_before_ms), std::make_pair(30 * kDay, 40 * kDay));
}

TEST_F(HistoricalScanStore, FinishedRunsOlderThan90DaysArePurgedAtTheNextStart) {
  run_row("old", "cancelled");
  shard_row("old-s", "old", "a", "cancelled");
  failure_row("old", "a", "m");
  run_row("recent", "completed");
  run_row("active", "running");
  // The two finished runs sit one millisecond on either side of the purge age, so "old" goes and
  // "recent" stays. "active" has no completion time and is kept whatever its age.
  exec("UPDATE invoice_scan_runs SET completed_at_ms = " + std::to_string(kNow - kPurgeAfterMs - 1) +
       " WHERE run_id = 'old'");
  exec("UPDATE invoice_scan_runs SET completed_at_ms = " + std::to_string(kNow - kPurgeAfterMs + 1) +
       " WHERE run_id = 'recent'");
  // The purge happens inside the creation of a run. Account "z" matches none of the stored runs,
  // so this makes a new one; its random id is why the query below names the three ids it looks
  // for.
  create(request({"z"}, 0, kDay));
  EXPECT_EQ(text("SELECT group_concat(run_id) FROM (SELECT run_id FROM invoice_scan_runs WHERE run_id IN "
                 "('old', 'recent', 'active') ORDER BY run_id)"),
            "active,recent");
  // The purged run's shards and candidate failures must go with it, or they would stay behind with
  // no run to reach them through.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_scan_shards WHERE run_id = 'old'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_scan_candidate_failures"), 0);
}

// Both r1 and r2 fit, and the later end, 20, wins because it leaves the least to scan up to 30.
// Each other row fails on one point: its accounts, its start, an end past the requested one, or
// being cancelled.
TEST_F(HistoricalScanStore, ResumableTerminalRunPicksTheLatestMatchingEnd) {
  run_row("r1", "completed", R"(["a"])", 0, 10);
  run_row("r2", "completed_with_errors", R"(["a"])", 0, 20);
  run_row("other-accounts", "completed", R"(["a","b"])", 0, 25);
  run_row("other-start", "completed", R"(["a"])", 1, 25);
  run_row("too-late", "completed", R"(["a"])", 0, 40);
  run_row("cancelled", "cancelled", R"(["a"])", 0, 25);
  // run_row leaves this column at its default, which "personal" matches. The second lookup differs
  // only in that argument and finds nothing.
  auto found = resumable_terminal_run(c(), "personal", R"(["a"])", 0, 30);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (TerminalRun{"r2", "completed_with_errors", 20}));
  auto none = resumable_terminal_run(c(), "work", R"(["a"])", 0, 30);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(HistoricalScanStore, ClaimsTakeTheNewestDueShardOfAnActiveRunAndSkipBusyAccounts) {
  run_row("run", "running");
  run_row("paused", "paused");
  shard_row("old-window", "run", "a", "pending", 10 * kDay);
  shard_row("new-window", "run", "a", "pending", 20 * kDay);
  shard_row("other-account", "run", "b", "pending", 15 * kDay);
  // This shard and the leased, paused and completed ones all end later than any claimable shard.
  // If one of their filters stopped working, that shard would be claimed ahead of the rightful one
  // and change the order below.
  shard_row("not-due", "run", "a", "pending", 40 * kDay, kNow + 1);
  shard_row("leased", "run", "a", "running", 35 * kDay, 0, kNow + 1);
  // A lease that ends exactly at kNow has run out, so a shard left in "running" by a task that
  // ended can be claimed again.
  shard_row("expired", "run", "c", "running", 30 * kDay, 0, kNow);
  shard_row("of-paused-run", "paused", "a", "pending", 50 * kDay);
  shard_row("done", "run", "a", "completed", 60 * kDay);

  std::vector<std::string> order;
  // With "a" excluded, the newest of the rest is "expired" at day 30. Then, with no exclusions,
  // come day 20, day 15 and day 10. The fifth call finds nothing, since the shards already claimed
  // now hold leases past kNow.
  for (const auto* excluded : {R"(["a"])", "[]", "[]", "[]", "[]"}) {
    auto claimed = claim_next_shard(c(), kNow, excluded);
    ASSERT_TRUE(claimed) << claimed.error();
    order.push_back(*claimed ? (*claimed)->shard_id : "none");
    if (*claimed) {
      // The claim itself writes the lease, and that is what keeps the next call from taking the
      // same shard.
      EXPECT_EQ(count("SELECT lease_until_ms FROM invoice_scan_shards WHERE shard_id = '" + (*claimed)->shard_id + "'"),
                kNow + kLeaseMs);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"expired", "new-window", "other-account", "old-window", "none"}));
}

TEST_F(HistoricalScanStore, TwoClaimersNeverTakeOneShard) {
  run_row("run", "running");
  for (int i = 0; i < 60; ++i) shard_row("s" + std::to_string(i), "run", "a", "pending", i);
  std::vector<std::string> taken[2];
  // Each thread takes its own connection from the pool, so the two claims compete in the database
  // and not over a shared handle. Each also fills its own list, which is read only after the joins
  // and needs no lock.
  auto claimer = [this](std::vector<std::string>& out) {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    for (;;) {
      auto claimed = claim_next_shard(**conn, kNow, "[]");
      ASSERT_TRUE(claimed) << claimed.error();
      if (!*claimed) return;
      out.push_back((*claimed)->shard_id);
    }
  };
  std::thread first(claimer, std::ref(taken[0]));
  std::thread second(claimer, std::ref(taken[1]));
  first.join();
  second.join();
  std::set<std::string> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  // The set having 60 ids shows that no shard was missed; the two lists adding up to 60 shows that
  // none was taken twice.
  EXPECT_EQ(all.size(), 60u);
  EXPECT_EQ(taken[0].size() + taken[1].size(), 60u);
}

TEST_F(HistoricalScanStore, APageCommitQueuesItsCandidatesUnderTheRunsLimit) {
  run_row("run", "queued");
  shard_row("s1", "run", "acc", "running");
  shard_row("s2", "run", "acc", "pending");
  shard_row("s3", "run", "acc", "running");
  // Two outbox rows of one account: the commit should remove the one whose message it queues, m1,
  // and leave the other.
  exec("INSERT INTO invoice_scan_outbox VALUES ('acc', 'm1', 1), ('acc', 'other', 1)");

  // In order: the candidate messages, the number examined, the number of bodies that could not be
  // fetched, and the cursor of the next page.
  ScanPage page{{"m1", "m2"}, 40, 0, "next"};
  auto status = commit_shard_page(c(), "run", "s1", "acc", page, kNow);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, "running");
  // The job id is built from run, account and message, the last two in hex: "acc" is 616363 and
  // "m1" is 6d31. The same candidate therefore gives the same id each time, which is how a second
  // job for it is avoided.
  EXPECT_EQ(text("SELECT group_concat(job_id, ' ') FROM (SELECT job_id FROM invoice_jobs ORDER BY job_id)"),
            "extract_draft:history:run:616363:6d31 extract_draft:history:run:616363:6d32");
  EXPECT_EQ(text("SELECT payload FROM invoice_jobs WHERE job_id LIKE '%6d31'"),
            R"({"account_id":"acc","message_id":"m1","scan_run_id":"run"})");
  EXPECT_EQ(text("SELECT group_concat(message_id) FROM invoice_scan_outbox"), "other");
  // A page with a next cursor hands the shard back as pending with no lease, so the following page
  // is picked up through a fresh claim.
  EXPECT_EQ(text("SELECT status || ' ' || cursor || ' ' || examined_messages || ' ' || candidate_messages || ' ' || "
                 "lease_until_ms FROM invoice_scan_shards WHERE shard_id = 's1'"),
            "pending next 40 2 0");

  // A candidate met again gets no second job but is counted; the run is
  // then 8 short of its limit, and the last page stops at it.
  exec("UPDATE invoice_scan_runs SET candidate_messages = 9990");
  // The first commit left the shard pending, and a page for a shard that is not running would be
  // discarded.
  exec("UPDATE invoice_scan_shards SET status = 'running' WHERE shard_id = 's1'");
  std::vector<std::string> many{"m1"};
  for (int i = 0; i < 19; ++i) many.push_back("n" + std::to_string(i));
  // The page offers 20 candidates, and from 9,990 there is room for 10: m1 and n0 to n8. m1 uses
  // up a place although its job exists, so nine jobs are added. Despite the cursor "more", the
  // shard ends here.
  status = commit_shard_page(c(), "run", "s1", "acc", ScanPage{many, 25, 0, "more"}, kNow);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_jobs"), 2 + 9);  // m1 again, then n0..n8
  const auto r = run("run");
  EXPECT_EQ(r.candidate_messages, 10'000);
  EXPECT_EQ(r.completed_shards, 3);  // this shard and the two cut off
  EXPECT_EQ(r.last_error_code, "CANDIDATE_LIMIT_REACHED");
  EXPECT_EQ(text("SELECT group_concat(shard_id || ':' || status || ':' || COALESCE(last_error_code, '-'), ' ') FROM "
                 "(SELECT * FROM invoice_scan_shards ORDER BY shard_id)"),
            "s1:completed:- s2:cancelled:CANDIDATE_LIMIT_REACHED s3:cancelled:CANDIDATE_LIMIT_REACHED");
}

TEST_F(HistoricalScanStore, BodyFetchFailuresCountAsFailedCandidates) {
  run_row("run", "running");
  shard_row("s1", "run", "acc", "running");
  // Messages whose body could not be fetched count as candidates and as failures: 1 + 2 = 3
  // candidates, 2 of them failed. Having no next cursor completes the shard.
  auto status = commit_shard_page(c(), "run", "s1", "acc", ScanPage{{"m1"}, 5, 2, std::nullopt}, kNow);
  ASSERT_TRUE(status) << status.error();
  const auto r = run("run");
  EXPECT_EQ(std::make_tuple(r.candidate_messages, r.failed_messages, r.completed_shards, r.last_error_code),
            std::make_tuple(3, 2, 1, std::optional<std::string>("CANDIDATE_BODY_FETCH_FAILED")));
}

TEST_F(HistoricalScanStore, APageOfACancelledRunOrAShardNoLongerRunningIsDiscarded) {
  struct Case {
    std::string run_status, shard_status;
  };
  // Either a cancelled run or a shard that is not running is enough to discard the page. The shard
  // then ends up cancelled, even if it was pending or completed before.
  const Case cases[] = {{"cancelled", "running"}, {"running", "pending"}, {"paused", "completed"}};
  for (const auto& c : cases) {
    exec("DELETE FROM invoice_scan_runs");
    run_row("run", c.run_status);
    shard_row("s1", "run", "acc", c.shard_status);
    // The loop variable hides the fixture's c(), so the connection has to be reached through
    // `this`.
    auto status = commit_shard_page(this->c(), "run", "s1", "acc", ScanPage{{"m1"}, 9, 1, std::nullopt}, kNow);
    ASSERT_TRUE(status) << status.error();
    // A discarded page is a successful call with an empty status, which callers must tell apart
    // from a database error.
    EXPECT_EQ(*status, std::nullopt) << c.run_status;
    EXPECT_EQ(text("SELECT status FROM invoice_scan_shards"), "cancelled");
    EXPECT_EQ(text("SELECT examined_messages + candidate_messages + failed_messages + completed_shards FROM "
                   "invoice_scan_runs"),
              "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_jobs"), 0);
  }
  // A paused run's running shard still commits.
  exec("DELETE FROM invoice_scan_runs");
  run_row("run", "paused");
  shard_row("s1", "run", "acc", "running");
  auto status = commit_shard_page(c(), "run", "s1", "acc", ScanPage{{"m1"}, 9, 0, std::nullopt}, kNow);
  ASSERT_TRUE(status && *status);
  // The commit keeps the run paused, unlike a queued run, which it moves to running. Pausing stops
  // new claims but does not throw away a page already being scanned.
  EXPECT_EQ(**status, "paused");
  EXPECT_EQ(run("run").examined_messages, 9);
}

TEST_F(HistoricalScanStore, FailuresMoveShardsAndRunsButNeverACancelledOne) {
  struct Case {
    std::string run_status, shard_status;
    bool final_failure;
    std::string shard_after, run_after;
    std::int64_t completed, failed_messages;
  };
  // A failure that may be retried sends the shard back to pending, and a final one marks it failed
  // and adds one to the run's completed shards and failed messages. For a paused run the shard is
  // still marked, but the run's counters stay put. A cancelled pair is left as it is.
  const Case cases[] = {
      {"queued", "running", false, "pending", "running", 0, 0},
      {"running", "running", true, "failed", "running", 1, 1},
      {"paused", "running", true, "failed", "paused", 0, 0},
      {"cancelled", "cancelled", true, "cancelled", "cancelled", 0, 0},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM invoice_scan_runs");
    run_row("run", c.run_status);
    shard_row("s1", "run", "acc", c.shard_status);
    auto status = store_shard_failure(this->c(), "s1", "run", c.final_failure, kNow + 30'000, "NETWORK", kNow);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.run_after);
    const auto shard = shards("run").at(0);
    EXPECT_EQ(shard.status, c.shard_after) << c.run_status;
    // A cancelled shard is not written to, so these fields hold a failure only in the other cases.
    // A final failure stores the next attempt time too.
    if (c.shard_status != "cancelled") {
      EXPECT_EQ(std::make_tuple(shard.attempts, shard.next_attempt_at_ms, shard.lease_until_ms, shard.last_error_code),
                std::make_tuple(1, kNow + 30'000, 0, std::optional<std::string>("NETWORK")));
    }
    const auto r = run("run");
    EXPECT_EQ(std::make_pair(r.completed_shards, r.failed_messages), std::make_pair(c.completed, c.failed_messages))
        << c.run_status;
  }
  auto gone = store_shard_failure(c(), "s1", "missing", true, 0, "DB", kNow);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
}

TEST_F(HistoricalScanStore, RollUpSettlesFromShardsJobsAndFailures) {
  struct Case {
    std::string name, run_status, shard_status;
    bool open_job;
    std::int64_t failed_messages;
    std::string status, phase;
  };
  // An unfinished shard decides first, then an open job: the first case has both and reports
  // "enumerating". Only with neither left does the run finish, and then a failed shard or a failed
  // candidate is enough for "completed_with_errors". A paused run is not settled even though its
  // work is done.
  const Case cases[] = {
      {"active shard", "queued", "pending", true, 0, "running", "enumerating"},
      {"open job", "running", "completed", true, 0, "running", "processing"},
      {"clean", "running", "completed", false, 0, "completed", "completed"},
      {"failed shard", "running", "failed", false, 0, "completed_with_errors", "completed"},
      {"failed candidates", "running", "completed", false, 2, "completed_with_errors", "completed"},
      {"paused", "paused", "completed", false, 0, "paused", "enumerating"},
  };
  for (const auto& c : cases) {
    // The jobs have to go as well: one left from the case before would hold the next run at
    // "running".
    exec("DELETE FROM invoice_scan_runs; DELETE FROM invoice_jobs");
    run_row("run", c.run_status);
    shard_row("s1", "run", "acc", c.shard_status);
    if (c.open_job) job_row("j1", "run");
    // Each case starts with an error code, so the check below can show that only a finish without
    // errors clears it.
    exec("UPDATE invoice_scan_runs SET last_error_code = 'NETWORK', failed_messages = " +
         std::to_string(c.failed_messages));
    auto status = roll_up_run_progress(this->c(), "run", kNow);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.status) << c.name;
    const auto r = run("run");
    EXPECT_EQ(r.phase, c.phase) << c.name;
    // The prefix covers both "completed" and "completed_with_errors", the two outcomes that get a
    // completion time.
    const bool finished = c.status.starts_with("completed");
    EXPECT_EQ(r.completed_at_ms, finished ? std::optional<std::int64_t>(kNow) : std::nullopt) << c.name;
    EXPECT_EQ(r.last_error_code.has_value(), c.status != "completed") << c.name;
  }
  auto gone = roll_up_run_progress(c(), "missing", kNow);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
}

TEST_F(HistoricalScanStore, ControlActionsFollowTheRunsStatus) {
  struct Case {
    std::string action, before, after;
  };
  // An action that does not fit the run's status is not an error: the call succeeds and answers
  // the status unchanged, as with pausing a completed run.
  const Case cases[] = {
      {"pause", "running", "paused"},          {"pause", "queued", "paused"},
      {"pause", "completed", "completed"},     {"resume", "paused", "running"},
      {"resume", "running", "running"},        {"cancel", "completed_with_errors", "completed_with_errors"},
      {"retryFailedRanges", "running", "running"},
      {"retryFailedRanges", "completed_with_errors", "completed_with_errors"},  // no failed shard
      {"retryFailedCandidates", "completed", "completed"},                      // no candidate failure
  };
  for (const auto& c : cases) {
    exec("DELETE FROM invoice_scan_runs");
    run_row("run", c.before);
    auto status = control_run(this->c(), "run", c.action, kNow);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, c.after) << c.action << " on " << c.before;
    // A retry of ranges that finds no failed shard writes nothing; every
    // other action stamps the run, changed or not.
    const bool written = !(c.action == "retryFailedRanges" && c.before == "completed_with_errors");
    EXPECT_EQ(run("run").updated_at_ms, written ? kNow : 1) << c.action << " on " << c.before;
  }
  auto missing = control_run(c(), "nope", "pause", kNow);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(HistoricalScanStore, CancelEndsShardsAndDropsTheRunsJobs) {
  run_row("run", "running");
  run_row("other", "running");
  shard_row("pending", "run", "a", "pending");
  shard_row("running", "run", "a", "running");
  shard_row("done", "run", "a", "completed");
  job_row("j1", "run");
  // This job has the same account but another run, so its survival shows that jobs are dropped by
  // the run id in their payload.
  job_row("j2", "other");
  auto status = control_run(c(), "run", "cancel", kNow);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, "cancelled");
  EXPECT_EQ(run("run").completed_at_ms, kNow);
  // Sorted by id the shards are done, pending, running: the finished one keeps its status and the
  // two open ones are cancelled.
  EXPECT_EQ(text("SELECT group_concat(status) FROM (SELECT status FROM invoice_scan_shards ORDER BY shard_id)"),
            "completed,cancelled,cancelled");
  EXPECT_EQ(text("SELECT group_concat(json_extract(payload, '$.message_id')) FROM invoice_jobs"), "j2");
  // A page of the cancelled run that arrives now changes nothing.
  auto page = commit_shard_page(c(), "run", "running", "a", ScanPage{{"m"}, 3, 0, std::nullopt}, kNow);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, std::nullopt);
  EXPECT_EQ(run("run").examined_messages, 0);
}

TEST_F(HistoricalScanStore, RetryFailedRangesReopensFailedShardsWithOneAttemptLeft) {
  run_row("run", "completed_with_errors");
  shard_row("f1", "run", "a", "failed");
  shard_row("f2", "run", "a", "failed");
  shard_row("ok", "run", "a", "completed");
  // Reopening two failed shards takes two off each counter: completed 3 - 2 = 1 and failed 5 - 2 =
  // 3. Those 3 remaining failures are why the run keeps an error code.
  exec("UPDATE invoice_scan_runs SET completed_shards = 3, failed_messages = 5, completed_at_ms = 9");
  auto status = control_run(c(), "run", "retryFailedRanges", kNow);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, "running");
  const auto r = run("run");
  EXPECT_EQ(std::make_tuple(r.status, r.phase, r.completed_shards, r.failed_messages, r.last_error_code,
                            r.completed_at_ms),
            std::make_tuple(std::string("running"), std::string("enumerating"), 1, 3,
                            std::optional<std::string>("CANDIDATE_PROCESSING_FAILED"), std::optional<std::int64_t>()));
  // Attempts are set to 4, so with the highest limit of 5 one more failure is final. The shards
  // are due at once, without waiting out the old back-off.
  EXPECT_EQ(text("SELECT group_concat(shard_id || ':' || status || ':' || attempts || ':' || next_attempt_at_ms) FROM "
                 "(SELECT * FROM invoice_scan_shards WHERE shard_id LIKE 'f%' ORDER BY shard_id)"),
            "f1:pending:4:" + std::to_string(kNow) + ",f2:pending:4:" + std::to_string(kNow));
}

TEST_F(HistoricalScanStore, RetryFailedCandidatesRequeuesEachFailureOnce) {
  run_row("run", "cancelled");
  shard_row("cut", "run", "a", "cancelled");
  failure_row("run", "acc", "m1");
  failure_row("run", "acc", "m2");
  job_row("stale", "run");
  exec("UPDATE invoice_scan_runs SET candidate_messages = 10, recognized_invoices = 9, completed_at_ms = 5");
  // The second pass finds the run already running and its retry jobs in place. It must leave two
  // jobs, now due at kNow + 1, which shows that they were reset and not added again.
  for (int pass = 0; pass < 2; ++pass) {
    auto status = control_run(c(), "run", "retryFailedCandidates", kNow + pass);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, "running");
  }
  EXPECT_EQ(text("SELECT group_concat(job_id || '/' || attempts || '/' || next_attempt_at_ms, ' ') FROM "
                 "(SELECT * FROM invoice_jobs ORDER BY job_id)"),
            "extract_draft:retry:run:616363:6D31/0/" + std::to_string(kNow + 1) +
                " extract_draft:retry:run:616363:6D32/0/" + std::to_string(kNow + 1));
  const auto r = run("run");
  // Of 10 candidates 2 are open again, so 8 count as processed, and recognized drops from 9 to 8
  // so as not to exceed that. The one failure is the shard that was cut off.
  EXPECT_EQ(std::make_tuple(r.status, r.phase, r.processed_messages, r.recognized_invoices, r.failed_messages,
                            r.last_error_code),
            std::make_tuple(std::string("running"), std::string("processing"), 8, 8, 1,
                            std::optional<std::string>("CANCELLED")));
  // The cancelled shard becomes failed, which makes its unscanned range one that retryFailedRanges
  // can reopen.
  EXPECT_EQ(text("SELECT status || ':' || last_error_code FROM invoice_scan_shards"), "failed:CANCELLED");
  // The failure rows stay while their jobs are queued, and the second pass above relies on finding
  // them.
  EXPECT_EQ(load_candidate_failures(c(), "run").value_or(std::vector<CandidateFailure>{}).size(), 2u);
}

TEST_F(HistoricalScanStore, StatusObjectAndTheRunChosenWithoutAnId) {
  auto none = scan_status(c(), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  run_row("running", "running");
  run_row("finished", "completed_with_errors");
  shard_row("f1", "finished", "a", "failed");
  exec("UPDATE invoice_scan_runs SET failed_messages = 3, last_error_code = 'NETWORK' WHERE run_id = 'finished'");
  auto first = scan_status(c(), std::nullopt);
  ASSERT_TRUE(first && *first);
  // A failed shard alone does not put the finished run ahead of the running one.
  EXPECT_EQ((**first)["runId"], "running");

  // A run with candidate failures comes first; a message no longer stored
  // shows nulls.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, sender_email, subject, updated_at_ms) "
       "VALUES ('m1', 't1', 'a', 'bill@shop.test', 'Invoice', 1)");
  failure_row("finished", "a", "m1", 5);
  failure_row("finished", "a", "gone", 7);
  auto status = scan_status(c(), std::nullopt);
  // The assertion can also fail on a successful but empty result, where calling error() would not
  // be valid, hence the check in the message.
  ASSERT_TRUE(status && *status) << (status ? "" : status.error());
  // totalShards is 0 because it comes from the run's stored counter, which run_row does not set,
  // while failedShardCount is 1 from the shard row itself. The failed messages are listed latest
  // first, so "gone" at 7 precedes "m1" at 5.
  const json expected = {
      {"runId", "finished"},
      {"status", "completed_with_errors"},
      {"phase", "enumerating"},
      {"receivedAfterMs", 0},
      {"receivedBeforeMs", 30 * kDay},
      {"totalShards", 0},
      {"completedShards", 0},
      {"examined", 0},
      {"candidates", 0},
      {"processed", 0},
      {"recognized", 0},
      {"failed", 3},
      {"failedShardCount", 1},
      {"failedMessageCount", 2},
      {"lastErrorCode", "NETWORK"},
      {"failedCandidateMessages",
       json::array({{{"accountId", "a"},
                     {"messageId", "gone"},
                     {"threadId", nullptr},
                     {"sender", nullptr},
                     {"subject", nullptr},
                     {"failureClass", "CANDIDATE_PROCESSING_FAILED"}},
                    {{"accountId", "a"},
                     {"messageId", "m1"},
                     {"threadId", "t1"},
                     {"sender", "bill@shop.test"},
                     {"subject", "Invoice"},
                     {"failureClass", "CANDIDATE_PROCESSING_FAILED"}}})}};
  EXPECT_EQ(**status, expected);

  // The failures have times 0 to 119 and the list stops at 100, so it starts with the latest,
  // x119, and leaves out the oldest twenty.
  for (int i = 0; i < 120; ++i) failure_row("running", "a", "x" + std::to_string(i), i);
  auto many = failed_candidate_messages_value(c(), "running");
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 100u);
  EXPECT_EQ((*many)[0]["messageId"], "x119");
}

TEST_F(HistoricalScanStore, ActiveRunsAndTheNextDueTime) {
  auto nothing = next_due_at(c());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  run_row("run", "running");
  run_row("paused", "paused");
  shard_row("p", "run", "a", "pending", 1, kNow + 500);
  // A running shard is due when its lease ends, kNow + 300, and not at its attempt time of kNow +
  // 100. That is earlier than the pending shard's kNow + 500, so it is the answer.
  shard_row("r", "run", "a", "running", 1, kNow + 100, kNow + 300);
  // Due since time 0, but its run is paused; counting it would keep the loop waking for a shard it
  // may not claim.
  shard_row("paused-shard", "paused", "a", "pending", 1, 0);
  auto due = next_due_at(c());
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, kNow + 300);
  auto active = active_run_ids(c());
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, std::vector<std::string>{"run"});
}

}  // namespace
}  // namespace pimo::invoice::historical_scan
