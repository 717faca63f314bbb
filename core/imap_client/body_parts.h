// The records read from a BODYSTRUCTURE before any content is fetched: the
// attachment leaves and the displayable text parts, with the IMAP section
// paths that later BODY.PEEK[<section>] requests send back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/parser.h"

namespace pimo::imap_client {

struct FetchedAttachmentMetadata {
  std::string filename;
  std::string mime_type;          // lower-case type/subtype
  std::string section;            // "2.1"; "1" for a single-part message
  std::string transfer_encoding;  // see transfer_encoding_kind
  std::uint32_t size_bytes = 0;   // declared octets
  bool operator==(const FetchedAttachmentMetadata&) const = default;
};

struct DisplayPartMetadata {
  std::string mime_type;  // "text/plain" or "text/html"
  std::string section;
  std::optional<std::string> charset;  // as sent
  std::string transfer_encoding;
  std::uint32_t size_bytes = 0;
  bool operator==(const DisplayPartMetadata&) const = default;
};

// Longest cleaned attachment file name, in characters.
inline constexpr std::size_t kAttachmentFilenameChars = 1024;

// path + "." + k, or k alone for the empty path.
std::string child_section_path(std::string_view path, std::uint32_t k);

// A disposition "attachment", a disposition parameter "filename" or a
// content-type parameter "name" (any of the three name forms).
bool is_attachment_part(const BodyStructure& node);

// The five known encodings in their canonical spelling; any other token
// ASCII-lower-cased.
std::string transfer_encoding_kind(std::string_view encoding);

// Appends the part when it is an attachment: a leaf, or an attached message
// part taken whole. Never fails.
void collect_attachment_parts(const BodyStructure& part, std::string_view path,
                              std::vector<FetchedAttachmentMetadata>& out);

// The attachment leaves below the node, in document order.
void walk_body_structure(const BodyStructure& node, std::string_view path,
                         std::vector<FetchedAttachmentMetadata>& out);

// The text/plain and text/html parts below the node that are not
// attachments, in document order.
void find_display_parts(const BodyStructure& node, std::string_view path, std::vector<DisplayPartMetadata>& out);

}  // namespace pimo::imap_client
