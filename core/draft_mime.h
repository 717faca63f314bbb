// Turns a provider draft's MIME tree into the local draft's bodies and
// attachments: the first plain-text and the first HTML body are kept,
// unnamed inline parts of other text types and embedded messages are
// dropped, and every other leaf is decoded into the blob store.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blob_store.h"
#include "core/composer_attachments.h"

struct _GMimeObject;
struct _GMimeHeaderList;

namespace pimo::draft_mime {

// Total decoded size of all attachments of one draft (25 MiB).
inline constexpr std::uint64_t kAttachmentBudget = 26'214'400;
inline constexpr std::size_t kDecodeChunk = 65'536;

// In the fixed order that callers turn into their codes.
enum class PartExtractionError : std::uint8_t {
  MimeInvalid,
  AttachmentDecodeFailed,
  AttachmentsTooLarge,
  TextDecodeFailed,
  HtmlDecodeFailed,
  AttachmentStoreFailed,
  AttachmentSerializeFailed,
};

// "MIME_INVALID", "ATTACHMENT_DECODE_FAILED", ...
std::string_view error_suffix(PartExtractionError error);

// The state one walk fills in.
struct ExtractedParts {
  std::string plain_body;
  std::string html_body;
  std::vector<composer_attachments::ComposerAttachment> attachments;
  std::uint64_t attachment_total = 0;
};

// Walks `part` and everything under it. On failure `state` holds what was
// collected before it; stored content stays unreferenced for the collector.
std::expected<void, PartExtractionError> extract_parts(const blob_store::StoreContext& ctx, _GMimeObject* part,
                                                       ExtractedParts& state);

// Parses a raw message (MimeInvalid when it cannot be parsed) and walks its
// root part.
std::expected<ExtractedParts, PartExtractionError> extract_message_parts(const blob_store::StoreContext& ctx,
                                                                         std::string_view raw_message);

// ---- A provider draft read back ----

// Lower-case hexadecimal SHA-256 of "pimo-draft-raw-v1", one 0x00 byte and
// the raw bytes (the digest the provider's copy of a draft is known by).
std::string provider_raw_hash(std::string_view raw);

// Trimmed; empty stays empty; kept when it starts with "<" and ends with
// ">", else put between them.
std::string angle_bracket_id(std::string_view text);

// The bare addresses of the first header of that name (ASCII case ignored),
// members of groups in their place; none when it is missing or unreadable.
std::vector<std::string> header_addresses(_GMimeHeaderList* headers, std::string_view name);

// What a provider draft's raw source yields.
struct RemoteDraftFields {
  std::string provider_raw_hash;
  std::string message_id;  // in angle brackets, or the caller's fallback
  std::optional<std::string> from;
  std::string to;  // addresses joined by ","
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body_text;
  std::string body_html;
  std::string attachments_json;  // the canonical list; "[]" when none
  std::optional<std::string> in_reply_to;
  bool operator==(const RemoteDraftFields&) const = default;
};

// Parses the source (MimeInvalid when it is no message), extracts its parts
// into the store (their failures passed on) and reads the header fields.
std::expected<RemoteDraftFields, PartExtractionError> parse_remote_draft_fields(const blob_store::StoreContext& ctx,
                                                                                std::string_view raw,
                                                                                std::string_view fallback_message_id);

}  // namespace pimo::draft_mime
