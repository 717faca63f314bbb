// The middle column of the mail workspace: the header strip with the mailbox
// title, the count and "Filter Messages", the banners of the list, and then
// the conversations (a QListView over ThreadListItemModel, painted by
// ThreadRowDelegate), the search content, or a state that says why nothing
// is listed. The list ends with the older-mail footer.
//
//   auto* list = new ThreadListView(ThreadListViewInputs::from(context));
//   list->headerAccessories()->addWidget(toolbar);   // the strip's trailing slot
//   connect(list, &ThreadListView::rowContextMenuRequested, ...);
//
// The column owns no mail state: it reads the mailbox model and changes it
// through its operations; the category is the workspace's, through a
// two-way binding. The list appearance follows "mail.list.density",
// "mail.list.previewLines" and "mail.list.showAvatars" at once. GUI thread
// only.
#pragma once

#include <QtCore/QBindable>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QSet>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/ThreadListTexts.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/OutboxRecords.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QListView;
class QMenu;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace pimo::ui {

class Clock;
class ComposerCenterModel;
class DraftsOutboxNavigation;
class MailListAppearanceSource;
class SavedMailSearches;
class SettingsNavigationModel;
class ThreadListItemModel;
class ThreadListSearchBar;
class ThreadListSearchChips;
class ThreadListSearchResults;
class ThreadRowDelegate;
class UserDefaults;

// How often the outbox overview is asked for while the window is active.
inline constexpr std::chrono::milliseconds kOutboxRefreshInterval{10000};

struct ThreadListViewInputs {
  MailboxModel* mailbox = nullptr;
  Clock* clock = nullptr;            // none: the mailbox's
  QObject* composerCenter = nullptr;  // none: no undo-send banner, no outbox refresh
  // Opens the "composer" window of a composer the centre holds (an undone send).
  std::function<void(QUuid)> openComposer;
  QBindable<MailListCategory> category;
  std::function<void()> openDraftsOutbox;
  std::function<void()> openSettings;
  // Where "Open Settings" of a setting sends the window; none: it opens as it is.
  SettingsNavigationModel* settingsNavigation = nullptr;
  // Opens a window of the application's scenes ("drafts-outbox").
  std::function<void(const QString& id, const QVariant& value)> openWindow;
  DraftsOutboxNavigation* draftsOutboxNavigation = nullptr;
  std::function<void()> addAccount;
  AccountAction reauthorizeAccount;
  AccountAction retryAccountSync;
  std::function<void()> newMessage;
  QBindable<bool> isSearchBarShown;
  std::function<void()> showSidebar;      // none while the sidebar is shown
  std::function<void()> singleSelection;  // a selection became exactly one thread
  bool isMediumWidthLayout = false;
  std::function<void()> listDidFinishFirstReveal;
  UserDefaults* defaults = nullptr;  // the appearance's store; none: the standard one
  SavedMailSearches* savedSearches = nullptr;  // none: over defaults, else the shared list

  static ThreadListViewInputs from(const ThreadListContext& context);
};

class ThreadListView : public QWidget {
  Q_OBJECT
 public:
  explicit ThreadListView(ThreadListViewInputs inputs, QWidget* parent = nullptr);
  ~ThreadListView() override;

  // ---- parts, for the neighbouring columns and the tests ----
  const ThreadListViewInputs& inputs() const { return inputs_; }
  QListView* listView() const { return list_; }
  ThreadListItemModel* rows() const { return rows_; }
  ThreadRowDelegate* rowDelegate() const { return delegate_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QToolButton* categoryMenuButton() const { return categoryButton_; }
  // The older-mail footer over the list's last row; none while absent.
  QWidget* footerWidget() const { return footer_; }
  QMenu* categoryMenu() const { return categoryMenu_; }
  // The header strip's trailing slot (undo button, toolbar or batch bar).
  QHBoxLayout* headerAccessories() const { return accessories_; }
  // Under the header: the search bar and its chips.
  QVBoxLayout* searchArea() const { return searchArea_; }
  // Main content row 1 while there are hits or no error: the search results.
  QVBoxLayout* searchContent() const { return searchContent_; }
  ThreadListContent contentKind() const { return contentKind_; }
  ThreadListSearchBar* searchBar() const { return searchBar_; }
  ThreadListSearchChips* searchChips() const { return searchChips_; }
  ThreadListSearchResults* searchResults() const { return searchResults_; }
  // "Search Mail" (Ctrl+Alt+F): shows or hides the search bar.
  QAction* searchMailAction() const { return searchAction_; }
  // The widget the main content shows now (the list or a state).
  QWidget* currentContent() const;

  // The entry of the category menu: sets the workspace's category.
  void chooseCategory(MailListCategory category);
  // "Try again" of "Mail Unavailable".
  Task<void> retryMailLoad();
  // "Undo Send" of the undo-send banner: takes the message back and opens
  // its composer.
  Task<void> undoScheduledSend(wire::OutboxItem item);
  // True while the outbox overview is refreshed every kOutboxRefreshInterval.
  bool isRefreshingOutbox() const { return static_cast<bool>(outboxRefresh_); }

  Q_SIGNAL void rowContextMenuRequested(const pimo::wire::MailThreadSummary& thread);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildListHeaderRow();
  QWidget* buildBanners();
  QWidget* buildUndoSendBanner();
  void followWindowActivity();
  QWidget* buildList();
  void followHeader();
  void followContent();
  void followSelection();
  void watchMailboxChanges();
  void rebuildCategoryMenu(MailListCategory category);
  void applySelectionFromModel();
  void showContent(QWidget* page);
  void ensureFooter();
  void resizeFooterRow();
  void buildSearchArea(MailListAppearanceSource& appearance);
  void showSearchBar(bool shown);
  Task<void> setThreadSelection(QSet<QString> keys);
  MailListCategory category() const;

  ThreadListViewInputs inputs_;
  QPointer<MailboxModel> mailbox_;
  Clock* clock_;
  std::unique_ptr<MailListAppearanceSource> ownAppearance_;
  ThreadListItemModel* rows_ = nullptr;
  ThreadRowDelegate* delegate_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QToolButton* categoryButton_ = nullptr;
  QMenu* categoryMenu_ = nullptr;
  QHBoxLayout* accessories_ = nullptr;
  QVBoxLayout* searchArea_ = nullptr;
  QVBoxLayout* searchContent_ = nullptr;
  QWidget* searchPage_ = nullptr;
  QVBoxLayout* banners_ = nullptr;
  QStackedLayout* content_ = nullptr;
  QWidget* statePage_ = nullptr;
  QWidget* shownContent_ = nullptr;  // the page of content_ shown
  QPointer<QWidget> footer_;      // while the footer row is shown
  QPointer<QWidget> keptFooter_;  // made once, over the footer row whenever it shows
  std::unique_ptr<SavedMailSearches> ownSavedSearches_;
  ThreadListSearchBar* searchBar_ = nullptr;
  ThreadListSearchChips* searchChips_ = nullptr;
  ThreadListSearchResults* searchResults_ = nullptr;
  QAction* searchAction_ = nullptr;
  ThreadListContent contentKind_ = ThreadListContent::list;
  std::optional<MailListCategory> menuCategory_;  // the category menu's, as last made
  bool applyingSelection_ = false;
  bool wasAllAccounts_ = true;
  bool searchBarWasShown_ = false;
  QPropertyNotifier searchBarNotifier_;
  QPointer<ComposerCenterModel> center_;
  TaskHandle outboxRefresh_;
  TaskHandle undoSendExpiry_;
  QProperty<quint64> undoSendTimeTick_{0};  // moves when a banner's send time comes
};

}  // namespace pimo::ui
