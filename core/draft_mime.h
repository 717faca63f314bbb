// Turns a provider draft's MIME tree into the local draft's bodies and
// attachments: the first plain-text and the first HTML body are kept,
// unnamed inline parts of other text types and embedded messages are
// dropped, and every other leaf is decoded into the blob store.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/blob_store.h"
#include "core/composer_attachments.h"

struct _GMimeObject;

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

}  // namespace pimo::draft_mime
