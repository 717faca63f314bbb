/*
 * Keeps the stored sync row of a mailbox and the failure figures derived from it. The overloads
 * that take a connection do the work; those without one borrow a pooled connection and pass it on.
 * Writing or clearing a failure ends with a recount that is pushed to the account's health state,
 * so the health figure follows the table. The checked functions guard numbers that come from a
 * server or from the store before they are narrowed or compared.
 */
#include "core/sync_imap/mailbox_state.h"

#include <limits>

#include "core/account_health.h"
#include "core/environment.h"
#include "core/logging.h"
#include "core/sync_runtime_diagnostics.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

std::expected<db::PooledConn, SyncError> pooled() {
  auto conn = db::conn();
  if (!conn) return std::unexpected(SyncError::db(conn.error()));
  return std::move(*conn);
}

SyncError db_error(std::string_view step, const db::DbError& error) {
  return SyncError::db(std::string(step) + error.text());
}

std::expected<MailboxState, SyncError> read_imap_mailbox_state(db::Connection& conn, std::string_view account_id,
                                                                std::string_view mailbox) {
  constexpr std::string_view kStep = "read IMAP mailbox state: ";
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(uidvalidity, 0), COALESCE(last_uid, 0), COALESCE(uid_next, 0), highest_modseq, "
      "COALESCE(last_reconcile_ms, 0) FROM imap_mailbox_state WHERE account_id = ?1 AND mailbox = ?2");
  if (!stmt) return std::unexpected(db_error(kStep, stmt.error()));
  stmt->bind_all(account_id, mailbox);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error(kStep, row.error()));
  // A mailbox without a row is no error: it reads as all zeros and no modseq, the same as a row
  // whose columns are NULL. The modseq alone is selected without COALESCE, so an absent value
  // stays distinct from a stored 0.
  MailboxState state;
  if (*row) {
    state.uidvalidity = stmt->int64_at(0);
    state.last_uid = stmt->int64_at(1);
    state.uid_next = stmt->int64_at(2);
    state.highest_modseq = stmt->optional_int64_at(3);
    state.last_reconcile_ms = stmt->int64_at(4);
  }
  return state;
}

std::expected<MailboxState, SyncError> read_imap_mailbox_state(std::string_view account_id, std::string_view mailbox) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return read_imap_mailbox_state(**conn, account_id, mailbox);
}

// Several mailboxes can carry the same logical folder, for instance after a server renamed one, so
// the latest last_sync_ms decides. Folder names match with ASCII case ignored.
std::optional<std::string> mailbox_for_logical_folder(std::string_view account_id, std::string_view folder) {
  auto conn = db::conn();
  if (!conn) return std::nullopt;
  auto found = (*conn)->query_optional_text(
      "SELECT mailbox FROM imap_mailbox_state WHERE account_id = ?1 AND lower(logical_folder) = lower(?2) "
      "AND dynamic_retired_at_ms IS NULL ORDER BY last_sync_ms DESC LIMIT 1",
      account_id, folder);
  if (!found) return std::nullopt;
  return *found;
}

// Counts folders, not mailboxes: failing rows with the logical folders "Inbox" and "inbox" count
// as 1. Retired rows, blank errors and blank folder names are left out. The health state is set
// only after the query succeeds, so a store error leaves the old figure standing.
VoidResult count_imap_mailbox_failures(db::Connection& conn, std::string_view account_id) {
  auto count = conn.query_int64(
      "SELECT COUNT(DISTINCT lower(logical_folder)) FROM imap_mailbox_state WHERE account_id = ?1 "
      "AND dynamic_retired_at_ms IS NULL AND last_error IS NOT NULL AND trim(last_error) <> '' "
      "AND trim(logical_folder) <> ''",
      account_id);
  if (!count) return std::unexpected(db_error("count IMAP mailbox failures: ", count.error()));
  account_health::set_mailbox_sync_failure_count(account_id, *count);
  return {};
}

// A new row starts with UIDVALIDITY 0 and last UID 0. On a conflict the update leaves those
// columns alone, so a failure does not cost a mailbox its checkpoint. The probe counter grows only
// for an "imap:" folder already marked as missing, and stops at 3: a count of 2 becomes 3, and 3
// stays 3.
VoidResult write_imap_mailbox_failure(db::Connection& conn, std::string_view account_id, std::string_view mailbox,
                                      std::string_view folder, std::string_view error_text) {
  auto done = conn.execute(
      "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, last_sync_ms, "
      "last_error) VALUES (?1, ?2, ?3, 0, 0, ?4, ?5) ON CONFLICT(account_id, mailbox) DO UPDATE SET "
      "logical_folder = excluded.logical_folder, last_sync_ms = excluded.last_sync_ms, "
      "dynamic_missing_probe_failures = CASE WHEN imap_mailbox_state.dynamic_missing_since_ms IS NOT NULL "
      "AND lower(imap_mailbox_state.logical_folder) LIKE 'imap:%' "
      "THEN MIN(imap_mailbox_state.dynamic_missing_probe_failures + 1, ?6) "
      "ELSE imap_mailbox_state.dynamic_missing_probe_failures END, last_error = excluded.last_error",
      account_id, mailbox, folder, wall_now_ms(), text::bounded_provider_text(error_text), 3);
  if (!done) return std::unexpected(db_error("write IMAP mailbox failure: ", done.error()));
  return count_imap_mailbox_failures(conn, account_id);
}

VoidResult write_imap_mailbox_failure(std::string_view account_id, std::string_view mailbox, std::string_view folder,
                                      std::string_view error_text) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return write_imap_mailbox_failure(**conn, account_id, mailbox, folder, error_text);
}

// Works by folder rather than by mailbox, so an error left on another mailbox of the same folder
// goes too. The rows and their checkpoints stay; the recount then lowers the health figure.
VoidResult clear_imap_mailbox_failures(db::Connection& conn, std::string_view account_id, std::string_view folder) {
  auto done = conn.execute(
      "UPDATE imap_mailbox_state SET last_error = NULL WHERE account_id = ?1 AND lower(logical_folder) = lower(?2) "
      "AND last_error IS NOT NULL",
      account_id, folder);
  if (!done) return std::unexpected(db_error("clear IMAP mailbox failures: ", done.error()));
  return count_imap_mailbox_failures(conn, account_id);
}

VoidResult clear_imap_mailbox_failures(std::string_view account_id, std::string_view folder) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return clear_imap_mailbox_failures(**conn, account_id, folder);
}

// The standard names must match exactly, so "Inbox" gives "other", while the "imap:" prefix is
// matched in either case. The views returned point at literals and outlive the argument.
std::string_view folder_label(const std::optional<std::string>& folder) {
  if (!folder) return "none";
  for (std::string_view standard : {"inbox", "sent", "spam", "trash", "drafts", "archive"})
    if (*folder == standard) return standard;
  if (folder->size() >= 5) {
    std::string head = folder->substr(0, 5);
    for (auto& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (head == "imap:") return "dynamic";
  }
  return "other";
}

void record_stage_failure(provider::ProviderKind kind, std::string_view stage, const std::optional<std::string>& folder,
                          const SyncError& error) {
  using Code = sync_runtime_diagnostics::SyncFailureCode;
  using Stage = sync_runtime_diagnostics::SyncFailureStage;
  // Kinds without a case of their own in the switch are recorded as protocol failures.
  Code code = Code::protocol;
  switch (error.kind()) {
    case SyncError::Kind::Network:
      // The network kind does not tell a timeout apart, so the payload text decides. Changing that
      // wording where the error is made would turn timeouts into plain network failures here.
      code = error.payload().find("timed out") != std::string::npos ? Code::timeout : Code::network;
      break;
    case SyncError::Kind::RateLimited:
      code = Code::network;
      break;
    case SyncError::Kind::AuthDenied:
      code = Code::authentication;
      break;
    case SyncError::Kind::Db:
      code = Code::local_storage;
      break;
    default:
      break;
  }
  // Diagnostics know two stages here: anything but "mailbox_list" counts as reconcile, while the
  // log line below keeps the stage word as given.
  sync_runtime_diagnostics::record_failure(stage == "mailbox_list" ? Stage::mailbox_list : Stage::mailbox_reconcile,
                                           code, 0, 1);
  // The error's payload and the raw folder key stay out of the log, since they can hold server
  // text or a user's folder name.
  logging::logger("pimo::sync").warn("content-safe IMAP sync stage failure provider={} stage={} folder={} kind={}",
                                     provider::as_wire(kind), stage, folder_label(folder), error.failure_kind());
}

std::expected<std::uint32_t, SyncError> checked_server_uidvalidity(std::uint32_t value) {
  if (value == 0) return std::unexpected(SyncError::other("IMAP mailbox reported no usable UIDVALIDITY"));
  return value;
}

// The range is tested on the 64-bit value, because a cast first would wrap: 4294967296 would
// become 0 and pass. 0 itself is accepted.
std::expected<std::uint32_t, SyncError> checked_imap_u32(std::int64_t value, std::string_view name) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(SyncError::db("invalid persisted IMAP " + std::string(name)));
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint64_t, SyncError> checked_highest_modseq(std::int64_t value) {
  if (value < 0) return std::unexpected(SyncError::db("invalid persisted IMAP HIGHESTMODSEQ"));
  return static_cast<std::uint64_t>(value);
}

}  // namespace pimo::sync_imap
