/*
 * Creates, checks, reads, replaces and flushes files and folders that only their owner should
 * reach. Most operations open an entry without following a final link, check through the
 * descriptor what was opened, and then change the mode through that same descriptor, so that check
 * and change hit one object. New content goes to a randomly named staging file in the target
 * folder and takes its final name by a rename after a flush. Failures come back as values that
 * keep system errors apart from refusals, which mean that the wrong kind of thing was found or
 * that a destination is not allowed.
 */
#include "core/storage_security.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/environment.h"

namespace pimo::storage_security {
namespace {

namespace fs = std::filesystem;

// The path as the system calls should see it: trailing separators removed
// (a trailing "/" would make the kernel follow a final symbolic link even
// with O_NOFOLLOW), the root kept as it is.
std::string syscall_path(const fs::path& path) {
  // "dir//" becomes "dir" and "///" becomes "/"; an empty path stays empty, and callers that need
  // a name test for that.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Changes the mode of whatever `fd` refers to. Works for descriptors opened
// with O_PATH (for which fchmod fails) through the descriptor's own entry in
// /proc, which names the opened object itself and never a path again.
Result<> chmod_fd(int fd, mode_t mode) {
  int rc;
  do {
    rc = ::fchmod(fd, mode);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  // EBADF is what fchmod gives for an O_PATH descriptor, so only that error leads on to /proc; any
  // other is final. When /proc is not mounted, the chmod below fails with ENOENT, which
  // secure_existing_file_at() takes as the sign to reopen the file.
  if (errno != EBADF) return std::unexpected(os_error(errno));
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  do {
    rc = ::chmod(proc_path, mode);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  return std::unexpected(os_error(errno));
}

// Opens a folder without following a final link. Uses O_RDONLY when the
// folder can be read (needed to flush it), O_PATH otherwise.
Result<UniqueFd> open_dir_at(int dir_fd, const std::string& name, const fs::path& display) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // O_PATH needs no read permission on the folder itself. The descriptor still serves as a base
    // for the *at calls and for chmod_fd(), but sync_fd() on it fails.
    fd = ::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd >= 0) {
    // O_DIRECTORY and O_NOFOLLOW already guarantee a folder; check anyway so
    // the guarantee does not rest on flag semantics alone.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return std::unexpected(refusal(display, "directory"));
    }
    return UniqueFd(fd);
  }
  int err = errno;
  if (err == ELOOP || err == ENOTDIR) {
    // Something is there that is not a folder (or is a link), or a parent is
    // not a folder: tell the two apart by the entry's own status.
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return std::unexpected(refusal(display, "directory"));
    }
    return std::unexpected(os_error(errno));
  }
  return std::unexpected(os_error(err));
}

// Makes an existing entry private as a regular file. Returns false when
// nothing is there.
Result<bool> secure_existing_file_at(int dir_fd, const std::string& name, const fs::path& display,
                                     Links links = Links::Single) {
  // O_PATH only names the object: it needs no read permission on the file, and opening a FIFO or
  // device this way neither blocks nor touches the device.
  int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(os_error(errno));
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(display, "file"));
  // A second name for the file may lie outside the storage root: changing or
  // trusting it would reach that outside file.
  if (st.st_nlink > 1) {
    // The mask 07777 takes in the set-id and sticky bits, so a file that differs from the private
    // mode in just one of those does not pass as private.
    if (links == Links::Single || (st.st_mode & 07777) != kPrivateFileMode) {
      return std::unexpected(refusal(display, kSingleLinkFileKind));
    }
    return true;  // already private; a file with a second name is never changed
  }
  auto changed = chmod_fd(fd, kPrivateFileMode);
  if (changed) return true;
  if (changed.error().code != std::errc::no_such_file_or_directory) return std::unexpected(changed.error());
  // No /proc: reopen the same entry for reading, without following a link,
  // and make sure it is still the object checked above.
  int rfd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (rfd < 0) {
    if (errno == ELOOP) return std::unexpected(refusal(display, "file"));
    return std::unexpected(os_error(errno));
  }
  UniqueFd reopened(rfd);
  struct stat st2 {};
  if (::fstat(rfd, &st2) != 0) return std::unexpected(os_error(errno));
  // Device and inode together identify a file. If the name was given to another file between the
  // two opens, the numbers differ and the mode of the newcomer is left alone. The link count is
  // tested again because a second name may have been added since.
  if (st2.st_dev != st.st_dev || st2.st_ino != st.st_ino || !S_ISREG(st2.st_mode) || st2.st_nlink > 1) {
    return std::unexpected(refusal(display, "file"));
  }
  auto again = chmod_fd(rfd, kPrivateFileMode);
  if (!again) return std::unexpected(again.error());
  return true;
}

// Gives two digits per byte, so 8 bytes make 16 characters.
std::string random_hex(std::size_t bytes) {
  const auto env = environment::process_default();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    // Only the low 8 bits of each random number are used; 0xa7 gives "a" from the high half and
    // "7" from the low half.
    auto b = static_cast<unsigned>(env->next_random() & 0xff);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Splits a file path into its folder (never empty; "." for a bare name) and
// its final name.
std::pair<fs::path, std::string> split_file_path(const fs::path& path) {
  // "/a/b/" gives {"/a", "b"} and "b" gives {".", "b"}. "/" gives an empty name, which begin()
  // rejects.
  fs::path trimmed(syscall_path(path));
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) parent = ".";
  return {parent, trimmed.filename().string()};
}

}  // namespace

// Closes the descriptor held so far before taking over the other one; without the self test, a
// self-assignment would close the very descriptor it is to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Unlike the destructor this reports a failed close, which can be the first sign of a write that
// went wrong late. Closing an empty holder succeeds.
Result<> UniqueFd::close() {
  if (fd_ < 0) return {};
  int fd = release();
  // The descriptor was released first, so the destructor cannot close it again. EINTR counts as
  // success because Linux has already freed the number by then; a second close could hit a file
  // another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error(errno));
  return {};
}

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The last member tells the two kinds of error apart: false for a system error, true for a refusal
// made by this code.
StorageError os_error(int err) {
  std::error_code code(err, std::system_category());
  return StorageError{code, code.message(), false};
}

StorageError refusal(const fs::path& path, std::string_view kind) {
  std::string message = "private storage path " + path.string() + " is not a regular ";
  message += kind;
  return StorageError{std::make_error_code(std::errc::invalid_argument), std::move(message), true};
}

Result<UniqueFd> open_directory_nofollow(const fs::path& path) {
  return open_dir_at(AT_FDCWD, syscall_path(path), path);
}

Result<UniqueFd> open_private_directory(const fs::path& path) {
  const std::string target = syscall_path(path);
  if (target.empty()) return std::unexpected(os_error(ENOENT));

  // Create the folder and every missing parent with 0700. Existing folders
  // (also reached through links in the middle of the path) are left alone.
  std::vector<std::string> prefixes;
  {
    std::string current;
    std::size_t pos = 0;
    if (target[0] == '/') {
      current = "/";
      pos = 1;
    }
    // Collects each leading part of the path, shortest first, and skips empty parts: "/x//y" gives
    // "/x" and "/x/y", "a/b" gives "a" and "a/b". For "/" the list stays empty and nothing is
    // created.
    while (pos <= target.size()) {
      std::size_t next = target.find('/', pos);
      if (next == std::string::npos) next = target.size();
      if (next > pos) {
        if (!current.empty() && current.back() != '/') current += '/';
        current.append(target, pos, next - pos);
        prefixes.push_back(current);
      }
      pos = next + 1;
    }
  }
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const std::string& prefix = prefixes[i];
    struct stat st {};
    // stat() follows links, so a link to a folder passes as an existing part of the path.
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(prefix.c_str(), kPrivateDirectoryMode) == 0) continue;
    int err = errno;
    // Another process may have made the folder between stat() and mkdir(), which is as good as
    // making it here. A file or a dangling link at that name still ends in the error.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(os_error(err));
  }

  // The last part must be a real folder: a link there passes the loop above but is refused here.
  auto dir = open_dir_at(AT_FDCWD, target, path);
  if (!dir) return dir;
  // Applies to a folder that was already there as well, and restores mode bits that the umask took
  // from mkdir().
  auto changed = chmod_fd(dir->get(), kPrivateDirectoryMode);
  if (!changed) return std::unexpected(changed.error());
  return dir;
}

Result<> ensure_private_directory(const fs::path& path) {
  auto dir = open_private_directory(path);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

// A missing file counts as success here; callers that need to know use secure_existing_file_at(),
// which returns false for it.
Result<> secure_private_file_at(int dir_fd, const std::string& name, const fs::path& display, Links links) {
  auto secured = secure_existing_file_at(dir_fd, name, display, links);
  if (!secured) return std::unexpected(secured.error());
  return {};
}

Result<> secure_private_file(const fs::path& path, Links links) {
  return secure_private_file_at(AT_FDCWD, syscall_path(path), path, links);
}

Result<UniqueFd> create_private_file_at(int dir_fd, const std::string& name) {
  // O_EXCL makes an existing entry of any kind, even a dangling link, fail with EEXIST, so the
  // file is new whenever this succeeds.
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(os_error(errno));
  UniqueFd file(fd);
  // The umask may have removed bits from the mode given to openat(); this sets it exactly.
  auto changed = chmod_fd(fd, kPrivateFileMode);
  if (!changed) return std::unexpected(changed.error());
  return file;
}

Result<UniqueFd> create_private_file(const fs::path& path) {
  return create_private_file_at(AT_FDCWD, syscall_path(path));
}

// Leaves a private file at the path, either the existing one with its mode corrected or a new
// empty one, which SQLite accepts as an empty database.
Result<> ensure_private_database_file(const fs::path& path) {
  const std::string text = syscall_path(path);
  if (text.empty() || text == "/") return std::unexpected(refusal(path, "database path with a parent"));
  auto [parent, name] = split_file_path(path);

  auto dir = open_directory_nofollow(parent);
  // Only a missing parent is created, and then as a private folder; an existing one keeps its
  // mode.
  if (!dir && dir.error().code == std::errc::no_such_file_or_directory) {
    dir = open_private_directory(parent);
  }
  if (!dir) return std::unexpected(dir.error());

  // Check and creation both go through the open folder, so they act in the same place even if the
  // parent is renamed meanwhile. If the file appears between them, creation fails rather than
  // using a file that was not checked.
  auto existed = secure_existing_file_at(dir->get(), name, path);
  if (!existed) return std::unexpected(existed.error());
  if (*existed) return {};
  auto created = create_private_file_at(dir->get(), name);
  if (!created) return std::unexpected(created.error());
  return created->close();
}

Result<> secure_database_family(const fs::path& path) {
  const std::string base = path.native();
  // The suffixes are those of SQLite's side files, added to the whole path text: mail.db gives
  // mail.db-wal. Members that do not exist pass, and the first failure ends the loop, leaving
  // later members as they were.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path member(base + suffix);
    auto secured = secure_private_file(member);
    if (!secured) return secured;
  }
  return {};
}

Result<> sync_fd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(os_error(errno));
  return {};
}

// Only asks the kernel to begin writing the dirty pages of the range, to spread the work of a
// large file. It neither waits for the data nor writes metadata, so sync_fd() is still needed for
// durability.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
  // off_t is signed: a larger value would turn negative in the casts below, so the hint is dropped
  // instead.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return;
  }
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

// Makes created, renamed or removed entries of the folder durable; flushing a file does not by
// itself cover its name.
Result<> sync_directory(const fs::path& path) {
  int fd = ::open(syscall_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  UniqueFd dir(fd);
  return sync_fd(fd);
}

// Returns like read(): 0 at the end of the file, -1 with errno set on failure, and possibly fewer
// bytes than asked for, so callers loop.
ssize_t read_some(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Names come in the order the file system gives them, unsorted. A failure part way returns no
// names at all, so a partial list cannot pass for a complete one.
std::expected<std::vector<std::string>, FolderListFailure> list_folder_names(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FolderListFailure::Open);
  // On success the stream owns the descriptor and closedir() closes it; only when this fails must
  // it be closed directly.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::unexpected(FolderListFailure::Open);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // it must be zero before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        ::closedir(dir);
        return std::unexpected(FolderListFailure::Entry);
      }
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

int lstat_path(const std::filesystem::path& path, struct stat& st) {
  int rc;
  do {
    rc = ::lstat(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

Result<> write_all(int fd, std::span<const std::byte> bytes) {
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // write() may take only part of the data: of 10 bytes it may accept 4, and the next round then
    // starts at the fifth with 6 left.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Opens the parent folder once and keeps it, so that the staging file, the rename and the cleanup
// all refer to the same folder. The folder must already exist, and nothing appears under the final
// name before commit().
Result<StagedFile> StagedFile::begin(const fs::path& final_path) {
  auto [parent, name] = split_file_path(final_path);
  if (name.empty() || name == "." || name == "..") return std::unexpected(os_error(EINVAL));
  auto dir = open_directory_nofollow(parent);
  if (!dir) return std::unexpected(dir.error());

  StagedFile staged;
  staged.final_path_ = final_path;
  staged.final_name_ = name;
  for (int attempt = 0;; ++attempt) {
    std::string staging = "." + name + ".tmp-" + random_hex(8);
    auto file = create_private_file_at(dir->get(), staging);
    if (file) {
      staged.dir_ = std::move(*dir);
      staged.file_ = std::move(*file);
      staged.staging_name_ = std::move(staging);
      return staged;
    }
    // Only a name collision is worth a new random name. Attempts count from 0 and the one numbered
    // 8 is the last, so there are at most nine.
    if (file.error().code != std::errc::file_exists || attempt >= 8) return std::unexpected(file.error());
  }
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Removes this object's own unfinished staging file before its members are overwritten.
    // Marking the other object as done then keeps its destructor from deleting the file that has
    // just moved here.
    abandon();
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
    final_path_ = std::move(other.final_path_);
    final_name_ = std::move(other.final_name_);
    staging_name_ = std::move(other.staging_name_);
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

StagedFile::~StagedFile() { abandon(); }

void StagedFile::abandon() {
  // An object without a folder never began or was moved from and has nothing to remove. Setting
  // done_ makes a second call, such as the destructor's after a failed commit, do nothing.
  if (done_ || !dir_.valid()) return;
  done_ = true;
  (void)file_.close();
  ::unlinkat(dir_.get(), staging_name_.c_str(), 0);
}

Result<> StagedFile::commit(Replace replace) {
  if (done_ || !file_.valid()) return std::unexpected(os_error(EBADF));
  auto fail = [this](StorageError error) -> Result<> {
    abandon();
    return std::unexpected(std::move(error));
  };
  // The content must reach the disk before the name does; otherwise a crash after the rename could
  // leave the final name on an empty or partial file.
  if (auto synced = sync_fd(file_.get()); !synced) return fail(synced.error());
  if (auto closed = file_.close(); !closed) return fail(closed.error());

  if (replace == Replace::Yes) {
    // renameat() would silently replace a link or another special entry at the final name, so only
    // a regular file or a free name is let through.
    struct stat st {};
    if (::fstatat(dir_.get(), final_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) return fail(refusal(final_path_, "file"));
    } else if (errno != ENOENT) {
      return fail(os_error(errno));
    }
    if (::renameat(dir_.get(), staging_name_.c_str(), dir_.get(), final_name_.c_str()) != 0) {
      return fail(os_error(errno));
    }
  } else {
    if (::renameat2(dir_.get(), staging_name_.c_str(), dir_.get(), final_name_.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      // EINVAL and ENOSYS mean that the flag or the call is not supported. Any other error, such
      // as EEXIST for a taken name, is the real result.
      if (err != EINVAL && err != ENOSYS) return fail(os_error(err));
      // The file system cannot rename without replacing: a hard link fails
      // on an existing name just the same.
      if (::linkat(dir_.get(), staging_name_.c_str(), dir_.get(), final_name_.c_str(), 0) != 0) {
        return fail(os_error(errno));
      }
      ::unlinkat(dir_.get(), staging_name_.c_str(), 0);
    }
  }
  // From here the file has its final name and cleanup must not run. If the folder flush below
  // fails, the caller gets an error although the new file is already in place.
  done_ = true;
  return sync_fd(dir_.get());
}

Result<> write_private_file_atomic(const fs::path& path, std::string_view bytes) {
  auto staged = StagedFile::begin(path);
  if (!staged) return std::unexpected(staged.error());
  // An early return destroys the staged file, whose destructor removes the staging name; an
  // existing file at the path stays untouched.
  if (auto written = staged->write(bytes); !written) return written;
  return staged->commit(StagedFile::Replace::Yes);
}

// A missing file gives an empty optional, which differs from an empty file, whose result holds an
// empty string.
Result<std::optional<std::string>> read_private_file(const fs::path& path, std::size_t max_bytes) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check below then refuses.
    fd = ::open(syscall_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(os_error(errno));
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(path, "file"));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(StorageError{std::make_error_code(std::errc::file_too_large), "file too large", false});
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read_some(fd, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    // The file may have grown since fstat(), so the limit is applied again to what is really read.
    // text never exceeds max_bytes, so the subtraction cannot wrap: with a limit of 100 and 90
    // bytes held, a block of 20 is over the 10 left.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) {
      return std::unexpected(StorageError{std::make_error_code(std::errc::value_too_large), "file too large", false});
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

namespace {

// `inner` is `outer` or lies below it, compared component by component.
bool path_within(const fs::path& inner, const fs::path& outer) {
  // The outer path must be used up entirely: for /a/b, /a/b/c is within, while /a/bc differs at
  // the second name and is not, though a plain text prefix test would accept it.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

StorageError export_refusal(const fs::path& root) {
  return StorageError{std::make_error_code(std::errc::operation_not_permitted),
                      std::string(kExportIntoStorageRefusal) + root.string(), true};
}

}  // namespace

// Keeps exports out of the storage root. Both sides are resolved to canonical paths first, so
// links and ".." do not hide that the destination lies inside. An empty or missing root has no
// files to protect.
Result<> refuse_destination_in_root(const fs::path& storage_root, const fs::path& destination) {
  if (storage_root.empty()) return {};
  std::error_code ec;
  const fs::path root = fs::canonical(storage_root, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(StorageError{ec, ec.message(), false});
  }
  // The destination itself need not exist yet, so its folder is resolved instead; a folder that
  // cannot be resolved is an error.
  fs::path parent = fs::path(syscall_path(destination)).parent_path();
  if (parent.empty()) parent = ".";
  const fs::path folder = fs::canonical(parent, ec);
  if (ec) return std::unexpected(StorageError{ec, ec.message(), false});
  if (path_within(folder, root)) return std::unexpected(export_refusal(storage_root));

  // A file outside the root can still be one of the root's files under a
  // second name. Only a file with more than one name can be.
  struct stat target {};
  if (::lstat(syscall_path(destination).c_str(), &target) != 0) return {};
  // A file with a single name cannot also be in the root, which spares the walk over the whole
  // tree in the usual case.
  if (!S_ISREG(target.st_mode) || target.st_nlink < 2) return {};
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      return std::unexpected(export_refusal(storage_root));
    }
  }
  // An iteration error also ends the loop, so without this test an incomplete search would count
  // as no match.
  if (ec) return std::unexpected(StorageError{ec, ec.message(), false});
  return {};
}

// Deletes leftovers named prefix, process number, "-", any text, suffix: with prefix ".x-" and
// suffix ".tmp", ".x-42-ab.tmp" belongs to process 42. A file goes only when that process no
// longer exists and the file is old enough; whatever cannot be checked is kept.
void remove_stale_temporaries(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                              std::int64_t now_ms, std::int64_t min_age_ms) {
  auto dir = open_directory_nofollow(folder);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    long pid = 0;
    const auto [end_of_pid, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (parsed != std::errc() || end_of_pid == rest.data() || end_of_pid == rest.data() + rest.size() ||
        *end_of_pid != '-' || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
      continue;
    }
    // This process may still be writing its own temporaries.
    if (static_cast<pid_t>(pid) == ::getpid()) continue;
    // A live process (also one of another user, EPERM) may still write it.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    // Looks at the entry itself, so a link with a matching name is kept, not judged by its target.
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t changed_ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    // With now at 10000, a change at 4000 and a minimum age of 7000, the age of 6000 is too small
    // and the file stays.
    if (now_ms - changed_ms < min_age_ms) continue;
    ::unlinkat(dir->get(), name.c_str(), 0);
  }
}

}  // namespace pimo::storage_security
