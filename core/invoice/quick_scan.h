// The quick form of "invoices.scan": the repair pass and the outbox drain,
// the forced scan of recent mail, then up to 100 due jobs processed in the
// command itself; the answer is {"enqueued", "processed"}.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::invoice::job_queue {

inline constexpr int kQuickScanMaxJobs = 100;

// Every other key of the request is ignored. A failed step answers
// LOCAL_DB_BUSY "DB_ERROR" 500 with its text; jobs queued before it stay.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> quick_scan_command(const nlohmann::json& params);

}  // namespace pimo::invoice::job_queue
