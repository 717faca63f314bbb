// The recurring-payment subscriptions of the invoice library: a merchant
// (issuer and currency) that invoices a scope at a regular interval. The
// cadence analysis of a merchant's invoice dates, the subscription rows and
// their commands (list, learn again from the invoices, update, check for
// overdue invoices), and the daily check that warns once per overdue
// invoice.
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
#include "core/events.h"
#include "core/handler_support_fwd.h"

namespace pimo::invoice::subscriptions {

using Envelope = handler_support::CoreResponseEnvelope;

inline constexpr std::int64_t kDayMs = 86'400'000;

// ---------------------------------------------------------------------------
// Analysis (pure)

// Trimmed, lower-cased by Unicode's mapping, white-space runs as one space.
std::string normalize_issuer(std::string_view issuer);
// The normalised issuer, "|", and the currency upper-cased.
std::string merchant_key(std::string_view issuer, std::string_view currency);

// One merchant's invoices.
struct IssuerCluster {
  std::string currency;  // upper case
  std::vector<std::int64_t> amounts;
  std::vector<std::int64_t> timestamps;  // issue times of the dated ones
};

struct ClusterAnalysis {
  std::string cadence;  // "monthly", "quarterly", "yearly" or "unknown"
  std::optional<std::int64_t> last_seen_at_ms;
  std::optional<std::int64_t> next_expected_at_ms;
  bool operator==(const ClusterAnalysis&) const = default;
};

// The cadence of the median gap between the sorted issue times (the upper
// middle one of an even count), the latest time, and the latest time plus
// that gap for a known cadence.
ClusterAnalysis analyse_cluster(const IssuerCluster& cluster);
// The mean of the amounts rounded towards zero; 0 for none.
std::int64_t average_amount(const std::vector<std::int64_t>& amounts);
// "learning" with fewer than 3 dates or no cadence, else "active".
std::string_view proposed_status(const IssuerCluster& cluster, const ClusterAnalysis& analysis);

// ---------------------------------------------------------------------------
// Records

struct SubRow {
  std::string sub_id, scope_id, merchant_key, cadence;
  std::optional<std::int64_t> last_seen_at_ms, next_expected_at_ms, avg_amount_minor;
  std::optional<std::string> currency;
  std::string status;
  std::optional<std::string> notes;
  std::int64_t created_at_ms = 0, updated_at_ms = 0;
  bool operator==(const SubRow&) const = default;

  // {"avgAmountMinor","cadence","createdAtMs","currency","lastSeenAtMs",
  // "merchantKey","nextExpectedAtMs","notes","scopeId","status","subId",
  // "updatedAtMs"}.
  nlohmann::json to_json() const;
};

// "sub-", epoch milliseconds, "-", 8 lower-case hexadecimal digits.
std::string new_sub_id();
// A row of sub_id, scope_id, merchant_key, cadence, last_seen_at_ms,
// next_expected_at_ms, avg_amount_minor, currency, status, created_at_ms,
// updated_at_ms and, when the statement has a twelfth column, the notes.
std::expected<SubRow, std::string> map_sub_row(const db::Statement& row);
// The key of a subscription's note in invoice_system_kv.
std::string note_key(std::string_view sub_id);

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

// A notice of an overdue invoice: the event's record.
using MissingInfo = events::MissingSubscription;
// {"avgAmountMinor","cadence","currency","expectedAtMs","lastSeenAtMs",
// "merchantKey","overdueDays","scopeId","subId"}.
nlohmann::json missing_to_json(const MissingInfo& notice);

// The grace after the expected date of a cadence (monthly 5 days, quarterly
// 14, yearly 30); none for any other cadence.
std::optional<std::int64_t> grace_ms(std::string_view cadence);

// ---------------------------------------------------------------------------
// Store operations (a failure is the database's text)

struct ScanCounts {
  std::int64_t scanned = 0, inserted = 0, updated = 0, active = 0, learning = 0;
};

// Three states of the notes of an update.
struct NotesPatch {
  bool present = false;
  std::optional<std::string> text;  // none clears
};
struct UpdatePatch {
  std::optional<std::string> status;
  std::optional<std::string> cadence;
  NotesPatch notes;
};

// Active first, then learning, dormant, cancelled; newest seen first, never
// seen last; then by merchant key.
std::expected<std::vector<SubRow>, std::string> list(db::Connection& conn, std::string_view scope_id);
// Learns the scope's subscriptions again from its live invoices, in one
// transaction; "dormant" and "cancelled" rows keep their status.
std::expected<ScanCounts, std::string> scan(db::Connection& conn, std::string_view scope_id, std::int64_t now_ms);
// Writes status, cadence and the note; none when no subscription has the id.
std::expected<std::optional<SubRow>, std::string> update(db::Connection& conn, std::string_view sub_id,
                                                         const UpdatePatch& patch, std::int64_t now_ms);
// The active subscriptions with a known cadence whose expected date plus the
// grace lies before `now`, by expected date. With `suppress`, one already
// warned of for its current expected date is left out.
std::expected<std::vector<MissingInfo>, std::string> run_missing_check(db::Connection& conn,
                                                                       const std::optional<std::string>& scope_id,
                                                                       std::int64_t now_ms, bool suppress);
// The daily tick's check: all scopes, suppressed, a warning marker written
// for each notice.
std::expected<std::vector<MissingInfo>, std::string> subscription_missing_check(db::Connection& conn,
                                                                                std::int64_t now_ms);

// The daily tick's step: runs the check on the blocking pool and emits
// "invoices.subscriptionMissing" for each notice, in order. A failure is
// "subscription_missing_check: " and the store's text, with nothing emitted.
boost::asio::awaitable<std::expected<std::vector<MissingInfo>, std::string>> detect_missing_for_tick(
    std::int64_t now_ms);

boost::asio::awaitable<Envelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_scan(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_update(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_detect_missing(const nlohmann::json& params);

}  // namespace pimo::invoice::subscriptions
