// The rows of the active subscriptions read as records, on seeded rows.
#include "core/invoice/subscriptions.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace pimo::invoice::subscriptions {
namespace {

class ActiveSubscriptionRows : public test::StoreTest {
 protected:
  std::expected<std::vector<ActiveSubscription>, std::string> read(const std::string& where) {
    auto stmt = c().prepare(
        "SELECT sub_id, scope_id, merchant_key, cadence, last_seen_at_ms, next_expected_at_ms, avg_amount_minor, "
        "currency, status FROM invoice_subscriptions WHERE " + where + " ORDER BY sub_id");
    EXPECT_TRUE(stmt.has_value());
    return read_active_subscriptions(*stmt);
  }
};

TEST_F(ActiveSubscriptionRows, RowsInOrderAndTheFirstUnreadableRowEndsTheRead) {
  exec("INSERT INTO invoice_subscriptions (sub_id, scope_id, merchant_key, cadence, last_seen_at_ms, "
       "next_expected_at_ms, avg_amount_minor, currency, status, created_at_ms, updated_at_ms) VALUES "
       "('a', 's', 'm1', 'monthly', 10, 20, 999, 'EUR', 'active', 1, 1), "
       "('b', 's', 'm2', 'yearly', NULL, 30, NULL, NULL, 'active', 1, 1), "
       "('c', 's', 'm3', 'monthly', 10, NULL, 5, 'EUR', 'active', 1, 1), "
       "('d', 's', 'm4', 'monthly', 'soon', 40, 5, 'EUR', 'active', 1, 1)");
  EXPECT_EQ(read("sub_id IN ('a', 'b')").value(),
            (std::vector<ActiveSubscription>{{"a", "s", "m1", "monthly", 10, 20, 999, "EUR", "active"},
                                             {"b", "s", "m2", "yearly", std::nullopt, 30, std::nullopt, std::nullopt,
                                              "active"}}));
  EXPECT_TRUE(read("sub_id = 'none'").value().empty());
  EXPECT_EQ(read("sub_id IN ('a', 'c')").error(), "read active subscription: next_expected_at_ms is NULL");
  EXPECT_EQ(read("sub_id IN ('a', 'd')").error(), "read active subscription: last_seen_at_ms is not an integer");
}

}  // namespace
}  // namespace pimo::invoice::subscriptions
