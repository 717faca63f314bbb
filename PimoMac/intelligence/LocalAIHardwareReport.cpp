/*
 * Measures this computer and turns the readings into blockers, which rule an install out, and
 * warnings, which only advise. One process-wide probe reads procfs, sysfs, sysconf, statvfs and
 * the system bus, and the report functions see it solely through the HardwareProbe interface.
 * Processor, runtime and memory are measured once and kept, while disk space, power profile and
 * heat are read afresh on each call. A failed reading becomes an empty, zero or false value, so
 * unknown memory or disk space blocks, but an unknown power profile or temperature adds no
 * warning.
 */
#include "PimoMac/intelligence/LocalAIHardwareReport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>
#include <mutex>

#include "PimoMac/intelligence/SidecarQwenRuntime.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// A file that cannot be opened gives the same empty array as an empty file, and one longer than
// limit is cut without notice.
QByteArray readHardwareFile(const QString& path, qint64 limit = 1 << 20) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(limit);
}

bool runtimePresent() { return SidecarRuntimeSettings::fromBuildSettings().runtimePresent(); }

QString cpuModelName() {
  const QByteArray info = readHardwareFile(QStringLiteral("/proc/cpuinfo"), 4 << 20);
  for (const QByteArray& line : info.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    // The key is padded before its colon, hence the trim. The first processor with a non-empty
    // name answers for all.
    if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
    const QString name = QString::fromUtf8(line.mid(colon + 1)).trimmed();
    if (!name.isEmpty()) return name;
  }
  return {};
}

std::uint64_t installedMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which must be caught before the unsigned casts. For example,
  // 2,097,152 pages of 4,096 bytes give 8,589,934,592, exactly the minimum the report accepts.
  if (pages <= 0 || size <= 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(size);
}

// power-profiles-daemon's active profile, over the system bus (absent: off).
// A bounded blocking call: the probe never runs on the GUI thread.
bool powerSaverProfile() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  const std::pair<const char*, const char*> services[] = {
      {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
      {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}};
  // The first service that answers properly decides. An error or a timeout moves on to the next
  // name, so two silent services cost about two seconds.
  for (const auto& [service, path] : services) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QString::fromLatin1(service) << QStringLiteral("ActiveProfile");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    // Properties.Get wraps its answer in a variant, which is unwrapped before comparing.
    return reply.arguments().first().value<QDBusVariant>().variant().toString() == QLatin1String("power-saver");
  }
  return false;
}

bool thermalZoneHot() {
  const QDir zones(QStringLiteral("/sys/class/thermal"));
  for (const QString& zone : zones.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QDir dir(zones.filePath(zone));
    bool ok = false;
    const qint64 temperature = readHardwareFile(dir.filePath(QStringLiteral("temp")), 64).trimmed().toLongLong(&ok);
    if (!ok) continue;
    // Each trip's type file has a sibling with its threshold: trip_point_0_type leads to
    // trip_point_0_temp. Both temperatures are in millidegrees, so a reading of 95000 against a
    // limit of 90000 is hot. A limit of zero or less is ignored, as it would make any normal
    // reading look hot.
    for (const QString& trip : dir.entryList({QStringLiteral("trip_point_*_type")}, QDir::Files)) {
      const QByteArray type = readHardwareFile(dir.filePath(trip), 64).trimmed();
      if (type != "hot" && type != "critical") continue;
      QString tempFile = trip;
      tempFile.replace(QStringLiteral("_type"), QStringLiteral("_temp"));
      bool tripOK = false;
      const qint64 limit = readHardwareFile(dir.filePath(tempFile), 64).trimmed().toLongLong(&tripOK);
      if (tripOK && limit > 0 && temperature >= limit) return true;
    }
  }
  return false;
}

class SystemHardwareProbe : public HardwareProbe {
 public:
  bool isX86_64() const override { return facts().x86_64; }
  bool localRuntimeInstalled() const override { return facts().runtime; }
  QString processorName() const override { return facts().name; }
  std::uint64_t physicalMemoryBytes() const override { return facts().memory; }
  std::optional<std::int64_t> availableDiskBytes(const QString& path) const override {
    struct statvfs info {};
    // statvfs needs an existing path, and the models folder may not have been created yet.
    if (::statvfs(QFile::encodeName(nearestExistingFolder(path)).constData(), &info) != 0) return std::nullopt;
    // Multiplied in 128 bits so that the product cannot wrap before it is clamped to the signed
    // 64-bit maximum.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return bytes > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                            : std::int64_t(bytes);
  }
  bool powerSaverOn() const override { return powerSaverProfile(); }
  bool isWarm() const override { return thermalZoneHot(); }

 private:
  // What does not change while the process runs, measured once.
  struct Facts {
    bool x86_64 = false;
    bool runtime = false;
    QString name;
    std::uint64_t memory = 0;
  };
  // Threads arriving during the first measurement wait for it. Nothing writes facts_ afterwards,
  // so the returned reference is read without a lock.
  const Facts& facts() const {
    std::call_once(once_, [this] {
      facts_.x86_64 = QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64");
      facts_.runtime = runtimePresent();
      facts_.name = cpuModelName();
      facts_.memory = installedMemoryBytes();
    });
    return facts_;
  }
  mutable std::once_flag once_;
  mutable Facts facts_;
};

}  // namespace

const HardwareProbe& systemHardwareProbe() {
  static const SystemHardwareProbe probe;
  return probe;
}

// With only /home present, /home/a/models is cut to /home/a, then to /home. Cleaning the path
// first removes ".." and doubled slashes, so each cut drops one real component, and the root ends
// the loop.
QString nearestExistingFolder(const QString& path) {
  QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
  while (!QFileInfo::exists(current) && current != QLatin1String("/")) {
    const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
    current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
  }
  return current;
}

LocalAIHardwareReport LocalAIHardwareReport::current(const QString& modelsRoot, std::int64_t downloadBytes,
                                                     const HardwareProbe& probe) {
  LocalAIHardwareReport report;
  // Unreadable space counts as 0, which always blocks because the requirement is never below the
  // headroom.
  report.availableDiskBytes = probe.availableDiskBytes(modelsRoot).value_or(0);
  const QString name = probe.processorName();
  report.processorName = name.isEmpty() ? tr("Unavailable") : name;
  report.physicalMemoryBytes = probe.physicalMemoryBytes();
  const std::int64_t download = std::max<std::int64_t>(downloadBytes, 0);
  // Compared by subtraction, since adding first could overflow. A 3 GiB download requires 5 GiB; a
  // negative size counts as zero and requires 2 GiB.
  report.requiredDiskBytes = download > std::numeric_limits<std::int64_t>::max() - diskHeadroomBytes
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : download + diskHeadroomBytes;
  if (!probe.isX86_64()) report.blockers.append(tr("This local model requires a 64-bit x86 processor."));
  if (!probe.localRuntimeInstalled()) report.blockers.append(tr("The local model runtime is not installed."));
  if (report.physicalMemoryBytes < minimumMemoryBytes)
    report.blockers.append(tr("This local model requires at least 8 GB of memory."));
  if (report.availableDiskBytes < report.requiredDiskBytes)
    report.blockers.append(tr("Free more disk space before downloading the model."));
  // Applies only between the two limits: 12 GiB warns, 16 GiB does not, and less than 8 GiB has
  // already been blocked.
  if (report.physicalMemoryBytes >= minimumMemoryBytes && report.physicalMemoryBytes < recommendedMemoryBytes)
    report.warnings.append(tr("16 GB of memory is recommended. Close other large apps for faster results."));
  if (probe.powerSaverOn()) report.warnings.append(tr("Power saver mode may slow local intelligence."));
  if (probe.isWarm()) report.warnings.append(tr("This computer is warm. Local intelligence may run more slowly."));
  return report;
}

// Stops at the first failure, in the same order and with the same texts as current(), but leaves
// out disk space, power and heat.
std::optional<QString> LocalAIHardwareReport::hardwareBlocker(const HardwareProbe& probe) {
  if (!probe.isX86_64()) return tr("This local model requires a 64-bit x86 processor.");
  if (!probe.localRuntimeInstalled()) return tr("The local model runtime is not installed.");
  if (probe.physicalMemoryBytes() < minimumMemoryBytes) return tr("This local model requires at least 8 GB of memory.");
  return std::nullopt;
}

}  // namespace pimo::ui
