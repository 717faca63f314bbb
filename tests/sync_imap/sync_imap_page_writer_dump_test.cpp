// The IMAP page writer stores one corpus (threads across pages and
// mailboxes, attachments, non-ASCII headers, a message that cannot be read
// and is recorded as a receive failure, a page synced again with other
// flags) as fixed rows: the full dump of every table it writes, rowids
// included (tests/fixtures/imap_page_writer/corpus_dump.txt, the rows the
// writer stored when it ran one message at a time), and each page's counts.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/sync_imap/first_sync_state.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/page_persistence.h"
#include "support/fake_environment.h"
#include "support/files.h"
#include "support/schema_support.h"
#include "test_paths.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;

constexpr std::int64_t kDumpNow = 1'800'000'000'000;

FetchedMessage dump_mail(std::uint32_t uid, const std::string& id, const std::string& extra = {},
                    std::int64_t age_ms = 0) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = "From: =?UTF-8?B?w4lsb2TDrWUgTcO8bGxlcg==?= <elodie@pimo.test>\r\nTo: bob@pimo.test, "
          "=?ISO-8859-1?Q?J=F6rg?= <jorg@pimo.test>\r\nSubject: =?UTF-8?Q?R=C3=A9sum=C3=A9_?= " +
          std::to_string(uid) + "\r\nMessage-ID: <" + id + ">\r\n" + extra +
          "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n";
  m.internal_date = kDumpNow - 100'000 + uid * 1'000 - age_ms;
  m.rfc822_size = 1'000 + uid;
  return m;
}

FetchedMessage dump_with_attachments(FetchedMessage m, int count) {
  m.raw = "Content-Type: multipart/mixed; boundary=b\r\n" + m.raw;
  for (int i = 0; i < count; ++i)
    m.attachments.push_back({"f" + std::to_string(i) + ".pdf", "application/pdf", std::to_string(i + 2), "base64",
                             static_cast<std::uint32_t>(4'096 + i)});
  return m;
}

// A message whose header cannot be read at all.
FetchedMessage dump_unreadable(std::uint32_t uid) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = "";
  return m;
}

struct DumpPage {
  std::string folder;
  std::string mailbox;
  std::uint32_t uidvalidity;
  std::vector<FetchedMessage> messages;
};

std::vector<DumpPage> dump_corpus() {
  auto root = dump_with_attachments(dump_mail(1, "m1@pimo.test"), 1);
  root.flagged = true;
  auto reply = dump_mail(2, "m2@pimo.test", "References: <m1@pimo.test>\r\n");
  reply.seen = true;
  auto listed = dump_mail(3, "m3@pimo.test",
                     "List-Unsubscribe: <mailto:leave@pimo.test>\r\nList-ID: <news.pimo.test>\r\n");
  listed.seen = true;
  auto answer = dump_mail(5, "m5@pimo.test",
                     "In-Reply-To: <m3@pimo.test>\r\nDelivered-To: bob@pimo.test\r\n"
                     "Authentication-Results: mx.pimo.test; dkim=fail\r\n");
  // Page two: an older reply to the first thread, a new thread with two
  // attachments, the unreadable UID now readable.
  auto late = dump_mail(6, "m6@pimo.test", "References: <m1@pimo.test> <m2@pimo.test>\r\n", 50'000);
  auto two = dump_with_attachments(dump_mail(7, "m7@pimo.test"), 2);
  auto recovered = dump_mail(4, "m4@pimo.test", "In-Reply-To: <m7@pimo.test>\r\n");
  // The first page again, other flags, and another unreadable UID.
  auto root_seen = root;
  root_seen.seen = true;
  root_seen.flagged = false;
  auto listed_flagged = listed;
  listed_flagged.flagged = true;
  listed_flagged.seen = false;
  return {
      {"inbox", "INBOX", 7, {root, reply, listed, dump_unreadable(4), answer}},
      {"inbox", "INBOX", 7, {late, two, recovered}},
      {"archive", "Archive", 3, {dump_mail(1, "m1@pimo.test"), dump_mail(2, "a2@pimo.test", "References: <m1@pimo.test>\r\n")}},
      {"inbox", "INBOX", 7, {root_seen, reply, listed_flagged, answer, dump_unreadable(9)}},
  };
}

using PageWriter = std::function<std::expected<PageOutcome, sync_types::SyncError>(
    db::Connection&, std::string_view, std::string_view, std::string_view, std::uint32_t,
    const message_content::Projection&)>;

class PageWriterDump : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kDumpNow)); });
  }

  // The corpus stored by `write`, page by page as the sync does, and the
  // dump of every table the page writer touches.
  std::string store_and_dump(const PageWriter& write, std::vector<PageOutcome>& outcomes) {
    auto db = test::database_at(db::kLatestSchemaVersion);
    for (const auto& page : dump_corpus()) {
      auto projection = message_content::project_fetched_messages("a", page.folder, page.mailbox, page.uidvalidity,
                                                                 page.messages, kDumpNow);
      auto tx = db.conn->begin(db::TxKind::Immediate);
      EXPECT_TRUE(tx);
      if (!tx) return {};
      auto outcome = write(*db.conn, "a", page.folder, page.mailbox, page.uidvalidity, projection);
      EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().debug_message());
      if (!outcome) return {};
      outcomes.push_back(*outcome);
      EXPECT_TRUE(write_imap_mailbox_state(*db.conn, "a", page.mailbox, page.folder, page.uidvalidity,
                                           page.messages.back().uid, page.messages.back().uid + 1));
      EXPECT_TRUE(tx->commit());
    }
    std::string out;
    for (const char* table : {"mail_messages", "mail_threads", "mail_threads_fts", "mail_attachments",
                              "imap_mailbox_state", "imap_message_failure"}) {
      for (const auto& row : test::query_rows(db.get(), std::string("SELECT rowid, * FROM ") + table +
                                                            " ORDER BY rowid")) {
        out += table;
        for (const auto& v : row) out += "|" + v;
        out += "\n";
      }
    }
    return out;
  }

  test::FakeEnvironment env_;
};

// The dump of the corpus as the writer stores it.
std::string expected_dump() {
  return test::read_file(std::string(PIMO_FIXTURES_DIR) + "/imap_page_writer/corpus_dump.txt");
}

TEST_F(PageWriterDump, TheWriterStoresTheCorpusRows) {
  std::vector<PageOutcome> outcomes;
  const std::string expected = expected_dump();
  const std::string stored = store_and_dump(store_projected_page, outcomes);
  ASSERT_FALSE(HasFailure());
  // The corpus reaches every part of the writer it is meant to.
  for (const char* part : {"mail_attachments|", "mail_threads_fts|", "imap_message_failure|", "Müller", "Résumé",
                           "Jörg", "news.pimo.test", "bob@pimo.test", "imap:3:"}) {
    EXPECT_NE(expected.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(stored, expected);
  // Inserted, updated, incomplete, blocked: the unreadable UID of the first
  // page is read again on the second; the page synced again updates its
  // rows and leaves its new unreadable UID pending.
  const std::array<std::array<std::uint64_t, 4>, 4> kOutcomes = {{{4, 0, 1, 0}, {3, 0, 0, 0}, {2, 0, 0, 0}, {0, 4, 1, 0}}};
  ASSERT_EQ(outcomes.size(), kOutcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].inserted, kOutcomes[i][0]) << "page " << i;
    EXPECT_EQ(outcomes[i].updated, kOutcomes[i][1]) << "page " << i;
    EXPECT_EQ(outcomes[i].incomplete, kOutcomes[i][2]) << "page " << i;
    EXPECT_EQ(outcomes[i].blocked, kOutcomes[i][3]) << "page " << i;
  }
}

// Counts the statements of the row writer's first read of each row.
int count_row_reads(unsigned, void* reads, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql && std::string_view(sql).find("imap_local_identity_stable") != std::string_view::npos)
    ++*static_cast<int*>(reads);
  return 0;
}

// The corpus's pages of new messages (the third one's thread already
// stored) take the one pass; the first page synced again, whose rows are
// all stored, goes row by row. Either way the rows are the corpus's.
TEST_F(PageWriterDump, PagesOfNewMessagesGoInOnePass) {
  std::vector<int> row_reads;
  const PageWriter counted = [&](db::Connection& conn, std::string_view account, std::string_view folder,
                                 std::string_view mailbox, std::uint32_t uidvalidity,
                                 const message_content::Projection& projection) {
    int reads = 0;
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_row_reads, &reads);
    auto outcome = store_projected_page(conn, account, folder, mailbox, uidvalidity, projection);
    sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
    row_reads.push_back(reads);
    return outcome;
  };
  std::vector<PageOutcome> outcomes;
  EXPECT_EQ(store_and_dump(counted, outcomes), expected_dump());
  EXPECT_EQ(row_reads, (std::vector<int>{0, 0, 0, 4}));
}

}  // namespace
}  // namespace pimo::sync_imap
