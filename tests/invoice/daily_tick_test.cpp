// The daily housekeeping tick: its store operations over a real database
// file (the trash with void records, the audit purge, the last-run key), the
// start-up decision, a run whose steps fail, the loop with its triggers and
// interval, and the start-up run of a real core through the C bridge.
#include "core/invoice/scheduler/daily_tick.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/runtime.h"
#include "support/eventually.h"
#include "support/imap_fakes.h"
#include "support/invoice_bridge.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace pimo::invoice::scheduler::daily_tick {
namespace {

namespace asio = boost::asio;
constexpr std::int64_t kDay = 86'400'000;
// A made-up current time. The store operations and the start-up decision take the time as an
// argument, so these tests do not depend on the clock.
constexpr std::int64_t kNow = 1'750'000'000'000;

class DailyTickStore : public test::StoreTest {
 public:
  // An empty `deleted_at` is stored as NULL, which makes the invoice a live one and not trash.
  void invoice(const std::string& id, std::optional<std::int64_t> deleted_at) {
    auto done = c().execute(
        "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, currency, amount_total_minor, "
        "created_at_ms, updated_at_ms, deleted_at_ms) VALUES (?1, 'personal', 'manual', 'vat_cn', 'CNY', 100, 1, 1, ?2)",
        id, deleted_at);
    ASSERT_TRUE(done) << done.error().text();
  }
  // The order of the arguments matters: first the invoice that was voided, then the red-letter
  // invoice that voids it.
  void void_record(const std::string& id, const std::string& original, const std::string& voiding) {
    auto done = c().execute(
        "INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms) "
        "VALUES (?1, ?2, ?3, 100, 'red letter', 1)",
        id, original, voiding);
    ASSERT_TRUE(done) << done.error().text();
  }
  // Joins the first column of the rows with commas. The query should sort its rows for a stable
  // result, and an error while stepping ends the list early, so it shows up as a shorter string.
  std::string ids(const std::string& sql) {
    std::string out;
    auto stmt = c().prepare(sql);
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) out += (out.empty() ? "" : ",") + stmt->text_at(0);
    return out;
  }
};

TEST_F(DailyTickStore, TrashOlderThanThirtyDaysGoesWithItsVoidRecords) {
  // The boundary is strict: a row deleted one millisecond before the cutoff goes, and one deleted
  // exactly at it stays.
  const std::int64_t cutoff = kNow - kTrashRetentionMs;
  invoice("live", std::nullopt);
  invoice("trash-31d", kNow - 31 * kDay);
  invoice("trash-cutoff-1ms", cutoff - 1);
  invoice("trash-at-cutoff", cutoff);
  invoice("trash-29d", kNow - 29 * kDay);
  // A voided invoice and the red-letter invoice that voids it, both long in
  // the trash, and a live invoice voided by an expiring one.
  invoice("voided-old", kNow - 40 * kDay);
  // A void record goes when either of its invoices does. `v1` loses both, `v2` loses only the
  // voiding one while its original is live, and `v3` joins two invoices that stay, so it alone is
  // left.
  void_record("v1", "voided-old", "trash-31d");
  void_record("v2", "live", "trash-cutoff-1ms");
  void_record("v3", "trash-29d", "trash-at-cutoff");

  auto deleted = hard_delete_old_invoices(c(), cutoff);
  ASSERT_TRUE(deleted) << deleted.error();
  // Counts invoices only: `voided-old`, `trash-31d` and `trash-cutoff-1ms`. The two void records
  // removed with them are not included.
  EXPECT_EQ(*deleted, 3u);
  EXPECT_EQ(ids("SELECT invoice_id FROM invoices ORDER BY invoice_id"), "live,trash-29d,trash-at-cutoff");
  EXPECT_EQ(ids("SELECT void_id FROM invoice_voids ORDER BY void_id"), "v3");

  // Nothing left to expire: the next run deletes nothing and fails nothing.
  deleted = hard_delete_old_invoices(c(), cutoff);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, 0u);
}

TEST_F(DailyTickStore, AuditPurgeAndTheLastRunKey) {
  const std::int64_t cutoff = kNow - kAuditRetentionMs;
  invoice("inv", std::nullopt);
  // The same strict boundary as for the trash: `old` lies one millisecond before the cutoff and
  // goes, `edge` lies on it and stays.
  for (auto [id, at] : {std::pair{"old", cutoff - 1}, std::pair{"edge", cutoff}, std::pair{"new", kNow}})
    exec("INSERT INTO invoice_llm_audit (audit_id, scope_id, invoice_id, summary_json, model_id, provider, "
         "requested_at_ms) VALUES ('" + std::string(id) + "', 'personal', 'inv', '{}', 'm', 'p', " +
         std::to_string(at) + ")");
  auto purged = purge_llm_audit(c(), cutoff);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, 1u);
  EXPECT_EQ(ids("SELECT audit_id FROM invoice_llm_audit ORDER BY audit_id"), "edge,new");

  // A key that was never written reads as no value, which differs from an unreadable one, checked
  // at the end of this test.
  EXPECT_EQ(read_last_tick(c()), std::nullopt);
  ASSERT_EQ(write_last_tick(c(), kNow).value_or(0), 1u);
  // The second write replaces the first value and again reports one row, so the caller sees the
  // same result for a new key and an existing one.
  ASSERT_EQ(write_last_tick(c(), kNow + 5).value_or(0), 1u);
  EXPECT_EQ(read_last_tick(c()), kNow + 5);
  EXPECT_EQ(count("SELECT updated_at_ms FROM invoice_system_kv WHERE k = 'last_daily_tick_at'"), kNow + 5);
  exec("UPDATE invoice_system_kv SET v = 'abc' WHERE k = 'last_daily_tick_at'");
  // Text that is not a number reads as 0. The start-up decision treats 0 as a very old run, so a
  // damaged value leads to a run and does not block it.
  EXPECT_EQ(read_last_tick(c()), 0);
}

TEST(DailyTickDecision, RunsAtStartUnlessTheLastRunIsUnderTwentyHoursOld) {
  struct Case {
    std::optional<std::int64_t> last;
    bool due;
  };
  // Twenty hours are 72,000,000 ms: one millisecond less skips the run, exactly that much is due.
  // A last run in the future also skips. INT64_MIN checks the arithmetic, because the plain
  // difference from `kNow` does not fit in 64 bits.
  const Case cases[] = {
      {std::nullopt, true},         {kNow - 71'999'999, false}, {kNow - 72'000'000, true},
      {0, true},                    {kNow, false},              {kNow + kDay, false},
      {INT64_MIN, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_up_run_due(c.last, kNow), c.due) << (c.last ? std::to_string(*c.last) : "none");
}

// Steps that answer from the test: each counts its calls, fails with its
// text when one is set, and records the time it was given.
struct FakeSteps {
  // Calls are recorded before the failure check, so failing steps appear too. `arguments` runs
  // parallel to this list; reading the last run is recorded in neither.
  std::vector<std::string> calls;
  std::vector<std::int64_t> arguments;
  // Only whether this is set matters: the error text is the step's name followed by `: boom`,
  // whatever the string holds.
  std::optional<std::string> fail_purge;
  bool fail_all = false;
  // Three cases: an error for a failed read, an empty value for no stored time, or the time
  // itself. The default is a successful read that found nothing.
  std::expected<std::optional<std::int64_t>, std::string> last = std::optional<std::int64_t>{};
  // Called only when the write step succeeds. `run_loop` relies on it to stop the loop, so it
  // cannot be combined with `fail_all`.
  std::function<void()> after_write;

  template <class T>
  DailyTickSteps::Step<T> step(std::string name, T value) {
    // The captures live in the lambda object and not in the coroutine's frame, so the
    // DailyTickSteps holding it must stay alive until the call has finished, and so must this
    // FakeSteps.
    return [this, name, value](std::int64_t arg) -> asio::awaitable<std::expected<T, std::string>> {
      calls.push_back(name);
      arguments.push_back(arg);
      if (fail_all || (name == "purge_llm_audit" && fail_purge)) co_return std::unexpected(name + ": boom");
      if (name == "write_last_tick" && after_write) after_write();
      co_return value;
    };
  }
  DailyTickSteps steps() {
    DailyTickSteps s;
    s.read_last_tick = [this]() -> asio::awaitable<std::expected<std::optional<std::int64_t>, std::string>> {
      co_return last;
    };
    // The steps return different counts, so a report field filled from the wrong step would show
    // in the run test. For the subscription check only the length of the list, two, is used.
    s.hard_delete_old_invoices = step<std::uint64_t>("hard_delete_old_invoices", 2);
    s.purge_llm_audit = step<std::uint64_t>("purge_llm_audit", 3);
    s.blob_gc = step("blob_gc", blob_store::BlobGcReport{1, 4, 512});
    s.subscription_missing_check =
        step("subscription_missing_check", std::vector<subscriptions::MissingInfo>(2));
    s.write_last_tick = step<std::uint64_t>("write_last_tick", 1);
    return s;
  }
};

TEST(DailyTickRun, EveryStepRunsInOrderAndFailuresAreCollected) {
  FakeSteps fake;
  auto steps = fake.steps();
  auto report = test::run_io<DailyTickReport>([&]() { return run_daily_tick(kNow, steps); });
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"hard_delete_old_invoices", "purge_llm_audit", "blob_gc",
                                                   "subscription_missing_check", "write_last_tick"}));
  // The two clean-up steps are given cutoffs, 30 and 90 days back, and the other three the time of
  // the run itself.
  EXPECT_EQ(fake.arguments,
            (std::vector<std::int64_t>{kNow - 30 * kDay, kNow - 90 * kDay, kNow, kNow, kNow}));
  EXPECT_EQ(report.invoices_hard_deleted, 2u);
  EXPECT_EQ(report.llm_audit_purged, 3u);
  EXPECT_EQ(report.blobs.files_removed, 4u);
  EXPECT_EQ(report.subscriptions_missing_emitted, 2u);

  // One failing step: reported, the others still counted.
  fake.calls.clear();
  fake.fail_purge = "x";
  report = test::run_io<DailyTickReport>([&]() { return run_daily_tick(kNow, steps); });
  EXPECT_EQ(report.errors, (std::vector<std::string>{"purge_llm_audit: boom"}));
  EXPECT_EQ(report.invoices_hard_deleted, 2u);
  EXPECT_EQ(report.subscriptions_missing_emitted, 2u);
  // Four steps that worked plus the failing one. The last-run time is written in spite of the
  // failure, so the run still counts as done.
  EXPECT_EQ(fake.calls.size(), 5u);

  // Every step failing: five failures in step order.
  fake.fail_all = true;
  report = test::run_io<DailyTickReport>([&]() { return run_daily_tick(kNow, steps); });
  // No failure stops the steps after it, not even when all of them fail, and the write is still
  // tried last.
  EXPECT_EQ(report.errors,
            (std::vector<std::string>{"hard_delete_old_invoices: boom", "purge_llm_audit: boom", "blob_gc: boom",
                                      "subscription_missing_check: boom", "write_last_tick: boom"}));
  EXPECT_EQ(report.invoices_hard_deleted, 0u);
}

class DailyTickLoop : public ::testing::Test {
 protected:
  // The short interval lets scheduled runs follow within the test. The timing is shared by the
  // whole process, so TearDown has to put the default back for the tests that come after.
  void SetUp() override { set_daily_tick_timing_for_tests({std::chrono::milliseconds(20), 71'999'999}); }
  void TearDown() override { set_daily_tick_timing_for_tests({}); }

  // Runs the loop until the write step has been called `runs` times; the
  // reports' log lines in order as "trigger|message".
  std::vector<std::string> run_loop(FakeSteps& fake, int runs) {
    runtime::CancellationToken token;
    int written = 0;
    // The token is cancelled from inside the write step, while the last run is still under way.
    // That run finishes and logs its line, so asking for three runs gives three completed lines.
    fake.after_write = [&] {
      if (++written == runs) token.cancel();
    };
    // Set up before the loop starts so that the line of the start-up run is captured as well.
    test::LogCapture capture;
    test::run_io<int>([&]() -> asio::awaitable<int> {
      co_await daily_tick_loop_until_cancelled(token, fake.steps());
      co_return 0;
    });
    std::vector<std::string> lines;
    for (const auto& e : capture.matching(std::string(kLogTarget), "")) {
      if (e.message.starts_with("daily tick skipped")) {
        lines.push_back("-|skipped");
        continue;
      }
      const auto at = e.message.find("trigger=");
      // Takes the word after `trigger=`, which is 8 characters long, up to the next space. If no
      // space follows, the count becomes very large and `substr` stops at the end of the message.
      const auto trigger = at == std::string::npos ? std::string("-") : e.message.substr(at + 8, e.message.find(' ', at) - at - 8);
      // Cuts the message before its trigger, giving for example `scheduled|daily tick completed`.
      // A message without a trigger is kept whole, with `-` in front.
      lines.push_back(trigger + "|" + e.message.substr(0, e.message.find(" trigger=")));
    }
    return lines;
  }
};

TEST_F(DailyTickLoop, StartUpRunThenScheduledRuns) {
  FakeSteps fake;  // no stored time
  EXPECT_EQ(run_loop(fake, 3), (std::vector<std::string>{"cold_start|daily tick completed",
                                                          "scheduled|daily tick completed",
                                                          "scheduled|daily tick completed"}));
}

TEST_F(DailyTickLoop, AFreshLastRunSkipsTheStartUpRunAndAFailedReadDoesNot) {
  FakeSteps fresh;
  // The loop reads the real clock, so the stored time is set from it and not from `kNow`. One
  // second ago is well under twenty hours.
  fresh.last = std::optional<std::int64_t>(environment::now_millis() - 1'000);
  // The skipped start writes nothing, so the single run awaited is the first scheduled one:
  // skipping at start does not stop the schedule.
  EXPECT_EQ(run_loop(fresh, 1), (std::vector<std::string>{"-|skipped", "scheduled|daily tick completed"}));

  FakeSteps unreadable;
  unreadable.last = std::unexpected(std::string("no connection"));
  // Also makes the purge fail, to get the other completion message. The write step still succeeds,
  // which is what ends the loop.
  unreadable.fail_purge = "x";
  const auto lines = run_loop(unreadable, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-|should_run_daily_tick check failed; defaulting to RUN error=no connection");
  EXPECT_EQ(lines[1], "cold_start|daily tick completed with step failures");
}

TEST_F(DailyTickLoop, ACancelledTokenRunsNothing) {
  FakeSteps fake;
  runtime::CancellationToken token;
  // Cancelled before the loop begins. There is no stored time, so a start-up run would be due, and
  // still no step may be called.
  token.cancel();
  test::run_io<int>([&]() -> asio::awaitable<int> {
    co_await daily_tick_loop_until_cancelled(token, fake.steps());
    co_return 0;
  });
  EXPECT_TRUE(fake.calls.empty());
}

// The core's own start-up run, with rows seeded while no core was running.
class DailyTickBridge : public test::InvoiceBridgeTest {
 protected:
  // The old core is destroyed before the new one is built. Assigning directly would construct the
  // second while the first still had the same root open.
  void restart() {
    core.reset();
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    ASSERT_EQ(core->init_failure(), "");
  }
};

TEST_F(DailyTickBridge, StartUpRunEmptiesTheOldTrashWarnsOfMissingSubscriptionsAndRemembersItsTime) {
  const std::int64_t start = 1'760'000'000'000;
  // No core runs while the rows are seeded, so none of its background work can act on a
  // half-prepared database.
  core.reset();
  // Without this key the next start finds no last run and is therefore due.
  exec("DELETE FROM invoice_system_kv WHERE k = 'last_daily_tick_at'");
  seed({.id = "trash-31d", .deleted_at_ms = start - 31 * kDay});
  seed({.id = "trash-29d", .deleted_at_ms = start - 29 * kDay});
  // The status `void` does not protect an invoice: past 30 days in the trash it goes like the
  // others, together with the record that links it to `trash-31d`.
  seed({.id = "voided-31d", .status = "void", .deleted_at_ms = start - 31 * kDay});
  seed({.id = "live"});
  exec("INSERT INTO invoice_voids (void_id, original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms) "
       "VALUES ('v1', 'voided-31d', 'trash-31d', 100, 'red letter', 1)");
  // The two audit rows lie on either side of the 90-day limit, so only the 89-day one may remain.
  exec("INSERT INTO invoice_llm_audit (audit_id, scope_id, summary_json, model_id, provider, requested_at_ms) VALUES "
       "('a-91d', 'personal', '{}', 'm', 'p', " + std::to_string(start - 91 * kDay) + "), "
       "('a-89d', 'personal', '{}', 'm', 'p', " + std::to_string(start - 89 * kDay) + ")");
  // A monthly subscription 10 days past its expected date (5 days of grace).
  exec("INSERT INTO invoice_subscriptions (sub_id, scope_id, merchant_key, cadence, last_seen_at_ms, "
       "next_expected_at_ms, avg_amount_minor, currency, status, created_at_ms, updated_at_ms) VALUES "
       "('m', 'personal', 'm|CNY', 'monthly', 1, " + std::to_string(start - 10 * kDay) + ", 990, 'CNY', 'active', 1, 1)");
  // Must come before the restart, because the start-up run takes its time from this clock.
  set_now(start);
  restart();
  // The run happens in the background after the core has started, so the checks below have to wait
  // for it.
  test::wait_for_start_up_housekeeping(*db);
  // The run's subscription check announced it and marked it warned of.
  const auto missing = test::next_event_named(core->core, "invoices.subscriptionMissing");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["payload"]["taskId"], "m") << missing->dump();
  // Overdue days are counted from the expected date, without taking off the days of grace: 10, not
  // 5.
  EXPECT_EQ((*missing)["payload"]["overdueDays"], 10) << missing->dump();
  EXPECT_EQ(text("SELECT v FROM invoice_system_kv WHERE k = 'sub_warning:m'"), std::to_string(start));
  EXPECT_EQ(text("SELECT group_concat(invoice_id, ',') FROM (SELECT invoice_id FROM invoices ORDER BY invoice_id)"),
            "live,trash-29d");
  EXPECT_EQ(text("SELECT count(*) FROM invoice_voids"), "0");
  EXPECT_EQ(text("SELECT group_concat(audit_id) FROM invoice_llm_audit"), "a-89d");
  EXPECT_EQ(text("SELECT v FROM invoice_system_kv WHERE k = 'last_daily_tick_at'"), std::to_string(start));

  // A restart 19 hours later runs nothing at start: the key keeps its time.
  seed({.id = "trash-40d", .deleted_at_ms = start - 40 * kDay});
  // 19 hours are 68,400,000 ms, below the 72,000,000 at which a start-up run becomes due.
  set_now(start + 19 * 3'600'000);
  {
    // Capturing starts before the core does; otherwise the skip line could be logged before anyone
    // was listening.
    test::LogCapture capture;
    restart();
    // Waiting for the skip line gives the two checks below their meaning: by then the decision has
    // been made, and an unchanged database is not just a run that has yet to begin.
    EXPECT_TRUE(test::eventually([&] { return !capture.matching(std::string(kLogTarget), "daily tick skipped").empty(); }));
  }
  EXPECT_EQ(text("SELECT v FROM invoice_system_kv WHERE k = 'last_daily_tick_at'"), std::to_string(start));
  // At 40 days this invoice would have been removed by any run, so its presence shows that none
  // took place.
  EXPECT_EQ(text("SELECT count(*) FROM invoices WHERE invoice_id = 'trash-40d'"), "1");
}

}  // namespace
}  // namespace pimo::invoice::scheduler::daily_tick
