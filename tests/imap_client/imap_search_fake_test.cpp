// The search of one mailbox against a scripted server: criteria that would
// inject a command, the result bound, and the recovery of a page whose
// metadata fetch failed.
#include <filesystem>
#include <numeric>

#include "core/imap_client/mailbox_search.h"
#include "core/imap_client/metadata_fetch.h"
#include "support/imap_fake_mailbox.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::FakeImapServer;
using pimo::test::FakeMailbox;
using pimo::test::run_io;

namespace {

using K = ic::ImapErrorKind;

// Both ends are included: range(11, 30) has 30 - 11 + 1 = 20 elements.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

class ImapSearchFakeTest : public pimo::test::PeersTest {
 protected:
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  ic::ImapResult<ic::MailboxSearchPage> search(const FakeImapServer& server, std::string criteria,
                                               std::vector<std::string> controls = {}, std::size_t limit = 100) {
    ic::MailboxSearchRequest r;
    r.connection = {"127.0.0.1", server.port(), false, false, "alice", "pw"};
    r.mailbox = "INBOX";
    r.criteria = std::move(criteria);
    r.negative_controls = std::move(controls);
    r.fetch_items = std::string(ic::kSyncMetadataItems);
    r.limit = limit;
    return run_io<ic::ImapResult<ic::MailboxSearchPage>>([&]() { return ic::fetch_mailbox_search_page(r); });
  }
  // Keeps the order of the page, so comparing with range() checks the ascending order as well as
  // the content.
  static std::vector<std::uint32_t> uids_of(const ic::MailboxSearchPage& page) {
    std::vector<std::uint32_t> out;
    for (const auto& m : page.messages) out.push_back(m.uid);
    return out;
  }
};

TEST_F(ImapSearchFakeTest, CriteriaWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  FakeMailbox box;
  box.uids = range(1, 3);
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  // The NUL case gives its length, 9 + 1 + 1 = 11 bytes, because a string built from the bare
  // literal would stop at the NUL and be harmless.
  struct Case {
    const char* name;
    std::string criteria;
    std::vector<std::string> controls;
    std::string prefix;
  } cases[] = {
      {"CR LF and a second command", "SUBJECT x\r\nA9 DELETE INBOX", {}, "mail search UID SEARCH failed: validate: "},
      {"a lone LF", "SUBJECT x\nA9 EXPUNGE", {}, "mail search UID SEARCH failed: validate: "},
      {"NUL", std::string("SUBJECT x\0y", 11), {}, "mail search UID SEARCH failed: validate: "},
      {"a negative control", "SUBJECT x", {"SUBJECT y\r\nA9 DELETE INBOX"}, "mail search negative control failed: validate: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = search(server, c.criteria, c.controls);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::Protocol);
    // The prefix tells which of the two was refused, the criteria or a negative control.
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
  }
  // Zero connections across all cases shows that validation comes before connecting, so not even a
  // login was sent.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ImapSearchFakeTest, ResultBoundAndEmptyResult) {
  // The bound is inclusive: 250,000 matches still give a page, and one more fails the whole search
  // instead of cutting the result short.
  struct Case {
    const char* name;
    std::uint32_t messages;
    std::optional<ic::ImapError> error;
    std::size_t page;
  } cases[] = {
      {"exactly 250,000 matches", 250'000, std::nullopt, 100},
      {"250,001 matches", 250'001, ic::ImapError::protocol("mail search exceeded the 250000-UID safety bound"), 0},
      {"no match", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMailbox box;
    if (c.messages) box.uids = range(1, c.messages);
    FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
    // Blank criteria must turn into a search for ALL, which is checked in the recorded commands
    // below.
    auto r = search(server, "  ");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->total_matches, c.messages);
    EXPECT_EQ(r->messages.size(), c.page);
    EXPECT_EQ(r->uid_validity, 7u);
    // The page takes the highest UIDs first. With 250,000 matches and a limit of 100 it holds
    // 249,901 to 250,000, so the next page starts at 249,900. Without matches there is no cursor.
    if (c.messages) EXPECT_EQ(r->next_max_uid, std::optional<std::uint32_t>(c.messages - 100));
    else EXPECT_FALSE(r->next_max_uid);
    auto commands = pimo::test::fake_commands(server);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "UID SEARCH ALL"), commands.end());
  }
}

TEST_F(ImapSearchFakeTest, NegativeControlThatMatchesStopsTheSearch) {
  FakeMailbox box;
  box.uids = range(1, 4);
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  // A negative control is a criterion that must match nothing. The first one passes; "ALL" matches
  // four messages and stands in for a server that ignores what it is asked.
  auto r = search(server, "ALL", {"SUBJECT never-there", "ALL"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ic::ImapError::protocol("IMAP server ignored a textual search criterion"));
  auto commands = pimo::test::fake_commands(server);
  // The two searches are the two controls, so the real criteria were never sent after the second
  // one matched.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.starts_with("UID SEARCH"); }),
            2);
  // The session is still closed in an orderly way after the refusal.
  EXPECT_EQ(commands.back(), "LOGOUT");
}

TEST_F(ImapSearchFakeTest, FailedPageFetchIsRecoveredWithoutGaps) {
  FakeMailbox poisoned;
  poisoned.uids = range(1, 30);
  // UID 12 lies inside the page of the newest 20, UIDs 11 to 30, so the fetch of the whole page
  // fails and has to be recovered.
  poisoned.poisoned_uid = 12;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(poisoned));
  auto r = search(server, "ALL", {}, 20);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(uids_of(*r), range(11, 30));
  // UID 12 is in the page like its neighbours and is also reported as having needed the fallback.
  // The cursor is the same as without a failure: 11 - 1 = 10.
  EXPECT_EQ(r->fallback_uids, std::vector<std::uint32_t>{12});
  EXPECT_EQ(r->next_max_uid, std::optional<std::uint32_t>(10));
  EXPECT_EQ(r->total_matches, 30u);

  // A recovery page that finds the mailbox renumbered ends the search.
  FakeMailbox renumbered;
  renumbered.uids = range(1, 5);
  // The failing fetch forces the recovery, which then meets UIDVALIDITY 8 where the search began
  // with 7. UIDs found under the old value mean nothing under the new one.
  renumbered.fetch_always_fails = true;
  renumbered.later_uid_validity = 8;
  FakeImapServer moved(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(renumbered));
  auto changed = search(moved, "ALL");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, K::TargetChanged) << changed.error().message;

  // A message that cannot be fetched even alone withholds the cursor.
  FakeMailbox omitted;
  omitted.uids = range(1, 5);
  // The other four messages are not returned as a partial page: a cursor below them would move
  // past UID 3 and it would never be listed.
  omitted.omitted_uid = 3;
  FakeImapServer missing(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(omitted));
  auto gap = search(missing, "ALL");
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), (ic::ImapError{"UID FETCH omitted requested content in mail search page; cursor withheld",
                                        K::IncompleteSnapshot}));
}

}  // namespace
