/*
 * Exercises two handlers that take parsed JSON: one answers a start request with a task id built
 * from a given time, the other calls a waker callback only when its params are an empty object.
 * The first is judged by its answer and by the log events captured while it runs, the second by
 * its answer or error and by a counter the callback raises.
 */
#include "core/sync.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace pimo::sync {
namespace {

using nlohmann::json;

TEST(StartInitial, AnswersTheTaskIdAndTheAccountAsGiven) {
  struct Case {
    const char* params;
    std::int64_t now;
    json expected;
  };
  // The account id survives untrimmed when it is a string; a number, null params or a missing key
  // give an empty one. The time becomes the id's suffix and is floored at zero, so -20 yields
  // sync_0.
  const Case cases[] = {
      {R"({"accountId":" a-1 "})", 1734567890123,
       {{"accountId", " a-1 "}, {"eventHint", "sync.progress"}, {"taskId", "sync_1734567890123"}}},
      {R"({"accountId":7})", 5, {{"accountId", ""}, {"eventHint", "sync.progress"}, {"taskId", "sync_5"}}},
      {"null", 0, {{"accountId", ""}, {"eventHint", "sync.progress"}, {"taskId", "sync_0"}}},
      {"{}", -20, {{"accountId", ""}, {"eventHint", "sync.progress"}, {"taskId", "sync_0"}}},
  };
  // Has to exist before the loop, because the warnings counted below are read from it.
  test::LogCapture capture;
  for (const auto& c : cases) EXPECT_EQ(start_initial(json::parse(c.params), c.now), c.expected) << c.params;
  // One warning per call, naming its task; the wording is free.
  std::vector<test::CapturedLog> warnings;
  for (const auto& event : capture.events()) {
    if (event.target == "pimo::sync" && event.level == spdlog::level::warn) warnings.push_back(event);
  }
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_NE(warnings[0].message.find("task_id=sync_1734567890123"), std::string::npos);
  // No time is passed here, so only the fixed prefix can be checked.
  EXPECT_TRUE(start_initial(json::object())["taskId"].get<std::string>().starts_with("sync_"));
}

TEST(ResumeAfterSystemRecovery, WakesOnlyForAnEmptyObject) {
  int wakes = 0;
  RecoveryWaker waker = [&] {
    ++wakes;
    return background_sync::RecoveryWakeCounts{2, 1};
  };
  auto ok = resume_after_system_recovery(json::object(), waker);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, json::parse(R"({"enabledAccountCount":2,"workerSignalCount":1,"eventHint":"sync.recoveryRequested"})"));
  EXPECT_EQ(wakes, 1);

  // The escaped entry parses to a JSON string whose text is {}, not to an object.
  for (const char* params : {R"({"x":1})", R"({"":null})", "null", "[]", "\"{}\"", "0"}) {
    auto refused = resume_after_system_recovery(json::parse(params), waker);
    ASSERT_FALSE(refused) << params;
    EXPECT_EQ(refused.error(), errors::build_error(errors::DomainCode::ValidationFailed,
                                                   std::string("SYNC_RECOVERY_REQUEST_INVALID"), 400,
                                                   std::string("sync.resumeAfterSystemRecovery accepts an empty object.")));
  }
  // Still one from the accepted call: a refusal must come before the waker is reached.
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace pimo::sync
