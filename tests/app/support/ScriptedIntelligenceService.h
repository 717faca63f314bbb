// An assistant whose answers a test gives: each request is recorded and
// held until the test answers it (in any order, as late as it likes), or
// answered at once from the queue of next outcomes. A held request does not
// end when its task is cancelled: its late answer is what the model must
// drop.
//
//   auto service = std::make_shared<ScriptedIntelligenceService>();
//   ThreadIntelligenceModel model(service, clock);
//   (void)model.summarize(thread, u"A"_s, false);
//   service->answer(0, "Ada asks for the invoice.");   // the first request
//   service->next.push_back(MailIntelligenceError::modelNotInstalled());  // answers the next at once
#pragma once

#include <QtCore/QList>

#include <deque>
#include <memory>
#include <variant>
#include <vector>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Task.h"

namespace pimo::test {

struct ScriptedCancellation {};
using ScriptedOutcome = std::variant<ui::MailIntelligenceResult, ui::MailIntelligenceError, ScriptedCancellation>;

inline ScriptedOutcome answerOf(QString text, ui::AIProviderID provider = ui::AIProviderID::qwenLocal) {
  return ui::MailIntelligenceResult{provider, std::move(text), std::nullopt};
}

class ScriptedIntelligenceService : public ui::MailIntelligenceServing {
 public:
  QList<ui::AIProviderStatus> statuses;
  // Outcomes for the next requests, taken in order; without one a request
  // is held.
  std::deque<ScriptedOutcome> next;
  QList<ui::MailIntelligenceRequest> requests;
  int statusChecks = 0;
  // A status check waits for releaseStatuses() while set.
  bool holdStatuses = false;

  ui::Task<QList<ui::AIProviderStatus>> providerStatuses() override { return checkStatuses(this); }
  ui::Task<ui::MailIntelligenceResult> perform(ui::MailIntelligenceRequest request) override {
    return run(this, std::move(request));
  }

  // Ends held request i (in the order they came).
  void answer(int i, ScriptedOutcome outcome) { held_.at(i).complete(std::move(outcome)); }
  void answer(int i, const QString& text) { answer(i, answerOf(text)); }
  void releaseStatuses() {
    for (auto& waiter : statusWaiters_) waiter.complete();
    statusWaiters_.clear();
  }
  int heldCount() const { return static_cast<int>(held_.size()); }

 private:
  static ui::Task<QList<ui::AIProviderStatus>> checkStatuses(ScriptedIntelligenceService* self) {
    ++self->statusChecks;
    if (self->holdStatuses) {
      ui::Completion<void> release;
      self->statusWaiters_.push_back(release);
      co_await release.wait();
    } else {
      co_await ui::nextTurn();
    }
    co_return self->statuses;
  }
  static ui::Task<ui::MailIntelligenceResult> run(ScriptedIntelligenceService* self,
                                                  ui::MailIntelligenceRequest request) {
    self->requests.append(request);
    ScriptedOutcome outcome = ScriptedCancellation{};
    if (!self->next.empty()) {
      outcome = std::move(self->next.front());
      self->next.pop_front();
      co_await ui::nextTurn();
    } else {
      ui::Completion<ScriptedOutcome> held;
      self->held_.push_back(held);
      outcome = co_await held.wait();
    }
    if (auto* result = std::get_if<ui::MailIntelligenceResult>(&outcome)) co_return *result;
    if (auto* error = std::get_if<ui::MailIntelligenceError>(&outcome)) throw *error;
    throw ui::Cancelled();
  }
  std::vector<ui::Completion<ScriptedOutcome>> held_;
  std::vector<ui::Completion<void>> statusWaiters_;
};

}  // namespace pimo::test
