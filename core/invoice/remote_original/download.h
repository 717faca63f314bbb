// Downloading the invoice files that a stored message links to: the
// candidates of its text fetched one after another within one budget and a
// 90 s deadline, each distinct file kept once and stored as an attachment of
// the message, and the outcome recorded as the message's "@remote" task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async_semaphore.h"
#include "core/invoice/remote_original/fetch.h"

namespace pimo::invoice::remote_original {

inline constexpr std::size_t kRemotePermits = 2;
inline constexpr std::size_t kMaxCandidates = 16;
inline constexpr std::size_t kMaxCollected = 128;
inline constexpr std::chrono::seconds kDownloadDeadline{90};
// Builds compiled with PIMO_TEST_ENDPOINT_OVERRIDES take a shorter deadline
// in milliseconds from this variable.
inline constexpr std::string_view kDeadlineOverride = "PIMO_TEST_INVOICE_DOWNLOAD_DEADLINE_MS";

// At most two downloads fetch at a time, the others wait in arrival order.
const std::shared_ptr<runtime::AsyncSemaphore>& remote_gate();

// "LINK_EXPIRED", "RATE_LIMITED", "INVALID_ORIGINAL" or
// "PROVIDER_UNAVAILABLE" for a failure text.
std::string_view error_class_for(std::string_view failure);

// The documents projected earlier for the message, by URL key (read back
// from its "remote:" attachment rows).
std::expected<OriginalCache, std::string> load_original_cache(db::Connection& conn, const EmailSource& source);

// The text a download reads for a message: its non-blank HTML and text
// bodies, in this order, joined by a line break.
std::string download_text(const std::optional<std::string>& body_html, const std::optional<std::string>& body_text);

struct DownloadFailure {
  std::string error;         // the error class, or a storage or database text
  std::string last_failure;  // the failure text the class was taken from (empty for storage errors)
};

// When a download may ask the platform: at once (a person asked for it),
// or only once the message's download task is due (the invoice worker).
enum class Timing { Now, WhenDue };

// The number of documents stored for the message (0 when the text holds no
// candidate link, or, WhenDue, while its task waits for its retry time). One
// download of a message runs at a time in the process; another waits for it
// and then reads what it stored. A failure sets the task's retry time to
// the later of its own delay and the platform's Retry-After of a 429 or 503.
boost::asio::awaitable<std::expected<std::int64_t, DownloadFailure>> download(std::string account_id,
                                                                             std::string message_id, std::string text,
                                                                             Timing timing = Timing::Now);

}  // namespace pimo::invoice::remote_original
