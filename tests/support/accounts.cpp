#include "support/accounts.h"

#include "core/storage_paths.h"

namespace pimo::test {

account::AccountRecord account_record(std::string id, std::string provider, std::string identity,
                                      std::int64_t updated_at_ms) {
  account::AccountRecord r;
  r.account_id = std::move(id);
  r.provider = std::move(provider);
  r.identity = identity.empty() ? r.account_id + "@example.com" : std::move(identity);
  r.auth_type = "password";
  r.updated_at_ms = updated_at_ms;
  return r;
}

void use_accounts(const std::filesystem::path& root, const std::vector<account::AccountRecord>& records) {
  storage_paths::Overrides paths;
  paths.account_store_path = root / "account_store.json";
  storage_paths::configure(paths);
  auto lock = account::write_account_store();
  auto& accounts = account::registry().accounts;
  accounts.clear();
  for (const auto& r : records) accounts[r.account_id] = r;
}

}  // namespace pimo::test
