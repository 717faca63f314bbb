// A model delivery whose answers a test gives: each call takes the next
// outcome of its queue (answered in a later turn), or, when the queue is
// empty, is held until the test answers it. A held installation ends with
// Cancelled when its task is cancelled, unless ignoreCancellation is set
// (then only the test's answer ends it, as late as it likes).
//
//   auto delivery = std::make_shared<ScriptedModelDelivery>();
//   QwenModelDeliveryModel model(delivery, true);
//   delivery->currentInstallations.push_back(std::optional(result("1.0")));
//   (void)model.install();                  // held
//   (void)delivery->report({.completedFiles = 1, .totalFiles = 3});
//   delivery->finishInstall(result("2.0"));
//   ...
//   delivery->releaseAll();                 // at the end, once the model is gone
#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Task.h"

namespace pimo::test {

template <typename T>
using DeliveryOutcome = std::variant<T, std::exception_ptr>;

template <typename E>
std::exception_ptr failureOf(E error) {
  return std::make_exception_ptr(std::move(error));
}

inline ui::QwenModelDeliveryResult deliveryResult(QString version, bool canRestorePrevious = false) {
  return {QStringLiteral("qwen3-4b"), std::move(version), canRestorePrevious};
}

class ScriptedModelDelivery : public ui::QwenModelDelivering {
 public:
  struct Removed {};
  using Current = std::optional<ui::QwenModelDeliveryResult>;

  std::deque<DeliveryOutcome<ui::QwenModelPreflight>> preflights;
  std::deque<DeliveryOutcome<Current>> currentInstallations;
  std::deque<DeliveryOutcome<ui::QwenModelDeliveryResult>> installs;
  std::deque<DeliveryOutcome<ui::QwenModelDeliveryResult>> restores;
  std::deque<DeliveryOutcome<Removed>> removals;
  int preflightCalls = 0;
  int currentCalls = 0;
  int installCalls = 0;
  int restoreCalls = 0;
  int removeCalls = 0;
  bool ignoreCancellation = false;
  // The handler of every installation, in the order they started.
  std::vector<ui::QwenDeliveryProgressHandler> handlers;

  ui::Task<ui::QwenModelPreflight> preflight() override {
    ++preflightCalls;
    return take(preflights, heldPreflights_);
  }
  ui::Task<Current> currentInstallation() override {
    ++currentCalls;
    return take(currentInstallations, heldCurrent_);
  }
  ui::Task<ui::QwenModelDeliveryResult> install(ui::QwenDeliveryProgressHandler progress) override {
    ++installCalls;
    handlers.push_back(std::move(progress));
    return runInstall(this);
  }
  ui::Task<ui::QwenModelDeliveryResult> restorePreviousModel() override {
    ++restoreCalls;
    return take(restores, heldRestores_);
  }
  ui::Task<void> removeModel() override {
    ++removeCalls;
    return removeNow(this);
  }

  // A report to the latest installation's handler (or the one given).
  ui::Task<void> report(ui::QwenModelDeliveryProgress progress, int installation = -1) {
    return handlers.at(installation < 0 ? handlers.size() - 1 : installation)(std::move(progress));
  }
  // Ends the oldest held call of each kind.
  void finishInstall(DeliveryOutcome<ui::QwenModelDeliveryResult> outcome) { release(heldInstalls_, outcome); }
  void answerPreflight(DeliveryOutcome<ui::QwenModelPreflight> outcome) { release(heldPreflights_, outcome); }
  void answerCurrent(DeliveryOutcome<Current> outcome) { release(heldCurrent_, outcome); }
  void answerRestore(DeliveryOutcome<ui::QwenModelDeliveryResult> outcome) { release(heldRestores_, outcome); }
  void answerRemove(DeliveryOutcome<Removed> outcome) { release(heldRemovals_, outcome); }
  // Ends every held call with Cancelled, so that no frame waits forever
  // (a fixture's end, after its model is gone).
  void releaseAll() {
    failAll(heldPreflights_);
    failAll(heldCurrent_);
    failAll(heldInstalls_);
    failAll(heldRestores_);
    failAll(heldRemovals_);
  }

 private:
  template <typename T>
  using Held = std::deque<ui::Completion<DeliveryOutcome<T>>>;

  template <typename T>
  static T unwrap(DeliveryOutcome<T> outcome) {
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*failure);
    return std::move(std::get<T>(outcome));
  }
  template <typename T>
  static void release(Held<T>& held, DeliveryOutcome<T> outcome) {
    while (!held.empty() && held.front().isDone()) held.pop_front();  // ended by cancellation
    if (held.empty()) return;
    ui::Completion<DeliveryOutcome<T>> first = held.front();
    held.pop_front();
    first.complete(std::move(outcome));
  }
  template <typename T>
  static void failAll(Held<T>& held) {
    for (auto& wait : held) wait.complete(failureOf(ui::Cancelled()));
    held.clear();
  }
  template <typename T>
  static ui::Task<T> take(std::deque<DeliveryOutcome<T>>& queue, Held<T>& held) {
    if (!queue.empty()) {
      DeliveryOutcome<T> outcome = std::move(queue.front());
      queue.pop_front();
      co_await ui::nextTurn();
      co_return unwrap(std::move(outcome));
    }
    ui::Completion<DeliveryOutcome<T>> wait;
    held.push_back(wait);
    co_return unwrap(co_await wait.wait());
  }
  static ui::Task<ui::QwenModelDeliveryResult> runInstall(ScriptedModelDelivery* self) {
    if (!self->installs.empty()) {
      DeliveryOutcome<ui::QwenModelDeliveryResult> outcome = std::move(self->installs.front());
      self->installs.pop_front();
      co_await ui::nextTurn();
      co_return unwrap(std::move(outcome));
    }
    ui::Completion<DeliveryOutcome<ui::QwenModelDeliveryResult>> wait;
    self->heldInstalls_.push_back(wait);
    ui::CancellationToken token = co_await ui::currentTaskToken();
    ui::CancellationRegistration onCancel;
    if (!self->ignoreCancellation) {
      auto cancel = [wait] { wait.complete(failureOf(ui::Cancelled())); };
      onCancel = token.onCancel(cancel);
    }
    co_return unwrap(co_await wait.wait());
  }
  static ui::Task<void> removeNow(ScriptedModelDelivery* self) {
    (void)co_await take(self->removals, self->heldRemovals_);
  }

  Held<ui::QwenModelPreflight> heldPreflights_;
  Held<Current> heldCurrent_;
  Held<ui::QwenModelDeliveryResult> heldInstalls_;
  Held<ui::QwenModelDeliveryResult> heldRestores_;
  Held<Removed> heldRemovals_;
};

}  // namespace pimo::test
