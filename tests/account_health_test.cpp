/*
 * Checks the health snapshots kept per account id against the store they are built from. Data goes
 * one way: rows in the mail database and the account records are read by rehydrate_ids or
 * refresh_draft_counts into a shared map, and lookups and JSON rendering answer from that map. The
 * map, the storage paths and the background workers are process-wide, so a test that needs a known
 * starting point clears or rebuilds the map first. Tests that read the store call store_profiles
 * before anything else touches the database. The retry time is the exception, coming from a live
 * worker's schedule.
 */
#include "core/account_health.h"

#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/db.h"
#include "core/runtime.h"
#include "core/storage_paths.h"
#include "support/accounts.h"
#include "support/temp_dir.h"

namespace pimo::account_health {
namespace {

// Sync is on in a default snapshot, so this differs from one only in its id and that flag. A false
// answer for such an account can then be traced to the snapshot.
HealthSnapshot sync_disabled(std::string id) {
  HealthSnapshot snapshot;
  snapshot.account_id = std::move(id);
  snapshot.profile.sync_enabled = false;
  return snapshot;
}

// Points the store at `dir` and adds profile rows. The pool is process-wide
// and built once, so each test brings account ids of its own.
void store_profiles(const test::TempDir& dir, std::initializer_list<std::pair<const char*, int>> rows) {
  // The order matters: old paths are dropped, the new one is set, and only then does db::conn()
  // open the store and make the tables available for the inserts.
  storage_paths::reset_for_tests();
  storage_paths::Overrides paths;
  paths.mail_db_path = dir.path() / "mail_cache.db";
  storage_paths::configure(paths);
  auto conn = db::conn();
  // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
  // check HasFatalFailure() right after and return themselves.
  ASSERT_TRUE(conn) << conn.error();
  // The flag is an int and not a bool, so a test can also store a value such as 2.
  for (auto [id, enabled] : rows) {
    auto inserted =
        (*conn)->execute("INSERT INTO account_profile (account_id, sync_enabled) VALUES (?1, ?2)", id, enabled);
    ASSERT_TRUE(inserted) << inserted.error().text();
  }
}

// Three sources are asked in turn: the snapshot in the map, then the profile row, then the default
// of true.
TEST(AccountHealth, SyncEnabledFromTheSnapshotThenTheProfileRowElseTrue) {
  test::TempDir dir;
  // No store to read: every account syncs.
  std::filesystem::create_directories(dir.path() / "not-a-database");
  // The database path names a directory, which SQLite cannot open as a file. This has to run
  // before store_profiles, because once the pool is built the lookup would find a readable store.
  storage_paths::Overrides unreadable;
  unreadable.mail_db_path = dir.path() / "not-a-database";
  storage_paths::configure(unreadable);
  EXPECT_TRUE(is_sync_enabled("off"));

  // "held" has a row that says 1, so its false answer below can only come from the snapshot.
  store_profiles(dir, {{"off", 0}, {"on", 1}, {"held", 1}});
  if (HasFatalFailure()) return;
  {
    // The braces end the write handle before the lookups go to the same map.
    auto state = write_health_state();
    (*state)["held"] = sync_disabled("held");
    (*state)["no-row"] = sync_disabled("no-row");
  }
  struct Case {
    const char* account;
    bool enabled;
  };
  const Case cases[] = {
      {"off", false},    // profile row 0
      {"on", true},      // profile row 1
      {"missing", true}, // no row
      {"held", false},   // the snapshot wins over the row
      {"no-row", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sync_enabled(c.account), c.enabled) << c.account;
  // The two entries are "held" and "no-row": looking up "off", "on" and "missing" inserted
  // nothing. The count also needs the map to be empty when the test starts.
  EXPECT_EQ(read_health_state()->size(), 2u);
}

TEST(AccountHealth, RehydrateReplacesTheMapWithTheStoredProfiles) {
  test::TempDir dir;
  store_profiles(dir, {{"re-off", 0}, {"re-on", 1}, {"re-odd", 2}});
  if (HasFatalFailure()) return;
  {
    // "gone" is not among the ids passed to rehydrate_ids, so it disappears only if the rebuild
    // replaces the map instead of merging into it.
    auto state = write_health_state();
    (*state)["gone"] = sync_disabled("gone");
  }
  // Five entries with four distinct ids. "re-no-row" has no profile row but still gets a snapshot
  // and is counted, which makes the result 4.
  const std::vector<std::string> ids{"re-off", "re-on", "re-odd", "re-no-row", "re-off"};
  auto rebuilt = rehydrate_ids(ids);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(*rebuilt, 4u);  // the repeated id counts once
  // The handle stays alive through the loop because the iterators point into the map it gives
  // access to.
  auto state = read_health_state();
  EXPECT_FALSE(state->contains("gone"));
  struct Case {
    const char* account;
    bool enabled;
  };
  // A stored 2 reads as disabled, so the flag is not simply tested for being nonzero. An id
  // without a row keeps the default of true.
  const Case cases[] = {{"re-off", false}, {"re-on", true}, {"re-odd", false}, {"re-no-row", true}};
  for (const auto& c : cases) {
    auto it = state->find(c.account);
    ASSERT_NE(it, state->end()) << c.account;
    EXPECT_EQ(it->second.profile.sync_enabled, c.enabled) << c.account;
  }
}

TEST(AccountHealth, RehydrateFillsIdentityProfileCountsAndStateFromTheStore) {
  test::TempDir dir;
  store_profiles(dir, {});
  if (HasFatalFailure()) return;
  auto record = test::account_record("rh-a", "qq", "a@qq.com", 5);
  // The account record and the profile row each carry a name. "Alice" from the record ends up in
  // display_name and "Ali" from the row in display_name_override, and neither replaces the other.
  record.display_name = "Alice";
  record.expires_at_ms = 77;
  test::use_accounts(dir.path(), {record});
  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  const char* rows[] = {
      "INSERT INTO account_profile (account_id, display_name_override, sync_window_days, is_default_sender, "
      "sort_order, signature_html) VALUES ('rh-a', 'Ali', 14, 1, 3, '<b>x</b>')",
      "INSERT INTO account_state (account_id, history_id, inbox_unread_count, inbox_total_count, last_sync_status, "
      "storage_bytes) VALUES ('rh-a', 'h9', 2, 10, 'ok', 4096)",
      "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, status) VALUES "
      "('o1', 'rh-a', 'm', 1, 'pending'), ('o2', 'rh-a', 'm', 1, 'retryable'), ('o3', 'rh-a', 'm', 1, 'conflicted'), "
      "('o4', 'rh-a', 'm', 1, 'permanent_failure')",
      "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, created_at_ms, "
      "updated_at_ms) VALUES ('rh-a', 'm1', 'x', 'pending', 'e', 1, 1), ('rh-a', 'm2', 'x', 'blocked', 'e', 1, 1)",
  };
  for (const char* sql : rows) ASSERT_TRUE((*conn)->exec(sql)) << sql;

  const std::vector<std::string> ids{"rh-a", "rh-unknown"};
  // Comparing the result with a number also fails if it holds an error, since an error equals no
  // value.
  ASSERT_EQ(rehydrate_ids(ids), 2u);
  auto a = snapshot_one("rh-a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->identity, "a@qq.com");
  EXPECT_EQ(a->display_name, "Alice");
  EXPECT_EQ(a->expires_at_ms, 77);
  EXPECT_EQ(a->provider, "qq");
  EXPECT_EQ(a->profile.display_name_override, "Ali");
  EXPECT_EQ(a->profile.sync_window_days, 14);
  EXPECT_TRUE(a->profile.is_default_sender);
  EXPECT_EQ(a->profile.sort_order, 3);
  EXPECT_EQ(a->state.history_id, "h9");
  EXPECT_EQ(a->state.inbox_total, 10);
  EXPECT_EQ(a->state.storage_bytes, 4096);
  // Operations that are pending or retryable count together, so o1 and o2 give 2. o3 is the
  // conflicted one and o4 the permanent failure.
  EXPECT_EQ(a->pending_modify_count, 2);
  EXPECT_EQ(a->conflicted_modify_count, 1);
  EXPECT_EQ(a->failed_modify_count, 1);
  EXPECT_EQ(a->pending_receive_failure_count, 1);
  EXPECT_EQ(a->blocked_receive_failure_count, 1);
  EXPECT_EQ(get_sync_window_days("rh-a"), 14);

  // The whole struct is compared, so a rebuild that filled any compared field of an account with
  // no rows would show up here.
  HealthSnapshot unknown;
  unknown.account_id = "rh-unknown";
  EXPECT_EQ(snapshot_one("rh-unknown"), unknown);
  // An empty id list is a valid rebuild: it counts 0 and leaves the map empty, dropping both
  // accounts loaded above.
  EXPECT_EQ(rehydrate_ids({}), 0u);
  EXPECT_TRUE(read_health_state()->empty());
}

TEST(AccountHealth, UpdateOperations) {
  { *write_health_state() = {}; }
  // There is no snapshot for u1 yet, so the first call creates it. The second call passes no
  // error, and that clears "boom" instead of keeping it.
  on_sync_completed("u1", 10, "failed", "boom");
  on_sync_completed("u1", 20, "ok", std::nullopt);
  EXPECT_EQ(snapshot_one("u1")->state.last_sync_error, std::nullopt);
  EXPECT_EQ(snapshot_one("u1")->state.last_sync_completed_ms, 20);

  on_sync_started("u1", 30);
  EXPECT_EQ(snapshot_one("u1")->state.last_sync_status, "running");
  // An absent history id, unread count or total means "leave as it is". The first call sets h1 and
  // 3, the second only 9, and all three values are there afterwards.
  on_sync_state_updated("u1", "h1", 3, std::nullopt, "ok", std::nullopt);
  on_sync_state_updated("u1", std::nullopt, std::nullopt, 9, "ok", "late");
  auto s = *snapshot_one("u1");
  EXPECT_EQ(s.state.history_id, "h1");
  EXPECT_EQ(s.state.inbox_unread, 3);
  EXPECT_EQ(s.state.inbox_total, 9);
  EXPECT_EQ(s.state.last_sync_error, "late");

  {
    auto state = write_health_state();
    auto& held = (*state)["u1"];
    // Each count gets a different number, so a reset that hits the wrong field is visible. A
    // rebuilt cache turns 4 and 8 into 0 and leaves 5, 6 and 7 alone.
    held.pending_modify_count = 4;
    held.conflicted_modify_count = 5;
    held.failed_modify_count = 6;
    held.pending_draft_count = 7;
    held.blocked_receive_failure_count = 8;
  }
  on_cache_rebuilt("u1");
  s = *snapshot_one("u1");
  EXPECT_EQ(s.state.last_sync_status, "rebuilding");
  EXPECT_EQ(s.state.history_id, std::nullopt);
  EXPECT_EQ(s.pending_modify_count, 0);
  EXPECT_EQ(s.conflicted_modify_count, 5);
  EXPECT_EQ(s.failed_modify_count, 6);
  EXPECT_EQ(s.pending_draft_count, 7);
  EXPECT_EQ(s.blocked_receive_failure_count, 0);

  // The first error is kept until it is cleared: "second" is ignored because "first" is already
  // there. set_draft_scan_state overwrites instead, so its empty error removes the text.
  set_draft_scan_error_if_empty("u1", "first");
  set_draft_scan_error_if_empty("u1", "second");
  EXPECT_EQ(snapshot_one("u1")->draft_sync_error, "first");
  EXPECT_EQ(snapshot_one("u1")->draft_sync_status, "running");
  set_draft_scan_state("u1", "idle", std::nullopt);
  EXPECT_EQ(snapshot_one("u1")->draft_sync_error, std::nullopt);

  // The override has two levels of optional. An unset outer value leaves the name alone, while a
  // set outer value with nothing inside clears it.
  account::ProfilePatch patch;
  patch.display_name_override = std::optional<std::string>("Override");
  patch.sync_window_days = -5;
  patch.sync_enabled = false;
  on_profile_patched("u1", patch);
  // Starting from an empty patch leaves the window and the sync flag unset, so the -5 and false
  // stored by the first patch must survive the second. The window is kept as given, even when
  // negative.
  patch = {};
  patch.display_name_override = std::optional<std::string>();  // explicit null clears
  on_profile_patched("u1", patch);
  s = *snapshot_one("u1");
  EXPECT_EQ(s.profile.display_name_override, std::nullopt);
  EXPECT_EQ(s.profile.sync_window_days, -5);
  EXPECT_FALSE(s.profile.sync_enabled);
  EXPECT_FALSE(is_sync_enabled("u1"));

  // Only one of the two accounts keeps the mark: giving it to u2 takes it away from u1.
  on_default_sender_changed("u1");
  on_default_sender_changed("u2");  // no snapshot yet: created with the mark
  EXPECT_FALSE(snapshot_one("u1")->profile.is_default_sender);
  EXPECT_TRUE(snapshot_one("u2")->profile.is_default_sender);
  on_account_removed("u2");
  EXPECT_FALSE(snapshot_one("u2"));
}

TEST(AccountHealth, RendersKeysInByteOrderWithDefaults) {
  { *write_health_state() = {}; }
  const std::vector<std::string> ids{"r-none"};
  // The caller hands in the function that supplies retry times. No worker exists for r-none, so
  // nextRetryAtMs is null.
  const auto rows = snapshot_ids_as_json(ids, &background_sync::next_retry_at_ms);
  ASSERT_EQ(rows.size(), 1u);
  // Comparing the full text fixes the key names, their order and which defaults are null, zero,
  // true or 30.
  EXPECT_EQ(rows[0].dump(),
            R"({"accountId":"r-none","avatarUrl":null,"blockedReceiveFailureCount":0,"conflictedDraftCount":0,)"
            R"("conflictedModifyCount":0,"displayName":null,"draftSyncError":null,"draftSyncStatus":null,)"
            R"("expiresAtMs":null,"failedDraftCount":0,"failedModifyCount":0,"identity":null,)"
            R"("mailboxSyncFailureCount":0,"pendingDraftCount":0,"pendingModifyCount":0,)"
            R"("pendingReceiveFailureCount":0,"profile":{"accentColor":null,"displayNameOverride":null,)"
            R"("isDefaultSender":false,"showInAllInboxes":true,"signatureHtml":null,"sortOrder":0,)"
            R"("syncEnabled":true,"syncWindowDays":30},"provider":null,"refreshTokenPresent":false,)"
            R"("state":{"historyId":null,"inboxTotal":0,"inboxUnread":0,"lastSyncCompletedMs":null,)"
            R"("lastSyncError":null,"lastSyncStartedMs":null,"lastSyncStatus":null,"nextRetryAtMs":null,)"
            R"("storageBytes":0}})");
  EXPECT_TRUE(read_health_state()->empty());  // rendering inserts nothing
}

TEST(AccountHealth, NextRetryComesFromTheWorkersReceiveSchedule) {
  namespace bs = background_sync;
  bs::reset_for_tests();
  // The replacement body only waits, for up to an hour, so the worker stays live and does no
  // receiving of its own that could change the schedule. It is set before spawn_worker so that the
  // worker runs it.
  bs::set_worker_body([](bs::WorkerContext ctx) -> boost::asio::awaitable<void> {
    co_await bs::wait_for_wake(ctx.wakes, ctx.token, bs::Clock::now() + std::chrono::hours(1));
  });
  EXPECT_EQ(bs::next_retry_at_ms("nr"), std::nullopt);  // no worker
  bs::spawn_worker("nr");
  ASSERT_TRUE(bs::has_live_worker("nr"));
  auto schedule = bs::receive_schedule_for("nr");
  // All three fields are written on every call, so no case inherits a value from the one before.
  auto set = [&](bool succeeded, std::uint64_t failures, std::optional<bs::Instant> due) {
    schedule->with([&](bs::ReceiveSchedule& s) {
      s.last_succeeded = succeeded;
      s.consecutive_failures = failures;
      s.next_due = due;
    });
  };
  set(false, 2, bs::Clock::now() + std::chrono::seconds(300));
  // The due time is a bs::Clock instant, while the answer is in the milliseconds of
  // account::now_millis(), read a moment later. The 300 seconds are therefore checked with a
  // second of slack on each side.
  const std::int64_t now = account::now_millis();
  auto retry = bs::next_retry_at_ms("nr");
  ASSERT_TRUE(retry);
  EXPECT_GE(*retry, now + 299'000);
  EXPECT_LE(*retry, now + 301'000);
  set(false, 1, bs::Clock::now() - std::chrono::seconds(5));  // overdue: now
  ASSERT_TRUE(bs::next_retry_at_ms("nr"));
  EXPECT_LE(*bs::next_retry_at_ms("nr"), account::now_millis() + 1000);
  set(true, 2, bs::Clock::now() + std::chrono::seconds(60));  // the last receive succeeded
  // A due time alone is not enough. The last receive must have failed, the failure count must be
  // above zero and a due time must be set; this case and the next two each break one of these.
  EXPECT_EQ(bs::next_retry_at_ms("nr"), std::nullopt);
  set(false, 0, bs::Clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(bs::next_retry_at_ms("nr"), std::nullopt);
  set(false, 3, std::nullopt);
  EXPECT_EQ(bs::next_retry_at_ms("nr"), std::nullopt);
  bs::reset_for_tests();
}

TEST(AccountHealth, DraftCountsAreReReadOnTheBlockingPool) {
  test::TempDir dir;
  store_profiles(dir, {});
  if (HasFatalFailure()) return;
  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  // Two drafts of one conflict group count once; a draft of another account
  // that names this one as its provider account counts here.
  ASSERT_TRUE((*conn)->exec(
      "INSERT INTO composer_drafts (draft_id, account_id, provider_account_id, sync_state, conflict_group_id, "
      "created_at_ms, updated_at_ms) VALUES "
      "('d1', 'dc', NULL, 'queued', NULL, 1, 1), ('d2', 'other', 'dc', 'delete_queued', NULL, 1, 1), "
      "('d3', 'dc', NULL, 'conflicted', 'g', 1, 1), ('d4', 'dc', NULL, 'conflicted', 'g', 1, 1), "
      "('d5', 'dc', NULL, 'permanent_failure', NULL, 1, 1), ('d6', 'dc', 'elsewhere', 'queued', NULL, 1, 1)"));
  // The refresh runs on the runtime's blocking pool, and the snapshot is read only after its
  // result has come back.
  auto refreshed = runtime::run_blocking_future<std::expected<void, std::string>>(
      [] { return refresh_draft_counts("dc"); });
  ASSERT_TRUE(refreshed) << refreshed.error();
  // Nothing in this test created a snapshot for dc beforehand, so the refresh has to make one.
  auto s = snapshot_one("dc");
  ASSERT_TRUE(s);
  // d1 counts by its own account and d2 by its provider account, which gives 2. d6 is queued under
  // dc but names another provider account, so it is left out.
  EXPECT_EQ(s->pending_draft_count, 2);
  EXPECT_EQ(s->conflicted_draft_count, 1);
  EXPECT_EQ(s->failed_draft_count, 1);
}

}  // namespace
}  // namespace pimo::account_health
