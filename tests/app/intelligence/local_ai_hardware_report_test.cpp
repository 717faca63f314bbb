/*
 * Checks the report that decides whether a computer can run the local model: its disk figures,
 * blockers, warnings and processor name. Most cases start from a fake probe, change a few of its
 * facts and compare the result exactly, with the limits tested on both sides. A data table drives
 * the report's lists, while separate tests cover the narrower hardware gate and the search for an
 * existing folder. The last test asks the real probe and compares the report with that probe's own
 * answers, because a real machine's values can't be fixed ahead.
 */
#include <QtCore/QDir>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <limits>

#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

using ProbeEdit = std::function<void(FakeHardwareProbe&)>;

// The report's texts word for word: the lists are compared as strings, so a change of wording in
// the product must be made here too.
const QString kArch = QStringLiteral("This local model requires a 64-bit x86 processor.");
const QString kRuntime = QStringLiteral("The local model runtime is not installed.");
const QString kMemory = QStringLiteral("This local model requires at least 8 GB of memory.");
const QString kDisk = QStringLiteral("Free more disk space before downloading the model.");
const QString kMemoryAdvice = QStringLiteral("16 GB of memory is recommended. Close other large apps for faster results.");
const QString kPowerSaver = QStringLiteral("Power saver mode may slow local intelligence.");
const QString kWarm = QStringLiteral("This computer is warm. Local intelligence may run more slowly.");

// Widened to 64 bits before the shift, so that multiples such as 16 * kGiB don't overflow an int.
constexpr qint64 kGiB = qint64(1) << 30;
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

}  // namespace

// Lets QtTest hold the function as a column of the data table; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ProbeEdit)

class LocalAIHardwareReportTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row edits a probe that otherwise qualifies. The required space is the download plus 2
  // GiB: a download of 3 GiB needs 5 GiB.
  void reportLists_data() {
    QTest::addColumn<ProbeEdit>("edit");
    QTest::addColumn<qint64>("download");
    QTest::addColumn<qint64>("required");
    QTest::addColumn<QStringList>("blockers");
    QTest::addColumn<QStringList>("warnings");
    const qint64 gb2 = 2 * kGiB;
    QTest::newRow("qualifies") << ProbeEdit([](FakeHardwareProbe&) {}) << qint64(0) << gb2 << QStringList() << QStringList();
    // The minimum is inclusive: a byte under 8 GiB blocks, and the memory advice isn't added to
    // the blocker.
    QTest::newRow("8 GiB less a byte") << ProbeEdit([](FakeHardwareProbe& p) { p.memory = 8 * kGiB - 1; }) << qint64(0)
                                       << gb2 << QStringList{kMemory} << QStringList();
    QTest::newRow("8 GiB") << ProbeEdit([](FakeHardwareProbe& p) { p.memory = 8 * kGiB; }) << qint64(0) << gb2
                           << QStringList() << QStringList{kMemoryAdvice};
    QTest::newRow("16 GiB less a byte") << ProbeEdit([](FakeHardwareProbe& p) { p.memory = 16 * kGiB - 1; }) << qint64(0)
                                        << gb2 << QStringList() << QStringList{kMemoryAdvice};
    QTest::newRow("16 GiB") << ProbeEdit([](FakeHardwareProbe& p) { p.memory = 16 * kGiB; }) << qint64(0) << gb2
                            << QStringList() << QStringList();
    // Exactly enough space passes; the next row takes one byte away and blocks.
    QTest::newRow("free equals required") << ProbeEdit([](FakeHardwareProbe& p) { p.freeBytes = 5 * kGiB; }) << 3 * kGiB
                                          << 5 * kGiB << QStringList() << QStringList();
    QTest::newRow("a byte short") << ProbeEdit([](FakeHardwareProbe& p) { p.freeBytes = 5 * kGiB - 1; }) << 3 * kGiB
                                  << 5 * kGiB << QStringList{kDisk} << QStringList();
    // A negative size counts as zero, so the required space stays at 2 GiB instead of falling 5
    // bytes below it.
    QTest::newRow("negative download") << ProbeEdit([](FakeHardwareProbe&) {}) << qint64(-5) << gb2 << QStringList()
                                       << QStringList();
    // The sum would pass the top of qint64. It stops at kMax instead of wrapping to a negative
    // number, and with kMax - 1 free it is still a byte short.
    QTest::newRow("saturates and blocks") << ProbeEdit([](FakeHardwareProbe& p) { p.freeBytes = kMax - 1; })
                                          << qint64(kMax - 1) << qint64(kMax) << QStringList{kDisk} << QStringList();
    // The smallest download whose sum overflows: (kMax - 2 GiB + 1) + 2 GiB is kMax + 1, held at
    // kMax, which the free space just meets.
    QTest::newRow("within 2 GiB of the top") << ProbeEdit([](FakeHardwareProbe& p) { p.freeBytes = kMax; })
                                             << qint64(kMax - gb2 + 1) << qint64(kMax) << QStringList() << QStringList();
    // Unknown free space is treated as none: it blocks, and the report gives 0 available bytes.
    QTest::newRow("free space unreadable") << ProbeEdit([](FakeHardwareProbe& p) { p.freeBytes = std::nullopt; })
                                           << qint64(0) << gb2 << QStringList{kDisk} << QStringList();
    // One blocker doesn't end the checks, and the list keeps a fixed order: processor, runtime,
    // memory, disk.
    QTest::newRow("arm64 first, the rest still checked") << ProbeEdit([](FakeHardwareProbe& p) {
      p.x86_64 = false;
      p.memory = 4 * kGiB;
      p.freeBytes = 0;
    }) << qint64(0) << gb2 << QStringList{kArch, kMemory, kDisk} << QStringList();
    QTest::newRow("no runtime after the processor") << ProbeEdit([](FakeHardwareProbe& p) {
      p.x86_64 = false;
      p.runtime = false;
    }) << qint64(0) << gb2 << QStringList{kArch, kRuntime} << QStringList();
    // Warnings keep their own order whatever the edit sets first: memory advice, power saver,
    // warmth.
    QTest::newRow("power saver and warm, in order") << ProbeEdit([](FakeHardwareProbe& p) {
      p.powerSaver = true;
      p.warm = true;
      p.memory = 12 * kGiB;
    }) << qint64(0) << gb2 << QStringList() << QStringList{kMemoryAdvice, kPowerSaver, kWarm};
  }

  void reportLists() {
    QFETCH(ProbeEdit, edit);
    QFETCH(qint64, download);
    QFETCH(qint64, required);
    QFETCH(QStringList, blockers);
    QFETCH(QStringList, warnings);
    FakeHardwareProbe probe;
    edit(probe);
    // The folder need not exist here, because the free space comes from the fake probe.
    const auto report = LocalAIHardwareReport::current(QStringLiteral("/nonexistent/models"), download, probe);
    QCOMPARE(report.requiredDiskBytes, required);
    QCOMPARE(report.availableDiskBytes, probe.freeBytes.value_or(0));
    QCOMPARE(report.blockers, blockers);
    QCOMPARE(report.warnings, warnings);
  }

  void processorNameFallsBack() {
    FakeHardwareProbe probe;
    probe.name.clear();
    QCOMPARE(LocalAIHardwareReport::current(QStringLiteral("/"), 0, probe).processorName, QStringLiteral("Unavailable"));
    probe.name = QStringLiteral("Some CPU @ 3.0GHz");
    QCOMPARE(LocalAIHardwareReport::current(QStringLiteral("/"), 0, probe).processorName, probe.name);
  }

  // The gate ignores disk space and the warnings. It returns one reason, the first in the order
  // processor, runtime, memory.
  void gateLooksAtTheMachineOnly() {
    FakeHardwareProbe probe;
    probe.memory = 8 * kGiB;
    probe.freeBytes = 0;
    probe.powerSaver = true;
    probe.warm = true;
    QCOMPARE(LocalAIHardwareReport::hardwareBlocker(probe), std::nullopt);
    // From here the faults pile up without being undone, so each new answer shows that its check
    // comes before the earlier ones.
    probe.memory = 8 * kGiB - 1;
    QCOMPARE(LocalAIHardwareReport::hardwareBlocker(probe), std::optional<QString>(kMemory));
    probe.runtime = false;
    QCOMPARE(LocalAIHardwareReport::hardwareBlocker(probe), std::optional<QString>(kRuntime));
    probe.x86_64 = false;
    QCOMPARE(LocalAIHardwareReport::hardwareBlocker(probe), std::optional<QString>(kArch));
  }

  // A folder that doesn't exist yet leads to its closest existing parent, at worst the root; one
  // that exists is returned as it is.
  void nearestExistingFolderWalksUp() {
    QTemporaryDir dir;
    QCOMPARE(nearestExistingFolder(dir.path() + QStringLiteral("/a/b/c")), dir.path());
    QCOMPARE(nearestExistingFolder(dir.path()), dir.path());
    QCOMPARE(nearestExistingFolder(QStringLiteral("/no-such-top-folder/x")), QStringLiteral("/"));
  }

  // The real probe on this computer: whatever it finds, it finds it without
  // fault, and the report follows its own facts.
  void realProbeSmoke() {
    QTemporaryDir dir;
    const HardwareProbe& probe = systemHardwareProbe();
    // The models folder hasn't been created, so a positive free space shows that a missing folder
    // doesn't read as a full disk.
    const auto report = LocalAIHardwareReport::current(dir.filePath(QStringLiteral("Pimo/AI/Models")), 0);
    QVERIFY(report.physicalMemoryBytes > 0);
    QCOMPARE(report.physicalMemoryBytes, probe.physicalMemoryBytes());
    QVERIFY(report.availableDiskBytes > 0);  // the temporary folder's file system
    QVERIFY(!report.processorName.isEmpty());
    QCOMPARE(report.requiredDiskBytes, 2 * kGiB);
    QCOMPARE(probe.isX86_64(), QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64"));
    QCOMPARE(report.blockers.contains(kRuntime), !probe.localRuntimeInstalled());
    const auto gate = LocalAIHardwareReport::hardwareBlocker();
    // The gate must agree with the report on the three machine blockers; a disk blocker alone must
    // not close it.
    QCOMPARE(gate.has_value(), report.blockers.contains(kArch) || report.blockers.contains(kRuntime) ||
                                   report.blockers.contains(kMemory));
  }
};

PIMO_APP_TEST(LocalAIHardwareReportTest)
#include "local_ai_hardware_report_test.moc"
