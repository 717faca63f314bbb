// The commands of historical invoice scans:
//   "invoices.scan" in its historical form (any of "accountIds",
//     "receivedAfterMs", "receivedBeforeMs" present, null included)
//     -> {"enqueued":0,"processed":0,"runId","status"}
//   "invoices.scanStatus" {"runId"?} -> the status object of the run
//   "invoices.scanControl" {"runId","action"} -> {"runId","status"}
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::invoice::historical_scan {

bool is_historical_request(const nlohmann::json& params);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> scan_command(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_scan_status(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_scan_control(const nlohmann::json& params);

}  // namespace pimo::invoice::historical_scan
