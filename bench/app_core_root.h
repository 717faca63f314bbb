// A real core on a temporary storage root for the application's benchmarks:
// accounts written in the account store's own form (custom IMAP accounts
// pointing at a closed port, so nothing is fetched), the core's end, and
// SQL run on the mail cache the core created.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pimo::bench {

inline void writeCustomAccounts(const std::filesystem::path& root, const std::vector<std::string>& ids) {
  nlohmann::json store = nlohmann::json::object();
  for (const std::string& id : ids) {
    store[id] = {{"account_id", id},         {"provider", "custom"},
                 {"identity", id + "@bench.test"}, {"auth_type", "auth_code"},
                 {"refresh_token", nullptr}, {"refresh_token_present", false},
                 {"created_at_ms", 1},       {"updated_at_ms", 1},
                 {"imap_host", "127.0.0.1"}, {"imap_port", 9},
                 {"imap_security", "ssl"},   {"smtp_host", "127.0.0.1"},
                 {"smtp_port", 9},           {"smtp_security", "ssl"}};
  }
  const std::filesystem::path path = root / "account_store.json";
  std::ofstream(path) << store.dump(2);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

inline void execSql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

}  // namespace pimo::bench
