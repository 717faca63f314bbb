// The bounded metadata recovery: splitting, the reduced single retry, the
// classes that end it, the attempt budget and deferral, first over a
// scripted page runner, then over fresh sessions of a scripted server.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/imap_client/mailbox_pages.h"
#include "core/imap_client/metadata_fetch.h"
#include "support/imap_fake_mailbox.h"
#include "support/peers.h"

namespace ic = pimo::imap_client;
using pimo::test::FakeImapServer;
using pimo::test::run_io;

namespace {

constexpr const char* kItems = "(UID FLAGS BODYSTRUCTURE RFC822.SIZE)";

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v;
  for (auto u = from; u <= to; ++u) v.push_back(u);
  return v;
}

// A page answers or fails by its UIDs and items; every page is recorded.
using PageRule = std::function<std::optional<ic::ImapError>(const std::vector<std::uint32_t>&, const std::string&)>;

struct Run {
  ic::ImapResult<ic::RecoveredMetadataFetch> result;
  std::vector<ic::MetadataRecoveryPageRequest> pages;
};

Run recover(std::vector<std::uint32_t> uids, PageRule rule, bool allow_deferral, std::string items = kItems,
            bool duplicate = false) {
  Run run{std::unexpected(ic::ImapError::network("not run")), {}};
  auto* pages = &run.pages;
  ic::RecoveryPageRunner runner = [pages, rule, duplicate](ic::MetadataRecoveryPageRequest page)
      -> boost::asio::awaitable<ic::ImapResult<std::vector<ic::FetchedMessage>>> {
    pages->push_back(page);
    if (auto e = rule(page.uids, page.items)) co_return std::unexpected(*e);
    std::vector<ic::FetchedMessage> out;
    for (auto uid : page.uids) {
      ic::FetchedMessage m;
      m.uid = uid;
      m.raw = "Subject: " + std::to_string(uid) + "\r\n\r\n";
      out.push_back(m);
      if (duplicate) out.push_back(m);
    }
    co_return out;
  };
  ic::MetadataRecoveryRequest request;
  request.mailbox = "INBOX";
  request.expected_uid_validity = 7;
  request.uids = std::move(uids);
  request.items = std::move(items);
  request.allow_deferral = allow_deferral;
  run.result = run_io<ic::ImapResult<ic::RecoveredMetadataFetch>>(
      [&]() { return ic::recover_metadata_uid_fetches(request, runner); });
  return run;
}

bool holds(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

std::vector<std::uint32_t> uids_of(const std::vector<ic::FetchedMessage>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

const ic::ImapError kBroken = ic::ImapError::protocol("UID FETCH stream failed: no response: broken");

TEST(MetadataRecovery, IsolatesOneBrokenMessageByHalving) {
  // UID 13 fails whenever BODYSTRUCTURE is asked for.
  auto r = recover(range(1, 20), [](const auto& uids, const std::string& items) -> std::optional<ic::ImapError> {
    if (holds(uids, 13) && items.find("BODYSTRUCTURE") != std::string::npos) return kBroken;
    return std::nullopt;
  }, false);
  ASSERT_TRUE(r.result) << r.result.error().message;
  EXPECT_EQ(uids_of(r.result->messages), range(1, 20));
  EXPECT_EQ(r.result->fallback_uids, std::vector<std::uint32_t>{13});
  EXPECT_TRUE(r.result->failed_singletons.empty());
  std::vector<std::vector<std::uint32_t>> asked;
  for (const auto& p : r.pages) asked.push_back(p.uids);
  std::vector<std::vector<std::uint32_t>> expected{range(1, 20), range(1, 10),  range(11, 20), range(11, 15),
                                                   range(11, 12), range(13, 15), {13},          {13},
                                                   range(14, 15), range(16, 20)};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(r.pages[7].items, "(UID FLAGS RFC822.SIZE)");  // the single retry without BODYSTRUCTURE
  EXPECT_EQ(r.pages[6].items, kItems);
}

TEST(MetadataRecovery, SingleFailureWithoutBodyStructureIsUnavailableAtOnce) {
  auto r = recover(range(1, 4), [](const auto& uids, const auto&) -> std::optional<ic::ImapError> {
    if (holds(uids, 3)) return kBroken;
    return std::nullopt;
  }, false, "(UID FLAGS RFC822.SIZE)");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(uids_of(r.result->messages), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(r.result->failed_singletons, std::vector<std::uint32_t>{3});
  EXPECT_EQ(std::count_if(r.pages.begin(), r.pages.end(), [](const auto& p) { return p.uids == std::vector<std::uint32_t>{3}; }), 1);
}

TEST(MetadataRecovery, ClassesThatEndTheRecoveryAtOnce) {
  struct Case {
    ic::ImapErrorKind kind;
    bool ends;
  } cases[] = {{ic::ImapErrorKind::AuthDenied, true},        {ic::ImapErrorKind::TargetChanged, true},
               {ic::ImapErrorKind::ImapDisabled, true},      {ic::ImapErrorKind::Network, false},
               {ic::ImapErrorKind::IncompleteSnapshot, false}, {ic::ImapErrorKind::Protocol, false},
               {ic::ImapErrorKind::UnsupportedMutation, false}, {ic::ImapErrorKind::LocalStorage, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ic::kind_name(c.kind)));
    // Only the second page fails with the class.
    int page = 0;
    auto r = recover(range(1, 8), [&page, &c](const auto&, const auto&) -> std::optional<ic::ImapError> {
      if (++page == 1 || page == 2) return ic::ImapError{"page failed", c.kind};
      return std::nullopt;
    }, false);
    if (c.ends) {
      ASSERT_FALSE(r.result);
      EXPECT_EQ(r.result.error(), (ic::ImapError{"page failed", c.kind}));
      EXPECT_EQ(r.pages.size(), 1u);
    } else {
      ASSERT_TRUE(r.result) << r.result.error().message;
      EXPECT_EQ(uids_of(r.result->messages), range(1, 8));
    }
  }
}

// Multi-UID fetches that reach UID 20 or above fail; single UIDs pass, so
// the budget runs out long before everything was isolated.
std::optional<ic::ImapError> big_fetches_fail(const std::vector<std::uint32_t>& uids, const std::string&) {
  if (uids.size() > 1 && uids.back() >= 20) return kBroken;
  return std::nullopt;
}

TEST(MetadataRecovery, SpentBudgetDefersAContiguousPrefixOnlyWhenAllowed) {
  auto deferred = recover(range(1, 64), big_fetches_fail, true);
  ASSERT_TRUE(deferred.result) << deferred.result.error().message;
  EXPECT_EQ(deferred.pages.size(), ic::kMetadataRecoveryAttempts);
  const auto& d = *deferred.result;
  ASSERT_FALSE(d.deferred_uids.empty());
  std::uint32_t low = d.deferred_uids.front();
  EXPECT_EQ(uids_of(d.messages), range(1, low - 1));  // every UID below the first deferred one, nothing above
  EXPECT_EQ(d.deferred_uids, range(low, 64));
  EXPECT_TRUE(std::all_of(d.fallback_uids.begin(), d.fallback_uids.end(), [low](auto u) { return u < low; }));

  auto refused = recover(range(1, 64), big_fetches_fail, false);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error(), kBroken);

  // One UID already unavailable: no deferral even when allowed.
  auto unavailable = recover(range(1, 64), [](const auto& uids, const auto& items) -> std::optional<ic::ImapError> {
    if (holds(uids, 2)) return kBroken;
    return big_fetches_fail(uids, items);
  }, true, "(UID FLAGS RFC822.SIZE)");
  ASSERT_FALSE(unavailable.result);
  EXPECT_EQ(unavailable.pages.size(), ic::kMetadataRecoveryAttempts);
}

TEST(MetadataRecovery, DuplicateAnswersLeaveOneMessagePerUid) {
  auto r = recover({5, 3, 4}, [](const auto&, const auto&) { return std::optional<ic::ImapError>{}; }, false, kItems,
                   true);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(uids_of(r.result->messages), (std::vector<std::uint32_t>{3, 4, 5}));
}

TEST(MetadataRecovery, BodyStructureRemoval) {
  EXPECT_EQ(ic::without_body_structure(ic::kSyncMetadataItems).find("BODYSTRUCTURE"), std::string::npos);
  EXPECT_EQ(ic::without_body_structure("(UID BODYSTRUCTURE)"), "(UID)");
  EXPECT_EQ(ic::without_body_structure("(UID FLAGS)"), "(UID FLAGS)");
}

// Over a scripted server: each recovery page is a session of its own.
class MetadataRecoveryServer : public pimo::test::PeersTest {
 protected:
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  ic::ImapResult<ic::HistoryPage> history(FakeImapServer& server) {
    ic::HistoryPageRequest r;
    r.account_id = "a";
    r.connection = {"127.0.0.1", server.port(), false, false, "alice", "pw"};
    r.mailbox = "INBOX";
    r.limit = 30;
    r.items = std::string(ic::kSyncMetadataItems);
    return run_io<ic::ImapResult<ic::HistoryPage>>([&]() { return ic::fetch_mailbox_before_uid(r); });
  }
};

TEST_F(MetadataRecoveryServer, PagesOnFreshSessionsReduceTheBrokenMessage) {
  pimo::test::FakeMailbox box;
  box.uids = range(1, 30);
  box.poisoned_uid = 13;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  auto page = history(server);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->reduced_uids, std::vector<std::uint32_t>{13});
  EXPECT_TRUE(page->unavailable_uids.empty());
  EXPECT_EQ(uids_of(page->messages), range(1, 30));
  EXPECT_GT(server.connections(), 2);
  auto commands = pimo::test::fake_commands(server);
  std::string reduced = "UID FETCH 13 " + ic::without_body_structure(ic::kSyncMetadataItems);
  EXPECT_TRUE(std::find(commands.begin(), commands.end(), reduced) != commands.end());
}

TEST_F(MetadataRecoveryServer, ChangedUidValidityEndsTheRecovery) {
  pimo::test::FakeMailbox box;
  box.uids = range(1, 30);
  box.poisoned_uid = 13;
  box.later_uid_validity = 8;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  auto page = history(server);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(),
            (ic::ImapError{"metadata recovery mailbox changed UIDVALIDITY", ic::ImapErrorKind::TargetChanged}));
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
