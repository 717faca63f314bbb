// Pictures drawn once and copied onto later paints, and when a copy gives
// the pixels drawing directly gives.
//
//   if (keptPicturesDrawExactly(p)) {
//     if (!kept) kept = clearPicture(rect.size(), ratio, [&](QPainter& onPicture) { draw(onPicture); });
//     p.drawPixmap(rect.topLeft(), *kept);
//   } else {
//     draw(p);
//   }
#pragma once

#include <QtCore/QSizeF>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <utility>

namespace pimo::ui {

// Whether a picture drawn at the same place within a pixel and copied onto
// this painter gives what drawing on it gives (but for the blend's
// rounding): the raster engine (a printer or a PDF gets real drawing),
// opaque, source-over, moved by whole pixels, at a whole pixel ratio and
// scaled by that alone.
bool keptPicturesDrawExactly(const QPainter& p);

// A clear picture of `size` at the pixel ratio, painted by `paint` in the
// picture's own coordinates (its top left at 0, 0).
template <class Paint>
QPixmap clearPicture(QSizeF size, qreal ratio, Paint&& paint) {
  QPixmap picture((size * ratio).toSize());
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter onPicture(&picture);
  std::forward<Paint>(paint)(onPicture);
  onPicture.end();
  return picture;
}

// The same picture without an alpha channel when every pixel is opaque
// (copied instead of blended: the same pixels), else the picture.
QPixmap withoutAlphaIfOpaque(QPixmap picture);

}  // namespace pimo::ui
