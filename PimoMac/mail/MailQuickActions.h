// The quick-action palette: a window-modal sheet of 540 × 440 with the field
// "Search Actions" over the commands that match what is typed.
//
//   auto* palette = new MailQuickActionsView(actions, subject, [&] { setShown(false); }, window);
//   palette->open();
//   palette->setActions(fresher);   // query, highlight and focus stay
//
// Return runs the highlighted command, Down and Up move the highlight along
// the enabled commands (wrapping), a click runs a row's command, "Done" and
// Escape call dismiss. Running a command closes the palette first, then
// performs it. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/mail/MailQuickActionCatalogue.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace pimo::ui {

class MailQuickActionsView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 540;
  static constexpr int kHeight = 440;

  MailQuickActionsView(std::vector<MailQuickAction> actions, QString contextTitle, std::function<void()> dismiss,
                       QWidget* parent = nullptr);

  // A fresh list from the owner; the query, the highlight and the focus stay.
  void setActions(std::vector<MailQuickAction> actions);
  void setContextTitle(const QString& title);

  const std::vector<MailQuickAction>& actions() const { return actions_; }
  QString query() const;
  const std::optional<QString>& highlightedActionID() const { return highlighted_; }
  std::vector<MailQuickAction> shownActions() const { return filteredActions(actions_, query()); }
  QLineEdit* queryField() const { return field_; }

  void moveHighlight(int delta);
  void runHighlightedAction();
  void run(const MailQuickAction& action);

  // Escape and "Done".
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildRows();
  void setHighlight(std::optional<QString> id);
  void dismissThenPerform(std::function<void()> perform);

  std::vector<MailQuickAction> actions_;
  std::function<void()> dismiss_;
  std::optional<QString> highlighted_;
  QLineEdit* field_ = nullptr;
  QLabel* context_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  bool shownOnce_ = false;
};

}  // namespace pimo::ui
