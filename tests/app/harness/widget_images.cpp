/*
 * Renders a widget into an image in memory and reads back exact pixel colours, so that view tests
 * need no screen.
 */
#include "harness/widget_images.h"

#include <QtWidgets/QWidget>

namespace pimo::test {

QImage drawWidget(QWidget& widget, QColor background) {
  widget.ensurePolished();
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  // DrawChildren alone leaves out the window background, so `background` shows wherever nothing is
  // painted.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.convertToFormat(QImage::Format_RGB32);
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

int countExact(const QImage& image, const QRect& rect, const QColor& color) {
  int count = 0;
  // Clipped, as there are no pixels to read outside the image.
  const QRect r = rect & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (image.pixelColor(x, y).rgb() == color.rgb()) ++count;
  return count;
}

QString hex(const QColor& color) { return color.name(QColor::HexRgb).toUpper(); }

}  // namespace pimo::test
