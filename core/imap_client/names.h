// Mailbox names on the wire: modified UTF-7 (RFC 3501 section 5.1.3) and
// quoted strings. Pure functions over UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/imap_client/errors.h"

namespace pimo::imap_client {

// The name as a quoted string; refuses an empty or blank name and one holding
// NUL, LF or CR ("invalid Draft mailbox name", Protocol).
ImapResult<std::string> quote_imap_mailbox(std::string_view name);
// None when the name is not valid modified UTF-7.
std::optional<std::string> decode_mailbox_name_utf7(std::string_view name);
std::string encode_mailbox_name_utf7(std::string_view text);
// The name to send: canonical modified UTF-7 stays, anything else is encoded.
std::string imap_mailbox_wire_name(std::string_view name);

}  // namespace pimo::imap_client
