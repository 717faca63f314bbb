// The content-addressed blob store: content bytes kept outside the database in
// files named by the SHA-256 of their bytes, catalogued in attachment_blobs.
//
// Layout under the root (folders 0700, files 0600):
//   root/ab/cd/abcd...            the blob file (64 lower-case hex digits)
//   root/.incoming/PID-N.partial  staging file of a staged write
//   root/ab/cd/DIGEST.PID-N.partial            direct-write temporary
//   root/ab/cd/.PID-N-DIGEST.replacement       hard link being installed
//
// Every operation is blocking (files and database) and runs on the blocking
// pool. Digests handed in by callers are normalised to lower case; digests
// written into the catalog must already be lower case.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <openssl/types.h>

#include "core/environment.h"

namespace pimo::db {
class Connection;
}  // namespace pimo::db

namespace pimo::blob_store {

inline constexpr std::size_t kBufferSize = 65'536;
inline constexpr std::string_view kStagingFolder = ".incoming";

// A borrowed database connection; returned to its owner when released.
using Connection = std::shared_ptr<db::Connection>;
using ConnectionSource = std::function<std::expected<Connection, std::string>()>;

// Where and how the store works: the root folder, the catalog's database and
// the environment whose wall clock stamps the catalog (null: the process
// default). Tests inject all three.
struct StoreContext {
  std::filesystem::path root;
  ConnectionSource connect;
  environment::Shared environment;
};

// The process's own store: the process-wide blob root, pooled connections
// (db::conn) and the process environment, made on first use. Tests may replace it
// (nullopt goes back to the process's own).
const StoreContext& default_context();
void set_default_context(std::optional<StoreContext> context);

// Epoch milliseconds of the context's wall clock (0 before 1970).
std::int64_t now_ms(const StoreContext& ctx);

// 64 characters of 0-9, a-f, A-F.
bool is_sha256_hex(std::string_view text);
// 64 characters of 0-9, a-f: the form every stored digest has.
bool is_canonical_sha256(std::string_view text);
// The digest in lower case (unchanged when it is not a digest at all).
std::string normalize_digest(std::string_view text);
// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The fan-out place of a digest below `root`: root/ab/cd/abcd... (the digest
// as given; callers pass the lower-case form).
std::filesystem::path fanout_path(const std::filesystem::path& root, std::string_view digest);
// The blob file path of a digest (lower case); secures the root on every call.
std::expected<std::filesystem::path, std::string> path_for(const StoreContext& ctx, std::string_view digest);
std::filesystem::path staging_folder(const StoreContext& ctx);
// A fresh staging name PID-N.partial (N from the environment's random source).
std::string staging_file_name();
// PID-N with a fresh random N.
std::string unique_suffix();

// A staged write's result.
struct StoredBlob {
  std::string sha256;
  std::uint64_t size_bytes = 0;
  bool operator==(const StoredBlob&) const = default;
};

// A file-system failure of a writer: the system's error (or none for a
// failure of the writer's own, such as its size limit) and its text.
struct WriteError {
  std::error_code code;
  std::string message;
};

// A running SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  // Lower-case hex of everything fed so far; the state stays usable.
  std::string hex() const;

 private:
  EVP_MD_CTX* ctx_;
};

// The SHA-256 (lower-case hex) and byte count of an open file from its read
// position to its end, read in 64 KiB pieces; each piece also goes to
// `observe` when one is given (a second checksum in the same pass). Fails
// with Read when a read fails, Overflow when the count would pass 2^64 - 1.
struct StreamDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
enum class StreamDigestFailure { Read, Overflow };
std::expected<StreamDigest, StreamDigestFailure> digest_to_end(
    int fd, const std::function<void(std::string_view piece)>& observe = nullptr);

// A running SHA-256 that starts with an ASCII content tag and one 0x00 byte:
// the digests that name the core's payloads and provider objects
// ("pimo-draft-raw-v1", "pimo-mail-search-v1", ...).
class TaggedSha256 {
 public:
  explicit TaggedSha256(std::string_view tag);
  void update(std::string_view bytes) { hash_.update(bytes.data(), bytes.size()); }
  // 64 lower-case hexadecimal digits; the state stays usable.
  std::string hex() const { return hash_.hex(); }

 private:
  Sha256 hash_;
};

// The SHA-256 of the tag, one 0x00 byte and the parts joined by 0x00 bytes,
// as 64 lower-case hexadecimal digits.
std::string tagged_digest_hex(std::string_view tag, std::span<const std::string_view> parts);
inline std::string tagged_digest_hex(std::string_view tag, std::initializer_list<std::string_view> parts) {
  return tagged_digest_hex(tag, std::span<const std::string_view>(parts.begin(), parts.size()));
}

// Wraps an open staging file for producers that generate content: counts and
// hashes exactly the bytes the file accepts and refuses to go past `limit`.
// Every kWritebackStep bytes written start going to disk at once, so that
// the staging file's final fsync waits for the last step rather than for
// the whole content.
inline constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
class HashingLimitWriter {
 public:
  HashingLimitWriter(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}

  // One write; may accept fewer bytes than offered.
  std::expected<std::size_t, WriteError> write(std::span<const std::byte> bytes);
  // Writes all, retrying interrupted and short writes.
  std::expected<void, WriteError> write_all(std::span<const std::byte> bytes);
  std::expected<void, WriteError> write_all(std::string_view bytes) {
    return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
  }
  // Writes the first non-empty buffer once.
  std::expected<std::size_t, WriteError> write_vectored(std::span<const iovec> buffers);

  std::uint64_t written() const { return written_; }
  std::uint64_t limit() const { return limit_; }
  std::string digest_hex() const { return hasher_.hex(); }
  int fd() const { return fd_; }

 private:
  int fd_;
  Sha256 hasher_;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;
  std::uint64_t limit_;
};

// A staging file that removes itself when dropped: created in root/.incoming
// as PID-N.partial with 0600.
class StagingFile {
 public:
  // `secure_error`/`create_error` are the prefixes of the two failures.
  static std::expected<StagingFile, std::string> create(const StoreContext& ctx,
                                                        std::string_view secure_prefix = "secure blob staging directory: ",
                                                        std::string_view create_prefix = "create blob staging file: ");
  StagingFile(StagingFile&& other) noexcept;
  StagingFile& operator=(StagingFile&&) = delete;
  ~StagingFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // fsync; "PREFIX" + error on failure.
  std::expected<void, std::string> sync(std::string_view prefix);
  void close();

 private:
  StagingFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The size checks and the digest of an existing blob file: true when it is a
// regular file of `expected_size` whose content hashes to `digest`.
std::expected<bool, std::string> existing_blob_matches(const std::filesystem::path& blob_path, std::string_view digest,
                                                       std::uint64_t expected_size);
std::expected<void, std::string> write_blob_file(const std::filesystem::path& blob_path, std::string_view bytes,
                                                 std::string_view digest, std::uint64_t expected_size);
std::expected<void, std::string> install_staged_blob(const std::filesystem::path& staging_path,
                                                     const std::filesystem::path& blob_path, std::string_view digest,
                                                     std::uint64_t expected_size);

// Places a staging file's content (already synchronised and closed by the
// caller, who removes it afterwards) under its digest and upserts the row.
std::expected<StoredBlob, std::string> finalize_staging_blob(const StoreContext& ctx,
                                                             const std::filesystem::path& staging_path,
                                                             std::string digest, std::uint64_t size_bytes);

// Content already in memory; no size limit. Returns the digest.
std::expected<std::string, std::string> store(const StoreContext& ctx, std::string_view bytes);
// Reads up to `max_bytes` into `buffer`; answers the count (0 at the end) or a
// failure text.
using ByteReader = std::function<std::expected<std::size_t, std::string>(std::span<std::byte> buffer)>;
std::expected<StoredBlob, std::string> store_reader(const StoreContext& ctx, const ByteReader& reader,
                                                    std::uint64_t max_bytes);
std::expected<StoredBlob, std::string> store_file(const StoreContext& ctx, const std::filesystem::path& source,
                                                  std::uint64_t max_bytes);

inline constexpr std::string_view size_overflow_error = "Attachment size overflow";
inline constexpr std::string_view size_limit_error = "Attachment exceeds the supported size limit";

// ---- What the catalog knows of its files ----
//
// attachment_blobs.present says whether a row's file is in place: a regular
// file (not a link) of the row's size under the root. The writes above set
// it; a file removed outside the store is found by `refresh_presence` (the
// re-checks of the files' readers call it); rows of catalogs from before the
// column are looked at once by `fill_unknown_presence`.

// Whether root/ab/cd/DIGEST is a regular file of exactly `size_bytes`
// (false for a size of 0 or less and for a text that is no digest).
bool file_present_under(const std::filesystem::path& root, std::string_view digest, std::int64_t size_bytes);

// The row's presence looked at now and stored when it changed; nothing for
// a digest without a row or a catalog without the column.
std::expected<void, std::string> refresh_presence(db::Connection& conn, const StoreContext& ctx,
                                                  std::string_view digest);

// Up to `limit` rows whose presence was never looked at, looked at and
// stored; answers how many, and whether such rows remain.
struct PresenceFill {
  std::int64_t filled = 0;
  bool more = false;
};
std::expected<PresenceFill, std::string> fill_unknown_presence(db::Connection& conn, const StoreContext& ctx,
                                                               std::int64_t limit);

// ---- Reading and verifying ----

// A verified blob, open read-only at its first byte.
struct ValidatedBlob {
  int fd = -1;
  bool ascii_only = true;

  ValidatedBlob() = default;
  ValidatedBlob(int f, bool ascii) : fd(f), ascii_only(ascii) {}
  ValidatedBlob(ValidatedBlob&& other) noexcept : fd(std::exchange(other.fd, -1)), ascii_only(other.ascii_only) {}
  ValidatedBlob& operator=(ValidatedBlob&& other) noexcept;
  ValidatedBlob(const ValidatedBlob&) = delete;
  ValidatedBlob& operator=(const ValidatedBlob&) = delete;
  ~ValidatedBlob();
};

// An open read-only blob file descriptor that closes itself.
class OpenBlob {
 public:
  explicit OpenBlob(int fd) : fd_(fd) {}
  OpenBlob(OpenBlob&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenBlob& operator=(OpenBlob&&) = delete;
  ~OpenBlob();
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<std::string, std::string> read(const StoreContext& ctx, std::string_view digest);
std::expected<std::string, std::string> read_exact(const StoreContext& ctx, std::string_view digest,
                                                   std::uint64_t expected_size, std::uint64_t max_size);
std::expected<OpenBlob, std::string> open_referenced_blob(const StoreContext& ctx, std::string_view digest,
                                                          std::uint64_t expected_size, std::uint64_t max_size);
std::expected<ValidatedBlob, std::string> verify_referenced_blob(OpenBlob file, std::string_view digest,
                                                                 std::uint64_t expected_size);
std::expected<ValidatedBlob, std::string> open_validated(const StoreContext& ctx, std::string_view digest,
                                                         std::uint64_t expected_size, std::uint64_t max_size);

// ---- Export to a user file ----

// Copies verified content into the user's file through a temporary beside it
// (".pimo-export-PID-N.tmp") and one rename. Answers the bytes written or the
// failure text. A destination inside the store's root or one of
// `storage_roots` is refused (storage_security's export guard); temporaries
// of the same pattern left by processes that are gone are removed first.
inline constexpr std::string_view kExportTemporaryPrefix = ".pimo-export-";
inline constexpr std::string_view kExportTemporarySuffix = ".tmp";
std::expected<std::uint64_t, std::string> export_blob(const StoreContext& ctx, std::string_view digest,
                                                      const std::filesystem::path& destination,
                                                      std::span<const std::filesystem::path> storage_roots = {});

// ---- References ----

// A place where rows name stored content.
struct ReferenceColumn {
  std::string_view table;
  std::string_view column;
  // A JSON document whose "blobSha256" text members, at any depth, are
  // references; otherwise the column holds a digest itself.
  bool json;
};

// Every place that keeps stored content alive, plain columns first.
std::span<const ReferenceColumn> critical_reference_columns();

// Those of `critical_reference_columns` whose table and column exist in the
// connection's schema.
std::expected<std::vector<ReferenceColumn>, std::string> present_reference_columns(db::Connection& conn);

// How critical_references_sql hands out a reference: trimmed and in lower
// case (garbage collection, which keeps anything that may be meant), or as
// stored (recovery sets, which refuse whatever is not a canonical digest).
enum class ReferenceForm { Normalized, AsStored };

// One SELECT yielding a column "sha256": every critical reference of the
// given columns (blank values left out; JSON that is not valid counts as
// holding none). Shared by garbage collection and the pre-migration recovery
// point, so both always agree on what is referenced.
std::string critical_references_sql(std::span<const ReferenceColumn> columns,
                                    ReferenceForm form = ReferenceForm::Normalized);

// One SELECT answering a row when a JSON reference column holds a value that
// is neither NULL, nor blank, nor valid JSON.
std::string invalid_json_references_sql(const ReferenceColumn& column);

// "roziruvi://" + digest + "?type=" + type + "&name=" + name, type and name
// percent-encoded (all but ASCII letters, digits and "-_.~").
std::string blob_reference(std::string_view digest, std::string_view mime_type, std::string_view file_name);
std::string percent_encode(std::string_view text);

// ---- Garbage collection ----

inline constexpr std::int64_t kGcGracePeriodMs = 604'800'000;  // 7 days

struct BlobGcReport {
  std::uint64_t catalog_rows_deleted = 0;
  std::uint64_t files_removed = 0;
  std::uint64_t bytes_removed = 0;
  bool operator==(const BlobGcReport&) const = default;
};

// Removes content older than `cutoff_ms` that nothing refers to: catalog rows
// with their files, orphan files in the fan-out folders and stale staging
// files.
// Test seams of a collection run.
struct GcHooks {
  // Called after the catalog transaction has committed, before the folders
  // are walked.
  std::function<void()> before_file_scan;
};
std::expected<BlobGcReport, std::string> gc_unreferenced(const StoreContext& ctx, std::int64_t cutoff_ms,
                                                         const GcHooks& hooks = {});

// Sub-folders (not links) of a folder; a missing folder gives none.
std::expected<std::vector<std::string>, std::string> list_subdirectories(const std::filesystem::path& folder);
// The lower-case form of a two-hex-digit folder name, or nullopt.
std::optional<std::string> fanout_component(std::string_view name);

// The path text in double quotes with backslash escapes.
std::string quoted_path(const std::filesystem::path& path);

// The daily tick's collection on the blocking pool, with the 7-day cut-off
// before `now_ms`; a failure is the step's text: "blob_gc: " and the error,
// or "blob_gc_join: " and the join failure when the task did not complete.
boost::asio::awaitable<std::expected<BlobGcReport, std::string>> collect_daily(std::int64_t now_ms);

// ---- The same operations on the process's own store ----

inline std::expected<std::filesystem::path, std::string> path_for(std::string_view digest) {
  return path_for(default_context(), digest);
}
inline std::expected<std::string, std::string> store(std::string_view bytes) { return store(default_context(), bytes); }
inline std::expected<StoredBlob, std::string> store_reader(const ByteReader& reader, std::uint64_t max_bytes) {
  return store_reader(default_context(), reader, max_bytes);
}
inline std::expected<StoredBlob, std::string> store_file(const std::filesystem::path& source, std::uint64_t max_bytes) {
  return store_file(default_context(), source, max_bytes);
}
inline std::expected<StoredBlob, std::string> finalize_staging_blob(const std::filesystem::path& staging_path,
                                                                    std::string digest, std::uint64_t size_bytes) {
  return finalize_staging_blob(default_context(), staging_path, std::move(digest), size_bytes);
}
inline std::expected<std::string, std::string> read(std::string_view digest) { return read(default_context(), digest); }
inline std::expected<std::string, std::string> read_exact(std::string_view digest, std::uint64_t expected_size,
                                                          std::uint64_t max_size) {
  return read_exact(default_context(), digest, expected_size, max_size);
}
inline std::expected<OpenBlob, std::string> open_referenced_blob(std::string_view digest, std::uint64_t expected_size,
                                                                 std::uint64_t max_size) {
  return open_referenced_blob(default_context(), digest, expected_size, max_size);
}
inline std::expected<ValidatedBlob, std::string> open_validated(std::string_view digest, std::uint64_t expected_size,
                                                                std::uint64_t max_size) {
  return open_validated(default_context(), digest, expected_size, max_size);
}
// On the process's own store, guarding the folders of the database and the
// account store as well.
std::expected<std::uint64_t, std::string> export_blob(std::string_view digest, const std::filesystem::path& destination);
inline std::expected<BlobGcReport, std::string> gc_unreferenced(std::int64_t cutoff_ms) {
  return gc_unreferenced(default_context(), cutoff_ms);
}

}  // namespace pimo::blob_store
