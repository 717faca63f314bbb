// The provider draft queue's store steps on a migrated database: the claim
// order, the blocker rule and the lease recovery, the guarded updates, both
// completions, and the access recovery with its resume.
#include "core/draft_sync_queue.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/db.h"
#include "support/store_fixture.h"

namespace pimo::draft_sync {
namespace {

// The tests' fixed clock in milliseconds. Seeded times and the times passed to the calls are
// mostly offsets from it, so results do not depend on the machine's clock.
constexpr std::int64_t kNow = 1'700'000'000'000;
// A well-formed blob reference of 64 hex digits. One test cuts off a digit to have the table
// refuse it.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One operation row. The defaults describe a Gmail upsert of draft d1 at revision 1 that is queued
// and due, so a test names just what differs. Designated initializers must follow the order of the
// fields, so moving a field breaks the calls that use it.
struct SeedOp {
  std::string op_id;
  std::string draft_id = "d1";
  std::int64_t revision = 1;
  std::string stage = "queued";
  std::int64_t created = kNow - 1'000;
  std::optional<std::int64_t> lease{};
  std::optional<std::int64_t> next_attempt{};
  std::optional<std::string> code{};
  std::string kind = "gmail";
  std::string account = "g1";
  std::string action = "upsert";
};

// Adds seeding and reading helpers to the store fixture. A draft is seeded before its operations,
// and the helpers write rows directly, so a test can start from a stage without walking through
// the earlier ones.
class DraftQueue : public test::StoreTest {
 public:
  // A tombstone is a draft with deleted_at_ms set. The assertion below ends this helper and not
  // the calling test, which goes on with the failure recorded.
  void draft(const std::string& id, std::int64_t revision = 1, const std::string& state = "queued",
             bool tombstone = false, const std::string& account = "g1", const std::string& kind = "gmail") {
    auto done = c().execute(
        "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, local_revision, sync_state, "
        "provider_kind, rfc_message_id, deleted_at_ms) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8)",
        id, account, kNow - 5'000, revision, state, kind, "<" + id + "@drafts.pimo.invalid>",
        tombstone ? std::optional<std::int64_t>(kNow - 10) : std::nullopt);
    ASSERT_TRUE(done) << done.error().text();
  }
  // The content hash, message id and raw hash are the same for each seeded row; later tests expect
  // these literals back from the record and from a completed draft.
  void op(const SeedOp& o) {
    auto done = c().execute(
        "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
        "rfc_message_id, stage, created_at_ms, updated_at_ms, lease_expires_at_ms, next_attempt_at_ms, "
        "last_failure_code, provider_kind, target_raw_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'content', '<m@x>', ?6, ?7, ?7, ?8, ?9, ?10, ?11, 'raw-hash')",
        o.op_id, o.draft_id, o.account, o.action, o.revision, o.stage, o.created, o.lease, o.next_attempt, o.code,
        o.kind);
    ASSERT_TRUE(done) << done.error().text();
  }
  // Gives "NULL" for a NULL value, for no row and for a failed query, but a failed query also
  // fails the test.
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text()) << "\n" << sql;
    return v && *v ? **v : "NULL";
  }
  std::string stage_of(const std::string& op_id) {
    // In SQL, joining text with NULL gives NULL, so a missing failure code is turned into "-" to
    // keep the stage readable, as in "queued|-".
    return text("SELECT stage || '|' || COALESCE(last_failure_code, '-') FROM draft_provider_ops WHERE op_id = '" +
                op_id + "'");
  }
  std::string sync_state(const std::string& draft_id) {
    return text("SELECT sync_state FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
  }
  // The op id claimed at `now`, "none" when nothing was, "error: ..." on failure.
  std::string claim(std::int64_t now = kNow, const std::string& account = "g1") {
    auto claimed = claim_next_in_connection(c(), account, now);
    if (!claimed) return "error: " + claimed.error();
    // The outer result tells failure, the inner one whether anything was due. The stage shown is
    // the one the claim returns, so a queued row reads as "preparing".
    return *claimed ? (*claimed)->op_id + ":" + (*claimed)->stage : "none";
  }
};

TEST(DraftRetryDelay, DoublesFromSixtySecondsUpToSixHours) {
  // The delay is 60,000 ms times 2 to the number of attempts, capped at 21,600,000. Eight attempts
  // give 15,360,000; nine would give 30,720,000 and meet the cap. Negative counts act as zero, and
  // the largest count must reach the cap without overflowing.
  const std::vector<std::pair<std::int64_t, std::int64_t>> table = {
      {-3, 60'000},     {0, 60'000},        {1, 120'000},        {2, 240'000},       {3, 480'000},
      {4, 960'000},     {5, 1'920'000},     {6, 3'840'000},      {7, 7'680'000},     {8, 15'360'000},
      {9, 21'600'000},  {10, 21'600'000},   {1'000, 21'600'000}, {std::numeric_limits<std::int64_t>::max(), 21'600'000}};
  for (const auto& [attempts, delay] : table) EXPECT_EQ(draft_retry_delay_ms(attempts), delay) << attempts;
}

TEST_F(DraftQueue, ClaimsUnknownThenPreparedThenQueuedEachOldestFirst) {
  // Each operation has its own draft, so the rule that one revision blocks another cannot affect
  // the order.
  for (const char* id : {"da", "db", "dc", "dd"}) draft(id);
  op({.op_id = "q-old", .draft_id = "da", .created = kNow - 9'000});
  op({.op_id = "p-new", .draft_id = "db", .stage = "prepared", .created = kNow - 2'000});
  op({.op_id = "u-newest", .draft_id = "dc", .stage = "outcome_unknown", .created = kNow - 1'000});
  op({.op_id = "q-newer", .draft_id = "dd", .created = kNow - 3'000});
  // The newest row goes first because its stage outranks age: a write that may have reached the
  // provider is settled before other work starts.
  EXPECT_EQ(claim(), "u-newest:reconciling");
  EXPECT_EQ(claim(), "p-new:prepared");
  // A prepared operation keeps its stage: it stays first until its
  // submission moves it on.
  EXPECT_EQ(claim(), "p-new:prepared");
  // Submission takes p-new out of the claimable rows, which lets the queued ones through, the one
  // created 9 seconds ago before the one created 3 seconds ago.
  ASSERT_TRUE(mark_submission_in_connection(c(), "p-new", kNow));
  EXPECT_EQ(claim(), "q-old:preparing");
  EXPECT_EQ(claim(), "q-newer:preparing");
  // Every row is now under a lease that has not run out at kNow, so nothing is left to claim.
  EXPECT_EQ(claim(), "none");
  EXPECT_EQ(text("SELECT lease_expires_at_ms FROM draft_provider_ops WHERE op_id = 'q-old'"),
            std::to_string(kNow + kLeaseMs));
}

TEST_F(DraftQueue, ClaimSkipsWhatIsNotDueOtherAccountsAndImapKinds) {
  draft("d1");
  draft("d2", 1, "queued", false, "g2");
  // This draft shares account g1 with the claim, so its provider kind alone has to keep it out.
  draft("d3", 1, "queued", false, "g1", "qq");
  op({.op_id = "later", .next_attempt = kNow + 1});
  op({.op_id = "other-account", .draft_id = "d2", .account = "g2"});
  op({.op_id = "imap", .draft_id = "d3", .kind = "qq"});
  EXPECT_EQ(claim(), "none");
  // The due time is inclusive: a row set for kNow + 1 is skipped at kNow and taken one millisecond
  // later.
  EXPECT_EQ(claim(kNow + 1), "later:preparing");
  EXPECT_EQ(stage_of("imap"), "queued|-");
  // An expired IMAP lease is left to the IMAP worker.
  exec("UPDATE draft_provider_ops SET stage = 'provider_submitting', lease_expires_at_ms = 0 WHERE op_id = 'imap'");
  EXPECT_EQ(claim(kNow + 2), "none");
  // A lease of 0 has long expired, yet the Gmail claim neither takes the row nor moves its stage,
  // so recovery is limited by kind as well.
  EXPECT_EQ(stage_of("imap"), "provider_submitting|-");
}

TEST_F(DraftQueue, NewerRevisionWaitsWhileAnEarlierWriteIsUnproven) {
  draft("d1", 4);
  // The due time ahead keeps rev3 itself from being claimed while its outcome is unknown. It still
  // has to block rev4, because the block depends on the stage and not on whether the row is due.
  op({.op_id = "rev3", .revision = 3, .stage = "outcome_unknown", .created = kNow - 5'000,
      .next_attempt = kNow + 60'000});
  op({.op_id = "rev4", .revision = 4});
  for (const char* blocking : {"outcome_unknown", "reconciling", "provider_submitting"}) {
    // The lease ahead keeps recovery from moving rev3 out of the stage under test.
    exec(std::string("UPDATE draft_provider_ops SET stage = '") + blocking + "', lease_expires_at_ms = " +
         std::to_string(kNow + 60'000) + " WHERE op_id = 'rev3'");
    EXPECT_EQ(claim(), "none") << blocking;
  }
  exec("UPDATE draft_provider_ops SET stage = 'succeeded' WHERE op_id = 'rev3'");
  // Once the earlier write is known to have succeeded, the newer revision is free to go.
  EXPECT_EQ(claim(), "rev4:preparing");
}

TEST_F(DraftQueue, ExpiredLeasesAreRecoveredAtTheNextClaimEvenWithoutACandidate) {
  draft("d1");
  draft("d2");
  draft("d3");
  // A lease ending exactly at kNow counts as expired. The due time far ahead keeps the row from
  // being claimed in the same call, so its return to "queued" can be seen.
  op({.op_id = "preparing-expired", .stage = "preparing", .lease = kNow, .next_attempt = kNow + 999'999});
  // A preparing row without a lease is treated as expired too; otherwise no claim would ever
  // release it.
  op({.op_id = "preparing-null", .draft_id = "d3", .stage = "preparing", .next_attempt = kNow + 999'999});
  op({.op_id = "submitting", .draft_id = "d2", .stage = "provider_submitting", .lease = kNow - 1});
  // One millisecond of lease is left, so this row must stay as it is.
  op({.op_id = "live", .draft_id = "d3", .revision = 2, .stage = "preparing", .lease = kNow + 1});
  // An interrupted submission may have reached the provider, so it does not go back to the queue
  // to be sent again. Recovery and claim happen in one call, which returns it for reconciling.
  // Preparing rows have sent nothing and can simply start over.
  EXPECT_EQ(claim(), "submitting:reconciling");
  EXPECT_EQ(stage_of("preparing-expired"), "queued|-");
  EXPECT_EQ(stage_of("preparing-null"), "queued|-");
  EXPECT_EQ(stage_of("live"), "preparing|-");
  EXPECT_EQ(text("SELECT last_failure_code FROM draft_provider_ops WHERE op_id = 'submitting'"),
            "GMAIL_DRAFT_PROCESS_INTERRUPTED");
  // The draft's own state is not touched by the recovery.
  EXPECT_EQ(sync_state("d2"), "queued");
  // Nothing due: the recovery still commits.
  exec("UPDATE draft_provider_ops SET stage = 'preparing', lease_expires_at_ms = 1 WHERE op_id = 'preparing-expired'");
  // The recovered row is still not due, d2's operation holds a fresh lease and the live one has
  // not expired. The claim finds nothing, and the recovery must be kept all the same.
  EXPECT_EQ(claim(), "none");
  EXPECT_EQ(stage_of("preparing-expired"), "queued|-");
}

TEST_F(DraftQueue, LeaseNearTheEndOfTimeSaturates) {
  draft("d1");
  op({.op_id = "o"});
  // Five milliseconds before the largest value, adding the lease length would overflow a signed
  // integer. The lease has to stop at the maximum instead of wrapping to a time in the past.
  const auto late = std::numeric_limits<std::int64_t>::max() - 5;
  EXPECT_EQ(claim(late), "o:preparing");
  EXPECT_EQ(text("SELECT lease_expires_at_ms FROM draft_provider_ops"),
            std::to_string(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(DraftQueue, UnknownActionOrKindFailsTheClaimAndRollsBack) {
  draft("d1");
  op({.op_id = "o"});
  // This row's lease has expired, so the claim would normally put it back in the queue. It is here
  // to show whether that step is undone when the claim fails.
  op({.op_id = "stale", .revision = 2, .stage = "preparing", .lease = 1, .next_attempt = kNow + 999'999});
  // The table's checks keep such words out; a row written around them (an
  // older or damaged database) must not be taken for a known one.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE draft_provider_ops SET action = 'move' WHERE op_id = 'o'");
  auto claimed = claim_next_in_connection(c(), "g1", kNow);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "claim draft provider operation: unknown draft provider action `move`");
  // Both rows keep their old stages: the failed claim takes back its own change and the recovery
  // made before it.
  EXPECT_EQ(stage_of("o"), "queued|-");
  EXPECT_EQ(stage_of("stale"), "preparing|-");
  // The claim takes Gmail rows only; the reader refuses an unknown kind.
  exec("UPDATE draft_provider_ops SET action = 'upsert', provider_kind = 'pigeon' WHERE op_id = 'o'");
  // Loading by id does not filter by kind, so it reaches the unknown word that a claim would pass
  // over.
  auto loaded = load_op_in_connection(c(), "o");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "unknown draft provider kind `pigeon`");
}

TEST_F(DraftQueue, ClaimReadsEveryColumnOfTheRecord) {
  draft("d1");
  // A prepared row keeps its stage when claimed, so the record can be compared with the seeded
  // values unchanged.
  op({.op_id = "o", .stage = "prepared"});
  // The values differ from column to column, so two columns read in the wrong order would show in
  // the comparison.
  exec(std::string("UPDATE draft_provider_ops SET target_thread_id = 't', expected_remote_hash = 'e', "
                   "provider_draft_id = 'r1', provider_message_id = 'm1', attempt_count = 2, "
                   "raw_message_blob_sha256 = '") +
       std::string(kSha) + "', raw_message_size_bytes = 77");
  auto claimed = claim_next_in_connection(c(), "g1", kNow);
  ASSERT_TRUE(claimed && *claimed);
  DraftProviderOp want;
  want.op_id = "o";
  want.draft_id = "d1";
  want.account_id = "g1";
  want.desired_local_revision = 1;
  want.content_hash = "content";
  want.target_raw_hash = "raw-hash";
  want.target_thread_id = "t";
  want.expected_remote_hash = "e";
  want.provider_draft_id = "r1";
  want.provider_message_id = "m1";
  want.rfc_message_id = "<m@x>";
  want.raw_message_blob_sha256 = std::string(kSha);
  want.raw_message_size_bytes = 77;
  want.stage = "prepared";
  want.attempt_count = 2;
  // The whole record is compared, so fields not set above must match their defaults as well.
  EXPECT_EQ(**claimed, want);
}

TEST_F(DraftQueue, GuardedUpdatesNameTheRace) {
  draft("d1");
  op({.op_id = "o"});
  // The fields are given by position: the blob hash and its size of 10, then the raw hash, the
  // thread and the expected remote hash.
  PreparedSnapshot snapshot{std::string(kSha), 10, "raw", "thread", "expected", std::nullopt, std::nullopt};
  // Not claimed yet: not preparing.
  auto early = persist_prepared_in_connection(c(), "o", snapshot, kNow);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "draft provider operation changed while preparing");
  ASSERT_EQ(claim(), "o:preparing");
  // The same call that was refused on the queued row succeeds after the claim, so it is the stage
  // that guards the write.
  ASSERT_TRUE(persist_prepared_in_connection(c(), "o", snapshot, kNow));
  // The lease ends with the preparation, which makes the row claimable again at once. quote()
  // turns a NULL into the word NULL; without it the whole joined text would be NULL.
  EXPECT_EQ(text("SELECT stage || '|' || raw_message_size_bytes || '|' || target_thread_id || '|' || "
                 "quote(lease_expires_at_ms) FROM draft_provider_ops"),
            "prepared|10|thread|NULL");

  ASSERT_TRUE(mark_submission_in_connection(c(), "o", kNow));
  // A second submission finds the row already moved on and is refused, so two workers cannot both
  // send it. The attempt count read below is 1, which shows the refused call did not add to it.
  auto twice = mark_submission_in_connection(c(), "o", kNow);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "draft provider operation is no longer submit-ready");
  EXPECT_EQ(text("SELECT attempt_count || '|' || lease_expires_at_ms FROM draft_provider_ops"),
            "1|" + std::to_string(kNow + kLeaseMs));

  // The row already has a blob reference and no inline source, so there is nothing to migrate.
  auto migrated = migrate_mime_evidence_in_connection(c(), "o", kSha, 10, kNow);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error(), "Draft MIME evidence changed during migration");
}

TEST_F(DraftQueue, LegacyInlineSourceMovesToItsBlobReference) {
  draft("d1");
  op({.op_id = "o", .stage = "prepared"});
  // The inline source is two bytes long, matching the size passed to the migration.
  exec("UPDATE draft_provider_ops SET raw_message = x'0d0a'");
  // The inline bytes are cleared in the same step that sets the reference and size, so the row
  // does not keep two sources.
  ASSERT_TRUE(migrate_mime_evidence_in_connection(c(), "o", kSha, 2, kNow));
  EXPECT_EQ(text("SELECT quote(raw_message) || '|' || raw_message_blob_sha256 || '|' || raw_message_size_bytes "
                 "FROM draft_provider_ops"),
            "NULL|" + std::string(kSha) + "|2");
  // A malformed reference is refused by the table.
  exec("UPDATE draft_provider_ops SET raw_message = x'00', raw_message_blob_sha256 = NULL, "
       "raw_message_size_bytes = NULL");
  // The row was put back to an inline source first, so the guard on the update lets it through and
  // the 63-digit reference itself is what fails.
  auto bad = migrate_mime_evidence_in_connection(c(), "o", std::string(kSha).substr(1), 2, kNow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "migrate legacy draft MIME evidence: invalid draft raw-message blob reference");
}

TEST_F(DraftQueue, StageFormsSetDueTimeAndCompletion) {
  draft("d1");
  op({.op_id = "o", .stage = "provider_submitting", .lease = kNow + 5});
  // The delay is added to the current time to give the due time. The lease is released, and with
  // the completion flag off the completion time stays NULL.
  ASSERT_TRUE(update_stage_in_connection(c(), "o", "outcome_unknown", 60'000, std::string("GMAIL_X"), false, kNow));
  EXPECT_EQ(text("SELECT stage || '|' || last_failure_code || '|' || quote(lease_expires_at_ms) || '|' || "
                 "next_attempt_at_ms || '|' || quote(completed_at_ms) FROM draft_provider_ops"),
            "outcome_unknown|GMAIL_X|NULL|" + std::to_string(kNow + 60'000) + "|NULL");
  // A delay of 0 means no due time at all, not due now. Passing no code clears the earlier
  // GMAIL_X, and the completion flag stamps the current time.
  ASSERT_TRUE(update_stage_in_connection(c(), "o", "permanent_failure", 0, std::nullopt, true, kNow));
  EXPECT_EQ(text("SELECT stage || '|' || quote(last_failure_code) || '|' || quote(next_attempt_at_ms) || '|' || "
                 "completed_at_ms FROM draft_provider_ops"),
            "permanent_failure|NULL|NULL|" + std::to_string(kNow));
  // The draft's own state is a separate update; changing the stage of an operation does not carry
  // it along.
  ASSERT_TRUE(update_sync_state_in_connection(c(), "d1", "permanent_failure"));
  EXPECT_EQ(sync_state("d1"), "permanent_failure");
}

TEST_F(DraftQueue, UpsertCompletionFollowsTheDraftsRevisionAndTombstone) {
  struct Case {
    const char* name;
    std::int64_t draft_revision;
    bool tombstone;
    const char* state;
  };
  // The operation wrote revision 5. A draft still at 5 is synced; one at 6 has a newer edit to
  // send and stays queued; one with a tombstone goes on to its deletion, although it was seeded as
  // queued.
  const std::vector<Case> cases = {{"current", 5, false, "synced"},
                                   {"edited since", 6, false, "queued"},
                                   {"deleted since", 6, true, "delete_queued"}};
  for (const auto& k : cases) {
    // Removing the draft has to take its operation along: the loop uses the id o again, and the
    // queries below read the table without a filter.
    exec("DELETE FROM composer_drafts");
    draft("d1", k.draft_revision, "queued", k.tombstone);
    op({.op_id = "o", .revision = 5, .stage = "provider_submitting"});
    exec(std::string("UPDATE draft_provider_ops SET raw_message_blob_sha256 = '") + std::string(kSha) +
         "', raw_message_size_bytes = 3");
    auto loaded = load_op_in_connection(c(), "o");
    ASSERT_TRUE(loaded && *loaded);
    ASSERT_TRUE(complete_upsert_in_connection(c(), **loaded, "r9", "m9", kNow)) << k.name;
    EXPECT_EQ(sync_state("d1"), k.state) << k.name;
    // The stored message is no longer needed after success, so its reference and size are cleared
    // together.
    EXPECT_EQ(text("SELECT stage || '|' || provider_draft_id || '|' || quote(raw_message_blob_sha256) || '|' || "
                   "quote(raw_message_size_bytes) || '|' || completed_at_ms FROM draft_provider_ops"),
              "succeeded|r9|NULL|NULL|" + std::to_string(kNow))
        << k.name;
    // The provider ids and synced revision 5 are recorded in all three cases, even where revision
    // 6 or a deletion is still to come. The remote hash is taken from the operation's raw hash.
    EXPECT_EQ(text("SELECT provider_account_id || '|' || provider_draft_id || '|' || provider_message_id || '|' || "
                   "remote_content_hash || '|' || last_synced_local_revision || '|' || provider_kind "
                   "FROM composer_drafts"),
              "g1|r9|m9|raw-hash|5|gmail")
        << k.name;
  }
}

TEST_F(DraftQueue, UpsertCompletionRollsBackWhenTheDraftIsGone) {
  draft("d1");
  op({.op_id = "o", .stage = "provider_submitting"});
  auto loaded = load_op_in_connection(c(), "o");
  ASSERT_TRUE(loaded && *loaded);
  // The copy names an existing operation but a draft that does not exist, so the completion fails
  // on the draft.
  DraftProviderOp orphan = **loaded;
  orphan.draft_id = "elsewhere";
  auto failed = complete_upsert_in_connection(c(), orphan, "r", "m", kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "local draft disappeared before provider completion");
  // The operation must not be left as succeeded when its draft could not be updated, so it keeps
  // its earlier stage.
  EXPECT_EQ(stage_of("o"), "provider_submitting|-");
  // Now both rows are missing and the error names the operation, so that one is checked first.
  orphan.op_id = "missing";
  failed = complete_upsert_in_connection(c(), orphan, "r", "m", kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "draft provider operation disappeared before completion");
}

TEST_F(DraftQueue, DeleteCompletionNeedsTheTombstoneAndTakesTheOperations) {
  draft("live");
  draft("gone", 2, "delete_queued", true);
  // The tombstoned draft has two operations, one of them already succeeded; both have to go with
  // it.
  op({.op_id = "a", .draft_id = "gone", .revision = 2, .stage = "provider_submitting", .action = "delete"});
  op({.op_id = "b", .draft_id = "gone", .revision = 1, .stage = "succeeded"});
  op({.op_id = "c", .draft_id = "live"});
  // A draft without a tombstone is refused, so a misdirected completion cannot remove a draft the
  // user still has.
  auto refused = complete_delete_in_connection(c(), "live");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "provider delete completion found no local tombstone");
  ASSERT_TRUE(complete_delete_in_connection(c(), "gone"));
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops"), 1);
  // Completing twice is an error, because the first call removed the tombstone the second one
  // needs.
  EXPECT_FALSE(complete_delete_in_connection(c(), "gone"));
}

TEST_F(DraftQueue, AccessRecoveryOncePerWindowAndOnlyForTheCurrentRevision) {
  draft("d1", 3, "permanent_failure");
  // This draft has moved on to revision 4, so the failed operation for revision 3 is no longer
  // worth recovering.
  draft("d2", 4, "permanent_failure");
  draft("d3", 1, "permanent_failure");
  op({.op_id = "current", .revision = 3, .stage = "permanent_failure", .code = "GMAIL_DRAFT_AUTHENTICATION"});
  op({.op_id = "older", .draft_id = "d2", .revision = 3, .stage = "permanent_failure",
      .code = "GMAIL_DRAFT_AUTHENTICATION"});
  op({.op_id = "other-code", .draft_id = "d3", .stage = "permanent_failure", .code = "GMAIL_DRAFT_NOT_FOUND"});
  // The two times are the end of the verification window and the current time; the result is the
  // number of operations claimed, here just "current".
  auto first = claim_draft_access_recovery_in_connection(c(), "g1", "gmail", kNow + kAccessVerificationWindowMs, kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  auto again = claim_draft_access_recovery_in_connection(c(), "g1", "gmail", kNow + 119'999 + kAccessVerificationWindowMs,
                                                         kNow + 119'999);
  ASSERT_TRUE(again);
  // The window is still open at 119,999 ms, so the operation is not handed out a second time.
  EXPECT_EQ(*again, 0);
  auto after = claim_draft_access_recovery_in_connection(c(), "g1", "gmail", kNow + 2 * kAccessVerificationWindowMs,
                                                         kNow + kAccessVerificationWindowMs);
  ASSERT_TRUE(after);
  // The end is inclusive: at exactly the deadline set by the first claim the operation can be
  // claimed again.
  EXPECT_EQ(*after, 1);
  // The claim reserves the check without reviving the operation; that is left to the resume.
  EXPECT_EQ(stage_of("current"), "permanent_failure|GMAIL_DRAFT_AUTHENTICATION");
  // The IMAP words select the IMAP codes only.
  auto imap = claim_draft_access_recovery_in_connection(c(), "g1", "qq", kNow + 10 * kAccessVerificationWindowMs,
                                                        kNow + 9 * kAccessVerificationWindowMs);
  ASSERT_TRUE(imap);
  // This call comes well after the last window ended, so the zero is due to the provider kind and
  // not to timing.
  EXPECT_EQ(*imap, 0);
}

TEST_F(DraftQueue, ResumeSendsWhatWasNeverWrittenAndProvesWhatMayHaveBeen) {
  draft("before", 1, "permanent_failure");
  draft("after", 2, "permanent_failure");
  draft("stale", 3, "permanent_failure");
  // The code ending in BEFORE_WRITE says the access failed before anything was sent, so the
  // prepared message can be sent as it is.
  op({.op_id = "b", .draft_id = "before", .stage = "permanent_failure",
      .code = "GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE"});
  // Without that ending the write may have got through, and sending again could create a
  // duplicate, so the outcome has to be established first.
  op({.op_id = "a", .draft_id = "after", .revision = 2, .stage = "permanent_failure",
      .code = "GMAIL_DRAFT_AUTHENTICATION"});
  op({.op_id = "s", .draft_id = "stale", .revision = 2, .stage = "permanent_failure",
      .code = "GMAIL_DRAFT_AUTHENTICATION"});
  // Gives the rows a completion time, three attempts and a later due time, so the checks below can
  // tell what the resume resets and what it keeps.
  exec("UPDATE draft_provider_ops SET completed_at_ms = 1, attempt_count = 3, next_attempt_at_ms = " +
       std::to_string(kNow + 50'000));
  auto resumed = resume_drafts_after_verified_access_in_connection(c(), "g1", "gmail", kNow);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(*resumed, 2);
  EXPECT_EQ(stage_of("b"), "prepared|GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE");
  EXPECT_EQ(stage_of("a"), "outcome_unknown|GMAIL_DRAFT_AUTHENTICATION");
  // Revision 2 is behind the draft's revision 3, so the operation stays failed, and so does its
  // draft.
  EXPECT_EQ(stage_of("s"), "permanent_failure|GMAIL_DRAFT_AUTHENTICATION");
  EXPECT_EQ(sync_state("before"), "queued");
  EXPECT_EQ(sync_state("after"), "outcome_unknown");
  EXPECT_EQ(sync_state("stale"), "permanent_failure");
  // The completion time is cleared and the due time drawn in to kNow, while the three attempts
  // still count towards later delays. Both rows give the same text, so the order of the joined
  // values does not matter.
  EXPECT_EQ(text("SELECT group_concat(quote(completed_at_ms) || ':' || attempt_count || ':' || next_attempt_at_ms) "
                 "FROM draft_provider_ops WHERE op_id IN ('a', 'b')"),
            "NULL:3:" + std::to_string(kNow) + ",NULL:3:" + std::to_string(kNow));
}

}  // namespace
}  // namespace pimo::draft_sync
