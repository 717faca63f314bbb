// The list of contact suggestions under the recipient field being typed in:
// one row per suggestion (its formatted address), the first one current.
// It never takes the keyboard focus: the field keeps typing and hands it
// Up, Down and Return (RecipientTokenField::setSuggestionKeys); a click or
// Return on a row emits chosen().
//
//   auto* list = new ContactSuggestionList(view);
//   list->setSuggestions(contacts->suggestions());
//   connect(list, &ContactSuggestionList::chosen, view, [..](const MailContactSuggestion& s) { ... });
//
// GUI thread only.
#pragma once

#include <QtWidgets/QListView>

#include <optional>

#include "PimoMac/composer/MailContactSuggestions.h"

class QStringListModel;

namespace pimo::ui {

class ContactSuggestionList : public QListView {
  Q_OBJECT
 public:
  explicit ContactSuggestionList(QWidget* parent = nullptr);

  void setSuggestions(const MailContactSuggestionList& suggestions);
  const MailContactSuggestionList& suggestions() const { return suggestions_; }
  // Moves the current row by `step`, staying inside the list.
  void moveCurrent(int step);
  std::optional<MailContactSuggestion> current() const;
  // Emits chosen() for the current row, when there is one.
  void chooseCurrent();
  // The height that shows every row.
  int fittingHeight() const;

  Q_SIGNAL void chosen(const pimo::ui::MailContactSuggestion& suggestion);

 private:
  QStringListModel* rows_;
  MailContactSuggestionList suggestions_;
};

}  // namespace pimo::ui
