// The recurring-payment subscriptions of the invoice library: the rows of
// the active subscriptions as records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace pimo::invoice::subscriptions {

// One row of the active-subscription query, fields in its column order.
struct ActiveSubscription {
  std::string sub_id;
  std::string scope_id;
  std::string merchant_key;
  std::string cadence;
  std::optional<std::int64_t> last_seen_at_ms;
  std::int64_t next_expected_at_ms = 0;
  std::optional<std::int64_t> avg_amount_minor;
  std::optional<std::string> currency;
  std::string status;
  bool operator==(const ActiveSubscription&) const = default;
};

// Every row of a prepared statement whose columns are the fields above, in
// the statement's order. The first row that cannot be read (a NULL in a
// required column, a value of another type) ends the read with its error;
// the rows read before it are dropped.
std::expected<std::vector<ActiveSubscription>, std::string> read_active_subscriptions(db::Statement& stmt);

}  // namespace pimo::invoice::subscriptions
