// The report of a legacy data import. It leaves the core as a JSON object
// value (the "data" of the file-operation reply; the import marker carries
// the same members), so every key is written and the keys come out in
// ascending byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/record.h"

namespace pimo::apple_migration {

enum class LegacyImportStrategy : std::uint8_t { full_database, accounts_only };
const record::Enumeration<LegacyImportStrategy>& record_enum(record::Tag<LegacyImportStrategy>);

std::string_view to_string(LegacyImportStrategy strategy);

struct LegacyMigrationReport {
  std::uint64_t imported_accounts = 0;
  bool imported_database = false;
  bool imported_blobs = false;
  LegacyImportStrategy strategy = LegacyImportStrategy::accounts_only;
  bool rebuilt_mail_cache = false;
  // No value without a legacy database.
  std::optional<std::int64_t> source_schema_version;
  std::uint64_t local_draft_count = 0;
  std::uint64_t outbox_item_count = 0;
  std::uint64_t pending_change_count = 0;
  bool preserved_legacy_copy = false;
  bool operator==(const LegacyMigrationReport&) const = default;
};
const record::Schema<LegacyMigrationReport>& record_schema(record::Tag<LegacyMigrationReport>);

nlohmann::json to_json_object(const LegacyMigrationReport& report);

// ---- The legacy data folder ------------------------------------------------
//
// An earlier installation kept "mail_cache.db", "account_store.json",
// "blobs" and, after an import, the marker "legacy-import.json" in a folder
// of its own. The operations below inspect such a folder, import it into the
// native storage folder through a private staging folder beside it (one
// rename commits), take over only its accounts, or replace a failed
// accounts-only import with fresh storage. The legacy folder is only read;
// its database is opened read-only. Every failure is one text.

template <class T = void>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kImportMarkerName = "legacy-import.json";

// What a legacy folder holds (the "data" of the inspection reply).
struct LegacyStorageInspection {
  LegacyImportStrategy strategy = LegacyImportStrategy::accounts_only;
  std::uint64_t account_count = 0;
  bool has_database = false;
  std::optional<std::int64_t> schema_version;
  std::optional<std::int64_t> application_id;
  std::uint64_t local_draft_count = 0;
  std::uint64_t outbox_item_count = 0;
  std::uint64_t pending_change_count = 0;
  bool is_failed_import = false;
};
nlohmann::json to_json_object(const LegacyStorageInspection& inspection);

struct LegacyAccountRecoveryReport {
  std::uint64_t recovered_accounts = 0;
  std::uint64_t skipped_existing_accounts = 0;
  std::uint64_t reconnect_may_be_required = 0;
};
nlohmann::json to_json_object(const LegacyAccountRecoveryReport& report);

struct LegacyDatabaseFacts {
  std::int64_t schema_version = 0;
  std::int64_t application_id = 0;
  bool needs_rebuild = false;
};

// The account steps of an import live with the accounts; core creation
// passes them in.
struct LegacyAccountSteps {
  // Takes over the accounts of the legacy store file `legacy_store` into a
  // new store file `destination` (refresh tokens go to the credential store
  // first) and answers how many were taken over.
  std::function<Result<std::uint64_t>(const std::filesystem::path& legacy_store,
                                      const std::filesystem::path& destination)>
      import_store;
  // Merges the accounts of the legacy store file into the live accounts.
  std::function<Result<LegacyAccountRecoveryReport>(const std::filesystem::path& legacy_store)> recover;
};

Result<LegacyStorageInspection> inspect_legacy_storage(const std::filesystem::path& source);
Result<LegacyMigrationReport> migrate_legacy_storage(const std::filesystem::path& legacy,
                                                     const std::filesystem::path& native,
                                                     const LegacyAccountSteps& accounts);
Result<LegacyAccountRecoveryReport> recover_legacy_accounts(const std::filesystem::path& legacy,
                                                            const LegacyAccountSteps& accounts);
Result<LegacyMigrationReport> replace_failed_legacy_import_with_fresh_storage(const std::filesystem::path& native);

// Shared steps.
// True for a regular file, false when nothing is there; a symbolic link or
// another kind of object is refused.
Result<bool> regular_file_exists(const std::filesystem::path& path);
// Whether the folder carries a valid import marker.
Result<bool> read_import_marker(const std::filesystem::path& folder);
Result<LegacyDatabaseFacts> validate_legacy_database(const std::filesystem::path& database);
// Rows of a fixed table (0 when the table is missing), with an optional
// fixed condition.
Result<std::uint64_t> count_legacy_rows(db::Connection& conn, std::string_view table,
                                        std::optional<std::string_view> condition = std::nullopt);
// Accounts in a legacy "account_store.json".
Result<std::uint64_t> read_legacy_account_summary(const std::filesystem::path& path);

std::filesystem::path import_staging_path(const std::filesystem::path& parent, const std::filesystem::path& native);
Result<> clean_stale_import_staging(const std::filesystem::path& parent, const std::filesystem::path& native);
// The marker: two-space indented JSON, members in declared order, created
// new with mode 0600 and flushed.
Result<> write_import_marker(const std::filesystem::path& folder, const LegacyMigrationReport& report);
// Renames the staging folder onto the native one; with `preserve`, the
// native folder is first renamed to its preserved name beside it and put
// back when the second rename fails.
Result<> commit_import(const std::filesystem::path& staging, const std::filesystem::path& native,
                       const std::filesystem::path& parent, bool preserve);
Result<> copy_private_file(const std::filesystem::path& source, const std::filesystem::path& destination);
Result<> copy_private_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace pimo::apple_migration
