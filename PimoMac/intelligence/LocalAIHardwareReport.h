// Whether this computer can run the local model, and whether its download
// fits on the disk: measured before anything downloads and shown with the
// release's facts.
//
//   auto report = LocalAIHardwareReport::current(modelsRoot, downloadBytes);
//   if (!report.blockers.isEmpty()) ...   // must not install
//   report.warnings                       // advice only
//   if (auto blocker = LocalAIHardwareReport::hardwareBlocker()) ...  // before loading the model
//
// The facts come from a HardwareProbe (the real one by default, a
// FakeHardwareProbe in tests). Both calls are synchronous and touch the
// file system and the system bus: callers run them off the GUI thread. The
// gate reads only what the real probe measured once a process (processor,
// runtime, memory), so it is cheap enough for every availability call.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <cstdint>
#include <optional>

namespace pimo::ui {

class HardwareProbe {
 public:
  virtual ~HardwareProbe() = default;
  // The processor is 64-bit x86.
  virtual bool isX86_64() const = 0;
  // The local model runtime is present (node of version 20 or later and the
  // sidecar's node-llama-cpp package).
  virtual bool localRuntimeInstalled() const = 0;
  // The processor's name; empty when the system does not say.
  virtual QString processorName() const = 0;
  virtual std::uint64_t physicalMemoryBytes() const = 0;
  // The bytes available to the user on the file system of path's nearest
  // existing folder; none when that cannot be read.
  virtual std::optional<std::int64_t> availableDiskBytes(const QString& path) const = 0;
  virtual bool powerSaverOn() const = 0;
  // A thermal zone is at or above its "hot" or "critical" trip.
  virtual bool isWarm() const = 0;
};

// This computer's probe (process-wide).
const HardwareProbe& systemHardwareProbe();

// The nearest existing ancestor of path (path itself when it exists; "/" at
// the end).
QString nearestExistingFolder(const QString& path);

struct FakeHardwareProbe : HardwareProbe {
  bool x86_64 = true;
  bool runtime = true;
  QString name = QStringLiteral("Test Processor");
  std::uint64_t memory = 17'179'869'184;
  std::optional<std::int64_t> freeBytes = std::int64_t(100) << 30;
  bool powerSaver = false;
  bool warm = false;

  bool isX86_64() const override { return x86_64; }
  bool localRuntimeInstalled() const override { return runtime; }
  QString processorName() const override { return name; }
  std::uint64_t physicalMemoryBytes() const override { return memory; }
  std::optional<std::int64_t> availableDiskBytes(const QString&) const override { return freeBytes; }
  bool powerSaverOn() const override { return powerSaver; }
  bool isWarm() const override { return warm; }
};

struct LocalAIHardwareReport {
  QString processorName;  // "Unavailable" when the system does not say
  std::uint64_t physicalMemoryBytes = 0;
  std::int64_t availableDiskBytes = 0;  // 0 when it cannot be read
  std::int64_t requiredDiskBytes = 0;   // the download plus 2 GiB, saturating
  QStringList blockers;                 // the install must not go ahead
  QStringList warnings;                 // advice

  bool operator==(const LocalAIHardwareReport&) const = default;

  static constexpr std::uint64_t minimumMemoryBytes = 8'589'934'592;       // 8 GiB
  static constexpr std::uint64_t recommendedMemoryBytes = 17'179'869'184;  // 16 GiB
  static constexpr std::int64_t diskHeadroomBytes = 2'147'483'648;         // 2 GiB

  static LocalAIHardwareReport current(const QString& modelsRoot, std::int64_t downloadBytes,
                                       const HardwareProbe& probe = systemHardwareProbe());
  // The first problem that makes the local model unusable here: the
  // processor, the runtime, then the memory; none when the computer qualifies.
  static std::optional<QString> hardwareBlocker(const HardwareProbe& probe = systemHardwareProbe());
};

// The facts of a verified release with this computer measured for its
// download.
struct QwenModelPreflight {
  QString displayName;
  QString version;
  std::int64_t downloadBytes = 0;  // the sum of the listed sizes
  std::optional<QUrl> licenseURL;
  LocalAIHardwareReport hardware;
  std::optional<QString> sourceHost;  // the host the model files come from

  bool operator==(const QwenModelPreflight&) const = default;
};

}  // namespace pimo::ui
