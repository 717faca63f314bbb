// The credential operations of the accounts: keyring items of access tokens,
// IMAP passwords and refresh tokens, with the access-token and IMAP password
// caches.
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/account.h"
#include "core/environment.h"
#include "core/storage_paths.h"

namespace pimo::account {

namespace {

struct Caches {
  std::shared_mutex access_mutex;
  std::map<std::string, CachedAccessToken, std::less<>> access_tokens;
  std::shared_mutex imap_mutex;
  std::map<std::string, std::string, std::less<>> imap_passwords;
  // One IMAP password keyring read at a time; taken before a cache lock,
  // never the other way round.
  std::mutex imap_keyring_read;
};

Caches& caches() {
  // Leaked: used by core threads until the process ends.
  static Caches* c = new Caches();
  return *c;
}

// The process-wide store (tests put an in-memory one in place).
std::shared_ptr<credential_store::CredentialStore> keyring() { return credential_store::current(); }

TextResult prefixed(credential_store::Result<> result, std::string_view prefix) {
  if (!result) return std::unexpected(std::string(prefix) + result.error());
  return {};
}

}  // namespace

credential_store::Result<std::optional<std::string>> load_access_token(std::string_view account_id) {
  auto& c = caches();
  const std::int64_t threshold = now_millis() + kAccessTokenFreshnessMs;
  {
    std::shared_lock lock(c.access_mutex);
    if (auto it = c.access_tokens.find(account_id);
        it != c.access_tokens.end() && it->second.expires_at_ms > threshold) {
      return std::optional<std::string>(it->second.token);
    }
  }
  {
    std::unique_lock lock(c.access_mutex);
    if (auto it = c.access_tokens.find(account_id);
        it != c.access_tokens.end() && it->second.expires_at_ms <= threshold) {
      c.access_tokens.erase(it);
    }
  }
  auto loaded = keyring()->load(storage_paths::access_token_service(), account_id);
  if (!loaded) return std::unexpected("Failed to read access token from keyring: " + loaded.error());
  return loaded;
}

TextResult store_access_token(std::string_view account_id, std::string_view token,
                              std::optional<std::int64_t> expires_at_ms) {
  if (auto stored = prefixed(keyring()->store(storage_paths::access_token_service(), account_id, token),
                             "Failed to write access token to keyring: ");
      !stored) {
    return stored;
  }
  auto& c = caches();
  std::unique_lock lock(c.access_mutex);
  if (!expires_at_ms) {
    if (auto it = c.access_tokens.find(account_id); it != c.access_tokens.end()) c.access_tokens.erase(it);
    return {};
  }
  const std::int64_t threshold = now_millis() + kAccessTokenFreshnessMs;
  std::erase_if(c.access_tokens, [&](const auto& entry) { return entry.second.expires_at_ms <= threshold; });
  if (c.access_tokens.size() >= kCredentialCacheCapacity) {
    auto soonest = std::min_element(c.access_tokens.begin(), c.access_tokens.end(), [](const auto& a, const auto& b) {
      return a.second.expires_at_ms < b.second.expires_at_ms;
    });
    c.access_tokens.erase(soonest);
  }
  c.access_tokens.insert_or_assign(std::string(account_id), CachedAccessToken{std::string(token), *expires_at_ms});
  return {};
}

TextResult delete_access_token(std::string_view account_id) {
  auto& c = caches();
  {
    std::unique_lock lock(c.access_mutex);
    if (auto it = c.access_tokens.find(account_id); it != c.access_tokens.end()) c.access_tokens.erase(it);
  }
  return prefixed(keyring()->remove(storage_paths::access_token_service(), account_id),
                  "Failed to delete access token from keyring: ");
}

void cache_imap_password(std::string_view account_id, std::string_view password) {
  auto& c = caches();
  std::unique_lock lock(c.imap_mutex);
  if (c.imap_passwords.size() >= kCredentialCacheCapacity && !c.imap_passwords.contains(account_id)) {
    c.imap_passwords.clear();
  }
  c.imap_passwords.insert_or_assign(std::string(account_id), std::string(password));
}

credential_store::Result<std::optional<std::string>> load_imap_password(std::string_view account_id) {
  auto& c = caches();
  if (auto hit = imap_password_cache_read(account_id)) return hit;
  std::lock_guard read(c.imap_keyring_read);
  // A read that ran while this one waited may have filled the cache.
  if (auto hit = imap_password_cache_read(account_id)) return hit;
  auto loaded = keyring()->load(storage_paths::imap_password_service(), account_id);
  if (!loaded) return std::unexpected("Failed to read IMAP password from keyring: " + loaded.error());
  if (*loaded) cache_imap_password(account_id, **loaded);
  return loaded;
}

TextResult store_imap_password(std::string_view account_id, std::string_view password) {
  if (auto stored = prefixed(keyring()->store(storage_paths::imap_password_service(), account_id, password),
                             "Failed to write IMAP password to keyring: ");
      !stored) {
    return stored;
  }
  cache_imap_password(account_id, password);
  return {};
}

TextResult delete_imap_password(std::string_view account_id) {
  auto& c = caches();
  {
    std::unique_lock lock(c.imap_mutex);
    if (auto it = c.imap_passwords.find(account_id); it != c.imap_passwords.end()) c.imap_passwords.erase(it);
  }
  return prefixed(keyring()->remove(storage_paths::imap_password_service(), account_id),
                  "Failed to delete IMAP password from keyring: ");
}

TextResult delete_refresh_token(std::string_view account_id) {
  return prefixed(keyring()->remove(storage_paths::refresh_token_service(), account_id),
                  "Failed to delete refresh token from keyring: ");
}

credential_store::Result<std::optional<std::string>> resolve_refresh_token(const AccountRecord& record) {
  if (record.refresh_token) return std::optional<std::string>(*record.refresh_token);
  if (!record.refresh_token_present) return std::optional<std::string>();
  auto loaded = keyring()->load(storage_paths::refresh_token_service(), record.account_id);
  if (!loaded) return std::unexpected("Failed to read refresh token from keyring: " + loaded.error());
  return loaded;
}

std::string mask_token(std::string_view token) {
  if (token.size() <= 12) return "***";
  return std::string(token.substr(0, 6)) + "..." + std::string(token.substr(token.size() - 4));
}

std::optional<CachedAccessToken> cached_access_token(std::string_view account_id) {
  auto& c = caches();
  std::shared_lock lock(c.access_mutex);
  if (auto it = c.access_tokens.find(account_id); it != c.access_tokens.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> imap_password_cache_read(std::string_view account_id) {
  auto& c = caches();
  std::shared_lock lock(c.imap_mutex);
  if (auto it = c.imap_passwords.find(account_id); it != c.imap_passwords.end()) return it->second;
  return std::nullopt;
}

std::size_t imap_password_cache_size() {
  auto& c = caches();
  std::shared_lock lock(c.imap_mutex);
  return c.imap_passwords.size();
}

void clear_credential_caches() {
  auto& c = caches();
  {
    std::unique_lock lock(c.access_mutex);
    c.access_tokens.clear();
  }
  std::unique_lock lock(c.imap_mutex);
  c.imap_passwords.clear();
}

}  // namespace pimo::account
