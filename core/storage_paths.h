// Where the core keeps its files, and the credential-store service names.
//
// Core creation fills these values from its storage root before it starts
// any core thread (configure_for_storage_root); nothing here ever writes the
// process environment. Without creation (tools, tests), each value falls back
// to its environment value and then to its built-in default:
//
//   mail database        PIMO_MAIL_DB_PATH                  ~/.pimo/mail_cache.db
//   account store        PIMO_ACCOUNT_STORE_PATH            ~/.pimo/account_store.json
//   (HOME missing: the current folder stands in for it)
//   sync diagnostics     PIMO_SYNC_RUNTIME_DIAGNOSTICS_PATH beside the database
//   blob store folder    PIMO_BLOB_STORE_DIR                beside the database, "blobs"
//   credential services  PIMO_KEYCHAIN_NAMESPACE            kDefaultKeychainNamespace
//
// The database path, the blob folder and the service names are fixed at their
// first read for the life of the process (the connection pool is built once
// on that path); the account store and diagnostics paths are worked out on
// every read.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::storage_paths {

inline constexpr std::string_view kMailDbFileName = "mail_cache.db";
inline constexpr std::string_view kAccountStoreFileName = "account_store.json";
inline constexpr std::string_view kSyncDiagnosticsFileName = "sync_runtime_diagnostics.json";
inline constexpr std::string_view kConfigFileName = "config.toml";
inline constexpr std::string_view kDefaultKeychainNamespace = "io.tesmor.pimo.core";

// The paths core creation derives from its storage root.
struct CorePaths {
  std::filesystem::path mail_db_path;
  std::filesystem::path account_store_path;
  std::filesystem::path sync_runtime_diagnostics_path;
  std::filesystem::path config_path;
};

CorePaths paths_below(const std::filesystem::path& storage_root);

// A storage root that a file operation may use: an absolute path. An empty
// root (which would otherwise mean the working folder) or a relative one is
// refused with a text naming `role` ("storage root", "legacy storage root").
std::optional<std::string> storage_root_refusal(const std::filesystem::path& root,
                                                std::string_view role = "storage root");

// Called by core creation, before it starts core threads: the three paths
// below the storage root replace any earlier configured values. A value that
// was already read keeps its first value (see above).
void configure_for_storage_root(const std::filesystem::path& storage_root);

// Finer setter (the provider audit's snapshot, tools, tests); absent members
// leave the value as it is.
struct Overrides {
  std::optional<std::filesystem::path> mail_db_path{};
  std::optional<std::filesystem::path> account_store_path{};
  std::optional<std::filesystem::path> sync_runtime_diagnostics_path{};
  std::optional<std::filesystem::path> blob_root{};
  std::optional<std::string> keychain_namespace{};
};
void configure(const Overrides& values);

// Tests only: forgets every configured and fixed value, so the next read
// works it out again.
void reset_for_tests();

std::filesystem::path mail_db_path();
std::filesystem::path account_store_path();
std::filesystem::path sync_runtime_diagnostics_path();
std::filesystem::path blob_root();

std::string keychain_namespace();
std::string access_token_service();
std::string imap_password_service();
std::string refresh_token_service();

// ---- Pure rules behind the accessors (tests drive them with their own
// environment). An environment value counts only when it is set and is valid
// UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment (read, never written).
std::optional<std::string> process_env(std::string_view name);

// The database path: PIMO_MAIL_DB_PATH, else HOME (or ".") / ".pimo" /
// "mail_cache.db". On the default path only, an older database at
// `legacy_relative` (".pimo/mail_cache.db" below the current folder) is copied
// there once when nothing exists at the default path; failures are ignored.
std::filesystem::path resolve_mail_db_path(const EnvLookup& env,
                                           const std::filesystem::path& legacy_relative =
                                               std::filesystem::path(".pimo") / "mail_cache.db");
std::filesystem::path resolve_blob_root(const EnvLookup& env, const std::filesystem::path& mail_db);
std::filesystem::path resolve_account_store_path(const EnvLookup& env);
std::filesystem::path resolve_sync_diagnostics_path(const EnvLookup& env, const std::filesystem::path& mail_db);
std::string resolve_keychain_namespace(const EnvLookup& env);

}  // namespace pimo::storage_paths
