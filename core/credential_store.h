// Credentials of the core (refresh and access tokens, IMAP passwords) live in
// the desktop's Secret Service, reached through libsecret: one item per
// (service, account) pair, the service being one of the names of
// storage_paths (namespace + ".refresh_tokens", ...).
//
// There is no fallback: when no Secret Service answers, every operation fails
// and nothing is ever written to a file instead. Unit tests put an in-memory
// store in place of the process-wide one.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pimo::credential_store {

template <class T = void>
using Result = std::expected<T, std::string>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates or replaces the secret of (service, account).
  virtual Result<> store(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // The secret, or nothing when there is none.
  virtual Result<std::optional<std::string>> load(std::string_view service, std::string_view account) = 0;
  // Removes the secret; a missing one is no failure.
  virtual Result<> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the user's session (D-Bus), through libsecret.
class SecretServiceStore final : public CredentialStore {
 public:
  Result<> store(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<std::optional<std::string>> load(std::string_view service, std::string_view account) override;
  Result<> remove(std::string_view service, std::string_view account) override;
};

// Secrets in memory only, for unit tests. `fail_with` makes every operation
// fail with that text (a missing or locked Secret Service).
class MemoryStore final : public CredentialStore {
 public:
  Result<> store(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<std::optional<std::string>> load(std::string_view service, std::string_view account) override;
  Result<> remove(std::string_view service, std::string_view account) override;

  void fail_with(std::optional<std::string> reason);
  std::map<std::pair<std::string, std::string>, std::string> items() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The process-wide store: the Secret Service unless a test replaced it.
std::shared_ptr<CredentialStore> current();
// Tests: puts `store` in place (nullptr restores the Secret Service).
void set_for_tests(std::shared_ptr<CredentialStore> store);

}  // namespace pimo::credential_store
