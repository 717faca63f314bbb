// The row of filter chips under the search bar: one chip per filter token
// of the mailbox's search text, in the query's order (free words get none).
// A chip's edit button ("mail.search.filter.<token id>") opens the filter
// editor under it, or toggles a flag filter off; its "Remove Filter" button
// drops the token and searches at once. The row hides itself while the
// query holds no filter and is rebuilt whenever the text changes. GUI
// thread only.
//
//   auto* chips = new ThreadListSearchChips(mailbox, *searchBar);
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QScrollArea>

#include <vector>

#include "PimoMac/mail/MailSearchFilters.h"

class QAbstractButton;
class QHBoxLayout;

namespace pimo::ui {

class MailboxModel;
class ThreadListSearchBar;

class ThreadListSearchChips : public QScrollArea {
  Q_OBJECT
 public:
  ThreadListSearchChips(MailboxModel& mailbox, ThreadListSearchBar& bar, QWidget* parent = nullptr);

  // The filter tokens shown now.
  const std::vector<MailSearchToken>& tokens() const { return tokens_; }
  // The edit button of a token's chip; none when it has no chip.
  QAbstractButton* editButton(int tokenID) const;
  QAbstractButton* removeButton(int tokenID) const;

  // The row shows only with the search bar.
  void setBarShown(bool shown);

  void editSearchFilterChip(const MailSearchToken& token);
  void removeSearchFilterChip(const MailSearchToken& token);

  // The title of a chip's edit button: the kind, and the value for a kind
  // that takes one.
  static QString chipTitle(const MailSearchToken& token);

 private:
  void rebuild();

  QPointer<MailboxModel> mailbox_;
  ThreadListSearchBar* bar_;
  QWidget* row_;
  QHBoxLayout* chips_;
  std::vector<MailSearchToken> tokens_;
  QString shownText_;
  bool barShown_ = false;
};

}  // namespace pimo::ui
