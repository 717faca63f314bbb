// The stored reconciliation of a Gmail mailbox: the run row with its phase,
// the per-run marks of messages seen on the server, the tie between
// metadata retries and the run, and every store step of a run, each in its
// own transaction, ending in the cut-over that purges what the run did not
// see and commits the new history watermark. Every phase-changing write
// names the phase it expects, so a step of a run that moved on or was
// replaced changes nothing and fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/upsert.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

enum class GmailReconcilePhase { Enumerating, AwaitingMetadata, ReplayingHistory, Cutover };
std::string_view phase_text(GmailReconcilePhase phase);
std::optional<GmailReconcilePhase> phase_from_text(std::string_view text);

struct GmailReconcileState {
  std::string run_id;
  GmailReconcilePhase phase = GmailReconcilePhase::Enumerating;
  std::string base_history_id;
  std::optional<std::string> base_next_page_token;
  std::optional<std::string> delta_next_page_token;
  std::optional<std::string> latest_history_id;
  std::int64_t processed_count = 0;
  bool operator==(const GmailReconcileState&) const = default;
};

struct GmailReconcileRetryState {
  std::uint64_t pending = 0;
  std::uint64_t due = 0;
  std::uint64_t blocked = 0;
  bool operator==(const GmailReconcileRetryState&) const = default;
};

inline constexpr std::size_t kReconcileRetryBatch = 50;

// "gmail-reconcile-" and 32 lower-case hexadecimal digits from two draws of
// the environment's random source.
std::string new_gmail_reconcile_run_id();

// ---- Store functions (on an open connection, inside the caller's transaction) ----

using ReconcileStep = std::expected<void, std::string>;
using ReconcilePageResult = std::expected<std::pair<MetadataPersistOutcome, GmailReconcilePhase>, std::string>;

struct GmailReconcileCutover {
  std::uint64_t purged = 0;
  std::string history_id;
};

ReconcileStep begin_gmail_reconciliation(db::Connection& conn, std::string_view account_id, std::string_view run_id,
                                         std::string_view base_history_id);
std::expected<std::optional<GmailReconcileState>, std::string> read_gmail_reconcile_state_from_conn(
    db::Connection& conn, std::string_view account_id);
std::expected<GmailReconcileRetryState, std::string> gmail_reconcile_retry_state_from_conn(
    db::Connection& conn, std::string_view account_id, std::string_view run_id, std::int64_t now_ms);
std::expected<GmailReconcilePhase, std::string> advance_gmail_reconcile_after_retries(db::Connection& conn,
                                                                                     std::string_view account_id,
                                                                                     std::string_view run_id);
// The persist outcome without its removed count: gone messages only lose
// their marks here, the cut-over purges them.
std::expected<MetadataPersistOutcome, std::string> persist_gmail_reconcile_metadata_batch(
    db::Connection& conn, std::string_view account_id, std::string_view run_id, std::string_view source_kind,
    const metadata::GmailMetadataBatch& batch);
ReconcilePageResult persist_gmail_reconcile_base_checkpoint(db::Connection& conn, std::string_view account_id,
                                                            std::string_view run_id,
                                                            const metadata::GmailMetadataBatch& batch,
                                                            const std::optional<std::string>& next_page_token);
ReconcilePageResult persist_gmail_reconcile_history_checkpoint(db::Connection& conn, std::string_view account_id,
                                                               std::string_view run_id,
                                                               const std::vector<std::string>& deleted_ids,
                                                               const metadata::GmailMetadataBatch& batch,
                                                               std::string_view history_id,
                                                               const std::optional<std::string>& next_page_token);
std::expected<GmailReconcileCutover, std::string> persist_gmail_reconcile_cutover(db::Connection& conn,
                                                                                 std::string_view account_id,
                                                                                 std::string_view run_id,
                                                                                 std::int64_t inbox_total,
                                                                                 std::int64_t inbox_unread);

// ---- Blocking steps (a pooled connection; the transactional ones in one transaction) ----

struct GmailReconcileRetryRead {
  GmailReconcileRetryState state;
  std::vector<std::string> due_ids;  // at most 50, earliest due first, then oldest
};
using ReconcileRetryBatchResult =
    std::expected<std::pair<MetadataPersistOutcome, GmailReconcilePhase>, std::string>;

ReconcileStep begin_gmail_reconciliation_step(db::Connection& conn, std::string_view account_id,
                                              std::string_view run_id, std::string_view base_history_id);
ReconcilePageResult gmail_reconcile_base_page_step(db::Connection& conn, std::string_view account_id,
                                                   std::string_view run_id, const metadata::GmailMetadataBatch& batch,
                                                   const std::optional<std::string>& next_page_token);
ReconcilePageResult gmail_reconcile_history_page_step(db::Connection& conn, std::string_view account_id,
                                                      std::string_view run_id,
                                                      const std::vector<std::string>& deleted_ids,
                                                      const metadata::GmailMetadataBatch& batch,
                                                      std::string_view history_id,
                                                      const std::optional<std::string>& next_page_token);
std::expected<GmailReconcileRetryRead, std::string> gmail_reconcile_retry_read_step(db::Connection& conn,
                                                                                   std::string_view account_id,
                                                                                   std::string_view run_id,
                                                                                   std::int64_t now_ms);
ReconcileRetryBatchResult gmail_reconcile_retry_batch_step(db::Connection& conn, std::string_view account_id,
                                                           std::string_view run_id,
                                                           const metadata::GmailMetadataBatch& batch);
std::expected<GmailReconcilePhase, std::string> gmail_reconcile_retry_transition_step(db::Connection& conn,
                                                                                     std::string_view account_id,
                                                                                     std::string_view run_id);
std::expected<GmailReconcileCutover, std::string> gmail_reconcile_cutover_step(db::Connection& conn,
                                                                              std::string_view account_id,
                                                                              std::string_view run_id,
                                                                              std::int64_t inbox_total,
                                                                              std::int64_t inbox_unread);

// The state read on the blocking pool.
boost::asio::awaitable<std::expected<std::optional<GmailReconcileState>, sync_types::SyncError>>
load_gmail_reconcile_state(std::string account_id);

}  // namespace pimo::sync_gmail
