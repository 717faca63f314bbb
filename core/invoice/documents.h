// Invoice documents: which kind of document a byte string is ("pdf",
// "image", "ofd", "xml"), the MIME type stored with it, bounded file reads,
// the supported members of a ZIP archive within firm limits, the free-space
// check before documents are written, and XML bytes turned into text by
// their byte-order mark or declared encoding. Every function is pure over
// its input (reserve_space asks the file system) and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo::invoice::documents {

// Largest document, XML text and ZIP member.
inline constexpr std::size_t kMaxDocumentBytes = 20'971'520;
// Largest sum of the decompressed members of one ZIP.
inline constexpr std::size_t kMaxZipTotalBytes = 67'108'864;
// Most entries of one ZIP, directories included.
inline constexpr std::size_t kMaxZipEntries = 128;
// Free space kept beyond the bytes about to be written.
inline constexpr std::uint64_t kSpaceReserveBytes = 268'435'456;
// Limit of small side files for read_bounded.
inline constexpr std::size_t kMaxSideFileBytes = 1'048'576;

// "pdf", "image", "ofd" or "xml" (static texts); none for anything else,
// a ZIP that is not an OFD package included.
std::optional<std::string_view> format(std::string_view bytes);

// The MIME type to store: application/pdf, application/ofd,
// application/xml, image/png|gif|webp|jpeg by the bytes for "image", and
// application/octet-stream for any other format text.
std::string_view mime(std::string_view format, std::string_view bytes);

// At most `limit` bytes of a file: "original unavailable" (cannot open),
// "original read failed", "original exceeds size limit".
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path, std::size_t limit);

struct UnpackedDocument {
  std::string name;  // as stored in the archive, folders included
  std::string bytes;
  std::string_view format;
  bool operator==(const UnpackedDocument&) const = default;
};

// The supported members of an archive, in archive order. Members are only
// returned as bytes, never written under their names. Failures: "invalid
// ZIP", "ZIP contains too many entries", "invalid ZIP entry" (also an
// encrypted member), "unsafe ZIP member" (absolute, drive-letter or climbing
// names with "/" or "\" as separator, a NUL, a symbolic link), "ZIP member
// exceeds size limit", "ZIP read failed", "ZIP decompressed size exceeds
// limit", "ZIP contains no supported originals".
std::expected<std::vector<UnpackedDocument>, std::string> unpack_zip(std::string_view archive);

// One entry name of an archive's central directory as its bytes (a NUL
// included), with the entry's UTF-8 flag (general purpose bit 11).
struct RawMemberName {
  std::string bytes;
  bool utf8_flag = false;
  bool operator==(const RawMemberName&) const = default;
};
// The entry names in directory order, read from the end record (ZIP64
// included); none when the directory cannot be found or is cut short.
std::optional<std::vector<RawMemberName>> zip_raw_member_names(std::string_view archive);
// The readable form of an entry name, always valid UTF-8: the bytes
// themselves when they are UTF-8, else GB 18030 (Chinese systems write
// their code page without the flag), else each malformed byte as U+FFFD.
std::string member_display_name(const RawMemberName& raw);

// Whether a member name is a safe relative path: not empty of meaning
// ("/x", "\\x", "C:x"), no NUL, never climbing above the archive root with
// "/" or "\" as separators.
bool is_safe_member_name(std::string_view name);

// Whether `bytes` more can be written below `target` (its nearest existing
// ancestor's file system) with the reserve left free: "storage
// unavailable" or "INVOICE_DISK_SPACE_LOW".
std::expected<void, std::string> reserve_space(const std::filesystem::path& target, std::uint64_t bytes);

// The XML text of a document: the byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) or the declared encoding label of the first 256 bytes (WHATWG
// labels; an unknown label or none reads as UTF-8), decoded strictly.
// "XML exceeds size limit" or "invalid XML encoding or size".
std::expected<std::string, std::string> decode_xml_text(std::string_view bytes);

// ---------------------------------------------------------------------------
// The XML reader the document readers share: events in document order over
// decoded text. Entities are never expanded by the parser; a DTD is never
// read (a document type declaration is refused), so no external entity can
// be resolved.

struct XmlAttribute {
  std::string_view name;       // qualified, as written
  std::string_view raw_value;  // entity references undecoded
};

struct XmlEvent {
  enum class Kind : std::uint8_t { start, empty, end, text };
  Kind kind = Kind::start;
  std::string_view name;  // qualified name of start, empty and end events
  std::string_view raw_text;  // text and CDATA events; entity references undecoded in text
  bool cdata = false;
  std::vector<XmlAttribute> attributes;  // start and empty events
};

// The part of a qualified name after its last ":".
std::string_view local_name(std::string_view qualified);

// Calls `visit` for every event in document order; `visit` returning false
// stops the walk early (success). Failures: "XML syntax error: " and the
// parser's description, or "XML document type declaration refused".
std::expected<void, std::string> walk_xml(std::string_view text, const std::function<bool(const XmlEvent&)>& visit);

// An entity reference the reader's table does not define, or a malformed
// one ("&amp" without ";", "&#xZZ;", a code point outside Unicode).
struct XmlEntityError {
  std::string reference;  // as written, without the "&" and ";"
  // "undefined entity `&name;`" or "invalid character reference `&#...;`".
  std::string message() const;
  bool operator==(const XmlEntityError&) const = default;
};

// Decodes the predefined entities (amp, lt, gt, quot, apos) and numeric
// character references of one text or attribute value.
std::expected<std::string, XmlEntityError> decode_xml_entities(std::string_view raw);

}  // namespace pimo::invoice::documents
