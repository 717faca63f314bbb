/*
 * Turns draft questions and one draft removal into IMAP command sequences, each coroutine working
 * on a connection of its own that it owns until it returns. Window scan, the two probes and the
 * removal refuse bad arguments first, then open the mailbox, search for UIDs, and take message
 * identity from the fetched source rather than from the search answer. Discovery works without a
 * known UIDVALIDITY, and its result supplies the mailbox name and UIDVALIDITY that the others
 * take. Errors travel as values, so each step is tested before its result is used. The one thing
 * the coroutines share is the blob store that receives fetched sources.
 */
#include "core/imap_draft_sync/transport.h"

#include <algorithm>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/draft_sent.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/message_ids.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/mutations.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/step_commands.h"
#include "core/imap_client/steps.h"
#include "core/imap_draft_sync/frame.h"

namespace pimo::imap_draft_sync {

namespace ic = imap_client;
using ic::ImapDraftRemote;
using ic::ImapError;
using ic::ImapErrorKind;

namespace {

// Marks an answer that cannot be relied on as complete, so that the caller does not take it for
// "no such draft".
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }

std::chrono::milliseconds command_limit() { return ic::deadlines::duration(ic::deadlines::Step::Command); }

// The UIDs of `found` in [first, last], ascending, each once.
std::vector<std::uint32_t> within(std::vector<std::uint32_t> found, std::uint32_t first, std::uint32_t last) {
  // Sorting has to come before unique, which drops only adjacent duplicates, and callers that cut
  // the list rely on the ascending order. With the range 3 to 10, the answer {9, 3, 12, 3} becomes
  // {3, 9}.
  std::erase_if(found, [first, last](std::uint32_t uid) { return uid < first || uid > last; });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<std::string> drafts_candidates() {
  return std::vector<std::string>(kDraftsMailboxCandidates.begin(), kDraftsMailboxCandidates.end());
}

}  // namespace

ic::CommandLine message_id_search(std::string_view canonical_id) {
  ic::CommandLine line("UID");
  line.atom("SEARCH").raw("HEADER Message-ID");
  // The brackets are part of the searched text because a HEADER search matches substrings: a bare
  // a@b would also hit <aa@b>, while <a@b> does not.
  const std::string bracketed = "<" + std::string(canonical_id) + ">";
  // Control characters fail this test as well as 8-bit bytes, so a CR or LF in the id cannot end
  // the command line early; it travels inside a literal instead.
  const bool printable =
      std::all_of(bracketed.begin(), bracketed.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
  if (!printable) {
    line.literal(bracketed);
    return line;
  }
  std::string quoted = "\"";
  for (char c : bracketed) {
    // One pass over the original characters, so an added backslash is not escaped again. The id
    // a"b@c is sent as "<a\"b@c>".
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  line.raw(quoted);
  return line;
}

asio::awaitable<DraftResult<DraftScanWindow>> ProductionImapDraftTransport::scan_window(ImapDraftAccess access,
                                                                                       std::string mailbox,
                                                                                       std::uint32_t uid_validity,
                                                                                       std::uint32_t first_uid,
                                                                                       std::uint32_t last_uid) {
  if (first_uid == 0 || first_uid > last_uid)
    co_return failed<DraftScanWindow>(ImapError::protocol("invalid Draft scan UID window"));
  if (auto refused = check_uid_validity(uid_validity)) co_return failed<DraftScanWindow>(std::move(*refused));
  auto connection = co_await open_drafts(access, std::move(mailbox), uid_validity, "draft UID window", true);
  if (!connection) co_return failed<DraftScanWindow>(std::move(connection.error()));
  auto& session = *connection->session;
  const std::string range = "UID " + std::to_string(first_uid) + ":" + std::to_string(last_uid);
  // The range goes to the server, yet the answer is still filtered locally, so a UID outside the
  // window can neither be proved nor move the covered position.
  auto found = co_await ic::uid_search(session, range, command_limit(), "UID SEARCH Draft window timed out",
                                       "UID SEARCH Draft window");
  if (!found) co_return failed<DraftScanWindow>(std::move(found.error()));
  auto uids = within(std::move(*found), first_uid, last_uid);
  DraftScanWindow window;
  // Holds also when nothing was found: an empty window counts as covered to its end, and the walk
  // can pass over it.
  window.covered_through = last_uid;
  // Reads the sixteenth UID before the list is cut. If a window 1 to 500 holds 20 drafts and the
  // sixteenth has UID 40, covered_through becomes 40 and the walk resumes at 41, so the other four
  // are met in the next window. Keeping 500 here would skip them.
  if (uids.size() > kScanWindowProofs) {
    window.covered_through = uids[kScanWindowProofs - 1];
    uids.resize(kScanWindowProofs);
  }
  auto proofs = co_await ic::fetch_draft_source(session, std::move(uids), store());
  if (!proofs) co_return failed<DraftScanWindow>(std::move(proofs.error()));
  window.proofs = std::move(*proofs);
  // The proofs are already held by the window, so the outcome of the logout is not consulted. The
  // session reference must not be used after this move.
  co_await ic::logout_ignoring(std::move(*connection));
  co_return window;
}

asio::awaitable<DraftResult<std::vector<ImapDraftRemote>>> ProductionImapDraftTransport::probe_message_id(
    ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t min_uid,
    std::string message_id) {
  using Proofs = std::vector<ImapDraftRemote>;
  // The canonical form serves both the search and the later comparison, so the caller may pass any
  // spelling the validation accepts.
  auto canonical = ic::validate_draft_message_id(message_id);
  if (!canonical) co_return failed<Proofs>(std::move(canonical.error()));
  if (min_uid == 0) co_return failed<Proofs>(ImapError::protocol("Draft proof minimum UID must be non-zero"));
  if (auto refused = check_uid_validity(uid_validity)) co_return failed<Proofs>(std::move(*refused));
  auto connection = co_await open_drafts(access, std::move(mailbox), uid_validity, "draft Message-ID proof", true);
  if (!connection) co_return failed<Proofs>(std::move(connection.error()));
  auto& session = *connection->session;
  auto found = co_await ic::uid_search_line(session, message_id_search(*canonical), command_limit(),
                                            "UID SEARCH Draft Message-ID timed out", "UID SEARCH Draft Message-ID");
  if (!found) co_return failed<Proofs>(std::move(found.error()));
  // The search itself has no lower UID bound; older copies are dropped here, before the candidates
  // are counted.
  auto uids = within(std::move(*found), min_uid, UINT32_MAX);
  // Fails instead of cutting the list, unlike the window scan: this answer has no field for a
  // remainder, and a cut list could hide the matching draft. Substring matches count too, since
  // identities are unknown until the fetch: 16 candidates are fetched, 17 are refused.
  if (uids.size() > kMessageIdCandidates) {
    co_await ic::logout_ignoring(std::move(*connection));
    co_return failed<Proofs>(incomplete("Draft Message-ID search exceeded the bounded candidate limit"));
  }
  auto proofs = co_await ic::fetch_draft_source(session, std::move(uids), store());
  if (!proofs) co_return failed<Proofs>(std::move(proofs.error()));
  // HEADER search matches substrings: only the exact id counts.
  std::erase_if(*proofs, [&canonical](const ImapDraftRemote& p) { return p.message_id != *canonical; });
  co_await ic::logout_ignoring(std::move(*connection));
  co_return std::move(*proofs);
}

asio::awaitable<DraftResult<std::optional<ImapDraftRemote>>> ProductionImapDraftTransport::probe_uid(
    ImapDraftAccess access, std::string mailbox, std::uint32_t uid_validity, std::uint32_t uid) {
  using Proof = std::optional<ImapDraftRemote>;
  if (uid == 0) co_return failed<Proof>(ImapError::protocol("Draft UID must be non-zero"));
  if (auto refused = check_uid_validity(uid_validity)) co_return failed<Proof>(std::move(*refused));
  auto connection = co_await open_drafts(access, std::move(mailbox), uid_validity, "draft UID proof", true);
  if (!connection) co_return failed<Proof>(std::move(connection.error()));
  auto& session = *connection->session;
  auto found = co_await ic::uid_search_during(session, uid, "Draft UID proof");
  if (!found) co_return failed<Proof>(std::move(found.error()));
  // Absence is a successful answer with an empty optional, distinct from the failure below, where
  // the search reported the UID but the fetch gave no proof for it.
  if (found->empty()) {
    co_await ic::logout_ignoring(std::move(*connection));
    co_return Proof{};
  }
  auto proofs = co_await ic::fetch_draft_source(session, std::move(*found), store());
  if (!proofs) co_return failed<Proof>(std::move(proofs.error()));
  if (proofs->empty()) co_return failed<Proof>(incomplete("Draft UID proof omitted a requested message"));
  // Moves the proof out of the vector; the search named a single UID, so the last element is the
  // one wanted.
  Proof proof(std::move(proofs->back()));
  co_await ic::logout_ignoring(std::move(*connection));
  co_return proof;
}

asio::awaitable<DraftWriteResult> ProductionImapDraftTransport::remove(ImapDraftAccess access, std::string mailbox,
                                                                       std::uint32_t uid_validity, std::uint32_t uid,
                                                                       std::string message_id,
                                                                       std::string content_hash) {
  // Nothing is changed before the UID STORE: every failure up to it has a
  // known outcome.
  auto unchanged = [](ImapError e) { return write_failed(std::move(e), false); };
  // These checks run before any connection is opened. The hash is later compared with the fetched
  // source's raw_hash, so it must be of the same kind.
  if (uid == 0 || content_hash.size() != 64)
    co_return unchanged(ImapError::protocol("invalid verified Draft cleanup identity"));
  auto expected_id = ic::validate_draft_message_id(message_id);
  if (!expected_id) co_return unchanged(std::move(expected_id.error()));
  if (auto refused = check_uid_validity(uid_validity)) co_return unchanged(std::move(*refused));
  auto connection = co_await open_drafts(access, std::move(mailbox), uid_validity, "verified Draft cleanup", false);
  if (!connection) co_return unchanged(std::move(connection.error()));
  auto& session = *connection->session;
  // Has to precede the STORE: UID EXPUNGE comes from the UIDPLUS extension, and finding it
  // unsupported only afterwards would leave the draft flagged as deleted.
  if (auto capable = co_await ic::capability_during(session, "verified Draft cleanup"); !capable)
    co_return unchanged(std::move(capable.error()));
  auto found = co_await ic::uid_search_during(session, uid, "verified Draft cleanup");
  if (!found) co_return unchanged(std::move(found.error()));
  if (found->empty()) {
    // The flags are positional: outcome_unknown false, source_absent true. The caller can thus
    // tell a copy that is already gone from one that was replaced.
    ImapDraftWriteFailure absent{{"verified Draft source vanished before cleanup", ImapErrorKind::TargetChanged},
                                 false, true};
    co_return DraftWriteResult(std::unexpected(std::move(absent)));
  }
  auto proofs = co_await ic::fetch_draft_source(session, std::move(*found), store());
  if (!proofs) co_return unchanged(std::move(proofs.error()));
  if (proofs->empty()) co_return unchanged(incomplete("verified Draft cleanup omitted its source"));
  const auto& proof = proofs->back();
  // Both must match. An edited copy may keep its Message-ID, and then only the hash shows that
  // removing it would lose other content.
  if (proof.message_id != *expected_id || proof.raw_hash != content_hash) {
    ImapDraftWriteFailure changed{{"verified Draft source identity changed before cleanup", ImapErrorKind::TargetChanged},
                                  false, false, true};
    co_return DraftWriteResult(std::unexpected(std::move(changed)));
  }

  // From here the server may have applied part of the change.
  auto maybe_changed = [](ImapError e) { return write_failed(std::move(e), true); };
  // The same single-UID set goes to both commands, so other messages already flagged \Deleted in
  // the mailbox are not expunged along with this one.
  const std::string set = std::to_string(uid);
  const std::string deleted(ic::kDeletedStoreItem);
  const ic::StepTexts store_texts{"UID STORE Draft cleanup", "UID STORE Draft cleanup timed out", std::nullopt};
  // Even a failure of this first command counts as unknown, because the server may have set the
  // flag before its reply was lost.
  if (auto flagged = co_await ic::store_uid_flags(session, set, deleted, store_texts); !flagged)
    co_return maybe_changed(std::move(flagged.error()));
  const ic::StepTexts expunge_texts{"UID EXPUNGE Draft cleanup", "UID EXPUNGE Draft cleanup timed out", std::nullopt};
  // After a failure here the draft may be gone or may remain flagged \Deleted, so the caller has
  // to look again before it relies on either.
  if (auto expunged = co_await ic::uid_expunge(session, set, expunge_texts); !expunged)
    co_return maybe_changed(std::move(expunged.error()));
  co_await ic::logout_after_change(std::move(*connection), "Draft cleanup");
  co_return DraftWriteResult{};
}

asio::awaitable<DraftResult<std::optional<DraftsMailboxInfo>>> ProductionImapDraftTransport::inspect(
    ImapDraftAccess access, bool writable) {
  using Info = std::optional<DraftsMailboxInfo>;
  auto connection = co_await ic::acquire_connection(access.connection);
  if (!connection) co_return failed<Info>(std::move(connection.error()));
  auto& session = *connection->session;
  const ic::StepTexts capability_texts{"CAPABILITY during Drafts discovery",
                                       "CAPABILITY timed out during Drafts discovery", std::nullopt};
  auto words = co_await ic::capabilities_step(session, capability_texts);
  if (!words) co_return failed<Info>(std::move(words.error()));
  // The same word the writes' CAPABILITY check looks for.
  const bool uidplus = ic::has_capability(*words, "UIDPLUS");
  // Tested before the mailbox is looked up, so that a writable inspection creates nothing on a
  // server whose drafts could not be removed by UID. A read-only one goes on and reports uidplus
  // as false.
  if (writable && !uidplus) {
    if (auto ended = co_await ic::logout_session(std::move(*connection)); !ended)
      co_return failed<Info>(std::move(ended.error()));
    co_return failed<Info>({"safe Draft synchronization requires UIDPLUS", ImapErrorKind::UnsupportedMutation});
  }
  const std::string role(kDraftsRole);
  std::string mailbox;
  if (writable) {
    auto ensured = co_await ic::ensure_destination_mailbox(session, drafts_candidates(), role);
    if (!ensured) co_return failed<Info>(std::move(ensured.error()));
    mailbox = std::move(*ensured);
  } else {
    auto listed = co_await ic::list_mailboxes(session, drafts_candidates(), role);
    if (!listed) co_return failed<Info>(std::move(listed.error()));
    if (!*listed) {
      if (auto ended = co_await ic::logout_session(std::move(*connection)); !ended)
        co_return failed<Info>(std::move(ended.error()));
      co_return Info{};
    }
    mailbox = std::move(**listed);
  }
  // The verb only words the error texts; the read-only argument of select_for_step decides how the
  // mailbox is opened.
  const std::string verb = writable ? "SELECT" : "EXAMINE";
  const ic::StepTexts select_texts{verb + " Drafts during discovery", verb + " Drafts timed out during discovery",
                                   std::nullopt};
  auto selected = co_await ic::select_for_step(session, mailbox, !writable, select_texts);
  if (!selected) co_return failed<Info>(std::move(selected.error()));
  // Folds a missing value and a zero into one case, since IMAP allows zero for neither number.
  // Callers can therefore count on both being non-zero.
  const auto validity = selected->uid_validity.value_or(0);
  const auto next = selected->uid_next.value_or(0);
  if (validity == 0 || next == 0) {
    co_await ic::logout_ignoring(std::move(*connection));
    co_return failed<Info>(ImapError::protocol("Drafts mailbox omitted UIDVALIDITY or UIDNEXT"));
  }
  // Here a failed logout does fail the inspection, although the mailbox has been found, whereas
  // the probes keep their result.
  if (auto ended = co_await ic::logout_session(std::move(*connection)); !ended)
    co_return failed<Info>(std::move(ended.error()));
  co_return Info(DraftsMailboxInfo{std::move(mailbox), validity, next, uidplus});
}

}  // namespace pimo::imap_draft_sync
