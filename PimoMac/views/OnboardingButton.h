// The onboarding screens' primary button and its progress arc.
//
//   auto* connect = new PimoOnboardingPrimaryButton(tr("Continue"));
//   connect->setSymbol("arrow.right");
//   connect->setWorking(true);      // disabled while it works, still prominent
//
// The button fills its width, is at least 42 px high and shows its label in
// the section title font; it has the disabled look (tertiary text on the
// control fill) only when it is disabled and not working. While working it
// shows the progress arc before its label instead of the symbol after it.
// The whole bar is the hit area.
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

class QVariantAnimation;

namespace pimo::ui {

class PimoColor;

// An open arc (0.14 to 0.82 of a circle) turning clockwise once every
// 0.75 s while shown; each showing starts from 0 degrees. Decorative: no
// accessible name, never focused.
class PimoOnboardingProgressIndicator : public QWidget {
  Q_OBJECT
 public:
  // Drawn in the primary button's label colour unless told otherwise.
  explicit PimoOnboardingProgressIndicator(QWidget* parent = nullptr, const PimoColor* color = nullptr);
  qreal rotation() const { return rotation_; }
  QSize sizeHint() const override { return {14, 14}; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const PimoColor* color_;
  qreal rotation_ = 0;
  QVariantAnimation* turn_ = nullptr;
};

class PimoOnboardingPrimaryButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PimoOnboardingPrimaryButton(const QString& text, QWidget* parent = nullptr);

  void setWorking(bool working);
  bool isWorking() const { return working_; }
  void setSymbol(const QString& symbolName);
  // Disabled and not working.
  bool hasDisabledLook() const { return !isEnabled() && !working_; }
  QColor fillColor() const;
  QColor textColor() const;
  PimoOnboardingProgressIndicator* progressIndicator() const { return indicator_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeIndicator();
  QString symbol_;
  bool working_ = false;
  PimoOnboardingProgressIndicator* indicator_ = nullptr;
};

}  // namespace pimo::ui
