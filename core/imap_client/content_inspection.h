// The content operations of the "imap" inspection command: an attachment
// section and a raw source downloaded into the blob store, the display body
// of a message, and one page of a server-side search.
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

// True for "attachment", "raw", "body" and "search".
bool is_content_operation(std::string_view operation);

// The operation bound to its request fields; none (with `usage_error`) when
// a field is missing or of the wrong type. Downloads go to the blob store at
// `storage_root`.
std::optional<std::function<InspectionAnswer()>> content_operation(std::string_view operation,
                                                                   const nlohmann::json& request,
                                                                   ImapConnectionRequest connection,
                                                                   std::filesystem::path storage_root,
                                                                   std::string& usage_error);

}  // namespace pimo::imap_client
