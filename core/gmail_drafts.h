// The Gmail drafts client: records of the draft replies (the draft resource
// with its message, a list page, and the error object Google puts into a
// failed reply, of which only the reason words are read; read, never
// written; keys the records do not name are skipped), and the calls that
// list, read and delete drafts, each failure classified.
//
// The calls keep no state and never retry: when to try again is the
// caller's decision. The access token is an argument of every call and goes
// out only in the Authorization header.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/record.h"

namespace pimo::gmail_drafts {

// The "message" of a draft resource.
struct GmailDraftMessage {
  std::string id;
  std::optional<std::string> thread_id;
  std::optional<std::string> raw;
  // The provider's internal date, carried as a string.
  std::optional<std::string> internal_date;
  bool operator==(const GmailDraftMessage&) const = default;
};
const record::Schema<GmailDraftMessage>& record_schema(record::Tag<GmailDraftMessage>);

// A draft that was created, updated or fetched.
struct GmailDraftResource {
  std::string id;
  GmailDraftMessage message;
  bool operator==(const GmailDraftResource&) const = default;
};
const record::Schema<GmailDraftResource>& record_schema(record::Tag<GmailDraftResource>);

struct GoogleErrorDetail {
  std::optional<std::string> reason;
  bool operator==(const GoogleErrorDetail&) const = default;
};
const record::Schema<GoogleErrorDetail>& record_schema(record::Tag<GoogleErrorDetail>);

struct GoogleError {
  std::vector<GoogleErrorDetail> errors;
  bool operator==(const GoogleError&) const = default;
};
const record::Schema<GoogleError>& record_schema(record::Tag<GoogleError>);

// The body of a failed reply: {"error": {...}} or {"error": null}.
struct GoogleErrorEnvelope {
  std::optional<GoogleError> error;
  bool operator==(const GoogleErrorEnvelope&) const = default;
};
const record::Schema<GoogleErrorEnvelope>& record_schema(record::Tag<GoogleErrorEnvelope>);

// One page of the drafts list; an absent "drafts" is an empty page, an
// absent "nextPageToken" the last one.
struct GmailDraftListPage {
  std::vector<GmailDraftResource> drafts;
  std::optional<std::string> next_page_token;
  std::optional<std::uint64_t> result_size_estimate;
  bool operator==(const GmailDraftListPage&) const = default;
};
const record::Schema<GmailDraftListPage>& record_schema(record::Tag<GmailDraftListPage>);

record::Result<GmailDraftResource> read_draft_resource(std::string_view text);
record::Result<GmailDraftListPage> read_draft_list_page(std::string_view text);
record::Result<GmailDraftMessage> read_draft_message(std::string_view text);
record::Result<GmailDraftMessage> read_draft_message(const nlohmann::json& value);
record::Result<GoogleErrorEnvelope> read_error_envelope(std::string_view text);

// ---- The client ----

// What callers branch on (the value is stored as one byte).
enum class GmailDraftFailureClass : std::uint8_t {
  Authentication = 0,
  Permission = 1,
  RateLimited = 2,
  QuotaExceeded = 3,
  NotFound = 4,
  Rejected = 5,
  ProviderTransient = 6,
  Transport = 7,
  InvalidResponse = 8,
  ResponseTooLarge = 9,
};

struct GmailDraftFailure {
  std::string_view code;  // a fixed text, e.g. "GMAIL_DRAFT_NOT_FOUND"
  std::optional<std::uint16_t> status;
  bool retryable = false;
  GmailDraftFailureClass failure_class = GmailDraftFailureClass::Transport;
  bool operator==(const GmailDraftFailure&) const = default;
};

template <class T>
using GmailDraftResult = std::expected<T, GmailDraftFailure>;

inline constexpr std::size_t kListBodyLimit = 4'194'304;
inline constexpr std::size_t kDraftBodyLimit = 67'108'864;
inline constexpr std::size_t kErrorBodyLimit = 65'536;
inline constexpr std::uint16_t kMaxPageSize = 500;

// Where the calls go: a base URL whose path is "/gmail/v1", and the
// process-wide Google client.
struct GmailDraftApi {
  std::string base_url;
  const http_client::Client* client = nullptr;

  // The Gmail REST base of this process (endpoints::gmail_api_origin()).
  static GmailDraftApi gmail();
  // base + "/" + path, every trailing "/" of the base and every leading "/"
  // of the path dropped.
  static std::string url(std::string_view base, std::string_view path);
  // The metadata a draft upload session opens with: {"message":{"threadId":
  // ...}} or {"message":{}}.
  static nlohmann::json draft_upload_metadata(const std::optional<std::string>& thread_id);
};

// "users/me/drafts/" + the id as one percent-encoded path segment.
std::string draft_path(std::string_view draft_id);

// The failure of an answer outside 200-299: `body` is its text, none when it
// could not be read or passed 65,536 bytes. The first error detail with a
// reason decides the 403 codes; retryable = retry_allowed and (408 or 5xx).
GmailDraftFailure map_failure(long status, std::optional<std::string_view> body, std::string_view fallback_code,
                              bool retry_allowed);

// One call's outcome: its transport failure, its 2xx answer (whose body
// passed to `decode` must fit the call's limit) or the failure mapping.
struct CallCodes {
  std::string_view fallback;
  std::string_view transport;
  bool retry_allowed = false;
};
GmailDraftResult<http_client::Response> classify_answer(const http_client::Result& result, const CallCodes& codes);

// GET users/me/drafts?maxResults=N[&pageToken=..][&q=..]; the page size is
// clamped to 1..500.
boost::asio::awaitable<GmailDraftResult<GmailDraftListPage>> list_drafts(GmailDraftApi api, std::string access_token,
                                                                         std::optional<std::string> page_token,
                                                                         std::optional<std::string> query,
                                                                         std::uint16_t page_size);
// GET users/me/drafts/ID?format=raw.
boost::asio::awaitable<GmailDraftResult<GmailDraftResource>> get_draft(GmailDraftApi api, std::string access_token,
                                                                       std::string draft_id);
// DELETE users/me/drafts/ID. A transport failure is retryable: the request
// may have reached Gmail.
boost::asio::awaitable<GmailDraftResult<void>> delete_draft(GmailDraftApi api, std::string access_token,
                                                            std::string draft_id);

// The list query of one page (tests).
std::string list_query(const std::optional<std::string>& page_token, const std::optional<std::string>& query,
                       std::uint16_t page_size);

}  // namespace pimo::gmail_drafts
