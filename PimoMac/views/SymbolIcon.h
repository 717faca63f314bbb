// Symbols by name, drawn from the SVGs bundled in the program (no icon
// theme needed) and tinted when painted:
//
//   const SymbolIcon& icon = SymbolIcon::named("info.circle.fill");
//   icon.paint(painter, QRectF(0, 0, 16, 16), PimoPalette::accent().color());
//   button->setIcon(icon.icon(color));
//
// A name without a bundled drawing gives a null symbol that paints nothing
// (and is reported once in the log). Symbols are made once and shared;
// GUI thread only.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

#include <memory>

class QPainter;
class QSvgRenderer;

namespace pimo::ui {

class SymbolIcon {
 public:
  static const SymbolIcon& named(const QString& name);
  // Whether a drawing of that name is bundled.
  static bool exists(const QString& name);

  bool isNull() const { return renderer_ == nullptr; }
  const QString& name() const { return name_; }
  // Paints the symbol into rect (kept square and centred) in one colour.
  void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;
  // The symbol as an image of side px device pixels.
  QImage image(int px, const QColor& color) const;
  // The same as a pixmap, drawn once per side and colour (the pixmap cache).
  QPixmap pixmap(int px, const QColor& color) const;
  QIcon icon(const QColor& color, int px = 16) const;

  SymbolIcon(QString name, std::shared_ptr<QSvgRenderer> renderer);

 private:
  QString name_;
  std::shared_ptr<QSvgRenderer> renderer_;
};

}  // namespace pimo::ui
