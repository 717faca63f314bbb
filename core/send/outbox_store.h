// The store steps behind the Outbox commands: the list (interrupted sends
// recovered first), cancel, undo and the load of an item for a retry. Each
// runs as one closure on the blocking pool; the `_in_connection` forms take
// the connection and the time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/send/outbox_records.h"
#include "core/send/undo_resolution.h"

namespace pimo::send {

inline constexpr int kOutboxListLimit = 200;

// An item with its stored payload (absent when `payload_json` is NULL).
struct OutboxPayloadRow {
  std::string queue_id;
  std::string status;
  std::optional<nlohmann::json> payload;
  std::int64_t attempt_count = 0;
};

// Up to 200 items, those still in progress ("queued", "sending", "failed",
// "deliveryUnknown", or stage 'sent_copy_pending') first, each rank newest
// update first; filtered by account and status when given.
std::expected<std::vector<OutboxItem>, std::string> list_outbox_items_in_connection(
    db::Connection& conn, const std::optional<std::string>& account_id, const std::optional<std::string>& status,
    std::int64_t now);
// Cancels a "queued" or "failed" item; the number of rows changed (0 or 1).
std::expected<int, std::string> cancel_outbox_item_in_connection(db::Connection& conn, std::string_view queue_id,
                                                                 std::int64_t now);
// None when no row has the id.
std::expected<std::optional<OutboxPayloadRow>, std::string> load_outbox_item_for_retry_in_connection(
    db::Connection& conn, std::string_view queue_id);

// On the blocking pool, with the clock's now.
boost::asio::awaitable<std::expected<std::vector<OutboxItem>, std::string>> list_outbox_items(
    std::optional<std::string> account_id, std::optional<std::string> status);
boost::asio::awaitable<std::expected<int, std::string>> cancel_outbox_item(std::string queue_id);
boost::asio::awaitable<std::expected<UndoResult, std::string>> undo_outbox_item(std::string queue_id,
                                                                                std::string draft_id,
                                                                                std::string send_idempotency_key);
boost::asio::awaitable<std::expected<std::optional<OutboxPayloadRow>, std::string>> load_outbox_item_for_retry(
    std::string queue_id);

}  // namespace pimo::send
