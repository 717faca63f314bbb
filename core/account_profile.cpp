/*
 * Turns account profile requests into SQL on a connection the caller passes in. An update request
 * becomes a patch, each given field of the patch becomes an UPDATE, and the committed row is read
 * back as the reply. The default-sender switch shares the step that first creates a missing
 * profile row, because a plain UPDATE on a missing row changes nothing and reports no error. The
 * three writers each open and commit a transaction of their own, while the profile read and the
 * pending-work count run as single statements.
 */
#include "core/account_profile.h"

#include <array>

#include "core/db_stored_size.h"
#include "core/handler_support.h"

namespace pimo::account {

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// A text patch field: a string sets, null clears, anything else is absent.
std::optional<std::optional<std::string>> read_text_patch(const json& params, std::string_view key) {
  // The two optional layers keep three cases apart: no key gives an empty outer optional (leave
  // the column alone), null gives a filled outer with an empty inner one (clear it), and "Ann"
  // gives both filled. An empty string is still a string, so it is stored as text and does not
  // clear. A number or object falls through to the last return and changes nothing.
  const json* value = handler_support::field(params, key);
  if (!value) return std::nullopt;
  if (value->is_null()) return std::optional<std::string>();
  if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
  return std::nullopt;
}

// Holds the same eight keys as the object built in read_profile_json, so a client sees one shape
// whether or not a row exists. A key added to one must be added to the other.
json default_profile() {
  return json{{"accentColor", nullptr},    {"displayNameOverride", nullptr}, {"isDefaultSender", false},
              {"showInAllInboxes", true},  {"signatureHtml", nullptr},       {"sortOrder", 0},
              {"syncEnabled", true},       {"syncWindowDays", 30}};
}

// The names are pasted into the DELETE text, so they must stay compile-time constants, and each
// table needs an account_id column. The size must match the list: a larger number would leave
// empty names at the end, whose DELETE is invalid SQL and fails the whole purge.
constexpr std::array<std::string_view, 26> kPurgeTables{
    "invoice_scan_candidate_failures", "invoice_scan_outbox",       "invoice_original_tasks",
    "mail_attachments",                "mail_messages",             "mail_threads",
    "mail_labels",                     "send_idempotency_keys",     "send_queue",
    "account_state",                   "account_profile",           "pending_modify_ops",
    "draft_provider_ops",              "draft_provider_scan_seen",  "draft_provider_scan_state",
    "imap_draft_scan_seen",            "imap_draft_scan_state",     "imap_draft_inspection_state",
    "composer_drafts",                 "account_identities",        "imap_mailbox_state",
    "imap_message_failure",            "gmail_folder_sync_state",   "gmail_metadata_retry",
    "gmail_reconcile_seen",            "gmail_reconcile_state",
};

// An existing row is left as it is, including its created_at_ms. A new row gets ?2 as both
// timestamps, and the columns not named here take the defaults of the table.
constexpr std::string_view kEnsureProfileRow =
    "INSERT INTO account_profile (account_id, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?2) "
    "ON CONFLICT(account_id) DO NOTHING";

}  // namespace

// Fields are read independently, so one of the wrong type does not reject the rest: {"sortOrder":
// "3", "syncEnabled": false} changes only sync_enabled.
ProfilePatch read_profile_patch(const json& params) {
  ProfilePatch patch;
  patch.display_name_override = read_text_patch(params, "displayNameOverride");
  patch.accent_color = read_text_patch(params, "accentColor");
  patch.signature_html = read_text_patch(params, "signatureHtml");
  patch.sync_window_days = handler_support::read_i64(params, "syncWindowDays");
  patch.sort_order = handler_support::read_i64(params, "sortOrder");
  patch.sync_enabled = handler_support::read_bool(params, "syncEnabled");
  patch.show_in_all_inboxes = handler_support::read_bool(params, "showInAllInboxes");
  return patch;
}

json read_profile_json(db::Connection& conn, std::string_view account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT display_name_override, accent_color, sync_window_days, is_default_sender, sync_enabled, "
      "show_in_all_inboxes, sort_order, signature_html FROM account_profile WHERE account_id = ?1");
  if (!stmt) return default_profile();
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row || !*row) return default_profile();
  // The indexes follow the column order of the SELECT, not the order of the keys here. Inserting a
  // column in the middle of the query shifts the later ones, so append new columns at the end or
  // renumber.
  return json{{"accentColor", optional_text(stmt->optional_text_at(1))},
              {"displayNameOverride", optional_text(stmt->optional_text_at(0))},
              {"isDefaultSender", stmt->int64_at(3) == 1},
              {"showInAllInboxes", stmt->int64_at(5) == 1},
              {"signatureHtml", optional_text(stmt->optional_text_at(7))},
              {"sortOrder", stmt->int64_at(6)},
              {"syncEnabled", stmt->int64_at(4) == 1},
              {"syncWindowDays", stmt->int64_at(2)}};
}

std::expected<json, std::string> update_profile_in_connection(db::Connection& conn, const ProfilePatch& patch,
                                                              std::string_view account_id, std::int64_t now_ms) {
  // Immediate takes SQLite's write lock at once, so a competing writer shows up here and not
  // halfway through the updates.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected("begin account profile update: " + tx.error().text());
  if (auto row = conn.execute(kEnsureProfileRow, account_id, now_ms); !row) {
    return std::unexpected("create account profile: " + row.error().text());
  }
  std::optional<std::string> failure;
  // Records the first failure and turns the later calls into no-ops, so the list below needs no
  // check after each field. The column name is joined into the SQL and must be a literal from this
  // function; the value is always bound.
  auto set = [&](std::string_view column, const auto& value) {
    if (failure) return;
    const std::string sql =
        "UPDATE account_profile SET " + std::string(column) + " = ?2, updated_at_ms = ?3 WHERE account_id = ?1";
    if (auto done = conn.execute(sql, account_id, value, now_ms); !done) {
      failure = "update account profile " + std::string(column) + ": " + done.error().text();
    }
  };
  if (patch.display_name_override) set("display_name_override", *patch.display_name_override);
  if (patch.accent_color) set("accent_color", *patch.accent_color);
  if (patch.sync_window_days) set("sync_window_days", *patch.sync_window_days);
  // Stored as 1 or 0, since the read back counts only a stored 1 as true.
  if (patch.sync_enabled) set("sync_enabled", std::int64_t{*patch.sync_enabled ? 1 : 0});
  if (patch.show_in_all_inboxes) set("show_in_all_inboxes", std::int64_t{*patch.show_in_all_inboxes ? 1 : 0});
  if (patch.sort_order) set("sort_order", *patch.sort_order);
  if (patch.signature_html) set("signature_html", *patch.signature_html);
  auto primary = [&](std::string_view column, const std::optional<std::string>& value) {
    if (failure) return;
    const std::string sql =
        "UPDATE account_identities SET " + std::string(column) +
        " = ?2, updated_at_ms = ?3 WHERE account_id = ?1 AND is_primary = 1";
    if (auto done = conn.execute(sql, account_id, value, now_ms); !done) {
      failure = "update primary identity " + std::string(column) + ": " + done.error().text();
    }
  };
  // Only these two fields have a copy on the primary identity. An account without a primary
  // identity row matches nothing here, which is not an error.
  if (patch.display_name_override) primary("display_name", *patch.display_name_override);
  if (patch.signature_html) primary("signature_html", *patch.signature_html);
  // Leaves before the commit, so a failed field does not let the earlier ones be committed.
  if (failure) return std::unexpected(*failure);
  if (auto committed = tx->commit(); !committed) return std::unexpected(db::commit_error_text(committed.error()));
  // Read after the commit, so the reply also shows the stored values of fields that the patch left
  // out.
  return read_profile_json(conn, account_id);
}

std::expected<handler_support::CoreResponseEnvelope, std::string> set_default_sender_in_connection(
    db::Connection& conn, std::string_view account_id, std::int64_t now_ms) {
  // Database failures travel as a finished reply in the expected's value, not as its error, so a
  // caller must look inside the envelope to tell success from failure.
  auto tx_failed = [](const db::DbError& error) {
    return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "TX_FAILED", error.text());
  };
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return tx_failed(tx.error());
  if (auto row = conn.execute(kEnsureProfileRow, account_id, now_ms); !row) return tx_failed(row.error());
  // Clearing the others and marking this one belong to the same transaction; committed separately,
  // a failure in between would leave no default sender. Every other row gets a new updated_at_ms,
  // even one whose mark was already 0.
  if (auto others = conn.execute(
          "UPDATE account_profile SET is_default_sender = 0, updated_at_ms = ?2 WHERE account_id <> ?1", account_id,
          now_ms);
      !others) {
    return tx_failed(others.error());
  }
  if (auto mine = conn.execute(
          "UPDATE account_profile SET is_default_sender = 1, updated_at_ms = ?2 WHERE account_id = ?1", account_id,
          now_ms);
      !mine) {
    return tx_failed(mine.error());
  }
  if (auto committed = tx->commit(); !committed) {
    return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "COMMIT_FAILED", committed.error().text());
  }
  return handler_support::success(json{{"accountId", std::string(account_id)}, {"defaultSender", true}});
}

std::expected<PendingWork, std::string> account_pending_work_in_connection(db::Connection& conn,
                                                                           std::string_view account_id) {
  // Five scalar subqueries in one statement, so all the counts come from the same state of the
  // database. The OR conditions count a row once even if both sides match: a send_queue row
  // outside the four listed statuses still counts while its delivery_stage is 'sent_copy_pending'.
  auto stmt = conn.prepare_cached(
      "SELECT "
      "(SELECT COUNT(*) FROM composer_drafts WHERE deleted_at_ms IS NULL "
      "AND (account_id = ?1 OR provider_account_id = ?1)), "
      "(SELECT COUNT(*) FROM send_queue WHERE account_id = ?1 "
      "AND (status IN ('queued', 'sending', 'failed', 'deliveryUnknown') "
      "OR delivery_stage IN ('prepared', 'provider_submitting', 'sent_copy_pending', 'outcome_unknown'))), "
      "(SELECT COUNT(*) FROM draft_provider_ops WHERE account_id = ?1 AND stage IN ('queued', 'preparing', "
      "'prepared', 'provider_submitting', 'outcome_unknown', 'reconciling', 'conflicted', 'permanent_failure')), "
      "(SELECT COUNT(*) FROM pending_modify_ops WHERE account_id = ?1), "
      "(SELECT COUNT(*) FROM invoice_scan_shards WHERE account_id = ?1 "
      "AND status NOT IN ('completed', 'failed', 'cancelled'))");
  if (!stmt) return std::unexpected("inspect pending account work: " + stmt.error().text());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("inspect pending account work: " + row.error().text());
  if (!*row) return PendingWork{};
  // Filled by position: the subqueries must keep the order of PendingWork's fields.
  return PendingWork{stmt->int64_at(0), stmt->int64_at(1), stmt->int64_at(2), stmt->int64_at(3), stmt->int64_at(4)};
}

std::expected<json, std::string> purge_account_mail_data_in_connection(db::Connection& conn,
                                                                       std::string_view account_id) {
  // Deferred takes no lock yet; the write lock comes with the first DELETE, so a busy database is
  // reported as a failure of the first table.
  auto tx = conn.begin(db::TxKind::Deferred);
  if (!tx) return std::unexpected("begin account mail purge: " + tx.error().text());
  json summary = json::object();
  auto purge = [&](std::string_view table) -> std::expected<void, std::string> {
    auto deleted = conn.execute("DELETE FROM " + std::string(table) + " WHERE account_id = ?1", account_id);
    if (!deleted) {
      // Composed before the rollback, whose own result is dropped, so the caller gets the error
      // that stopped the purge.
      std::string text = "purge account rows from " + std::string(table) + ": " + deleted.error().text();
      (void)tx->rollback();
      return std::unexpected(std::move(text));
    }
    // Tables without a matching row are listed too, with 0.
    summary[std::string(table)] = *deleted;
    return {};
  };
  for (std::string_view table : kPurgeTables) {
    if (auto done = purge(table); !done) return std::unexpected(done.error());
  }
  // Runs through the same lambda, so its count joins the summary and its failure undoes the
  // deletes above.
  if (auto done = purge("mail_threads_fts"); !done) return std::unexpected(done.error());
  if (auto committed = tx->commit(); !committed) {
    std::string text = "commit account mail purge: " + committed.error().text();
    (void)tx->rollback();
    return std::unexpected(std::move(text));
  }
  // Reached only after a successful commit; a failed purge leaves the rows, and this call is
  // skipped.
  db::forget_storage_bytes(conn, account_id);
  return summary;
}

// Only builds the reply; deciding whether a removal is running is up to the caller.
errors::ErrorEnvelope account_removal_in_progress() {
  return errors::build_error(errors::DomainCode::ValidationFailed, "ACCOUNT_REMOVAL_IN_PROGRESS", 409,
                             "This account is being removed. Wait for removal to finish before reconnecting it.");
}

}  // namespace pimo::account
