// Pixels of widgets drawn offscreen, for the view tests.
#pragma once

#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtGui/QImage>

class QWidget;

namespace pimo::test {

// The widget drawn now, at device pixel ratio 1, on an opaque background.
QImage drawWidget(QWidget& widget, QColor background = Qt::magenta);
QColor pixel(const QImage& image, int x, int y);
// How many pixels of rect have exactly that colour.
int countExact(const QImage& image, const QRect& rect, const QColor& color);
QString hex(const QColor& color);

}  // namespace pimo::test
