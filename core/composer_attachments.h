// Attachment records of composer drafts and the checks every attachment's
// file name and MIME type pass before a record is made.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::composer_attachments {

struct ComposerAttachment {
  std::string filename;
  std::string mime_type;
  // Unknown when absent.
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> content_base64;
  std::optional<std::string> blob_sha256;

  bool operator==(const ComposerAttachment&) const = default;
};

// Trimmed of Unicode white space, 1 to 1,024 bytes, no character below
// U+0020 and none from U+007F to U+009F.
std::expected<void, std::string> validate_filename(std::string_view filename);
// Trimmed, 1 to 255 bytes, at least one "/", no byte 0x00-0x20 and no 0x7F.
std::expected<void, std::string> validate_mime_type(std::string_view mime_type);

// A record of content kept in the blob store (no inline content).
std::expected<ComposerAttachment, std::string> build_attachment(std::string filename, std::string mime_type,
                                                                std::uint64_t size_bytes, std::string blob_sha256);

}  // namespace pimo::composer_attachments
