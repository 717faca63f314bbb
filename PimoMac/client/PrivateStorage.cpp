// The private storage folder and its runtime configuration. Every check and
// permission change works on a descriptor opened without following a final
// symbolic link, so a link swapped in after a check is never followed.
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "PimoMac/client/AppBundle.h"
#include "PimoMac/client/PimoCoreService.h"

namespace pimo::client {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A descriptor closed at the end of its scope.
class StorageFd {
 public:
  explicit StorageFd(int fd) : fd_(fd) {}
  StorageFd(const StorageFd&) = delete;
  StorageFd& operator=(const StorageFd&) = delete;
  ~StorageFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// mkdir -p with 0700 for every folder it makes.
void makeFolders(const std::string& path) {
  std::string prefix;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    prefix = path.substr(0, end);
    start = end + 1;
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno, "create " + prefix);
  }
}

void writeAll(int fd, const QByteArray& bytes, const std::string& path) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "write " + path);
    }
    done += n;
  }
}

// The storage folder, opened and checked; throws on a failure.
int openStorageFolder(const QString& path) {
  const std::string native = QDir::cleanPath(path).toStdString();
  makeFolders(native);
  StorageFd fd(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat info {};
    if (::lstat(native.c_str(), &info) != 0) throwErrno(errno, "inspect " + native);
    // A regular file where the folder should be: the folder cannot be made.
    if (S_ISREG(info.st_mode)) throwErrno(EEXIST, "create " + native);
    if (error == ELOOP || error == ENOTDIR)
      throw PimoCoreServiceError(PimoCoreServiceError::Case::storagePathNotRegular, path);
    throwErrno(error, "open " + native);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "inspect " + native);
  if (!S_ISDIR(info.st_mode)) throw PimoCoreServiceError(PimoCoreServiceError::Case::storagePathNotRegular, path);
  if (::fchmod(fd.get(), 0700) != 0) throwErrno(errno, "set permissions of " + native);
  return fd.release();
}

// Sets 0600 on a regular file in the folder, never through a link.
void narrowFile(int folder, const char* name, const QString& shownPath) {
  StorageFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) throw PimoCoreServiceError(PimoCoreServiceError::Case::storagePathNotRegular, shownPath);
    throwErrno(errno, "open " + shownPath.toStdString());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "inspect " + shownPath.toStdString());
  if (!S_ISREG(info.st_mode)) throw PimoCoreServiceError(PimoCoreServiceError::Case::storagePathNotRegular, shownPath);
  if (::fchmod(fd.get(), 0600) != 0) throwErrno(errno, "set permissions of " + shownPath.toStdString());
}

}  // namespace

void ensurePrivateStorageDirectory(const QString& path) { StorageFd fd(openStorageFolder(path)); }

void installRuntimeConfiguration(const QString& storageRoot) {
  StorageFd folder(openStorageFolder(storageRoot));
  const QString targetPath = QDir(QDir::cleanPath(storageRoot)).filePath(QStringLiteral("config.toml"));
  struct stat info {};
  if (::fstatat(folder.get(), "config.toml", &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(info.st_mode))
      throw PimoCoreServiceError(PimoCoreServiceError::Case::storagePathNotRegular, targetPath);
    // An existing file is kept as it is; only its permissions narrow.
    narrowFile(folder.get(), "config.toml", targetPath);
    return;
  }
  if (errno != ENOENT) throwErrno(errno, "inspect " + targetPath.toStdString());

  const auto defaults = AppBundle::defaultConfiguration();
  if (!defaults) throw PimoCoreServiceError(PimoCoreServiceError::Case::defaultConfigurationUnavailable);

  const std::string staging =
      ".config.toml." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".tmp";
  try {
    {
      StorageFd fd(::openat(folder.get(), staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.get() < 0) throwErrno(errno, "create " + staging);
      writeAll(fd.get(), *defaults, staging);
      if (::fchmod(fd.get(), 0600) != 0) throwErrno(errno, "set permissions of " + staging);
      if (::fsync(fd.get()) != 0) throwErrno(errno, "sync " + staging);
    }
    // Never over a file that appeared meanwhile.
    if (::renameat2(folder.get(), staging.c_str(), folder.get(), "config.toml", RENAME_NOREPLACE) != 0)
      throwErrno(errno, "install " + targetPath.toStdString());
  } catch (...) {
    ::unlinkat(folder.get(), staging.c_str(), 0);
    throw;
  }
  narrowFile(folder.get(), "config.toml", targetPath);
}

}  // namespace pimo::client
