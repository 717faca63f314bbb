// Both reconciliation results map onto the sync engine's snapshot field by
// field.
#include <variant>

#include <gtest/gtest.h>

#include "core/imap_client/remote_snapshot.h"

namespace ic = pimo::imap_client;

namespace {

// Only uid and raw are set; the other fields keep their defaults, so input and expectation compare
// equal when both are built here.
ic::FetchedMessage message(std::uint32_t uid) {
  ic::FetchedMessage m;
  m.uid = uid;
  m.raw = "Subject: s\r\n\r\n";
  return m;
}

ic::QresyncReconciliation qresync(bool partial, bool more) {
  ic::QresyncReconciliation q;
  // The numbers all differ, so two swapped fields would show up in the comparison.
  q.state = ic::ImapMailboxSnapshot{901, 7, 44, 12, 3};
  q.remote_uids = {1, 5, 43};
  q.flag_changes = {{5, true, false, 900}};
  q.fetched = {message(43)};
  q.more_new = more;
  q.partial = partial;
  return q;
}

// The withheld flag is not an input: the mapping has to derive it from deferred_uids, so {9} gives
// true and an empty list false.
ic::CompleteSnapshotReconciliation complete(bool changes_only, std::vector<std::uint32_t> deferred, bool more) {
  ic::CompleteSnapshotReconciliation c;
  c.highest_modseq = 77;
  c.present_uids = {2, 3, 9};
  c.flag_states = {{2, false, true, std::nullopt}, {3, true, false, std::nullopt}};
  c.fetched = {message(9)};
  c.uid_validity = 11;
  c.next_uid = 10;
  c.message_count = 3;
  c.unseen = 1;
  c.more_pending = more;
  c.changes_only = changes_only;
  c.deferred_uids = std::move(deferred);
  return c;
}

ic::RemoteMailboxSnapshot expected_qresync(bool withheld, bool more) {
  // The last four values are withheld, delta, complete flags and more. A QRESYNC result is always
  // a delta without complete flags, whereas a complete snapshot is a delta only when changes_only
  // is set.
  return {901, {1, 5, 43}, {{5, true, false, 900}}, {message(43)}, 7, 44, 12, 3, withheld, true, false, more};
}

ic::RemoteMailboxSnapshot expected_complete(bool delta, bool withheld, bool more) {
  return {77, {2, 3, 9}, {{2, false, true, std::nullopt}, {3, true, false, std::nullopt}}, {message(9)}, 11, 10, 3, 1,
          withheld, delta, true, more};
}

TEST(RemoteMailboxSnapshot, MapsBothResultKindsFieldByField) {
  struct Case {
    const char* name;
    std::variant<ic::QresyncReconciliation, ic::CompleteSnapshotReconciliation> input;
    ic::RemoteMailboxSnapshot expected;
  } cases[] = {
      {"QRESYNC delta", qresync(false, false), expected_qresync(false, false)},
      {"QRESYNC with deferred arrivals and more new", qresync(true, true), expected_qresync(true, true)},
      {"complete flags", complete(false, {}, false), expected_complete(false, false, false)},
      {"changes only, cut at the limit", complete(true, {}, true), expected_complete(true, false, true)},
      {"recovery deferred UIDs", complete(false, {9}, true), expected_complete(false, true, true)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda takes its argument by value, so the move consumes a copy. The auto parameter
    // picks the remote_mailbox_snapshot overload for whichever alternative the variant holds.
    auto mapped = std::visit([](auto r) { return ic::remote_mailbox_snapshot(std::move(r)); }, c.input);
    EXPECT_EQ(mapped, c.expected);
  }
}

}  // namespace
