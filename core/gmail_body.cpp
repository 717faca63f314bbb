/*
 * Extracts body texts and attachment entries from the part tree of a Gmail message. Both walks are
 * recursive and write into variables owned by the caller, which carry the state from part to part:
 * the texts found so far, the attachment list and the counter for made-up names. Body data is
 * decoded from base64 and kept as text only if it is valid UTF-8. An attachment's name is sought
 * in the part's file name, then in its Content-Disposition header, and is otherwise built from its
 * MIME type.
 */
#include "core/gmail_body.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/base64url.h"
#include "core/process_state.h"
#include "core/text.h"

namespace pimo::mail {

namespace {

// The text of a part's body data, decoded where it lies; empty when the data
// is not base64 or the bytes are not UTF-8.
std::string decoded_body_text(std::string data) {
  if (!base64url::decode_any_alphabet_in_place(data) || !text::is_valid_utf8(data)) return {};
  return data;
}

// The walk of both collect_gmail_body_text forms: a part of a non-const
// tree gives its body data up to the decoder instead of a copy.
template <class Payload>
void collect_body_text(Payload& part, std::string& plain, std::string& html) {
  // A part that could fill neither side is not decoded at all: the outcome
  // is the same and a large attachment costs nothing.
  const std::string_view mime = part.mime_type ? std::string_view(*part.mime_type) : std::string_view();
  // An empty string means "not found yet", so a filled side is never decoded for again. The prefix
  // test also accepts parameters, as in "text/plain; charset=utf-8". At most one of the two flags
  // can be true.
  const bool wants_plain = plain.empty() && mime.starts_with("text/plain");
  const bool wants_html = html.empty() && mime.starts_with("text/html");
  if ((wants_plain || wants_html) && part.body && part.body->data && !part.body->data->empty()) {
    std::string decoded;
    if constexpr (std::is_const_v<Payload>) {
      decoded = decoded_body_text(*part.body->data);
    } else {
      // The data is taken before decoding, so the part ends up empty even when decoding fails.
      decoded = decoded_body_text(std::exchange(*part.body->data, std::string()));
    }
    // Trimming is only the test for blank text; what is stored keeps its outer white space. A
    // blank or undecodable part leaves its side empty, and a later part can still fill it.
    if (!text::trim_unicode(decoded).empty()) (wants_plain ? plain : html) = std::move(decoded);
  }
  if (part.parts) {
    for (auto& child : *part.parts) collect_body_text(child, plain, html);
  }
}

// Expects a lower-case MIME type and looks for fragments, so "application/x-zip-compressed" gives
// ".zip". An image type without a known fragment, such as "image/svg+xml", gives ".img", and
// "application/octet-stream" gives ".bin".
std::string_view extension_for(std::string_view lower) {
  auto has = [lower](std::string_view what) { return lower.find(what) != std::string_view::npos; };
  if (has("pdf")) return ".pdf";
  if (has("zip")) return ".zip";
  if (has("msword") || has("wordprocessingml")) return ".docx";
  if (has("spreadsheetml")) return ".xlsx";
  if (lower.size() < 6) return ".bin";
  if (lower.starts_with("image/")) {
    if (has("png")) return ".png";
    if (has("jpeg") || has("jpg")) return ".jpg";
    if (has("gif")) return ".gif";
    if (has("webp")) return ".webp";
    return ".img";
  }
  return ".bin";
}

// "%" and two hex digits become that byte; anything else stays.
std::string percent_decode_lenient(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied as it stands. "%E4"
    // gives 14 * 16 + 4 = 228, the byte 0xE4.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view strip_double_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The file name of a Content-Disposition value ("" for none): an RFC 2231
// "filename*=" value first, then a plain "filename=". Keys are found in an
// ASCII-lower-cased copy; the name is cut from the value itself.
std::string disposition_filename(std::string_view value) {
  // Lower-casing ASCII letters keeps the length, so a position found in the copy is valid in
  // `value`.
  const std::string lower = text::ascii_lower(value);
  if (auto at = lower.find("filename*="); at != std::string::npos) {
    // 10 is the length of "filename*=", and the 9 further down that of "filename=".
    std::string_view rest = text::trim_unicode(value.substr(at + 10));
    // The name starts after the two quotes: UTF-8''a%20b.pdf gives "a b.pdf". The charset in front
    // is not consulted; the bytes are read as UTF-8 by lossy_utf8. Without the quotes, or with
    // nothing behind them, the plain form is tried.
    if (auto quotes = rest.find("''"); quotes != std::string_view::npos) {
      std::string_view encoded = text::trim_unicode(rest.substr(quotes + 2));
      encoded = text::trim_unicode(encoded.substr(0, encoded.find(';')));
      encoded = strip_double_quotes(encoded);
      if (!encoded.empty()) {
        std::string name = process_state::lossy_utf8(percent_decode_lenient(encoded));
        if (!name.empty()) return name;
      }
    }
  }
  if (auto at = lower.find("filename="); at != std::string::npos) {
    std::string_view rest = text::trim_unicode(value.substr(at + 9));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      const char quote = rest.front();
      auto close = rest.find(quote, 1);
      if (close == std::string_view::npos) return {};
      // A quoted name ends at its matching quote, so a semicolon inside survives: "a;b.pdf" in
      // quotes gives a;b.pdf. An unquoted name ends at the first semicolon.
      return std::string(text::trim_unicode(rest.substr(1, close - 1)));
    }
    std::string_view name = text::trim_unicode(rest.substr(0, rest.find(';')));
    return std::string(strip_double_quotes(name));
  }
  return {};
}

}  // namespace

void collect_gmail_body_text(const GmailPayload& part, std::string& plain, std::string& html) {
  collect_body_text(part, plain, html);
}

void collect_gmail_body_text(GmailPayload&& part, std::string& plain, std::string& html) {
  // A named rvalue reference is an lvalue of non-const type, so this call selects the form of the
  // walk that empties the data.
  collect_body_text(part, plain, html);
}

void collect_gmail_attachments(const GmailPayload& part, std::vector<FetchedAttachment>& out,
                               std::uint64_t& counter) {
  if (part.parts) {
    for (const auto& child : *part.parts) collect_gmail_attachments(child, out, counter);
  }
  const std::string mime_type = part.mime_type.value_or("application/octet-stream");
  const std::int64_t signed_size = part.body && part.body->size ? *part.body->size : 0;
  // A missing or negative size is recorded as 0.
  const std::uint64_t size = signed_size > 0 ? static_cast<std::uint64_t>(signed_size) : 0;
  const std::optional<std::string> attachment_id = part.body ? part.body->attachment_id : std::nullopt;
  const bool usable_id = attachment_id && !attachment_id->empty();
  auto add = [&](std::string name) { out.push_back({std::move(name), mime_type, attachment_id, size}); };

  // A part with a name is listed whatever its type or size and even without an attachment id; the
  // filters below apply to unnamed parts only.
  if (part.filename) {
    if (auto name = text::trim_unicode(*part.filename); !name.empty()) {
      add(std::string(name));
      return;
    }
  }
  if (part.headers) {
    auto disposition = std::find_if(part.headers->begin(), part.headers->end(), [](const GmailHeader& h) {
      return text::ascii_iequals(h.name, "Content-Disposition");
    });
    if (disposition != part.headers->end()) {
      if (auto name = disposition_filename(disposition->value); !name.empty()) {
        add(std::move(name));
        return;
      }
    }
  }
  if (!usable_id) return;
  const std::string lower = text::ascii_lower(mime_type);
  if (lower.starts_with("text/")) return;
  // Size 0 also stands for an unknown size, so such an image is not taken for a small one and is
  // listed.
  if (lower.starts_with("image/") && signed_size >= 1 && signed_size <= kSmallInlineImageMaxBytes) return;
  // Only made-up names advance the counter: with it at 0, an unnamed "image/png" part of 30000
  // bytes becomes "attachment-1.png", however many named parts came before.
  ++counter;
  add("attachment-" + std::to_string(counter) + std::string(extension_for(lower)));
}

// The bytes are not checked for UTF-8, unlike those of a body text, so binary content comes
// through. The copy is needed because decoding overwrites its input.
std::optional<std::string> decode_gmail_body_data_bytes(std::string_view data) {
  const std::string_view trimmed = text::trim_unicode(data);
  if (trimmed.empty()) return std::nullopt;
  std::string bytes(trimmed);
  if (!base64url::decode_any_alphabet_in_place(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace pimo::mail
