// The attachment record of composer drafts and its canonical list form, the
// text stored with each draft. Equal lists always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::blob_store {
struct StoreContext;
}  // namespace pimo::blob_store

namespace pimo::composer_attachments {

// The attachment limits.
inline constexpr std::size_t kMaxAttachments = 100;
inline constexpr std::int64_t kMaxAttachmentBytes = 26'214'400;       // one attachment, 25 MiB
inline constexpr std::int64_t kMaxTotalAttachmentBytes = 26'214'400;  // all of a draft's
// Base64 characters (white space not counted) of one inline attachment:
// refused from this count on.
inline constexpr std::size_t kMaxBase64Chars = 34'952'533;
inline constexpr std::size_t kMaxFilenameBytes = 1'024;
inline constexpr std::size_t kMaxMimeTypeBytes = 255;
inline constexpr std::size_t kMaxSourcePathBytes = 16'384;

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

// Trimmed of Unicode white space, 1 to 1,024 bytes, no character below
// U+0020 and none from U+007F to U+009F.
std::expected<void, std::string> validate_filename(std::string_view filename);
// Trimmed, 1 to 255 bytes, at least one "/", no byte 0x00-0x20 and no 0x7F,
// UTF-8.
std::expected<void, std::string> validate_mime_type(std::string_view mime_type);

// The bytes of inline content: standard Base64 with canonical padding once
// blanks and line breaks are left out; none when it is not.
std::optional<std::string> decode_inline_base64(std::string_view base64);

// Checks a draft's attachment list and makes it canonical: inline content is
// decoded and stored as a blob, blob references are checked against the
// store, and every element comes back as a reference with its real size, in
// input order. The first failing element fails the whole list with its text
// (blobs stored for earlier elements stay). Blocking.
std::expected<std::vector<ComposerAttachment>, std::string> canonicalize_value(const blob_store::StoreContext& ctx,
                                                                              const nlohmann::json& value);
std::expected<std::vector<ComposerAttachment>, std::string> canonicalize_value(const nlohmann::json& value);

// Copies a file the user chose into the blob store (at most one attachment's
// size) and answers its reference with the name and MIME type as given.
// Blocking.
std::expected<ComposerAttachment, std::string> import_file(const blob_store::StoreContext& ctx,
                                                           const std::string& source_path, std::string filename,
                                                           std::string mime_type);
std::expected<ComposerAttachment, std::string> import_file(const std::string& source_path, std::string filename,
                                                           std::string mime_type);

// A record of content kept in the blob store (no inline content).
std::expected<ComposerAttachment, std::string> build_attachment(std::string filename, std::string mime_type,
                                                                std::uint64_t size_bytes, std::string blob_sha256);

}  // namespace pimo::composer_attachments
