// Mail search: the records of the search cursor and of the body-index
// cursor, and their opaque texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/record.h"

namespace pimo::search {

// Which search produced a page.
enum class SearchCursorSource : std::uint8_t { local, gmail, imap };

const record::Enumeration<SearchCursorSource>& record_enum(record::Tag<SearchCursorSource>);

// The source word -> source; anything else fails with
// "unknown variant `w`, expected one of `local`, `gmail`, `imap`".
record::Result<SearchCursorSource> read_search_cursor_source(std::string_view word);

// Position keys of each source (snake_case, unknown keys skipped).
struct LocalSearchPosition {
  std::int64_t before_internal_ts = 0;
  std::string before_thread_id;
  bool operator==(const LocalSearchPosition&) const = default;
};
struct GmailSearchPosition {
  std::string page_token;
  bool operator==(const GmailSearchPosition&) const = default;
};
struct ImapSearchPosition {
  std::uint64_t mailbox_index = 0;
  std::optional<std::uint32_t> before_uid;
  std::optional<std::uint32_t> mailbox_uid_validity;
  std::string mailboxes_sha256;
  bool client_filtered_headers = false;
  bool operator==(const ImapSearchPosition&) const = default;
};

const record::Schema<LocalSearchPosition>& record_schema(record::Tag<LocalSearchPosition>);
const record::Schema<GmailSearchPosition>& record_schema(record::Tag<GmailSearchPosition>);
const record::Schema<ImapSearchPosition>& record_schema(record::Tag<ImapSearchPosition>);

using SearchCursorPosition = std::variant<LocalSearchPosition, GmailSearchPosition, ImapSearchPosition>;

// The cursor of "search.query": one JSON object holding the common keys
// ("version", "accountId", "querySha256", "source") and the position keys
// that "source" selects. Object form only.
struct SearchCursor {
  std::uint8_t version = 0;
  std::string account_id;
  std::string query_sha256;
  SearchCursorPosition position;

  SearchCursorSource source() const { return static_cast<SearchCursorSource>(position.index()); }
  bool operator==(const SearchCursor&) const = default;
};

// The payload of a signed body-index cursor; written compactly in declared
// order, so equal values give equal bytes.
struct BodyIndexCursor {
  std::uint8_t version = 0;
  std::string account_id;
  std::string range_sha256;
  std::uint64_t mailbox_index = 0;
  std::optional<std::uint32_t> before_uid;
  std::optional<std::uint32_t> mailbox_uid_validity;
  std::string mailboxes_sha256;
  std::uint64_t processed_candidates = 0;
  std::uint64_t failed_candidates = 0;
  std::uint64_t scoped_bytes = 0;
  std::uint64_t estimated_transfer_bytes = 0;

  bool operator==(const BodyIndexCursor&) const = default;
};

const record::Schema<BodyIndexCursor>& record_schema(record::Tag<BodyIndexCursor>);

// The record whose text is the body-index cursor: the payload and the
// lower-case hexadecimal HMAC-SHA-256 of body_index_cursor_json(payload).
struct SignedBodyIndexCursor {
  BodyIndexCursor payload;
  std::string mac;

  bool operator==(const SignedBodyIndexCursor&) const = default;
};

const record::Schema<SignedBodyIndexCursor>& record_schema(record::Tag<SignedBodyIndexCursor>);

// Compact JSON of the payload, keys in declared order (the bytes the MAC covers).
std::string body_index_cursor_json(const BodyIndexCursor& cursor);

// Cursor texts: base64url without padding of the compact JSON, at most
// kMaxCursorTextLength characters (longer texts are refused before decoding).
inline constexpr std::size_t kMaxCursorTextLength = 8192;

std::string encode_search_cursor(const SearchCursor& cursor);
std::expected<SearchCursor, std::string> decode_search_cursor(std::string_view text);
std::string encode_body_index_cursor(const SignedBodyIndexCursor& cursor);
std::expected<SignedBodyIndexCursor, std::string> decode_body_index_cursor(std::string_view text);

}  // namespace pimo::search

namespace pimo::record {

template <>
struct Codec<search::SearchCursor> {
  static bool read(Reader& r, search::SearchCursor& out);
  static void write(Writer& w, const search::SearchCursor& cursor);
};

}  // namespace pimo::record
