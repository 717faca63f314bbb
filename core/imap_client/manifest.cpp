/*
 * Builds a manifest of one mailbox from STATUS, SELECT, UID SEARCH ALL and a flag fetch, and
 * answers only when their results agree. The steps run in that order on one held session, each
 * checked before the next is sent. A failed command drops the session at once, while most failed
 * comparisons go through refuse, which attempts a LOGOUT first. The overload without a held
 * session wraps the other one around a temporary session.
 */
#include "core/imap_client/manifest.h"

#include <algorithm>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/steps.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using namespace std::chrono_literals;
// The base handed to complete_snapshot_timeout along with a message count, for both the search and
// the flag fetch.
constexpr std::chrono::milliseconds kSnapshotBase = 120s;

// The kind IncompleteSnapshot sets a disagreement between answers apart from network and protocol
// failures.
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }

// Returns the UIDs in the order the server sent them; the caller sorts them.
asio::awaitable<ImapResult<std::vector<std::uint32_t>>> search_all(Session& session, std::chrono::milliseconds limit) {
  using Out = ImapResult<std::vector<std::uint32_t>>;
  auto* s = &session;
  std::vector<std::uint32_t> uids;
  // The coroutine reads its captures through this lambda object, so op has to stay alive until the
  // await below has finished.
  auto op = [s, &uids]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [&uids](Response& r) {
      if (auto* d = std::get_if<SearchData>(&r)) {
        // Appends instead of assigning, so an answer spread over several SEARCH responses is
        // collected whole.
        uids.insert(uids.end(), d->numbers.begin(), d->numbers.end());
        return true;
      }
      return false;
    };
    co_return co_await s->run(CommandLine("UID").atom("SEARCH").atom("ALL"), reader,
                              CommandLimits::with_literal(64 * 1024, kSearchLineCap));
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(std::optional<deadlines::Duration>(limit), op());
  // No completion means the deadline passed, which is a network error. A command that completed
  // with an error is reported through command_error instead.
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("manifest UID SEARCH ALL timed out")));
  if (!*done.value) co_return Out(std::unexpected(command_error("manifest UID SEARCH ALL", done.value->error())));
  co_return Out(std::move(uids));
}

// Ends the session after a failed proof; the proof failure is the answer.
asio::awaitable<ImapResult<RemoteImapManifest>> refuse(HeldSession& held, ImapError error) {
  (void)co_await logout_with_timeout(held.connection, std::chrono::milliseconds(30'000));
  // Dropped whether or not the LOGOUT succeeded, so the caller's next step cannot continue on this
  // session.
  drop_held_session(held);
  co_return ImapResult<RemoteImapManifest>(std::unexpected(std::move(error)));
}

}  // namespace

asio::awaitable<ImapResult<RemoteImapManifest>> fetch_remote_manifest(HeldSession& held, ImapConnectionRequest request,
                                                                      std::string mailbox,
                                                                      std::uint32_t max_messages) {
  using Out = ImapResult<RemoteImapManifest>;
  // Refused before a session is opened or touched.
  if (max_messages == 0) co_return Out(std::unexpected(ImapError::protocol("IMAP manifest max_messages must be positive")));
  if (auto opened = co_await ensure_held_session(held, request); !opened) co_return Out(std::unexpected(opened.error()));
  Session& session = *held.connection.session;
  // A held session may carry unsolicited responses from earlier steps; they must not be mixed with
  // this snapshot.
  session.unsolicited().clear();
  // Other failures drop the session (and its lane) without LOGOUT.
  auto drop = [&held](ImapError e) {
    drop_held_session(held);
    return Out(std::unexpected(std::move(e)));
  };

  auto status = co_await status_with_timeout(session, mailbox);
  if (!status) co_return drop(status.error());
  auto caps = co_await held_capabilities(held, "CAPABILITY timed out before manifest snapshot");
  if (!caps) co_return drop(caps.error());
  // Decides both how the mailbox is selected and whether MODSEQ is requested in the flag fetch.
  bool condstore = has_capability(*caps, "CONDSTORE");
  auto selected = co_await select_mailbox(session, mailbox, condstore);
  if (!selected) co_return drop(selected.error());

  std::uint32_t status_messages = status->messages.value_or(0);
  // The UID count is not known yet, so the larger of the two reported counts sizes the deadline.
  // If STATUS gives no count and SELECT reports 5,000, the deadline is sized for 5,000.
  auto search_limit = complete_snapshot_timeout(kSnapshotBase, std::max(status_messages, selected->exists));
  auto uids = co_await search_all(session, search_limit);
  if (!uids) co_return drop(uids.error());
  // Checked before the flag fetch, so an oversized mailbox costs one search and no per-message
  // data.
  if (uids->size() > max_messages)
    co_return co_await refuse(held, ImapError::protocol("remote IMAP manifest exceeds configured " +
                                                              std::to_string(max_messages) + "-message bound"));
  // Ascending order makes back() the highest UID when next_uid is derived below.
  std::sort(uids->begin(), uids->end());
  auto total = complete_uid_total(*uids);
  if (!total) co_return drop(total.error());
  // A message that arrives between SELECT and SEARCH can give EXISTS 10 and 11 UIDs. Such a
  // snapshot is refused, not adjusted.
  if (*total != selected->exists)
    co_return co_await refuse(held,
                              incomplete("manifest SELECT EXISTS and UID SEARCH ALL disagree; checkpoint withheld"));
  // INBOX is case-insensitive in IMAP, hence the lowering. For other mailboxes a differing STATUS
  // count is not an error here; it is still returned in status_messages.
  if (text::ascii_lower(mailbox) == "inbox" && *total != status_messages)
    co_return co_await refuse(
        held, incomplete("manifest Inbox STATUS MESSAGES and SELECT EXISTS disagree; checkpoint withheld"));

  std::vector<ImapRemoteMessageState> states;
  // With no UIDs there is nothing to fetch, and the empty states go through the same unseen count
  // and merge.
  if (!uids->empty()) {
    auto snapshot = co_await fetch_flag_snapshot(session, condstore ? "(UID FLAGS MODSEQ)" : "(UID FLAGS)",
                                                 complete_snapshot_timeout(kSnapshotBase, *total));
    if (!snapshot) co_return drop(snapshot.error());
    // A rejection by the server is reported inside a successful result, so it needs its own check.
    if (snapshot->refused) co_return drop(ImapError::protocol("UID FETCH FLAGS was rejected by the server"));
    states = std::move(snapshot->states);
    std::vector<std::uint32_t> fetched;
    fetched.reserve(states.size());
    for (const auto& s : states) fetched.push_back(s.uid);
    // The counts agreed before the flags were fetched. This catches a message whose flags did not
    // arrive, for example one expunged in between.
    if (!uid_snapshot_covers(*uids, fetched))
      co_return co_await refuse(held, incomplete("manifest UID FETCH FLAGS omitted a present UID"));
  }
  auto unseen = complete_flag_unseen_count(states);
  if (!unseen) co_return drop(unseen.error());
  auto merged = mailbox_state_from_status_and_select(mailbox, *status, *selected, *unseen);
  if (!merged) co_return drop(merged.error());

  RemoteImapManifest m;
  m.uid_validity = merged->uid_validity;
  // Derived from the search, not from the server's UIDNEXT: an empty mailbox gives 1 and a highest
  // UID of 41 gives 42. The largest 32-bit UID stays as it is, since adding 1 would wrap to 0.
  m.next_uid = uids->empty() ? 1 : (uids->back() == UINT32_MAX ? UINT32_MAX : uids->back() + 1);
  m.highest_modseq = merged->highest_modseq;
  m.status_messages = status_messages;
  m.select_exists = selected->exists;
  m.uid_count = *total;
  m.unseen = *unseen;
  m.states = std::move(states);
  co_return Out(std::move(m));
}

asio::awaitable<ImapResult<RemoteImapManifest>> fetch_remote_manifest(ImapConnectionRequest request,
                                                                      std::string mailbox,
                                                                      std::uint32_t max_messages) {
  HeldSession held;
  auto manifest = co_await fetch_remote_manifest(held, std::move(request), std::move(mailbox), max_messages);
  // Runs after success and failure alike, so it is also reached when the session was already
  // dropped or never opened.
  co_await end_held_session(held);
  co_return manifest;
}

}  // namespace pimo::imap_client
