// The long-running workers of the core that termination and the core's end
// stop and wait for, beyond the receive workers of the scheduler: each
// group registers how to stop it, under the member of the termination
// report that says whether it finished. A worker started on demand keeps its
// task in a TaskSlot, which stops it the same way.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.h"

namespace pimo::worker_registry {

// The report members a group may count towards.
inline constexpr std::string_view kReceiveFinished = "receiveFinished";
inline constexpr std::string_view kScheduledSendFinished = "scheduledSendFinished";
inline constexpr std::string_view kGmailDraftsFinished = "gmailDraftsFinished";
inline constexpr std::string_view kImapDraftsFinished = "imapDraftsFinished";
inline constexpr std::string_view kRuntimeTasksFinished = "runtimeTasksFinished";

struct Group {
  // One of the report members above.
  std::string report_key;
  // Cancels the group's workers, empties its table and hands back their
  // tasks (called once per termination; must not wait).
  std::function<std::vector<runtime::TaskHandle>()> stop;
  // Runs after unfinished tasks of the group were aborted (forgetting
  // pending wakes and the like); may be empty.
  std::function<void()> after_abort;
};

// Registers a group under `name`; a later registration under the same name
// replaces it (a module registers once, when it first starts a worker).
void register_group(std::string name, Group group);

struct StoppedGroup {
  std::string report_key;
  std::vector<runtime::TaskHandle> tasks;
  std::function<void()> after_abort;
};

// Stops every registered group, in the order they were registered.
std::vector<StoppedGroup> stop_all();

// One task started on demand, with a cancellation token of its own.
class TaskSlot {
 public:
  using Body = std::function<boost::asio::awaitable<void>(runtime::CancellationToken)>;
  // Starts `body` on the scheduler unless a task of the slot still runs or
  // termination has begun; true when it started.
  bool start(Body body);
  bool running() const;
  // Takes the task out of the slot and cancels it; its handle, when there
  // was one (for termination to await).
  std::optional<runtime::TaskHandle> stop();

 private:
  mutable std::mutex mutex_;
  std::optional<runtime::CancellationToken> token_;
  runtime::TaskHandle task_;
};

}  // namespace pimo::worker_registry
