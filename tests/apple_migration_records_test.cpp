/*
 * Pins the exact JSON text of a migration report and checks that the same object reads back as an
 * equal report.
 */
#include "core/apple_migration.h"

#include <gtest/gtest.h>

namespace pimo {
namespace {

using apple_migration::LegacyImportStrategy;
using apple_migration::LegacyMigrationReport;

TEST(LegacyMigrationReport, WrittenWithEveryKeyInByteOrder) {
  // Just two members are set, so the expected text also fixes the defaults: counts of 0, flags
  // false, a null sourceSchemaVersion and the accountsOnly strategy.
  LegacyMigrationReport accounts_only;
  accounts_only.imported_accounts = 2;
  accounts_only.rebuilt_mail_cache = true;
  EXPECT_EQ(record::value_to_text(apple_migration::to_json_object(accounts_only)),
            R"({"importedAccounts":2,"importedBlobs":false,"importedDatabase":false,"localDraftCount":0,)"
            R"("outboxItemCount":0,"pendingChangeCount":0,"preservedLegacyCopy":false,"rebuiltMailCache":true,)"
            R"("sourceSchemaVersion":null,"strategy":"accountsOnly"})");

  // The initialisers follow the declaration order of the struct, not the sorted order of the keys:
  // 41 is the schema version, then come 3 drafts, 4 outbox items and 5 pending changes. Different
  // numbers make a swapped count show up in the text.
  LegacyMigrationReport full{1, true, true, LegacyImportStrategy::full_database, false, 41, 3, 4, 5, true};
  EXPECT_EQ(record::value_to_text(apple_migration::to_json_object(full)),
            R"({"importedAccounts":1,"importedBlobs":true,"importedDatabase":true,"localDraftCount":3,)"
            R"("outboxItemCount":4,"pendingChangeCount":5,"preservedLegacyCopy":true,"rebuiltMailCache":false,)"
            R"("sourceSchemaVersion":41,"strategy":"fullDatabase"})");
  // The import marker carries the same members; they read back.
  auto back = record::from_value<LegacyMigrationReport>(apple_migration::to_json_object(full));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(apple_migration::to_string(LegacyImportStrategy::accounts_only), "accountsOnly");
}

}  // namespace
}  // namespace pimo
