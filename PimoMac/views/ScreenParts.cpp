/*
 * Paints the small widgets of a screen and builds its text labels. The widgets store only their
 * look and take their colours from the palette inside paintEvent, so a repaint shows whatever the
 * palette gives at that moment. Symbols are looked up by name through SymbolIcon at paint time,
 * which lets a glyph change its symbol or colour with a plain update(). Palette colours are held
 * as pointers, so a PimoColor passed in has to outlive the widget that was given it.
 */
#include "PimoMac/views/ScreenParts.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoBrandMark.h"
#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

SymbolTile::SymbolTile(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
  // The size is fixed here from look_.side, and look_ has no setter, so paintEvent can rely on a
  // square tile.
  setFixedSize(look_.side, look_.side);
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset is half of a 0.75 pen: a stroke is centred on its path, and without the inset its
  // outer half would be clipped at the widget's edge.
  const QRectF frame = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
  QPainterPath shape;
  shape.addRoundedRect(frame, look_.radius, look_.radius);
  if (look_.fill) painter.fillPath(shape, look_.fill->color(look_.fillOpacity));
  if (look_.border) {
    painter.setPen(QPen(look_.border->color(look_.borderOpacity), outlineWidth(0.75, 1.25)));
    painter.drawPath(shape);
  }
  const qreal px = look_.symbolPx;
  // Centres the symbol: a 32 px tile with a 16 px symbol gives a square at (8, 8).
  const QRectF inner((width() - px) / 2.0, (height() - px) / 2.0, px, px);
  if (look_.symbol.isEmpty()) {
    painter.fillPath(pimoMarkPath(inner), PimoPalette::primaryText().color());
  } else {
    const QColor color = look_.symbolColor ? look_.symbolColor->color() : PimoPalette::primaryText().color();
    SymbolIcon::named(look_.symbol).paint(painter, inner, color);
  }
}

void SurfaceCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 12, 12);
  painter.fillPath(path, PimoPalette::surface().color());
  painter.setPen(QPen(PimoPalette::separator().color(), 0.75));
  painter.drawPath(path);
}

void ScreenPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::windowBackground().color());
}

HairlineDivider::HairlineDivider(Qt::Orientation orientation, int length, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {
  // A horizontal divider stretches with its layout and ignores length; a vertical one is exactly
  // length high, so the default of 0 leaves nothing to see.
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedSize(1, length);
  }
}

void HairlineDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::separator().color());
}

SymbolGlyph::SymbolGlyph(QString symbol, int px, const PimoColor& color, int width, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), px_(px), color_(&color), width_(width) {
  ensureComponentAccessibility();  // decorative: hidden from assistive technologies
  setFixedSize(width_, px_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolGlyph::setSymbol(const QString& symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void SymbolGlyph::setColor(const PimoColor& color) {
  // Compares addresses, not colour values: two distinct PimoColor objects that look alike still
  // cause a repaint.
  if (color_ == &color) return;
  color_ = &color;
  update();
}

void SymbolGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The symbol is centred across the column only, since the widget is exactly px_ high: 16 px in a
  // column of 20 starts at x = 2.
  SymbolIcon::named(symbol_).paint(painter, QRectF((width_ - px_) / 2.0, 0, px_, px_), color_->color());
}

TokenLabel* screenLabel(const QString& text, const PimoColor& color, const QFont& font, QWidget* parent) {
  // No accessible name of its own: a label's is its text, which follows
  // every later setText (and tells assistive technology of the change).
  return new TokenLabel(text, color, font, parent);
}

TokenLabel* wrappingLabel(const QString& text, const PimoColor& color, const QFont& font, bool selectable,
                          QWidget* parent) {
  auto* label = screenLabel(text, color, font, parent);
  label->setWordWrap(true);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace pimo::ui

#include "moc_ScreenParts.cpp"
