// A message body fetched from the provider when the reader opens a message
// that sync stored with its headers only: one fetch under a total deadline,
// by the Gmail REST interface or by IMAP (core/sync_imap/body_on_demand.h)
// as the account's provider kind says, stored in one transaction.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/body_store.h"
#include "core/errors.h"
#include "core/sync_types.h"

namespace pimo::mail {

// The texts of Network failures that callers recognise by value.
inline constexpr std::string_view kBodyFetchDeadlineExceeded = "BODY_FETCH_DEADLINE_EXCEEDED";
inline constexpr std::string_view kBodyFetchTargetChanged = "BODY_FETCH_TARGET_CHANGED";
inline constexpr std::string_view kBodyFetchIncompleteResponse = "BODY_FETCH_INCOMPLETE_RESPONSE";

// The total deadline of one fetch.
inline constexpr std::chrono::milliseconds kBodyFetchDeadline{30'000};

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: the total deadline in place of 30 s; nullopt restores
// 30 s.
void set_body_fetch_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline);
#endif

// True: the body is in the store (stored now, or on the IMAP road stored
// before). False: the provider no longer has the message, or the store holds
// no IMAP address for it. Else why the fetch failed.
using BodyFetchResult = std::expected<bool, sync_types::SyncError>;

// One fetch under the total deadline (30 s). The road is looked at before
// the deadline at every wake-up, so a road that ends in the wake-up where the
// deadline passes wins; a road the deadline stops is dropped and releases
// what it holds. `skip_worker_pause` is for the IMAP road only. With
// `stored`, the Gmail road hands the bodies it stored there (on true only;
// the IMAP road leaves it empty).
boost::asio::awaitable<BodyFetchResult> fetch_and_cache_full_body_scheduled(
    std::string account_id, std::string message_id, bool skip_worker_pause,
    std::optional<StoredBodies>* stored = nullptr);

// Runs `road` until it ends or `limit` passes (none, or a deadline that
// cannot be represented: no limit); a passed deadline gives
// Network("BODY_FETCH_DEADLINE_EXCEEDED") after the dropped road unwound.
boost::asio::awaitable<BodyFetchResult> within_total_deadline(std::optional<std::chrono::milliseconds> limit,
                                                              boost::asio::awaitable<BodyFetchResult> road);

// The Gmail road: the message in the full format, its bodies, attachments
// and authentication concern stored with mail::persist_full_body; with
// `stored`, the stored bodies are handed there once stored.
boost::asio::awaitable<BodyFetchResult> fetch_gmail_full_body(std::string account_id, std::string message_id,
                                                              std::optional<StoredBodies>* stored = nullptr);

// The URL of a message in the full format: the message id is one
// percent-encoded path segment, never a dot segment.
std::string gmail_full_message_url(std::string_view origin, std::string_view message_id);

// A credential step's failure: Other(fallback) without an envelope; else by
// the domain code (rate limiting, local storage, network, authentication,
// anything else Other) with the provider code, else the debug message, else
// the fallback as its text.
sync_types::SyncError body_sync_error_from_envelope(const std::optional<errors::ErrorEnvelope>& envelope,
                                                    std::string_view fallback);

// The failure of a full-message answer outside 200..299 other than 404.
sync_types::SyncError gmail_full_message_rejection(long status);

}  // namespace pimo::mail
