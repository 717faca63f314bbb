// The delivery manager's installation: the release examined whole, then
// fetched file by file into a private staging folder, verified as a pack by
// the store and switched in by one atomic exchange.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

namespace detail {

// Uses lstat, so a link counts as an entry even when its target is gone. Any failure gives false,
// not just a missing entry; the renames that follow in activateStagedModel() still refuse an
// occupied name.
bool entryExists(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// An entry that is already missing counts as removed. Because lstat does not follow links, a link
// to a folder goes to unlink and its target stays untouched.
void removeEntry(const QString& path) {
  struct stat status {};
  const QByteArray name = QFile::encodeName(path);
  if (::lstat(name.constData(), &status) != 0) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), "cannot read " + name.toStdString());
  }
  if (S_ISDIR(status.st_mode)) {
    // Links inside are removed as links, never followed.
    if (!QDir(path).removeRecursively())
      throw std::system_error(EIO, std::generic_category(), "cannot remove " + name.toStdString());
    return;
  }
  if (::unlink(name.constData()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot remove " + name.toStdString());
}

// For cleanup whose failure must not replace the real outcome: every error is swallowed, so the
// tree may still be there afterwards.
void removeTree(const QString& path) noexcept {
  try {
    removeEntry(path);
  } catch (...) {
  }
}

}  // namespace detail

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A folder of the owner alone; an existing one is kept.
void makePrivateFolder(const QString& path) {
  if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) throwErrno("cannot create a folder");
}

void makeModelsRoot(const QString& root) {
  // For a root of "/a/b" the parent is "/a". Missing parents get ordinary permissions from mkpath;
  // the root alone is made with 0700.
  const QString parent = QDir::cleanPath(root + QStringLiteral("/.."));
  if (!QDir().mkpath(parent)) throw std::system_error(EIO, std::generic_category(), "cannot create the models folder");
  makePrivateFolder(root);
}

// The folders of a listed file's path below the staging folder, made and
// entered one at a time without following a link.
void makeParentsBelow(const QString& staging, const std::string& relative) {
  int folder = ::open(QFile::encodeName(staging).constData(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) throwErrno("cannot open the staging folder");
  std::size_t start = 0;
  // For "a/b/c.gguf" this makes and enters "a", then "b" inside it; the part after the last slash
  // is the file and is left to the caller. A path without a slash makes no folder.
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string component = relative.substr(start, slash - start);
    if (component.empty()) continue;
    // EEXIST is accepted since several files may share a folder. If the name belongs to a file or
    // a link instead, the openat below fails on it.
    if (::mkdirat(folder, component.c_str(), 0700) != 0 && errno != EEXIST) {
      ::close(folder);
      throwErrno("cannot create a model folder");
    }
    const int next = ::openat(folder, component.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (next < 0) throwErrno("cannot enter a model folder");
    folder = next;
  }
  ::close(folder);
}

// A new file of the owner alone with these bytes, flushed to disk.
void writeNewFile(const QString& path, const std::string& bytes) {
  const QByteArray name = QFile::encodeName(path);
  // O_EXCL makes an existing entry of that name an error, so the bytes never land in a file
  // someone else made.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno("cannot create " + name.toStdString());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close and unlink, which may overwrite errno.
      const int failure = errno;
      ::close(fd);
      ::unlink(name.constData());
      throw std::system_error(failure, std::generic_category(), "cannot write " + name.toStdString());
    }
    // A write may take less than asked: of 10 bytes with 6 taken, the next round writes the
    // remaining 4 from offset 6.
    done += std::size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) throwErrno("cannot write " + name.toStdString());
}

// Staging folders left by an interrupted installation: folders only, never
// a file or a link of that name.
void removeStaleStagingFolders(const QString& root) {
  QDir folder(root);
  // entryList() gives an empty list for a missing folder, which would look like having nothing to
  // remove.
  if (!folder.exists()) throw std::system_error(ENOENT, std::generic_category(), "cannot list the models folder");
  // The names looked for begin with a dot, so they are listed only with the Hidden filter.
  const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (!name.startsWith(QStringLiteral(".staging-qwen-"))) continue;
    const QString path = folder.filePath(name);
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) throwErrno("cannot read a staging folder");
    if (S_ISDIR(status.st_mode)) detail::removeEntry(path);
  }
}

// Whether the pack that was active now lies in "previous-qwen".
bool activateStagedModel(const QString& root, const QString& staging,
                         const QwenModelDeliveryManager::Exchange& exchange) {
  const QString active = root + QStringLiteral("/active-qwen");
  const QString previous = root + QStringLiteral("/previous-qwen");
  // Cleared first because the rename below refuses an occupied name.
  detail::removeEntry(previous);
  const QByteArray stagingName = QFile::encodeName(staging);
  if (detail::entryExists(active)) {
    const QByteArray activeName = QFile::encodeName(active);
    if (const int failure = exchange(activeName, stagingName); failure != 0)
      throw QwenModelDeliveryError::activationFailed(QString::fromLocal8Bit(std::strerror(failure)));
    if (::renameat2(AT_FDCWD, stagingName.constData(), AT_FDCWD, QFile::encodeName(previous).constData(),
                    RENAME_NOREPLACE) != 0) {
      // Saved before the swap back, which may change errno, so that the error reported is the one
      // from the rename.
      const int failure = errno;
      (void)exchange(activeName, stagingName);  // the old pack back in place
      throw QwenModelDeliveryError::activationFailed(QString::fromLocal8Bit(std::strerror(failure)));
    }
    return true;
  }
  if (::renameat2(AT_FDCWD, stagingName.constData(), AT_FDCWD, QFile::encodeName(active).constData(),
                  RENAME_NOREPLACE) != 0)
    throwErrno("cannot activate the model");
  return false;
}

}  // namespace

Task<QwenModelDeliveryResult> QwenModelDeliveryManager::runInstall(QwenDeliveryProgressHandler progress,
                                                                   QString staging) {
  const CancellationToken token = co_await currentTaskToken();
  const VerifiedQwenModelRelease release = co_await fetchVerifiedRelease();
  const QwenModelManifest& manifest = release.verified.manifest;
  // The file list is validated before its sizes are summed and its paths are used below the
  // staging folder.
  validateReleaseFiles(manifest.files);
  const std::int64_t total = totalReleaseBytes(manifest.files);

  const QString root = modelsRoot_;
  // The lambda takes the probe by address and the rest by value, so the manager has to live until
  // this work ends.
  const HardwareProbe* probe = &probe_;
  const auto measure = [root, total, probe] { return LocalAIHardwareReport::current(root, total, *probe); };
  const LocalAIHardwareReport hardware = co_await offload(WorkPool::fileOps, measure);
  if (!hardware.blockers.isEmpty())
    throw QwenModelDeliveryError::preflightBlocked(hardware.blockers.join(QLatin1Char('\n')));

  const FreeSpace freeSpace = freeSpace_;
  // The order matters: the root must exist before it can be listed and measured, and stale staging
  // folders go first so that their space counts as free.
  const auto prepare = [root, total, freeSpace] {
    makeModelsRoot(root);
    removeStaleStagingFolders(root);
    // An unknown amount of free space counts as none, which refuses the installation.
    const std::int64_t available = freeSpace(root).value_or(0);
    std::int64_t required = 0;
    // A sum too large for 64 bits becomes the largest value instead of wrapping to a negative one
    // that would pass the test.
    if (__builtin_add_overflow(total, kFreeSpaceReserveBytes, &required)) required = std::numeric_limits<std::int64_t>::max();
    if (available < required) throw QwenModelDeliveryError::insufficientSpace(required, available);
  };
  co_await offload(WorkPool::fileOps, prepare);

  const std::string payload = release.verified.payload;
  const std::string envelope = release.envelope;
  const auto stage = [staging, payload, envelope] {
    // Unlike makePrivateFolder(), this accepts no existing folder: the staging path must be new,
    // so nothing foreign can end up in the pack.
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) throwErrno("cannot create the staging folder");
    writeNewFile(staging + QStringLiteral("/pimo-model.json"), payload);
    writeNewFile(staging + QStringLiteral("/pimo-model-signature.json"), envelope);
  };
  co_await offload(WorkPool::fileOps, stage);

  std::vector<QwenModelManifest::FileRecord> files = manifest.files;
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  const int count = int(files.size());
  // One past the last file gives no path, which the report after the final file relies on.
  const auto pathOf = [&files](std::size_t index) -> std::optional<QString> {
    if (index >= files.size()) return std::nullopt;
    return QString::fromStdString(files[index].path);
  };
  // Reports are named before they are awaited: g++ 12 destroys a temporary
  // of a co_await expression twice.
  const QwenModelDeliveryProgress starting{0, count, pathOf(0), 0, 0, false};
  co_await progress(starting);

  std::int64_t done = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (token.isCancelled()) throw Cancelled();
    const QwenModelManifest::FileRecord record = files[i];
    const QString destination = staging + QLatin1Char('/') + QString::fromStdString(record.path);
    const auto parents = [staging, record] { makeParentsBelow(staging, record.path); };
    co_await offload(WorkPool::fileOps, parents);
    if (const auto builtIn = configuration_.builtInFiles.find(record.path); builtIn != configuration_.builtInFiles.end()) {
      // Gives built-in bytes the same upper limit that maximumBytes sets for a download.
      if (std::int64_t(builtIn->second.size()) > record.sizeBytes) throw QwenModelDeliveryError::responseTooLarge();
      const std::string bytes = builtIn->second;
      const auto write = [destination, bytes] { writeNewFile(destination, bytes); };
      co_await offload(WorkPool::fileOps, write);
    } else {
      const QUrl source = remoteModelFileURL(record.path, release.baseURL);
      const QwenModelDeliveryProgress base{int(i), count, QString::fromStdString(record.path), done, total, false};
      const std::int64_t listed = record.sizeBytes;
      const QwenDownloadProgress bytes = [progress, base, listed](std::int64_t written) {
        QwenModelDeliveryProgress report = base;
        // The count covers the whole release: with 100 bytes done and 20 written of a file listed
        // at 50, the report says 120. Capping at the listed size keeps it from running past this
        // file's share.
        report.completedBytes += std::min(written, listed);
        (void)progress(report);  // not awaited: the downloader goes on
      };
      // Started outside the co_await, so that the handler handed over by
      // value is not a temporary of the co_await expression.
      Task<void> transfer = downloader_->download(source, destination, record.sizeBytes, bytes);
      co_await std::move(transfer);
    }
    // Adds the listed size whichever way the file came, so downloaded and built-in files advance
    // the count alike.
    done += record.sizeBytes;
    const QwenModelDeliveryProgress fetched{int(i) + 1, count, pathOf(i + 1), done, total, false};
    co_await progress(fetched);
  }

  if (token.isCancelled()) throw Cancelled();
  const QwenModelDeliveryProgress verifying{count, count, std::nullopt, total, total, true};
  co_await progress(verifying);
  // The pack is verified from the files on disk while it is still staged; a failure throws here
  // and leaves the active pack as it was.
  const InstalledQwenModel verified = co_await store_->loadVerifiedModel(staging);
  // The last cancellation test in this function; the steps after it change the active pack.
  if (token.isCancelled()) throw Cancelled();
  const Exchange exchange = exchange_;
  const auto activate = [root, staging, exchange] { return activateStagedModel(root, staging, exchange); };
  const bool keptPrevious = co_await offload(WorkPool::fileOps, activate);
  // Has to follow the activation: the store last loaded the pack under its staging path, and the
  // active folder has just changed.
  co_await store_->invalidateCache();
  // Activation has normally renamed the staging folder away, so there is little left to do;
  // removeTree() throws nothing, so cleanup cannot fail a finished installation.
  const auto quietly = [staging] { detail::removeTree(staging); };
  co_await offload(WorkPool::fileOps, quietly);
  co_return QwenModelDeliveryResult{QString::fromStdString(verified.manifest.modelID),
                                    QString::fromStdString(verified.manifest.version), keptPrevious};
}

}  // namespace pimo::ui
