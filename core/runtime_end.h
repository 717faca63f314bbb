// The end of the core's runtime threads: the bridge thread and its runtime,
// the scheduler and the blocking pool (core/runtime.h) start on first use;
// the core's end ends them again, so nothing of a freed core runs on, and
// the next use starts them afresh. Also the reset of the termination flag
// for a new core, and the token the core's end cancels. Kept apart from
// core/runtime.h, which nearly every unit includes: only the core's end, work
// that races it and their tests use these.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime.h"

namespace pimo::runtime {

// What end_threads found: the runtimes whose threads had not left by the
// deadline and were stopped ("pimo-bridge-rt", "pimo-scheduler",
// "pimo-blocking"); empty when every thread left on its own.
struct ThreadsEnd {
  std::vector<std::string> stopped;
  bool clean() const { return stopped.empty(); }
};

// Ends the threads of the bridge, the scheduler and the blocking pool, in
// that order: the bridge thread after the entries queued before it, each
// runtime once the work it holds is done (queued handlers, running
// coroutines, pending timers), at most until `deadline` (the blocking pool
// gets a short grace past it), then stopped. Joins every thread that left.
// The next use starts them again. Called by the core's end, never from one of
// those threads; the caller has ended the work first.
ThreadsEnd end_threads(std::chrono::steady_clock::time_point deadline);

// Clears the termination flag (runtime::shutdown_requested): a new core
// begins its life with no termination requested. Called only by the creation
// of a core.
void clear_shutdown();

// Cancelled when termination is requested (request_shutdown): work that must
// not outlast the core (an upload in flight) races it. Each core's life has
// a fresh one.
CancellationToken shutdown_token();

}  // namespace pimo::runtime
