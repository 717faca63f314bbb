// Stopping the running transfers of core/http_client.h, for the core's end
// alone (kept apart from core/http_client.h, which many units include).
#pragma once

#include <chrono>

namespace pimo::http_client {

// Stops every transfer running now, from any thread: each ends at once with
// "request cancelled" and its blocking thread is free again. Transfers
// started later run as usual. Returns when the stopped transfers have left,
// at most after `limit`; true when they all did.
bool stop_running_transfers(std::chrono::milliseconds limit);

}  // namespace pimo::http_client
