// The change operations of the "imap" inspection command: mutate,
// prepare-move, prove-move, empty-trash, expunge-uid, append-sent and
// draft-sources.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/imap_client/message_inspection.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

bool is_change_operation(std::string_view operation);

// The operation bound to its request fields; none (with `usage_error`) when
// a field is missing or of the wrong type. `storage_root` is the root of the
// blob store that append-sent reads and draft-sources stages into.
std::optional<std::function<InspectionAnswer()>> change_operation(std::string_view operation,
                                                                  const nlohmann::json& request,
                                                                  ImapConnectionRequest connection,
                                                                  std::filesystem::path storage_root,
                                                                  std::string& usage_error);

}  // namespace pimo::imap_client
