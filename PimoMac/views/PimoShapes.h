// The rounded, outlined shape the components and the search field draw.
//
//   paintRoundedShape(p, rect(), 10, PimoPalette::surface().color(), PimoPalette::controlBorder().color(),
//                     outlineWidth(0.75, 1.25));
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

#include <optional>

class QPainter;

namespace pimo::ui {

// Fills a rounded rectangle and strokes its outline (none: no outline) along
// the inside of its edge, antialiased. (PimoComponents.cpp)
void paintRoundedShape(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                       std::optional<QColor> outline, qreal outlineWidth);

}  // namespace pimo::ui
