// The Outbox commands through the C bridge on a fresh storage root, with rows
// seeded into its mail database by plain SQLite.
#include <gtest/gtest.h>

#include <regex>

#include "core/environment.h"
#include "core/send.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/outbox_rows.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace outbox_bridge_test {

using nlohmann::json;
using test::OutboxRow;

// The fixture drives the core from two sides. Commands go in through call and ok over the bridge,
// while add and value use a second plain SQLite connection to the same database file, so a test
// can plant a row, run a command and read back what was really stored. SetUp must run in its
// order: reset the resolved paths, build the core, let one command create the database, then open
// that file. The core takes no time argument from the tests, so rows are dated relative to now,
// taken once at the end of SetUp.
class OutboxCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // This root's database, not the one an earlier test of the program
    // resolved first.
    storage_paths::reset_for_tests();
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    // The rows these tests seed stay as written: no scheduled-send worker.
    send::set_scheduled_send_loop(nullptr);
    ASSERT_EQ(core->init_failure(), "");
    // The core makes its database on first use.
    ASSERT_EQ(call("send.list", json::object())["ok"], true);
    // Opened only after send.list has succeeded, so the file is already the core's own and
    // send_queue is there for the first insert.
    db = test::open_file_db(root.path() / "mail_cache.db");
    // Commands read the clock later than this, so a row dated now - 180'000 is slightly older than
    // 180 seconds when a command looks at it. Ages in the tests have to leave room for that drift.
    now = environment::now_millis();
  }

  // Returns the whole reply, including its ok field, which is what the refusal checks need. Use ok
  // below when the command is expected to succeed and just its data matters.
  json call(const std::string& method, const json& params) { return test::call(core->core, method, params); }
  json ok(const std::string& method, const json& params) { return test::call_ok(core->core, method, params); }
  // ASSERT_EQ leaves add and not the calling test, so a failed insert is reported under its queue
  // id and the test then runs on without that row.
  void add(const OutboxRow& row) {
    ASSERT_EQ(test::exec_error(db.get(), test::insert_outbox_row_sql(row)), "") << row.queue_id;
  }
  // Gives back text whatever the column type, which is why counts and truth values are compared
  // with "1" in the tests.
  std::string value(const std::string& sql) { return test::query_value(db.get(), sql); }
  // Keeps the order of the reply, so comparing the result with a list checks the sorting as well
  // as the filter.
  std::vector<std::string> listed_ids(const json& params) {
    std::vector<std::string> ids;
    // The reply needs a name of its own. Before C++23, looping over ok(...)["items"] directly
    // would hold a reference into a temporary that is gone before the first pass.
    const json data = ok("send.list", params);
    for (const auto& item : data["items"]) ids.push_back(item["queueId"]);
    return ids;
  }
  // Searches the unfiltered list, so the row must be among the 200 items that send.list returns at
  // most. ASSERT macros cannot be used in a function that returns a value, so a missing row is
  // recorded with ADD_FAILURE and a null json goes back to the caller.
  json listed(const std::string& queue_id) {
    const json data = ok("send.list", json::object());
    for (const auto& item : data["items"]) {
      if (item["queueId"] == queue_id) return item;
    }
    ADD_FAILURE() << queue_id << " not listed";
    return json();
  }

  // Members are destroyed in reverse order: the SQLite connection closes first, then the core
  // goes, and the directory that holds their files goes last. Moving root below the others would
  // remove it while they still have the database open.
  test::TempDir root;
  // A pointer, because the core may be built only after SetUp has reset the storage paths, which
  // is later than the construction of the fixture.
  std::unique_ptr<test::CoreOnRoot> core;
  test::SqlitePtr db;
  std::int64_t now = 0;
};

// Listing is not a pure read: a send left in "sending" for too long is turned into deliveryUnknown
// by send.list itself. The limit lies between the two ages used here, 100 and 180 seconds, and
// both keep well away from it because the test runs on the real clock.
TEST_F(OutboxCommands, ListShowsInterruptedSendsAsDeliveryUnknown) {
  add(OutboxRow("stuck")
          .set_state("sending", "provider_submitting")
          .set_updated_at_ms(now - 180'000)
          .set_attempt_count(1));
  add(OutboxRow("live")
          .set_state("sending", "provider_submitting")
          .set_updated_at_ms(now - 100'000)
          .set_attempt_count(1));
  // Same age as "stuck" but with an error already stored. Recovery fills in its own text just
  // where there is none, so the more precise "Connection reset" has to survive.
  add(OutboxRow("stuck_error")
          .set_state("sending", "provider_submitting")
          .set_updated_at_ms(now - 180'000)
          .set_attempt_count(1)
          .set_last_error("Connection reset"));

  const auto stuck = listed("stuck");
  EXPECT_EQ(stuck["status"], "deliveryUnknown");
  EXPECT_EQ(stuck["deliveryStage"], "outcome_unknown");
  EXPECT_EQ(stuck["lastError"], "The app stopped before delivery was confirmed.");
  EXPECT_EQ(stuck["deliveryMayBeUnknown"], true);
  // A Sent check is possible at once, but the replacement draft stays locked because this row has
  // no last_reconciled_at_ms yet. Retry and cancel are refused since the message may already have
  // gone out.
  EXPECT_EQ(stuck["canReconcile"], true);
  for (const char* flag : {"canCreateReplacementDraft", "canRetry", "canCancel"}) EXPECT_EQ(stuck[flag], false) << flag;
  EXPECT_EQ(listed("live")["status"], "sending");
  EXPECT_EQ(listed("stuck_error")["lastError"], "Connection reset");
  // Read from the table and not from the reply, which proves that the recovery was written to the
  // row and is not just how the list displays it.
  EXPECT_EQ(value("SELECT status FROM send_queue WHERE queue_id = 'stuck_error'"), "deliveryUnknown");

  const json keys = listed("live");
  // Together with the size check after the loop this pins the exact key set: 22 names are looked
  // up and 22 keys must exist, so an added, dropped or renamed key fails the test.
  for (const char* key : {"queueId",
                          "accountId",
                          "recipient",
                          "subject",
                          "status",
                          "providerMessageId",
                          "providerThreadId",
                          "attemptCount",
                          "lastError",
                          "failureDomainCode",
                          "createdAtMs",
                          "updatedAtMs",
                          "idempotencyKey",
                          "scheduledAtMs",
                          "deliveryStage",
                          "canRetry",
                          "canCancel",
                          "deliveryMayBeUnknown",
                          "canReconcile",
                          "unknownResolution",
                          "replacementDraftId",
                          "canCreateReplacementDraft"}) {
    EXPECT_TRUE(keys.contains(key)) << key;
  }
  EXPECT_EQ(keys.size(), 22u);
}

// Unfinished items come before settled ones, and within each group the latest update comes first.
// So "failed" (3 seconds old), "copy_pending" (4) and "queued" (5) precede "sent_newest", although
// that one was updated last. A sent item whose stage is still sent_copy_pending counts as
// unfinished.
TEST_F(OutboxCommands, ListOrdersAndFilters) {
  add(OutboxRow("sent_newest").set_state("sent", "reconciled").set_updated_at_ms(now));
  add(OutboxRow("queued").set_updated_at_ms(now - 5'000));
  add(OutboxRow("copy_pending")
          .set_account_id("acc-2")
          .set_state("sent", "sent_copy_pending")
          .set_updated_at_ms(now - 4'000));
  add(OutboxRow("failed").set_state("failed", "rejected").set_updated_at_ms(now - 3'000));
  using Ids = std::vector<std::string>;
  EXPECT_EQ(listed_ids(json::object()), (Ids{"failed", "copy_pending", "queued", "sent_newest"}));
  // A filter of blanks is treated as no filter, so the answer equals that of the empty request.
  // The calls below show that blanks around a real value are trimmed before the comparison.
  EXPECT_EQ(listed_ids({{"accountId", "  "}}), (Ids{"failed", "copy_pending", "queued", "sent_newest"}));
  EXPECT_EQ(listed_ids({{"status", "queued"}}), Ids{"queued"});
  EXPECT_EQ(listed_ids({{"status", " queued "}, {"accountId", " acc "}}), Ids{"queued"});
  EXPECT_EQ(listed_ids({{"accountId", "acc-2"}}), Ids{"copy_pending"});
  // A status that matches nothing gives an empty list and not an error.
  EXPECT_EQ(listed_ids({{"status", "nonsense"}}), Ids{});

  // 201 more rows on top of the 4 above make 205, of which the list may return 200. Subtracting i
  // gives each bulk row its own update time.
  for (int i = 0; i < 201; ++i) add(OutboxRow("bulk" + std::to_string(i)).set_updated_at_ms(now - 10'000 - i));
  EXPECT_EQ(ok("send.list", json::object())["items"].size(), 200u);
}

// Cancelling is allowed while no delivery can have begun. A refused cancel has to leave the row
// exactly as it was, including its update time.
TEST_F(OutboxCommands, CancelTakesQueuedItemsOnly) {
  add(OutboxRow("queued").set_next_attempt_at_ms(now + 3'600'000));
  add(OutboxRow("sending").set_state("sending", "provider_submitting").set_updated_at_ms(now));
  // The id is trimmed before the lookup, and the reply carries the trimmed form.
  const auto cancelled = ok("send.cancel", {{"queueId", " queued "}});
  EXPECT_EQ(cancelled, json::parse(R"({"queueId":"queued","status":"cancelled","accepted":true,"idempotencyKey":"",
    "providerMessageId":null,"debugError":null,"failureDomainCode":null,"eventHint":"send.cancelled"})"));
  // Cancelling drops the stored message and the planned time along with the state change. In SQL,
  // joining with a NULL makes the whole string NULL, so the two columns that may be empty go
  // through coalesce first.
  EXPECT_EQ(value("SELECT status || '|' || delivery_stage || '|' || coalesce(payload_json, 'null') || '|' || "
                  "coalesce(next_attempt_at_ms, 'null') FROM send_queue WHERE queue_id = 'queued'"),
            "cancelled|cancelled|null|null");

  const std::string refused = "Only queued or definitely rejected Outbox items can be cancelled";
  // Snapshot taken before the refused call and compared after it. It includes updated_at_ms, so
  // even a write that left the state alone would be noticed.
  const auto before =
      value("SELECT status || delivery_stage || updated_at_ms FROM send_queue WHERE queue_id = 'sending'");
  test::expect_error(call("send.cancel", {{"queueId", "sending"}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     refused);
  EXPECT_EQ(value("SELECT status || delivery_stage || updated_at_ms FROM send_queue WHERE queue_id = 'sending'"),
            before);
  // An unknown id gets the same answer as an item in the wrong state: in both cases no row was
  // changed. A blank id is caught earlier and has a message of its own.
  test::expect_error(call("send.cancel", {{"queueId", "nothing"}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     refused);
  test::expect_error(call("send.cancel", {{"queueId", "   "}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     "queueId is required");
}

// Undo takes a scheduled send back by moving its payload into a composer draft and cancelling the
// queue row. It works up to the due time, and a refusal must leave neither a draft nor a changed
// row behind.
TEST_F(OutboxCommands, UndoRestoresAScheduledSendAsADraft) {
  // The account here differs from the "acc" that seeded rows have by default, so finding acc_x in
  // the draft shows that undo reads the payload and not the row's account column.
  const std::string payload = R"({"accountId":"acc_x","to":["a@x.test","b@y.test"],"cc":"","subject":"S","body":"B"})";
  add(OutboxRow("later").set_payload_json(payload).set_next_attempt_at_ms(now + 3'600'000));
  const auto undone = ok("send.undo", {{"queueId", "later"}, {"draftId", "d-undo"}});
  EXPECT_EQ(undone["queueId"], "later");
  EXPECT_EQ(undone["status"], "cancelled");
  EXPECT_EQ(undone["draftId"], "d-undo");
  EXPECT_EQ(undone["created"], true);
  // The caller picks the draft id, but the core generates this key: "compose_" followed by an id
  // of the form sq_number_number_number. The query below checks that the draft holds the same key
  // as the reply.
  const std::string key = undone["sendIdempotencyKey"];
  EXPECT_TRUE(std::regex_match(key, std::regex("compose_sq_[0-9]+_[0-9]+_[0-9]+"))) << key;
  EXPECT_EQ(undone.size(), 5u);
  EXPECT_EQ(value("SELECT recipients_to || '|' || send_idempotency_key || '|' || account_id || '|' || subject "
                  "FROM composer_drafts WHERE draft_id = 'd-undo'"),
            "a@x.test,b@y.test|" + key + "|acc_x|S");
  EXPECT_EQ(value("SELECT status || '|' || coalesce(payload_json, 'null') FROM send_queue WHERE queue_id = 'later'"),
            "cancelled|null");

  const std::string ended = "Undo period has ended or delivery has started";
  // The item was cancelled by the first undo, so a second one finds nothing left to take back,
  // even with a new draft id.
  test::expect_error(call("send.undo", {{"queueId", "later"}, {"draftId", "d-again"}}), "VALIDATION_FAILED",
                     "UNDO_SEND_UNAVAILABLE", 409, ended);
  // Still queued, with no worker to pick it up, yet one second past its time. The due time alone
  // closes the undo period.
  add(OutboxRow("past").set_payload_json(payload).set_next_attempt_at_ms(now - 1'000));
  test::expect_error(call("send.undo", {{"queueId", "past"}, {"draftId", "d-past"}}), "VALIDATION_FAILED",
                     "UNDO_SEND_UNAVAILABLE", 409, ended);
  add(OutboxRow("nobody")
          .set_payload_json(R"({"accountId":"acc_x","to":"","cc":[]})")
          .set_next_attempt_at_ms(now + 3'600'000));
  test::expect_error(call("send.undo", {{"queueId", "nobody"}, {"draftId", "d-nobody"}}), "VALIDATION_FAILED",
                     "UNDO_SEND_UNAVAILABLE", 409, "Queued send has no recipients");
  EXPECT_EQ(value("SELECT status FROM send_queue WHERE queue_id = 'nobody'"), "queued");
  // Just d-undo from the successful call. The refused undos left no draft behind.
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts"), "1");

  struct Refusal {
    json params;
    const char* code;
    const char* message;
  };
  // Missing arguments answer 400, unlike the 409 for an item in the wrong condition. "nobody"
  // would be refused for its recipients, so getting DRAFT_ID_REQUIRED for it shows that the
  // arguments are tested before the item. A draft id of white space counts as missing.
  const Refusal refusals[] = {
      {{{"queueId", "nobody"}}, "DRAFT_ID_REQUIRED", "draftId is required"},
      {{{"queueId", "nobody"}, {"draftId", " \t"}}, "DRAFT_ID_REQUIRED", "draftId is required"},
      {{{"draftId", "d-1"}}, "OUTBOX_QUEUE_ID_REQUIRED", "queueId is required"},
  };
  for (const auto& refusal : refusals) {
    test::expect_error(call("send.undo", refusal.params), "VALIDATION_FAILED", refusal.code, 400, refusal.message);
  }
}

// A send with unknown outcome may be turned into a new draft only after Sent was checked, and one
// item has at most one live replacement. Repeating the request returns the existing draft instead
// of making another.
TEST_F(OutboxCommands, ResolveUnknownMakesOneReplacementDraftOnceSentWasChecked) {
  add(OutboxRow("unchecked").set_state("deliveryUnknown", "outcome_unknown"));
  // nlohmann::json turns a braced list into an object when each element is a pair that starts with
  // a string, so this is an object with two keys and not an array.
  const json decide{{"queueId", "unchecked"}, {"decision", "createReplacementDraft"}};
  test::expect_error(call("send.resolveUnknown", decide), "VALIDATION_FAILED", "OUTBOX_SENT_CHECK_REQUIRED", 409,
                     "Check Sent before creating a replacement draft");

  // Differs from "unchecked" just by the time of a Sent check, which is what opens the way to a
  // replacement.
  add(OutboxRow("checked").set_state("deliveryUnknown", "outcome_unknown").set_last_reconciled_at_ms(now));
  const json resolve{{"queueId", "checked"}, {"decision", "createReplacementDraft"}};
  const auto first = ok("send.resolveUnknown", resolve);
  EXPECT_EQ(first["queueId"], "checked");
  // Making the draft does not settle the old send. The item stays deliveryUnknown, because whether
  // the first message arrived is still not known.
  EXPECT_EQ(first["status"], "deliveryUnknown");
  EXPECT_EQ(first["decision"], "createReplacementDraft");
  EXPECT_EQ(first["created"], true);
  const std::string draft_id = first["draftId"];
  EXPECT_TRUE(std::regex_match(draft_id, std::regex("draft_unknown_sq_[0-9]+_[0-9]+_[0-9]+"))) << draft_id;
  EXPECT_EQ(value("SELECT replacement_draft_id FROM send_queue WHERE queue_id = 'checked'"), draft_id);
  // The comparison is done by SQLite and comes back as "1" for true. In LIKE an underscore matches
  // any single character, so the pattern is a little wider than it looks.
  EXPECT_EQ(value("SELECT send_idempotency_key LIKE 'compose_unknown_sq_%' FROM composer_drafts WHERE draft_id = '" +
                  draft_id + "'"),
            "1");
  // The repeat must bring back the first draft and also the first resolution time, not the time of
  // the second call.
  const auto second = ok("send.resolveUnknown", resolve);
  EXPECT_EQ(second["created"], false);
  EXPECT_EQ(second["draftId"], draft_id);
  EXPECT_EQ(second["resolvedAtMs"], first["resolvedAtMs"]);
  EXPECT_EQ(listed("checked")["canCreateReplacementDraft"], false);

  // The rows below all carry a Sent-check time, so each one is refused for its own defect and not
  // with OUTBOX_SENT_CHECK_REQUIRED.
  add(OutboxRow("sent").set_state("sent", "reconciled").set_last_reconciled_at_ms(now));
  add(OutboxRow("no_payload")
          .set_state("deliveryUnknown", "outcome_unknown")
          .set_payload_json(std::nullopt)
          .set_last_reconciled_at_ms(now));
  add(OutboxRow("bad_payload")
          .set_state("deliveryUnknown", "outcome_unknown")
          .set_payload_json(R"({"accountId":"acc"})")
          .set_last_reconciled_at_ms(now));
  struct Refusal {
    json params;
    const char* domain;
    const char* code;
    int http;
    const char* message;
  };
  // The decision must match exactly: other capitals or a leading blank are refused, although other
  // arguments are trimmed. Both tries use "checked", which already has a replacement, so a wrong
  // decision is refused before the existing draft could be returned.
  const Refusal refusals[] = {
      {{{"queueId", "checked"}, {"decision", "CreateReplacementDraft"}},
       "VALIDATION_FAILED",
       "OUTBOX_UNKNOWN_DECISION_REQUIRED",
       400,
       "An explicit createReplacementDraft decision is required"},
      {{{"queueId", "checked"}, {"decision", " createReplacementDraft"}},
       "VALIDATION_FAILED",
       "OUTBOX_UNKNOWN_DECISION_REQUIRED",
       400,
       "An explicit createReplacementDraft decision is required"},
      {{{"decision", "createReplacementDraft"}},
       "VALIDATION_FAILED",
       "OUTBOX_QUEUE_ID_REQUIRED",
       400,
       "queueId is required"},
      {{{"queueId", "sent"}, {"decision", "createReplacementDraft"}},
       "VALIDATION_FAILED",
       "OUTBOX_DELIVERY_NOT_UNKNOWN",
       409,
       "Only an unresolved delivery can create a replacement draft"},
      {{{"queueId", "no_payload"}, {"decision", "createReplacementDraft"}},
       "VALIDATION_FAILED",
       "OUTBOX_PAYLOAD_UNAVAILABLE",
       409,
       "The original send payload is unavailable"},
      {{{"queueId", "bad_payload"}, {"decision", "createReplacementDraft"}},
       "VALIDATION_FAILED",
       "OUTBOX_PAYLOAD_INVALID",
       409,
       "The original send payload cannot be restored"},
      {{{"queueId", "missing"}, {"decision", "createReplacementDraft"}},
       "NOT_FOUND",
       "OUTBOX_NOT_FOUND",
       404,
       "Outbox item was not found"},
  };
  for (const auto& refusal : refusals) {
    test::expect_error(call("send.resolveUnknown", refusal.params), refusal.domain, refusal.code, refusal.http,
                       refusal.message);
  }
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts"), "1");

  // Deleting the replacement draft frees the item for a new one.
  EXPECT_EQ(ok("drafts.delete", {{"draftId", draft_id}})["deleted"], true);
  EXPECT_EQ(value("SELECT coalesce(replacement_draft_id, 'null') FROM send_queue WHERE queue_id = 'checked'"), "null");
  // The same request as before, but with the link cleared it creates again, under a new draft id.
  const auto renewed = ok("send.resolveUnknown", resolve);
  EXPECT_EQ(renewed["created"], true);
  EXPECT_NE(renewed["draftId"], draft_id);
}

// A replacement draft the provider already holds stays behind after its
// delete (as a tombstone for the provider delete); it must still give the
// outbox item back, so a second resolution makes a new draft, and a third
// answers that one. Both writes tell the drafts list.
TEST_F(OutboxCommands, ResolveUnknownAgainAfterDeletingAReplacementWhereverItLived) {
  // One place where a replacement draft can live. provider_columns is spliced into an UPDATE as
  // its SET list, so it has to be valid SQL assignments.
  struct Place {
    const char* name;
    std::string provider_columns;  // empty for a draft only this computer knows
  };
  const Place places[] = {
      {"only on this computer", ""},
      {"also in the IMAP Drafts mailbox",
       "provider_kind = 'custom', provider_account_id = 'acc', provider_mailbox = 'Drafts', "
       "provider_uid_validity = 7, provider_uid = 42, provider_identity_hash = '" + std::string(64, 'a') + "'"},
      {"also a Gmail draft", "provider_kind = 'gmail', provider_account_id = 'acc', provider_draft_id = 'r-1'"},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    // The distance from the start of the array gives unknown_0, unknown_1 and unknown_2. It works
    // because place is a reference into the array; a copy would have an unrelated address. The ids
    // must differ since the three passes share one database.
    const std::string queue_id = std::string("unknown_") + std::to_string(&place - places);
    add(OutboxRow(queue_id).set_state("deliveryUnknown", "outcome_unknown").set_last_reconciled_at_ms(now));
    const json resolve{{"queueId", queue_id}, {"decision", "createReplacementDraft"}};
    const auto first = ok("send.resolveUnknown", resolve);
    ASSERT_EQ(first["created"], true);
    // The event arrives apart from the reply, hence the wait of up to ten seconds. The ASSERT that
    // follows protects the dereference.
    const auto changed = test::next_event_named(core->core, "mail.draftsChanged", std::chrono::seconds(10));
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["payload"]["accountId"], "acc");
    const std::string draft_id = first["draftId"];
    if (!place.provider_columns.empty()) {
      // Marks the draft as held by the provider by writing its columns directly, before the
      // delete, because what the delete leaves behind depends on them.
      ASSERT_EQ(test::exec_error(db.get(), std::string("UPDATE composer_drafts SET ") + place.provider_columns +
                                               " WHERE draft_id = '" + draft_id + "'"),
                "");
    }
    EXPECT_EQ(ok("drafts.delete", {{"draftId", draft_id}})["deleted"], true);
    EXPECT_EQ(value("SELECT coalesce(replacement_draft_id, 'null') FROM send_queue WHERE queue_id = '" + queue_id +
                    "'"),
              "null");
    const auto second = ok("send.resolveUnknown", resolve);
    EXPECT_EQ(second["created"], true) << second.dump();
    EXPECT_NE(second["draftId"], draft_id);
    EXPECT_EQ(value("SELECT status FROM send_queue WHERE queue_id = '" + queue_id + "'"), "deliveryUnknown");
    const auto third = ok("send.resolveUnknown", resolve);
    EXPECT_EQ(third["created"], false);
    EXPECT_EQ(third["draftId"], second["draftId"]);
    // Without the deleted_at_ms condition a tombstone of the first draft could be counted too.
    // Exactly one live draft may point back at the item, however often it was resolved.
    EXPECT_EQ(value("SELECT count(*) FROM composer_drafts WHERE deleted_at_ms IS NULL AND "
                    "source_unknown_queue_id = '" + queue_id + "'"),
              "1");
  }
}

// The undone send reappears as a draft, so a drafts list on screen has to hear of it. The account
// in the event tells which list to reload.
TEST_F(OutboxCommands, UndoTellsTheDraftsList) {
  add(OutboxRow("later").set_next_attempt_at_ms(now + 3'600'000));
  ok("send.undo", {{"queueId", "later"}, {"draftId", "d-undo"}});
  const auto changed = test::next_event_named(core->core, "mail.draftsChanged", std::chrono::seconds(10));
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["payload"]["accountId"], "acc");
}

}  // namespace outbox_bridge_test
}  // namespace pimo
