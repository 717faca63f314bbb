// Core creation loads the account store and the cleanup ledger of its
// storage root once; unreadable ones leave a working core in fail-closed
// mode.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_cleanup.h"
#include "core/pimo_core.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Two different failures are set up side by side: the store does not parse, while the ledger
// parses but has a refused version. load_failure() and ledger_availability() take no core, so both
// files must be in place before the first core is created.
TEST(AccountStoreAtCoreCreation, UnreadableStoreAndLedgerFailClosedOnce) {
  pimo::test::TempDir root;
  // The comma after the only entry breaks the JSON. The temporary stream closes at the end of the
  // statement, so the text is written out before the core reads it.
  std::ofstream(root.path() / "account_store.json") << R"({"a":{"account_id":"a"},})";
  std::ofstream(root.path() / "account_store.cleanup.json") << R"({"version":2,"tasks":{}})";
  pimo::test::LogCapture logs;

  PimoCore* core = pimo_core_new(root.path().c_str());
  ASSERT_NE(core, nullptr);
  auto failure = pimo::account::load_failure();
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("Failed to parse account store " + (root.path() / "account_store.json").string()))
      << *failure;
  EXPECT_EQ(logs.matching("pimo::account", "account store load failed; entering fail-closed mode").size(), 1u);
  EXPECT_EQ(logs.matching("pimo::account_cleanup", "account cleanup ledger load failed; account removal is disabled")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("pimo::account_cleanup", "startup account cleanup recovery unavailable").size(), 1u);
  EXPECT_EQ(pimo::account_cleanup::ledger_availability().error(), "Unsupported account cleanup ledger version 2");

  // No clock is fixed here, so the stamp in the copy's name is unknown and the file is found by
  // its prefix.
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(root.path())) {
    if (e.path().filename().string().starts_with("account_store.json.corrupt-")) backups.push_back(e.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].string().ends_with(".bak"));
  struct stat st {};
  ASSERT_EQ(::stat(backups[0].c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(failure->ends_with("; preserved backup at " + backups[0].string()));

  // The store refuses to be overwritten; a second core loads nothing again.
  auto refused = pimo::account::persist_accounts_to_disk({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Refusing to overwrite an unreadable account store; restart after recovery: " + *failure);
  pimo::account::AccountRecord record;
  record.account_id = "acc_qq_1";
  record.provider = "qq";
  record.identity = "a@qq.test";
  auto upserted = pimo::account::upsert_account(record);
  ASSERT_FALSE(upserted);
  // The same text as for the direct write shows that the upsert failed because of the load, not
  // because of the record.
  EXPECT_EQ(upserted.error(), refused.error());
  EXPECT_TRUE(pimo::account::all_stored_account_ids().empty());
  PimoCore* second = pimo_core_new(root.path().c_str());
  // The capture spans both creations, so a total of one means the second added no line.
  EXPECT_EQ(logs.matching("pimo::account", "account store load failed").size(), 1u);
  pimo_core_free(second);
  pimo_core_free(core);
}

}  // namespace
