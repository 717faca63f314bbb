// The metadata resource text and the batch wire format: pure functions over
// texts, no state.
#include <charconv>

#include "core/http_client.h"
#include "core/sync_gmail/metadata.h"
#include "core/text.h"

namespace pimo::sync_gmail::metadata {

using sync_types::SyncError;

namespace {

// Each header is asked for with its own repeated parameter. The text starts with "?" because it is
// appended directly after the id's path segment, and every GET written into a batch body carries
// it too.
constexpr std::string_view kMetadataQuery =
    "?format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Subject"
    "&metadataHeaders=Date&metadataHeaders=Message-ID&metadataHeaders=In-Reply-To&metadataHeaders=References"
    "&metadataHeaders=List-Unsubscribe&metadataHeaders=List-ID&metadataHeaders=Authentication-Results";

constexpr std::string_view kCrlf2 = "\r\n\r\n";

// The result is a view into the argument, so no text is copied and it lives only as long as the
// caller's buffer. Blank input gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view strip_leading_crlf(std::string_view s) {
  while (s.starts_with("\r\n")) s.remove_prefix(2);
  return s;
}

// A character below U+0020 or from U+007F to U+009F (in UTF-8, also the
// two-byte forms C2 80 .. C2 9F), or text that is not UTF-8.
bool has_control_character(std::string_view s) {
  // The UTF-8 check must come first: in valid text the byte C2 can only begin a two-byte
  // character, so the pair test below cannot hit the middle of another character.
  if (!text::is_valid_utf8(s)) return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

std::optional<std::uint64_t> parse_unsigned(std::string_view s, bool allow_plus) {
  // from_chars itself accepts no "+" for a number, so at most one is removed here, and only if the
  // caller allows it: "+12" gives 12, "++12" gives none.
  if (allow_plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digits must fill the whole text. "12a", a blank before the number or a value above 64 bits
  // gives none instead of a partial number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The value of the first header line of `head` whose trimmed name equals
// `name` (ASCII case ignored); lines end with LF or CR LF.
template <class Accept>
std::optional<std::string_view> find_header(std::string_view head, std::string_view name, Accept accept) {
  while (!head.empty()) {
    const auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // `head` moves past the line before any `continue` below, so a line without a colon or with
    // another name cannot stall the loop.
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!text::ascii_iequals(trim(line.substr(0, colon)), name)) continue;
    std::string_view value = trim(line.substr(colon + 1));
    // A value that `accept` turns down does not end the search; a later line of the same name can
    // still be taken.
    if (accept(value)) return value;
  }
  return std::nullopt;
}

SyncError parse_error(std::string_view text) { return SyncError::parse(std::string(text)); }

std::string http_code(unsigned status) { return "HTTP " + std::to_string(status); }

}  // namespace

// The classes are string literals, so the view stays valid after the error is destroyed. A new
// error kind falls into the default branch and is not queued until it gets a case here.
std::optional<std::string_view> retryable_failure_class(const SyncError& error) {
  switch (error.kind()) {
    case SyncError::Kind::Network: return "network";
    case SyncError::Kind::RateLimited: return "rate_limited";
    case SyncError::Kind::Db: return "db";
    case SyncError::Kind::Parse: return "parse";
    default: return std::nullopt;
  }
}

bool sendable_message_id(std::string_view message_id) {
  return !message_id.empty() && message_id.size() <= kMaxMessageIdBytes && !has_control_character(message_id);
}

std::string gmail_metadata_request_resource(std::string_view message_id) {
  std::string out = "users/me/messages/";
  out += http_client::path_segment(message_id);
  out += kMetadataQuery;
  return out;
}

std::expected<std::string, SyncError> build_gmail_metadata_batch_body(std::span<const std::string> ids,
                                                                      std::string_view boundary) {
  // A wrong number of ids gives an Other error, for which `retryable_failure_class` has no class,
  // while an unsendable id below gives Parse, which has one.
  if (ids.empty() || ids.size() > kMaxBatchIds) {
    return std::unexpected(SyncError::other("Gmail metadata batch size is outside the supported range"));
  }
  std::string out;
  // This is only a capacity estimate; longer ids still fit because the string grows.
  out.reserve(384 * ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    if (!sendable_message_id(id)) {
      return std::unexpected(parse_error("Gmail metadata batch contains an invalid message identity"));
    }
    out += "--";
    out += boundary;
    // The id's index is its identity in the batch: request part 3 carries <pimo-3>, and the answer
    // is matched to ids[3] through <response-pimo-3>. Changing this prefix means changing the
    // prefix and the offsets in `parse_gmail_metadata_batch_response`.
    out += "\r\nContent-Type: application/http\r\nContent-ID: <pimo-";
    out += std::to_string(i);
    out += ">\r\n\r\nGET /gmail/v1/";
    out += gmail_metadata_request_resource(id);
    out += " HTTP/1.1\r\nAccept: application/json\r\n\r\n";
  }
  // The trailing "--" marks the end of the multipart body; the answer's reader relies on the same
  // mark.
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

std::expected<std::string, SyncError> parse_gmail_batch_boundary(std::string_view content_type) {
  const auto semi = content_type.find(';');
  if (!text::ascii_iequals(trim(content_type.substr(0, semi)), "multipart/mixed")) {
    return std::unexpected(parse_error("metadata batch response is not multipart"));
  }
  // Without a semicolon `rest` is empty, the loop runs once, finds no "=" and the function ends
  // with the "no boundary" error.
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : content_type.substr(semi + 1);
  while (true) {
    const auto next = rest.find(';');
    std::string_view parameter = rest.substr(0, next);
    const auto eq = parameter.find('=');
    if (eq != std::string_view::npos && text::ascii_iequals(trim(parameter.substr(0, eq)), "boundary")) {
      // Blanks go first so that the quotes are outermost: ` boundary="abc" ` gives abc. The first
      // boundary parameter decides; if it is unusable, later ones are not tried.
      std::string_view value = trim(parameter.substr(eq + 1));
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      bool usable = !value.empty() && value.size() <= kMaxBoundaryBytes && !has_control_character(value);
      // The control check already refuses tabs and line breaks, but a plain space is no control
      // character and needs this test.
      for (unsigned char b : value) usable = usable && !is_white_space(b);
      if (!usable) return std::unexpected(parse_error("metadata batch response has an invalid boundary"));
      return std::string(value);
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return std::unexpected(parse_error("metadata batch response has no boundary"));
}

// Parts are placed by their Content-ID, not by their position, so the server may answer in any
// order. An HTTP error inside a part becomes that id's outcome, whereas broken framing, a bad
// identity or invalid JSON fails everything.
std::expected<BatchAnswer, SyncError> parse_gmail_metadata_batch_response(std::string_view body,
                                                                          std::string_view boundary,
                                                                          std::span<const std::string> ids) {
  if (!text::is_valid_utf8(body)) return std::unexpected(parse_error("metadata batch response is not UTF-8"));
  const std::string delimiter = "--" + std::string(boundary);
  // An empty slot means "not answered yet". That exposes both a second answer for one id and an id
  // without an answer.
  std::vector<std::optional<MetadataOutcome>> slots(ids.size());
  std::optional<retry::Duration> largest_wait;

  // Text before the first delimiter is skipped. If there is no delimiter, the loop never runs and
  // `closed` stays false, which fails the answer.
  std::size_t at = body.find(delimiter);
  bool closed = false;
  while (at != std::string_view::npos) {
    const std::size_t start = at + delimiter.size();
    const std::size_t end = body.find(delimiter, start);
    std::string_view piece = strip_leading_crlf(body.substr(start, end == std::string_view::npos ? end : end - start));
    // The position advances before the `continue` below; otherwise an empty piece would be read
    // forever.
    at = end;
    // The closing delimiter has "--" right after the boundary. Whatever follows it is ignored.
    if (piece.starts_with("--")) {
      closed = true;
      break;
    }
    if (piece.empty()) continue;

    const auto split = piece.find(kCrlf2);
    if (split == std::string_view::npos) return std::unexpected(parse_error("metadata batch part has no nested response"));
    const std::string_view headers = piece.substr(0, split);
    const std::string_view content = strip_leading_crlf(piece.substr(split + kCrlf2.size()));

    auto content_id = find_header(headers, "Content-ID", [](std::string_view) { return true; });
    std::optional<std::uint64_t> position;
    if (content_id && content_id->starts_with("<response-pimo-") && content_id->ends_with('>')) {
      // "<response-pimo-" is 15 characters and ">" one more. "<response-pimo-12>" has 18, so 2
      // characters are taken from offset 15: "12". The prefix does not end in ">", so the size is
      // at least 16 and the subtraction cannot wrap.
      std::string_view digits = content_id->substr(15, content_id->size() - 16);
      position = parse_unsigned(digits, true);
    }
    if (!position) return std::unexpected(parse_error("metadata batch part has no valid content identity"));
    // The range test must stand before the slot access, since the number comes from the server.
    if (*position >= ids.size() || slots[*position]) {
      return std::unexpected(parse_error("metadata batch response has an invalid content identity"));
    }

    const auto head_end = content.find(kCrlf2);
    if (head_end == std::string_view::npos) {
      return std::unexpected(parse_error("metadata batch nested response is incomplete"));
    }
    const std::string_view head = content.substr(0, head_end);
    const std::string_view nested_body = content.substr(head_end + kCrlf2.size());
    // The part's content is a whole HTTP response of its own: status line, headers, blank line,
    // body.
    std::string_view status_line = head.substr(0, head.find('\n'));
    if (status_line.ends_with('\r')) status_line.remove_suffix(1);
    std::optional<std::uint64_t> status;
    {
      std::size_t i = 0;
      auto skip_space = [&] {
        while (i < status_line.size() && is_white_space(static_cast<unsigned char>(status_line[i]))) ++i;
      };
      auto word = [&] {
        const std::size_t from = i;
        while (i < status_line.size() && !is_white_space(static_cast<unsigned char>(status_line[i]))) ++i;
        return status_line.substr(from, i - from);
      };
      skip_space();
      (void)word();
      skip_space();
      // The first word, the protocol version, is skipped unchecked and the second is the status:
      // "HTTP/1.1 200 OK" gives 200.
      std::string_view second = word();
      status = parse_unsigned(second, false);
      // Larger numbers count as no status, so the cast to unsigned below loses nothing.
      if (status && *status > 0xFFFF) status.reset();
    }
    if (!status) return std::unexpected(parse_error("metadata batch nested response has no status"));
    const auto code = static_cast<unsigned>(*status);

    auto& slot = slots[*position];
    if (code >= 200 && code <= 299) {
      auto message = read_metadata_message(trim(nested_body));
      if (!message) return std::unexpected(parse_error("metadata batch message is invalid JSON"));
      // The message must name the id that its slot stands for; otherwise one message's metadata
      // would be returned as another's.
      if (message->id != ids[*position]) {
        return std::unexpected(parse_error("metadata batch response identity does not match its request"));
      }
      slot.emplace(std::move(*message));
    } else if (code == 404) {
      slot.emplace(std::unexpected(SyncError::history_gone()));
    } else if (code == 401 || code == 403) {
      slot.emplace(std::unexpected(SyncError::auth_denied(http_code(code))));
    } else if (code == 429 || code == 408 || (code >= 500 && code <= 599)) {
      // Only 429 counts as rate limiting; 408 and 5xx become Network errors that carry the code as
      // text.
      slot.emplace(std::unexpected(code == 429 ? SyncError::rate_limited() : SyncError::network(http_code(code))));
      std::optional<retry::Duration> wait;
      (void)find_header(head.substr(status_line.size()), "retry-after", [&](std::string_view value) {
        wait = retry::parse_retry_after(value);
        return wait.has_value();
      });
      // One wait serves the whole answer: parts asking for 2 s and 7 s give 7 s.
      if (wait && (!largest_wait || *wait > *largest_wait)) largest_wait = wait;
    } else {
      slot.emplace(std::unexpected(SyncError::other(http_code(code))));
    }
  }
  // Even with every slot filled, an answer without the closing delimiter is refused, as its last
  // part may be cut short.
  if (!closed) return std::unexpected(parse_error("metadata batch response is incomplete"));
  BatchAnswer answer;
  answer.outcomes.reserve(slots.size());
  for (auto& slot : slots) {
    // One unanswered id fails the answer, so on success outcomes[i] belongs to ids[i] for every
    // index.
    if (!slot) return std::unexpected(parse_error("metadata batch response is incomplete"));
    answer.outcomes.push_back(std::move(*slot));
  }
  answer.server_wait = largest_wait;
  return answer;
}

}  // namespace pimo::sync_gmail::metadata
