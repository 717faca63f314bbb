// The QApplication of a views benchmark: the offscreen platform at a fixed
// 96 DPI without high-DPI scaling, made once on first use.
//
//   QApplication& app = pimo::bench::offscreenApplication("mail_find_bench");
#pragma once

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>

namespace pimo::bench {

inline QApplication& offscreenApplication(const char* name) {
  static int argc = 1;
  static QByteArray program(name);
  static char* argv[] = {program.data(), nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace pimo::bench
