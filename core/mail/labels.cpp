/*
 * Keeps provider labels as local rows and reads them back as JSON. Gmail labels enter through
 * upsert_provider_labels, which flattens them with to_upserts and writes them in one database
 * task; list_cached_labels goes the other way, with label_row_to_json turning each row into an
 * object. The functions that take a connection do the blocking work, and the coroutines run them
 * through db::spawn_db with copies of their arguments. The column order of the list query and the
 * indices in label_row_to_json depend on each other and must change together.
 */
#include "core/mail/labels.h"

#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/mail/thread_item.h"

namespace pimo::mail {

std::expected<std::vector<nlohmann::json>, std::string> list_stored_labels(db::Connection& conn, bool all_accounts,
                                                                           const std::vector<std::string>& account_ids) {
  // Both texts select the same columns in the same order, since one row reader serves both; they
  // differ in the account filter.
  auto stmt = all_accounts ? conn.prepare_cached(
                                 "SELECT account_id, label_id, name, color, label_type FROM mail_labels "
                                 "ORDER BY label_type DESC, name ASC")
                           : conn.prepare_cached(
                                 "SELECT account_id, label_id, name, color, label_type FROM mail_labels "
                                 "WHERE account_id = ?1 ORDER BY label_type DESC, name ASC");
  if (!stmt) return std::unexpected("Failed to prepare label list: " + stmt.error().text());
  // The unfiltered text has no ?1, so binding is limited to the other one.
  if (!all_accounts) stmt->bind(1, account_ids.empty() ? std::string() : account_ids.front());
  std::vector<nlohmann::json> out;
  while (true) {
    auto more = stmt->step();
    if (!more || !*more) break;
    auto label = labels::label_row_to_json(*stmt);
    // A row that cannot be converted is left out, and the remaining rows are still listed.
    if (label) out.push_back(std::move(*label));
  }
  return out;
}

// No transaction is opened here, so a label that fails does not undo the ones written before it.
// All labels of one call share the same time stamp.
void upsert_stored_labels(db::Connection& conn, const std::string& account_id, const std::vector<LabelUpsert>& labels,
                          std::int64_t updated_at_ms) {
  for (const auto& label : labels) {
    (void)conn.execute(
        "INSERT INTO mail_labels (account_id, label_id, name, color, label_type, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id, label_id) DO UPDATE SET "
        "name=excluded.name, color=excluded.color, label_type=excluded.label_type, "
        "updated_at_ms=excluded.updated_at_ms",
        account_id, label.label_id, label.name, label.color, label.label_type, updated_at_ms);
  }
}

namespace labels {

std::expected<nlohmann::json, std::string> label_row_to_json(const db::Statement& row) {
  nlohmann::json out = nlohmann::json::object();
  // Pairs of column index and JSON key. Index 3, the colour, is missing on purpose: it may be NULL
  // and is handled below.
  static constexpr std::pair<int, const char*> kRequired[] = {{0, "accountId"}, {1, "id"}, {2, "name"}, {4, "type"}};
  for (const auto& [col, key] : kRequired) {
    auto value = required_text_column(row, col);
    if (!value) return std::unexpected(value.error());
    out[key] = std::move(*value);
  }
  if (row.is_null(3)) {
    out["color"] = "";
  } else {
    auto color = required_text_column(row, 3);
    if (!color) return std::unexpected(color.error());
    out["color"] = std::move(*color);
  }
  return out;
}

const record::Schema<GmailLabelsResponse>& record_schema(record::Tag<GmailLabelsResponse>) {
  using R = GmailLabelsResponse;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const record::Schema<R> schema{"GmailLabelsResponse", {record::optional("labels", &R::labels)}};
  return schema;
}

record::Result<GmailLabelsResponse> read_gmail_labels_response(std::string_view body) {
  return record::read<GmailLabelsResponse>(body);
}

std::vector<LabelUpsert> to_upserts(const std::vector<GmailLabel>& labels) {
  std::vector<LabelUpsert> out;
  out.reserve(labels.size());
  for (const auto& label : labels) {
    std::string color;
    // Both levels are optional: a label without a colour object and one whose object lacks a
    // background end up with "".
    if (label.color && label.color->background_color) color = *label.color->background_color;
    out.push_back({label.id, label.name, std::move(color), label.type.value_or("user")});
  }
  return out;
}

boost::asio::awaitable<void> upsert_provider_labels(std::string account_id, std::vector<GmailLabel> labels) {
  // Converted and stamped before the task starts, so the task carries finished values.
  auto upserts = to_upserts(labels);
  const std::int64_t now = handler_support::epoch_ms_now();
  auto work = [account_id, upserts, now](db::Connection& conn) -> std::expected<bool, std::string> {
    upsert_stored_labels(conn, account_id, upserts, now);
    return true;
  };
  try {
    (void)co_await db::spawn_db(work);
  } catch (const boost::system::system_error&) {
    // A dropped store task is not reported: the next list shows what is stored.
  }
}

boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, std::string>> list_cached_labels(
    bool all_accounts, std::vector<std::string> account_ids) {
  auto work = [all_accounts, account_ids](db::Connection& conn) {
    return list_stored_labels(conn, all_accounts, account_ids);
  };
  // Unlike the store task, this has no catch: a system_error from spawn_db reaches the caller.
  co_return co_await db::spawn_db(work);
}

}  // namespace labels

}  // namespace pimo::mail
