/*
 * Brings a caller's stored view of one mailbox up to date, either from the server's QRESYNC change
 * report or from a complete snapshot. The held-session coroutine picks the route, and the QRESYNC
 * attempt reports back through an outcome kind that tells it to finish, recover arrivals, fall
 * back or fail. Within the attempt, STATUS, SELECT and UID SEARCH answers must be read in the
 * order the commands were written, because they share one session. Evidence that is missing or
 * contradictory leads to the full snapshot, while transport failures end the pass with an error.
 * Held state changes along the way: a fallback replaces the session, and recovery of arrivals ends
 * it.
 */
#include "core/imap_client/reconciliation.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/imap_client/complete_snapshot.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/steps.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using deadlines::Step;
using Kind = QresyncOutcome::Kind;
// Passed as the timeout for the LOGOUT that precedes a fallback: 30'000 ms is 30 seconds.
constexpr std::chrono::milliseconds kFailureLogout{30'000};

// The kind matters more than the text: an IncompleteSnapshot error from the SELECT reader leads to
// the full snapshot, while its other errors fail the whole pass.
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }

// Failed ends the reconciliation with this error, and the caller drops the held session.
QresyncOutcome failed(ImapError e) {
  QresyncOutcome o;
  o.kind = Kind::Failed;
  o.error = std::move(e);
  return o;
}
// Unusable carries no error because it is not a failure of the pass: the caller answers it with a
// full snapshot on a new session.
QresyncOutcome unusable() {
  QresyncOutcome o;
  o.kind = Kind::Unusable;
  return o;
}

// What the QRESYNC SELECT answered.
struct QresyncSelect {
  bool refused = false;  // tagged NO or BAD
  // Filled from the response codes of both untagged status responses and the tagged OK, so it is
  // complete only once the tagged completion has been read.
  QresyncSelectState codes;
  std::optional<std::uint32_t> exists;
  // Keyed by UID, so a message reported twice is merged into one entry and the flag changes later
  // come out in ascending UID order.
  std::map<std::uint32_t, ImapRemoteMessageState> flags;
  // Ranges as the server sent them; they may name UIDs the caller never knew, so they are
  // intersected with the known UIDs before use.
  std::vector<UidRange> vanished;
};

// A command written under the command deadline: its tag, or the failure of
// its step (`timeout_text` at the deadline, other failures under `step`).
struct Sent {
  ImapResult<std::string> tag;
  // When this is set, `tag` holds an error as well, so a caller that treats a refusal differently
  // must test this flag first.
  bool refused = false;  // NO or BAD instead of the go-ahead for a literal
};
asio::awaitable<Sent> send_step(Session& session, const CommandLine& line, std::string timeout_text,
                                std::string_view step) {
  auto* s = &session;
  const auto* l = &line;
  // A coroutine lambda reaches its captures through the closure object, so the closure is a named
  // local that stays alive across the co_await below.
  auto send = [s, l]() -> asio::awaitable<ClientResult<std::string>> { co_return co_await s->send(*l); };
  auto sent = co_await deadlines::with_deadline<ClientResult<std::string>>(Step::Command, send());
  if (!sent.completed()) co_return Sent{std::unexpected(ImapError::network(std::move(timeout_text)))};
  if (!*sent.value) {
    const auto k = sent.value->error().kind;
    co_return Sent{std::unexpected(command_error(step, sent.value->error())),
                   k == ClientFailure::Kind::No || k == ClientFailure::Kind::Bad};
  }
  co_return Sent{std::move(**sent.value)};
}

// Whether the command goes out in one write: a literal waits for the
// server's go-ahead, which answers of commands sent before it would hide.
bool one_write(const CommandLine& line) { return !line.invalid() && line.segments().size() == 1 && !line.segments()[0].literal; }

CommandLine status_line(const std::string& mailbox) {
  CommandLine line("STATUS");
  line.string(mailbox).raw("(MESSAGES UNSEEN UIDNEXT UIDVALIDITY HIGHESTMODSEQ)");
  return line;
}

// Dereferences `condstore_base`, so the request must carry one. With UIDVALIDITY 7, checkpoint 900
// and known set 1:40, the parameter reads (QRESYNC (7 900 1:40)).
CommandLine select_line(const ReconcileMailboxRequest& request, const std::string& known_set) {
  CommandLine line("SELECT");
  line.string(request.mailbox)
      .raw("(QRESYNC (" + std::to_string(request.uid_validity) + " " + std::to_string(*request.condstore_base) + " " +
           known_set + "))");
  return line;
}

// A bound of 101 gives UID SEARCH UID 101:*. The star stands for the highest UID in the mailbox,
// which may lie below the bound, so the answer has to pass through arrivals_at_or_above.
CommandLine search_line(std::uint32_t bound) {
  CommandLine line("UID");
  line.atom("SEARCH").raw("UID " + std::to_string(bound) + ":*");
  return line;
}

// Shared by the search reader and the drain: the drain may have to swallow a pending search
// answer, so it must accept the same sizes as the reader it replaces.
const ParseLimits kSearchLimits = CommandLimits::with_literal(64 * 1024, kSearchLineCap).parse;

// The answers of the QRESYNC SELECT sent under `tag`.
asio::awaitable<ImapResult<QresyncSelect>> read_qresync_select(Session& session, const std::string& tag) {
  using Out = ImapResult<QresyncSelect>;
  auto* s = &session;
  QresyncSelect answer;
  // Running total over all VANISHED responses, so that many small responses count against the cap
  // just as one large one does.
  std::size_t ranges = 0;
  while (true) {
    auto read = [s]() -> asio::awaitable<ClientResult<std::optional<Response>>> {
      co_return co_await s->read_response(ParseLimits{});
    };
    // The deadline is taken anew for each response, so a long stream of flags may last longer than
    // one command deadline as long as responses keep coming.
    auto got = co_await deadlines::with_deadline<ClientResult<std::optional<Response>>>(Step::Command, read());
    if (!got.completed()) co_return Out(std::unexpected(ImapError::network("QRESYNC SELECT response timed out")));
    auto& r = *got.value;
    // Lost connections become network errors and other read failures become protocol errors;
    // neither kind triggers the fallback to the full snapshot.
    if (!r) {
      if (r.error().kind == ClientFailure::Kind::Io)
        co_return Out(std::unexpected(ImapError::network("QRESYNC SELECT response connection lost")));
      if (r.error().kind == ClientFailure::Kind::ConnectionLost)
        co_return Out(std::unexpected(ImapError::network("QRESYNC SELECT connection closed")));
      co_return Out(std::unexpected(ImapError::protocol("QRESYNC SELECT failed: " + r.error().cause())));
    }
    if (!*r) co_return Out(std::unexpected(ImapError::network("QRESYNC SELECT session closed")));
    Response& resp = **r;
    s->count(resp);
    if (auto* f = std::get_if<FetchData>(&resp)) {
      auto state = parse_qresync_flag_state(*f);
      if (!state) co_return Out(std::unexpected(state.error()));
      // A repeated UID is accepted if both flags agree, and the higher MODSEQ wins: 50 followed by
      // 55 leaves 55. An absent MODSEQ compares lower than a present one, so it never replaces a
      // known value. Differing flags leave no way to tell which state is current.
      auto [it, inserted] = answer.flags.emplace(state->uid, *state);
      if (!inserted) {
        if (it->second.seen != state->seen || it->second.flagged != state->flagged)
          co_return Out(std::unexpected(incomplete("QRESYNC SELECT returned conflicting FLAGS for one UID")));
        if (state->modseq > it->second.modseq) it->second.modseq = state->modseq;
      }
      continue;
    }
    if (auto* v = std::get_if<VanishedData>(&resp)) {
      // VANISHED (EARLIER) reports removals since the checkpoint. Without EARLIER it announces a
      // removal happening now, so the answers no longer describe one fixed state.
      if (!v->earlier) co_return Out(std::unexpected(incomplete("mailbox changed concurrently during QRESYNC SELECT")));
      // The total is checked before the ranges are copied, so the stored list never grows past the
      // cap.
      ranges += v->ranges.size();
      if (ranges > kQresyncVanishedRangesMax)
        co_return Out(std::unexpected(incomplete("QRESYNC SELECT returned an excessive VANISHED range list")));
      answer.vanished.insert(answer.vanished.end(), v->ranges.begin(), v->ranges.end());
      continue;
    }
    if (std::holds_alternative<ExpungeData>(resp))
      co_return Out(std::unexpected(incomplete("mailbox changed concurrently during QRESYNC SELECT")));
    if (auto* e = std::get_if<ExistsData>(&resp)) {
      // Repeating the same count is harmless; two different counts mean the mailbox size changed
      // while the answer was being read.
      if (answer.exists && *answer.exists != e->count)
        co_return Out(std::unexpected(incomplete("QRESYNC SELECT returned conflicting EXISTS")));
      answer.exists = e->count;
      continue;
    }
    auto* st = std::get_if<StatusResponse>(&resp);
    // Responses of other types carry nothing needed here and are skipped.
    if (!st) continue;
    if (!st->tag) {
      if (st->status == Status::Bye) co_return Out(std::unexpected(ImapError::network("QRESYNC SELECT session closed")));
      if (st->status == Status::No || st->status == Status::Bad)
        co_return Out(std::unexpected(ImapError::protocol("QRESYNC SELECT received an untagged error")));
      if (auto applied = apply_qresync_response_code(answer.codes, st->code); !applied)
        co_return Out(std::unexpected(applied.error()));
      continue;
    }
    if (*st->tag != tag)
      co_return Out(std::unexpected(ImapError::protocol("QRESYNC SELECT received an unexpected tagged completion")));
    if (st->status == Status::No || st->status == Status::Bad) {
      // A refusal is returned as a value, not an error, so the caller can fall back. The other
      // fields may be partly filled and must not be used when this is set.
      answer.refused = true;
      co_return Out(std::move(answer));
    }
    if (st->status != Status::Ok)
      co_return Out(std::unexpected(ImapError::protocol("QRESYNC SELECT ended with an invalid status")));
    // The tagged OK can carry a response code too, so it goes through the same step as the
    // untagged ones before the answer is complete.
    if (auto applied = apply_qresync_response_code(answer.codes, st->code); !applied)
      co_return Out(std::unexpected(applied.error()));
    co_return Out(std::move(answer));
  }
}

// The STATUS with HIGHESTMODSEQ sent under `tag`; none when the server
// refused it.
asio::awaitable<ImapResult<std::optional<StatusData>>> read_qresync_status(Session& session, const std::string& tag,
                                                                          const std::string& mailbox) {
  using Out = ImapResult<std::optional<StatusData>>;
  auto* s = &session;
  const auto* t = &tag;
  std::optional<StatusData> status;
  auto* st = &status;
  auto op = [s, t, st]() -> asio::awaitable<ClientResult<StatusResponse>> {
    // Takes the STATUS data and returns true for it, false for everything else. If several arrive,
    // the last one is kept.
    auto reader = [st](Response& r) {
      if (auto* d = std::get_if<StatusData>(&r)) {
        *st = std::move(*d);
        return true;
      }
      return false;
    };
    co_return co_await s->complete(*t, reader, ParseLimits{});
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("STATUS " + mailbox + " for QRESYNC timed out")));
  if (!*done.value) {
    auto k = done.value->error().kind;
    // NO or BAD yields a successful result holding an empty optional, which sends the caller to
    // the full snapshot; other failures stay errors.
    if (k == ClientFailure::Kind::No || k == ClientFailure::Kind::Bad) co_return Out(std::optional<StatusData>{});
    co_return Out(std::unexpected(command_error("STATUS " + mailbox + " for QRESYNC", done.value->error())));
  }
  // A completed command without STATUS data yields an empty StatusData, which differs from a
  // refusal here but is turned down by the caller's check for required fields.
  if (!status) status.emplace();
  co_return Out(std::move(status));
}

// The UIDs of the arrival UID SEARCH sent under `tag`.
asio::awaitable<ImapResult<std::vector<std::uint32_t>>> read_arrival_search(Session& session, const std::string& tag) {
  using Out = ImapResult<std::vector<std::uint32_t>>;
  auto* s = &session;
  const auto* t = &tag;
  std::vector<std::uint32_t> found;
  auto* f = &found;
  auto op = [s, t, f]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [f](Response& r) {
      if (auto* d = std::get_if<SearchData>(&r)) {
        // Appends, because the matches may be spread over several SEARCH responses. The list may
        // be unsorted and hold duplicates; arrivals_at_or_above puts it in order.
        f->insert(f->end(), d->numbers.begin(), d->numbers.end());
        return true;
      }
      return false;
    };
    co_return co_await s->complete(*t, reader, kSearchLimits);
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("QRESYNC arrival UID SEARCH timed out")));
  if (!*done.value) co_return Out(std::unexpected(command_error("QRESYNC arrival UID SEARCH", done.value->error())));
  co_return Out(std::move(found));
}

// Reads and drops every answer up to the completion of `tag`, the last
// command written ahead, so that the session ends where it would have ended
// had nothing been written ahead. A failure here leaves the session to the
// caller's LOGOUT, which ends it either way.
asio::awaitable<void> drain_through(Session& session, const std::string& tag) {
  auto* s = &session;
  const auto* t = &tag;
  // One deadline covers the whole drain, unlike the SELECT reader. Any tagged status for `tag`
  // ends it, whether OK, NO or BAD, since the answer is being discarded anyway.
  auto op = [s, t]() -> asio::awaitable<bool> {
    while (true) {
      auto r = co_await s->read_response(kSearchLimits);
      if (!r || !*r) co_return false;
      s->count(**r);
      auto* st = std::get_if<StatusResponse>(&**r);
      if (st && st->tag && *st->tag == *t) co_return true;
    }
  };
  (void)co_await deadlines::with_deadline<bool>(Step::Command, op());
}

// Logs the step and the error's category only; the message text is left out.
void log_unusable(std::string_view step, const ImapError& error) {
  logging::logger("pimo::sync").warn("QRESYNC answer not usable; taking the full snapshot step={} category={}", step,
                                     kind_name(error.kind));
}

// Takes ownership of the connection, so the caller has to take it back from the request afterwards
// if it wants to keep the session.
CompleteSnapshotRequest snapshot_request(ImapConnection connection, const ReconcileMailboxRequest& request,
                                         bool condstore) {
  CompleteSnapshotRequest r;
  r.connection = std::move(connection);
  r.reconnect = request.connection;
  r.account_id = request.account_id;
  r.mailbox = request.mailbox;
  r.condstore = condstore;
  r.known_uid_validity = request.uid_validity;
  // A stored checkpoint of 0 means there is none, so it is left unset instead of being passed on
  // as a real MODSEQ.
  if (request.condstore_base && *request.condstore_base != 0) r.known_highest_modseq = request.condstore_base;
  r.known_highest_uid = request.last_uid;
  r.known_uids = request.known_uids;
  r.window_floor = request.uid_floor;
  r.retry_uids = request.retry_uids;
  r.limit = request.limit;
  r.items = request.items;
  r.base_deadline = kMetadataFetchDeadline;
  r.allow_deferral = request.allow_deferral;
  r.activity = request.activity;
  return r;
}

}  // namespace

// With a bound of 101, {100} gives no arrivals, {105, 103, 103} gives {103, 105}, and {100, 105}
// is an error because a backwards range can only match the single highest UID.
ImapResult<std::vector<std::uint32_t>> arrivals_at_or_above(std::vector<std::uint32_t> found, std::uint32_t bound) {
  // Sorting puts the smallest UID in front, so testing the front tests the whole list. Duplicates
  // go before the size test, so {100, 100} still counts as one lone UID below the bound.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() == 1 && found.front() < bound) return std::vector<std::uint32_t>{};
  if (!found.empty() && found.front() < bound)
    return std::unexpected(incomplete("QRESYNC arrival UID SEARCH escaped its lower bound"));
  return found;
}

// Requires `condstore_base` to be set and `known_set` to be the text form of `request.known_uids`.
// Complete leaves the session ready for further commands; after any other outcome,
// `reconcile_mailbox` drops or ends it.
asio::awaitable<QresyncOutcome> try_qresync_reconciliation(Session& session, const ReconcileMailboxRequest& request,
                                                           const std::string& known_set, bool qresync_enabled) {
  if (!qresync_enabled) {
    auto enabled = co_await enable_qresync(session);
    if (!enabled) co_return failed(enabled.error());
    if (!*enabled) co_return unusable();
  }

  // STATUS, the QRESYNC SELECT and the arrival UID SEARCH go out back to
  // back (none depends on another's answer) and their answers are read in
  // that order; a command the answers show to be needless is answered and
  // its answers dropped. A failed write is reported where its answer would
  // have been read. A mailbox name sent as a literal takes one command at a
  // time.
  const std::optional<std::uint32_t> bound =
      request.last_uid != std::numeric_limits<std::uint32_t>::max() ? std::optional(request.last_uid + 1) : std::nullopt;
  // A `last_uid` of 4294967295 leaves `bound` empty, since adding one would wrap to 0; no UID can
  // lie above it, so the search is skipped. A `last_uid` of 0 gives a bound of 1, which covers the
  // whole mailbox.
  const CommandLine status_cmd = status_line(request.mailbox);
  const CommandLine select_cmd = select_line(request, known_set);
  // The 0 serves only to build a line for the one-write test below; the search is never sent
  // without a bound.
  const CommandLine search_cmd = search_line(bound.value_or(0));
  const bool ahead = one_write(status_cmd) && one_write(select_cmd) && one_write(search_cmd);
  const std::string status_step = "STATUS " + request.mailbox + " for QRESYNC";
  auto send_select = [&session, &select_cmd]() {
    return send_step(session, select_cmd, "QRESYNC SELECT command timed out", "QRESYNC SELECT");
  };
  auto send_search = [&session, &search_cmd]() {
    return send_step(session, search_cmd, "QRESYNC arrival UID SEARCH timed out", "QRESYNC arrival UID SEARCH");
  };
  auto status_sent = co_await send_step(session, status_cmd, status_step + " timed out", status_step);
  // Tested before `tag`, which also holds an error after a refusal and would turn a possible
  // fallback into a failure.
  if (status_sent.refused) co_return unusable();
  if (!status_sent.tag) co_return failed(status_sent.tag.error());
  std::optional<Sent> select_sent, search_sent;
  std::optional<std::string> last_ahead;  // the last command written ahead and not yet read
  if (ahead) {
    select_sent = co_await send_select();
    // The search is written only after a SELECT that was written itself. A failed SELECT write
    // waits in `select_sent` until the STATUS answer has been read.
    if (select_sent->tag) {
      last_ahead = *select_sent->tag;
      if (bound) {
        search_sent = co_await send_search();
        if (search_sent->tag) last_ahead = *search_sent->tag;
      }
    }
  }
  // Leaves the session as if the commands written ahead had not been sent.
  auto needless = [&session, &last_ahead]() -> asio::awaitable<QresyncOutcome> {
    if (last_ahead) co_await drain_through(session, *last_ahead);
    co_return unusable();
  };

  auto status = co_await read_qresync_status(session, *status_sent.tag, request.mailbox);
  if (!status) co_return failed(status.error());
  if (!*status) co_return co_await needless();
  const StatusData& st = **status;
  // All four values are needed later, and the UIDVALIDITY must equal the stored one, since a
  // different value means the stored UIDs no longer name the same messages. MESSAGES is not
  // required here: if absent it counts as 0 in the comparison with EXISTS.
  if (!st.uid_validity || !st.uid_next || !st.highest_modseq || !st.unseen || *st.uid_validity != request.uid_validity)
    co_return co_await needless();

  // Empty only when the commands are sent one at a time; the SELECT then goes out after the STATUS
  // answer has been accepted.
  if (!select_sent) select_sent = co_await send_select();
  if (!select_sent->tag) co_return failed(select_sent->tag.error());
  // True when SELECT was the last command written ahead, that is, when there is no search or its
  // write failed. The reader below consumes that tag, and a later drain would wait for a
  // completion that has already gone by.
  if (last_ahead == *select_sent->tag) last_ahead.reset();
  auto selected = co_await read_qresync_select(session, *select_sent->tag);
  if (!selected) {
    if (selected.error().kind == ImapErrorKind::IncompleteSnapshot) {
      log_unusable("QRESYNC SELECT", selected.error());
      co_return co_await needless();
    }
    co_return failed(selected.error());
  }
  if (selected->refused) co_return co_await needless();
  const auto& sel = *selected;
  // Holds the first contradiction found, so the log names the earliest cause.
  std::optional<ImapError> unproven;
  auto prove = [&unproven](std::string text) {
    if (!unproven) unproven = incomplete(std::move(text));
  };
  // The order of this chain matters: the presence tests come first because the comparisons after
  // them dereference the same optionals.
  if (!sel.exists) prove("QRESYNC SELECT omitted mailbox EXISTS");
  else if (!sel.codes.uid_validity) prove("QRESYNC SELECT omitted UIDVALIDITY");
  else if (!sel.codes.uid_next) prove("QRESYNC SELECT omitted UIDNEXT");
  else if (!sel.codes.highest_modseq) prove("QRESYNC SELECT omitted HIGHESTMODSEQ");
  else if (*sel.codes.uid_validity != *st.uid_validity || *sel.exists != st.messages.value_or(0) ||
           *sel.codes.uid_next != *st.uid_next || *sel.codes.highest_modseq != *st.highest_modseq)
    prove("STATUS and QRESYNC SELECT did not describe one stable mailbox state");
  else
    for (const auto& [uid, state] : sel.flags)
      if (!state.modseq || *state.modseq <= *request.condstore_base || *state.modseq > *sel.codes.highest_modseq) {
        // Changed messages must have a MODSEQ above the checkpoint and no higher than the
        // mailbox's own. With checkpoint 900 and highest 950, 901 to 950 pass, while 900, 951 or a
        // missing value do not.
        prove("QRESYNC SELECT returned FLAGS outside the requested MODSEQ interval");
        break;
      }
  if (unproven) {
    log_unusable("QRESYNC SELECT checks", *unproven);
    co_return co_await needless();
  }

  auto vanished = intersect_vanished_with_known(request.known_uids, sel.vanished);
  if (!vanished) {
    log_unusable("QRESYNC VANISHED", vanished.error());
    co_return co_await needless();
  }
  std::unordered_set<std::uint32_t> gone(vanished->begin(), vanished->end());
  std::vector<std::uint32_t> remote;
  remote.reserve(request.known_uids.size() + sel.flags.size());
  // Builds the current UID set: known UIDs minus the vanished, plus those with reported flags,
  // plus arrivals. Known {1, 2, 3}, vanished {2}, flags for {3, 4} and arrival 5 give {1, 3, 4, 5}
  // once sorted and deduplicated. UID 0 is skipped because IMAP UIDs start at 1.
  for (auto uid : request.known_uids)
    if (uid != 0 && !gone.contains(uid)) remote.push_back(uid);
  QresyncOutcome out;
  for (const auto& [uid, state] : sel.flags) {
    remote.push_back(uid);
    out.result.flag_changes.push_back(state);
  }

  if (bound) {
    if (!search_sent) search_sent = co_await send_search();
    if (!search_sent->tag) co_return failed(search_sent->tag.error());
    // The search is the last command and is now read to its completion, so nothing is left to
    // drain and the exits below return Unusable directly.
    last_ahead.reset();
    auto found = co_await read_arrival_search(session, *search_sent->tag);
    // A refused search counts as a failure here, unlike a refused STATUS or SELECT.
    if (!found) co_return failed(found.error());
    auto arrivals = arrivals_at_or_above(std::move(*found), *bound);
    if (!arrivals) {
      log_unusable("QRESYNC arrival UID SEARCH", arrivals.error());
      co_return unusable();
    }
    remote.insert(remote.end(), arrivals->begin(), arrivals->end());
  }
  std::sort(remote.begin(), remote.end());
  // A UID can come from more than one source, for example a new message seen both in the flags and
  // in the search, and would otherwise be counted twice in the size check below.
  remote.erase(std::unique(remote.begin(), remote.end()), remote.end());
  // The check is one-sided: more UIDs than EXISTS proves that some removal went unreported, while
  // fewer are accepted.
  if (remote.size() > *sel.exists) {
    auto e = incomplete("QRESYNC local survivor set exceeds remote mailbox total");
    log_unusable("QRESYNC SELECT checks", e);
    co_return unusable();
  }

  // A limit of 0 is raised to 1, so a pass can still make progress.
  std::size_t limit = std::max<std::size_t>(request.limit, 1);
  auto chosen = select_reconciliation_new_uids(remote, request.last_uid, request.known_uids, request.uid_floor, limit);
  chosen = merge_reconciliation_retry_uids(remote, true, std::move(chosen), request.retry_uids, limit);

  out.result.state.highest_modseq = sel.codes.highest_modseq;
  out.result.state.uid_validity = *sel.codes.uid_validity;
  out.result.state.uid_next = *sel.codes.uid_next;
  out.result.state.messages = *sel.exists;
  // The unseen count comes from STATUS, the other values from SELECT. They may be combined because
  // the earlier checks showed both answers agreeing on UIDVALIDITY, EXISTS, UIDNEXT and
  // HIGHESTMODSEQ.
  out.result.state.unseen = *st.unseen;
  out.result.remote_uids = std::move(remote);
  out.result.more_new = chosen.more;
  out.kind = Kind::Complete;
  // With nothing to fetch, the outcome is already complete and no FETCH is sent.
  if (chosen.uids.empty()) co_return out;

  std::optional<ProgressTarget> progress = ProgressTarget{request.account_id, chosen.uids.size()};
  auto fetched = co_await fetch_metadata_chunks(session, chosen.uids, request.items, kMetadataFetchDeadline, progress);
  // A fetch that succeeds still has to pass a coverage check against the chosen UIDs, so an answer
  // with gaps takes the same recovery path as a failed fetch.
  ImapResult<void> usable = fetched ? ensure_fetch_covered(chosen.uids, *fetched, "QRESYNC arrival page")
                                    : ImapResult<void>(std::unexpected(fetched.error()));
  if (!usable) {
    // The state, flag changes and remote UIDs in `result` stay valid; only `fetched` is missing,
    // and the caller fills it after recovery.
    out.kind = Kind::ArrivalsNeedRecovery;
    out.error = usable.error();
    out.to_fetch = std::move(chosen.uids);
    co_return out;
  }
  out.result.fetched = std::move(*fetched);
  co_return out;
}

// Runs the loop at most twice: a QRESYNC attempt that proves unusable clears `candidate`, and the
// second round goes straight to the full snapshot.
asio::awaitable<ImapResult<RemoteMailboxSnapshot>> reconcile_mailbox(HeldSession& held,
                                                                     ReconcileMailboxRequest request) {
  using Out = ImapResult<RemoteMailboxSnapshot>;
  auto known_set = format_qresync_known_uid_set(request.known_uids, kQresyncKnownSetMax);
  // These conditions are what allow `*condstore_base` and `*known_set` to be dereferenced further
  // down. A known set that could not be formatted within its cap rules out QRESYNC.
  bool candidate = request.uid_validity != 0 && request.condstore_base && *request.condstore_base != 0 && known_set;
  auto fail = [&held](ImapError e) {
    drop_held_session(held);
    return Out(std::unexpected(std::move(e)));
  };
  while (true) {
    if (auto opened = co_await ensure_held_session(held, request.connection); !opened)
      co_return Out(std::unexpected(opened.error()));
    // Clears what earlier steps on a held session left behind, so that it is not mixed into this
    // pass.
    held.connection.session->unsolicited().clear();
    // Asked in each round, since the second round runs on a different session.
    auto caps = co_await held_capabilities(held, "CAPABILITY timed out before reconciliation");
    if (!caps) co_return fail(caps.error());
    const auto& words = *caps;
    bool condstore = has_capability(words, "CONDSTORE");
    if (!(candidate && condstore && has_capability(words, "QRESYNC") && has_capability(words, "ENABLE"))) {
      auto snapshot_input = snapshot_request(std::move(held.connection), request, condstore);
      auto snapshot = co_await reconcile_from_complete_snapshot_keeping(snapshot_input);
      if (!snapshot) co_return fail(snapshot.error());
      // Kept only after a clean end on this session (none after recovery
      // pages with sessions of their own).
      held.connection = std::move(snapshot_input.connection);
      if (!held.is_open()) drop_held_session(held);
      co_return Out(remote_mailbox_snapshot(std::move(*snapshot)));
    }
    QresyncOutcome outcome;
    bool enable_refused = false;
    // ENABLE lasts for the life of the session, so the result is remembered in `held` and later
    // passes on the same session skip it. That is also why the attempt below is told that QRESYNC
    // is already enabled.
    if (!held.qresync_enabled) {
      auto enabled = co_await enable_qresync(*held.connection.session);
      if (!enabled) co_return fail(enabled.error());
      held.qresync_enabled = *enabled;
      enable_refused = !*enabled;
    }
    if (enable_refused) outcome.kind = Kind::Unusable;
    else outcome = co_await try_qresync_reconciliation(*held.connection.session, request, *known_set, true);
    switch (outcome.kind) {
      case Kind::Unusable:
        // The full snapshot runs on a new session, which the caller keeps.
        (void)co_await logout_with_timeout(held.connection, kFailureLogout);
        drop_held_session(held);
        // Without this the new session would offer the same capabilities and the loop would try
        // QRESYNC again.
        candidate = false;
        continue;
      case Kind::Failed:
        co_return fail(*outcome.error);
      case Kind::Complete:
        co_return Out(remote_mailbox_snapshot(std::move(outcome.result)));
      case Kind::ArrivalsNeedRecovery: break;
    }
    // The recovery pages take sessions of their own through the lane.
    co_await end_held_session(held);
    MetadataRecoveryRequest recovery;
    recovery.connection = request.connection;
    recovery.account_id = request.account_id;
    recovery.mailbox = request.mailbox;
    // The UIDs to recover have meaning only under the UIDVALIDITY they were found with, so it is
    // handed to the sessions that fetch them.
    recovery.expected_uid_validity = outcome.result.state.uid_validity;
    recovery.uids = outcome.to_fetch;
    recovery.items = request.items;
    recovery.form = RecoveryPageForm::WithProgress;
    recovery.allow_deferral = request.allow_deferral;
    auto recovered = co_await recover_metadata_uid_fetches(std::move(recovery));
    if (!recovered) co_return Out(std::unexpected(recovered.error()));
    // An arrival that could not be fetched fails the pass even though the rest succeeded.
    // Returning the new state would move the checkpoint past that message.
    if (!recovered->failed_singletons.empty())
      co_return Out(std::unexpected(
          incomplete("UID FETCH recovery left requested QRESYNC arrivals unavailable; checkpoint withheld")));
    outcome.result.fetched = std::move(recovered->messages);
    // Deferred UIDs do not fail the pass; the snapshot is returned marked as partial instead.
    outcome.result.partial = !recovered->deferred_uids.empty();
    co_return Out(remote_mailbox_snapshot(std::move(outcome.result)));
  }
}

asio::awaitable<ImapResult<RemoteMailboxSnapshot>> reconcile_mailbox(ReconcileMailboxRequest request) {
  HeldSession held;
  auto snapshot = co_await reconcile_mailbox(held, std::move(request));
  // Reached for an error result as well as a snapshot, so the temporary session is ended in both
  // cases.
  co_await end_held_session(held);
  co_return snapshot;
}

}  // namespace pimo::imap_client
