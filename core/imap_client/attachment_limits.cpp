#include "core/imap_client/attachment_limits.h"

#include <charconv>
#include <optional>

#include "core/mime_headers.h"
#include "core/text.h"

namespace pimo::imap_client {

std::uint64_t max_imap_attachment_wire_bytes(std::optional<std::string_view> transfer_encoding) {
  std::string e = transfer_encoding ? text::ascii_lower(*transfer_encoding) : std::string();
  if (e == "7bit" || e == "8bit" || e == "binary") return 104'857'600;
  if (e == "base64" || e == "x-base64") return 209'715'200;
  return 419'430'400;
}

ImapResult<std::string> clamp_attachment_size(std::string bytes) {
  if (bytes.size() > kAttachmentCeilingBytes) {
    bytes = std::string();
    return std::unexpected(ImapError::protocol("attachment exceeds 100 MiB"));
  }
  return bytes;
}

ImapResult<std::vector<std::uint32_t>> parse_body_section_path(std::string_view text) {
  std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty()) return std::unexpected(ImapError::protocol("empty IMAP body section"));
  auto invalid = [&] { return std::unexpected(ImapError::protocol("invalid IMAP body section: " + std::string(text))); };
  for (char c : trimmed)
    if (!(c >= '0' && c <= '9') && c != '.') return invalid();
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = trimmed.find('.', start);
    std::string_view piece = trimmed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint32_t value = 0;
    if (piece.empty()) return invalid();
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return invalid();
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string decode_encoded_filename(std::string_view name) {
  if (name.size() > kEncodedFilenameLimit || name.find("=?") == std::string_view::npos ||
      name.find_first_of("\r\n") != std::string_view::npos)
    return std::string(name);
  // Decoded as the value of a header field, by the one header decoder.
  std::string decoded = mime_headers::decode_header_value(name);
  if (text::trim_unicode(decoded).empty()) return std::string(name);
  return decoded;
}

bool can_retry_full_after_partial_error(const ImapError& error) {
  if (error.kind != ImapErrorKind::Protocol) return false;
  const std::string& m = error.message;
  if (m.find("partial body was rejected") != std::string::npos) return true;
  if (m.find("body origin None") != std::string::npos) return true;
  constexpr std::string_view prefix = "UID FETCH partial body";
  return m.starts_with(prefix) && std::string_view(m).substr(prefix.size()).starts_with(" failed:");
}

}  // namespace pimo::imap_client
