// The main of an application test program: `PROGRAM [NAME] [QTest options]`.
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
  return failures == 0 ? 0 : 1;
}
