// The program's entry. The raw command line is read before any Qt object
// exists (Qt takes its own options out of argv): the launch mode is chosen
// from it. Then the application starts in Fusion style, in the language and
// appearance the desktop asks for, and shows the main window.
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/DesktopSettings.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoBrandMark.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace {

enum class LaunchMode { window };

LaunchMode launchModeOf(const std::vector<std::string>& arguments) {
  (void)arguments;
  return LaunchMode::window;
}

// The main window's content until the mail workspace takes its place.
class LaunchContent : public QWidget {
 public:
  LaunchContent() {
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* mark = new pimo::ui::PimoBrandMark(this);
    mark->setFixedSize(96, 96);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* loading = new pimo::ui::PimoLoadingState(QStringLiteral("Loading Local Mailbox…"), this);
    loading->setFixedHeight(loading->sizeHint().height());
    column->addWidget(loading);
    column->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), pimo::ui::PimoPalette::windowBackground().color());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const LaunchMode mode = launchModeOf(arguments);
  (void)mode;

  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("pimo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.tesmor.pimo"));

  pimo::ui::installCatalogue(pimo::ui::languageFromEnvironment());
  auto& desktop = pimo::ui::DesktopSettings::session();
  pimo::ui::Appearance::instance().followDesktop(desktop);
  pimo::ui::AccessibilitySettings::instance().followDesktop(desktop);
  pimo::ui::followAppearanceInWindows(app);

  QMainWindow window;
  window.setObjectName(QStringLiteral("Pimo.MainWindow"));
  window.setWindowTitle(QStringLiteral("Pimo"));
  window.setCentralWidget(new LaunchContent());
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
