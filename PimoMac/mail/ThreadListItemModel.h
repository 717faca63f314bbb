// The rows of the thread list as one flat list model: the loaded threads the
// category keeps (a selection key shown once, at its first place), revealed
// 6, 18, then all of them 16 ms apart, and after them one footer row once
// the reveal has reached them all.
//
//   ThreadListItemModel rows(mailbox, bindableCategory, clock);
//   rows.onFirstReveal = [&] { workspace.listDidFinishFirstReveal(); };
//   listView->setModel(&rows);        // fetchMore asks for the next page at the end
//
// It follows MailboxModel::threads by difference: a list that begins with
// the shown keys grows by inserted rows, the same keys with other flags are
// dataChanged on those rows, anything else is one reset. Scrolling through
// the middle asks nothing: only the last row's thread is handed to
// loadMoreThreads. GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QBindable>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Staleness.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

class Clock;

class ThreadListItemModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    SelectionKeyRole = Qt::UserRole + 1,  // QString: account id, U+001F, thread id
    IdentifierRole,                       // "thread.<threadId>", "mail.pagination.footer"
    IsFooterRole,                         // bool
    IsSelectedRole,                       // bool: the key is in selectedThreadSelectionIDs
    ShowsAccountRole,                     // bool
    AccountNameRole,                      // QString: the visible account label, when shown
  };
  // The reveal's steps.
  static constexpr int kFirstStep = 6;
  static constexpr int kSecondStep = 18;
  static constexpr std::chrono::milliseconds kRevealInterval{16};

  ThreadListItemModel(MailboxModel& mailbox, QBindable<MailListCategory> category, Clock& clock,
                      QObject* parent = nullptr);
  ~ThreadListItemModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  // Bounds-checked without calling rowCount and columnCount: a list view
  // asks for every row's index when it lays itself out.
  QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The threads the category keeps, each key once, in list order (a page
  // appended never moves the rows before it).
  const std::deque<wire::MailThreadSummary>& categoryThreads() const { return rows_; }
  // The thread of a row; none for the footer or out of range.
  const wire::MailThreadSummary* threadAt(int row) const;
  // The row of a selection key among the shown rows; -1 when not shown.
  int rowOfKey(const QString& key) const;
  QString keyAt(int row) const;
  // The row of the footer; -1 while absent.
  int footerRow() const { return hasFooter_ ? shownThreads_ : -1; }
  int shownThreadCount() const { return shownThreads_; }
  int revealedRowCount() const { return revealed_; }
  bool hasRevealedAllRows() const { return hasRevealedAll_; }
  MailboxModel& mailbox() const { return *mailbox_; }
  // Counts of the loaded threads, bindable, so the column's texts follow
  // them without copying the list.
  QBindable<qint64> bindableLoadedThreadCount() { return QBindable<qint64>(&loadedCount_); }
  QBindable<qint64> bindableLoadedUnreadCount() { return QBindable<qint64>(&loadedUnread_); }
  QBindable<qint64> bindableCategoryThreadCount() { return QBindable<qint64>(&categoryCount_); }
  Clock& clock() const { return *clock_; }

  // Called once in the model's life, when the reveal first reaches the whole list.
  std::function<void()> onFirstReveal;

 private:
  void follow();
  void restartReveal();
  Task<void> reveal();
  void setRevealed(int count);
  void selectionDidChange();
  // Recomputes the rows and tells the views the difference.
  void sync();
  bool followsByPrefix(const std::vector<wire::MailThreadSummary>& threads) const;
  void syncByPrefix(const std::vector<wire::MailThreadSummary>& threads);
  // A page appended to the mailbox's threads after its first `from`, which
  // stayed as they were: only the tail is copied and keyed.
  void syncAppended(const std::vector<wire::MailThreadSummary>& threads, std::size_t from);
  // The reveal moved on: the rows stay, the shown count follows.
  void applyReveal();
  void applyShown(int newShown, bool newFooter, const std::vector<int>& changed);

  QPointer<MailboxModel> mailbox_;
  QBindable<MailListCategory> category_;
  QPropertyNotifier categoryNotifier_;
  Clock* clock_;
  std::deque<wire::MailThreadSummary> rows_;
  QStringList keys_;
  QHash<QString, int> rowOfKey_;
  QSet<QString> selected_;
  std::size_t threadCount_ = 0;
  int revealed_ = 0;
  int shownThreads_ = 0;
  bool hasFooter_ = false;
  bool hasRevealedAll_ = false;
  // The key of the last row whose page was asked for, until the rows change.
  QString fetchedAfterKey_;
  QString lastLoadedKey_;  // of MailboxModel::threads
  TaskSlot revealTask_;
  QProperty<qint64> loadedCount_{0};
  QProperty<qint64> loadedUnread_{0};
  QProperty<qint64> categoryCount_{0};
};

}  // namespace pimo::ui
