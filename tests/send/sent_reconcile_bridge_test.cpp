// The Sent-copy check of "send.reconcile" through the C bridge against
// Dovecot: an unknown send proven by its Message-ID (also when the id needs
// escaping or the copy is there twice), a check that finds nothing and is
// counted, a pending Sent copy appended from a legacy row's inline message,
// and the refusals.
#include <gtest/gtest.h>

#include <chrono>

#include "core/send.h"
#include "support/imap_bridge_account.h"
#include "support/outbox_rows.h"

namespace pimo {
namespace sent_reconcile_bridge_test {

using nlohmann::json;

// Row times have to be comparable with the current time the core sees, so this uses the system
// clock; a steady clock has an arbitrary starting point.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The loop variable is unsigned so that bytes from 0x80 up give an index from 0 to 15 instead of a
// negative one. The byte 0x0D, for example, splits into 0 and 13 and becomes "0D".
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Each test puts a row straight into send_queue and, where needed, messages into Sent, then calls
// the bridge. Results are checked twice, in the reply and in the stored columns, because a right
// answer with a wrong row would mislead the next check.
class SentReconcile : public test::ImapBridgeAccountTest {
 protected:
  bool smtp_starttls() const override { return true; }
  // A worker would run checks of its own and raise reconciliation_attempt_count, which the tests
  // compare with exact values. The loop is cleared before the base set-up so that nothing done
  // there can start one.
  void SetUp() override {
    // Only the checks of the tests count: no scheduled-send worker.
    send::set_scheduled_send_loop(nullptr);
    test::ImapBridgeAccountTest::SetUp();
  }

  // The id is inserted as given, so callers supply the angle brackets themselves.
  static std::string message_with_id(const std::string& message_id) {
    return "From: me@pimo.test\r\nTo: bob@pimo.test\r\nSubject: Proof\r\nMessage-ID: " + message_id +
           "\r\n\r\nBody\r\n";
  }
  void append_sent(const std::string& message_id) {
    // ASSERT in a helper leaves only the helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(peers().imap_append(user_.name, "Sent", message_with_id(message_id)).has_value());
  }
  // A row of this test's account, last changed now (the worker leaves it
  // alone for 10 s).
  test::OutboxRow row(const std::string& queue_id) {
    // These are defaults: a later setter in the chain replaces them, as the item with an unknown
    // account does.
    return test::OutboxRow(queue_id).set_account_id(account_).set_updated_at_ms(wall_ms()).set_created_at_ms(wall_ms());
  }
  void seed(const test::OutboxRow& r) { sql(test::insert_outbox_row_sql(r)); }
  // Both arguments are pasted into the SQL text. That lets expr be a whole expression joining
  // several columns into one string, and it requires queue ids without a single quote.
  std::string column(const std::string& queue_id, const std::string& expr) {
    return value("SELECT " + expr + " FROM send_queue WHERE queue_id = '" + queue_id + "'");
  }
  json reconcile(const std::string& queue_id) { return call("send.reconcile", {{"queueId", queue_id}}); }
  json listed(const std::string& queue_id) {
    const json reply = call("send.list", json::object());
    for (const auto& item : reply["data"]["items"])
      if (item["queueId"] == queue_id) return item;
    // A function that returns a value cannot use ASSERT, so a missing item is recorded as a
    // failure together with the reply, and a null value is returned.
    ADD_FAILURE() << queue_id << " not listed: " << reply.dump();
    return json();
  }
};

// Every case calls for a successful reply, also when nothing is found. Two identical copies still
// prove the send, and the count reports both.
TEST_F(SentReconcile, AnUnknownSendIsProvenByItsMessageIdInSent) {
  const struct {
    const char* queue_id;
    std::vector<std::string> in_sent;  // Message-ID headers of Sent
    const char* row_id;                // the item's stored Message-ID
    int matches;
  } cases[] = {
      {"sq_one", {"<one@pimo.test>"}, "<one@pimo.test>", 1},
      {"sq_two", {"<two@pimo.test>", "<two@pimo.test>"}, "<two@pimo.test>", 2},
      // Brackets, spaces and letter case do not count.
      {"sq_case", {"<Case.Mixed@PIMO.test>"}, " case.mixed@pimo.test ", 1},
      // A quote and a backslash travel escaped in the quoted search string.
      {"sq_quoted", {R"(<q"uo\te@pimo.test>)"}, R"(<q"uo\te@pimo.test>)", 1},
      // A header that merely contains the id is no match.
      {"sq_longer", {"<xlonger@pimo.test>"}, "<longer@pimo.test>", 0},
  };
  // Sent is not emptied between cases, so each case needs an id of its own; a shared one would
  // raise the later count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue_id);
    for (const auto& id : c.in_sent) append_sent(id);
    seed(row(c.queue_id).set_state("deliveryUnknown", "outcome_unknown").set_rfc_message_id(c.row_id));
    const json reply = reconcile(c.queue_id);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const json& data = reply["data"];
    EXPECT_EQ(data["found"], c.matches > 0);
    EXPECT_EQ(data["exactMatchCount"], c.matches);
    // This holds for zero matches too: a copy that is absent from Sent does not prove that the
    // message was never delivered.
    EXPECT_EQ(data["canResend"], false);
    EXPECT_EQ(data["queueId"], c.queue_id);
    if (c.matches > 0) {
      EXPECT_EQ(data["status"], "sent");
      // A proven item no longer needs its payload. SQLite renders the IS NULL test as 1, which
      // gives the last part of the expected string.
      EXPECT_EQ(column(c.queue_id, "status || '/' || delivery_stage || '/' || (payload_json IS NULL)"),
                "sent/reconciled/1");
    } else {
      EXPECT_EQ(data["status"], "deliveryUnknown");
    }
  }
  // A settled item is answered at once, without the provider.
  const json again = reconcile("sq_one");
  EXPECT_EQ(again["data"]["found"], true);
  EXPECT_EQ(again["data"]["exactMatchCount"], 1);
  // The first check in the loop counted one attempt; the repeated call must leave it at one.
  EXPECT_EQ(column("sq_one", "reconciliation_attempt_count"), "1");
}

// Finding nothing is a completed check, not an error: the reply is ok and the attempt is counted,
// but the status does not change. The listed item then explains the result and offers a
// replacement draft.
TEST_F(SentReconcile, ACheckThatFindsNothingIsCountedAndTheItemStaysUnknown) {
  seed(row("sq_absent").set_state("deliveryUnknown", "outcome_unknown").set_rfc_message_id("<absent@pimo.test>"));
  const json reply = reconcile("sq_absent");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["found"], false);
  EXPECT_EQ(reply["data"]["exactMatchCount"], 0);
  EXPECT_EQ(reply["data"]["status"], "deliveryUnknown");
  EXPECT_EQ(column("sq_absent", "reconciliation_attempt_count"), "1");
  const json item = listed("sq_absent");
  EXPECT_EQ(item["status"], "deliveryUnknown");
  EXPECT_EQ(item["lastError"], "Sent copy not found yet; delivery remains unknown");
  EXPECT_EQ(item["canCreateReplacementDraft"], true);
}

TEST_F(SentReconcile, RefusalsNameTheirCauseAndCountOnlyChecksThatRan) {
  // With this many copies of one id the check is reported as incomplete, in contrast to the two
  // copies that are simply counted in the test above.
  for (int i = 0; i < 21; ++i) append_sent("<crowded@pimo.test>");
  seed(row("sq_cancelled").set_state("cancelled", "cancelled").set_rfc_message_id("<c@pimo.test>"));
  seed(row("sq_failed").set_state("failed", "rejected").set_rfc_message_id("<f@pimo.test>"));
  seed(row("sq_nowhere").set_account_id("no-such-account").set_state("deliveryUnknown", "outcome_unknown")
           .set_rfc_message_id("<n@pimo.test>"));
  // No Message-ID is set here, so there is nothing to search for.
  seed(row("sq_noid").set_state("deliveryUnknown", "outcome_unknown"));
  seed(row("sq_crowded").set_state("deliveryUnknown", "outcome_unknown").set_rfc_message_id("<crowded@pimo.test>"));
  // The item counts as sent but has neither a copy in Sent nor a stored message, so no copy can be
  // appended.
  seed(row("sq_nosource").set_state("sent", "sent_copy_pending").set_rfc_message_id("<gone@pimo.test>"));
  const struct {
    json queue_id;
    const char* domain;
    const char* code;
    int http;
    const char* message;
    // Kept as text because column() returns text. Items refused for their state or for the missing
    // source stay at 0; the deliveryUnknown items reach 1, even those without a usable account or
    // Message-ID.
    const char* counted;  // reconciliation_attempt_count afterwards
  } cases[] = {
      {"  ", "VALIDATION_FAILED", "OUTBOX_QUEUE_ID_REQUIRED", 400, "queueId is required", nullptr},
      {"sq_missing", "NOT_FOUND", "OUTBOX_NOT_FOUND", 404, "Outbox item was not found", nullptr},
      {"sq_cancelled", "VALIDATION_FAILED", "OUTBOX_RECONCILE_STATE_INVALID", 409,
       "This Outbox item does not require Sent reconciliation", "0"},
      {"sq_failed", "VALIDATION_FAILED", "OUTBOX_RECONCILE_STATE_INVALID", 409,
       "This Outbox item does not require Sent reconciliation", "0"},
      {"sq_nowhere", "VALIDATION_FAILED", "OUTBOX_RECONCILE_PROVIDER_PENDING", 409,
       "Sent reconciliation is not yet available for this provider", "1"},
      {"sq_noid", "VALIDATION_FAILED", "OUTBOX_RECONCILE_PROOF_UNAVAILABLE", 409,
       "This legacy Outbox item has no stable RFC Message-ID", "1"},
      {"sq_crowded", "NETWORK_TIMEOUT", "OUTBOX_RECONCILE_PROVIDER_FAILED", -1,
       "The Sent mailbox could not be checked completely", "1"},
      {"sq_nosource", "VALIDATION_FAILED", "OUTBOX_SENT_COPY_SOURCE_MISSING", 409,
       "The exact submitted message is unavailable for Sent-copy recovery", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue_id.dump());
    const json reply = call("send.reconcile", {{"queueId", c.queue_id}});
    test::expect_error(reply, c.domain, c.code, c.http, c.message);
    // The blank and the missing queue id have no row to read, so their null entry skips the
    // comparison.
    if (c.counted) {
      EXPECT_EQ(column(c.queue_id, "reconciliation_attempt_count"), c.counted);
    }
  }
  // The lost source concerns only the copy. The item must stay sent, since the delivery itself is
  // not in doubt.
  EXPECT_EQ(column("sq_nosource", "status || '/' || delivery_stage"), "sent/sent_copy_pending");
}

// The copy is absent at first, so the reply can report one match only because the stored message
// was appended. The message and the row carry the same Message-ID, by which the appended copy is
// recognised.
TEST_F(SentReconcile, AMissingSentCopyIsAppendedOnceFromALegacyInlineMessage) {
  const std::string message = message_with_id("<legacy@pimo.test>");
  seed(row("sq_legacy").set_state("sent", "sent_copy_pending").set_rfc_message_id("<legacy@pimo.test>")
           .set_raw_message_hex(hex_of(message)));
  const json reply = reconcile("sq_legacy");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["found"], true);
  EXPECT_EQ(reply["data"]["exactMatchCount"], 1);
  EXPECT_EQ(message_count("Sent"), 1u);
  EXPECT_EQ(column("sq_legacy", "status || '/' || delivery_stage"), "sent/reconciled");
  // Three IS NULL tests are joined, so "111" means that the inline bytes, the blob hash and the
  // size have all been cleared once the copy is filed.
  EXPECT_EQ(column("sq_legacy", "(raw_message IS NULL) || (raw_message_blob_sha256 IS NULL) || "
                                "(raw_message_size_bytes IS NULL)"),
            "111");
  // Settled: a second check asks nobody and appends nothing.
  EXPECT_EQ(reconcile("sq_legacy")["data"]["found"], true);
  // Still one message: a repeated call must not file a duplicate.
  EXPECT_EQ(message_count("Sent"), 1u);
}

// A cancelled item is refused, yet its inline message must have moved by the time the refusal
// comes back. The move therefore may not depend on the state check succeeding.
TEST_F(SentReconcile, ALegacyInlineMessageMovesToTheBlobStoreEvenWhenNoCheckIsDue) {
  const std::string message = "Subject: x\r\n\r\ny\r\n";
  seed(row("sq_old").set_state("cancelled", "cancelled").set_raw_message_hex(hex_of(message)));
  test::expect_error(reconcile("sq_old"), "VALIDATION_FAILED", "OUTBOX_RECONCILE_STATE_INVALID", 409);
  // The message is 17 bytes long, so the expected text is "1/17/64": inline column empty, size
  // kept, and a SHA-256 written as 64 hex digits.
  EXPECT_EQ(column("sq_old", "(raw_message IS NULL) || '/' || raw_message_size_bytes || '/' || "
                             "length(raw_message_blob_sha256)"),
            "1/" + std::to_string(message.size()) + "/64");
}

}  // namespace sent_reconcile_bridge_test
}  // namespace pimo
