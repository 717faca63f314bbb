// The search bar at the top of the thread list: the scope menu, the search
// field, the "Search Options" menu (the ten filters, saving the current
// search, the saved searches and their management) and "Close Search".
//
//   auto* bar = new ThreadListSearchBar(mailbox, SavedMailSearches::shared(), clock,
//                                       [=] { isSearchBarShown.setValue(false); });
//   bar->focusField();   // when the bar is shown
//
// The bar shows no results: it changes the mailbox's search text and scope
// through the mailbox's operations only. The filter editor opens as a
// popup under the options button, or under a chip of ThreadListSearchChips
// (which calls applySearchFilterKind with the chip's token); at most one is
// open. Saved searches are read afresh from SavedMailSearches whenever the
// stored list changes. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/mail/MailSearchFilters.h"

class QMenu;
class QToolButton;

namespace pimo::ui {

class Clock;
class LocalSearchField;
class MailboxModel;
class MailSearchFilterSheet;
class PimoToolbarButton;
class SavedMailSearches;
class SavedSearchRenameDialog;
struct SavedMailSearch;
enum class MailSearchScope;

class ThreadListSearchBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 54;
  static constexpr int kMaxSenderSuggestions = 20;

  ThreadListSearchBar(MailboxModel& mailbox, SavedMailSearches& saved, const Clock& clock,
                      std::function<void()> closeSearch, QWidget* parent = nullptr);
  ~ThreadListSearchBar() override;

  QToolButton* scopeButton() const { return scopeButton_; }
  QMenu* scopeMenu() const { return scopeMenu_; }
  LocalSearchField* field() const { return field_; }
  QToolButton* optionsButton() const { return optionsButton_; }
  QMenu* optionsMenu() const { return optionsMenu_; }
  PimoToolbarButton* closeButton() const { return closeButton_; }

  // The prompt of a scope ("Search this mailbox", ...).
  static QString scopePrompt(MailSearchScope scope);
  void focusField();
  // "Close Search".
  void closeSearch();

  // ---- the filter editor ----
  std::optional<MailSearchFilterKind> activeSearchFilterKind() const { return activeKind_; }
  std::optional<int> editingSearchTokenIndex() const { return editingIndex_; }
  // The open editor, if any.
  MailSearchFilterSheet* filterEditor() const;
  // A value kind opens the editor under anchor (none: the options button);
  // a flag kind is toggled in the query and searched at once.
  void applySearchFilterKind(MailSearchFilterKind kind, std::optional<int> tokenIndex, QWidget* anchor = nullptr);
  void applySearchFilterEdit(const QString& query);
  void cancelSearchFilterEdit();
  // Non-empty senderEmail of the loaded threads, once each, sorted, the first 20.
  QStringList senderSuggestions() const;

  // ---- saved searches ----
  void saveCurrentSearch(bool pinned);
  void openSavedSearch(const SavedMailSearch& search);
  void beginRenamingSavedSearch(const SavedMailSearch& search);
  SavedSearchRenameDialog* renameDialog() const;

  // The editor opened, moved or closed.
  Q_SIGNAL void filterEditorChanged();

 private:
  void rebuildScopeMenu();
  void rebuildOptionsMenu();
  void scheduleMenus();
  void closeEditor();

  QPointer<MailboxModel> mailbox_;
  SavedMailSearches* saved_;
  const Clock* clock_;
  std::function<void()> close_;
  QProperty<QString> text_;
  QPropertyNotifier textNotifier_;
  QToolButton* scopeButton_;
  QMenu* scopeMenu_;
  LocalSearchField* field_;
  QToolButton* optionsButton_;
  QMenu* optionsMenu_;
  PimoToolbarButton* closeButton_;
  std::optional<MailSearchFilterKind> activeKind_;
  std::optional<int> editingIndex_;
  QPointer<MailSearchFilterSheet> editor_;
  QPointer<SavedSearchRenameDialog> rename_;
  bool menusScheduled_ = false;
};

}  // namespace pimo::ui
