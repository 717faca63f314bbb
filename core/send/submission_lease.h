// A submission in progress is protected by a lease instead of a fixed timer:
// while the provider is being given the message, the attempt renews the
// item's `updated_at_ms` every kSubmissionLeaseRenewal, and it holds a
// SubmissionFlight for its queue id from the claim to the outcome record.
// The interrupted-send recovery moves an item to "deliveryUnknown" only when
// its lease is older than kInterruptedSendAfterMs and no flight of this
// process holds its id, so a long upload is never mistaken for an
// interrupted one, while the items of a process that died (which renews
// nothing) still become "deliveryUnknown".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace pimo::send {

inline constexpr std::chrono::milliseconds kSubmissionLeaseRenewal{30'000};

// Marks a queue id as having a submission under way in this process for the
// guard's lifetime. Several guards may hold one id.
class SubmissionFlight {
 public:
  explicit SubmissionFlight(std::string queue_id);
  ~SubmissionFlight();
  SubmissionFlight(SubmissionFlight&& other) noexcept;
  SubmissionFlight& operator=(SubmissionFlight&&) = delete;
  SubmissionFlight(const SubmissionFlight&) = delete;
  SubmissionFlight& operator=(const SubmissionFlight&) = delete;

  const std::string& queue_id() const { return queue_id_; }
  // A guard for an id that no guard holds yet; none when one does (another
  // submission of the item is under way in this process). Atomic.
  static std::optional<SubmissionFlight> try_hold(std::string queue_id);

  // The ids held now, each once, in ascending order.
  static std::vector<std::string> held_ids();

 private:
  struct Taken {};
  SubmissionFlight(std::string queue_id, Taken) : queue_id_(std::move(queue_id)) {}
  std::string queue_id_;
  bool held_ = true;
};

// Renews the lease of the submission `attempt_number` of an item: sets
// `updated_at_ms` to `now` (never back) only while the item is "sending" in
// stage 'provider_submitting' with that attempt number. True when renewed,
// false when the item moved on (the attempt should stop renewing); a
// failure is "Failed to renew Outbox submission lease: " and the cause.
std::expected<bool, std::string> renew_submission_lease_in_connection(db::Connection& conn, std::string_view queue_id,
                                                                      std::int64_t attempt_number, std::int64_t now);
// The same on the blocking pool with the clock's now.
boost::asio::awaitable<std::expected<bool, std::string>> renew_submission_lease(std::string queue_id,
                                                                                std::int64_t attempt_number);

}  // namespace pimo::send
