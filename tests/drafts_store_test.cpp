// The draft store steps on a migrated database: the save with its revision
// checks and provider operations, the delete, and the resolution of
// conflicts seeded as the scans leave them.
#include "core/drafts_store.h"

#include <barrier>
#include <limits>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/db.h"
#include "support/store_fixture.h"

namespace pimo::drafts {
namespace {

using Kind = DraftUpsertError::Kind;
using provider::ProviderKind;

// The store takes the time as an argument, so tests pass this fixed value and add small offsets to
// tell which call wrote a timestamp.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Results are mostly read back with plain SQL, not with the store's own loaders, so a mistake
// shared by a writer and its loader would still show. States that a save alone does not produce,
// such as a provider link or an operation in flight, are set with SQL as well.
class DraftStore : public test::StoreTest {
 public:
  // A missing value comes back as the text "NULL". Concatenating columns with || gives NULL as
  // soon as one operand is NULL, so queries over nullable columns wrap them in quote().
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text()) << "\n" << sql;
    return v && *v ? **v : "NULL";
  }
  // "stage:revision:action" of every operation of a draft, oldest first.
  std::vector<std::string> ops(std::string_view draft_id) {
    std::vector<std::string> out;
    // Saves at the same millisecond tie on the creation time, so the revision decides next and
    // then the action, where "delete" sorts before "upsert". The expected lists depend on this
    // order.
    auto stmt = c().prepare(
        "SELECT stage || ':' || desired_local_revision || ':' || action FROM draft_provider_ops "
        "WHERE draft_id = ?1 ORDER BY created_at_ms, desired_local_revision, action");
    EXPECT_TRUE(stmt);
    stmt->bind(1, draft_id);
    while (*stmt->step()) out.push_back(stmt->text_at(0));
    return out;
  }
  // Everything the draft tables hold, to show that a refusal wrote nothing.
  std::string snapshot() {
    // The quoting keeps rows with NULL columns in the result: an unquoted NULL would turn the
    // whole row into NULL, and group_concat skips those. A column that a refusal must leave alone
    // has to be listed here to be compared.
    return text("SELECT group_concat(x, '|') FROM (SELECT quote(draft_id) || quote(local_revision) || "
                "quote(sync_state) || quote(subject) || quote(updated_at_ms) AS x FROM composer_drafts "
                "UNION ALL SELECT op_id || stage || updated_at_ms FROM draft_provider_ops)");
  }

  // Without a base revision the save skips the revision check, which lets tests stack up revisions
  // by saving the same input repeatedly. The default account matches the default target of save().
  static DraftUpsertInput input(std::string draft_id, std::optional<std::string> account = "g1",
                                std::optional<std::int64_t> base = std::nullopt) {
    DraftUpsertInput in;
    in.draft_id = std::move(draft_id);
    in.base_revision = base;
    in.content.account_id = std::move(account);
    in.content.recipients_to = "a@x.test,b@x.test";
    in.content.subject = "Hi";
    return in;
  }
  static std::optional<DraftProviderTarget> gmail(std::string account = "g1") {
    return DraftProviderTarget{std::move(account), ProviderKind::Gmail};
  }
  // The target defaults to Gmail account g1. A save meant to stay local must pass std::nullopt
  // explicitly, and one for another account must bring its own target.
  std::expected<DraftSaveOutcome, DraftUpsertError> save(const DraftUpsertInput& in,
                                                         const std::optional<DraftProviderTarget>& target = gmail(),
                                                         std::int64_t now = kNow) {
    return upsert_for_provider_in_connection(c(), in, target, now);
  }
};

TEST_F(DraftStore, FirstSaveWritesTheRowAndQueuesOneOperation) {
  auto in = input("d1");
  in.send_idempotency_key = "send-1";
  in.content.in_reply_to_rfc_message_id = "<m@x.test>";
  auto saved = save(in);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(saved->local_revision, 1);
  EXPECT_EQ(saved->sync_state, "queued");

  // The loader returns a result around an optional: the outer part tells whether the query worked,
  // the inner whether the row exists. Both have to be checked before the record is used.
  auto record = load_record_in_connection(c(), "d1");
  ASSERT_TRUE(record && *record);
  const DraftRecord& d = **record;
  EXPECT_EQ(d.account_id, "g1");
  EXPECT_EQ(d.recipients_to, (std::vector<std::string>{"a@x.test", "b@x.test"}));
  EXPECT_EQ(d.created_at_ms, kNow);
  EXPECT_EQ(d.updated_at_ms, kNow);
  EXPECT_EQ(d.rfc_message_id, rfc_message_id_for_draft("d1"));
  EXPECT_EQ(d.send_idempotency_key, "send-1");
  EXPECT_EQ(d.in_reply_to_rfc_message_id, "<m@x.test>");
  // Saving for an account does not link the draft to it. The link is a separate column, and the
  // delete and account-change rules look at it, which is why later tests set it with SQL.
  EXPECT_FALSE(d.provider_account_id);
  EXPECT_EQ(text("SELECT provider_kind FROM composer_drafts"), "gmail");

  EXPECT_EQ(text("SELECT op_id FROM draft_provider_ops"), provider_operation_id("d1", "g1", 1, "upsert"));
  EXPECT_EQ(text("SELECT content_hash FROM draft_provider_ops"), content_hash(in.content));
  // One NULL among these columns would turn the whole text into NULL, so this comparison also
  // proves that each of them was filled in.
  EXPECT_EQ(text("SELECT rfc_message_id || '|' || stage || '|' || provider_kind || '|' || account_id || '|' || "
                 "attempt_count || '|' || created_at_ms FROM draft_provider_ops"),
            rfc_message_id_for_draft("d1") + "|queued|gmail|g1|0|" + std::to_string(kNow));

  // A later save keeps the creation time and the Message-ID.
  ASSERT_TRUE(save(input("d1"), gmail(), kNow + 5));
  EXPECT_EQ(count("SELECT created_at_ms FROM composer_drafts"), kNow);
  EXPECT_EQ(count("SELECT updated_at_ms FROM composer_drafts"), kNow + 5);
  // The send key is taken from each save and not carried over: this second input has none, so
  // "send-1" is cleared.
  EXPECT_EQ(text("SELECT send_idempotency_key FROM composer_drafts"), "NULL");
}

TEST_F(DraftStore, BaseRevisionMustBeTheCurrentOne) {
  struct Case {
    const char* name;
    int saves_before;
    std::optional<std::int64_t> base;
    std::optional<std::int64_t> want_revision;  // none: refused
    std::optional<std::int64_t> reported;       // the current revision of the refusal
  };
  // A draft that does not exist yet counts as revision 0, so base 0 is accepted and base 1 is
  // refused with no current revision to report. After two saves the current revision is 2: base 2
  // gives 3, while base 1 is refused and the refusal reports 2.
  const Case cases[] = {
      {"new draft without base", 0, std::nullopt, 1, std::nullopt},
      {"new draft from 0", 0, 0, 1, std::nullopt},
      {"new draft from 1", 0, 1, std::nullopt, std::nullopt},
      {"current base", 2, 2, 3, std::nullopt},
      {"stale base", 2, 1, std::nullopt, 2},
      {"no base skips the check", 2, std::nullopt, 3, std::nullopt},
  };
  // The loop variable hides the fixture's c() here, so the body reaches the database only through
  // save() and snapshot(). Each case has its own draft id, which keeps the revision counts apart.
  for (const auto& c : cases) {
    const std::string id = std::string("d-") + c.name;
    for (int i = 0; i < c.saves_before; ++i) ASSERT_TRUE(save(input(id)));
    const std::string before = snapshot();
    auto saved = save(input(id, "g1", c.base));
    if (c.want_revision) {
      ASSERT_TRUE(saved) << c.name;
      EXPECT_EQ(saved->local_revision, *c.want_revision) << c.name;
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().kind, Kind::RevisionConflict) << c.name;
      EXPECT_EQ(saved.error().revision, c.reported) << c.name;
      EXPECT_EQ(snapshot(), before) << c.name;
    }
  }
}

TEST_F(DraftStore, SavesSupersedeWaitingOperationsAndPruneHistory) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save(input("d1"), gmail(), kNow + i));
  EXPECT_EQ(ops("d1"), (std::vector<std::string>{"superseded:1:upsert", "superseded:2:upsert", "queued:3:upsert"}));
  // The superseded operation is stamped with the time of the save that replaced it: revision 1 was
  // overtaken by the second save, at kNow + 1.
  EXPECT_EQ(count("SELECT completed_at_ms FROM draft_provider_ops WHERE desired_local_revision = 1"), kNow + 1);

  // An operation at the provider is left alone and the draft waits for its
  // outcome; a conflicted one is neither superseded nor pruned.
  exec("UPDATE draft_provider_ops SET stage = 'provider_submitting' WHERE desired_local_revision = 3");
  exec("UPDATE draft_provider_ops SET stage = 'conflicted' WHERE desired_local_revision = 1");
  auto saved = save(input("d1"), gmail(), kNow + 10);
  ASSERT_TRUE(saved);
  // The new revision is queued, yet the draft reports the unsettled state, because the operation
  // for revision 3 may still have changed the provider copy.
  EXPECT_EQ(saved->sync_state, "outcome_unknown");
  EXPECT_EQ(ops("d1"), (std::vector<std::string>{"conflicted:1:upsert", "superseded:2:upsert",
                                                 "provider_submitting:3:upsert", "queued:4:upsert"}));

  // These saves make revisions 5 to 44. By the end revision 2 and revisions 4 to 43 have been
  // superseded, 41 operations in all. Pruning drops 2 and 4 to 11 and leaves 12 to 43, which is 32
  // rows. Revision 1 is older than all of them but stays, as it is conflicted.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(save(input("d1"), gmail(), kNow + 20 + i));
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops WHERE stage IN ('superseded', 'succeeded')"),
            kKeptFinishedOperations);
  EXPECT_EQ(count("SELECT min(desired_local_revision) FROM draft_provider_ops WHERE stage = 'superseded'"), 12);
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops WHERE stage IN ('conflicted', 'provider_submitting')"), 2);
  EXPECT_EQ(count("SELECT desired_local_revision FROM draft_provider_ops WHERE stage = 'queued'"), 44);
}

TEST_F(DraftStore, ProviderTargets) {
  // No target: local only, nothing queued, no provider kind.
  auto local = save(input("local", std::nullopt), std::nullopt);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->sync_state, "local_only");
  EXPECT_TRUE(ops("local").empty());
  EXPECT_EQ(text("SELECT provider_kind FROM composer_drafts WHERE draft_id = 'local'"), "NULL");

  // A stored provider kind stays when a later save has no target.
  ASSERT_TRUE(save(input("kept")));
  // Dropping the target also retires the waiting operation: revision 1 is superseded and nothing
  // takes its place, so the old content is not sent after the draft has become local.
  auto untargeted = save(input("kept", "ms1"), std::nullopt);
  ASSERT_TRUE(untargeted);
  EXPECT_EQ(untargeted->sync_state, "local_only");
  EXPECT_EQ(text("SELECT provider_kind FROM composer_drafts WHERE draft_id = 'kept'"), "gmail");
  EXPECT_EQ(ops("kept"), (std::vector<std::string>{"superseded:1:upsert"}));

  // A linked draft goes to its linked provider whatever the caller found.
  ASSERT_TRUE(save(input("imap", "c1"), DraftProviderTarget{"c1", ProviderKind::Custom}));
  exec("UPDATE composer_drafts SET provider_account_id = 'c1' WHERE draft_id = 'imap'");
  // The caller claims Gmail for an account whose linked draft was stored as custom. The stored
  // kind must win, or the operation would go out through the wrong kind of provider.
  ASSERT_TRUE(save(input("imap", "c1"), gmail("c1")));
  EXPECT_EQ(text("SELECT provider_kind FROM draft_provider_ops WHERE desired_local_revision = 2 AND draft_id = 'imap'"),
            "custom");
}

TEST_F(DraftStore, RefusedSavesWriteNothing) {
  struct Case {
    const char* name;
    const char* seed;  // applied to a saved draft "d" (revision 1)
    std::optional<std::string> account;
    Kind kind;
    std::optional<std::int64_t> revision;
    const char* text;
  };
  // Only the tombstone reports a revision. The last case puts the revision at the largest 64-bit
  // value, where adding one would overflow, so the save has to stop with a store error before
  // writing.
  const Case cases[] = {
      {"tombstone", "UPDATE composer_drafts SET deleted_at_ms = 5, sync_state = 'delete_queued'", "g1", Kind::Deleted,
       1, ""},
      {"version of a conflict", "UPDATE composer_drafts SET conflict_role = 'local', sync_state = 'conflicted', "
                                "conflict_group_id = 'g', conflict_kind = 'content_changed'",
       "g1", Kind::ConflictPending, std::nullopt, ""},
      {"linked to another account", "UPDATE composer_drafts SET provider_account_id = 'g2'", "g1",
       Kind::AccountChange, std::nullopt, ""},
      {"linked, saved without account", "UPDATE composer_drafts SET provider_account_id = 'g1'", std::nullopt,
       Kind::AccountChange, std::nullopt, ""},
      {"operation in flight for another account",
       "UPDATE draft_provider_ops SET stage = 'reconciling', account_id = 'g2'", "g1", Kind::AccountChange,
       std::nullopt, ""},
      {"revision at its limit", "UPDATE composer_drafts SET local_revision = 9223372036854775807", "g1", Kind::Store,
       std::nullopt, "draft revision overflow"},
  };
  for (const auto& c : cases) {
    // Each case starts again at revision 1, and the operations have to go with the row. Otherwise
    // the operation that one seed leaves in flight for g2 would still be there when the next case
    // saves.
    exec("DELETE FROM composer_drafts");
    ASSERT_TRUE(save(input("d")));
    exec(c.seed);
    const std::string before = snapshot();
    auto saved = save(input("d", c.account), c.account ? gmail(*c.account) : std::nullopt);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().kind, c.kind) << c.name;
    EXPECT_EQ(saved.error().revision, c.revision) << c.name;
    EXPECT_EQ(saved.error().text, c.text) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

// A draft whose operation was stopped as conflicted, with no retained pair
// to choose from, is saved again and proves the provider copy once more.
TEST_F(DraftStore, ConflictedDraftWithoutConflictRoleAcceptsASave) {
  ASSERT_TRUE(save(input("d1")));
  // Only the sync state says conflicted here and no conflict role is set. The role is what blocks
  // a save, as the "version of a conflict" case shows; refusing on the state alone would leave
  // this draft with no way forward.
  exec("UPDATE composer_drafts SET sync_state = 'conflicted', provider_account_id = 'g1', provider_draft_id = 'r1'");
  exec("UPDATE draft_provider_ops SET stage = 'conflicted'");
  auto saved = save(input("d1"));
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(saved->sync_state, "queued");
  EXPECT_EQ(saved->local_revision, 2);
  // The stopped operation keeps its conflicted stage beside the new one, since only waiting
  // operations are superseded.
  EXPECT_EQ(ops("d1"), (std::vector<std::string>{"conflicted:1:upsert", "queued:2:upsert"}));
}

TEST_F(DraftStore, TwoSavesFromOneBaseRevisionOneWins) {
  ASSERT_TRUE(save(input("d1")));
  // Both threads first get their connection and build their input, then wait here, so that the two
  // saves overlap as closely as possible.
  std::barrier start(2);
  // Both slots start as errors, so a thread that never stored a result cannot pass for a winner.
  std::expected<DraftSaveOutcome, DraftUpsertError> results[2] = {std::unexpected(DraftUpsertError{}),
                                                                  std::unexpected(DraftUpsertError{})};
  std::vector<std::thread> savers;
  for (int i = 0; i < 2; ++i) {
    savers.emplace_back([&, i] {
      // Each thread uses its own pooled connection and writes only its own slot. The slots are
      // read after both joins, so they need no lock.
      auto own = pool->get();
      ASSERT_TRUE(own);
      auto in = input("d1", "g1", 1);
      in.content.subject = "writer " + std::to_string(i);
      start.arrive_and_wait();
      results[i] = upsert_for_provider_in_connection(own->get(), in, gmail(), kNow + 1);
    });
  }
  for (auto& t : savers) t.join();
  const int winner = results[0] ? 0 : 1;
  ASSERT_TRUE(results[winner]);
  EXPECT_EQ(results[winner]->local_revision, 2);
  ASSERT_FALSE(results[1 - winner]);
  EXPECT_EQ(results[1 - winner].error().kind, Kind::RevisionConflict);
  // The loser must see the committed revision 2, not a lock error. That requires the base check
  // and the write to be one unit: if both savers could read revision 1 first, both would write
  // revision 2 and one text would be lost.
  EXPECT_EQ(results[1 - winner].error().revision, 2);
  EXPECT_EQ(text("SELECT subject FROM composer_drafts"), "writer " + std::to_string(winner));
  EXPECT_EQ(ops("d1"), (std::vector<std::string>{"superseded:1:upsert", "queued:2:upsert"}));
}

TEST_F(DraftStore, DeleteRemovesUnseenDraftsAndQueuesTheProviderDelete) {
  // Deleting an unknown draft is not an error; the result is false, while a draft that was removed
  // or turned into a tombstone gives true.
  auto removed = delete_in_connection(c(), "missing", kNow);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);

  // Saved for an account but never linked and nothing in flight: gone with
  // its queued operation.
  ASSERT_TRUE(save(input("unseen")));
  EXPECT_TRUE(*delete_in_connection(c(), "unseen", kNow));
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops"), 0);

  // Linked to a Gmail draft: a tombstone and one delete for the revision.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(save(input("d1")));
  // The provider ids on the draft are what the delete operation must carry along, as the later
  // query on op_id checks.
  exec("UPDATE composer_drafts SET provider_account_id = 'g1', provider_draft_id = 'r-1', provider_message_id = 'm-1'");
  // The delete does not raise the revision: it stays at 4, and the delete shares that number with
  // the last upsert. The action in the operation id keeps the two apart.
  EXPECT_TRUE(*delete_in_connection(c(), "d1", kNow + 7));
  EXPECT_EQ(text("SELECT sync_state || '|' || deleted_at_ms || '|' || updated_at_ms || '|' || local_revision "
                 "FROM composer_drafts"),
            "delete_queued|" + std::to_string(kNow + 7) + "|" + std::to_string(kNow + 7) + "|4");
  EXPECT_EQ(ops("d1").back(), "queued:4:delete");
  // The single queued row is the delete. The upsert for revision 4 was still waiting and had to be
  // superseded, or it could write the draft to the provider again.
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops WHERE stage = 'queued'"), 1);
  EXPECT_EQ(text("SELECT op_id || '|' || provider_draft_id || '|' || provider_message_id || '|' || rfc_message_id "
                 "|| '|' || provider_kind || '|' || account_id FROM draft_provider_ops WHERE action = 'delete'"),
            provider_operation_id("d1", "g1", 4, "delete") + "|r-1|m-1|" + rfc_message_id_for_draft("d1") + "|gmail|g1");
  const auto before = ops("d1");
  // Deleting a tombstone again still succeeds but queues nothing, so a repeated request cannot
  // produce a second provider delete.
  EXPECT_TRUE(*delete_in_connection(c(), "d1", kNow + 8));
  EXPECT_EQ(ops("d1"), before);
  // The two readers differ on purpose: read_draft() hides a tombstone, while the record loader
  // still returns it.
  EXPECT_FALSE(*read_draft(c(), "d1"));
  EXPECT_TRUE(*load_record_in_connection(c(), "d1"));

  // Only an operation at the provider: its account and kind carry the delete,
  // and a missing Message-ID is filled in.
  ASSERT_TRUE(save(input("flying", "c1"), DraftProviderTarget{"c1", ProviderKind::Custom}));
  // With an unknown outcome the provider may already hold a copy, so the row cannot simply vanish
  // like the unseen draft above. It has to stay until a delete has been sent.
  exec("UPDATE draft_provider_ops SET stage = 'outcome_unknown' WHERE draft_id = 'flying'");
  exec("UPDATE composer_drafts SET provider_kind = NULL, rfc_message_id = NULL WHERE draft_id = 'flying'");
  EXPECT_TRUE(*delete_in_connection(c(), "flying", kNow));
  EXPECT_EQ(text("SELECT provider_kind || '|' || account_id FROM draft_provider_ops WHERE draft_id = 'flying' "
                 "AND action = 'delete'"),
            "custom|c1");
  EXPECT_EQ(text("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = 'flying'"),
            rfc_message_id_for_draft("flying"));
}

TEST_F(DraftStore, DeletingAReplacementDraftFreesItsOutboxItem) {
  // Both outbox items are already resolved by a replacement draft, but only q1 names the draft
  // that is deleted below; q2 points at a different one.
  exec("INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, updated_at_ms, "
       "unknown_resolution, unknown_resolved_at_ms, replacement_draft_id) VALUES "
       "('q1', 'g1', 'a@x.test', 's', 'b', 'deliveryUnknown', 1, 1, 'replacement_draft_created', 5, 'r1'), "
       "('q2', 'g1', 'a@x.test', 's', 'b', 'deliveryUnknown', 1, 1, 'replacement_draft_created', 5, 'someone-else')");
  auto r1 = input("r1", std::nullopt);
  r1.source_unknown_queue_id = "q1";
  ASSERT_TRUE(save(r1, std::nullopt));
  auto r2 = input("r2", std::nullopt);
  r2.source_unknown_queue_id = "q2";
  ASSERT_TRUE(save(r2, std::nullopt));
  EXPECT_TRUE(*delete_in_connection(c(), "r1", kNow));
  EXPECT_TRUE(*delete_in_connection(c(), "r2", kNow));
  EXPECT_EQ(text("SELECT quote(unknown_resolution) || quote(unknown_resolved_at_ms) || quote(replacement_draft_id) "
                 "FROM send_queue WHERE queue_id = 'q1'"),
            "NULLNULLNULL");
  // The release depends on the outbox item naming the deleted draft. Draft r2 says it came from
  // q2, but q2 belongs to another replacement, so its resolution must stay.
  EXPECT_EQ(text("SELECT replacement_draft_id FROM send_queue WHERE queue_id = 'q2'"), "someone-else");
}

// ---- Conflicts ----

class DraftConflicts : public DraftStore {
 public:
  // One draft row; `columns` are SQL literals over the defaults.
  void row(const std::string& draft_id, std::map<std::string, std::string> columns) {
    // Using a map means an override replaces its default instead of naming the column twice in the
    // INSERT. Values are pasted in as SQL, so texts bring their own single quotes, while numbers
    // and NULL go in bare.
    std::map<std::string, std::string> all = {
        {"draft_id", "'" + draft_id + "'"}, {"account_id", "'g1'"},        {"subject", "'Local'"},
        {"created_at_ms", "1"},            {"updated_at_ms", "1"},        {"local_revision", "1"},
        {"sync_state", "'conflicted'"},    {"rfc_message_id", "'<l@x>'"},
    };
    for (auto& [k, v] : columns) all[k] = v;
    std::string names, values;
    // Names and values are built in one pass over the same map, which keeps each value in the
    // position of its column.
    for (const auto& [k, v] : all) {
      names += (names.empty() ? "" : ", ") + k;
      values += (values.empty() ? "" : ", ") + v;
    }
    exec("INSERT INTO composer_drafts (" + names + ") VALUES (" + values + ")");
  }
  // The local version of group G for a Gmail draft, with one waiting upsert.
  void gmail_local(const std::string& kind = "'content_changed'") {
    row("L", {{"provider_account_id", "'g1'"},
              {"provider_draft_id", "'r-1'"},
              {"provider_kind", "'gmail'"},
              {"conflict_group_id", "'G'"},
              {"conflict_role", "'local'"},
              {"conflict_kind", kind},
              {"send_idempotency_key", "'send-1'"}});
    // The waiting operation already holds a lease. Resolving must both supersede it and clear the
    // lease, which the use-remote test checks afterwards.
    exec("INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
         "rfc_message_id, stage, created_at_ms, updated_at_ms, lease_expires_at_ms) VALUES "
         "('old', 'L', 'g1', 'upsert', 1, 'h', '<l@x>', 'preparing', 1, 1, 99)");
  }
  // The hash is a SQL literal, so a caller can pass NULL for a version without one. The Message-ID
  // and the untidy recipient text differ from the local row on purpose, to show which side a
  // resolution took and whether it normalised the list.
  void remote(const std::string& id, const std::string& subject, std::int64_t checked_at,
              const std::string& hash = "'h-remote'") {
    row(id, {{"subject", "'" + subject + "'"},
             {"conflict_group_id", "'G'"},
             {"conflict_role", "'remote'"},
             {"conflict_kind", "'content_changed'"},
             {"provider_message_id", "'pm-" + id + "'"},
             {"remote_content_hash", hash},
             {"last_provider_checked_at_ms", std::to_string(checked_at)},
             {"rfc_message_id", "'<r@x>'"},
             {"recipients_to", "' z@x.test ,y@x.test'"}});
  }
  std::expected<ConflictResolutionOutcome, ConflictResolutionError> resolve(ConflictResolution r,
                                                                            std::string_view id = "L") {
    // The group is always G. A test for a wrong group therefore changes the stored row and not
    // this call.
    return resolve_conflict_in_connection(c(), id, "G", r, kNow);
  }
};

TEST_F(DraftConflicts, UseRemoteTakesTheProviderVersion) {
  gmail_local();
  remote("R", "Remote", 5);
  auto done = resolve(ConflictResolution::UseRemote);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->draft_id, "L");
  EXPECT_EQ(done->provider_account_id, "g1");
  EXPECT_EQ(done->removed_draft_id, "R");
  EXPECT_EQ(done->sync_state, "synced");
  EXPECT_EQ(done->local_revision, 2);
  auto local = **load_record_in_connection(c(), "L");
  EXPECT_EQ(local.subject, "Remote");
  EXPECT_EQ(local.recipients_to, (std::vector<std::string>{"z@x.test", "y@x.test"}));
  EXPECT_EQ(text("SELECT recipients_to FROM composer_drafts WHERE draft_id = 'L'"), "z@x.test,y@x.test");
  EXPECT_EQ(local.provider_message_id, "pm-R");
  EXPECT_EQ(local.remote_content_hash, "h-remote");
  EXPECT_EQ(local.rfc_message_id, "<r@x>");
  // The revision rises from 1 to 2 and the synced revision follows it, so the adopted text does
  // not look like a local change that still has to be sent.
  EXPECT_EQ(local.last_synced_local_revision, 2);
  EXPECT_EQ(local.provider_draft_id, "r-1");
  // The key belonged to the content that was just replaced, so it is dropped. Drafts that replace
  // an outbox item are the exception, tested further down.
  EXPECT_FALSE(local.send_idempotency_key);
  EXPECT_FALSE(local.conflict_group_id || local.conflict_role || local.conflict_kind);
  EXPECT_FALSE(*load_record_in_connection(c(), "R"));
  EXPECT_EQ(ops("L"), (std::vector<std::string>{"superseded:1:upsert"}));
  EXPECT_EQ(text("SELECT quote(lease_expires_at_ms) FROM draft_provider_ops"), "NULL");

  // The first decision cleared the conflict columns, so the same request no longer finds its group
  // and is refused instead of being applied twice.
  auto again = resolve(ConflictResolution::UseRemote);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ConflictResolutionError::Kind::Stale);
}

TEST_F(DraftConflicts, KeepLocalQueuesTheLocalContentOverTheChangedCopy) {
  gmail_local();
  remote("R", "Remote", 5);
  auto done = resolve(ConflictResolution::KeepLocal);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->removed_draft_id, "R");
  EXPECT_EQ(done->sync_state, "queued");
  auto local = **load_record_in_connection(c(), "L");
  EXPECT_EQ(local.subject, "Local");
  // The local row takes over the message id and hash of the remote version but keeps its own
  // subject, Message-ID and send key. The stored provider state is then the changed copy, while
  // the content to send is still the local one.
  EXPECT_EQ(local.provider_message_id, "pm-R");
  EXPECT_EQ(local.remote_content_hash, "h-remote");
  EXPECT_EQ(local.send_idempotency_key, "send-1");
  EXPECT_EQ(local.sync_state, "queued");
  EXPECT_EQ(ops("L"), (std::vector<std::string>{"superseded:1:upsert", "queued:2:upsert"}));
  // The operation hash must match the record as it stands after the resolution, so it is
  // recomputed from the loaded row. The operation id uses the new revision 2.
  EXPECT_EQ(text("SELECT op_id || '|' || content_hash || '|' || rfc_message_id || '|' || provider_kind "
                 "FROM draft_provider_ops WHERE stage = 'queued'"),
            provider_operation_id("L", "g1", 2, "upsert") + "|" + content_hash(content_of(local)) + "|<l@x>|gmail");
  EXPECT_FALSE(*load_record_in_connection(c(), "R"));
}

// A second remote edit while the conflict was open left two remote rows:
// the newest is used and both go.
TEST_F(DraftConflicts, SeveralRemoteVersionsResolveWithTheNewest) {
  for (auto resolution : {ConflictResolution::KeepLocal, ConflictResolution::UseRemote}) {
    exec("DELETE FROM composer_drafts");
    gmail_local();
    remote("R-old", "Older", 5);
    remote("R-new", "Newer", 9);
    remote("R-none", "Unchecked", 0);
    // A version that was never checked has no time to compare and must rank behind the ones
    // checked at 5 and 9.
    exec("UPDATE composer_drafts SET last_provider_checked_at_ms = NULL WHERE draft_id = 'R-none'");
    auto done = resolve(resolution);
    ASSERT_TRUE(done) << done.error().text;
    // The outcome names only the version that was used, yet all three remote rows are gone, as the
    // count of one remaining draft shows.
    EXPECT_EQ(done->removed_draft_id, "R-new");
    EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 1);
    EXPECT_EQ(text("SELECT subject FROM composer_drafts"),
              resolution == ConflictResolution::KeepLocal ? "Local" : "Newer");
    EXPECT_EQ(text("SELECT provider_message_id FROM composer_drafts"), "pm-R-new");
    EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops WHERE stage = 'queued'"),
              resolution == ConflictResolution::KeepLocal ? 1 : 0);
  }
}

TEST_F(DraftConflicts, DetachedCopies) {
  // The provider copy is gone: "useRemote" discards the local version.
  gmail_local("'remote_deleted'");
  // There is no remote row here, and that is valid only because the conflict kind says the copy
  // was deleted. With changed content the same choice is refused as incomplete.
  auto discarded = resolve(ConflictResolution::UseRemote);
  ASSERT_TRUE(discarded) << discarded.error().text;
  EXPECT_EQ(discarded->removed_draft_id, "L");
  EXPECT_EQ(discarded->sync_state, "discarded");
  // The outcome still reports the next revision, 2, although the row and its operations no longer
  // exist.
  EXPECT_EQ(discarded->local_revision, 2);
  EXPECT_EQ(count("SELECT count(*) FROM composer_drafts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops"), 0);

  // The IMAP mailbox was recreated: "keepLocal" starts a fresh copy.
  row("L", {{"account_id", "'c1'"},
            {"provider_account_id", "'c1'"},
            {"provider_kind", "'custom'"},
            {"provider_message_id", "'pm'"},
            {"remote_content_hash", "'h'"},
            {"last_synced_local_revision", "1"},
            {"provider_mailbox", "'Drafts'"},
            {"provider_uid_validity", "7"},
            {"provider_uid", "42"},
            {"provider_identity_hash", "'ih'"},
            {"conflict_group_id", "'G'"},
            {"conflict_role", "'local'"},
            {"conflict_kind", "'mailbox_generation_changed'"}});
  // One operation has an unknown outcome and one has failed for good. Both refer to the mailbox
  // that was replaced, so both must be superseded, although an ordinary save leaves an operation
  // at the provider alone.
  exec("INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
       "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) VALUES "
       "('a', 'L', 'c1', 'upsert', 1, 'h', '<l@x>', 'outcome_unknown', 1, 1, 'custom'), "
       "('b', 'L', 'c1', 'delete', 1, NULL, '<l@x>', 'permanent_failure', 2, 2, 'custom')");
  auto kept = resolve(ConflictResolution::KeepLocal);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_FALSE(kept->removed_draft_id);
  EXPECT_EQ(kept->sync_state, "queued");
  // Everything that located the old copy is cleared: mailbox, UID values, hashes, message id and
  // synced revision. Account and kind stay, since the new operation still needs to know where to
  // go.
  EXPECT_EQ(text("SELECT quote(provider_mailbox) || quote(provider_uid_validity) || quote(provider_uid) || "
                 "quote(provider_identity_hash) || quote(provider_message_id) || quote(remote_content_hash) || "
                 "quote(last_synced_local_revision) || quote(provider_account_id) || quote(provider_kind) || "
                 "quote(conflict_group_id) FROM composer_drafts"),
            "NULLNULLNULLNULLNULLNULLNULL'c1''custom'NULL");
  EXPECT_EQ(count("SELECT count(*) FROM draft_provider_ops WHERE stage = 'superseded'"), 2);
  EXPECT_EQ(text("SELECT desired_local_revision || provider_kind FROM draft_provider_ops WHERE stage = 'queued'"),
            "2custom");
}

TEST_F(DraftConflicts, Refusals) {
  using E = ConflictResolutionError::Kind;
  struct Case {
    const char* name;
    // The seed gets the fixture as an argument, so the case table can be built from lambdas that
    // do not capture the running test.
    std::function<void(DraftConflicts&)> seed;
    ConflictResolution resolution;
    std::string_view draft_id;
    E want;
  };
  auto gmail_pair = [](DraftConflicts& t) {
    t.gmail_local();
    t.remote("R", "Remote", 5);
  };
  // Each case takes one needed thing away from a conflict that could otherwise be resolved. In the
  // first, R is in the group but has the remote role; a decision must name the local version. The
  // last has neither account link nor provider kind, so there is no telling which provider should
  // get a fresh copy.
  const Case cases[] = {
      {"named by the remote version", gmail_pair, ConflictResolution::UseRemote, "R", E::Stale},
      {"no such group", [](DraftConflicts& t) { t.gmail_local(); t.exec("UPDATE composer_drafts SET conflict_group_id = 'H'"); },
       ConflictResolution::KeepLocal, "L", E::Stale},
      {"no remote version to use", [](DraftConflicts& t) { t.gmail_local(); }, ConflictResolution::UseRemote, "L",
       E::Incomplete},
      {"Gmail version without provider draft id",
       [gmail_pair](DraftConflicts& t) {
         gmail_pair(t);
         t.exec("UPDATE composer_drafts SET provider_draft_id = NULL WHERE draft_id = 'L'");
       },
       ConflictResolution::KeepLocal, "L", E::ProviderSnapshotMissing},
      {"without provider account",
       [gmail_pair](DraftConflicts& t) {
         gmail_pair(t);
         t.exec("UPDATE composer_drafts SET provider_account_id = NULL WHERE draft_id = 'L'");
       },
       ConflictResolution::KeepLocal, "L", E::ProviderIdentityMissing},
      {"IMAP version without UID",
       [](DraftConflicts& t) {
         t.row("L", {{"provider_account_id", "'c1'"},
                     {"provider_kind", "'custom'"},
                     {"conflict_group_id", "'G'"},
                     {"conflict_role", "'local'"},
                     {"conflict_kind", "'content_changed'"}});
         t.remote("R", "Remote", 5);
       },
       ConflictResolution::UseRemote, "L", E::ProviderSnapshotMissing},
      {"remote version without content hash",
       [](DraftConflicts& t) {
         t.gmail_local();
         t.remote("R", "Remote", 5, "NULL");
       },
       ConflictResolution::UseRemote, "L", E::ProviderSnapshotMissing},
      {"deleted copy of a draft without provider kind",
       [](DraftConflicts& t) {
         t.row("L", {{"conflict_group_id", "'G'"}, {"conflict_role", "'local'"}, {"conflict_kind", "'remote_deleted'"}});
       },
       ConflictResolution::KeepLocal, "L", E::ProviderSnapshotMissing},
  };
  for (const auto& c : cases) {
    // The seeds insert the same draft and operation ids again, so the rows of the previous case
    // have to be gone, operations included.
    exec("DELETE FROM composer_drafts");
    c.seed(*this);
    const std::string before = snapshot();
    auto refused = resolve(c.resolution, c.draft_id);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, c.want) << c.name << ": " << refused.error().text;
    // The checks must come before the first write, or be rolled back with it: a refused decision
    // leaves both versions and the waiting operation as they were.
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(DraftConflicts, WaysOutWithoutARemoteVersionOrProviderCopy) {
  // "keepLocal" on a group that lost its remote row keeps the local content
  // and its provider ids.
  gmail_local();
  // Keeping the local text needs nothing from the remote side, so the missing row is no obstacle
  // here, while choosing the remote version in the same state is refused as incomplete.
  auto kept = resolve(ConflictResolution::KeepLocal);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_FALSE(kept->removed_draft_id);
  EXPECT_EQ(kept->sync_state, "queued");
  EXPECT_EQ(text("SELECT provider_draft_id FROM composer_drafts"), "r-1");
  EXPECT_EQ(ops("L"), (std::vector<std::string>{"superseded:1:upsert", "queued:2:upsert"}));

  // A deleted copy of a draft the provider never confirmed: the draft's own
  // account takes the upsert.
  exec("DELETE FROM composer_drafts");
  // Differs from the last refusal only in having a provider kind. That is enough to queue the
  // upsert, with account_id standing in for the missing provider link.
  row("L", {{"provider_kind", "'gmail'"},
            {"conflict_group_id", "'G'"},
            {"conflict_role", "'local'"},
            {"conflict_kind", "'remote_deleted'"}});
  auto fresh = resolve(ConflictResolution::KeepLocal);
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(fresh->provider_account_id, "g1");
  EXPECT_EQ(text("SELECT account_id || '|' || stage FROM draft_provider_ops"), "g1|queued");
}

TEST_F(DraftConflicts, UseRemoteKeepsTheSendKeyOfAnOutboxReplacement) {
  gmail_local();
  remote("R", "Remote", 5);
  // The draft now stands in for an outbox item whose delivery is unknown. Its send key must
  // survive the change of content, so that sending it is still tied to the same key.
  exec("UPDATE composer_drafts SET source_unknown_queue_id = 'q1' WHERE draft_id = 'L'");
  ASSERT_TRUE(resolve(ConflictResolution::UseRemote));
  EXPECT_EQ(text("SELECT send_idempotency_key FROM composer_drafts"), "send-1");
}

TEST_F(DraftConflicts, ReplyObjectAndErrorBody) {
  gmail_local();
  auto kept = resolve_conflict_reply(c(), "L", "G", ConflictResolution::KeepLocal, kNow);
  ASSERT_TRUE(kept);
  // The removed id is present as null when no version was removed, so the reply has the same keys
  // either way. The account is returned beside the reply and not inside it.
  EXPECT_EQ(kept->reply.dump(),
            R"({"draftId":"L","localRevision":2,"removedDraftId":null,"resolution":"keepLocal","syncState":"queued"})");
  EXPECT_EQ(kept->account_id, "g1");
  // The first decision has already closed the conflict, so the second gets the 409 body with a
  // fixed message, even though it asks for the other version.
  auto stale = resolve_conflict_reply(c(), "L", "G", ConflictResolution::UseRemote, kNow);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), errors::build_error(errors::DomainCode::ValidationFailed, "DRAFT_CONFLICT_STALE", 409,
                                               "The draft conflict changed before this decision was applied"));
  // A store failure is mapped differently: it keeps the database's own text and is reported as a
  // locked local database with status 500.
  EXPECT_EQ(conflict_resolution_error({ConflictResolutionError::Kind::Store, "disk I/O error"}),
            errors::build_error(errors::DomainCode::LocalDbLocked, "DRAFT_CONFLICT_RESOLVE_FAILED", 500,
                                "disk I/O error"));
}

}  // namespace
}  // namespace pimo::drafts
