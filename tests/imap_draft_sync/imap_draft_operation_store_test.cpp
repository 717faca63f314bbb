// The IMAP draft worker's store steps on a migrated database: the claim with
// its order, blocker rule and lease recovery, every guarded step losing its
// race with its own text and nothing written, both completions, the draft
// side of an operation conflict and the mailbox-generation conflict.
#include "core/imap_draft_sync/operation_store.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/imap_draft_sync.h"
#include "support/store_fixture.h"

namespace pimo::imap_draft_sync {
namespace {

// Calls the store functions one by one on a test database and reads the rows back as text. A claim
// first recovers operations whose lease has run out, then picks one and moves it on: `queued`
// becomes `preparing`, `outcome_unknown` becomes `reconciling`, and `prepared` stays. Later steps
// record the snapshot, the target and the proven UID, and a completion writes the operation and
// its draft together. These steps check the stage or the stored values first and refuse with a
// text of their own if those have changed. Time is passed in as an argument, so results are exact
// to the millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;
// The largest time a column can hold, used to show that leases and due times stop there and do not
// overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// 64 characters, the length of a SHA-256 in hex.
const std::string kHash(64, 'a');

// Values for one operation row. Designated initializers must follow the order of these fields, so
// a new field belongs where existing callers still compile. The defaults give a queued custom
// upsert for revision 1 of "d1", created one second before `kNow`.
struct SeedOp {
  std::string op_id;
  std::string draft_id = "d1";
  std::int64_t revision = 1;
  std::string stage = "queued";
  std::int64_t created = kNow - 1'000;
  // Empty means that no lease is stored. Recovery treats a working stage without a lease like one
  // whose lease has run out.
  std::optional<std::int64_t> lease{};
  // Empty means due at once. A later time keeps the operation from being claimed.
  std::optional<std::int64_t> next_attempt{};
  std::optional<std::string> code{};
  std::string kind = "custom";
  std::string action = "upsert";
  // Fills in the same copy that a linked draft has: Drafts, validity 7, UID 3.
  bool with_source = false;
  // Records where the new copy goes, with 10 as the next UID before the append. A UID such as 12
  // is therefore one that appeared afterwards.
  bool with_destination = false;
  // The UID proven for the new copy. It is separate from the destination because an append can be
  // under way before its UID is known.
  std::optional<std::int64_t> destination_uid{};
};

class ImapOpStore : public test::StoreTest {
 public:
  // Inserts a draft in `queued`, even when it is a tombstone; the deletion time alone marks it as
  // deleted. `linked` adds the physical identity of a copy that was stored earlier.
  void draft(const std::string& id, std::int64_t revision = 1, bool tombstone = false, bool linked = false,
             const std::string& kind = "custom") {
    auto done = c().execute(
        "INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, local_revision, sync_state, "
        "provider_kind, rfc_message_id, deleted_at_ms) VALUES (?1, 'c1', ?2, ?2, ?3, 'queued', ?4, ?5, ?6)",
        id, kNow - 5'000, revision, kind, "<" + id + "@drafts.pimo.invalid>",
        tombstone ? std::optional<std::int64_t>(kNow - 10) : std::nullopt);
    ASSERT_TRUE(done) << done.error().text();
    if (linked) {
      exec("UPDATE composer_drafts SET provider_account_id = 'c1', provider_mailbox = 'Drafts', "
           "provider_uid_validity = 7, provider_uid = 3, provider_identity_hash = '" + kHash +
           "' WHERE draft_id = '" + id + "'");
    }
  }
  // The creation time is also stored as the update time. A step run at `kNow` therefore shows in
  // `updated_at_ms` even if it changes nothing else.
  void op(const SeedOp& o) {
    auto done = c().execute(
        "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
        "rfc_message_id, stage, created_at_ms, updated_at_ms, lease_expires_at_ms, next_attempt_at_ms, "
        "last_failure_code, provider_kind, target_raw_hash) "
        "VALUES (?1, ?2, 'c1', ?3, ?4, 'content', '<m@x>', ?5, ?6, ?6, ?7, ?8, ?9, ?10, ?11)",
        o.op_id, o.draft_id, o.action, o.revision, o.stage, o.created, o.lease, o.next_attempt, o.code, o.kind,
        kHash);
    ASSERT_TRUE(done) << done.error().text();
    if (o.with_source) {
      exec("UPDATE draft_provider_ops SET source_mailbox = 'Drafts', source_uid_validity = 7, source_uid = 3, "
           "source_identity_hash = '" + kHash + "' WHERE op_id = '" + o.op_id + "'");
    }
    if (o.with_destination) {
      exec("UPDATE draft_provider_ops SET destination_mailbox = 'Drafts', destination_uid_validity = 7, "
           "destination_uidnext_before = 10 WHERE op_id = '" + o.op_id + "'");
    }
    if (o.destination_uid) {
      exec("UPDATE draft_provider_ops SET destination_uid = " + std::to_string(*o.destination_uid) +
           " WHERE op_id = '" + o.op_id + "'");
    }
  }
  // Both a failed query and an SQL null come back as "NULL", but the failed one also fails the
  // test. In SQL, joining text with a null gives null, so the queries wrap columns that may be
  // empty in COALESCE.
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text()) << "\n" << sql;
    return v && *v ? **v : "NULL";
  }
  std::string stage_of(const std::string& op_id) {
    return text("SELECT stage || '|' || COALESCE(last_failure_code, '-') FROM draft_provider_ops WHERE op_id = '" +
                op_id + "'");
  }
  // The parts are stage, failure code, lease, next attempt, destination UID and update time, with
  // "-" for an empty one. Comparing this text before and after a refused step shows that none of
  // these columns was written.
  std::string row_of(const std::string& op_id) {
    return text("SELECT stage || '|' || COALESCE(last_failure_code, '-') || '|' || COALESCE(lease_expires_at_ms, '-') "
                "|| '|' || COALESCE(next_attempt_at_ms, '-') || '|' || COALESCE(destination_uid, '-') || '|' || "
                "updated_at_ms FROM draft_provider_ops WHERE op_id = '" + op_id + "'");
  }
  // Not a plain read: it recovers run-out leases and takes a lease on the operation it returns, so
  // the order of calls matters in a test. The answer is "id:stage", "none" or the error text.
  std::string claim(std::int64_t now = kNow) {
    auto claimed = claim_next_in_connection(c(), "c1", now);
    if (!claimed) return "error: " + claimed.error();
    return *claimed ? (*claimed)->op_id + ":" + (*claimed)->stage : "none";
  }
  // Reads an operation without claiming it, so stage and lease stay as seeded. The columns are
  // read by position, so the select list has to be `kImapOpColumns`, which `row_to_imap_operation`
  // expects.
  ImapDraftOperation load(const std::string& op_id) {
    auto stmt = c().prepare("SELECT " + std::string(kImapOpColumns) + " FROM draft_provider_ops WHERE op_id = ?1");
    EXPECT_TRUE(stmt);
    stmt->bind_all(op_id);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    auto op = row_to_imap_operation(*stmt);
    EXPECT_TRUE(op) << (op ? "" : op.error());
    return op ? *op : ImapDraftOperation{};
  }
};

TEST_F(ImapOpStore, ClaimsUnknownThenPreparedThenTheRestOldestFirst) {
  // Five drafts for the five custom operations, so that none of them waits for an older one of the
  // same draft.
  for (const char* id : {"da", "db", "dc", "dd", "de"}) draft(id);
  op({.op_id = "q-old", .draft_id = "da", .created = kNow - 9'000});
  op({.op_id = "p-new", .draft_id = "db", .stage = "prepared", .created = kNow - 2'000});
  op({.op_id = "u-newest", .draft_id = "dc", .stage = "outcome_unknown", .created = kNow - 1'000});
  op({.op_id = "q-b", .draft_id = "dd", .created = kNow - 3'000});
  op({.op_id = "q-a", .draft_id = "de", .created = kNow - 3'000});
  // By far the oldest row, but of another provider kind. It must neither be claimed nor hold back
  // "q-old" of the same draft.
  op({.op_id = "gmail", .draft_id = "da", .revision = 9, .created = kNow - 99'000, .kind = "gmail"});
  // Taken first although it is the newest: settling an unknown outcome comes before new work.
  EXPECT_EQ(claim(), "u-newest:reconciling");
  EXPECT_EQ(claim(), "p-new:prepared");
  // The claim left "p-new" in `prepared`, a stage that goes ahead of queued ones. This step moves
  // it on, as a worker does before it writes to the server.
  ASSERT_TRUE(mark_submission_in_connection(c(), "p-new", kNow));
  EXPECT_EQ(claim(), "q-old:preparing");
  EXPECT_EQ(claim(), "q-a:preparing");  // same time: the smaller id
  EXPECT_EQ(claim(), "q-b:preparing");
  EXPECT_EQ(claim(), "none");
  EXPECT_EQ(stage_of("gmail"), "queued|-");
  // The lease runs two minutes from the time of the claim.
  EXPECT_EQ(text("SELECT lease_expires_at_ms FROM draft_provider_ops WHERE op_id = 'q-old'"),
            std::to_string(kNow + 120'000));
}

TEST_F(ImapOpStore, ANewerOperationWaitsWhileAnOlderOneOfItsDraftIsInFlight) {
  for (const char* blocking : {"provider_submitting", "outcome_unknown", "reconciling"}) {
    // Operations are removed before the drafts they refer to, and both are seeded again for the
    // next stage.
    exec("DELETE FROM draft_provider_ops");
    exec("DELETE FROM composer_drafts");
    draft("d1", 2);
    // With the lease and the next attempt a minute ahead, the older operation can be neither
    // recovered nor claimed. A claim of "none" therefore shows that it blocks the newer one.
    op({.op_id = "old", .stage = blocking, .created = kNow - 5'000, .lease = kNow + 60'000,
        .next_attempt = kNow + 60'000});
    op({.op_id = "new", .revision = 2, .created = kNow - 1'000});
    EXPECT_EQ(claim(), "none") << blocking;
    EXPECT_EQ(stage_of("new"), "queued|-") << blocking;
  }
  // The unknown outcome is claimable itself, before the newer operation.
  exec("UPDATE draft_provider_ops SET stage = 'outcome_unknown', next_attempt_at_ms = NULL WHERE op_id = 'old'");
  // Its lease still lies a minute ahead. Clearing the next attempt time is enough to make an
  // unknown outcome claimable.
  EXPECT_EQ(claim(), "old:reconciling");
}

TEST_F(ImapOpStore, LeaseRecoveryEdges) {
  draft("d1");
  draft("d2");
  draft("d3");
  draft("d4");
  // A lease that ends exactly at the time of the claim has run out, while the next one, a
  // millisecond later, still holds. Preparing has written nothing to the server, so this operation
  // can simply go back to `queued`.
  op({.op_id = "prep-now", .draft_id = "d1", .stage = "preparing", .lease = kNow, .next_attempt = kNow + 1});
  op({.op_id = "prep-later", .draft_id = "d2", .stage = "preparing", .lease = kNow + 1});
  // The new copy is proven as UID 12 and an old one is recorded as the source, so what the
  // interruption left open is the removal of the old copy. Recovery gives this the cleanup code.
  op({.op_id = "cleanup", .draft_id = "d3", .stage = "reconciling", .lease = kNow - 1, .next_attempt = kNow + 99,
      .with_source = true, .with_destination = true, .destination_uid = 12});
  // No destination UID is known, so here it is the append whose outcome is open. Recovery must not
  // queue it again, as that could store a second copy.
  op({.op_id = "append", .draft_id = "d4", .stage = "provider_submitting", .lease = std::nullopt,
      .with_source = true, .with_destination = true});
  // Two recovered operations are open and have the same creation time, so the smaller id wins.
  EXPECT_EQ(claim(), "append:reconciling");
  EXPECT_EQ(stage_of("prep-now"), "queued|-");
  EXPECT_EQ(stage_of("prep-later"), "preparing|-");
  // The lease is cleared and the next attempt moved from `kNow` + 99 to `kNow`, so that the
  // operation need not wait out its former delay.
  EXPECT_EQ(row_of("cleanup"), "outcome_unknown|IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN|-|" + std::to_string(kNow) +
                                   "|12|" + std::to_string(kNow));
  // The claim changes the stage but keeps the code that recovery wrote.
  EXPECT_EQ(stage_of("append"), "reconciling|IMAP_DRAFT_PROCESS_INTERRUPTED");

  // A delete may have been removing its copy.
  draft("d5", 1, true);
  // It has no source or destination, yet gets the cleanup code, because the action alone decides
  // this for a delete.
  op({.op_id = "delete", .draft_id = "d5", .stage = "provider_submitting", .lease = kNow, .action = "delete"});
  // "cleanup" and "delete" were created at the same time and the smaller id goes first again. The
  // delete is just recovered by this claim and waits for the next.
  EXPECT_EQ(claim(kNow + 1), "cleanup:reconciling");
  EXPECT_EQ(stage_of("delete"), "outcome_unknown|IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN");
}

TEST_F(ImapOpStore, LeaseSaturatesNearTheEndOfTime) {
  EXPECT_EQ(imap_lease_until(kNow), kNow + 120'000);
  // The plain sum would be one above the maximum and overflow. The next two lines are the exact
  // fit and the last value below it.
  EXPECT_EQ(imap_lease_until(kMax - 119'999), kMax);
  EXPECT_EQ(imap_lease_until(kMax - 120'000), kMax);
  EXPECT_EQ(imap_lease_until(kMax - 120'001), kMax - 1);
  draft("d1");
  op({.op_id = "o"});
  // The same limit through a real claim: five milliseconds before the end, the stored lease is the
  // maximum and not a negative number.
  auto claimed = claim_next_in_connection(c(), "c1", kMax - 5);
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_EQ(text("SELECT lease_expires_at_ms FROM draft_provider_ops WHERE op_id = 'o'"), std::to_string(kMax));
}

TEST_F(ImapOpStore, ClaimReadsEveryColumnAndRefusesNonImapRows) {
  draft("d1");
  op({.op_id = "o", .stage = "prepared", .code = "IMAP_DRAFT_WRITE_NOT_STARTED", .with_source = true,
      .with_destination = true});
  // Sets the columns that `op` does not fill, so that reading them back can be told apart from
  // reading defaults.
  exec("UPDATE draft_provider_ops SET attempt_count = 3, raw_message_blob_sha256 = '" + kHash +
       "', raw_message_size_bytes = 9 WHERE op_id = 'o'");
  // Claiming a prepared operation leaves its snapshot, failure code and attempt count as they
  // were, so the checks below see the seeded values.
  auto claimed = claim_next_in_connection(c(), "c1", kNow);
  ASSERT_TRUE(claimed && *claimed) << (claimed ? "" : claimed.error());
  const ImapDraftOperation& o = **claimed;
  EXPECT_EQ(o.draft_id, "d1");
  EXPECT_EQ(o.account_id, "c1");
  EXPECT_EQ(o.action, draft_sync::DraftProviderAction::Upsert);
  EXPECT_EQ(o.content_hash, "content");
  EXPECT_EQ(o.target_raw_hash, kHash);
  EXPECT_EQ(o.rfc_message_id, "<m@x>");
  EXPECT_EQ(o.raw_message_blob_sha256, kHash);
  EXPECT_EQ(o.raw_message_size_bytes, 9);
  EXPECT_EQ(o.attempt_count, 3);
  EXPECT_EQ(o.last_failure_code, "IMAP_DRAFT_WRITE_NOT_STARTED");
  EXPECT_EQ(o.provider_kind, provider::ProviderKind::Custom);
  EXPECT_EQ(o.source_mailbox, "Drafts");
  EXPECT_EQ(o.source_uid_validity, 7u);
  EXPECT_EQ(o.source_uid, 3u);
  EXPECT_EQ(o.source_identity_hash, kHash);
  EXPECT_EQ(o.destination_mailbox, "Drafts");
  EXPECT_EQ(o.destination_uid_validity, 7u);
  EXPECT_EQ(o.destination_uidnext_before, 10u);
  // A destination without a proven UID stays an empty optional and does not become 0.
  EXPECT_EQ(o.destination_uid, std::nullopt);

  // A Gmail row is not an IMAP operation.
  op({.op_id = "g", .revision = 5, .kind = "gmail"});
  // Read directly, as a claim would pass over this row and never reach the conversion.
  auto stmt = c().prepare("SELECT " + std::string(kImapOpColumns) + " FROM draft_provider_ops WHERE op_id = 'g'");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(row_to_imap_operation(*stmt).error(), "IMAP draft operation has a non-IMAP provider kind `gmail`");
}

TEST_F(ImapOpStore, GuardedStepsLoseTheirRaceWithTheirOwnText) {
  draft("d1");
  // Each step against an operation in a stage it must not touch.
  struct Case {
    // A stage in which the step must refuse to write.
    const char* stage;
    std::function<StoreResult<>(db::Connection&)> run;
    const char* text;
  };
  // Each step is listed with a stage it does not accept. The texts differ, so a refusal in a log
  // tells which step lost its race.
  const std::vector<Case> cases = {
      {"reconciling", [](db::Connection& c) { return mark_submission_in_connection(c, "o", kNow); },
       "IMAP draft operation is no longer submit-ready"},
      {"reconciling",
       [](db::Connection& c) { return persist_drafts_preflight_in_connection(c, "o", "Drafts", 7, 10, kNow); },
       "IMAP Drafts preflight changed concurrently"},
      {"outcome_unknown", [](db::Connection& c) { return persist_proven_target_in_connection(c, "o", 12, kNow); },
       "IMAP draft target proof changed concurrently"},
      {"prepared", [](db::Connection& c) { return mark_append_for_reconciliation_in_connection(c, "o", kNow); },
       "IMAP APPEND operation changed before reconciliation"},
      {"prepared", [](db::Connection& c) { return migrate_legacy_mime_in_connection(c, "o", kHash, 9, kNow); },
       "IMAP Draft MIME evidence changed during migration"},
      {"prepared",
       [](db::Connection& c) {
         PreparedImapSnapshot s;
         // Taken from the draft as it is now, so the identity check passes and the stage of the
         // operation is what causes the refusal.
         s.expected_identity = load_physical_identity(c, "d1").value();
         return persist_prepared_snapshot_in_connection(c, "o", s, kNow);
       },
       "IMAP draft operation changed while preparing"},
  };
  for (const auto& k : cases) {
    exec("DELETE FROM draft_provider_ops");
    op({.op_id = "o", .stage = k.stage, .with_destination = std::string(k.stage) == "reconciling"});
    // Holds the update time of the seeded row, one second before `kNow`. A step that wrote
    // anything would normally change it.
    const std::string before = row_of("o");
    auto ran = k.run(c());
    ASSERT_FALSE(ran) << k.text;
    EXPECT_EQ(ran.error(), k.text);
    EXPECT_EQ(row_of("o"), before) << k.text;
  }
  // A proven target is never overwritten.
  exec("DELETE FROM draft_provider_ops");
  // Stage and destination are right this time, so the UID 11 already stored is the one reason for
  // the refusal.
  op({.op_id = "o", .stage = "reconciling", .with_destination = true, .destination_uid = 11});
  EXPECT_EQ(persist_proven_target_in_connection(c(), "o", 12, kNow).error(),
            "IMAP draft target proof changed concurrently");
}

// Preparing takes time, and the draft can change under it. The snapshot carries the revision and
// the physical identity it was built from, and both are compared again at the moment of writing.
TEST_F(ImapOpStore, PreparedSnapshotRevalidatesRevisionAndIdentity) {
  draft("d1", 2, false, true);
  op({.op_id = "o", .revision = 2, .stage = "preparing"});
  auto identity = load_physical_identity(c(), "d1");
  ASSERT_TRUE(identity);
  // A result around an optional: an error for an incomplete identity, an empty optional for a
  // draft without a copy, otherwise the source.
  auto source = physical_source_tuple(*identity);
  ASSERT_TRUE(source && *source);
  EXPECT_EQ(**source, (ImapDraftSource{"Drafts", 7, 3, kHash}));
  PreparedImapSnapshot s{kHash, 100, std::string(64, 'b'), *source, 2, *identity};

  // The user saved again meanwhile; then the copy was re-linked.
  exec("UPDATE composer_drafts SET local_revision = 3 WHERE draft_id = 'd1'");
  EXPECT_EQ(persist_prepared_snapshot_in_connection(c(), "o", s, kNow).error(), "IMAP draft changed while preparing");
  // The revision is put back to 2, so the UID, 4 where 3 was expected, is the one difference left.
  exec("UPDATE composer_drafts SET local_revision = 2, provider_uid = 4 WHERE draft_id = 'd1'");
  EXPECT_EQ(persist_prepared_snapshot_in_connection(c(), "o", s, kNow).error(), "IMAP draft changed while preparing");
  // Both refusals left the operation in `preparing`, which lets the successful call below use the
  // same row.
  EXPECT_EQ(stage_of("o"), "preparing|-");
  // A delete does not look at the revision.
  exec("UPDATE composer_drafts SET local_revision = 9, provider_uid = 3 WHERE draft_id = 'd1'");
  // Without an expected revision the draft's revision 9 no longer matters. The identity is still
  // compared, which is why the UID was set back to 3.
  s.expected_revision.reset();
  // Uses a time five milliseconds later, so the check below can tell this write from the seeded
  // times.
  ASSERT_TRUE(persist_prepared_snapshot_in_connection(c(), "o", s, kNow + 5));
  EXPECT_EQ(text("SELECT stage || '|' || raw_message_blob_sha256 || '|' || raw_message_size_bytes || '|' || "
                 "source_mailbox || '|' || source_uid_validity || '|' || source_uid || '|' || updated_at_ms "
                 "FROM draft_provider_ops WHERE op_id = 'o'"),
            "prepared|" + kHash + "|100|Drafts|7|3|" + std::to_string(kNow + 5));
}

TEST_F(ImapOpStore, PhysicalSourceIsAllOrNothing) {
  ImapDraftPhysicalIdentity none;
  // No field set is a valid state, a draft that has no copy yet. A mailbox and a UID without the
  // validity and hash, as below, could name the wrong message and is an error.
  EXPECT_EQ(physical_source_tuple(none).value(), std::nullopt);
  ImapDraftPhysicalIdentity partial;
  partial.provider_mailbox = "Drafts";
  partial.provider_uid = 4;
  EXPECT_EQ(physical_source_tuple(partial).error(), "IMAP draft physical identity is incomplete");
  EXPECT_EQ(load_physical_identity(c(), "missing").error(), "draft has no row");
}

TEST_F(ImapOpStore, UpsertCompletionRecordsTheCopyOnlyWhileTheProofHolds) {
  draft("d1", 1);
  op({.op_id = "o", .stage = "reconciling", .with_destination = true, .destination_uid = 12});
  // A copy held in memory, as a worker has it. The row can change afterwards, and completion
  // compares the two.
  auto o = load("o");
  // Another writer moved the proof: nothing is written.
  exec("UPDATE draft_provider_ops SET destination_uid = 13 WHERE op_id = 'o'");
  EXPECT_EQ(complete_upsert_in_connection(c(), o, kNow).error(), "IMAP draft operation disappeared before completion");
  EXPECT_EQ(stage_of("o"), "reconciling|-");
  // The draft must stay untouched as well. Otherwise it would point to UID 12 while the operation
  // holds 13.
  EXPECT_EQ(text("SELECT COALESCE(provider_uid, '-') FROM composer_drafts WHERE draft_id = 'd1'"), "-");

  exec("UPDATE draft_provider_ops SET destination_uid = 12 WHERE op_id = 'o'");
  ASSERT_TRUE(complete_upsert_in_connection(c(), o, kNow));
  EXPECT_EQ(stage_of("o"), "succeeded|-");
  // The draft takes its location from the operation's destination and both hashes from the target
  // hash. The last synced revision is that of the operation, 1.
  EXPECT_EQ(text("SELECT sync_state || '|' || provider_account_id || '|' || provider_kind || '|' || provider_mailbox "
                 "|| '|' || provider_uid_validity || '|' || provider_uid || '|' || provider_identity_hash || '|' || "
                 "remote_content_hash || '|' || last_synced_local_revision FROM composer_drafts"),
            "synced|c1|custom|Drafts|7|12|" + kHash + "|" + kHash + "|1");

  // Completion of an older revision leaves the draft queued; of a tombstone,
  // delete-queued.
  for (auto [tombstone, state] : {std::pair{false, "queued"}, std::pair{true, "delete_queued"}}) {
    exec("DELETE FROM composer_drafts");
    // The draft is at revision 2 while the operation stored revision 1. The copy is recorded, but
    // the newer text or the deletion still has to reach the server, so the draft must not become
    // `synced`.
    draft("d1", 2, tombstone);
    op({.op_id = "o", .stage = "reconciling", .with_destination = true, .destination_uid = 12});
    ASSERT_TRUE(complete_upsert_in_connection(c(), load("o"), kNow));
    EXPECT_EQ(text("SELECT sync_state FROM composer_drafts"), state);
  }
  // The check looks at the operation passed in. Without a UID there is no copy that the draft
  // could be linked to.
  ImapDraftOperation unproven = load("o");
  unproven.destination_uid.reset();
  EXPECT_EQ(complete_upsert_in_connection(c(), unproven, kNow).error(), "proven IMAP draft target has no UID");
}

// The Drafts scan reads both rows: an operation never moves without its
// draft, nor the draft without its operation.
TEST_F(ImapOpStore, AnOperationMovesWithItsDraftOrNotAtAll) {
  for (const std::string id : {"1", "2", "3"}) {
    draft("d" + id);
    op({.op_id = "op" + id, .draft_id = "d" + id});
  }
  // Shows the draft side: its state and its conflict group, with "-" for no group.
  auto sync_state = [&](const std::string& draft_id) {
    return text("SELECT sync_state || '|' || COALESCE(conflict_group_id, '-') FROM composer_drafts WHERE draft_id = '" +
                draft_id + "'");
  };
  // With a draft state given, the draft takes that state and no conflict details.
  ASSERT_TRUE(move_operation_with_draft_in_connection(c(), "op1", "permanent_failure", "IMAP_X", 0, true, "d1",
                                                      "permanent_failure", kNow));
  EXPECT_EQ(stage_of("op1"), "permanent_failure|IMAP_X");
  EXPECT_EQ(sync_state("d1"), "permanent_failure|-");
  // Without a draft state the draft is marked as conflicted instead, which also gives it a
  // conflict group.
  ASSERT_TRUE(
      move_operation_with_draft_in_connection(c(), "op2", "conflicted", "IMAP_Y", 0, true, "d2", std::nullopt, kNow));
  EXPECT_EQ(stage_of("op2"), "conflicted|IMAP_Y");
  EXPECT_EQ(sync_state("d2"), "conflicted|remote-deleted-d2");

  // Makes the draft write fail for "d3" alone, whichever of the two writes comes first.
  exec("CREATE TRIGGER refuse_draft BEFORE UPDATE OF sync_state ON composer_drafts WHEN NEW.draft_id = 'd3' "
       "BEGIN SELECT RAISE(ABORT, 'draft write refused'); END");
  auto refused = move_operation_with_draft_in_connection(c(), "op3", "outcome_unknown", "IMAP_Z", 1'000, false, "d3",
                                                         "outcome_unknown", kNow);
  ASSERT_FALSE(refused);
  // Searches within the text, as the database error may carry more than the message of the
  // trigger.
  EXPECT_NE(refused.error().find("draft write refused"), std::string::npos) << refused.error();
  // The write to the operation must be undone too, or it would be `outcome_unknown` beside a draft
  // that is still queued.
  EXPECT_EQ(stage_of("op3"), "queued|-");
  EXPECT_EQ(sync_state("d3"), "queued|-");
}

TEST_F(ImapOpStore, DeleteCompletionNeedsTheTombstone) {
  draft("d1");
  op({.op_id = "o", .action = "delete"});
  // Completion removes the draft row for good, so it insists on a deletion time. A draft that is
  // not marked as deleted keeps its row.
  EXPECT_EQ(complete_delete_in_connection(c(), "d1").error(), "IMAP delete completion found no local tombstone");
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 1);
  exec("UPDATE composer_drafts SET deleted_at_ms = 5");
  ASSERT_TRUE(complete_delete_in_connection(c(), "d1"));
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 0);
  // The operation goes together with its draft, so no row is left to be claimed for a draft that
  // no longer exists.
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops"), 0);
}

TEST_F(ImapOpStore, OperationConflictLeavesTheDraftResolvable) {
  draft("d1");
  draft("d2");
  // This draft already belongs to a conflict with a group, role and kind.
  exec("UPDATE composer_drafts SET conflict_group_id = 'g', conflict_role = 'remote', conflict_kind = 'content_changed' "
       "WHERE draft_id = 'd2'");
  ASSERT_TRUE(mark_draft_conflicted_in_connection(c(), "d1", kNow));
  // Existing conflict details are kept, because they say more than the general "remote deleted"
  // that "d1" receives. Just the state and the time of the check are new.
  ASSERT_TRUE(mark_draft_conflicted_in_connection(c(), "d2", kNow));
  // The inner query fixes the order of the rows, so "d1" comes first in the joined text.
  EXPECT_EQ(text("SELECT group_concat(sync_state || '|' || conflict_group_id || '|' || conflict_role || '|' || "
                 "conflict_kind || '|' || last_provider_checked_at_ms, ' ') FROM "
                 "(SELECT * FROM composer_drafts ORDER BY draft_id)"),
            "conflicted|remote-deleted-d1|local|remote_deleted|" + std::to_string(kNow) +
                " conflicted|g|remote|content_changed|" + std::to_string(kNow));
}

TEST_F(ImapOpStore, GenerationConflictStopsTheOperationAndKeepsTheDraft) {
  draft("d1", 2, false, true);
  // An earlier conflict, to show that this step replaces the details where the operation conflict
  // above keeps them.
  exec("UPDATE composer_drafts SET conflict_group_id = 'old', conflict_role = 'remote', conflict_kind = 'content_changed'");
  op({.op_id = "o", .revision = 2, .stage = "reconciling", .lease = kNow + 5, .with_destination = true});
  const auto o = load("o");
  ASSERT_TRUE(mark_mailbox_generation_conflicted_in_connection(c(), o, kNow));
  // The lease is gone and there is no next attempt, so the operation is not tried again by itself.
  EXPECT_EQ(row_of("o"), "conflicted|IMAP_DRAFT_MAILBOX_GENERATION_CHANGED|-|-|-|" + std::to_string(kNow));
  // The link to the old copy, UID 3, stays on the draft, although the UID belongs to the former
  // generation of the mailbox.
  EXPECT_EQ(text("SELECT sync_state || '|' || conflict_group_id || '|' || conflict_role || '|' || conflict_kind || "
                 "'|' || provider_uid FROM composer_drafts"),
            "conflicted|imap-generation-d1|local|mailbox_generation_changed|3");

  // Settled already, or the draft moved on: nothing changes.
  EXPECT_EQ(mark_mailbox_generation_conflicted_in_connection(c(), o, kNow + 1).error(),
            "IMAP mailbox-generation conflict target changed");
  // Reopens the operation, so that the next refusal comes from the draft, whose revision 3 no
  // longer matches the operation's 2.
  exec("UPDATE draft_provider_ops SET stage = 'reconciling'");
  exec("UPDATE composer_drafts SET local_revision = 3, sync_state = 'queued'");
  EXPECT_EQ(mark_mailbox_generation_conflicted_in_connection(c(), o, kNow + 2).error(),
            "IMAP mailbox-generation conflict target changed");
  // The code is left over from the first, successful call. The stage shows that the refused call
  // wrote nothing.
  EXPECT_EQ(stage_of("o"), "reconciling|IMAP_DRAFT_MAILBOX_GENERATION_CHANGED");
  EXPECT_EQ(text("SELECT sync_state FROM composer_drafts"), "queued");
}

TEST_F(ImapOpStore, UnsettledOperationsAreThoseStillOpen) {
  draft("d1");
  op({.op_id = "done", .stage = "succeeded"});
  // Still queued, but of another provider kind, so it must not count.
  op({.op_id = "gmail", .revision = 2, .kind = "gmail"});
  EXPECT_EQ(has_unsettled_imap_operations_in_connection(c(), "c1").value(), false);
  // Together with `succeeded` these are final stages, in which nothing more happens to an
  // operation.
  for (const char* stage : {"superseded", "conflicted", "permanent_failure"}) {
    exec(std::string("UPDATE draft_provider_ops SET stage = '") + stage + "' WHERE op_id = 'done'");
    EXPECT_EQ(has_unsettled_imap_operations_in_connection(c(), "c1").value(), false) << stage;
  }
  // Reopens the same row, so the stage alone changes the answer. The last check shows that the
  // answer also depends on the account.
  exec("UPDATE draft_provider_ops SET stage = 'prepared' WHERE op_id = 'done'");
  EXPECT_EQ(has_unsettled_imap_operations_in_connection(c(), "c1").value(), true);
  EXPECT_EQ(has_unsettled_imap_operations_in_connection(c(), "other").value(), false);
}

TEST_F(ImapOpStore, StageUpdatesSetDueTimeOrCompletion) {
  draft("d1");
  op({.op_id = "o", .stage = "reconciling", .lease = kNow + 9});
  // The delay counts from the given time: the next attempt is due at `kNow` + 60,000. The lease is
  // cleared, so the operation is no longer held.
  ASSERT_TRUE(update_operation_stage_in_connection(c(), "o", "outcome_unknown", "C", 60'000, false, kNow));
  EXPECT_EQ(row_of("o"), "outcome_unknown|C|-|" + std::to_string(kNow + 60'000) + "|-|" + std::to_string(kNow));
  // Ten milliseconds before the end of the range, a delay of 1,000 would overflow. The due time
  // stops at the maximum.
  ASSERT_TRUE(update_operation_stage_in_connection(c(), "o", "prepared", "C", 1'000, false, kMax - 10));
  EXPECT_EQ(text("SELECT next_attempt_at_ms FROM draft_provider_ops"), std::to_string(kMax));
  // A completed operation gets a completion time and loses its next attempt, including the one set
  // just before.
  ASSERT_TRUE(update_operation_stage_in_connection(c(), "o", "conflicted", "X", 0, true, kNow));
  EXPECT_EQ(text("SELECT COALESCE(next_attempt_at_ms, '-') || '|' || completed_at_ms FROM draft_provider_ops"),
            "-|" + std::to_string(kNow));
}

}  // namespace
}  // namespace pimo::imap_draft_sync
