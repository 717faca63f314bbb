#include "core/invoice/subscriptions.h"

#include <utility>

namespace pimo::invoice::subscriptions {

namespace {

constexpr const char* kSubscriptionColumns[] = {"sub_id",           "scope_id",         "merchant_key",
                                                "cadence",          "last_seen_at_ms",  "next_expected_at_ms",
                                                "avg_amount_minor", "currency",         "status"};

std::string subscription_column_error(int col, const char* what) {
  return std::string("read active subscription: ") + kSubscriptionColumns[col] + " " + what;
}

}  // namespace

std::expected<std::vector<ActiveSubscription>, std::string> read_active_subscriptions(db::Statement& stmt) {
  std::vector<ActiveSubscription> rows;
  sqlite3_stmt* raw = stmt.handle();
  const auto type = [&](int col) { return sqlite3_column_type(raw, col); };
  std::optional<std::string> failure;
  const auto text = [&](int col, std::string& out) {
    if (failure) return;
    if (type(col) == SQLITE_NULL) failure = subscription_column_error(col, "is NULL");
    else if (type(col) != SQLITE_TEXT) failure = subscription_column_error(col, "is not text");
    else out = stmt.text_at(col);
  };
  const auto optional_text = [&](int col, std::optional<std::string>& out) {
    if (failure || type(col) == SQLITE_NULL) return;
    if (type(col) != SQLITE_TEXT) failure = subscription_column_error(col, "is not text");
    else out = stmt.text_at(col);
  };
  const auto integer = [&](int col, std::int64_t& out) {
    if (failure) return;
    if (type(col) == SQLITE_NULL) failure = subscription_column_error(col, "is NULL");
    else if (type(col) != SQLITE_INTEGER) failure = subscription_column_error(col, "is not an integer");
    else out = stmt.int64_at(col);
  };
  const auto optional_integer = [&](int col, std::optional<std::int64_t>& out) {
    if (failure || type(col) == SQLITE_NULL) return;
    if (type(col) != SQLITE_INTEGER) failure = subscription_column_error(col, "is not an integer");
    else out = stmt.int64_at(col);
  };
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected("read active subscription: " + row.error().text());
    if (!*row) break;
    if (stmt.column_count() < 9) return std::unexpected(std::string("read active subscription: too few columns"));
    ActiveSubscription s;
    text(0, s.sub_id);
    text(1, s.scope_id);
    text(2, s.merchant_key);
    text(3, s.cadence);
    optional_integer(4, s.last_seen_at_ms);
    integer(5, s.next_expected_at_ms);
    optional_integer(6, s.avg_amount_minor);
    optional_text(7, s.currency);
    text(8, s.status);
    if (failure) return std::unexpected(std::move(*failure));
    rows.push_back(std::move(s));
  }
  return rows;
}

}  // namespace pimo::invoice::subscriptions
