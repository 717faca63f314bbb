/*
 * Recognises recurring invoices and reports the ones that fail to arrive. A scan groups a scope's
 * invoices by issuer and currency, estimates each group's rhythm from the gaps between issue
 * dates, and inserts or updates one subscription row per group. The missing check later reads the
 * active rows back and compares each expected date, plus a grace period, with the current time.
 * Notes and reminder marks live outside the subscription table, in invoice_system_kv, under keys
 * built from the subscription's id. The handlers check their parameters, run one store operation
 * through db::spawn_db, and emit change events once a write has succeeded.
 */
#include "core/invoice/subscriptions.h"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/records.h"
#include "core/invoice/scopes.h"
#include "core/text.h"
#include "core/invoice/root_case.h"

namespace pimo::invoice::subscriptions {

namespace {

// Indexed by column number, so the order must match the SELECT list in run_missing_check. A NULL
// in column 3 is reported as "read active subscription: cadence is NULL".
constexpr const char* kSubscriptionColumns[] = {"sub_id",           "scope_id",         "merchant_key",
                                                "cadence",          "last_seen_at_ms",  "next_expected_at_ms",
                                                "avg_amount_minor", "currency",         "status"};

std::string subscription_column_error(int col, const char* what) {
  return std::string("read active subscription: ") + kSubscriptionColumns[col] + " " + what;
}

}  // namespace

// SQLite lets a column hold any type and converts quietly on reading, so text "abc" read as an
// integer would come out as 0. Each value's stored type is therefore checked before the value is
// fetched. One bad row fails the whole read.
std::expected<std::vector<ActiveSubscription>, std::string> read_active_subscriptions(db::Statement& stmt) {
  std::vector<ActiveSubscription> rows;
  sqlite3_stmt* raw = stmt.handle();
  const auto type = [&](int col) { return sqlite3_column_type(raw, col); };
  // Shared by the four readers below: once it is set they do nothing more, so the first bad column
  // is the one reported.
  std::optional<std::string> failure;
  const auto text = [&](int col, std::string& out) {
    if (failure) return;
    if (type(col) == SQLITE_NULL) failure = subscription_column_error(col, "is NULL");
    else if (type(col) != SQLITE_TEXT) failure = subscription_column_error(col, "is not text");
    else out = stmt.text_at(col);
  };
  // NULL leaves `out` as it was, which is right because each row is read into a fresh struct.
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
    // Has to come before the reads, which go up to column index 8.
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

namespace {

using nlohmann::json;

// An absent value becomes null, so the key is still present in the answer.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// What a caller may set by hand. A scan itself proposes just "learning" or "active".
constexpr std::string_view kStatuses[] = {"learning", "active", "dormant", "cancelled"};
constexpr std::string_view kCadences[] = {"monthly", "quarterly", "yearly", "unknown"};

// ["a", "b"]: the names quoted, a comma and a blank between them.
std::string bracketed(std::span<const std::string_view> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + std::string(names[i]) + "\"";
  return out + "]";
}

// An addition overflows only when both operands have the same sign, so the sign of `b` tells which
// limit to return. The largest value plus 1 stays the largest value.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  return __builtin_add_overflow(a, b, &out)
             ? (b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min())
             : out;
}
// The direction is reversed here: taking away a negative number overflows upwards. 0 minus the
// smallest value gives the largest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  return __builtin_sub_overflow(a, b, &out)
             ? (b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min())
             : out;
}

// map_sub_row reads by position, so both must change together. The note, n.v, stays last, at index
// 11.
constexpr std::string_view kSubColumns =
    "s.sub_id, s.scope_id, s.merchant_key, s.cadence, s.last_seen_at_ms, s.next_expected_at_ms, s.avg_amount_minor,"
    " s.currency, s.status, s.created_at_ms, s.updated_at_ms, n.v";
// The left join keeps subscriptions that have no note; their n.v is NULL. An inner join would drop
// them from the list and make update report them as not found.
constexpr std::string_view kNoteJoin =
    " FROM invoice_subscriptions s LEFT JOIN invoice_system_kv n ON n.k = 'subscription-note:' || s.sub_id";

// An empty result means no refusal. `out` is filled only for an accepted value, so absent and null
// both leave the stored one alone.
std::optional<Envelope> read_checked(const json& patch, std::string_view key, std::span<const std::string_view> allowed,
                                     std::optional<std::string>& out) {
  const auto it = patch.find(key);
  if (it == patch.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return commands::invalid_args(std::string(key) + " must be a string");
  const auto& value = it->get_ref<const std::string&>();
  if (std::ranges::find(allowed, std::string_view(value)) == allowed.end())
    return commands::invalid_args(std::string(key) + " must be one of " + bracketed(allowed));
  out = value;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Analysis

std::string normalize_issuer(std::string_view issuer) {
  // The result becomes part of the stored merchant_key. Changing these steps would give known
  // issuers new keys, and the next scan would insert second rows beside the old ones.
  return text::collapse_unicode_white_space(root_case::root_lower(text::trim_unicode(issuer)));
}

// The currency is part of the key, so one issuer billing in two currencies is tracked as two
// subscriptions.
std::string merchant_key(std::string_view issuer, std::string_view currency) {
  return normalize_issuer(issuer) + "|" + root_case::root_upper(currency);
}

// The median gap between sorted dates decides the cadence, so one late or early invoice hardly
// matters. Dates at days 0, 31, 59 and 90 give the sorted gaps 28, 31, 31 and the median 31:
// monthly, last seen at day 90, next expected at day 121.
ClusterAnalysis analyse_cluster(const IssuerCluster& cluster) {
  std::vector<std::int64_t> times = cluster.timestamps;
  std::ranges::sort(times);
  // Possible for a real group: invoices without an issue date add an amount but no timestamp.
  if (times.empty()) return {"unknown", std::nullopt, std::nullopt};
  const std::int64_t last = times.back();
  if (times.size() == 1) return {"unknown", last, std::nullopt};
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(saturating_sub(times[i], times[i - 1]));
  std::ranges::sort(gaps);
  // There is one gap fewer than there are dates, so this is index gaps.size() / 2, the upper of
  // the two middle gaps when their number is even. Gaps of 30 and 60 days give 60, which fits no
  // cadence.
  const std::int64_t median = gaps[(times.size() - 1) / 2];
  // The division drops the part of a day, so an upper limit includes its whole last day: 40 days
  // and 23 hours is still monthly. The lower limits compare milliseconds, so 21 days and 23 hours
  // is not.
  const std::int64_t days = median / kDayMs;
  std::string cadence = "unknown";
  if (median >= 22 * kDayMs && days <= 40) cadence = "monthly";
  else if (median >= 70 * kDayMs && days <= 120) cadence = "quarterly";
  else if (median >= 330 * kDayMs && days <= 400) cadence = "yearly";
  // Without a cadence no next date is given, and the missing check passes over rows that lack one.
  if (cadence == "unknown") return {cadence, last, std::nullopt};
  return {cadence, last, saturating_add(last, median)};
}

std::int64_t average_amount(const std::vector<std::int64_t>& amounts) {
  if (amounts.empty()) return 0;
  // The wide sum cannot overflow on many large amounts, and the mean fits 64 bits again because it
  // lies between the smallest and the largest amount. The division rounds towards zero: 100 and
  // 101 give 100.
  __int128 sum = 0;
  for (auto a : amounts) sum += a;
  return static_cast<std::int64_t>(sum / static_cast<__int128>(amounts.size()));
}

// Two invoices 30 days apart already have the cadence "monthly" but stay "learning"; the third
// dated one can make the group "active". Only dated invoices count.
std::string_view proposed_status(const IssuerCluster& cluster, const ClusterAnalysis& analysis) {
  return cluster.timestamps.size() < 3 || analysis.cadence == "unknown" ? "learning" : "active";
}

// The time an invoice may be late before it is reported, longer for slower cadences. None means
// the cadence has no due date to measure against.
std::optional<std::int64_t> grace_ms(std::string_view cadence) {
  if (cadence == "monthly") return 5 * kDayMs;
  if (cadence == "quarterly") return 14 * kDayMs;
  if (cadence == "yearly") return 30 * kDayMs;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Records

std::string new_sub_id() { return new_prefixed_id("sub"); }
// The prefix is repeated as an SQL literal in kNoteJoin. If the two differ, notes are stored but
// not found again.
std::string note_key(std::string_view sub_id) { return "subscription-note:" + std::string(sub_id); }

json SubRow::to_json() const {
  return {{"subId", sub_id},
          {"scopeId", scope_id},
          {"merchantKey", merchant_key},
          {"cadence", cadence},
          {"lastSeenAtMs", opt(last_seen_at_ms)},
          {"nextExpectedAtMs", opt(next_expected_at_ms)},
          {"avgAmountMinor", opt(avg_amount_minor)},
          {"currency", opt(currency)},
          {"status", status},
          {"notes", opt(notes)},
          {"createdAtMs", created_at_ms},
          {"updatedAtMs", updated_at_ms}};
}

std::expected<SubRow, std::string> map_sub_row(const db::Statement& row) {
  SubRow r;
  db::ColumnReader read(row);
  read(r.sub_id), read(r.scope_id), read(r.merchant_key), read(r.cadence), read(r.last_seen_at_ms);
  read(r.next_expected_at_ms), read(r.avg_amount_minor), read(r.currency), read(r.status), read(r.created_at_ms);
  read(r.updated_at_ms);
  // A query that selects only the first eleven columns can be mapped as well; its rows have no
  // notes.
  if (row.column_count() > 11) read(r.notes);
  if (read.failure()) return std::unexpected(*read.failure());
  return r;
}

json missing_to_json(const MissingInfo& m) {
  return {{"subId", m.sub_id},
          {"scopeId", m.scope_id},
          {"merchantKey", m.merchant_key},
          {"cadence", m.cadence},
          {"currency", opt(m.currency)},
          {"avgAmountMinor", opt(m.avg_amount_minor)},
          {"lastSeenAtMs", opt(m.last_seen_at_ms)},
          {"expectedAtMs", m.expected_at_ms},
          {"overdueDays", m.overdue_days}};
}

// ---------------------------------------------------------------------------
// Store operations

std::expected<std::vector<SubRow>, std::string> list(db::Connection& conn, std::string_view scope_id) {
  // Built once, on the first call. Statuses come in the order of the CASE, any other status after
  // them; within a status the most recently seen come first and those without a date last, and the
  // merchant key settles ties.
  static const std::string sql =
      "SELECT " + std::string(kSubColumns) + std::string(kNoteJoin) +
      " WHERE s.scope_id = ?1 ORDER BY CASE s.status WHEN 'active' THEN 0 WHEN 'learning' THEN 1"
      " WHEN 'dormant' THEN 2 WHEN 'cancelled' THEN 3 ELSE 4 END ASC, s.last_seen_at_ms IS NULL ASC,"
      " s.last_seen_at_ms DESC, s.merchant_key ASC";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id);
  return db::map_rows<SubRow>(*stmt, map_sub_row);
}

// All invoices are read and grouped in memory before the write transaction begins, so the write
// lock is not held during that read. The inserts and updates then share one transaction, and an
// error on the way returns before the commit.
std::expected<ScanCounts, std::string> scan(db::Connection& conn, std::string_view scope_id, std::int64_t now_ms) {
  std::map<std::string, IssuerCluster> groups;  // ascending byte order of the keys
  {
    auto stmt = conn.prepare_cached(
        "SELECT issuer, currency, amount_total_minor, issued_at_ms FROM invoices WHERE scope_id = ?1"
        " AND deleted_at_ms IS NULL AND issuer IS NOT NULL AND issuer <> ''");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, scope_id);
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error().text());
      if (!*more) break;
      std::string issuer, currency;
      std::int64_t amount = 0;
      std::optional<std::int64_t> issued;
      db::ColumnReader read(*stmt);
      read(issuer), read(currency), read(amount), read(issued);
      if (read.failure()) return std::unexpected(*read.failure());
      // The upper-cased currency is part of the key, so it is the same for each invoice of a group
      // and needs setting only once.
      auto [it, fresh] = groups.try_emplace(merchant_key(issuer, currency));
      if (fresh) it->second.currency = root_case::root_upper(currency);
      it->second.amounts.push_back(amount);
      // An invoice without a date still counts towards the average amount, but not towards the
      // cadence.
      if (issued) it->second.timestamps.push_back(*issued);
    }
  }
  ScanCounts counts;
  // Groups are counted, not invoices: twelve invoices from one issuer in one currency count as 1.
  counts.scanned = static_cast<std::int64_t>(groups.size());
  // An immediate transaction takes SQLite's write lock at once, so no other connection can change
  // a row between the lookup and the write that depends on it.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  for (const auto& [key, cluster] : groups) {
    const auto analysis = analyse_cluster(cluster);
    const std::int64_t average = average_amount(cluster.amounts);
    std::string status(proposed_status(cluster, analysis));
    auto stmt = conn.prepare_cached(
        "SELECT sub_id, status FROM invoice_subscriptions WHERE scope_id = ?1 AND merchant_key = ?2 LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind_all(scope_id, key);
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error().text());
    // Copied into strings of their own, because the column values are gone after the reset below.
    std::optional<std::string> sub_id, stored_status;
    if (*found) {
      sub_id = stmt->text_at(0);
      stored_status = stmt->text_at(1);
    }
    // The SELECT was stepped once and may still stand on its row; this ends it before the same
    // table is written.
    stmt->reset();
    if (!sub_id) {
      auto r = conn.execute(
          "INSERT INTO invoice_subscriptions (sub_id, scope_id, merchant_key, cadence, last_seen_at_ms,"
          " next_expected_at_ms, avg_amount_minor, currency, status, created_at_ms, updated_at_ms)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)",
          new_sub_id(), scope_id, key, analysis.cadence, analysis.last_seen_at_ms, analysis.next_expected_at_ms,
          average, cluster.currency, status, now_ms);
      if (!r) return std::unexpected(r.error().text());
      ++counts.inserted;
    } else {
      // A row set to dormant or cancelled stays so, however regular its invoices are. The other
      // statuses follow the new proposal, so an active row can fall back to learning. Cadence,
      // dates, average and currency are overwritten in either case.
      if (*stored_status == "dormant" || *stored_status == "cancelled") status = *stored_status;
      auto r = conn.execute(
          "UPDATE invoice_subscriptions SET cadence = ?2, last_seen_at_ms = ?3, next_expected_at_ms = ?4,"
          " avg_amount_minor = ?5, currency = ?6, status = ?7, updated_at_ms = ?8 WHERE sub_id = ?1",
          *sub_id, analysis.cadence, analysis.last_seen_at_ms, analysis.next_expected_at_ms, average, cluster.currency,
          status, now_ms);
      if (!r) return std::unexpected(r.error().text());
      ++counts.updated;
    }
    // Counts the status that was stored, so a dormant or cancelled row adds to `updated` but to
    // neither of these.
    if (status == "active") ++counts.active;
    if (status == "learning") ++counts.learning;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return counts;
}

std::expected<std::optional<SubRow>, std::string> update(db::Connection& conn, std::string_view sub_id,
                                                         const UpdatePatch& patch, std::int64_t now_ms) {
  static const std::string sql = "SELECT " + std::string(kSubColumns) + std::string(kNoteJoin) + " WHERE s.sub_id = ?1";
  // The row and its note change together.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  // Read inside the transaction, so the values kept for fields not in the patch are still current
  // when they are written back.
  auto found = db::first_row(conn, sql, sub_id, "");
  if (!found) return std::unexpected(found.error());
  // An unknown id is no error here: the empty result lets handle_update answer 404, and nothing
  // has been written.
  if (!*found) return std::optional<SubRow>{};
  auto row = map_sub_row(**found);
  if (!row) return std::unexpected(row.error());
  // The row has been mapped into its own struct, so the SELECT can end before the update of the
  // table it reads.
  found->reset();
  if (patch.status) row->status = *patch.status;
  if (patch.cadence) row->cadence = *patch.cadence;
  if (patch.notes.present) row->notes = patch.notes.text;
  // Both columns are written each time, with the stored value for the one the patch leaves out.
  // The values are checked against the allowed lists in handle_update, not here.
  if (auto r = conn.execute("UPDATE invoice_subscriptions SET status = ?2, cadence = ?3, updated_at_ms = ?4"
                            " WHERE sub_id = ?1",
                            sub_id, row->status, row->cadence, now_ms);
      !r)
    return std::unexpected(r.error().text());
  // Present with a text stores the note, and present without one deletes it. Deleting a note that
  // does not exist succeeds and changes nothing.
  if (patch.notes.present) {
    auto r = patch.notes.text
                 ? conn.execute(
                       "INSERT INTO invoice_system_kv (k, v, updated_at_ms) VALUES (?1, ?2, ?3)"
                       " ON CONFLICT(k) DO UPDATE SET v = excluded.v, updated_at_ms = excluded.updated_at_ms",
                       note_key(sub_id), *patch.notes.text, now_ms)
                 : conn.execute("DELETE FROM invoice_system_kv WHERE k = ?1", note_key(sub_id));
    if (!r) return std::unexpected(r.error().text());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  // Brings the struct in line with what was stored, so the row need not be read again.
  row->updated_at_ms = now_ms;
  return std::optional<SubRow>(std::move(*row));
}

// Reads only. With `suppress`, subscriptions already reported for their current due date are left
// out; setting the marks for that is up to the caller.
std::expected<std::vector<MissingInfo>, std::string> run_missing_check(db::Connection& conn,
                                                                       const std::optional<std::string>& scope_id,
                                                                       std::int64_t now_ms, bool suppress) {
  std::vector<ActiveSubscription> candidates;
  {
    // Only active rows are considered. The test for a next date is needed as well, since
    // read_active_subscriptions treats a NULL there as an error.
    std::string sql =
        "SELECT sub_id, scope_id, merchant_key, cadence, last_seen_at_ms, next_expected_at_ms, avg_amount_minor,"
        " currency, status FROM invoice_subscriptions WHERE status = 'active'"
        " AND cadence IN ('monthly', 'quarterly', 'yearly') AND next_expected_at_ms IS NOT NULL";
    if (scope_id) sql += " AND scope_id = ?1";
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error().text());
    // The placeholder exists only when a scope was given; without one the check covers all scopes.
    if (scope_id) stmt->bind(1, *scope_id);
    auto rows = read_active_subscriptions(*stmt);
    if (!rows) return std::unexpected(rows.error());
    candidates = std::move(*rows);
  }
  // The earliest due date comes first, and equal dates keep the order in which the query returned
  // them.
  std::ranges::stable_sort(candidates, {}, &ActiveSubscription::next_expected_at_ms);
  std::vector<MissingInfo> notices;
  for (const auto& c : candidates) {
    const auto grace = grace_ms(c.cadence);
    // The end of the grace period still counts as on time. A monthly invoice expected at day 100
    // is not reported at exactly day 105, but is one millisecond later.
    if (!grace || saturating_add(c.next_expected_at_ms, *grace) >= now_ms) continue;
    if (suppress) {
      // Marks are stored as text, hence the cast before comparing numbers.
      auto stmt = conn.prepare_cached("SELECT CAST(v AS INTEGER) FROM invoice_system_kv WHERE k = ?1");
      if (!stmt) return std::unexpected(stmt.error().text());
      stmt->bind(1, "sub_warning:" + c.sub_id);
      auto found = stmt->step();
      if (!found) return std::unexpected(found.error().text());
      // The mark holds the time of the last report. Expected at day 100 and reported at day 106,
      // the row stays quiet because 106 is not before 100. Once a new invoice moves the date to
      // day 130, the old mark no longer covers it and a later miss is reported again.
      if (*found && !stmt->is_null(0) && stmt->int64_at(0) >= c.next_expected_at_ms) continue;
    }
    // The values fill the struct by position, so they must follow the order of its fields. Overdue
    // days count from the expected date, not from the end of the grace period: expected at day
    // 100, day 106 gives 6.
    notices.push_back({c.sub_id, c.scope_id, c.merchant_key, c.cadence, c.currency, c.avg_amount_minor,
                       c.last_seen_at_ms, c.next_expected_at_ms,
                       saturating_sub(now_ms, c.next_expected_at_ms) / kDayMs});
  }
  return notices;
}

// The form for repeated checks: it covers all scopes and marks each notice it returns, so the next
// run does not return it again for the same due date.
std::expected<std::vector<MissingInfo>, std::string> subscription_missing_check(db::Connection& conn,
                                                                                std::int64_t now_ms) {
  auto notices = run_missing_check(conn, std::nullopt, now_ms, true);
  if (!notices) return notices;
  for (const auto& n : *notices)
    if (auto r = conn.execute("INSERT INTO invoice_system_kv (k, v, updated_at_ms) VALUES (?1, CAST(?2 AS TEXT), ?2)"
                              " ON CONFLICT(k) DO UPDATE SET v = excluded.v, updated_at_ms = excluded.updated_at_ms",
                              "sub_warning:" + n.sub_id, now_ms);
        !r)
      return std::unexpected(r.error().text());
  return notices;
}

boost::asio::awaitable<std::expected<std::vector<MissingInfo>, std::string>> detect_missing_for_tick(
    std::int64_t now_ms) {
  auto op = [now_ms](db::Connection& c) { return subscription_missing_check(c, now_ms); };
  auto notices = co_await db::spawn_db(std::move(op));
  if (!notices) co_return std::unexpected("subscription_missing_check: " + notices.error());
  // Events go out after the database work has succeeded, one for each notice, so a failed check
  // emits none.
  for (const auto& n : *notices) events::emit_subscription_missing(n);
  co_return notices;
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> handle_list(const json& params) {
  const scopes::ScopeListing listing = [](db::Connection& c, const std::string& scope) {
    return scopes::json_rows(list(c, scope));
  };
  co_return co_await scopes::answer_scope_listing(params, "subscriptions", listing);
}

boost::asio::awaitable<Envelope> handle_scan(const json& params) {
  std::string scope;
  if (auto refused = scopes::read_scope_param(params, scope)) co_return std::move(*refused);
  // The time is read when the closure runs, not when the request came in.
  auto op = [scope](db::Connection& c) { return scan(c, scope, commands::now_ms()); };
  auto counts = co_await db::spawn_db(std::move(op));
  if (!counts) co_return commands::db_error(std::move(counts.error()));
  // Sent after each successful scan, even one that found no groups.
  events::emit_subscriptions_changed(scope);
  co_return handler_support::success(json{{"scanned", counts->scanned},
                                          {"inserted", counts->inserted},
                                          {"updated", counts->updated},
                                          {"active", counts->active},
                                          {"learning", counts->learning}});
}

boost::asio::awaitable<Envelope> handle_update(const json& params) {
  const json* id_value = handler_support::field(params, "subId");
  if (!id_value || !id_value->is_string()) co_return commands::invalid_args("subId is required");
  std::string sub_id = id_value->get<std::string>();
  const json* patch = handler_support::field(params, "patch");
  if (!patch) co_return commands::invalid_args("patch is required");
  if (!patch->is_object()) co_return commands::invalid_args("patch must be an object");
  UpdatePatch p;
  if (auto refused = read_checked(*patch, "status", kStatuses, p.status)) co_return std::move(*refused);
  if (auto refused = read_checked(*patch, "cadence", kCadences, p.cadence)) co_return std::move(*refused);
  // Unlike status and cadence, a null here is a change: it deletes the note. An empty string is
  // stored as an empty note.
  if (const auto notes = patch->find("notes"); notes != patch->end()) {
    if (!notes->is_null() && !notes->is_string()) co_return commands::invalid_args("notes must be a string or null");
    p.notes.present = true;
    if (notes->is_string()) p.notes.text = notes->get<std::string>();
  }
  // {"status":null} changes nothing and is refused here, while {"notes":null} passes.
  if (!p.status && !p.cadence && !p.notes.present) co_return commands::invalid_args("patch is empty");
  auto op = [sub_id, p](db::Connection& c) { return update(c, sub_id, p, commands::now_ms()); };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return commands::db_error(std::move(row.error()));
  // Success without a row means the id is unknown, which is kept apart from a database failure.
  if (!*row)
    co_return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404,
                                       "subscription " + sub_id + " not found");
  // The request names only the subscription, so the scope for the event comes from the updated
  // row.
  events::emit_subscriptions_changed((*row)->scope_id);
  co_return handler_support::success(json{{"subscription", (*row)->to_json()}});
}

boost::asio::awaitable<Envelope> handle_detect_missing(const json& params) {
  // Left empty when no scopeId is given, which makes the check span all scopes.
  std::optional<std::string> scope;
  if (const json* v = handler_support::field(params, "scopeId")) {
    if (!v->is_string()) co_return commands::invalid_args("scopeId must be a string when provided");
    scope = v->get<std::string>();
  }
  // Read once, so that checkedAtMs is the very time the due dates were compared with.
  const std::int64_t now = commands::now_ms();
  // Without suppression and without setting marks, a check on request shows everything overdue and
  // does not silence the repeated check.
  auto op = [scope, now](db::Connection& c) { return run_missing_check(c, scope, now, false); };
  auto notices = co_await db::spawn_db(std::move(op));
  if (!notices) co_return commands::db_error(std::move(notices.error()));
  json out = json::array();
  for (const auto& n : *notices) out.push_back(missing_to_json(n));
  co_return handler_support::success(json{{"missing", std::move(out)}, {"checkedAtMs", now}});
}

}  // namespace pimo::invoice::subscriptions
