// The store of an IMAP benchmark and its one account: a fresh private folder
// for the mail database, the account store and the blobs, an in-memory
// keyring, and the peers' first user added through account.add as a custom
// account on their IMAP and SMTP peers.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "dispatcher_invoke.h"
#include "imap_bench_peers.h"

namespace pimo::bench {

// The store in `store` (emptied first) and the account's id; empty after
// a refused account.add, with `bench`'s name and the reply on stderr. The
// account sends through the SMTP peer's TLS port unless `smtp_port` names
// another (with its `smtp_security`).
inline std::string add_bench_imap_account(const BenchPeers& peers, const fs::path& store, const std::string& bench,
                                          int smtp_port = 0, const std::string& smtp_security = "ssl") {
  fs::remove_all(store);
  fs::create_directories(store);
  fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("PIMO_MAIL_DB_PATH", (store / "mail_cache.db").c_str(), 1);
  pimo::storage_paths::Overrides paths;
  paths.account_store_path = store / "account_store.json";
  paths.mail_db_path = store / "mail_cache.db";
  paths.blob_root = store / "blobs";
  pimo::storage_paths::configure(paths);
  pimo::credential_store::set_for_tests(std::make_shared<pimo::credential_store::MemoryStore>());
  auto added = nlohmann::json::parse(
      invoke("account.add", custom_account_params(peers, smtp_port ? smtp_port : peers.smtp_port, smtp_security)),
      nullptr, false);
  if (!added.is_object() || added["ok"] != true) {
    std::cerr << bench << ": account.add failed: " << added.dump() << "\n";
    return {};
  }
  return added["data"]["accountId"];
}

}  // namespace pimo::bench
