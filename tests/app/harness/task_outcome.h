// How one task of a test ended: its value, the assistant's error, or
// cancellation, once it is done (waiting `ms` at most).
//
//   const TaskOutcome<QString> outcome = finishTask(translateInSegments(text, session, {}));
//   QVERIFY(outcome.error && outcome.error->which() == MailIntelligenceError::Case::generationFailed);
#pragma once

#include <optional>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Task.h"
#include "harness/app_harness.h"

namespace pimo::test {

template <typename T>
struct TaskOutcome {
  std::optional<T> value;
  std::optional<ui::MailIntelligenceError> error;
  bool cancelled = false;
  bool finished = false;
};

template <typename T>
TaskOutcome<T> finishTask(ui::Task<T> task, int ms = 5000) {
  waitUntil([&] { return task.isFinished(); }, ms);
  TaskOutcome<T> outcome;
  if (!task.isFinished()) return outcome;
  outcome.finished = true;
  try {
    outcome.value = task.takeResult();
  } catch (const ui::MailIntelligenceError& error) {
    outcome.error = error;
  } catch (const ui::Cancelled&) {
    outcome.cancelled = true;
  }
  return outcome;
}

}  // namespace pimo::test
