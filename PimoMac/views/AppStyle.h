// The application's style: Fusion, whose tool bar extension buttons (the
// menu bar has one) take their icons from Qt's own images read as the PNG
// images they are. Fusion adds those files to a QIcon, whose reader asks
// every image-format plug-in whether it reads the file first: the menu
// bar's construction would load all of them, and their libraries, before
// the main window's first paint. The icons are the same.
#pragma once

#include <QtWidgets/QProxyStyle>

namespace pimo::ui {

class AppStyle : public QProxyStyle {
 public:
  AppStyle();
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace pimo::ui
