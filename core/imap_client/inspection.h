// The "imap" inspection operations of the command-line tool: one operation
// on a connection described in JSON, answered as one JSON object with the
// diagnostics failures captured while it ran.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/imap_client/message_inspection.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

// Operations: "connect", "capabilities", "mailboxes", "status", "census",
// "message", "range", "manifest", "window", "history", "reconcile", "idle"
// and the change operations.
// Gives {"failures":[...],"ok":true,"result":...} or
// {"error":{"display","kind","message"},"failures":[...],"ok":false}; an
// unknown operation or a request that cannot be read gives none.
std::optional<std::string> run_inspection(std::string_view operation, std::string_view request_json,
                                          std::string& usage_error);
// As above; the change operations that need a blob store use the one at
// `storage_root`.
std::optional<std::string> run_inspection(std::string_view operation, std::string_view request_json,
                                          const std::filesystem::path& storage_root, std::string& usage_error);

// For the operations of higher modules: the request's "connection" object,
// none (with `usage_error`) when it is missing or malformed ...
std::optional<ImapConnectionRequest> read_inspection_connection(const nlohmann::json& request,
                                                                std::string& usage_error);
// ... and a bound operation run and answered as run_inspection answers.
std::string answer_inspection(const std::function<InspectionAnswer()>& operation);

}  // namespace pimo::imap_client
