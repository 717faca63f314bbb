// The producers of the invoice job queue over a real database file: the id
// forms, the outbox drain in batches (candidates by attachment or subject,
// the largest change time kept, rows of deleted messages), the repair pass
// serving accounts in turn, and the forced scan of recent mail.
#include "core/invoice/job_queue_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace pimo::invoice::job_queue {
namespace {

TEST(InvoiceJobIds, FormsOfEveryProducer) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {outbox_job_id("acc", "m1", 0x1234), "extract_draft:616363:6D31:0000000000001234"},
      {outbox_job_id("账", "<a@b>", 1'750'000'000'000), "extract_draft:E8B4A6:3C6140623E:000001977420dc00"},
      {repair_job_id("acc", "m1"), "extract_draft:repair:616363:6D31"},
      {force_job_id("acc", "m1"), "extract_draft:force:616363:6D31"},
      {history_job_id("invoice-scan-1", "acc", "M1"), "extract_draft:history:invoice-scan-1:616363:4d31"},
      {retry_job_id("invoice-scan-1", "acc", "M1"), "extract_draft:retry:invoice-scan-1:616363:4D31"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

class JobProducers : public test::StoreTest {
 public:
  // Inserting fires the outbox trigger with `updated`.
  void message(const std::string& account, const std::string& id, const std::string& subject, bool attachment = false,
               std::int64_t updated = 1, std::int64_t internal_ts = 0) {
    auto done = c().execute(
        "INSERT INTO mail_messages (message_id, thread_id, account_id, subject, has_attachment, internal_ts, "
        "updated_at_ms) VALUES (?1, 't', ?2, ?3, ?4, ?5, ?6)",
        id, account, subject, attachment ? 1 : 0, internal_ts, updated);
    ASSERT_TRUE(done) << done.error().text();
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = c().prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->optional_text_at(0).value_or("<null>"));
    return out;
  }
  static constexpr std::int64_t kNow = 1'760'000'000'000;
};

TEST_F(JobProducers, OutboxDrainsInBatchesOfTheOldestRows) {
  // 4,500 messages, one in ten a candidate: by attachment, by a Chinese or
  // an English subject word in any case.
  const char* const kCandidates[] = {"", "电子发票 202405", "Your RECEIPT from Shop", "Payment Confirmation"};
  ASSERT_TRUE(c().exec("BEGIN"));
  for (int i = 0; i < 4'500; ++i) {
    const bool candidate = i % 10 == 0;
    const int form = (i / 10) % 4;
    message(i % 2 ? "a" : "b", "m" + std::to_string(i), candidate ? kCandidates[form] : "weekly news",
            candidate && form == 0, 100 + i);
  }
  ASSERT_TRUE(c().exec("COMMIT"));
  // Changed twice before the drain: one row with the larger time. A deleted
  // message leaves its row without a job.
  exec("UPDATE mail_messages SET updated_at_ms = 9000 WHERE message_id = 'm0'");
  exec("UPDATE mail_messages SET updated_at_ms = 8000 WHERE message_id = 'm0'");
  exec("DELETE FROM mail_messages WHERE message_id = 'm10'");
  ASSERT_EQ(count("SELECT count(*) FROM invoice_scan_outbox"), 4'500);

  std::vector<DrainBatch> batches;
  for (;;) {
    auto batch = drain_outbox_batch(c(), kNow);
    ASSERT_TRUE(batch) << batch.error();
    batches.push_back(*batch);
    if (batches.size() == 1) {
      // The oldest rows went first.
      EXPECT_EQ(count("SELECT count(*) FROM invoice_scan_outbox"), 2'500);
      EXPECT_EQ(count("SELECT count(*) FROM invoice_scan_outbox WHERE message_id IN ('m0', 'm1999')"), 0);
    }
    if (!batch->more) break;
  }
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].inserted + batches[1].inserted + batches[2].inserted, 449);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_scan_outbox"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_jobs"), 449);

  // The id carries the message's largest change time; every job is due now
  // with the SQL payload.
  EXPECT_EQ(column("SELECT job_id FROM invoice_jobs WHERE job_id LIKE '%:6D30:%'"),
            std::vector<std::string>{outbox_job_id("b", "m0", 9000)});
  EXPECT_EQ(column("SELECT job_id FROM invoice_jobs WHERE job_id LIKE '%:6D3230:%'"),
            std::vector<std::string>{outbox_job_id("b", "m20", 120)});
  EXPECT_EQ(column("SELECT payload FROM invoice_jobs WHERE job_id LIKE '%:6D3230:%'"),
            std::vector<std::string>{R"({"account_id":"b","message_id":"m20"})"});
  EXPECT_EQ(count("SELECT count(*) FROM invoice_jobs WHERE next_attempt_at_ms = " + std::to_string(kNow) +
                  " AND attempts = 0 AND created_at_ms = updated_at_ms"),
            449);

  // The same change noted again meets its job: nothing new, the row goes.
  exec("UPDATE mail_messages SET subject = subject WHERE message_id = 'm20'");
  auto again = drain_outbox_batch(c(), kNow + 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->inserted, 0);
  EXPECT_FALSE(again->more);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_scan_outbox"), 0);
}

TEST_F(JobProducers, RepairPassServesAccountsInTurn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> accounts;  // account, due queued tasks
    std::vector<std::string> want_per_account;         // "account:jobs"
  };
  std::vector<std::string> twenty_accounts_want;
  std::vector<std::pair<std::string, int>> twenty;
  for (int a = 0; a < 20; ++a) {
    char id[8];
    std::snprintf(id, sizeof id, "acc%02d", a);
    twenty.emplace_back(id, 4);
    twenty_accounts_want.push_back(std::string(id) + ":" + (a < 12 ? "2" : "1"));
  }
  const Case cases[] = {
      {"four of one account, one of another", {{"a", 10}, {"b", 1}}, {"a:4", "b:1"}},
      {"32 in all", twenty, twenty_accounts_want},
  };
  for (const auto& tc : cases) {
    exec("DELETE FROM invoice_jobs; DELETE FROM invoice_original_tasks; DELETE FROM mail_messages;");
    for (const auto& [account, n] : tc.accounts)
      for (int i = 0; i < n; ++i) {
        const std::string id = "m" + std::to_string(i);
        message(account, id, "x");
        exec("INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, attempts, "
             "next_attempt_at_ms, updated_at_ms) VALUES ('" + account + "', '" + id + "', '@remote', 'queued', 1, " +
             std::to_string(kNow - 100 + i) + ", 0)");
      }
    auto inserted = enqueue_original_repairs(c(), kNow);
    ASSERT_TRUE(inserted) << inserted.error();
    std::vector<std::string> per_account;
    auto stmt = c().prepare(
        "SELECT json_extract(payload, '$.account_id'), count(*) FROM invoice_jobs GROUP BY 1 ORDER BY 1");
    while (stmt->step().value_or(false)) per_account.push_back(stmt->text_at(0) + ":" + stmt->text_at(1));
    EXPECT_EQ(per_account, tc.want_per_account) << tc.name;
    EXPECT_EQ(*inserted, count("SELECT count(*) FROM invoice_jobs")) << tc.name;
  }
  // The first case's jobs are the earliest due tasks, in the repair form.
  exec("DELETE FROM invoice_jobs; DELETE FROM invoice_original_tasks; DELETE FROM mail_messages;");
  message("a", "m0", "x");
  message("a", "m1", "x");
  message("a", "m2", "x");
  exec("INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, attempts, next_attempt_at_ms, "
       "updated_at_ms) VALUES ('a', 'm0', '@remote', 'queued', 1, 0, 0), ('a', 'm0', 'att', 'queued', 1, 5, 0), "
       "('a', 'm1', '@remote', 'blocked', 1, 0, 0), ('a', 'm2', '@remote', 'queued', 1, " + std::to_string(kNow + 1) +
       ", 0), ('a', 'gone', '@remote', 'queued', 1, 0, 0)");
  ASSERT_EQ(enqueue_original_repairs(c(), kNow).value_or(-1), 1);
  EXPECT_EQ(column("SELECT job_id FROM invoice_jobs"), std::vector<std::string>{repair_job_id("a", "m0")});
  // Run again: the same id is left as it is.
  exec("UPDATE invoice_jobs SET attempts = 2");
  ASSERT_EQ(enqueue_original_repairs(c(), kNow).value_or(-1), 0);
  EXPECT_EQ(count("SELECT attempts FROM invoice_jobs"), 2);
}

TEST_F(JobProducers, ForcedScanQueuesTheNewestCandidatesAgain) {
  message("a", "old-invoice", "Invoice 42", false, 1, 10);
  message("a", "new-fapiao", "电子发票", false, 1, 30);
  message("a", "billing", "Billing update", false, 1, 40);  // a drain word, not a forced-scan word
  message("a", "pdf", "hello", true, 1, 20);
  message("a", "png", "hello", true, 1, 50);
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, size_bytes)"
       " VALUES ('p1', 'pdf', 't', 'a', 'Scan.PDF', 'application/pdf', 1), ('p2', 'png', 't', 'a', 'x.png', "
       "'image/png', 1)");
  auto written = force_enqueue_recent(c(), kNow, 2);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 2);
  EXPECT_EQ(column("SELECT job_id FROM invoice_jobs ORDER BY job_id"),
            (std::vector<std::string>{force_job_id("a", "new-fapiao"), force_job_id("a", "pdf")}));

  // The second run puts the same jobs back: attempts 0, no error, created
  // time kept.
  exec("UPDATE invoice_jobs SET attempts = 3, last_error = 'PROCESS_BUDGET', next_attempt_at_ms = 0");
  written = force_enqueue_recent(c(), kNow + 7, 500);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 3);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_jobs WHERE attempts = 0 AND last_error IS NULL AND "
                  "next_attempt_at_ms = " + std::to_string(kNow + 7)),
            3);
  EXPECT_EQ(count("SELECT created_at_ms FROM invoice_jobs WHERE job_id = '" + force_job_id("a", "pdf") + "'"), kNow);
}

}  // namespace
}  // namespace pimo::invoice::job_queue
