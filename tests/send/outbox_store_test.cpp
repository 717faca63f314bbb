// The Outbox's command and worker store steps on a real database: list,
// cancel, the retry load, undo and the replacement draft, the Sent-check
// writes, and the scheduled pick and claim.
#include "core/send/outbox_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/send/reconciliation_store.h"
#include "core/send/scheduled_store.h"
#include "core/send/undo_resolution.h"
#include "support/outbox_rows.h"
#include "support/schema_support.h"
#include "support/store_fixture.h"

namespace pimo::send {
namespace outbox_store_test {

using nlohmann::json;
using test::OutboxRow;

// 64 characters, the length of a SHA-256 digest written in hex. The parentheses matter: with
// braces the string would be made of the two characters 64 and 'd'.
const std::string kBlobDigest(64, 'd');

// These tests call the store functions directly on one connection and pass the time in, so no
// clock is involved and limits can be tested to the millisecond. Seeding, the step under test and
// the reading back share that connection.
class OutboxStore : public test::StoreTest {
 protected:
  void add(const OutboxRow& row) { exec(test::insert_outbox_row_sql(row)); }
  // The result has two layers: the outer one fails when the query fails, the inner one is empty
  // for SQL NULL. Both end as "NULL", but just a failed query is recorded as an error. Queries
  // that join columns use coalesce with a lower-case 'null' to show which single column was empty.
  std::string text(const std::string& sql) {
    auto value = c().query_optional_text(sql);
    EXPECT_TRUE(value) << sql;
    return value && *value ? **value : "NULL";
  }
  // The time counts even for a plain listing, because the list first recovers sends that were
  // interrupted before it.
  std::vector<std::string> listed(const std::optional<std::string>& account, const std::optional<std::string>& status,
                                  std::int64_t now = 1'000'000) {
    auto items = list_outbox_items_in_connection(c(), account, status, now);
    EXPECT_TRUE(items) << test::failure_text(items);
    std::vector<std::string> ids;
    // value_or returns a whole vector by value, so it lives as long as the loop. After a failed
    // list the loop sees an empty vector, and the failure is already recorded above.
    for (const auto& item : items.value_or(std::vector<OutboxItem>{})) ids.push_back(item.queue_id);
    return ids;
  }
};

// The update times are chosen against the ranking: sent_new (900) and cancelled (800) are the
// latest but must come last. The active rows follow each other by time: 400, 300, 250, 200, 100.
// Rows are inserted in another order, so insertion order cannot produce the expected list.
TEST_F(OutboxStore, ListRanksActiveItemsFirstAndFilters) {
  const OutboxRow rows[] = {
      OutboxRow("sent_new").set_state("sent", "reconciled").set_updated_at_ms(900),
      OutboxRow("queued_old").set_updated_at_ms(100),
      OutboxRow("pending_copy").set_state("sent", "sent_copy_pending").set_updated_at_ms(300),
      OutboxRow("failed_b").set_account_id("acc-b").set_state("failed", "rejected").set_updated_at_ms(200),
      OutboxRow("cancelled").set_state("cancelled", "cancelled").set_updated_at_ms(800),
      OutboxRow("unknown").set_state("deliveryUnknown", "outcome_unknown").set_updated_at_ms(250),
      OutboxRow("queued_b").set_account_id("acc-b").set_updated_at_ms(400),
  };
  for (const auto& row : rows) add(row);
  using Ids = std::vector<std::string>;
  EXPECT_EQ(listed({}, {}),
            (Ids{"queued_b", "pending_copy", "unknown", "failed_b", "queued_old", "sent_new", "cancelled"}));
  EXPECT_EQ(listed({}, "queued"), (Ids{"queued_b", "queued_old"}));
  EXPECT_EQ(listed("acc-b", {}), (Ids{"queued_b", "failed_b"}));
  // Both filters apply together: acc-b also has a queued row, and other accounts have rows too.
  EXPECT_EQ(listed("acc-b", "failed"), (Ids{"failed_b"}));
  EXPECT_EQ(listed({}, "paused"), Ids{});

  auto items = list_outbox_items_in_connection(c(), "acc", "deliveryUnknown", 1'000'000);
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ(outbox_item_json(items->front())["deliveryStage"], "outcome_unknown");
}

// Recovery has to run before the rows are selected. "stuck" has the oldest update time, 1, and
// would be cut off by the limit if it were recovered afterwards.
TEST_F(OutboxStore, ListRecoversInterruptedSendsFirstAndStopsAtTwoHundred) {
  add(OutboxRow("stuck").set_state("sending", "provider_submitting").set_updated_at_ms(1));
  for (int i = 0; i < 204; ++i) add(OutboxRow("q" + std::to_string(i)).set_updated_at_ms(10 + i));
  auto items = list_outbox_items_in_connection(c(), {}, {}, 200'000);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 200u);
  EXPECT_EQ(items->front().queue_id, "stuck");  // recovery stamped it now
  EXPECT_EQ(items->front().status, "deliveryUnknown");
  EXPECT_EQ(items->front().last_error, std::string(kInterruptedSendError));
  // There are 205 rows. The recovered one now carries the time 200'000 and takes the first place,
  // which leaves 199 places for the queued rows: q203, the latest, down to q5. The five oldest, q0
  // to q4, drop out.
  EXPECT_EQ(items->back().queue_id, "q5");

  // SQLite keeps text that does not look like a number even in an integer column, so the value is
  // stored as it is. q203 is among the 200 returned rows, and one unreadable row makes the whole
  // list fail instead of being skipped.
  exec("UPDATE send_queue SET attempt_count = 'many' WHERE queue_id = 'q203'");
  auto broken = list_outbox_items_in_connection(c(), {}, {}, 200'000);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to read Outbox item: Invalid column type")) << broken.error();
}

// The step reports how many rows it changed, and 0 is a normal result and not an error. That lets
// the caller answer a wrong state and a missing item in the same way.
TEST_F(OutboxStore, CancelTakesOnlyQueuedOrFailedItems) {
  struct Case {
    const char* status;
    const char* stage;
    int changed;
  };
  const Case cases[] = {
      {"queued", "queued", 1},          {"failed", "rejected", 1},     {"sending", "provider_submitting", 0},
      {"sent", "provider_accepted", 0}, {"cancelled", "cancelled", 0}, {"deliveryUnknown", "outcome_unknown", 0},
  };
  for (const auto& c_ : cases) {
    const std::string id = std::string("sq_") + c_.status;
    // Each row gets a planned time, so the cancelled ones show it cleared and the others show it
    // kept.
    add(OutboxRow(id).set_state(c_.status, c_.stage).set_next_attempt_at_ms(99'000));
    auto changed = cancel_outbox_item_in_connection(c(), id, 5'000);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, c_.changed) << c_.status;
    const std::string after = text(
        "SELECT status || '|' || delivery_stage || '|' || coalesce(payload_json, 'null') || "
        "'|' || coalesce(next_attempt_at_ms, 'null') || '|' || updated_at_ms "
        "FROM send_queue WHERE queue_id = '" +
        id + "'");
    if (c_.changed) {
      EXPECT_EQ(after, "cancelled|cancelled|null|null|5000");
    } else {
      EXPECT_EQ(after.substr(0, after.find('|')), c_.status);
      // 99000 is the planned time set above and 1000 the update time a seeded row starts with.
      // Finding both at the end shows that a refused cancel did not touch them.
      EXPECT_NE(after.find("|99000|1000"), std::string::npos) << after;
    }
  }
  // value_or(-1) keeps a failed call apart from the 0 that is expected for an unknown id.
  EXPECT_EQ(cancel_outbox_item_in_connection(c(), "sq_none", 5'000).value_or(-1), 0);
}

// The load tells four cases apart: an item with its payload, an item whose payload is gone, no
// such item, and a payload that is not JSON. Just the last is an error. It does not judge the
// status itself but returns it, together with the attempt count, for the caller to decide.
TEST_F(OutboxStore, RetryLoadReadsThePayloadWhenThereIsOne) {
  add(OutboxRow("with").set_state("failed", "rejected").set_attempt_count(2));
  add(OutboxRow("without").set_state("failed", "rejected").set_payload_json(std::nullopt));
  add(OutboxRow("broken").set_payload_json("{not json"));
  auto with = load_outbox_item_for_retry_in_connection(c(), "with");
  ASSERT_TRUE(with && *with);
  EXPECT_EQ((*with)->status, "failed");
  EXPECT_EQ((*with)->attempt_count, 2);
  EXPECT_EQ((*with)->payload.value_or(json())["to"], "a@x.test");
  auto without = load_outbox_item_for_retry_in_connection(c(), "without");
  ASSERT_TRUE(without && *without);
  // The item was found but has no payload, unlike the unknown id below, where the item itself is
  // absent.
  EXPECT_FALSE((*without)->payload);
  auto none = load_outbox_item_for_retry_in_connection(c(), "none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto broken = load_outbox_item_for_retry_in_connection(c(), "broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Outbox payload is invalid: ")) << broken.error();
}

TEST_F(OutboxStore, UndoTurnsAScheduledSendBackIntoADraft) {
  const std::string payload =
      R"({"accountId":"acc_x","fromIdentityId":"id-1","threadId":"t-1","to":["a@x.test"," b@y.test ",3,""],"cc":"",
          "subject":"S","body":"B","bodyHtml":"<p>B</p>","attachments":[{"filename":"f.txt","blobSha256":"ab"}]})";
  add(OutboxRow("sq_1").set_payload_json(payload).set_next_attempt_at_ms(10'000));
  // 9'999 is the last millisecond before the due time of 10'000. The draft id is used as given,
  // blanks included; trimming it is not the job of this step.
  auto undone = undo_in_connection(c(), "sq_1", " d-1 ", "compose_k", 9'999);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->draft_id, " d-1 ");
  EXPECT_EQ(undone->send_idempotency_key, "compose_k");
  // The attachment keys come out in another order because nlohmann::json keeps object keys sorted,
  // so blobSha256 precedes filename. The source_unknown_queue_id stays null: that link belongs to
  // replacement drafts, not to undone sends.
  EXPECT_EQ(
      text("SELECT account_id || '|' || from_identity_id || '|' || send_idempotency_key || '|' || "
           "in_reply_to_thread_id || '|' || coalesce(in_reply_to_message_id, 'null') || '|' || recipients_to || "
           "'|' || recipients_cc || '|' || recipients_bcc || '|' || subject || '|' || body_text || '|' || "
           "body_html || '|' || attachments_json || '|' || created_at_ms || '|' || "
           "coalesce(source_unknown_queue_id, 'null') FROM composer_drafts WHERE draft_id = ' d-1 '"),
      R"(acc_x|id-1|compose_k|t-1|null|a@x.test,b@y.test|||S|B|<p>B</p>|[{"blobSha256":"ab","filename":"f.txt"}]|9999|null)");
  EXPECT_EQ(text("SELECT status || delivery_stage || coalesce(payload_json, 'null') || "
                 "coalesce(next_attempt_at_ms, 'null') || updated_at_ms FROM send_queue"),
            "cancelledcancellednullnull9999");
}

// Refusals come in two steps: first the time and state of the row, then its payload. Each of them
// has to leave the row in its old status and write no draft.
TEST_F(OutboxStore, UndoRefusesWhatCannotBeTakenBack) {
  struct Case {
    OutboxRow row;
    std::int64_t now;
    const char* error;
  };
  const char* ended = "Undo period has ended or delivery has started";
  // "due" is tested at exactly its planned time and is already too late, so undo needs now to be
  // smaller than the due time. An item without a planned time has no undo period at all. The last
  // three are still in time and fail on their content.
  const Case cases[] = {
      {OutboxRow("due").set_next_attempt_at_ms(10'000), 10'000, ended},
      {OutboxRow("unscheduled"), 5'000, ended},
      {OutboxRow("sending").set_state("sending", "provider_submitting").set_next_attempt_at_ms(10'000), 5'000, ended},
      {OutboxRow("gone_payload").set_payload_json(std::nullopt).set_next_attempt_at_ms(10'000), 5'000,
       "Queued send has no recoverable payload"},
      {OutboxRow("no_account").set_payload_json(R"({"accountId":"","to":"a@x.test"})").set_next_attempt_at_ms(10'000),
       5'000, "Queued send has no account"},
      {OutboxRow("no_recipients")
           .set_payload_json(R"({"accountId":"acc","to":"","cc":[]})")
           .set_next_attempt_at_ms(10'000),
       5'000, "Queued send has no recipients"},
  };
  for (const auto& c_ : cases) {
    add(c_.row);
    auto undone = undo_in_connection(c(), c_.row.queue_id, "d-" + c_.row.queue_id, "k", c_.now);
    EXPECT_EQ(test::failure_text(undone), c_.error) << c_.row.queue_id;
    EXPECT_EQ(text("SELECT status FROM send_queue WHERE queue_id = '" + c_.row.queue_id + "'"), c_.row.status);
  }
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 0);
  // An id without a row has its own message, unlike an item whose time has passed.
  EXPECT_EQ(test::failure_text(undo_in_connection(c(), "none", "d", "k", 1)), "Queued send no longer exists");

  add(OutboxRow("bad_json").set_payload_json("[1,").set_next_attempt_at_ms(10'000));
  EXPECT_TRUE(test::failure_text(undo_in_connection(c(), "bad_json", "d", "k", 1))
                  .starts_with("Queued send payload is invalid: "));
  // Spaces are an account for undo (stored as they are).
  add(OutboxRow("spaces").set_payload_json(R"({"accountId":"  ","bcc":"c@x.test"})").set_next_attempt_at_ms(10'000));
  // Bcc alone is enough as a recipient, so the missing "to" does not matter here.
  ASSERT_TRUE(undo_in_connection(c(), "spaces", "d-spaces", "k", 1));
  EXPECT_EQ(text("SELECT account_id || '|' || recipients_bcc FROM composer_drafts"), "  |c@x.test");
  // A draft id already in use rolls the undo back.
  add(OutboxRow("taken").set_next_attempt_at_ms(10'000));
  EXPECT_TRUE(test::failure_text(undo_in_connection(c(), "taken", "d-spaces", "k", 1))
                  .starts_with("Failed to restore draft: "));
  // The item must still be queued after the failed insert. Otherwise the message would be neither
  // in the Outbox nor among the drafts.
  EXPECT_EQ(text("SELECT status FROM send_queue WHERE queue_id = 'taken'"), "queued");
}

// Covers the refusals first and then the successful resolution, which writes a draft and a link on
// the queue row that point at each other.
TEST_F(OutboxStore, AReplacementDraftNeedsACheckedUnknownSendAndIsMadeOnce) {
  using Kind = UnknownResolutionError::Kind;
  // Base row that would be accepted; the variants below each spoil one thing. Its payload also
  // tests the clean-up: the account is trimmed to "acc", a blank identity becomes null, and the
  // recipients given as one text are split at the comma.
  const OutboxRow unknown = OutboxRow("u")
      .set_state("deliveryUnknown", "outcome_unknown")
      .set_updated_at_ms(50'000)
      .set_payload_json(R"({"accountId":" acc ","fromIdentityId":"  ","inReplyTo":" <m@x> ",
                                              "to":"a@x.test, b@y.test"})")
      .set_last_reconciled_at_ms(4'000);
  struct Case {
    OutboxRow row;
    Kind kind;
    const char* detail;
  };
  // Copies the base row under a new id, so changing a variant leaves the base usable for the
  // successful case further down.
  auto variant = [&](std::string id) {
    auto row = unknown;
    row.queue_id = std::move(id);
    return row;
  };
  auto never_checked = variant("never_checked");
  never_checked.last_reconciled_at_ms.reset();
  auto sent = variant("sent");
  sent.status = "sent";
  sent.stage = "reconciled";
  auto no_payload = variant("no_payload");
  no_payload.payload_json.reset();
  auto bad_json = variant("bad_json");
  bad_json.payload_json = "{";
  // Here blanks do not count as an account, in contrast to undo, which stores them as they are.
  auto blank_account = variant("blank_account");
  blank_account.payload_json = R"({"accountId":"  ","to":"a@x.test"})";
  auto no_recipients = variant("no_recipients");
  // An empty list and a text holding just a comma and blanks both yield no address, so the payload
  // has no recipient left.
  no_recipients.payload_json = R"({"accountId":"acc","to":[],"bcc":" , "})";
  // An empty detail is compared as such. The null one for bad_json skips the comparison, because
  // that text comes from the JSON parser.
  const Case cases[] = {
      {never_checked, Kind::ReconciliationRequired, ""},
      {sent, Kind::WrongState, ""},
      {no_payload, Kind::MissingPayload, ""},
      {blank_account, Kind::InvalidPayload, "accountId"},
      {no_recipients, Kind::InvalidPayload, "recipients"},
      {bad_json, Kind::InvalidPayload, nullptr},
  };
  for (const auto& c_ : cases) {
    add(c_.row);
    auto resolved = resolve_unknown_in_connection(c(), c_.row.queue_id, "draft_" + c_.row.queue_id, "k", 60'000);
    ASSERT_FALSE(resolved) << c_.row.queue_id;
    EXPECT_EQ(resolved.error().kind, c_.kind) << c_.row.queue_id;
    if (c_.detail) {
      EXPECT_EQ(resolved.error().detail, c_.detail) << c_.row.queue_id;
    }
  }
  EXPECT_EQ(resolve_unknown_in_connection(c(), "none", "d", "k", 1).error().kind, Kind::NotFound);
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 0);

  add(unknown);
  auto first = resolve_unknown_in_connection(c(), "u", "draft_unknown_1", "compose_unknown_1", 60'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->draft_id, "draft_unknown_1");
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->resolved_at_ms, 60'000);
  // The status is unchanged and the outcome of the decision is kept in its own columns. The update
  // time moves from 50'000 to 60'000, the time passed to the call.
  EXPECT_EQ(text("SELECT status || '|' || unknown_resolution || '|' || unknown_resolved_at_ms || '|' || "
                 "replacement_draft_id || '|' || updated_at_ms FROM send_queue WHERE queue_id = 'u'"),
            "deliveryUnknown|replacement_draft_created|60000|draft_unknown_1|60000");
  EXPECT_EQ(text("SELECT account_id || '|' || coalesce(from_identity_id, 'null') || '|' || in_reply_to_message_id || "
                 "'|' || recipients_to || '|' || source_unknown_queue_id || '|' || send_idempotency_key "
                 "FROM composer_drafts"),
            "acc|null|<m@x>|a@x.test,b@y.test|u|compose_unknown_1");

  // The new draft id, key and time offered here are ignored. The answer comes from the first
  // resolution, so retrying a lost request does no harm.
  auto again = resolve_unknown_in_connection(c(), "u", "draft_unknown_2", "compose_unknown_2", 70'000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->draft_id, "draft_unknown_1");
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->resolved_at_ms, 60'000);
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 1);

  // An earlier clock never moves the item's update time back.
  add(OutboxRow("later")
          .set_state("deliveryUnknown", "outcome_unknown")
          .set_updated_at_ms(90'000)
          .set_last_reconciled_at_ms(1));
  // The call is made at 80'000 on an item updated at 90'000, and the later value stays. The check
  // time of 1 shows that it is enough for a check to have been recorded, however long ago.
  ASSERT_TRUE(resolve_unknown_in_connection(c(), "later", "d-later", "k-later", 80'000));
  EXPECT_EQ(count("SELECT updated_at_ms FROM send_queue WHERE queue_id = 'later'"), 90'000);
}

// The steps around a Sent check run while the row may be changing, so each write repeats its
// condition and does nothing when the row no longer fits. The test follows one row, "legacy",
// through load, migration, a recorded attempt and the final commit.
TEST_F(OutboxStore, SentCheckWritesCarryTheirPreconditions) {
  add(OutboxRow("legacy")
          .set_state("deliveryUnknown", "outcome_unknown")
          .set_updated_at_ms(5'000)
          .set_rfc_message_id("<r@x>")
          .set_raw_message_hex("4142"));
  auto target = load_reconciliation_target_in_connection(c(), "legacy");
  ASSERT_TRUE(target && *target) << test::failure_text(target);
  EXPECT_EQ((*target)->rfc_message_id, "<r@x>");
  ASSERT_TRUE((*target)->raw_message);
  EXPECT_EQ((*target)->raw_message->size(), 2u);
  // The message is still inside the row, so there is no digest of an outside blob yet. The
  // migration swaps one for the other.
  EXPECT_FALSE((*target)->raw_message_blob_sha256);
  auto none = load_reconciliation_target_in_connection(c(), "none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(migrate_legacy_raw_message_in_connection(c(), "legacy", kBlobDigest, 2, 1'000));
  // The end of the expected text, "25000", is two columns run together: the size 2 and the update
  // time 5000. The migration ran at 1'000, which is earlier, so the time was not moved back.
  EXPECT_EQ(text("SELECT coalesce(raw_message, 'null') || raw_message_blob_sha256 || raw_message_size_bytes || "
                 "updated_at_ms FROM send_queue WHERE queue_id = 'legacy'"),
            "null" + kBlobDigest + "25000");
  // The raw message has already left the row, so a second migration finds nothing to replace and
  // reports that instead of overwriting the digest.
  EXPECT_EQ(test::failure_text(migrate_legacy_raw_message_in_connection(c(), "legacy", kBlobDigest, 2, 9'000)),
            "Outbox raw-message evidence changed during migration");

  struct Check {
    const char* expected_status;
    const char* error;
  };
  const Check checks[] = {
      {"deliveryUnknown", ""},
      {"queued", "Outbox state changed while Sent was being checked"},
  };
  // The first pass matches the stored status and is recorded. The second expects "queued", which
  // the row is not, and must fail without counting, so the attempt count below is 1.
  for (const auto& check : checks) {
    EXPECT_EQ(test::failure_text(record_sent_reconciliation_attempt_in_connection(
                  c(), "legacy", 20'000, "Sent copy not found yet; delivery remains unknown", check.expected_status)),
              check.error);
  }
  EXPECT_EQ(text("SELECT reconciliation_attempt_count || '|' || last_reconciled_at_ms || '|' || updated_at_ms || "
                 "'|' || last_error FROM send_queue WHERE queue_id = 'legacy'"),
            "1|20000|20000|Sent copy not found yet; delivery remains unknown");

  // accepted is the provider_accepted_at_ms expected after the commit; it is empty for rows that
  // must not be committed.
  struct Commit {
    OutboxRow row;
    bool committed;
    const char* accepted;
  };
  // "legacy" has no acceptance time, so it takes the time of the commit, 30000, while "pending"
  // keeps its earlier 7. Items that are queued, failed, cancelled or already settled are left
  // alone.
  const Commit commits[] = {
      {OutboxRow("legacy"), true, "30000"},
      {OutboxRow("pending")
           .set_state("sent", "sent_copy_pending")
           .set_failure_domain_code("NETWORK_TIMEOUT")
           .set_provider_accepted_at_ms(7)
           .set_raw_message_blob_sha256(kBlobDigest)
           .set_raw_message_size_bytes(3),
       true, "7"},
      {OutboxRow("queued"), false, ""},
      {OutboxRow("failed").set_state("failed", "rejected"), false, ""},
      {OutboxRow("cancelled").set_state("cancelled", "cancelled"), false, ""},
      {OutboxRow("settled").set_state("sent", "reconciled").set_payload_json(std::nullopt), false, ""},
  };
  for (const auto& commit : commits) {
    SCOPED_TRACE(commit.row.queue_id);
    // The legacy row has been in the table since the start of the test, and its migrated digest
    // and recorded attempt are needed here, so it is not inserted again.
    if (commit.row.queue_id != "legacy") add(commit.row);
    const std::string where = " FROM send_queue WHERE queue_id = '" + commit.row.queue_id + "'";
    const auto before = text("SELECT status || delivery_stage || reconciliation_attempt_count" + where);
    auto done = commit_sent_reconciliation_in_connection(c(), commit.row.queue_id, "pm", std::nullopt, 30'000);
    ASSERT_TRUE(done) << done.error();
    // Not committing is reported as false in a successful result; an error is kept for a failed
    // database step.
    EXPECT_EQ(*done, commit.committed);
    if (!commit.committed) {
      EXPECT_EQ(text("SELECT status || delivery_stage || reconciliation_attempt_count" + where), before);
      continue;
    }
    EXPECT_EQ(text("SELECT status || '|' || delivery_stage || '|' || provider_message_id || '|' || "
                   "coalesce(provider_thread_id, 'null') || '|' || provider_accepted_at_ms || '|' || "
                   "last_reconciled_at_ms || '|' || updated_at_ms" +
                   where),
              std::string("sent|reconciled|pm|null|") + commit.accepted + "|30000|30000");
    // Once the message was found in Sent, nothing needed for sending or checking it again is kept.
    // Each IS NULL gives 1, so the joined result is 1 only if all six columns are empty.
    EXPECT_EQ(count("SELECT last_error IS NULL AND failure_domain_code IS NULL AND payload_json IS NULL AND "
                    "raw_message IS NULL AND raw_message_blob_sha256 IS NULL AND raw_message_size_bytes IS NULL" +
                    where),
              1);
  }
  // Two for legacy, one from the recorded attempt and one from the commit, against one for
  // pending, which was just committed.
  EXPECT_EQ(count("SELECT reconciliation_attempt_count FROM send_queue WHERE queue_id = 'legacy'"), 2);
  EXPECT_EQ(count("SELECT reconciliation_attempt_count FROM send_queue WHERE queue_id = 'pending'"), 1);
}

// The pick returns the item with the smallest due time, whether it is a send or a Sent check, and
// says which of the two it is.
TEST_F(OutboxStore, ThePickTakesTheItemDueFirst) {
  using Kind = NextSendWork::Kind;
  // value_or turns a failed query into an item named "x", which differs from nullopt. So an error
  // cannot pass for an empty queue.
  EXPECT_EQ(load_next_send_work_in_connection(c()).value_or(NextSendWork{"x"}), std::nullopt);
  // Finished items have the oldest times of all here and still must not be picked. They stay in
  // the table for the cases below as well.
  add(OutboxRow("sent").set_state("sent", "reconciled").set_updated_at_ms(1));
  add(OutboxRow("failed").set_state("failed", "rejected").set_updated_at_ms(1));
  add(OutboxRow("cancelled").set_state("cancelled", "cancelled").set_updated_at_ms(1));
  EXPECT_EQ(load_next_send_work_in_connection(c()).value_or(NextSendWork{"x"}), std::nullopt);

  struct Case {
    OutboxRow row;
    std::int64_t due;
    Kind kind;
  };
  const auto unknown = [](std::string id, std::optional<std::int64_t> checked, std::int64_t checks) {
    return OutboxRow(std::move(id))
        .set_state("deliveryUnknown", "outcome_unknown")
        .set_updated_at_ms(1'000)
        .set_reconciliation_attempt_count(checks)
        .set_last_reconciled_at_ms(checked);
  };
  // Without a planned time an item is due 10'000 after its last update: 1'000 gives 11'000. After
  // a Sent check the wait is 30'000 doubled per check, so one check gives 1'000 + 60'000 and nine
  // give 1'000 + 15'360'000. Ten would give 30'720'000, but the wait is capped at 21'600'000, six
  // hours. A negative count is taken as 0. For "far" the sum would overflow, so it stops at the
  // largest value.
  const Case cases[] = {
      {OutboxRow("scheduled").set_updated_at_ms(1'000).set_next_attempt_at_ms(50'000), 50'000, Kind::Send},
      {OutboxRow("unscheduled").set_updated_at_ms(1'000), 11'000, Kind::Send},
      {OutboxRow("queued_odd_stage").set_stage("sent_copy_pending").set_updated_at_ms(2'000), 12'000, Kind::Send},
      {unknown("never_checked", std::nullopt, 0), 11'000, Kind::SentReconciliation},
      {unknown("checked_once", 1'000, 1), 61'000, Kind::SentReconciliation},
      {unknown("checked_nine", 1'000, 9), 15'361'000, Kind::SentReconciliation},
      {unknown("checked_ten", 1'000, 10), 21'601'000, Kind::SentReconciliation},
      {unknown("checked_many", 1'000, 40), 21'601'000, Kind::SentReconciliation},
      {unknown("negative_count", 1'000, -3), 31'000, Kind::SentReconciliation},
      {OutboxRow("copy_pending").set_state("sent", "sent_copy_pending").set_updated_at_ms(3'000), 13'000,
       Kind::SentReconciliation},
      {OutboxRow("far").set_updated_at_ms(std::numeric_limits<std::int64_t>::max() - 5),
       std::numeric_limits<std::int64_t>::max(), Kind::Send},
  };
  for (const auto& c_ : cases) {
    // Leaves exactly one item that can be picked, together with the three finished ones.
    exec("DELETE FROM send_queue WHERE queue_id NOT IN ('sent', 'failed', 'cancelled')");
    add(c_.row);
    auto work = load_next_send_work_in_connection(c());
    ASSERT_TRUE(work && *work) << c_.row.queue_id;
    EXPECT_EQ(**work, (NextSendWork{c_.row.queue_id, c_.due, c_.kind})) << c_.row.queue_id;
  }
}

// b_first and a_second are both due at 11'000 and "unknown" at 15'000. The winner of the tie sorts
// later by name, so the order is not by id.
TEST_F(OutboxStore, ThePickKeepsTheFirstOfEqualTimesAndHonoursHeldBackItems) {
  add(OutboxRow("b_first").set_updated_at_ms(1'000));
  add(OutboxRow("a_second").set_updated_at_ms(1'000));
  add(OutboxRow("unknown").set_state("deliveryUnknown", "outcome_unknown").set_updated_at_ms(5'000));
  auto first = load_next_send_work_in_connection(c());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->queue_id, "b_first");  // inserted first, met first
  struct Case {
    NotBeforeTimes held;
    const char* id;
    std::int64_t due;
  };
  // A held-back time is a lower bound: the due time is the later of the two. With a_second held
  // until 14'000 it still beats 15'000, and held until 16'000 it loses to "unknown". In the last
  // case both entries lie before the real due times and have no effect.
  const Case cases[] = {
      {{{"b_first", 20'000}}, "a_second", 11'000},
      {{{"b_first", 20'000}, {"a_second", 14'000}}, "a_second", 14'000},
      {{{"b_first", 20'000}, {"a_second", 16'000}}, "unknown", 15'000},
      {{{"b_first", 5}, {"unknown", 1}}, "b_first", 11'000},  // an earlier entry changes nothing
  };
  for (const auto& c_ : cases) {
    auto work = load_next_send_work_in_connection(c(), c_.held);
    ASSERT_TRUE(work && *work);
    EXPECT_EQ((*work)->queue_id, c_.id);
    EXPECT_EQ((*work)->due_at_ms, c_.due) << c_.id;
  }
}

// Between the pick and the claim an item can be cancelled or rescheduled, so the claim tests
// status and due time again. An item that no longer qualifies gives an empty result and not an
// error.
TEST_F(OutboxStore, AClaimReadRepeatsTheStatusAndDueTests) {
  add(OutboxRow("scheduled").set_attempt_count(1).set_next_attempt_at_ms(50'000));
  add(OutboxRow("unscheduled").set_updated_at_ms(40'000));
  add(OutboxRow("sending").set_state("sending", "provider_submitting").set_next_attempt_at_ms(1));
  add(OutboxRow("cancelled").set_state("cancelled", "cancelled").set_updated_at_ms(1));
  add(OutboxRow("no_payload").set_payload_json(std::nullopt).set_next_attempt_at_ms(1));
  add(OutboxRow("bad_payload").set_payload_json("{\"to\":").set_next_attempt_at_ms(1));
  struct Case {
    const char* id;
    std::int64_t now;
    bool claimed;
  };
  // An item can be claimed from its due time on, 50'000 included. Undo requires a time before it,
  // so for a scheduled item no millisecond allows both. The unscheduled row reaches the same
  // 50'000 as its update time of 40'000 plus 10'000.
  const Case cases[] = {
      {"scheduled", 49'999, false},  {"scheduled", 50'000, true}, {"unscheduled", 49'999, false},
      {"unscheduled", 50'000, true}, {"sending", 90'000, false},  {"cancelled", 90'000, false},
      {"none", 90'000, false},
  };
  for (const auto& c_ : cases) {
    auto claim = read_scheduled_send_claim_in_connection(c(), c_.id, c_.now);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->has_value(), c_.claimed) << c_.id << " at " << c_.now;
  }
  // The same item was already read in the loop and can be read again with its status and attempt
  // count unchanged: this step reads the row but does not mark it as being sent.
  auto scheduled = read_scheduled_send_claim_in_connection(c(), "scheduled", 50'000);
  EXPECT_EQ((*scheduled)->status, "queued");
  EXPECT_EQ((*scheduled)->attempt_count, 1);
  EXPECT_EQ((*scheduled)->payload.value_or(json())["accountId"], "acc");
  // A missing payload does not stop the claim; the item comes back without one and the caller has
  // to deal with it. Text that is not valid JSON makes the read fail instead.
  auto bare = read_scheduled_send_claim_in_connection(c(), "no_payload", 2);
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->payload);
  EXPECT_TRUE(test::failure_text(read_scheduled_send_claim_in_connection(c(), "bad_payload", 2))
                  .starts_with("Scheduled Outbox payload is invalid: "));
}

}  // namespace outbox_store_test
}  // namespace pimo::send
