// Accounts for tests that need the live account registry: the registry is
// loaded once per process from the account store path, then its records are
// replaced in memory (nothing is written to disk).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/account.h"

namespace pimo::test {

account::AccountRecord account_record(std::string id, std::string provider, std::string identity = {},
                                      std::int64_t updated_at_ms = 0);

// Points the account store at a file below `root` (when the registry has not
// been loaded yet) and makes `records` the registry's content.
void use_accounts(const std::filesystem::path& root, const std::vector<account::AccountRecord>& records);

// The secret of a Secret Service item (service and account attributes), read
// with secret-tool; none when there is no such item.
std::optional<std::string> secret_tool_lookup(const std::string& service, const std::string& account);
// The account attributes of every item of a service.
std::vector<std::string> secret_tool_accounts(const std::string& service);

}  // namespace pimo::test
