/*
 * Checks that Gmail settings are read from TOML, overlaid with environment variables, and held in
 * a ConfigCell that keeps the first configuration it settles on. env_of stands in for the process
 * environment, so results do not depend on the machine running the tests, and write_config
 * supplies files for the cell to read.
 */
#include "core/config.h"

#include <map>

#include "support/files.h"
#include "support/temp_dir.h"

namespace config = pimo::config;
namespace fs = std::filesystem;

namespace {

pimo::storage_paths::EnvLookup env_of(std::map<std::string, std::string> values) {
  // The map is captured by value because the returned lookup outlives the parameter. A missing
  // name gives nullopt, while a name set to "" gives an empty string; the override test relies on
  // that difference.
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Writes "config.toml" into `dir`.
fs::path write_config(const fs::path& dir, const std::string& text) {
  // The name is fixed, so a second call with the same directory replaces the earlier file.
  auto path = dir / "config.toml";
  pimo::test::write_file(path, text);
  return path;
}

}  // namespace

TEST(ConfigTest, ParsesTheGmailTableAndIgnoresTheRest) {
  struct Case {
    std::string text;
    config::NativeConfig expected;
  };
  // Expected values are in the order client_id, client_secret, redirect_uri. Empty text is a valid
  // configuration with nothing set, and unknown tables or keys do not cause an error.
  const Case cases[] = {
      {"", {}},
      {"[gmail]\nclient_id = \"cid\"\n", {"cid", std::nullopt, std::nullopt}},
      {"[gmail]\nclient_id = \"cid\"\nclient_secret = \"sec\"\nredirect_uri = \"http://127.0.0.1/callback\"\n",
       {"cid", "sec", "http://127.0.0.1/callback"}},
      {"[other]\nx = 1\n[gmail]\nclient_id = \"cid\"\nunknown = 5\n", {"cid", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto parsed = config::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ConfigTest, RefusesDuplicatesWrongTypesAndBadToml) {
  // In order: a repeated key, a number where a string is needed, gmail as a string instead of a
  // table, and an unclosed table header.
  const std::string bad[] = {
      "[gmail]\nclient_id = \"a\"\nclient_id = \"b\"\n",
      "[gmail]\nclient_id = 42\n",
      "gmail = \"text\"\n",
      "[gmail\n",
  };
  for (const auto& text : bad) EXPECT_FALSE(config::parse(text).has_value()) << text;
  EXPECT_EQ(config::parse("[gmail]\nredirect_uri = true\n").error(), "invalid type: gmail.redirect_uri must be a string");
}

TEST(ConfigTest, EnvironmentOverridesOnlyWhenNotEmpty) {
  config::NativeConfig file{"file-id", std::nullopt, "file-uri"};
  // Shows all three outcomes: the empty ID variable leaves "file-id", the secret is filled from
  // the environment, and the unset redirect variable leaves "file-uri".
  auto merged = config::with_environment(
      file, env_of({{"PIMO_GMAIL_CLIENT_ID", ""}, {"PIMO_GMAIL_CLIENT_SECRET", "env-secret"}}));
  EXPECT_EQ(merged, (config::NativeConfig{"file-id", "env-secret", "file-uri"}));
  auto env_only = config::with_environment({}, env_of({{"PIMO_GMAIL_CLIENT_ID", "env-id"}}));
  EXPECT_EQ(env_only, (config::NativeConfig{"env-id", std::nullopt, std::nullopt}));
}

TEST(ConfigTest, CellIsWrittenOnceAndFailuresNameThePath) {
  pimo::test::TempDir tmp;
  auto no_env = env_of({});
  {
    // get() before any read fixes the empty configuration.
    config::ConfigCell cell;
    // The environment is applied on each get() and not stored: this call sees "env", yet the later
    // one with no variables returns an empty configuration.
    EXPECT_EQ(cell.get(env_of({{"PIMO_GMAIL_CLIENT_ID", "env"}})).client_id, "env");
    // Reading a good file still reports success after the cell is fixed, although its value is not
    // used.
    ASSERT_TRUE(cell.init_with_path(write_config(tmp.path(), "[gmail]\nclient_id = \"file\"\n")).has_value());
    EXPECT_EQ(cell.get(no_env), config::NativeConfig{});
  }
  {
    config::ConfigCell cell;
    auto path = write_config(tmp.path(), "[gmail]\nclient_id = 7\n");
    auto failed = cell.init_with_path(path);
    ASSERT_FALSE(failed.has_value());
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the path.
    EXPECT_EQ(failed.error().rfind(path.string() + ": ", 0), 0u) << failed.error();
    EXPECT_FALSE(cell.init_with_path(tmp.path() / "missing.toml").has_value());
    // A later good read still fills the cell; a second one changes nothing.
    ASSERT_TRUE(cell.init_with_path(write_config(tmp.path(), "[gmail]\nclient_id = \"first\"\n")).has_value());
    // Both writes go to the same path, so "second" is what the file holds by now; get() returning
    // "first" shows that the cell does not take it over.
    ASSERT_TRUE(cell.init_with_path(write_config(tmp.path(), "[gmail]\nclient_id = \"second\"\n")).has_value());
    EXPECT_EQ(cell.get(no_env).client_id, "first");
  }
}
