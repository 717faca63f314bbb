/*
 * Keeps a process-wide table of named worker groups and stops them together, and runs single tasks
 * in slots. Stopping does not wait: it cancels and returns the task handles for the caller to
 * await. Both parts change their state under a mutex but call out to stop functions and tokens
 * after releasing it.
 */
#include "core/worker_registry.h"

#include <utility>

namespace pimo::worker_registry {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, Group>> groups;
};

Registry& registry() {
  // Never destroyed: a module may register from a worker while the process
  // exits.
  static auto* r = new Registry();
  return *r;
}

}  // namespace

void register_group(std::string name, Group group) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [existing, g] : r.groups) {
    if (existing == name) {
      // Replaced in place, so the group keeps its position in the stop order.
      g = std::move(group);
      return;
    }
  }
  r.groups.emplace_back(std::move(name), std::move(group));
}

std::vector<StoppedGroup> stop_all() {
  std::vector<Group> groups;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Copied, so the groups stay registered and can be used once the lock is gone.
    for (const auto& [name, g] : r.groups) groups.push_back(g);
  }
  // Stopped outside the lock: a stop may cancel tokens whose callbacks
  // register again.
  std::vector<StoppedGroup> out;
  out.reserve(groups.size());
  // An empty `stop` counts as no tasks, since calling an empty std::function would throw.
  for (auto& g : groups) out.push_back({g.report_key, g.stop ? g.stop() : std::vector<runtime::TaskHandle>{},
                                        g.after_abort});
  return out;
}

bool TaskSlot::start(Body body) {
  // Held through the spawn, so two concurrent starts cannot both find the slot free.
  std::lock_guard lock(mutex_);
  if (runtime::shutdown_requested()) return false;
  if (!task_.is_finished()) return false;
  runtime::CancellationToken token;
  token_ = token;
  task_ = runtime::spawn_task([body = std::move(body), token]() { return body(token); });
  return true;
}

bool TaskSlot::running() const {
  std::lock_guard lock(mutex_);
  return !task_.is_finished();
}

std::optional<runtime::TaskHandle> TaskSlot::stop() {
  std::optional<runtime::CancellationToken> token;
  runtime::TaskHandle task;
  {
    std::lock_guard lock(mutex_);
    // Token and task leave under one lock and so belong to the same start. A second stop finds no
    // token and returns none.
    token = std::exchange(token_, std::nullopt);
    task = std::exchange(task_, runtime::TaskHandle());
  }
  if (!token) return std::nullopt;
  // Cancelled after the lock is released, because a callback that came back to this slot would
  // block on its mutex.
  token->cancel();
  return task;
}

}  // namespace pimo::worker_registry
