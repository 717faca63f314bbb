// Queries of the live account registry.
#include <gtest/gtest.h>

#include "core/account.h"
#include "support/accounts.h"
#include "support/temp_dir.h"

namespace pimo::account {
namespace {

TEST(AccountRegistry, AllAccountIdsListsTheOwnerOfEachMailboxMostRecentFirst) {
  test::TempDir dir;
  auto rec = [](std::string id, std::string provider, std::string identity, std::int64_t updated,
                std::optional<std::int64_t> selected = std::nullopt) {
    auto r = test::account_record(std::move(id), std::move(provider), std::move(identity), updated);
    r.duplicate_owner_selected_at_ms = selected;
    return r;
  };
  test::use_accounts(dir.path(), {
                                     // One mailbox: provider case and blanks, address case.
                                     rec("g1", "gmail", "me@example.com", 10),
                                     rec("g2", " Gmail\t", "ME@Example.com ", 30),
                                     // Selected owners win over later updates; the later selection first.
                                     rec("q1", "qq", "q@example.com", 90),
                                     rec("q2", "qq", "q@example.com", 5, 100),
                                     rec("q3", "qq", "q@example.com", 6, 200),
                                     // Same update time: the smaller id owns, and lists first.
                                     rec("b", "custom", "c@example.com", 20),
                                     rec("a", "custom", "c@example.com", 20),
                                     rec("z", "icloud", "z@example.com", 20),
                                     // Another provider is another mailbox.
                                     rec("m", "microsoft", "me@example.com", 1),
                                 });
  EXPECT_EQ(all_account_ids(), (std::vector<std::string>{"g2", "a", "z", "q3", "m"}));
  EXPECT_EQ(all_stored_account_ids().size(), 9u);

  ASSERT_TRUE(get_account("q2"));
  EXPECT_EQ(get_account("q2")->duplicate_owner_selected_at_ms, 100);
  EXPECT_FALSE(get_account("Q2"));  // exact match
  test::use_accounts(dir.path(), {});
  EXPECT_TRUE(all_account_ids().empty());
}

}  // namespace
}  // namespace pimo::account
