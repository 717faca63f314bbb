// The sync strategies: the background worker's choice table, and the runs
// that end as Cancelled before any engine work (a cancelled token, a blank
// IMAP account id, an account being retired).
#include "core/provider/strategy.h"

#include <gtest/gtest.h>

#include "core/account_lifecycle.h"
#include "support/imap_fakes.h"

namespace pimo::provider::strategy {
namespace {

using sync_types::SyncError;

TEST(ProviderSyncStrategies, BackgroundChoiceTable) {
  struct Case {
    std::optional<ProviderKind> kind;
    const ProviderSyncStrategy* expected;
  };
  const Case cases[] = {
      {ProviderKind::Gmail, &GMAIL_SYNC_STRATEGY},    {ProviderKind::Microsoft, nullptr},
      {ProviderKind::Netease163, &IMAP_SYNC_STRATEGY}, {ProviderKind::Qq, &IMAP_SYNC_STRATEGY},
      {ProviderKind::Mail139, &IMAP_SYNC_STRATEGY},    {ProviderKind::Mail189, &IMAP_SYNC_STRATEGY},
      {ProviderKind::Aliyun, &IMAP_SYNC_STRATEGY},     {ProviderKind::ICloud, &IMAP_SYNC_STRATEGY},
      {ProviderKind::Custom, &IMAP_SYNC_STRATEGY},     {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(background_strategy_for(c.kind), c.expected) << (c.kind ? as_wire(*c.kind) : "none");
  }
  // A provider text that names no kind gets no strategy either.
  EXPECT_EQ(background_strategy_for(from_wire("exchange")), nullptr);
  EXPECT_FALSE(GMAIL_SYNC_STRATEGY.is_imap());
  EXPECT_TRUE(IMAP_SYNC_STRATEGY.is_imap());
}

RunResult incremental(const ProviderSyncStrategy& strategy, std::string id, runtime::CancellationToken token) {
  return test::run_io<RunResult>([&]() { return strategy.incremental(id, token); });
}

TEST(ProviderSyncStrategies, RunsThatEndBeforeTheEngine) {
  // No store and no server exist here: any engine work would fail
  // differently than Cancelled.
  runtime::CancellationToken cancelled;
  cancelled.cancel();
  for (const ProviderSyncStrategy* s : {static_cast<const ProviderSyncStrategy*>(&GMAIL_SYNC_STRATEGY),
                                        static_cast<const ProviderSyncStrategy*>(&IMAP_SYNC_STRATEGY)}) {
    auto r = incremental(*s, "acct-1", cancelled.child());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SyncError::cancelled()) << s->is_imap();
  }
  auto blank = incremental(IMAP_SYNC_STRATEGY, " \t\u3000", {});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), SyncError::cancelled());

  auto retiring = account_lifecycle::begin_account_retirement("acct-gone", "custom", "gone@pimo.test");
  ASSERT_TRUE(retiring.has_value());
  auto refused = incremental(IMAP_SYNC_STRATEGY, "acct-gone", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SyncError::cancelled());
  EXPECT_EQ(account_lifecycle::active_activities("account:acct-gone"), 0u);
}

// The blocking task itself: its admission goes by the trimmed id, and a
// token cancelled after the admission ends the activity without a pass.
TEST(ProviderSyncStrategies, BlockingImapTaskAdmitsByTheTrimmedIdAndEndsItsActivity) {
  auto retiring = account_lifecycle::begin_account_retirement("acct-retiring", "custom", "retiring@pimo.test");
  ASSERT_TRUE(retiring.has_value());
  runtime::CancellationToken cancelled;
  cancelled.cancel();
  auto held = account_lifecycle::begin_account_activity("account:acct-held", std::nullopt);
  ASSERT_TRUE(held.has_value());
  struct Case {
    std::string id;
    runtime::CancellationToken token;
    std::string key;
    std::uint64_t activities_after;
  };
  const Case cases[] = {
      {" acct-retiring\t", {}, "account:acct-retiring", 0},  // refused under the trimmed key
      {" acct-held ", cancelled, "account:acct-held", 1},     // admitted, then ended by the token
      {"   ", {}, "account:", 0},
  };
  for (const auto& c : cases) {
    auto r = run_imap_sync_blocking(c.id, c.token);
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_EQ(r.error(), SyncError::cancelled()) << c.id;
    EXPECT_EQ(account_lifecycle::active_activities(c.key), c.activities_after) << c.id;
  }
}

}  // namespace
}  // namespace pimo::provider::strategy
