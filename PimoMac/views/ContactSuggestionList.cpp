/*
 * Keeps a string model for display in step with the suggestions it was made from, so a row number
 * indexes both. Setting suggestions rebuilds the rows and makes the first current; the keyboard
 * path then moves that row and chooses it, while a click goes straight from its index to the
 * signal.
 */
#include "PimoMac/views/ContactSuggestionList.h"

#include <QtCore/QStringListModel>

#include <algorithm>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"

namespace pimo::ui {

ContactSuggestionList::ContactSuggestionList(QWidget* parent) : QListView(parent), rows_(new QStringListModel(this)) {
  setObjectName(QStringLiteral("composer.contactSuggestions"));
  setAccessibleName(pimo::ui::tr("Contact Suggestions"));
  setModel(rows_);
  setFocusPolicy(Qt::NoFocus);
  // QStringListModel's items are editable, so a double click would otherwise open an editor.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  setFont(PimoTypography::body());
  setFrameShape(QFrame::StyledPanel);
  connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && index.row() < suggestions_.size()) Q_EMIT chosen(suggestions_.at(index.row()));
  });
}

void ContactSuggestionList::setSuggestions(const MailContactSuggestionList& suggestions) {
  // An unchanged list returns early, which keeps the row the user has moved to; setStringList()
  // resets the model and clears the current index.
  if (suggestions == suggestions_) return;
  suggestions_ = suggestions;
  QStringList texts;
  for (const MailContactSuggestion& suggestion : suggestions) texts.push_back(suggestion.formattedAddress());
  rows_->setStringList(texts);
  if (!texts.isEmpty()) setCurrentIndex(rows_->index(0));
}

void ContactSuggestionList::moveCurrent(int step) {
  if (suggestions_.isEmpty()) return;
  // With three rows, a step of 1 from row 2 gives 3, clamped to 2. Without a current row, row() is
  // -1, so a step of 1 gives row 0.
  const int row = std::clamp(currentIndex().row() + step, 0, static_cast<int>(suggestions_.size()) - 1);
  setCurrentIndex(rows_->index(row));
}

std::optional<MailContactSuggestion> ContactSuggestionList::current() const {
  const int row = currentIndex().row();
  if (row < 0 || row >= suggestions_.size()) return std::nullopt;
  return suggestions_.at(row);
}

void ContactSuggestionList::chooseCurrent() {
  if (const auto suggestion = current()) Q_EMIT chosen(*suggestion);
}

int ContactSuggestionList::fittingHeight() const {
  const int row = std::max(sizeHintForRow(0), fontMetrics().height() + 6);
  return row * static_cast<int>(suggestions_.size()) + 2 * frameWidth();
}

}  // namespace pimo::ui

#include "moc_ContactSuggestionList.cpp"
