/*
 * Looks into the Secret Service by running secret-tool in a shell and parsing what it prints, and
 * prepares account records for tests. The two halves share no state; use_accounts changes the
 * process-wide registry.
 */
#include "support/accounts.h"

#include <cstdio>
#include <sstream>

#include "core/storage_paths.h"

namespace pimo::test {

namespace {

// Reads to the end of the output before pclose, which waits for the command. A command that cannot
// start or exits with a nonzero status gives none, even if it printed something.
std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> secret_tool_lookup(const std::string& service, const std::string& account) {
  return run_command("secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null");
}

std::vector<std::string> secret_tool_accounts(const std::string& service) {
  std::vector<std::string> accounts;
  // Standard error is merged in, so attribute lines are found whichever stream carries them.
  auto out = run_command("secret-tool search --all service '" + service + "' 2>&1");
  if (!out) return accounts;
  std::istringstream lines(*out);
  const std::string key = "attribute.account = ";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) accounts.push_back(line.substr(key.size()));
  }
  return accounts;
}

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
  // Must come before the store is first opened, since the registry is loaded from this path.
  storage_paths::configure(paths);
  auto lock = account::write_account_store();
  auto& accounts = account::registry().accounts;
  accounts.clear();
  for (const auto& r : records) accounts[r.account_id] = r;
}

}  // namespace pimo::test
