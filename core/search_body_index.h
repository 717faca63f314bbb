// "search.indexBodyRange": the request of one page of a body-index pass
// over an IMAP account's messages of a date range, the digest that binds a
// pass to its account and range, the cursor signed with this process's key,
// the candidates of a page read from the store, the budgets of a pass, the
// page itself and the command's handler.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/body_fetch.h"
#include "core/db.h"
#include "core/handler_support_fwd.h"
#include "core/provider/provider_kind.h"
#include "core/search.h"
#include "core/search_query.h"
#include "core/sync_imap/remote_search.h"
#include "core/sync_types.h"

namespace pimo::search {

inline constexpr std::uint8_t kBodyIndexCursorVersion = 1;
inline constexpr std::uint64_t kBodyIndexMaxLimit = 5;
inline constexpr std::int64_t kBodyIndexMaxRangeMs = 2'678'400'000;  // 31 days
inline constexpr std::uint64_t kBodyIndexMaxCandidates = 500;
inline constexpr std::uint64_t kBodyIndexMaxBytes = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kBodyIndexUnknownSize = 33'554'432;  // 32 MiB

// The params as received.
struct RawBodyIndexRequest {
  std::string account_id;
  std::string after_date;
  std::string before_date;
  std::uint64_t limit = 0;
  std::optional<std::string> cursor;
};

struct BodyIndexRequest {
  std::string account_id;  // trimmed
  std::string after_date;  // trimmed
  std::string before_date;
  std::int64_t after = 0;
  std::int64_t before = 0;
  std::string range_digest;
  std::uint64_t limit = 0;  // 1..5
  std::optional<BodyIndexCursor> cursor;  // verified, belongs to the request
};

// The members of the params, or none when one is missing or of the wrong
// type ("limit" a whole number without sign or fraction).
std::optional<RawBodyIndexRequest> read_raw_body_index_request(const nlohmann::json& params);
std::expected<BodyIndexRequest, RequestFailure> parse_body_index_request(const nlohmann::json& params);

// 64 lower-case hex digits: SHA-256 of "pimo-mail-body-index-range-v1", 0,
// account id, 0, after date, 0, before date.
std::string body_index_range_digest(std::string_view account_id, std::string_view after_date,
                                    std::string_view before_date);

// The signed wire text of a cursor: HMAC-SHA256 of its canonical JSON
// under this process's key.
std::expected<std::string, std::string> sign_body_index_cursor(const BodyIndexCursor& cursor);
// The cursor of a signed text whose mac holds for its canonical payload.
std::expected<BodyIndexCursor, std::string> verify_body_index_cursor(std::string_view text);

struct BodyIndexCandidate {
  std::string message_id;
  std::uint64_t scoped_bytes = 0;
  std::uint64_t estimated_transfer_bytes = 0;
  bool already_materialized = false;
  bool operator==(const BodyIndexCandidate&) const = default;
};

std::expected<std::vector<BodyIndexCandidate>, std::string> load_body_index_candidates(
    db::Connection& conn, std::string_view account_id, const std::vector<std::string>& message_ids);

// The running byte totals of a pass after a page, or none when a sum
// overflows or passes 256 MiB.
struct BodyIndexTotals {
  std::uint64_t scoped = 0;
  std::uint64_t transfer = 0;
  bool operator==(const BodyIndexTotals&) const = default;
};
std::optional<BodyIndexTotals> body_index_totals(const std::vector<BodyIndexCandidate>& candidates,
                                                 std::uint64_t scoped_before, std::uint64_t transfer_before);

// The error reply of a provider failure while finding or downloading.
handler_support::CoreResponseEnvelope body_index_provider_error(const sync_types::SyncError& failure);

// What the page runs; the real ones by default, fakes in tests.
struct BodyIndexRunners {
  std::function<boost::asio::awaitable<std::optional<provider::ProviderKind>>(std::string account_id)> provider_kind;
  std::function<boost::asio::awaitable<std::expected<sync_imap::RemoteSearchPage, sync_types::SyncError>>(
      sync_imap::RemoteSearchRequest)>
      search;
  std::function<boost::asio::awaitable<std::expected<std::vector<BodyIndexCandidate>, std::string>>(
      std::string account_id, std::vector<std::string> message_ids)>
      candidates;
  std::function<boost::asio::awaitable<mail::BodyFetchResult>(std::string account_id, std::string message_id)> fetch;
};
BodyIndexRunners default_body_index_runners();

boost::asio::awaitable<handler_support::CoreResponseEnvelope> index_body_range(const BodyIndexRunners& runners,
                                                                               BodyIndexRequest request);

// The handler of "search.indexBodyRange".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_index_body_range(const nlohmann::json& params);

}  // namespace pimo::search
