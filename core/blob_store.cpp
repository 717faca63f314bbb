/*
 * Keeps byte strings as files named by their SHA-256 digest, with rows in the SQLite table
 * attachment_blobs recording size, time and, where the column exists, presence. Writers put the
 * bytes in a temporary or staging file, sync it, move it to its fan-out path, upsert the row, then
 * look at the file again, since a collection run may have taken it in between. Readers start from
 * the same digest-to-path mapping, and the verifying ones compare size and hash before handing out
 * bytes or a descriptor. Garbage collection deletes old unreferenced rows and files under the
 * database write lock, and the writers' final look relies on that lock.
 */
#include "core/blob_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>

#include <openssl/evp.h>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_write_scope.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/storage_paths.h"
#include "core/storage_security.h"

namespace pimo::blob_store {
namespace fs = std::filesystem;
namespace sec = storage_security;

namespace {

constexpr std::string_view kInvalidDigest = "invalid sha256 string (expected 64 hex chars)";
constexpr std::string_view kUpperCaseDigest = "sha256 string must be lower case";

using storage_security::errno_text;
std::string os_text(int err) { return errno_text(err); }

// Stops at the largest value instead of wrapping. The test subtracts first, so it cannot overflow
// itself: with a at max - 1 and b = 3, a is greater than max - 3 and the answer is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whole milliseconds, with the rest of the nanoseconds cut off: 12 s and 345,678,901 ns give
// 12,345. The cast comes before the multiplication so that it is done in 64 bits.
std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// O_NOFOLLOW makes the open fail when the last component of the path is a symbolic link; links in
// the folders above it are still followed. An interrupted open is tried again. On failure the
// result is negative and errno is left for the caller to report.
int open_read_nofollow(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads a whole open file; the errno on failure.
std::expected<std::string, int> read_all(int fd) {
  std::string out;
  struct stat st {};
  // The size is a hint that saves reallocations. The loop below runs to the end of the file
  // whatever fstat said, so a file that grows or shrinks meanwhile gives the bytes actually read,
  // and callers that care compare the length afterwards.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[kBufferSize];
  for (;;) {
    ssize_t n = storage_security::read_some(fd, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Takes -1 as "no descriptor", so owners whose descriptor was moved away or closed can call it
// without a test of their own.
void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Writes until nothing is left, since write() may accept fewer bytes than offered: of 10 bytes
// with 4 accepted, the next round offers the remaining 6. On failure the file may hold a part of
// the bytes, and the callers here unlink it.
std::expected<void, int> write_fd_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write that accepts nothing without an error would repeat without end, so it is reported as
    // an I/O error.
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> fsync_fd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno);
  return {};
}

// ---- Database helpers ----

std::expected<void, std::string> exec(db::Connection& conn, std::string_view sql, std::string_view prefix) {
  if (auto done = conn.exec(sql); !done) return std::unexpected(std::string(prefix) + done.error().text());
  return {};
}

// The upserts of a placed file: the row names the file, which is in place
// with the row's size (a store of content already catalogued keeps the row's
// size, so the file is present when the sizes agree). Catalogs made before
// the presence column take the forms without it.
constexpr const char* kFinalizeUpsert =
    "INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms, present) VALUES (?1, ?2, ?3, 1) "
    "ON CONFLICT(sha256) DO UPDATE SET size_bytes = excluded.size_bytes, fetched_at_ms = excluded.fetched_at_ms, "
    "present = 1";
// For content handed to store(). On conflict the row's size stays and the new size is merely
// compared with it: a row of 10 bytes and a store of 10 give present = 1, while a row of 12 gives
// present = 0 and still says 12. kFinalizeUpsert differs in that it overwrites the size.
constexpr const char* kStoreUpsert =
    "INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms, present) VALUES (?1, ?2, ?3, 1) "
    "ON CONFLICT(sha256) DO UPDATE SET fetched_at_ms = excluded.fetched_at_ms, "
    "present = (attachment_blobs.size_bytes = excluded.size_bytes)";
constexpr const char* kFinalizeUpsertWithoutPresence =
    "INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(sha256) DO UPDATE SET size_bytes = excluded.size_bytes, fetched_at_ms = excluded.fetched_at_ms";
constexpr const char* kStoreUpsertWithoutPresence =
    "INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(sha256) DO UPDATE SET fetched_at_ms = excluded.fetched_at_ms";

// Asks the schema whether the presence column exists, so the callers can pick a statement that
// this catalog can prepare. The question is put again at each call and the answer is not
// remembered.
std::expected<bool, std::string> catalog_keeps_presence(db::Connection& conn) {
  auto found = conn.prepare_cached("SELECT 1 FROM pragma_table_info('attachment_blobs') WHERE name = 'present'");
  if (!found) return std::unexpected(found.error().text());
  auto row = found->step();
  if (!row) return std::unexpected(row.error().text());
  const bool keeps = *row;
  // The statement is a cached one and may be standing on its row. The reset ends that read before
  // the connection goes on to write.
  found->reset();
  return keeps;
}

// Writes the row for a file that the caller has already put in place. The digest becomes the key
// as it stands, so it has to be canonical: finalize_staging_blob checks this, and store() passes
// its own lower-case hash. `sql` has to be kFinalizeUpsert or kStoreUpsert itself.
std::expected<void, std::string> upsert_catalog(const StoreContext& ctx, const char* sql, std::string_view digest,
                                                std::int64_t size) {
  const std::int64_t now = now_ms(ctx);
  if (!ctx.connect) return std::unexpected(std::string("blob store has no database connection"));
  auto conn = ctx.connect();
  if (!conn) return std::unexpected(conn.error());
  constexpr std::string_view prefix = "upsert attachment_blobs row: ";
  auto keeps = catalog_keeps_presence(**conn);
  if (!keeps) return std::unexpected(std::string(prefix) + keeps.error());
  // Compares pointers, not text. A pointer other than kFinalizeUpsert, even to an equal string,
  // selects the store form here.
  if (!*keeps) sql = sql == kFinalizeUpsert ? kFinalizeUpsertWithoutPresence : kStoreUpsertWithoutPresence;
  if (auto done = (*conn)->execute(sql, digest, size, now); !done) {
    return std::unexpected(std::string(prefix) + done.error().text());
  }
  return {};
}

// A digest that is about to be written into the catalog.
std::expected<void, std::string> require_canonical(std::string_view digest) {
  // Two steps for two messages: text that is no digest at all, and a digest with upper-case
  // letters. The second would otherwise become a separate key for the same content, as the catalog
  // is searched by exact text.
  if (!is_sha256_hex(digest)) return std::unexpected(std::string(kInvalidDigest));
  if (!is_canonical_sha256(digest)) return std::unexpected(std::string(kUpperCaseDigest));
  return {};
}

// A static inside a function is built on first use, so the mutex and the slot below are ready even
// when another static initializer asks for the context.
std::mutex& default_context_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<StoreContext>& default_context_slot() {
  static std::optional<StoreContext> slot;
  return slot;
}

}  // namespace

// ---- Context ----

std::int64_t now_ms(const StoreContext& ctx) {
  // A context without an environment falls back to the default one. A clock before 1970 counts as
  // 0, so rows do not get a negative fetch time.
  const auto ms = environment::or_default(ctx.environment)->wall_ms();
  return ms < 0 ? 0 : ms;
}

// Builds the context on first use, under the lock, so two threads arriving together do not both
// build it. The database is not touched at that point: a connection is checked out when `connect`
// is called.
const StoreContext& default_context() {
  std::lock_guard lock(default_context_mutex());
  auto& slot = default_context_slot();
  if (!slot) {
    ConnectionSource pooled = []() -> std::expected<Connection, std::string> {
      auto checked_out = db::conn();
      if (!checked_out) return std::unexpected(checked_out.error());
      // The checkout moves into shared storage so that it lives as long as the pointer handed out.
      // The raw pointer is taken before `holder` is moved from, and it stays valid because the
      // move passes on ownership without moving the PooledConn.
      auto holder = std::make_shared<db::PooledConn>(std::move(*checked_out));
      db::Connection* conn = &holder->get();
      return Connection(std::move(holder), conn);
    };
    slot = StoreContext{storage_paths::blob_root(), std::move(pooled), nullptr};
  }
  return *slot;
}

// Passing nullopt empties the slot, and the next default_context() builds a fresh context from
// storage_paths.
void set_default_context(std::optional<StoreContext> context) {
  std::lock_guard lock(default_context_mutex());
  default_context_slot() = std::move(context);
}

// ---- Digests and layout ----

bool is_sha256_hex(std::string_view text) {
  // Accepts both letter cases, as digests from outside may come in either. is_canonical_sha256 is
  // the stricter test, for text that serves as a catalog key.
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_canonical_sha256(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Lowers A to F in a valid digest, so "AB12..." and "ab12..." lead to one file. Other text comes
// back unchanged instead of failing, which means a later comparison with a computed hash simply
// finds no match.
std::string normalize_digest(std::string_view text) {
  std::string out(text);
  if (!is_sha256_hex(text)) return out;
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }
void Sha256::update(const void* data, std::size_t size) {
  // Empty input is skipped, so the null pointer of a default string_view does not reach OpenSSL.
  // The digest is the same either way.
  if (size > 0) EVP_DigestUpdate(ctx_, data, size);
}
// Feeds the tag and then one zero byte, which keeps the tag apart from what follows: tag "ab" with
// data "c" and tag "a" with data "bc" hash different bytes.
TaggedSha256::TaggedSha256(std::string_view tag) {
  hash_.update(tag.data(), tag.size());
  const unsigned char zero = 0;
  hash_.update(&zero, 1);
}

// Hashes the tag, a zero byte, then the parts with a zero byte between neighbours: tag "t" with
// parts "a" and "b" hashes t 00 a 00 b. The borders are clear as long as neither tag nor parts
// contain a zero byte. An empty list gives the same digest as one empty part.
std::string tagged_digest_hex(std::string_view tag, std::span<const std::string_view> parts) {
  TaggedSha256 hash(tag);
  bool first = true;
  for (std::string_view part : parts) {
    // The length is given explicitly because a string_view made from the literal alone would end
    // at the zero byte and be empty.
    if (!first) hash.update(std::string_view("\0", 1));
    first = false;
    hash.update(part);
  }
  return hash.hex();
}

// Finishes a copy of the running state, since finalizing uses a context up. The object can
// therefore take more data afterwards and be asked again.
std::string Sha256::hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, ctx_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, then the low half: the byte 0xA7 becomes "a7". The digits are lower case,
    // which makes the result canonical for the catalog and the file names.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// Hashes from the descriptor's current position to the end, so the caller has to place it at the
// start to get the digest of the whole file. The descriptor stays open and is left at the end.
std::expected<StreamDigest, StreamDigestFailure> digest_to_end(
    int fd, const std::function<void(std::string_view piece)>& observe) {
  Sha256 hasher;
  std::vector<char> buffer(65'536);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = storage_security::read_some(fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(StreamDigestFailure::Read);
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    if (total > std::numeric_limits<std::uint64_t>::max() - got) return std::unexpected(StreamDigestFailure::Overflow);
    total += got;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    // The observer sees the pieces in order, after they were hashed. The view points into the
    // buffer that the next read overwrites, so an observer that needs the bytes later has to copy
    // them.
    if (observe) observe(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return StreamDigest{hasher.hex(), total};
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.hex();
}

// Maps a digest in either letter case to its file, after checking its form and having the root
// secured. A path in the answer does not mean that the file exists.
std::expected<fs::path, std::string> path_for(const StoreContext& ctx, std::string_view digest) {
  if (!is_sha256_hex(digest)) return std::unexpected(std::string(kInvalidDigest));
  if (auto secured = sec::ensure_private_directory(ctx.root); !secured) {
    return std::unexpected("secure blob root: " + secured.error().text());
  }
  return fanout_path(ctx.root, normalize_digest(digest));
}

// The first four digits choose two folder levels: "ab12..." lies at root/ab/12/ab12.... Nothing is
// validated or lowered here, so callers pass a normalized digest. With fewer than two characters
// the second substr would throw.
fs::path fanout_path(const fs::path& root, std::string_view digest) {
  return root / digest.substr(0, 2) / digest.substr(2, 2) / digest;
}

fs::path staging_folder(const StoreContext& ctx) { return ctx.root / kStagingFolder; }

// The process id keeps processes apart and the random number keeps calls within one process apart.
// Names built from it still go through exclusive steps such as link(), which fails if the name
// exists.
std::string unique_suffix() { return std::to_string(::getpid()) + "-" + std::to_string(environment::process_default()->next_random()); }

// The ".partial" ending matters to collection: scan_orphans recognizes abandoned direct-write
// temporaries by it.
std::string staging_file_name() { return unique_suffix() + ".partial"; }

// Puts a path in quotes for messages, escaping quotes, backslashes, line breaks and tabs. A file
// name containing a newline therefore cannot split a message over two lines. Other bytes pass
// through as they are.
std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.native()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// ---- Hashing limit writer ----

std::expected<std::size_t, WriteError> HashingLimitWriter::write(std::span<const std::byte> bytes) {
  // One attempt at writing, which may accept fewer bytes than offered. The limit applies to the
  // whole offer before anything is written: with a limit of 10 and 8 written, 3 more bytes are
  // refused altogether, while 2 fit. Testing for overflow first keeps the sum in the limit test
  // from wrapping.
  const std::uint64_t n = bytes.size();
  if (written_ > std::numeric_limits<std::uint64_t>::max() - n) {
    return std::unexpected(WriteError{{}, "generated blob size overflow"});
  }
  if (written_ + n > limit_) return std::unexpected(WriteError{{}, "generated blob exceeds the supported size limit"});
  if (bytes.empty()) return 0;
  ssize_t accepted = ::write(fd_, bytes.data(), bytes.size());
  if (accepted < 0) {
    const int err = errno;
    return std::unexpected(WriteError{std::error_code(err, std::system_category()), os_text(err)});
  }
  // Hash and count take in just the accepted bytes. Using the whole offer would count the
  // unaccepted tail twice, as the caller offers it again after a short write.
  hasher_.update(bytes.data(), static_cast<std::size_t>(accepted));
  written_ += static_cast<std::uint64_t>(accepted);
  // Asks for writeback of the stretch written since the last request, so that a large file does
  // not leave all its dirty pages to the final sync. This does not replace StagingFile::sync.
  if (written_ - written_back_ >= kWritebackStep) {
    sec::start_writeback(fd_, written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return static_cast<std::size_t>(accepted);
}

// Repeats write() until all is accepted, and goes on after an interrupted call. The size refusals
// carry an empty error code, so they do not look like interruptions and are returned. After a
// failure, the bytes accepted so far remain in both the file and the hash.
std::expected<void, WriteError> HashingLimitWriter::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().code == std::errc::interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(WriteError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    bytes = bytes.subspan(*n);
  }
  return {};
}

// Writes from the first non-empty buffer and reports that count, which is a short write as
// vectored writers know it: for buffers of 0, 5 and 7 bytes the answer is at most 5. The caller
// has to offer the rest again.
std::expected<std::size_t, WriteError> HashingLimitWriter::write_vectored(std::span<const iovec> buffers) {
  for (const iovec& buffer : buffers) {
    if (buffer.iov_len > 0) return write(std::span(static_cast<const std::byte*>(buffer.iov_base), buffer.iov_len));
  }
  return write(std::span<const std::byte>());
}

// ---- Staging files ----

std::expected<StagingFile, std::string> StagingFile::create(const StoreContext& ctx, std::string_view secure_prefix,
                                                            std::string_view create_prefix) {
  // Creates a new private file in the staging folder below the blob root. The result owns both the
  // descriptor and the name, and its destructor removes the name. An installed blob survives that
  // because place_staged_blob gives the file a second name.
  const fs::path folder = staging_folder(ctx);
  if (auto secured = sec::ensure_private_directory(folder); !secured) {
    return std::unexpected(std::string(secure_prefix) + secured.error().text());
  }
  const fs::path path = folder / staging_file_name();
  auto file = sec::create_private_file(path);
  if (!file) return std::unexpected(std::string(create_prefix) + file.error().text());
  // release() hands the descriptor over, so the helper object no longer closes it when it goes out
  // of scope.
  return StagingFile(file->release(), path);
}

StagingFile::StagingFile(StagingFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  // A moved-from path may still hold its text. Clearing it keeps the old object's destructor from
  // unlinking the file that now belongs to the new one.
  other.path_.clear();
}

StagingFile::~StagingFile() {
  close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Brings the contents to disk. It has to run before the install, so that the final name does not
// come to stand for data that a crash could still lose.
std::expected<void, std::string> StagingFile::sync(std::string_view prefix) {
  if (auto synced = fsync_fd(fd_); !synced) return std::unexpected(std::string(prefix) + os_text(synced.error()));
  return {};
}

void StagingFile::close() {
  close_fd(fd_);
  // Makes a second close, such as the destructor's, do nothing. The system may meanwhile have
  // given the same number to another file.
  fd_ = -1;
}

// ---- Writing ----

namespace {

// The file a path names now (not following a link), to tell whether a blob
// put in place earlier is still the same file.
struct FileId {
  // Device and inode together identify a file, whereas a path may name a new file after a rename.
  // The inode alone would be unique just within one file system.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// Answers nullopt for a path that is missing, a link or not a regular file. Compared with an
// earlier id, that counts as "changed" and leads the callers to install the blob again.
std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// write_blob_file and install_staged_blob, answering the file in place.
std::expected<std::optional<FileId>, std::string> place_blob_bytes(const fs::path& blob_path, std::string_view bytes,
                                                                   std::string_view digest, std::uint64_t expected_size);
std::expected<std::optional<FileId>, std::string> place_staged_blob(const fs::path& staging_path,
                                                                    const fs::path& blob_path, std::string_view digest,
                                                                    std::uint64_t expected_size);

}  // namespace

// Tells whether the file in place already has the wanted content. An error comes from the securing
// step alone; a missing file, a wrong type or size, or a failed read answers false, and the
// placing functions then write a fresh copy. Type and size come first because they are cheap, then
// the whole file is hashed.
std::expected<bool, std::string> existing_blob_matches(const fs::path& blob_path, std::string_view digest,
                                                       std::uint64_t expected_size) {
  // Links::Shared is passed because an installed blob may still have its staging name as a second
  // link until the StagingFile is destroyed.
  if (auto secured = sec::secure_private_file(blob_path, sec::Links::Shared); !secured) {
    return std::unexpected("secure content-addressed blob: " + secured.error().text());
  }
  struct stat st {};
  if (::lstat(blob_path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected_size) return false;
  const int fd = open_read_nofollow(blob_path);
  if (fd < 0) return false;
  Sha256 hasher;
  char buffer[kBufferSize];
  bool ok = true;
  for (;;) {
    ssize_t n = storage_security::read_some(fd, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    hasher.update(buffer, static_cast<std::size_t>(n));
  }
  close_fd(fd);
  return ok && hasher.hex() == normalize_digest(digest);
}

std::expected<void, std::string> write_blob_file(const fs::path& blob_path, std::string_view bytes,
                                                 std::string_view digest, std::uint64_t expected_size) {
  auto placed = place_blob_bytes(blob_path, bytes, digest, expected_size);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

std::expected<void, std::string> install_staged_blob(const fs::path& staging_path, const fs::path& blob_path,
                                                     std::string_view digest, std::uint64_t expected_size) {
  auto placed = place_staged_blob(staging_path, blob_path, digest, expected_size);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

namespace {

// Puts bytes from memory in place, reusing a file that already matches. Otherwise it goes through
// create, write, sync and rename, so a reader finds either the earlier file or the complete new
// one. The bytes are not hashed here: digest and size have to belong to them.
std::expected<std::optional<FileId>, std::string> place_blob_bytes(const fs::path& blob_path, std::string_view bytes,
                                                                   std::string_view digest, std::uint64_t expected_size) {
  auto matches = existing_blob_matches(blob_path, digest, expected_size);
  if (!matches) return std::unexpected(matches.error());
  if (*matches) return file_id(blob_path);
  const fs::path parent = blob_path.parent_path();
  if (parent.empty()) return std::unexpected(std::string("blob target has no parent directory"));
  if (auto secured = sec::ensure_private_directory(parent); !secured) {
    return std::unexpected("secure blob directory " + quoted_path(parent) + ": " + secured.error().text());
  }
  fs::path temporary = blob_path;
  // The temporary sits beside the target, as rename() cannot cross file systems. Its name is the
  // digest, a dot, the unique suffix and ".partial"; scan_orphans takes the part before the first
  // dot to see that it belongs to that folder.
  temporary += "." + staging_file_name();
  auto created = sec::create_private_file(temporary);
  if (!created) return std::unexpected("create " + quoted_path(temporary) + ": " + created.error().text());
  const int fd = created->release();
  // The message is a finished argument by the time the lambda runs, so the unlink cannot replace
  // the errno that the message describes.
  auto fail = [&](std::string message) -> std::expected<std::optional<FileId>, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(message));
  };
  if (auto written = write_fd_all(fd, bytes); !written) {
    close_fd(fd);
    return fail("write " + quoted_path(temporary) + ": " + os_text(written.error()));
  }
  // The sync precedes the rename, so that after a crash the final name does not stand for contents
  // that were not yet written out.
  if (auto synced = fsync_fd(fd); !synced) {
    close_fd(fd);
    return fail("flush " + quoted_path(temporary) + ": " + os_text(synced.error()));
  }
  close_fd(fd);
  if (::rename(temporary.c_str(), blob_path.c_str()) != 0) {
    return fail("rename " + quoted_path(temporary) + " -> " + quoted_path(blob_path) + ": " + os_text(errno));
  }
  return file_id(blob_path);
}

// Installs a staging file under its final name through an extra hard link, so the staging name
// stays usable. finalize_staging_blob depends on that when it has to install a second time. Links
// need one file system, which the staging folder shares as a folder below the same root.
std::expected<std::optional<FileId>, std::string> place_staged_blob(const fs::path& staging_path,
                                                                    const fs::path& blob_path, std::string_view digest,
                                                                    std::uint64_t expected_size) {
  auto matches = existing_blob_matches(blob_path, digest, expected_size);
  if (!matches) return std::unexpected(matches.error());
  if (*matches) return file_id(blob_path);
  const fs::path parent = blob_path.parent_path();
  if (parent.empty()) return std::unexpected(std::string("blob target has no parent directory"));
  // link() refuses a name that exists, so it cannot replace a damaged blob directly. The link is
  // made under a passing name first, and rename() then swaps it over the target in one step.
  const fs::path replacement = parent / ("." + unique_suffix() + "-" + std::string(digest) + ".replacement");
  // Private before it gains a second name: a file with two names is never
  // changed afterwards.
  if (auto secured = sec::secure_private_file(staging_path); !secured) {
    return std::unexpected("secure blob staging file: " + secured.error().text());
  }
  if (::link(staging_path.c_str(), replacement.c_str()) != 0) {
    return std::unexpected("prepare content-addressed blob replacement: " + os_text(errno));
  }
  if (::rename(replacement.c_str(), blob_path.c_str()) != 0) {
    // The unlink below may change errno, so the reason for the failed rename is saved first.
    const int err = errno;
    ::unlink(replacement.c_str());
    return std::unexpected("install content-addressed blob: " + os_text(err));
  }
  // A rename changes the folder, not the file, so the folder needs its own sync for the new name
  // to survive a crash. If this fails the answer is an error although the blob is already in
  // place.
  if (auto synced = sec::sync_directory(parent); !synced) {
    return std::unexpected("sync content-addressed blob directory: " + synced.error().text());
  }
  return file_id(blob_path);
}

}  // namespace

// Installs the staging file, writes the catalog row, then makes sure the file is still there.
// Digest and size are taken as given, so the caller has to have computed them from this very file,
// as store_reader does. The staging file must exist until the function returns, and the caller
// removes it.
std::expected<StoredBlob, std::string> finalize_staging_blob(const StoreContext& ctx, const fs::path& staging_path,
                                                             std::string digest, std::uint64_t size_bytes) {
  if (auto canonical = require_canonical(digest); !canonical) return std::unexpected(canonical.error());
  auto blob_path = path_for(ctx, digest);
  if (!blob_path) return std::unexpected(blob_path.error());
  const fs::path parent = blob_path->parent_path();
  if (parent.empty()) return std::unexpected(std::string("blob target has no parent directory"));
  if (auto secured = sec::ensure_private_directory(parent); !secured) {
    return std::unexpected("secure blob fanout directory: " + secured.error().text());
  }
  auto placed = place_staged_blob(staging_path, *blob_path, digest, size_bytes);
  if (!placed) return std::unexpected(placed.error());
  if (size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string("blob size overflow"));
  }
  if (auto row = upsert_catalog(ctx, kFinalizeUpsert, digest, static_cast<std::int64_t>(size_bytes)); !row) {
    return std::unexpected(row.error());
  }
  // A collection run may have removed the file between the install and the
  // row; the staging file still exists, so put it back. The file verified or
  // installed above needs no second reading while it is still in place.
  if (!*placed || file_id(*blob_path) != *placed) {
    if (auto installed = install_staged_blob(staging_path, *blob_path, digest, size_bytes); !installed) {
      return std::unexpected(installed.error());
    }
  }
  return StoredBlob{std::move(digest), size_bytes};
}

// A cheap test by type and size that does not read the contents. A recorded size of zero or less
// counts as absent, even when an empty file lies at the path.
bool file_present_under(const fs::path& root, std::string_view digest, std::int64_t size_bytes) {
  if (size_bytes <= 0 || !is_sha256_hex(digest)) return false;
  struct stat st {};
  if (::lstat(fanout_path(root, normalize_digest(digest)).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == size_bytes;
}

// Brings the presence flag of one row in line with the disk. A catalog without the column, or
// without a row for this digest, needs no work and is a success. The digest is matched as written,
// so it has to be in the catalog's own form.
std::expected<void, std::string> refresh_presence(db::Connection& conn, const StoreContext& ctx,
                                                  std::string_view digest) {
  constexpr std::string_view prefix = "refresh blob presence: ";
  auto keeps = catalog_keeps_presence(conn);
  if (!keeps) return std::unexpected(std::string(prefix) + keeps.error());
  if (!*keeps) return {};
  auto size = conn.prepare_cached("SELECT size_bytes FROM attachment_blobs WHERE sha256 = ?1");
  if (!size) return std::unexpected(std::string(prefix) + size.error().text());
  size->bind(1, digest);
  auto row = size->step();
  if (!row) return std::unexpected(std::string(prefix) + row.error().text());
  if (!*row) return {};
  const std::int64_t size_bytes = size->int64_at(0);
  // The size has been copied out, so the read can end before the update on the same table.
  size->reset();
  // A root that cannot be secured makes the blob count as absent; it is not reported as an error.
  const bool present = sec::ensure_private_directory(ctx.root) && file_present_under(ctx.root, digest, size_bytes);
  // IS NOT also treats NULL as different, so an unknown flag gets its value, while a row that
  // already holds the right one is not written again.
  if (auto done = conn.execute("UPDATE attachment_blobs SET present = ?2 WHERE sha256 = ?1 AND present IS NOT ?2",
                               digest, present ? 1 : 0);
      !done)
    return std::unexpected(std::string(prefix) + done.error().text());
  return {};
}

// Settles up to `limit` rows whose presence is still unknown and says whether more remain, so a
// caller can work through a large catalog in small write transactions.
std::expected<PresenceFill, std::string> fill_unknown_presence(db::Connection& conn, const StoreContext& ctx,
                                                               std::int64_t limit) {
  constexpr std::string_view prefix = "fill blob presence: ";
  PresenceFill out;
  auto keeps = catalog_keeps_presence(conn);
  if (!keeps) return std::unexpected(std::string(prefix) + keeps.error());
  if (!*keeps) return out;
  struct Row {
    std::string sha256;
    std::int64_t size_bytes;
  };
  std::vector<Row> rows;
  {
    // INDEXED BY makes SQLite refuse the statement when that index is missing or unusable, instead
    // of quietly scanning the whole table.
    auto unknown = conn.prepare_cached(
        "SELECT sha256, size_bytes FROM attachment_blobs INDEXED BY idx_attachment_blobs_unknown"
        " WHERE present IS NULL ORDER BY sha256 LIMIT ?1");
    if (!unknown) return std::unexpected(std::string(prefix) + unknown.error().text());
    // One row beyond the limit answers whether more remain: with a limit of 100, 101 rows set
    // `more` and the last one is dropped, while 100 rows mean that nothing is left over.
    unknown->bind(1, limit + 1);
    for (;;) {
      auto row = unknown->step();
      if (!row) return std::unexpected(std::string(prefix) + row.error().text());
      if (!*row) break;
      rows.push_back({unknown->text_at(0), unknown->int64_at(1)});
    }
    // Ends the read before the write scope below begins; the rows have been copied out by then.
    unknown->reset();
  }
  out.more = static_cast<std::int64_t>(rows.size()) > limit;
  if (out.more) rows.pop_back();
  if (rows.empty()) return out;
  // The files are looked at outside the write: a file placed meanwhile sets
  // its row itself, and the fill writes only rows still unknown.
  const bool root_usable = static_cast<bool>(sec::ensure_private_directory(ctx.root));
  std::vector<bool> present;
  present.reserve(rows.size());
  for (const auto& r : rows) present.push_back(root_usable && file_present_under(ctx.root, r.sha256, r.size_bytes));
  auto tx = db::WriteScope::begin(conn);
  if (!tx) return std::unexpected(std::string(prefix) + tx.error().text());
  // The IS NULL condition leaves a row alone that a writer has settled since the list was read, so
  // an older look at the disk cannot overwrite a newer answer.
  auto set = conn.prepare_cached("UPDATE attachment_blobs SET present = ?2 WHERE sha256 = ?1 AND present IS NULL");
  if (!set) return std::unexpected(std::string(prefix) + set.error().text());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    set->bind(1, rows[i].sha256);
    set->bind(2, present[i] ? 1 : 0);
    if (auto done = set->step(); !done) return std::unexpected(std::string(prefix) + done.error().text());
    set->reset();
    // Counts the rows gone through, including one that the condition above left unchanged.
    ++out.filled;
  }
  if (auto done = tx->commit(); !done) return std::unexpected(std::string(prefix) + db::commit_error_text(done.error()));
  return out;
}

// Stores bytes from memory and answers their digest. The file goes first and the row second, so a
// failure in between leaves a file without a row, which collection removes once it is old enough.
// Storing the same bytes again reuses the file and renews the row's fetch time.
std::expected<std::string, std::string> store(const StoreContext& ctx, std::string_view bytes) {
  std::string digest = sha256_hex(bytes);
  auto blob_path = path_for(ctx, digest);
  if (!blob_path) return std::unexpected(blob_path.error());
  auto placed = place_blob_bytes(*blob_path, bytes, digest, bytes.size());
  if (!placed) return std::unexpected(placed.error());
  if (bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string("blob size overflow"));
  }
  if (auto row = upsert_catalog(ctx, kStoreUpsert, digest, static_cast<std::int64_t>(bytes.size())); !row) {
    return std::unexpected(row.error());
  }
  // The same second look as in finalize_staging_blob, with `bytes` as the source for putting the
  // file back. A missing file yields nullopt, which differs from the id seen earlier. An unchanged
  // id spares hashing the file a second time.
  if (!*placed || file_id(*blob_path) != *placed) {
    if (auto written = write_blob_file(*blob_path, bytes, digest, bytes.size()); !written) {
      return std::unexpected(written.error());
    }
  }
  return digest;
}

// Takes content of unknown length through a staging file, hashing while it writes, because the
// final name is known only at the end. On an early return the StagingFile destructor removes what
// was written so far.
std::expected<StoredBlob, std::string> store_reader(const StoreContext& ctx, const ByteReader& reader,
                                                    std::uint64_t max_bytes) {
  auto staging = StagingFile::create(ctx);
  if (!staging) return std::unexpected(staging.error());
  // The writer gets no real limit; the loop compares with `max_bytes` itself so that it can answer
  // with the caller's own message.
  HashingLimitWriter writer(staging->fd(), std::numeric_limits<std::uint64_t>::max());
  std::vector<std::byte> buffer(kBufferSize);
  for (;;) {
    auto n = reader(std::span(buffer));
    if (!n) return std::unexpected("read attachment source: " + n.error());
    if (*n == 0) break;
    // A reader that claims more bytes than the buffer holds is cut down to the buffer, so nothing
    // beyond it is read.
    const std::uint64_t chunk = std::min<std::uint64_t>(*n, buffer.size());
    if (writer.written() > std::numeric_limits<std::uint64_t>::max() - chunk) {
      return std::unexpected(std::string(size_overflow_error));
    }
    // Reaching the limit exactly is allowed: with a limit of 100 and 60 written, a chunk of 40
    // passes and one of 41 is refused before any of it is written.
    if (writer.written() + chunk > max_bytes) return std::unexpected(std::string(size_limit_error));
    if (auto written = writer.write_all(std::span(buffer.data(), chunk)); !written) {
      return std::unexpected("write blob staging file: " + written.error().message);
    }
  }
  // Sync, digest, close and install follow in this order: the contents are on disk before the
  // final name can refer to them. The staging name lasts until `staging` goes out of scope after
  // finalize_staging_blob has returned, which leaves it available for a second install.
  if (auto synced = staging->sync("sync blob staging file: "); !synced) return std::unexpected(synced.error());
  std::string digest = writer.digest_hex();
  const std::uint64_t size = writer.written();
  staging->close();
  return finalize_staging_blob(ctx, staging->path(), std::move(digest), size);
}

std::expected<StoredBlob, std::string> store_file(const StoreContext& ctx, const fs::path& source,
                                                  std::uint64_t max_bytes) {
  // The checks look at what was opened: a link is not followed, and a FIFO
  // or device opens without waiting for a peer, so nothing swapped in
  // between a check and the open is read and no open blocks.
  // A NUL would end the path where the system reads it, opening another
  // file than the one named: such a path names no file at all.
  if (source.native().find('\0') != std::string::npos) {
    return std::unexpected("open attachment source: " + os_text(EINVAL));
  }
  int fd;
  do {
    fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // ELOOP is what O_NOFOLLOW gives for a link as the last component. It gets the same message as
  // other sources that are not regular files.
  if (fd < 0 && errno == ELOOP) return std::unexpected(std::string("Attachment source must be a regular file"));
  if (fd < 0) return std::unexpected("open attachment source: " + os_text(errno));
  // From here on the descriptor has an owner that closes it on each return below.
  OpenBlob file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("inspect attachment source: " + os_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Attachment source must be a regular file"));
  // Refuses a large file before copying it. store_reader counts the bytes again while they arrive,
  // so a file that grows after this check is stopped as well.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(std::string(size_limit_error));
  return store_reader(
      ctx,
      [&](std::span<std::byte> buffer) -> std::expected<std::size_t, std::string> {
        ssize_t n = storage_security::read_some(file.fd(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(os_text(errno));
        return static_cast<std::size_t>(n);
      },
      max_bytes);
}

// ---- Reading and verifying ----

namespace {
constexpr std::string_view kTooLarge = "Blob exceeds the supported size limit";
constexpr std::string_view kUnavailable = "Referenced blob is unavailable";
constexpr std::string_view kSizeMismatch = "Referenced blob size does not match durable evidence";
constexpr std::string_view kUnreadable = "Referenced blob could not be read";
constexpr std::string_view kNoMetadata = "Referenced blob metadata is unavailable";
constexpr std::string_view kChangedBeforeOpen = "Referenced blob changed before it could be opened";
constexpr std::string_view kChangedWhileRead = "Referenced blob changed while it was being read";
constexpr std::string_view kOverflow = "Referenced blob size overflow";
constexpr std::string_view kDigestMismatch = "Referenced blob digest does not match durable evidence";
constexpr std::string_view kNoRewind = "Referenced blob could not be rewound";

// Converts to an expected of whatever value type the calling function returns, so one helper
// serves all the readers below.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Steps shared by the verified reads: size limit, path, private regular file
// of the recorded size.
std::expected<fs::path, std::string> checked_blob_path(const StoreContext& ctx, std::string_view digest,
                                                       std::uint64_t expected_size, std::uint64_t max_size) {
  // The recorded size is held against the limit before the disk is touched. Passing these checks
  // does not vouch for the contents, and the file may be replaced before it is opened, so the
  // callers look again at what they opened.
  if (max_size < expected_size) return fail(kTooLarge);
  auto path = path_for(ctx, digest);
  if (!path) return std::unexpected(path.error());
  if (!sec::secure_private_file(*path, sec::Links::Shared)) return fail(kUnavailable);
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return fail(kUnavailable);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected_size) return fail(kSizeMismatch);
  return path;
}
}  // namespace

// Closes the descriptor it already holds before taking the other one, and leaves -1 behind so the
// source does not close it too. Without the self-assignment test the object would close its own
// descriptor and then keep the number.
ValidatedBlob& ValidatedBlob::operator=(ValidatedBlob&& other) noexcept {
  if (this != &other) {
    close_fd(fd);
    fd = std::exchange(other.fd, -1);
    ascii_only = other.ascii_only;
  }
  return *this;
}
ValidatedBlob::~ValidatedBlob() { close_fd(fd); }
OpenBlob::~OpenBlob() { close_fd(fd_); }

// Returns the file as it is, comparing neither size nor hash. export_blob does the hash check
// itself, and read_exact is the form that checks both.
std::expected<std::string, std::string> read(const StoreContext& ctx, std::string_view digest) {
  auto path = path_for(ctx, digest);
  if (!path) return std::unexpected(path.error());
  if (!sec::secure_private_file(*path, sec::Links::Shared)) return fail(kUnavailable);
  const std::string name = normalize_digest(digest);
  const int fd = open_read_nofollow(*path);
  if (fd < 0) return std::unexpected("read blob " + name + ": " + os_text(errno));
  OpenBlob file(fd);
  auto bytes = read_all(fd);
  if (!bytes) return std::unexpected("read blob " + name + ": " + os_text(bytes.error()));
  return std::move(*bytes);
}

// Three stages: the file at the path has the recorded size, the bytes read have that length, and
// their hash matches. The length is tested again because the file may change between the look at
// the path and the read.
std::expected<std::string, std::string> read_exact(const StoreContext& ctx, std::string_view digest,
                                                   std::uint64_t expected_size, std::uint64_t max_size) {
  auto path = checked_blob_path(ctx, digest, expected_size, max_size);
  if (!path) return std::unexpected(path.error());
  const int fd = open_read_nofollow(*path);
  if (fd < 0) return fail(kUnreadable);
  OpenBlob file(fd);
  auto bytes = read_all(fd);
  if (!bytes) return fail(kUnreadable);
  if (bytes->size() != expected_size) return fail(kChangedWhileRead);
  if (sha256_hex(*bytes) != normalize_digest(digest)) return fail(kDigestMismatch);
  return std::move(*bytes);
}

// Hands out an open file of the right type and size whose contents have not been hashed;
// verify_referenced_blob is the step that does so.
std::expected<OpenBlob, std::string> open_referenced_blob(const StoreContext& ctx, std::string_view digest,
                                                          std::uint64_t expected_size, std::uint64_t max_size) {
  auto path = checked_blob_path(ctx, digest, expected_size, max_size);
  if (!path) return std::unexpected(path.error());
  const int fd = open_read_nofollow(*path);
  if (fd < 0) return fail(kUnreadable);
  OpenBlob file(fd);
  // The same test as in checked_blob_path, now on the descriptor. The path could have come to name
  // another file in between, and fstat speaks of the one actually opened.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(kNoMetadata);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected_size) return fail(kChangedBeforeOpen);
  return file;
}

// Hashes the open file to its end and gives the descriptor back at offset 0. It has to arrive at
// the start of the file, as reading begins at the current position. `file` is owned here, so a
// refusal closes it.
std::expected<ValidatedBlob, std::string> verify_referenced_blob(OpenBlob file, std::string_view digest,
                                                                 std::uint64_t expected_size) {
  Sha256 hasher;
  std::uint64_t count = 0;
  bool ascii_only = true;
  std::vector<unsigned char> buffer(kBufferSize);
  for (;;) {
    ssize_t n = storage_security::read_some(file.fd(), buffer.data(), buffer.size());
    if (n < 0) return fail(kUnreadable);
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    if (count > std::numeric_limits<std::uint64_t>::max() - got) return fail(kOverflow);
    count += got;
    // Stops as soon as the file proves longer than recorded, so one that keeps growing is not read
    // without end. A file that is too short shows up after the loop and is reported as a digest
    // mismatch.
    if (count > expected_size) return fail(kChangedWhileRead);
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    // Looks for bytes of 0x80 and above until one is found; "é" in UTF-8 is C3 A9 and clears the
    // flag. An empty file counts as ASCII.
    if (ascii_only && std::any_of(buffer.begin(), buffer.begin() + n, [](unsigned char c) { return c >= 0x80; })) {
      ascii_only = false;
    }
  }
  if (count != expected_size || hasher.hex() != normalize_digest(digest)) return fail(kDigestMismatch);
  // Hashing left the position at the end. Without the rewind the receiver would read nothing.
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail(kNoRewind);
  return ValidatedBlob(file.release(), ascii_only);
}

// Opening and hashing use one descriptor, so a rename over the path afterwards does not change
// which file the receiver reads.
std::expected<ValidatedBlob, std::string> open_validated(const StoreContext& ctx, std::string_view digest,
                                                         std::uint64_t expected_size, std::uint64_t max_size) {
  auto file = open_referenced_blob(ctx, digest, expected_size, max_size);
  if (!file) return std::unexpected(file.error());
  return verify_referenced_blob(std::move(*file), digest, expected_size);
}

// ---- Export ----

std::expected<std::uint64_t, std::string> export_blob(const StoreContext& ctx, std::string_view digest,
                                                      const fs::path& destination,
                                                      std::span<const fs::path> storage_roots) {
  // The content is loaded and its hash checked before the destination is looked at, so a missing,
  // empty or damaged blob ends the export without touching an existing file there.
  auto content = read(ctx, digest);
  if (!content) return std::unexpected(content.error());
  if (content->empty()) return fail("the local source file is empty");
  if (sha256_hex(*content) != normalize_digest(digest)) return fail("the local source file failed its integrity check");
  const fs::path name = destination.filename();
  // "folder/" has an empty file name and "folder/.." names a folder, so neither says what file to
  // write.
  if (destination.empty() || name.empty() || name == "." || name == "..") return fail("a destination file is required");
  struct stat st {};
  // lstat looks at the entry itself, so a link is refused and not followed. A path that does not
  // exist passes; an existing regular file passes too and is replaced by the rename at the end.
  if (::lstat(destination.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fail("refusing to replace a symbolic link");
    if (!S_ISREG(st.st_mode)) return fail("the selected destination is not a regular file");
  }
  const fs::path folder = destination.parent_path();
  struct stat folder_st {};
  // Here stat follows links, so a folder reached through a link is accepted. A bare name such as
  // "a.pdf" has no parent path and is refused.
  if (folder.empty() || ::stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) {
    return fail("the destination folder does not exist");
  }
  // The blob root and the given storage roots are closed to exports, so that an exported file
  // cannot replace one of the store's own.
  std::vector<fs::path> guarded{ctx.root};
  guarded.insert(guarded.end(), storage_roots.begin(), storage_roots.end());
  for (const fs::path& root : guarded) {
    if (auto allowed = sec::refuse_destination_in_root(root, destination); !allowed) {
      return std::unexpected(allowed.error().text());
    }
  }
  // Clears leftovers of earlier exports in this folder, recognized by the prefix and suffix that
  // the temporary below also carries.
  sec::remove_stale_temporaries(folder, kExportTemporaryPrefix, kExportTemporarySuffix, now_ms(ctx));
  const auto since = environment::process_default()->wall_now().time_since_epoch();
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  const fs::path temporary = folder / (std::string(kExportTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                                       std::to_string(ns) + std::string(kExportTemporarySuffix));
  // O_EXCL fails if the name is already taken, so an existing file is not overwritten. Mode 0666
  // is narrowed by the process umask, which gives the export the permissions of an ordinary new
  // file, whereas blobs are created through create_private_file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("create export file: " + os_text(errno));
  auto abandon = [&](std::string message) -> std::expected<std::uint64_t, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(message));
  };
  if (auto written = write_fd_all(fd, *content); !written) {
    close_fd(fd);
    return abandon("write export file: " + os_text(written.error()));
  }
  if (auto synced = fsync_fd(fd); !synced) {
    close_fd(fd);
    return abandon("flush export file: " + os_text(synced.error()));
  }
  close_fd(fd);
  // The temporary lies in the destination's own folder, so the rename stays on one file system and
  // swaps the complete file in at once.
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    return abandon("commit exported attachment: " + os_text(errno));
  }
  return content->size();
}

std::expected<std::uint64_t, std::string> export_blob(std::string_view digest, const fs::path& destination) {
  // Adds the folders of the mail database and the account store to the places where an export is
  // refused.
  const fs::path roots[] = {storage_paths::mail_db_path().parent_path(),
                            storage_paths::account_store_path().parent_path()};
  return export_blob(default_context(), digest, destination, roots);
}

// ---- References ----

namespace {
// The places that keep a blob alive, where `true` marks a column holding JSON to be searched for
// references. Collection knows of no others: a blob referenced from a column not listed here
// counts as unreferenced and is removed once it is past the cut-off.
constexpr ReferenceColumn kCriticalColumns[] = {
    {"mail_attachments", "blob_sha256", false},
    {"invoices", "blob_sha256", false},
    {"invoice_documents", "blob_sha256", false},
    {"send_queue", "raw_message_blob_sha256", false},
    {"draft_provider_ops", "raw_message_blob_sha256", false},
    {"composer_drafts", "attachments_json", true},
    {"send_queue", "payload_json", true},
};

// Blanks that a reference may carry around it.
constexpr std::string_view kBlanks = "char(32, 9, 10, 13)";
}  // namespace

std::span<const ReferenceColumn> critical_reference_columns() { return kCriticalColumns; }

// Leaves out columns that this database does not have. A query naming a missing table or column
// could not be prepared, and that would stop collection on such a catalog.
std::expected<std::vector<ReferenceColumn>, std::string> present_reference_columns(db::Connection& conn) {
  std::vector<ReferenceColumn> present;
  constexpr std::string_view sql =
      "SELECT 1 FROM sqlite_schema s, pragma_table_info(s.name) c "
      "WHERE s.type = 'table' AND s.name = ?1 AND c.name = ?2";
  auto st = conn.prepare_cached(sql);
  if (!st) return std::unexpected("inspect blob reference columns: " + st.error().text());
  for (const ReferenceColumn& column : kCriticalColumns) {
    // One statement serves all columns, so it is reset before new values are bound.
    st->reset();
    st->bind(1, column.table).bind(2, column.column);
    auto row = st->step();
    if (!row) return std::unexpected("inspect blob reference columns: " + row.error().text());
    if (*row) present.push_back(column);
  }
  return present;
}

std::string critical_references_sql(std::span<const ReferenceColumn> columns, ReferenceForm form) {
  // Builds one query with a single column, sha256, joined by UNION ALL. Duplicates remain in it;
  // the collector's temporary table removes them. Table and column names go into the text
  // unescaped, so they have to come from the fixed list above.
  const std::string blanks(kBlanks);
  // The reference text as handed out.
  auto handed_out = [&](const std::string& value) {
    // The normalized form trims blanks and lowers the letters, so " AB12... " matches the row
    // "ab12...". The other form gives the stored text as it stands.
    return form == ReferenceForm::Normalized ? "lower(trim(" + value + ", " + blanks + "))" : "CAST(" + value + " AS TEXT)";
  };
  std::string sql;
  for (const ReferenceColumn& column : columns) {
    if (!sql.empty()) sql += " UNION ALL ";
    const std::string table(column.table);
    const std::string col = "t." + std::string(column.column);
    if (column.json) {
      // json_tree visits values at all depths, and the key and type conditions pick out the text
      // values called blobSha256. Text that is not valid JSON would make json_tree raise an error,
      // so it is replaced by '[]', which yields no rows. invalid_json_references_sql is the query
      // that finds such rows.
      sql += "SELECT " + handed_out("j.value") + " AS sha256 FROM \"" + table + "\" t, json_tree(CASE WHEN json_valid(" +
             col + ") THEN " + col + " ELSE '[]' END) j WHERE j.key = 'blobSha256' AND j.type = 'text' AND trim(j.value, " +
             blanks + ") <> ''";
    } else {
      sql += "SELECT " + handed_out(col) + " AS sha256 FROM \"" + table + "\" t WHERE " + col + " IS NOT NULL AND trim(" +
             col + ", " + blanks + ") <> ''";
    }
  }
  // With no columns the query still has to be valid inside "SELECT sha256 FROM (...)", so it names
  // the column and returns no rows.
  if (sql.empty()) sql = "SELECT NULL AS sha256 WHERE 0";
  return sql;
}

// Gives a row if the column holds text that is neither blank nor valid JSON. NULL and blank values
// carry no reference and do not count. LIMIT 1 is enough for a yes or no.
std::string invalid_json_references_sql(const ReferenceColumn& column) {
  const std::string col(column.column);
  return "SELECT 1 FROM \"" + std::string(column.table) + "\" WHERE " + col + " IS NOT NULL AND trim(" + col + ", " +
         std::string(kBlanks) + ") <> '' AND NOT json_valid(" + col + ") LIMIT 1";
}

// Keeps letters, digits and "-", "_", ".", "~", and writes other bytes as a percent sign and two
// hex digits: "a b" becomes "a%20b", and "é" in UTF-8 becomes "%C3%A9".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Made unsigned first, since a char above 0x7F may be negative and the shifted value would
    // then index outside the digit table.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Encoding both values keeps a "&" or "=" in a file name from looking like another parameter: type
// "image/png" appears as "image%2Fpng". The digest is lowered if valid and otherwise put in
// unchanged.
std::string blob_reference(std::string_view digest, std::string_view mime_type, std::string_view file_name) {
  return "roziruvi://" + normalize_digest(digest) + "?type=" + percent_encode(mime_type) + "&name=" + percent_encode(file_name);
}


// ---- Garbage collection ----

std::optional<std::string> fanout_component(std::string_view name) {
  // Accepts a folder name of exactly two hex digits and answers it in lower case, so "AB" gives
  // "ab". nullopt tells scan_orphans that the folder is not part of the fan-out and is to be
  // passed over.
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (name.size() != 2 || !hex(name[0]) || !hex(name[1])) return std::nullopt;
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lists the folders directly inside `folder`, sorted so that walks have a stable order. A folder
// that does not exist has no subfolders; other failures are errors. symlink_status looks at the
// entry itself, so a link to a folder is left out and a scan does not leave the root.
std::expected<std::vector<std::string>, std::string> list_subdirectories(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return names;
    return std::unexpected("scan blob directory " + quoted_path(folder) + ": " + ec.message());
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("read blob directory entry: " + ec.message());
    const fs::file_status status = it->symlink_status(ec);
    if (ec == std::errc::no_such_file_or_directory) continue;  // gone since the listing
    if (ec) return std::unexpected("read blob directory type: " + ec.message());
    if (status.type() == fs::file_type::directory) names.push_back(it->path().filename().string());
  }
  // A failed increment can also end the loop, and the test inside it would then not run, so the
  // error is looked at once more here.
  if (ec) return std::unexpected("read blob directory entry: " + ec.message());
  std::ranges::sort(names);
  return names;
}

namespace {

// A write transaction (BEGIN IMMEDIATE) that rolls back unless committed;
// failures carry `prefix`.
std::expected<db::Transaction, std::string> begin_write(db::Connection& conn, std::string_view prefix) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(std::string(prefix) + tx.error().text());
  return std::move(*tx);
}
std::expected<void, std::string> commit(db::Transaction& tx, std::string_view prefix) {
  if (auto done = tx.commit(); !done) return std::unexpected(std::string(prefix) + done.error().text());
  return {};
}

constexpr const char* kGcReferenceTable = "temp.pimo_blob_gc_refs";

// Candidate rows: old, and named nowhere.
struct Candidate {
  std::string sha256;
  std::int64_t size;
};

// One file found by the fan-out scan that may be removed.
struct OrphanFile {
  fs::path path;
  std::string stem;
  bool temporary;
};

// Calls `row` for each result until the statement is done. The callback is meant to read columns
// of the current row; stepping the statement inside it would skip results.
std::expected<void, std::string> step_rows(db::Statement& stmt, std::string_view prefix,
                                           const std::function<void(db::Statement&)>& row) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(std::string(prefix) + more.error().text());
    if (!*more) return {};
    row(stmt);
  }
}

// Removes a file, counting it. ENOENT is not a failure and counts nothing.
enum class Removal { Removed, Missing, Failed };
// `err` is set when the unlink fails, including for a missing file, and is left alone after a
// removal.
Removal remove_file(const fs::path& path, int& err) {
  if (::unlink(path.c_str()) == 0) return Removal::Removed;
  err = errno;
  return err == ENOENT ? Removal::Missing : Removal::Failed;
}

// Scans the fan-out folders for files that no catalog row owns and leftover
// direct-write temporaries, older than the cut-off.
std::expected<std::vector<OrphanFile>, std::string> scan_orphans(const fs::path& root, const std::set<std::string>& catalog,
                                                                 std::int64_t cutoff_ms) {
  // Collects candidates without removing anything. `catalog` is a snapshot taken earlier, so a row
  // may have appeared since; remove_orphans asks the database again under the lock before it
  // deletes.
  std::vector<OrphanFile> orphans;
  auto firsts = list_subdirectories(root);
  if (!firsts) return std::unexpected(firsts.error());
  for (const std::string& first_name : *firsts) {
    auto first = fanout_component(first_name);
    if (!first) continue;
    auto seconds = list_subdirectories(root / first_name);
    if (!seconds) return std::unexpected(seconds.error());
    for (const std::string& second_name : *seconds) {
      auto second = fanout_component(second_name);
      if (!second) continue;
      // Names are compared with the two folder names together: in ab/12 a file has to start with
      // "ab12". Files that do not fit the layout are left alone.
      const std::string prefix = *first + *second;
      const fs::path folder = root / first_name / second_name;
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      if (ec) return std::unexpected("scan blob fanout " + quoted_path(folder) + ": " + ec.message());
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected("read blob entry: " + ec.message());
        // A writer's temporary is renamed onto its final name while the
        // walk runs: an entry gone since the listing is no orphan.
        const fs::file_status status = it->symlink_status(ec);
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) return std::unexpected("read blob file type: " + ec.message());
        if (status.type() != fs::file_type::regular) continue;
        const std::string name = it->path().filename().string();
        const bool temporary = name.size() > 7 && name.ends_with(".partial");
        // A direct-write temporary is named digest, dot, suffix, so the part before the first dot
        // is the digest it was meant for. A finished blob is its own stem.
        const std::string stem = temporary ? name.substr(0, name.find('.')) : name;
        if (!is_sha256_hex(stem) || !stem.starts_with(prefix)) continue;
        // A temporary is not protected by a catalog row, because the row stands for the finished
        // file, which has its own name. Age alone decides for temporaries.
        if (!temporary && catalog.contains(stem)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
          if (errno == ENOENT) continue;
          return std::unexpected("read orphan blob metadata: " + os_text(errno));
        }
        // The file has to be strictly older than the cut-off: at a cut-off of 5,000 ms, 4,999
        // qualifies and 5,000 stays. A time before 1970 is not taken as a sign of age.
        if (st.st_mtim.tv_sec < 0 || mtime_ms(st) >= cutoff_ms) continue;
        orphans.push_back({it->path(), stem, temporary});
      }
      if (ec) return std::unexpected("read blob entry: " + ec.message());
    }
  }
  return orphans;
}

// Removes what a catalog row does not own by now. Runs under the write lock
// so that a writer whose row is about to appear waits for it and then puts
// the file back with its second install.
std::expected<void, std::string> remove_orphans(db::Connection& conn, const std::vector<OrphanFile>& orphans,
                                                std::int64_t cutoff_ms, BlobGcReport& report) {
  if (orphans.empty()) return {};
  // The transaction writes nothing to the database. It is there for its lock, which keeps catalog
  // rows from appearing between the lookup and the unlink.
  auto tx = begin_write(conn, "begin blob GC orphan removal: ");
  if (!tx) return std::unexpected(tx.error());
  auto owned = conn.prepare_cached("SELECT 1 FROM attachment_blobs WHERE sha256 = ?1");
  if (!owned) return std::unexpected("prepare blob catalog lookup: " + owned.error().text());
  for (const OrphanFile& orphan : orphans) {
    if (!orphan.temporary) {
      owned->reset();
      owned->bind(1, orphan.stem);
      auto row = owned->step();
      if (!row) return std::unexpected("read blob catalog lookup: " + row.error().text());
      if (*row) continue;
    }
    struct stat st {};
    // Looked at afresh, because the file may have been replaced since the scan. A newer one has a
    // recent time and stays; one that is already gone is passed over.
    if (::lstat(orphan.path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected("read orphan blob metadata: " + os_text(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec < 0 || mtime_ms(st) >= cutoff_ms) continue;
    int err = 0;
    switch (remove_file(orphan.path, err)) {
      case Removal::Removed:
        report.files_removed = saturating_add(report.files_removed, 1);
        report.bytes_removed = saturating_add(report.bytes_removed, static_cast<std::uint64_t>(st.st_size));
        break;
      case Removal::Missing:
        break;
      case Removal::Failed:
        return std::unexpected("remove orphan blob " + orphan.path.filename().string() + ": " + os_text(err));
    }
  }
  return commit(*tx, "commit blob GC orphan removal: ");
}

// Removes regular files older than the cut-off from the staging folder, whatever their names. No
// lock or catalog lookup is involved, so age is what separates an abandoned file from one still
// being written.
std::expected<void, std::string> remove_stale_staging(const fs::path& folder, std::int64_t cutoff_ms, BlobGcReport& report) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A staging folder that cannot be opened, for instance because nothing was ever staged, means
  // there is nothing to clean and is not an error.
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("read blob staging entry: " + ec.message());
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected("read blob staging metadata: " + os_text(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec < 0 || mtime_ms(st) >= cutoff_ms) continue;
    int err = 0;
    switch (remove_file(it->path(), err)) {
      case Removal::Removed:
        report.files_removed = saturating_add(report.files_removed, 1);
        report.bytes_removed = saturating_add(report.bytes_removed, static_cast<std::uint64_t>(st.st_size));
        break;
      case Removal::Missing:
        break;
      case Removal::Failed:
        return std::unexpected("remove stale blob staging file: " + os_text(err));
    }
  }
  if (ec) return std::unexpected("read blob staging entry: " + ec.message());
  return {};
}

}  // namespace

// Works in two phases. Under one write transaction it gathers the references, selects old
// unreferenced rows and removes their files and rows. After the commit it walks the folders for
// files without a row and for stale staging files. The cut-off has to leave writers enough time,
// since a file or row younger than it is treated as possibly still in use.
std::expected<BlobGcReport, std::string> gc_unreferenced(const StoreContext& ctx, std::int64_t cutoff_ms,
                                                         const GcHooks& hooks) {
  if (auto secured = sec::ensure_private_directory(ctx.root); !secured) {
    return std::unexpected("secure blob root before GC: " + secured.error().text());
  }
  if (!ctx.connect) return std::unexpected(std::string("blob store has no database connection"));
  auto connected = ctx.connect();
  if (!connected) return std::unexpected(connected.error());
  db::Connection& conn = **connected;
  BlobGcReport report;
  std::set<std::string> catalog;

  // Candidate selection and the guarded deletes hold the write lock; no
  // reference or catalog row can appear meanwhile.
  {
    auto tx = begin_write(conn, "begin blob GC: ");
    if (!tx) return std::unexpected(tx.error());

    // Every critical reference, at any depth of the JSON columns, taken once.
    auto columns = present_reference_columns(conn);
    if (!columns) return std::unexpected(columns.error());
    // The temporary table belongs to the connection and may have outlived an earlier run, so it is
    // emptied before it is filled. The primary key with OR IGNORE drops duplicates. NULLs are kept
    // out because a single NULL in the set would make NOT IN true for no row at all.
    const std::string refs =
        std::string("CREATE TEMP TABLE IF NOT EXISTS pimo_blob_gc_refs (sha256 TEXT PRIMARY KEY) WITHOUT ROWID; "
                    "DELETE FROM ") + kGcReferenceTable + "; INSERT OR IGNORE INTO " + kGcReferenceTable +
        " (sha256) SELECT sha256 FROM (" + critical_references_sql(*columns) + ") WHERE sha256 IS NOT NULL;";
    if (auto collected = exec(conn, refs, "collect blob GC references: "); !collected) {
      return std::unexpected(collected.error());
    }

    std::vector<Candidate> candidates;
    {
      // Lowered on this side as well, so that a catalog digest in upper case still meets its
      // reference and is not mistaken for an unused one.
      const std::string sql = std::string("SELECT b.sha256, b.size_bytes FROM attachment_blobs b WHERE b.fetched_at_ms < ?1 "
                                          "AND lower(b.sha256) NOT IN (SELECT sha256 FROM ") + kGcReferenceTable + ")";
      auto st = conn.prepare(sql);
      if (!st) return std::unexpected("prepare blob GC candidates: " + st.error().text());
      st->bind(1, cutoff_ms);
      auto rows = step_rows(*st, "read blob GC candidates: ", [&](db::Statement& row) {
        candidates.push_back({row.text_at(0), row.int64_at(1)});
      });
      if (!rows) return std::unexpected(rows.error());
    }
    {
      // Read before the deletes, so it also contains the candidates of this run. The later scan
      // therefore leaves files with those names alone, even if a writer has just put one back.
      auto st = conn.prepare_cached("SELECT sha256 FROM attachment_blobs");
      if (!st) return std::unexpected("prepare blob catalog scan: " + st.error().text());
      auto rows = step_rows(*st, "read blob catalog: ", [&](db::Statement& row) { catalog.insert(row.text_at(0)); });
      if (!rows) return std::unexpected(rows.error());
    }

    // Repeats the conditions of the selection, so the delete itself refuses a row that is recent
    // or referenced.
    const std::string delete_sql = std::string("DELETE FROM attachment_blobs WHERE sha256 = ?1 AND fetched_at_ms < ?2 "
                                               "AND lower(sha256) NOT IN (SELECT sha256 FROM ") + kGcReferenceTable + ")";
    auto guarded = conn.prepare(delete_sql);
    if (!guarded) return std::unexpected("delete blob catalog row: " + guarded.error().text());
    for (const Candidate& candidate : candidates) {
      if (!is_canonical_sha256(candidate.sha256)) {
        // A row this store never writes; leave it (and any file) alone.
        logging::logger("pimo::blob_store").warn("blob_gc: skipping catalog row with a malformed digest ({} bytes)", candidate.sha256.size());
        continue;
      }
      auto path = path_for(ctx, candidate.sha256);
      if (!path) return std::unexpected(path.error());
      int err = 0;
      // A missing file is no obstacle: its row is still deleted below. A failed removal ends the
      // run before this candidate's row is touched.
      switch (remove_file(*path, err)) {
        case Removal::Removed:
          report.files_removed = saturating_add(report.files_removed, 1);
          // Counts the size from the catalog row, with a negative one taken as 0 so that the
          // conversion to unsigned does not turn it into a huge number.
          report.bytes_removed = saturating_add(report.bytes_removed, static_cast<std::uint64_t>(std::max<std::int64_t>(0, candidate.size)));
          break;
        case Removal::Missing:
          break;
        case Removal::Failed:
          return std::unexpected("remove unreferenced blob " + candidate.sha256 + ": " + os_text(err));
      }
      guarded->reset();
      guarded->bind(1, candidate.sha256).bind(2, cutoff_ms);
      auto deleted = guarded->run();
      if (!deleted) return std::unexpected("delete blob catalog row: " + deleted.error().text());
      // Adds the number of rows the statement reports, so a row that the guard kept is not
      // counted.
      report.catalog_rows_deleted += static_cast<std::uint64_t>(*deleted);
    }
    if (auto dropped = exec(conn, "DROP TABLE IF EXISTS temp.pimo_blob_gc_refs", "commit blob GC: "); !dropped) {
      return std::unexpected(dropped.error());
    }
    if (auto committed = commit(*tx, "commit blob GC: "); !committed) return std::unexpected(committed.error());
  }

  // The folder walks run without the lock: files younger than the cut-off
  // are never touched, and orphan removal re-checks the catalog under it.
  if (hooks.before_file_scan) hooks.before_file_scan();
  auto orphans = scan_orphans(ctx.root, catalog, cutoff_ms);
  if (!orphans) return std::unexpected(orphans.error());
  if (auto removed = remove_orphans(conn, *orphans, cutoff_ms, report); !removed) return std::unexpected(removed.error());
  if (auto removed = remove_stale_staging(staging_folder(ctx), cutoff_ms, report); !removed) {
    return std::unexpected(removed.error());
  }
  return report;
}

// Runs one collection with a cut-off of kGcGracePeriodMs before `now_ms`, on a connection supplied
// by spawn_db, and gives errors a prefix that tells where they arose.
boost::asio::awaitable<std::expected<BlobGcReport, std::string>> collect_daily(std::int64_t now_ms) {
  const std::int64_t cutoff = now_ms - kGcGracePeriodMs;
  constexpr std::string_view kJoin = runtime::kSpawnBlockingJoin;
  // The run keeps the one connection that spawn_db checked out.
  auto collect = [cutoff](db::Connection& c) -> std::expected<BlobGcReport, std::string> {
    // A copy, so that replacing `connect` below does not alter the shared default context.
    StoreContext ctx = default_context();
    ctx.connect = [&c]() -> std::expected<Connection, std::string> {
      // The empty shared_ptr makes this a pointer without ownership: dropping it does not close or
      // return the connection, which belongs to spawn_db and outlasts the call. Using the default
      // source here would check out a second connection.
      return Connection(std::shared_ptr<db::Connection>(), &c);
    };
    return gc_unreferenced(ctx, cutoff);
  };
  auto report = co_await db::spawn_db(collect);
  if (report) co_return report;
  // An error that begins with the join text comes from running the task and not from the
  // collection. That text is replaced by "blob_gc_join: ", while other errors keep their whole
  // text after "blob_gc: ".
  if (report.error().starts_with(kJoin))
    co_return std::unexpected("blob_gc_join: " + report.error().substr(kJoin.size()));
  co_return std::unexpected("blob_gc: " + report.error());
}

}  // namespace pimo::blob_store
