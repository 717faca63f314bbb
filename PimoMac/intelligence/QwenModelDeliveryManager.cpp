/*
 * Fetches the signed release, checks its file list and changes the model folders under the models
 * root. install(), restorePreviousModel() and removeModel() each open with a Guard, which holds
 * one shared flag until the coroutine ends; preflight() and currentInstallation() leave the model
 * folders alone and take none. A release comes from fetchVerifiedRelease(), which has the envelope
 * verified first and the file list checked second, so later steps can build paths from it.
 * Blocking folder work is put in lambdas that capture copies and run on the file pool.
 */
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <system_error>

#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

namespace {

// Empty pieces are skipped: "a//b/" gives a and b, and an empty path gives nothing. After a
// trailing slash, start equals the size and one last pass ends the loop.
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) components.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

// Swaps two existing entries in one atomic step, so neither name is missing in between. errno
// belongs to the calling thread, so it is returned as a value here, where the call ran, for the
// awaiting coroutine to read.
int renameExchange(const QByteArray& first, const QByteArray& second) {
  return ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace

void validateReleaseFiles(const std::vector<QwenModelManifest::FileRecord>& files) {
  if (files.empty() || files.size() > 256) throw QwenModelDeliveryError::invalidManifestFile(QStringLiteral("file count"));
  static const std::regex digest("^[0-9a-fA-F]{64}$");
  std::set<std::string> seen;
  for (const auto& record : files) {
    bool good = !record.path.empty() && record.path.front() != '/' && record.sizeBytes >= 0 &&
                std::regex_match(record.sha256, digest) && !seen.contains(record.path);
    // A ".." component would let a listed file land outside the folder or address it is joined to:
    // "weights/../../x" splits into four components and fails on the second.
    for (const auto& component : pathComponents(record.path))
      if (component == "." || component == "..") good = false;
    if (!good) throw QwenModelDeliveryError::invalidManifestFile(QString::fromStdString(record.path));
    seen.insert(record.path);
  }
}

std::int64_t totalReleaseBytes(const std::vector<QwenModelManifest::FileRecord>& files) {
  std::int64_t total = 0;
  // The sum is clamped instead of wrapping: 2^62 + 2^62 would turn negative and pass the limit
  // below, but becomes 2^63 - 1 and is refused. A total equal to the limit is accepted.
  for (const auto& record : files)
    if (__builtin_add_overflow(total, record.sizeBytes, &total)) {
      total = std::numeric_limits<std::int64_t>::max();
      break;
    }
  if (total > kMaximumReleaseBytes) throw QwenModelDeliveryError::modelTooLarge(total);
  return total;
}

// A path of /models/v3/release.json becomes /models/v3/, so the release's files are looked up
// beside the manifest. The trailing slash stays.
QUrl releaseBaseURL(const QUrl& manifestURL) { return manifestURL.adjusted(QUrl::RemoveFilename); }

QUrl remoteModelFileURL(const std::string& path, const QUrl& base) {
  // The path is joined in decoded form and set back as decoded text, so a literal "%" or space in
  // a file name is taken as that character and encoded once, not read as an escape.
  QString joined = base.path(QUrl::FullyDecoded);
  for (const auto& component : pathComponents(path)) {
    if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
    joined += QString::fromStdString(component);
  }
  QUrl url = base;
  url.setPath(joined, QUrl::DecodedMode);
  if (!url.isValid() || !isSecureModelURL(url)) throw QwenModelDeliveryError::insecureURL();
  return url;
}

// Clears the operation guard on every exit.
class QwenModelDeliveryManager::Guard {
 public:
  explicit Guard(const QwenModelDeliveryManager& manager) : flag_(manager.operationInProgress_) {
    // A throw here leaves the object unbuilt, so its destructor does not run and the flag stays
    // set for the operation that holds it.
    if (*flag_) throw QwenModelDeliveryError::operationInProgress();
    *flag_ = true;
  }
  ~Guard() { *flag_ = false; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::shared_ptr<bool> flag_;
};

QwenModelDeliveryManager::QwenModelDeliveryManager(QwenModelDeliveryConfiguration configuration, QString modelsRoot,
                                                   std::shared_ptr<QwenModelStore> store,
                                                   std::shared_ptr<const QwenModelManifestVerifying> verifier,
                                                   std::shared_ptr<QwenModelDownloading> downloader,
                                                   const HardwareProbe& probe, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      modelsRoot_(std::move(modelsRoot)),
      store_(std::move(store)),
      verifier_(std::move(verifier)),
      downloader_(std::move(downloader)),
      probe_(probe),
      exchange_(renameExchange) {
  const HardwareProbe* source = &probe_;
  freeSpace_ = [source](const QString& root) { return source->availableDiskBytes(root); };
}

QString QwenModelDeliveryManager::entry(const char* name) const {
  return modelsRoot_ + QLatin1Char('/') + QLatin1String(name);
}

Task<VerifiedQwenModelRelease> QwenModelDeliveryManager::fetchVerifiedRelease() {
  if (!configuration_.validate()) throw QwenModelDeliveryError::unavailable();
  // A built-in manifest counts only together with a base address for its files. Nothing is
  // downloaded then, yet it passes the same verifier and file list check as a fetched one.
  if (configuration_.builtInSignedManifest && configuration_.fileBaseURL) {
    VerifiedQwenModelRelease release{*configuration_.builtInSignedManifest,
                                     verifier_->verify(*configuration_.builtInSignedManifest, std::nullopt),
                                     *configuration_.fileBaseURL};
    validateReleaseFiles(release.verified.manifest.files);
    co_return release;
  }
  if (!configuration_.manifestURL) throw QwenModelDeliveryError::unavailable();
  const QUrl manifestURL = *configuration_.manifestURL;
  // A private folder of its own (0700), removed with everything in it on
  // every path out of here.
  auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pimo-model-release-XXXXXX"));
  if (!folder->isValid()) throw std::system_error(EIO, std::generic_category(), folder->errorString().toStdString());
  const QString file = folder->filePath(QStringLiteral("release.json"));
  Task<void> transfer = downloader_->download(manifestURL, file, kReleaseManifestMaximumBytes, {});
  co_await std::move(transfer);
  const auto read = [file] {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
      throw std::system_error(EIO, std::generic_category(), input.errorString().toStdString());
    return input.readAll().toStdString();
  };
  std::string envelope = co_await offload(WorkPool::fileOps, read);
  folder.reset();
  VerifiedQwenModelRelease release{envelope, verifier_->verify(envelope, std::nullopt), releaseBaseURL(manifestURL)};
  validateReleaseFiles(release.verified.manifest.files);
  co_return release;
}

Task<QwenModelPreflight> QwenModelDeliveryManager::preflight() {
  const VerifiedQwenModelRelease release = co_await fetchVerifiedRelease();
  const auto& manifest = release.verified.manifest;
  const std::int64_t total = totalReleaseBytes(manifest.files);
  const QString root = modelsRoot_;
  const HardwareProbe* probe = &probe_;
  const auto measure = [root, total, probe] { return LocalAIHardwareReport::current(root, total, *probe); };
  QwenModelPreflight result;
  result.displayName = QString::fromStdString(manifest.displayName);
  result.version = QString::fromStdString(manifest.version);
  result.downloadBytes = total;
  const QUrl license(QString::fromStdString(manifest.license.url), QUrl::StrictMode);
  // A missing or malformed license address leaves the field unset and does not fail the preflight;
  // an empty host below is treated the same way.
  if (license.isValid() && !license.isEmpty()) result.licenseURL = license;
  result.hardware = co_await offload(WorkPool::fileOps, measure);
  if (!release.baseURL.host().isEmpty()) result.sourceHost = release.baseURL.host();
  co_return result;
}

Task<std::optional<QwenModelDeliveryResult>> QwenModelDeliveryManager::currentInstallation() {
  const std::optional<InstalledQwenModel> installed = co_await store_->installedModel();
  if (!installed) co_return std::nullopt;
  const QString previous = entry("previous-qwen");
  // lstat() does not follow links, so a dangling link also counts as present. Only presence is
  // checked here; the pack is verified when restorePreviousModel() loads it.
  const auto exists = [previous] {
    struct stat status {};
    return ::lstat(QFile::encodeName(previous).constData(), &status) == 0;
  };
  const bool canRestore = co_await offload(WorkPool::fileOps, exists);
  co_return QwenModelDeliveryResult{QString::fromStdString(installed->manifest.modelID),
                                    QString::fromStdString(installed->manifest.version), canRestore};
}

Task<QwenModelDeliveryResult> QwenModelDeliveryManager::restorePreviousModel() {
  Guard guard(*this);
  const QString active = entry("active-qwen");
  const QString previous = entry("previous-qwen");
  const auto bothExist = [active, previous] {
    struct stat status {};
    return ::lstat(QFile::encodeName(active).constData(), &status) == 0 &&
           ::lstat(QFile::encodeName(previous).constData(), &status) == 0;
  };
  if (!(co_await offload(WorkPool::fileOps, bothExist))) throw QwenModelDeliveryError::noPreviousModel();
  // The old pack is loaded and verified while it is still inactive. If that throws, the exchange
  // has not happened and the active pack is untouched.
  const InstalledQwenModel restored = co_await store_->loadVerifiedModel(previous);
  const Exchange exchange = exchange_;
  const auto swap = [exchange, active, previous] {
    return exchange(QFile::encodeName(active), QFile::encodeName(previous));
  };
  if (const int failure = co_await offload(WorkPool::fileOps, swap); failure != 0)
    throw QwenModelDeliveryError::activationFailed(QString::fromLocal8Bit(std::strerror(failure)));
  // Dropped after the exchange: dropped earlier, the cache could be filled again from the pack
  // about to be swapped out.
  co_await store_->invalidateCache();
  // True because the pack just replaced now lies under previous-qwen; a second restore swaps the
  // two back.
  co_return QwenModelDeliveryResult{QString::fromStdString(restored.manifest.modelID),
                                    QString::fromStdString(restored.manifest.version), true};
}

Task<void> QwenModelDeliveryManager::removeModel() {
  Guard guard(*this);
  const QString active = entry("active-qwen");
  const QString previous = entry("previous-qwen");
  // Absent entries count as removed, so this also succeeds with nothing installed.
  const auto remove = [active, previous] {
    detail::removeEntry(active);
    detail::removeEntry(previous);
  };
  co_await offload(WorkPool::fileOps, remove);
  co_await store_->invalidateCache();
}

Task<QwenModelDeliveryResult> QwenModelDeliveryManager::install(QwenDeliveryProgressHandler progress) {
  Guard guard(*this);
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) throw Cancelled();
  const QString staging = entry(".staging-qwen-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  // A catch block cannot contain co_await, so the exception is kept here and the clean-up awaited
  // afterwards. Cancellation takes the same path. removeTree() swallows its own failures, which
  // leaves the original exception to be rethrown, and the guard is held until then.
  std::exception_ptr failure;
  try {
    co_return co_await runInstall(std::move(progress), staging);
  } catch (...) {
    failure = std::current_exception();
  }
  // The staging folder goes on every failure; the removal runs to its end
  // even when the task is cancelled.
  const auto clean = [staging] { detail::removeTree(staging); };
  co_await offload(WorkPool::fileOps, clean);
  std::rethrow_exception(failure);
}

}  // namespace pimo::ui
