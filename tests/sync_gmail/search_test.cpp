// One page of a remote Gmail search: the list request it sends, the page it
// stores and answers (through "pimo-core-cli gmail-probe search" and in
// process), its time limit, and the pages whose metadata is incomplete.
#include "core/sync_gmail/search.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/sync_gmail/api.h"
#include "sync_gmail/gmail_pages_fixture.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using sync_gmail::SearchPageResult;
using sync_types::SyncError;

TEST(GmailSearchUrl, SpamTrashFlagPageSizeAndEncoding) {
  struct Flag {
    const char* query;
    bool include;
  };
  for (const Flag& f : {Flag{"", false}, Flag{"IN:TRASH report", true}, Flag{"x -in:spam", true},
                        Flag{"in:anywhere", true}, Flag{"spam", false}, Flag{"in:inbox", false}}) {
    // The operator is matched in any letter case and also when negated, so "IN:TRASH report" and
    // "x -in:spam" both set the flag. The bare word "spam" is ordinary search text, and "in:inbox"
    // names a folder that needs no flag.
    EXPECT_EQ(sync_gmail::search_includes_spam_trash(f.query), f.include) << f.query;
  }
  sync_gmail::api::GmailApi api;
  api.api_base = "https://g/gmail/v1/";
  // The limit is held between 1 and 100: 0 becomes 1 here and 250 becomes 100 below, while 37
  // passes unchanged. An empty page token counts as none, so no pageToken parameter is added, and
  // the slash that ends the base is not doubled.
  EXPECT_EQ(sync_gmail::gmail_search_list_url(api, "", std::string(), 0),
            "https://g/gmail/v1/users/me/messages?maxResults=1&includeSpamTrash=false&q=");
  EXPECT_EQ(sync_gmail::gmail_search_list_url(api, "a b&c", std::string("t/1="), 250),
            "https://g/gmail/v1/users/me/messages?maxResults=100&includeSpamTrash=false&q=a%20b%26c&pageToken=t%2F1%3D");
  EXPECT_EQ(sync_gmail::gmail_search_list_url(api, "x", std::nullopt, 37),
            "https://g/gmail/v1/users/me/messages?maxResults=37&includeSpamTrash=false&q=x");
}

class GmailSearchTest : public test::GmailPagesTest {
 protected:
  // The variable belongs to the whole process, so it would outlast the test that set it. Clearing
  // it here also covers a test that left early on a failed assertion.
  void TearDown() override {
    ::unsetenv("PIMO_TEST_GMAIL_SEARCH_DEADLINE_MS");
    test::GmailPagesTest::TearDown();
  }
  // Searches in process, so that a test can look at the typed page or error and not only at a
  // printed line. It asks for the first page, with a limit long enough not to matter here.
  SearchPageResult search(const std::string& query, std::uint64_t limit) {
    return run<SearchPageResult>([id = account_id(), query, limit]() -> asio::awaitable<SearchPageResult> {
      co_return co_await sync_gmail::search_remote(id, query, std::nullopt, limit, std::chrono::seconds(45));
    });
  }
};

TEST_F(GmailSearchTest, ProbeSendsThePageAndStoresItsHits) {
  add_messages({"t1", "t2"}, {"TRASH"});
  // The Inbox message must show up neither in the answer nor in the table. A null pageToken must
  // add no parameter to the request, and the limit of 250 must go out as 100.
  add_messages({"i1"}, {"INBOX"}, 1'760'000'000'000);
  auto answer = probe("search", {{"accountId", account_id()}, {"query", "in:trash x"}, {"pageToken", nullptr},
                                 {"limit", 250}});
  ASSERT_EQ(answer["ok"], true) << last_probe_line_;
  EXPECT_EQ(last_probe_line_,
            R"({"data":{"messageIds":["t1","t2"],"nextPageToken":null,"resultSizeEstimate":2},"ok":true})");
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "maxResults=100&includeSpamTrash=true&q=in%3Atrash%20x");
  EXPECT_EQ(column("SELECT message_id FROM mail_messages ORDER BY message_id"),
            (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(GmailSearchTest, ProbeReportsRateLimitAfterStoringTheRest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back("r" + std::to_string(10 + i));
  add_messages(ids, {"INBOX"});
  // Of the ids r10 to r29 two fail, so 18 rows are stored. The answer names only the rate limit,
  // while the retry table keeps a row with its own error class for both ids.
  part_rule("r12", 429);
  part_rule("r15", 500);
  auto answer = probe("search", {{"accountId", account_id()}, {"query", "from:bob"}, {"limit", 20}});
  EXPECT_EQ(last_probe_line_, R"({"error":{"kind":"rateLimited","message":"rate limited"},"ok":false})");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "18");
  EXPECT_EQ(column("SELECT message_id || ' ' || error_class || ' ' || source_kind || ' ' || folder_key "
                   "FROM gmail_metadata_retry ORDER BY message_id"),
            (std::vector<std::string>{"r12 rate_limited search all", "r15 network search all"}));
}

TEST_F(GmailSearchTest, ProbeDeadlineStopsAStalledPage) {
  add_messages({"d1"}, {"INBOX"});
  test::GoogleRule stall;
  stall.method = "GET";
  stall.path = "/gmail/v1/users/me/messages";
  // The delay of 30 seconds is longer than the 28 seconds allowed below, so a run within that
  // bound cannot have waited for the answer.
  stall.delay_ms = 30'000;
  stall.body = nlohmann::json{{"messages", {{{"id", "d1"}}}}};
  peers().google_rule(stall);
  // Long enough for the tool to start and get a token under load.
  ::setenv("PIMO_TEST_GMAIL_SEARCH_DEADLINE_MS", "5000", 1);
  const auto started = std::chrono::steady_clock::now();
  probe("search", {{"accountId", account_id()}, {"query", "x"}, {"limit", 5}});
  EXPECT_EQ(last_probe_line_,
            R"({"error":{"kind":"network","message":"network: provider search page deadline exceeded"},"ok":false})");
  // The tool ended without waiting for the stalled answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(28));
  EXPECT_EQ(list_requests().size(), 1u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "0");
}

TEST_F(GmailSearchTest, GoneHitsAreLeftOutAndUndecodablePagesFail) {
  add_messages({"g1", "g2", "g3"}, {"INBOX"});
  // g2 is stored beforehand so that its 404 has a row to remove.
  exec("INSERT INTO mail_messages (account_id, message_id, thread_id, folder, internal_ts, updated_at_ms) "
       "VALUES ('" + account_id() + "', 'g2', 't-g2', 'inbox', 1, 1)");
  part_rule("g2", 404);
  auto page = search("bob", 10);
  ASSERT_TRUE(page.has_value()) << page.error().debug_message();
  EXPECT_EQ(page->message_ids, (std::vector<std::string>{"g1", "g3"}));
  // The estimate is passed on as the server gave it: it stays 3 although only two ids are
  // returned.
  EXPECT_EQ(page->result_size_estimate, 3u);
  EXPECT_EQ(column("SELECT message_id FROM mail_messages ORDER BY message_id"),
            (std::vector<std::string>{"g1", "g3"}));

  test::GoogleRule twice;
  twice.path = "/gmail/v1/users/me/messages";
  // The body is given as text because a json object cannot hold the same key twice.
  twice.body = nlohmann::json(R"({"nextPageToken":"a","nextPageToken":"b"})");
  peers().google_rule(twice);
  auto broken = search("bob", 10);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), SyncError::Kind::Parse);
  EXPECT_TRUE(broken.error().payload().starts_with("search list: ")) << broken.error().payload();

  test::GoogleRule empty;
  empty.path = "/gmail/v1/users/me/messages";
  empty.body = nlohmann::json{{"resultSizeEstimate", 4}, {"nextPageToken", ""}};
  peers().google_rule(empty);
  // The first search of this test already fetched metadata, so the requests checked below have to
  // start from here. A page without hits leaves nothing to fetch, and its empty token is answered
  // as no next page.
  mark();
  auto none = search("nothing", 10);
  ASSERT_TRUE(none.has_value()) << none.error().debug_message();
  EXPECT_EQ(none.value(), (sync_gmail::GmailSearchPage{{}, std::nullopt, 4}));
  EXPECT_TRUE(requests("/batch/gmail/v1").empty());
}

}  // namespace
}  // namespace pimo
