// The model store: finds the installed local model pack, proves that it is
// authentic and intact, and hands it out. It only reads: it never creates,
// moves, writes or deletes anything.
//
//   auto store = std::make_shared<QwenModelStore>(QwenModelStore::defaultModelsRoot(),
//       std::make_shared<QwenModelSignatureVerifier>(configuration.trustedKeys));
//   std::optional<InstalledQwenModel> model = co_await store->installedModel();
//   InstalledQwenModel staged = co_await store->loadVerifiedModel(stagingFolder);
//   co_await store->invalidateCache();   // after the active pack changed
//
// Under the models root, "active-qwen" is the installed pack (also
// "previous-qwen" and ".staging-qwen-<UUID>", kept by the delivery manager).
// A pack is accepted as a whole or not at all, in this order: the manifest
// "pimo-model.json" and the signed release "pimo-model-signature.json"
// present; the envelope verified against the manifest's exact bytes; the
// manifest's metadata and file-list rules; no file the manifest does not
// list (hidden entries passed over, a symbolic link anywhere refused); every
// listed file, in path order, a regular file of its listed size and SHA-256
// digest; and "config.json" naming a "qwen3" model type. Listed files are
// opened below the pack folder one component at a time without following a
// link. Failures are QwenModelStoreError (a signature failure inside
// authenticationFailed); the file system's own failures std::system_error.
//
// installedModel() keeps the last verified active pack. It verifies again
// when the active manifest's modification time changed, and also when any
// listed file's device, inode, size or modification time did (one lstat a
// file, no hashing), so a weight file replaced behind an unchanged manifest
// is never handed out unchecked. A failed verification throws and keeps no
// stale answer; a missing active manifest gives none and drops the cache.
// Packs verified through loadVerifiedModel() never enter the cache.
//
// One store a process. Its work runs on one serial worker thread of its own,
// never the GUI thread, one call at a time: a verification (seconds for
// gigabytes, hashed in 1 MiB reads) holds back every later call until it
// ends. The tasks resume on their caller's context.
#pragma once

#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelSignature.h"
#include "PimoMac/support/Task.h"

class QThreadPool;

namespace pimo::ui {

struct InstalledQwenModel {
  QString directory;  // the pack folder as it was passed
  QwenModelManifest manifest;
  bool operator==(const InstalledQwenModel&) const = default;
};

// What the local model provider holds.
class QwenModelStoring {
 public:
  virtual ~QwenModelStoring() = default;
  virtual Task<std::optional<InstalledQwenModel>> installedModel() = 0;
  virtual Task<InstalledQwenModel> loadVerifiedModel(QString directory) = 0;
};

class QwenModelStore : public QwenModelStoring {
 public:
  // verifier: none only in tests of a store without one (every pack then
  // fails authentication).
  QwenModelStore(QString modelsRoot, std::shared_ptr<const QwenModelManifestVerifying> verifier);
  ~QwenModelStore() override;
  QwenModelStore(const QwenModelStore&) = delete;
  QwenModelStore& operator=(const QwenModelStore&) = delete;

  // $XDG_DATA_HOME/Pimo/AI/Models (an absolute XDG_DATA_HOME), else
  // ~/.local/share/Pimo/AI/Models. Nothing is created.
  static QString defaultModelsRoot();
  const QString& modelsRoot() const { return modelsRoot_; }

  Task<std::optional<InstalledQwenModel>> installedModel() override;
  Task<InstalledQwenModel> loadVerifiedModel(QString directory) override;
  Task<void> invalidateCache();

  // What the store has done so far (any thread): full verifications begun,
  // listed files hashed and their bytes.
  struct Counters {
    std::uint64_t verifications = 0;
    std::uint64_t filesHashed = 0;
    std::uint64_t bytesHashed = 0;
  };
  Counters counters() const;

  struct State;

 private:
  QString modelsRoot_;
  std::shared_ptr<State> state_;
  std::unique_ptr<QThreadPool> worker_;
};

}  // namespace pimo::ui
