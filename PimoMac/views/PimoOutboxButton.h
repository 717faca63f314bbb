// The compact buttons at the foot of an Outbox card: the primary look for the
// actions that push a message on (Undo Send, Check Sent, Retry), the
// secondary look for the others (Cancel, Open New Draft, Create New Draft…).
// Both have the action buttons' caption semibold label, 12 px of padding at
// either side, a height of at least 30 px and a rounded rectangle of radius
// 10; their colours come from PimoPalette when painted.
//
//   auto* retry = new PimoOutboxButton(tr("Retry"), "arrow.clockwise", PimoOutboxButton::Look::primary);
#pragma once

#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

class PimoOutboxButton : public PimoActionButton {
  Q_OBJECT
 public:
  enum class Look { primary, secondary };
  PimoOutboxButton(const QString& text, const QString& symbol, Look look, QWidget* parent = nullptr);
  Look look() const { return look_; }
  // Primary: the prominent fill (82 % while pressed) under on-accent text;
  // disabled, the neutral fill under tertiary text, pressed or not.
  // Secondary: the neutral fill (72 % while pressed) under secondary text;
  // disabled, tertiary text.
  QColor fillColor() const override;
  QColor textColor() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

}  // namespace pimo::ui
