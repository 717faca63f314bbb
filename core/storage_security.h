// Private storage: folders 0700, files 0600, durable files written under a
// staging name, flushed, renamed into place and the folder flushed. Symbolic
// links at the final component of a path are refused, never followed.
//
// Every check and permission change works on an open descriptor (opened with
// O_NOFOLLOW), so a link swapped in between a check and a change is never
// followed. Paths are used exactly as passed, never canonicalised.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pimo::storage_security {

inline constexpr unsigned kPrivateDirectoryMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// A failure: either the operating system's own error for the failed call
// (`message` is its display text) or a refusal of a path that is not the plain
// kind of object it should be (`code` is std::errc::invalid_argument and
// `message` is "private storage path P is not a regular KIND").
struct StorageError {
  std::error_code code;
  std::string message;
  bool refusal = false;

  const std::string& text() const { return message; }
};

template <class T = void>
using Result = std::expected<T, StorageError>;

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close error, if any.
  Result<> close();

 private:
  int fd_ = -1;
};

// The display text of a system error number (system category).
std::string errno_text(int err);
// The error of the last failed system call (errno).
StorageError os_error(int err);
// "private storage path " + path + " is not a regular " + kind.
StorageError refusal(const std::filesystem::path& path, std::string_view kind);

// Makes the folder exist with permission exactly 0700. Missing parents are
// created with 0700 (reduced by the umask); parents that already existed are
// left alone. A symbolic link (even to a folder) or any other object at the
// path is refused with the "directory" refusal.
Result<> ensure_private_directory(const std::filesystem::path& path);
// The same, and returns the folder open (O_DIRECTORY), so that later steps
// can work relative to it.
Result<UniqueFd> open_private_directory(const std::filesystem::path& path);

// Opens an existing folder without following a link at the end of the path
// and without changing it. A link or a non-folder gives the "directory"
// refusal; a missing folder gives the system's "not found" error.
Result<UniqueFd> open_directory_nofollow(const std::filesystem::path& path);

// The refusal kind of a regular file that has more than one name (a hard
// link, which may lie outside the storage root).
inline constexpr std::string_view kSingleLinkFileKind = "file with a single link";

// Whether a private file may have more than one name. Only content-addressed
// files, which their store links while installing them, use Shared.
enum class Links { Single, Shared };

// Makes an existing file private (0600). A missing file is accepted and
// nothing is created. A symbolic link or any non-regular object is refused
// with the "file" refusal, and a file with more than one hard link with the
// "file with a single link" refusal (with Links::Shared only when it is not
// already 0600); a file with a second name is never changed.
Result<> secure_private_file(const std::filesystem::path& path, Links links = Links::Single);
// The same for `name` inside the open folder `dir_fd`; `display` is the path
// named in a refusal.
Result<> secure_private_file_at(int dir_fd, const std::string& name, const std::filesystem::path& display,
                                Links links = Links::Single);

// Creates a new file with permission exactly 0600 and returns it open for
// writing. Fails with the system's "exists" error when anything, a symbolic
// link included, is already at the path.
Result<UniqueFd> create_private_file(const std::filesystem::path& path);
Result<UniqueFd> create_private_file_at(int dir_fd, const std::string& name);

// A database path made usable: a private parent folder (created if missing,
// left as it is when it exists) and a private regular file (created empty
// if missing).
Result<> ensure_private_database_file(const std::filesystem::path& path);

// Makes the database file and its "-wal", "-shm" and "-journal" companions
// private, in that order; missing companions are accepted.
Result<> secure_database_family(const std::filesystem::path& path);

// Flushes a file descriptor / an existing folder to stable storage.
Result<> sync_fd(int fd);
Result<> sync_directory(const std::filesystem::path& path);
// Starts writing the given range of a file to disk without waiting for it,
// so that a later sync_fd of a large file written in a stream finds most of
// it already written. Best effort, and no durability of its own: a failure
// or a system without the call changes nothing.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// One read of up to `size` bytes, retrying interrupted reads: the count (0 at
// the end) or -1 with errno.
ssize_t read_some(int fd, void* buffer, std::size_t size);

// lstat(2), retrying interrupted calls: 0, or -1 with errno.
int lstat_path(const std::filesystem::path& path, struct stat& st);

// Writes all of `bytes` to `fd` (repeating short writes).
Result<> write_all(int fd, std::span<const std::byte> bytes);
inline Result<> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// A durable file in the making: a 0600 file under a fresh staging name in
// the final file's folder. `commit` flushes it, renames it onto the final
// name and flushes the folder; a staged file that is dropped uncommitted is
// removed.
class StagedFile {
 public:
  enum class Replace { Yes, No };

  // Opens the final file's folder (which must exist and not be a symbolic
  // link) and creates the staging file in it.
  static Result<StagedFile> begin(const std::filesystem::path& final_path);

  StagedFile(StagedFile&&) noexcept = default;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  int fd() const { return file_.get(); }
  const std::filesystem::path& final_path() const { return final_path_; }
  // The staging file's name inside the folder.
  const std::string& staging_name() const { return staging_name_; }

  Result<> write(std::span<const std::byte> bytes) { return write_all(file_.get(), bytes); }
  Result<> write(std::string_view bytes) { return write_all(file_.get(), bytes); }

  // With Replace::Yes an existing regular file at the final name is replaced
  // atomically; a symbolic link or other object there is refused ("file").
  // With Replace::No an existing entry makes the commit fail with the
  // system's "exists" error.
  Result<> commit(Replace replace = Replace::Yes);
  // Removes the staging file now.
  void abandon();

 private:
  StagedFile() = default;
  UniqueFd dir_;
  UniqueFd file_;
  std::filesystem::path final_path_;
  std::string final_name_;
  std::string staging_name_;
  bool done_ = false;
};

// The whole content of a regular file, opened without following a link at
// the final component; nullopt when nothing is there. A file larger than
// `max_bytes` when opened fails with std::errc::file_too_large, one that grows
// past it while being read with std::errc::value_too_large; a non-regular
// object gives the "file" refusal.
Result<std::optional<std::string>> read_private_file(const std::filesystem::path& path, std::size_t max_bytes);

// The names of a folder's entries other than "." and "..", in listing order;
// the folder itself is opened without following a link ("." when `folder`
// is empty). Fails with Open when the folder cannot be opened, Entry when
// reading an entry fails.
enum class FolderListFailure { Open, Entry };
std::expected<std::vector<std::string>, FolderListFailure> list_folder_names(const std::filesystem::path& folder);

// The guard of every export to a user-chosen destination: refuses a
// destination whose folder lies within `storage_root` (both canonical), or
// that is the same file (device and inode) as a file below the root, reached
// through a hard link from outside. Refusals carry std::errc::operation_not_permitted
// and kExportIntoStorageRefusal + the root. A root that does not exist holds
// nothing to protect.
inline constexpr std::string_view kExportIntoStorageRefusal =
    "refusing to export into the app's own storage folder; choose a destination outside ";
Result<> refuse_destination_in_root(const std::filesystem::path& storage_root, const std::filesystem::path& destination);

// Temporaries of an interrupted writer: regular files in `folder` named
// prefix + PID + "-" + anything + suffix, whose PID is not a live process
// (nor this one) and whose last change is at least `min_age_ms` before
// `now_ms`, are removed. Anything else, and every failure, is left alone.
inline constexpr std::int64_t kStaleTemporaryAgeMs = 10 * 60 * 1000;
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                              std::int64_t now_ms, std::int64_t min_age_ms = kStaleTemporaryAgeMs);

// Replaces (or creates) the file at `path` with `bytes` durably: staged write,
// flush, rename, folder flush. The folder must exist.
Result<> write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pimo::storage_security
