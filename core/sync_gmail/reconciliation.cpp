/*
 * Keeps the stored half of a reconciliation: a state row with the run and its phase, a mark for
 * each message found on Gmail, and retry entries for those that could not be read. Pages add and
 * remove marks while the old mail stays visible; the cut-over then deletes messages without a
 * mark, rebuilds the threads and moves the account's history id. The persist and begin functions
 * expect an open transaction, which the functions ending in _step supply. Writes check run id and
 * phase, so a page fetched for a replaced run is refused and rolled back.
 */
#include "core/sync_gmail/reconciliation.h"

#include <fmt/format.h>

#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/environment.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/persist.h"
#include "core/sync_gmail/retry_queue.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;

namespace {

// Executes one write and answers the number of rows it changed, with the prefix put before the
// database's own text on failure. Callers use the number to insist that a guarded UPDATE or DELETE
// hit exactly one row.
template <class... A>
std::expected<int, std::string> run(db::Connection& conn, std::string_view prefix, std::string_view sql, A&&... args) {
  auto changed = conn.execute(sql, std::forward<A>(args)...);
  if (!changed) return std::unexpected(std::string(prefix) + changed.error().text());
  return *changed;
}

// The phase text of the run row of (account, run), none without one.
std::expected<std::optional<std::string>, std::string> run_phase(db::Connection& conn, std::string_view prefix,
                                                                 std::string_view account_id, std::string_view run_id) {
  // Matching both account and run makes a run that has since been replaced look like no run at
  // all, which the callers turn into their inactive-run error.
  auto phase = conn.query_optional_text(
      "SELECT phase FROM gmail_reconcile_state WHERE account_id = ?1 AND run_id = ?2", account_id, run_id);
  if (!phase) return std::unexpected(std::string(prefix) + phase.error().text());
  return *phase;
}

// Counts the run's entries whatever their status or due time, so a blocked message holds the run
// back just as a pending one does.
std::expected<std::int64_t, std::string> count_run_retries(db::Connection& conn, std::string_view prefix,
                                                           std::string_view account_id, std::string_view run_id) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM gmail_metadata_retry WHERE account_id = ?1 AND reconcile_run_id = ?2",
                            account_id, run_id);
  if (!n) return std::unexpected(std::string(prefix) + n.error().text());
  return *n;
}

// Records that the batch's messages exist on Gmail, which is what keeps their stored rows at the
// cut-over. Failed messages are marked as well: they could not be read, but are not known to be
// gone, and without a mark their stored copy would be purged. Gone ids get none.
ReconcileStep mark_seen(db::Connection& conn, std::string_view prefix, std::string_view account_id,
                        std::string_view run_id, const metadata::GmailMetadataBatch& batch) {
  // An id can come up twice in a run, for instance listed first and relabelled later; OR IGNORE
  // lets the second mark pass without failing the page.
  static constexpr std::string_view sql =
      "INSERT OR IGNORE INTO gmail_reconcile_seen (account_id, run_id, message_id) VALUES (?1, ?2, ?3)";
  for (const auto& m : batch.messages) {
    if (auto done = run(conn, prefix, sql, account_id, run_id, m.id); !done) return std::unexpected(done.error());
  }
  for (const auto& f : batch.failures) {
    if (auto done = run(conn, prefix, sql, account_id, run_id, f.message_id); !done) {
      return std::unexpected(done.error());
    }
  }
  return {};
}

// Signed, because the sum is bound to a 64-bit SQL integer and added to processed_count.
std::int64_t batch_size(const metadata::GmailMetadataBatch& batch) {
  return static_cast<std::int64_t>(batch.messages.size() + batch.failures.size() + batch.gone_ids.size());
}

// Runs `body` in a transaction of its own on `conn`; opening and committing
// failures carry the step's prefixes, any failure rolls back.
template <class F>
auto in_transaction(db::Connection& conn, std::string_view begin_prefix, std::string_view commit_prefix, F&& body)
    -> decltype(body()) {
  auto tx = conn.begin();
  if (!tx) return std::unexpected(std::string(begin_prefix) + tx.error().text());
  // The body's result is handed out only after the commit has succeeded, so a caller never acts on
  // a phase or outcome that was not stored. The body must return an expected with a string error,
  // since both prefixes are returned through the same type.
  auto result = body();
  if (!result) return result;
  if (auto done = tx->commit(); !done) return std::unexpected(std::string(commit_prefix) + done.error().text());
  return result;
}

}  // namespace

// These texts are what the phase column holds. Several statements below spell them out, such as
// phase = 'awaiting_metadata', so a changed text must be changed there too, and rows already
// stored would no longer be readable.
std::string_view phase_text(GmailReconcilePhase phase) {
  switch (phase) {
    case GmailReconcilePhase::Enumerating: return "enumerating";
    case GmailReconcilePhase::AwaitingMetadata: return "awaiting_metadata";
    case GmailReconcilePhase::ReplayingHistory: return "replaying_history";
    case GmailReconcilePhase::Cutover: return "cutover";
  }
  return "enumerating";
}

// Finds the phase by comparing with phase_text, so the spelling lives in one function. The match
// is exact: "cutover" is found, "Cutover" is not. A new phase must be added to this list or its
// stored rows will be rejected.
std::optional<GmailReconcilePhase> phase_from_text(std::string_view text) {
  for (auto p : {GmailReconcilePhase::Enumerating, GmailReconcilePhase::AwaitingMetadata,
                 GmailReconcilePhase::ReplayingHistory, GmailReconcilePhase::Cutover}) {
    if (phase_text(p) == text) return p;
  }
  return std::nullopt;
}

std::string new_gmail_reconcile_run_id() {
  const auto env = environment::process_default();
  const std::uint64_t high = env->next_random();
  const std::uint64_t low = env->next_random();
  // Each half is padded to 16 hex digits, giving 48 characters in all; 1 and 255 end in
  // 0000000000000001 and 00000000000000ff. Without the padding the pairs (1, 0x23) and (0x12, 3)
  // would both print as 123.
  return fmt::format("gmail-reconcile-{:016x}{:016x}", high, low);
}

// Replaces whatever run the account had. Marks, state row and run-bound retries go first, then the
// new row is inserted. All of it belongs in one transaction: stopping halfway would leave the
// account with its old run deleted and no new one.
ReconcileStep begin_gmail_reconciliation(db::Connection& conn, std::string_view account_id, std::string_view run_id,
                                         std::string_view base_history_id) {
  if (auto d = run(conn, "clear prior Gmail reconciliation marks: ",
                   "DELETE FROM gmail_reconcile_seen WHERE account_id = ?1", account_id);
      !d) {
    return std::unexpected(d.error());
  }
  if (auto d = run(conn, "clear prior Gmail reconciliation state: ",
                   "DELETE FROM gmail_reconcile_state WHERE account_id = ?1", account_id);
      !d) {
    return std::unexpected(d.error());
  }
  // Only entries tied to a run are dropped. Those with a NULL reconcile_run_id come from outside a
  // reconciliation and stay queued.
  if (auto d = run(conn, "clear abandoned Gmail reconciliation retries: ",
                   "DELETE FROM gmail_metadata_retry WHERE account_id = ?1 AND reconcile_run_id IS NOT NULL",
                   account_id);
      !d) {
    return std::unexpected(d.error());
  }
  const std::int64_t now = gmail_now_ms();
  // latest_history_id starts as NULL and is first written by a history page. That NULL is how the
  // retry phase later knows that the replay is still to come.
  if (auto d = run(conn, "start Gmail reconciliation: ",
                   "INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, "
                   "base_next_page_token, delta_next_page_token, latest_history_id, processed_count, started_at_ms, "
                   "updated_at_ms) VALUES (?1, ?2, 'enumerating', ?3, NULL, NULL, NULL, 0, ?4, ?4)",
                   account_id, run_id, base_history_id, now);
      !d) {
    return std::unexpected(d.error());
  }
  // For an existing account row only the bootstrap position and the update time change. Its
  // history_id and inbox counts stay until the cut-over writes new ones, so an unfinished run does
  // not move the account's history position.
  if (auto d = run(conn, "reset stale Gmail bootstrap checkpoint: ",
                   "INSERT INTO account_state (account_id, bootstrap_page_token, bootstrap_position, updated_at_ms) "
                   "VALUES (?1, NULL, NULL, ?2) ON CONFLICT(account_id) DO UPDATE SET bootstrap_page_token = NULL, "
                   "bootstrap_position = NULL, updated_at_ms = excluded.updated_at_ms",
                   account_id, now);
      !d) {
    return std::unexpected(d.error());
  }
  return {};
}

// Has three answers: an error, success with an empty optional when the account has no run, and the
// filled state. Callers must test the expected and then the optional inside it.
std::expected<std::optional<GmailReconcileState>, std::string> read_gmail_reconcile_state_from_conn(
    db::Connection& conn, std::string_view account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT run_id, phase, base_history_id, base_next_page_token, delta_next_page_token, latest_history_id, "
      "processed_count FROM gmail_reconcile_state WHERE account_id = ?1");
  if (!stmt) return std::unexpected("read Gmail reconciliation state: " + stmt.error().text());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("read Gmail reconciliation state: " + row.error().text());
  if (!*row) return std::optional<GmailReconcileState>();
  // A phase text this code does not know is an error. Falling back to a default could restart or
  // skip a part of the run. Columns are numbered from 0 here, while the bound parameter above
  // counts from 1.
  auto phase = phase_from_text(stmt->text_at(1));
  if (!phase) return std::unexpected(std::string("read Gmail reconciliation phase: unsupported value"));
  GmailReconcileState state;
  state.run_id = stmt->text_at(0);
  state.phase = *phase;
  state.base_history_id = stmt->text_at(2);
  state.base_next_page_token = stmt->optional_text_at(3);
  state.delta_next_page_token = stmt->optional_text_at(4);
  state.latest_history_id = stmt->optional_text_at(5);
  state.processed_count = stmt->int64_at(6);
  return std::optional<GmailReconcileState>(std::move(state));
}

// Narrows the general retry counts to the entries of one run. The read step looks at due to decide
// whether to select anything, and the phase change looks at pending and blocked.
std::expected<GmailReconcileRetryState, std::string> gmail_reconcile_retry_state_from_conn(
    db::Connection& conn, std::string_view account_id, std::string_view run_id, std::int64_t now_ms) {
  auto counts = metadata_retry_state_in_conn(conn, account_id, "", run_id, now_ms);
  if (!counts) return std::unexpected(std::move(counts.error()));
  return GmailReconcileRetryState{counts->pending, counts->due, counts->blocked};
}

// Chooses where a waiting run goes next. One blocked entry and none pending keeps it in
// AwaitingMetadata. With no entries left, a NULL latest_history_id means the wait came after the
// listing, so the history replay follows; a stored one means the replay has already finished, so
// the cut-over follows.
std::expected<GmailReconcilePhase, std::string> advance_gmail_reconcile_after_retries(db::Connection& conn,
                                                                                     std::string_view account_id,
                                                                                     std::string_view run_id) {
  const std::int64_t now = gmail_now_ms();
  auto retries = gmail_reconcile_retry_state_from_conn(conn, account_id, run_id, now);
  if (!retries) return std::unexpected(std::move(retries.error()));
  auto latest = conn.query_optional_text(
      "SELECT latest_history_id FROM gmail_reconcile_state WHERE account_id = ?1 AND run_id = ?2 "
      "AND phase = 'awaiting_metadata'",
      account_id, run_id);
  // A run that is not waiting gives no value here, the same as a NULL column. The two need no
  // telling apart, because the guarded UPDATE below then changes no row and the call fails.
  if (!latest) return std::unexpected("read Gmail reconciliation retry phase: " + latest.error().text());
  GmailReconcilePhase next = GmailReconcilePhase::ReplayingHistory;
  if (retries->pending + retries->blocked > 0) {
    next = GmailReconcilePhase::AwaitingMetadata;
  } else if (*latest) {
    next = GmailReconcilePhase::Cutover;
  }
  // Runs even when the phase stays the same: SQLite counts a matched row as changed, so the check
  // for one row still proves that the run is active, and updated_at_ms is refreshed.
  auto changed = run(conn, "advance Gmail reconciliation retry phase: ",
                     "UPDATE gmail_reconcile_state SET phase = ?3, updated_at_ms = ?4 WHERE account_id = ?1 "
                     "AND run_id = ?2 AND phase = 'awaiting_metadata'",
                     account_id, run_id, phase_text(next), now);
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 1) return std::unexpected(std::string("Gmail reconciliation retry phase lost its active run"));
  return next;
}

// Stores a batch on behalf of a run without deleting mail. persist_metadata_batch would remove
// gone messages at once, so it is given only the messages and failures, and the gone ids are
// reduced to clearing their mark and retry entry. The stored rows then fall to the purge at the
// cut-over.
std::expected<MetadataPersistOutcome, std::string> persist_gmail_reconcile_metadata_batch(
    db::Connection& conn, std::string_view account_id, std::string_view run_id, std::string_view source_kind,
    const metadata::GmailMetadataBatch& batch) {
  metadata::GmailMetadataBatch kept;
  kept.messages = batch.messages;
  kept.failures = batch.failures;
  // The run id goes along so that failures are queued as entries of this run; the retry counts
  // that hold back the cut-over look for exactly that id.
  auto outcome = persist_metadata_batch(conn, account_id, source_kind, "", kept, std::string(run_id), gmail_now_ms());
  if (!outcome) return outcome;
  // The two page functions have already dropped these marks, but the retry step comes here
  // directly. A message marked when it first failed and found gone on retry would otherwise keep
  // its mark, and its stored row would survive the cut-over.
  for (const auto& id : batch.gone_ids) {
    if (auto d = run(conn, "remove gone Gmail reconciliation mark: ",
                     "DELETE FROM gmail_reconcile_seen WHERE account_id = ?1 AND run_id = ?2 AND message_id = ?3",
                     account_id, run_id, id);
        !d) {
      return std::unexpected(d.error());
    }
    // A leftover entry for a gone message would be counted as unfinished work and keep the run
    // waiting.
    if (auto d = run(conn, "clear gone Gmail reconciliation retry: ",
                     "DELETE FROM gmail_metadata_retry WHERE account_id = ?1 AND message_id = ?3 "
                     "AND reconcile_run_id = ?2",
                     account_id, run_id, id);
        !d) {
      return std::unexpected(d.error());
    }
  }
  // No stored message is deleted before the cut-over, so the outcome reports no removals.
  outcome->removed = 0;
  return outcome;
}

// Stores one list page: marks, message rows, retry entries and the token for the next page. The
// caller's transaction ties them together, because a token saved without its marks would skip a
// page, and its messages would be purged at the cut-over.
ReconcilePageResult persist_gmail_reconcile_base_checkpoint(db::Connection& conn, std::string_view account_id,
                                                            std::string_view run_id,
                                                            const metadata::GmailMetadataBatch& batch,
                                                            const std::optional<std::string>& next_page_token) {
  // Checked before the first write. The page was fetched outside any transaction, so the run may
  // have been replaced or moved on in the meantime.
  auto phase = run_phase(conn, "validate Gmail reconciliation page: ", account_id, run_id);
  if (!phase) return std::unexpected(std::move(phase.error()));
  if (!*phase || **phase != phase_text(GmailReconcilePhase::Enumerating)) {
    return std::unexpected(std::string("Gmail reconciliation page belongs to an inactive run"));
  }
  if (auto marked = mark_seen(conn, "mark Gmail reconciliation message: ", account_id, run_id, batch); !marked) {
    return std::unexpected(marked.error());
  }
  // An earlier page may have marked a message that has gone since; the mark is withdrawn so that
  // the cut-over treats the message as absent.
  for (const auto& id : batch.gone_ids) {
    if (auto d = run(conn, "remove gone Gmail reconciliation message: ",
                     "DELETE FROM gmail_reconcile_seen WHERE account_id = ?1 AND run_id = ?2 AND message_id = ?3",
                     account_id, run_id, id);
        !d) {
      return std::unexpected(d.error());
    }
  }
  auto outcome = persist_gmail_reconcile_metadata_batch(conn, account_id, run_id, "reconcile_base", batch);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto retries = count_run_retries(conn, "count Gmail reconciliation retries: ", account_id, run_id);
  if (!retries) return std::unexpected(std::move(retries.error()));
  // A next token wins over open retries, so listing finishes before the run waits. With 3 retries,
  // a page with a token stays in Enumerating and one without goes to AwaitingMetadata; with
  // neither token nor retries the replay starts.
  GmailReconcilePhase next = GmailReconcilePhase::ReplayingHistory;
  if (next_page_token) {
    next = GmailReconcilePhase::Enumerating;
  } else if (*retries > 0) {
    next = GmailReconcilePhase::AwaitingMetadata;
  }
  // An absent token is stored as NULL, ending the listing. The count is added to the stored value,
  // so it runs on across pages: 200 plus a batch of 100 gives 300.
  auto changed = run(conn, "write Gmail reconciliation checkpoint: ",
                     "UPDATE gmail_reconcile_state SET phase = ?3, base_next_page_token = ?4, "
                     "processed_count = processed_count + ?5, updated_at_ms = ?6 WHERE account_id = ?1 "
                     "AND run_id = ?2 AND phase = 'enumerating'",
                     account_id, run_id, phase_text(next), next_page_token, batch_size(batch), gmail_now_ms());
  if (!changed) return std::unexpected(changed.error());
  // No matching row means the run is no longer in the phase checked above. The error makes the
  // step roll back the marks and messages written for this page.
  if (*changed != 1) return std::unexpected(std::string("Gmail reconciliation checkpoint lost its active run"));
  return std::pair{std::move(*outcome), next};
}

// Applies one page of changes to the run. The order matters: tombstones first, then marks, then
// the metadata, then the count of retries, which has to include the failures that this page has
// just queued.
ReconcilePageResult persist_gmail_reconcile_history_checkpoint(db::Connection& conn, std::string_view account_id,
                                                               std::string_view run_id,
                                                               const std::vector<std::string>& deleted_ids,
                                                               const metadata::GmailMetadataBatch& batch,
                                                               std::string_view history_id,
                                                               const std::optional<std::string>& next_page_token) {
  auto phase = run_phase(conn, "validate Gmail reconciliation history page: ", account_id, run_id);
  if (!phase) return std::unexpected(std::move(phase.error()));
  if (!*phase || **phase != phase_text(GmailReconcilePhase::ReplayingHistory)) {
    return std::unexpected(std::string("Gmail reconciliation history page belongs to an inactive run"));
  }
  // Withdraws a message from the run by removing its mark and its retry entry. The message row
  // itself stays in place and is purged at the cut-over for want of a mark.
  auto tombstone = [&](const std::string& id) -> ReconcileStep {
    if (auto d = run(conn, "apply Gmail reconciliation tombstone: ",
                     "DELETE FROM gmail_reconcile_seen WHERE account_id = ?1 AND run_id = ?2 AND message_id = ?3",
                     account_id, run_id, id);
        !d) {
      return std::unexpected(d.error());
    }
    if (auto d = run(conn, "clear tombstoned Gmail reconciliation retry: ",
                     "DELETE FROM gmail_metadata_retry WHERE account_id = ?1 AND message_id = ?3 "
                     "AND reconcile_run_id = ?2",
                     account_id, run_id, id);
        !d) {
      return std::unexpected(d.error());
    }
    return {};
  };
  // Deleted ids are handled before marking, so the fetch has the last word: an id that is listed
  // as deleted but was still read is marked again below, while one the fetch found gone stays
  // unmarked.
  for (const auto& id : deleted_ids) {
    if (auto done = tombstone(id); !done) return std::unexpected(done.error());
  }
  for (const auto& id : batch.gone_ids) {
    if (auto done = tombstone(id); !done) return std::unexpected(done.error());
  }
  if (auto marked = mark_seen(conn, "mark Gmail reconciliation history message: ", account_id, run_id, batch);
      !marked) {
    return std::unexpected(marked.error());
  }
  auto outcome = persist_gmail_reconcile_metadata_batch(conn, account_id, run_id, "reconcile_history", batch);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto retries = count_run_retries(conn, "count Gmail history reconciliation retries: ", account_id, run_id);
  if (!retries) return std::unexpected(std::move(retries.error()));
  // Without a next token the replay is over, and open retries alone decide between waiting and the
  // cut-over. A run that waits from here has its latest history id stored, so it later goes to
  // Cutover and does not replay again.
  GmailReconcilePhase next = GmailReconcilePhase::Cutover;
  if (next_page_token) {
    next = GmailReconcilePhase::ReplayingHistory;
  } else if (*retries > 0) {
    next = GmailReconcilePhase::AwaitingMetadata;
  }
  // Adds the deletions to the fetched ids: 2 deleted, 5 read and 1 failed make 8. An id in both
  // lists is counted in both.
  const std::int64_t handled = static_cast<std::int64_t>(deleted_ids.size()) + batch_size(batch);
  // Each page overwrites latest_history_id, so the value from the last page is the one the
  // cut-over uses. The base history id is left alone, because the next page request is built from
  // it together with the token.
  auto changed = run(conn, "write Gmail reconciliation history checkpoint: ",
                     "UPDATE gmail_reconcile_state SET phase = ?3, delta_next_page_token = ?4, latest_history_id = ?5, "
                     "processed_count = processed_count + ?6, updated_at_ms = ?7 WHERE account_id = ?1 "
                     "AND run_id = ?2 AND phase = 'replaying_history'",
                     account_id, run_id, phase_text(next), next_page_token, history_id, handled, gmail_now_ms());
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 1) return std::unexpected(std::string("Gmail reconciliation history checkpoint lost its active run"));
  return std::pair{std::move(*outcome), next};
}

// Makes the run's marks the truth for the account: unmarked mail is deleted, the threads and their
// search rows are rebuilt, and the history id and inbox counts are replaced. All checks stand
// before the first delete. A run that marked nothing, as for an empty mailbox, removes all of the
// account's messages.
std::expected<GmailReconcileCutover, std::string> persist_gmail_reconcile_cutover(db::Connection& conn,
                                                                                 std::string_view account_id,
                                                                                 std::string_view run_id,
                                                                                 std::int64_t inbox_total,
                                                                                 std::int64_t inbox_unread) {
  std::optional<std::string> phase;
  std::optional<std::string> latest;
  {
    auto stmt = conn.prepare_cached(
        "SELECT phase, latest_history_id FROM gmail_reconcile_state WHERE account_id = ?1 AND run_id = ?2");
    if (!stmt) return std::unexpected("validate Gmail reconciliation cutover: " + stmt.error().text());
    stmt->bind(1, account_id).bind(2, run_id);
    auto row = stmt->step();
    if (!row) return std::unexpected("validate Gmail reconciliation cutover: " + row.error().text());
    if (*row) {
      // Both values are copied out, so nothing below depends on the statement once this block
      // ends.
      phase = stmt->text_at(0);
      latest = stmt->optional_text_at(1);
    }
  }
  if (!phase) return std::unexpected(std::string("Gmail reconciliation cutover lost its active run"));
  if (*phase != phase_text(GmailReconcilePhase::Cutover)) {
    return std::unexpected(std::string("Gmail reconciliation cutover started in the wrong phase"));
  }
  // The latest history id becomes the account's history position. Without one the purge would be
  // committed with no point from which to follow later changes.
  if (!latest || latest->empty()) {
    return std::unexpected(std::string("Gmail reconciliation cutover has no terminal watermark"));
  }
  auto retries = count_run_retries(conn, "validate Gmail reconciliation retries: ", account_id, run_id);
  if (!retries) return std::unexpected(std::move(retries.error()));
  // An open entry means a marked message whose current metadata has not been stored yet, so the
  // threads would be rebuilt from old or missing data.
  if (*retries != 0) return std::unexpected(std::string("Gmail reconciliation cutover still has incomplete metadata"));

  // Works from the marks alone and not from mail_messages. The run id is part of the condition, so
  // marks of another run cannot keep an attachment.
  if (auto d = run(conn, "purge absent Gmail attachments at cutover: ",
                   "DELETE FROM mail_attachments WHERE account_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                   "gmail_reconcile_seen AS seen WHERE seen.account_id = ?1 AND seen.run_id = ?2 "
                   "AND seen.message_id = mail_attachments.message_id)",
                   account_id, run_id);
      !d) {
    return std::unexpected(d.error());
  }
  // Must run before the delete and with the same condition, or the size would no longer match the
  // rows removed. If messages of 300, 400 and 200 bytes are stored and only the 400 one is marked,
  // the sum is 500 and the account's stored size changes by -500.
  auto absent_bytes = conn.query_int64("SELECT " + db::message_bytes_sum() +
                                           " FROM mail_messages WHERE account_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                                           "gmail_reconcile_seen AS seen WHERE seen.account_id = ?1 AND "
                                           "seen.run_id = ?2 AND seen.message_id = mail_messages.message_id)",
                                           account_id, run_id);
  if (!absent_bytes) return std::unexpected("size absent Gmail messages at cutover: " + absent_bytes.error().text());
  if (auto kept = db::add_storage_bytes(conn, account_id, -*absent_bytes); !kept) {
    return std::unexpected("keep stored size: " + kept.error().text());
  }
  // The number of deleted rows is kept as the result's purge count. It counts messages, so a
  // thread that loses three adds three.
  auto purged = run(conn, "purge absent Gmail messages at cutover: ",
                    "DELETE FROM mail_messages WHERE account_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                    "gmail_reconcile_seen AS seen WHERE seen.account_id = ?1 AND seen.run_id = ?2 "
                    "AND seen.message_id = mail_messages.message_id)",
                    account_id, run_id);
  if (!purged) return std::unexpected(purged.error());
  // Search rows and threads are cleared for the whole account and built anew, since a purge can
  // change a thread's newest message or its flags, or leave it empty. An emptied thread simply
  // gets no new row.
  if (auto d = run(conn, "clear Gmail FTS at cutover: ", "DELETE FROM mail_threads_fts WHERE account_id = ?1",
                   account_id);
      !d) {
    return std::unexpected(d.error());
  }
  if (auto d = run(conn, "clear Gmail thread projection at cutover: ",
                   "DELETE FROM mail_threads WHERE account_id = ?1", account_id);
      !d) {
    return std::unexpected(d.error());
  }
  // One row per thread from its newest message; the flags over the whole
  // thread.
  if (auto d = run(conn, "rebuild Gmail threads at cutover: ",
                   "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                   "subject, snippet, time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, "
                   "is_newsletter) "
                   "SELECT newest.account_id, newest.folder, newest.thread_id, newest.message_id, newest.sender, "
                   "newest.sender_email, newest.subject, newest.snippet, CAST(newest.internal_ts AS TEXT), "
                   "thread.unread, thread.starred, thread.has_attachment, COALESCE(newest.body_text, ''), "
                   "newest.internal_ts, newest.updated_at_ms, thread.is_newsletter "
                   "FROM (SELECT thread_id, COALESCE(MAX(unread), 0) AS unread, COALESCE(MAX(starred), 0) AS starred, "
                   "COALESCE(MAX(has_attachment), 0) AS has_attachment, "
                   "MAX(CASE WHEN list_unsubscribe <> '' OR list_id <> '' THEN 1 ELSE 0 END) AS is_newsletter "
                   "FROM mail_messages WHERE account_id = ?1 GROUP BY thread_id) AS thread "
                   "JOIN mail_messages AS newest ON newest.account_id = ?1 AND newest.message_id = "
                   "(SELECT message_id FROM mail_messages WHERE account_id = ?1 AND thread_id = thread.thread_id "
                   "ORDER BY " + db::newest_message_first() + " LIMIT 1)",
                   account_id);
      !d) {
    return std::unexpected(d.error());
  }
  // Copies from mail_threads, so it has to follow the rebuild above; run earlier it would find no
  // rows for the account.
  if (auto d = run(conn, "rebuild Gmail FTS at cutover: ",
                   "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) "
                   "SELECT account_id, thread_id, sender, subject, snippet, body FROM mail_threads WHERE account_id = ?1",
                   account_id);
      !d) {
    return std::unexpected(d.error());
  }
  // Inserts the account row or updates the one there, leaving columns that are not named as they
  // were. The history id moves in the same transaction as the purge, so the stored mail and the
  // position it stands for cannot drift apart.
  if (auto d = run(conn, "commit Gmail reconciliation watermark: ",
                   "INSERT INTO account_state (account_id, history_id, inbox_unread_count, inbox_total_count, "
                   "last_sync_status, last_sync_error, updated_at_ms) VALUES (?1, ?2, ?3, ?4, 'ok', NULL, ?5) "
                   "ON CONFLICT(account_id) DO UPDATE SET history_id = excluded.history_id, "
                   "inbox_unread_count = excluded.inbox_unread_count, inbox_total_count = excluded.inbox_total_count, "
                   "last_sync_status = excluded.last_sync_status, last_sync_error = NULL, "
                   "updated_at_ms = excluded.updated_at_ms",
                   account_id, *latest, inbox_unread, inbox_total, gmail_now_ms());
      !d) {
    return std::unexpected(d.error());
  }
  // The run's own entries were proved to be zero above, so this concerns entries queued outside
  // the run. Those for unmarked messages would retry mail that is no longer there; those for
  // marked messages stay.
  if (auto d = run(conn, "clear stale Gmail retry work at cutover: ",
                   "DELETE FROM gmail_metadata_retry WHERE account_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                   "gmail_reconcile_seen AS seen WHERE seen.account_id = ?1 AND seen.run_id = ?2 "
                   "AND seen.message_id = gmail_metadata_retry.message_id)",
                   account_id, run_id);
      !d) {
    return std::unexpected(d.error());
  }
  // Removing the state row ends the run, and later loads find none. The delete repeats the phase
  // condition, and a count other than 1 fails the step, which undoes the purge and the rebuild
  // with it.
  auto completed = run(conn, "complete Gmail reconciliation state: ",
                       "DELETE FROM gmail_reconcile_state WHERE account_id = ?1 AND run_id = ?2 AND phase = 'cutover'",
                       account_id, run_id);
  if (!completed) return std::unexpected(completed.error());
  if (*completed != 1) {
    return std::unexpected(std::string("Gmail reconciliation cutover could not complete its active run"));
  }
  return GmailReconcileCutover{static_cast<std::uint64_t>(*purged), std::move(*latest)};
}

// ---- Blocking steps ---------------------------------------------------------------

ReconcileStep begin_gmail_reconciliation_step(db::Connection& conn, std::string_view account_id,
                                              std::string_view run_id, std::string_view base_history_id) {
  // One transaction covers the clearing and the new row, so a start that fails leaves the earlier
  // run whole.
  return in_transaction(conn, "begin Gmail reconciliation: ", "commit Gmail reconciliation start: ",
                        [&] { return begin_gmail_reconciliation(conn, account_id, run_id, base_history_id); });
}

// Page and checkpoint commit together. If the commit does not happen, the old token remains and
// the page is listed again; messages are upserted and repeated marks ignored, so going over a page
// twice does no harm.
ReconcilePageResult gmail_reconcile_base_page_step(db::Connection& conn, std::string_view account_id,
                                                   std::string_view run_id, const metadata::GmailMetadataBatch& batch,
                                                   const std::optional<std::string>& next_page_token) {
  return in_transaction(conn, "begin Gmail reconciliation page: ", "commit Gmail reconciliation page: ", [&] {
    return persist_gmail_reconcile_base_checkpoint(conn, account_id, run_id, batch, next_page_token);
  });
}

// The same bond for the replay: marks, messages, token and latest history id advance as one, or
// none of them does.
ReconcilePageResult gmail_reconcile_history_page_step(db::Connection& conn, std::string_view account_id,
                                                      std::string_view run_id,
                                                      const std::vector<std::string>& deleted_ids,
                                                      const metadata::GmailMetadataBatch& batch,
                                                      std::string_view history_id,
                                                      const std::optional<std::string>& next_page_token) {
  return in_transaction(conn, "begin Gmail reconciliation history page: ",
                        "commit Gmail reconciliation history page: ", [&] {
                          return persist_gmail_reconcile_history_checkpoint(conn, account_id, run_id, deleted_ids,
                                                                            batch, history_id, next_page_token);
                        });
}

// Only reads, and so opens no transaction. It answers the counts together with the due ids,
// because a caller that gets no ids must still tell a run that waits from one that is finished.
std::expected<GmailReconcileRetryRead, std::string> gmail_reconcile_retry_read_step(db::Connection& conn,
                                                                                   std::string_view account_id,
                                                                                   std::string_view run_id,
                                                                                   std::int64_t now_ms) {
  auto state = gmail_reconcile_retry_state_from_conn(conn, account_id, run_id, now_ms);
  if (!state) return std::unexpected(std::move(state.error()));
  GmailReconcileRetryRead read{*state, {}};
  if (state->due == 0) return read;
  // Takes the longest due first, at most 50 for one call; 120 due entries that all succeed need
  // three calls, of 50, 50 and 20. An entry due exactly at now_ms is included. Blocked entries are
  // left out by their status.
  auto stmt = conn.prepare_cached(
      "SELECT message_id FROM gmail_metadata_retry WHERE account_id = ?1 AND reconcile_run_id = ?2 "
      "AND status = 'pending' AND next_attempt_at_ms IS NOT NULL AND next_attempt_at_ms <= ?3 "
      "ORDER BY next_attempt_at_ms, created_at_ms LIMIT 50");
  if (!stmt) return std::unexpected("prepare Gmail reconciliation retry read: " + stmt.error().text());
  stmt->bind(1, account_id).bind(2, run_id).bind(3, now_ms);
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected("query Gmail reconciliation retries: " + row.error().text());
    if (!*row) break;
    read.due_ids.push_back(stmt->text_at(0));
  }
  return read;
}

ReconcileRetryBatchResult gmail_reconcile_retry_batch_step(db::Connection& conn, std::string_view account_id,
                                                           std::string_view run_id,
                                                           const metadata::GmailMetadataBatch& batch) {
  return in_transaction(
      conn, "begin Gmail reconciliation retry: ", "commit Gmail reconciliation retry: ",
      [&]() -> ReconcileRetryBatchResult {
        // The batch is stored before the phase is worked out, since storing clears the entries
        // that succeeded. If both of two open entries are read, the count drops to 0 and the run
        // moves on; if one fails again, it stays in AwaitingMetadata.
        auto outcome = persist_gmail_reconcile_metadata_batch(conn, account_id, run_id, "reconcile_retry", batch);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        auto next = advance_gmail_reconcile_after_retries(conn, account_id, run_id);
        if (!next) return std::unexpected(std::move(next.error()));
        return std::pair{std::move(*outcome), *next};
      });
}

// For a waiting run with no entries left to fetch. The entries are counted again inside this
// transaction, so one that was queued after the caller's read still keeps the run waiting.
std::expected<GmailReconcilePhase, std::string> gmail_reconcile_retry_transition_step(db::Connection& conn,
                                                                                     std::string_view account_id,
                                                                                     std::string_view run_id) {
  return in_transaction(conn, "begin Gmail retry transition: ", "commit Gmail retry transition: ",
                        [&] { return advance_gmail_reconcile_after_retries(conn, account_id, run_id); });
}

// Deleting, rebuilding and moving the history id commit as one. Other connections see the old
// mailbox or the new one, not the moment when the threads are cleared, and a failure at any point
// leaves the run in Cutover to be tried again.
std::expected<GmailReconcileCutover, std::string> gmail_reconcile_cutover_step(db::Connection& conn,
                                                                              std::string_view account_id,
                                                                              std::string_view run_id,
                                                                              std::int64_t inbox_total,
                                                                              std::int64_t inbox_unread) {
  return in_transaction(conn, "begin Gmail reconciliation cutover: ", "commit Gmail reconciliation cutover: ", [&] {
    return persist_gmail_reconcile_cutover(conn, account_id, run_id, inbox_total, inbox_unread);
  });
}

// The answer is a snapshot from before the caller's network requests. It is good for choosing work
// and building a request, but the steps that write check the run and phase again on their own.
asio::awaitable<std::expected<std::optional<GmailReconcileState>, sync_types::SyncError>> load_gmail_reconcile_state(
    std::string account_id) {
  auto work = [account_id](db::Connection& conn) { return read_gmail_reconcile_state_from_conn(conn, account_id); };
  auto read = co_await db::spawn_db(work);
  if (!read) co_return std::unexpected(sync_types::SyncError::db(std::move(read.error())));
  co_return std::move(*read);
}

}  // namespace pimo::sync_gmail
