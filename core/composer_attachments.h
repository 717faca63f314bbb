// The attachment record of composer drafts and its canonical list form, the
// text stored with each draft. Equal lists always give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::composer_attachments {

// A strict record: any key but the five fails the read.
struct ComposerAttachment {
  std::string filename;
  std::string mime_type;
  // Size of the content in bytes; written as null when unknown.
  std::optional<std::int64_t> size_bytes;
  // Inline content, Base64; written only when present.
  std::optional<std::string> content_base64;
  // Digest of the content kept in the blob store; written only when present.
  std::optional<std::string> blob_sha256;
  bool operator==(const ComposerAttachment&) const = default;
};
const record::Schema<ComposerAttachment>& record_schema(record::Tag<ComposerAttachment>);

// The canonical list: compact, attachments in list order, keys in field
// order, the two last keys left out when absent; "[]" when empty.
std::string canonical_json(const std::vector<ComposerAttachment>& attachments);

// Reads a list of attachments (the stored canonical text, or an already
// parsed value).
record::Result<std::vector<ComposerAttachment>> read_attachment_list(std::string_view text);
record::Result<std::vector<ComposerAttachment>> read_attachment_list(const nlohmann::json& value);

}  // namespace pimo::composer_attachments
