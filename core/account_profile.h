// The account's profile row ("account_profile") as the account commands see
// it, the profile and default-sender store operations, the count of work that
// removing an account would lose, the purge of an account's mail data, and
// the removal-in-progress reply. The store operations run on a pooled
// connection that the caller holds on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::account {

// A change of the profile: each field absent (no change) or a new value; the
// three texts may also be cleared (an empty inner optional).
struct ProfilePatch {
  std::optional<std::optional<std::string>> display_name_override;
  std::optional<std::optional<std::string>> accent_color;
  std::optional<std::optional<std::string>> signature_html;
  std::optional<std::int64_t> sync_window_days;
  std::optional<std::int64_t> sort_order;
  std::optional<bool> sync_enabled;
  std::optional<bool> show_in_all_inboxes;
};

// Reads the patch fields of an "account.update" request: texts or null;
// whole numbers that fit a signed 64-bit integer; booleans. Anything else
// counts as absent.
ProfilePatch read_profile_patch(const nlohmann::json& params);

// The profile object ("accentColor", "displayNameOverride",
// "isDefaultSender", "showInAllInboxes", "signatureHtml", "sortOrder",
// "syncEnabled", "syncWindowDays"); the defaults when there is no row or it
// cannot be read. Booleans are true only for a stored 1.
nlohmann::json read_profile_json(db::Connection& conn, std::string_view account_id);

// Creates the account's profile row when missing, writes each field of the
// patch (a given display-name override and signature also go to the primary
// sending identity) and answers the profile read back.
std::expected<nlohmann::json, std::string> update_profile_in_connection(db::Connection& conn,
                                                                        const ProfilePatch& patch,
                                                                        std::string_view account_id,
                                                                        std::int64_t now_ms);

// In one transaction: the profile row when missing, the default-sender mark
// taken from every other account and set on this one. Answers the reply
// ({"accountId", "defaultSender": true}, or LOCAL_DB_LOCKED with "TX_FAILED"
// / "COMMIT_FAILED"); a text when it cannot run at all.
std::expected<handler_support::CoreResponseEnvelope, std::string> set_default_sender_in_connection(
    db::Connection& conn, std::string_view account_id, std::int64_t now_ms);

struct PendingWork {
  std::int64_t drafts = 0;
  std::int64_t outbox_items = 0;
  std::int64_t provider_draft_ops = 0;
  std::int64_t mailbox_changes = 0;
  std::int64_t invoice_scan_shards = 0;

  bool any() const {
    return drafts > 0 || outbox_items > 0 || provider_draft_ops > 0 || mailbox_changes > 0 || invoice_scan_shards > 0;
  }
  bool operator==(const PendingWork&) const = default;
};

// Failure: "inspect pending account work: " + the database error.
std::expected<PendingWork, std::string> account_pending_work_in_connection(db::Connection& conn,
                                                                           std::string_view account_id);

// Deletes the account's rows from every mail table and the full-text table
// in one transaction; answers {table: rows deleted} (keys in byte order).
// After a failure no row is gone.
std::expected<nlohmann::json, std::string> purge_account_mail_data_in_connection(db::Connection& conn,
                                                                                 std::string_view account_id);

// VALIDATION_FAILED, "ACCOUNT_REMOVAL_IN_PROGRESS", 409.
errors::ErrorEnvelope account_removal_in_progress();

}  // namespace pimo::account
