// The pieces the Drafts & Outbox window builds its cards from: the capsule
// badges, the symbol tiles, the card surface, the tinted text boxes, the
// section switcher's buttons and the column that builds its cards only as
// they come near the viewport.
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "PimoMac/views/PimoPalette.h"

class QVBoxLayout;

namespace pimo::ui {

// A text (with an optional symbol before it) on a capsule of its tint at 8 %
// opacity, in the 10 px semibold font: the sync badge, the delivery state and
// the switcher's counts. Plain text.
class CapsuleLabel : public QLabel {
  Q_OBJECT
 public:
  CapsuleLabel(const QString& text, const QString& symbol, const PimoColor& tint, int padding, int minimumHeight,
               QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  const PimoColor& tint() const { return *tint_; }
  void setTint(const PimoColor& tint);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  const PimoColor* tint_;
  int padding_;
  int minimumHeight_;
};

// A symbol centred on a rounded square (ScreenParts' SymbolTile): the tint at
// 8 % behind the symbol in the tint (the cards' icon tiles), the card
// surface with a hairline (the empty states' tile), or no square at all (a
// symbol before a line of text). Clicks pass through it.
enum class TileStyle { tinted, surface, bare };
QWidget* makeSymbolTile(const QString& symbol, const PimoColor& tint, int side, int radius, int symbolPx,
                        TileStyle style, QWidget* parent);

// The card surface: radius 12, a 0.75 px hairline inside its edge.
class CardSurface : public QWidget {
  Q_OBJECT
 public:
  explicit CardSurface(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A plain, selectable text on a rounded box of a tone's background (the
// last error, the delivery warning), with an optional symbol before it.
class TintedBox : public QWidget {
  Q_OBJECT
 public:
  TintedBox(const QString& text, const QString& symbol, const PimoToneColors& tone, bool selectable,
            QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PimoToneColors* tone_;
  QLabel* label_;
};

// The whole-card button of a draft: no chrome of its own; what it holds
// lets the clicks through.
class PlainCardButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PlainCardButton(QWidget* parent = nullptr);
  // Call once its contents are in place.
  void letClicksThrough();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One button of the section switcher: the symbol, the title and the count
// badge; the card surface with a hairline when selected.
class SectionSwitchButton : public QAbstractButton {
  Q_OBJECT
 public:
  SectionSwitchButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);
  void setCount(long long count);
  long long count() const { return count_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  long long count_ = 0;
  bool selected_ = false;
};

// A vertical scroll area over a centred column of cards (12 px apart, 24 px
// of padding) on the list background. Cards are made by the factory only as
// the column nears the bottom of the viewport (one more viewport ahead);
// once made they stay until the next setCards(). Until the column has been
// painted once only the cards that fill the viewport are made, so the first
// paint waits for no more; the viewport ahead follows in the next turn.
class LazyCardColumn : public QScrollArea {
  Q_OBJECT
 public:
  using Factory = std::function<QWidget*(int index, QWidget* parent)>;
  explicit LazyCardColumn(QWidget* parent = nullptr);
  // Replaces every card: at least as many are made again as were made.
  void setCards(int count, Factory factory);
  int count() const { return count_; }
  int builtCount() const { return built_; }
  QWidget* card(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill(int atLeast = 0);
  QWidget* column_;
  QVBoxLayout* layout_;
  Factory factory_;
  int count_ = 0;
  int built_ = 0;
  bool painted_ = false;
  std::vector<QWidget*> cards_;
};

}  // namespace pimo::ui
