// "invoices.fetchOriginal": its refusals in the order of its steps through
// the C bridge, the replies to each class of download failure, and the
// store operations that find the source mail and list its formats.
#include "core/handler_support.h"
#include "core/invoice/fetch_original.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/invoice_bridge.h"

namespace pimo::invoice::fetch_original {
namespace {

using nlohmann::json;

class FetchOriginal : public test::InvoiceBridgeTest {};

TEST_F(FetchOriginal, RefusalsInStepOrder) {
  seed({.id = "inv-plain"});
  exec("UPDATE invoices SET source_ref = '{\"kind\":\"email_body\",\"account_id\":\"g1\",\"message_id\":\"m1\"}' "
       "WHERE invoice_id = 'inv-plain'");
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, subject, body_text, body_html, updated_at_ms) "
       "VALUES ('m1', 't1', 'g1', '发票', 'see https://example.com/invoice.pdf', '<p>no link here</p>', 1)");
  seed({.id = "inv-trashed", .deleted_at_ms = 1'749'000'000'000});

  struct Case {
    json params;
    std::string message;
  };
  const Case cases[] = {
      {json::object(), "invoiceId is required"},
      {{{"invoiceId", 7}}, "invoiceId is required"},
      {{{"invoiceId", ""}}, "invoiceId must be non-empty"},
      {{{"invoiceId", "inv-unknown"}}, "invoice was not found"},
      {{{"invoiceId", "inv-trashed"}}, "invoice was not found"},
      {{{"invoiceId", "inv-plain"}}, "no trusted invoice download link was found in the source email"},
  };
  for (const auto& c : cases)
    test::expect_error(call("invoices.fetchOriginal", c.params), "VALIDATION_FAILED", "REMOTE_ORIGINAL_UNAVAILABLE",
                       400, c.message);
  // Nothing was queued for the mail without a link (the core's own worker
  // may meanwhile have queued the stored mail from its outbox, under an id
  // of its own).
  EXPECT_EQ(text("SELECT count(*) FROM invoice_jobs WHERE job_id LIKE 'job-%'"), "0");
}

TEST(FetchOriginalReplies, DownloadFailureClasses) {
  struct Case {
    std::string code, provider, domain;
    bool retryable;
  };
  const Case cases[] = {
      {"INVALID_ORIGINAL", "INVOICE_INVALID_ORIGINAL", "VALIDATION_FAILED", false},
      {"LINK_EXPIRED", "INVOICE_LINK_EXPIRED", "NOT_FOUND", false},
      {"RATE_LIMITED", "INVOICE_RATE_LIMITED", "RATE_LIMITED", true},
      {"CONNECT_TIMEOUT", "REMOTE_ORIGINAL_FETCH_FAILED", "NETWORK_TIMEOUT", true},
      {"PROVIDER_UNAVAILABLE", "REMOTE_ORIGINAL_FETCH_FAILED", "NETWORK_TLS_FAIL", true},
      {"link_expired", "REMOTE_ORIGINAL_FETCH_FAILED", "NETWORK_TLS_FAIL", true},
  };
  for (const auto& c : cases) {
    const auto reply = download_failure(c.code);
    ASSERT_TRUE(reply.error) << c.code;
    const auto body = errors::to_json_value(*reply.error);
    EXPECT_EQ(body["providerCode"], c.provider) << c.code;
    EXPECT_EQ(body["domainCode"], c.domain) << c.code;
    EXPECT_TRUE(body["httpOrProtoCode"].is_null()) << c.code;
    EXPECT_EQ(body["retryable"], c.retryable) << c.code;
  }
}

}  // namespace
}  // namespace pimo::invoice::fetch_original
