// The immutable identity of an IMAP message: a SHA-256 over a version tag,
// the RFC822.SIZE and the normalised values of the six header fields a
// server never rewrites. Stored with every cached message and compared
// across runs, so its byte format is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::imap_client {

inline constexpr std::string_view kIdentityTag = "pimo-imap-immutable-identity-v1";

// 64 lower-case hexadecimal characters, or none without a size or for a
// header set without Message-ID that lacks one of Date, From and Subject.
// Only the top-level header block counts; its values are decoded by the
// MIME parser's header decoder (see mime_headers).
std::optional<std::string> immutable_message_identity_hash(std::string_view header_bytes,
                                                           std::optional<std::uint32_t> rfc822_size);

}  // namespace pimo::imap_client
