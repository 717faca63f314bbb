/*
 * Builds a checked picture of one mailbox over an open session and reports it as a reconciliation
 * result. STATUS and SELECT fix the UIDVALIDITY, the search gives the present UIDs, and from these
 * come the selection of messages to fetch, the flag check and the metadata fetch. When that fetch
 * fails or is incomplete, the session is given up and recovery continues on connections of its
 * own. The two public functions run the same steps and differ in how they end the session; both
 * recognise the recovery case by the empty session pointer.
 */
#include "core/imap_client/complete_snapshot.h"

#include <algorithm>
#include <limits>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/steps.h"

namespace pimo::imap_client {
namespace {

using Out = ImapResult<CompleteSnapshotReconciliation>;
// Upper bound for a LOGOUT sent on a failing path, so that a stalled server cannot hold back the
// error for longer.
constexpr std::chrono::milliseconds kFailureLogout{30'000};

// Marks an answer that lacks something it had to contain, as distinct from a protocol error.
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }

// The snapshot on the request's connection, which stays open on success
// unless the recovery pages needed sessions of their own (it is then empty).
asio::awaitable<Out> snapshot_on_connection(CompleteSnapshotRequest& request) {
  // A reference into the request, so the reset after a failed fetch is visible to the calling
  // function.
  auto& connection = request.connection;
  auto& session = *connection.session;
  const std::string& mailbox = request.mailbox;
  // These strings are locals of the coroutine frame and so stay alive while the awaited command is
  // suspended.
  const std::string status_timeout = "STATUS " + mailbox + " timed out";
  const std::string status_step = "STATUS " + mailbox;
  const std::string status_fields = "(MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
  auto status = co_await status_items(session, mailbox, status_fields, status_timeout, status_step);
  if (!status) co_return Out(std::unexpected(status.error()));
  auto selected = co_await select_mailbox(session, mailbox, request.condstore);
  if (!selected) co_return Out(std::unexpected(selected.error()));

  // The value from SELECT wins, the one from STATUS fills in when SELECT gave none, and 0 stands
  // for no value at all.
  std::uint32_t validity = selected->uid_validity.value_or(status->uid_validity.value_or(0));
  if (validity == 0) {
    (void)co_await logout_with_timeout(connection, kFailureLogout);
    co_return Out(std::unexpected(ImapError::protocol("mailbox " + mailbox + " omitted UIDVALIDITY")));
  }
  // Reached with a difference only when both answers carried a value. STATUS 7 and SELECT 8 means
  // the mailbox was replaced in between, so the STATUS counts describe another generation.
  if (status->uid_validity && *status->uid_validity != validity) {
    (void)co_await logout_with_timeout(connection, kFailureLogout);
    co_return Out(std::unexpected(ImapError::protocol("mailbox " + mailbox + " changed UIDVALIDITY during reconciliation")));
  }

  // Used just to size the search deadline. With 1200 from STATUS and 1203 from SELECT, 1203 is
  // taken, so messages arriving in between are allowed for.
  std::uint64_t expected = std::max<std::uint64_t>(status->messages.value_or(0), selected->exists);
  const std::string all = "ALL";
  const std::string search_timeout = "UID SEARCH ALL timed out";
  const std::string search_step = "UID SEARCH ALL";
  auto found = co_await uid_search(session, all, complete_snapshot_timeout(request.base_deadline, expected),
                                   search_timeout, search_step, request.activity);
  if (!found) co_return Out(std::unexpected(found.error()));
  std::vector<std::uint32_t> present = std::move(*found);
  // Sorting has to come first, since std::unique drops only neighbouring duplicates. The next-UID
  // computation also relies on the last element being the highest.
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  auto total = complete_uid_total(present);
  if (!total) co_return Out(std::unexpected(total.error()));

  CompleteSnapshotReconciliation out;
  out.highest_modseq = selected->highest_modseq;
  out.uid_validity = validity;
  out.message_count = *total;
  // One past the highest present UID: {3, 9} gives 10 and an empty mailbox gives 1. At 4294967295
  // the value stays put, because adding 1 would wrap to 0.
  out.next_uid = present.empty() ? 1
                 : present.back() == std::numeric_limits<std::uint32_t>::max() ? present.back()
                                                                               : present.back() + 1;

  // UIDs can be compared with earlier ones only under the same UIDVALIDITY. A known value of 0
  // means there is no earlier state; then the known highest UID is withheld and retry UIDs are not
  // merged.
  bool same_generation = request.known_uid_validity != 0 && request.known_uid_validity == validity;
  // A limit of 0 is treated as 1, so a pass can still make progress.
  std::size_t limit = std::max<std::size_t>(request.limit, 1);
  auto chosen = select_reconciliation_new_uids(
      present, same_generation ? std::optional(request.known_highest_uid) : std::nullopt, request.known_uids,
      request.window_floor, limit);
  if (same_generation) chosen = merge_reconciliation_retry_uids(present, true, std::move(chosen), request.retry_uids, limit);
  out.more_pending = chosen.more;

  // In an empty mailbox the flag fetch is skipped and the result keeps its defaults: no flag
  // states and 0 unseen.
  if (selected->exists != 0) {
    // The short form needs an unseen count from STATUS, because a list of changed messages cannot
    // supply one, and a MODSEQ on both sides to compare from.
    bool changes_only = same_generation && request.condstore && status->unseen && request.known_highest_modseq &&
                        selected->highest_modseq;
    bool complete_needed = true;
    if (changes_only) {
      std::string changed_items =
          "(UID FLAGS MODSEQ) (CHANGEDSINCE " + std::to_string(*request.known_highest_modseq) + ")";
      auto changed = co_await fetch_flag_snapshot(session, changed_items, request.base_deadline, request.activity);
      if (!changed) co_return Out(std::unexpected(changed.error()));
      // A refusal is not a failure here: the full flag fetch below runs instead.
      if (!changed->refused) {
        out.flag_states = std::move(changed->states);
        // Tells the caller that flag_states holds just the changed messages, so a UID missing from
        // it is unchanged rather than gone.
        out.changes_only = true;
        out.unseen = *status->unseen;
        complete_needed = false;
      }
    }
    if (complete_needed) {
      const std::string flag_items = "(UID FLAGS)";
      auto flags = co_await fetch_flag_snapshot(session, flag_items,
                                                complete_snapshot_timeout(request.base_deadline, present.size()),
                                                request.activity);
      if (!flags) co_return Out(std::unexpected(flags.error()));
      if (flags->refused) co_return Out(std::unexpected(ImapError::protocol("UID FETCH FLAGS was rejected by the server")));
      std::vector<std::uint32_t> reported;
      reported.reserve(flags->states.size());
      for (const auto& s : flags->states) reported.push_back(s.uid);
      // With UIDs 4, 7 and 9 present and flags for 4 and 9 alone, the snapshot fails. The short
      // form has no such check, as it leaves out unchanged messages by design.
      if (!uid_snapshot_covers(present, reported)) {
        (void)co_await logout_with_timeout(connection, kFailureLogout);
        co_return Out(std::unexpected(incomplete("UID FETCH FLAGS omitted a present UID; checkpoint withheld")));
      }
      auto unseen = complete_flag_unseen_count(flags->states);
      if (!unseen) co_return Out(std::unexpected(unseen.error()));
      out.unseen = *unseen;
      out.flag_states = std::move(flags->states);
    }
  }
  // Moved only now, because the selection and the coverage check above still read it.
  out.present_uids = std::move(present);

  if (!chosen.uids.empty()) {
    std::optional<ProgressTarget> progress = ProgressTarget{request.account_id, chosen.uids.size()};
    auto fetched = co_await fetch_metadata_chunks(session, chosen.uids, request.items, request.base_deadline, progress);
    // Folds a failed fetch and a fetch with missing messages into one result, so both take the
    // recovery path.
    ImapResult<void> usable = fetched ? ensure_fetch_covered(chosen.uids, *fetched, "incremental reconciliation page")
                                      : ImapResult<void>(std::unexpected(fetched.error()));
    if (!usable) {
      (void)co_await logout_with_timeout(connection, kFailureLogout);
      connection.session.reset();
      connection.lane.reset();
      MetadataRecoveryRequest recovery;
      recovery.connection = request.reconnect;
      recovery.account_id = request.account_id;
      recovery.mailbox = mailbox;
      recovery.expected_uid_validity = validity;
      // Recovery asks for the whole page again; messages from the unusable first attempt are not
      // merged in.
      recovery.uids = chosen.uids;
      recovery.items = request.items;
      recovery.page_deadline = request.base_deadline;
      recovery.form = RecoveryPageForm::WithProgress;
      recovery.allow_deferral = request.allow_deferral;
      auto recovered = co_await recover_metadata_uid_fetches(std::move(recovery));
      if (!recovered) co_return Out(std::unexpected(recovered.error()));
      // A message that stays unavailable fails the whole reconciliation, whereas deferred UIDs are
      // handed back with more_pending set, so the caller knows another pass is due.
      if (!recovered->failed_singletons.empty())
        co_return Out(std::unexpected(
            incomplete("UID FETCH recovery left requested new messages unavailable; checkpoint withheld")));
      if (!recovered->deferred_uids.empty()) out.more_pending = true;
      out.deferred_uids = std::move(recovered->deferred_uids);
      out.fetched = std::move(recovered->messages);
      co_return Out(std::move(out));
    }
    out.fetched = std::move(*fetched);
  }
  co_return Out(std::move(out));
}

}  // namespace

// Owns the request and with it the connection, which is closed at the end. If closing fails, the
// finished snapshot is discarded and the error returned.
asio::awaitable<Out> reconcile_from_complete_snapshot(CompleteSnapshotRequest request) {
  auto out = co_await snapshot_on_connection(request);
  // An empty session means recovery gave up this connection, so there is nothing left to close.
  if (!out || !request.connection.session) co_return out;
  auto closed = co_await finish_read_only_stream(std::move(request.connection));
  if (!closed) co_return Out(std::unexpected(closed.error()));
  co_return out;
}

// Takes the request by reference, so it must outlive the awaited coroutine.
asio::awaitable<Out> reconcile_from_complete_snapshot_keeping(CompleteSnapshotRequest& request) {
  auto out = co_await snapshot_on_connection(request);
  if (!out || !request.connection.session) co_return out;
  auto closed = co_await close_read_only_stream(request.connection);
  if (!closed) co_return Out(std::unexpected(closed.error()));
  co_return out;
}

}  // namespace pimo::imap_client
