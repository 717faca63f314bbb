/*
 * Checks how activity and retirement guards act on state kept per account key. An activity guard
 * raises its key's count until it is destroyed; a retirement guard blocks new activities on its
 * key and moves the generation on when it ends. The functions take no store object, so the tests
 * share that state and use different keys.
 */
#include "core/account_lifecycle.h"

#include <gtest/gtest.h>

namespace pimo::account_lifecycle {
namespace {

TEST(AccountLifecycle, ActivitiesAreCountedPerKey) {
  auto first = begin_account_activity("account:cnt", std::nullopt);
  auto second = begin_account_activity("account:cnt", std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(active_activities("account:cnt"), 2u);
  first.reset();
  EXPECT_EQ(active_activities("account:cnt"), 1u);
  auto moved = std::move(*second);
  second.reset();  // a moved-from guard ends nothing
  EXPECT_EQ(active_activities("account:cnt"), 1u);
  { auto ending = std::move(moved); }
  EXPECT_EQ(active_activities("account:cnt"), 0u);
}

TEST(AccountLifecycle, RetirementRefusesNewWorkUntilItEnds) {
  auto running = begin_account_activity("account:ret", std::nullopt);
  // The id is trimmed, so this marks account:ret, the key the running activity already holds.
  auto retirement = begin_account_retirement(" ret ", "gmail", "ret@example.com");
  ASSERT_TRUE(retirement);  // running work does not stop a retirement
  EXPECT_FALSE(begin_account_activity("account:ret", std::nullopt));
  EXPECT_FALSE(begin_account_retirement("ret", "gmail", "other@example.com"));  // already retiring
  running.reset();
  EXPECT_EQ(active_activities("account:ret"), 0u);

  // Read while the retirement is still open; its end adds one, which makes this number stale for
  // the check below.
  const auto before = current_generation();
  retirement.reset();
  EXPECT_EQ(current_generation(), before + 1);
  EXPECT_TRUE(begin_account_activity("account:ret", std::nullopt));
  // Work that read the generation before the retirement ended is refused.
  EXPECT_FALSE(begin_account_activity("account:ret", before));
  EXPECT_TRUE(begin_account_activity("account:ret", current_generation()));
}

TEST(AccountLifecycle, KeysNeedNonBlankParts) {
  // U+3000, the ideographic space, counts as blank too, so trimming is not limited to ASCII.
  EXPECT_EQ(account_key(" \u3000 "), std::nullopt);
  EXPECT_EQ(account_key(" a1 "), "account:a1");
  EXPECT_FALSE(begin_account_retirement("blank-ident", "gmail", "   "));
  EXPECT_FALSE(begin_account_retirement("blank-ident", "", "x@example.com"));
  EXPECT_TRUE(begin_account_activity("account:blank-ident", std::nullopt));  // nothing was marked

  auto key = identity_key(" GMAIL ", "  Mixed@Example.COM ");
  ASSERT_TRUE(key);
  EXPECT_EQ(key, identity_key("gmail", "mixed@example.com"));
  EXPECT_EQ(key->size(), std::string("identity:").size() + 64);
  // These bytes are É and é in UTF-8. Their keys differ, so the case folding seen above does not
  // join them.
  EXPECT_NE(identity_key("gmail", "\xc3\x89x@example.com"), identity_key("gmail", "\xc3\xa9x@example.com"));
}

}  // namespace
}  // namespace pimo::account_lifecycle
