/*
 * Performs the first sync of an IMAP account by fetching a recent window of each planned folder
 * and storing it. The two public entry points take the account's lock and record the start, then
 * call bootstrap_mailbox_windows for all folders or for the Inbox only, and they differ in how
 * they finish the run. That function takes no lock itself, so its callers must hold it. It works
 * through the folders one by one on a shared PassSession, while store_window writes each window
 * and adds its counts to one Totals.
 */
#include "core/sync_imap/first_sync.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/background_sync.h"
#include "core/environment.h"
#include "core/logging.h"
#include "core/provider/provider_kind.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/first_sync_state.h"
#include "core/sync_imap/generation_reset.h"
#include "core/sync_imap/mailbox_dates.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/page_persistence.h"
#include "core/sync_imap/sync_pass.h"
#include "core/sync_imap/sync_plan.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

// Collected across all folders of a run. incomplete and blocked only feed the final warning, and
// inbox_counts stays empty unless an Inbox window was stored, in which case no counts are written.
struct Totals {
  SyncSummary summary;
  std::uint64_t incomplete = 0;
  std::uint64_t blocked = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> inbox_counts;  // unseen, exists
};

// One answered window into the store: generation reset, page, state,
// cursor seed and, for the Inbox, the account-level generation.
std::expected<void, SyncError> store_window(std::string_view account_id, const ImapSyncFolderPlan& entry,
                                            const std::string& mailbox, const MailboxState& stored,
                                            const imap_client::MailboxWindow& window, Totals& totals) {
  const auto& state = window.state;
  // UIDs have meaning only within one UIDVALIDITY, so messages of an older generation must go
  // before the new page is stored. A stored 0 means no earlier generation is known: 0 against 9
  // resets nothing, while 7 against 9 does.
  if (stored.uidvalidity != 0 && stored.uidvalidity != static_cast<std::int64_t>(state.uid_validity)) {
    auto removed = reset_imap_generation(account_id, mailbox, entry.folder, state.uid_validity);
    if (!removed) return std::unexpected(removed.error());
    totals.summary.deleted += *removed;
  }
  // 0 can stand for "none yet" because IMAP UIDs start at 1. For an empty window lowest stays 0
  // and is passed to the history cursor as such.
  std::uint32_t highest = 0;
  std::uint32_t lowest = 0;
  for (const auto& m : window.messages) {
    highest = std::max(highest, m.uid);
    lowest = lowest == 0 ? m.uid : std::min(lowest, m.uid);
  }
  // With highest 95 and uid_next 101 this gives 100, so later syncs start above every UID already
  // assigned. When uid_next is 0 the result is 95; the test also keeps 0 - 1 from wrapping to
  // 4,294,967,295.
  const std::uint32_t last_uid = std::max(highest, state.uid_next == 0 ? 0u : state.uid_next - 1);
  auto page = persist_imap_page(account_id, entry.folder, mailbox, state.uid_validity, window.messages);
  if (!page) return std::unexpected(page.error());
  auto& s = totals.summary;
  s.added += page->inserted;
  if (entry.folder == "inbox") s.inbox_added += page->inserted;
  s.modified += page->updated;
  totals.incomplete += page->incomplete;
  totals.blocked += page->blocked;
  s.fetched += window.messages.size();
  if (entry.folder == "inbox") totals.inbox_counts = {{state.unseen, state.messages}};
  // Written only after the page is stored. The other order could leave last_uid above messages
  // that never reached the store if the page failed.
  if (auto written = write_imap_mailbox_state(account_id, mailbox, entry.folder, state.uid_validity, last_uid,
                                              state.uid_next);
      !written)
    return std::unexpected(written.error());
  if (auto seeded = seed_history_cursor(account_id, mailbox, lowest); !seeded) return std::unexpected(seeded.error());
  if (entry.folder == "inbox") {
    if (auto legacy = write_legacy_imap_account_state(account_id, state.uid_validity, last_uid); !legacy)
      return std::unexpected(legacy.error());
  }
  return {};
}

}  // namespace

events::ThreadsChangedSummary threads_changed_summary(const SyncSummary& s) {
  events::ThreadsChangedSummary out;
  out.added = s.added;
  out.inbox_added = s.inbox_added;
  out.notification_inbox_added = s.notification_inbox_added;
  out.notification_targets = s.notification_targets;
  out.modified = s.modified;
  out.deleted = s.deleted;
  out.bootstrapped = s.bootstrapped;
  out.warning = s.warning;
  return out;
}

std::string first_sync_criteria(std::int64_t now_seconds, std::int64_t window_days) {
  // The window is at least one day, and the upper bound keeps the multiplication well inside 64
  // bits. For now 1,700,000,000 and 30 days, 2,592,000 seconds are taken off, which gives the date
  // of 1,697,408,000.
  const std::int64_t days = std::clamp<std::int64_t>(window_days, 1, 1'000'000);
  return "SINCE " + mailbox_dates::imap_search_date(std::max<std::int64_t>(now_seconds, 0) - days * 86'400);
}

SyncResult bootstrap_mailbox_windows(std::string_view account_id, std::int64_t window_days, bool full) {
  auto credentials = resolve_credentials(account_id);
  if (!credentials) return std::unexpected(credentials.error());
  auto kind = provider::from_wire(credentials->account.provider);
  if (!kind) return std::unexpected(SyncError::other("unknown provider " + credentials->account.provider));
  const auto connection = connection_request(*credentials);

  // One session serves the listing and every mailbox window; it ends with
  // LOGOUT once the last window is in.
  PassSession session(connection);
  std::optional<std::vector<imap_client::ImapSearchMailbox>> listing;
  if (full) {
    // Discovery can fail in two ways. An error result ends the sync, while a failure inside a
    // successful result is only logged and the plan is built from whatever listing came with it.
    auto discovery = discover_mailboxes(session, account_id, *kind, std::nullopt);
    if (!discovery) return std::unexpected(discovery.error());
    listing = std::move(discovery->listing);
    if (discovery->failure)
      logging::logger("pimo::sync").warn(
          "optional IMAP mailbox discovery failed; Inbox fallback remains active kind={}",
          discovery->failure->failure_kind());
  }

  // Computed once, so every folder uses the same start date even when the run crosses midnight.
  const auto criteria = first_sync_criteria(wall_now_ms() / 1000, window_days);
  auto plan = build_imap_sync_plan(account_id, *kind, listing);
  if (!plan) return std::unexpected(plan.error());
  if (!full) {
    // Setting deferred to 0 as well keeps the Inbox-only run from waking the background sync at
    // the end.
    std::erase_if(plan->entries, [](const auto& e) { return e.folder != "inbox"; });
    plan->deferred = 0;
  }

  Totals totals;
  totals.summary.bootstrapped = true;
  for (const auto& entry : plan->entries) {
    // No candidate means the plan found no mailbox for this folder. That is fatal for the Inbox
    // and is recorded first; for other folders it is normal, so old failures are cleared and the
    // loop moves on.
    if (entry.candidates.empty()) {
      if (entry.is_inbox) {
        if (auto written =
                write_imap_mailbox_failure(account_id, "INBOX", entry.folder, "required mailbox is not selectable");
            !written)
          return std::unexpected(written.error());
        return std::unexpected(SyncError::other("INBOX is not selectable"));
      }
      if (auto cleared = clear_imap_mailbox_failures(account_id, entry.folder); !cleared)
        return std::unexpected(cleared.error());
      continue;
    }
    std::optional<SyncError> kept;
    bool answered = false;
    // Candidates are tried in order and the first one that answers is stored. If the first fails
    // and the second answers, the first error is forgotten; if all fail, the last error is
    // reported.
    for (const auto& mailbox : entry.candidates) {
      auto stored = read_imap_mailbox_state(account_id, mailbox);
      if (!stored) return std::unexpected(stored.error());
      imap_client::MailboxWindowRequest request;
      request.account_id = std::string(account_id);
      request.connection = connection;
      request.mailbox = mailbox;
      request.criteria = criteria;
      request.limit = kFirstSyncWindowCap;
      request.items = std::string(kMetadataFetchItems);
      // A foreground operation waiting for the lane goes first.
      session.give_way_if_wanted();
      auto window = select_with_timeout_cancellable(session, request, std::nullopt);
      if (!window) {
        if (window.error().kind() == SyncError::Kind::Cancelled) return std::unexpected(window.error());
        kept = window.error();
        // An error that stops the pass would not be helped by another mailbox name, so the
        // remaining candidates are skipped and the check below ends the run.
        if (stops_the_pass(window.error())) break;
        continue;
      }
      // A failure to store ends the whole run and does not fall through to the next candidate,
      // because the server did answer for this one.
      if (auto stored_window = store_window(account_id, entry, mailbox, *stored, *window, totals); !stored_window)
        return std::unexpected(stored_window.error());
      answered = true;
      break;
    }
    if (answered) continue;
    const SyncError failure = kept.value_or(SyncError::other("mailbox unavailable"));
    record_stage_failure(*kind, "mailbox_window", entry.folder, failure);
    // Recorded under the first candidate, even when the kept error came from a later one.
    if (auto written =
            write_imap_mailbox_failure(account_id, entry.candidates.front(), entry.folder, failure.debug_message());
        !written)
      return std::unexpected(written.error());
    // A folder other than the Inbox may fail without failing the first sync, unless its error
    // stops the pass.
    if (!entry.is_inbox && !stops_the_pass(failure)) continue;
    return std::unexpected(failure);
  }
  // Reached only when the loop finishes; the early returns above leave the LOGOUT to the
  // destructor.
  session.end();

  if (totals.inbox_counts) {
    if (auto counts = write_imap_inbox_counts(account_id, totals.inbox_counts->first, totals.inbox_counts->second);
        !counts)
      return std::unexpected(counts.error());
  }
  auto summary = std::move(totals.summary);
  summary.processed = summary.fetched;
  // No event is sent when the run neither fetched nor deleted anything.
  if (summary.fetched > 0 || summary.deleted > 0)
    events::emit_threads_changed(std::string(account_id), threads_changed_summary(summary));
  if (plan->deferred > 0) background_sync::wake_now(account_id);
  // Messages awaiting MIME recovery keep their failure rows and retries; the
  // first sync still succeeds and names them in its warning.
  if (totals.incomplete > 0) summary.warning = awaiting_recovery_text(totals.incomplete, totals.blocked);
  return summary;
}

SyncResult bootstrap_sync(std::string_view account_id, std::int64_t window_days) {
  // lock is declared before held and so is destroyed after it, which keeps the mutex alive until
  // it is unlocked.
  auto lock = account_sync_lock(account_id);
  std::unique_lock held(*lock);
  if (auto started = record_sync_start(account_id); !started) return std::unexpected(started.error());
  return finish_sync_run(account_id, bootstrap_mailbox_windows(account_id, window_days, true));
}

SyncResult bootstrap_inbox_sync(std::string_view account_id, std::int64_t window_days) {
  auto lock = account_sync_lock(account_id);
  std::unique_lock held(*lock);
  if (auto started = record_sync_start(account_id); !started) return std::unexpected(started.error());
  auto result = bootstrap_mailbox_windows(account_id, window_days, false);
  // If reporting the outcome fails, an error event is sent instead. A failed sync still returns
  // its own error, and only a successful one is turned into the reporting error.
  if (auto emitted = emit_sync_outcome(account_id, result); !emitted) {
    events::emit_sync_error(std::string(account_id), emitted.error().debug_message());
    if (!result) return result;
    return std::unexpected(emitted.error());
  }
  return result;
}

}  // namespace pimo::sync_imap
