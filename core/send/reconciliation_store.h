// The store steps of a Sent check: load the item, move an old inline raw
// message to blob evidence, and end the check with proof or with a counted
// check that found nothing yet. Each is one statement that carries its own
// precondition, since the provider is asked between the load and the write.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace pimo::send {

struct ReconciliationTarget {
  std::string queue_id;
  std::string account_id;
  std::string status;
  std::string delivery_stage;
  std::optional<std::string> rfc_message_id;
  std::optional<std::string> provider_message_id;
  std::optional<std::string> provider_thread_id;
  std::optional<std::vector<std::byte>> raw_message;
  std::optional<std::string> raw_message_blob_sha256;
  std::optional<std::int64_t> raw_message_size_bytes;
};

// None when no row has the id.
std::expected<std::optional<ReconciliationTarget>, std::string> load_reconciliation_target_in_connection(
    db::Connection& conn, std::string_view queue_id);

// Replaces the inline raw message by its blob evidence, only while the row
// still holds it and has no evidence yet; `updated_at_ms` never moves back.
std::expected<void, std::string> migrate_legacy_raw_message_in_connection(db::Connection& conn,
                                                                          std::string_view queue_id,
                                                                          std::string_view blob_sha256,
                                                                          std::int64_t size_bytes, std::int64_t now);

// Counts a check that found nothing, only while the status is still
// `expected_status`.
std::expected<void, std::string> record_sent_reconciliation_attempt_in_connection(db::Connection& conn,
                                                                                  std::string_view queue_id,
                                                                                  std::int64_t checked_at_ms,
                                                                                  std::string_view last_error,
                                                                                  std::string_view expected_status);

// Settles a "deliveryUnknown" item, or a "sent" one whose Sent copy is
// pending, as "sent" / 'reconciled'; true when exactly one row changed.
std::expected<bool, std::string> commit_sent_reconciliation_in_connection(
    db::Connection& conn, std::string_view queue_id, const std::optional<std::string>& provider_message_id,
    const std::optional<std::string>& provider_thread_id, std::int64_t checked_at_ms);

// The same four on the blocking pool (the migration with the clock's now).
boost::asio::awaitable<std::expected<std::optional<ReconciliationTarget>, std::string>> load_reconciliation_target(
    std::string queue_id);
boost::asio::awaitable<std::expected<void, std::string>> migrate_legacy_raw_message(std::string queue_id,
                                                                                    std::string blob_sha256,
                                                                                    std::int64_t size_bytes);
boost::asio::awaitable<std::expected<void, std::string>> record_sent_reconciliation_attempt(
    std::string queue_id, std::int64_t checked_at_ms, std::string last_error, std::string expected_status);
boost::asio::awaitable<std::expected<bool, std::string>> commit_sent_reconciliation(
    std::string queue_id, std::optional<std::string> provider_message_id, std::optional<std::string> provider_thread_id,
    std::int64_t checked_at_ms);

}  // namespace pimo::send
