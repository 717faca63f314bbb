/*
 * Decides whether a cached pixmap can stand in for direct painting, and strips unneeded alpha from
 * such pixmaps.
 */
#include "PimoMac/views/KeptPicture.h"

#include <QtGui/QImage>
#include <QtGui/QPaintDevice>
#include <QtGui/QPaintEngine>
#include <QtGui/QTransform>

#include <cmath>

namespace pimo::ui {

bool keptPicturesDrawExactly(const QPainter& p) {
  const QPaintEngine* engine = p.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  if (p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
  const auto whole = [](qreal v) { return v == std::floor(v); };
  const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  if (!whole(ratio) || ratio < 1) return false;
  const QTransform& world = p.transform();
  // Both transforms are checked: a move by 0.5 at ratio 2 lands on whole device pixel 1, yet is
  // refused here because the world offset isn't whole. The device transform also catches window
  // and viewport scaling.
  if (world.type() > QTransform::TxTranslate || !whole(world.dx()) || !whole(world.dy())) return false;
  const QTransform device = p.deviceTransform();
  return device.type() <= QTransform::TxScale && device.m11() == ratio && device.m22() == ratio &&
         whole(device.dx()) && whole(device.dy());
}

QPixmap withoutAlphaIfOpaque(QPixmap picture) {
  const QImage image = picture.toImage();
  if (image.format() != QImage::Format_ARGB32_Premultiplied) return picture;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(line[x]) != 255) return picture;
  }
  // At alpha 255 premultiplied and plain colours are equal, so dropping the channel changes no
  // pixel. The ratio is set again to keep the logical size.
  QPixmap opaque = QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB32));
  opaque.setDevicePixelRatio(picture.devicePixelRatio());
  return opaque;
}

}  // namespace pimo::ui
