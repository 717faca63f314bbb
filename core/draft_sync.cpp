/*
 * Keeps one worker at a time for an account by means of two sets and a task list. wake claims a
 * place in the active set and spawns a worker, or leaves a pending mark when the place is taken;
 * the worker spends that mark on another pass and gives up its place when it ends. stop_all swaps
 * the task list and the token under one lock, so the handles it returns and the token it cancels
 * belong together.
 */
#include "core/draft_sync.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/account.h"
#include "core/logging.h"

namespace pimo::draft_sync {

DraftWorkers::ActiveAccountGuard::~ActiveAccountGuard() {
  std::lock_guard lock(owner->active_mutex_);
  if (auto it = owner->active_.find(account_id); it != owner->active_.end()) owner->active_.erase(it);
}

void DraftWorkers::set_pass(Pass pass) {
  std::lock_guard lock(pass_mutex_);
  pass_ = std::move(pass);
}

void DraftWorkers::wake(std::string_view account_id) {
  if (runtime::shutdown_requested()) return;
  const auto account = account::get_account(account_id);
  if (!account) return;
  const auto kind = provider::from_wire(account->provider);
  if (!kind || !traits_.accepts(*kind)) return;
  Pass pass;
  {
    // Copied under the lock, so a worker keeps the pass it was started with even when set_pass
    // installs another one meanwhile.
    std::lock_guard lock(pass_mutex_);
    pass = pass_;
  }
  if (!pass) return;
  {
    std::lock_guard lock(active_mutex_);
    if (!active_.emplace(account_id).second) {
      // A worker runs: it makes one more pass.
      if (!runtime::shutdown_requested()) {
        // The active lock is still held, so the worker cannot leave the set between the failed
        // insert and this mark; its loop or its final check still finds it.
        std::lock_guard pending(pending_mutex_);
        pending_.emplace(account_id);
      }
      return;
    }
  }
  std::lock_guard tasks(tasks_mutex_);
  std::erase_if(tasks_, [](const runtime::TaskHandle& t) { return t.is_finished(); });
  if (runtime::shutdown_requested()) {
    std::lock_guard lock(active_mutex_);  // worker tasks before active accounts
    if (auto it = active_.find(account_id); it != active_.end()) active_.erase(it);
    return;
  }
  // tasks_mutex_ is held while the token is copied and the handle is stored, so stop_all sees both
  // or neither.
  tasks_.push_back(runtime::spawn_task([this, id = std::string(account_id), token = shutdown_, pass] {
    return worker(id, token, pass);
  }));
}

bool DraftWorkers::take_pending_wake(const std::string& account_id) {
  std::lock_guard lock(pending_mutex_);
  return pending_.erase(account_id) > 0;
}

asio::awaitable<void> DraftWorkers::worker(std::string account_id, runtime::CancellationToken token, Pass pass) {
  std::optional<ActiveAccountGuard> guard;
  guard.emplace(this, account_id);
  while (!token.is_cancelled()) {
    auto result = co_await pass(account_id);
    // Taken after the pass, so wakes that came while it ran count; one mark stands for however
    // many there were.
    const bool woken = take_pending_wake(account_id);
    if (!result) {
      logging::logger(traits_.log_target)
          .warn("{} account_id={} error_class={} error={}", traits_.failure_message, account_id, traits_.error_class,
                result.error());
      break;
    }
    if (token.is_cancelled() || !(woken || result->more || result->processed >= kPassBatch)) break;
  }
  // The account has to leave the active set before the check below. Otherwise wake would find the
  // place taken and only set the mark again, with no worker left to see it.
  guard.reset();
  // A wake that came after the last check and before the account left the
  // active set starts a fresh worker.
  if (take_pending_wake(account_id) && !token.is_cancelled() && !runtime::shutdown_requested()) wake(account_id);
}

std::vector<runtime::TaskHandle> DraftWorkers::stop_all() {
  std::vector<runtime::TaskHandle> taken;
  runtime::CancellationToken old;
  {
    std::lock_guard lock(tasks_mutex_);
    taken.swap(tasks_);
    old = std::exchange(shutdown_, runtime::CancellationToken{});
  }
  old.cancel();
  clear_pending_wakes();
  return taken;
}

void DraftWorkers::clear_pending_wakes() {
  std::lock_guard lock(pending_mutex_);
  pending_.clear();
}

bool DraftWorkers::is_active(std::string_view account_id) {
  std::lock_guard lock(active_mutex_);
  return active_.contains(account_id);
}

bool DraftWorkers::has_pending_wake(std::string_view account_id) {
  std::lock_guard lock(pending_mutex_);
  return pending_.contains(account_id);
}

std::size_t DraftWorkers::task_count() {
  std::lock_guard lock(tasks_mutex_);
  return tasks_.size();
}

void DraftWorkers::reset_for_tests() {
  (void)runtime::wait_until_finished(stop_all(), std::chrono::seconds(5));
  set_pass(nullptr);
  std::lock_guard lock(active_mutex_);
  active_.clear();
}

DraftWorkers& gmail_draft_workers() {
  static DraftWorkers* workers = new DraftWorkers(DraftWorkers::Traits{
      [](provider::ProviderKind kind) { return kind == provider::ProviderKind::Gmail; },
      "pimo::draft_sync",
      "Gmail draft synchronization pass stopped",
      "draft_sync_pass_failed",
  });
  return *workers;
}

void wake_gmail_account(std::string_view account_id) { gmail_draft_workers().wake(account_id); }

}  // namespace pimo::draft_sync
