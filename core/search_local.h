// The local search of "search.query": the account's threads in the store,
// matched through the full-text table and the query's filters, newest
// first, with a keyset cursor and the full count on every page.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/handler_support_fwd.h"
#include "core/mail/thread_list_cursor.h"
#include "core/search_query.h"

namespace pimo::search {

struct LocalSearchResult {
  std::vector<nlohmann::json> items;  // {"threadId", "messageId", "subject", "snippet", "from", "timestamp", "internalTs"}
  std::optional<SearchCursor> next_cursor;  // source "local"
  std::uint64_t total = 0;
};

// The full-text expression of the free-text terms: each term cut to its
// letters, digits and "_", written as an FTS5 string, joined with " AND ";
// empty when no term keeps a character.
std::string local_match_expression(const std::vector<std::string>& terms);

// Appends "LOWER(column) LIKE LOWER(?) ESCAPE '\'" and "%value%" with
// "\", "%" and "_" of the value escaped, so they match only themselves.
void push_like_filter(std::vector<std::string>& conditions, std::vector<mail::SqlValue>& parameters,
                      std::string_view column, std::string_view value);

// At most this many threads that pass a query's other filters are named
// to its full-text match.
inline constexpr std::int64_t kMatchNarrowingThreads = 64;

// The two statements of a page with their values in placeholder order: the
// COUNT (paging ignored, so every page has the same total) and the page
// (limit + 1 rows, after the cursor's row).
struct LocalSearchStatements {
  std::string count_sql;
  std::vector<mail::SqlValue> count_values;
  // For a plain folder or label listing, the lists its count depends on:
  // the count is then kept in the list count cache. Empty: always counted.
  std::vector<std::string> count_topics;
  std::string page_sql;
  std::vector<mail::SqlValue> page_values;
  // With free text: the threads that pass every other filter (the cursor
  // aside), at most kMatchNarrowingThreads + 1 of them; empty otherwise.
  std::string candidates_sql;
  std::vector<mail::SqlValue> candidates_values;
};
// With `thread_phrases` (thread_id phrases, db::thread_id_phrase), the
// full-text match also asks for one of those threads.
std::expected<LocalSearchStatements, std::string> local_search_statements(
    const SearchRequest& request, const std::vector<std::string>* thread_phrases = nullptr);

// The statements a page runs. A full-text match reads the rows of every
// thread that holds its words, in every account and folder, before the
// other filters drop most of them (a common word beside from:ann); when at
// most kMatchNarrowingThreads threads pass the other filters, the match
// names them, so that it reads their rows only. The answer stays the same:
// the other filters still apply. None when no thread passes them (the page
// is empty).
std::expected<std::optional<LocalSearchStatements>, std::string> planned_local_search_statements(
    db::Connection& conn, const SearchRequest& request);

std::expected<LocalSearchResult, std::string> run_local_search(db::Connection& conn, const SearchRequest& request);

// Whole milliseconds since `start`, capped at the largest signed 64-bit value.
std::int64_t took_ms_since(std::chrono::steady_clock::time_point start);

// The reply of a local page with its warning code, or INTERNAL
// SEARCH_CURSOR_ENCODE_FAILED 500 when the next cursor cannot be written.
handler_support::CoreResponseEnvelope local_response(const LocalSearchResult& result,
                                                     std::chrono::steady_clock::time_point start,
                                                     std::string_view warning_code);

}  // namespace pimo::search
