/*
 * Recognises invoice originals by their content, unpacks ZIP archives into the members it
 * recognises, and turns XML bytes into events. format() is the centre: it tests signatures first,
 * opens "PK" data with libzip to look for OFD, and parses the rest as XML; unpack_zip() runs it on
 * the members it has read. XML passes through decode_xml_text(), which yields UTF-8, and then
 * walk_xml(), which hands out text with its entities unresolved for decode_xml_entities().
 * Failures come back as values with a short text, and size limits are checked both on input and on
 * what decoding or decompression yields. The functions keep no state between calls.
 */
#include "core/invoice/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <initializer_list>
#include <system_error>

#include <pugixml.hpp>
#include <zip.h>

#include "core/environment.h"
#include "core/imap_client/charsets.h"
#include "core/text.h"

namespace pimo::invoice::documents {
namespace {

// The kinds are views of string literals, so a kind returned by format() stays valid after the
// examined bytes are moved or freed.
constexpr std::string_view kPdf = "pdf";
constexpr std::string_view kImage = "image";
constexpr std::string_view kOfd = "ofd";
constexpr std::string_view kXml = "xml";

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// ---------------------------------------------------------------------------
// ZIP archives over bytes in memory (libzip reads them in place).

struct ZipCloser {
  // Discarding closes the archive without writing anything and also frees the source it took over.
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

// A member handle has to be closed before its archive. unpack_zip() gets this order by declaring
// the handle after the archive.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens the archive read-only over the caller's buffer without copying it, so the bytes must
// outlive the returned handle. Gives null when libzip can't open them.
ZipArchive open_zip(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  // A successful open passes ownership of the source to the archive; after a failed one it is
  // still ours to free.
  if (za == nullptr) zip_source_free(source);
  zip_error_fini(&error);
  return ZipArchive(za);
}

// Unix archivers keep the file mode in the upper 16 bits of the external attributes. An entry from
// another system, or one whose attributes can't be read, counts as no link.
bool is_symbolic_link(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// ---------------------------------------------------------------------------
// XML

std::string ascii_lower_view(std::string_view text) { return text::ascii_lower(text); }

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

// Whether the start tag whose name begins at `offset` ends with "/>":
// scans to its closing ">" past quoted attribute values.
bool tag_is_empty_element(std::string_view text, std::ptrdiff_t offset) {
  // pugixml reports a negative offset when it can't place a node in the source text.
  if (offset < 0) return false;
  auto i = static_cast<std::size_t>(offset);
  while (i < text.size()) {
    const char c = text[i];
    // A quoted value may itself contain ">" or "/>". In <a b="/>"> the scan jumps from the first
    // quote past the second, meets the real ">" and sees a quote before it, so the tag is not
    // empty.
    if (c == '"' || c == '\'') {
      const auto close = text.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      continue;
    }
    if (c == '>') return i > 0 && text[i - 1] == '/';
    ++i;
  }
  return false;
}

// Escapes are left out on purpose of the later step: text and attribute values keep references
// such as &amp; as written, for decode_xml_entities(). Doctype nodes are kept because walk_xml()
// can refuse only what the parser reports. Comments, processing instructions and white space
// between tags produce no nodes.
constexpr unsigned kXmlParseFlags = pugi::parse_cdata | pugi::parse_eol | pugi::parse_doctype;

// Accepts a document that parses, has exactly one root and contains at least one of the known
// element names at some depth. Names are compared without their prefix and in lower case, so
// <x:Invoice> counts as "invoice".
bool is_xml_invoice(std::string_view bytes) {
  auto text = decode_xml_text(bytes);
  if (!text) return false;
  int depth = 0;
  bool root_seen = false;
  bool invoice_seen = false;
  bool refused = false;
  auto visit = [&](const XmlEvent& event) {
    if (event.kind == XmlEvent::Kind::end) {
      --depth;
      return true;
    }
    if (event.kind == XmlEvent::Kind::text) return true;
    const auto name = ascii_lower_view(local_name(event.name));
    const bool empty = event.kind == XmlEvent::Kind::empty;
    // Markup of a web page anywhere in the tree refuses the document, even if an invoice name was
    // seen before.
    if (is_one_of(name, {"html", "body", "script"})) refused = true;
    const bool error_name = is_one_of(name, {"error", "response"});
    if (depth == 0) {
      // pugixml accepts several elements at the top level, so a second root has to be caught here.
      if (root_seen) refused = true;
      root_seen = true;
      if (error_name) refused = true;
    }
    // Below the root only an empty error element refuses: <invoice><error/></invoice> is turned
    // down, while <invoice><error>x</error></invoice> still passes this test.
    if (empty && error_name) refused = true;
    if (is_one_of(name, {"fphm", "hjje", "fapiao", "invoice", "einvoice", "invoiceinfo", "invoicenumber",
                         "digitalinvoice"}))
      invoice_seen = true;
    // An empty element gets no end event, so counting it would leave depth above zero at the end.
    if (!empty) ++depth;
    return !refused;
  };
  auto walked = walk_xml(*text, visit);
  // A visitor that stops the walk still gets a success result from walk_xml(), so the refusal has
  // to be tested separately.
  if (!walked || refused) return false;
  return root_seen && depth == 0 && invoice_seen;
}

// The label of `encoding = "..."` in the first 256 bytes, ASCII-lower-cased.
std::optional<std::string> declared_encoding(std::string_view bytes) {
  const std::string head = text::ascii_lower(bytes.substr(0, std::min<std::size_t>(bytes.size(), 256)));
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // A hit that isn't followed by "=" and a quote is passed over and the search goes on one byte
  // later. From encoding = "GB2312" the result is "gb2312"; without a closing quote it is the rest
  // of the head.
  for (std::size_t at = head.find("encoding"); at != std::string::npos; at = head.find("encoding", at + 1)) {
    std::size_t i = at + 8;
    while (i < head.size() && is_space(head[i])) ++i;
    if (i >= head.size() || head[i] != '=') continue;
    ++i;
    while (i < head.size() && is_space(head[i])) ++i;
    if (i >= head.size() || (head[i] != '"' && head[i] != '\'')) continue;
    const char quote = head[i++];
    const auto close = head.find(quote, i);
    return head.substr(i, close == std::string::npos ? std::string::npos : close - i);
  }
  return std::nullopt;
}

}  // namespace

// Names the kind of a document, or none when it is empty, over the limit or not recognised. The
// cheap signature tests come first, as the XML test has to decode and parse the whole input.
std::optional<std::string_view> format(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxDocumentBytes) return std::nullopt;
  if (bytes.size() >= 5 && starts_with(bytes, "%PDF-")) return kPdf;
  if (bytes.size() >= 8 && starts_with(bytes, "\x89PNG\r\n\x1a\n")) return kImage;
  if (bytes.size() >= 3 && starts_with(bytes, "\xFF\xD8\xFF")) return kImage;
  if (bytes.size() >= 6 && (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))) return kImage;
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return kImage;
  if (bytes.size() >= 2 && starts_with(bytes, "PK")) {
    auto za = open_zip(bytes);
    // The lookup is case-sensitive and wants OFD.xml at the top of the archive. Other ZIP data
    // gives none here, which also keeps unpack_zip() from taking a plain archive nested in
    // another.
    if (za && zip_name_locate(za.get(), "OFD.xml", 0) >= 0) return kOfd;
    return std::nullopt;
  }
  if (is_xml_invoice(bytes)) return kXml;
  return std::nullopt;
}

// Picks the MIME type for a kind found by format(). Only images need the bytes, and a short prefix
// of them is enough; an image with no other signature is reported as JPEG.
std::string_view mime(std::string_view format, std::string_view bytes) {
  if (format == kPdf) return "application/pdf";
  if (format == kOfd) return "application/ofd";
  if (format == kXml) return "application/xml";
  if (format == kImage) {
    if (bytes.size() >= 4 && starts_with(bytes, "\x89PNG")) return "image/png";
    if (bytes.size() >= 3 && starts_with(bytes, "GIF")) return "image/gif";
    if (bytes.size() >= 4 && starts_with(bytes, "RIFF")) return "image/webp";
    return "image/jpeg";
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("original unavailable"));
  std::string out;
  // One byte beyond the limit is requested so that an oversized file shows without being read
  // whole: with a limit of 10, a 12-byte file yields 11 bytes and fails below. At the maximum
  // size_t the addition would wrap to 0, so it is skipped.
  const std::size_t want = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  std::array<char, 65'536> chunk{};
  bool failed = false;
  while (out.size() < want) {
    const auto n = ::read(fd, chunk.data(), std::min(chunk.size(), want - out.size()));
    if (n < 0) {
      // A signal may interrupt the read before data arrives; that is no failure, so it is tried
      // again.
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) return std::unexpected(std::string("original read failed"));
  if (out.size() > limit) return std::unexpected(std::string("original exceeds size limit"));
  return out;
}

namespace {

// Starts at the highest byte and shifts down to the lowest: bytes 34 12 (hex) give 0x1234. There
// is no bounds check, so callers must have made sure that at + width lies within the data.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

std::string with_replacement(std::string_view bytes) {
  std::string out;
  // The loop has no step of its own; it relies on next_code_point() moving i forward.
  for (std::size_t i = 0; i < bytes.size();) text::append_utf8(out, text::next_code_point(bytes, i));
  return out;
}

}  // namespace

// Reads the member names straight from the central directory, in directory order and byte for
// byte. Gives none as soon as a record is cut short, carries the wrong signature or the count is
// over the limit, so a partial list is not returned.
std::optional<std::vector<RawMemberName>> zip_raw_member_names(std::string_view archive) {
  constexpr std::size_t kEndRecord = 22;
  if (archive.size() < kEndRecord) return std::nullopt;
  // The end record is the last "PK\5\6" that leaves room for its comment.
  std::optional<std::size_t> end;
  // The archive comment is at most 0xFFFF bytes long, so the 22-byte end record can't start
  // earlier than this.
  const std::size_t lowest = archive.size() - kEndRecord > 0xFFFF ? archive.size() - kEndRecord - 0xFFFF : 0;
  // The decrement happens in the condition, so the first position tried is size - 22 and the last
  // is lowest itself. This also works when lowest is 0, where an ordinary downward loop on an
  // unsigned value would not end.
  for (std::size_t at = archive.size() - kEndRecord + 1; at-- > lowest;) {
    if (archive.substr(at, 4) == std::string_view("PK\x05\x06", 4)) {
      end = at;
      break;
    }
  }
  if (!end) return std::nullopt;
  std::uint64_t count = little_endian(archive, *end + 10, 2);
  std::uint64_t offset = little_endian(archive, *end + 16, 4);
  // All bits set in either field means that the real value stands in the ZIP64 record.
  if (count == 0xFFFF || offset == 0xFFFFFFFF) {
    // The ZIP64 locator sits right before the end record.
    if (*end < 20 || archive.substr(*end - 20, 4) != std::string_view("PK\x06\x07", 4)) return std::nullopt;
    const std::uint64_t record = little_endian(archive, *end - 20 + 8, 8);
    // The first comparison protects the subtraction in the second from wrapping, since the offset
    // is whatever the archive says.
    if (record > archive.size() || archive.size() - record < 56 ||
        archive.substr(record, 4) != std::string_view("PK\x06\x06", 4))
      return std::nullopt;
    count = little_endian(archive, record + 32, 8);
    offset = little_endian(archive, record + 48, 8);
  }
  // Checked before the loop, so a made-up count can't drive it or the vector's growth.
  if (count > kMaxZipEntries) return std::nullopt;
  std::vector<RawMemberName> names;
  std::uint64_t at = offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    // A directory header has 46 fixed bytes, followed by name, extra field and comment. The
    // position is compared with the size first so that the subtraction can't wrap.
    if (at > archive.size() || archive.size() - at < 46 || archive.substr(at, 4) != std::string_view("PK\x01\x02", 4))
      return std::nullopt;
    const auto flags = little_endian(archive, at + 8, 2);
    const auto name_length = little_endian(archive, at + 28, 2);
    const auto rest = little_endian(archive, at + 30, 2) + little_endian(archive, at + 32, 2);
    if (archive.size() - at - 46 < name_length + rest) return std::nullopt;
    // Bit 0x0800 of the flags states that the name is stored as UTF-8.
    names.push_back({std::string(archive.substr(at + 46, name_length)), (flags & 0x0800) != 0});
    at += 46 + name_length + rest;
  }
  return names;
}

// Valid UTF-8 is taken as it stands, whether or not the flag is set. Otherwise GB18030 is tried,
// but only if the archive didn't claim UTF-8, and the last resort replaces what can't be read.
std::string member_display_name(const RawMemberName& raw) {
  if (text::is_valid_utf8(raw.bytes)) return raw.bytes;
  if (!raw.utf8_flag) {
    if (auto decoded = imap_client::decode_with_charset_label("gb18030", raw.bytes); decoded && text::is_valid_utf8(*decoded))
      return std::move(*decoded);
  }
  return with_replacement(raw.bytes);
}

// Accepts relative names that never climb above their starting folder, and treats both slashes as
// separators on every platform. Absolute paths, drive prefixes such as "C:" and embedded NULs are
// turned down; an empty name is accepted.
bool is_safe_member_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(start, end - start);
    // The depth is tracked rather than banning "..": "a/../b" goes 1, 0, 1 and passes, while
    // "a/../../b" goes 1, 0 and fails at the second "..". Empty parts and "." leave it unchanged.
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Returns the members whose format is recognised, in archive order. A malformed, encrypted,
// oversized or badly named member fails the whole archive, whereas one of an unknown format is
// merely left out.
std::expected<std::vector<UnpackedDocument>, std::string> unpack_zip(std::string_view archive) {
  using Fail = std::unexpected<std::string>;
  auto za = open_zip(archive);
  if (!za) return Fail("invalid ZIP");
  const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
  if (entries < 0) return Fail("invalid ZIP");
  if (static_cast<std::uint64_t>(entries) > kMaxZipEntries) return Fail("ZIP contains too many entries");
  // The names as the directory holds them: libzip turns a NUL into a
  // space and a name without the UTF-8 flag into CP437 before any check
  // sees it.
  auto raw_names = zip_raw_member_names(archive);
  // Both lists are read by the same index below. If their lengths differ the entries can't be
  // matched, and the names from libzip are used instead.
  if (raw_names && raw_names->size() != static_cast<std::size_t>(entries)) raw_names.reset();
  std::vector<UnpackedDocument> kept;
  std::size_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0)
      return Fail("invalid ZIP entry");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
      return Fail("invalid ZIP entry");
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return Fail("invalid ZIP entry");
    const std::string stored = raw_names ? (*raw_names)[i].bytes : std::string(raw);
    const std::string name = raw_names ? member_display_name((*raw_names)[i]) : std::string(st.name);
    // Folder entries carry no content and are passed over before the name checks.
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    // The name is checked in each form, because a problem may show in only one: a NUL is visible
    // in the stored bytes, a separator perhaps only after decoding.
    if (!is_safe_member_name(name) || !is_safe_member_name(stored) || !is_safe_member_name(raw) ||
        is_symbolic_link(za.get(), i))
      return Fail("unsafe ZIP member");
    // An early refusal by the declared size, before anything is decompressed. The declaration may
    // be false, so the read loop keeps its own limit.
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxDocumentBytes) return Fail("ZIP member exceeds size limit");
    ZipFile file(zip_fopen_index(za.get(), i, 0));
    if (!file) return Fail("invalid ZIP entry");
    // Read one byte past what may still be taken, so that going over shows;
    // straight into the member's buffer, sized by the declared size.
    const std::size_t budget = std::min(kMaxDocumentBytes, kMaxZipTotalBytes - total) + 1;
    std::string bytes;
    // The extra byte lets the end be seen without growing the buffer: a member declared as 100
    // bytes gets 101, the first reads fill 100, and the next one returns 0.
    bytes.resize((st.valid & ZIP_STAT_SIZE) != 0 ? std::min<std::size_t>(st.size + 1, budget)
                                                 : std::min<std::size_t>(65'536, budget));
    std::size_t have = 0;
    while (have < budget) {
      // The buffer fills up early only when the size was missing or understated. It then doubles
      // up to the budget, so zip_fread() always has room for at least one byte.
      if (have == bytes.size()) bytes.resize(std::min(budget, bytes.size() * 2));
      const auto n = zip_fread(file.get(), bytes.data() + have, bytes.size() - have);
      if (n < 0) return Fail("ZIP read failed");
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    file.reset();
    // Members that are dropped afterwards for their format count towards the total as well, since
    // they were decompressed all the same.
    total += bytes.size();
    if (bytes.size() > kMaxDocumentBytes || total > kMaxZipTotalBytes)
      return Fail("ZIP decompressed size exceeds limit");
    if (auto kind = documents::format(bytes)) kept.push_back(UnpackedDocument{name, std::move(bytes), *kind});
  }
  if (kept.empty()) return Fail("ZIP contains no supported originals");
  return kept;
}

// Compares the free space with the request plus a fixed reserve. Nothing is allocated, so the
// space may be gone again by the time of writing.
std::expected<void, std::string> reserve_space(const std::filesystem::path& target, std::uint64_t bytes) {
  std::error_code ec;
  auto at = std::filesystem::absolute(target, ec);
  if (ec) return std::unexpected(std::string("storage unavailable"));
  // The target may not exist yet, so the nearest existing parent stands in for its volume.
  // Reaching the root without finding one is a failure.
  while (true) {
    if (std::filesystem::exists(at, ec)) break;
    if (!at.has_relative_path()) return std::unexpected(std::string("storage unavailable"));
    at = at.parent_path();
  }
  const auto available = environment::process_default()->volume.available_bytes(at);
  if (!available) return std::unexpected(std::string("storage unavailable"));
  // A sum that would wrap is held at the maximum, so that a huge request can't turn into a small
  // one.
  const std::uint64_t needed = bytes > std::numeric_limits<std::uint64_t>::max() - kSpaceReserveBytes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : bytes + kSpaceReserveBytes;
  if (*available < needed) return std::unexpected(std::string("INVOICE_DISK_SPACE_LOW"));
  return {};
}

// Converts XML bytes to UTF-8 without their byte order mark. A mark outranks the declared
// encoding, and an unknown or absent declaration means UTF-8, which must then be valid.
std::expected<std::string, std::string> decode_xml_text(std::string_view bytes) {
  if (bytes.size() > kMaxDocumentBytes) return std::unexpected(std::string("XML exceeds size limit"));
  const auto invalid = [] { return std::unexpected(std::string("invalid XML encoding or size")); };
  std::string label = "utf-8";
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    label = "utf-16le";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    label = "utf-16be";
  } else if (auto declared = declared_encoding(bytes); declared && imap_client::is_known_charset_label(*declared)) {
    label = *declared;
  }
  std::optional<std::string> text;
  if (label == "utf-8") {
    if (text::is_valid_utf8(bytes)) text = std::string(bytes);
  } else {
    text = imap_client::decode_with_charset_label(label, bytes);
  }
  // The size is tested again because decoding can enlarge the text: a Chinese character of two
  // bytes in GB2312 takes three in UTF-8.
  if (!text || text->size() > kMaxDocumentBytes) return invalid();
  return std::move(*text);
}

// Cuts the namespace prefix: "x:Invoice" gives "Invoice". The result is a view into the argument.
std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Calls visit in document order, with an end event for each start event but none for an empty
// element. Returning false stops the walk and still counts as success, so a visitor has to
// remember why it stopped. The event object is reused between calls; a visitor must copy what it
// wants to keep.
std::expected<void, std::string> walk_xml(std::string_view text, const std::function<bool(const XmlEvent&)>& visit) {
  pugi::xml_document doc;
  // The encoding is fixed because the text is already UTF-8; a declaration left in it, such as
  // gb2312, must not be followed.
  const auto parsed = doc.load_buffer(text.data(), text.size(), kXmlParseFlags, pugi::encoding_utf8);
  if (!parsed) return std::unexpected("XML syntax error: " + std::string(parsed.description()));
  // Walked without recursion: nesting depth is bounded only by the input.
  pugi::xml_node node = doc.first_child();
  XmlEvent event;
  while (node) {
    bool descend = false;
    switch (node.type()) {
      case pugi::node_doctype:
        return std::unexpected(std::string("XML document type declaration refused"));
      case pugi::node_element: {
        event.name = node.name();
        event.raw_text = {};
        event.cdata = false;
        event.attributes.clear();
        for (auto attribute : node.attributes()) event.attributes.push_back({attribute.name(), attribute.value()});
        // The parsed tree doesn't tell <a/> from <a></a>, so the source is consulted. An element
        // holding only a comment or white space also has no child nodes, yet is reported as start
        // and end.
        const bool empty = !node.first_child() && tag_is_empty_element(text, node.offset_debug());
        event.kind = empty ? XmlEvent::Kind::empty : XmlEvent::Kind::start;
        if (!visit(event)) return {};
        descend = !empty;
        break;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
        event.kind = XmlEvent::Kind::text;
        event.name = {};
        event.attributes.clear();
        event.raw_text = node.value();
        // Tells the visitor that the text is literal: "&amp;" inside CDATA is five characters and
        // not a reference.
        event.cdata = node.type() == pugi::node_cdata;
        if (!visit(event)) return {};
        break;
      default:
        break;
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    if (descend) {
      // A start tag with nothing inside: its end follows at once.
      event.kind = XmlEvent::Kind::end;
      // The name still holds the element just started, as nothing has changed it since.
      event.attributes.clear();
      if (!visit(event)) return {};
    }
    // Climbs while there is no next sibling and closes each parent on the way. For <a><b/></a>, b
    // is followed by the end of a, and reaching the document node finishes the walk.
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (!node || node.type() == pugi::node_document) return {};
      event.kind = XmlEvent::Kind::end;
      event.name = node.name();
      event.attributes.clear();
      event.raw_text = {};
      if (!visit(event)) return {};
    }
    if (node) node = node.next_sibling();
  }
  return {};
}

std::string XmlEntityError::message() const {
  if (reference.starts_with('#')) return "invalid character reference `&" + reference + ";`";
  return "undefined entity `&" + reference + ";`";
}

// Resolves the five predefined entities and numeric references; other names fail, as a document
// type that could define them is refused. The input is read once, so "&amp;lt;" becomes "&lt;" and
// is not resolved further.
std::expected<std::string, XmlEntityError> decode_xml_entities(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const auto semi = raw.find(';', amp + 1);
    // Without a closing semicolon the error carries at most 16 bytes of what follows the
    // ampersand.
    if (semi == std::string_view::npos)
      return std::unexpected(XmlEntityError{std::string(raw.substr(amp + 1, std::min<std::size_t>(16, raw.size() - amp - 1)))});
    const auto ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "amp") out.push_back('&');
    else if (ref == "lt") out.push_back('<');
    else if (ref == "gt") out.push_back('>');
    else if (ref == "quot") out.push_back('"');
    else if (ref == "apos") out.push_back('\'');
    else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const auto digits = ref.substr(hex ? 2 : 1);
      // Eight digits are the most that fit the 32-bit value in either base: FFFFFFFF just fills it
      // and 99999999 stays below. The limit counts leading zeros too.
      if (digits.empty() || digits.size() > 8) return std::unexpected(XmlEntityError{std::string(ref)});
      std::uint32_t cp = 0;
      for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) return std::unexpected(XmlEntityError{std::string(ref)});
        // For &#x4E2D; the value grows as 4, 0x4E, 0x4E2, 0x4E2D; for &#65; it goes 6, 65 and
        // yields "A".
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      // NUL, surrogate halves and values past the end of Unicode are no characters in XML, and the
      // last two have no valid UTF-8 form.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::unexpected(XmlEntityError{std::string(ref)});
      text::append_utf8(out, static_cast<char32_t>(cp));
    } else {
      return std::unexpected(XmlEntityError{std::string(ref)});
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace pimo::invoice::documents
