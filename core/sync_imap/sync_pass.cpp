/*
 * Receives an account's mail over IMAP and stores what changed. run_locked_account_sync holds the
 * account's lock and puts the start and end bookkeeping around run_sync_pass, which lists the
 * mailboxes, builds a plan and tries the candidates of each entry. For a candidate, sync_candidate
 * reads the stored state, compares it with the server and persists the difference. The mailboxes
 * of a pass share one session and one Totals, so counts add up across folders and an optional
 * folder can fail without ending the pass. run_sync_pass takes no account lock itself.
 */
#include "core/sync_imap/sync_pass.h"

#include <algorithm>

#include "core/background_sync.h"
#include "core/logging.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/reconciliation.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

// BODY.PEEK reads the headers without setting the \Seen flag, so a sync does not mark mail as
// read. The literals are joined as they stand: the space that ends a line keeps two header names
// apart.
const std::string_view kMetadataFetchItems =
    "(UID INTERNALDATE FLAGS BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID REFERENCES IN-REPLY-TO TO CC "
    "DELIVERED-TO X-ORIGINAL-TO ENVELOPE-TO LIST-UNSUBSCRIBE LIST-ID)] BODYSTRUCTURE RFC822.SIZE)";

namespace {

// Compares exactly, so the key must already be lower-cased, as run_sync_pass does.
bool is_standard_folder(std::string_view key) {
  for (std::string_view f : {"inbox", "sent", "drafts", "archive", "trash", "spam"})
    if (key == f) return true;
  return false;
}

// Without a token nothing counts as cancelled.
bool cancelled(const std::optional<runtime::CancellationToken>& token) { return token && token->is_cancelled(); }

// Sums over the mailboxes of one pass. Both flags only go from false to true: wake_again asks for
// another pass, and audit_used limits the pass to one complete audit.
struct Totals {
  SyncSummary summary;
  std::uint64_t incomplete = 0;
  std::uint64_t blocked = 0;
  bool wake_again = false;
  bool audit_used = false;
};

std::expected<std::vector<std::uint32_t>, SyncError> due_failure_uids(db::Connection& conn, std::string_view account_id,
                                                                      std::string_view mailbox, std::int64_t uidvalidity,
                                                                      std::int64_t now_ms) {
  // The UIDVALIDITY is part of the key because a UID recorded under an older one may name another
  // message. A row without a next attempt counts as time 0 and is due at once: at 1000, rows with
  // null and 900 are returned and one with 1100 waits. The limit bounds the retries added to one
  // mailbox.
  auto stmt = conn.prepare_cached(
      "SELECT uid FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 "
      "AND status = 'pending' AND COALESCE(next_attempt_at_ms, 0) <= ?4 ORDER BY next_attempt_at_ms, uid LIMIT ?5");
  if (!stmt) return std::unexpected(db_error("prepare IMAP failure retry query: ", stmt.error()));
  stmt->bind_all(account_id, mailbox, uidvalidity, now_ms, static_cast<std::int64_t>(kDueFailureRetries));
  std::vector<std::uint32_t> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("query due IMAP failures: ", row.error()));
    if (!*row) break;
    // The column is 64 bits wide; a value that is no valid UID ends the query with an error and is
    // not truncated into another message's UID.
    auto uid = checked_imap_u32(stmt->int64_at(0), "failure UID");
    if (!uid) return std::unexpected(uid.error());
    out.push_back(*uid);
  }
  return out;
}

// One candidate mailbox of a plan entry: the server step and the store.
std::expected<void, SyncError> sync_candidate(std::string_view account_id, const ImapCredentials& credentials,
                                              PassSession& session, const ImapSyncFolderPlan& entry,
                                              const std::string& mailbox, std::int64_t pass_start, Totals& totals,
                                              const std::optional<runtime::CancellationToken>& token) {
  if (cancelled(token)) return std::unexpected(SyncError::cancelled());
  // A mailbox boundary, and every long snapshot answer, is a sign of life
  // for the receive watchdog.
  background_sync::note_receive_activity(account_id);
  imap_client::ReconcileMailboxRequest request;
  // The callback owns its copy of the id, since account_id is only a view.
  request.activity = [id = std::string(account_id)] { background_sync::note_receive_activity(id); };
  MailboxState stored;
  // Kept for the transaction, which does not read the rows again when the
  // store did not change since.
  MailboxRowsRead read;
  {
    // The pooled connection lives only in this block, so it is not held during the server
    // exchange, which can take long.
    auto conn = pooled();
    if (!conn) return std::unexpected(conn.error());
    auto state = read_imap_mailbox_state(**conn, account_id, mailbox);
    if (!state) return std::unexpected(state.error());
    stored = *state;
    auto uidvalidity = checked_imap_u32(stored.uidvalidity, "UIDVALIDITY");
    if (!uidvalidity) return std::unexpected(uidvalidity.error());
    auto rows = read_mailbox_rows_stamped(**conn, account_id, mailbox, *uidvalidity);
    if (!rows) return std::unexpected(rows.error());
    read = std::move(*rows);
    // Copied, not moved: `read` is handed to the persist step later and must stay whole.
    request.known_uids = read.rows.known;
    request.uid_floor = read.rows.floor;
    // IMAP has no UIDVALIDITY of 0, so below 1 no usable one is stored yet and there are no
    // failures to look up; retry_uids stays empty.
    if (*uidvalidity >= 1) {
      auto due = due_failure_uids(**conn, account_id, mailbox, stored.uidvalidity, wall_now_ms());
      if (!due) return std::unexpected(due.error());
      request.retry_uids = std::move(*due);
    }
    request.uid_validity = *uidvalidity;
  }
  auto last_uid = checked_imap_u32(stored.last_uid, "last UID");
  if (!last_uid) return std::unexpected(last_uid.error());
  // Only the range is checked here. The value itself travels on inside `stored`.
  if (auto uid_next = checked_imap_u32(stored.uid_next, "UIDNEXT"); !uid_next) return std::unexpected(uid_next.error());
  bool audit_due = false;
  if (stored.highest_modseq) {
    auto base = checked_highest_modseq(*stored.highest_modseq);
    if (!base) return std::unexpected(base.error());
    // A due audit leaves condstore_base unset, so the server step has no base for a delta and can
    // compare the whole mailbox. Only one audit is done per pass: if two mailboxes are due and the
    // first completes its audit, the second uses its stored modseq and stays due for a later pass.
    audit_due = !totals.audit_used && complete_audit_due(stored.last_reconcile_ms, pass_start);
    if (!audit_due) request.condstore_base = *base;
  }
  request.account_id = std::string(account_id);
  request.connection = connection_request(credentials);
  request.mailbox = mailbox;
  request.last_uid = *last_uid;
  request.items = std::string(kMetadataFetchItems);
  request.limit = kIncrementalMessageCap;
  auto snapshot = reconcile_mailbox_cancellable(session, request, token);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (cancelled(token)) return std::unexpected(SyncError::cancelled());
  // The audit counts as used only if the snapshot covered the full mailbox and was no delta.
  // Otherwise another due mailbox may still take it in this pass.
  if (audit_due && snapshot->presence_complete && !snapshot->condstore_delta) {
    logging::logger("pimo::sync").info("scheduled IMAP complete audit reached a full UID and FLAGS snapshot");
    totals.audit_used = true;
  }
  // The last look at the token in this function: from here on the result is stored and counted.
  if (cancelled(token)) return std::unexpected(SyncError::cancelled());
  // Takes the state read before the exchange, which is what the snapshot was compared against.
  // Totals change only after this succeeds, so a failed candidate adds no counts.
  auto outcome = persist_mailbox_reconciliation(account_id, entry.folder, mailbox, stored, *snapshot, &read);
  if (!outcome) return std::unexpected(outcome.error());
  auto& s = totals.summary;
  s.added += outcome->inserted;
  if (entry.folder == "inbox") {
    s.inbox_added += outcome->inserted;
    // Mail that arrives because history was reopened is counted but not announced: 40 such
    // messages raise inbox_added by 40 and leave the notification count and targets alone.
    if (!outcome->history_reopened) {
      s.notification_inbox_added += outcome->inserted;
      for (auto& t : outcome->notification_targets) s.notification_targets.push_back(std::move(t));
    }
  }
  s.modified += outcome->modified;
  s.deleted += outcome->deleted;
  totals.incomplete += outcome->incomplete;
  totals.blocked += outcome->blocked;
  s.fetched += snapshot->fetched.size();
  // More new mail waits than this pass fetched, or the checkpoint was not
  // stored: the next pass comes at once.
  if (snapshot->checkpoint_withheld || snapshot->more_pending) totals.wake_again = true;
  return {};
}

}  // namespace

// These kinds concern the connection or the account, not one mailbox, so trying further mailboxes
// would most likely fail the same way. Cancelled and Db are not listed, because run_sync_pass
// returns them before it asks here.
bool stops_the_pass(const SyncError& e) {
  return e.kind() == SyncError::Kind::Network || e.kind() == SyncError::Kind::AuthDenied ||
         e.kind() == SyncError::Kind::RateLimited;
}

// Has three outcomes: a listing; no listing but a failure the pass can live with; or an error that
// ends the pass. In a returned MailboxDiscovery exactly one of the two fields is set.
std::expected<MailboxDiscovery, SyncError> discover_mailboxes(PassSession& session, std::string_view account_id,
                                                              provider::ProviderKind kind,
                                                              const std::optional<runtime::CancellationToken>& token) {
  auto listed = list_searchable_mailboxes_cancellable(session, token);
  if (listed) {
    // A listing that works removes the failure an earlier run recorded under the same "discovery"
    // key.
    if (auto cleared = clear_imap_mailbox_failures(account_id, "discovery"); !cleared)
      return std::unexpected(cleared.error());
    return MailboxDiscovery{std::move(*listed), std::nullopt};
  }
  // Cancelling is no fault of the server, so it is returned before a failure is recorded.
  if (listed.error().kind() == SyncError::Kind::Cancelled) return std::unexpected(listed.error());
  if (auto written = write_imap_mailbox_failure(account_id, "__mailbox_list__", "discovery",
                                                "mailbox enumeration failed");
      !written)
    return std::unexpected(written.error());
  record_stage_failure(kind, "mailbox_list", std::nullopt, listed.error());
  if (stops_the_pass(listed.error())) return std::unexpected(listed.error());
  return MailboxDiscovery{std::nullopt, listed.error()};
}

// Due when no audit is on record, when the interval has passed (a difference equal to it counts),
// or when the last audit lies after the start of the pass. The last case covers a clock that was
// set back: the negative difference would otherwise put the audit off until the clock caught up.
bool complete_audit_due(std::int64_t last_reconcile_ms, std::int64_t pass_start) {
  return last_reconcile_ms <= 0 || pass_start < last_reconcile_ms || pass_start - last_reconcile_ms >= kCompleteAuditAfterMs;
}

std::string awaiting_recovery_text(std::uint64_t incomplete, std::uint64_t blocked) {
  return "IMAP has " + std::to_string(incomplete) + " message(s) awaiting safe MIME recovery; " +
         std::to_string(blocked) + " require user action";
}

// Without a requested folder the whole plan is worked through, and an optional folder may fail
// without failing the pass. With one, only that entry runs and its failure is the result.
SyncResult run_sync_pass(std::string_view account_id, const std::optional<std::string>& requested_folder,
                         const std::optional<runtime::CancellationToken>& token) {
  if (cancelled(token)) return std::unexpected(SyncError::cancelled());
  std::optional<std::string> requested;
  if (requested_folder) {
    auto key = text::ascii_lower(*requested_folder);
    // The standard keys are accepted by name alone; an "imap:" key must also map to a mailbox of
    // this account. This happens before credentials are resolved or a session is created.
    const bool dynamic = key.starts_with("imap:") && mailbox_for_logical_folder(account_id, key).has_value();
    if (!is_standard_folder(key) && !dynamic)
      return std::unexpected(SyncError::other("requested IMAP sync mailbox is unavailable"));
    requested = std::move(key);
  }
  auto credentials = resolve_credentials(account_id);
  if (!credentials) return std::unexpected(credentials.error());
  auto kind = provider::from_wire(credentials->account.provider);
  if (!kind) return std::unexpected(SyncError::other("unknown provider " + credentials->account.provider));

  // One session serves the listing and every mailbox of the pass; it ends
  // with LOGOUT when the pass returns.
  PassSession session(connection_request(*credentials));
  auto discovery = discover_mailboxes(session, account_id, *kind, token);
  if (!discovery) return std::unexpected(discovery.error());
  const auto& listing = discovery->listing;
  if (discovery->failure && !requested)
    logging::logger("pimo::sync").warn("optional IMAP mailbox discovery failed; known Inbox mapping remains active");
  // Taken once, so that all mailboxes of the pass measure their audit age against the same moment.
  const auto pass_start = wall_now_ms();
  auto plan = build_imap_sync_plan(account_id, *kind, listing);
  if (!plan) return std::unexpected(plan.error());
  // A requested folder the plan does not hold gets its own entry with the one mapped mailbox as
  // candidate. The loop below then treats it like the others.
  if (requested && std::ranges::none_of(plan->entries, [&](const auto& e) { return e.folder == *requested; })) {
    auto mailbox = mailbox_for_logical_folder(account_id, *requested);
    if (!mailbox) return std::unexpected(SyncError::other("requested IMAP sync mailbox is unavailable"));
    plan->entries.push_back({*requested, {std::move(*mailbox)}, false});
  }
  Totals totals;
  for (const auto& entry : plan->entries) {
    if (requested && entry.folder != *requested) continue;
    // Nothing on the server matches this folder. For the inbox that is recorded and ends the pass;
    // another folder has nothing to sync, so its old failures are cleared and the loop goes on.
    if (entry.candidates.empty()) {
      if (entry.is_inbox) {
        if (auto written = write_imap_mailbox_failure(account_id, "INBOX", entry.folder,
                                                      "required mailbox is not selectable");
            !written)
          return std::unexpected(written.error());
        return std::unexpected(SyncError::other("INBOX is not selectable"));
      }
      if (auto cleared = clear_imap_mailbox_failures(account_id, entry.folder); !cleared)
        return std::unexpected(cleared.error());
      continue;
    }
    std::optional<SyncError> last_error;
    bool succeeded = false;
    // Candidates are alternatives, not a list to sync in full: the first that succeeds ends the
    // loop. With two candidates where the first fails with Parse, the second is tried; with
    // Network it is not.
    for (const auto& mailbox : entry.candidates) {
      // A foreground operation waiting for the lane goes first.
      session.give_way_if_wanted();
      auto done = sync_candidate(account_id, *credentials, session, entry, mailbox, pass_start, totals, token);
      if (done) {
        succeeded = true;
        break;
      }
      const auto& error = done.error();
      if (error.kind() == SyncError::Kind::Cancelled) return std::unexpected(error);
      // Store failures end the pass; server failures move to the next
      // candidate unless they stop the entry.
      if (error.kind() == SyncError::Kind::Db) return std::unexpected(error);
      last_error = error;
      if (stops_the_pass(error)) break;
    }
    if (succeeded) continue;
    const SyncError error = last_error.value_or(SyncError::other("mailbox unavailable"));
    record_stage_failure(*kind, "mailbox_reconcile", entry.folder, error);
    // Recorded under the first candidate, whichever was tried last, while the text comes from the
    // last error. If both of two candidates fail, the row names the first and describes the
    // second's failure.
    if (auto written = write_imap_mailbox_failure(account_id, entry.candidates.front(), entry.folder,
                                                  error.debug_message());
        !written)
      return std::unexpected(written.error());
    // For an optional folder with any other error the pass goes on. The recorded row is then what
    // remains of the failure, as the returned summary does not mention it.
    if (requested || entry.is_inbox || stops_the_pass(error)) return std::unexpected(error);
  }
  // Reached only when the pass was not ended by an error, so a failed pass does not ask for an
  // immediate repeat.
  if (plan->deferred > 0 || totals.wake_again) background_sync::wake_now(account_id);
  auto summary = std::move(totals.summary);
  summary.processed = summary.fetched;
  summary.bootstrapped = false;
  // Messages awaiting MIME recovery do not fail the pass: their failure rows
  // and retries stay, and the run reports them as partial.
  if (totals.incomplete > 0) summary.warning = awaiting_recovery_text(totals.incomplete, totals.blocked);
  return summary;
}

// The token is checked again after the lock, because waiting for another run can take long. A run
// cancelled by then leaves no start record.
SyncResult run_locked_account_sync(std::string_view account_id, const std::optional<runtime::CancellationToken>& token) {
  if (cancelled(token)) return std::unexpected(SyncError::cancelled());
  auto lock = account_sync_lock(account_id);
  // Held until the bookkeeping in finish_sync_run is done. Being declared after `lock`, it unlocks
  // before the shared pointer lets go of the mutex.
  std::unique_lock held(*lock);
  if (cancelled(token)) return std::unexpected(SyncError::cancelled());
  if (auto started = record_sync_start(account_id); !started) return std::unexpected(started.error());
  auto pass = run_sync_pass(account_id, std::nullopt, token);
  // A failed pass goes through here too, so a run whose start was recorded also reaches its end
  // record.
  return finish_sync_run(account_id, std::move(pass));
}

}  // namespace pimo::sync_imap
