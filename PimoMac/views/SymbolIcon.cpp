/*
 * Turns bundled SVG drawings into tinted pixels. named() finds or loads a symbol and hands out a
 * shared reference; paint() and icon() both go through pixmap(), which asks QPixmapCache first and
 * has image() render the SVG on a miss. A symbol without a valid drawing keeps a null renderer,
 * which image() and paint() check before drawing.
 */
#include "PimoMac/views/SymbolIcon.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>

#include <cmath>

namespace pimo::ui {

namespace {
Q_LOGGING_CATEGORY(symbolLog, "pimo.symbols")

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }
}  // namespace

SymbolIcon::SymbolIcon(QString name, std::shared_ptr<QSvgRenderer> renderer)
    : name_(std::move(name)), renderer_(std::move(renderer)) {}

bool SymbolIcon::exists(const QString& name) { return QFile::exists(resourcePath(name)); }

const SymbolIcon& SymbolIcon::named(const QString& name) {
  // Holds heap objects that are not deleted, so a returned reference stays valid while the hash
  // grows. Failed names are stored too, which keeps the warning below to one per name.
  static auto* cache = new QHash<QString, SymbolIcon*>();
  if (auto* found = cache->value(name)) return *found;
  std::shared_ptr<QSvgRenderer> renderer;
  if (exists(name)) {
    renderer = std::make_shared<QSvgRenderer>(resourcePath(name));
    if (!renderer->isValid()) renderer.reset();
  }
  if (!renderer) qCWarning(symbolLog, "no symbol named %s", qPrintable(name));
  auto* icon = new SymbolIcon(name, std::move(renderer));
  cache->insert(name, icon);
  return *icon;
}

QImage SymbolIcon::image(int px, const QColor& color) const {
  QImage out(px, px, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (!renderer_ || px <= 0) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  renderer_->render(&p, QRectF(0, 0, px, px));
  // SourceIn keeps the alpha already drawn and replaces the colour, so the SVG serves as a stencil
  // and its own colours are lost. It has to follow the render.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), color);
  return out;
}

QPixmap SymbolIcon::pixmap(int px, const QColor& color) const {
  // The colour goes in as eight hex digits with alpha first, so opacities do not share an entry:
  // opaque red at 16 px ends in "/16/ffff0000".
  const QString key = QStringLiteral("pimo.symbol/%1/%2/%3").arg(name_).arg(px).arg(color.rgba(), 8, 16, QLatin1Char('0'));
  QPixmap out;
  if (QPixmapCache::find(key, &out)) return out;
  out = QPixmap::fromImage(image(px, color));
  QPixmapCache::insert(key, out);
  return out;
}

void SymbolIcon::paint(QPainter& painter, const QRectF& rect, const QColor& color) const {
  if (!renderer_) return;
  const qreal side = std::min(rect.width(), rect.height());
  if (side <= 0) return;
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounded up so that the pixmap is not enlarged on screen: a side of 13 at a ratio of 1.5 is
  // 19.5 device pixels and is drawn from 20.
  const int px = static_cast<int>(std::ceil(side * dpr));
  const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  // Drawn once per side and colour: a card list paints the same few symbols
  // many times.
  const QPixmap drawn = pixmap(px, color);
  painter.drawPixmap(target, drawn, QRectF(drawn.rect()));
}

QIcon SymbolIcon::icon(const QColor& color, int px) const {
  // From the pixmap cache: views that are filled again ask for the same few.
  QIcon icon;
  icon.addPixmap(pixmap(px, color));
  // The double size gives QIcon enough pixels for a high-density screen.
  icon.addPixmap(pixmap(px * 2, color));
  return icon;
}

}  // namespace pimo::ui
