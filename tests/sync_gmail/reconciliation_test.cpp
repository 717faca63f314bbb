// The stored side of a Gmail reconciliation on a database file at the
// current schema: the phase rules of every step, begin discarding an older
// run, steps of a replaced or moved-on run writing nothing, the cut-over's
// refusals and a whole run, each step on a freshly opened connection as
// after a restart; a large batch and a cut-over on a pooled connection with
// temporary files refused; and the history sync's store step, URL and
// report merge.
#include "core/sync_gmail/reconciliation.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db.h"
#include "core/sync_gmail/history.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using sync_gmail::GmailReconcilePhase;
using sync_gmail::metadata::GmailMetadataBatch;
using sync_gmail::metadata::GmailMetadataFailure;
using sync_gmail::metadata::GmailMetadataMessage;
using sync_types::SyncReport;

// The SQL text in the tests spells this id out as 'acc', so a change here has to be made in those
// literals as well.
constexpr const char* kAccount = "acc";

GmailMetadataMessage message(std::string id, std::string thread, std::int64_t date,
                             std::vector<std::string> labels = {"INBOX"}) {
  GmailMetadataMessage m;
  m.id = std::move(id);
  m.thread_id = std::move(thread);
  m.label_ids = std::move(labels);
  m.internal_date = std::to_string(date);
  // Reads m.id, because id itself was moved from a few lines above.
  m.snippet = "snippet of " + m.id;
  m.payload = sync_gmail::metadata::MetadataPayload{};
  return m;
}

// Builds one fetched page with its three possible outcomes: messages that came back, ids whose
// fetch failed, each given the error class "network", and ids the server no longer has.
GmailMetadataBatch batch(std::vector<GmailMetadataMessage> messages, std::vector<std::string> failures = {},
                         std::vector<std::string> gone = {}) {
  GmailMetadataBatch b;
  b.messages = std::move(messages);
  for (auto& f : failures) b.failures.push_back(GmailMetadataFailure{std::move(f), "network"});
  b.gone_ids = std::move(gone);
  return b;
}

// While it lives, connections opened get SQLite's default VFS with every
// temporary file refused (a statement journal past its memory bound, a
// temporary b-tree, a sort run): such a write fails instead of spilling.
class TemporaryFilesRefused {
 public:
  // Copies the default VFS, so every method except xOpen stays the base's own, and so does the
  // file object size, which leaves room for the base's xOpen to build its file in. base_ has to be
  // declared before vfs_, since members are initialised in declaration order and vfs_ is copied
  // through it.
  TemporaryFilesRefused() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
    vfs_.zName = "pimo-test-no-temporary-files";
    vfs_.pNext = nullptr;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    // Registering as the default affects only connections opened from here on. Those keep a
    // pointer to vfs_, so this object must outlive them.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~TemporaryFilesRefused() {
    // The base becomes the default again before the copy is unregistered; otherwise SQLite would
    // be left to pick some other VFS as its default.
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  // SQLite holds the address of vfs_, and pAppData holds this, so a copy would still point back at
  // the first object.
  TemporaryFilesRefused(const TemporaryFilesRefused&) = delete;
  TemporaryFilesRefused& operator=(const TemporaryFilesRefused&) = delete;

  int refused() const { return refused_; }

 private:
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* self = static_cast<TemporaryFilesRefused*>(vfs->pAppData);
    // The kinds of file SQLite may drop when done. The main database, its rollback journal and a
    // WAL have none of these flags and go through to the base.
    constexpr int kTemporary =
        SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
    // SQLite passes a null name when it wants the VFS to invent one, which it does only for
    // temporary files.
    if (name == nullptr || (flags & kTemporary) != 0) {
      ++self->refused_;
      // SQLite calls xClose after a failed open if pMethods is set, so it must be null here, where
      // no file was opened.
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
    // The base gets its own struct rather than vfs: in the copy pAppData points at this object,
    // while the base may keep something of its own there.
    return self->base_->xOpen(self->base_, name, file, flags, out_flags);
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  int refused_ = 0;
};

class ReconcileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "mail_cache.db";
    auto created = db::create_fresh_database(path_);
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  // A connection of its own, as a process started afresh would have.
  std::unique_ptr<db::Connection> open() {
    auto conn = db::Connection::open(path_);
    EXPECT_TRUE(conn.has_value());
    // Foreign key enforcement is a setting of the connection, not of the file, so each new
    // connection has to turn it on.
    EXPECT_TRUE((*conn)->exec("PRAGMA foreign_keys=ON").has_value());
    return std::move(*conn);
  }
  // Opens the shared connection on first use and again after conn_ has been reset, so a reference
  // taken from it must not be kept across a reset.
  db::Connection& conn() {
    if (!conn_) conn_ = open();
    return *conn_;
  }
  // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
  // runs on. The same holds for begin and retry_row.
  void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql).has_value()) << sql; }
  // Results come back as text, so counts are compared with strings such as "0", and an SQL NULL
  // reads as "NULL".
  std::string value(const std::string& sql) { return test::query_value(conn().handle(), sql); }
  std::vector<test::Row> rows(const std::string& sql) { return test::query_rows(conn().handle(), sql); }

  void begin(const std::string& run, const std::string& base = "100") {
    auto begun = sync_gmail::begin_gmail_reconciliation_step(conn(), kAccount, run, base);
    ASSERT_TRUE(begun.has_value()) << begun.error();
  }
  // Without a run the row is an ordinary sync's retry; with one it is bound to that
  // reconciliation. An empty next_at stores NULL, which the tests use for blocked rows.
  void retry_row(const std::string& message_id, const std::string& status, std::optional<std::int64_t> next_at,
                 const std::optional<std::string>& run) {
    auto done = conn().execute(
        "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, attempt_count, "
        "next_attempt_at_ms, created_at_ms, updated_at_ms, reconcile_run_id) VALUES (?1, ?2, 'reconcile_base', ?3, "
        "'network', 1, ?4, 1, 1, ?5)",
        kAccount, message_id, status, next_at, run);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  // Reads over a new connection, which sees committed data only, so a step that left its
  // transaction open would show its old state here. An account without a run gives nullopt; a
  // failed read gives it too, but fails the test first.
  std::optional<sync_gmail::GmailReconcileState> state() {
    auto fresh = open();
    auto read = sync_gmail::read_gmail_reconcile_state_from_conn(*fresh, kAccount);
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? *read : std::nullopt;
  }

  // Members are destroyed in reverse order, so conn_ closes the database before dir_ goes away.
  test::TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(ReconcileStoreTest, EveryStepMovesThePhaseByItsRetryRowsWatermarkAndToken) {
  enum class Retry { None, PendingDue, PendingLater, Blocked };
  struct Case {
    const char* name;
    GmailReconcilePhase from;
    Retry retry;
    bool latest;
    bool token;
    GmailReconcilePhase expected;
  };
  using P = GmailReconcilePhase;
  // A page with a token keeps its phase whatever retries exist. Without a token, one retry row of
  // the run, due or not, pending or blocked, leads to AwaitingMetadata. With no such row the
  // listing leads to the history replay and the replay to the cut-over. Leaving the wait depends
  // on the watermark: none yet means the history must still be replayed, a stored one means the
  // replay has already ended.
  const Case cases[] = {
      {"listing goes on", P::Enumerating, Retry::Blocked, false, true, P::Enumerating},
      {"last page, a blocked retry", P::Enumerating, Retry::Blocked, false, false, P::AwaitingMetadata},
      {"last page, a retry not due", P::Enumerating, Retry::PendingLater, false, false, P::AwaitingMetadata},
      {"last page, no retries", P::Enumerating, Retry::None, false, false, P::ReplayingHistory},
      {"history goes on", P::ReplayingHistory, Retry::PendingDue, false, true, P::ReplayingHistory},
      {"last history page, a retry", P::ReplayingHistory, Retry::PendingDue, false, false, P::AwaitingMetadata},
      {"last history page, no retries", P::ReplayingHistory, Retry::None, false, false, P::Cutover},
      {"waiting on a retry not due", P::AwaitingMetadata, Retry::PendingLater, true, false, P::AwaitingMetadata},
      {"waiting on a blocked retry", P::AwaitingMetadata, Retry::Blocked, true, false, P::AwaitingMetadata},
      {"retries done, no watermark", P::AwaitingMetadata, Retry::None, false, false, P::ReplayingHistory},
      {"retries done, watermark", P::AwaitingMetadata, Retry::None, true, false, P::Cutover},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a run anew under the same id; the update below then puts it straight into
    // the phase under test without going through the earlier steps.
    begin("run-1");
    exec(std::string("UPDATE gmail_reconcile_state SET phase = '") + std::string(sync_gmail::phase_text(c.from)) +
         "', latest_history_id = " + (c.latest ? "'150'" : "NULL"));
    if (c.retry == Retry::PendingDue) retry_row("r1", "pending", 0, "run-1");
    // A due time in milliseconds thousands of years ahead, so the entry cannot be due whatever the
    // clock says.
    if (c.retry == Retry::PendingLater) retry_row("r1", "pending", 99'999'999'999'999, "run-1");
    if (c.retry == Retry::Blocked) retry_row("r1", "blocked", std::nullopt, "run-1");
    // A retry of an ordinary sync never holds a run back.
    retry_row("plain", "blocked", std::nullopt, std::nullopt);
    // The token holds characters that a URL would have to escape; the comparison with the stored
    // one below shows that it is kept raw.
    const std::optional<std::string> token = c.token ? std::optional<std::string>("next/+") : std::nullopt;

    // Seeded with an error because a default-constructed expected holds a value and would pass for
    // a successful step.
    std::expected<GmailReconcilePhase, std::string> next = std::unexpected(std::string("not run"));
    if (c.from == P::Enumerating) {
      auto r = sync_gmail::gmail_reconcile_base_page_step(conn(), kAccount, "run-1", batch({}), token);
      next = r ? std::expected<GmailReconcilePhase, std::string>(r->second) : std::unexpected(r.error());
    } else if (c.from == P::ReplayingHistory) {
      auto r = sync_gmail::gmail_reconcile_history_page_step(conn(), kAccount, "run-1", {}, batch({}), "160", token);
      next = r ? std::expected<GmailReconcilePhase, std::string>(r->second) : std::unexpected(r.error());
    } else {
      next = sync_gmail::gmail_reconcile_retry_transition_step(conn(), kAccount, "run-1");
    }
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(*next, c.expected);
    auto stored = state();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->phase, c.expected);
    if (c.from == P::Enumerating) {
      // On the last page token is empty, so this also checks that no page token is left in the
      // stored state.
      EXPECT_EQ(stored->base_next_page_token, token);
    }
    if (c.from == P::ReplayingHistory) {
      EXPECT_EQ(stored->delta_next_page_token, token);
      // These cases start with a NULL watermark, so the value can only come from the page just
      // stored, and it is written on a page with a token as well as on the last one.
      EXPECT_EQ(stored->latest_history_id, std::optional<std::string>("160"));
    }
    // begin removes only retries bound to a run, so without this the plain row would still be
    // there when the next case inserts it again.
    exec("DELETE FROM gmail_metadata_retry");
  }
}

TEST_F(ReconcileStoreTest, BeginDiscardsTheEarlierRunAndItsRetriesButKeepsOrdinaryRetries) {
  begin("old");
  exec("INSERT INTO gmail_reconcile_seen (account_id, run_id, message_id) VALUES ('acc', 'old', 'm1')");
  retry_row("bound", "pending", 5, "old");
  retry_row("plain", "pending", 5, std::nullopt);
  // Progress of an unfinished bootstrap, which begin is expected to clear along with the old run.
  exec("UPDATE account_state SET bootstrap_page_token = 'tok', bootstrap_position = 20 WHERE account_id = 'acc'");

  // The old run is still listing at this point; begin replaces it without needing it to be
  // finished.
  begin("new", "300");
  auto stored = state();
  ASSERT_TRUE(stored.has_value());
  // Everything but the new id and base starts over: first phase, no tokens, no watermark and a
  // processed count of 0.
  EXPECT_EQ(*stored, (sync_gmail::GmailReconcileState{"new", GmailReconcilePhase::Enumerating, "300", std::nullopt,
                                                       std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_reconcile_seen"), "0");
  EXPECT_EQ(rows("SELECT message_id FROM gmail_metadata_retry"), (std::vector<test::Row>{{"plain"}}));
  EXPECT_EQ(rows("SELECT bootstrap_page_token, bootstrap_position FROM account_state WHERE account_id = 'acc'"),
            (std::vector<test::Row>{{"NULL", "NULL"}}));
}

TEST_F(ReconcileStoreTest, RunIdsAreTwoRandomDrawsInHex) {
  {
    test::FakeEnvironment env;
    std::uint64_t draws = 0;
    // The first draw is 1 and must be padded to sixteen digits; the second fills all sixteen. The
    // expected id therefore shows both the padding and the order of the draws.
    env.set_random([&draws] { return ++draws == 1 ? 0x1ULL : 0xabcdef0123456789ULL; });
    EXPECT_EQ(sync_gmail::new_gmail_reconcile_run_id(), "gmail-reconcile-0000000000000001abcdef0123456789");
  }
  // Taken after the block has ended env. Under that generator every draw after the first is the
  // same number, so two ids in a row would be equal and the last check would fail.
  const std::string real = sync_gmail::new_gmail_reconcile_run_id();
  EXPECT_TRUE(std::regex_match(real, std::regex("^gmail-reconcile-[0-9a-f]{32}$"))) << real;
  EXPECT_NE(real, sync_gmail::new_gmail_reconcile_run_id());
}

TEST_F(ReconcileStoreTest, AStepOfAReplacedOrMovedOnRunFailsAndWritesNothing) {
  begin("run-1");
  // One message and one failure, so that a step which wrote anything before noticing the wrong run
  // would leave a row in at least one of the tables counted below.
  const GmailMetadataBatch page = batch({message("m1", "t1", 1000)}, {"f1"});
  struct Case {
    const char* name;
    const char* phase;
    std::function<std::expected<void, std::string>()> step;
    const char* error;
  };
  // Drops the success value of a step so that all of them fit the one function type in the table;
  // the error text passes through unchanged.
  auto as_void = [](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The first case has the right phase but a foreign run id; the other three have the right id in
  // a phase the step does not accept. A list page gets the same error either way.
  const Case cases[] = {
      {"list page of a replaced run", "enumerating",
       [&] { return as_void(sync_gmail::gmail_reconcile_base_page_step(conn(), kAccount, "run-0", page, std::nullopt)); },
       "Gmail reconciliation page belongs to an inactive run"},
      {"list page after the listing", "replaying_history",
       [&] { return as_void(sync_gmail::gmail_reconcile_base_page_step(conn(), kAccount, "run-1", page, std::nullopt)); },
       "Gmail reconciliation page belongs to an inactive run"},
      {"history page while listing", "enumerating",
       [&] {
         return as_void(
             sync_gmail::gmail_reconcile_history_page_step(conn(), kAccount, "run-1", {}, page, "9", std::nullopt));
       },
       "Gmail reconciliation history page belongs to an inactive run"},
      {"retry batch of a run that left the wait", "replaying_history",
       [&] { return as_void(sync_gmail::gmail_reconcile_retry_batch_step(conn(), kAccount, "run-1", page)); },
       "Gmail reconciliation retry phase lost its active run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One run serves all cases, since a refused step must leave nothing behind; only the phase is
    // set anew each time.
    exec(std::string("UPDATE gmail_reconcile_state SET phase = '") + c.phase + "'");
    auto done = c.step();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_reconcile_seen"), "0");
    // Phase and count are joined into one text, for example "enumerating/0", so a moved phase and
    // a raised count both show.
    EXPECT_EQ(value("SELECT phase || '/' || processed_count FROM gmail_reconcile_state"), std::string(c.phase) + "/0");
  }
}

TEST_F(ReconcileStoreTest, APhaseTextOutsideTheFourFailsTheStateRead) {
  begin("run-1");
  exec("PRAGMA ignore_check_constraints = ON; UPDATE gmail_reconcile_state SET phase = 'bogus'");
  auto read = sync_gmail::read_gmail_reconcile_state_from_conn(*open(), kAccount);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "read Gmail reconciliation phase: unsupported value");
}

TEST_F(ReconcileStoreTest, TheCutoverRefusesAnIncompleteRunAndDeletesNothing) {
  struct Case {
    const char* name;
    const char* setup;
    const char* error;
  };
  // The first three setups each leave one condition unmet: the first has phase and watermark in
  // order but a retry left, the second has the phase but an empty watermark, which counts as none,
  // and the third has a watermark but is still in the phase begin set. The fourth removes the run
  // itself.
  const Case cases[] = {
      {"a retry of the run", "UPDATE gmail_reconcile_state SET phase = 'cutover', latest_history_id = '9';"
                             "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, "
                             "error_class, created_at_ms, updated_at_ms, reconcile_run_id) VALUES ('acc', 'r', "
                             "'reconcile_base', 'blocked', 'network', 1, 1, 'run-1')",
       "Gmail reconciliation cutover still has incomplete metadata"},
      {"an empty watermark", "UPDATE gmail_reconcile_state SET phase = 'cutover', latest_history_id = ''",
       "Gmail reconciliation cutover has no terminal watermark"},
      {"still listing", "UPDATE gmail_reconcile_state SET latest_history_id = '9'",
       "Gmail reconciliation cutover started in the wrong phase"},
      {"no run", "DELETE FROM gmail_reconcile_state", "Gmail reconciliation cutover lost its active run"},
  };
  // This message is never marked as seen by the run, so a cut-over that went ahead would purge it;
  // the counts staying at 1 show that none did.
  auto stored = sync_gmail::batch_upsert_message_metadata(conn(), kAccount, std::vector{message("m1", "t1", 1)}, 1);
  ASSERT_TRUE(stored.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM gmail_metadata_retry");
    // Puts back a plain run in its first phase, undoing what the previous case's setup did to the
    // state row.
    begin("run-1");
    exec(c.setup);
    auto done = sync_gmail::gmail_reconcile_cutover_step(conn(), kAccount, "run-1", 1, 1);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads"), "1");
  }
}

// Every step on a connection of its own, the state read back in between:
// nothing of a run lives outside the store.
TEST_F(ReconcileStoreTest, AWholeRunAcrossRestartsPurgesWhatItDidNotSeeAndCommitsTheWatermark) {
  {
    // The names tell each message's fate: keep1 and keep2 will be listed, absent1 is never
    // mentioned by the server, gone1 is reported missing when fetched, and deleted1 is listed
    // first and deleted by a later history page.
    auto local = sync_gmail::batch_upsert_message_metadata(
        conn(), kAccount,
        std::vector{message("keep1", "t1", 1000), message("absent1", "t1", 3000), message("gone1", "t2", 1000),
                    message("deleted1", "t3", 1000), message("keep2", "t4", 1000)},
        1);
    ASSERT_TRUE(local.has_value());
    exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) VALUES "
         "('a1', 'absent1', 't1', 'acc', 'x.pdf'), ('a2', 'keep1', 't1', 'acc', 'y.pdf')");
    // An ordinary retry for a message that will be purged. It must not hold the run back, and it
    // has to disappear together with its message.
    retry_row("absent1", "pending", 5, std::nullopt);
  }
  // Closes the connection after each body, so a step can build only on what the earlier ones
  // committed.
  auto step = [&](auto&& body) {
    conn_ = open();
    body(conn());
    conn_.reset();
  };
  auto phase_now = [&] { return state().value_or(sync_gmail::GmailReconcileState{}).phase; };

  step([&](db::Connection& c) { ASSERT_TRUE(sync_gmail::begin_gmail_reconciliation_step(c, kAccount, "run", "100")); });
  step([&](db::Connection& c) {
    // fail1 could not be fetched, so it becomes a retry bound to this run. The stored token is
    // what a restarted process would go on from.
    auto r = sync_gmail::gmail_reconcile_base_page_step(
        c, kAccount, "run", batch({message("keep1", "t1", 1000), message("deleted1", "t3", 1000)}, {"fail1"}),
        std::string("p2"));
    ASSERT_TRUE(r.has_value()) << r.error();
  });
  EXPECT_EQ(state()->base_next_page_token, std::optional<std::string>("p2"));
  step([&](db::Connection& c) {
    auto r = sync_gmail::gmail_reconcile_base_page_step(c, kAccount, "run", batch({message("keep2", "t4", 1000)}, {},
                                                                                  {"gone1"}),
                                                        std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
  });
  // The listing is over, but fail1 still waits, so the history replay cannot start yet.
  EXPECT_EQ(phase_now(), GmailReconcilePhase::AwaitingMetadata);
  // The gone message keeps its row until the cut-over.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE message_id = 'gone1'"), "1");
  step([&](db::Connection& c) {
    // The time passed in lies far ahead, which makes fail1 due whatever delay was stored for it.
    // absent1's row would be due as well, but it has no run id and is neither counted nor
    // returned.
    auto read = sync_gmail::gmail_reconcile_retry_read_step(c, kAccount, "run", 99'999'999'999'999);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->state, (sync_gmail::GmailReconcileRetryState{1, 1, 0}));
    EXPECT_EQ(read->due_ids, std::vector<std::string>{"fail1"});
    auto r = sync_gmail::gmail_reconcile_retry_batch_step(c, kAccount, "run", batch({message("fail1", "t5", 2000)}));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The last retry is done and no history page has been stored yet, so the run goes on to the
    // replay and not to the cut-over.
    EXPECT_EQ(r->second, GmailReconcilePhase::ReplayingHistory);
    EXPECT_EQ(r->first.added, 1u);
  });
  // A message deleted and fetched again on one page stays marked.
  step([&](db::Connection& c) {
    // deleted1 loses the mark it got from the first list page. keep2 is both deleted and fetched
    // here, so the deletions have to be applied before the messages, or it would end up unmarked
    // and be purged.
    auto r = sync_gmail::gmail_reconcile_history_page_step(
        c, kAccount, "run", {"deleted1", "keep2"}, batch({message("keep2", "t4", 1000), message("new1", "t6", 4000)}),
        "150", std::string("h2"));
    ASSERT_TRUE(r.has_value()) << r.error();
  });
  EXPECT_EQ(phase_now(), GmailReconcilePhase::ReplayingHistory);
  step([&](db::Connection& c) {
    // An empty last page still matters: it moves the watermark from 150 to 160 and, with no token
    // and no retries left, opens the cut-over.
    auto r = sync_gmail::gmail_reconcile_history_page_step(c, kAccount, "run", {}, batch({}), "160", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
  });
  auto before = state();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->phase, GmailReconcilePhase::Cutover);
  EXPECT_EQ(before->latest_history_id, std::optional<std::string>("160"));
  // The count adds up to 9 over five steps on separate connections, so it has to be carried in the
  // state row.
  EXPECT_EQ(before->processed_count, 3 + 2 + 2 + 2);
  step([&](db::Connection& c) {
    auto r = sync_gmail::gmail_reconcile_cutover_step(c, kAccount, "run", 7, 3);
    ASSERT_TRUE(r.has_value()) << r.error();
    // absent1, gone1 and deleted1: the local messages without a mark at the end.
    EXPECT_EQ(r->purged, 3u);
    EXPECT_EQ(r->history_id, "160");
  });

  EXPECT_FALSE(state().has_value());
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_reconcile_seen"), "0");
  // fail1 and new1 were not in the store before the run; they came in through the retry and the
  // history page.
  EXPECT_EQ(rows("SELECT message_id FROM mail_messages ORDER BY message_id"),
            (std::vector<test::Row>{{"fail1"}, {"keep1"}, {"keep2"}, {"new1"}}));
  EXPECT_EQ(rows("SELECT attachment_id FROM mail_attachments"), (std::vector<test::Row>{{"a2"}}));
  // Thread t1 lost its newest message: its row is rebuilt from keep1.
  EXPECT_EQ(rows("SELECT thread_id, message_id, time_label FROM mail_threads ORDER BY thread_id"),
            (std::vector<test::Row>{{"t1", "keep1", "1000"}, {"t4", "keep2", "1000"}, {"t5", "fail1", "2000"},
                                    {"t6", "new1", "4000"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = 'acc'"), "4");
  // The run's watermark becomes the account's history id, and the 7 and 3 given to the cut-over
  // are stored as the inbox total and unread counts.
  EXPECT_EQ(rows("SELECT history_id, inbox_unread_count, inbox_total_count, last_sync_status, last_sync_error "
                 "FROM account_state WHERE account_id = 'acc'"),
            (std::vector<test::Row>{{"160", "3", "7", "ok", "NULL"}}));
  // absent1's ordinary retry went with its message.
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry"), "0");
}

// A batch of a thousand messages in one transaction and a cut-over that
// purges every tenth of them change far more pages per statement than a
// statement journal keeps in memory by default; the store's pooled
// connections write them without any temporary file.
TEST_F(ReconcileStoreTest, PooledConnectionsWriteALargeBatchAndTheCutoverWithoutTemporaryFiles) {
  constexpr int kMessages = 1000;
  // Declared before the pool, so it is registered when the pool opens its connection and is
  // destroyed only after that connection has closed.
  TemporaryFilesRefused no_temporary_files;
  db::PoolSettings settings;
  // With a single connection and no maintenance thread, all the work below runs on the one
  // connection checked here.
  settings.max_size = 1;
  settings.maintenance_thread = false;
  auto pool = db::Pool::build(path_, settings);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  auto pooled = (*pool)->get();
  ASSERT_TRUE(pooled.has_value()) << pooled.error();
  db::Connection& c = pooled->get();

  std::vector<GmailMetadataMessage> messages;
  for (int i = 0; i < kMessages; ++i) {
    // i / 2 puts two messages in each thread, an even one and the odd one after it: m10 and m11
    // share t5. That makes 500 threads.
    messages.push_back(message("m" + std::to_string(i), "t" + std::to_string(i / 2), 1000 + i,
                               {"INBOX", "UNREAD", "CATEGORY_UPDATES"}));
  }
  {
    // The transaction is opened here and spans all thousand upserts, so their changes are held
    // together until the commit.
    auto tx = c.begin();
    ASSERT_TRUE(tx.has_value()) << tx.error().text();
    auto written = sync_gmail::batch_upsert_message_metadata(c, kAccount, messages, 1);
    ASSERT_TRUE(written.has_value()) << written.error().debug_message();
    EXPECT_EQ(written->added, static_cast<std::uint64_t>(kMessages));
    ASSERT_TRUE(tx->commit().has_value());
  }
  // Writes a run that is already at the cut-over with a watermark, so no list or history pages are
  // needed first.
  ASSERT_TRUE(c.exec("INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, "
                     "latest_history_id, started_at_ms, updated_at_ms) VALUES ('acc', 'run', 'cutover', '1', '999', 1, "
                     "1)"));
  // substr drops the leading m, and ids divisible by ten get no mark: m0, m10 up to m990, which is
  // 100 messages to purge.
  ASSERT_TRUE(c.exec("INSERT INTO gmail_reconcile_seen (account_id, run_id, message_id) SELECT 'acc', 'run', "
                     "message_id FROM mail_messages WHERE CAST(substr(message_id, 2) AS INTEGER) % 10 <> 0"));
  auto cut = sync_gmail::gmail_reconcile_cutover_step(c, kAccount, "run", 900, 900);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ(cut->purged, static_cast<std::uint64_t>(kMessages / 10));
  EXPECT_EQ(cut->history_id, "999");

  EXPECT_EQ(test::query_value(c.handle(), "SELECT COUNT(*) FROM mail_messages"), "900");
  // Purged messages are all even and their odd partners stay, so no thread becomes empty and all
  // 500 remain.
  EXPECT_EQ(test::query_value(c.handle(), "SELECT COUNT(*) FROM mail_threads"), "500");
  EXPECT_EQ(test::query_value(c.handle(), "SELECT COUNT(*) FROM mail_threads_fts"), "500");
  // Also catches a refused temporary file whose error was swallowed on the way and never reached
  // the results above.
  EXPECT_EQ(no_temporary_files.refused(), 0);
}

TEST_F(ReconcileStoreTest, HistoryChangesDeleteRebuildAndStoreInOneTransaction) {
  auto local = sync_gmail::batch_upsert_message_metadata(
      conn(), kAccount, std::vector{message("m1", "t1", 1000), message("m2", "t1", 2000), message("m4", "t4", 1)}, 1);
  ASSERT_TRUE(local.has_value());
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) VALUES "
       "('a2', 'm2', 't1', 'acc', 'x.pdf')");
  // m2 is named twice and missing is not in the store; neither the repeat nor the unknown id may
  // add to the removed count.
  auto out = sync_gmail::persist_gmail_history_changes(conn(), kAccount, {"m2", "missing", "m2"},
                                                       batch({message("m3", "t3", 3000)}, {"f1"}, {"m4"}));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->removed, 2u);  // m2 deleted, m4 gone
  EXPECT_EQ(out->added, 1u);
  ASSERT_EQ(out->notification_targets.size(), 1u);
  EXPECT_EQ(out->notification_targets[0].message_id, "m3");
  // m2 was the newest of t1, so that row now shows m1, and t4 disappears with m4. Unlike in a
  // reconciliation, a gone message is deleted at once.
  EXPECT_EQ(rows("SELECT thread_id, message_id FROM mail_threads ORDER BY thread_id"),
            (std::vector<test::Row>{{"t1", "m1"}, {"t3", "m3"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments"), "0");
  // The failed fetch is queued as a history retry without a run id, so it can never hold a
  // reconciliation back.
  EXPECT_EQ(rows("SELECT message_id, source_kind, reconcile_run_id FROM gmail_metadata_retry"),
            (std::vector<test::Row>{{"f1", "history", "NULL"}}));
  // Autocommit is back on, which means that no transaction was left open.
  EXPECT_TRUE(conn().autocommit());
}

TEST(GmailHistoryRequest, StartIdAndTokenArePercentEncoded) {
  const std::string types =
      "&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded&historyTypes=labelRemoved"
      "&maxResults=500";
  EXPECT_EQ(sync_gmail::gmail_history_path("12345", std::nullopt), "users/me/history?startHistoryId=12345" + types);
  // Unescaped, the & would start a new parameter and the + could be read as a space, so both the
  // id and the token have to be encoded.
  EXPECT_EQ(sync_gmail::gmail_history_path("1&x/y?", std::string("a/b+c")),
            "users/me/history?startHistoryId=1%26x%2Fy%3F" + types + "&pageToken=a%2Fb%2Bc");
}

TEST(MergeSyncReport, AddsCountsAppendsTargetsAndKeepsTheBaseWarning) {
  SyncReport base;
  base.added = 1;
  base.deleted = 2;
  base.processed = 3;
  base.notification_targets.push_back({"t1", "m1", "a@x"});
  SyncReport other;
  other.added = 10;
  other.inbox_added = 4;
  other.notification_inbox_added = 4;
  other.modified = 5;
  other.deleted = 6;
  other.processed = 7;
  other.total = 8;
  other.bootstrapped = true;
  other.warning = "other";
  other.notification_targets.push_back({"t2", "m2", "b@x"});

  SyncReport merged = base;
  // Counts are summed, for example 1 + 10 added and 2 + 6 deleted, targets of the other report go
  // after the base's own, and one bootstrapped report is enough to mark the result.
  sync_gmail::merge_sync_report(merged, other);
  EXPECT_EQ(merged.added, 11u);
  EXPECT_EQ(merged.inbox_added, 4u);
  EXPECT_EQ(merged.notification_inbox_added, 4u);
  EXPECT_EQ(merged.modified, 5u);
  EXPECT_EQ(merged.deleted, 8u);
  EXPECT_EQ(merged.processed, 10u);
  EXPECT_EQ(merged.total, 8u);
  EXPECT_TRUE(merged.bootstrapped);
  ASSERT_EQ(merged.notification_targets.size(), 2u);
  EXPECT_EQ(merged.notification_targets[1].message_id, "m2");
  // The base had no warning, so it takes the other's; when both have one, as below, the base's
  // stays.
  EXPECT_EQ(merged.warning, std::optional<std::string>("other"));

  SyncReport warned;
  warned.warning = "base";
  sync_gmail::merge_sync_report(warned, other);
  EXPECT_EQ(warned.warning, std::optional<std::string>("base"));
}

}  // namespace
}  // namespace pimo
