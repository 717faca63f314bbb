// An Outbox item's way to the provider's answer on a real database:
// admission under its key, the identity freeze, the submission start, the
// fenced outcome, the submission lease and the recovery of interrupted
// sends, and the guarded refusal write.
#include "core/send/send_persistence.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/send/delivery_store.h"
#include "core/send/submission_lease.h"
#include "support/outbox_rows.h"
#include "support/schema_support.h"
#include "support/store_fixture.h"

namespace pimo::send {
namespace send_persistence_test {

using test::OutboxRow;

// Both constants are 64 lowercase hex digits, the form that blob references must have. They differ
// from each other, so a swap of payload hash and blob would show.
const std::string kHash(64, 'a');
const std::string kBlob = std::string(63, 'b') + "c";

class SendStore : public test::StoreTest {
 protected:
  // Writes the row with plain SQL and not through the functions under test, so a test can start
  // from any state, even one that normal sending would not reach.
  void add(const OutboxRow& row) { exec(test::insert_outbox_row_sql(row)); }
  // A SQL NULL and a failed query both come back as "NULL", but the failed query also fails the
  // test.
  std::string text(const std::string& sql) {
    auto value = c().query_optional_text(sql);
    EXPECT_TRUE(value) << sql;
    return value && *value ? **value : "NULL";
  }
  // A summary of the state columns of an item, to see that nothing moved.
  std::string state(std::string_view id) {
    // In SQL, joining anything with NULL gives NULL, so each column that may be empty is replaced
    // by '-'. Otherwise one empty column would wipe out the whole summary and hide changes in the
    // others.
    return text(
        "SELECT status || '|' || delivery_stage || '|' || attempt_count || '|' || updated_at_ms || '|' || "
        "coalesce(last_error, '-') || '|' || coalesce(payload_json, '-') || '|' || "
        "coalesce(raw_message_blob_sha256, '-') FROM send_queue WHERE queue_id = " +
        test::sql_text(std::string(id)));
  }
  // Payload, hash and creation time are the same for every record. Two records with the same
  // account and key are therefore the same request under different queue ids.
  NewSendRecord record(std::string queue_id, std::string account, std::string key) {
    return NewSendRecord{std::move(queue_id),
                         std::move(account),
                         "a@x.test",
                         "S",
                         "B",
                         500,
                         R"({"accountId":"acc","to":"a@x.test"})",
                         std::move(key),
                         kHash,
                         std::nullopt};
  }
};

TEST_F(SendStore, AdmissionBindsAKeyToOneItemForEver) {
  // The result has two levels: an error, or an optional that is empty when the item was admitted
  // and holds the existing owner when the key was already taken.
  auto first = persist_new_send_record_in_connection(c(), record("sq_1", "acc", "key-1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(state("sq_1"), R"(queued|queued|0|500|-|{"accountId":"acc","to":"a@x.test"}|-)");

  // The answer to a repeated key describes the first item, with its status, payload hash and
  // attempt count, so the caller can report it in place of a new one.
  const ExistingSendRecord owner{"sq_1",       "queued",     kHash, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, 0};
  auto again = persist_new_send_record_in_connection(c(), record("sq_2", "acc", "key-1"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, owner);

  // Neither cancellation nor the loss of its payload frees a key. Otherwise a repeated request
  // could bring an undone send back to life.
  exec("UPDATE send_queue SET status = 'cancelled', delivery_stage = 'cancelled', payload_json = NULL");
  auto cancelled = persist_new_send_record_in_connection(c(), record("sq_3", "acc", "key-1"));
  ASSERT_TRUE(cancelled && cancelled->has_value());
  EXPECT_EQ((*cancelled)->queue_id, "sq_1");
  EXPECT_EQ((*cancelled)->status, "cancelled");
  EXPECT_EQ(count("SELECT count(*) FROM send_queue"), 1);

  // Keys are bound per account, so the same text under another account admits a new item and adds
  // its own ledger row.
  auto other_account = persist_new_send_record_in_connection(c(), record("sq_4", "acc-2", "key-1"));
  ASSERT_TRUE(other_account) << other_account.error();
  EXPECT_FALSE(other_account->has_value());
  EXPECT_EQ(count("SELECT count(*) FROM send_queue"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM send_idempotency_keys WHERE idempotency_key = 'key-1'"), 2);
}

TEST_F(SendStore, AdmissionWritesBothRowsOrNeither) {
  // A ledger row whose item is gone: the lookup finds no owner, the item is
  // inserted and the ledger insert then fails, taking the item back with it.
  exec("PRAGMA foreign_keys = OFF");
  // Foreign keys have to be off for this insert, as sq_gone does not exist. They are on again
  // before the admission, which then runs under the usual rules.
  exec(
      "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, payload_hash, created_at_ms) "
      "VALUES ('acc', 'key-1', 'sq_gone', 'h', 1)");
  exec("PRAGMA foreign_keys = ON");
  auto admitted = persist_new_send_record_in_connection(c(), record("sq_1", "acc", "key-1"));
  ASSERT_FALSE(admitted);
  EXPECT_TRUE(admitted.error().starts_with("Failed to reserve send idempotency key: ")) << admitted.error();
  // The item went in before the ledger insert failed, so a count of zero shows that both belong to
  // one transaction.
  EXPECT_EQ(count("SELECT count(*) FROM send_queue"), 0);

  add(OutboxRow("sq_2"));
  // Here the first of the two inserts fails: the key is new but the queue id is taken, so the
  // ledger must not gain a row for key-2.
  auto duplicate = persist_new_send_record_in_connection(c(), record("sq_2", "acc", "key-2"));
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("Failed to create Outbox item: ")) << duplicate.error();
  EXPECT_EQ(count("SELECT count(*) FROM send_idempotency_keys WHERE idempotency_key = 'key-2'"), 0);
  // SQLite is back in autocommit mode, so neither failure left a transaction open to swallow later
  // writes.
  EXPECT_TRUE(c().autocommit());
}

TEST_F(SendStore, TheFirstFrozenIdentityStays) {
  add(OutboxRow("sq_1").set_payload_json(R"({"accountId":"acc","fromIdentityId":""})"));
  // An item without a chosen identity reads as nullopt. That is an answer and not an error, unlike
  // a missing item at the end of this test.
  auto none = queued_identity(c(), "sq_1", "acc");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  struct Step {
    const char* identity;
    const char* error;  // nullptr: done
  };
  // Freezing the same identity twice succeeds, so a retry may repeat the step. A different
  // identity is refused, because the item would otherwise change its sender between attempts.
  const Step steps[] = {
      {"id-a", nullptr}, {"id-a", nullptr}, {"id-b", "Queued sending identity changed or the Outbox item was removed"}};
  for (const auto& step : steps) {
    auto frozen = freeze_queued_identity(c(), "sq_1", "acc", step.identity);
    if (step.error) {
      EXPECT_EQ(test::failure_text(frozen), step.error) << step.identity;
    } else {
      EXPECT_TRUE(frozen) << step.identity << ": " << frozen.error();
    }
  }
  // The refused id-b left no trace.
  EXPECT_EQ(queued_identity(c(), "sq_1", "acc").value_or("?"), "id-a");
  // The account must match too. A wrong account gives the same message as a changed identity, so
  // the caller cannot tell the two apart.
  EXPECT_EQ(test::failure_text(freeze_queued_identity(c(), "sq_1", "other-acc", "id-a")),
            "Queued sending identity changed or the Outbox item was removed");
  EXPECT_EQ(test::failure_text(queued_identity(c(), "sq_missing", "acc")), "query returned no rows");
}

TEST_F(SendStore, ASubmissionStartsOnlyFromQueuedOrFailed) {
  struct Case {
    const char* status;
    const char* stage;
    const char* error;  // nullptr: started
  };
  // Only the first two may start. An item in deliveryUnknown is refused because its message may
  // already have reached the provider, and a new submission could send it twice.
  const Case cases[] = {
      {"queued", "queued", nullptr},
      {"failed", "rejected", nullptr},
      {"sending", "provider_submitting", "Outbox item cannot submit from state sending"},
      {"sent", "provider_accepted", "Outbox item cannot submit from state sent"},
      {"deliveryUnknown", "outcome_unknown", "Outbox item cannot submit from state deliveryUnknown"},
      {"cancelled", "cancelled", "Outbox item cannot submit from state cancelled"},
  };
  // The loop variable is c_ because c() is the connection of the fixture.
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.status);
    const std::string id = std::string("sq_") + c_.status;
    // The retry time and the old error are there to be cleared: a started submission must show
    // neither.
    add(OutboxRow(id)
            .set_state(c_.status, c_.stage)
            .set_attempt_count(1)
            .set_next_attempt_at_ms(9'000)
            .set_last_error("earlier"));
    const auto before = state(id);
    // After the id come the Message-ID, the blob, its size of 120 bytes, the attempt number 2 and
    // the start time 7'000.
    auto started = prepare_send_attempt_blob_in_connection(c(), {id, "<m@x.test>", kBlob, 120, 2, 7'000});
    if (c_.error) {
      EXPECT_EQ(test::failure_text(started), c_.error);
      EXPECT_EQ(state(id), before);
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    // The attempt went from 1 to 2, the update time is the start time and the error is gone. The
    // payload stays, as the attempt may still fail and be tried again.
    EXPECT_EQ(state(id),
              "sending|provider_submitting|2|7000|-|"
              R"({"accountId":"acc","to":"a@x.test","subject":"S","body":"B"})"
              "|" +
                  kBlob);
    // Four columns joined without separators: the Message-ID, 7000 as start, 120 as size and null
    // for the cleared retry time.
    EXPECT_EQ(text("SELECT rfc_message_id || submission_started_at_ms || raw_message_size_bytes || "
                   "coalesce(next_attempt_at_ms, 'null') FROM send_queue WHERE queue_id = '" +
                   id + "'"),
              "<m@x.test>7000120null");
  }
  EXPECT_EQ(test::failure_text(prepare_send_attempt_blob_in_connection(c(), {"sq_none", "<m@x.test>", kBlob, 1, 1, 1})),
            "Outbox item was not found");
  // The size is unsigned but is stored as a signed 64-bit number, so 2^63 is the first value that
  // does not fit.
  const auto too_big = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  // By now sq_queued is in state sending, yet the answer is about the size: the size is checked
  // before the state.
  EXPECT_EQ(test::failure_text(
                prepare_send_attempt_blob_in_connection(c(), {"sq_queued", "<m@x.test>", kBlob, too_big, 1, 1})),
            "Prepared-message size cannot be represented");
}

TEST_F(SendStore, ARetryKeepsTheFirstMessageIdAndBlobReferencesAreChecked) {
  // A retry must reuse the Message-ID of the first attempt. With a new one, copies of the same
  // message could no longer be recognised as one.
  add(OutboxRow("sq_1").set_state("failed", "rejected").set_attempt_count(1).set_rfc_message_id("<first@x.test>"));
  EXPECT_EQ(
      test::failure_text(prepare_send_attempt_blob_in_connection(c(), {"sq_1", "<other@x.test>", kBlob, 10, 2, 5})),
      "Outbox RFC Message-ID changed across attempts");
  // The three forms break one rule each: uppercase digits, 63 characters instead of 64, and a
  // letter that is no hex digit.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(63, 'a') + "g"}) {
    auto started = prepare_send_attempt_blob_in_connection(c(), {"sq_1", "<first@x.test>", bad, 10, 2, 5});
    EXPECT_EQ(test::failure_text(started),
              "Failed to prepare Outbox submission: invalid send raw-message blob reference")
        << bad;
  }
  // The refusals above left the item in failed, so a valid call can still start it.
  EXPECT_TRUE(prepare_send_attempt_blob_in_connection(c(), {"sq_1", "<first@x.test>", kBlob, 10, 2, 5}));
  // These two inserts go past the C++ code, so the refusal comes from the database itself: a row
  // may not hold both inline bytes and a blob, nor a blob without its size.
  EXPECT_EQ(
      test::exec_error(
          c().handle(),
          test::insert_outbox_row_sql(
              OutboxRow("sq_2").set_raw_message_hex("41").set_raw_message_blob_sha256(kBlob).set_raw_message_size_bytes(
                  1))),
      "invalid send raw-message blob reference");
  EXPECT_EQ(
      test::exec_error(c().handle(), test::insert_outbox_row_sql(OutboxRow("sq_3").set_raw_message_blob_sha256(kBlob))),
      "invalid send raw-message blob reference");
}

TEST_F(SendStore, AnOutcomeIsRecordedOnlyForTheAttemptThatStarted) {
  // Template for a submission under way on its second attempt. An outcome has to name attempt 2 to
  // be accepted.
  const OutboxRow sending = OutboxRow("sq_1")
      .set_state("sending", "provider_submitting")
      .set_attempt_count(2)
      .set_raw_message_blob_sha256(kBlob)
      .set_raw_message_size_bytes(10);
  add(sending);
  // Builds outcomes that differ only in status, attempt and stage. The provider ids and the time
  // 9'000 stay fixed, so they are easy to find in the row.
  auto outcome = [](std::string status, std::int64_t attempt, std::optional<std::string> stage = {}) {
    return ProviderOutcome{"sq_1",       std::move(status), "pm-1",           "pt-1", std::nullopt,
                           std::nullopt, attempt,           std::move(stage), 9'000};
  };
  const std::string lost = "Outbox state changed before the provider outcome was committed";
  const auto before = state("sq_1");
  // Attempt 1 is older than the stored 2. A late answer to an abandoned attempt must not settle
  // the one that is running.
  EXPECT_EQ(test::failure_text(record_provider_outcome_in_connection(c(), outcome("sent", 1))), lost);
  EXPECT_EQ(state("sq_1"), before);

  // Cancelled, then recovered as interrupted, in the meantime.
  exec("UPDATE send_queue SET status = 'cancelled', delivery_stage = 'cancelled'");
  // Here the attempt matches but the status does not: the item has to be in sending as well.
  EXPECT_EQ(test::failure_text(record_provider_outcome_in_connection(c(), outcome("sent", 2))), lost);
  exec("UPDATE send_queue SET status = 'sending', delivery_stage = 'provider_submitting'");
  // The update time is 1'000, so this clock is one millisecond past the lease and recovery takes
  // the item.
  ASSERT_EQ(recover_interrupted_sends_in_connection(c(), 1'000 + kInterruptedSendAfterMs + 1).value_or(-1), 1);
  // Once recovery has declared the outcome unknown, even the right attempt comes too late and the
  // item stays in deliveryUnknown.
  EXPECT_EQ(test::failure_text(record_provider_outcome_in_connection(c(), outcome("sent", 2))), lost);
  EXPECT_EQ(text("SELECT status FROM send_queue"), "deliveryUnknown");

  struct Case {
    const char* status;
    std::optional<std::string> stage;
    const char* want_stage;
    bool cleared;
  };
  // Without a stage one is derived from the status, as in the last three cases. Only reconciled
  // drops the payload and the raw message, while sent_copy_pending keeps them, since the Sent copy
  // is still to be made.
  const Case cases[] = {
      {"sent", "reconciled", "reconciled", true},
      {"sent", "sent_copy_pending", "sent_copy_pending", false},
      {"sent", std::nullopt, "provider_accepted", false},
      {"failed", std::nullopt, "rejected", false},
      {"deliveryUnknown", std::nullopt, "outcome_unknown", false},
  };
  for (const auto& c_ : cases) {
    SCOPED_TRACE(std::string(c_.status) + " " + c_.want_stage);
    exec("DELETE FROM send_queue");
    auto row = sending;
    // The rows that are sent but not reconciled start with an acceptance time of 111, to show that
    // it survives. The reconciled one starts without a time and gets 9'000 from the outcome.
    row.provider_accepted_at_ms =
        std::string(c_.status) == "sent" && !c_.cleared ? std::optional<std::int64_t>(111) : std::nullopt;
    add(row);
    ASSERT_TRUE(record_provider_outcome_in_connection(c(), outcome(c_.status, 2, c_.stage)));
    EXPECT_EQ(text("SELECT status || '|' || delivery_stage || '|' || provider_message_id || '|' || updated_at_ms "
                   "FROM send_queue"),
              std::string(c_.status) + "|" + c_.want_stage + "|pm-1|9000");
    // In SQLite the joined conditions give 1 or 0, so a single count covers all three columns.
    EXPECT_EQ(count("SELECT payload_json IS NULL AND raw_message_blob_sha256 IS NULL AND "
                    "raw_message_size_bytes IS NULL FROM send_queue"),
              c_.cleared ? 1 : 0);
    if (std::string(c_.status) == "sent") {
      // The first acceptance time never moves.
      EXPECT_EQ(count("SELECT provider_accepted_at_ms FROM send_queue"), c_.cleared ? 9'000 : 111);
    } else {
      EXPECT_EQ(text("SELECT provider_accepted_at_ms FROM send_queue"), "NULL");
    }
  }
}

TEST_F(SendStore, RecoveryMovesOnlySubmissionsWhoseLeaseRanOut) {
  const std::int64_t now = 1'000'000;
  struct Case {
    const char* id;
    std::int64_t age;
    std::optional<std::string> last_error;
    bool moved;
  };
  // The age is measured from the last update, and the limit is exclusive: 120'000 ms is still
  // within the lease and 120'001 is past it.
  const Case cases[] = {
      {"sq_young", 119'999, std::nullopt, false},     {"sq_edge", 120'000, std::nullopt, false},
      {"sq_old", 120'001, std::nullopt, true},        {"sq_old_error", 180'000, "SMTP connection dropped", true},
      {"sq_in_flight", 500'000, std::nullopt, false},
  };
  for (const auto& c_ : cases) {
    add(OutboxRow(c_.id)
            .set_state("sending", "provider_submitting")
            .set_updated_at_ms(now - c_.age)
            .set_attempt_count(1)
            .set_last_error(c_.last_error));
  }
  // Very old but never submitted. Age alone must not move an item that is not in sending.
  add(OutboxRow("sq_queued").set_updated_at_ms(1));
  {
    // Two guards of the same id may exist together, and held_ids() still lists the id once.
    SubmissionFlight flight("sq_in_flight");
    SubmissionFlight same("sq_in_flight");
    auto moved = recover_interrupted_sends_in_connection(c(), now);
    ASSERT_TRUE(moved) << moved.error();
    // The two are sq_old and sq_old_error. The item in flight is the oldest of all and stays,
    // because this process is still working on it.
    EXPECT_EQ(*moved, 2);
    EXPECT_EQ(SubmissionFlight::held_ids(), std::vector<std::string>{"sq_in_flight"});
  }
  for (const auto& c_ : cases) {
    if (std::string(c_.id) == "sq_in_flight") continue;
    // An error already on the row is kept, as it says more than the general text.
    // kInterruptedSendError fills in only where there was none. The attempt count stays at 1
    // either way.
    const std::string want = c_.moved ? "deliveryUnknown|outcome_unknown|1|" + std::to_string(now) + "|" +
                                            c_.last_error.value_or(std::string(kInterruptedSendError))
                                      : "sending|provider_submitting|1|" + std::to_string(now - c_.age) + "|-";
    // Only the front of the summary is compared. Payload and blob follow it and are of no interest
    // here.
    EXPECT_EQ(state(c_.id).substr(0, want.size()), want) << c_.id;
  }
  EXPECT_EQ(text("SELECT status FROM send_queue WHERE queue_id = 'sq_queued'"), "queued");
  // Once its flight has ended an old item is recovered.
  EXPECT_TRUE(SubmissionFlight::held_ids().empty());
  // Exactly one: the items moved before are no longer in sending, and the two young ones are still
  // within their lease at the same clock.
  EXPECT_EQ(recover_interrupted_sends_in_connection(c(), now).value_or(-1), 1);
  EXPECT_EQ(text("SELECT status FROM send_queue WHERE queue_id = 'sq_in_flight'"), "deliveryUnknown");
}

TEST_F(SendStore, ALiveLeaseKeepsASubmissionFromRecovery) {
  add(OutboxRow("sq_1").set_state("sending", "provider_submitting").set_updated_at_ms(1'000).set_attempt_count(3));
  struct Step {
    std::int64_t attempt;
    std::int64_t now;
    bool renewed;
    std::int64_t lease;
  };
  // The first step moves the lease from 1'000 to 100'000. The second has an older clock and
  // succeeds but leaves the later time in place. The third names attempt 2 while 3 is running, so
  // it is refused and changes nothing.
  const Step steps[] = {
      {3, 100'000, true, 100'000},
      {3, 50'000, true, 100'000},  // never back
      {2, 200'000, false, 100'000},
  };
  for (const auto& step : steps) {
    auto renewed = renew_submission_lease_in_connection(c(), "sq_1", step.attempt, step.now);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_EQ(*renewed, step.renewed) << step.now;
    EXPECT_EQ(count("SELECT updated_at_ms FROM send_queue"), step.lease) << step.now;
  }
  // Without the lease the item would have been unknown since 121,000 ms.
  EXPECT_EQ(recover_interrupted_sends_in_connection(c(), 219'999).value_or(-1), 0);
  // The lease of 100'000 plus 120'000 ends at 220'000, and one millisecond later the item is
  // recovered.
  EXPECT_EQ(recover_interrupted_sends_in_connection(c(), 220'001).value_or(-1), 1);
  // After recovery a renewal answers false and not an error, which tells a sender still at work
  // that it no longer owns the item.
  EXPECT_EQ(renew_submission_lease_in_connection(c(), "sq_1", 3, 230'000).value_or(true), false);
}

TEST_F(SendStore, StateWritesDeriveTheStageAndClearWhatTheyDoNotCarry) {
  struct Case {
    const char* status;
    std::optional<std::string> stage;
    std::optional<std::int64_t> attempt;
    const char* want;  // status|stage|attempt
    bool accepted_set;
    bool payload_kept;
  };
  // A stage that is given wins over the derived one, as in the last two rows, and an attempt of
  // nullopt keeps the stored 1. A plain sending derives queued as its stage, since only a real
  // submission start sets provider_submitting.
  const Case cases[] = {
      {"failed", std::nullopt, 2, "failed|rejected|2", false, true},
      {"failed", std::nullopt, std::nullopt, "failed|rejected|1", false, true},
      {"sent", std::nullopt, std::nullopt, "sent|provider_accepted|1", true, true},
      {"deliveryUnknown", std::nullopt, std::nullopt, "deliveryUnknown|outcome_unknown|1", false, true},
      {"cancelled", std::nullopt, std::nullopt, "cancelled|cancelled|1", false, true},
      {"sending", std::nullopt, std::nullopt, "sending|queued|1", false, true},
      {"failed", "sent_copy_pending", std::nullopt, "failed|sent_copy_pending|1", false, true},
      {"sent", "reconciled", std::nullopt, "sent|reconciled|1", true, false},
  };
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.want);
    exec("DELETE FROM send_queue");
    // Each of these values is there to be followed: the provider id and retry time must go, while
    // the raw bytes must stay unless the stage is reconciled.
    add(OutboxRow("sq_1")
            .set_attempt_count(1)
            .set_next_attempt_at_ms(50)
            .set_provider_message_id("old")
            .set_raw_message_hex("41"));
    // The provider ids are left empty, and an update that does not carry them clears the stored
    // ones instead of keeping them.
    OutboxStateUpdate update{
        "sq_1",     c_.status, std::nullopt, std::nullopt, "Recipient is required.", "VALIDATION_FAILED",
        c_.attempt, c_.stage};
    auto written = update_outbox_item_state_in_connection(c(), update, 4'000);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(text("SELECT status || '|' || delivery_stage || '|' || attempt_count FROM send_queue"), c_.want);
    // The two leading nulls are the old provider id and the retry time, both erased by the write.
    // 4000 is the time passed in.
    EXPECT_EQ(text("SELECT coalesce(provider_message_id, 'null') || coalesce(next_attempt_at_ms, 'null') || "
                   "last_error || failure_domain_code || updated_at_ms FROM send_queue"),
              "nullnullRecipient is required.VALIDATION_FAILED4000");
    // The acceptance time is set only when the new status is sent, so a failure is never taken for
    // a delivery.
    EXPECT_EQ(text("SELECT coalesce(provider_accepted_at_ms, 'null') FROM send_queue"),
              c_.accepted_set ? "4000" : "null");
    EXPECT_EQ(count("SELECT payload_json IS NOT NULL AND raw_message IS NOT NULL FROM send_queue"),
              c_.payload_kept ? 1 : 0);
  }
}

TEST_F(SendStore, ALateRefusalNeverRewritesAnItemThatMovedOn) {
  struct Case {
    const char* status;
    const char* stage;
    std::int64_t stored_attempts;
    std::optional<std::int64_t> refused_attempt;
    bool written;
  };
  // A refusal may be written only over queued/queued or failed/rejected. If it names an attempt,
  // the stored count must be lower: 1 against 2 is written, 2 against 2 is not. With nullopt that
  // comparison is skipped, so a stored 3 is no obstacle. The last row shows that status and stage
  // must both fit.
  const Case cases[] = {
      {"queued", "queued", 0, 1, true},
      {"failed", "rejected", 1, 2, true},
      {"failed", "rejected", 2, 2, false},  // a newer attempt already failed on its own
      {"failed", "rejected", 3, std::nullopt, true},
      {"sending", "provider_submitting", 1, 2, false},
      {"sending", "provider_submitting", 1, std::nullopt, false},
      {"sent", "provider_accepted", 1, 2, false},
      {"sent", "reconciled", 1, std::nullopt, false},
      {"cancelled", "cancelled", 0, 1, false},
      {"deliveryUnknown", "outcome_unknown", 1, 2, false},
      {"queued", "provider_submitting", 0, 1, false},
  };
  for (const auto& c_ : cases) {
    SCOPED_TRACE(std::string(c_.status) + "/" + c_.stage + " " + std::to_string(c_.stored_attempts));
    exec("DELETE FROM send_queue");
    add(OutboxRow("sq_1").set_state(c_.status, c_.stage).set_attempt_count(c_.stored_attempts));
    // Taken before the write, so a refused write can be shown to have changed no column of the
    // summary, the update time included.
    const auto before = state("sq_1");
    auto written = update_outbox_item_state_in_connection(
        c(),
        {"sq_1", "failed", std::nullopt, std::nullopt, "Encoded message exceeds the limit",
         "RESOURCE_ATTACHMENT_TOO_LARGE", c_.refused_attempt, std::nullopt},
        9'000);
    if (c_.written) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(text("SELECT status || delivery_stage FROM send_queue"), "failedrejected");
    } else {
      // Losing the race has its own fixed text, apart from a missing item below, so callers can
      // tell that the item moved on and leave its newer state alone.
      EXPECT_EQ(test::failure_text(written), kRefusalLostRace);
      EXPECT_EQ(state("sq_1"), before);
    }
  }
  EXPECT_EQ(test::failure_text(update_outbox_item_state_in_connection(
                c(), {"sq_none", "failed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt},
                1)),
            "Outbox item was not found");
}

TEST(SubmissionFlightTryHold, OneSubmissionPerItemAtATime) {
  // try_hold gives a guard or nothing. The guard keeps the id taken for as long as it lives.
  auto first = SubmissionFlight::try_hold("sq_once");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(SubmissionFlight::try_hold("sq_once").has_value());
  {
    // A plain guard of the same id also keeps a second submission out.
    SubmissionFlight watcher("sq_other");
    // Plain guards and try_hold share one set of ids. The plain guard can always be made, but
    // while it lives try_hold gets nothing.
    EXPECT_FALSE(SubmissionFlight::try_hold("sq_other").has_value());
  }
  // The guard returned here is a temporary, so the id is free again when the statement ends.
  EXPECT_TRUE(SubmissionFlight::try_hold("sq_other").has_value());
  // Destroying the guard frees the id, after which the same item can be held again.
  first.reset();
  auto again = SubmissionFlight::try_hold("sq_once");
  EXPECT_TRUE(again.has_value());
  // Only sq_once is left: the failed tries added nothing, and both guards of sq_other are gone.
  EXPECT_EQ(SubmissionFlight::held_ids(), std::vector<std::string>{"sq_once"});
}

}  // namespace send_persistence_test
}  // namespace pimo::send
