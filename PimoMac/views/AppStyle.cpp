/*
 * Wraps Fusion and replaces the icons of two standard pixmaps with ones built by pngIcon(). Other
 * pixmaps, and a replacement that could not be read, go on to the proxied style.
 */
#include "PimoMac/views/AppStyle.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>

#include <initializer_list>

namespace pimo::ui {

namespace {

constexpr char kImages[] = ":/qt-project.org/styles/commonstyle/images/";

// Qt's images of `stem` at each size, read by the built-in PNG reader alone.
QIcon pngIcon(const char* stem, std::initializer_list<int> sizes) {
  QIcon icon;
  for (const int size : sizes) {
    // For the stem "toolbar-ext-v-" and size 10 the file is "toolbar-ext-v-10.png".
    QImageReader reader(QString::fromLatin1(kImages) + QLatin1String(stem) + QString::number(size) +
                            QStringLiteral(".png"),
                        "png");
    // Holds the reader to the format named above instead of letting it find one from the content.
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    // A size that fails to load is left out; with none loaded the icon stays null, which
    // standardIcon() tests.
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
  // The direction in the option wins over the application's.
  const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
  QIcon made;
  if (icon == SP_ToolBarHorizontalExtensionButton)
    made = rightToLeft ? pngIcon("toolbar-ext-h-rtl-", {8, 16, 32}) : pngIcon("toolbar-ext-h-", {8, 16, 32});
  else if (icon == SP_ToolBarVerticalExtensionButton)
    made = pngIcon("toolbar-ext-v-", {5, 10, 20});
  return made.isNull() ? QProxyStyle::standardIcon(icon, option, widget) : made;
}

}  // namespace pimo::ui
