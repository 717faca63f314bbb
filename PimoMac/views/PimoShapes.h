// The rounded, outlined shape the components and the search field draw,
// and the avatar for rows that paint their avatar themselves.
//
//   paintRoundedShape(p, rect(), 10, PimoPalette::surface().color(), PimoPalette::controlBorder().color(),
//                     outlineWidth(0.75, 1.25));
//   paintAvatar(p, QPointF(12, 12), PimoAvatar::initials(name), PimoAvatarRole::person, hue, 32);
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QColor>

#include <optional>

class QPainter;
class QString;

namespace pimo::ui {

enum class PimoAvatarRole;

// Fills a rounded rectangle and strokes its outline (none: no outline) along
// the inside of its edge, antialiased. (PimoComponents.cpp)
void paintRoundedShape(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                       std::optional<QColor> outline, qreal outlineWidth);

// Paints an avatar of `size` px with its top left at `origin`, as PimoAvatar
// paints itself. (PimoComponents.cpp)
void paintAvatar(QPainter& p, QPointF origin, const QString& initials, PimoAvatarRole role, int hue, qreal size);

}  // namespace pimo::ui
