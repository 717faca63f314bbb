// The dispatch metrics on the "pimo::metrics" target. Own program: it
// installs the process-wide recorder and the standard-output subscriber.
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "core/logging.h"
#include "core/metrics_recorder.h"
#include "core/runtime.h"
#include "support/log_capture.h"

namespace pimo::dispatcher {
namespace {

namespace asio = boost::asio;

// The lambda reads method and params by reference. They stay alive long enough because this call
// returns only once the reply string exists.
std::string run(std::string method, std::string params) {
  return runtime::run_blocking_future<std::string>(
      [&]() -> asio::awaitable<std::string> { co_return co_await invoke(method, params); });
}

// The text stops right after "value=" because the measured time differs from run to run. Compare
// it as a prefix or a substring, not for equality; outcome_line ends in a fixed count of 1 and can
// be matched whole.
std::string duration_line(const std::string& command) {
  return "metric kind=histogram op=record metric=pimo_ipc_dispatch_duration_ms labels=command=" + command +
         " value=";
}
std::string outcome_line(const std::string& command, const std::string& outcome) {
  return "metric kind=counter op=increment metric=pimo_ipc_dispatch_outcomes_total labels=command=" + command +
         ",outcome=" + outcome + " value=1";
}

TEST(DispatchMetrics, EveryDispatchRecordsItsDurationAndOutcome) {
  // No recorder installed: nothing is recorded.
  {
    // This capture ends with its block, before the recorder is installed, so the second capture
    // starts without earlier events.
    test::LogCapture capture;
    run("nosuch.method", "{}");
    EXPECT_TRUE(capture.matching("pimo::metrics", "metric").empty());
  }
  metrics_recorder::install();
  test::LogCapture capture;
  run("nosuch.method", "{}");
  run("sync.startInitial", "{}");
  // An array is valid JSON but not the empty object this command wants, so its handler fails and
  // the outcome is "err".
  run("sync.resumeAfterSystemRecovery", "[]");
  auto events = capture.matching("pimo::metrics", "metric");
  // Three dispatches with two events each: the duration of dispatch i is at index 2*i and its
  // outcome at 2*i+1, so dispatch 1 owns events 2 and 3.
  ASSERT_EQ(events.size(), 6u);
  const std::pair<const char*, const char*> expected[] = {
      {"nosuch.method", "unknown"}, {"sync.startInitial", "ok"}, {"sync.resumeAfterSystemRecovery", "err"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(events[2 * i].message.starts_with(duration_line(expected[i].first))) << events[2 * i].message;
    EXPECT_EQ(events[2 * i].level, spdlog::level::trace);
    EXPECT_EQ(events[2 * i + 1].message, outcome_line(expected[i].first, expected[i].second));
  }
}

TEST(DispatchMetrics, OperationalTracingShowsThemOnStandardOutput) {
  metrics_recorder::install();
  logging::install_stdout_subscriber(/*operational_tracing=*/true);
  testing::internal::CaptureStdout();
  run("nosuch.method", "{}");
  // Moves text still in the C stream buffer to the redirected output before the capture is read.
  std::fflush(stdout);
  auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("pimo::metrics: " + duration_line("nosuch.method")), std::string::npos) << out;
  EXPECT_NE(out.find("pimo::metrics: " + outcome_line("nosuch.method", "unknown")), std::string::npos) << out;
}

}  // namespace
}  // namespace pimo::dispatcher
