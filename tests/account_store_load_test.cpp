// Loading "account_store.json" and its cleanup ledger: corrupt copies,
// fail-closed texts, the move of legacy refresh tokens.
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_cleanup.h"
#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "support/fake_environment.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

namespace fs = std::filesystem;
using pimo::test::write_file;
using pimo::test::read_file;
using pimo::test::mode_of;
using pimo::test::entries_in;
using std::chrono::milliseconds;
using std::chrono::system_clock;

std::string entry(std::string_view id, std::string_view extra = "") {
  return "\"" + std::string(id) + "\":{\"account_id\":\"" + std::string(id) +
         "\",\"provider\":\"gmail\",\"identity\":\"" + std::string(id) +
         "@example.com\",\"auth_type\":\"oauth\",\"created_at_ms\":1,\"updated_at_ms\":2" + std::string(extra) + "}";
}

// The lambda holds `ms` by value, so the clock stays valid after this call returns.
auto fixed_clock(std::int64_t ms) {
  return [ms] { return system_clock::time_point(milliseconds(ms)); };
}

// GoogleTest builds a new fixture for each test, so the directory, the credentials and the fake
// clock start afresh every time.
class AccountStoreLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The namespace becomes the front part of the service name under which tokens are filed; the
    // legacy token test looks for "test.pimo.refresh_tokens".
    storage_paths::configure({.keychain_namespace = std::string("test.pimo")});
    credentials->fail_with(std::nullopt);
  }
  // Hands the loader the fixture's own credential store, so a test can make it fail beforehand and
  // read its items afterwards. The fixed time reappears in the names of corrupt copies.
  account::LoadOptions options() { return {credentials, at(1700000000123)}; }
  // The environment whose wall clock stands at `ms`.
  environment::Shared at(std::int64_t ms) {
    // The clock has to be set before current() is taken, as the result is what the loader gets its
    // time from.
    env.set_wall_clock(fixed_clock(ms));
    return env.current();
  }
  test::FakeEnvironment env;
  test::TempDir dir;
  // Initialised from dir.path(), so `dir` must stay declared above it.
  fs::path store = dir.path() / "account_store.json";
  std::shared_ptr<credential_store::MemoryStore> credentials = std::make_shared<credential_store::MemoryStore>();
};

TEST_F(AccountStoreLoad, MissingStoreIsAnEmptyRegistryAndAValidOneLoads) {
  auto missing = account::load_account_store_at(store, options());
  EXPECT_FALSE(missing.failure);
  EXPECT_TRUE(missing.accounts.empty());
  // Loading only reports the empty registry; it does not create the file.
  EXPECT_FALSE(fs::exists(store));

  write_file(store, "{" + entry("a") + "}");
  ::chmod(store.c_str(), 0644);
  // The file was opened to 0644 just above. A successful load also narrows it to 0600, which the
  // mode check below relies on.
  auto loaded = account::load_account_store_at(store, options());
  ASSERT_FALSE(loaded.failure) << *loaded.failure;
  EXPECT_EQ(loaded.accounts.size(), 1u);
  EXPECT_EQ(mode_of(store), 0600u);
}

TEST_F(AccountStoreLoad, TrailingCommaKeepsAPrivateCopyAndFailsClosed) {
  const std::string text = "{" + entry("a") + ",}";
  write_file(store, text);
  test::LogCapture logs;
  auto loaded = account::load_account_store_at(store, options());
  ASSERT_TRUE(loaded.failure);
  EXPECT_TRUE(loaded.accounts.empty());
  // The number is the wall clock in milliseconds given by options(), put between the full store
  // name and ".bak".
  const fs::path backup = dir.path() / "account_store.json.corrupt-1700000000123.bak";
  EXPECT_TRUE(loaded.failure->starts_with("Failed to parse account store " + store.string() + ": "))
      << *loaded.failure;
  EXPECT_TRUE(loaded.failure->ends_with("; preserved backup at " + backup.string())) << *loaded.failure;
  // The copy is the raw text, stray comma included, so nothing of the damaged store is lost.
  EXPECT_EQ(read_file(backup), text);
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_EQ(read_file(store), text);  // left as it was
  auto lines = logs.matching("pimo::account", "account store load failed; entering fail-closed mode");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("Failed to parse account store"), std::string::npos);
}

// These stores fail before parsing starts. Only a parse failure leaves a corrupt copy, so the
// directory must hold nothing new afterwards.
TEST_F(AccountStoreLoad, UnsafeOrUnreadableStoresFailClosedWithoutBackup) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string prefix;
  };
  const fs::path target = dir.path() / "elsewhere.json";
  // "{}" would load as a valid empty store, so the link case can fail only because the path is a
  // link, not because of what it points to.
  write_file(target, "{}");
  // The first two objects are refused while the path is being secured. The third is a regular
  // file, but the byte 0xff cannot occur in UTF-8, so it gets as far as reading and is reported
  // with a different prefix.
  std::vector<Case> cases = {
      {"symbolic link", [&] { fs::create_symlink(target, store); }, "Failed to secure account store "},
      {"directory", [&] { fs::create_directory(store); }, "Failed to secure account store "},
      {"invalid UTF-8", [&] { write_file(store, "{\"\xff\":1}"); }, "Failed to read account store "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the object of the previous case. For a link this removes the link itself and leaves
    // elsewhere.json for the check at the end of the loop.
    fs::remove_all(store);
    c.make();
    auto loaded = account::load_account_store_at(store, options());
    ASSERT_TRUE(loaded.failure);
    EXPECT_TRUE(loaded.failure->starts_with(c.prefix + store.string() + ": ")) << *loaded.failure;
    // An exact listing, so a backup or a leftover temporary file would fail the case too.
    EXPECT_EQ(entries_in(dir.path()), (std::vector<std::string>{"account_store.json", "elsewhere.json"}));
  }
}

TEST_F(AccountStoreLoad, LegacyRefreshTokensMoveIntoTheCredentialStore) {
  write_file(store, "{" + entry("a", R"(,"refresh_token":"rt-a")") + "," + entry("b") + "}");
  auto loaded = account::load_account_store_at(store, options());
  ASSERT_FALSE(loaded.failure) << *loaded.failure;
  // After the move the record keeps only the flag that a token exists; the token itself is gone
  // from memory.
  EXPECT_FALSE(loaded.accounts.at("a").refresh_token);
  EXPECT_TRUE(loaded.accounts.at("a").refresh_token_present);
  auto items = credentials->items();
  // Entry "b" has no token, so it adds no item.
  ASSERT_EQ(items.size(), 1u);
  // Items are keyed by service name and account id: the namespace from SetUp plus
  // ".refresh_tokens", then "a".
  EXPECT_EQ(items.at({"test.pimo.refresh_tokens", "a"}), "rt-a");

  // No write was asked for: the load itself has rewritten the file after moving the token.
  auto rewritten = account::read_account_store(read_file(store));
  ASSERT_TRUE(rewritten);
  EXPECT_FALSE(rewritten->at("a").refresh_token);
  EXPECT_TRUE(rewritten->at("a").refresh_token_present);
  // Searching the raw text also catches a token left outside the fields that the reader knows.
  EXPECT_EQ(read_file(store).find("rt-a"), std::string::npos);
  EXPECT_EQ(mode_of(store), 0600u);
}

TEST_F(AccountStoreLoad, ATokenThatCouldNotBeMovedIsNeverWrittenAway) {
  // No Secret Service: the token stays in memory and in the file; nothing
  // rewrites the file into a store without it.
  const std::string text = "{" + entry("a", R"(,"refresh_token":"rt-a")") + "}";
  write_file(store, text);
  credentials->fail_with("no Secret Service on the session bus");
  test::LogCapture logs;
  auto loaded = account::load_account_store_at(store, options());
  // A credential store that does not answer is no load failure. The accounts stay usable and only
  // a log line tells that the cleaned-up file was not saved.
  ASSERT_FALSE(loaded.failure);
  EXPECT_EQ(loaded.accounts.at("a").refresh_token, "rt-a");
  EXPECT_EQ(read_file(store), text);
  EXPECT_EQ(logs.matching("pimo::account", "account-store normalization could not be persisted").size(), 1u);

  // An explicit write must stop at the same obstacle. If it went on without the keyring, the file
  // would lose its only stored copy of the token.
  auto written = account::write_account_store_file(loaded.accounts, store, *credentials);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write refresh token to keyring: no Secret Service on the session bus");
  EXPECT_EQ(read_file(store), text);
  EXPECT_TRUE(credentials->items().empty());

  // Once the credential store answers, the token moves and the file follows.
  credentials->fail_with(std::nullopt);
  // The write itself moves the token first.
  ASSERT_TRUE(account::write_account_store_file(loaded.accounts, store, *credentials));
  // loaded.accounts still carries "rt-a" because the load could not move it, so this write had a
  // token to hand over before it replaced the file.
  EXPECT_EQ(read_file(store).find("rt-a"), std::string::npos);
  EXPECT_EQ(credentials->items().size(), 1u);
}

TEST_F(AccountStoreLoad, CustomAccountsOnAProvidersServersLoadUnderThatProvider) {
  const std::string servers =
      R"(,"imap_host":"imap.qq.com","imap_port":993,"smtp_host":"smtp.qq.com","smtp_port":465)";
  std::string text = "{" + entry("c1", servers) + "," + entry("c2", servers) + "}";
  // entry() writes gmail: make both custom accounts of one QQ address.
  for (std::size_t at; (at = text.find("\"gmail\"")) != std::string::npos;) text.replace(at, 7, "\"Custom\"");
  // Each loop ends because the replacement does not contain the text searched for. The counts are
  // the lengths of the searched texts, 12 for "@example.com".
  for (std::size_t at; (at = text.find("@example.com")) != std::string::npos;) text.replace(at, 12, "@qq.com");
  for (std::size_t at; (at = text.find("c2@qq.com")) != std::string::npos;) text.replace(at, 9, "c1@qq.com");
  write_file(store, text);
  auto loaded = account::load_account_store_at(store, options());
  ASSERT_FALSE(loaded.failure) << *loaded.failure;
  // c1 is on QQ's servers and no other record holds that provider and address yet, so it can
  // change. Once it has, c2 with the same address would be a second "qq" account and keeps
  // "Custom".
  EXPECT_EQ(loaded.accounts.at("c1").provider, "qq");
  EXPECT_EQ(loaded.accounts.at("c2").provider, "Custom");  // would duplicate c1
  // Reading the file again shows that the new provider was saved, not just set in memory.
  auto reread = account::read_account_store(read_file(store));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->at("c1").provider, "qq");
}

TEST_F(AccountStoreLoad, StagedWriteLeavesOnlyThePrivateStore) {
  // "nested" does not exist yet, so the write also has to create the parent directory. Without an
  // extension, the staging name cannot depend on one.
  const fs::path bare = dir.path() / "nested" / "store";  // no extension
  ASSERT_TRUE(account::write_account_store_file({}, bare, *credentials));
  EXPECT_EQ(read_file(bare), "{}");
  EXPECT_EQ(mode_of(bare), 0600u);
  // The staging file must be gone once the write has succeeded.
  EXPECT_EQ(entries_in(bare.parent_path()), std::vector<std::string>{"store"});

  // An object at the store path that is no file: refused before anything is staged.
  const fs::path folder = dir.path() / "folder-store.json";
  fs::create_directory(folder);
  auto refused = account::write_account_store_file({}, folder, *credentials);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to secure account store " + folder.string() + ": "))
      << refused.error();
  // "nested" comes from the first half of the test; the refused write added nothing beside the
  // folder.
  EXPECT_EQ(entries_in(dir.path()), (std::vector<std::string>{"folder-store.json", "nested"}));
}

// ---- Cleanup ledger -------------------------------------------------------------

std::string task(std::string_view id, std::string_view steps = "[]") {
  // `steps` is raw JSON for last_failure_steps. For a one-letter id the text starts with a
  // four-character key such as "a": with its quotes and colon; the key mismatch case cuts off
  // exactly that much.
  return "\"" + std::string(id) + "\":{\"account_id\":\"" + std::string(id) +
         "\",\"purge_mail_data\":true,\"refresh_token_pending\":false,\"access_token_pending\":false,"
         "\"imap_password_pending\":false,\"mail_data_pending\":true,\"created_at_ms\":1,\"updated_at_ms\":2,"
         "\"attempts\":0,\"last_failure_steps\":" +
         std::string(steps) + "}";
}

// The leading space and the trailing line break are legal JSON whitespace that a fresh
// serialisation would hardly reproduce, so comparing the file with this text later reveals a
// rewrite.
std::string ledger_text(std::uint32_t version, const std::vector<std::string>& tasks) {
  std::string out = " {\"version\":" + std::to_string(version) + ",\"tasks\":{";
  for (std::size_t i = 0; i < tasks.size(); ++i) out += (i ? "," : "") + tasks[i];
  return out + "}}\r\n";
}

TEST_F(AccountStoreLoad, LedgerPathsSitBesideTheStore) {
  // ".cleanup" goes in front of the extension, so account_store.json leads to
  // account_store.cleanup.json.
  EXPECT_EQ(account_cleanup::ledger_path_for(store), dir.path() / "account_store.cleanup.json");
  // A missing ledger is not a failure; it counts as a version 1 ledger without tasks.
  auto missing = account_cleanup::load_ledger_at(store);
  EXPECT_FALSE(missing.failure);
  EXPECT_EQ(missing.ledger.version, 1u);
  EXPECT_TRUE(missing.ledger.tasks.empty());
}

// These texts are well-formed JSON, so a rejected one fails on its content. Unlike a parse
// failure, that keeps the ledger in place without a copy.
TEST_F(AccountStoreLoad, LedgerValidationFailuresKeepTheTextAndMakeNoBackup) {
  std::vector<std::string> many;
  // Builds acc0 to acc1024, one task above the limit. Dropping the last gives the 1024 that must
  // still load.
  for (int i = 0; i < 1025; ++i) many.push_back(task("acc" + std::to_string(i)));
  std::vector<std::string> limit(many.begin(), many.end() - 1);
  struct Case {
    std::string name;
    std::string text;
    // Empty means that the ledger has to load.
    std::optional<std::string> failure;
  };
  // In the key mismatch case the object for "a" is put under "b". The control character is a JSON
  // escape for U+0085, which lies beyond ASCII and appears only once the string is decoded. The
  // array form gives version and tasks by position instead of by name.
  std::vector<Case> cases = {
      {"version 2", ledger_text(2, {task("a")}), "Unsupported account cleanup ledger version 2"},
      {"1024 tasks", ledger_text(1, limit), std::nullopt},
      {"1025 tasks", ledger_text(1, many), "Account cleanup ledger exceeds its 1024-task safety limit"},
      {"unknown step", ledger_text(1, {task("a", R"(["mailData","journal"])")}),
       "Account cleanup ledger contains an unknown failure step"},
      {"key mismatch", " {\"version\":1,\"tasks\":{\"b\":" + task("a").substr(4) + "}}",
       "Account cleanup ledger key/account ID mismatch"},
      {"control character", ledger_text(1, {task("a\\u0085b")}),
       "Account cleanup task account ID contains control characters"},
      {"empty id", ledger_text(1, {task("")}), "Account cleanup task has an invalid account ID length"},
      {"array form", "[1,{" + task("a", R"(["refreshToken"])") + "}]", std::nullopt},
  };
  const fs::path ledger = account_cleanup::ledger_path_for(store);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ledger, c.text);
    // Created inside the loop, so the count below covers this case alone.
    test::LogCapture logs;
    auto loaded = account_cleanup::load_ledger_at(store, at(5));
    // Comparing the optionals checks the accepted cases as well as the exact text of the refused
    // ones.
    EXPECT_EQ(loaded.failure, c.failure);
    if (c.failure) {
      EXPECT_TRUE(loaded.ledger.tasks.empty());
      EXPECT_EQ(logs.matching("pimo::account_cleanup", "account cleanup ledger load failed; account removal is disabled")
                    .size(),
                1u);
    }
    EXPECT_EQ(read_file(ledger), c.text);
    EXPECT_EQ(entries_in(dir.path()), std::vector<std::string>{"account_store.cleanup.json"});
  }
}

TEST_F(AccountStoreLoad, UnparsableLedgerIsCopiedAsidePrivately) {
  const fs::path ledger = account_cleanup::ledger_path_for(store);
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"not JSON", "<ledger>", "expected value"},
      {"duplicate key", R"({"version":1,"version":1,"tasks":{}})", "duplicate field `version`"},
      {"missing key", R"({"version":1})", "missing field `tasks`"},
      {"trailing text", R"({"version":1,"tasks":{}} x)", "trailing characters"},
  };
  // Raised before each load, so the cases run at 101 to 104 and each copy gets its own name while
  // the earlier ones stay in the directory.
  std::int64_t ms = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ledger, c.text);
    auto loaded = account_cleanup::load_ledger_at(store, at(++ms));
    ASSERT_TRUE(loaded.failure);
    // Here ".json" is dropped before the stamp, whereas a copy of the store keeps it.
    const fs::path backup = dir.path() / ("account_store.cleanup.corrupt-" + std::to_string(ms) + ".bak");
    // Only the start is compared, as the parser may add more after its message.
    EXPECT_TRUE(loaded.failure->starts_with("parse account cleanup ledger " + ledger.string() + ": " + c.error))
        << *loaded.failure;
    EXPECT_TRUE(loaded.failure->ends_with("; preserved backup at " + backup.string())) << *loaded.failure;
    EXPECT_EQ(read_file(backup), c.text);
    EXPECT_EQ(mode_of(backup), 0600u);
  }

  // The path has to be free, because create_symlink fails if something already exists there.
  fs::remove(ledger);
  fs::create_symlink(dir.path() / "account_store.cleanup.corrupt-101.bak", ledger);
  auto linked = account_cleanup::load_ledger_at(store, at(1));
  ASSERT_TRUE(linked.failure);
  // The link leads to the copy of "<ledger>", which would not parse. The prefix "secure" instead
  // of "parse" shows that the link was refused before its content mattered.
  EXPECT_TRUE(linked.failure->starts_with("secure account cleanup ledger " + ledger.string() + ": "));
}

}  // namespace
}  // namespace pimo
