// Recovery package export: a recovery set taken out as one ZIP file.
//
// The package holds, in this order and all stored (no compression), each with
// Unix mode 0600 and the DOS time 1980-01-01 00:00:00, without folder entries,
// comment or encryption: "manifest.json", "database.sqlite3", one
// "blobs/h0h1/h2h3/sha256" per critical reference of the set's database in
// ascending digest order, and "README.txt". Entries past 4 GiB get ZIP64
// records.
//
// The package is written into a temporary file beside the destination
// (".pimo-recovery-export-PID-R.tmp", created exclusively with mode 0600),
// flushed, and only then renamed onto the destination, so the chosen name
// never holds a half-written package. libzip writes straight into that file
// through a source of our own over its descriptor; it never makes a
// temporary file of its own. Temporaries of that pattern left by processes
// that are gone are removed before a new one is made.
//
// Failures are "MIGRATION_BACKUP_..." codes, as in migration_backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/migration_backup.h"

namespace pimo::backup {

namespace fs = std::filesystem;
using migration_backup::MigrationBackupManifest;
using migration_backup::Result;
using storage_security::UniqueFd;

inline constexpr std::string_view kExportTemporaryPrefix = ".pimo-recovery-export-";
inline constexpr std::string_view kExportTemporarySuffix = ".tmp";
inline constexpr std::string_view kReadmeEntryName = "README.txt";
inline constexpr std::string_view kRecoveryReadme =
    "Pimo Mail Recovery Package\n"
    "\n"
    "This package is an immutable, validated recovery copy. It may contain private mail, drafts, Outbox evidence "
    "and attachments. Keep it private. Pimo never restores it automatically.\n";
inline constexpr std::size_t kMinRecoverySetIdBytes = 8;
inline constexpr std::size_t kMaxRecoverySetIdBytes = 192;
inline constexpr std::string_view kMailDatabaseFileName = "mail_cache.db";

// The data of a successful export reply.
struct RecoveryExportReport {
  std::string recovery_set_id;             // "recoverySetId"
  std::uint64_t archive_bytes = 0;         // "archiveBytes"
  std::string archive_sha256;              // "archiveSha256", lower-case hex
  std::int64_t source_schema_version = 0;  // "sourceSchemaVersion"
  std::uint64_t critical_blob_count = 0;   // "criticalBlobCount"
  bool operator==(const RecoveryExportReport&) const = default;
};
nlohmann::json to_json(const RecoveryExportReport& report);

// 8 to 192 bytes, beginning "backup-v", only ASCII letters, digits, '-' and
// '_' (so never "." or "/").
bool is_valid_recovery_set_id(std::string_view id);
// ".pimo-recovery-export-" + process id + "-" + random_hex16() + ".tmp".
std::string export_temporary_name();

// A package being written: a libzip archive whose output goes through the
// given open descriptor (the caller owns and closes it). Entries are read
// only when the archive is finished, one at a time, so a set with many blobs
// never holds many files open.
class RecoveryArchive {
 public:
  // "MIGRATION_BACKUP_EXPORT_ARCHIVE_FAILED" when libzip cannot start it.
  static Result<RecoveryArchive> open(int fd);
  RecoveryArchive(RecoveryArchive&&) noexcept;
  RecoveryArchive& operator=(RecoveryArchive&&) noexcept;
  ~RecoveryArchive();  // discards an unfinished archive

  struct State;

 private:
  explicit RecoveryArchive(std::unique_ptr<State> state);
  friend Result<> add_archive_file(RecoveryArchive&, const fs::path&, const std::string&, std::optional<std::uint32_t>);
  friend Result<> add_archive_text(RecoveryArchive&, std::string_view, const std::string&);
  friend Result<> finish_archive(RecoveryArchive&);
  friend std::optional<migration_backup::FileDigest> written_digest(const RecoveryArchive&);
  std::unique_ptr<State> state_;
};

// Adds a private regular file of the set as a stored entry. The file is
// checked and opened now and copied when the archive is finished. `crc32`,
// the CRC-32 of its bytes when already known, lets the entry's header be
// written final at once, so the package can be hashed as it is written.
Result<> add_archive_file(RecoveryArchive& archive, const fs::path& source, const std::string& entry_name,
                          std::optional<std::uint32_t> crc32 = std::nullopt);
// Adds bytes that outlive the archive (a constant) as a stored entry.
Result<> add_archive_text(RecoveryArchive& archive, std::string_view bytes, const std::string& entry_name);
// Writes every entry and the central directory into the descriptor. A source
// that cannot be reopened gives "MIGRATION_BACKUP_EXPORT_SOURCE_OPEN_FAILED",
// a failed entry read or write "MIGRATION_BACKUP_EXPORT_WRITE_FAILED", a
// failure after the last entry "MIGRATION_BACKUP_EXPORT_FINALIZE_FAILED".
Result<> finish_archive(RecoveryArchive& archive);
// The size and SHA-256 of the finished package, hashed while it was written;
// none when some write went back over hashed bytes with other bytes (or
// left a gap), so that only reading the file again tells its digest.
std::optional<migration_backup::FileDigest> written_digest(const RecoveryArchive& archive);

// Writes the package of the set at `set_folder` into `temporary` (created
// here, exclusively), makes it durable and renames it onto `final_path` in
// `destination_folder`; answers its size and digest with the manifest's
// numbers. `inspected`, what the set's inspection read, gives the entries
// their CRC-32 up front. On failure the caller removes `temporary`.
Result<RecoveryExportReport> export_recovery_set(const fs::path& temporary, const fs::path& set_folder,
                                                 const fs::path& final_path, const fs::path& destination_folder,
                                                 const std::string& recovery_set_id,
                                                 const MigrationBackupManifest& manifest,
                                                 const migration_backup::InspectedFiles* inspected = nullptr);

// The whole export for the bridge: checks the id and the destination,
// refuses a destination inside the storage root or the backup folder (links
// resolved, hard links to their files included), takes the
// backup folder's lock, inspects the set and writes the package. The set is
// only read; a failure before the rename leaves the destination as it was and
// no temporary file behind.
Result<RecoveryExportReport> export_recovery_package(const fs::path& storage_root, std::string_view recovery_set_id,
                                                     const fs::path& destination);

}  // namespace pimo::backup
