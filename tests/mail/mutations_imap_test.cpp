// IMAP execution and move recovery without a server: the decision a proof
// leads to, the failure mapping, the flag changes of merged label sets, the
// destination candidates, and the recovery store operations on a real
// database.
#include "core/mail/mutations_imap.h"

#include <gtest/gtest.h>

#include "core/sync_types.h"
#include "support/schema_support.h"

namespace pimo::mail::mutations {
namespace {

using imap_client::ImapErrorKind;
using imap_client::MoveProof;
using test::query_rows;
using test::query_value;

// Read as rules, the table says: with both UIDVALIDITY values matching and the source still
// present under its identity, a copy count of 0 allows the MOVE to be repeated, while 1 or more
// means the source has to be cleaned first. With the source gone, at least one copy is needed to
// finish. Evidence that fits neither pattern stays Undecided, because acting on a wrong guess
// could lose or duplicate a message.
TEST(MoveProofDecisionTable, EachCombinationOfEvidenceLeadsToOneDecision) {
  struct Case {
    const char* name;
    bool source_validity;
    bool source_present;
    // Matters while the source is present; the row with an absent source and this flag set still
    // expects Finish.
    bool source_identity;
    bool destination_validity;
    // A count, not a flag. The rows with 2 and 3 copies expect what their neighbours with 1
    // expect, so the decision turns on zero against non-zero.
    std::uint64_t matches;
    MoveProofDecision decision;
  };
  using D = MoveProofDecision;
  // A UID means nothing once its mailbox has been renumbered, so a failed UIDVALIDITY match on
  // either side ends in Undecided, for the source even when a copy was counted.
  const Case cases[] = {
      {"untouched: nothing in the destination", true, true, true, true, 0, D::RetryMove},
      {"copied: both mailboxes hold it", true, true, true, true, 1, D::CleanSourceThenFinish},
      {"copied twice into the destination", true, true, true, true, 2, D::CleanSourceThenFinish},
      {"moved", true, false, false, true, 1, D::Finish},
      {"moved, source identity not looked at", true, false, true, true, 3, D::Finish},
      {"source renumbered, destination holds it", false, false, false, true, 1, D::Undecided},
      {"source renumbered, nothing anywhere", false, false, false, true, 0, D::Undecided},
      {"source gone, no copy at or above UIDNEXT", true, false, false, true, 0, D::Undecided},
      {"source present with another identity, no copy", true, true, false, true, 0, D::Undecided},
      {"source present with another identity, a copy", true, true, false, true, 1, D::Undecided},
      {"source gone, destination renumbered", true, false, false, false, 0, D::Undecided},
      {"source untouched, destination renumbered", true, true, true, false, 0, D::Undecided},
  };
  for (const auto& c : cases) {
    MoveProof proof;
    proof.source_uidvalidity_matches = c.source_validity;
    proof.source_present = c.source_present;
    proof.source_identity_matches = c.source_identity;
    proof.destination_uidvalidity_matches = c.destination_validity;
    proof.destination_matches = c.matches;
    EXPECT_EQ(decide_move_proof(proof), c.decision) << c.name;
  }
}

// The step matters as much as the kind. A network failure while applying flags or preparing the
// move can be repeated, but during ApplyMove the server may already have acted, so the row is
// parked as Conflicted under the class that move recovery looks for.
TEST(ImapFailureMapping, StepAndKindGiveTheRowsClassAndState) {
  using K = ImapErrorKind;
  using S = ImapStep;
  struct Case {
    K kind;
    S step;
    const char* error_class;
    Disposition disposition;
  };
  // IncompleteSnapshot during ApplyMove stays Retryable as "imap_network", so reaching that step
  // does not by itself park a row.
  const Case cases[] = {
      {K::Network, S::ApplyFlags, "imap_network", Disposition::Retryable},
      {K::Network, S::PrepareMove, "imap_network", Disposition::Retryable},
      {K::Network, S::ApplyMove, "imap_move_outcome_unknown", Disposition::Conflicted},
      {K::AuthDenied, S::ApplyMove, "authentication_required", Disposition::Conflicted},
      {K::ImapDisabled, S::ApplyFlags, "authentication_required", Disposition::Conflicted},
      {K::IncompleteSnapshot, S::ApplyMove, "imap_network", Disposition::Retryable},
      {K::Protocol, S::PrepareMove, "imap_protocol_conflict", Disposition::Conflicted},
      {K::TargetChanged, S::ApplyFlags, "imap_target_changed", Disposition::Conflicted},
      {K::UnsupportedMutation, S::ApplyMove, "imap_move_not_supported", Disposition::Permanent},
      {K::LocalStorage, S::PrepareMove, "imap_local_storage", Disposition::Retryable},
  };
  for (const auto& c : cases) {
    auto error = imap_step_error(c.kind, c.step);
    EXPECT_EQ(error.kind, c.error_class) << imap_client::kind_name(c.kind);
    EXPECT_EQ(error.disposition, c.disposition) << imap_client::kind_name(c.kind);
    // None of these mappings brings a wait of its own, which leaves the delay to the caller.
    EXPECT_FALSE(error.retry_after_ms);
  }

  using E = sync_types::SyncError;
  // Credential failures are looked up before any IMAP step, so they take provider-wide kinds
  // instead of the imap_ ones. A busy database counts as temporary, just like a network failure or
  // a rate limit.
  const std::pair<E, const char*> credentials[] = {
      {E::network("down"), "provider_temporarily_unavailable"}, {E::rate_limited(), "provider_temporarily_unavailable"},
      {E::db("locked"), "provider_temporarily_unavailable"},    {E::auth_denied("no"), "authentication_required"},
      {E::history_gone(), "provider_target_changed"},           {E::cancelled(), "operation_cancelled"},
      {E::parse("x"), "provider_configuration_invalid"},        {E::other("x"), "provider_configuration_invalid"},
  };
  for (const auto& [error, kind] : credentials) EXPECT_EQ(imap_credentials_error(error).kind, kind) << kind;
  // The table above compares kinds alone; these two lines pin the state for one configuration
  // error and one denied login.
  EXPECT_EQ(imap_credentials_error(E::other("x")).disposition, Disposition::Permanent);
  EXPECT_EQ(imap_credentials_error(E::auth_denied("x")).disposition, Disposition::Conflicted);
}

// Two labels have an IMAP flag here. UNREAD is inverted, so adding it marks the message unread and
// removing it marks it read. INBOX, TRASH and Label_1 yield no flag change, since a mailbox change
// is a move and not a flag.
TEST(ImapFlagChanges, EveryDeltaOfTheMergedSetsIsApplied) {
  using namespace imap_client;
  struct Case {
    LabelSet adds;
    LabelSet removes;
    std::vector<MailboxMutation> flags;
  };
  // The vectors are compared in order: the read state comes before the star, whichever set each
  // label came from and however the ids sort.
  const Case cases[] = {
      {{"UNREAD", "STARRED"}, {}, {MarkUnread{}, Star{}}},
      {{}, {"UNREAD", "INBOX"}, {MarkRead{}}},  // mark read, then archive
      {{"STARRED"}, {"UNREAD"}, {MarkRead{}, Star{}}},
      {{}, {"STARRED"}, {Unstar{}}},
      {{"TRASH"}, {"INBOX"}, {}},
      {{"Label_1"}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(imap_flag_changes(c.adds, c.removes), c.flags) << label_set_text(c.adds);
}

// The result is an ordered list to try. The preferred name leads it, and the fixed names follow in
// their given order without a repeat of the preferred one.
TEST(ImapMoveCandidates, PreferredMailboxFirstAndEachNameOnce) {
  constexpr std::string_view names[] = {"Archive", "Archives", "INBOX.Archive"};
  EXPECT_EQ(imap_move_candidates(std::string("Archive"), names),
            (std::vector<std::string>{"Archive", "Archives", "INBOX.Archive"}));
  EXPECT_EQ(imap_move_candidates(std::string("Old/Archive"), names),
            (std::vector<std::string>{"Old/Archive", "Archive", "Archives", "INBOX.Archive"}));
  // Names are compared with their case, so "archive" does not stand in for "Archive" and both stay
  // in the list.
  EXPECT_EQ(imap_move_candidates(std::string("archive"), names),
            (std::vector<std::string>{"archive", "Archive", "Archives", "INBOX.Archive"}));
  EXPECT_EQ(imap_move_candidates(std::nullopt, names), (std::vector<std::string>{"Archive", "Archives", "INBOX.Archive"}));
}

// Each test gets a fresh database with two messages of one account. They differ in their UID:
// "located" has 42, "unlocated" has NULL, which decides whether a missing source location can be
// filled in from the message.
class MoveRecoveryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    ASSERT_TRUE(test::exec_sql(db_->get(),
                               "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, imap_mailbox, "
                               "imap_uidvalidity, imap_uid, imap_identity_hash) VALUES "
                               "('located', 't', 'acct', 'inbox', 'INBOX', 7, 42, 'hash-m'), "
                               "('unlocated', 't', 'acct', 'inbox', 'INBOX', 7, NULL, 'hash-u')"));
  }
  // A parked move; `plan` false leaves the destination columns NULL.
  void park(const std::string& op_id, std::int64_t created, bool plan = true, std::string extra = {},
            std::string error_class = "imap_move_outcome_unknown", std::string account = "acct") {
    // These are the destination mailbox, its UIDVALIDITY and its UIDNEXT before the move. All
    // three are NULL when no plan was stored, which shows that the MOVE was not yet sent.
    const std::string destination = plan ? "'Archive', 9, 100" : "NULL, NULL, NULL";
    std::string sql =
        "INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, remove_label_ids, "
        "created_at_ms, status, revision, next_attempt_at_ms, lease_until_ms, updated_at_ms, error_class, last_error, "
        "destination_folder, imap_identity_hash, source_imap_mailbox, source_imap_uidvalidity, source_imap_uid, "
        "destination_imap_mailbox, destination_imap_uidvalidity, destination_uidnext_before) VALUES ('" +
        op_id + "', '" + account + "', 'located', 'message', '', 'INBOX', " + std::to_string(created) +
        ", 'conflicted', 3, 0, 0, 1, '" + error_class + "', '" + error_class +
        "', 'archive', 'hash-m', 'INBOX', 7, 42, " + destination + ")";
    // Rows start as 'conflicted' at revision 3 and are due at once, with next_attempt_at_ms 0. The
    // tests below rely on that 3 when they name a revision.
    ASSERT_TRUE(test::exec_sql(db_->get(), sql));
    // The extra text is a raw SET clause run after the insert, so it can override any column
    // written above, even the status or the message id.
    if (!extra.empty()) {
      ASSERT_TRUE(test::exec_sql(db_->get(), "UPDATE pending_modify_ops SET " + extra + " WHERE op_id = '" + op_id + "'"));
    }
  }
  // The columns argument is an SQL expression. In SQLite, joining with a NULL makes the whole text
  // NULL, hence the COALESCE calls in the callers.
  std::string row(const std::string& op_id, const std::string& columns) {
    return query_value(db_->get(), "SELECT " + columns + " FROM pending_modify_ops WHERE op_id = '" + op_id + "'");
  }
  db::Connection& conn() { return *db_->conn; }
  std::unique_ptr<test::TestDb> db_;
};

// Two kinds of row qualify: an unknown outcome with an identity but no destination plan, and a
// move without proof whose message still has a location. The other four each miss one condition.
TEST_F(MoveRecoveryStore, RowsThatNeverSentAMoveAreReleasedInOneTransaction) {
  park("unplanned", 1, false);
  park("unplanned-no-identity", 2, false, "imap_identity_hash = NULL");
  // Has a stored plan, so a MOVE may have gone out; releasing it could send the command twice.
  park("planned", 3);
  // Starts without identity, mailbox and UID; they have to come from the "located" message before
  // the row can run again.
  park("legacy", 4, false, "imap_identity_hash = NULL, source_imap_mailbox = NULL, source_imap_uid = NULL",
       "imap_move_proof_unavailable");
  // Points at the message with a NULL UID, so there is no location to copy and the row stays
  // parked.
  park("legacy-unlocated", 5, false, "message_id = 'unlocated', imap_identity_hash = NULL", "imap_move_proof_unavailable");
  park("other-account", 6, false, {}, "imap_move_outcome_unknown", "other");

  // The time passed in becomes both the next attempt and the update time, so released rows are due
  // immediately.
  auto released = recover_moves_without_destructive_command_in_connection(conn(), "acct", 5'000);
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(*released, 2u);
  const std::string state = "status || '|' || next_attempt_at_ms || '|' || COALESCE(error_class, '-') || '|' || "
                            "COALESCE(last_error, '-') || '|' || updated_at_ms";
  EXPECT_EQ(row("unplanned", state), "pending|5000|-|-|5000");
  EXPECT_EQ(row("legacy", state), "pending|5000|-|-|5000");
  // Joined without separators: "hash-m", "INBOX", 7 and 42 give "hash-mINBOX742". One column left
  // NULL would blank the whole text.
  EXPECT_EQ(row("legacy", "imap_identity_hash || source_imap_mailbox || source_imap_uidvalidity || source_imap_uid"),
            "hash-mINBOX742");
  for (const char* kept : {"unplanned-no-identity", "planned", "legacy-unlocated", "other-account"}) {
    EXPECT_EQ(row(kept, "status"), "conflicted") << kept;
  }

  // A failing second statement takes the first one's change back.
  park("unplanned-2", 7, false);
  // This row's class does not fire the trigger below, so its own update succeeds and has to be
  // undone when the unplanned row is refused.
  park("legacy-2", 8, false, "imap_identity_hash = NULL", "imap_move_proof_unavailable");
  ASSERT_TRUE(test::exec_sql(db_->get(),
                             "CREATE TRIGGER refuse BEFORE UPDATE ON pending_modify_ops "
                             "WHEN OLD.error_class = 'imap_move_outcome_unknown' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  auto failed = recover_moves_without_destructive_command_in_connection(conn(), "acct", 6'000);
  ASSERT_FALSE(failed);
  // The prefix tells which of the two statements failed.
  EXPECT_TRUE(failed.error().starts_with("recover unplanned IMAP MOVE: ")) << failed.error();
  EXPECT_EQ(row("legacy-2", "status"), "conflicted");
}

TEST_F(MoveRecoveryStore, ListingClampsItsLimitAndRefusesNumbersOutOfRange) {
  // 55 rows exceed the cap of 50. Ids op100 to op154 rise with the creation times 100 to 154, so
  // the oldest is op100.
  for (int i = 0; i < 55; ++i) park("op" + std::to_string(100 + i), 100 + i);
  // The oldest row of all, yet hidden until 9000; it would lead the first listing if the due time
  // were ignored.
  park("future", 1, true, "next_attempt_at_ms = 9000");
  // A limit of 0 is raised to 1, and the 100 further down is cut to 50.
  auto one = list_imap_move_recovery_targets_in_connection(conn(), "acct", 1'000, 0);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), (ImapMoveRecoveryTarget{"op100", 3, "located", "message", "INBOX", 7, 42, "hash-m", "Archive",
                                                  9, 100, "archive"}));
  auto many = list_imap_move_recovery_targets_in_connection(conn(), "acct", 1'000, 100);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 50u);
  // The due time is inclusive: at exactly 9000 the row appears, and its creation time of 1 puts it
  // first.
  auto later = list_imap_move_recovery_targets_in_connection(conn(), "acct", 9'000, 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->front().op_id, "future");

  struct Bad {
    const char* set;
    const char* message;
  };
  // These columns hold 64-bit integers in SQLite, while IMAP UIDs and UIDVALIDITY values are
  // unsigned 32-bit. 4294967296 is 2^32, one past the largest, and would wrap to 0 if it were
  // simply narrowed.
  const Bad bad[] = {
      {"destination_uidnext_before = -1", "IMAP MOVE destination UIDNEXT is out of range"},
      {"destination_uidnext_before = 4294967296", "IMAP MOVE destination UIDNEXT is out of range"},
      {"source_imap_uid = 4294967296", "IMAP MOVE source UID is out of range"},
      {"source_imap_uidvalidity = -5", "IMAP MOVE source UIDVALIDITY is out of range"},
      {"destination_imap_uidvalidity = 4294967296", "IMAP MOVE destination UIDVALIDITY is out of range"},
  };
  // One bad row fails the whole listing instead of being skipped. op120 is the 21st due row, well
  // inside the limit of 50, and is parked afresh after each case so that errors do not pile up.
  for (const auto& b : bad) {
    ASSERT_TRUE(test::exec_sql(db_->get(), std::string("UPDATE pending_modify_ops SET ") + b.set +
                                               " WHERE op_id = 'op120'"));
    auto listed = list_imap_move_recovery_targets_in_connection(conn(), "acct", 1'000, 50);
    ASSERT_FALSE(listed) << b.set;
    EXPECT_EQ(listed.error(), b.message);
    ASSERT_TRUE(test::exec_sql(db_->get(), "DELETE FROM pending_modify_ops WHERE op_id = 'op120'"));
    park("op120", 120);
  }
}

// Each store call names the revision it read. A mismatch, or a row that is no longer parked, gives
// false and not an error.
TEST_F(MoveRecoveryStore, ClaimRetryAndCompletionNameTheRevisionAndStateTheyRead) {
  park("a", 1);
  auto claimed = claim_move_recovery_in_connection(conn(), "a", 3, 1'000);
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(*claimed);
  // The claim keeps the status 'conflicted' and serves as a lease by pushing the next attempt 120
  // s ahead: 1000 + 120000 = 121000.
  EXPECT_EQ(row("a", "status || '|' || next_attempt_at_ms || '|' || updated_at_ms"), "conflicted|121000|1000");
  // Leased: neither claimed nor listed again for 120 s.
  EXPECT_FALSE(*claim_move_recovery_in_connection(conn(), "a", 3, 2'000));
  EXPECT_TRUE(list_imap_move_recovery_targets_in_connection(conn(), "acct", 120'999, 5)->empty());
  EXPECT_EQ(list_imap_move_recovery_targets_in_connection(conn(), "acct", 121'000, 5)->size(), 1u);
  // Another revision (staged again meanwhile) is left alone.
  EXPECT_FALSE(*claim_move_recovery_in_connection(conn(), "a", 2, 200'000));
  EXPECT_FALSE(*schedule_proven_safe_move_retry_in_connection(conn(), "a", 4, 3'000));
  EXPECT_FALSE(*complete_reconciled_move_in_connection(conn(), "a", 4));

  // A retry clears the error and makes the row pending, but keeps its revision and its stored
  // destination plan.
  EXPECT_TRUE(*schedule_proven_safe_move_retry_in_connection(conn(), "a", 3, 3'000));
  EXPECT_EQ(row("a", "status || '|' || next_attempt_at_ms || '|' || lease_until_ms || '|' || "
                     "COALESCE(error_class, '-') || '|' || revision || '|' || destination_uidnext_before"),
            "pending|3000|0|-|3|100");
  EXPECT_FALSE(*complete_reconciled_move_in_connection(conn(), "a", 3));  // no longer parked

  park("b", 2);
  // Completion needs no claim beforehand; a parked row at the right revision is enough, and it is
  // deleted.
  EXPECT_TRUE(*complete_reconciled_move_in_connection(conn(), "b", 3));
  EXPECT_EQ(row("b", "COUNT(*)"), "0");
}

// Both the error class and the account have to match: one row differs in class, one in account,
// and neither moves.
TEST_F(MoveRecoveryStore, GmailTokenFailuresGoBackToTheQueue) {
  park("token", 1, true, "status = 'permanent_failure'", "gmail_token_internal");
  park("other-failure", 2, true, "status = 'permanent_failure'", "provider_rejected_mutation");
  park("token-elsewhere", 3, true, "status = 'permanent_failure'", "gmail_token_internal", "other");
  auto resumed = resume_legacy_token_failures_in_connection(conn(), "acct", 7'000);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(*resumed, 1u);
  EXPECT_EQ(row("token", "status || '|' || next_attempt_at_ms || '|' || COALESCE(error_class, '-')"), "pending|7000|-");
  EXPECT_EQ(row("other-failure", "status"), "permanent_failure");
  EXPECT_EQ(row("token-elsewhere", "status"), "permanent_failure");
}

}  // namespace
}  // namespace pimo::mail::mutations
