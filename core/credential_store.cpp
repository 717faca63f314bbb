/*
 * Stores, looks up and removes secrets keyed by a (service, account) pair, either in the desktop's
 * Secret Service through blocking libsecret calls or in a map guarded by a mutex. Callers take a
 * store from current(), which answers with the replacement held in a process-wide slot or, when
 * that is empty, with one shared Secret Service store. Failures travel as text in the Result;
 * looking up an item that does not exist succeeds with an empty optional.
 */
#include "core/credential_store.h"

#include <libsecret/secret.h>

namespace pimo::credential_store {

namespace {

// The attribute list ends at the entry with the null name. DONT_MATCH_NAME makes lookups go by the
// attributes alone, so an item stored under another schema name with the same service and account
// matches too.
const SecretSchema& schema() {
  static const SecretSchema s = {
      "io.tesmor.pimo.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return s;
}

// Takes ownership of `error` and frees it, so the caller must not use it afterwards; a null one
// gives the fallback.
std::string take_error(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

struct Slot {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store;
};

Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}

}  // namespace

Result<> SecretServiceStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  // libsecret takes null-terminated strings, which a string_view does not promise, hence the
  // copies.
  const std::string svc(service), acc(account), value(secret);
  const std::string label = "Pimo credential " + svc + " " + acc;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (!ok || error != nullptr) return std::unexpected(take_error(error, "the Secret Service refused the item"));
  return {};
}

Result<std::optional<std::string>> SecretServiceStore::load(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(&schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error != nullptr) {
    if (found) secret_password_free(found);
    return std::unexpected(take_error(error, "Secret Service lookup failed"));
  }
  if (found == nullptr) return std::optional<std::string>();
  // Copied before the free, which wipes the memory as well as releasing it.
  std::string value(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

Result<> SecretServiceStore::remove(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  // The returned boolean only tells whether an item was removed, so it is not looked at: a set
  // `error` alone marks a failure.
  secret_password_clear_sync(&schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "Secret Service removal failed"));
  return {};
}

Result<> MemoryStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Result<std::optional<std::string>> MemoryStore::load(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<> MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  items_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryStore::fail_with(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
}

std::map<std::pair<std::string, std::string>, std::string> MemoryStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::shared_ptr<CredentialStore> current() {
  static const auto secret_service = std::make_shared<SecretServiceStore>();
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // The caller's shared_ptr keeps its store alive even if set_for_tests swaps the slot meanwhile.
  return s.store ? s.store : secret_service;
}

void set_for_tests(std::shared_ptr<CredentialStore> store) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
}

}  // namespace pimo::credential_store
