// The one look of the composer window's icon-only buttons (Discard, Attach,
// the identity arrow, the contacts buttons, the formatting toolbar): a
// square with the symbol in its middle, a rounded plate under the pointer
// that fades in and out over 120 ms, and the whole drawn at 45 % when the
// button is disabled.
//
//   auto* discard = new ComposerIconChrome(QStringLiteral("trash"), ComposerIconTone::destructive, 32, this);
//   discard->setAccessibleName(tr("Discard"));
//
// A button with a menu (setMenu) opens it on a click. GUI thread only.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QToolButton>

class QVariantAnimation;

namespace pimo::ui {

enum class ComposerIconTone { standard, destructive };

class ComposerIconChrome : public QToolButton {
  Q_OBJECT
 public:
  // glyphPx: the symbol's side (16 px; the identity arrow draws at 10).
  ComposerIconChrome(const QString& symbol, ComposerIconTone tone, int size, QWidget* parent = nullptr,
                     int glyphPx = 16);

  void setSymbol(const QString& symbol);
  const QString& symbol() const { return symbol_; }
  ComposerIconTone tone() const { return tone_; }
  bool isHovering() const { return hovering_; }
  void setHovering(bool hovering);
  // 0 at rest, 1 under the pointer; between while it fades.
  qreal hoverProgress() const { return progress_; }

  // The symbol's colour and the plate's fill (transparent: none) of a state.
  static QColor symbolColor(ComposerIconTone tone, bool hovering);
  static QColor plateColor(ComposerIconTone tone, bool hovering, bool enabled);
  static constexpr qreal kDisabledOpacity = 0.45;
  static constexpr int kFadeMs = 120;

  QSize sizeHint() const override { return {size_, size_}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString symbol_;
  ComposerIconTone tone_;
  int size_;
  int glyphPx_;
  bool hovering_ = false;
  qreal progress_ = 0;
  QVariantAnimation* fade_;
};

}  // namespace pimo::ui
