/*
 * Serves one page of a body-index pass: it finds messages in a date range through the provider's
 * search and downloads the bodies the store lacks. handle_index_body_range parses the params and
 * hands the result to index_body_range, which reaches the account store, the search and the
 * downloads through the runners. Progress between pages travels in the signed cursor, which holds
 * the search position and the running totals. Both parsing and signing depend on
 * body_index_cursor_json giving equal bytes for equal payloads. The limits on messages and bytes
 * are checked before a page's first download.
 */
#include "core/search_body_index.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <limits>
#include <utility>

#include "core/account.h"
#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/db_spawn.h"
#include "core/errors.h"
#include "core/handler_support.h"
#include "core/process_state.h"
#include "core/runtime.h"
#include "core/search_compile.h"
#include "core/search_remote.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::search {

namespace {

using errors::DomainCode;
using handler_support::CoreResponseEnvelope;
using sync_types::SyncError;

// First part of the digest, so the same three strings hashed under another tag give another value.
constexpr std::string_view kRangeTag = "pimo-mail-body-index-range-v1";

RequestFailure body_index_refusal(std::string code, std::string message) {
  return {std::move(code), std::move(message)};
}

// Returns the raw 32 bytes, not hex: signing turns them into hex, while verifying turns the given
// hex back into bytes and compares those. The buffer has room for the largest digest OpenSSL
// knows, so the length HMAC reports decides how much of it is used.
std::optional<std::string> mac_of(std::string_view payload_json) {
  const auto& key = process_state::body_index_cursor_key();
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(payload_json.data()), payload_json.size(), out.data(),
           &length) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Compares value with the room left instead of adding first, so the test itself cannot wrap. With
// total 3 below the maximum, a value of 4 is refused and total stays as it was.
bool add_within(std::uint64_t& total, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += value;
  return true;
}

// The status defaults to 400; an expired cursor passes 409 and a cancelled run 499 under the same
// domain code.
CoreResponseEnvelope body_index_validation(std::string code, std::string message, std::int32_t status = 400) {
  return handler_support::failure(DomainCode::ValidationFailed, std::move(code), status, std::move(message));
}

}  // namespace

std::optional<RawBodyIndexRequest> read_raw_body_index_request(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  RawBodyIndexRequest raw;
  const auto text = [&](const char* key, std::string& out) {
    const auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("accountId", raw.account_id) || !text("afterDate", raw.after_date) ||
      !text("beforeDate", raw.before_date)) {
    return std::nullopt;
  }
  const auto limit = params.find("limit");
  if (limit == params.end() || !limit->is_number_integer()) return std::nullopt;
  // A non-negative number parsed from JSON text is stored as unsigned, but a json value built in
  // C++ from an int is stored as signed, so both forms are accepted. 5.0 is a floating-point value
  // and was already refused above. Zero passes here and is refused by the range check in
  // parse_body_index_request.
  if (limit->is_number_unsigned()) {
    raw.limit = limit->get<std::uint64_t>();
  } else {
    const auto v = limit->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    raw.limit = static_cast<std::uint64_t>(v);
  }
  const auto cursor = params.find("cursor");
  // An absent cursor and a null one both leave raw.cursor unset, which means the first page.
  if (cursor != params.end() && !cursor->is_null()) {
    if (!cursor->is_string()) return std::nullopt;
    raw.cursor = cursor->get<std::string>();
  }
  return raw;
}

// Checks run in a fixed order and the first failure decides the reply. The cursor comes last
// because it is compared with the trimmed account id and the range digest worked out before it.
std::expected<BodyIndexRequest, RequestFailure> parse_body_index_request(const nlohmann::json& params) {
  auto raw = read_raw_body_index_request(params);
  if (!raw) {
    return std::unexpected(body_index_refusal("BODY_INDEX_REQUEST_INVALID", "Body index request fields are invalid"));
  }
  BodyIndexRequest request;
  // Trimmed before it enters the digest, so surrounding white space does not tie a cursor to a
  // different account text.
  request.account_id = std::string(text::trim_unicode(raw->account_id));
  if (request.account_id.empty()) {
    return std::unexpected(body_index_refusal("BODY_INDEX_ACCOUNT_REQUIRED", "accountId is required"));
  }
  request.after_date = std::string(text::trim_unicode(raw->after_date));
  request.before_date = std::string(text::trim_unicode(raw->before_date));
  const auto after = parse_search_date(request.after_date);
  if (!after) {
    return std::unexpected(
        body_index_refusal("BODY_INDEX_DATE_INVALID", "afterDate must be a valid YYYY-MM-DD date"));
  }
  const auto before = parse_search_date(request.before_date);
  if (!before) {
    return std::unexpected(
        body_index_refusal("BODY_INDEX_DATE_INVALID", "beforeDate must be a valid YYYY-MM-DD date"));
  }
  request.after = *after;
  request.before = *before;
  // before - after, saturating.
  const __int128 span = static_cast<__int128>(*before) - static_cast<__int128>(*after);
  // The subtraction is done in 128 bits, so far-apart dates cannot wrap into a small span. 31 days
  // of 86,400,000 ms are exactly 2,678,400,000 and pass; equal dates give 0 and are refused, as is
  // a reversed range.
  if (span <= 0 || span > kBodyIndexMaxRangeMs) {
    return std::unexpected(body_index_refusal("BODY_INDEX_RANGE_TOO_LARGE",
                                              "Body indexing requires a positive date range of at most 31 days"));
  }
  if (raw->limit < 1 || raw->limit > kBodyIndexMaxLimit) {
    return std::unexpected(
        body_index_refusal("BODY_INDEX_LIMIT_INVALID", "Body index page size must be between 1 and 5"));
  }
  request.limit = raw->limit;
  // Covers the trimmed date texts, not the parsed times, so each later page of a pass has to send
  // the same texts again.
  request.range_digest = body_index_range_digest(request.account_id, request.after_date, request.before_date);
  // An empty cursor counts as none. The last page of a pass returns an empty nextCursor, so
  // sending that back starts a new pass from zero totals.
  if (!raw->cursor || raw->cursor->empty()) return request;
  auto cursor = verify_body_index_cursor(*raw->cursor);
  if (!cursor) return std::unexpected(body_index_refusal("BODY_INDEX_CURSOR_INVALID", std::move(cursor.error())));
  // A valid MAC proves that the cursor was signed with this key, not that it fits this request, so
  // account and range are compared as well. Totals exactly at a limit are still accepted: a cursor
  // at 500 processed messages may continue, and index_body_range then refuses the page if it finds
  // one more.
  if (cursor->version != kBodyIndexCursorVersion || cursor->account_id != request.account_id ||
      cursor->range_sha256 != request.range_digest || cursor->processed_candidates > kBodyIndexMaxCandidates ||
      cursor->failed_candidates > cursor->processed_candidates || cursor->scoped_bytes > kBodyIndexMaxBytes ||
      cursor->estimated_transfer_bytes > kBodyIndexMaxBytes) {
    return std::unexpected(body_index_refusal("BODY_INDEX_CURSOR_MISMATCH",
                                              "Body index cursor does not belong to this account and date range"));
  }
  request.cursor = std::move(*cursor);
  return request;
}

std::string body_index_range_digest(std::string_view account_id, std::string_view after_date,
                                    std::string_view before_date) {
  // The separators between the parts keep neighbouring values apart: "ab" with "c" does not hash
  // like "a" with "bc".
  return blob_store::tagged_digest_hex(kRangeTag, {account_id, after_date, before_date});
}

// The MAC is taken over the payload's compact JSON alone, then stored beside the payload as hex,
// and the pair is encoded as one text.
std::expected<std::string, std::string> sign_body_index_cursor(const BodyIndexCursor& cursor) {
  const std::string payload = body_index_cursor_json(cursor);
  const auto mac = mac_of(payload);
  if (!mac) return std::unexpected("initialize body index cursor signer");
  std::string text = encode_body_index_cursor(SignedBodyIndexCursor{cursor, text::hex_lower(*mac)});
  // The same limit that verify_body_index_cursor applies on input, so a cursor that could not be
  // read back is refused here and not handed out. The account id inside has no length check in
  // this code, so the limit can be reached.
  if (text.size() > kMaxCursorTextLength) {
    return std::unexpected("encode body index cursor: the text exceeds the maximum encoded size");
  }
  return text;
}

// Works from the outside in: size, Base64url, JSON record, hex, MAC. The payload is returned only
// after the MAC matches, so callers never see fields of a cursor that failed.
std::expected<BodyIndexCursor, std::string> verify_body_index_cursor(std::string_view text) {
  if (text.size() > kMaxCursorTextLength) {
    return std::unexpected("body index cursor exceeds the maximum encoded size");
  }
  const auto bytes = base64url::decode(text);
  if (!bytes) return std::unexpected("body index cursor is not valid Base64url");
  auto signed_cursor = record::read<SignedBodyIndexCursor>(*bytes);
  if (!signed_cursor) return std::unexpected("body index cursor payload is invalid");
  const auto given = text::parse_hex(signed_cursor->mac);
  if (!given) return std::unexpected("body index cursor integrity check is invalid");
  // Recomputed from the payload written out again, not from the received bytes. Any change to how
  // body_index_cursor_json orders or formats its keys therefore changes which cursors verify.
  const auto expected = mac_of(body_index_cursor_json(signed_cursor->payload));
  if (!expected) return std::unexpected("initialize body index cursor verifier");
  // The sizes must be compared first, because CRYPTO_memcmp reads expected->size() bytes from both
  // buffers and a shorter MAC would be read past its end. Its running time does not depend on
  // where the bytes differ, unlike an ordinary comparison.
  if (given->size() != expected->size() || CRYPTO_memcmp(given->data(), expected->data(), expected->size()) != 0) {
    return std::unexpected("body index cursor integrity check failed");
  }
  return std::move(signed_cursor->payload);
}

// Gives one candidate per id, in the order of message_ids, or an error for the whole list. An
// empty list gives an empty result.
std::expected<std::vector<BodyIndexCandidate>, std::string> load_body_index_candidates(
    db::Connection& conn, std::string_view account_id, const std::vector<std::string>& message_ids) {
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(imap_body_materialized, 0), imap_rfc822_size FROM mail_messages "
      "WHERE account_id = ?1 AND message_id = ?2 AND imap_mailbox IS NOT NULL AND imap_uid IS NOT NULL "
      "AND imap_uidvalidity IS NOT NULL");
  if (!stmt) return std::unexpected("prepare body index candidates: " + stmt.error().text());
  std::vector<BodyIndexCandidate> candidates;
  for (const auto& id : message_ids) {
    // One statement serves the whole loop, so it is reset before the next id is bound.
    stmt->reset();
    stmt->bind_all(account_id, id);
    auto row = stmt->step();
    if (!row) return std::unexpected("read body index candidate: " + row.error().text());
    // No row means that the message is not stored for this account or lacks its mailbox, UID or
    // UIDVALIDITY. That fails the page instead of skipping the message, which would leave it out
    // of the counts.
    if (!*row) return std::unexpected("provider body index metadata committed without a physical IMAP address");
    BodyIndexCandidate c;
    c.message_id = id;
    c.already_materialized = stmt->int64_at(0) == 1;
    const auto size = stmt->optional_int64_at(1);
    // A missing, zero or negative size, or one of 32 MiB and more, counts as 33,554,432 bytes. A
    // stored size of 1,200 counts as 1,200, while 40,000,000 is cut to 33,554,432, so the sum is a
    // budget figure and not an exact one.
    c.scoped_bytes = size && *size >= 1 && *size < static_cast<std::int64_t>(kBodyIndexUnknownSize)
                         ? static_cast<std::uint64_t>(*size)
                         : kBodyIndexUnknownSize;
    // A body already in the store costs no transfer but keeps its scoped size. Running a pass
    // again over an indexed range therefore still uses up the scoped budget.
    c.estimated_transfer_bytes = c.already_materialized ? 0 : c.scoped_bytes;
    candidates.push_back(std::move(c));
  }
  return candidates;
}

// Starts from the totals of the earlier pages, so the limit holds for the whole pass. With seven
// messages of unknown size behind it, scoped_before is 234,881,024; an eighth gives exactly
// 268,435,456 and passes, and one byte more gives none.
std::optional<BodyIndexTotals> body_index_totals(const std::vector<BodyIndexCandidate>& candidates,
                                                 std::uint64_t scoped_before, std::uint64_t transfer_before) {
  BodyIndexTotals totals{scoped_before, transfer_before};
  for (const auto& c : candidates) {
    if (!add_within(totals.scoped, c.scoped_bytes) || !add_within(totals.transfer, c.estimated_transfer_bytes)) {
      return std::nullopt;
    }
  }
  if (totals.scoped > kBodyIndexMaxBytes || totals.transfer > kBodyIndexMaxBytes) return std::nullopt;
  return totals;
}

// Maps the kind of a failure to a fixed code, status and message; the failure's own text is not
// put into the reply. Parse and Other leave the switch and share the 502 reply at the end.
CoreResponseEnvelope body_index_provider_error(const SyncError& failure) {
  using K = SyncError::Kind;
  switch (failure.kind()) {
    case K::Network:
      return handler_support::failure(DomainCode::NetworkTimeout, "BODY_INDEX_PROVIDER_NETWORK_FAILED", 504,
                                      "Mail body download could not reach the provider");
    case K::AuthDenied:
      return handler_support::failure(DomainCode::AuthProviderDenied, "BODY_INDEX_PROVIDER_AUTH_REQUIRED", 401,
                                      "Mail body download authorization is unavailable");
    case K::RateLimited:
      return handler_support::failure(DomainCode::RateLimited, "BODY_INDEX_PROVIDER_RATE_LIMITED", 429,
                                      "Mail body download is temporarily rate limited");
    case K::HistoryGone:
      // 409 tells the client to begin a new pass without a cursor, since repeating the page with
      // the old one would not help.
      return body_index_validation("BODY_INDEX_CURSOR_EXPIRED",
                                   "The mailbox changed; restart body indexing for this date range", 409);
    case K::Cancelled:
      return body_index_validation("BODY_INDEX_CANCELLED", "Mail body indexing was cancelled", 499);
    case K::Db:
      return handler_support::failure(DomainCode::Internal, "BODY_INDEX_COMMIT_FAILED", 500,
                                      "Mail body index could not be committed");
    case K::Parse:
    case K::Other:
      break;
  }
  return handler_support::failure(DomainCode::Internal, "BODY_INDEX_PROVIDER_RESPONSE_INVALID", 502,
                                  "Mail body download returned an invalid response");
}

// The coroutine lambdas capture nothing and take their arguments by value. Parameters live in the
// coroutine's frame across suspensions, while captures would live in the lambda object and depend
// on its lifetime.
BodyIndexRunners default_body_index_runners() {
  BodyIndexRunners runners;
  runners.provider_kind = [](std::string account_id) -> boost::asio::awaitable<std::optional<provider::ProviderKind>> {
    // The account lookup runs through spawn_blocking, so it does not hold up the thread that runs
    // the coroutine. An account that is not found gives no kind, which index_body_range answers
    // with 404.
    auto find = [account_id = std::move(account_id)]() -> std::optional<provider::ProviderKind> {
      auto record = account::get_account(account_id);
      if (!record) return std::nullopt;
      return provider::from_wire(record->provider);
    };
    co_return co_await runtime::spawn_blocking(find);
  };
  runners.search = &sync_imap::search_remote_mailboxes;
  runners.candidates = [](std::string account_id, std::vector<std::string> ids)
      -> boost::asio::awaitable<std::expected<std::vector<BodyIndexCandidate>, std::string>> {
    auto read = [account_id = std::move(account_id), ids = std::move(ids)](db::Connection& conn) {
      return load_body_index_candidates(conn, account_id, ids);
    };
    co_return co_await db::spawn_db(read);
  };
  runners.fetch = [](std::string account_id, std::string message_id) -> boost::asio::awaitable<mail::BodyFetchResult> {
    co_return co_await mail::fetch_and_cache_full_body_scheduled(std::move(account_id), std::move(message_id), false);
  };
  return runners;
}

// Holds runners by reference, so the caller must keep them alive until the coroutine ends; request
// is moved into the frame. An error at any step returns no next cursor, so the client can repeat
// the page only with the cursor it already has.
boost::asio::awaitable<CoreResponseEnvelope> index_body_range(const BodyIndexRunners& runners,
                                                              BodyIndexRequest request) {
  const auto kind = co_await runners.provider_kind(request.account_id);
  if (!kind) {
    co_return handler_support::failure(DomainCode::NotFound, "BODY_INDEX_ACCOUNT_NOT_FOUND", 404,
                                       "Mail account no longer exists");
  }
  if (!provider::is_imap_kind(*kind)) {
    co_return body_index_validation("BODY_INDEX_PROVIDER_UNSUPPORTED",
                                    "Bounded body indexing is currently available for IMAP accounts");
  }
  // Builds a query text so that the range goes through the same filter parser and IMAP compiler as
  // a typed search. Dates 2024-03-05 and 2024-03-09 lead to SINCE 5-Mar-2024 BEFORE 9-Mar-2024,
  // where the first day is included and the last is not.
  auto filters =
      parse_search_filters("after:" + request.after_date + " before:" + request.before_date + " in:anywhere");
  if (!filters) co_return body_index_validation("BODY_INDEX_DATE_INVALID", std::move(filters.error()));
  auto criteria = compile_imap_query(*filters);
  if (!criteria) co_return body_index_validation("BODY_INDEX_QUERY_INVALID", std::move(criteria.error()));

  sync_imap::RemoteSearchRequest search;
  search.account_id = request.account_id;
  search.deadline = kProviderSearchDeadline;
  // Set separately because compile_imap_query does not write the folder filter into the criteria.
  search.scope = "anywhere";
  search.criteria = std::move(*criteria);
  search.limit = static_cast<std::size_t>(request.limit);
  // On a first page this is an empty cursor whose totals are zero, so the sums below need no
  // special case.
  const BodyIndexCursor before = request.cursor.value_or(BodyIndexCursor{});
  if (request.cursor) {
    // The final false is client_filtered_headers. The body-index cursor has no field for it, so it
    // is fixed here and again where the next position is read.
    search.cursor = to_engine_cursor(ImapSearchPosition{before.mailbox_index, before.before_uid,
                                                        before.mailbox_uid_validity, before.mailboxes_sha256, false});
  }
  auto page = co_await runners.search(std::move(search));
  if (!page) co_return body_index_provider_error(page.error());

  const std::uint64_t processed = page->message_ids.size();
  std::uint64_t processed_total = before.processed_candidates;
  // Counts found messages, including those whose bodies are already stored. 495 before plus 5
  // gives 500 and passes; 498 plus 5 gives 503 and is refused before anything is downloaded.
  if (!add_within(processed_total, processed) || processed_total > kBodyIndexMaxCandidates) {
    co_return body_index_validation("BODY_INDEX_SCOPE_TOO_LARGE",
                                    "This date range exceeds the 500-message body index safety limit");
  }
  auto candidates = co_await runners.candidates(request.account_id, page->message_ids);
  if (!candidates) {
    co_return handler_support::failure(DomainCode::Internal, "BODY_INDEX_CANDIDATE_READ_FAILED", 500,
                                       std::move(candidates.error()));
  }
  // Must come before the download loop: a page that would break the byte budget is refused without
  // fetching a single body.
  const auto totals = body_index_totals(*candidates, before.scoped_bytes, before.estimated_transfer_bytes);
  if (!totals) {
    co_return body_index_validation("BODY_INDEX_TRANSFER_TOO_LARGE",
                                    "This date range exceeds the 256 MiB body index transfer safety limit");
  }

  std::uint64_t fetched = 0;
  std::uint64_t already = 0;
  std::uint64_t failed = 0;
  // Bodies are fetched one after another. Each candidate raises exactly one of the three counters,
  // unless an error ends the page.
  for (const auto& candidate : *candidates) {
    if (candidate.already_materialized) {
      ++already;
      continue;
    }
    auto result = co_await runners.fetch(request.account_id, candidate.message_id);
    if (result) {
      // A fetch without an error may still report false, which counts as failed; the increment
      // applies to whichever counter is chosen.
      ++(*result ? fetched : failed);
      continue;
    }
    const auto k = result.error().kind();
    // These two kinds are charged to the one message and the loop goes on. The other kinds, such
    // as network, authorization or rate limit, end the page, and its counters are lost with it.
    if (k == SyncError::Kind::Parse || k == SyncError::Kind::Other) {
      ++failed;
      continue;
    }
    co_return body_index_provider_error(result.error());
  }
  std::uint64_t failed_total = before.failed_candidates;
  // A verified cursor holds at most 500 failures, so the cap is just a guard. If it were reached,
  // the total would stay above zero and the pass could not be reported as complete.
  if (!add_within(failed_total, failed)) failed_total = std::numeric_limits<std::uint64_t>::max();

  std::string next;
  // The position comes from the search engine, while the totals already include this page, so the
  // next request continues both. Without a next cursor the text stays empty.
  if (page->next_cursor) {
    const ImapSearchPosition position = from_engine_cursor(*page->next_cursor, false);
    BodyIndexCursor cursor;
    cursor.version = kBodyIndexCursorVersion;
    cursor.account_id = request.account_id;
    cursor.range_sha256 = request.range_digest;
    cursor.mailbox_index = position.mailbox_index;
    cursor.before_uid = position.before_uid;
    cursor.mailbox_uid_validity = position.mailbox_uid_validity;
    cursor.mailboxes_sha256 = position.mailboxes_sha256;
    cursor.processed_candidates = processed_total;
    cursor.failed_candidates = failed_total;
    cursor.scoped_bytes = totals->scoped;
    cursor.estimated_transfer_bytes = totals->transfer;
    auto text = sign_body_index_cursor(cursor);
    if (!text) {
      co_return handler_support::failure(DomainCode::Internal, "BODY_INDEX_CURSOR_ENCODE_FAILED", 500,
                                         std::move(text.error()));
    }
    next = std::move(*text);
  }
  // Taken from the engine's cursor and not from the number of messages: a page with no messages
  // can still have more after it.
  const bool more = page->next_cursor.has_value();
  // "failed" counts this page and "failedTotal" the whole pass. If one body failed on page 1 and
  // the last page has no failures, the last reply says hasMore false, failedTotal 1 and complete
  // false.
  nlohmann::json reply{{"processed", processed},
                       {"fetched", fetched},
                       {"alreadyAvailable", already},
                       {"failed", failed},
                       {"failedTotal", failed_total},
                       {"processedTotal", processed_total},
                       {"estimatedTransferBytes", totals->transfer},
                       {"nextCursor", std::move(next)},
                       {"hasMore", more},
                       {"complete", !more && failed_total == 0}};
  // Since failures carry over in the cursor, the warning appears on each page after the first
  // failure, even when that page had none itself.
  if (failed_total > 0) reply["warningCode"] = "BODY_INDEX_MESSAGE_FAILED";
  co_return handler_support::success(std::move(reply));
}

// The coroutine does not run until it is awaited, so params must live until then. It is read only
// while parsing, before the first suspension.
boost::asio::awaitable<CoreResponseEnvelope> handle_index_body_range(const nlohmann::json& params) {
  auto request = parse_body_index_request(params);
  if (!request) {
    co_return handler_support::validation_failed(std::move(request.error().provider_code),
                                                 std::move(request.error().message));
  }
  // Kept as a local so that it outlives the awaited page, which holds a reference to it.
  const BodyIndexRunners runners = default_body_index_runners();
  co_return co_await index_body_range(runners, std::move(*request));
}

}  // namespace pimo::search
