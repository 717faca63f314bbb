// The durable mutation record on a real database: label-set texts, staging
// and its merges, the claim with its lease and revision checks, the
// backoff, and the Gmail failure mapping.
#include "core/mail/mutations.h"

#include <gtest/gtest.h>

#include "support/schema_support.h"

namespace pimo::mail::mutations {
namespace {

using test::query_value;

// Every case goes through the parser and back to text, so what is checked is the normal form:
// split at commas, trimmed, without empty parts or duplicates, and sorted. A null and an empty
// text both end as an empty set.
TEST(LabelSetText, ParsesTrimsOrdersAndJoins) {
  struct Case {
    std::optional<std::string> text;
    const char* stored;  // the set written back
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {",, ,", ""},
      {" TRASH , ,INBOX", "INBOX,TRASH"},
      {"INBOX,INBOX", "INBOX"},
      {"\xE2\x80\x83STARRED\t", "STARRED"},  // Unicode white space around the id
      {"ab,a,B", "B,a,ab"},                    // bytes order, a prefix first
      {"Work,work", "Work,work"},              // case counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_set_text(parse_labels(c.text)), c.stored) << c.text.value_or("<null>");
  }
}

// An id sits in at most one of the two sets after a merge, and the newer wish wins.
TEST(LabelSetText, MergeMovesIdsBetweenDirectionsAndDestinationFollows) {
  LabelSet add{"UNREAD"};
  LabelSet remove{"INBOX"};
  // INBOX is now added, so it leaves the removals; UNREAD is now removed, so it leaves the
  // additions; SPAM is new and simply joins the removals.
  merge_label_intent(add, remove, std::vector<std::string>{"INBOX"}, std::vector<std::string>{"UNREAD", "SPAM"});
  EXPECT_EQ(label_set_text(add), "INBOX");
  EXPECT_EQ(label_set_text(remove), "SPAM,UNREAD");

  struct Case {
    LabelSet adds;
    LabelSet removes;
    std::optional<std::string> destination;
  };
  // The order of precedence is trash, spam, inbox, and then archive, which is the removal of INBOX
  // with none of the other three added. Changes to other labels have no destination.
  const Case cases[] = {
      {{"TRASH", "SPAM", "INBOX"}, {}, "trash"},
      {{"SPAM", "INBOX"}, {}, "spam"},
      {{"INBOX"}, {"TRASH"}, "inbox"},
      {{"STARRED"}, {"INBOX"}, "archive"},
      {{"UNREAD", "STARRED"}, {"Label_1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logical_destination_for_labels(c.adds, c.removes), c.destination) << label_set_text(c.adds);
    ClaimedMutation claimed;
    claimed.add_label_ids = c.adds;
    claimed.remove_label_ids = c.removes;
    // Being a move and having a destination are the same thing, so the two functions must agree
    // for every label set.
    EXPECT_EQ(claimed.is_move(), c.destination.has_value());
  }
}

// Both messages belong to thread t1 but differ in their IMAP location, so the same fixture covers
// targets with and without one.
class MutationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    ASSERT_TRUE(test::exec_sql(db_->get(),
                               "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, imap_mailbox, "
                               "imap_uidvalidity, imap_uid, imap_identity_hash) VALUES "
                               "('m-imap', 't1', 'acct', 'inbox', 'INBOX', 7, 42, 'hash-1'), "
                               "('m-plain', 't1', 'acct', 'inbox', NULL, NULL, NULL, NULL)"));
  }

  db::Connection& conn() { return *db_->conn; }

  // By default the target is thread t1, so repeated calls hit the same record. Staging runs inside
  // a transaction of its caller, which this helper opens and commits around one intent.
  StagedMutation stage(std::vector<std::string> adds, std::vector<std::string> removes, std::int64_t now,
                       std::string target = "t1", std::string kind = "thread",
                       std::optional<std::string> folder = std::nullopt) {
    auto tx = conn().begin();
    EXPECT_TRUE(tx);
    auto staged =
        stage_intent_in_tx(conn(), {"acct", target, kind, "t1", std::move(adds), std::move(removes), folder}, now);
    // The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns
    // a value. On failure the caller goes on with an empty StagedMutation.
    EXPECT_TRUE(staged) << staged.error();
    EXPECT_TRUE(tx->commit());
    return staged.value_or(StagedMutation{});
  }

  std::string row(const std::string& columns, const std::string& op_id) {
    return query_value(db_->get(), "SELECT " + columns + " FROM pending_modify_ops WHERE op_id = '" + op_id + "'");
  }
  // Counts the whole table, whatever the account or target.
  std::string rows() { return query_value(db_->get(), "SELECT COUNT(*) FROM pending_modify_ops"); }

  std::unique_ptr<test::TestDb> db_;
};

// Successive intents for one target share one row. The first call fixes the id and the creation
// time, and each later one raises the revision and rewrites the label sets.
TEST_F(MutationStore, StagingMergesSuccessiveChangesOfOneTarget) {
  struct Step {
    std::vector<std::string> adds;
    std::vector<std::string> removes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* stored;  // revision|add|remove|destination
  };
  // Opposite changes do not cancel to nothing: after star then unstar the row still removes
  // STARRED, the last state asked for. In the three-change case INBOX is removed and TRASH added,
  // and trash takes precedence over archive.
  const Case cases[] = {
      {"read then unread", {{{}, {"UNREAD"}}, {{"UNREAD"}, {}}}, "2|UNREAD||"},
      {"archive then back to the inbox", {{{}, {"INBOX"}}, {{"INBOX"}, {"TRASH", "SPAM"}}}, "2|INBOX|SPAM,TRASH|inbox"},
      {"star then unstar", {{{"STARRED"}, {}}, {{}, {"STARRED"}}}, "2||STARRED|"},
      {"three changes", {{{"UNREAD"}, {}}, {{"STARRED"}, {}}, {{"TRASH"}, {"INBOX"}}}, "3|STARRED,TRASH,UNREAD|INBOX|trash"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::exec_sql(db_->get(), "DELETE FROM pending_modify_ops"));
    StagedMutation first;
    // Each step is staged one millisecond later, so a creation time still at 1000 proves that
    // later steps left it alone.
    std::int64_t now = 1'000;
    for (const auto& step : c.steps) {
      auto staged = stage(step.adds, step.removes, now++);
      if (first.op_id.empty()) first = staged;
      EXPECT_EQ(staged.op_id, first.op_id) << c.name;  // the id is kept
    }
    EXPECT_EQ(rows(), "1") << c.name;
    EXPECT_EQ(row("revision || '|' || add_label_ids || '|' || remove_label_ids || '|' || COALESCE(destination_folder, '')",
                  first.op_id),
              c.stored)
        << c.name;
    EXPECT_EQ(row("created_at_ms || ' ' || status", first.op_id), "1000 pending") << c.name;
    // The id carries the time of the first staging.
    EXPECT_TRUE(first.op_id.starts_with("mutation-1000-")) << first.op_id;
  }
}

// A new intent overrides whatever became of the old one, even a permanent failure or an execution
// still under way.
TEST_F(MutationStore, RestageRevivesTheRecordFromEveryState) {
  for (const char* state : {"pending", "submitting", "retryable", "conflicted", "permanent_failure"}) {
    ASSERT_TRUE(test::exec_sql(db_->get(), "DELETE FROM pending_modify_ops"));
    auto first = stage({}, {"UNREAD"}, 100);
    // Fills the columns that a restage has to reset with values it would not write itself. The
    // table holds one row at this point, so no WHERE is needed.
    ASSERT_TRUE(test::exec_sql(db_->get(), "UPDATE pending_modify_ops SET status = '" + std::string(state) +
                                               "', revision = 5, attempts = 3, lease_until_ms = 9999, "
                                               "last_attempt_at_ms = 150, next_attempt_at_ms = 777, "
                                               "error_class = 'x', last_error = 'x'"));
    auto again = stage({"STARRED"}, {}, 200);
    // The id stays and the revision goes from 5 to 6, which is how a running execution of revision
    // 5 loses its hold on the row.
    EXPECT_EQ(again, (StagedMutation{first.op_id, 6})) << state;
    // Attempts and lease return to 0, the next attempt and the update time become the staging time
    // 200, and the last attempt and both error columns become NULL.
    EXPECT_EQ(row("status || ' ' || attempts || ' ' || lease_until_ms || ' ' || next_attempt_at_ms || ' ' || "
                  "updated_at_ms || ' ' || COALESCE(last_attempt_at_ms, 'null') || ' ' || "
                  "COALESCE(error_class, 'null') || ' ' || COALESCE(last_error, 'null')",
                  first.op_id),
              "pending 0 0 200 200 null null null")
        << state;
  }
}

// Several rows for one target collapse into the earliest created, not the first inserted. Their
// labels are replayed in order of creation and the new intent is applied last.
TEST_F(MutationStore, StagingFoldsOlderDuplicatesIntoTheEarliest) {
  // Replayed by time: op-a adds STARRED and removes INBOX, op-b adds UNREAD, op-c takes UNREAD
  // back as a removal, and the new intent adds TRASH. The row for t2 must stay untouched.
  ASSERT_TRUE(test::exec_sql(db_->get(),
                             "INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, "
                             "remove_label_ids, created_at_ms, revision, source_folder) VALUES "
                             "('op-b', 'acct', 't1', 'thread', 'UNREAD', '', 20, 7, 'Inbox'), "
                             "('op-a', 'acct', 't1', 'thread', ' STARRED, ,', 'INBOX', 10, 2, NULL), "
                             "('op-c', 'acct', 't1', 'thread', '', 'UNREAD', 30, 3, NULL), "
                             "('other', 'acct', 't2', 'thread', 'X', '', 5, 1, NULL)"));
  auto staged = stage({"TRASH"}, {}, 500);
  // The highest revision among the merged rows is 7, so the result is 8 and not op-a's own 2 plus
  // one.
  EXPECT_EQ(staged, (StagedMutation{"op-a", 8}));
  EXPECT_EQ(rows(), "2");
  // op-a had no source folder, so it takes "Inbox" from op-b; its untidy label text is normalised
  // on the way.
  EXPECT_EQ(row("add_label_ids || '|' || remove_label_ids || '|' || source_folder || '|' || created_at_ms", "op-a"),
            "STARRED,TRASH|INBOX,UNREAD|Inbox|10");
}

TEST_F(MutationStore, StagingRecordsFolderAndImapProof) {
  // The folder given as "Archive" is stored in lower case. The identity hash, mailbox, UIDVALIDITY
  // and UID are copied from the message row, and recovery later compares against them.
  auto moved = stage({}, {"INBOX"}, 10, "m-imap", "message", "Archive");
  EXPECT_EQ(row("source_folder || '|' || destination_folder || '|' || thread_id || '|' || imap_identity_hash || '|' || "
                "source_imap_mailbox || '|' || source_imap_uidvalidity || '|' || source_imap_uid",
                moved.op_id),
            "archive|archive|t1|hash-1|INBOX|7|42");
  // The same target again, so this merges into the earlier row as revision 2. No folder is passed
  // this time, and the stored one is kept.
  auto flag = stage({}, {"UNREAD"}, 10, "m-imap", "message");
  EXPECT_EQ(flag.revision, 2);
  EXPECT_EQ(row("COALESCE(source_imap_uid, 'null') || COALESCE(destination_folder, 'null') || source_folder", flag.op_id),
            "42archivearchive");  // still a move: the earlier removal of INBOX is kept
  // A move of a message without an IMAP location is still staged; its proof columns stay NULL.
  auto plain = stage({"TRASH"}, {}, 10, "m-plain", "message");
  EXPECT_EQ(row("COALESCE(imap_identity_hash, 'null') || COALESCE(source_imap_mailbox, 'null')", plain.op_id),
            "nullnull");
  // A thread target gets no source UID, although t1 contains the located message.
  auto thread = stage({"TRASH"}, {}, 10, "t1", "thread");
  EXPECT_EQ(row("COALESCE(source_imap_uid, 'null')", thread.op_id), "null");
}

TEST_F(MutationStore, StagingRefusesIncompleteIntentsWithoutWriting) {
  struct Case {
    MutationIntent intent;
    const char* error;
  };
  // Account, target and thread id are each required, the kind is matched with its case, and at
  // least one label must be added or removed.
  const Case cases[] = {
      {{"", "t1", "thread", "t1", {"X"}, {}, {}}, "mutation target is empty"},
      {{"acct", "", "thread", "t1", {"X"}, {}, {}}, "mutation target is empty"},
      {{"acct", "t1", "thread", "", {"X"}, {}, {}}, "mutation target is empty"},
      {{"acct", "t1", "Thread", "t1", {"X"}, {}, {}}, "mutation target kind is invalid"},
      {{"acct", "t1", "thread", "t1", {}, {}, {}}, "mutation label intent is empty"},
  };
  for (const auto& c : cases) {
    // Called without a transaction around it, so a row written before the check failed would
    // remain and show up in the count below.
    auto staged = stage_intent_in_tx(conn(), c.intent, 1);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), c.error);
  }
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(count_mutations_in_connection(conn(), "acct"), (MutationCounts{0, 0, 0}));
}

// Pending, submitting and retryable rows count together as waiting work, which gives 3; conflicted
// and permanently failed rows have a count each. The row of the other account is left out.
TEST_F(MutationStore, CountsByState) {
  ASSERT_TRUE(test::exec_sql(db_->get(),
                             "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, status) VALUES "
                             "('1', 'acct', 'a', 1, 'pending'), ('2', 'acct', 'b', 1, 'submitting'), "
                             "('3', 'acct', 'c', 1, 'retryable'), ('4', 'acct', 'd', 1, 'conflicted'), "
                             "('5', 'acct', 'e', 1, 'permanent_failure'), ('6', 'other', 'f', 1, 'pending')"));
  EXPECT_EQ(count_mutations_in_connection(conn(), "acct"), (MutationCounts{3, 1, 1}));
}

// Two guards keep executions apart. The lease stops a second claim of the same revision, and the
// revision stops an older holder from writing after a restage.
TEST_F(MutationStore, ClaimLeaseAndRevisionKeepExecutionsApart) {
  auto staged = stage({}, {"UNREAD"}, 1'000);
  const auto& op = staged.op_id;
  // Gives false both for a refused claim and for a store error, with the error reported separately
  // by the EXPECT.
  auto claim = [&](std::int64_t now, bool quarantine = false) {
    auto claimed = claim_state_in_conn(conn(), op, staged.revision, now, quarantine);
    EXPECT_TRUE(claimed) << claimed.error();
    return claimed.value_or(false);
  };
  EXPECT_FALSE(claim(999));  // not due yet
  // The due time is inclusive. The lease is set to the claim time plus 120 s: 1000 + 120000 =
  // 121000.
  EXPECT_TRUE(claim(1'000));
  EXPECT_EQ(row("status || ' ' || attempts || ' ' || lease_until_ms || ' ' || last_attempt_at_ms", op),
            "submitting 1 121000 1000");
  EXPECT_FALSE(claim(120'999));  // the lease still holds
  EXPECT_TRUE(claim(121'000));   // ran out: taken over
  // A takeover counts as another attempt, and the new lease runs from the time of the takeover.
  EXPECT_EQ(row("attempts || ' ' || lease_until_ms", op), "2 241000");
  // An IMAP move whose claim ran out is parked instead of sent again.
  EXPECT_FALSE(claim(241'000, true));
  EXPECT_EQ(row("status || ' ' || error_class || ' ' || last_error || ' ' || lease_until_ms || ' ' || next_attempt_at_ms",
                op),
            "conflicted imap_move_outcome_unknown imap_move_outcome_unknown 0 0");
  EXPECT_FALSE(claim(999'999));  // conflicted rows are never due

  // A restage during an execution turns the holder's outcome into a no-op.
  auto fresh = stage({"STARRED"}, {}, 2'000, "t2");
  // The execution now holds revision 1; the restage below makes the row revision 2 and pending
  // again.
  ASSERT_TRUE(claim_state_in_conn(conn(), fresh.op_id, 1, 2'000, false).value_or(false));
  auto restaged = stage({}, {"STARRED"}, 2'001, "t2");
  EXPECT_EQ(restaged.revision, 2);
  // Deleting here would drop the newer wish to remove STARRED, which has not been sent yet.
  EXPECT_EQ(delete_confirmed_revision(conn(), fresh.op_id, 1), false);
  EXPECT_EQ(record_failed_revision(conn(), fresh.op_id, 1, "retryable", 9'000, 2'002, "gmail_network"), false);
  EXPECT_EQ(row("status || ' ' || revision || ' ' || remove_label_ids || ' ' || attempts", fresh.op_id),
            "pending 2 STARRED 0");
  // A revision that has moved on reads as an empty result and not as a failure.
  auto read = read_claimed_mutation(conn(), fresh.op_id, 1);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());

  // The holder of the current revision records its outcome.
  ASSERT_TRUE(claim_state_in_conn(conn(), fresh.op_id, 2, 2'001, false).value_or(false));
  EXPECT_EQ(record_failed_revision(conn(), fresh.op_id, 2, "retryable", 9'000, 2'002, "gmail_network"), true);
  EXPECT_EQ(row("status || ' ' || next_attempt_at_ms || ' ' || lease_until_ms || ' ' || error_class", fresh.op_id),
            "retryable 9000 0 gmail_network");
  // Matching the revision is not enough: confirming also needs the row to be claimed at that
  // moment, and recording the failure ended the claim.
  EXPECT_EQ(delete_confirmed_revision(conn(), fresh.op_id, 2), false);  // no longer 'submitting'
  ASSERT_TRUE(claim_state_in_conn(conn(), fresh.op_id, 2, 9'000, false).value_or(false));
  EXPECT_EQ(delete_confirmed_revision(conn(), fresh.op_id, 2), true);
}

// Writing one row's outcome and claiming the next share a transaction. The steps may each come to
// nothing without undoing the other, but a store error takes both back.
TEST_F(MutationStore, AnOutcomeAndTheNextClaimCommitTogetherOrNotAtAll) {
  // Row "a" was claimed at 10,000 and has its outcome; "b" is the next row
  // of the sequence, listed at revision 1.
  const ExecutionOutcome confirmed{"a", 1, true, "", 0, 0, ""};
  // The row is to be retried at 15000; the 10000 after it is the time at which the outcome is
  // recorded.
  const ExecutionOutcome failed{"a", 1, false, "retryable", 15'000, 10'000, "gmail_network"};
  // The state of "a" while its execution runs: claimed at 10000, so its lease ends at 130000.
  const char* const kHeld = "'submitting', 1, 1, 130000";
  struct Case {
    const char* name;
    ExecutionOutcome outcome;
    // Spliced into the INSERT below as SQL, so the values must follow the order of its column
    // list.
    const char* a;  // status, revision, attempts, lease of "a"
    const char* b;  // account, status, revision, attempts, lease, next attempt, adds of "b"; null: no row
    bool imap;
    bool refuse_b;  // the store refuses every write of "b"
    bool written;
    // Reading and claiming are separate answers: a row can be read at the listed revision and
    // still not be claimed, because it is not due, belongs to another account or has been parked.
    bool next_read;
    bool claimed;
    const char* a_after;  // status attempts lease next-attempt error, "" when deleted
    const char* b_after;
    const char* due_after_lease;  // rows due once every lease ran out, as recovery sees them
  };
  // The step runs at 10000, so a claimed "b" ends with the lease 130000 and one more attempt. The
  // two moves with an expired lease of 5000 differ in the imap flag alone: the IMAP one is parked
  // as outcome unknown, the other is taken over. A stale outcome of "a" does not stop "b" from
  // being claimed.
  const Case cases[] = {
      {"confirmed, next due", confirmed, kHeld, "'acct', 'pending', 1, 0, 0, 0, ''", false, false, true, true, true,
       "", "submitting 1 130000 0 -", "b"},
      {"failed, next not due yet", failed, kHeld, "'acct', 'pending', 1, 0, 0, 20000, ''", false, false, true, true,
       false, "retryable 1 0 15000 gmail_network", "pending 0 0 20000 -", "a,b"},
      {"outcome of a row staged again", confirmed, "'pending', 2, 0, 0", "'acct', 'retryable', 1, 1, 0, 9000, ''",
       false, false, false, true, true, "pending 0 0 0 -", "submitting 2 130000 9000 -", "a,b"},
      {"next staged again since listed", confirmed, kHeld, "'acct', 'pending', 2, 0, 0, 0, ''", false, false, true,
       false, false, "", "pending 0 0 0 -", "b"},
      {"next gone", failed, kHeld, nullptr, false, false, true, false, false, "retryable 1 0 15000 gmail_network", "",
       "a"},
      {"next an IMAP move whose claim ran out", confirmed, kHeld, "'acct', 'submitting', 1, 1, 5000, 0, 'TRASH'", true,
       false, true, true, false, "", "conflicted 1 0 0 imap_move_outcome_unknown", ""},
      {"next a Gmail move whose claim ran out", confirmed, kHeld, "'acct', 'submitting', 1, 1, 5000, 0, 'TRASH'", false,
       false, true, true, true, "", "submitting 2 130000 0 -", "b"},
      {"next of another account", confirmed, kHeld, "'other', 'pending', 1, 0, 0, 0, ''", false, false, true, true,
       false, "", "pending 0 0 0 -", ""},
      {"the next claim fails", confirmed, kHeld, "'acct', 'pending', 1, 0, 0, 0, ''", false, true, false, false, false,
       "submitting 1 130000 0 -", "pending 0 0 0 -", "a,b"},
  };
  const std::string state = "status || ' ' || attempts || ' ' || lease_until_ms || ' ' || next_attempt_at_ms || ' ' || "
                            "COALESCE(error_class, '-')";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the trigger as well keeps one case's refusal from leaking into the next.
    ASSERT_TRUE(test::exec_sql(db_->get(), "DELETE FROM pending_modify_ops; DROP TRIGGER IF EXISTS refuse_b;"));
    std::string seed = "INSERT INTO pending_modify_ops (op_id, account_id, message_id, remove_label_ids, created_at_ms, "
                       "status, revision, attempts, lease_until_ms) VALUES ('a', 'acct', 'ta', 'UNREAD', 1, " +
                       std::string(c.a) + ");";
    // A null leaves "b" out of the table, as if it had been deleted since it was listed.
    if (c.b) {
      seed += "INSERT INTO pending_modify_ops (op_id, account_id, status, revision, attempts, lease_until_ms, "
              "next_attempt_at_ms, add_label_ids, message_id, created_at_ms) VALUES ('b', " + std::string(c.b) +
              ", 'tb', 2);";
    }
    if (c.refuse_b) {
      // Any update of "b" aborts with this text, so the claim fails after the outcome of "a" has
      // already been handled in the same transaction.
      seed += "CREATE TRIGGER refuse_b BEFORE UPDATE ON pending_modify_ops WHEN OLD.op_id = 'b' "
              "BEGIN SELECT RAISE(ABORT, 'disk refused'); END;";
    }
    ASSERT_TRUE(test::exec_sql(db_->get(), seed));

    auto result = record_outcome_and_claim_next(conn(), c.outcome, "acct", c.imap, {"b", 1}, 10'000);
    if (c.refuse_b) {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find("disk refused"), std::string::npos) << result.error();
      // Neither step was kept; the outcome then goes in on its own.
      EXPECT_EQ(row(state, "a"), c.a_after);
      EXPECT_EQ(row(state, "b"), c.b_after);
      // With "a" still claimed at revision 1, its outcome can be recorded without the claim; it
      // was confirmed, so the row is deleted.
      EXPECT_EQ(record_execution_outcome(conn(), c.outcome), true);
      EXPECT_EQ(row("COUNT(*)", "a"), "0");
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->outcome_written, c.written);
      EXPECT_EQ(result->next.has_value(), c.next_read);
      EXPECT_EQ(result->next_claimed, c.claimed);
      // The row as read before its claim.
      if (c.claimed) {
        // The returned row keeps the attempts from before the claim, one less than the table now
        // holds.
        EXPECT_EQ(result->next->attempts, std::stoll(row("attempts", "b")) - 1);
      }
      EXPECT_EQ(row(state, "a"), c.a_after);
      EXPECT_EQ(row(state, "b"), c.b_after);
      // A crash right after the step: every change still waits, due once
      // its lease runs out, and none is confirmed that was not.
      auto due = list_due_mutations(conn(), "acct", 130'000);
      ASSERT_TRUE(due) << due.error();
      std::string ids;
      for (const auto& d : *due) ids += (ids.empty() ? "" : ",") + d.op_id;
      EXPECT_EQ(ids, c.due_after_lease);
    }
  }
}

// The group is tried in one transaction first. If a step fails, the whole group is rolled back and
// each step then runs on its own, so one bad row does not cost the others their outcomes.
TEST_F(MutationStore, StepsOfSeveralSequencesCommitTogetherOrEachOnItsOwn) {
  // Three sequences, each with a claimed row "aN" and its next row "bN".
  const std::vector<OutcomeStep> steps = {
      {{"a1", 1, true, "", 0, 0, ""}, "acct", false, {"b1", 1}, 10'000},
      {{"a2", 1, false, "retryable", 15'000, 10'000, "gmail_network"}, "acct", false, {"b2", 1}, 10'000},
      {{"a3", 1, true, "", 0, 0, ""}, "acct", false, {"b3", 1}, 10'000},
  };
  struct Case {
    const char* name;
    const char* refused;  // the row whose every update the store refuses, or null
    // One entry for each step, in the order the steps were passed in.
    std::vector<bool> ok;
    const char* after;  // op_id:status of every row left
  };
  // In both cases a1 and a3 are confirmed and therefore gone. In the second, a2 stays submitting
  // although its own update was not refused, because it shares a transaction with the refused
  // claim of b2.
  const Case cases[] = {
      {"one transaction for all", nullptr, {true, true, true},
       "a2:retryable b1:submitting b2:submitting b3:submitting"},
      // The group is rolled back; the others are written one by one, the
      // failing one leaves its rows as they were.
      {"one step fails", "b2", {true, false, true}, "a2:submitting b1:submitting b2:pending b3:submitting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seed = "DELETE FROM pending_modify_ops; DROP TRIGGER IF EXISTS refuse;";
    // Rows a1 to a3 are already claimed with a lease until 130000, and b1 to b3 are pending and
    // due.
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      seed += "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, status, attempts, "
              "lease_until_ms) VALUES ('a" + n + "', 'acct', 'ta" + n + "', " + n + ", 'submitting', 1, 130000), ('b" +
              n + "', 'acct', 'tb" + n + "', " + n + ", 'pending', 0, 0);";
    }
    if (c.refused) {
      seed += "CREATE TRIGGER refuse BEFORE UPDATE ON pending_modify_ops WHEN OLD.op_id = '" + std::string(c.refused) +
              "' BEGIN SELECT RAISE(ABORT, 'disk refused'); END;";
    }
    ASSERT_TRUE(test::exec_sql(db_->get(), seed));
    auto results = record_outcomes_and_claims(conn(), steps);
    // An ASSERT, because the loop below indexes the expected values by position.
    ASSERT_EQ(results.size(), steps.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].has_value(), c.ok[i]) << i;
      if (results[i]) {
        EXPECT_TRUE(results[i]->outcome_written) << i;
        EXPECT_TRUE(results[i]->next_claimed) << i;
      }
    }
    // The inner ORDER BY hands the rows to group_concat by op_id, which makes the joined text
    // comparable.
    EXPECT_EQ(query_value(db_->get(), "SELECT group_concat(op_id || ':' || status, ' ') FROM "
                                      "(SELECT op_id, status FROM pending_modify_ops ORDER BY op_id)"),
              c.after);
  }
}

// Order is by creation time and then by id, and one listing returns 50 rows at most.
TEST_F(MutationStore, DueRowsOldestFirstAtMostFiftyAndRetryScheduling) {
  std::string sql = "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, status, "
                    "next_attempt_at_ms, lease_until_ms) VALUES ";
  // Later rows are older: i = 58 and 59 share the creation time 971, while i = 0 and 1 share 1000.
  // Ids alternate between "op-a" and "op-b" within each pair.
  for (int i = 0; i < 60; ++i) {
    // Pairs share a creation time, so ties go by op_id.
    sql += (i ? ", " : "") + std::string("('op-") + char('a' + i % 2) + std::to_string(100 + i) + "', 'acct', 'x" +
           std::to_string(i) + "', " + std::to_string(1000 - i / 2) + ", 'pending', 0, 0)";
  }
  // Four rows that are not due at 100, all older than the rest so that a wrong filter would put
  // them first: one waits until 5000, one is leased until 5000, and two are in states that are not
  // run.
  sql += ", ('late', 'acct', 'y', 1, 'retryable', 5000, 0), ('held', 'acct', 'z', 1, 'submitting', 0, 5000), "
         "('parked', 'acct', 'w', 1, 'conflicted', 0, 0), ('done', 'acct', 'v', 1, 'permanent_failure', 0, 0)";
  ASSERT_TRUE(test::exec_sql(db_->get(), sql));
  // The 100 is the current time and not a limit.
  auto due = list_due_mutations(conn(), "acct", 100);
  ASSERT_TRUE(due) << due.error();
  ASSERT_EQ(due->size(), 50u);
  EXPECT_EQ(due->front().op_id, "op-a158");
  EXPECT_EQ((*due)[1].op_id, "op-b159");
  // Fifty rows are 25 pairs, from i = 58 and 59 down to i = 10 and 11, so the last is op-b111.
  EXPECT_EQ(due->back().op_id, "op-b111");

  auto changed = schedule_mutation_retry(conn(), "acct", 100);
  ASSERT_TRUE(changed);
  // The 60 pending rows and "late" are brought forward. A running row keeps its lease, and parked
  // or failed rows are left as they are.
  EXPECT_EQ(*changed, 61);
  EXPECT_EQ(row("status || next_attempt_at_ms", "late"), "pending100");
  EXPECT_EQ(row("status || lease_until_ms", "held"), "submitting5000");
  EXPECT_EQ(row("status", "parked"), "conflicted");
  EXPECT_EQ(row("status", "done"), "permanent_failure");
  // At 5000 the lease of "held" has run out. It shares the creation time 1 with "late", and the
  // smaller id comes first.
  EXPECT_EQ(list_due_mutations(conn(), "acct", 5000)->front().op_id, "held");
}

// Follows an IMAP location through its use: grouped for execution, extended with a move plan, and
// cleared once it is stale.
TEST_F(MutationStore, ImapGroupsMovePlanAndStaleLocation) {
  auto groups = imap_mutation_groups_for_message(conn(), "acct", "m-imap");
  ASSERT_TRUE(groups) << groups.error();
  // A group is a mailbox, its UIDVALIDITY and the UIDs to change in it. A message without a
  // location gives no groups and no error.
  EXPECT_EQ(*groups, (std::vector<ImapMutationGroup>{{"INBOX", 7, {42}}}));
  EXPECT_TRUE(imap_mutation_groups_for_message(conn(), "acct", "m-plain")->empty());
  struct Bad {
    const char* set;
    const char* error;
  };
  // The cases change the same row one after another, so the last one sets the UID back to 42 to
  // reach the check of UIDVALIDITY. Values that do not fit 32 bits are reported as out of range; a
  // zero fits but is not a valid target.
  for (const auto& bad : {Bad{"imap_uid = 4294967296", "IMAP mutation UID is out of range"},
                          Bad{"imap_uid = -1", "IMAP mutation UID is out of range"},
                          Bad{"imap_uid = 0", "IMAP mutation target is invalid"},
                          Bad{"imap_uid = 42, imap_uidvalidity = 0", "IMAP mutation target is invalid"}}) {
    ASSERT_TRUE(test::exec_sql(db_->get(), "UPDATE mail_messages SET " + std::string(bad.set) +
                                               " WHERE message_id = 'm-imap'"));
    auto failed = imap_mutation_groups_for_message(conn(), "acct", "m-imap");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), bad.error);
  }
  // The last case left UIDVALIDITY at 0; staging copies the location, so it has to be valid again.
  ASSERT_TRUE(test::exec_sql(db_->get(), "UPDATE mail_messages SET imap_uidvalidity = 7 WHERE message_id = 'm-imap'"));

  auto move = stage({"TRASH"}, {"INBOX"}, 10, "m-imap", "message");
  const ImapMovePlan plan{"hash-1", "Trash", 9, 300};
  // The last argument parks rows whose claim ran out; a first claim goes through as usual.
  ASSERT_TRUE(claim_state_in_conn(conn(), move.op_id, 1, 10, true).value_or(false));
  EXPECT_EQ(persist_imap_move_plan_in_connection(conn(), move.op_id, 2, plan, 11), false);  // another revision
  // The plan is stored on the claimed row before the MOVE, and these are the values that recovery
  // later uses to judge whether the message arrived.
  EXPECT_EQ(persist_imap_move_plan_in_connection(conn(), move.op_id, 1, plan, 11), true);
  EXPECT_EQ(row("destination_imap_mailbox || destination_imap_uidvalidity || '/' || destination_uidnext_before", move.op_id),
            "Trash9/300");
  // Without a source UID a move could not be checked afterwards, so the plan is refused even at
  // the right revision.
  ASSERT_TRUE(test::exec_sql(db_->get(), "UPDATE pending_modify_ops SET source_imap_uid = NULL"));
  EXPECT_EQ(persist_imap_move_plan_in_connection(conn(), move.op_id, 1, plan, 12), false);  // no source location

  ASSERT_TRUE(test::exec_sql(db_->get(), "INSERT INTO mail_messages (message_id, thread_id, account_id, imap_mailbox, "
                                         "imap_uidvalidity, imap_uid) VALUES ('m-other', 't9', 'acct', 'INBOX', 7, 50)"));
  // Clearing by message id leaves m-other with its UID; clearing by thread below reaches the
  // messages of t9.
  ASSERT_TRUE(clear_stale_imap_location_in_connection(conn(), "acct", "message", "m-imap", 20));
  EXPECT_EQ(query_value(db_->get(), "SELECT COUNT(*) FROM mail_messages WHERE imap_uid IS NOT NULL"), "1");
  ASSERT_TRUE(clear_stale_imap_location_in_connection(conn(), "acct", "thread", "t9", 20));
  EXPECT_EQ(query_value(db_->get(), "SELECT COUNT(*) FROM mail_messages WHERE imap_uid IS NOT NULL"), "0");
}

// The delay is a base chosen by the number of attempts, spread by up to 15 percent either way. For
// two attempts the base is 30000, which gives 25500 to 34500.
TEST(MutationBackoff, BaseByAttemptsSpreadAndProviderWait) {
  struct Case {
    std::int64_t attempts;
    std::int64_t low;
    std::int64_t high;
  };
  // The bases are 5 s, 30 s, 2 min, 10 min, 30 min and 1 h. Zero attempts are treated like one,
  // and from the sixth on the base stays at an hour.
  const Case cases[] = {{0, 4'250, 5'750},         {1, 4'250, 5'750},         {2, 25'500, 34'500},
                        {3, 102'000, 138'000},     {4, 510'000, 690'000},     {5, 1'530'000, 2'070'000},
                        {6, 3'060'000, 4'140'000}, {40, 3'060'000, 4'140'000}};
  for (const auto& c : cases) {
    std::set<std::int64_t> seen;
    // The spread comes from the id, the revision and the attempts, so different ids scatter while
    // the same input repeats its delay exactly.
    for (int i = 0; i < 200; ++i) {
      const std::string op = "mutation-1-" + std::to_string(i);
      const auto delay = retry_delay_ms(op, 1, c.attempts, std::nullopt);
      EXPECT_GE(delay, c.low) << c.attempts;
      EXPECT_LE(delay, c.high) << c.attempts;
      EXPECT_EQ(delay, retry_delay_ms(op, 1, c.attempts, std::nullopt));  // no random source
      seen.insert(delay);
    }
    EXPECT_GT(seen.size(), 20u) << "the spread varies with the mutation";
  }
  // FNV-1a over the id, then revision and attempts in little-endian order.
  EXPECT_EQ(retry_delay_ms("", 0, 1, std::nullopt), 4'550);
  // The longer of the two waits wins: 90000 exceeds the roughly 5 s of a first attempt, while 1000
  // is far below the half hour of a fifth and has no effect.
  EXPECT_EQ(retry_delay_ms("op", 1, 1, 90'000), 90'000);
  EXPECT_EQ(retry_delay_ms("op", 1, 5, 1'000), retry_delay_ms("op", 1, 5, std::nullopt));
}

// The status decides first, and the reason is consulted for 403 alone: a rate limit or backend
// reason is temporary, anything else there is a matter of authentication. The same reason under
// 400 changes nothing.
TEST(GmailModifyFailure, StatusReasonAndRetryAfterMapToKinds) {
  using std::chrono::milliseconds;
  struct Case {
    long status;
    std::optional<std::string> reason;
    std::optional<milliseconds> retry_after;
    MutationRemoteError error;
  };
  const auto R = Disposition::Retryable;
  const auto C = Disposition::Conflicted;
  const auto P = Disposition::Permanent;
  // A wait is kept for Retryable results and dropped for Conflicted ones, as 404 and 401 show. It
  // is capped at one day: 259200000 ms, three days, becomes 86400000.
  const Case cases[] = {
      {404, {}, milliseconds(5), {{}, "provider_target_changed", false, C}},
      {409, {}, {}, {{}, "provider_target_changed", false, C}},
      {412, {}, {}, {{}, "provider_target_changed", false, C}},
      {408, {}, milliseconds(2'000), {2'000, "provider_temporarily_unavailable", false, R}},
      {425, {}, {}, {{}, "provider_temporarily_unavailable", false, R}},
      {429, {}, milliseconds(259'200'000), {86'400'000, "provider_temporarily_unavailable", false, R}},
      {403, "userRateLimitExceeded", milliseconds(120'000), {120'000, "provider_temporarily_unavailable", false, R}},
      {403, "backendError", {}, {{}, "provider_temporarily_unavailable", false, R}},
      {403, "insufficientPermissions", milliseconds(1), {{}, "authentication_required", false, C}},
      {403, {}, {}, {{}, "authentication_required", false, C}},
      {401, {}, milliseconds(1), {{}, "authentication_required", true, C}},
      {500, {}, {}, {{}, "provider_temporarily_unavailable", false, R}},
      {503, {}, milliseconds(7), {7, "provider_temporarily_unavailable", false, R}},
      {410, {}, {}, {{}, "provider_rejected_mutation", false, P}},
      {400, "rateLimitExceeded", {}, {{}, "provider_rejected_mutation", false, P}},
      {302, {}, milliseconds(3), {3, "provider_unexpected_status", false, R}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MutationRemoteError::from_gmail_http(c.status, c.reason, c.retry_after), c.error) << c.status;
  }
}

// A reason that marks a rate or quota limit wins wherever it stands in the list; otherwise the
// first textual reason is taken. Entries with a number or without a reason are passed over, and an
// unexpected shape gives no reason instead of an error.
TEST(GmailModifyFailure, ReasonOfTheErrorBody) {
  // Well-formed JSON with a reason that would be recognised in a short body, so the empty result
  // expected for it comes from its size.
  const std::string big = R"({"error":{"errors":[{"reason":"rateLimitExceeded"}],"pad":")" + std::string(70'000, 'x') +
                          "\"}}";
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {R"({"error":{"errors":[{"reason":"forbidden"},{"reason":"rateLimitExceeded"}]}})", "rateLimitExceeded"},
      {R"({"error":{"errors":[{"reason":"forbidden"},{"reason":"other"}]}})", "forbidden"},
      {R"({"error":{"errors":[{"reason":7},{"message":"m"},{"reason":"quotaExceeded"}]}})", "quotaExceeded"},
      {R"({"error":{"errors":{"reason":"forbidden"}}})", std::nullopt},
      {R"({"error":"nope"})", std::nullopt},
      {"not json", std::nullopt},
      {big, std::nullopt},
  };
  // The output is cut to 80 characters, or a failure of the padded body would print all of it.
  for (const auto& c : cases) EXPECT_EQ(gmail_error_reason(c.body), c.reason) << c.body.substr(0, 80);
}

// Failures to get a token are told apart by who can resolve them: waiting helps with network, rate
// limit and busy database, a new login with the authentication codes, and the rest are permanent.
// Having no envelope at all counts as an internal failure.
TEST(GmailModifyFailure, TokenFailuresMapToKinds) {
  // Every envelope carries the same message text; since the whole error is compared below, a
  // mapping that let this text into the result would fail.
  auto envelope = [](errors::DomainCode code) { return errors::build_error(code, "X", 0, "secret text"); };
  using errors::DomainCode;
  struct Case {
    std::optional<errors::ErrorEnvelope> failure;
    const char* kind;
    Disposition disposition;
  };
  const Case cases[] = {
      {std::nullopt, "gmail_token_internal", Disposition::Permanent},
      {envelope(DomainCode::NotFound), "account_missing", Disposition::Permanent},
      {envelope(DomainCode::AuthOauthRevoked), "authentication_required", Disposition::Conflicted},
      {envelope(DomainCode::AuthScopeInsufficient), "authentication_required", Disposition::Conflicted},
      {envelope(DomainCode::AuthMfaRequired), "authentication_required", Disposition::Conflicted},
      {envelope(DomainCode::NetworkTimeout), "gmail_token_temporarily_unavailable", Disposition::Retryable},
      {envelope(DomainCode::RateLimited), "gmail_token_temporarily_unavailable", Disposition::Retryable},
      {envelope(DomainCode::LocalDbBusy), "gmail_token_temporarily_unavailable", Disposition::Retryable},
      {envelope(DomainCode::Internal), "gmail_token_internal", Disposition::Permanent},
  };
  for (const auto& c : cases) {
    const auto error = MutationRemoteError::from_gmail_token_envelope(c.failure);
    EXPECT_EQ(error, (MutationRemoteError{std::nullopt, c.kind, false, c.disposition})) << c.kind;
  }
}

}  // namespace
}  // namespace pimo::mail::mutations
