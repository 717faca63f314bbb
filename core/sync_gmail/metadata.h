// Metadata of Gmail messages: the resource of one message in metadata form,
// the single fetch with its retries, up to eight single fetches at once, and
// the batch requests of up to 50 ids (their body, the boundary and the
// reading of the multipart answer are pure functions), paced per account.
//
// The many-ids rule every caller uses is `fetch_metadata`: no ids, nothing
// fetched; one id or a handle without a batch endpoint, single fetches;
// otherwise batches.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/gmail_read.h"
#include "core/retry.h"
#include "core/sync_gmail/api.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail::metadata {

// A message whose metadata could not be had this time; the error class is
// "network", "rate_limited", "db" or "parse".
struct GmailMetadataFailure {
  std::string message_id;
  std::string error_class;
  bool operator==(const GmailMetadataFailure&) const = default;
};

// What a fetch of many ids gives: every id once, as a message, a failure or
// a gone id.
struct GmailMetadataBatch {
  std::vector<GmailMetadataMessage> messages;
  std::vector<GmailMetadataFailure> failures;
  std::vector<std::string> gone_ids;
};

// The error class of a failure that is queued for a later retry; none for
// the variants that end a fetch.
std::optional<std::string_view> retryable_failure_class(const sync_types::SyncError& error);

// "users/me/messages/<id as one path segment>?format=metadata&metadataHeaders=From&..."
// (eleven headers), relative to the API base.
std::string gmail_metadata_request_resource(std::string_view message_id);

// ---- Batch wire format ----------------------------------------------------------

inline constexpr std::size_t kMaxBatchIds = 50;
inline constexpr std::size_t kMaxMessageIdBytes = 1'024;
inline constexpr std::size_t kMaxBoundaryBytes = 200;

using MetadataOutcome = std::expected<GmailMetadataMessage, sync_types::SyncError>;

// One read batch answer: an outcome per requested id in request order, and
// the largest wait that a 429, 408 or 5xx part asked for.
struct BatchAnswer {
  std::vector<MetadataOutcome> outcomes;
  std::optional<retry::Duration> server_wait;
};

// Whether a batch body can carry the id: 1 to 1,024 bytes of UTF-8 without
// a control character (below U+0020, U+007F to U+009F). The fetches never
// request any other id: they set it aside as one the server does not know.
bool sendable_message_id(std::string_view message_id);

// The multipart/mixed body of one batch request (CR LF line breaks); an id
// that is not sendable fails the whole body.
std::expected<std::string, sync_types::SyncError> build_gmail_metadata_batch_body(std::span<const std::string> ids,
                                                                                  std::string_view boundary);
// The boundary of a multipart/mixed Content-Type value.
std::expected<std::string, sync_types::SyncError> parse_gmail_batch_boundary(std::string_view content_type);
// Cuts a batch answer into one outcome per requested id; any malformed part
// fails the whole answer with Parse.
std::expected<BatchAnswer, sync_types::SyncError> parse_gmail_metadata_batch_response(std::string_view body,
                                                                                      std::string_view boundary,
                                                                                      std::span<const std::string> ids);

}  // namespace pimo::sync_gmail::metadata

namespace pimo::sync_gmail {

// What the metadata fetches wait with; tests and benchmarks put their own in
// place (never a user setting).
struct MetadataTiming {
  // Sleeps for the duration (a timer on the caller's executor by default).
  std::function<boost::asio::awaitable<void>(retry::Duration)> sleep;
  // Pacing cost of one id of a batch request.
  std::chrono::milliseconds pacing_per_id{300};
  // The draw of the retry jitter in [lo, hi]; none: the environment's.
  std::function<double(double, double)> jitter;
};
const MetadataTiming& metadata_timing();
// Puts `timing` in place (missing members keep the defaults); nothing: the
// defaults again.
void set_metadata_timing_for_tests(std::optional<MetadataTiming> timing);

inline constexpr std::size_t kMaxParallelFetches = 8;
inline constexpr std::uint64_t kMaxBatchResponseBytes = 8'388'608;

// Called after every finished id with (finished so far, total).
using MetadataProgress = std::function<void(std::uint64_t, std::uint64_t)>;
using MetadataResult = std::expected<metadata::GmailMetadataMessage, sync_types::SyncError>;
using MetadataBatchResult = std::expected<metadata::GmailMetadataBatch, sync_types::SyncError>;

// One message by a GET of its metadata resource, retried on transport
// failures, 429 and 5xx (the handle's policy).
boost::asio::awaitable<MetadataResult> fetch_message_metadata(const api::GmailApi& api, std::string access_token,
                                                              std::string message_id,
                                                              api::ReceiveContext context = {});

// Single fetches of the ids, at most eight in flight.
boost::asio::awaitable<MetadataBatchResult> parallel_metadata_get(const api::GmailApi& api, std::string access_token,
                                                                  std::vector<std::string> ids,
                                                                  MetadataProgress progress,
                                                                  api::ReceiveContext context = {});

// One batch request of 1 to 50 ids with up to five attempts.
boost::asio::awaitable<MetadataBatchResult> fetch_metadata_batch(const api::GmailApi& api, std::string access_token,
                                                                 std::vector<std::string> ids,
                                                                 api::ReceiveContext context = {});

// Batches of 50, one after the other.
boost::asio::awaitable<MetadataBatchResult> batched_metadata_get(const api::GmailApi& api, std::string access_token,
                                                                 std::vector<std::string> ids,
                                                                 MetadataProgress progress,
                                                                 api::ReceiveContext context = {});

// The many-ids rule (above).
boost::asio::awaitable<MetadataBatchResult> fetch_metadata(const api::GmailApi& api, std::string access_token,
                                                           std::vector<std::string> ids, MetadataProgress progress,
                                                           api::ReceiveContext context = {});

// Pacing of batch requests: a request of `ids` ids of `key` may start at the
// instant answered; the key's next free instant moves past it by the pacing
// cost of the ids. Entries older than 300 s are dropped on every use.
boost::asio::awaitable<std::chrono::steady_clock::time_point> reserve_batch_slot(std::string key, std::size_t ids);

}  // namespace pimo::sync_gmail
