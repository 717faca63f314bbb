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

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/environment.h"
#include "core/storage_security.h"

namespace pimo::migration_backup {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupFolderName = "mail-migration-backups";
inline constexpr std::string_view kLockFileName = ".backup.lock";
inline constexpr std::string_view kPendingPrefix = ".pending-";
inline constexpr std::string_view kSetPrefix = "backup-v";
inline constexpr std::string_view kDatabaseFileName = "database.sqlite3";
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kBlobsFolderName = "blobs";
inline constexpr std::string_view kManifestKind = "pimo.sqlite.preMigration";
inline constexpr std::string_view kIntegrityOk = "ok";
inline constexpr std::uint32_t kFormatVersion = 1;

inline constexpr std::uint64_t kMaxManifestBytes = 32768;
// Added to the two whole-set space needs (before staging and inside the build).
inline constexpr std::uint64_t kFixedAllowance = 32768;
// On top of every need: ceiling(need / 10) + 256 MiB.
inline constexpr std::uint64_t kFreeSpaceReserve = 268435456;
// Completed, valid sets kept by retention.
inline constexpr std::size_t kRetainedSets = 3;
inline constexpr int kStagingAttempts = 8;
inline constexpr int kBackupStepPages = 128;
inline constexpr std::chrono::milliseconds kBackupStepPause{5};
inline constexpr std::size_t kReadChunk = 65536;

// A code ("MIGRATION_BACKUP_...") on failure.
template <class T = void>
using Result = std::expected<T, std::string>;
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

// The file text: two-space indentation, one member per line, no newline
// after the closing brace. "MIGRATION_BACKUP_MANIFEST_ENCODE_FAILED" when a
// text is not valid UTF-8.
Result<std::string> encode_manifest(const MigrationBackupManifest& manifest);
// All twelve keys once each and of their types (unknown keys ignored); only
// whitespace after the object. "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED".
Result<MigrationBackupManifest> decode_manifest(std::string_view text);

// Creates the file (it must not exist, 0600), writes and fsyncs it.
Result<> write_manifest(const fs::path& path, const MigrationBackupManifest& manifest);
// A private regular file of 1 to 32768 bytes that decodes. Values are not
// judged here (see inspect_recovery_set).
Result<MigrationBackupManifest> read_manifest(const fs::path& path);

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
// Adds the "blobSha256" text members (any depth) of one JSON column.
Result<> collect_json_blob_references(db::Connection& conn, std::string_view table, std::string_view column,
                                      std::set<std::string>& digests);

// 64 characters of 0-9 and a-f.
bool is_lower_hex_digest(std::string_view text);

// ---- Opening without following links ---------------------------------------------

// root/h0h1/h2h3 opened read-only as a folder; any failure is `failure`.
Result<UniqueFd> open_blob_directory(const fs::path& root, std::string_view sha256, std::string_view failure);
Result<UniqueFd> open_subdirectory(int dir_fd, const std::string& name, std::string_view failure);
// Read-only; `missing` when there is no such entry, `other` for every other
// failure (a link included).
Result<UniqueFd> open_file_in_directory(int dir_fd, const std::string& name, std::string_view missing,
                                        std::string_view other);
// The blob store's file of a reference: a regular file of the catalog size.
Result<UniqueFd> open_source_blob(const fs::path& blob_store_root, const BlobReference& reference);
// Hashes the open file and compares with the reference; leaves the read
// position at the start.
Result<> verify_blob_file(int fd, const BlobReference& reference);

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
// The folder exists (parents are not created) with mode 0700.
Result<> ensure_backup_directory(const fs::path& path);
Result<> set_private_file_mode(const fs::path& path);
Result<> sync_file(const fs::path& path);
Result<> sync_directory(const fs::path& path);
// Every folder below `root` and `root` itself, children first; files are not
// synced (their writers did that).
Result<> sync_tree(const fs::path& root);
// Removes a file, or a folder with its tree; never fails.
void remove_path_best_effort(const fs::path& path);

// ---- Database probes ----------------------------------------------------------------

// "PRAGMA integrity_check" must answer "ok" (any ASCII case), else `failure`.
Result<> check_integrity(db::Connection& conn, std::string_view failure);
Result<std::int64_t> foreign_key_violation_count(db::Connection& conn);
// page_count x page_size.
Result<std::uint64_t> database_size_estimate(db::Connection& conn);
// A set's database copy opened read-only; `failure` when it cannot be.
Result<std::unique_ptr<db::Connection>> open_read_only(const fs::path& path, std::string_view failure);

// ---- Clock, randomness and volume facts (from the process environment) -----------------

// Epoch milliseconds of the wall clock ("MIGRATION_BACKUP_CLOCK_INVALID" before
// 1970, "MIGRATION_BACKUP_CLOCK_OVERFLOW" past the signed 64-bit range).
Result<std::int64_t> now_ms();

// 16 lower-case hex digits of 8 random bytes.
std::string random_hex16();

using VolumeFacts = environment::VolumeFacts;
VolumeFacts volume_facts();
// Volumes on which a blob of the same device is cloned, so the estimate
// counts it 0: "apfs", and the Linux file systems with reflinks, "btrfs" and
// "xfs". The byte-copy fallback makes its own space check, so a volume that
// turns out not to clone stays safe.
bool is_clone_volume(std::string_view type_name);

// ---- Blob copy and free space -------------------------------------------------------------

// Bytes that copying the references into `target` will really take.
Result<std::uint64_t> blob_copy_bytes(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                      const fs::path& target);
// "MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW" past 64 bits.
Result<std::uint64_t> sum_space_estimate(std::initializer_list<std::uint64_t> values);
// Available space must reach need + ceiling(need / 10) + 256 MiB.
Result<> require_free_space(const fs::path& folder, std::uint64_t need);
// Copies (or clones) every reference into set/blobs, verifying both ends;
// answers the bytes copied. `database_estimate` is the need that each byte
// copy adds its blob's size to.
Result<std::uint64_t> copy_critical_blobs(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                          const fs::path& set_folder, std::uint64_t database_estimate);
// Gives a database snapshot below schema version 58 its own copy of its
// critical blobs in `target` (the blob store beside the snapshot's path).
Result<std::uint64_t> preserve_snapshot_blobs(db::Connection& snapshot, const fs::path& snapshot_path,
                                              const fs::path& target);

// ---- Inspection and listing ---------------------------------------------------------------

struct CompletedSet {
  MigrationBackupManifest manifest;
  fs::path path;
};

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
// Verifies set/blobs against the references; answers their total size.
Result<std::uint64_t> verify_set_blobs(std::span<const BlobReference> references, const fs::path& set_folder);

// The completed sets ("backup-v..." folders with a readable manifest), in
// folder-listing order. An entry that is not a real folder or whose manifest
// cannot be read is damaged: it is left out (and left alone), never a
// failure, so one damaged set cannot keep every later migration from
// running. Only a folder listing that fails is a failure.
Result<std::vector<CompletedSet>> list_completed_sets(const fs::path& backup_folder);
// Those of the listed sets that pass the full inspection and still carry the
// listed manifest; the others are left out (and left alone).
std::vector<CompletedSet> verify_listed_sets(const std::vector<CompletedSet>& sets);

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
// Newest createdAtMs first, equal times and sets without one by id descending
// (those without one last); stable.
void sort_summaries(std::vector<RecoverySetSummary>& summaries);

// ---- The pre-migration recovery point -------------------------------------------------------

// The folder that holds a file: none for an empty path or a root; the empty
// relative path for a bare file name.
std::optional<fs::path> parent_folder(const fs::path& path);
// PIMO_BLOB_STORE_DIR, else the database's folder / "blobs" (".pimo/blobs"
// without a folder); the blob store's own rule.
fs::path blob_store_root(const fs::path& database_path);

// "backup-v" + S + "-to-v" + T + "-" + C + "-" + R (S and T padded to 6 digits).
std::string recovery_set_name(std::int64_t source, std::int64_t target, std::int64_t created_at_ms,
                              std::string_view random_hex);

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
// Removes every ".pending-..." entry left by an earlier run.
Result<> remove_stale_staging(const fs::path& backup_folder);
// Lists and re-inspects the completed sets; answers the valid ones.
Result<std::vector<CompletedSet>> verify_completed_sets(const fs::path& backup_folder);
// A new ".pending-PID-R" folder (0700).
Result<fs::path> create_staging_directory(const fs::path& backup_folder);

struct BuildContext {
  fs::path staging;
  db::Connection* live = nullptr;
  std::int64_t source_version = 0;
  fs::path blob_store_root;
  std::int64_t target_version = 0;
  std::int64_t created_at_ms = 0;
  fs::path backup_folder;
  // The published set's path once the rename has happened.
  std::optional<fs::path> published;
};
// Fills the staging folder, verifies it, publishes it under its final name
// and verifies it again; answers the final path.
Result<fs::path> build_recovery_set(BuildContext& context);

// Keeps kRetainedSets valid completed sets: `published` (the set this run
// made, when given) always, and otherwise the newest (by createdAtMs, then
// path); sets that fail inspection are never counted nor removed. A set is
// first renamed to a staging name and then removed, so an interrupted run
// never leaves a half-removed set behind.
Result<> prune_completed_backups(const fs::path& backup_folder,
                                 const std::optional<fs::path>& published = std::nullopt);

}  // namespace pimo::migration_backup
