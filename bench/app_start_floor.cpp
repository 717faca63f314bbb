// The floor of the application's start: what any Qt program pays to show an
// empty 1280 x 800 main window. Logs its first paint as `pimo` does
// ("pimo.perf: first-paint t_ms=...", with QT_LOGGING_RULES="pimo.perf.debug=true").
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include "PimoMac/support/ProcessClock.h"

Q_LOGGING_CATEGORY(floorPerf, "pimo.perf", QtInfoMsg)

namespace {

class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      qCDebug(floorPerf, "first-paint t_ms=%lld", pimo::ui::millisecondsSinceProcessStart());
    }
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Floor"));
  auto* content = new QWidget();
  FirstPaint watch;
  content->installEventFilter(&watch);
  window.setCentralWidget(content);
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
