/*
 * Checks which log events reach standard output and how an overlong message is cut. Two tests call
 * the target filter and the environment reader on their own; the next installs the stdout
 * subscriber and logs through it, and the last reads events back through a separate capture. The
 * subscriber belongs to the whole process and can be installed once, so no earlier test in the
 * same run may install it.
 */
#include "core/logging.h"

#include "support/log_capture.h"

using spdlog::level::level_enum;
namespace L = spdlog::level;

TEST(OperationalLogFilterTest, SixTargetsAtInfoUnlessTracing) {
  struct Case {
    const char* target;
    level_enum level;
    bool tracing;
    bool passes;
  };
  // Targets match whole, not by prefix: pimo::metrics passes at info, but pimo::metrics::x fails
  // even at err. On a listed target, tracing lets debug and trace through as well.
  const Case cases[] = {
      {"pimo::metrics", L::info, false, true},
      {"pimo::metrics", L::debug, false, false},
      {"pimo::metrics", L::debug, true, true},
      {"pimo::metrics", L::trace, true, true},
      {"pimo::mail::body", L::warn, false, true},
      {"pimo::sync_health", L::debug, false, false},
      {"pimo::sync_health", L::debug, true, true},
      {"pimo::apple_bridge", L::err, false, true},
      {"pimo::invoice::worker", L::info, false, true},
      {"pimo::invoice::daily_tick", L::critical, false, true},
      // Any other target, whatever its level.
      {"pimo::sync", L::err, false, false},
      {"pimo::account_health", L::err, true, false},
      {"pimo::metrics::x", L::err, false, false},
      {"pimo::invoice", L::err, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pimo::logging::operational_log_filter(c.target, c.level, c.tracing), c.passes)
        << c.target << " " << c.level << " " << c.tracing;
  }
}

TEST(OperationalLogFilterTest, OnlyExactlyOneTurnsTracingOn) {
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"true", false}, {"yes", false},
                                                {"01", false}, {"", false},   {"1 ", false}};
  for (auto [value, on] : cases) {
    // The last argument makes setenv overwrite the previous value; with 0, the later cases would
    // still read "1".
    setenv("PIMO_OPERATIONAL_TRACE", value, 1);
    EXPECT_EQ(pimo::logging::operational_tracing_from_env(), on) << value;
  }
  unsetenv("PIMO_OPERATIONAL_TRACE");
  EXPECT_FALSE(pimo::logging::operational_tracing_from_env());
}

TEST(StdoutSubscriberTest, WritesOnlyOperationalTargetsOnceInstalled) {
  ASSERT_TRUE(pimo::logging::install_stdout_subscriber(false));
  EXPECT_FALSE(pimo::logging::install_stdout_subscriber(true));  // the first stays
  testing::internal::CaptureStdout();
  // Dropped for its target despite the error level. The debug line below is dropped too, since the
  // refused second install did not turn tracing on.
  pimo::logging::logger("pimo::sync").error("sync failed hard");
  pimo::logging::logger("pimo::sync_health").debug("health detail");
  pimo::logging::logger("pimo::sync_health").info("health summary");
  pimo::logging::logger("pimo::apple_bridge").warn("bridge warning");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("sync failed hard"), std::string::npos);
  EXPECT_EQ(out.find("health detail"), std::string::npos);
  EXPECT_NE(out.find("pimo::sync_health: health summary"), std::string::npos);
  EXPECT_NE(out.find("pimo::apple_bridge: bridge warning"), std::string::npos);
  // One line per event.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  // Other targets are not even formatted without another sink.
  EXPECT_FALSE(pimo::logging::enabled("pimo::sync", L::err));
  EXPECT_EQ(pimo::logging::max_level(), L::info);
}

// A message carrying a server's long reply reaches every sink cut to the
// bound of a reported text, at a character boundary.
TEST(LogSinksTest, CutAMessagePastTheReportedTextBound) {
  pimo::test::LogCapture logs;
  // The two-byte character fills bytes 4,096 and 4,097, so a cut after 4,096 bytes would split it;
  // the message must end before it, at 4,095.
  const std::string reply = std::string(4'095, 'x') + "\xC3\xA9" + "tail";
  pimo::logging::logger("pimo::sync").warn("{}", reply);
  pimo::logging::logger("pimo::sync").warn("short {}", "line");
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, std::string(4'095, 'x'));
  EXPECT_EQ(events[1].message, "short line");
}
