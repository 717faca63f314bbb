#include "core/account_health.h"

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/storage_paths.h"
#include "support/temp_dir.h"

namespace pimo::account_health {
namespace {

// Points the store at `dir` and adds profile rows. The pool is process-wide
// and built once, so each test brings account ids of its own.
void store_profiles(const test::TempDir& dir, std::initializer_list<std::pair<const char*, int>> rows) {
  storage_paths::reset_for_tests();
  storage_paths::Overrides paths;
  paths.mail_db_path = dir.path() / "mail_cache.db";
  storage_paths::configure(paths);
  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  for (auto [id, enabled] : rows) {
    auto inserted =
        (*conn)->execute("INSERT INTO account_profile (account_id, sync_enabled) VALUES (?1, ?2)", id, enabled);
    ASSERT_TRUE(inserted) << inserted.error().text();
  }
}

TEST(AccountHealth, SyncEnabledFromTheSnapshotThenTheProfileRowElseTrue) {
  test::TempDir dir;
  // No store to read: every account syncs.
  std::filesystem::create_directories(dir.path() / "not-a-database");
  storage_paths::Overrides unreadable;
  unreadable.mail_db_path = dir.path() / "not-a-database";
  storage_paths::configure(unreadable);
  EXPECT_TRUE(is_sync_enabled("off"));

  store_profiles(dir, {{"off", 0}, {"on", 1}, {"held", 1}});
  if (HasFatalFailure()) return;
  {
    auto state = write_health_state();
    (*state)["held"] = HealthSnapshot{"held", HealthProfile{false}};
    (*state)["no-row"] = HealthSnapshot{"no-row", HealthProfile{false}};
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
  EXPECT_EQ(read_health_state()->size(), 2u);
}

TEST(AccountHealth, RehydrateReplacesTheMapWithTheStoredProfiles) {
  test::TempDir dir;
  store_profiles(dir, {{"re-off", 0}, {"re-on", 1}, {"re-odd", 2}});
  if (HasFatalFailure()) return;
  {
    auto state = write_health_state();
    (*state)["gone"] = HealthSnapshot{"gone", HealthProfile{false}};
  }
  const std::vector<std::string> ids{"re-off", "re-on", "re-odd", "re-no-row", "re-off"};
  auto rebuilt = rehydrate_ids(ids);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(*rebuilt, 4u);  // the repeated id counts once
  auto state = read_health_state();
  EXPECT_FALSE(state->contains("gone"));
  struct Case {
    const char* account;
    bool enabled;
  };
  const Case cases[] = {{"re-off", false}, {"re-on", true}, {"re-odd", false}, {"re-no-row", true}};
  for (const auto& c : cases) {
    auto it = state->find(c.account);
    ASSERT_NE(it, state->end()) << c.account;
    EXPECT_EQ(it->second.profile.sync_enabled, c.enabled) << c.account;
  }
}

}  // namespace
}  // namespace pimo::account_health
