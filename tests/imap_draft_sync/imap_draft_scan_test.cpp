// The Drafts walk on the scripted transport, a migrated store and a manual
// clock: the walk's windows, checkpoints, retries and restarts, the import
// of remote drafts with its four outcomes, the settling of drafts whose copy
// is gone or whose mailbox generation changed, and the derived identifiers.
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/account_health.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/draft_mime.h"
#include "core/drafts.h"
#include "core/imap_draft_sync/remote_import.h"
#include "core/imap_draft_sync/scan.h"
#include "core/imap_draft_sync/scan_store.h"
#include "support/blob_fixture.h"
#include "support/imap_draft_transport_fake.h"
#include "support/imap_fakes.h"

namespace ids = pimo::imap_draft_sync;
namespace ic = pimo::imap_client;
using pimo::provider::ProviderKind;
using pimo::test::DraftOp;
using ScanResult = std::expected<ids::ImapDraftScanOutcome, std::string>;

namespace {

// The manual clock starts here, and seeded rows and expected retry times are written as offsets
// from it. A failure at the start with a one-minute pause therefore shows up as exactly 60000 in
// walk_state().
constexpr std::int64_t kScanStart = 1'800'000'000'000;
constexpr std::int64_t kScanMaxI64 = std::numeric_limits<std::int64_t>::max();
const std::string kScanAccount = "acct";

// Leaving message_id empty omits the header altogether, which is how a test gets a remote draft
// whose identifier the import has to derive from its position.
std::string scan_message(const std::string& subject, const std::string& body = "body\r\n",
                    const std::string& message_id = "") {
  std::string out;
  if (!message_id.empty()) out += "Message-ID: " + message_id + "\r\n";
  return out + "From: Me <me@example.com>\r\nTo: you@example.com\r\nSubject: " + subject +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// A source that cannot be read back: its attachment's base64 is broken.
std::string scan_undecodable(const std::string& message_id) {
  // The MIME structure around the attachment is well formed, so a failure points at the
  // attachment's data and not at the headers or the boundary.
  return "Message-ID: " + message_id +
         "\r\nSubject: b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nQR==\r\n--b1--\r\n";
}

// Uses the same function as production code, so a hash seeded here compares equal to the one
// stored after an import of the same bytes.
std::string scan_raw_hash(const std::string& bytes) { return pimo::draft_mime::provider_raw_hash(bytes); }

// A local draft as the tests seed it; linked to the Drafts mailbox when
// `uid` is set.
struct SeedDraft {
  // A uid left unset makes seed() write NULL into the whole provider link: account, mailbox, UID
  // validity, UID and both hashes.
  std::string id{};
  std::optional<std::uint32_t> uid{};
  // 7 is the generation the scripted mailbox reports unless a test changes it, so a seeded link is
  // current by default. Tests that need a stale link either move the mailbox to 8 or seed another
  // value here.
  std::uint32_t uid_validity = 7;
  // When this is empty on a linked draft, seed() stores a filler hash that matches no message, so
  // the remote copy never looks unchanged. Without a uid the bytes are ignored.
  std::string bytes{};  // the linked copy's bytes (its hash is the draft's remote hash)
  // Revision and synced together say whether there is unsent local work: 1 and 1 means the draft
  // matches its last upload, 2 and 1 means an edit is still waiting.
  std::int64_t revision = 1;
  std::optional<std::int64_t> synced = 1;
  std::string state = "synced";
  bool tombstone = false;
  std::string subject = "local";
  // Defaults to an address built from the draft's id, so two seeded drafts share a Message-ID only
  // when a test sets it on both.
  std::optional<std::string> message_id{};
};

// A transport that hands out proofs whose hash is not that of their bytes.
class WrongHashTransport final : public ids::ImapDraftTransport {
 public:
  // Keeps a reference and owns nothing, so the wrapped transport has to outlive this object.
  explicit WrongHashTransport(ids::ImapDraftTransport& inner) : inner_(inner) {}
  boost::asio::awaitable<ids::DraftResult<ids::DraftScanWindow>> scan_window(ids::ImapDraftAccess a, std::string m,
                                                                           std::uint32_t v, std::uint32_t f,
                                                                           std::uint32_t l) override {
    // The real window is fetched first and only its hashes are replaced. The bytes, the UIDs and
    // the covered range stay genuine, so a rejection can only come from comparing bytes with hash.
    // A failed window passes through untouched.
    auto window = co_await inner_.scan_window(std::move(a), std::move(m), v, f, l);
    if (window)
      for (auto& p : window->proofs) p.raw_hash = std::string(64, '0');
    co_return window;
  }
  // This and the remaining overrides forward unchanged, so the wrapped transport still records the
  // calls and plays its scripted failures.
  boost::asio::awaitable<ids::DraftResult<std::vector<ic::ImapDraftRemote>>> probe_message_id(
      ids::ImapDraftAccess a, std::string m, std::uint32_t v, std::uint32_t u, std::string id) override {
    return inner_.probe_message_id(std::move(a), std::move(m), v, u, std::move(id));
  }
  boost::asio::awaitable<ids::DraftWriteResult> append(ids::ImapDraftAccess a, std::string m, std::uint32_t v,
                                                       pimo::blob_store::StoredBlob s, std::string id,
                                                       std::string h) override {
    return inner_.append(std::move(a), std::move(m), v, std::move(s), std::move(id), std::move(h));
  }
  boost::asio::awaitable<ids::DraftWriteResult> remove(ids::ImapDraftAccess a, std::string m, std::uint32_t v,
                                                       std::uint32_t u, std::string id, std::string h) override {
    return inner_.remove(std::move(a), std::move(m), v, u, std::move(id), std::move(h));
  }
  boost::asio::awaitable<ids::DraftResult<std::optional<ids::DraftsMailboxInfo>>> inspect(ids::ImapDraftAccess a,
                                                                                         bool w) override {
    return inner_.inspect(std::move(a), w);
  }
  boost::asio::awaitable<ids::DraftResult<std::optional<ic::ImapDraftRemote>>> probe_uid(
      ids::ImapDraftAccess a, std::string m, std::uint32_t v, std::uint32_t u) override {
    return inner_.probe_uid(std::move(a), std::move(m), v, u);
  }

 private:
  ids::ImapDraftTransport& inner_;
};

// Every test gets its own store and scripted mailbox. Tests arrange the two sides with seed(),
// op() and add(), run passes with scan() or walk(), and then read the result back through SQL
// instead of through the code under test.
class ImapDraftScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PIMO_MAIL_DB_PATH", (store.dir() / "mail_cache.db").c_str(), 1);
    // The scan is called without a store or a database argument, so both have to be reachable
    // through process-wide settings before the first pass runs: the path in the environment above
    // and this default blob context.
    pimo::blob_store::set_default_context(store.ctx());
    store.now_ms = kScanStart;
  }
  // The default context is process-wide while the store belongs to this test. Clearing it here,
  // before the members are destroyed, keeps a later test from reaching a store that no longer
  // exists.
  void TearDown() override { pimo::blob_store::set_default_context(std::nullopt); }

  // Runs one pass of the coroutine to its end, which is at most one window or the closing step.
  // The outcome's first flag says that more passes are due, the second that drafts changed.
  ScanResult scan(ids::ImapDraftTransport* via = nullptr) {
    ids::ImapDraftTransport& t = via ? *via : transport;
    return pimo::test::run_io<ScanResult>(
        [&] { return ids::scan_drafts_mailbox(t, kScanAccount, ProviderKind::Custom, ids::ImapDraftAccess{}); });
  }
  // Passes until the walk has closed; the number of passes.
  int walk() {
    for (int passes = 1; passes < 100; ++passes) {
      auto r = scan();
      EXPECT_TRUE(r) << r.error();
      if (!r || !r->more_windows) return passes;
    }
    ADD_FAILURE() << "the walk never closed";
    return 0;
  }
  // The mailbox hands out its next UID and moves on by one. Passing `at` moves that counter first,
  // so add(m, 40) stores the message at UID 40 and the one after it would get 41.
  std::uint32_t add(const std::string& bytes, std::optional<std::uint32_t> at = std::nullopt) {
    if (at) transport.mailbox().uid_next = *at;
    return transport.add(bytes);
  }
  // Writes the row directly, so a test can start from states that would take many steps to reach
  // otherwise. The timestamps lie ten seconds before the scan's clock, which makes any later write
  // to the row visible in updated_at_ms.
  void seed(const SeedDraft& d) {
    const bool linked = d.uid.has_value();
    // An unset hash and the filler used further down are kept apart: unset means the test gave no
    // bytes, and the filler then goes in only if the draft is linked.
    const auto hash = d.bytes.empty() ? std::optional<std::string>() : std::optional(scan_raw_hash(d.bytes));
    auto c = conn();
    auto done = c->execute(
        "INSERT INTO composer_drafts (draft_id, account_id, subject, created_at_ms, updated_at_ms, local_revision, "
        "last_synced_local_revision, sync_state, rfc_message_id, deleted_at_ms, provider_kind, provider_account_id, "
        "provider_mailbox, provider_uid_validity, provider_uid, provider_identity_hash, remote_content_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, 'custom', ?10, ?11, ?12, ?13, ?14, ?14)",
        d.id, kScanAccount, d.subject, kScanStart - 10'000, d.revision, d.synced, d.state,
        d.message_id.value_or("<" + d.id + "@drafts.pimo.invalid>"),
        d.tombstone ? std::optional<std::int64_t>(kScanStart - 5'000) : std::nullopt,
        linked ? std::optional(kScanAccount) : std::nullopt, linked ? std::optional<std::string>("Drafts") : std::nullopt,
        linked ? std::optional<std::int64_t>(d.uid_validity) : std::nullopt,
        linked ? std::optional<std::int64_t>(*d.uid) : std::nullopt, linked ? hash.value_or(std::string(64, 'e')) : std::optional<std::string>());
    ASSERT_TRUE(done) << done.error().text();
  }
  // Only the stage matters to these tests. It decides whether the operation holds the scan back,
  // counts as unsettled local work, or is left alone, and the other columns are fixed values.
  void op(const std::string& op_id, const std::string& draft_id, const std::string& stage) {
    auto c = conn();
    auto done = c->execute(
        "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
        "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) "
        "VALUES (?1, ?2, ?3, 'upsert', 1, 'content', '<m@x>', ?4, ?5, ?5, 'custom')",
        op_id, draft_id, kScanAccount, stage, kScanStart - 1'000);
    ASSERT_TRUE(done) << done.error().text();
  }
  pimo::db::PooledConn conn() {
    auto c = pimo::db::conn();
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  // In SQLite, joining text to NULL with || gives NULL for the whole expression. Queries over
  // columns that may be unset therefore wrap them in COALESCE, or one empty column would turn the
  // entire result into "NULL".
  std::string text(const std::string& sql) {
    auto c = conn();
    auto v = c->query_optional_text(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text()) << "\n" << sql;
    return v && *v ? **v : "NULL";
  }
  // Returns -1 on a failed query, a value that no count or timestamp expected here can equal, so
  // the caller's own comparison fails too.
  std::int64_t number(const std::string& sql) {
    auto c = conn();
    auto v = c->query_int64(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text()) << "\n" << sql;
    return v ? *v : -1;
  }
  std::string draft(const std::string& id, const std::string& columns) {
    return text("SELECT " + columns + " FROM composer_drafts WHERE draft_id = '" + id + "'");
  }
  // Packs the walk into one line: generation, UID validity, high-water UID, next UID, status,
  // delay until the next attempt, failure code. For example, "1|7|4|1|running|60000|X" is the
  // first walk of generation 7, still to read UIDs 1 to 4, paused for a minute after failure X. An
  // open walk whose next UID is past the high-water UID has only its closing step left.
  std::string walk_state() {
    return text(
        "SELECT generation || '|' || uid_validity || '|' || high_water_uid || '|' || next_uid || '|' || status || '|' "
        "|| COALESCE(next_attempt_at_ms - " + std::to_string(kScanStart) + ", '-') || '|' || "
        "COALESCE(last_failure_code, '-') FROM imap_draft_scan_state WHERE account_id = 'acct'");
  }
  // Shows what the account reports to the rest of the program, as status and error. "none" stands
  // for an account without any snapshot, which differs from "-", a snapshot with the field unset.
  std::string health() {
    auto s = pimo::account_health::snapshot_one(kScanAccount);
    if (!s) return "none";
    return s->draft_sync_status.value_or("-") + "|" + s->draft_sync_error.value_or("-");
  }

  // Has to be declared before the transport, which is built from this store's context. Members are
  // also destroyed in reverse order, so the transport goes first.
  pimo::test::BlobFixture store{true};
  pimo::test::ScriptedImapDraftTransport transport{store.ctx()};
};

TEST(ImapDraftIdentifiers, DigestSeparatesEveryPart) {
  // The digest over the tag, the label and each part behind a zero byte.
  auto by_hand = [](std::string_view bytes) {
    // Hashes the bytes independently of import_digest_id, so the test fixes the exact input
    // layout. A change to that layout would give already imported drafts new identifiers, and the
    // next walk would no longer recognise them by id.
    pimo::blob_store::Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.hex();
  };
  using namespace std::string_literals;
  // The s suffix is required: a plain literal converted to a string view would stop at the first
  // zero byte. The parts also start with letters on purpose, since a digit from 0 to 7 right after
  // \0 would be read as part of the octal escape.
  EXPECT_EQ(ids::import_digest_id("remote-imap-draft", {"a", "bc"}),
            "remote-imap-draft-" + by_hand("pimo-imap-draft-import-v1\0remote-imap-draft\0a\0bc"s));
  EXPECT_EQ(ids::import_digest_id("remote-imap-draft", {"a", "bc"}), ids::import_digest_id("remote-imap-draft", {"a", "bc"}));
  // Without separators both inputs would hash as "abc". With them they are "a\0bc" and "ab\0c".
  EXPECT_NE(ids::import_digest_id("remote-imap-draft", {"a", "bc"}), ids::import_digest_id("remote-imap-draft", {"ab", "c"}));
  EXPECT_NE(ids::import_digest_id("imap-draft", {"a"}), ids::import_digest_id("remote-imap-draft", {"a"}));
  // The identifier depends on mailbox, generation and UID alone, so importing the same position
  // again yields the same Message-ID.
  EXPECT_EQ(ids::synthetic_message_id("Drafts", 7, 3),
            "<" + ids::import_digest_id("imap-draft", {"Drafts", "7", "3"}) + "@drafts.pimo.invalid>");
}

TEST_F(ImapDraftScan, FirstWalkImportsEveryDraftAndClosesIdle) {
  // UIDs 3 and 40 leave gaps, and the next UID of 50 below leaves an empty tail. The window still
  // has to run to 49, one below the next UID, and not stop at the last message.
  const auto with_id = add(scan_message("hello", "first body\r\n", "<a@elsewhere.test>"), 3);
  const auto without_id = add(scan_message("no id"), 40);
  transport.mailbox().uid_next = 50;

  auto first = scan();
  ASSERT_TRUE(first) << first.error();
  // More passes are due although this window already reached the high-water UID: closing the walk
  // is a pass of its own.
  EXPECT_EQ(*first, (ids::ImapDraftScanOutcome{true, true}));
  const auto calls = transport.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, DraftOp::Inspect);
  // A scan only reads, so it must not ask for a mailbox that can be written to.
  EXPECT_FALSE(calls[0].writable);
  EXPECT_EQ(calls[1].first_uid, 1u);
  EXPECT_EQ(calls[1].last_uid, 49u);
  EXPECT_EQ(health(), "running|-");

  // Spells out the parts behind a remote draft's id: account, mailbox, UID validity and UID. The
  // id follows from the position alone, not from the message's content.
  const auto id = "remote-imap-draft-" +
                  pimo::blob_store::tagged_digest_hex("pimo-imap-draft-import-v1",
                                                      {"remote-imap-draft", kScanAccount, "Drafts", "7", std::to_string(with_id)});
  // Both revisions are 1, so a fresh import counts as fully synchronised and gives the upload side
  // nothing to send.
  EXPECT_EQ(draft(id, "sync_state || '|' || subject || '|' || body_text || '|' || provider_mailbox || '|' || "
                      "provider_uid || '|' || rfc_message_id || '|' || local_revision || '|' || "
                      "last_synced_local_revision || '|' || provider_kind"),
            "synced|hello|first body\r\n|Drafts|3|<a@elsewhere.test>|1|1|custom");
  EXPECT_EQ(draft(id, "remote_content_hash"), scan_raw_hash(*transport.bytes_at(with_id)));
  // This message has no Message-ID of its own, so the one derived from its position is stored.
  EXPECT_EQ(draft(ids::remote_draft_id(kScanAccount, "Drafts", 7, without_id), "rfc_message_id"),
            ids::synthetic_message_id("Drafts", 7, without_id));
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen WHERE generation = 1"), 2);
  // The next UID, 50, is now past the high-water UID, 49, which is what sends the following pass
  // to the closing step.
  EXPECT_EQ(walk_state(), "1|7|49|50|running|-|-");

  auto closing = scan();
  ASSERT_TRUE(closing) << closing.error();
  EXPECT_EQ(*closing, (ids::ImapDraftScanOutcome{false, false}));
  EXPECT_EQ(walk_state(), "1|7|49|50|idle|-|-");
  EXPECT_EQ(health(), "idle|-");
  EXPECT_EQ(transport.count(DraftOp::ScanWindow), 1u);
  // Both linked drafts were seen in the window, so the closing step has no absence to prove and
  // asks the server for no single UID.
  EXPECT_EQ(transport.count(DraftOp::ProbeUid), 0u);
}

TEST_F(ImapDraftScan, WindowsFollowTheDraftsNotTheUidSpan) {
  // 20 drafts spread over 400 UIDs: two windows and the closing step.
  for (std::uint32_t i = 0; i < 20; ++i) add(scan_message("d" + std::to_string(i)), 5 + i * 20);
  // The drafts sit at UIDs 5, 25, and so on up to 385. The first request spans 1 to 385 but is
  // answered only up to UID 305, the sixteenth draft. The second starts at 306 and brings the last
  // four, and the third pass closes.
  EXPECT_EQ(walk(), 3);
  const auto calls = transport.calls();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  for (const auto& c : calls)
    if (c.op == DraftOp::ScanWindow) windows.emplace_back(c.first_uid, c.last_uid);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {{1, 385}, {306, 385}};
  EXPECT_EQ(windows, want);
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE sync_state = 'synced'"), 20);

  // A later walk of the unchanged mailbox changes nothing.
  const auto before = text("SELECT group_concat(draft_id || ':' || local_revision || ':' || updated_at_ms) FROM "
                           "(SELECT * FROM composer_drafts ORDER BY draft_id)");
  // A completed walk rests for a minute. Without moving the clock the passes below would do
  // nothing and the comparison would hold for the wrong reason.
  store.now_ms = kScanStart + 60'000;
  for (int pass = 0; pass < 3; ++pass) {
    auto r = scan();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->drafts_changed);
  }
  // Generation 2 shows that a second walk really ran from start to end.
  EXPECT_EQ(walk_state(), "2|7|385|386|idle|-|-");
  EXPECT_EQ(text("SELECT group_concat(draft_id || ':' || local_revision || ':' || updated_at_ms) FROM "
                 "(SELECT * FROM composer_drafts ORDER BY draft_id)"),
            before);
  // Evidence belongs to one generation. Once the second walk has closed, the rows of the first are
  // gone, so an old sighting cannot vouch for a message that has since been removed.
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen WHERE generation = 2"), 20);
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen WHERE generation = 1"), 0);
}

TEST_F(ImapDraftScan, UnchangedPositionIsNotParsedAgain) {
  // The linked copy's bytes cannot be read back, but the position already
  // holds exactly them: the walk refreshes the link without parsing.
  const auto bytes = scan_undecodable("<u@x.test>");
  const auto uid = add(bytes);
  // The seeded hash is that of the very bytes in the mailbox, and this match is what lets the walk
  // skip the parser. With any other hash the pass would fail on the broken attachment.
  seed({.id = "local", .uid = uid, .bytes = bytes});
  EXPECT_EQ(walk(), 2);
  // The subject is still the seeded one and not the "b" of the message, so nothing was taken from
  // the remote source.
  EXPECT_EQ(draft("local", "sync_state || '|' || local_revision || '|' || subject"), "synced|1|local");
  // The position is still recorded as seen. Otherwise the closing step would have to probe for a
  // draft that was there all along.
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen WHERE uid = " + std::to_string(uid)), 1);
}

TEST_F(ImapDraftScan, EmptyMailboxGoesStraightToTheClosingStep) {
  // A next UID of 1 gives a high-water UID of 0. The walk starts at UID 1, already past it, so one
  // pass both opens and closes it.
  transport.mailbox().uid_next = 1;
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ids::ImapDraftScanOutcome{false, false}));
  EXPECT_EQ(transport.count(DraftOp::ScanWindow), 0u);
  EXPECT_EQ(walk_state(), "1|7|0|1|idle|-|-");
}

TEST_F(ImapDraftScan, WindowEndNearTheLargestUidNeverWraps) {
  // The row is planted by hand because a real walk would need billions of UIDs to get here. Five
  // UIDs remain, 4294967290 to 4294967294, so adding any larger window width to the start in 32
  // bits would wrap round to a small number.
  auto c = conn();
  ASSERT_TRUE(c->execute(
      "INSERT INTO imap_draft_scan_state (account_id, provider_kind, generation, mailbox, uid_validity, "
      "high_water_uid, next_uid, status, started_at_ms, updated_at_ms) "
      "VALUES ('acct', 'custom', 3, 'Drafts', 7, 4294967294, 4294967290, 'running', ?1, ?1)",
      kScanStart));
  transport.mailbox().uid_next = 4294967295u;
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->more_windows);
  const auto calls = transport.calls();
  ASSERT_EQ(calls.back().op, DraftOp::ScanWindow);
  EXPECT_EQ(calls.back().first_uid, 4294967290u);
  EXPECT_EQ(calls.back().last_uid, 4294967294u);
  // The next UID becomes 4294967295, the largest 32-bit value, and still fits. The generation
  // stays 3 because a running walk of the same mailbox generation is resumed, not restarted.
  EXPECT_EQ(walk_state(), "3|7|4294967294|4294967295|running|-|-");
}

TEST_F(ImapDraftScan, FailedWindowPausesTheWalkForAMinute) {
  add(scan_message("x"), 4);
  // The failure is used up by one call, so the retry at the end of the test meets a working
  // transport.
  transport.fail_next(DraftOp::ScanWindow, {{"draft UID window connection lost", ic::ImapErrorKind::Network}});
  auto failed = scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "read IMAP Draft UID window: draft UID window connection lost");
  // The next UID is still 1: a failed window moves no checkpoint, and the retry reads the same
  // range again.
  EXPECT_EQ(walk_state(), "1|7|4|1|running|60000|IMAP_DRAFT_SCAN_NETWORK_FAILED");
  EXPECT_EQ(health(), "running|IMAP_DRAFT_SCAN_NETWORK_FAILED");

  const auto calls = transport.calls().size();
  // One millisecond early the pass succeeds but does nothing, and makes no network call either.
  // The limit itself, 60,000 ms, already counts as due.
  store.now_ms = kScanStart + 59'999;
  auto early = scan();
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ(*early, (ids::ImapDraftScanOutcome{false, false}));
  EXPECT_EQ(transport.calls().size(), calls);

  store.now_ms = kScanStart + 60'000;
  auto retried = scan();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, (ids::ImapDraftScanOutcome{true, true}));
  EXPECT_EQ(transport.calls().back().first_uid, 1u);
  // Success advances the checkpoint and also clears the retry time and the failure code.
  EXPECT_EQ(walk_state(), "1|7|4|5|running|-|-");
}

TEST_F(ImapDraftScan, UndecodableRemoteIsRecordedOnTheWalk) {
  add(scan_undecodable("<bad@x.test>"));
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "decode IMAP remote draft: IMAP_DRAFT_ATTACHMENT_DECODE_FAILED");
  // The next UID stays at 1, so the unreadable message is met again after the pause and is not
  // skipped.
  EXPECT_EQ(walk_state(), "1|7|1|1|running|60000|IMAP_DRAFT_ATTACHMENT_DECODE_FAILED");
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts"), 0);
}

TEST_F(ImapDraftScan, SourceNotMatchingItsProofIsNeverWritten) {
  add(scan_message("forged"));
  WrongHashTransport forged(transport);
  auto r = scan(&forged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "decode IMAP remote draft: IMAP_DRAFT_RAW_HASH_MISMATCH");
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts"), 0);
  // No sighting is stored either. Evidence is recorded only for a position whose source was
  // accepted.
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen"), 0);
  EXPECT_EQ(health(), "running|IMAP_DRAFT_RAW_HASH_MISMATCH");
}

TEST_F(ImapDraftScan, CompletedWalkRestartsAfterAMinute) {
  add(scan_message("x"));
  EXPECT_EQ(walk(), 2);
  // Read from the row and not assumed, so the one-minute limit is measured from the moment the
  // walk actually recorded.
  const auto completed = number("SELECT completed_at_ms FROM imap_draft_scan_state");
  const auto calls = transport.calls().size();

  store.now_ms = completed + 59'999;
  auto held = scan();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(transport.calls().size(), calls);  // not even inspected

  // The ensure step on its own: 59,999 ms after completion nothing, 60,000
  // ms after a new walk.
  const ids::DraftsMailboxInfo info{"Drafts", 7, 2, true};
  auto c = conn();
  // An empty result means that no walk is due. It is not an error, so both layers have to be
  // checked separately.
  auto none = ids::ensure_imap_scan_in_connection(*c, kScanAccount, ProviderKind::Custom, info, completed + 59'999);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  auto again = ids::ensure_imap_scan_in_connection(*c, kScanAccount, ProviderKind::Custom, info, completed + 60'000);
  ASSERT_TRUE(again) << again.error();
  // Generation 2 starts again at UID 1, and its high-water UID is also 1, one below the next UID
  // of 2 given in info.
  EXPECT_EQ(*again, (ids::ImapDraftScan{"Drafts", 2, 7, 1, 1}));
}

TEST_F(ImapDraftScan, StaleWalkCannotCheckpointOrComplete) {
  auto c = conn();
  auto old = ids::ensure_imap_scan_in_connection(*c, kScanAccount, ProviderKind::Custom, {"Drafts", 7, 30, true}, kScanStart);
  ASSERT_TRUE(old && *old);
  // The UID validity changed from 7 to 8, so the running walk is replaced at once, without waiting
  // for the one-minute rest. The `old` handle now names a generation that has been superseded.
  auto renewed =
      ids::ensure_imap_scan_in_connection(*c, kScanAccount, ProviderKind::Custom, {"Drafts", 8, 30, true}, kScanStart + 1);
  ASSERT_TRUE(renewed && *renewed);
  EXPECT_EQ((*renewed)->generation, 2);
  // This link belongs to yet another generation, 9, so a closing step would mark the draft as
  // conflicted. It staying "synced" below shows that the stale completion was refused before it
  // settled anything.
  seed({.id = "linked", .uid = 3, .uid_validity = 9});

  auto checkpoint = ids::checkpoint_imap_scan_window(*c, kScanAccount, **old, 17, kScanStart + 2);
  ASSERT_FALSE(checkpoint);
  EXPECT_EQ(checkpoint.error(), "IMAP draft scan generation changed before checkpoint");
  auto finish = ids::finish_imap_scan_in_connection(*c, kScanAccount, ProviderKind::Custom, **old, kScanStart + 2);
  ASSERT_FALSE(finish);
  EXPECT_EQ(finish.error(), "IMAP draft scan generation changed before completion");
  EXPECT_EQ(draft("linked", "sync_state || '|' || COALESCE(conflict_kind, '-')"), "synced|-");
  // The renewed walk is untouched: its next UID is still 1, although the stale walk tried to move
  // it.
  EXPECT_EQ(walk_state(), "2|8|29|1|running|-|-");
}

TEST_F(ImapDraftScan, RecreatedMailboxKeepsEveryLocalDraft) {
  seed({.id = "old1", .uid = 1});
  // Covers a draft with an unsent edit next to a fully synchronised one. Neither may be deleted,
  // because the old UIDs prove nothing about the new mailbox generation.
  seed({.id = "old2", .uid = 2, .revision = 3, .synced = 2, .state = "queued"});
  transport.mailbox().uid_validity = 8;
  add(scan_message("new copy"));
  EXPECT_EQ(walk(), 2);
  EXPECT_EQ(walk_state(), "1|8|1|2|idle|-|-");
  // The group id is built from the draft's own id, so each draft forms its own group, with no
  // remote counterpart in it.
  for (const std::string id : {"old1", "old2"}) {
    EXPECT_EQ(draft(id, "sync_state || '|' || conflict_kind || '|' || conflict_group_id || '|' || conflict_role"),
              "conflicted|mailbox_generation_changed|imap-generation-" + id + "|local");
  }
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts"), 3);
}

TEST_F(ImapDraftScan, RelinksAnUnchangedDraftAfterUidValidityChange) {
  const auto bytes = scan_message("same", "body\r\n", "<same@x.test>");
  // Both the Message-ID and the byte hash match the copy in the new generation. The
  // recreated-mailbox test above has neither, which is why its drafts become conflicts while this
  // one is linked again.
  seed({.id = "kept", .uid = 5, .bytes = bytes, .message_id = "<same@x.test>"});
  transport.mailbox().uid_validity = 8;
  const auto uid = add(bytes);
  EXPECT_EQ(walk(), 2);
  // Only the link moves, from generation 7, UID 5 to generation 8 and the new UID. The revision
  // stays 1, since the content did not change.
  EXPECT_EQ(draft("kept", "sync_state || '|' || provider_uid_validity || '|' || provider_uid || '|' || "
                          "COALESCE(conflict_kind, '-') || '|' || local_revision"),
            "synced|8|" + std::to_string(uid) + "|-|1");
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts"), 1);
}

TEST_F(ImapDraftScan, TwoDraftsClaimingOneRemoteAreAmbiguous) {
  const auto bytes = scan_message("same", "body\r\n", "<same@x.test>");
  seed({.id = "a", .uid = 5, .bytes = bytes, .message_id = "<same@x.test>"});
  // Two rows match the same remote copy equally well. Picking one would be a guess, so the pass
  // fails and both keep their old link in generation 7.
  seed({.id = "b", .uid = 6, .bytes = bytes, .message_id = "<same@x.test>"});
  transport.mailbox().uid_validity = 8;
  add(bytes);
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "IMAP_DRAFT_MESSAGE_ID_AMBIGUOUS");
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE provider_uid_validity = 7"), 2);
  // The checkpoint has not moved, but unlike a network or decode failure this refusal leaves
  // neither a retry time nor a failure code on the walk.
  EXPECT_EQ(walk_state(), "1|8|1|1|running|-|-");
}

TEST_F(ImapDraftScan, ChangedRemoteNextToLocalWorkKeepsBothSides) {
  struct Case {
    const char* name;
    SeedDraft local;
    const char* op_stage;
  };
  // Four kinds of local work that a remote change must not overwrite. In the last two the draft
  // row itself looks synchronised, and only the operation's stage shows that something is
  // unfinished.
  const std::vector<Case> cases = {
      {"tombstone", {.tombstone = true}, nullptr},
      {"unsynchronised edit", {.revision = 2, .synced = 1, .state = "queued"}, nullptr},
      {"failed operation", {}, "permanent_failure"},
      {"conflicted operation", {}, "conflicted"},
  };
  std::uint32_t uid = 1;
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.local.id = std::string("local-") + std::to_string(uid);
    c.local.uid = uid;
    c.local.bytes = scan_message("before");
    seed(c.local);
    if (c.op_stage) op("op-" + std::to_string(uid), c.local.id, c.op_stage);
    // Puts the changed message at exactly the UID the draft is linked to, so the walk sees new
    // content at a known position and not a new draft.
    transport.mailbox().uid_next = uid;
    const auto changed = scan_message("edited elsewhere " + std::to_string(uid));
    transport.add(changed);
    ++uid;
  }
  EXPECT_EQ(walk(), 2);
  for (std::uint32_t u = 1; u < uid; ++u) {
    const auto id = "local-" + std::to_string(u);
    SCOPED_TRACE(id);
    const auto group = ids::conflict_group_id(kScanAccount, id);
    // The local side keeps its own subject but takes over the hash of the new remote bytes, so it
    // records which remote version it conflicts with.
    EXPECT_EQ(draft(id, "sync_state || '|' || conflict_kind || '|' || conflict_role || '|' || subject || '|' || "
                        "conflict_group_id || '|' || remote_content_hash"),
              "conflicted|content_changed|local|local|" + group + "|" + scan_raw_hash(*transport.bytes_at(u)));
    // The id includes the content hash, so a different later edit at the same UID would get an id
    // of its own.
    const auto remote = ids::remote_conflict_id(kScanAccount, "Drafts", 7, u, scan_raw_hash(*transport.bytes_at(u)));
    EXPECT_TRUE(remote.starts_with("remote-imap-conflict-"));
    // The remote side joins the same conflict group but carries no mailbox link, so the two rows
    // do not both claim the position.
    EXPECT_EQ(draft(remote, "sync_state || '|' || conflict_role || '|' || subject || '|' || conflict_group_id || '|' "
                            "|| COALESCE(provider_mailbox, '-')"),
              "conflicted|remote|edited elsewhere " + std::to_string(u) + "|" + group + "|-");
  }
  EXPECT_EQ(draft("local-1", "deleted_at_ms IS NOT NULL"), "1");
  // The operations keep their stage and gain no failure code: the conflict is recorded on the
  // drafts alone.
  EXPECT_EQ(text("SELECT group_concat(stage || ':' || COALESCE(last_failure_code, '-')) FROM draft_provider_ops"),
            "permanent_failure:-,conflicted:-");
}

TEST_F(ImapDraftScan, CleanDraftTakesTheRemoteWithItsRevisionSaturated) {
  // Both revisions are the largest 64-bit value, so the draft counts as synchronised and may take
  // the remote content. Adding one to the revision would overflow, so it has to stay where it is.
  seed({.id = "top", .uid = 1, .bytes = scan_message("before"), .revision = kScanMaxI64, .synced = kScanMaxI64});
  transport.add(scan_message("after", "new body\r\n"));
  EXPECT_EQ(walk(), 2);
  EXPECT_EQ(draft("top", "sync_state || '|' || subject || '|' || body_text || '|' || local_revision || '|' || "
                         "last_synced_local_revision || '|' || COALESCE(conflict_kind, '-')"),
            "synced|after|new body\r\n|" + std::to_string(kScanMaxI64) + "|" + std::to_string(kScanMaxI64) + "|-");
}

TEST_F(ImapDraftScan, ProvenAbsenceSettlesEachLinkedDraft) {
  seed({.id = "clean", .uid = 2});
  seed({.id = "edited", .uid = 3, .revision = 2, .synced = 1, .state = "queued"});
  seed({.id = "tombstone", .uid = 4, .state = "delete_queued", .tombstone = true});
  seed({.id = "above", .uid = 9});  // appended after this walk began
  op("op-edited", "edited", "permanent_failure");
  // The high-water UID becomes 5. Drafts linked at 2, 3 and 4 lie inside the walk's range and the
  // one at 9 lies outside, so the walk can say nothing about that one.
  transport.mailbox().uid_next = 6;
  auto window = scan();
  ASSERT_TRUE(window) << window.error();
  auto closing = scan();
  ASSERT_TRUE(closing) << closing.error();
  EXPECT_EQ(*closing, (ids::ImapDraftScanOutcome{false, true}));

  std::vector<std::uint32_t> probed;
  for (const auto& c : transport.calls())
    if (c.op == DraftOp::ProbeUid) probed.push_back(c.uid);
  // Not being seen in a window is not enough to settle a draft. The closing step asks for each
  // missing UID by itself, and it leaves 9 out.
  EXPECT_EQ(probed, (std::vector<std::uint32_t>{2, 3, 4}));
  // The synchronised draft and the tombstone are removed, since nothing local would be lost. The
  // edited one still holds unsent work and stays as a conflict.
  EXPECT_EQ(text("SELECT group_concat(draft_id) FROM (SELECT draft_id FROM composer_drafts ORDER BY draft_id)"),
            "above,edited");
  EXPECT_EQ(draft("edited", "sync_state || '|' || conflict_kind || '|' || conflict_group_id || '|' || conflict_role"),
            "conflicted|remote_deleted|remote-deleted-edited|local");
  EXPECT_EQ(text("SELECT stage FROM draft_provider_ops WHERE op_id = 'op-edited'"), "permanent_failure");
}

TEST_F(ImapDraftScan, ProbeFindingTheMessageImportsIt) {
  const auto bytes = scan_message("still here");
  transport.mailbox().uid_next = 3;
  transport.add(bytes);
  seed({.id = "linked", .uid = 3, .bytes = bytes});
  // The walk's window ends at UID 2, so UID 3 is missing from its evidence;
  // move the high-water mark over it as a walk begun later would.
  auto c = conn();
  ASSERT_TRUE(c->execute(
      "INSERT INTO imap_draft_scan_state (account_id, provider_kind, generation, mailbox, uid_validity, "
      "high_water_uid, next_uid, status, started_at_ms, updated_at_ms) "
      "VALUES ('acct', 'custom', 1, 'Drafts', 7, 3, 4, 'running', ?1, ?1)",
      kScanStart));
  // The planted walk is already past its high-water UID, 4 against 3, so this pass goes to the
  // closing step without reading a window.
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(transport.count(DraftOp::ProbeUid), 1u);
  EXPECT_EQ(draft("linked", "sync_state"), "synced");
  // The probe's answer counts as a sighting just like a window's would, so the draft is not
  // settled as missing.
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_scan_seen WHERE uid = 3"), 1);
}

TEST_F(ImapDraftScan, FailedProbePausesTheWalk) {
  seed({.id = "gone", .uid = 2});
  transport.mailbox().uid_next = 5;
  // The first pass reads the empty window 1 to 4, which leaves the closing step, and with it the
  // probe, for the next one.
  ASSERT_TRUE(scan());
  transport.fail_next(DraftOp::ProbeUid, {{"draft UID proof connection lost", ic::ImapErrorKind::Network}});
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "prove missing IMAP draft UID: draft UID proof connection lost");
  EXPECT_EQ(walk_state(), "1|7|4|5|running|60000|IMAP_DRAFT_SCAN_NETWORK_FAILED");
  EXPECT_EQ(health(), "running|IMAP_DRAFT_SCAN_NETWORK_FAILED");
  // A probe that fails proves nothing, so the draft is kept as it was. The walk stays at UID 5 and
  // tries the closing step again after the pause.
  EXPECT_EQ(draft("gone", "sync_state"), "synced");
}

TEST_F(ImapDraftScan, MissingMailboxRetainsLinkedDrafts) {
  seed({.id = "linked", .uid = 2});
  transport.mailbox().exists = false;
  // Includes updated_at_ms, so even a write that stored identical values would be noticed.
  const auto before = draft("linked", "sync_state || '|' || updated_at_ms || '|' || provider_uid");
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "IMAP Drafts mailbox disappeared; linked drafts were retained");
  EXPECT_EQ(draft("linked", "sync_state || '|' || updated_at_ms || '|' || provider_uid"), before);
  // There is no walk to pause yet, so the retry time is kept in a table of its own for
  // inspections.
  EXPECT_EQ(text("SELECT (next_attempt_at_ms - updated_at_ms) || '|' || last_failure_code FROM "
                 "imap_draft_inspection_state"),
            "60000|IMAP_DRAFT_MAILBOX_MISSING");
  EXPECT_EQ(health(), "running|IMAP_DRAFT_MAILBOX_MISSING");

  // Within the minute nothing is inspected; once the mailbox is back the
  // cooldown goes.
  const auto calls = transport.calls().size();
  ASSERT_TRUE(scan());
  EXPECT_EQ(transport.calls().size(), calls);
  transport.mailbox().exists = true;
  store.now_ms = kScanStart + 60'000;
  ASSERT_TRUE(scan());
  // A successful inspection deletes the row, so an old failure cannot delay a later scan.
  EXPECT_EQ(number("SELECT count(*) FROM imap_draft_inspection_state"), 0);
}

TEST_F(ImapDraftScan, NoMailboxAndNothingLinkedIsIdle) {
  transport.mailbox().exists = false;
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ids::ImapDraftScanOutcome{false, false}));
  EXPECT_EQ(health(), "idle|-");
  // The "-" shows that the inspection was recorded without a failure. With no linked draft to
  // protect, a missing mailbox is a normal state and not an error.
  EXPECT_EQ(text("SELECT COALESCE(last_failure_code, '-') FROM imap_draft_inspection_state"), "-");
}

TEST_F(ImapDraftScan, InspectionFailureDefersWithItsCode) {
  // Two kinds share one code: denied credentials and disabled IMAP access both end in
  // IMAP_DRAFT_AUTH_REQUIRED. The codes are stored in the database and shown through account
  // health, so they are compared as exact text.
  const std::vector<std::pair<ic::ImapErrorKind, std::string>> table = {
      {ic::ImapErrorKind::Network, "IMAP_DRAFT_SCAN_NETWORK_FAILED"},
      {ic::ImapErrorKind::AuthDenied, "IMAP_DRAFT_AUTH_REQUIRED"},
      {ic::ImapErrorKind::IncompleteSnapshot, "IMAP_DRAFT_SCAN_INCOMPLETE"},
      {ic::ImapErrorKind::Protocol, "IMAP_DRAFT_SCAN_PROTOCOL_FAILED"},
      {ic::ImapErrorKind::TargetChanged, "IMAP_DRAFT_MAILBOX_GENERATION_CHANGED"},
      {ic::ImapErrorKind::UnsupportedMutation, "IMAP_DRAFT_UIDPLUS_REQUIRED"},
      {ic::ImapErrorKind::LocalStorage, "IMAP_DRAFT_LOCAL_STORAGE_FAILED"},
      {ic::ImapErrorKind::ImapDisabled, "IMAP_DRAFT_AUTH_REQUIRED"},
  };
  for (const auto& [kind, code] : table) EXPECT_EQ(ids::scan_failure_code(kind), code);

  transport.fail_next(DraftOp::Inspect, {{"LIST during draft inspection failed", ic::ImapErrorKind::Protocol}});
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "inspect IMAP Drafts mailbox: LIST during draft inspection failed");
  EXPECT_EQ(text("SELECT (next_attempt_at_ms - " + std::to_string(kScanStart) + ") || '|' || last_failure_code FROM "
                 "imap_draft_inspection_state"),
            "60000|IMAP_DRAFT_SCAN_PROTOCOL_FAILED");
}

TEST_F(ImapDraftScan, UnsettledOperationHoldsTheScanBack) {
  seed({.id = "d", .state = "queued"});
  // An operation in this stage may still change the mailbox, so the pass ends before even the
  // inspection. The permanent_failure and conflicted stages used in other tests do not hold it
  // back.
  op("op", "d", "provider_submitting");
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ids::ImapDraftScanOutcome{false, false}));
  EXPECT_EQ(transport.calls().size(), 0u);
}

TEST_F(ImapDraftScan, SenderIdentityByTrimmedCaseFoldedAddress) {
  auto c = conn();
  // The rows below repeat addresses within one account, so the index on them is dropped before
  // they are inserted.
  ASSERT_TRUE(c->exec("DROP INDEX idx_account_identities_email"));
  auto identity = [&](const std::string& id, const std::string& account, const std::string& email, int primary,
                      int compose) {
    auto done = c->execute(
        "INSERT INTO account_identities (identity_id, account_id, email, is_primary, is_default_compose, "
        "created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1)",
        id, account, email, primary, compose);
    ASSERT_TRUE(done) << done.error().text();
  };
  // One primary and one default compose identity per account.
  identity("z-primary", kScanAccount, "Shared@Example.com", 1, 0);
  identity("a-plain", kScanAccount, "shared@example.com", 0, 0);
  identity("c-compose", kScanAccount, "other@example.com", 0, 1);
  identity("m-plain", kScanAccount, "other@example.com", 0, 0);
  // These two are equal in every flag, and y-first is inserted before x-first. The expected answer
  // is x-first, so a tie goes to the smaller id and not to the older row.
  identity("y-first", kScanAccount, "third@example.com", 0, 0);
  identity("x-first", kScanAccount, "third@example.com", 0, 0);
  // Primary and default in its own account, yet never a match here, because the lookup stays
  // within the given account.
  identity("elsewhere", "other-account", "solo@example.com", 1, 1);
  struct Case {
    std::optional<std::string> address;
    std::optional<std::string> want;
  };
  // A missing address and one made of spaces both give no identity, so neither falls back to the
  // account's primary one.
  const std::vector<Case> cases = {
      {"  SHARED@example.COM\t", "z-primary"}, {"other@example.com", "c-compose"}, {"third@example.com", "x-first"},
      {"solo@example.com", std::nullopt},      {std::nullopt, std::nullopt},       {"   ", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(pimo::drafts::sender_identity_for(*c, kScanAccount, k.address), k.want) << k.address.value_or("none");
}

}  // namespace
