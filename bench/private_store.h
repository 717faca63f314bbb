// What the benchmarks of an IMAP account share before their first command:
// a private store of this process (its database, account store and blobs
// in one folder, the credentials in memory) and the test peers' user added
// to it as a custom account.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "dispatcher_invoke.h"

namespace pimo::bench {

// Makes `dir` an empty folder of the owner's only and points the core's
// store at it.
inline void use_private_store(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("PIMO_MAIL_DB_PATH", (dir / "mail_cache.db").c_str(), 1);
  storage_paths::Overrides paths;
  paths.account_store_path = dir / "account_store.json";
  paths.mail_db_path = dir / "mail_cache.db";
  paths.blob_root = dir / "blobs";
  storage_paths::configure(paths);
  credential_store::set_for_tests(std::make_shared<credential_store::MemoryStore>());
}

// "account.add" of a custom account on the loopback peers: IMAP over TLS
// on `imap_port`, SMTP on `smtp_port` with `smtp_security` ("ssl" or
// "starttls"); the reply envelope.
inline nlohmann::json add_custom_account(const std::string& email, const std::string& password, int imap_port,
                                         int smtp_port, const std::string& smtp_security = "ssl") {
  return nlohmann::json::parse(invoke("account.add", {{"provider", "custom"},
                                                      {"identity", email},
                                                      {"password", password},
                                                      {"imapHost", "127.0.0.1"},
                                                      {"imapPort", imap_port},
                                                      {"imapSecurity", "SSL"},
                                                      {"smtpHost", "127.0.0.1"},
                                                      {"smtpPort", smtp_port},
                                                      {"smtpSecurity", smtp_security}}),
                               nullptr, false);
}

}  // namespace pimo::bench
