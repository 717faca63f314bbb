// QRESYNC and snapshot bookkeeping: the pure functions over tables of cases,
// and the flag snapshot and the QRESYNC commands over scripted transcripts.
#include <numeric>

#include "core/imap_client/reconciliation.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/steps.h"
#include "support/imap_fakes.h"

namespace ic = pimo::imap_client;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using pimo::test::run_io;
using pimo::test::scripted_session;

namespace {

// Builds a complete response line and sends it through the real parser, so the cases can't hold
// data the parser wouldn't produce. On a parse error the test is marked as failed and goes on with
// an empty value.
ic::FetchData fetch(const std::string& items) {
  auto r = ic::parse_response("* 1 FETCH (" + items + ")\r\n");
  EXPECT_TRUE(r.has_value());
  return r ? std::get<ic::FetchData>(*r) : ic::FetchData{};
}

// Errors are compared whole, so this also pins the kind IncompleteSnapshot wherever it is used.
ic::ImapError incomplete(std::string m) { return {std::move(m), ic::ImapErrorKind::IncompleteSnapshot}; }

TEST(ImapSnapshot, QresyncItemsAndResponseCodes) {
  // Flag names match without regard to case: `\SEEN` counts as seen.
  auto seen = ic::parse_qresync_flag_state(fetch("UID 4 FLAGS (\\SEEN \\Flagged) MODSEQ (12)"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (ic::ImapRemoteMessageState{4, true, true, 12}));
  EXPECT_EQ(ic::parse_qresync_flag_state(fetch("UID 4 FLAGS (\\Seen)")).error(),
            incomplete("QRESYNC SELECT FETCH omitted FLAGS or MODSEQ"));
  EXPECT_EQ(ic::parse_qresync_flag_state(fetch("FLAGS (\\Seen) MODSEQ (1)")).error(),
            incomplete("QRESYNC SELECT FETCH omitted its UID"));
  // The flag has to match as a whole. A keyword that merely begins with `\Seen` doesn't mark the
  // message as read.
  EXPECT_FALSE(ic::parse_qresync_flag_state(fetch("UID 4 FLAGS (\\Seenx) MODSEQ (1)"))->seen);

  ic::QresyncSelectState st;
  // Builds a response code with a number, whatever its name, so that even a code the function
  // ignores can be passed with one.
  auto code = [](std::string name, std::uint64_t n) {
    ic::ResponseCode c;
    c.name = std::move(name);
    c.number = n;
    return std::optional<ic::ResponseCode>(c);
  };
  EXPECT_TRUE(ic::apply_qresync_response_code(st, std::nullopt));
  EXPECT_TRUE(ic::apply_qresync_response_code(st, code("HIGHESTMODSEQ", 100)));
  // The same value twice is no conflict; only a different one is.
  EXPECT_TRUE(ic::apply_qresync_response_code(st, code("HIGHESTMODSEQ", 100)));
  EXPECT_EQ(ic::apply_qresync_response_code(st, code("HIGHESTMODSEQ", 101)).error(),
            incomplete("QRESYNC SELECT returned conflicting HIGHESTMODSEQ"));
  // The rejected 101 must not replace the value that was there before.
  EXPECT_EQ(st.highest_modseq, 100u);
  EXPECT_TRUE(ic::apply_qresync_response_code(st, code("PERMANENTFLAGS", 3)));
  EXPECT_TRUE(ic::apply_qresync_response_code(st, code("UIDVALIDITY", 9)));
  EXPECT_EQ(ic::apply_qresync_response_code(st, code("UIDVALIDITY", 8)).error(),
            incomplete("QRESYNC SELECT returned conflicting UIDVALIDITY"));
  // PERMANENTFLAGS left no trace despite its number, and the refused UIDVALIDITY 8 didn't displace
  // 9. The field in the middle stays unset because no code supplied it.
  EXPECT_EQ(st, (ic::QresyncSelectState{100, std::nullopt, 9}));
}

TEST(ImapSnapshot, KnownUidSetsAndVanishedRanges) {
  // The highest 32-bit UID. A run that ends here has no successor to compare with, so adding one
  // would wrap to 0.
  const std::uint32_t top = 4'294'967'295u;
  // The first list loses its 0 and its second 2, is sorted, and then 1, 2, 3 and 9, 10 join into
  // runs. That set is 10 characters long and passes with `max` 10, while 5 is too small. A set
  // that doesn't fit is given up instead of shortened, and a list without a usable UID gives no
  // set instead of an empty one.
  struct Case {
    std::vector<std::uint32_t> uids;
    std::size_t max;
    std::optional<std::string> want;
  } cases[] = {
      {{9, 3, 1, 2, 0, 7, 10, 2}, 65'536, "1:3,7,9:10"},
      {{9, 3, 1, 2, 0, 7, 10, 2}, 10, "1:3,7,9:10"},
      {{9, 3, 1, 2, 0, 7, 10, 2}, 5, std::nullopt},
      {{0, 0}, 100, std::nullopt},
      {{}, 100, std::nullopt},
      {{5}, 0, std::nullopt},
      {{top}, 100, "4294967295"},
      {{top - 1, top}, 100, "4294967294:4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(ic::format_qresync_known_uid_set(c.uids, c.max), c.want);

  // The ranges may come in any order: 3 lies in 2:3 and 6 in 5:10, while 1 and 11 lie in neither.
  // The result holds known UIDs only, in ascending order.
  EXPECT_EQ(*ic::intersect_vanished_with_known({1, 3, 6, 11}, {{5, 10}, {2, 3}}), (std::vector<std::uint32_t>{3, 6}));
  // A range that starts at 0 or runs backwards rejects the whole answer, even though a valid range
  // comes before it.
  for (auto bad : {ic::UidRange{0, 4}, ic::UidRange{9, 5}})
    EXPECT_EQ(ic::intersect_vanished_with_known({100}, {{1, 2}, bad}).error(),
              incomplete("QRESYNC SELECT returned an invalid VANISHED range"));
}

TEST(ImapSnapshot, NewAndRetriedUidChoice) {
  // The mailbox holds UIDs 1 to 10. With 2, 3, 5 and 7 known, the candidates are 1, 4, 6, 8, 9 and
  // 10.
  std::vector<std::uint32_t> remote(10);
  std::iota(remote.begin(), remote.end(), 1u);
  // The flag in `want` tells that candidates were left over. With floor 2 they are 4, 6, 8, 9 and
  // 10, so a limit of 3 takes 4, 6, 8 and sets it. Without the floor just 8, 9 and 10 lie above 7,
  // which fits exactly. Without a checkpoint the newest three are taken and the flag stays off,
  // although older UIDs remain.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> last;
    std::optional<std::uint32_t> floor;
    std::size_t limit;
    ic::UidSelection want;
  } cases[] = {
      {"no checkpoint takes the newest", std::nullopt, std::nullopt, 3, {{8, 9, 10}, false}},
      {"gap floor fills holes first", 7, 2, 3, {{4, 6, 8}, true}},
      {"without floor only above the last UID", 7, std::nullopt, 3, {{8, 9, 10}, false}},
      {"limit 0 behaves as 1", 7, std::nullopt, 0, {{8}, true}},
  };
  // Past a checkpoint, the walk over an ascending remote list and the
  // search over any other order choose the same UIDs.
  const std::vector<std::uint32_t> shuffled = {6, 1, 10, 3, 8, 2, 9, 5, 7, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ic::select_reconciliation_new_uids(remote, c.last, {2, 3, 5, 7}, c.floor, c.limit), c.want);
    // The first case is left out here, since the two ways are compared only where there is a
    // checkpoint.
    if (c.last) {
      EXPECT_EQ(ic::select_reconciliation_new_uids(shuffled, c.last, {5, 2, 7, 3}, c.floor, c.limit), c.want);
    }
  }
  // Of the retries, 20 and 99 are no longer in the mailbox and 4 is already chosen. That leaves 4,
  // 6, 8 and 9, cut to the three lowest, with the flag set because 9 was left out.
  EXPECT_EQ(ic::merge_reconciliation_retry_uids(remote, true, {{4, 8, 9}, false}, {20, 4, 6, 99}, 3),
            (ic::UidSelection{{4, 6, 8}, true}));
  // With `false` the retries are ignored and the selection passes through unchanged.
  EXPECT_EQ(ic::merge_reconciliation_retry_uids(remote, false, {{4, 8, 9}, false}, {20, 4, 6, 99}, 3),
            (ic::UidSelection{{4, 8, 9}, false}));
  // Takes the highest UIDs but returns them in ascending order, and reports that older ones
  // remain.
  EXPECT_EQ(ic::newest_uid_page({5, 1, 9, 3}, 2), (ic::UidSelection{{5, 9}, true}));
  // A limit of 0 counts as 1 here too, so a page makes progress.
  EXPECT_EQ(ic::newest_uid_page({5, 1}, 0), (ic::UidSelection{{5}, true}));
}

TEST(ImapSnapshot, StatusAndSelectMerge) {
  ic::StatusData status;
  status.messages = 3;
  status.unseen = 1;
  status.uid_next = 9;
  ic::SelectAnswer select;
  // A UIDVALIDITY of 0 counts as absent, and STATUS has none to offer either.
  select.uid_validity = 0;
  EXPECT_EQ(ic::mailbox_state_from_status_and_select("Box", status, select, std::nullopt).error(),
            ic::ImapError::protocol("mailbox Box omitted UIDVALIDITY"));
  status.uid_validity = 5;
  // Both answers now carry a value. Two different ones mean the mailbox was replaced between the
  // commands, so their numbers can't be combined.
  select.uid_validity = 6;
  EXPECT_EQ(ic::mailbox_state_from_status_and_select("Box", status, select, std::nullopt).error(),
            ic::ImapError::protocol("mailbox Box changed UIDVALIDITY during snapshot"));
  select.uid_validity = 5;
  select.highest_modseq = 77;
  // The unseen count passed in wins over the one from STATUS: the last field is 2, not 1.
  EXPECT_EQ(*ic::mailbox_state_from_status_and_select("Box", status, select, 2u),
            (ic::ImapMailboxSnapshot{77, 5, 9, 3, 2}));
  status.unseen.reset();
  // Without a count from the caller, the STATUS answer has to supply it; it isn't assumed to be 0.
  EXPECT_EQ(ic::mailbox_state_from_status_and_select("Box", status, select, std::nullopt).error(),
            ic::ImapError::protocol("STATUS Box omitted UNSEEN"));
}

TEST(ImapSnapshot, CoverageCountsAndTimeLimits) {
  std::vector<std::uint32_t> big(100'000);
  std::iota(big.begin(), big.end(), 1u);
  // Same UIDs in the opposite order: coverage must depend on the contents, not on the order, and
  // stay quick at this size.
  std::vector<std::uint32_t> reversed(big.rbegin(), big.rend());
  EXPECT_TRUE(ic::uid_snapshot_covers(big, reversed));
  // Takes away UID 1, the last element of the reversed list. One absent UID in 100,000 is enough
  // to refuse coverage.
  reversed.pop_back();
  EXPECT_FALSE(ic::uid_snapshot_covers(big, reversed));
  EXPECT_TRUE(ic::uid_snapshot_covers({}, {}));
  std::vector<ic::FetchedMessage> fetched(1);
  fetched[0].uid = 3;
  // A UID requested twice is satisfied by one fetched message.
  EXPECT_TRUE(ic::ensure_fetch_covered({3, 3}, fetched, "mailbox window"));
  EXPECT_EQ(ic::ensure_fetch_covered({3, 4}, fetched, "mailbox window").error(),
            incomplete("UID FETCH omitted requested content in mailbox window; checkpoint withheld"));

  EXPECT_EQ(*ic::complete_uid_total(big), 100'000u);
  // Messages 2 and 3 are unseen. The third also has its flagged field set, which doesn't matter
  // for the count.
  EXPECT_EQ(*ic::complete_flag_unseen_count({{1, true}, {2, false}, {3, false, true}}), 2u);
  EXPECT_EQ(ic::complete_snapshot_timeout(120s, 0), 120s);
  // The base grows with the number of messages: 50,000 add 100 seconds, and 90,000 add 180, which
  // just reaches the ceiling of 300. The largest possible count must land on that ceiling too,
  // without overflowing on the way.
  EXPECT_EQ(ic::complete_snapshot_timeout(120s, 50'000), 220s);
  EXPECT_EQ(ic::complete_snapshot_timeout(120s, 90'000), 300s);
  EXPECT_EQ(ic::complete_snapshot_timeout(120s, UINT64_MAX), 300s);
}

TEST(ImapSnapshot, DeferringTheRestOfAMetadataFetch) {
  // Builds a fetch with the given messages and fallbacks 2 and 8, one on either side of the first
  // deferred UID 7 used below.
  auto with = [](std::vector<std::uint32_t> uids) {
    ic::RecoveredMetadataFetch f;
    for (auto u : uids) f.messages.push_back(ic::FetchedMessage{.uid = u});
    f.fallback_uids = {2, 8};
    return f;
  };
  auto f = with({1, 2, 8});
  // The lowest UID to defer is 7, so everything from there on is dropped: message 8 and fallback 8
  // go, while 1 and 2 stay. The deferred UIDs are gathered from both arguments, sorted, with the
  // repeated 7 kept once.
  EXPECT_TRUE(f.defer_remaining_prefix({7}, {{9, 7}, {12}}));
  EXPECT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.fallback_uids, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(f.deferred_uids, (std::vector<std::uint32_t>{7, 9, 12}));
  auto empty = with({1});
  // Nothing is left to defer, so there is no prefix to cut.
  EXPECT_FALSE(empty.defer_remaining_prefix({}, {}));
  auto below = with({5, 6});
  // The deferred UID 3 lies below both messages, so no prefix would remain. The call declines and
  // leaves the messages as they were.
  EXPECT_FALSE(below.defer_remaining_prefix({3}, {}));
  EXPECT_EQ(below.messages.size(), 2u);
  auto failed = with({1, 2});
  failed.failed_singletons = {4};
  // Messages 1 and 2 would form a valid prefix before 3, but a recorded singleton failure rules
  // out deferring.
  EXPECT_FALSE(failed.defer_remaining_prefix({3}, {}));
}

TEST(ImapSnapshot, FlagSnapshotOverTranscripts) {
  using K = ic::ImapErrorKind;
  // `refused` separates a tagged NO, which is a normal result, from a real error. In the first
  // case the states are sorted by UID, the FETCH without a UID is skipped, and UID 11 without
  // FLAGS counts as neither seen nor flagged. An EXPUNGE or EXISTS in the answer discards the
  // snapshot, because the mailbox changed while it was being read.
  struct Case {
    const char* name;
    std::string server;
    std::optional<ic::ImapError> error;
    bool refused = false;
    std::vector<ic::ImapRemoteMessageState> states{};
  } cases[] = {
      {"sorted states", "* 2 FETCH (UID 9 FLAGS (\\Flagged) MODSEQ (4))\r\n* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n"
                        "* 3 FETCH (FLAGS ())\r\n* 4 FETCH (UID 11)\r\nA1 OK done\r\n",
       std::nullopt, false, {{3, true, false}, {9, false, true, 4}, {11, false, false}}},
      {"expunge mid-way", "* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n* 2 EXPUNGE\r\nA1 OK done\r\n",
       ic::ImapError{"UID FETCH FLAGS snapshot invalidated by a concurrent mailbox change", K::Network}},
      {"arrival", "* 4 EXISTS\r\nA1 OK\r\n",
       ic::ImapError{"UID FETCH FLAGS snapshot invalidated by a concurrent mailbox change", K::Network}},
      {"refused", "A1 NO nope\r\n", std::nullopt, true},
      {"bye", "* BYE off\r\n", ic::ImapError{"UID FETCH FLAGS session closed by the server", K::Network}},
      {"foreign tag", "A9 OK\r\n", ic::ImapError{"UID FETCH FLAGS received an unexpected tagged completion", K::Protocol}},
      {"end of stream", "", ic::ImapError{"UID FETCH FLAGS connection closed", K::Network}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<std::string> written;
    auto s = scripted_session(c.server, false, &written);
    auto r = run_io<ic::ImapResult<ic::FlagSnapshot>>([&]() { return ic::fetch_flag_snapshot(*s, "(UID FLAGS MODSEQ)", 5s); });
    // Checked for the failing cases as well, since the command goes out before any answer is read.
    EXPECT_EQ(*written, "A1 UID FETCH 1:* (UID FLAGS MODSEQ)\r\n");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->refused, c.refused);
    EXPECT_EQ(r->states, c.states);
  }
  // With `true` the stream stays open without delivering anything, unlike the cases above, where
  // it ends after the script. Only the time limit can finish this fetch.
  auto hung = scripted_session("", true);
  auto t = run_io<ic::ImapResult<ic::FlagSnapshot>>([&]() { return ic::fetch_flag_snapshot(*hung, "(UID FLAGS)", 50ms); });
  EXPECT_EQ(t.error(), (ic::ImapError{"UID FETCH FLAGS timed out", K::Network}));
}

TEST(ImapSnapshot, LongAnswersGiveSignsOfLife) {
  // 2,500 flag lines and the completion: a mark after every 1,000 lines.
  std::string flags;
  for (int i = 1; i <= 2'500; ++i) flags += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + " FLAGS ())\r\n";
  int marks = 0;
  auto s = scripted_session(flags + "A1 OK done\r\n", false);
  auto r = run_io<ic::ImapResult<ic::FlagSnapshot>>(
      [&]() { return ic::fetch_flag_snapshot(*s, "(UID FLAGS)", 5s, [&marks] { ++marks; }); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->states.size(), 2'500u);
  EXPECT_EQ(marks, 2);

  // Every SEARCH answer of a UID search is one.
  int searches = 0;
  auto q = scripted_session("* SEARCH 1 2 3\r\n* SEARCH 4\r\nA1 OK done\r\n", false);
  auto found = run_io<ic::ImapResult<std::vector<std::uint32_t>>>([&]() {
    return ic::uid_search(*q, "ALL", 5s, "UID SEARCH ALL timed out", "UID SEARCH ALL", [&searches] { ++searches; });
  });
  ASSERT_TRUE(found) << found.error().message;
  // The UIDs of both SEARCH lines are joined: three from the first and one from the second.
  EXPECT_EQ(found->size(), 4u);
  EXPECT_EQ(searches, 2);
}

// STATUS, the QRESYNC SELECT and the arrival search leave together; the
// answers are read in that order, and whatever the outcome the session
// stops right after the last command's completion (the NOOP behind them
// reads its own).
TEST(ImapSnapshot, QresyncCommandsOverTranscripts) {
  using Kind = ic::QresyncOutcome::Kind;
  using K = ic::ImapErrorKind;
  const std::string status = "* STATUS INBOX (MESSAGES 7 UNSEEN 1 UIDNEXT 9 UIDVALIDITY 7 HIGHESTMODSEQ 90)\r\nA1 OK\r\n";
  const std::string head = "* 7 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 9] n\r\n* OK [HIGHESTMODSEQ 90] h\r\n";
  const std::string changes = "* VANISHED (EARLIER) 2\r\n* 2 FETCH (UID 3 FLAGS (\\Seen) MODSEQ (85))\r\n";
  const std::string select = head + changes + "A2 OK [READ-WRITE] done\r\n";
  const std::string search = "* SEARCH\r\nA3 OK\r\n";
  // The QRESYNC arguments come from the request below: UIDVALIDITY 7, MODSEQ 80 and the known UIDs
  // 1:8. The arrival search starts one above `last_uid`, at 9.
  const std::string wire = "A1 STATUS \"INBOX\" (MESSAGES UNSEEN UIDNEXT UIDVALIDITY HIGHESTMODSEQ)\r\n"
                           "A2 SELECT \"INBOX\" (QRESYNC (7 80 1:8))\r\nA3 UID SEARCH UID 9:*\r\n";
  // Unusable means that QRESYNC gave no result but the session can go on, so it carries no error;
  // Failed carries one. In the case given up mid-way, UID 3 is reported twice with different flags
  // and MODSEQs, yet the rest of that answer and the search must still be read. A3 ahead of A2
  // breaks the order in which the answers are expected and is a protocol error.
  struct Case {
    const char* name;
    std::string server;
    Kind kind;
    std::optional<ic::ImapError> error = std::nullopt;
    std::string mailbox = "INBOX";
  } cases[] = {
      {"all three answered", status + select + search, Kind::Complete},
      {"STATUS refused", "A1 NO no\r\nA2 NO no\r\nA3 BAD no mailbox\r\n", Kind::Unusable},
      {"STATUS of another generation",
       "* STATUS INBOX (MESSAGES 7 UNSEEN 1 UIDNEXT 9 UIDVALIDITY 8 HIGHESTMODSEQ 90)\r\nA1 OK\r\n"
       "* 7 EXISTS\r\n* OK [UIDVALIDITY 8] v\r\nA2 OK\r\n" + search,
       Kind::Unusable},
      {"SELECT refused", status + "A2 NO [NONEXISTENT] gone\r\nA3 BAD no mailbox selected\r\n", Kind::Unusable},
      {"SELECT answer given up mid-way",
       status + head + "* 2 FETCH (UID 3 FLAGS (\\Seen) MODSEQ (85))\r\n* 2 FETCH (UID 3 FLAGS () MODSEQ (86))\r\n" +
           changes + "A2 OK\r\n" + search,
       Kind::Unusable},
      {"STATUS and SELECT disagree",
       status + "* 7 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 10] n\r\n* OK [HIGHESTMODSEQ 90] h\r\nA2 OK\r\n" +
           search,
       Kind::Unusable},
      {"search refused", status + select + "A3 BAD what\r\n", Kind::Failed,
       ic::command_error("QRESYNC arrival UID SEARCH", {ic::ClientFailure::Kind::Bad, "code: None, info: Some(\"what\")"})},
      {"search completed before the SELECT", status + head + "A3 OK\r\nA2 OK\r\n", Kind::Failed,
       ic::ImapError{"QRESYNC SELECT received an unexpected tagged completion", K::Protocol}},
      {"session ends in the SELECT answer", status + head + "* BYE going\r\n", Kind::Failed,
       ic::ImapError{"QRESYNC SELECT session closed", K::Network}},
      // A name sent as a literal waits for each go-ahead: one command at a time.
      {"literal mailbox name", "+ go\r\n" + status + "+ go\r\n" + select + search, Kind::Complete, std::nullopt,
       "Entw\xc3\xbcrfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<std::string> written;
    // The extra A4 line is meant for the NOOP below. If an outcome left part of the three answers
    // unread, the NOOP would meet that first.
    auto s = scripted_session(c.server + "A4 OK noop\r\n", false, &written);
    ic::ReconcileMailboxRequest r;
    r.condstore_base = 80;
    r.mailbox = c.mailbox;
    r.uid_validity = 7;
    r.last_uid = 8;
    r.known_uids = {1, 2, 3, 4, 5, 6, 7, 8};
    r.items = "(UID FLAGS)";
    // The same UIDs as `r.known_uids`, already formatted as a set for the SELECT.
    const std::string known = "1:8";
    auto out = run_io<ic::QresyncOutcome>([&]() { return ic::try_qresync_reconciliation(*s, r, known, true); });
    EXPECT_EQ(out.kind, c.kind);
    if (c.error) {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, *c.error);
      // The NOOP is skipped where an error is expected, because those sessions may have ended or
      // be out of step.
      continue;
    }
    // A literal name puts its length and content on the wire separately, so the expected text fits
    // the quoted name only.
    if (c.mailbox == "INBOX") {
      EXPECT_EQ(*written, wire);
    }
    using Noop = ic::ClientResult<ic::StatusResponse>;
    auto noop = run_io<Noop>([&]() -> asio::awaitable<Noop> { co_return co_await s->run(ic::CommandLine("NOOP")); });
    EXPECT_TRUE(noop) << noop.error().cause();
    if (c.kind != Kind::Complete) continue;
    // Known UIDs 1 to 8 without the vanished 2 leave seven, which agrees with MESSAGES 7 and
    // EXISTS 7. The arrival search added none.
    EXPECT_EQ(out.result.remote_uids, (std::vector<std::uint32_t>{1, 3, 4, 5, 6, 7, 8}));
    // Just the message changed since MODSEQ 80 is reported, with its new MODSEQ 85.
    EXPECT_EQ(out.result.flag_changes, (std::vector<ic::ImapRemoteMessageState>{{3, true, false, 85}}));
    EXPECT_EQ(out.result.state.uid_next, 9u);
  }
}

}  // namespace
