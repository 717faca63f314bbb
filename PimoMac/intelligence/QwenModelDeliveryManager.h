// The delivery manager: the one component that changes the local model's
// folders under the models root. It fetches and authenticates the signed
// release, answers the preflight, installs a release into a staging folder
// and switches it in with one atomic exchange, restores the pack that was
// active before and removes the installed packs.
//
//   QwenModelDeliveryManager manager(configuration, modelsRoot, store, verifier, downloader);
//   const auto show = [](QwenModelDeliveryProgress p) -> Task<void> { ...; co_return; };
//   QwenModelDeliveryResult installed = co_await manager.install(show);
//
// Under the models root (created 0700): "active-qwen" the installed pack,
// "previous-qwen" the one before it (at most one), ".staging-qwen-<UUID>" a
// pack being installed (0700; removed on every failure, and any left by a
// crash removed by the next installation). install(), restorePreviousModel()
// and removeModel() take one guard: while one of them runs, even suspended,
// another fails at once with operationInProgress; preflight() and
// currentInstallation() never wait for it. The blocking file work runs on
// the file pool, never the GUI thread; every change of "active-qwen" drops
// the store's cache.
//
// An installation reports n + 2 times to its awaited handler for n files
// (before the first file, after each file, and once verifying); the
// downloader's byte reports in between reach the same handler without being
// awaited, and may arrive after a later report.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDownloader.h"
#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelSignature.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

struct QwenModelDeliveryResult {
  QString modelID;
  QString version;
  bool canRestorePrevious = false;
  bool operator==(const QwenModelDeliveryResult&) const = default;
};

struct QwenModelDeliveryProgress {
  int completedFiles = 0;
  int totalFiles = 0;
  std::optional<QString> currentFile;  // being fetched or fetched next
  std::int64_t completedBytes = 0;
  std::int64_t totalBytes = 0;
  bool isVerifying = false;
  bool operator==(const QwenModelDeliveryProgress&) const = default;
};

using QwenDeliveryProgressHandler = std::function<Task<void>(QwenModelDeliveryProgress)>;

class QwenModelDelivering {
 public:
  virtual ~QwenModelDelivering() = default;
  virtual Task<QwenModelPreflight> preflight() = 0;
  virtual Task<std::optional<QwenModelDeliveryResult>> currentInstallation() = 0;
  virtual Task<QwenModelDeliveryResult> install(QwenDeliveryProgressHandler progress) = 0;
  virtual Task<QwenModelDeliveryResult> restorePreviousModel() = 0;
  virtual Task<void> removeModel() = 0;
};

// A fetched and authenticated release: the envelope as it came, its
// manifest, and where its files lie.
struct VerifiedQwenModelRelease {
  std::string envelope;
  VerifiedQwenModelManifest verified;
  QUrl baseURL;
};

// The release's file list rules: 1 to 256 records, each path relative,
// without "." or ".." components and not seen before, a size not negative
// and a 64-digit hexadecimal digest. Throws invalidManifestFile.
void validateReleaseFiles(const std::vector<QwenModelManifest::FileRecord>& files);
// The listed sizes' sum (saturating); modelTooLarge past 12 GiB.
std::int64_t totalReleaseBytes(const std::vector<QwenModelManifest::FileRecord>& files);
inline constexpr std::int64_t kMaximumReleaseBytes = 12'884'901'888;
inline constexpr std::int64_t kReleaseManifestMaximumBytes = 2'097'152;
inline constexpr std::int64_t kFreeSpaceReserveBytes = 2'147'483'648;
// The base address with each component of a manifest path appended
// (percent-encoded as needed); insecureURL unless it is a secure address.
QUrl remoteModelFileURL(const std::string& path, const QUrl& base);
// The release address without its last component.
QUrl releaseBaseURL(const QUrl& manifestURL);

namespace detail {
// The file work of the manager and its installation, for the file pool.
// Removes a folder tree (links removed, never followed) or a file; nothing
// there is no failure. Throws std::system_error.
void removeEntry(const QString& path);
// As removeEntry(), ignoring every failure.
void removeTree(const QString& path) noexcept;
// Whether anything (a link included) is at path.
bool entryExists(const QString& path);
}  // namespace detail

class QwenModelDeliveryManager : public QObject, public QwenModelDelivering {
 public:
  // The exchange of two directory entries: 0, or the errno of the failure.
  using Exchange = std::function<int(const QByteArray& first, const QByteArray& second)>;

  QwenModelDeliveryManager(QwenModelDeliveryConfiguration configuration, QString modelsRoot,
                           std::shared_ptr<QwenModelStore> store,
                           std::shared_ptr<const QwenModelManifestVerifying> verifier,
                           std::shared_ptr<QwenModelDownloading> downloader,
                           const HardwareProbe& probe = systemHardwareProbe(), QObject* parent = nullptr);

  Task<QwenModelPreflight> preflight() override;
  Task<std::optional<QwenModelDeliveryResult>> currentInstallation() override;
  Task<QwenModelDeliveryResult> install(QwenDeliveryProgressHandler progress) override;
  Task<QwenModelDeliveryResult> restorePreviousModel() override;
  Task<void> removeModel() override;

  const QString& modelsRoot() const { return modelsRoot_; }
  bool operationInProgress() const { return *operationInProgress_; }
  // renameat2(..., RENAME_EXCHANGE) unless a test gives another.
  void setExchange(Exchange exchange) { exchange_ = std::move(exchange); }
  // The bytes free for the models root; the probe's unless a test gives another.
  using FreeSpace = std::function<std::optional<std::int64_t>(const QString& modelsRoot)>;
  void setFreeSpace(FreeSpace freeSpace) { freeSpace_ = std::move(freeSpace); }

 private:
  class Guard;
  Task<VerifiedQwenModelRelease> fetchVerifiedRelease();
  Task<QwenModelDeliveryResult> runInstall(QwenDeliveryProgressHandler progress, QString staging);
  QString entry(const char* name) const;

  QwenModelDeliveryConfiguration configuration_;
  QString modelsRoot_;
  std::shared_ptr<QwenModelStore> store_;
  std::shared_ptr<const QwenModelManifestVerifying> verifier_;
  std::shared_ptr<QwenModelDownloading> downloader_;
  const HardwareProbe& probe_;
  Exchange exchange_;
  FreeSpace freeSpace_;
  // Shared with a running operation's guard, which may outlive the manager.
  std::shared_ptr<bool> operationInProgress_ = std::make_shared<bool>(false);
};

}  // namespace pimo::ui
