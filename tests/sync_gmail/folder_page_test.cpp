// Older pages of Gmail folders against the Google fake: the folder
// vocabulary and list URLs, a bootstrapped Sent folder paged to its end,
// the archive search, folders that cannot be paged, an exhausted folder
// with blocked retries, and a page with gone and rate-limited messages.
#include "core/sync_gmail/folder_page.h"

#include <gtest/gtest.h>

#include "core/sync_gmail.h"
#include "core/sync_gmail/pagination.h"
#include "sync_gmail/gmail_pages_fixture.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
namespace pagination = sync_gmail::pagination;
using sync_gmail::RunResult;

// The key, the pageable flag and the URL are each checked from the raw folder text, while the
// label lookup gets the already normalized key. A folder without a fixed label, such as the
// archive or a user label, can still be pageable.
TEST(GmailPagination, FolderKeysAndListUrls) {
  struct Case {
    std::string folder;
    std::string key;
    bool pageable;
    std::optional<std::string> label;
  };
  // Outer spaces go and system names are lowercased, but a label id keeps its case:
  // "LABEL:Label_7" becomes "label:Label_7". "label:   " trims to "label:", which names no label
  // and so cannot be paged.
  const Case cases[] = {
      {"  INBOX ", "inbox", true, "INBOX"},
      {"Inbox", "inbox", true, "INBOX"},
      {"Sent", "sent", true, "SENT"},
      {"drafts", "drafts", true, "DRAFT"},
      {"TRASH", "trash", true, "TRASH"},
      {"spam", "spam", true, "SPAM"},
      {"Archive", "archive", true, std::nullopt},
      {"LABEL:Label_7", "label:Label_7", true, std::nullopt},
      {"label:", "label:", false, std::nullopt},
      {"label:   ", "label:", false, std::nullopt},
      {"starred", "starred", false, std::nullopt},
      {"all", "all", false, std::nullopt},
      {"", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(pagination::normalize_gmail_folder_key(c.folder), c.key);
    EXPECT_EQ(pagination::supports_remote_pagination(c.folder), c.pageable);
    EXPECT_EQ(pagination::gmail_label_for_list_folder(c.key), c.label);
    // A list URL exists exactly for the pageable folders, so the two functions must change
    // together.
    EXPECT_EQ(pagination::gmail_list_url_with_base("https://g/gmail/v1", c.folder, 20, std::nullopt).has_value(),
              c.pageable);
  }

  // The two trailing slashes must not reach the URL: the path goes on with a single slash before
  // "users".
  const std::string base = "https://g/gmail/v1//";
  EXPECT_EQ(pagination::gmail_list_url_with_base(base, "archive", 20, std::nullopt),
            "https://g/gmail/v1/users/me/messages?maxResults=20&q=-label%3AINBOX%20-label%3ASENT%20-label%3ADRAFT"
            "%20-label%3ATRASH%20-label%3ASPAM");
  // Page tokens are opaque and may hold reserved characters, so "a/b=" has to arrive as
  // "a%2Fb%3D".
  EXPECT_EQ(pagination::gmail_list_url_with_base(base, "sent", 20, std::string("a/b=")),
            "https://g/gmail/v1/users/me/messages?maxResults=20&labelIds=SENT&pageToken=a%2Fb%3D");
  // An empty token counts as no token and adds no pageToken. The text after the colon is kept as
  // written, leading space and capitals included.
  EXPECT_EQ(pagination::gmail_list_url_with_base(base, "Label: Work Stuff", 5, std::string()),
            "https://g/gmail/v1/users/me/messages?maxResults=5&labelIds=%20Work%20Stuff");
}

class FolderPageTest : public test::GmailPagesTest {
 protected:
  RunResult load(const std::string& folder) {
    return run<RunResult>([id = account_id(), folder]() -> asio::awaitable<RunResult> {
      co_return co_await sync_gmail::load_folder_page(id, folder);
    });
  }
  bool more(const std::string& folder) {
    return run<bool>([id = account_id(), folder]() -> asio::awaitable<bool> {
      co_return co_await sync_gmail::folder_has_remote_more(id, folder);
    });
  }
  // COALESCE is needed because NULL joined with || would make the whole text NULL. A finished
  // folder thus reads "NULL ..." and a folder never listed reads "<no row>".
  std::string folder_row(const std::string& key) {
    return value("SELECT COALESCE(next_page_token, 'NULL') || ' ' || query_fingerprint FROM gmail_folder_sync_state "
                 "WHERE folder_key = '" + key + "'");
  }
};

TEST_F(FolderPageTest, PagesABootstrappedSentFolderToItsEnd) {
  std::vector<std::string> sent;
  // The ids run from s100 to s124. With 20 ids to a page, five are left after the first one.
  for (int i = 0; i < 25; ++i) sent.push_back("s" + std::to_string(100 + i));
  add_messages(sent, {"SENT"});
  auto boot = run<RunResult>([id = account_id()]() -> asio::awaitable<RunResult> {
    co_return co_await sync_gmail::bootstrap_sync(id, 30, true);
  });
  ASSERT_TRUE(boot.has_value()) << boot.error().debug_message();
  // The bootstrap leaves the token for the second page in the folder's row, unescaped; the
  // escaping happens when the URL is built.
  EXPECT_EQ(folder_row("sent"), "pg/20+x== gmail-list-v1:sent");
  EXPECT_TRUE(more("sent"));

  // Without a new mark the bootstrap's own list requests would be counted below.
  mark();
  auto page = load("sent");
  ASSERT_TRUE(page.has_value()) << page.error().debug_message();
  EXPECT_EQ(page->added, 5u);
  EXPECT_EQ(page->processed, 5u);
  EXPECT_EQ(page->total, 5u);
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "maxResults=20&labelIds=SENT&pageToken=pg%2F20%2Bx%3D%3D");
  // The row stays with a NULL token, which means the end was reached. Deleting it instead would
  // make the folder look unlisted and start it over.
  EXPECT_EQ(folder_row("sent"), "NULL gmail-list-v1:sent");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE label_ids LIKE '%SENT%'"), "25");
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "ok");
  EXPECT_FALSE(more("sent"));

  // Exhausted without retry entries: nothing is asked of the server.
  mark();
  auto again = load("sent");
  ASSERT_TRUE(again.has_value()) << again.error().debug_message();
  EXPECT_EQ(again->processed, 0u);
  EXPECT_TRUE(since_mark().empty());

  // A row of another listing rule counts as no row.
  exec("UPDATE gmail_folder_sync_state SET query_fingerprint = 'gmail-list-v0:sent' WHERE folder_key = 'sent'");
  // The token is still NULL here, so only the changed fingerprint can turn the answer from false
  // to true.
  EXPECT_TRUE(more("sent"));
}

TEST_F(FolderPageTest, ArchiveListsItsSearchAndUnpagedFoldersAskNothing) {
  // Neither message carries one of the five labels the search excludes, so both belong to the
  // archive; i1 is in the Inbox and stays out.
  add_messages({"a1", "a2"}, {"Label_9"});
  add_messages({"i1"}, {"INBOX"});
  auto archive = load(" Archive ");
  ASSERT_TRUE(archive.has_value()) << archive.error().debug_message();
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  // No row exists yet, so the first request has no pageToken.
  EXPECT_EQ(lists[0].query,
            "maxResults=20&q=-label%3AINBOX%20-label%3ASENT%20-label%3ADRAFT%20-label%3ATRASH%20-label%3ASPAM");
  EXPECT_EQ(archive->added, 2u);
  EXPECT_EQ(folder_row("archive"), "NULL gmail-list-v1:archive");

  mark();
  for (const char* folder : {"starred", "all", "label: "}) {
    SCOPED_TRACE(folder);
    auto none = load(folder);
    ASSERT_TRUE(none.has_value()) << none.error().debug_message();
    EXPECT_EQ(none->processed + none->added + none->modified + none->deleted, 0u);
    EXPECT_FALSE(more(folder));
  }
  EXPECT_TRUE(since_mark().empty());
}

TEST_F(FolderPageTest, ExhaustedFolderWithBlockedRetriesNeedsRepair) {
  const std::string id = account_id();
  // The seeded row carries the current fingerprint and no token, so the folder counts as exhausted
  // until the retries are added.
  exec("INSERT INTO gmail_folder_sync_state (account_id, folder_key, next_page_token, updated_at_ms, "
       "query_fingerprint) VALUES ('" + id + "', 'sent', NULL, 0, 'gmail-list-v1:sent')");
  EXPECT_FALSE(more("sent"));
  for (const char* m : {"b1", "b2"}) {
    exec("INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, folder_key, status, error_class, "
         "attempt_count, next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + id + "', '" + m +
         "', 'pagination', 'sent', 'blocked', 'network', 7, NULL, 0, 0)");
  }
  auto page = load("Sent");
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind(), sync_types::SyncError::Kind::Other);
  // The number in the text is the count of blocked retries for this folder, here b1 and b2.
  EXPECT_EQ(page.error().payload(), "2 Gmail messages need account repair before this folder is complete");
  EXPECT_TRUE(list_requests().empty());
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "error");
  // Blocked retries alone make the folder report more, though its token is still NULL.
  EXPECT_TRUE(more("sent"));
}

TEST_F(FolderPageTest, GoneAndRateLimitedMessagesStillAdvanceThePage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) ids.push_back("m" + std::to_string(100 + i));
  add_messages(ids, {"INBOX", "UNREAD", "Label_7"});
  // Both messages are on the first page, m100 to m119. One is gone for good, the other is refused
  // for now.
  part_rule("m101", 404);
  part_rule("m102", 429);

  auto page = load("LABEL:Label_7");
  ASSERT_TRUE(page.has_value()) << page.error().debug_message();
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "maxResults=20&labelIds=Label_7");
  EXPECT_EQ(requests("/batch/gmail/v1").empty(), false);
  // Of the 20 listed ids two bring no metadata, which leaves 18 added; processed still counts all
  // 20.
  EXPECT_EQ(page->added, 18u);
  EXPECT_EQ(page->processed, 20u);
  // Older mail never notifies, even in the Inbox.
  EXPECT_TRUE(page->notification_targets.empty());
  EXPECT_EQ(page->inbox_added, 0u);
  // The token moves on in spite of the failures, so one bad message cannot hold up the folder.
  EXPECT_EQ(folder_row("label:Label_7"), "pg/20+x== gmail-list-v1:label:Label_7");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE message_id IN ('m101', 'm102')"), "0");
  // The 404 leaves nothing to retry. The 429 is kept with its source and folder key, so the retry
  // can be tied back to this folder.
  EXPECT_EQ(column("SELECT message_id || ' ' || error_class || ' ' || source_kind || ' ' || folder_key "
                   "FROM gmail_metadata_retry"),
            (std::vector<std::string>{"m102 rate_limited pagination label:Label_7"}));
  EXPECT_TRUE(more("label:Label_7"));
}

}  // namespace
}  // namespace pimo
