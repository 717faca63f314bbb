#pragma once

// A popover: a frameless tool window placed under the control that opened it
// (not a Qt::Popup, which the accessibility tree leaves out). It closes on a
// press anywhere outside it and its anchor (the anchor toggles it itself),
// on Escape, and when the application loses focus; `dismissed` then tells
// the owner, whose flag follows (`presented` when it shows).

#include <QtWidgets/QFrame>

namespace pimo::ui {

class PimoPopoverFrame : public QFrame {
  Q_OBJECT
 public:
  explicit PimoPopoverFrame(QWidget* anchor);

  QWidget* anchor() const { return anchor_; }
  // Shows it below the anchor's bottom edge, its leading edge on the anchor's.
  void presentUnderAnchor();

 Q_SIGNALS:
  void presented();
  void dismissed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* anchor_;
};

}  // namespace pimo::ui
