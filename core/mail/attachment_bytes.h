// Attachment bytes against the document format their name and type
// promise: the expected format, the signature test, the repair of bytes
// that arrived wrapped in MIME headers or still in a transfer encoding, and
// the removal of a header block a server left in front of a streamed
// section. Pure: no store, no network.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::mail::attachments {

enum class DocumentFormat { Pdf, Ofd, Xml, Image };

// "pdf", "ofd", "xml", "image".
std::string_view format_name(DocumentFormat format);

// Filename and type folded to ASCII lower case; the first rule that holds:
// name ".pdf", type "application/pdf", name ".ofd" or type containing
// "ofd", name ".xml", type containing "xml", type "image/...". None: the
// bytes cannot be tested and every test passes.
std::optional<DocumentFormat> expected_document_format(std::string_view filename, std::string_view mime_type);

struct SignatureTest {
  bool matches = true;
  std::optional<DocumentFormat> expected;
};

// Looks at most at the first 12 bytes, or the first 512 of an xml document.
SignatureTest bytes_match_attachment(std::string_view bytes, std::string_view filename, std::string_view mime_type);

inline constexpr std::string_view kFormatMismatch = "downloaded attachment bytes do not match the declared document format";
inline constexpr std::string_view kHeadersExceedChunk = "nonconforming MIME attachment headers exceed one bounded chunk";

// Bytes that pass the signature test, trying in turn: the bytes as they
// are; the bytes as one MIME entity decoded by its own
// Content-Transfer-Encoding; the body decoded by the recorded encoding
// (base64 or quoted-printable only); the body as whitespace-free standard
// base64; the body as quoted-printable. Else kFormatMismatch (no expected
// format: the bytes unchanged).
std::expected<std::string, std::string> normalize_imap_attachment_bytes(
    std::string bytes, std::optional<std::string_view> transfer_encoding, std::string_view mime_type,
    std::string_view filename);

// `body` decoded by the named Content-Transfer-Encoding; failures start
// with "could not decode attachment transfer encoding: ".
std::expected<std::string, std::string> decode_transfer_encoding(std::string_view body, std::string_view encoding);

// A first chunk of a testable format that starts with "Content-" or
// "content-" is taken for a header block: what follows its blank line, or
// kHeadersExceedChunk when the chunk holds no blank line. Any other chunk
// unchanged.
std::expected<std::string_view, std::string> maybe_strip_nonconforming_mime_headers(std::string_view chunk,
                                                                                    std::string_view filename,
                                                                                    std::string_view mime_type);

}  // namespace pimo::mail::attachments
