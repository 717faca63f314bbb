#include "core/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "core/blob_store.h"
#include "core/storage_security.h"
#include "core/zip_source.h"

namespace pimo::backup {

namespace mb = migration_backup;
using mb::kBlobsFolderName;
using mb::kDatabaseFileName;
using mb::kManifestFileName;

namespace {

using Code = std::string_view;
using mb::fail;

// Unix regular file 0600 in the high half of the external attributes.
constexpr zip_uint32_t kEntryAttributes = static_cast<zip_uint32_t>(S_IFREG | 0600) << 16;
// The earliest DOS time: 00:00:00 on 1980-01-01 (year 0, month 1, day 1).
constexpr zip_uint16_t kEntryDosTime = 0;
constexpr zip_uint16_t kEntryDosDate = (1 << 5) | 1;
// Writes into the package are gathered into chunks of this size.
constexpr std::size_t kArchiveWriteBuffer = 1 << 20;

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// One entry of the package: a file of the set (reopened and copied when the
// archive is finished) or constant bytes.
struct ArchiveEntry {
  RecoveryArchive::State* owner = nullptr;
  fs::path path;
  std::string_view bytes;
  bool from_file = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;  // of the bytes, when known up front
  std::uint64_t position = 0;
  int fd = -1;
  zip_error_t error;

  ArchiveEntry() { zip_error_init(&error); }
  ~ArchiveEntry() {
    if (fd >= 0) ::close(fd);
    zip_error_fini(&error);
  }
  ArchiveEntry(const ArchiveEntry&) = delete;
  ArchiveEntry& operator=(const ArchiveEntry&) = delete;
};

struct RecoveryArchive::State {
  int fd = -1;  // the package file, owned by the caller
  zip_t* zip = nullptr;
  zip_error_t error;
  std::vector<char> buffer;
  std::size_t buffered = 0;
  std::vector<std::unique_ptr<ArchiveEntry>> entries;
  std::size_t entries_copied = 0;
  // The first failure a callback met; libzip only learns that one failed.
  std::string_view failure;

  // The package hashed in write order. libzip writes each local header,
  // the entry's bytes, then goes back and writes the header again with the
  // CRC-32 it computed. A header whose entry's CRC-32 is known is written
  // with it at once, so that the second write repeats the hashed bytes; the
  // small writes are kept to check that it does. Any other write behind the
  // hashed end leaves the digest to a reading of the finished file.
  std::unique_ptr<blob_store::Sha256> hasher = std::make_unique<blob_store::Sha256>();
  std::uint64_t position = 0;  // where the next write lands
  std::uint64_t hashed = 0;    // bytes [0, hashed) are in the hash
  bool hash_valid = true;
  bool expect_header = true;   // the next write at the end starts an entry
  std::size_t headers_written = 0;
  std::map<std::uint64_t, std::string> small_writes;

  State() { zip_error_init(&error); }
  ~State() {
    if (zip != nullptr) zip_discard(zip);
    zip_error_fini(&error);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void note(std::string_view code) {
    if (failure.empty()) failure = code;
  }
  // A failed write of the package: inside an entry, or after the last one
  // (the central directory).
  std::string_view write_failure() const {
    return entries_copied < entries.size() ? "MIGRATION_BACKUP_EXPORT_WRITE_FAILED"
                                           : "MIGRATION_BACKUP_EXPORT_FINALIZE_FAILED";
  }
  bool flush() {
    if (buffered == 0) return true;
    if (!storage_security::write_all(fd, std::string_view(buffer.data(), buffered))) return false;
    buffered = 0;
    return true;
  }
  zip_int64_t refuse(int zip_code, int system_error, std::string_view code) {
    note(code);
    zip_error_set(&error, zip_code, system_error);
    return -1;
  }
};

namespace {

// Local file header: signature, then the CRC-32 at byte 14 (little-endian).
constexpr std::string_view kLocalHeaderSignature{"PK\x03\x04", 4};
constexpr std::size_t kLocalHeaderFixedBytes = 30;
constexpr std::size_t kLocalHeaderCrcOffset = 14;
// Writes up to this size are kept to check a later rewrite (headers, names,
// extra fields and the last chunk of an entry).
constexpr std::size_t kKeptWriteBytes = 1024;

// Hashes one write of libzip at s.position; answers the bytes to write,
// which for the local header of an entry with a known CRC-32 carry it.
std::string_view hash_write(RecoveryArchive::State& s, std::string_view bytes, std::string& patched) {
  if (!s.hash_valid) return bytes;
  if (s.position == s.hashed) {
    if (s.expect_header && s.headers_written < s.entries.size() && bytes.size() >= kLocalHeaderFixedBytes &&
        bytes.starts_with(kLocalHeaderSignature)) {
      const ArchiveEntry& entry = *s.entries[s.headers_written++];
      s.expect_header = false;
      if (entry.crc32) {
        patched.assign(bytes);
        for (std::size_t i = 0; i < 4; ++i) {
          patched[kLocalHeaderCrcOffset + i] = static_cast<char>((*entry.crc32 >> (8 * i)) & 0xff);
        }
        bytes = patched;
      }
    }
    s.hasher->update(bytes.data(), bytes.size());
    if (bytes.size() <= kKeptWriteBytes) s.small_writes.emplace(s.position, std::string(bytes));
    s.hashed += bytes.size();
    return bytes;
  }
  // Behind the hashed end: must repeat a kept write exactly.
  auto kept = s.small_writes.find(s.position);
  if (s.position > s.hashed || kept == s.small_writes.end() || kept->second != bytes) {
    s.hash_valid = false;
    return bytes;
  }
  // A header written again: the next write at the end starts the next entry.
  if (bytes.starts_with(kLocalHeaderSignature)) s.expect_header = true;
  return bytes;
}

// The package file as a writable libzip source. The archive starts empty, so
// there is never anything to read back.
zip_int64_t archive_sink(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& s = *static_cast<RecoveryArchive::State*>(user);
  switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
      s.buffered = 0;
      s.hasher = std::make_unique<blob_store::Sha256>();
      s.position = 0;
      s.hashed = 0;
      s.hash_valid = true;
      s.expect_header = true;
      s.headers_written = 0;
      s.small_writes.clear();
      if (::ftruncate(s.fd, 0) != 0 || ::lseek(s.fd, 0, SEEK_SET) != 0) {
        return s.refuse(ZIP_ER_WRITE, errno, s.write_failure());
      }
      return 0;
    case ZIP_SOURCE_WRITE: {
      std::string patched;
      const std::string_view written =
          hash_write(s, std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(length)), patched);
      s.position += length;
      const char* bytes = written.data();
      zip_uint64_t left = length;
      while (left > 0) {
        if (s.buffered == s.buffer.size() && !s.flush()) return s.refuse(ZIP_ER_WRITE, errno, s.write_failure());
        const std::size_t n = std::min<std::size_t>(left, s.buffer.size() - s.buffered);
        std::memcpy(s.buffer.data() + s.buffered, bytes, n);
        s.buffered += n;
        bytes += n;
        left -= n;
      }
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s.error);
      if (args == nullptr) return -1;
      if (!s.flush()) return s.refuse(ZIP_ER_WRITE, errno, s.write_failure());
      const off_t at = ::lseek(s.fd, static_cast<off_t>(args->offset), args->whence);
      if (at < 0) return s.refuse(ZIP_ER_SEEK, errno, s.write_failure());
      s.position = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ::lseek(s.fd, 0, SEEK_CUR);
      if (at < 0) return s.refuse(ZIP_ER_TELL, errno, s.write_failure());
      return static_cast<zip_int64_t>(at) + static_cast<zip_int64_t>(s.buffered);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      if (!s.flush()) return s.refuse(ZIP_ER_WRITE, errno, "MIGRATION_BACKUP_EXPORT_FINALIZE_FAILED");
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      s.buffered = 0;
      return 0;
    default:
      return zip_source::answer_sink_command(s.error, data, length, command);
  }
}

zip_int64_t entry_refuse(ArchiveEntry& e, int zip_code, int system_error, std::string_view code) {
  e.owner->note(code);
  zip_error_set(&e.error, zip_code, system_error);
  return -1;
}

// One entry's bytes, read when libzip copies the entry. A file must still be
// the one checked when it was added and must hold exactly its size then.
zip_int64_t archive_entry(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& e = *static_cast<ArchiveEntry*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      e.position = 0;
      if (!e.from_file) return 0;
      const int fd = ::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return entry_refuse(e, ZIP_ER_OPEN, errno, "MIGRATION_BACKUP_EXPORT_SOURCE_OPEN_FAILED");
      e.fd = fd;
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != e.device || st.st_ino != e.inode) {
        return entry_refuse(e, ZIP_ER_OPEN, 0, "MIGRATION_BACKUP_EXPORT_SOURCE_OPEN_FAILED");
      }
      if (static_cast<std::uint64_t>(st.st_size) != e.size) {
        return entry_refuse(e, ZIP_ER_READ, 0, "MIGRATION_BACKUP_EXPORT_WRITE_FAILED");
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const zip_uint64_t want = std::min<zip_uint64_t>(length, e.size - e.position);
      if (!e.from_file) {
        std::memcpy(data, e.bytes.data() + e.position, want);
        e.position += want;
        return static_cast<zip_int64_t>(want);
      }
      if (want == 0) {
        // The end: the file must not have grown since it was added.
        char probe;
        const ssize_t more = length == 0 ? 0 : storage_security::read_some(e.fd, &probe, 1);
        if (more != 0) return entry_refuse(e, ZIP_ER_READ, more < 0 ? errno : 0, "MIGRATION_BACKUP_EXPORT_WRITE_FAILED");
        return 0;
      }
      const ssize_t n = storage_security::read_some(e.fd, data, want);
      if (n <= 0) return entry_refuse(e, ZIP_ER_READ, n < 0 ? errno : 0, "MIGRATION_BACKUP_EXPORT_WRITE_FAILED");
      e.position += static_cast<std::uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (e.fd >= 0) {
        ::close(e.fd);
        e.fd = -1;
      }
      if (e.position == e.size) ++e.owner->entries_copied;
      return 0;
    default:
      return zip_source::answer_entry_command(e.error, e.size, data, length, command);
  }
}

// Adds the entry as a stored file with the package's options.
Result<> start_entry(RecoveryArchive::State& s, ArchiveEntry& entry, const std::string& name) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(archive_entry, &entry, &error);
  zip_error_fini(&error);
  if (source == nullptr) return fail("MIGRATION_BACKUP_EXPORT_ARCHIVE_FAILED");
  const zip_int64_t added = zip_file_add(s.zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (added < 0) {
    zip_source_free(source);
    return fail("MIGRATION_BACKUP_EXPORT_ARCHIVE_FAILED");
  }
  const auto index = static_cast<zip_uint64_t>(added);
  if (zip_set_file_compression(s.zip, index, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_external_attributes(s.zip, index, 0, ZIP_OPSYS_UNIX, kEntryAttributes) != 0 ||
      zip_file_set_dostime(s.zip, index, kEntryDosTime, kEntryDosDate, 0) != 0) {
    return fail("MIGRATION_BACKUP_EXPORT_ARCHIVE_FAILED");
  }
  return {};
}

ArchiveEntry& new_entry(RecoveryArchive::State& s) {
  s.entries.push_back(std::make_unique<ArchiveEntry>());
  s.entries.back()->owner = &s;
  return *s.entries.back();
}

}  // namespace

nlohmann::json to_json(const RecoveryExportReport& r) {
  return nlohmann::json{{"recoverySetId", r.recovery_set_id},
                        {"archiveBytes", r.archive_bytes},
                        {"archiveSha256", r.archive_sha256},
                        {"sourceSchemaVersion", r.source_schema_version},
                        {"criticalBlobCount", r.critical_blob_count}};
}

bool is_valid_recovery_set_id(std::string_view id) {
  return id.size() >= kMinRecoverySetIdBytes && id.size() <= kMaxRecoverySetIdBytes && id.starts_with(mb::kSetPrefix) &&
         std::all_of(id.begin(), id.end(), is_id_byte);
}

std::string export_temporary_name() {
  return std::string(kExportTemporaryPrefix) + std::to_string(::getpid()) + "-" + mb::random_hex16() +
         std::string(kExportTemporarySuffix);
}

RecoveryArchive::RecoveryArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecoveryArchive::RecoveryArchive(RecoveryArchive&&) noexcept = default;
RecoveryArchive& RecoveryArchive::operator=(RecoveryArchive&&) noexcept = default;
RecoveryArchive::~RecoveryArchive() = default;

Result<RecoveryArchive> RecoveryArchive::open(int fd) {
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->buffer.resize(kArchiveWriteBuffer);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_function_create(archive_sink, state.get(), &error);
  if (sink != nullptr) {
    state->zip = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (state->zip == nullptr) zip_source_free(sink);
  }
  zip_error_fini(&error);
  if (state->zip == nullptr) return fail("MIGRATION_BACKUP_EXPORT_ARCHIVE_FAILED");
  return RecoveryArchive(std::move(state));
}

Result<> add_archive_file(RecoveryArchive& archive, const fs::path& source, const std::string& entry_name,
                          std::optional<std::uint32_t> crc32) {
  if (auto priv = mb::require_private_file(source); !priv) return std::unexpected(priv.error());
  RecoveryArchive::State& s = *archive.state_;
  ArchiveEntry& entry = new_entry(s);
  entry.from_file = true;
  entry.path = source;
  entry.crc32 = crc32;
  if (auto started = start_entry(s, entry, entry_name); !started) return started;
  const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("MIGRATION_BACKUP_EXPORT_SOURCE_OPEN_FAILED");
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("MIGRATION_BACKUP_EXPORT_SOURCE_OPEN_FAILED");
  // The bytes are copied when the archive is finished, from the same file.
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Result<> add_archive_text(RecoveryArchive& archive, std::string_view bytes, const std::string& entry_name) {
  RecoveryArchive::State& s = *archive.state_;
  ArchiveEntry& entry = new_entry(s);
  entry.bytes = bytes;
  entry.size = bytes.size();
  entry.crc32 = mb::text_crc32(bytes);
  return start_entry(s, entry, entry_name);
}

Result<> finish_archive(RecoveryArchive& archive) {
  RecoveryArchive::State& s = *archive.state_;
  if (s.zip == nullptr) return fail("MIGRATION_BACKUP_EXPORT_FINALIZE_FAILED");
  if (zip_close(s.zip) == 0) {
    s.zip = nullptr;
    return {};
  }
  zip_discard(s.zip);
  s.zip = nullptr;
  return fail(s.failure.empty() ? std::string_view("MIGRATION_BACKUP_EXPORT_FINALIZE_FAILED") : s.failure);
}

std::optional<mb::FileDigest> written_digest(const RecoveryArchive& archive) {
  const RecoveryArchive::State& s = *archive.state_;
  if (s.zip != nullptr || !s.hash_valid) return std::nullopt;
  return mb::FileDigest{s.hasher->hex(), s.hashed};
}

Result<RecoveryExportReport> export_recovery_set(const fs::path& temporary, const fs::path& set_folder,
                                                 const fs::path& final_path, const fs::path& destination_folder,
                                                 const std::string& recovery_set_id,
                                                 const MigrationBackupManifest& manifest,
                                                 const mb::InspectedFiles* inspected) {
  auto known_crc = [inspected](const fs::path& path) -> std::optional<std::uint32_t> {
    if (inspected == nullptr) return std::nullopt;
    auto it = inspected->crc32.find(path);
    if (it == inspected->crc32.end()) return std::nullopt;
    return it->second;
  };
  std::optional<mb::FileDigest> digest;
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("MIGRATION_BACKUP_EXPORT_CREATE_FAILED");
  UniqueFd file(fd);
  {
    auto archive = RecoveryArchive::open(fd);
    if (!archive) return std::unexpected(archive.error());
    for (std::string_view name : {kManifestFileName, kDatabaseFileName}) {
      if (auto added = add_archive_file(*archive, set_folder / name, std::string(name), known_crc(set_folder / name));
          !added) {
        return std::unexpected(added.error());
      }
    }
    std::vector<mb::BlobReference> references;
    {
      auto copy = mb::open_read_only(set_folder / kDatabaseFileName, "MIGRATION_BACKUP_DATABASE_OPEN_FAILED");
      if (!copy) return std::unexpected(copy.error());
      auto collected = mb::collect_critical_blobs(**copy);
      if (!collected) return std::unexpected(collected.error());
      references = std::move(*collected);
    }
    const fs::path blobs = set_folder / kBlobsFolderName;
    for (const mb::BlobReference& reference : references) {
      const std::string name = blob_store::fanout_path(std::string(kBlobsFolderName), reference.sha256).generic_string();
      const fs::path blob = blob_store::fanout_path(blobs, reference.sha256);
      if (auto added = add_archive_file(*archive, blob, name, known_crc(blob)); !added) {
        return std::unexpected(added.error());
      }
    }
    if (auto readme = add_archive_text(*archive, kRecoveryReadme, std::string(kReadmeEntryName)); !readme) {
      return std::unexpected(readme.error());
    }
    if (auto finished = finish_archive(*archive); !finished) return std::unexpected(finished.error());
    digest = written_digest(*archive);
  }
  if (!storage_security::sync_fd(fd)) return fail("MIGRATION_BACKUP_EXPORT_SYNC_FAILED");
  if (!file.close()) return fail("MIGRATION_BACKUP_EXPORT_SYNC_FAILED");
  if (auto mode = mb::set_private_file_mode(temporary); !mode) return std::unexpected(mode.error());
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) return fail("MIGRATION_BACKUP_EXPORT_PUBLISH_FAILED");
  // From here the package is in place; a failure is still reported.
  if (auto mode = mb::set_private_file_mode(final_path); !mode) return std::unexpected(mode.error());
  if (auto synced = mb::sync_directory(destination_folder); !synced) return std::unexpected(synced.error());
  if (!digest) {
    auto read_back = mb::file_digest(final_path);
    if (!read_back) return std::unexpected(read_back.error());
    digest = std::move(*read_back);
  }
  return RecoveryExportReport{recovery_set_id, digest->size, digest->sha256, manifest.source_schema_version,
                              manifest.critical_blob_count};
}

Result<RecoveryExportReport> export_recovery_package(const fs::path& storage_root, std::string_view recovery_set_id,
                                                     const fs::path& destination) {
  const fs::path database = storage_root / kMailDatabaseFileName;
  if (!is_valid_recovery_set_id(recovery_set_id)) return fail("MIGRATION_BACKUP_SELECTION_INVALID");
  const fs::path file_name = destination.filename();
  if (destination.empty() || file_name.empty()) return fail("MIGRATION_BACKUP_EXPORT_DESTINATION_INVALID");

  auto database_folder = mb::parent_folder(database);
  if (!database_folder) return fail("MIGRATION_BACKUP_DATABASE_PARENT_INVALID");
  const fs::path backup_folder = *database_folder / mb::kBackupFolderName;
  if (auto dir = mb::require_directory(backup_folder); !dir) return std::unexpected(dir.error());
  std::error_code ec;
  const fs::path canonical_backup = fs::canonical(backup_folder, ec);
  if (ec) return fail("MIGRATION_BACKUP_DIRECTORY_INSPECTION_FAILED");

  // A bare file name lies in the working folder.
  fs::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  struct stat parent_status {};
  if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode)) {
    return fail("MIGRATION_BACKUP_EXPORT_PARENT_INVALID");
  }
  const fs::path destination_folder = fs::canonical(parent, ec);
  if (ec) return fail("MIGRATION_BACKUP_EXPORT_PARENT_INVALID");
  // Never into the storage root (the backup folder lies inside it), nor onto
  // one of its files under a second name.
  for (const fs::path& root : {*database_folder, canonical_backup}) {
    if (auto allowed = storage_security::refuse_destination_in_root(root, destination_folder / file_name); !allowed) {
      return fail(allowed.error().refusal ? "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"
                                          : "MIGRATION_BACKUP_DIRECTORY_INSPECTION_FAILED");
    }
  }
  const fs::path final_path = destination_folder / file_name;

  auto lock = mb::acquire_backup_lock(backup_folder);
  if (!lock) return std::unexpected(lock.error());
  const std::string id(recovery_set_id);
  mb::InspectedFiles inspected;
  auto manifest = mb::inspect_recovery_set(backup_folder / id, std::nullopt, std::nullopt, &inspected);
  if (!manifest) return std::unexpected(manifest.error());
  struct stat target {};
  const bool target_exists = storage_security::lstat_path(final_path, target) == 0;
  if (target_exists && !S_ISREG(target.st_mode)) return fail("MIGRATION_BACKUP_EXPORT_TARGET_INVALID");
  if (auto now = mb::now_ms()) {
    storage_security::remove_stale_temporaries(destination_folder, kExportTemporaryPrefix, kExportTemporarySuffix, *now);
  }
  const fs::path temporary = destination_folder / export_temporary_name();
  auto report =
      export_recovery_set(temporary, backup_folder / id, final_path, destination_folder, id, *manifest, &inspected);
  // A name that could not be created exclusively belongs to someone else and
  // stays; anything of ours under it goes.
  if (!report && report.error() != "MIGRATION_BACKUP_EXPORT_CREATE_FAILED") {
    ::unlink(temporary.c_str());
  }
  return report;
}

}  // namespace pimo::backup
