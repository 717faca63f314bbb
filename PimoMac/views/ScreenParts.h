// Small pieces the start-up screens share: a rounded tile holding a symbol
// or the brand mark, a symbol drawn at a fixed size, and text labels in a
// palette colour.
//
//   auto* tile = new SymbolTile({.side = 48, .radius = 12, .symbol = "clock",
//                                .symbolPx = 20, .symbolColor = &PimoPalette::tertiaryText()});
//   auto* title = screenLabel(tr("Set Up Pimo"), PimoPalette::primaryText(), AppFont::semibold24());
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <optional>

#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

class SymbolTile : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    int side = 32;
    int radius = 10;
    QString symbol{};         // empty: the brand mark
    int symbolPx = 16;
    const PimoColor* symbolColor = nullptr;
    const PimoColor* fill = nullptr;  // none: no fill
    qreal fillOpacity = 1.0;
    const PimoColor* border = nullptr;  // none: no border
    qreal borderOpacity = 1.0;
  };
  explicit SymbolTile(Look look, QWidget* parent = nullptr);
  const Look& look() const { return look_; }
  QSize sizeHint() const override { return {look_.side, look_.side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// A page drawn on the window background colour.
class ScreenPage : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenPage(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A card: the surface colour in a rounded rectangle of radius 12 with a
// 0.75 px hairline inside its edge.
class SurfaceCard : public QWidget {
  Q_OBJECT
 public:
  explicit SurfaceCard(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A hairline in the separator colour: horizontal, or vertical and `length` high.
class HairlineDivider : public QWidget {
  Q_OBJECT
 public:
  explicit HairlineDivider(Qt::Orientation orientation, int length = 0, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation orientation_;
};

// A symbol in a column `width` wide, `px` high; decorative.
class SymbolGlyph : public QWidget {
  Q_OBJECT
 public:
  SymbolGlyph(QString symbol, int px, const PimoColor& color, int width, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setColor(const PimoColor& color);
  QSize sizeHint() const override { return {width_, px_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  int px_;
  const PimoColor* color_;
  int width_;
};

// A label in a palette colour; its accessible name is its text, whatever
// text it is given later (so no accessible name is set on it).
TokenLabel* screenLabel(const QString& text, const PimoColor& color, const QFont& font, QWidget* parent = nullptr);
// The same, wrapping; selectable when asked.
TokenLabel* wrappingLabel(const QString& text, const PimoColor& color, const QFont& font, bool selectable = false,
                          QWidget* parent = nullptr);

}  // namespace pimo::ui
