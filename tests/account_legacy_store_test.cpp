// The reader of a legacy account store file (a folder the user chose):
// through pimo_recover_legacy_accounts for the refusals, and directly for
// what comes back.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/account.h"
#include "core/pimo_core.h"
#include "support/accounts.h"
#include "support/temp_dir.h"

namespace pimo::account {
namespace {

namespace fs = std::filesystem;

// Copies the reply before pimo_string_free gives it back, so the text outlives the C string. A
// null reply becomes an empty string, which recover then fails to parse with an exception.
std::string take(char* text) {
  std::string out = text ? text : "";
  pimo_string_free(text);
  return out;
}

class LegacyAccountStore : public ::testing::Test {
 protected:
  // Each call gets its own folder, legacy0, legacy1 and so on, so one test can write several
  // stores. The folder is returned because the C function takes that; direct reads append the file
  // name.
  fs::path write_store(const std::string& text) {
    const fs::path folder = dir_.path() / ("legacy" + std::to_string(n_++));
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the reader opens the file.
    std::ofstream(folder / "account_store.json", std::ios::binary) << text;
    return folder;
  }
  nlohmann::json recover(const fs::path& folder) {
    return nlohmann::json::parse(take(pimo_recover_legacy_accounts(folder.c_str())));
  }
  test::TempDir dir_;
  int n_ = 0;
};

TEST_F(LegacyAccountStore, RefusesBlankOrMisnamedRecordsAndOversizedFiles) {
  auto record = test::account_record("acc-1", "gmail", "ann@gmail.com", 1);
  // The map key and the record are edited apart, so a case can make them disagree: ACC-1 over a
  // record whose id is acc-1 is refused, which shows that letter case counts.
  auto with = [&](auto edit) {
    AccountRecord r = record;
    std::string key = r.account_id;
    edit(r, key);
    AccountStore store;
    store.emplace(key, r);
    return write_account_store(store);
  };
  const std::string cases[] = {
      with([](AccountRecord& r, std::string&) { r.provider = "   "; }),
      with([](AccountRecord& r, std::string&) { r.identity = " \t "; }),
      with([](AccountRecord&, std::string& key) { key = "ACC-1"; }),
  };
  for (const auto& text : cases) {
    auto reply = recover(write_store(text));
    EXPECT_EQ(reply["ok"], false) << text;
    EXPECT_EQ(reply["error"]["message"], "Legacy account store contains an invalid account record.") << text;
  }

  // 2 + 17 * 1048576 = 17825794 bytes, past the limit of 16777216. The padding is JSON whitespace,
  // so size is the only ground for refusal.
  std::string big = "{}" + std::string(17 * 1024 * 1024, ' ');
  auto oversized = recover(write_store(big));
  EXPECT_EQ(oversized["ok"], false);
  EXPECT_EQ(oversized["error"]["message"], "Failed to read legacy account store: file exceeds 16777216 bytes");

  auto invalid = recover(write_store("[1]"));
  EXPECT_EQ(invalid["ok"], false);
  EXPECT_TRUE(invalid["error"]["message"].get<std::string>().starts_with("Legacy account store is invalid: "));
}

TEST_F(LegacyAccountStore, GivesTheRecordsWithCustomPresetsUpgraded) {
  auto empty = read_legacy_account_store(write_store("{}") / "account_store.json");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());

  // A Custom record with these servers and ports comes back as provider qq with its identity kept,
  // while the gmail record must come back equal.
  auto custom = test::account_record("c1", "Custom", "bob@qq.com", 1);
  custom.imap_host = "imap.qq.com";
  custom.imap_port = 993;
  custom.smtp_host = "smtp.qq.com";
  custom.smtp_port = 465;
  auto other = test::account_record("g1", "gmail", "ann@gmail.com", 2);
  AccountStore store{{"c1", custom}, {"g1", other}};
  auto read = read_legacy_account_store(write_store(write_account_store(store)) / "account_store.json");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].account_id, "c1");
  EXPECT_EQ((*read)[0].provider, "qq");
  EXPECT_EQ((*read)[0].identity, "bob@qq.com");
  EXPECT_EQ((*read)[1], other);
}

}  // namespace
}  // namespace pimo::account
