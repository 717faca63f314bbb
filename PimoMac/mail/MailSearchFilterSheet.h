// The small sheet in which a person adds or edits one search filter of the
// mailbox search. It never touches the mailbox: Apply hands the new query
// text to onApply, Cancel (and Escape) calls onCancel, and the caller, which
// presents the sheet, also dismisses it.
//
//   auto* sheet = new MailSearchFilterSheet(model->searchText(), MailSearchFilterKind::from,
//                                           senders, [=](const QString& q) { ...; sheet->close(); },
//                                           [=] { sheet->close(); }, model->clock(), window);
//   sheet->open();
//
// The value field (shown for from, to, subject, folder and label) takes the
// focus when the sheet shows; Return anywhere in the sheet applies, and only
// while the filter would not be refused.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <functional>

#include "PimoMac/mail/MailSearchFilters.h"

class QComboBox;
class QDateEdit;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace pimo::ui {

class Clock;
class TokenLabel;

class MailSearchFilterSheet : public QDialog {
  Q_OBJECT
 public:
  MailSearchFilterSheet(const QString& query, MailSearchFilterKind kind, QStringList senderSuggestions,
                        std::function<void(const QString&)> onApply, std::function<void()> onCancel,
                        const Clock& clock, QWidget* parent = nullptr);

  const MailSearchFilterSheetState& state() const { return state_; }
  // Calls onApply with the updated query, when there is one.
  void apply();
  // Escape and the window's close button.
  void reject() override;

  QComboBox* kindPicker() const { return kind_; }
  QLineEdit* valueField() const { return value_; }
  QDateEdit* dateField() const { return date_; }
  QToolButton* suggestionsMenu() const { return suggestions_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }
  TokenLabel* message() const { return message_; }
  // The preset buttons: "Today", "7 Days Ago", "30 Days Ago".
  QList<QPushButton*> presetButtons() const { return presets_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showState();

  MailSearchFilterSheetState state_;
  QStringList senderSuggestions_;
  std::function<void(const QString&)> onApply_;
  std::function<void()> onCancel_;
  QFormLayout* form_;
  QComboBox* kind_;
  QWidget* presetRow_;
  QList<QPushButton*> presets_;
  QDateEdit* date_;
  QLineEdit* value_;
  QToolButton* suggestions_;
  TokenLabel* message_;
  QPushButton* cancel_;
  QPushButton* apply_;
};

}  // namespace pimo::ui
