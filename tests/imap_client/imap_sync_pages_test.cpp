// The newest window, history pages and the QRESYNC fallback against a
// scripted server: the commands sent and the answers built from them.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/imap_client/mailbox_pages.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/reconciliation.h"
#include "support/imap_fake_mailbox.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::FakeImapServer;
using pimo::test::FakeMailbox;
using pimo::test::run_io;

namespace {

// Runs the newest window, history pages and reconciliation against an in-process server scripted
// from a `FakeMailbox`, and compares results and commands exactly. The `window` and `history`
// helpers start a server of their own for a call, run the request through `run_io` and copy the
// received commands out before the server is destroyed. Changing one field of the mailbox is
// enough to make the script misbehave in one way. The tests therefore cover answers that a real
// server would rarely give.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v;
  for (auto u = from; u <= to; ++u) v.push_back(u);
  return v;
}

// Builds the comma-separated UID set of an expected fetch: 1, 2, 3 becomes "1,2,3", and an empty
// list becomes an empty string.
std::string joined(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (auto u : uids) out += (out.empty() ? "" : ",") + std::to_string(u);
  return out;
}

// Keeps the order of the messages, so comparing with `range` also proves that they come in
// ascending order.
std::vector<std::uint32_t> uids_of(const std::vector<ic::FetchedMessage>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

class SyncPagesTest : public pimo::test::PeersTest {
 protected:
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  // Takes the running server because the port is known only once it exists.
  ic::ImapConnectionRequest connection(const FakeImapServer& s) {
    return {"127.0.0.1", s.port(), false, false, "alice", "pw"};
  }
  // The mailbox is taken by value and moved into the script, so a caller can use its own copy for
  // several runs. `commands` is overwritten, not appended to, and holds the last run alone.
  ic::ImapResult<ic::MailboxWindow> window(FakeMailbox box, std::size_t limit, std::vector<std::string>* commands) {
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(std::move(box)));
    ic::MailboxWindowRequest r{"a", connection(server), "INBOX", "ALL", limit, std::string(ic::kSyncMetadataItems)};
    auto out = run_io<ic::ImapResult<ic::MailboxWindow>>([&]() { return ic::fetch_newest_mailbox_window(r); });
    *commands = pimo::test::fake_commands(server);
    return out;
  }
  // Like `window`, with a server of its own for the call. `cursor` is exclusive: the page holds
  // UIDs below it.
  ic::ImapResult<ic::HistoryPage> history(FakeMailbox box, std::uint32_t cursor, std::size_t limit,
                                          std::vector<std::string>* commands) {
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(std::move(box)));
    ic::HistoryPageRequest r;
    r.account_id = "a";
    r.connection = connection(server);
    r.mailbox = "INBOX";
    r.cursor = cursor;
    r.limit = limit;
    r.items = std::string(ic::kSyncMetadataItems);
    auto out = run_io<ic::ImapResult<ic::HistoryPage>>([&]() { return ic::fetch_mailbox_before_uid(r); });
    *commands = pimo::test::fake_commands(server);
    return out;
  }
};

TEST_F(SyncPagesTest, WindowChunksItsFetchAndChecksItsAnswers) {
  const std::string items(ic::kSyncMetadataItems);
  FakeMailbox box;
  // 26 UIDs are one more than the chunk of 25 and so force a second fetch.
  box.uids = range(1, 26);
  std::vector<std::string> commands;
  auto w = window(box, 50, &commands);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(uids_of(w->messages), range(1, 26));
  // In the expected state, 27 is one past the highest UID and 26 is the number of messages in the
  // box.
  EXPECT_EQ(w->state, (ic::ImapMailboxSnapshot{90, 7, 27, 26, 0}));
  ASSERT_GE(commands.size(), 5u);
  std::vector<std::string> tail(commands.end() - 6, commands.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SELECT \"INBOX\"", "UID SEARCH ALL", "UID FETCH " + joined(range(1, 25)) + " " + items,
                                            "UID FETCH 26 " + items, "NOOP", "LOGOUT"}));

  // One broken server answer with the complete error it must cause. Comparing the whole error
  // covers its kind as well as its text.
  struct Failure {
    const char* name;
    FakeMailbox box;
    ic::ImapError error;
  };
  FakeMailbox no_unseen = box;
  no_unseen.status_unseen = false;
  // UID 20 falls in the first chunk. The search reports it but the fetch leaves it out, and a
  // partial window must not pass for a complete one.
  FakeMailbox omitted = box;
  omitted.omitted_uid = 20;
  Failure failures[] = {
      {"STATUS without UNSEEN", no_unseen, ic::ImapError::protocol("STATUS INBOX omitted UNSEEN")},
      {"a window UID left out", omitted,
       {"UID FETCH omitted requested content in mailbox window; checkpoint withheld",
        ic::ImapErrorKind::IncompleteSnapshot}},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    auto failed = window(f.box, 50, &commands);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), f.error);
    // A failed window ends the session without a LOGOUT, unlike the successful run above.
    EXPECT_TRUE(std::find(commands.begin(), commands.end(), "LOGOUT") == commands.end());
  }
}

TEST_F(SyncPagesTest, LargeMailboxHistorySearchesWideningWindows) {
  FakeMailbox box;
  box.uids = range(1, 30'000);
  std::vector<std::string> commands;
  // The windows grow from 4,096 to 16,384 and then 65,536 UIDs. The first two, down to 79,520, lie
  // above the highest UID 30,000 and find nothing. The third, 13,984 to 79,519, holds more than
  // the 50 wanted, so the search stops there.
  auto page = history(box, 100'000, 50, &commands);
  ASSERT_TRUE(page) << page.error().message;
  std::vector<std::string> searches;
  std::copy_if(commands.begin(), commands.end(), std::back_inserter(searches),
               [](const std::string& c) { return c.starts_with("UID SEARCH"); });
  EXPECT_EQ(searches, (std::vector<std::string>{"UID SEARCH UID 95904:99999", "UID SEARCH UID 79520:95903",
                                                "UID SEARCH UID 13984:79519"}));
  EXPECT_EQ(uids_of(page->messages), range(29'951, 30'000));
  EXPECT_TRUE(page->has_more);
  // The lowest UID of the page, as cursors are exclusive.
  EXPECT_EQ(page->next_cursor, 29'951u);
  EXPECT_EQ(page->exists, 30'000u);

  // Four windows without a full page: more history below the fourth.
  auto far = history(box, 1'000'000, 50, &commands);
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_TRUE(far->messages.empty());
  EXPECT_TRUE(far->has_more);
  // The four windows cover 4,096 + 16,384 + 65,536 + 65,536 = 151,552 UIDs, and 999,999 - 151,552
  // + 1 = 848,448. An empty page still moves the cursor, so a caller gets on by asking again.
  EXPECT_EQ(far->next_cursor, 848'448u);
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.starts_with("UID SEARCH"); }),
            4);
  // `high` is the inclusive upper end and `index` the number of windows already searched. The
  // lower end stops at 1, as 13,983 with index 3 shows. Index 4 or a `high` of 0 gives no window.
  struct Window {
    std::uint32_t high;
    std::size_t index;
    std::optional<ic::UidWindow> window;
  } windows[] = {{99'999, 0, ic::UidWindow{95'904, 99'999}}, {95'903, 1, ic::UidWindow{79'520, 95'903}},
                 {79'519, 2, ic::UidWindow{13'984, 79'519}}, {913'983, 3, ic::UidWindow{848'448, 913'983}},
                 {13'983, 3, ic::UidWindow{1, 13'983}},      {10, 0, ic::UidWindow{1, 10}},
                 {10, 4, std::nullopt},                        {0, 0, std::nullopt}};
  for (const auto& w : windows) EXPECT_EQ(ic::history_window(w.high, w.index), w.window) << w.high << " " << w.index;
}

TEST_F(SyncPagesTest, RefusedQresyncSelectFallsBackToAFullSnapshotOnANewSession) {
  FakeMailbox box;
  box.uids = range(1, 10);
  // The script answers NO to the SELECT with QRESYNC parameters, which must lead to the slower way
  // and not to an error.
  box.qresync_select_no = true;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  ic::ReconcileMailboxRequest r;
  // Together with the UIDVALIDITY 7 and the known UIDs 1 to 8, this base makes up the parameters
  // "(7 80 1:8)" checked below.
  r.condstore_base = 80;
  r.account_id = "a";
  r.connection = connection(server);
  r.mailbox = "INBOX";
  r.uid_validity = 7;
  r.last_uid = 8;
  r.known_uids = range(1, 8);
  r.items = std::string(ic::kSyncMetadataItems);
  auto snapshot = run_io<ic::ImapResult<ic::RemoteMailboxSnapshot>>([&]() { return ic::reconcile_mailbox(r); });
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(snapshot->presence_complete);
  EXPECT_EQ(snapshot->present_uids, range(1, 10));
  // The fallback lists all ten UIDs but still fetches just those above the last UID 8.
  EXPECT_EQ(uids_of(snapshot->fetched), (std::vector<std::uint32_t>{9, 10}));
  EXPECT_EQ(server.connections(), 2);
  auto commands = pimo::test::fake_commands(server);
  // Gives the index of the first match, or the size of the list if there is none. A missing
  // command thus counts as past the end and cannot come before another.
  auto at = [&](const std::string& prefix) {
    return std::find_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(prefix); }) -
           commands.begin();
  };
  EXPECT_LT(at("SELECT \"INBOX\" (QRESYNC (7 80 1:8))"), at("LOGOUT"));
  // The first LOGOUT closes the refused session, so the full search must come after it, on the
  // second connection.
  EXPECT_LT(at("LOGOUT"), at("UID SEARCH ALL"));
}

}  // namespace
