// How one assistant request of a test ended: its answer, the assistant's
// error, or cancellation, once the task is done (5 s at most unless the
// caller gives its own limit: a real runtime's load and answer).
//
//   const AssistantOutcome outcome = finishRequest(service.perform(request));
//   QVERIFY(outcome.error && outcome.error->which() == MailIntelligenceError::Case::modelNotInstalled);
#pragma once

#include <optional>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Task.h"
#include "harness/app_harness.h"

namespace pimo::test {

struct AssistantOutcome {
  std::optional<ui::MailIntelligenceResult> result;
  std::optional<ui::MailIntelligenceError> error;
  bool cancelled = false;
  bool finished = false;
};

inline AssistantOutcome finishRequest(ui::Task<ui::MailIntelligenceResult> task, int limitMs = 5000) {
  waitUntil([&] { return task.isFinished(); }, limitMs);
  AssistantOutcome outcome;
  if (!task.isFinished()) return outcome;
  outcome.finished = true;
  try {
    outcome.result = task.takeResult();
  } catch (const ui::MailIntelligenceError& error) {
    outcome.error = error;
  } catch (const ui::Cancelled&) {
    outcome.cancelled = true;
  }
  return outcome;
}

// The value of a task that never fails (a status, an availability).
template <typename T>
T finishValue(ui::Task<T> task) {
  waitUntil([&] { return task.isFinished(); }, 5000);
  return task.takeResult();
}

}  // namespace pimo::test
