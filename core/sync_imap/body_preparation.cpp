/*
 * Turns a fetched IMAP body into the text, HTML, attachments and size of a MaterializedImapBody,
 * and turns a failed fetch into a SyncError, a code string and a diagnostics record. Display parts
 * are each wrapped in a small MIME header and decoded by GMime, while a raw source is parsed as
 * one whole message. On the failure side, the logging function gets its string code from the error
 * text or kind, and a second table maps that string to a diagnostics enum. The two tables are tied
 * together by spelling alone, so a renamed code must change in both.
 */
#include "core/sync_imap/body_preparation.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "core/logging.h"
#include "core/mime_headers.h"
#include "core/remote_content.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_runtime_diagnostics.h"
#include "core/text.h"

namespace pimo::sync_imap {

namespace {

using imap_client::ImapError;
using imap_client::ImapErrorKind;
using mime_headers::Owned;
using sync_types::SyncError;
namespace diagnostics = sync_runtime_diagnostics;

using Prepared = std::expected<MaterializedImapBody, std::string>;

Prepared failed(std::string_view text) { return std::unexpected(std::string(text)); }

// RFC 7230 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// synthetic_part pastes these values into header lines without escaping. The token set has no CR,
// LF, quote, semicolon or space, so an accepted value cannot end its header line or its quoted
// string. An empty value is refused: a charset that is present but empty fails the part, while the
// caller lets an empty transfer encoding through.
bool safe_metadata(std::string_view value) {
  return !value.empty() && value.size() <= kDisplayMetadataLimitBytes && std::ranges::all_of(value, is_token_char);
}

// A header block naming the part's type, charset and transfer encoding,
// followed by the part's bytes as sent.
std::string synthetic_part(const imap_client::FetchedDisplayPart& part) {
  // Relies on the checks in from_display_parts having run first: the type is text/html or
  // text/plain in some letter case, and the other values are tokens. The blank line ends the
  // header block; without it the first body bytes would be read as headers.
  std::string out = "Content-Type: " + part.mime_type;
  if (part.charset && !part.charset->empty()) out += "; charset=\"" + *part.charset + "\"";
  if (!part.transfer_encoding.empty()) out += "\r\nContent-Transfer-Encoding: " + part.transfer_encoding;
  out += "\r\n\r\n";
  out += part.bytes;
  return out;
}

Prepared from_display_parts(const imap_client::FetchedDisplayParts& fetched) {
  MaterializedImapBody body;
  // Counts over all parts, so many small parts cannot pass a limit that one large part would
  // break. A total of exactly 16,777,216 bytes is accepted and one more fails; the newlines added
  // between parts are not counted.
  std::uint64_t decoded_total = 0;
  for (const auto& part : fetched.parts) {
    const bool html = text::ascii_iequals(part.mime_type, "text/html");
    if (!html && !text::ascii_iequals(part.mime_type, "text/plain"))
      return failed("IMAP BODYSTRUCTURE contained a non-display MIME type");
    if ((part.charset && !safe_metadata(*part.charset)) ||
        (!part.transfer_encoding.empty() && !safe_metadata(part.transfer_encoding)))
      return failed("IMAP BODYSTRUCTURE contained unsafe display metadata");

    const std::string source = synthetic_part(part);
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(source.data(), source.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    Owned<GMimeObject> parsed(g_mime_parser_construct_part(parser.ptr, nullptr));
    if (parsed.ptr == nullptr || !GMIME_IS_TEXT_PART(parsed.ptr))
      return failed("IMAP display body is not valid MIME");
    std::string decoded;
    // A part without a content object is not an error: decoded stays empty and adds nothing. The
    // text getter returns an allocated string, which is copied and then released with g_free.
    if (g_mime_part_get_content(GMIME_PART(parsed.ptr)) != nullptr) {
      char* raw = g_mime_text_part_get_text(GMIME_TEXT_PART(parsed.ptr));
      if (raw == nullptr) return failed("IMAP display body could not be decoded");
      decoded = raw;
      g_free(raw);
    }
    // A charset the converter does not know leaves the bytes as they were.
    if (!text::is_valid_utf8(decoded)) return failed("IMAP display body could not be decoded");

    decoded_total += decoded.size();
    if (decoded_total > kDecodedDisplayBodyLimitBytes)
      return failed("decoded IMAP display body exceeds the supported size limit");
    std::string& into = html ? body.body_html : body.body_text;
    // Joins parts of the same kind in their fetched order and puts a newline only between
    // non-empty ones. Plain parts "a", "" and "b" give "a\nb", with no blank line for the empty
    // part.
    if (!into.empty() && !decoded.empty()) into += '\n';
    into += decoded;
  }
  // These come straight from the fetch and not from parsing. This path sets no
  // remote_content_auth_concern, because display parts bring no message headers to judge.
  body.attachments = fetched.attachments;
  body.rfc822_size = fetched.rfc822_size;
  return body;
}

Prepared from_raw_source(const imap_client::FetchedRawSource& fetched) {
  if (fetched.bytes.empty()) return failed("IMAP raw source was empty");
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(fetched.bytes.data(), fetched.bytes.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
  Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.ptr, nullptr));
  if (message.ptr == nullptr) return failed("IMAP raw source is not valid MIME");

  MaterializedImapBody body;
  auto bodies = message_content::collect_body_parts(message.ptr);
  body.body_text = std::move(bodies.text);
  body.body_html = std::move(bodies.html);
  message_content::collect_attachment_parts(message.ptr, body.attachments);
  // The size field has 32 bits, so the check must precede the cast. A source of 4,294,967,296
  // bytes would otherwise be stored as size 0.
  if (fetched.bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return failed("IMAP raw source size exceeds u32");
  body.rfc822_size = static_cast<std::uint32_t>(fetched.bytes.size());

  // Walks the header list by index because a message can hold several fields of this name, and the
  // verdict needs all of them in order. Names are compared without regard to ASCII case, and a
  // field without a value is kept as an empty string.
  std::vector<std::string> results;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.ptr));
  const int count = headers != nullptr ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    if (name == nullptr || !text::ascii_iequals(name, "Authentication-Results")) continue;
    const char* value = g_mime_header_get_value(header);
    results.emplace_back(value != nullptr ? value : "");
  }
  body.remote_content_auth_concern = remote_content::authentication_results_verdict(results);
  return body;
}

// Codes absent from the table fall back to protocol: PROTOCOL_OTHER, PARTIAL_COMMAND_REJECTED,
// PARTIAL_STATUS_REJECTED and FULL_SOURCE_INVALID all end there. Both size codes share one enum
// value, so the record alone cannot tell them apart, but the log line can.
diagnostics::SyncFailureCode diagnostics_code(std::string_view code) {
  using C = diagnostics::SyncFailureCode;
  static constexpr std::pair<std::string_view, C> kCodes[] = {
      {"NETWORK", C::network},
      {"AUTH", C::authentication},
      {"UNSUPPORTED", C::unsupported},
      {"LOCAL_STORAGE", C::local_storage},
      {"TARGET_CHANGED", C::target_changed},
      {"INCOMPLETE_SNAPSHOT", C::incomplete},
      {"UIDVALIDITY_MISMATCH", C::uid_validity_mismatch},
      {"RESPONSE_UID_MISMATCH", C::response_uid_mismatch},
      {"PARTIAL_ORIGIN_INVALID", C::body_origin_invalid},
      {"RFC822_SIZE_INVALID", C::body_size_mismatch},
      {"BODYSTRUCTURE_SIZE_MISMATCH", C::body_size_mismatch},
  };
  for (auto [name, value] : kCodes)
    if (name == code) return value;
  return C::protocol;
}

}  // namespace

Prepared prepare_materialized_imap_body(const imap_client::FetchedImapBody& fetched) {
  // Must come before either path, since both create GMime streams and parsers at once.
  mime_headers::ensure_gmime();
  if (const auto* parts = std::get_if<imap_client::FetchedDisplayParts>(&fetched.content))
    return from_display_parts(*parts);
  return from_raw_source(std::get<imap_client::FetchedRawSource>(fetched.content));
}

// Incomplete snapshots and changed targets become network errors with a fixed text, and the
// original message is dropped. The other kinds pass their message on. The return after the switch
// covers a value outside the listed kinds.
SyncError map_imap_body_error(const ImapError& error) {
  switch (error.kind) {
    case ImapErrorKind::Network: return SyncError::network(error.message);
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled: return SyncError::auth_denied(error.message);
    case ImapErrorKind::IncompleteSnapshot: return SyncError::network("BODY_FETCH_INCOMPLETE_RESPONSE");
    case ImapErrorKind::Protocol: return SyncError::parse(error.message);
    case ImapErrorKind::TargetChanged: return SyncError::network("BODY_FETCH_TARGET_CHANGED");
    case ImapErrorKind::UnsupportedMutation: return SyncError::other(error.message);
    case ImapErrorKind::LocalStorage: return SyncError::db(error.message);
  }
  return SyncError::other(error.message);
}

std::string_view imap_body_failure_code(const ImapError& error) {
  // The first text that the failure contains decides.
  static constexpr std::pair<std::string_view, std::string_view> kByText[] = {
      {"UIDVALIDITY mismatch", "UIDVALIDITY_MISMATCH"},
      {"unexpected UID", "RESPONSE_UID_MISMATCH"},
      {"BODYSTRUCTURE size", "BODYSTRUCTURE_SIZE_MISMATCH"},
      {"partial body failed:", "PARTIAL_COMMAND_REJECTED"},
      {"partial body was rejected", "PARTIAL_STATUS_REJECTED"},
      {"body origin", "PARTIAL_ORIGIN_INVALID"},
      {"full raw source", "FULL_SOURCE_INVALID"},
      {"RFC822.SIZE", "RFC822_SIZE_INVALID"},
  };
  // The text is searched before the kind is looked at, so a Network error saying "UIDVALIDITY
  // mismatch" gives UIDVALIDITY_MISMATCH and not NETWORK. Table order settles messages with two
  // matches: one naming both "BODYSTRUCTURE size" and "RFC822.SIZE" gives
  // BODYSTRUCTURE_SIZE_MISMATCH. The search is case-sensitive, so rewording an error message can
  // change its code.
  for (auto [needle, code] : kByText)
    if (error.message.find(needle) != std::string::npos) return code;
  switch (error.kind) {
    case ImapErrorKind::Network: return "NETWORK";
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled: return "AUTH";
    case ImapErrorKind::IncompleteSnapshot: return "INCOMPLETE_SNAPSHOT";
    case ImapErrorKind::Protocol: return "PROTOCOL_OTHER";
    case ImapErrorKind::TargetChanged: return "TARGET_CHANGED";
    case ImapErrorKind::UnsupportedMutation: return "UNSUPPORTED";
    case ImapErrorKind::LocalStorage: return "LOCAL_STORAGE";
  }
  return "PROTOCOL_OTHER";
}

void log_imap_body_fetch_error(const ImapError& error, std::uint64_t attempt, bool retryable) {
  const std::string_view code = imap_body_failure_code(error);
  // Clamped before narrowing, so a huge attempt number is recorded as 4,294,967,295 instead of
  // wrapping to a small one.
  const auto recorded_attempt =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(attempt, std::numeric_limits<std::uint32_t>::max()));
  diagnostics::record_failure(diagnostics::SyncFailureStage::body, diagnostics_code(code), 0, recorded_attempt);
  // Used only for the log line; nothing is retried here. With a limit of 2, a retryable first
  // attempt logs true and the second logs false.
  const bool will_retry = attempt < kImapBodyMaxAttempts && retryable;
  logging::logger("pimo::mail::body")
      .warn("IMAP body materialization attempt failed error_class=IMAP_BODY_MATERIALIZATION imap_error_kind={} "
            "diagnostic_code={} attempt={} max_attempts={} will_retry={}",
            imap_client::kind_name(error.kind), code, attempt, kImapBodyMaxAttempts, will_retry);
}

}  // namespace pimo::sync_imap
