/*
 * Checks that metric operations come out as log events, by capturing the log and comparing whole
 * messages. The recorder is installed once for the suite, and each test then opens a LogCapture at
 * the level it needs before it touches a metric. Operations appear at trace and descriptions at
 * debug.
 */
#include "core/metrics_recorder.h"

#include "core/logging.h"
#include "core/metrics.h"
#include "support/log_capture.h"

namespace mr = pimo::metrics_recorder;
namespace metrics = pimo::metrics;
using pimo::test::LogCapture;

namespace {

class MetricsRecorderTest : public ::testing::Test {
 protected:
  // Runs before the first test of the suite, so the install call in InstallsOnce is always a
  // repeat and must return false, even when that test runs alone.
  static void SetUpTestSuite() { mr::install(); }
};

std::vector<std::string> metric_lines(const LogCapture& capture, const std::string& prefix = "metric ") {
  std::vector<std::string> out;
  // The prefix "metric " also matches description lines; pass "metric describe" to get those
  // alone.
  for (auto& e : capture.matching("pimo::metrics", prefix)) out.push_back(e.message);
  return out;
}

}  // namespace

TEST_F(MetricsRecorderTest, InstallsOnce) { EXPECT_FALSE(mr::install()); }

TEST_F(MetricsRecorderTest, OperationsBecomeTraceEventsWithTheIdentity) {
  LogCapture capture(spdlog::level::trace);
  metrics::counter("pimo_sync_tick_outcomes_total", {{"kind", "imap"}, {"result", "ok"}}).increment(1);
  metrics::counter("pimo_bridge_events_dropped_total").increment(2);
  auto gauge = metrics::gauge("pimo_sync_scheduler_workers");
  gauge.set(3);
  gauge.increment(2);
  metrics::histogram("pimo_ipc_dispatch_duration_ms", {{"command", "mail.listThreads"}}).record(12);

  auto events = capture.matching("pimo::metrics", "metric ");
  // One event per operation: two counters, two gauge calls and one histogram. The assertion stops
  // the test before the indexing below could run past the end.
  ASSERT_EQ(events.size(), 5u);
  for (auto& e : events) EXPECT_EQ(e.level, spdlog::level::trace);
  EXPECT_EQ(events[0].message,
            "metric kind=counter op=increment metric=pimo_sync_tick_outcomes_total labels=kind=imap,result=ok value=1");
  EXPECT_EQ(events[1].message, "metric kind=counter op=increment metric=pimo_bridge_events_dropped_total labels= value=2");
  // The gauge remembers nothing: 3, then 2 (never 5).
  EXPECT_EQ(events[2].message, "metric kind=gauge op=set metric=pimo_sync_scheduler_workers labels= value=3");
  EXPECT_EQ(events[3].message, "metric kind=gauge op=increment metric=pimo_sync_scheduler_workers labels= value=2");
  EXPECT_EQ(events[4].message,
            "metric kind=histogram op=record metric=pimo_ipc_dispatch_duration_ms labels=command=mail.listThreads value=12");
}

TEST_F(MetricsRecorderTest, NothingIsEmittedBelowTrace) {
  LogCapture capture(spdlog::level::info);
  // Confirms that trace is really off, as otherwise the empty result below would not show that the
  // level held the events back.
  EXPECT_NE(pimo::logging::max_level(), spdlog::level::trace);
  metrics::counter("c").increment(1);
  metrics::describe_histogram("h", metrics::Unit::Milliseconds, "d");
  EXPECT_TRUE(metric_lines(capture).empty());
}

TEST_F(MetricsRecorderTest, DescribeGivesTheUnitsShortLabelAtDebug) {
  LogCapture capture(spdlog::level::debug);
  metrics::describe_histogram("pimo_db_spawn_wait_ms", metrics::Unit::Milliseconds, "wait until start");
  // No unit at all is printed as an empty `unit=`, so the field stays in the line.
  metrics::describe_counter("pimo_bridge_events_dropped_total", std::nullopt, "dropped events");
  metrics::describe_gauge("g", metrics::Unit::CountPerSecond, "rate");
  auto lines = metric_lines(capture, "metric describe");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "metric describe kind=histogram op=describe metric=pimo_db_spawn_wait_ms unit=ms description=wait until start");
  EXPECT_EQ(lines[1],
            "metric describe kind=counter op=describe metric=pimo_bridge_events_dropped_total unit= description=dropped events");
  EXPECT_EQ(lines[2], "metric describe kind=gauge op=describe metric=g unit=/s description=rate");
}

TEST(MetricsUnitTest, ShortLabels) {
  // Count has an empty label too, so in a description it looks the same as no unit. Binary sizes
  // keep the "i", as in KiB, while kilobits use a small k.
  const std::pair<metrics::Unit, std::string_view> cases[] = {
      {metrics::Unit::Count, ""},         {metrics::Unit::Percent, "%"},
      {metrics::Unit::Seconds, "s"},      {metrics::Unit::Microseconds, "μs"},
      {metrics::Unit::Nanoseconds, "ns"}, {metrics::Unit::Tebibytes, "TiB"},
      {metrics::Unit::Kibibytes, "KiB"},  {metrics::Unit::Bytes, "B"},
      {metrics::Unit::TerabitsPerSecond, "Tbps"}, {metrics::Unit::KilobitsPerSecond, "kbps"},
      {metrics::Unit::BitsPerSecond, "bps"},
  };
  for (auto [unit, label] : cases) EXPECT_EQ(metrics::unit_label(unit), label);
}
