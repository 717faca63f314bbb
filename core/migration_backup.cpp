#include "core/migration_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include <boost/crc.hpp>

#include "core/blob_store.h"
#include "core/environment.h"
#include "core/record.h"
#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::migration_backup {

namespace {

constexpr std::string_view kLockFileName = ".backup.lock";
constexpr std::string_view kPendingPrefix = ".pending-";
constexpr std::string_view kManifestKind = "pimo.sqlite.preMigration";
constexpr std::string_view kIntegrityOk = "ok";
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint64_t kMaxManifestBytes = 32768;

// Added to the two whole-set space needs (before staging and inside the build).
constexpr std::uint64_t kFixedAllowance = 32768;

// On top of every need: ceiling(need / 10) + 256 MiB.
constexpr std::uint64_t kFreeSpaceReserve = 268435456;

// Completed, valid sets kept by retention.
constexpr std::size_t kRetainedSets = 3;
constexpr int kStagingAttempts = 8;
constexpr int kBackupStepPages = 128;
constexpr std::chrono::milliseconds kBackupStepPause{5};
constexpr std::size_t kReadChunk = 65536;

struct CompletedSet {
  MigrationBackupManifest manifest;
  fs::path path;
};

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

using VolumeFacts = environment::VolumeFacts;

// All twelve keys once each and of their types (unknown keys ignored); only
// whitespace after the object. "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED".
Result<MigrationBackupManifest> decode_manifest(std::string_view text);

// The file text: two-space indentation, one member per line, no newline
// after the closing brace. "MIGRATION_BACKUP_MANIFEST_ENCODE_FAILED" when a
// text is not valid UTF-8.
Result<std::string> encode_manifest(const MigrationBackupManifest& manifest);

// Creates the file (it must not exist, 0600), writes and fsyncs it.
Result<> write_manifest(const fs::path& path, const MigrationBackupManifest& manifest);

// A private regular file of 1 to 32768 bytes that decodes. Values are not
// judged here (see inspect_recovery_set).
Result<MigrationBackupManifest> read_manifest(const fs::path& path);

// Adds the "blobSha256" text members (any depth) of one JSON column.
Result<> collect_json_blob_references(db::Connection& conn, std::string_view table, std::string_view column,
                                      std::set<std::string>& digests);

// The blob store's fan-out folder of a digest (blob_store::fanout_path)
// opened read-only, one level at a time without following a link; any
// failure is `failure`, a digest that is not canonical its own code.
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

// The folder exists (parents are not created) with mode 0700.
Result<> ensure_backup_directory(const fs::path& path);

Result<> sync_file(const fs::path& path);

// Every folder below `root` and `root` itself, children first; files are not
// synced (their writers did that).
Result<> sync_tree(const fs::path& root);

// Removes a file, or a folder with its tree; never fails.
void remove_path_best_effort(const fs::path& path);

// "PRAGMA integrity_check" must answer "ok" (any ASCII case), else `failure`.
Result<> check_integrity(db::Connection& conn, std::string_view failure);

Result<std::int64_t> foreign_key_violation_count(db::Connection& conn);

// page_count x page_size.
Result<std::uint64_t> database_size_estimate(db::Connection& conn);

VolumeFacts volume_facts();

// Volumes on which a blob of the same device is cloned, so the estimate
// counts it 0: "apfs", and the Linux file systems with reflinks, "btrfs" and
// "xfs". The byte-copy fallback makes its own space check, so a volume that
// turns out not to clone stays safe.
bool is_clone_volume(std::string_view type_name);

// Bytes that copying the references into `target` will really take.
Result<std::uint64_t> blob_copy_bytes(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                      const fs::path& target);

// "MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW" past 64 bits.
Result<std::uint64_t> sum_space_estimate(std::initializer_list<std::uint64_t> values);

// Available space must reach need + ceiling(need / 10) + 256 MiB.
Result<> require_free_space(const fs::path& folder, std::uint64_t need);

// The completed sets ("backup-v..." folders with a readable manifest), in
// folder-listing order. An entry that is not a real folder or whose manifest
// cannot be read is damaged: it is left out (and left alone), never a
// failure, so one damaged set cannot keep every later migration from
// running. Only a folder listing that fails is a failure.
Result<std::vector<CompletedSet>> list_completed_sets(const fs::path& backup_folder);

// Those of the listed sets that pass the full inspection and still carry the
// listed manifest; the others are left out (and left alone).
std::vector<CompletedSet> verify_listed_sets(const std::vector<CompletedSet>& sets);

// Newest createdAtMs first, equal times and sets without one by id descending
// (those without one last); stable.
void sort_summaries(std::vector<RecoverySetSummary>& summaries);

// PIMO_BLOB_STORE_DIR, else the database's folder / "blobs" (".pimo/blobs"
// without a folder); the blob store's own rule.
fs::path blob_store_root(const fs::path& database_path);

// "backup-v" + S + "-to-v" + T + "-" + C + "-" + R (S and T padded to 6 digits).
std::string recovery_set_name(std::int64_t source, std::int64_t target, std::int64_t created_at_ms,
                              std::string_view random_hex);

// Removes every ".pending-..." entry left by an earlier run.
Result<> remove_stale_staging(const fs::path& backup_folder);

// Lists and re-inspects the completed sets; answers the valid ones.
Result<std::vector<CompletedSet>> verify_completed_sets(const fs::path& backup_folder);

// A new ".pending-PID-R" folder (0700).
Result<fs::path> create_staging_directory(const fs::path& backup_folder);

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


using Code = std::string_view;

// ---- small system-call helpers ------------------------------------------------------

bool has_group_or_other_bits(const struct stat& st) { return (st.st_mode & 077) != 0; }

// The SHA-256 and byte count of an open file from its read position to the
// end (blob_store::digest_to_end), its failures under the caller's codes;
// also its CRC-32 when `crc` is given.
Result<FileDigest> content_digest(int fd, Code read_failure, Code overflow, std::uint32_t* crc = nullptr) {
  boost::crc_32_type crc_value;
  auto add_crc = [&crc_value](std::string_view piece) { crc_value.process_bytes(piece.data(), piece.size()); };
  auto digest = blob_store::digest_to_end(fd, crc != nullptr ? add_crc : std::function<void(std::string_view)>());
  if (!digest) return fail(digest.error() == blob_store::StreamDigestFailure::Read ? read_failure : overflow);
  if (crc != nullptr) *crc = static_cast<std::uint32_t>(crc_value.checksum());
  return FileDigest{std::move(digest->sha256), digest->size};
}

// A folder listing (storage_security::list_folder_names) under the backup's
// failure codes.
Result<std::vector<std::string>> list_backup_folder(const fs::path& folder) {
  auto names = storage_security::list_folder_names(folder);
  if (!names) {
    return fail(names.error() == storage_security::FolderListFailure::Open ? "MIGRATION_BACKUP_DIRECTORY_READ_FAILED"
                                                                            : "MIGRATION_BACKUP_ENTRY_READ_FAILED");
  }
  return std::move(*names);
}

// Entry names that the listings consider: valid UTF-8 beginning with
// `prefix` (".pending-" alone and "backup-v" alone count).
bool listed_name(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && text::is_valid_utf8(name);
}


// The database probes with this module's failure codes.
Result<std::int64_t> version_of(db::Connection& conn);
Result<bool> table_present(db::Connection& conn, std::string_view table);
Result<bool> column_present(db::Connection& conn, std::string_view table, std::string_view column);
}  // namespace

// ---- Manifest -----------------------------------------------------------------------

const record::Schema<MigrationBackupManifest>& record_schema(record::Tag<MigrationBackupManifest>) {
  using M = MigrationBackupManifest;
  static const record::Schema<M> schema{
      "MigrationBackupManifest",
      {record::required("kind", &M::kind), record::required("formatVersion", &M::format_version),
       record::required("sourceSchemaVersion", &M::source_schema_version),
       record::required("targetSchemaVersion", &M::target_schema_version),
       record::required("createdAtMs", &M::created_at_ms), record::required("databaseFile", &M::database_file),
       record::required("databaseSha256", &M::database_sha256),
       record::required("databaseBytes", &M::database_bytes),
       record::required("criticalBlobCount", &M::critical_blob_count),
       record::required("criticalBlobBytes", &M::critical_blob_bytes),
       record::required("sourceForeignKeyViolationCount", &M::source_foreign_key_violation_count),
       record::required("integrityCheck", &M::integrity_check)}};
  return schema;
}

namespace {
Result<std::string> encode_manifest(const MigrationBackupManifest& m) {
  constexpr Code kFailed = "MIGRATION_BACKUP_MANIFEST_ENCODE_FAILED";
  for (const std::string* value : {&m.kind, &m.database_file, &m.database_sha256, &m.integrity_check}) {
    if (!text::is_valid_utf8(*value)) return fail(kFailed);
  }
  try {
    return record::to_text(m, record::Style::indented);
  } catch (...) {
    return fail(kFailed);
  }
}

Result<MigrationBackupManifest> decode_manifest(std::string_view text) {
  constexpr Code kFailed = "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED";
  // The manifest is an object; the record reader's array form is not a manifest.
  record::Reader probe(text);
  if (probe.peek() != record::Kind::object) return fail(kFailed);
  auto manifest = record::read<MigrationBackupManifest>(text);
  if (!manifest) return fail(kFailed);
  return std::move(*manifest);
}

Result<> write_manifest(const fs::path& path, const MigrationBackupManifest& manifest) {
  auto text = encode_manifest(manifest);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kMaxManifestBytes) return fail("MIGRATION_BACKUP_MANIFEST_TOO_LARGE");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("MIGRATION_BACKUP_MANIFEST_CREATE_FAILED");
  UniqueFd file(fd);
  if (!storage_security::write_all(fd, *text)) return fail("MIGRATION_BACKUP_MANIFEST_WRITE_FAILED");
  if (!storage_security::sync_fd(fd)) return fail("MIGRATION_BACKUP_MANIFEST_SYNC_FAILED");
  return {};
}


Result<MigrationBackupManifest> read_manifest_file(const fs::path& path, InspectedFiles* inspected) {
  if (auto priv = require_private_file(path); !priv) return std::unexpected(priv.error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("MIGRATION_BACKUP_MANIFEST_INSPECTION_FAILED");
  if (st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) {
    return fail("MIGRATION_BACKUP_MANIFEST_SIZE_INVALID");
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("MIGRATION_BACKUP_MANIFEST_READ_FAILED");
  UniqueFd file(fd);
  // One byte more than the limit shows a file that grew meanwhile.
  std::string text(kMaxManifestBytes + 1, '\0');
  std::size_t total = 0;
  for (;;) {
    ssize_t n = storage_security::read_some(fd, text.data() + total, text.size() - total);
    if (n < 0) return fail("MIGRATION_BACKUP_MANIFEST_READ_FAILED");
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total == text.size()) break;
  }
  if (total == 0 || total > kMaxManifestBytes) return fail("MIGRATION_BACKUP_MANIFEST_SIZE_INVALID");
  text.resize(total);
  if (inspected != nullptr) inspected->crc32[path] = text_crc32(text);
  return decode_manifest(text);
}

Result<FileDigest> file_digest_of(const fs::path& path, InspectedFiles* inspected) {
  struct stat st {};
  if (storage_security::lstat_path(path, st) != 0) return fail("MIGRATION_BACKUP_FILE_INSPECTION_FAILED");
  if (!S_ISREG(st.st_mode)) return fail("MIGRATION_BACKUP_FILE_NOT_REGULAR");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("MIGRATION_BACKUP_FILE_READ_FAILED");
  UniqueFd file(fd);
  std::uint32_t crc = 0;
  auto content = content_digest(fd, "MIGRATION_BACKUP_FILE_READ_FAILED", "MIGRATION_BACKUP_FILE_SIZE_OVERFLOW",
                             inspected != nullptr ? &crc : nullptr);
  if (!content) return std::unexpected(content.error());
  if (content->size != static_cast<std::uint64_t>(st.st_size)) return fail("MIGRATION_BACKUP_FILE_CHANGED");
  if (inspected != nullptr) inspected->crc32[path] = crc;
  return content;
}

Result<std::uint64_t> verify_set_blobs_of(std::span<const BlobReference> references, const fs::path& set_folder,
                                          InspectedFiles* inspected);

}  // namespace

std::uint32_t text_crc32(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return static_cast<std::uint32_t>(crc.checksum());
}

namespace {
Result<MigrationBackupManifest> read_manifest(const fs::path& path) { return read_manifest_file(path, nullptr); }

// ---- Critical blob references -------------------------------------------------------



// Runs a query whose first column is a reference text and adds every value.
Result<> add_references(db::Connection& conn, const std::string& sql, std::set<std::string>& digests) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail("MIGRATION_BACKUP_BLOB_QUERY_FAILED");
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("MIGRATION_BACKUP_BLOB_QUERY_FAILED");
    if (!*row) break;
    if (!stmt->is_null(0)) digests.insert(stmt->text_at(0));
  }
  return {};
}


Result<> collect_json_blob_references(db::Connection& conn, std::string_view table, std::string_view column,
                                      std::set<std::string>& digests) {
  const blob_store::ReferenceColumn ref{table, column, true};
  auto invalid = conn.prepare(blob_store::invalid_json_references_sql(ref));
  if (!invalid) return fail("MIGRATION_BACKUP_BLOB_QUERY_FAILED");
  auto row = invalid->step();
  if (!row) return fail("MIGRATION_BACKUP_BLOB_QUERY_FAILED");
  if (*row) return fail("MIGRATION_BACKUP_BLOB_JSON_INVALID");
  return add_references(conn, blob_store::critical_references_sql(std::span(&ref, 1), blob_store::ReferenceForm::AsStored),
                        digests);
}
}  // namespace

Result<std::vector<BlobReference>> collect_critical_blobs(db::Connection& conn) {
  std::vector<blob_store::ReferenceColumn> plain;
  std::vector<blob_store::ReferenceColumn> json;
  for (const auto& column : blob_store::critical_reference_columns()) {
    auto present = column_present(conn, column.table, column.column);
    if (!present) return std::unexpected(present.error());
    if (*present) (column.json ? json : plain).push_back(column);
  }
  std::set<std::string> digests;
  if (!plain.empty()) {
    auto added = add_references(conn, blob_store::critical_references_sql(plain, blob_store::ReferenceForm::AsStored),
                                digests);
    if (!added) return std::unexpected(added.error());
  }
  for (const auto& column : json) {
    if (auto added = collect_json_blob_references(conn, column.table, column.column, digests); !added) {
      return std::unexpected(added.error());
    }
  }
  std::vector<BlobReference> references;
  if (digests.empty()) return references;

  auto catalog = table_present(conn, "attachment_blobs");
  if (!catalog) return std::unexpected(catalog.error());
  if (!*catalog) return fail("MIGRATION_BACKUP_BLOB_CATALOG_MISSING");
  for (const std::string& digest : digests) {
    if (!blob_store::is_canonical_sha256(digest)) return fail("MIGRATION_BACKUP_BLOB_DIGEST_INVALID");
    auto size = conn.query_int64("SELECT size_bytes FROM attachment_blobs WHERE sha256 = ?1", digest);
    if (!size) return fail("MIGRATION_BACKUP_BLOB_CATALOG_ENTRY_MISSING");
    if (*size < 0) return fail("MIGRATION_BACKUP_BLOB_SIZE_INVALID");
    references.push_back({digest, static_cast<std::uint64_t>(*size)});
  }
  return references;
}

// ---- Opening without following links ---------------------------------------------------

namespace {
Result<UniqueFd> open_subdirectory(int dir_fd, const std::string& name, std::string_view failure) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(failure);
  return UniqueFd(fd);
}

Result<UniqueFd> open_blob_directory(const fs::path& root, std::string_view sha256, std::string_view failure) {
  if (!blob_store::is_canonical_sha256(sha256)) return fail("MIGRATION_BACKUP_BLOB_DIGEST_INVALID");
  int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(failure);
  UniqueFd current(fd);
  // The folders between the root and the blob file, as the store lays them
  // out.
  const fs::path folders = blob_store::fanout_path(fs::path(), sha256).parent_path();
  for (const auto& name : folders) {
    auto next = open_subdirectory(current.get(), name.string(), failure);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

Result<UniqueFd> open_file_in_directory(int dir_fd, const std::string& name, std::string_view missing,
                                        std::string_view other) {
  // Non-blocking, so that a FIFO in place of a file cannot hold the open up;
  // regular files read as usual.
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno == ENOENT ? missing : other);
  return UniqueFd(fd);
}

Result<UniqueFd> open_source_blob(const fs::path& blob_store_root, const BlobReference& reference) {
  auto dir = open_blob_directory(blob_store_root, reference.sha256, "MIGRATION_BACKUP_BLOB_SOURCE_DIRECTORY_INVALID");
  if (!dir) return std::unexpected(dir.error());
  auto file = open_file_in_directory(dir->get(), reference.sha256, "MIGRATION_BACKUP_BLOB_MISSING",
                                     "MIGRATION_BACKUP_BLOB_FILE_INVALID");
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail("MIGRATION_BACKUP_BLOB_INSPECTION_FAILED");
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != reference.size) {
    return fail("MIGRATION_BACKUP_BLOB_FILE_INVALID");
  }
  return file;
}

Result<> verify_blob_file(int fd, const BlobReference& reference) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("MIGRATION_BACKUP_BLOB_INSPECTION_FAILED");
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != reference.size) {
    return fail("MIGRATION_BACKUP_BLOB_FILE_INVALID");
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("MIGRATION_BACKUP_BLOB_READ_FAILED");
  auto content = content_digest(fd, "MIGRATION_BACKUP_BLOB_READ_FAILED", "MIGRATION_BACKUP_BLOB_BYTES_OVERFLOW");
  if (!content) return std::unexpected(content.error());
  if (content->size != reference.size || content->sha256 != reference.sha256) {
    return fail("MIGRATION_BACKUP_BLOB_DIGEST_MISMATCH");
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("MIGRATION_BACKUP_BLOB_READ_FAILED");
  return {};
}
}  // namespace

// ---- Files and folders ----------------------------------------------------------------

Result<FileDigest> file_digest(const fs::path& path) { return file_digest_of(path, nullptr); }

Result<> require_private_file(const fs::path& path) {
  struct stat st {};
  if (storage_security::lstat_path(path, st) != 0) return fail("MIGRATION_BACKUP_FILE_INSPECTION_FAILED");
  if (!S_ISREG(st.st_mode) || has_group_or_other_bits(st)) return fail("MIGRATION_BACKUP_FILE_NOT_PRIVATE");
  return {};
}

Result<> require_directory(const fs::path& path) {
  struct stat st {};
  if (storage_security::lstat_path(path, st) != 0) return fail("MIGRATION_BACKUP_SET_INSPECTION_FAILED");
  if (!S_ISDIR(st.st_mode) || has_group_or_other_bits(st)) return fail("MIGRATION_BACKUP_SET_NOT_PRIVATE");
  return {};
}

namespace {
Result<> ensure_backup_directory(const fs::path& path) {
  struct stat st {};
  if (storage_security::lstat_path(path, st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail("MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  } else if (errno != ENOENT) {
    return fail("MIGRATION_BACKUP_DIRECTORY_INSPECTION_FAILED");
  } else if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail("MIGRATION_BACKUP_DIRECTORY_CREATE_FAILED");
    if (storage_security::lstat_path(path, st) != 0) return fail("MIGRATION_BACKUP_DIRECTORY_INSPECTION_FAILED");
    if (!S_ISDIR(st.st_mode)) return fail("MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  }
  // Never through a link: a link swapped in makes the change fail.
  if (::fchmodat(AT_FDCWD, path.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("MIGRATION_BACKUP_DIRECTORY_PERMISSIONS_FAILED");
  }
  return {};
}
}  // namespace

Result<> set_private_file_mode(const fs::path& path) {
  if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("MIGRATION_BACKUP_FILE_PERMISSIONS_FAILED");
  }
  return {};
}

namespace {
Result<> sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("MIGRATION_BACKUP_FILE_SYNC_FAILED");
  UniqueFd file(fd);
  if (!storage_security::sync_fd(fd)) return fail("MIGRATION_BACKUP_FILE_SYNC_FAILED");
  return {};
}
}  // namespace

Result<> sync_directory(const fs::path& path) {
  if (!storage_security::sync_directory(path.empty() ? fs::path(".") : path)) {
    return fail("MIGRATION_BACKUP_DIRECTORY_SYNC_FAILED");
  }
  return {};
}

namespace {
Result<> sync_tree(const fs::path& root) {
  struct stat st {};
  if (storage_security::lstat_path(root, st) != 0) return fail("MIGRATION_BACKUP_DIRECTORY_INSPECTION_FAILED");
  if (!S_ISDIR(st.st_mode)) return fail("MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  auto names = list_backup_folder(root);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    struct stat entry {};
    if (storage_security::lstat_path(root / name, entry) != 0) return fail("MIGRATION_BACKUP_ENTRY_INSPECTION_FAILED");
    if (S_ISDIR(entry.st_mode)) {
      if (auto synced = sync_tree(root / name); !synced) return synced;
    }
  }
  return sync_directory(root);
}

void remove_path_best_effort(const fs::path& path) {
  struct stat st {};
  if (storage_security::lstat_path(path, st) != 0) return;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);  // never follows links inside the tree
  } else {
    ::unlink(path.c_str());
  }
}

// ---- Database probes --------------------------------------------------------------------

Result<> check_integrity(db::Connection& conn, std::string_view failure) {
  auto answer = db::integrity_verdict(conn);
  if (!answer) return fail(failure);
  const std::string& text = *answer;
  if (text.size() != 2 || (text[0] != 'o' && text[0] != 'O') || (text[1] != 'k' && text[1] != 'K')) {
    return fail(failure);
  }
  return {};
}

Result<std::int64_t> version_of(db::Connection& conn) {
  auto version = db::schema_version(conn);
  if (!version) return fail("MIGRATION_BACKUP_SCHEMA_VERSION_READ_FAILED");
  return *version;
}

Result<std::int64_t> foreign_key_violation_count(db::Connection& conn) {
  auto count = db::foreign_key_violation_count(conn);
  if (!count) return fail("MIGRATION_BACKUP_FOREIGN_KEY_CHECK_FAILED");
  if (*count < 0) return fail("MIGRATION_BACKUP_FOREIGN_KEY_COUNT_INVALID");
  return *count;
}

Result<std::uint64_t> database_size_estimate(db::Connection& conn) {
  auto pages = conn.query_int64("PRAGMA page_count");
  auto page_size = conn.query_int64("PRAGMA page_size");
  if (!pages || !page_size) return fail("MIGRATION_BACKUP_SPACE_ESTIMATE_FAILED");
  if (*pages < 0 || *page_size <= 0) return fail("MIGRATION_BACKUP_SPACE_ESTIMATE_INVALID");
  const auto count = static_cast<std::uint64_t>(*pages);
  const auto size = static_cast<std::uint64_t>(*page_size);
  if (count != 0 && size > std::numeric_limits<std::uint64_t>::max() / count) {
    return fail("MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW");
  }
  return count * size;
}

Result<bool> table_present(db::Connection& conn, std::string_view table) {
  auto found = db::table_exists(conn, table);
  if (!found) return fail("MIGRATION_BACKUP_SCHEMA_INSPECTION_FAILED");
  return *found;
}

Result<bool> column_present(db::Connection& conn, std::string_view table, std::string_view column) {
  auto found = db::column_exists(conn, table, column);
  if (!found) return fail("MIGRATION_BACKUP_SCHEMA_INSPECTION_FAILED");
  return *found;
}
}  // namespace

Result<std::unique_ptr<db::Connection>> open_read_only(const fs::path& path, std::string_view failure) {
  auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (!conn) return fail(failure);
  return std::move(*conn);
}

// ---- Clock, randomness and volume facts -----------------------------------------------

Result<std::int64_t> now_ms() {
  const auto now = environment::process_default()->wall_now();
  const auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return fail("MIGRATION_BACKUP_CLOCK_INVALID");
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Nanoseconds of a 64-bit count always give milliseconds within range; the
  // check keeps the rule explicit for wider clocks.
  const auto ms = ns / 1'000'000;
  if (ms < 0) return fail("MIGRATION_BACKUP_CLOCK_OVERFLOW");
  return static_cast<std::int64_t>(ms);
}

std::string random_hex16() {
  const std::uint64_t value = environment::process_default()->next_random();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = kDigits[(value >> (60 - 4 * i)) & 0xF];
  return out;
}

namespace {
VolumeFacts volume_facts() { return environment::process_default()->volume; }

bool is_clone_volume(std::string_view type_name) {
  return type_name == "apfs" || type_name == "btrfs" || type_name == "xfs";
}


// ---- Blob copy and free space -------------------------------------------------------------


// Applies `step` to every folder from below `blobs` down to the parent of a
// blob's path there; the parent must lie below `blobs`.
Result<> walk_fanout(const fs::path& blobs, std::string_view sha256, Result<> (*step)(const fs::path&)) {
  const fs::path parent = blob_store::fanout_path(blobs, sha256).parent_path();
  auto below = parent.lexically_relative(blobs);
  if (parent.empty() || below.empty() || *below.begin() == "..") return fail("MIGRATION_BACKUP_BLOB_PATH_INVALID");
  fs::path level = blobs;
  for (const auto& component : below) {
    if (component == ".") continue;
    level /= component;
    if (auto done = step(level); !done) return done;
  }
  return {};
}


Result<std::uint64_t> sum_space_estimate(std::initializer_list<std::uint64_t> values) {
  std::uint64_t total = 0;
  for (std::uint64_t value : values) {
    if (total > std::numeric_limits<std::uint64_t>::max() - value) return fail("MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW");
    total += value;
  }
  return total;
}

Result<> require_free_space(const fs::path& folder, std::uint64_t need) {
  auto available = volume_facts().available_bytes(folder);
  if (!available) return fail("MIGRATION_BACKUP_SPACE_INSPECTION_FAILED");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (need > (kMax - 99) / 10) return fail("MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW");
  auto required = sum_space_estimate({need, (10 * need + 99) / 100, kFreeSpaceReserve});
  if (!required) return std::unexpected(required.error());
  if (*available < *required) return fail("MIGRATION_BACKUP_INSUFFICIENT_SPACE");
  return {};
}

Result<std::uint64_t> blob_copy_bytes(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                      const fs::path& target) {
  if (references.empty()) return 0;
  struct stat target_st {};
  if (storage_security::lstat_path(target, target_st) != 0) return fail("MIGRATION_BACKUP_SPACE_INSPECTION_FAILED");
  if (!S_ISDIR(target_st.st_mode)) return fail("MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  const VolumeFacts facts = volume_facts();
  auto type = facts.type_name(target);
  if (!type) return fail("MIGRATION_BACKUP_SPACE_INSPECTION_FAILED");
  const bool clones = is_clone_volume(*type);
  std::uint64_t total = 0;
  for (const BlobReference& reference : references) {
    // Opened either way, so a missing or invalid blob fails here already.
    auto source = open_source_blob(blob_store_root, reference);
    if (!source) return std::unexpected(source.error());
    std::uint64_t counted = reference.size;
    if (clones) {
      struct stat st {};
      if (::fstat(source->get(), &st) != 0) return fail("MIGRATION_BACKUP_BLOB_INSPECTION_FAILED");
      if (st.st_dev == target_st.st_dev) counted = 0;  // cloned, not copied
    }
    auto sum = sum_space_estimate({total, counted});
    if (!sum) return std::unexpected(sum.error());
    total = *sum;
  }
  return total;
}


// A blob's bytes from the open source into a new file `name` of the open
// folder; the file is removed again when copying or flushing fails.
Result<UniqueFd> byte_copy_blob(int source_fd, int dir_fd, const std::string& name) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("MIGRATION_BACKUP_BLOB_COPY_CREATE_FAILED");
  UniqueFd file(fd);
  auto abandon = [&](Code code) {
    file = UniqueFd();
    ::unlinkat(dir_fd, name.c_str(), 0);
    return fail(code);
  };
  // The mode exactly 0600 whatever the umask.
  if (::fchmod(fd, 0600) != 0) return abandon("MIGRATION_BACKUP_BLOB_COPY_CREATE_FAILED");
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    ssize_t n = storage_security::read_some(source_fd, buffer.data(), buffer.size());
    if (n < 0) return abandon("MIGRATION_BACKUP_BLOB_COPY_FAILED");
    if (n == 0) break;
    if (!storage_security::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return abandon("MIGRATION_BACKUP_BLOB_COPY_FAILED");
  }
  if (!storage_security::sync_fd(fd)) return abandon("MIGRATION_BACKUP_BLOB_SYNC_FAILED");
  return file;
}

// Tries a clone of the source as `name`; answers the clone open, private and
// flushed, or nothing when the byte copy has to take over. A clone that was
// made but cannot be opened stays in place (so the byte copy's exclusive
// create then fails).
std::optional<UniqueFd> try_clone_blob(const VolumeFacts& facts, int source_fd, int dir_fd, const std::string& name) {
  if (!facts.clone_file || !facts.clone_file(source_fd, dir_fd, name)) {
    ::unlinkat(dir_fd, name.c_str(), 0);
    return std::nullopt;
  }
  auto clone = open_file_in_directory(dir_fd, name, "", "");
  if (!clone) return std::nullopt;
  if (::fchmod(clone->get(), 0600) != 0 || !storage_security::sync_fd(clone->get())) {
    *clone = UniqueFd();
    ::unlinkat(dir_fd, name.c_str(), 0);
    return std::nullopt;
  }
  return std::move(*clone);
}


}  // namespace

Result<std::uint64_t> copy_critical_blobs(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                          const fs::path& set_folder, std::uint64_t database_estimate) {
  if (references.empty()) return 0;
  const fs::path blobs = set_folder / kBlobsFolderName;
  if (auto made = ensure_backup_directory(blobs); !made) return std::unexpected(made.error());
  const VolumeFacts facts = volume_facts();
  std::uint64_t total = 0;
  for (const BlobReference& reference : references) {
    auto source = open_source_blob(blob_store_root, reference);
    if (!source) return std::unexpected(source.error());

    // The fan-out folders below blobs, made one level at a time.
    if (auto made = walk_fanout(blobs, reference.sha256, ensure_backup_directory); !made) {
      return std::unexpected(made.error());
    }

    // The source must hash to its name before anything is copied.
    if (auto verified = verify_blob_file(source->get(), reference); !verified) return std::unexpected(verified.error());

    auto dir = open_blob_directory(blobs, reference.sha256, "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
    if (!dir) return std::unexpected(dir.error());
    std::optional<UniqueFd> copy = try_clone_blob(facts, source->get(), dir->get(), reference.sha256);
    if (!copy) {
      auto need = sum_space_estimate({database_estimate, reference.size});
      if (!need) return std::unexpected(need.error());
      if (auto room = require_free_space(set_folder, *need); !room) return std::unexpected(room.error());
      if (::lseek(source->get(), 0, SEEK_SET) != 0) return fail("MIGRATION_BACKUP_BLOB_READ_FAILED");
      auto again = open_blob_directory(blobs, reference.sha256, "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
      if (!again) return std::unexpected(again.error());
      auto copied = byte_copy_blob(source->get(), again->get(), reference.sha256);
      if (!copied) return std::unexpected(copied.error());
      copy = std::move(*copied);
    }

    if (auto verified = verify_blob_file(copy->get(), reference); !verified) return std::unexpected(verified.error());
    struct stat st {};
    if (::fstat(copy->get(), &st) != 0) return fail("MIGRATION_BACKUP_BLOB_INSPECTION_FAILED");
    if (has_group_or_other_bits(st)) return fail("MIGRATION_BACKUP_BLOB_NOT_PRIVATE");
    if (total > std::numeric_limits<std::uint64_t>::max() - reference.size) {
      return fail("MIGRATION_BACKUP_BLOB_BYTES_OVERFLOW");
    }
    total += reference.size;
  }
  return total;
}

namespace {


// ---- Inspection and listing ---------------------------------------------------------------



Result<std::uint64_t> verify_set_blobs_of(std::span<const BlobReference> references, const fs::path& set_folder,
                                          InspectedFiles* inspected) {
  if (references.empty()) return 0;
  const fs::path blobs = set_folder / kBlobsFolderName;
  if (auto dir = require_directory(blobs); !dir) return std::unexpected(dir.error());
  std::uint64_t total = 0;
  for (const BlobReference& reference : references) {
    const fs::path path = blob_store::fanout_path(blobs, reference.sha256);
    if (auto walked = walk_fanout(blobs, reference.sha256, require_directory); !walked) return std::unexpected(walked.error());
    struct stat st {};
    if (storage_security::lstat_path(path, st) != 0) return fail("MIGRATION_BACKUP_BLOB_MISSING");
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != reference.size) {
      return fail("MIGRATION_BACKUP_BLOB_FILE_INVALID");
    }
    auto digest = file_digest_of(path, inspected);
    if (!digest || digest->sha256 != reference.sha256 || digest->size != reference.size) {
      return fail("MIGRATION_BACKUP_BLOB_DIGEST_MISMATCH");
    }
    if (storage_security::lstat_path(path, st) != 0) return fail("MIGRATION_BACKUP_BLOB_INSPECTION_FAILED");
    if (has_group_or_other_bits(st)) return fail("MIGRATION_BACKUP_BLOB_NOT_PRIVATE");
    if (total > std::numeric_limits<std::uint64_t>::max() - reference.size) {
      return fail("MIGRATION_BACKUP_BLOB_BYTES_OVERFLOW");
    }
    total += reference.size;
  }
  return total;
}

}  // namespace

Result<MigrationBackupManifest> inspect_recovery_set(const fs::path& set_folder, std::optional<std::int64_t> expected_source,
                                                     std::optional<std::int64_t> expected_target,
                                                     InspectedFiles* inspected) {
  if (inspected != nullptr) inspected->crc32.clear();
  if (auto dir = require_directory(set_folder); !dir) return std::unexpected(dir.error());
  auto manifest = read_manifest_file(set_folder / kManifestFileName, inspected);
  if (!manifest) return std::unexpected(manifest.error());
  const MigrationBackupManifest& m = *manifest;
  if (m.kind != kManifestKind || m.format_version != kFormatVersion || m.database_file != kDatabaseFileName ||
      m.integrity_check != kIntegrityOk) {
    return fail("MIGRATION_BACKUP_MANIFEST_CONTRACT_INVALID");
  }
  if ((expected_source && m.source_schema_version != *expected_source) ||
      (expected_target && m.target_schema_version != *expected_target)) {
    return fail("MIGRATION_BACKUP_MANIFEST_VERSION_MISMATCH");
  }
  const fs::path database = set_folder / kDatabaseFileName;
  if (auto priv = require_private_file(database); !priv) return std::unexpected(priv.error());
  auto digest = file_digest_of(database, inspected);
  if (!digest) return std::unexpected(digest.error());
  if (digest->sha256 != m.database_sha256 || digest->size != m.database_bytes) {
    return fail("MIGRATION_BACKUP_DATABASE_DIGEST_MISMATCH");
  }
  auto copy = open_read_only(database, "MIGRATION_BACKUP_DATABASE_OPEN_FAILED");
  if (!copy) return std::unexpected(copy.error());
  if (auto intact = check_integrity(**copy, "MIGRATION_BACKUP_DATABASE_INTEGRITY_FAILED"); !intact) {
    return std::unexpected(intact.error());
  }
  auto version = version_of(**copy);
  if (!version) return std::unexpected(version.error());
  if (*version != m.source_schema_version) return fail("MIGRATION_BACKUP_SCHEMA_VERSION_MISMATCH");
  auto violations = migration_backup::foreign_key_violation_count(**copy);
  if (!violations) return std::unexpected(violations.error());
  if (static_cast<std::uint64_t>(*violations) != m.source_foreign_key_violation_count) {
    return fail("MIGRATION_BACKUP_FOREIGN_KEY_COUNT_MISMATCH");
  }
  auto references = collect_critical_blobs(**copy);
  if (!references) return std::unexpected(references.error());
  auto total = verify_set_blobs_of(*references, set_folder, inspected);
  if (!total) return std::unexpected(total.error());
  if (references->size() != m.critical_blob_count || *total != m.critical_blob_bytes) {
    return fail("MIGRATION_BACKUP_BLOB_SUMMARY_MISMATCH");
  }
  return manifest;
}

namespace {
Result<std::vector<CompletedSet>> list_completed_sets(const fs::path& backup_folder) {
  auto names = list_backup_folder(backup_folder);
  if (!names) return std::unexpected(names.error());
  std::vector<CompletedSet> sets;
  for (const std::string& name : *names) {
    if (!listed_name(name, kSetPrefix)) continue;
    const fs::path path = backup_folder / name;
    struct stat st {};
    // Gone, not a real folder, or without a readable manifest: damaged,
    // left out and left alone.
    if (storage_security::lstat_path(path, st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto manifest = read_manifest(path / kManifestFileName);
    if (!manifest) continue;
    sets.push_back({std::move(*manifest), path});
  }
  return sets;
}

std::vector<CompletedSet> verify_listed_sets(const std::vector<CompletedSet>& sets) {
  std::vector<CompletedSet> valid;
  for (const CompletedSet& set : sets) {
    auto inspected = inspect_recovery_set(set.path);
    if (inspected && *inspected == set.manifest) valid.push_back(set);
  }
  return valid;
}
}  // namespace

nlohmann::json to_json(const RecoverySetSummary& s) {
  auto value = [](const auto& optional) -> nlohmann::json {
    if (!optional) return nullptr;
    return *optional;
  };
  return nlohmann::json{
      {"id", s.id},
      {"createdAtMs", value(s.created_at_ms)},
      {"sourceSchemaVersion", value(s.source_schema_version)},
      {"targetSchemaVersion", value(s.target_schema_version)},
      {"databaseBytes", value(s.database_bytes)},
      {"criticalBlobCount", value(s.critical_blob_count)},
      {"criticalBlobBytes", value(s.critical_blob_bytes)},
      {"isValid", s.is_valid},
      {"validationErrorCode", value(s.validation_error_code)},
  };
}

namespace {
void sort_summaries(std::vector<RecoverySetSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(), [](const RecoverySetSummary& a, const RecoverySetSummary& b) {
    if (a.created_at_ms.has_value() != b.created_at_ms.has_value()) return a.created_at_ms.has_value();
    if (a.created_at_ms && *a.created_at_ms != *b.created_at_ms) return *a.created_at_ms > *b.created_at_ms;
    return a.id > b.id;
  });
}
}  // namespace

Result<std::vector<RecoverySetSummary>> list_recovery_sets(const fs::path& storage_root) {
  const fs::path database = storage_root / storage_paths::kMailDbFileName;
  auto folder = parent_folder(database);
  if (!folder) return fail("MIGRATION_BACKUP_DATABASE_PARENT_INVALID");
  const fs::path backup_folder = *folder / kBackupFolderName;
  std::vector<RecoverySetSummary> summaries;
  struct stat st {};
  if (storage_security::lstat_path(backup_folder, st) != 0) {
    if (errno == ENOENT) return summaries;
    return fail("MIGRATION_BACKUP_DIRECTORY_INSPECTION_FAILED");
  }
  if (auto dir = require_directory(backup_folder); !dir) return std::unexpected(dir.error());
  auto names = list_backup_folder(backup_folder);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (!listed_name(name, kSetPrefix)) continue;
    const fs::path path = backup_folder / name;
    RecoverySetSummary summary;
    summary.id = name;
    if (auto manifest = read_manifest(path / kManifestFileName)) {
      summary.created_at_ms = manifest->created_at_ms;
      summary.source_schema_version = manifest->source_schema_version;
      summary.target_schema_version = manifest->target_schema_version;
      summary.database_bytes = manifest->database_bytes;
      summary.critical_blob_count = manifest->critical_blob_count;
      summary.critical_blob_bytes = manifest->critical_blob_bytes;
    }
    auto inspected = inspect_recovery_set(path);
    summary.is_valid = inspected.has_value();
    if (!inspected) summary.validation_error_code = inspected.error();
    summaries.push_back(std::move(summary));
  }
  sort_summaries(summaries);
  return summaries;
}

// ---- The pre-migration recovery point -------------------------------------------------------

std::optional<fs::path> parent_folder(const fs::path& path) {
  if (path.empty() || path == path.root_path() || !path.has_filename()) return std::nullopt;
  return path.parent_path();
}

namespace {
fs::path blob_store_root(const fs::path& database_path) {
  return storage_paths::resolve_blob_root(storage_paths::process_env, database_path);
}

std::string recovery_set_name(std::int64_t source, std::int64_t target, std::int64_t created_at_ms,
                              std::string_view random_hex) {
  auto padded = [](std::int64_t version) {
    std::string digits = std::to_string(version < 0 ? -version : version);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return (version < 0 ? "-" : "") + digits;
  };
  return std::string(kSetPrefix) + padded(source) + "-to-v" + padded(target) + "-" + std::to_string(created_at_ms) + "-" +
         std::string(random_hex);
}
}  // namespace

Result<UniqueFd> acquire_backup_lock(const fs::path& backup_folder) {
  const fs::path path = backup_folder / kLockFileName;
  struct stat st {};
  // A second name (a hard link, perhaps outside the root) is refused like
  // any other object that is not a plain file: its mode is never changed.
  if (storage_security::lstat_path(path, st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
    return fail("MIGRATION_BACKUP_LOCK_NOT_REGULAR");
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail("MIGRATION_BACKUP_LOCK_OPEN_FAILED");
  UniqueFd lock(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return fail("MIGRATION_BACKUP_LOCK_NOT_REGULAR");
  if (auto mode = set_private_file_mode(path); !mode) return std::unexpected(mode.error());
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("MIGRATION_BACKUP_LOCK_FAILED");
  return lock;
}

namespace {
Result<> remove_stale_staging(const fs::path& backup_folder) {
  auto names = list_backup_folder(backup_folder);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (!listed_name(name, kPendingPrefix)) continue;
    const fs::path path = backup_folder / name;
    remove_path_best_effort(path);
    struct stat st {};
    if (storage_security::lstat_path(path, st) == 0 || errno != ENOENT) return fail("MIGRATION_BACKUP_STAGING_CLEANUP_FAILED");
  }
  return sync_directory(backup_folder);
}

Result<std::vector<CompletedSet>> verify_completed_sets(const fs::path& backup_folder) {
  auto listed = list_completed_sets(backup_folder);
  if (!listed) return std::unexpected(listed.error());
  return verify_listed_sets(*listed);
}

Result<fs::path> create_staging_directory(const fs::path& backup_folder) {
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const fs::path path =
        backup_folder / (std::string(kPendingPrefix) + std::to_string(::getpid()) + "-" + random_hex16());
    if (::mkdir(path.c_str(), 0700) == 0) {
      // Exactly 0700 whatever the umask.
      if (::fchmodat(AT_FDCWD, path.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
        remove_path_best_effort(path);
        return fail("MIGRATION_BACKUP_STAGING_CREATE_FAILED");
      }
      return path;
    }
    if (errno != EEXIST) return fail("MIGRATION_BACKUP_STAGING_CREATE_FAILED");
  }
  return fail("MIGRATION_BACKUP_STAGING_COLLISION");
}

Result<fs::path> build_recovery_set(BuildContext& context) {
  const fs::path& staging = context.staging;
  const fs::path database = staging / kDatabaseFileName;
  {
    int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("MIGRATION_BACKUP_FILE_CREATE_FAILED");
    ::close(fd);
  }
  MigrationBackupManifest manifest;
  std::vector<BlobReference> references;
  {
    auto copy = db::Connection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                   SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
    if (!copy) return fail("MIGRATION_BACKUP_DATABASE_CREATE_FAILED");
    db::Connection& c = **copy;
    const db::BackupPace pace{kBackupStepPages, kBackupStepPause};
    if (auto copied = db::online_backup(*context.live, c, pace); !copied) {
      return fail(copied.error().text().starts_with(db::kBackupStartFailed) ? "MIGRATION_BACKUP_DATABASE_START_FAILED"
                                                                             : "MIGRATION_BACKUP_DATABASE_COPY_FAILED");
    }
    if (auto intact = check_integrity(c, "MIGRATION_BACKUP_DATABASE_INTEGRITY_FAILED"); !intact) {
      return std::unexpected(intact.error());
    }
    auto version = version_of(c);
    if (!version) return std::unexpected(version.error());
    if (*version != context.source_version) return fail("MIGRATION_BACKUP_SCHEMA_VERSION_MISMATCH");
    auto violations = migration_backup::foreign_key_violation_count(c);
    if (!violations) return std::unexpected(violations.error());
    auto collected = collect_critical_blobs(c);
    if (!collected) return std::unexpected(collected.error());
    references = std::move(*collected);
    auto estimate = database_size_estimate(c);
    if (!estimate) return std::unexpected(estimate.error());
    auto blob_bytes = blob_copy_bytes(references, context.blob_store_root, staging);
    if (!blob_bytes) return std::unexpected(blob_bytes.error());
    auto need = sum_space_estimate({*estimate, *blob_bytes, kFixedAllowance});
    if (!need) return std::unexpected(need.error());
    if (auto room = require_free_space(staging, *need); !room) return std::unexpected(room.error());
    auto copied_bytes = copy_critical_blobs(references, context.blob_store_root, staging, *estimate);
    if (!copied_bytes) return std::unexpected(copied_bytes.error());
    if (!c.exec("PRAGMA wal_checkpoint(TRUNCATE);")) return fail("MIGRATION_BACKUP_DATABASE_FINALIZE_FAILED");
    // The copy takes the live database's write-ahead-log mode along with its
    // pages. Back in rollback mode it is one self-contained file, and opening
    // it read-only (inspection, export) never leaves -wal and -shm files in
    // the set.
    auto mode = c.query_optional_text("PRAGMA journal_mode=DELETE");
    if (!mode || !*mode || **mode != "delete") return fail("MIGRATION_BACKUP_DATABASE_FINALIZE_FAILED");
    manifest.source_foreign_key_violation_count = static_cast<std::uint64_t>(*violations);
    manifest.critical_blob_bytes = *copied_bytes;
  }  // the copy's connection closes here
  if (auto mode = set_private_file_mode(database); !mode) return std::unexpected(mode.error());
  if (auto synced = sync_file(database); !synced) return std::unexpected(synced.error());
  auto digest = file_digest(database);
  if (!digest) return std::unexpected(digest.error());

  manifest.kind = std::string(kManifestKind);
  manifest.format_version = kFormatVersion;
  manifest.source_schema_version = context.source_version;
  manifest.target_schema_version = context.target_version;
  manifest.created_at_ms = context.created_at_ms;
  manifest.database_file = std::string(kDatabaseFileName);
  manifest.database_sha256 = digest->sha256;
  manifest.database_bytes = digest->size;
  manifest.critical_blob_count = references.size();
  manifest.integrity_check = std::string(kIntegrityOk);
  if (auto written = write_manifest(staging / kManifestFileName, manifest); !written) {
    return std::unexpected(written.error());
  }
  if (auto synced = sync_tree(staging); !synced) return std::unexpected(synced.error());
  auto staged = inspect_recovery_set(staging, context.source_version, context.target_version);
  if (!staged) return std::unexpected(staged.error());

  const fs::path final_path =
      context.backup_folder / recovery_set_name(context.source_version, context.target_version, context.created_at_ms,
                                                random_hex16());
  if (::rename(staging.c_str(), final_path.c_str()) != 0) {
    return fail("MIGRATION_BACKUP_PUBLISH_FAILED");
  }
  context.published = final_path;
  if (auto synced = sync_directory(context.backup_folder); !synced) return std::unexpected(synced.error());
  auto published = inspect_recovery_set(final_path, context.source_version, context.target_version);
  if (!published) return std::unexpected(published.error());
  return final_path;
}


// Takes a completed set out of the listings in one step, by renaming it to a
// staging name, and then removes it: a run killed meanwhile leaves a staging
// folder for the next run's stale cleanup, never a half-removed set.
Result<> discard_set(const fs::path& backup_folder, const fs::path& set) {
  const fs::path doomed =
      backup_folder / (std::string(kPendingPrefix) + std::to_string(::getpid()) + "-" + random_hex16());
  if (::rename(set.c_str(), doomed.c_str()) != 0) return fail("MIGRATION_BACKUP_RETENTION_DELETE_FAILED");
  remove_path_best_effort(doomed);
  struct stat st {};
  if (storage_security::lstat_path(doomed, st) == 0 || errno != ENOENT) return fail("MIGRATION_BACKUP_RETENTION_DELETE_FAILED");
  return {};
}


Result<> prune_completed_backups(const fs::path& backup_folder, const std::optional<fs::path>& published) {
  auto valid = verify_completed_sets(backup_folder);
  if (!valid) return std::unexpected(valid.error());
  std::vector<CompletedSet>& sets = *valid;
  std::size_t remaining = sets.size();
  // The set just published is counted but never removed: with a clock that
  // went backwards it would otherwise look like the oldest.
  if (published) {
    std::erase_if(sets, [&](const CompletedSet& set) { return set.path.filename() == published->filename(); });
  }
  std::sort(sets.begin(), sets.end(), [](const CompletedSet& a, const CompletedSet& b) {
    if (a.manifest.created_at_ms != b.manifest.created_at_ms) return a.manifest.created_at_ms < b.manifest.created_at_ms;
    return a.path < b.path;  // component-wise
  });
  for (std::size_t i = 0; i < sets.size() && remaining > kRetainedSets; ++i, --remaining) {
    if (auto removed = discard_set(backup_folder, sets[i].path); !removed) return removed;
  }
  return sync_directory(backup_folder);
}
}  // namespace

Result<> create_recovery_point(db::Connection& live, const fs::path& database_path, std::int64_t source,
                               std::int64_t target) {
  auto held = create_held_recovery_point(live, database_path, source, target);
  if (!held) return std::unexpected(held.error());
  return {};
}

Result<std::shared_ptr<void>> create_held_recovery_point(db::Connection& live, const fs::path& database_path,
                                                         std::int64_t source, std::int64_t target) {
  if (auto intact = check_integrity(live, "MIGRATION_BACKUP_SOURCE_INTEGRITY_FAILED"); !intact) {
    return std::unexpected(intact.error());
  }
  struct stat st {};
  if (storage_security::lstat_path(database_path, st) != 0) return fail("MIGRATION_BACKUP_DATABASE_INSPECTION_FAILED");
  if (!S_ISREG(st.st_mode)) return fail("MIGRATION_BACKUP_DATABASE_NOT_REGULAR");
  auto folder = parent_folder(database_path);
  if (!folder) return fail("MIGRATION_BACKUP_DATABASE_PARENT_INVALID");
  const fs::path backup_folder = *folder / kBackupFolderName;
  if (auto made = ensure_backup_directory(backup_folder); !made) return std::unexpected(made.error());

  auto lock = acquire_backup_lock(backup_folder);
  if (!lock) return std::unexpected(lock.error());
  // Everything below runs under the lock, released when the hold answered
  // to the caller is dropped (after its migration).
  auto hold = std::make_shared<UniqueFd>(std::move(*lock));
  // Another process may have migrated the database while this one waited.
  auto current = version_of(live);
  if (!current) return std::unexpected(current.error());
  if (*current == target) return std::shared_ptr<void>(hold);
  if (*current != source) return fail("MIGRATION_BACKUP_SCHEMA_VERSION_MISMATCH");
  if (auto cleaned = remove_stale_staging(backup_folder); !cleaned) return std::unexpected(cleaned.error());
  // Damaged or altered older sets are left out here and kept as they are;
  // they show in the listing as not valid.
  if (auto verified = verify_completed_sets(backup_folder); !verified) return std::unexpected(verified.error());
  const fs::path blobs = blob_store_root(database_path);
  auto estimate = database_size_estimate(live);
  if (!estimate) return std::unexpected(estimate.error());
  auto references = collect_critical_blobs(live);
  if (!references) return std::unexpected(references.error());
  auto blob_bytes = blob_copy_bytes(*references, blobs, backup_folder);
  if (!blob_bytes) return std::unexpected(blob_bytes.error());
  auto need = sum_space_estimate({*estimate, *estimate, *blob_bytes, kFixedAllowance});
  if (!need) return std::unexpected(need.error());
  if (auto room = require_free_space(backup_folder, *need); !room) return std::unexpected(room.error());
  auto created = now_ms();
  if (!created) return std::unexpected(created.error());
  auto staging = create_staging_directory(backup_folder);
  if (!staging) return std::unexpected(staging.error());

  BuildContext context{*staging, &live, source, blobs, target, *created, backup_folder, std::nullopt};
  auto built = build_recovery_set(context);
  if (!built) {
    remove_path_best_effort(*staging);
    if (context.published && !discard_set(backup_folder, *context.published)) {
      remove_path_best_effort(*context.published);
    }
    (void)sync_directory(backup_folder);
    return std::unexpected(built.error());
  }
  if (auto pruned = prune_completed_backups(backup_folder, *built); !pruned) return std::unexpected(pruned.error());
  return std::shared_ptr<void>(hold);
}

// ---- Steps reached by tests ----------------------------------------------------------------

namespace for_tests {

Result<std::string> encode_manifest(const MigrationBackupManifest& manifest) {
  return migration_backup::encode_manifest(manifest);
}

Result<> write_manifest(const fs::path& path, const MigrationBackupManifest& manifest) {
  return migration_backup::write_manifest(path, manifest);
}

Result<MigrationBackupManifest> read_manifest(const fs::path& path) {
  return migration_backup::read_manifest(path);
}

Result<> ensure_backup_directory(const fs::path& path) {
  return migration_backup::ensure_backup_directory(path);
}

Result<> sync_tree(const fs::path& root) {
  return migration_backup::sync_tree(root);
}

void remove_path_best_effort(const fs::path& path) {
  migration_backup::remove_path_best_effort(path);
}

std::string recovery_set_name(std::int64_t source, std::int64_t target, std::int64_t created_at_ms,
                              std::string_view random_hex) {
  return migration_backup::recovery_set_name(source, target, created_at_ms, random_hex);
}

void sort_summaries(std::vector<RecoverySetSummary>& summaries) {
  migration_backup::sort_summaries(summaries);
}

Result<> require_free_space(const fs::path& folder, std::uint64_t need) {
  return migration_backup::require_free_space(folder, need);
}

Result<std::uint64_t> sum_space_estimate(std::initializer_list<std::uint64_t> values) {
  return migration_backup::sum_space_estimate(values);
}

Result<std::uint64_t> blob_copy_bytes(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                      const fs::path& target) {
  return migration_backup::blob_copy_bytes(references, blob_store_root, target);
}

Result<std::uint64_t> copy_critical_blobs(std::span<const BlobReference> references, const fs::path& blob_store_root,
                                          const fs::path& set_folder, std::uint64_t database_estimate) {
  return migration_backup::copy_critical_blobs(references, blob_store_root, set_folder, database_estimate);
}

Result<fs::path> create_staging_directory(const fs::path& backup_folder) {
  return migration_backup::create_staging_directory(backup_folder);
}

Result<std::uint64_t> verify_set_blobs(std::span<const BlobReference> references, const fs::path& set_folder) {
  return verify_set_blobs_of(references, set_folder, nullptr);
}

Result<std::uint64_t> preserve_snapshot_blobs(db::Connection& snapshot, const fs::path& snapshot_path,
                                              const fs::path& target) {
  auto version = version_of(snapshot);
  if (!version) return std::unexpected(version.error());
  if (*version >= db::SCHEMA_VERSION) return 0;
  auto references = collect_critical_blobs(snapshot);
  if (!references) return std::unexpected(references.error());
  if (references->empty()) return 0;
  auto folder = parent_folder(snapshot_path);
  if (!folder) return fail("MIGRATION_BACKUP_BLOB_PATH_INVALID");
  const fs::path root = *folder / "blobs";
  auto estimate = database_size_estimate(snapshot);
  if (!estimate) return std::unexpected(estimate.error());
  auto blob_bytes = blob_copy_bytes(*references, root, target);
  if (!blob_bytes) return std::unexpected(blob_bytes.error());
  auto need = sum_space_estimate({*estimate, *blob_bytes});
  if (!need) return std::unexpected(need.error());
  if (auto room = require_free_space(target, *need); !room) return std::unexpected(room.error());
  auto copied = migration_backup::copy_critical_blobs(*references, root, target, *estimate);
  if (!copied) return std::unexpected(copied.error());
  if (auto synced = sync_tree(target); !synced) return std::unexpected(synced.error());
  return *copied;
}

}  // namespace for_tests

}  // namespace pimo::migration_backup
