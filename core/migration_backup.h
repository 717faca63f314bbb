// Recovery sets: a verified copy of the mail database with every blob it
// references as critical, made before a schema migration changes an existing
// database, listed for the application and exported as a package.
//
// Layout of the backup folder "mail-migration-backups" beside the database
// file (folders 0700, files 0600):
//
//   .backup.lock                          advisory lock file (empty)
//   backup-vSSSSSS-to-vTTTTTT-C-R/        a completed set (its name is its id)
//     database.sqlite3                    online-backup copy of the database
//     manifest.json                       the manifest below
//     blobs/ab/cd/abcd...                 critical blobs, same fan-out as the
//                                         blob store (only when there are any)
//   .pending-PID-R/                       a set being built
//
// S and T are schema versions zero-padded to 6 digits, C the creation time in
// epoch milliseconds, R 16 lower-case hex digits of 8 random bytes.
//
// Every operation is blocking and answers one "MIGRATION_BACKUP_..." code on
// failure and nothing else: the system or SQLite error behind it is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/storage_security.h"

namespace pimo::migration_backup {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupFolderName = "mail-migration-backups";
inline constexpr std::string_view kSetPrefix = "backup-v";
inline constexpr std::string_view kDatabaseFileName = "database.sqlite3";
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kBlobsFolderName = "blobs";

// A code ("MIGRATION_BACKUP_...") on failure.
template <class T = void>
using Result = std::expected<T, std::string>;
// The failure `code` of a Result.
inline std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }
using storage_security::UniqueFd;

// ---- Manifest -------------------------------------------------------------------

// Declaration order is the order of the keys in manifest.json.
struct MigrationBackupManifest {
  std::string kind;                                   // "kind"
  std::uint32_t format_version = 0;                   // "formatVersion"
  std::int64_t source_schema_version = 0;             // "sourceSchemaVersion"
  std::int64_t target_schema_version = 0;             // "targetSchemaVersion"
  std::int64_t created_at_ms = 0;                     // "createdAtMs"
  std::string database_file;                          // "databaseFile"
  std::string database_sha256;                        // "databaseSha256"
  std::uint64_t database_bytes = 0;                   // "databaseBytes"
  std::uint64_t critical_blob_count = 0;              // "criticalBlobCount"
  std::uint64_t critical_blob_bytes = 0;              // "criticalBlobBytes"
  std::uint64_t source_foreign_key_violation_count = 0;  // "sourceForeignKeyViolationCount"
  std::string integrity_check;                        // "integrityCheck"

  bool operator==(const MigrationBackupManifest&) const = default;
};

// ---- Critical blob references ------------------------------------------------

struct BlobReference {
  std::string sha256;      // 64 lower-case hex digits
  std::uint64_t size = 0;  // attachment_blobs.size_bytes
  bool operator==(const BlobReference&) const = default;
};

// Every blob the database names as critical (the blob store's reference
// columns), sorted by digest and each once, with its catalog size. Upper-case
// digests and JSON columns holding text that is not JSON are refused.
Result<std::vector<BlobReference>> collect_critical_blobs(db::Connection& conn);

// Copies (or clones) every reference into set_folder/blobs, verifying both
// ends; answers the bytes copied. `database_estimate` is the need that each
// byte copy adds its blob's size to.
Result<std::uint64_t> copy_critical_blobs(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                          const fs::path& set_folder, std::uint64_t database_estimate);

// ---- Files and folders ------------------------------------------------------------

struct FileDigest {
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
  bool operator==(const FileDigest&) const = default;
};
Result<FileDigest> file_digest(const fs::path& path);

// A regular file (not a link) with no group or other permission bits.
Result<> require_private_file(const fs::path& path);
// A folder (not a link) with no group or other permission bits.
Result<> require_directory(const fs::path& path);
Result<> set_private_file_mode(const fs::path& path);
Result<> sync_directory(const fs::path& path);

// A set's database copy opened read-only; `failure` when it cannot be.
Result<std::unique_ptr<db::Connection>> open_read_only(const fs::path& path, std::string_view failure);

// ---- Clock and randomness (from the process environment) -------------------------------

// Epoch milliseconds of the wall clock ("MIGRATION_BACKUP_CLOCK_INVALID" before
// 1970, "MIGRATION_BACKUP_CLOCK_OVERFLOW" past the signed 64-bit range).
Result<std::int64_t> now_ms();

// 16 lower-case hex digits of 8 random bytes.
std::string random_hex16();

// ---- Inspection and listing ---------------------------------------------------------------

// What an inspection read: the CRC-32 of every file of the set it read whole
// (the manifest, the database copy, each blob), by path, so that the package
// export need not read them once more for its entry headers.
struct InspectedFiles {
  std::map<fs::path, std::uint32_t> crc32;
};
// The CRC-32 (ZIP's) of some bytes.
std::uint32_t text_crc32(std::string_view bytes);

// Re-derives everything the manifest of the set at `set_folder` claims; fills
// `inspected` when given.
Result<MigrationBackupManifest> inspect_recovery_set(const fs::path& set_folder,
                                                     std::optional<std::int64_t> expected_source = std::nullopt,
                                                     std::optional<std::int64_t> expected_target = std::nullopt,
                                                     InspectedFiles* inspected = nullptr);

// One entry of the listing for the application.
struct RecoverySetSummary {
  std::string id;
  std::optional<std::int64_t> created_at_ms;
  std::optional<std::int64_t> source_schema_version;
  std::optional<std::int64_t> target_schema_version;
  std::optional<std::uint64_t> database_bytes;
  std::optional<std::uint64_t> critical_blob_count;
  std::optional<std::uint64_t> critical_blob_bytes;
  bool is_valid = false;
  std::optional<std::string> validation_error_code;
};
// Every key, absent values as null.
nlohmann::json to_json(const RecoverySetSummary& summary);

// The sets below storage_root/"mail-migration-backups", newest first; a
// missing backup folder gives none.
Result<std::vector<RecoverySetSummary>> list_recovery_sets(const fs::path& storage_root);

// ---- The pre-migration recovery point -------------------------------------------------------

// The folder that holds a file: none for an empty path or a root; the empty
// relative path for a bare file name.
std::optional<fs::path> parent_folder(const fs::path& path);

// Makes a new recovery set of the live database (at `source`, about to be
// migrated to `target`) in the backup folder beside `database_path`, then
// applies retention. The live database is only read.
Result<> create_recovery_point(db::Connection& live, const fs::path& database_path, std::int64_t source,
                               std::int64_t target);
// The same, and answers the backup folder's lock still held: the caller keeps
// it until its migration has finished, so that no other process copies or
// migrates the database meanwhile. The schema version is read again under
// the lock: when another process has already brought it to `target`, no set
// is made.
Result<std::shared_ptr<void>> create_held_recovery_point(db::Connection& live, const fs::path& database_path,
                                                         std::int64_t source, std::int64_t target);

// The backup folder's lock: an open ".backup.lock" holding an exclusive
// advisory lock, released when the descriptor closes. Serialises recovery
// points and package exports, also between processes.
Result<UniqueFd> acquire_backup_lock(const fs::path& backup_folder);

// ---- Steps reached by tests ----------------------------------------------------------------
//
// The steps of a recovery point that tests drive one by one, each with its
// own failures; nothing else calls them.
namespace for_tests {

// The file text: two-space indentation, one member per line, no newline
// after the closing brace. "MIGRATION_BACKUP_MANIFEST_ENCODE_FAILED" when a
// text is not valid UTF-8.
Result<std::string> encode_manifest(const MigrationBackupManifest& manifest);

// Creates the file (it must not exist, 0600), writes and fsyncs it.
Result<> write_manifest(const fs::path& path, const MigrationBackupManifest& manifest);

// A private regular file of 1 to 32768 bytes that decodes. Values are not
// judged here (see inspect_recovery_set).
Result<MigrationBackupManifest> read_manifest(const fs::path& path);

// The folder exists (parents are not created) with mode 0700.
Result<> ensure_backup_directory(const fs::path& path);

// Every folder below `root` and `root` itself, children first; files are not
// synced (their writers did that).
Result<> sync_tree(const fs::path& root);

// Removes a file, or a folder with its tree; never fails.
void remove_path_best_effort(const fs::path& path);

// "backup-v" + S + "-to-v" + T + "-" + C + "-" + R (S and T padded to 6 digits).
std::string recovery_set_name(std::int64_t source, std::int64_t target, std::int64_t created_at_ms,
                              std::string_view random_hex);

// Newest createdAtMs first, equal times and sets without one by id descending
// (those without one last); stable.
void sort_summaries(std::vector<RecoverySetSummary>& summaries);

// Available space must reach need + ceiling(need / 10) + 256 MiB.
Result<> require_free_space(const fs::path& folder, std::uint64_t need);

// "MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW" past 64 bits.
Result<std::uint64_t> sum_space_estimate(std::initializer_list<std::uint64_t> values);

// Bytes that copying the references into `target` will really take.
Result<std::uint64_t> blob_copy_bytes(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                      const fs::path& target);

// Copies (or clones) every reference into set/blobs, verifying both ends;
// answers the bytes copied. `database_estimate` is the need that each byte
// copy adds its blob's size to.
Result<std::uint64_t> copy_critical_blobs(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                          const fs::path& set_folder, std::uint64_t database_estimate);

// A new ".pending-PID-R" folder (0700).
Result<fs::path> create_staging_directory(const fs::path& backup_folder);

// Verifies set/blobs against the references; answers their total size.
Result<std::uint64_t> verify_set_blobs(std::span<const BlobReference> references, const fs::path& set_folder);

// Gives a database snapshot below the latest schema version its own copy of its
// critical blobs in `target` (the blob store beside the snapshot's path).
Result<std::uint64_t> preserve_snapshot_blobs(db::Connection& snapshot, const fs::path& snapshot_path,
                                              const fs::path& target);

}  // namespace for_tests

}  // namespace pimo::migration_backup
