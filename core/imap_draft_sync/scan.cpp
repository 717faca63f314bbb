/*
 * Advances an account's Drafts walk by one step per call: local gates, a mailbox inspection, then
 * either one UID window or the closing step. Network reads are awaited between database jobs, so
 * no transaction spans a fetch, and the `ImapDraftScan` taken near the start is copied into the
 * later jobs as the walk they expect to find. The stored position moves only after a window's
 * drafts are imported, so a pass that stops early reads that window again. A failed inspection
 * starts the account's inspection cooldown, while a failed window pauses the walk itself.
 */
#include "core/imap_draft_sync/scan.h"

#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "core/account_health.h"
#include "core/background_sync.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/imap_draft_sync/operation_store.h"
#include "core/imap_draft_sync/remote_absence.h"
#include "core/imap_draft_sync/remote_import.h"
#include "core/imap_draft_sync/scan_store.h"
#include "core/logging.h"
#include "core/runtime.h"

namespace pimo::imap_draft_sync {
namespace asio = boost::asio;
namespace {

using ScanResult = std::expected<ImapDraftScanOutcome, std::string>;

// Equal to the outcome of a finished walk that changed nothing, so a caller cannot tell "not due"
// from "done, no change".
constexpr ImapDraftScanOutcome kNothingToScan{false, false};

// Parses a remote on the blocking pool (its attachments are written into
// the blob store there).
asio::awaitable<std::expected<ParsedImapRemote, std::string>> parse_remote_blocking(imap_client::ImapDraftRemote remote,
                                                                                      std::string mailbox,
                                                                                      std::uint32_t uid_validity) {
  using Parsed = std::expected<ParsedImapRemote, std::string>;
  // `mutable` lets the body move the captured remote out instead of working on a const capture.
  // The callable can therefore run just once.
  auto parse = [remote = std::move(remote), mailbox = std::move(mailbox), uid_validity]() mutable -> Parsed {
    return parse_imap_remote(std::move(remote), mailbox, uid_validity);
  };
  co_return co_await runtime::spawn_blocking(std::move(parse));
}

// Imports one proven remote: the link refresh alone when its position
// already holds a draft of these exact bytes, else the parse and the full
// import. A parse failure comes back as {code} in `parse_failure`.
struct ImportStep {
  // Stays false after a parse failure and after a plain link refresh, so `parse_failure` has to be
  // checked before this value is used.
  std::expected<bool, std::string> changed = false;
  // Kept apart from the error in `changed` because the window loop pauses the walk with this code,
  // while a database error is simply returned.
  std::optional<std::string> parse_failure;
};

// `account_id` and `scan` are references held across suspensions, so the caller must await this at
// once and keep both alive. The database lambdas take copies instead of relying on the references.
asio::awaitable<ImportStep> import_remote(const std::string& account_id, provider::ProviderKind kind,
                                          const ImapDraftScan& scan, imap_client::ImapDraftRemote remote,
                                          std::int64_t now) {
  ImportStep step;
  // Takes only the UID and a copy of the hash, because the remote itself is still needed for the
  // parse when the position does not hold these bytes.
  auto unchanged = [account_id, kind, scan, uid = remote.uid, hash = remote.raw_hash, now](db::Connection& c) {
    return refresh_unchanged_imap_remote_in_connection(c, account_id, kind, scan, uid, hash, now);
  };
  auto refreshed = co_await db::spawn_db(std::move(unchanged));
  if (!refreshed) {
    step.changed = std::unexpected(std::move(refreshed.error()));
    co_return step;
  }
  // The refresh has already stored the link and the evidence, so importing again would be
  // redundant. `changed` stays false because the draft's content is the same.
  if (*refreshed) co_return step;
  // Parsing sits between two database jobs, so writing large attachments does not hold a
  // transaction open.
  auto parsed = co_await parse_remote_blocking(std::move(remote), scan.mailbox, scan.uid_validity);
  if (!parsed) {
    step.parse_failure = std::move(parsed.error());
    co_return step;
  }
  auto ingest = [account_id, kind, scan, parsed = std::move(*parsed), now](db::Connection& c) {
    return ingest_imap_remote_in_connection(c, account_id, kind, scan, parsed, now);
  };
  step.changed = co_await db::spawn_db(std::move(ingest));
  co_return step;
}

}  // namespace

// There is no default label, so a compiler with switch warnings enabled points out a kind added
// later. The return after the switch covers a value outside the enumeration.
std::string_view scan_failure_code(imap_client::ImapErrorKind kind) {
  using K = imap_client::ImapErrorKind;
  switch (kind) {
    case K::Network: return "IMAP_DRAFT_SCAN_NETWORK_FAILED";
    case K::AuthDenied: return "IMAP_DRAFT_AUTH_REQUIRED";
    case K::IncompleteSnapshot: return "IMAP_DRAFT_SCAN_INCOMPLETE";
    case K::Protocol: return "IMAP_DRAFT_SCAN_PROTOCOL_FAILED";
    case K::TargetChanged: return "IMAP_DRAFT_MAILBOX_GENERATION_CHANGED";
    case K::UnsupportedMutation: return "IMAP_DRAFT_UIDPLUS_REQUIRED";
    case K::LocalStorage: return "IMAP_DRAFT_LOCAL_STORAGE_FAILED";
    case K::ImapDisabled: return "IMAP_DRAFT_AUTH_REQUIRED";
  }
  return "IMAP_DRAFT_SCAN_PROTOCOL_FAILED";
}

// The cooldown is stored before health and event are touched, so listeners are not told of a
// deferral that was not saved.
asio::awaitable<std::expected<void, std::string>> defer_imap_inspection(std::string account_id,
                                                                        std::optional<std::string> code) {
  // The time is read here, after the inspection, so a slow server does not eat into the cooldown.
  // `code` is copied because it is used again after the await.
  auto defer = [account_id, code, t = environment::now_millis()](db::Connection& c) {
    return defer_imap_inspection_in_connection(c, account_id, code, t);
  };
  auto deferred = co_await db::spawn_db(std::move(defer));
  if (!deferred) co_return deferred;
  if (code) {
    account_health::set_draft_scan_state(account_id, "running", code);
  } else {
    account_health::set_draft_scan_state(account_id, "idle", std::nullopt);
  }
  events::emit_drafts_changed(account_id);
  co_return std::expected<void, std::string>{};
}

// The pause counts from `now`, which the scan takes before fetching the window: a fetch that fails
// after 20 seconds leaves about 40 seconds of the minute. A generation that is no longer the
// running one matches no row, which does not count as an error.
asio::awaitable<void> record_imap_scan_failure(std::string account_id, std::string code, std::int64_t generation,
                                               std::int64_t now) {
  auto record = [account_id, code, generation, now](db::Connection& c) {
    return record_imap_scan_failure_in_connection(c, account_id, generation, code, now);
  };
  auto recorded = co_await db::spawn_db(std::move(record));
  // There is no return here: the account's health still shows the code even when the pause could
  // not be stored.
  if (!recorded) {
    logging::logger("pimo::imap_draft_sync")
        .warn("IMAP Draft scan failed and its retry checkpoint could not be updated account_id={} error_class={} "
              "error={}",
              account_id, "imap_draft_scan_failure_checkpoint_failed", recorded.error());
  }
  account_health::set_draft_scan_state(account_id, "running", code);
  events::emit_drafts_changed(account_id);
}

// With UIDs up to 40, a first call whose window is covered through 23 stores 24, a second covered
// through 40 stores 41, and a third finds 41 > 40 and takes the closing step. Errors leave the
// walk running, so a later call resumes it.
asio::awaitable<ScanResult> scan_drafts_mailbox(ImapDraftTransport& transport, std::string account_id,
                                                provider::ProviderKind kind, ImapDraftAccess access) {
  if (background_sync::receive_retry_is_deferred(account_id)) co_return kNothingToScan;

  auto unsettled = co_await has_unsettled_imap_operations(account_id);
  if (!unsettled) co_return std::unexpected(std::move(unsettled.error()));
  if (*unsettled) co_return kNothingToScan;

  auto due_step = [account_id, t0 = environment::now_millis()](db::Connection& c) {
    return imap_scan_inspection_due_in_connection(c, account_id, t0);
  };
  // Asked before the transport is used, so an account in cooldown costs no network round trip.
  auto due = co_await db::spawn_db(std::move(due_step));
  if (!due) co_return std::unexpected(std::move(due.error()));
  if (!*due) co_return kNothingToScan;

  auto inspected = co_await transport.inspect(access, false);
  // A failed inspection yields no mailbox generation to match a walk against, so it is recorded in
  // the account's inspection row. If that write fails, its error replaces the transport's.
  if (!inspected) {
    const std::string code(scan_failure_code(inspected.error().kind));
    auto deferred = co_await defer_imap_inspection(account_id, code);
    if (!deferred) co_return std::unexpected(std::move(deferred.error()));
    co_return std::unexpected("inspect IMAP Drafts mailbox: " + inspected.error().message);
  }
  // The inspection worked but found no Drafts mailbox. With linked drafts this is an error and
  // they are kept, since a vanished mailbox does not prove that each copy was deleted. Without
  // them the account just waits out the cooldown as idle.
  if (!*inspected) {
    auto linked_step = [account_id](db::Connection& c) { return has_linked_imap_drafts(c, account_id); };
    auto linked = co_await db::spawn_db(std::move(linked_step));
    if (!linked) co_return std::unexpected(std::move(linked.error()));
    if (*linked) {
      auto deferred = co_await defer_imap_inspection(account_id, std::string(kDraftsMailboxMissing));
      if (!deferred) co_return std::unexpected(std::move(deferred.error()));
      co_return std::unexpected(std::string(kDraftsMailboxMissingText));
    }
    auto deferred = co_await defer_imap_inspection(account_id, std::nullopt);
    if (!deferred) co_return std::unexpected(std::move(deferred.error()));
    co_return kNothingToScan;
  }

  // One timestamp serves the rest of the pass, so its checkpoints, imports and completion carry
  // the same time.
  const std::int64_t now = environment::now_millis();
  const DraftsMailboxInfo info = **inspected;
  auto ensure_step = [account_id, kind, info, now](db::Connection& c)
      -> std::expected<std::optional<ImapDraftScan>, std::string> {
    // Clearing comes before the transaction that `ensure_imap_scan_in_connection` opens, so the
    // old cooldown stays cleared even if that step fails.
    if (auto cleared = clear_imap_inspection(c, account_id); !cleared) return std::unexpected(cleared.error());
    return ensure_imap_scan_in_connection(c, account_id, kind, info, now);
  };
  auto ensured = co_await db::spawn_db(std::move(ensure_step));
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  if (!*ensured) {
    account_health::set_draft_scan_state(account_id, "idle", std::nullopt);
    co_return kNothingToScan;
  }
  const ImapDraftScan scan = **ensured;
  account_health::set_draft_scan_state(account_id, "running", std::nullopt);
  ImapDraftScanOutcome outcome;

  // `next_uid` starts at 1, so an empty mailbox with a high-water mark of 0 goes straight to the
  // closing step.
  if (scan.next_uid <= scan.high_water_uid) {
    // One window from next_uid to the high-water mark: the transport proves
    // at most the first 16 drafts there and says how far that covers.
    const std::uint32_t hi = scan.high_water_uid;
    auto window = co_await transport.scan_window(access, scan.mailbox, scan.uid_validity, scan.next_uid, hi);
    // An answer below `next_uid` would never advance the walk, and one above `hi` would mark UIDs
    // as covered that were not asked for. For 24:40, values 24 to 40 pass, while 23 and 41 become
    // an incomplete snapshot and take the failure path below.
    if (window && (window->covered_through < scan.next_uid || window->covered_through > hi)) {
      window = std::unexpected(imap_client::ImapError{
          "Draft UID window " + std::to_string(scan.next_uid) + ":" + std::to_string(hi) + " answered as covered "
              "through UID " + std::to_string(window->covered_through),
          imap_client::ImapErrorKind::IncompleteSnapshot});
    }
    if (!window) {
      co_await record_imap_scan_failure(account_id, std::string(scan_failure_code(window.error().kind)),
                                        scan.generation, now);
      co_return std::unexpected("read IMAP Draft UID window: " + window.error().message);
    }
    // Proofs are imported in separate transactions. If a later one fails, the earlier ones stay,
    // and the repeated window finds them unchanged and merely refreshes their links.
    for (auto& proof : window->proofs) {
      auto step = co_await import_remote(account_id, kind, scan, std::move(proof), now);
      if (step.parse_failure) {
        co_await record_imap_scan_failure(account_id, *step.parse_failure, scan.generation, now);
        co_return std::unexpected("decode IMAP remote draft: " + *step.parse_failure);
      }
      if (!step.changed) co_return std::unexpected(std::move(step.changed.error()));
      outcome.drafts_changed = outcome.drafts_changed || *step.changed;
    }
    const std::uint32_t covered = window->covered_through;
    // Adding 1 to the largest 32-bit UID would wrap to 0 and send the walk back before its start,
    // so the value is held there.
    const std::uint32_t next = covered == std::numeric_limits<std::uint32_t>::max() ? covered : covered + 1;
    // Must follow the imports: stopping before this write repeats the window, whereas moving the
    // position first could skip drafts.
    auto checkpoint = [account_id, scan, next, now](db::Connection& c) {
      return checkpoint_imap_scan_window(c, account_id, scan, next, now);
    };
    auto advanced = co_await db::spawn_db(std::move(checkpoint));
    if (!advanced) co_return std::unexpected(std::move(advanced.error()));
    // Set even when this window reached the high-water mark, because the closing step still needs
    // a call of its own.
    outcome.more_windows = true;
    co_return outcome;
  }

  auto missing_step = [account_id, kind, scan](db::Connection& c) {
    return missing_imap_linked_uids(c, account_id, kind, scan);
  };
  auto missing = co_await db::spawn_db(std::move(missing_step));
  if (!missing) co_return std::unexpected(std::move(missing.error()));
  // Being absent from the windows is not enough to settle a linked draft, so its exact UID is
  // probed. A failed probe ends the pass before completion, leaving the walk in its closing step.
  for (const auto uid : *missing) {
    auto probed = co_await transport.probe_uid(access, scan.mailbox, scan.uid_validity, uid);
    if (!probed) {
      co_await record_imap_scan_failure(account_id, std::string(scan_failure_code(probed.error().kind)),
                                        scan.generation, now);
      co_return std::unexpected("prove missing IMAP draft UID: " + probed.error().message);
    }
    std::expected<bool, std::string> changed = false;
    // The copy still exists, so it goes through the same import as a window's proof instead of
    // being treated as gone.
    if (*probed) {
      auto step = co_await import_remote(account_id, kind, scan, std::move(**probed), now);
      if (step.parse_failure) co_return std::unexpected("decode exact IMAP draft proof: " + *step.parse_failure);
      changed = std::move(step.changed);
    } else {
      auto confirm = [account_id, kind, scan, uid, now](db::Connection& c) {
        return confirm_imap_remote_absence(c, account_id, kind, scan, uid, now);
      };
      changed = co_await db::spawn_db(std::move(confirm));
    }
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    outcome.drafts_changed = outcome.drafts_changed || *changed;
  }
  // Runs after the missing UIDs are settled, because it marks the walk idle and a later call would
  // no longer resume it.
  auto finish = [account_id, kind, scan, now](db::Connection& c) {
    return finish_imap_scan_in_connection(c, account_id, kind, scan, now);
  };
  auto finished = co_await db::spawn_db(std::move(finish));
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  // True here means that drafts linked to another mailbox generation were just marked as
  // conflicted.
  outcome.drafts_changed = outcome.drafts_changed || *finished;
  account_health::set_draft_scan_state(account_id, "idle", std::nullopt);
  co_return outcome;
}

}  // namespace pimo::imap_draft_sync
