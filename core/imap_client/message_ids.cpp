/*
 * Brings Message-IDs into one comparable form; the draft check and the header reader both build on
 * that form, so their results can be compared directly.
 */
#include "core/imap_client/message_ids.h"

#include <array>

#include "core/mime_headers.h"
#include "core/text.h"

namespace pimo::imap_client {

// " <<A@B>> " becomes "a@b". The second trim removes blanks that stood inside the brackets, as in
// "< a@b >".
std::string canonical_rfc_message_id(std::string_view message_id) {
  auto v = text::trim_unicode(message_id);
  while (!v.empty() && v.front() == '<') v.remove_prefix(1);
  while (!v.empty() && v.back() == '>') v.remove_suffix(1);
  return text::ascii_lower(text::trim_unicode(v));
}

ImapResult<std::string> validate_draft_message_id(std::string_view message_id) {
  auto canonical = canonical_rfc_message_id(message_id);
  // The length 3 is given because the literal starts with NUL and would otherwise be read as
  // empty.
  const bool stable = !canonical.empty() && canonical.size() <= 998 && canonical.find('@') != std::string::npos &&
                      canonical.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
  if (!stable) return std::unexpected(ImapError::protocol("invalid stable Draft Message-ID"));
  return canonical;
}

ImapResult<std::optional<std::string>> draft_rfc_message_id(std::string_view source) {
  using Out = ImapResult<std::optional<std::string>>;
  auto window = source.substr(0, std::min(source.size(), kRemoteDraftHeaderLimit));
  std::string_view block;
  // The block keeps its closing blank line. A source within the limit may lack one and is then
  // read whole as headers; a longer one fails, because its headers may be cut off.
  if (auto crlf = window.find("\r\n\r\n"); crlf != std::string_view::npos) block = window.substr(0, crlf + 4);
  else if (auto lf = window.find("\n\n"); lf != std::string_view::npos) block = window.substr(0, lf + 2);
  else if (source.size() <= kRemoteDraftHeaderLimit) block = source;
  else return Out(std::unexpected(ImapError::protocol("remote Draft headers exceed the bounded parser limit")));
  auto fields = mime_headers::parse_header_fields(block);
  if (!fields) return Out(std::unexpected(ImapError::protocol("remote Draft headers are malformed")));
  for (const auto& f : *fields) {
    // The first Message-ID field decides: if it is not valid the answer is none, even when a later
    // one would pass.
    if (!text::ascii_iequals(f.name, "Message-ID")) continue;
    auto valid = validate_draft_message_id(f.value);
    if (!valid) return Out(std::nullopt);
    return Out(std::move(*valid));
  }
  return Out(std::nullopt);
}

}  // namespace pimo::imap_client
