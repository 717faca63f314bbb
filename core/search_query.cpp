/*
 * Checks the parameters of a search request and reads its query text, and ties paging cursors to
 * the search that made them. parse_request trims and bounds the fields, has parse_search_filters
 * split the query into tokens and sort them into filters and free text, and looks at the cursor
 * last, since that check needs the account and query. Cursors are made with a digest of account
 * and query, and the same digest is recomputed when one comes back. Failures are returned as
 * values, with a code for the request and plain text for the helpers.
 */
#include "core/search_query.h"

#include <array>
#include <limits>
#include <utility>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::search {

namespace {

// Goes into every query digest, so changing it makes cursors already handed out fail
// cursor_belongs.
constexpr std::string_view kDigestTag = "pimo-mail-search-v1";

// Quotes only switch white space splitting off and on and are dropped from the token: from:"Ann
// Lee" budget gives the tokens from:Ann Lee and budget. An unclosed quote runs to the end of the
// query, and an empty pair yields no token.
std::vector<std::string> split_query_tokens(std::string_view query) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for (std::size_t pos = 0; pos < query.size();) {
    if (query[pos] == '"') {
      quoted = !quoted;
      ++pos;
      continue;
    }
    if (!quoted) {
      if (const std::size_t n = text::unicode_white_space_length(query, pos); n > 0) {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
        pos += n;
        continue;
      }
    }
    current.push_back(query[pos++]);
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// So 2000 and 2024 are leap years and 1900 is not.
bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so the caller has to check that it lies in 1 to 12 first.
std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::array<std::int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the civil date (400-year eras of 146,097 days),
// wide enough for any signed 64-bit year.
__int128 search_days_from_civil(__int128 year, __int128 month, __int128 day) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so 399 is subtracted from a negative year to round down: -1
  // falls in era -1 as year 399.
  const __int128 era = (year >= 0 ? year : year - 399) / 400;
  const __int128 year_of_era = year - era * 400;
  // For 1970-01-01 the shifted year is 1969, giving era 4, year 369 and day 306. The day of the
  // era is then 135,080, and 4 * 146,097 + 135,080 - 719,468 is 0.
  const __int128 day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const __int128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

// Values above the signed maximum are refused, because the cast would make them negative.
std::optional<std::int64_t> signed_part(std::string_view text) {
  const auto value = text::parse_plus_decimal(text);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

RequestFailure request_refusal(std::string code, std::string message) { return {std::move(code), std::move(message)}; }

// Whether a JSON number is a whole number written without sign or
// fraction (nlohmann keeps 5.0 as a float).
std::optional<std::uint64_t> whole_limit(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Covers non-negative numbers stored as signed, as happens with JSON values built in code;
  // nlohmann's parser stores those as unsigned.
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// The pointer refers into params and is valid only while that object lives unchanged. Parameters
// that are not an object read as if the key were missing.
const nlohmann::json* request_member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// A missing key, a value of another type and a blank string all give nullopt, so the caller
// reports them alike.
std::optional<std::string> trimmed_string(const nlohmann::json& params, std::string_view key) {
  const auto* value = request_member(params, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed(text::trim_unicode(value->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Gives midnight UTC in milliseconds: 2024-03-05 is day 19,787, or 1,709,596,800,000.
std::optional<std::int64_t> parse_search_date(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = text.find('-', start);
    const std::string_view part = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // The count is tested before the write, so a fourth part cannot run past the array. Refusing
    // empty parts also rules out a leading minus sign.
    if (count == parts.size() || part.empty()) return std::nullopt;
    parts[count++] = part;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  const auto year = signed_part(parts[0]);
  const auto month = signed_part(parts[1]);
  const auto day = signed_part(parts[2]);
  if (!year || !month || !day) return std::nullopt;
  // The month test has to come before days_in_month, which relies on the short circuit for its
  // table index.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // The product is taken in 128 bits, as a very large year would overflow 64 bits before the range
  // check could see it.
  const __int128 ms = search_days_from_civil(*year, *month, *day) * 86'400'000;
  if (ms > std::numeric_limits<std::int64_t>::max() || ms < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(ms);
}

// A repeated filter overwrites the earlier one, so from:ann from:bob searches for bob. Tokens that
// fit no filter are kept whole as free text.
std::expected<SearchFilters, std::string> parse_search_filters(std::string_view query) {
  SearchFilters filters;
  for (auto& token : split_query_tokens(query)) {
    // Only the first colon separates, so subject:a:b has the value a:b.
    const std::size_t colon = token.find(':');
    if (colon == std::string::npos) {
      filters.terms.push_back(std::move(token));
      continue;
    }
    const std::string key = text::ascii_lower(std::string_view(token).substr(0, colon));
    std::string value(text::trim_unicode(std::string_view(token).substr(colon + 1)));
    if (value.empty()) {
      filters.terms.push_back(std::move(token));
      continue;
    }
    bool known = true;
    if (key == "from") {
      filters.from = std::move(value);
    } else if (key == "to") {
      filters.to = std::move(value);
    } else if (key == "subject") {
      filters.subject = std::move(value);
    } else if (key == "label") {
      filters.label = std::move(value);
    } else if (key == "in" || key == "folder") {
      filters.folder = text::ascii_lower(value);
    } else if (key == "after" || key == "before") {
      const auto ms = parse_search_date(value);
      // A bad date fails the whole query, unlike an unknown is: or has: value, which becomes free
      // text.
      if (!ms) return std::unexpected(key + ": expects a valid YYYY-MM-DD date, got " + value);
      (key == "after" ? filters.after : filters.before) = *ms;
      (key == "after" ? filters.after_raw : filters.before_raw) = std::move(value);
    } else if (key == "is") {
      if (text::ascii_iequals(value, "read")) {
        filters.unread = false;
      } else if (text::ascii_iequals(value, "unread")) {
        filters.unread = true;
      } else if (text::ascii_iequals(value, "starred")) {
        filters.starred = true;
      } else if (text::ascii_iequals(value, "unstarred")) {
        filters.starred = false;
      } else {
        known = false;
      }
    } else if (key == "has") {
      if (text::ascii_iequals(value, "attachment")) {
        filters.has_attachment = true;
      } else if (text::ascii_iequals(value, "no-attachment")) {
        filters.has_attachment = false;
      } else {
        known = false;
      }
    } else {
      known = false;
    }
    // The value was a copy, so the token is still intact here and re:invoice is searched for as
    // typed.
    if (!known) filters.terms.push_back(std::move(token));
  }
  return filters;
}

// The checks run in a fixed order and the first failure decides the code.
std::expected<SearchRequest, RequestFailure> parse_request(const nlohmann::json& params) {
  SearchRequest request;
  auto account = trimmed_string(params, "accountId");
  if (!account) {
    return std::unexpected(
        request_refusal("SEARCH_ACCOUNT_REQUIRED", "accountId is required; search never falls back to another account"));
  }
  request.account_id = std::move(*account);
  auto query = trimmed_string(params, "query");
  if (!query) {
    return std::unexpected(
        request_refusal("SEARCH_QUERY_REQUIRED", "query must contain at least one non-whitespace character"));
  }
  request.query = std::move(*query);
  if (request.query.size() > kMaxQueryBytes) {
    return std::unexpected(request_refusal("SEARCH_QUERY_TOO_LARGE", "query exceeds 4096 UTF-8 bytes"));
  }
  // The view is given its length of 3 because the set starts with a NUL, which would otherwise end
  // it at once.
  if (request.query.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return std::unexpected(request_refusal("SEARCH_QUERY_INVALID", "query contains a forbidden control character"));
  }
  auto filters = parse_search_filters(request.query);
  if (!filters) return std::unexpected(request_refusal("SEARCH_QUERY_INVALID", std::move(filters.error())));
  request.filters = std::move(*filters);

  const auto limit = whole_limit(request_member(params, "limit"));
  // There is no default: a missing limit is refused just like 0, 101 or 5.0.
  if (!limit || *limit < 1 || *limit > kMaxSearchLimit) {
    return std::unexpected(request_refusal("SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"));
  }
  request.limit = *limit;

  const auto* cursor = request_member(params, "cursor");
  // An absent, null or empty cursor means the first page, so the empty nextCursor of a last page
  // is accepted as well.
  if (cursor == nullptr || cursor->is_null()) return request;
  if (!cursor->is_string()) return std::unexpected(request_refusal("SEARCH_CURSOR_INVALID", "cursor must be a string"));
  const auto& cursor_text = cursor->get_ref<const std::string&>();
  if (cursor_text.empty()) return request;
  auto decoded = decode_cursor(cursor_text);
  if (!decoded) return std::unexpected(request_refusal("SEARCH_CURSOR_INVALID", std::move(decoded.error())));
  if (!cursor_belongs(*decoded, request.account_id, request.query)) {
    return std::unexpected(request_refusal("SEARCH_CURSOR_MISMATCH", std::string(kCursorMismatch)));
  }
  request.cursor = std::move(*decoded);
  return request;
}

// The exact text counts: from:Ann and from:ann give different digests, although the local search
// ignores that difference in case.
std::string query_digest(std::string_view account_id, std::string_view query) {
  return blob_store::tagged_digest_hex(kDigestTag, {account_id, query});
}

// Applies the same size limit as decode_cursor, so a cursor that would be refused there for its
// length is not handed out.
std::expected<std::string, std::string> encode_cursor(const SearchCursor& cursor) {
  std::string text = encode_search_cursor(cursor);
  if (text.size() > kMaxCursorTextLength) {
    return std::unexpected("encode search cursor: the text exceeds the maximum encoded size");
  }
  return text;
}

std::expected<SearchCursor, std::string> decode_cursor(std::string_view text) {
  // Checked before decoding, so oversized input costs no decoding work.
  if (text.size() > kMaxCursorTextLength) return std::unexpected("search cursor exceeds the maximum encoded size");
  const auto bytes = base64url::decode(text);
  if (!bytes) return std::unexpected("search cursor is not valid Base64url");
  auto cursor = record::read<SearchCursor>(*bytes);
  if (!cursor) return std::unexpected("search cursor payload is invalid");
  return std::move(*cursor);
}

// Decoding proves only the format; this ties the cursor to the current version, account and query.
// Positions are checked for shape alone: a non-empty thread id or page token, or a digest of 64
// characters, the length of a SHA-256 in hex.
bool cursor_belongs(const SearchCursor& cursor, std::string_view account_id, std::string_view query) {
  if (cursor.version != kSearchCursorVersion || cursor.account_id != account_id) return false;
  if (cursor.query_sha256 != query_digest(account_id, query)) return false;
  struct WellFormed {
    bool operator()(const LocalSearchPosition& p) const { return !p.before_thread_id.empty(); }
    bool operator()(const GmailSearchPosition& p) const { return !p.page_token.empty(); }
    bool operator()(const ImapSearchPosition& p) const { return p.mailboxes_sha256.size() == 64; }
  };
  // std::visit needs an overload for each alternative, so a new position type will not compile
  // until it has a rule above.
  return std::visit(WellFormed{}, cursor.position);
}

// Callers have to pass the same trimmed query that parse_request stores, or the digest will not
// match when the cursor returns.
SearchCursor make_cursor(std::string_view account_id, std::string_view query, SearchCursorPosition position) {
  return SearchCursor{kSearchCursorVersion, std::string(account_id), query_digest(account_id, query),
                      std::move(position)};
}

}  // namespace pimo::search
