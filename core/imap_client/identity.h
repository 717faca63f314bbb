// The immutable identity of an IMAP message: a SHA-256 over a version tag,
// the RFC822.SIZE and the normalised values of the six header fields a
// server never rewrites. Stored with every cached message and compared
// across runs, so its byte format is fixed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pimo::imap_client {

inline constexpr std::string_view kIdentityTag = "pimo-imap-immutable-identity-v1";

// The fields the identity reads, in the order it hashes them.
inline constexpr std::array<std::string_view, 6> kIdentityFields = {"Message-ID", "Date", "From", "To", "Cc", "Subject"};

// 64 lower-case hexadecimal characters, or none without a size or for a
// header set without Message-ID that lacks one of Date, From and Subject.
// Only the top-level header block counts; its values are decoded by the
// MIME parser's header decoder (see mime_headers).
std::optional<std::string> immutable_message_identity_hash(std::string_view header_bytes,
                                                           std::optional<std::uint32_t> rfc822_size);

// The same from the decoded values of the first field of each name of
// kIdentityFields (empty when absent), as mime_headers::
// parse_named_header_fields gives them for a block it split itself
// (split_here): for such a block both give the same identity.
std::optional<std::string> immutable_message_identity_hash_of(std::span<const std::string_view, 6> decoded_values,
                                                              std::optional<std::uint32_t> rfc822_size);

}  // namespace pimo::imap_client
