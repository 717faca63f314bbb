// Stable Message-ID rules: one canonical form for every Message-ID the
// system compares, the check of a draft's Message-ID and the Message-ID read
// from a remote draft's source. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/imap_client/errors.h"

namespace pimo::imap_client {

// Trimmed, every leading "<" and trailing ">" removed, trimmed again, ASCII
// letters lowered.
std::string canonical_rfc_message_id(std::string_view message_id);

// The canonical form when it is 1 to 998 bytes, holds "@" and no NUL, CR or
// LF; else "invalid stable Draft Message-ID" (Protocol).
ImapResult<std::string> validate_draft_message_id(std::string_view message_id);

inline constexpr std::size_t kRemoteDraftHeaderLimit = 262'144;

// The canonical Message-ID of a full source, none when it is missing or not
// stable.
ImapResult<std::optional<std::string>> draft_rfc_message_id(std::string_view source);

}  // namespace pimo::imap_client
