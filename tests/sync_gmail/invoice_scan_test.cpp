// One page of the invoice candidate scan of a Gmail account: the window in
// seconds and the query, the list request (through "pimo-core-cli
// gmail-probe invoiceScan"), the candidates of the window, the bodies that
// load or fail and the recognition queue rows of the failed ones, and the
// listed messages whose metadata could not be had.
#include "core/sync_gmail/invoice_scan.h"

#include <limits>

#include <gtest/gtest.h>

#include "sync_gmail/gmail_pages_fixture.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using sync_gmail::InvoicePageResult;
using sync_types::SyncError;

TEST(GmailInvoiceQuery, WindowSecondsAndTerms) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t start_ms, end_ms, after, before;
  };
  const Case cases[] = {
      {2'500, 2'001, 1, 3}, {2'000, 2'000, 1, 2}, {-1, 0, -2, 0}, {0, 1, -1, 1}, {-1'000, -1'001, -2, -1},
      {0, kMax, -1, kMax / 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_ms) + " " + std::to_string(c.end_ms));
    EXPECT_EQ(sync_gmail::invoice_window_seconds(c.start_ms, c.end_ms), std::make_pair(c.after, c.before));
  }
  const std::string q = sync_gmail::invoice_candidate_query(2'500, 2'001);
  EXPECT_EQ(q,
            "after:1 before:3 -in:sent -in:drafts -in:trash -in:spam {发票 开票 收据 账单 缴费 回执 报销凭证 电子凭证 "
            "数电 行程单 电子客票 财政票据 invoice receipt billing charged subscription \"payment received\" "
            "\"payment confirmation\" filename:pdf filename:ofd filename:xml filename:jpg filename:jpeg filename:png "
            "filename:webp}");
}

class InvoiceScanTest : public test::GmailPagesTest {
 protected:
  static constexpr std::int64_t kStart = 1'700'000'000'000;
  static constexpr std::int64_t kEnd = 1'700'000'100'000;

  // Messages at the given receipt times, answered for the window's query.
  void seed(const std::vector<std::pair<std::string, std::int64_t>>& messages) {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& [id, at] : messages) {
      list.push_back({{"id", id}, {"threadId", "t-" + id}, {"labelIds", {"INBOX"}}, {"internalDate", at},
                      {"headers", {{"From", "Shop <shop@example.test>"}, {"Subject", "Invoice " + id}}}});
      ids.push_back(id);
    }
    gmail({{"cmd", "gmail_add_messages"}, {"messages", list}});
    gmail({{"cmd", "gmail_query"}, {"q", sync_gmail::invoice_candidate_query(kStart, kEnd)}, {"ids", ids}});
  }
  // The messages queued for recognition: still in the scan's outbox, or
  // already taken from it into extraction jobs by the invoice worker, which
  // runs in the probe's process too and ticks every 10 s (a loaded probe
  // can outlive a tick).
  std::vector<std::string> outbox() {
    return column(
        "SELECT message_id FROM invoice_scan_outbox UNION "
        "SELECT json_extract(payload, '$.message_id') FROM invoice_jobs WHERE kind = 'extract_draft' ORDER BY 1");
  }
};

TEST_F(InvoiceScanTest, ProbeSendsTheWindowQueryAndLoadsTheCandidatesBodies) {
  auto empty = probe("invoiceScan", {{"accountId", account_id()}, {"windowStartMs", 2'500}, {"windowEndMs", 2'001},
                                     {"pageToken", nullptr}, {"limit", 500}});
  EXPECT_EQ(last_probe_line_,
            R"({"data":{"failedCount":0,"fetchedMessageIds":[],"listedCount":0,"nextPageToken":null},"ok":true})");
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].query.starts_with("maxResults=200&q=after%3A1%20before%3A3%20-in%3Asent")) << lists[0].query;
  EXPECT_NE(lists[0].query.find("%E5%8F%91%E7%A5%A8"), std::string::npos);
  EXPECT_NE(lists[0].query.find("%22payment%20received%22"), std::string::npos);
  EXPECT_EQ(lists[0].query.find("includeSpamTrash"), std::string::npos);

  // The mail store's body fetch loads the bodies of the two candidates in
  // the window, which stay queued for recognition; the message without
  // metadata is counted as failed.
  mark();
  seed({{"at-start", kStart}, {"inside", kStart + 5'000}, {"at-end", kEnd}, {"gone", kStart + 1}});
  part_rule("gone", 404);
  probe("invoiceScan", {{"accountId", account_id()}, {"windowStartMs", kStart}, {"windowEndMs", kEnd},
                        {"limit", 100}});
  EXPECT_EQ(last_probe_line_, R"({"data":{"failedCount":1,"fetchedMessageIds":["inside","at-start"],"listedCount":4,)"
                              R"("nextPageToken":null},"ok":true})");
  EXPECT_EQ(column("SELECT message_id FROM mail_messages WHERE body_materialized = 1 ORDER BY message_id"),
            (std::vector<std::string>{"at-start", "inside"}));
  EXPECT_EQ(column("SELECT message_id FROM mail_messages ORDER BY message_id"),
            (std::vector<std::string>{"at-start", "inside"}));
  EXPECT_EQ(outbox(), (std::vector<std::string>{"at-start", "inside"}));
  // Metadata failures are neither queued nor removed here.
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry"), "0");
}

TEST_F(InvoiceScanTest, LoadedBodiesStayQueuedAndFailedOnesLeaveTheQueue) {
  seed({{"ok-1", kStart + 10}, {"no-body", kStart + 20}, {"error", kStart + 30}, {"limited", kStart + 40},
        {"before", kStart - 1}});
  part_rule("limited", 429);
  std::vector<std::string> asked;
  sync_gmail::InvoiceBodyLoader loader = [&asked](std::string, std::string id)
      -> asio::awaitable<std::expected<bool, SyncError>> {
    asked.push_back(id);
    if (id == "error") co_return std::unexpected(SyncError::network("BODY_FETCH_DEADLINE_EXCEEDED"));
    co_return id == "ok-1";
  };
  auto page = run<InvoicePageResult>([&]() -> asio::awaitable<InvoicePageResult> {
    co_return co_await sync_gmail::scan_invoice_candidates_page_with(account_id(), kStart, kEnd, std::nullopt, 100,
                                                                     loader);
  });
  ASSERT_TRUE(page.has_value()) << page.error().debug_message();
  EXPECT_EQ(page->listed_count, 5u);
  EXPECT_EQ(page->fetched_message_ids, (std::vector<std::string>{"ok-1"}));
  // Two bodies that did not load and one message without metadata.
  EXPECT_EQ(page->failed_count, 3u);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(outbox(), (std::vector<std::string>{"ok-1"}));
  EXPECT_EQ(column("SELECT message_id FROM mail_messages ORDER BY message_id"),
            (std::vector<std::string>{"error", "no-body", "ok-1"}));
  auto lists = list_requests();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].query.starts_with("maxResults=100&q=")) << lists[0].query;
}

}  // namespace
}  // namespace pimo
