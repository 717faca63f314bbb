// The "search.query" request: its validation, the query language (free
// text and key:value filters), the query digest and the cursor texts with
// the proof that a cursor belongs to the request it came back with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/search.h"

namespace pimo::search {

// Largest trimmed query, in UTF-8 bytes.
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::uint64_t kMaxSearchLimit = 100;
inline constexpr std::uint8_t kSearchCursorVersion = 2;

// The parsed query. Values keep their letter case except folder (ASCII
// lowered); the last occurrence of a key wins; terms keep query order.
struct SearchFilters {
  std::optional<std::int64_t> after;   // epoch ms of 00:00 UTC, inclusive
  std::optional<std::int64_t> before;  // epoch ms of 00:00 UTC, exclusive
  std::vector<std::string> terms;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<std::string> folder;
  std::optional<std::string> label;
  std::optional<std::string> after_raw;
  std::optional<std::string> before_raw;
  std::optional<bool> unread;
  std::optional<bool> starred;
  std::optional<bool> has_attachment;
  bool operator==(const SearchFilters&) const = default;
};

struct SearchRequest {
  std::string account_id;  // trimmed, never empty
  std::string query;       // trimmed, 1..4096 bytes
  SearchFilters filters;
  std::uint64_t limit = 0;  // 1..100
  std::optional<SearchCursor> cursor;  // proven to belong to the request
};

// A refused request: the providerCode and the debugMessage of the reply.
struct RequestFailure {
  std::string provider_code;
  std::string message;
  bool operator==(const RequestFailure&) const = default;
};

inline constexpr std::string_view kCursorMismatch = "search cursor does not belong to this account, query or source";

// The checks of the params in order; the first failure ends them.
std::expected<SearchRequest, RequestFailure> parse_request(const nlohmann::json& params);

// The query language over a trimmed query; fails only on a date value.
std::expected<SearchFilters, std::string> parse_search_filters(std::string_view query);

// Epoch milliseconds of 00:00 UTC of a YYYY-MM-DD day (parts may carry one
// leading "+" and leading zeros); none for anything else, a day the
// month does not have, or a value past signed 64 bits.
std::optional<std::int64_t> parse_search_date(std::string_view text);

// 64 lower-case hex digits: SHA-256 of "pimo-mail-search-v1", 0, the
// account id, 0, the query (both trimmed by the caller).
std::string query_digest(std::string_view account_id, std::string_view query);

// The wire text of a cursor, or "encode search cursor: " + the reason.
std::expected<std::string, std::string> encode_cursor(const SearchCursor& cursor);
// The cursor of a wire text, or one of the three refusal texts (size,
// Base64url, payload).
std::expected<SearchCursor, std::string> decode_cursor(std::string_view text);
// Whether a decoded cursor belongs to the trimmed account id and query:
// version 2, the same account, the same digest and a well-formed position.
bool cursor_belongs(const SearchCursor& cursor, std::string_view account_id, std::string_view query);

// A cursor of the current request at `position`.
SearchCursor make_cursor(std::string_view account_id, std::string_view query, SearchCursorPosition position);

}  // namespace pimo::search
