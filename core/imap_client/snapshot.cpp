/*
 * Holds the rules by which mailbox snapshots are built and judged complete. Pure helpers parse
 * QRESYNC answers, choose which UIDs to fetch, merge STATUS with SELECT and check that a fetch
 * returned what was requested. fetch_flag_snapshot is the one routine here that talks to the
 * server, reading responses itself until its own tagged completion. Where data is missing or
 * contradictory the helpers mostly return an error rather than a partial result, so that a gap is
 * not mistaken for a removed message. Several helpers expect ascending UID lists, as noted on
 * each.
 */
#include "core/imap_client/snapshot.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/imap_client/deadlines.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }

// Both outputs are reset first, so an empty list means unseen and unflagged. Names are compared
// without regard to case; other flags are ignored.
void read_flags(const std::vector<std::string>& flags, bool& seen, bool& flagged) {
  seen = false;
  flagged = false;
  for (const auto& f : flags) {
    std::string lower = text::ascii_lower(f);
    if (lower == "\\seen") seen = true;
    else if (lower == "\\flagged") flagged = true;
  }
}

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

ImapResult<ImapRemoteMessageState> parse_qresync_flag_state(const FetchData& item) {
  if (!item.uid) return std::unexpected(incomplete("QRESYNC SELECT FETCH omitted its UID"));
  // An empty FLAGS list is valid and differs from an absent one, which fails. UID 0 is never a
  // valid message UID and is refused here too.
  if (*item.uid == 0 || !item.flags || !item.modseq)
    return std::unexpected(incomplete("QRESYNC SELECT FETCH omitted FLAGS or MODSEQ"));
  ImapRemoteMessageState s;
  s.uid = *item.uid;
  read_flags(*item.flags, s.seen, s.flagged);
  s.modseq = item.modseq;
  return s;
}

ImapResult<void> apply_qresync_response_code(QresyncSelectState& state, const std::optional<ResponseCode>& code) {
  if (!code || !code->number) return {};
  // The first value is stored, a repeat of it is accepted and a different one fails: HIGHESTMODSEQ
  // 90, 90 passes, a following 91 does not.
  auto apply = [&](auto& field, auto value) -> ImapResult<void> {
    if (field && *field != value)
      return std::unexpected(incomplete("QRESYNC SELECT returned conflicting " + code->name));
    field = value;
    return {};
  };
  if (code->name == "HIGHESTMODSEQ") return apply(state.highest_modseq, *code->number);
  if (code->name == "UIDNEXT") return apply(state.uid_next, static_cast<std::uint32_t>(*code->number));
  if (code->name == "UIDVALIDITY") return apply(state.uid_validity, static_cast<std::uint32_t>(*code->number));
  return {};
}

// Writes the UIDs as a compact IMAP set: {0,3,1,2,2,7} becomes "1:3,7". If the text exceeds
// max_length (4 in this case) the result is nullopt, never a shortened set, which would silently
// leave out known UIDs.
std::optional<std::string> format_qresync_known_uid_set(std::vector<std::uint32_t> uids, std::size_t max_length) {
  if (uids.empty() || max_length == 0) return std::nullopt;
  std::erase(uids, 0u);
  if (uids.empty()) return std::nullopt;
  uids = sorted_unique(std::move(uids));
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    // The comparison with the largest value keeps uids[j] + 1 from wrapping to 0.
    while (j + 1 < uids.size() && uids[j] != std::numeric_limits<std::uint32_t>::max() && uids[j + 1] == uids[j] + 1)
      ++j;
    if (!out.empty()) out.push_back(',');
    out += std::to_string(uids[i]);
    if (j > i) {
      out.push_back(':');
      out += std::to_string(uids[j]);
    }
    if (out.size() > max_length) return std::nullopt;
    i = j + 1;
  }
  return out;
}

// Returns the known UIDs that lie in a vanished range, ascending and unique. Known {2,5,9} with
// 4:6 and 9:12 gives {5,9}. Ranges are never expanded, so even 1:4294967295 costs no more than the
// walk over `known`.
ImapResult<std::vector<std::uint32_t>> intersect_vanished_with_known(const std::vector<std::uint32_t>& known,
                                                                     std::vector<UidRange> ranges) {
  std::vector<std::uint32_t> k(known);
  std::erase(k, 0u);
  k = sorted_unique(std::move(k));
  std::sort(ranges.begin(), ranges.end(), [](const UidRange& a, const UidRange& b) { return a.first < b.first; });
  // One bad range fails the whole answer, even when no known UID is near it.
  for (const auto& r : ranges)
    if (r.first == 0 || r.first > r.last)
      return std::unexpected(incomplete("QRESYNC SELECT returned an invalid VANISHED range"));
  std::vector<std::uint32_t> out;
  std::size_t ri = 0;
  // A range is passed over once its end lies below the current UID. UIDs only grow, so it cannot
  // match later, and overlapping ranges need no merging.
  for (auto uid : k) {
    while (ri < ranges.size() && ranges[ri].last < uid) ++ri;
    if (ri == ranges.size()) break;
    if (ranges[ri].first <= uid) out.push_back(uid);
  }
  return out;
}

// Picks UIDs above last_uid plus, from gap_floor upward, those missing from `known`. Remote
// {3,4,5,8,9}, last 8, known {3,5,8}, floor 4 gives candidates {4,9}; with limit 1 the result is
// {4} and more = true.
UidSelection select_reconciliation_new_uids(const std::vector<std::uint32_t>& remote,
                                            std::optional<std::uint32_t> last_uid,
                                            const std::vector<std::uint32_t>& known,
                                            std::optional<std::uint32_t> gap_floor, std::size_t page_limit) {
  // A page limit of 0 is treated as 1, so a pass can still make progress.
  std::size_t limit = std::max<std::size_t>(page_limit, 1);
  UidSelection out;
  // Without a last UID the tail of `remote` is taken, which is the newest page only if the list is
  // ascending. `more` stays false even when older UIDs are left out.
  if (!last_uid) {
    std::size_t from = remote.size() > limit ? remote.size() - limit : 0;
    out.uids.assign(remote.begin() + static_cast<std::ptrdiff_t>(from), remote.end());
    return out;
  }
  // The known UIDs come ascending from the store; any other order is sorted
  // here first.
  const std::vector<std::uint32_t>* ascending = &known;
  std::vector<std::uint32_t> sorted;
  // `known` is consulted only for the gap, so without a gap_floor its order does not matter and no
  // copy is made.
  if (gap_floor && !std::ranges::is_sorted(known)) {
    sorted = known;
    std::ranges::sort(sorted);
    ascending = &sorted;
  }
  std::vector<std::uint32_t> candidates;
  if (std::ranges::is_sorted(remote)) {
    // Both ascending: one walk over the two lists finds the unknown UIDs.
    auto k = ascending->begin();
    for (auto uid : remote) {
      // UIDs above last_uid are taken without looking at `known`.
      if (uid > *last_uid) {
        candidates.push_back(uid);
        continue;
      }
      if (!gap_floor || uid < *gap_floor) continue;
      while (k != ascending->end() && *k < uid) ++k;
      if (k == ascending->end() || *k != uid) candidates.push_back(uid);
    }
  } else {
    // Same selection for an unordered remote list, with a binary search in place of the walk; the
    // sort afterwards restores the ascending order.
    for (auto uid : remote) {
      if (uid > *last_uid || (gap_floor && uid >= *gap_floor && !std::ranges::binary_search(*ascending, uid)))
        candidates.push_back(uid);
    }
    std::sort(candidates.begin(), candidates.end());
  }
  // Cuts from the top, so the omitted candidates lie above the returned ones and no lower gap is
  // skipped.
  if (candidates.size() > limit) {
    candidates.resize(limit);
    out.more = true;
  }
  out.uids = std::move(candidates);
  return out;
}

// Puts retries ahead of new UIDs within one page. With page_limit 6, retries {4,7} still on the
// server and new {7,20,21,22,23,24}, the picks {4,7} leave a budget of 4, giving {4,7,20,21,22,23}
// and more = true. The two parts are each in their own order, so the whole need not be ascending.
UidSelection merge_reconciliation_retry_uids(const std::vector<std::uint32_t>& remote, bool retries_allowed,
                                             UidSelection new_uids, const std::vector<std::uint32_t>& retries,
                                             std::size_t page_limit) {
  std::vector<std::uint32_t> picks;
  if (retries_allowed && page_limit > 0 && !remote.empty() && !retries.empty()) {
    // At most 5 retries enter a page, so a long retry list cannot crowd out new mail on larger
    // pages. Duplicates count toward this cap because they are removed only afterwards.
    std::size_t cap = std::min<std::size_t>(page_limit, 5);
    for (auto uid : retries) {
      if (picks.size() >= cap) break;
      // Retries no longer on the server are skipped. The binary search needs `remote` to be
      // ascending.
      if (std::binary_search(remote.begin(), remote.end(), uid)) picks.push_back(uid);
    }
    picks = sorted_unique(std::move(picks));
  }
  // A UID that is both a retry and new is requested once.
  std::unordered_set<std::uint32_t> picked(picks.begin(), picks.end());
  std::vector<std::uint32_t> rest;
  for (auto uid : new_uids.uids)
    if (!picked.contains(uid)) rest.push_back(uid);
  std::size_t budget = page_limit > picks.size() ? page_limit - picks.size() : 0;
  bool more = new_uids.more;
  if (rest.size() > budget) {
    rest.resize(budget);
    more = true;
  }
  picks.insert(picks.end(), rest.begin(), rest.end());
  return {std::move(picks), more};
}

ImapResult<ImapMailboxSnapshot> mailbox_state_from_status_and_select(std::string_view mailbox,
                                                                     const StatusData& status,
                                                                     const SelectAnswer& select,
                                                                     std::optional<std::uint32_t> unseen) {
  std::string name(mailbox);
  // SELECT's UIDVALIDITY is preferred and STATUS fills in when it is absent. If both are given
  // they must agree, since otherwise the counts and the UIDs could belong to different generations
  // of the mailbox.
  auto validity = select.uid_validity ? select.uid_validity : status.uid_validity;
  if (!validity || *validity == 0) return std::unexpected(ImapError::protocol("mailbox " + name + " omitted UIDVALIDITY"));
  if (status.uid_validity && *status.uid_validity != *validity)
    return std::unexpected(ImapError::protocol("mailbox " + name + " changed UIDVALIDITY during snapshot"));
  // The caller's count wins over the one from STATUS; with neither the snapshot fails instead of
  // reporting 0.
  auto count = unseen ? unseen : status.unseen;
  if (!count) return std::unexpected(ImapError::protocol("STATUS " + name + " omitted UNSEEN"));
  ImapMailboxSnapshot s;
  s.highest_modseq = select.highest_modseq;
  s.uid_validity = *validity;
  // UIDNEXT prefers STATUS, the opposite of UIDVALIDITY, and ends at 0 when both omit it.
  s.uid_next = status.uid_next.value_or(select.uid_next.value_or(0));
  s.messages = status.messages.value_or(0);
  s.unseen = *count;
  return s;
}

// Extra fetched UIDs do no harm, and an empty request is always covered.
bool uid_snapshot_covers(const std::vector<std::uint32_t>& requested, const std::vector<std::uint32_t>& fetched) {
  if (requested.empty()) return true;
  std::unordered_set<std::uint32_t> have(fetched.begin(), fetched.end());
  return std::all_of(requested.begin(), requested.end(), [&](std::uint32_t uid) { return have.contains(uid); });
}

// Coverage looks at UIDs alone; whether a message carries the items that were requested is for the
// caller to check.
ImapResult<void> ensure_fetch_covered(const std::vector<std::uint32_t>& requested,
                                      const std::vector<FetchedMessage>& fetched, std::string_view context) {
  std::vector<std::uint32_t> uids;
  uids.reserve(fetched.size());
  for (const auto& m : fetched) uids.push_back(m.uid);
  if (uid_snapshot_covers(requested, uids)) return {};
  return std::unexpected(
      incomplete("UID FETCH omitted requested content in " + std::string(context) + "; checkpoint withheld"));
}

ImapResult<std::uint32_t> complete_uid_total(const std::vector<std::uint32_t>& uids) {
  // Checked before the cast, which would otherwise cut a larger count down to its low 32 bits.
  if (uids.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ImapError::protocol("complete UID count exceeds IMAP range"));
  return static_cast<std::uint32_t>(uids.size());
}

ImapResult<std::uint32_t> complete_flag_unseen_count(const std::vector<ImapRemoteMessageState>& states) {
  // Counted in 64 bits so that the range check below sees the true number.
  std::uint64_t n = 0;
  for (const auto& s : states)
    if (!s.seen) ++n;
  if (n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ImapError::protocol("complete FLAGS unseen count exceeds IMAP range"));
  return static_cast<std::uint32_t>(n);
}

// Adds 2 ms per message to the base and caps the sum at 300,000 ms: 30,000 ms with 1,000 messages
// gives 32,000 ms. A negative base counts as 0.
std::chrono::milliseconds complete_snapshot_timeout(std::chrono::milliseconds base, std::uint64_t count) {
  constexpr std::uint64_t cap = 300'000;
  std::uint64_t b = base.count() < 0 ? 0 : static_cast<std::uint64_t>(base.count());
  // Comparing with half the cap before multiplying, and with cap - b before adding, rules out
  // unsigned overflow for huge counts.
  std::uint64_t extra = count > cap / 2 ? cap : count * 2;
  std::uint64_t total = b > cap || extra > cap - b ? cap : b + extra;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(total, cap)));
}

asio::awaitable<ImapResult<FlagSnapshot>> fetch_flag_snapshot(Session& session, std::string items,
                                                              std::chrono::milliseconds limit,
                                                              std::function<void()> activity) {
  using Out = ImapResult<FlagSnapshot>;
  auto* s = &session;
  // `items` and `activity` are captured by reference; they are parameters of the outer coroutine,
  // which stays suspended until this one ends.
  auto op = [s, &items, &activity]() -> asio::awaitable<Out> {
    auto sent = co_await s->send(CommandLine("UID").atom("FETCH").raw("1:*").raw(items));
    if (!sent) co_return Out(std::unexpected(ImapError::protocol("UID FETCH FLAGS failed: " + sent.error().cause())));
    FlagSnapshot snapshot;
    std::size_t lines = 0;
    while (true) {
      auto r = co_await s->read_response(ParseLimits{});
      if (!r) co_return Out(std::unexpected(ImapError::protocol("UID FETCH FLAGS response failed: " + r.error().cause())));
      if (!*r) co_return Out(std::unexpected(ImapError::network("UID FETCH FLAGS connection closed")));
      // The callback runs once per kSnapshotActivityLines responses of any kind, not per message.
      if (activity && ++lines % kSnapshotActivityLines == 0) activity();
      auto& resp = **r;
      s->count(resp);
      if (auto* f = std::get_if<FetchData>(&resp)) {
        // Without a UID the flags cannot be assigned to a message, so such an item is passed over.
        if (!f->uid) continue;
        ImapRemoteMessageState st;
        st.uid = *f->uid;
        if (f->flags) read_flags(*f->flags, st.seen, st.flagged);
        st.modseq = f->modseq;
        snapshot.states.push_back(st);
        continue;
      }
      // The request covers 1:*, so a message arriving or vanishing midway makes the list
      // unreliable as a full picture. The attempt fails and the states read so far are dropped.
      if (std::holds_alternative<ExistsData>(resp) || std::holds_alternative<ExpungeData>(resp) ||
          std::holds_alternative<VanishedData>(resp))
        co_return Out(std::unexpected(
            ImapError::network("UID FETCH FLAGS snapshot invalidated by a concurrent mailbox change")));
      auto* st = std::get_if<StatusResponse>(&resp);
      if (!st) continue;
      // An untagged BYE means no completion will follow; other untagged status lines are just
      // information.
      if (!st->tag) {
        if (st->status == Status::Bye)
          co_return Out(std::unexpected(ImapError::network("UID FETCH FLAGS session closed by the server")));
        continue;
      }
      // Only the tag returned by send may end this command; another one means the answers no
      // longer line up with the requests.
      if (*st->tag != *sent)
        co_return Out(std::unexpected(ImapError::protocol("UID FETCH FLAGS received an unexpected tagged completion")));
      if (st->status == Status::Ok) {
        // Stable, so if a UID was reported twice its states keep the order of arrival.
        std::stable_sort(snapshot.states.begin(), snapshot.states.end(),
                         [](const auto& a, const auto& b) { return a.uid < b.uid; });
        co_return Out(std::move(snapshot));
      }
      // A refusal is returned as a value, so callers can tell it from a broken connection. The
      // states are cleared because an incomplete list must not pass for a snapshot.
      if (st->status == Status::No || st->status == Status::Bad) {
        snapshot.refused = true;
        snapshot.states.clear();
        co_return Out(std::move(snapshot));
      }
      co_return Out(std::unexpected(ImapError::protocol("UID FETCH FLAGS ended with an invalid status")));
    }
  };
  // One deadline spans the send and all reads, not each response.
  auto done = co_await deadlines::with_deadline<Out>(std::optional<deadlines::Duration>(limit), op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH FLAGS timed out")));
  co_return std::move(*done.value);
}

// Turns a partly finished fetch into a gap-free prefix. With messages 3, 5, 9, pending {7} and a
// remaining batch {8,10}, the lowest open UID is 7: messages 3 and 5 stay, 9 is dropped and
// deferred_uids becomes {7,8,10}. Each return of false comes before the first change to a member,
// so the object is then untouched.
bool RecoveredMetadataFetch::defer_remaining_prefix(const std::vector<std::uint32_t>& pending,
                                                    const std::vector<std::vector<std::uint32_t>>& remaining_batches) {
  if (!failed_singletons.empty()) return false;
  std::vector<std::uint32_t> collected(pending);
  for (const auto& batch : remaining_batches) collected.insert(collected.end(), batch.begin(), batch.end());
  collected = sorted_unique(std::move(collected));
  if (collected.empty()) return false;
  std::uint32_t d = collected.front();
  std::vector<FetchedMessage> kept;
  for (const auto& m : messages)
    if (m.uid < d) kept.push_back(m);
  if (kept.empty()) return false;
  messages = std::move(kept);
  // Fallback entries from the cut upward go as well, to stay in step with the kept messages.
  std::erase_if(fallback_uids, [d](std::uint32_t uid) { return uid >= d; });
  deferred_uids = std::move(collected);
  return true;
}

// Keeps the highest UIDs in ascending order: {5,1,4,2,3} with size 2 gives {4,5} and more = true.
// Size 0 is treated as 1, and duplicates are not removed.
UidSelection newest_uid_page(std::vector<std::uint32_t> uids, std::size_t page_size) {
  std::sort(uids.begin(), uids.end());
  std::size_t size = std::max<std::size_t>(page_size, 1);
  UidSelection out;
  if (uids.size() > size) {
    uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(size));
    out.more = true;
  }
  out.uids = std::move(uids);
  return out;
}

}  // namespace pimo::imap_client
