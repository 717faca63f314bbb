// The import of Gmail drafts on a migrated database: the reading of a
// fetched draft, the scan checkpoint, the ingest decisions on seeded local
// drafts (new, unchanged, an upload found unrecorded, a clean draft taking
// the remote revision, a conflict keeping both versions, a tombstone), the
// absence proofs, and the sender identity lookup.
#include "core/gmail_draft_import.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/db.h"
#include "core/drafts.h"
#include "support/blob_fixture.h"
#include "support/store_fixture.h"

namespace pimo::gmail_draft_import {
namespace {

// The store steps take the time as an argument, so waiting periods can be tested to the
// millisecond without a clock.
constexpr std::int64_t kNow = 1'700'000'000'000;
// Several SQL strings below spell this account out as 'g1', so both have to change together.
constexpr std::string_view kAccount = "g1";

// The digests are pinned as literals because they become stored ids: a change in how kind and
// parts are combined would derive different ids from the same input. The synthetic Message-ID
// embeds the first digest, the one of kind "remote" over r1.
TEST(ProviderDraftDigest, TaggedOverKindAndParts) {
  EXPECT_EQ(provider_draft_digest("remote", {"r1"}),
            "79dd821f86216005de10dc7dff92dd9340c0b117cb7e6910150ba1ec615c51e3");
  EXPECT_EQ(provider_draft_digest("remote-draft", {"acct", "r1"}),
            "d5356b420815cc5af0381248bb0c7424c987be8ebe5a504f06362efad34a230c");
  EXPECT_EQ(synthetic_message_id("r1"),
            "<gmail.draft.79dd821f86216005de10dc7dff92dd9340c0b117cb7e6910150ba1ec615c51e3@drafts.pimo.invalid>");
}

TEST(RemoteDraftDate, SignedDecimalOrTheFallback) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t expected;
  };
  // The fallback is 7, so a 7 in the expected column means the text was refused. One sign is
  // allowed, and "-0" passes because its value is not negative. Twenty nines exceed a 64-bit
  // integer and fall back instead of wrapping, and a leading blank is refused too.
  const std::vector<Case> cases = {
      {"1700000000123", 1'700'000'000'123}, {"+42", 42},   {"0", 0},        {std::nullopt, 7},
      {"-1", 7},                            {"12a", 7},    {"", 7},         {"++1", 7},
      {"99999999999999999999", 7},          {" 5", 7},     {"-0", 0},
  };
  for (const auto& k : cases) EXPECT_EQ(internal_date_or(k.text, 7), k.expected) << k.text.value_or("(absent)");
}

// Padding must be absent or complete: "YQ=" lacks one of its two signs and is refused. "Y+I" fails
// because the plus sign belongs to plain base64, not to the base64url alphabet.
TEST(RemoteDraftRaw, WithoutOrWithPadding) {
  EXPECT_EQ(decode_raw("YWI"), "ab");
  EXPECT_EQ(decode_raw("YWI="), "ab");
  EXPECT_EQ(decode_raw("YQ=="), "a");
  EXPECT_EQ(decode_raw("YQ="), std::nullopt);
  EXPECT_EQ(decode_raw("Y+I"), std::nullopt);
}

class RemoteResource : public ::testing::Test {
 protected:
  test::BlobFixture blobs;
  static gmail_drafts::GmailDraftResource resource(std::optional<std::string> raw, std::string id = "r1",
                                                   std::string message_id = "m1") {
    gmail_drafts::GmailDraftResource r;
    r.id = std::move(id);
    r.message.id = std::move(message_id);
    r.message.thread_id = "t1";
    // The source is given as plain text and encoded here. Without one the field stays unset, which
    // the parser reports differently from a text it can't decode.
    if (raw) r.message.raw = base64url::encode(*raw);
    r.message.internal_date = "1700000000999";
    return r;
  }
};

TEST_F(RemoteResource, FieldsOfTheSourceAndItsCodes) {
  const std::string source =
      "From: Me <me@x.test>\r\nTo: a@x.test, b@x.test\r\nSubject: From phone\r\nMessage-ID: <P1@x.test>\r\n"
      "In-Reply-To: <q@x.test>\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  // The 5 is the fallback time in milliseconds. It must not show up in this first result, as the
  // resource carries a valid date of its own.
  auto parsed = parse_remote_resource(resource(source), 5, blobs.ctx());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->provider_draft_id, "r1");
  EXPECT_EQ(parsed->provider_message_id, "m1");
  // The Message-ID keeps its brackets and its case here; folding is left to the comparison. The
  // address fields are reduced instead: recipients are joined by a comma without a blank, and the
  // sender loses its display name.
  EXPECT_EQ(parsed->rfc_message_id, "<P1@x.test>");
  EXPECT_EQ(parsed->recipients_to, "a@x.test,b@x.test");
  EXPECT_EQ(parsed->subject, "From phone");
  EXPECT_EQ(parsed->from_address, "me@x.test");
  EXPECT_EQ(parsed->in_reply_to, "<q@x.test>");
  EXPECT_EQ(parsed->thread_id, "t1");
  EXPECT_EQ(parsed->internal_date_ms, 1'700'000'000'999);
  EXPECT_EQ(parsed->remote_content_hash.size(), 64U);

  // No Message-ID: the same synthetic one every time.
  auto bare = parse_remote_resource(resource("Subject: x\r\n\r\nbody\r\n"), 5, blobs.ctx());
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->rfc_message_id, synthetic_message_id("r1"));

  auto undated = resource(source);
  // A negative date is refused, so the fallback of 5 is taken.
  undated.message.internal_date = "-3";
  EXPECT_EQ(parse_remote_resource(undated, 5, blobs.ctx())->internal_date_ms, 5);

  auto garbled = resource(std::nullopt);
  garbled.message.raw = "!!";
  // An id made of a single blank counts as missing, just like the empty message id below.
  EXPECT_EQ(parse_remote_resource(resource(source, " "), 5, blobs.ctx()).error(), "GMAIL_DRAFT_IDENTITY_INVALID");
  EXPECT_EQ(parse_remote_resource(resource(source, "r1", ""), 5, blobs.ctx()).error(), "GMAIL_DRAFT_IDENTITY_INVALID");
  EXPECT_EQ(parse_remote_resource(resource(std::nullopt), 5, blobs.ctx()).error(), "GMAIL_DRAFT_RAW_MISSING");
  EXPECT_EQ(parse_remote_resource(garbled, 5, blobs.ctx()).error(), "GMAIL_DRAFT_RAW_INVALID");
}

// ---- Store steps ----

struct SeedDraft {
  // The defaults describe a linked draft without local edits: both revisions are 2, and its hash
  // differs from the one remote() gives, so a plain ingest sees a remote change. A case names just
  // what deviates. Designated initializers must follow the declaration order, so moving a field
  // here breaks the cases that set it.
  std::string id;
  std::optional<std::string> provider_draft_id = "r1";
  std::optional<std::string> remote_hash = "old-hash";
  std::int64_t revision = 2;
  std::optional<std::int64_t> synced = 2;
  std::string state = "synced";
  bool tombstone = false;
  // Equal to the Message-ID of remote(), which lets ingest find a draft that has no provider draft
  // id yet.
  std::string rfc = "<local@drafts.pimo.invalid>";
};

// Seeds rows with direct SQL, so a test can start from any mix of revisions, states and operations
// without running the steps that would lead there. row() and stage() fold the outcome into one
// string, so a single comparison covers the columns a decision may touch.
class DraftImport : public test::StoreTest {
 public:
  void draft(const SeedDraft& d) {
    // The provider account is filled only when a provider draft id is given, so an unlinked seed
    // has neither. The message id is fixed to m-old, which makes a later m-new visible as taken
    // from the remote.
    auto done = c().execute(
        "INSERT INTO composer_drafts (draft_id, account_id, subject, created_at_ms, updated_at_ms, local_revision, "
        "last_synced_local_revision, provider_account_id, provider_draft_id, provider_message_id, "
        "remote_content_hash, rfc_message_id, sync_state, deleted_at_ms, provider_kind) "
        "VALUES (?1, ?2, 'Local', ?3, ?3, ?4, ?5, CASE WHEN ?6 IS NULL THEN NULL ELSE ?2 END, ?6, 'm-old', ?7, ?8, "
        "?9, ?10, 'gmail')",
        d.id, kAccount, kNow - 5'000, d.revision, d.synced, d.provider_draft_id, d.remote_hash, d.rfc, d.state,
        d.tombstone ? std::optional<std::int64_t>(kNow - 10) : std::nullopt);
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on without
    // the row.
    ASSERT_TRUE(done) << done.error().text();
  }
  // The revision and the target hash are what an upload is recognized by: ingest compares them
  // with the draft's revision and the remote hash. The default target equals the default hash of
  // remote().
  void op(const std::string& op_id, const std::string& draft_id, std::int64_t revision, const std::string& stage,
          const std::string& action = "upsert", const std::string& target = "new-hash") {
    auto done = c().execute(
        "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
        "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind, target_raw_hash, "
        "raw_message_blob_sha256, raw_message_size_bytes) VALUES (?1, ?2, ?3, ?4, ?5, 'c', '<m@x>', ?6, ?7, ?7, "
        "'gmail', ?8, '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef', 10)",
        op_id, draft_id, kAccount, action, revision, stage, kNow - 1'000, target);
    ASSERT_TRUE(done) << done.error().text();
  }
  // A remote version that differs from the seeds in hash, message id and subject, so each of these
  // shows in row() which side won. The sender's mixed case has to match the lower-case identity.
  static GmailDraftRemote remote(std::string hash = "new-hash", std::string id = "r1") {
    GmailDraftRemote r;
    r.provider_draft_id = std::move(id);
    r.provider_message_id = "m-new";
    r.remote_content_hash = std::move(hash);
    r.rfc_message_id = "<local@drafts.pimo.invalid>";
    r.recipients_to = "a@x.test";
    r.subject = "Remote";
    r.body_text = "remote body";
    r.thread_id = "t9";
    r.from_address = "Me@X.test";
    r.internal_date_ms = kNow - 100;
    return r;
  }
  // An error comes back as text, so a failed comparison prints its cause. The tests start no scan
  // before this call; the generation number alone marks the row written to the seen table.
  std::string ingest(const GmailDraftRemote& r, std::int64_t generation = 1) {
    auto changed = ingest_remote_in_connection(c(), kAccount, generation, r, kNow);
    if (!changed) return "error: " + changed.error();
    return *changed ? "changed" : "unchanged";
  }
  // A missing value is returned as the word NULL. A failed query returns the same word, but is
  // also reported as a test failure.
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text()) << "\n" << sql;
    return v && *v ? **v : "NULL";
  }
  // One row of the draft: subject|sync_state|revision|synced|provider ids|hash|conflict|tombstone
  std::string row(const std::string& id) {
    // In SQL, joining with a NULL makes the whole string NULL, so the nullable columns are
    // replaced by a dash first.
    return text(
        "SELECT subject || '|' || sync_state || '|' || local_revision || '|' || "
        "COALESCE(last_synced_local_revision, '-') || '|' || COALESCE(provider_draft_id, '-') || '/' || "
        "COALESCE(provider_message_id, '-') || '|' || COALESCE(remote_content_hash, '-') || '|' || "
        "COALESCE(conflict_role, '-') || ':' || COALESCE(conflict_kind, '-') || '|' || "
        "CASE WHEN deleted_at_ms IS NULL THEN 'live' ELSE 'tombstone' END FROM composer_drafts WHERE draft_id = '" +
        id + "'");
  }
  std::string stage(const std::string& op_id) {
    return text("SELECT stage || '|' || COALESCE(last_failure_code, '-') FROM draft_provider_ops WHERE op_id = '" +
                op_id + "'");
  }
  void identities() {
    // The alias is the default for composing but not the primary identity, so a lookup that went
    // by either flag instead of the address would return the wrong row for one of the two.
    exec("INSERT INTO account_identities (identity_id, account_id, email, is_primary, is_default_compose, "
         "created_at_ms, updated_at_ms) VALUES ('i-primary', 'g1', 'me@x.test', 1, 0, 1, 1), "
         "('i-alias', 'g1', 'alias@x.test', 0, 1, 1, 1), ('i-other', 'g2', 'me2@x.test', 1, 1, 1, 1)");
  }
};

TEST_F(DraftImport, SenderIdentityByAddress) {
  identities();
  struct Case {
    std::string_view account;
    std::optional<std::string> address;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"g1", " ME@x.TEST\t", "i-primary"}, {"g1", "alias@x.test", "i-alias"}, {"g1", "me2@x.test", std::nullopt},
      {"g2", "me2@x.test", "i-other"},     {"g1", std::nullopt, std::nullopt}, {"g1", "  ", std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(drafts::sender_identity_for(c(), k.account, k.address), k.expected) << k.address.value_or("(none)");
  }
}

TEST_F(DraftImport, ScanCheckpointStartsResumesWaitsAndStartsTheNextGeneration) {
  using CP = DraftScanCheckpoint;
  // The first call creates the scan at generation 1 without a page token. Once a page is
  // checkpointed, the next call resumes with that token in the same generation.
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow), (CP{true, 1, std::nullopt}));
  ASSERT_TRUE(checkpoint_page_in_connection(c(), kAccount, 1, "p2", kNow));
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow), (CP{true, 1, "p2"}));
  // A failure keeps the page token and sets the next attempt 60 seconds ahead, so the scan goes on
  // from page p2 and does not start over. The wait ends exactly at 60'000: one millisecond earlier
  // is not due yet.
  ASSERT_TRUE(record_scan_failure_in_connection(c(), kAccount, 1, "GMAIL_DRAFT_PROVIDER_TRANSIENT", kNow));
  EXPECT_EQ(text("SELECT page_token || '|' || next_attempt_at_ms || '|' || last_failure_code FROM "
                 "draft_provider_scan_state"),
            "p2|" + std::to_string(kNow + 60'000) + "|GMAIL_DRAFT_PROVIDER_TRANSIENT");
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow + 59'999), CP::not_due());
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow + 60'000), (CP{true, 1, "p2"}));
  // Another generation's steps find the scan changed.
  EXPECT_EQ(checkpoint_page_in_connection(c(), kAccount, 2, "p3", kNow).error(),
            "draft scan generation changed before page checkpoint");
  // The generation acts as a guard: a step that belongs to another generation fails and must not
  // move or complete the current scan.
  EXPECT_EQ(finish_scan_in_connection(c(), kAccount, 2, kNow).error(), "draft scan generation changed before completion");

  // Evidence of generation 1, planted to see when it is cleared.
  exec("INSERT INTO draft_provider_scan_seen VALUES ('g1', 1, 'r1', 'm', 'h', 1)");
  // Completion also starts a wait of 60 seconds. After it the scan begins again from the first
  // page, with the generation raised to 2.
  ASSERT_TRUE(finish_scan_in_connection(c(), kAccount, 1, kNow));
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow + 59'999), CP::not_due());
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow + 60'000), (CP{true, 2, std::nullopt}));
  // The older generation's evidence lives until the newer one completes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM draft_provider_scan_seen WHERE generation = 1"), 1);
  ASSERT_TRUE(finish_scan_in_connection(c(), kAccount, 2, kNow + 61'000));
  EXPECT_EQ(count("SELECT COUNT(*) FROM draft_provider_scan_seen"), 0);

  // The generation number saturates.
  exec("UPDATE draft_provider_scan_state SET generation = 9223372036854775807");
  // Generation 2 finished at 61'000 past kNow, so at 200'000 a new scan is due and would add one
  // to the largest 64-bit value. The number stays where it is instead of overflowing.
  EXPECT_EQ(ensure_scan_in_connection(c(), kAccount, kNow + 200'000),
            (CP{true, std::numeric_limits<std::int64_t>::max(), std::nullopt}));
}

TEST_F(DraftImport, NewRemoteDraftIsInsertedOnceWithItsDerivedId) {
  identities();
  // The local id is computed from account and provider draft id, so the test can name the row
  // before it exists.
  const std::string id = provider_draft_digest("remote-draft", {kAccount, "r7"});
  auto r = remote("h7", "r7");
  r.rfc_message_id = "<phone@x.test>";
  EXPECT_EQ(ingest(r), "changed");
  // An imported draft starts at revision 1 and counts as synced at 1, so it has no local edit to
  // upload.
  EXPECT_EQ(row(id), "Remote|synced|1|1|r7/m-new|h7|-:-|live");
  // The creation time is the remote draft's own date, 100 ms before kNow, while the check time is
  // the time of the import.
  EXPECT_EQ(text("SELECT from_identity_id || '|' || in_reply_to_thread_id || '|' || created_at_ms || '|' || "
                 "last_provider_checked_at_ms FROM composer_drafts WHERE draft_id = '" + id + "'"),
            "i-primary|t9|" + std::to_string(kNow - 100) + "|" + std::to_string(kNow));
  // The stored hash is h7 already, so the second pass reports no change and adds no row.
  EXPECT_EQ(ingest(r), "unchanged");
  EXPECT_EQ(count("SELECT COUNT(*) FROM composer_drafts"), 1);
  EXPECT_EQ(text("SELECT provider_message_id || '|' || remote_content_hash FROM draft_provider_scan_seen WHERE "
                 "account_id = 'g1' AND generation = 1 AND provider_draft_id = 'r7'"),
            "m-new|h7");
}

TEST_F(DraftImport, IngestDecisionsOnSeededDrafts) {
  struct Case {
    std::string name;
    SeedDraft seed;
    // id, revision, stage, action, target raw hash
    std::vector<std::tuple<std::string, std::int64_t, std::string, std::string, std::string>> ops;
    std::string result;
    std::string local_row;
    // Matched to ops by position, so both lists need the same length; the loop below indexes this
    // one by the size of ops.
    std::vector<std::string> op_stages;
  };
  // An upload proves the remote content only if its target hash and its revision both fit. In the
  // second case o1 has revision 3 like the draft and the hash matches, so the draft becomes synced
  // at 3. In the older upload case the hash matches too, but o1 is at 3 and the draft at 4, which
  // makes a conflict. A clean draft has equal revisions and takes the remote text as a new one: 2
  // and 2 become 3 and 3. A conflict keeps old-hash but moves to the new message id.
  const std::vector<Case> cases = {
      {"same content refreshes the identity only",
       {.id = "d1", .remote_hash = "new-hash"},
       {},
       "unchanged",
       "Local|synced|2|2|r1/m-new|new-hash|-:-|live",
       {}},
      {"an upload of this revision reached Gmail unrecorded",
       {.id = "d1", .provider_draft_id = std::nullopt, .revision = 3, .synced = 2, .state = "outcome_unknown"},
       {{"o1", 3, "outcome_unknown", "upsert", "new-hash"}},
       "changed",
       "Local|synced|3|3|r1/m-new|new-hash|-:-|live",
       {"succeeded|-"}},
      {"the same upload on a tombstone keeps it on its way out",
       {.id = "d1", .revision = 3, .synced = 2, .state = "delete_queued", .tombstone = true},
       {{"o1", 3, "reconciling", "upsert", "new-hash"}},
       "changed",
       "Local|delete_queued|3|3|r1/m-new|new-hash|-:-|tombstone",
       {"succeeded|-"}},
      {"a clean draft takes the remote revision",
       {.id = "d1"},
       {{"o0", 2, "succeeded", "upsert", "old-hash"}},
       "changed",
       "Remote|synced|3|3|r1/m-new|new-hash|-:-|live",
       {"succeeded|-"}},
      {"an unsynced local edit keeps both versions",
       {.id = "d1", .revision = 3, .synced = 2, .state = "queued"},
       {{"o1", 3, "prepared", "upsert", "local-hash"}, {"o0", 2, "superseded", "upsert", "new-hash"}},
       "changed",
       "Local|conflicted|3|2|r1/m-new|old-hash|local:content_changed|live",
       {"conflicted|GMAIL_DRAFT_REMOTE_CHANGED", "superseded|-"}},
      {"an older upload of the same content is no proof",
       {.id = "d1", .revision = 4, .synced = 2, .state = "queued"},
       {{"o1", 3, "succeeded", "upsert", "new-hash"}, {"o2", 4, "queued", "upsert", "local-hash"}},
       "changed",
       "Local|conflicted|4|2|r1/m-new|old-hash|local:content_changed|live",
       {"succeeded|-", "conflicted|GMAIL_DRAFT_REMOTE_CHANGED"}},
      {"a tombstone whose remote copy changed comes back",
       {.id = "d1", .revision = 3, .synced = 3, .state = "delete_queued", .tombstone = true},
       {{"o1", 3, "prepared", "delete", "none"}},
       "changed",
       "Remote|synced|4|4|r1/m-new|new-hash|-:-|live",
       {"superseded|-"}},
      {"found by Message-ID before it was linked",
       {.id = "d1", .provider_draft_id = std::nullopt, .remote_hash = std::nullopt, .revision = 1,
        .synced = std::nullopt, .state = "queued"},
       {{"o1", 1, "prepared", "upsert", "local-hash"}},
       "changed",
       "Local|conflicted|1|-|r1/m-new|-|local:content_changed|live",
       {"conflicted|GMAIL_DRAFT_REMOTE_CHANGED"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases share one database and reuse the id d1. Conflict copies that an earlier case
    // inserted are rows of the same table and go with them.
    exec("DELETE FROM composer_drafts; DELETE FROM draft_provider_ops; DELETE FROM draft_provider_scan_seen");
    draft(k.seed);
    for (const auto& [id, revision, stage_word, action, target] : k.ops) {
      op(id, k.seed.id, revision, stage_word, action, target);
    }
    // The remote version is the same in each case; only the seeded local side decides the result.
    EXPECT_EQ(ingest(remote()), k.result);
    EXPECT_EQ(row(k.seed.id), k.local_row);
    for (std::size_t i = 0; i < k.ops.size(); ++i) {
      EXPECT_EQ(stage(std::get<0>(k.ops[i])), k.op_stages[i]) << std::get<0>(k.ops[i]);
    }
    // Every case is recorded as seen by the generation.
    EXPECT_EQ(count("SELECT COUNT(*) FROM draft_provider_scan_seen WHERE provider_draft_id = 'r1' AND "
                    "remote_content_hash = 'new-hash'"),
              1);
  }
}

TEST_F(DraftImport, AConflictGroupHoldsOneRemoteVersion) {
  draft({.id = "d1", .revision = 3, .synced = 2, .state = "queued"});
  ASSERT_EQ(ingest(remote("h1")), "changed");
  // The group id comes from the local draft, the copy's id from the remote draft and the first
  // conflicting hash.
  const std::string group = provider_draft_digest("draft-conflict", {kAccount, "d1"});
  const std::string copy = provider_draft_digest("remote-conflict", {kAccount, "r1", "h1"});
  // The copy carries the message id but no provider draft id. The link to r1 stays with the local
  // row, so a lookup by draft id finds one row, not two.
  EXPECT_EQ(row(copy), "Remote|conflicted|1|-|-/m-new|h1|remote:content_changed|live");
  EXPECT_EQ(text("SELECT conflict_group_id FROM composer_drafts WHERE draft_id = '" + copy + "'"), group);
  // The same remote content again changes nothing.
  EXPECT_EQ(ingest(remote("h1")), "unchanged");
  // A second remote edit overwrites the group's remote copy.
  auto edited = remote("h2");
  edited.subject = "Remote again";
  EXPECT_EQ(ingest(edited), "changed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM composer_drafts WHERE conflict_group_id = '" + group +
                  "' AND conflict_role = 'remote'"),
            1);
  // The row is still found under the id made from h1 although it now holds h2, so the id must not
  // be read as the hash of the current content.
  EXPECT_EQ(row(copy), "Remote again|conflicted|1|-|-/m-new|h2|remote:content_changed|live");
  // The second remote edit leaves the local version as it was, with its text and its revisions.
  EXPECT_EQ(row("d1"), "Local|conflicted|3|2|r1/m-new|old-hash|local:content_changed|live");
}

TEST_F(DraftImport, AbsenceOfALinkedDraft) {
  struct Case {
    std::string name;
    SeedDraft seed;
    bool changed;
    std::string after;  // "gone" or the row
  };
  // The tombstone has an unsynced edit, revision 3 against 2, and is removed all the same: with
  // the remote copy gone there is nothing left to delete. The same revisions on a live draft are
  // kept, as removing it would lose the local edit.
  const std::vector<Case> cases = {
      {"synced and unchanged: removed", {.id = "d1"}, true, "gone"},
      {"a tombstone: the delete is complete",
       {.id = "d1", .revision = 3, .synced = 2, .state = "delete_queued", .tombstone = true},
       true,
       "gone"},
      {"changed here: kept as a conflict",
       {.id = "d1", .revision = 3, .synced = 2, .state = "queued"},
       true,
       "Local|conflicted|3|2|r1/m-old|old-hash|local:remote_deleted|live"},
      {"another draft id: nothing", {.id = "d1", .provider_draft_id = "r2"}, false,
       "Local|synced|2|2|r2/m-old|old-hash|-:-|live"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    exec("DELETE FROM composer_drafts; DELETE FROM draft_provider_ops");
    draft(k.seed);
    // Each case gets an operation, so a removal has to show that the draft's operations go with
    // it.
    op("o1", "d1", k.seed.revision, "prepared");
    auto changed = confirm_remote_absence_in_connection(c(), kAccount, "r1", kNow);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, k.changed);
    if (k.after == "gone") {
      EXPECT_EQ(count("SELECT COUNT(*) FROM composer_drafts"), 0);
      EXPECT_EQ(count("SELECT COUNT(*) FROM draft_provider_ops"), 0);
    } else {
      EXPECT_EQ(row("d1"), k.after);
    }
  }
  // The last case's row is still there. Its link is to r2, so the absence of r1 must not have put
  // it into a conflict group.
  EXPECT_EQ(text("SELECT conflict_group_id FROM composer_drafts WHERE draft_id = 'd1'"), "NULL");
  exec("DELETE FROM composer_drafts; DELETE FROM draft_provider_ops");
  // Seeds the locally changed case once more to check what row() leaves out: the conflict group
  // and the stage of the waiting operation.
  draft({.id = "d1", .revision = 3, .synced = 2, .state = "queued"});
  op("o1", "d1", 3, "prepared");
  ASSERT_TRUE(confirm_remote_absence_in_connection(c(), kAccount, "r1", kNow));
  EXPECT_EQ(text("SELECT conflict_group_id FROM composer_drafts WHERE draft_id = 'd1'"), "remote-deleted-d1");
  EXPECT_EQ(stage("o1"), "conflicted|GMAIL_DRAFT_REMOTE_DELETED");
}

TEST_F(DraftImport, MissingLinkedIdsAndTheUnchangedSkip) {
  draft({.id = "d1", .provider_draft_id = "r1"});
  draft({.id = "d2", .provider_draft_id = "r0"});
  draft({.id = "d3", .provider_draft_id = std::nullopt});
  // The synced revision stays at its default of 2, so this draft has an unsynced edit as well as
  // its conflict.
  draft({.id = "d4", .provider_draft_id = "r4", .revision = 3, .state = "conflicted"});
  exec("UPDATE composer_drafts SET conflict_group_id = 'g', conflict_role = 'local' WHERE draft_id = 'd4'");
  // Nothing has been seen in generation 1 yet, so each linked id is missing. The list is ordered
  // by provider id, not by insertion, and d3 is absent because it has no link.
  EXPECT_EQ(missing_linked_ids_in_connection(c(), kAccount, 1), (std::vector<std::string>{"r0", "r1", "r4"}));

  // The listed message id is the linked one: seen without a download.
  EXPECT_EQ(record_unchanged_in_connection(c(), kAccount, 1, "r1", "m-old", kNow), "old-hash");
  // A new message id, or a draft in a conflict, is fetched.
  EXPECT_EQ(record_unchanged_in_connection(c(), kAccount, 1, "r0", "m-new", kNow), std::nullopt);
  EXPECT_EQ(record_unchanged_in_connection(c(), kAccount, 1, "r4", "m-old", kNow), std::nullopt);
  // Only r1 was recorded as seen. The two refused ids stay in the list, so a refusal must be
  // followed by a fetch and ingest, or the drafts will look absent from Gmail.
  EXPECT_EQ(missing_linked_ids_in_connection(c(), kAccount, 1), (std::vector<std::string>{"r0", "r4"}));
}

}  // namespace
}  // namespace pimo::gmail_draft_import
