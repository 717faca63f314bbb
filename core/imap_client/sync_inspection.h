// The sync operations of the "imap" inspection command: the newest window,
// a history page, a reconciliation and one IDLE session.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/imap_client/message_inspection.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

// True for "window", "history", "reconcile" and "idle".
bool is_sync_operation(std::string_view operation);

// The operation bound to its request fields; none (with `usage_error`) when
// a field is missing or of the wrong type.
std::optional<std::function<InspectionAnswer()>> sync_operation(std::string_view operation,
                                                                const nlohmann::json& request,
                                                                ImapConnectionRequest connection,
                                                                std::string& usage_error);

}  // namespace pimo::imap_client
