// The find bar over the reading pane: the query field ("Find in loaded
// messages"; every edit searches again), the count ("2 / 5", or "No
// Matches"), "Previous Match" (Shift+Ctrl+G), "Next Match" (Ctrl+G, and
// Return in the field) and "Done" (Escape), which only hides the bar.
//
//   auto* bar = new MailBodyFindBar(find);   // shown while find.isPresented()
//
// objectNames "mail.bodyFind.bar", ".query", ".count", ".previous", ".next",
// ".done". Each time it shows, the field takes the keyboard focus.
#pragma once

#include <QtWidgets/QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace pimo::ui {

class MailBodyFindModel;

class MailBodyFindBar : public QWidget {
  Q_OBJECT
 public:
  explicit MailBodyFindBar(MailBodyFindModel& model, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QLabel* countLabel() const { return count_; }
  QAbstractButton* previousButton() const { return previous_; }
  QAbstractButton* nextButton() const { return next_; }
  QAbstractButton* doneButton() const { return done_; }
  // "%lld / %lld" of the selection, or "No Matches".
  static QString countText(const MailBodyFindModel& model);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  MailBodyFindModel& model_;
  QLineEdit* field_;
  QLabel* count_;
  QAbstractButton* previous_;
  QAbstractButton* next_;
  QAbstractButton* done_;
};

}  // namespace pimo::ui
