#include "core/send/scheduled_worker.h"

#include <algorithm>
#include <array>

#include "core/handler_support.h"
#include "core/logging.h"
#include "core/send.h"
#include "core/send/delivery_attempt.h"
#include "core/send/reconciliation.h"
#include "core/send/store_support.h"
#include "core/send/submission_lease.h"

namespace pimo::send {

namespace asio = boost::asio;
using nlohmann::json;

std::int64_t worker_hold_back_ms(std::int64_t failures) {
  return sent_check_backoff_ms(std::max<std::int64_t>(failures - 1, 0));
}

namespace {

// Errors of a Sent check that leave nothing counted on the row: without a
// hold-back the item would stay due first and be picked on every pass.
constexpr std::array<std::string_view, 7> kUncountedCheckCodes = {
    "OUTBOX_QUEUE_ID_REQUIRED",        "OUTBOX_NOT_FOUND",         "OUTBOX_RECONCILE_LOAD_FAILED",
    "OUTBOX_RECONCILE_STATE_INVALID",  "OUTBOX_SENT_COPY_SOURCE_MISSING", "OUTBOX_RECONCILE_STATE_CHANGED",
    "OUTBOX_RECONCILE_COMMIT_FAILED"};

bool uncounted_check_code(const std::optional<std::string>& code) {
  return code && std::find(kUncountedCheckCodes.begin(), kUncountedCheckCodes.end(), *code) !=
                     kUncountedCheckCodes.end();
}

asio::awaitable<SentCheckEnd> check_sent(std::string queue_id) {
  json params = json::object();
  params["queueId"] = std::move(queue_id);
  auto answer = co_await reconcile_outbox_item(std::move(params));
  if (answer.ok) co_return SentCheckEnd::Answered;
  const bool uncounted = answer.error && uncounted_check_code(answer.error->provider_code);
  co_return uncounted ? SentCheckEnd::UncountedError : SentCheckEnd::CountedError;
}

asio::awaitable<void> deliver_due(json payload, std::string queue_id, std::int64_t attempts) {
  (void)co_await attempt_send(std::move(payload), std::move(queue_id), attempts);
}

asio::awaitable<void> record_state(OutboxStateUpdate update) {
  (void)co_await update_outbox_item_state(std::move(update));
}

bool submission_in_flight(const std::string& queue_id) {
  const auto held = SubmissionFlight::held_ids();
  return std::binary_search(held.begin(), held.end(), queue_id);
}

asio::awaitable<WorkerWaitEnd> wait_on_signal(runtime::CancellationToken token, WorkerWait wait) {
  const auto deadline =
      wait.limit ? std::chrono::steady_clock::now() + *wait.limit : std::chrono::steady_clock::time_point::max();
  runtime::WakeResult ended;
  if (wait.wakeable) {
    ended = co_await scheduled_send_wake().wait_until(token, deadline);
  } else {
    const runtime::WakeSignal never;
    ended = co_await runtime::wait_for_wake(never, token, deadline);
  }
  switch (ended) {
    case runtime::WakeResult::Cancelled: co_return WorkerWaitEnd::Cancelled;
    case runtime::WakeResult::Woken: co_return WorkerWaitEnd::Woken;
    case runtime::WakeResult::Deadline: co_return WorkerWaitEnd::Elapsed;
  }
  co_return WorkerWaitEnd::Elapsed;
}

auto& send_log() { return logging::logger("pimo::send"); }

// Items that keep failing without a trace on their row, held back in memory.
class HoldBacks {
 public:
  void fail(const std::string& queue_id, std::int64_t now) {
    auto& entry = entries_[queue_id];
    ++entry.failures;
    entry.until = store_support::plus_saturating(now, worker_hold_back_ms(entry.failures));
  }
  void clear(const std::string& queue_id) { entries_.erase(queue_id); }
  NotBeforeTimes times() const {
    NotBeforeTimes out;
    for (const auto& [id, entry] : entries_) out.emplace(id, entry.until);
    return out;
  }

 private:
  struct Entry {
    std::int64_t failures = 0;
    std::int64_t until = 0;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace

ScheduledSendSteps default_scheduled_send_steps() {
  ScheduledSendSteps steps;
  steps.now = [] { return now_millis(); };
  steps.recover = [](std::int64_t now) { return recover_interrupted_sends(now); };
  steps.next_work = [](NotBeforeTimes not_before) { return load_next_send_work(std::move(not_before)); };
  steps.claim = [](std::string queue_id, std::int64_t now) {
    return read_scheduled_send_claim(std::move(queue_id), now);
  };
  steps.reconcile = &check_sent;
  steps.attempt = &deliver_due;
  steps.record = &record_state;
  steps.in_flight = &submission_in_flight;
  steps.wait = &wait_on_signal;
  return steps;
}

asio::awaitable<void> scheduled_send_loop(runtime::CancellationToken token) {
  co_await scheduled_send_loop(std::move(token), default_scheduled_send_steps());
}

asio::awaitable<void> scheduled_send_loop(runtime::CancellationToken token, ScheduledSendSteps steps) {
  HoldBacks holds;
  // A wait, or a pause; false when the token was cancelled.
  auto waited = [&steps, &token](WorkerWait wait) -> asio::awaitable<std::optional<WorkerWaitEnd>> {
    if (token.is_cancelled()) co_return std::nullopt;
    const auto ended = co_await steps.wait(token, wait);
    if (ended == WorkerWaitEnd::Cancelled || token.is_cancelled()) co_return std::nullopt;
    co_return ended;
  };
  // The item of the last pass and the due time it was picked at: picked
  // again, due and unchanged, the pass did not move it (a check that
  // answered without a trace on the row, a state write that met no row),
  // and it is held back so that it cannot stand before the others for good.
  std::optional<std::pair<std::string, std::int64_t>> last_pass;
  for (;;) {
    // 1-3. Interrupted submissions become unknown outcomes.
    if (token.is_cancelled()) co_return;
    if (auto recovered = co_await steps.recover(steps.now()); !recovered)
      send_log().error("interrupted-send recovery failed error={}", recovered.error());
    if (token.is_cancelled()) co_return;

    // 5. The item due first.
    auto next = co_await steps.next_work(holds.times());
    if (!next) {
      send_log().error("scheduled-send queue read failed error={}", next.error());
      if (!co_await waited(WorkerWait{kQueueReadPause, false})) co_return;
      continue;
    }
    if (!*next) {
      if (!co_await waited(WorkerWait{std::nullopt, true})) co_return;
      continue;
    }
    const NextSendWork work = std::move(**next);
    if (last_pass && last_pass->first == work.queue_id && last_pass->second == work.due_at_ms &&
        work.due_at_ms <= steps.now()) {
      send_log().warn("Outbox item unchanged by its last pass is held back queue_id={}", work.queue_id);
      holds.fail(work.queue_id, steps.now());
      last_pass.reset();
      continue;
    }
    if (const std::int64_t now = steps.now(); work.due_at_ms > now) {
      const auto ended = co_await waited(WorkerWait{std::chrono::milliseconds(work.due_at_ms - now), true});
      if (!ended) co_return;
      if (*ended == WorkerWaitEnd::Woken) continue;  // something new may come first
    }
    if (token.is_cancelled()) co_return;
    last_pass.emplace(work.queue_id, work.due_at_ms);

    // 6. A Sent check.
    if (work.kind == NextSendWork::Kind::SentReconciliation) {
      const SentCheckEnd checked = co_await steps.reconcile(work.queue_id);
      if (checked == SentCheckEnd::Answered) {
        holds.clear(work.queue_id);
        continue;
      }
      send_log().warn("automatic Sent reconciliation remains pending queue_id={}", work.queue_id);
      if (checked == SentCheckEnd::UncountedError) holds.fail(work.queue_id, steps.now());
      if (!co_await waited(WorkerWait{kReconcileErrorPause, false})) co_return;
      continue;
    }

    // 7. A send: never one that this process is submitting already.
    if (steps.in_flight(work.queue_id)) {
      holds.fail(work.queue_id, steps.now());
      continue;
    }
    auto claimed = co_await steps.claim(work.queue_id, steps.now());
    if (!claimed) {
      send_log().error("scheduled-send claim failed error={}", claimed.error());
      if (claimed.error().starts_with(kInvalidScheduledPayload)) {
        // A payload that cannot be read never will be: the item fails
        // instead of being read again every pause.
        OutboxStateUpdate update;
        update.queue_id = work.queue_id;
        update.status = "failed";
        update.last_error = claimed.error();
        update.failure_domain_code = std::string(errors::domain_code_text(errors::DomainCode::ValidationFailed));
        co_await steps.record(std::move(update));
        holds.fail(work.queue_id, steps.now());
        continue;
      }
      last_pass.reset();  // the pause is this item's back-off
      if (!co_await waited(WorkerWait{kClaimReadPause, false})) co_return;
      continue;
    }
    holds.clear(work.queue_id);
    if (!*claimed) continue;  // sent, cancelled, undone or rescheduled meanwhile
    OutboxPayloadRow row = std::move(**claimed);
    if (!row.payload) {
      OutboxStateUpdate update;
      update.queue_id = row.queue_id;
      update.status = "failed";
      update.last_error = std::string(kNoRecoverablePayload);
      update.failure_domain_code = std::string(errors::domain_code_text(errors::DomainCode::ValidationFailed));
      co_await steps.record(std::move(update));
      continue;
    }
    co_await steps.attempt(std::move(*row.payload), row.queue_id, row.attempt_count);
  }
}

void install_scheduled_send_worker() {
  set_scheduled_send_loop([](runtime::CancellationToken token) { return scheduled_send_loop(std::move(token)); });
}

}  // namespace pimo::send
