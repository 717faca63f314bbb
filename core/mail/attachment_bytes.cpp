/*
 * Recovers an attachment's real content from fetched bytes that may still carry MIME headers or a
 * transfer encoding. The filename and MIME type suggest a document format, and a check of the
 * leading bytes decides whether a candidate reading fits it. Normalization tries the readings in a
 * fixed order and returns the first that fits; when no format is suggested, the bytes go back as
 * they came. A separate helper cuts a header block off the front of a chunk.
 */
#include "core/mail/attachment_bytes.h"

#include <vector>

#include "core/base64url.h"
#include "core/mime_headers.h"
#include "core/mime_transfer.h"
#include "core/text.h"

namespace pimo::mail::attachments {

namespace {

// Limits how far the XML check looks for residue, so its cost does not grow with the document.
constexpr std::size_t kXmlResidueWindow = 512;

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

bool looks_like_xml(std::string_view bytes) {
  // A UTF-8 byte order mark may stand before the first "<".
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::size_t first = 0;
  while (first < bytes.size() && is_space(bytes[first])) ++first;
  // Empty or all-blank input has no first character to test and is not XML.
  if (first == bytes.size() || bytes[first] != '<') return false;
  // Quoted-printable residue in the first 512 bytes: "=" and two hex
  // digits, or a soft line break.
  const std::string_view window = bytes.substr(0, kXmlResidueWindow);
  // An encoded version=3D"1.0" contains "=3D" and is refused, which lets normalization go on to
  // decode it. A plain version="1.0" passes, since a quote is no hex digit.
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (window[i] != '=') continue;
    if (i + 2 < window.size() && is_hex(window[i + 1]) && is_hex(window[i + 2])) return false;
    if (i + 2 < window.size() && window[i + 1] == '\r' && window[i + 2] == '\n') return false;
    if (i + 1 < window.size() && window[i + 1] == '\n') return false;
  }
  return true;
}

bool looks_like_image(std::string_view bytes) {
  // Three bytes is the shortest signature tested below, that of JPEG.
  if (bytes.size() < 3) return false;
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return true;
  if (bytes.starts_with("\xFF\xD8\xFF")) return true;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return true;
  // Bytes 4 to 7 of a RIFF file hold its size and are skipped. The length test must stay first,
  // because substr throws when its start lies past the end.
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

bool matches(std::string_view bytes, std::optional<DocumentFormat> format) {
  // Without an expected format there is nothing to contradict, so any bytes match, even none.
  if (!format) return true;
  switch (*format) {
    case DocumentFormat::Pdf:
      return bytes.starts_with("%PDF-");
    case DocumentFormat::Ofd:
      // OFD is a ZIP container, so the signatures are ZIP's: a local file header, or the end
      // record that opens an empty archive.
      return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
    case DocumentFormat::Xml:
      return looks_like_xml(bytes);
    case DocumentFormat::Image:
      return looks_like_image(bytes);
  }
  return false;
}

// The bytes after the first CR LF CR LF, else after the first LF LF, else
// none.
std::optional<std::size_t> body_offset(std::string_view bytes) {
  // In "A: b\r\n\r\nX" the blank line is found at 4 and the body starts at 8. The offset may equal
  // the size, which gives an empty body.
  if (auto at = bytes.find("\r\n\r\n"); at != std::string_view::npos) return at + 4;
  if (auto at = bytes.find("\n\n"); at != std::string_view::npos) return at + 2;
  return std::nullopt;
}

// Bytes without a blank line count as body in full.
std::string_view body_of(std::string_view bytes) {
  auto at = body_offset(bytes);
  return at ? bytes.substr(*at) : bytes;
}

// The bytes as one MIME entity: a header block of fields, a blank line and
// the body, decoded by the entity's own Content-Transfer-Encoding.
std::optional<std::string> decode_as_entity(std::string_view bytes) {
  auto at = body_offset(bytes);
  if (!at) return std::nullopt;
  auto fields = mime_headers::parse_header_fields(bytes.substr(0, *at));
  // A blank line alone does not make an entity: at least one header field must parse before it.
  if (!fields || fields->empty()) return std::nullopt;
  std::string encoding;
  for (const auto& field : *fields) {
    // The first such field wins, whatever its letter case; later ones are not read.
    if (text::ascii_iequals(field.name, "Content-Transfer-Encoding")) {
      encoding = field.value;
      break;
    }
  }
  auto decoded = decode_transfer_encoding(bytes.substr(*at), encoding);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::string_view format_name(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::Pdf:
      return "pdf";
    case DocumentFormat::Ofd:
      return "ofd";
    case DocumentFormat::Xml:
      return "xml";
    case DocumentFormat::Image:
      return "image";
  }
  return "";
}

// The tests run in order and the first hit wins. "image/svg+xml" is therefore Xml, not Image, and
// "a.pdf" is Pdf whatever its type says. Images are known by type alone, so "scan.jpg" sent as
// "application/octet-stream" has no expected format.
std::optional<DocumentFormat> expected_document_format(std::string_view filename, std::string_view mime_type) {
  const std::string name = text::ascii_lower(filename);
  const std::string type = text::ascii_lower(mime_type);
  if (name.ends_with(".pdf") || type == "application/pdf") return DocumentFormat::Pdf;
  if (name.ends_with(".ofd") || type.find("ofd") != std::string::npos) return DocumentFormat::Ofd;
  if (name.ends_with(".xml") || type.find("xml") != std::string::npos) return DocumentFormat::Xml;
  if (type.starts_with("image/")) return DocumentFormat::Image;
  return std::nullopt;
}

SignatureTest bytes_match_attachment(std::string_view bytes, std::string_view filename, std::string_view mime_type) {
  SignatureTest test;
  test.expected = expected_document_format(filename, mime_type);
  // This is also true when nothing was expected, so a caller must read both fields to know that a
  // signature was really checked.
  test.matches = matches(bytes, test.expected);
  return test;
}

std::expected<std::string, std::string> decode_transfer_encoding(std::string_view body, std::string_view encoding) {
  mime_transfer::MimeTransferDecoder decoder(encoding);
  std::string out;
  const mime_transfer::ByteWriter append = [&out](std::string_view bytes) -> std::expected<void, std::string> {
    out.append(bytes);
    return {};
  };
  // Output is gathered through the writer in both calls, and finish runs only after a successful
  // write. On failure the partial output is dropped and only the error is returned.
  auto written = decoder.write_chunk(body, append);
  if (written) written = decoder.finish(append);
  if (!written) return std::unexpected("could not decode attachment transfer encoding: " + written.error().message);
  return out;
}

std::expected<std::string, std::string> normalize_imap_attachment_bytes(
    std::string bytes, std::optional<std::string_view> transfer_encoding, std::string_view mime_type,
    std::string_view filename) {
  const auto expected = expected_document_format(filename, mime_type);
  // Tested first so that content which already fits is never decoded a second time.
  if (matches(bytes, expected)) return bytes;

  // An entity that fails to decode, or decodes to something else, is no error; the next reading is
  // tried.
  if (auto entity = decode_as_entity(bytes); entity && matches(*entity, expected)) return std::move(*entity);

  if (transfer_encoding) {
    // The declared name is trimmed and lowercased, so " Base64 " is recognised.
    const std::string encoding = text::ascii_lower(text::trim_unicode(*transfer_encoding));
    if (encoding == "base64" || encoding == "quoted-printable") {
      auto decoded = decode_transfer_encoding(body_of(bytes), encoding);
      if (decoded && matches(*decoded, expected)) return std::move(*decoded);
    }
  }
  // The declared encoding was absent or did not help, so both encodings are tried regardless of
  // it.
  if (expected) {
    std::string compact;
    compact.reserve(body_of(bytes).size());
    for (char ch : body_of(bytes)) {
      if (!is_space(ch)) compact.push_back(ch);
    }
    // Padded base64 comes in groups of four. "JVBE\r\nRi0x" loses its line break, has 8 characters
    // left and decodes to "%PDF-1", which fits a PDF.
    if (compact.size() >= 4 && compact.size() % 4 == 0) {
      auto decoded = base64url::decode_standard(compact);
      if (decoded && matches(*decoded, expected)) return std::move(*decoded);
    }
    // Frees a buffer that can be as large as the body before the next decoding allocates its own.
    compact.clear();
    compact.shrink_to_fit();
    auto printable = decode_transfer_encoding(body_of(bytes), "quoted-printable");
    if (printable && matches(*printable, expected)) return std::move(*printable);
    // Bytes that fit no reading are reported as a mismatch instead of being returned as the
    // expected document.
    return std::unexpected(std::string(kFormatMismatch));
  }
  return bytes;
}

// The result is a view into the chunk, so the caller must keep that buffer alive.
std::expected<std::string_view, std::string> maybe_strip_nonconforming_mime_headers(std::string_view chunk,
                                                                                    std::string_view filename,
                                                                                    std::string_view mime_type) {
  if (!expected_document_format(filename, mime_type)) return chunk;
  // Only these two spellings mark a header block; a chunk that begins otherwise is returned
  // unchanged.
  if (chunk.size() < 8 || !(chunk.starts_with("Content-") || chunk.starts_with("content-"))) return chunk;
  auto at = body_offset(chunk);
  // Without the blank line the end of the headers is unknown, so this fails rather than pass
  // header text on as content. The chunk must hold the whole header block.
  if (!at) return std::unexpected(std::string(kHeadersExceedChunk));
  return chunk.substr(*at);
}

}  // namespace pimo::mail::attachments
