/*
 * Checks the tasks that track fetching an invoice's original document from mail. A task is keyed
 * by account, message and attachment, and moves between queued, blocked and saved as results are
 * recorded. The tests insert invoices, messages, sources and documents through the fixture, call
 * one operation with an explicit time, and compare the task row as one string. Passing the time in
 * makes the expected retry times exact.
 */
#include "core/invoice/original_tasks.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/invoice/remote_original/detect.h"
#include "core/invoice/remote_original/platforms.h"
#include "support/store_fixture.h"

namespace pimo::invoice::original_tasks {
namespace {

// Rows go in under account 'a1', the same account that task() reads. Values are spliced into the
// SQL unescaped, so arguments must not contain a single quote.
class OriginalTasks : public test::StoreTest {
 protected:
  // The domains are overridden before the store is set up, so links to the test hosts in message
  // bodies count as platform links.
  void SetUp() override {
    ::setenv(std::string(remote_original::kPlatformDomainsOverride).c_str(),
             R"({"baiwang":"baiwang.pimo.test","fapiaotong":"fapiaotong.pimo.test"})", 1);
    test::StoreTest::SetUp();
  }
  void invoice(std::string_view id, bool deleted = false) {
    exec("INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, currency, amount_total_minor, status, "
         "created_at_ms, updated_at_ms, deleted_at_ms) VALUES ('" +
         std::string(id) + "', 'personal', 'email', 'imap', 'CNY', 100, 'inbox', 1, 1, " + (deleted ? "5" : "NULL") +
         ")");
  }
  void message(std::string_view id, std::string_view body) {
    exec("INSERT INTO mail_messages (account_id, message_id, thread_id, body_text) VALUES ('a1', '" + std::string(id) +
         "', 't', '" + std::string(body) + "')");
  }
  // The message argument lands in provider_message_key, which ties an invoice to its mail. The
  // mail row itself need not exist, as the health test shows.
  void source(std::string_view source_id, std::string_view invoice_id, std::string_view message) {
    exec("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key, "
         "first_seen_at_ms, updated_at_ms) VALUES ('" +
         std::string(source_id) + "', '" + std::string(invoice_id) + "', 'a1', 'imap', '" + std::string(message) +
         "', 1, 1)");
  }
  void document(std::string_view id, std::string_view invoice_id, std::string_view format, std::string_view message,
                std::string_view attachment, std::string_view sha) {
    exec("INSERT INTO invoice_documents (document_id, invoice_id, account_id, message_id, attachment_id, filename, "
         "mime_type, blob_sha256, format, created_at_ms) VALUES ('" +
         std::string(id) + "', '" + std::string(invoice_id) + "', 'a1', '" + std::string(message) + "', '" +
         std::string(attachment) + "', 'f', 'application/pdf', '" + std::string(sha) + "', '" + std::string(format) +
         "', 1)");
  }
  // state|attempts|next|error of one task.
  std::string task(std::string_view message, std::string_view attachment = kRemoteTask) {
    // In SQLite, joining a NULL with || makes the whole text NULL, hence the coalesce on
    // error_class.
    auto stmt = c().prepare(
        "SELECT state || '|' || attempts || '|' || next_attempt_at_ms || '|' || coalesce(error_class, '-') "
        "FROM invoice_original_tasks WHERE account_id = 'a1' AND message_id = ?1 AND attachment_id = ?2");
    EXPECT_TRUE(stmt);
    stmt->bind(1, message).bind(2, attachment);
    auto row = stmt->step();
    // A missing row and a failed step both read as "none".
    return row && *row ? stmt->text_at(0) : std::string("none");
  }
};

TEST_F(OriginalTasks, RecordMovesStatesAndCountsFailures) {
  struct Step {
    bool saved;
    std::optional<std::string> error;
    std::int64_t now;
    std::string want;
  };
  // The rows act on one task in turn, so their order matters. A failure adds one attempt and sets
  // the next try 60000 ms ahead: 1000 becomes 61000. A save resets attempts to 0 and sets the time
  // to now, yet keeps an error passed with it. That reset is why the last row shows 2 attempts,
  // not 6. Unrecognised error text leaves the task queued.
  const Step steps[] = {
      {false, "RATE_LIMITED", 1'000, "queued|1|61000|RATE_LIMITED"},
      {false, "RATE_LIMITED", 2'000, "queued|2|62000|RATE_LIMITED"},
      {false, "RATE_LIMITED", 3'000, "queued|3|63000|RATE_LIMITED"},
      {false, "SOURCE_UNAVAILABLE", 4'000, "blocked|4|64000|SOURCE_UNAVAILABLE"},
      {true, "LINK_EXPIRED", 5'000, "saved|0|5000|LINK_EXPIRED"},
      {true, std::nullopt, 6'000, "saved|0|6000|-"},
      {false, "something else", 7'000, "queued|1|67000|something else"},
      {false, "INVALID_ORIGINAL", 8'000, "blocked|2|68000|INVALID_ORIGINAL"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(record(c(), "a1", "m1", kRemoteTask, s.saved, s.error, s.now));
    EXPECT_EQ(task("m1"), s.want) << s.now;
  }
  // Another message has its own count, and LINK_EXPIRED blocks on the first failure: 10 + 60000 =
  // 60010.
  ASSERT_TRUE(record(c(), "a1", "m2", kRemoteTask, false, "LINK_EXPIRED", 10));
  EXPECT_EQ(task("m2"), "blocked|1|60010|LINK_EXPIRED");
}

TEST_F(OriginalTasks, InvalidateReopensAndClearsReferences) {
  invoice("inv");
  invoice("inv-gone");
  invoice("inv-open");
  message("m-live", "");
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, blob_sha256) VALUES "
       "('att-live', 'm-live', 't', 'a1', 'f.pdf', 'aa'), ('att-open', 'm-live', 't', 'a1', 'g.pdf', 'cc')");
  document("d1", "inv", "pdf", "m-live", "att-live", "aa");
  document("d2", "inv-gone", "ofd", "m-gone", "att-gone", "aa");
  document("d3", "inv-open", "xml", "m-live", "att-open", "cc");
  // Gives att-live a saved task that invalidate can reopen. The attachment of the deleted message
  // has no task yet, so there invalidate has to create one.
  ASSERT_TRUE(record(c(), "a1", "m-live", "att-live", true, std::nullopt, 1));
  // The message still exists: queued; it is gone: blocked.
  ASSERT_TRUE(invalidate(c(), "inv", "aa", 100));
  ASSERT_TRUE(invalidate(c(), "inv-gone", "aa", 100));
  EXPECT_EQ(task("m-live", "att-live"), "queued|1|60100|LOCAL_ORIGINAL_MISSING");
  EXPECT_EQ(task("m-gone", "att-gone"), "blocked|1|60100|SOURCE_UNAVAILABLE");
  // The attachment must drop its hash too, or it would still point at the lost file.
  EXPECT_EQ(count("SELECT count(*) FROM mail_attachments WHERE attachment_id = 'att-live' AND blob_sha256 IS NULL"), 1);
  // Repeating it changes nothing more.
  ASSERT_TRUE(invalidate(c(), "inv", "aa", 200));
  // A second count would have shown 2 attempts and 60200. The task is already open, so the call
  // leaves it alone.
  EXPECT_EQ(task("m-live", "att-live"), "queued|1|60100|LOCAL_ORIGINAL_MISSING");

  // A task already open is left alone, and so is its attachment's reference.
  ASSERT_TRUE(record(c(), "a1", "m-live", "att-open", false, "RATE_LIMITED", 1));
  ASSERT_TRUE(invalidate(c(), "inv-open", "cc", 200));
  EXPECT_EQ(task("m-live", "att-open"), "queued|1|60001|RATE_LIMITED");
  EXPECT_EQ(count("SELECT count(*) FROM mail_attachments WHERE attachment_id = 'att-open' AND blob_sha256 = 'cc'"), 1);
}

TEST_F(OriginalTasks, BackfillOpensTasksForLinkedInvoicesWithoutPdf) {
  invoice("no-docs");
  invoice("ofd-baiwang");
  invoice("ofd-fapiaotong");
  invoice("has-pdf");
  invoice("deleted", true);
  invoice("too-big");
  const std::string baiwang = "发票 https://baiwang.pimo.test/invoice/1.pdf";
  const std::string fapiaotong = "https://fapiaotong.pimo.test/dzfp-web/pdf/download?request=R";
  message("m1", baiwang);
  message("m2", baiwang);
  message("m3", fapiaotong);
  message("m4", baiwang);
  message("m5", baiwang);
  // The link stands at the start, but the body is longer than the limit by the length of that
  // text, so the message gets no task.
  message("m6", baiwang + std::string(remote_original::kLinkBodyLimit, ' '));
  source("s1", "no-docs", "m1");
  source("s2", "ofd-baiwang", "m2");
  source("s3", "ofd-fapiaotong", "m3");
  source("s4", "has-pdf", "m4");
  source("s5", "deleted", "m5");
  source("s6", "too-big", "m6");
  // Both of these invoices hold just an OFD, yet only the fapiaotong one gets a task below:
  // whether an OFD is enough depends on the platform the link leads to.
  document("d2", "ofd-baiwang", "ofd", "m2", "x2", "s2");
  document("d3", "ofd-fapiaotong", "ofd", "m3", "x3", "s3");
  document("d4", "has-pdf", "pdf", "m4", "x4", "s4");

  auto opened = rediscover_missing_links(c(), 500);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, 2);
  // A discovered task starts with no attempts and is due at the time of the call, unlike a
  // recorded failure, which waits 60000 ms.
  EXPECT_EQ(task("m1"), "queued|0|500|-");
  EXPECT_EQ(task("m2"), "none");
  EXPECT_EQ(task("m3"), "queued|0|500|-");
  for (const char* m : {"m4", "m5", "m6"}) EXPECT_EQ(task(m), "none") << m;
  // The cursor holds the last source id walked, s6, although that source opened no task.
  EXPECT_EQ(count("SELECT count(*) FROM invoice_system_kv WHERE k = 'original-link-backfill:fapiao-2' AND v = 's6'"), 1);

  // The next call finds nothing past the cursor and finishes the walk.
  source("s0", "no-docs", "m2");
  // s0 sorts before the cursor s6, so it is not visited even though its invoice still lacks a PDF.
  opened = rediscover_missing_links(c(), 600);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, 0);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_system_kv WHERE v = '@complete'"), 1);
  // s9 sorts after the old cursor, but the walk is marked complete, so a later source opens no
  // task either.
  invoice("late");
  source("s9", "late", "m2");
  opened = rediscover_missing_links(c(), 700);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, 0);
  EXPECT_EQ(task("m2"), "none");
}

TEST_F(OriginalTasks, HealthSummarisesTheInvoicesTasks) {
  invoice("inv");
  source("s1", "inv", "m1");
  source("s2", "inv", "m2");
  // An invoice with sources but no tasks counts as complete.
  auto h = health(c(), "inv");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (nlohmann::json{{"pendingCount", 0}, {"blockedCount", 0}, {"state", "complete"}}));
  ASSERT_TRUE(record(c(), "a1", "m1", kRemoteTask, false, "RATE_LIMITED", 1));
  ASSERT_TRUE(record(c(), "a1", "m2", "att", false, std::nullopt, 1));
  // This message is no source of the invoice, so its blocked task must not appear in the counts.
  ASSERT_TRUE(record(c(), "a1", "other", kRemoteTask, false, "LINK_EXPIRED", 1));
  h = health(c(), "inv");
  EXPECT_EQ(*h, (nlohmann::json{{"pendingCount", 2}, {"blockedCount", 0}, {"state", "recovering"}}));
  // m2 now has two tasks, one for its attachment and one for its body, and each is counted. A
  // single blocked task turns the state to needs_action even with two still pending.
  ASSERT_TRUE(record(c(), "a1", "m2", kBodyTask, false, "LINK_EXPIRED", 1));
  h = health(c(), "inv");
  EXPECT_EQ(*h, (nlohmann::json{{"pendingCount", 2}, {"blockedCount", 1}, {"state", "needs_action"}}));
}

}  // namespace
}  // namespace pimo::invoice::original_tasks
