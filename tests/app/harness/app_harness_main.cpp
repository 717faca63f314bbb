// The main of an application test program: `PROGRAM [NAME] [QTest options]`.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtTest/QTest>

#ifdef PIMO_APP_TEST_WIDGETS
#include <QtWidgets/QApplication>

#include "PimoMac/views/PimoPalette.h"
#else
#include <QtCore/QCoreApplication>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "harness/app_harness.h"

namespace pimo::test {
QMap<QString, AppTestFactory>& appTests();
}

namespace {

// Whether QtTest's watchdog thread (the one each qExec runs beside the test
// functions) is still a thread of this process. Its QThread's wait() returns
// once its run ends, but the thread frees its own thread data a moment
// later as it exits; a program that ended before that would leave the leak
// check to find the data held by no one.
bool watchdogThreadAlive() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile name(tasks.filePath(task + QStringLiteral("/comm")));
    if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QtTest Watchdog") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The same offscreen set-up whether CTest or a person starts the program.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_FONT_DPI")) qputenv("QT_FONT_DPI", "96");
  if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "1");
#ifdef PIMO_APP_TEST_WIDGETS
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  pimo::ui::followAppearanceInWindows(app);
#else
  QCoreApplication app(argc, argv);
#endif
  QCoreApplication::setApplicationName(QStringLiteral("pimo-tests"));

  const auto& tests = pimo::test::appTests();
  QStringList selected;
  std::vector<char*> qtestArgs{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' && tests.contains(QString::fromUtf8(argv[i])) && qtestArgs.size() == 1)
      selected.append(QString::fromUtf8(argv[i]));
    else
      qtestArgs.push_back(argv[i]);
  }
  if (selected.isEmpty()) selected = tests.keys();
  int failures = 0;
  for (const QString& name : selected) {
    auto test = tests.value(name)();
    failures += QTest::qExec(test.get(), int(qtestArgs.size()), qtestArgs.data());
  }
  if (!pimo::test::waitUntil([] { return !watchdogThreadAlive(); }, 10000))
    std::fprintf(stderr, "QtTest's watchdog thread did not end\n");
  return failures == 0 ? 0 : 1;
}
