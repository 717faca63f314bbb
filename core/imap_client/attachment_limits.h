// Bounds and names of what the body fetches download: the largest encoded
// size of one attachment section, the 100 MiB ceiling, section path texts,
// encoded-word file names and the test for falling back from byte ranges to
// a full fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/errors.h"

namespace pimo::imap_client {

inline constexpr std::uint64_t kAttachmentCeilingBytes = 104'857'600;
inline constexpr std::size_t kEncodedFilenameLimit = 16'384;

// 100 MiB for 7bit/8bit/binary, 200 MiB for base64/x-base64, 400 MiB
// otherwise (absent and quoted-printable included).
std::uint64_t max_imap_attachment_wire_bytes(std::optional<std::string_view> transfer_encoding);

// The bytes unchanged up to 100 MiB; "attachment exceeds 100 MiB" past it.
ImapResult<std::string> clamp_attachment_size(std::string bytes);

// "2.1" gives {2, 1}; "empty IMAP body section" or
// "invalid IMAP body section: <text>" otherwise (Protocol).
ImapResult<std::vector<std::uint32_t>> parse_body_section_path(std::string_view text);

// RFC 2047 encoded words of a file name decoded by the MIME parser; the name
// unchanged when it holds no "=?", is longer than 16,384 bytes, holds a line
// break, or decodes to nothing but blanks.
std::string decode_encoded_filename(std::string_view name);

// True for the Protocol failures with which a byte-range fetch reports that
// the server refused or ignored the range.
bool can_retry_full_after_partial_error(const ImapError& error);

}  // namespace pimo::imap_client
