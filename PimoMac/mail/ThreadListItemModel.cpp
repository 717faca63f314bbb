/*
 * Turns the mailbox's loaded threads into list rows, and grows or shrinks the shown part without
 * disturbing the rows that stay. A change of the threads or the category runs sync, which appends
 * a page, updates in place or rebuilds; unless it resets the model, applyShown then emits the row
 * signals. Meanwhile the reveal task raises revealed_ and reaches applyShown through applyReveal.
 * rows_, keys_ and rowOfKey_ describe the same rows in the same order and must change together,
 * while shownThreads_ and hasFooter_ alone decide how many rows a view is told of.
 */
#include "PimoMac/mail/ThreadListItemModel.h"

#include <algorithm>

#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/ThreadListTexts.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

namespace {

// The account id is part of the key, so the same thread id in two accounts makes two rows.
QString keyOf(const wire::MailThreadSummary& thread) {
  return mailThreadKey(QString::fromStdString(thread.accountId), QString::fromStdString(thread.threadId));
}

}  // namespace

// The clock is kept as a bare pointer and must outlive the model; the mailbox may go first, which
// the guarded pointer turns into null.
ThreadListItemModel::ThreadListItemModel(MailboxModel& mailbox, QBindable<MailListCategory> category, Clock& clock,
                                         QObject* parent)
    : QAbstractListModel(parent), mailbox_(&mailbox), category_(std::move(category)), clock_(&clock) {
  // sync runs with revealed_ still 0, so it fills rows_ but shows none of them; the reveal then
  // needs the threadCount_ that sync has set.
  follow();
  sync();
  restartReveal();
}

ThreadListItemModel::~ThreadListItemModel() = default;

void ThreadListItemModel::follow() {
  connect(mailbox_, &MailboxModel::threadsChanged, this, [this] {
    // Taken before sync, which overwrites threadCount_. Changed flags alone keep the count and
    // start no reveal.
    const std::size_t before = threadCount_;
    sync();
    // The reveal is keyed by the number of loaded threads.
    if (threadCount_ != before) restartReveal();
  });
  connect(mailbox_, &MailboxModel::selectedThreadSelectionIDsChanged, this,
          &ThreadListItemModel::selectionDidChange);
  // Both lambdas read shownThreads_ and hasFooter_ when they run, not when the signal was sent:
  // queued calls may arrive after the rows have changed.
  auto everyRow = [this] {
    if (shownThreads_ > 0) Q_EMIT dataChanged(index(0), index(shownThreads_ - 1));
  };
  connect(mailbox_, &MailboxModel::accountsChanged, this, everyRow, Qt::QueuedConnection);
  auto footerRow = [this] {
    if (hasFooter_) Q_EMIT dataChanged(index(shownThreads_), index(shownThreads_));
  };
  for (auto signal : {&MailboxModel::isLoadingMoreThreadsChanged, &MailboxModel::loadMoreErrorMessageChanged,
                      &MailboxModel::hasMoreThreadsChanged, &MailboxModel::receiveHealthStateChanged,
                      &MailboxModel::accountHealthByIDChanged})
    // Queued: these arrive while a group of the mailbox ends, where a view
    // that reads the model again would re-enter the group's notifications.
    connect(mailbox_, signal, this, footerRow, Qt::QueuedConnection);
  connect(mailbox_, &MailboxModel::selectedAccountIDChanged, this, everyRow, Qt::QueuedConnection);
  // The notifier must be kept as a member, since its destruction ends the notifications. A new
  // category starts no reveal, because revealed_ counts loaded threads and not the category's
  // rows.
  if (category_.isValid()) categoryNotifier_ = category_.addNotifier([this] { sync(); });
  selected_ = mailbox_->selectedThreadSelectionIDs();
}

void ThreadListItemModel::restartReveal() {
  revealTask_.start([this] { return reveal(); });
}

// Raises revealed_ towards the number of loaded threads, one step for each sleep. A sleep that
// yields false ends the run with revealed_ left as it is, and the next run goes on from there.
// With no threads it shows nothing and leaves hasRevealedAll_ alone, so an empty list does not
// count as the first reveal.
Task<void> ThreadListItemModel::reveal() {
  const CancellationToken token = co_await currentTaskToken();
  if (!mailbox_ || threadCount_ == 0) {
    setRevealed(0);
    co_return;
  }
  for (;;) {
    const int total = static_cast<int>(threadCount_);
    if (revealed_ == total) {
      // Later runs stop here, so onFirstReveal is called once even though each page starts a new
      // run.
      if (hasRevealedAll_) co_return;
      co_await nextTurn();
      if (!co_await clock_->sleepFor(kRevealInterval, token)) co_return;
      hasRevealedAll_ = true;
      if (onFirstReveal) onFirstReveal();
      co_return;
    }
    co_await nextTurn();
    if (!co_await clock_->sleepFor(kRevealInterval, token)) co_return;
    // Both numbers are read again after the sleep, since threads may have come or gone during it.
    const int current = revealed_;
    const int count = static_cast<int>(threadCount_);
    // The default covers the last step, a list that shrank and an emptied one. With 40 threads the
    // steps are 0, 6, 18, 40; with 10 they are 0, 6, 10, as 18 is out of reach; a page that takes
    // 40 to 65 is revealed in one step.
    int next = count;
    if (count != 0 && current < count) {
      if (current <= kFirstStep - 1)
        next = std::min(kFirstStep, count);
      else if (current < kSecondStep && count >= kSecondStep)
        next = kSecondStep;
    }
    setRevealed(next);
  }
}

void ThreadListItemModel::setRevealed(int count) {
  if (revealed_ == count) return;
  revealed_ = count;
  applyReveal();
}

void ThreadListItemModel::applyReveal() {
  // revealed_ can exceed the rows, as it also counts threads the category hides: with 40 revealed
  // and 12 kept, 12 rows and the footer are shown.
  const int total = static_cast<int>(rows_.size());
  applyShown(std::min(revealed_, total), total > 0 && revealed_ >= total, {});
}

// The whole list as it stands, before a page or a reveal step changes it:
// the rows shown are a prefix of the mailbox's threads, in the same places.
bool ThreadListItemModel::followsByPrefix(const std::vector<wire::MailThreadSummary>& threads) const {
  // A thread skipped earlier as a duplicate shifts the later places, so the comparison fails there
  // and sync falls back to the full rebuild.
  if (rows_.size() > threads.size() || keys_.size() != static_cast<qsizetype>(rows_.size())) return false;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].threadId != threads[i].threadId || rows_[i].accountId != threads[i].accountId) return false;
  return true;
}

// Showing every thread, the same threads first: only the changed rows and
// the new tail are copied and keyed, so a page costs the same however many
// rows are held.
void ThreadListItemModel::syncByPrefix(const std::vector<wire::MailThreadSummary>& threads) {
  // Ascending by construction, which applyShown relies on to join neighbours.
  std::vector<int> changed;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (!(rows_[i] == threads[i])) {
      rows_[i] = threads[i];
      changed.push_back(static_cast<int>(i));
    }
  const QString lastBefore = keys_.isEmpty() ? QString() : keys_.constLast();
  for (std::size_t i = rows_.size(); i < threads.size(); ++i) {
    QString key = keyOf(threads[i]);
    // A key shown twice would select two rows: the first place keeps it.
    if (rowOfKey_.contains(key)) continue;
    rowOfKey_.insert(key, static_cast<int>(rows_.size()));
    keys_.push_back(std::move(key));
    rows_.push_back(threads[i]);
  }
  // A new last row may ask for a page again; while the last row stays the same, the request made
  // for it still counts.
  if (!lastBefore.isEmpty() && (keys_.isEmpty() || keys_.constLast() != lastBefore)) fetchedAfterKey_.clear();
  const int total = static_cast<int>(rows_.size());
  categoryCount_ = total;
  const int newShown = std::min(revealed_, total);
  const bool newFooter = total > 0 && revealed_ >= total;
  applyShown(newShown, newFooter, changed);
}

void ThreadListItemModel::syncAppended(const std::vector<wire::MailThreadSummary>& threads, std::size_t from) {
  const QString lastBefore = keys_.isEmpty() ? QString() : keys_.constLast();
  qint64 unread = 0;
  for (std::size_t i = from; i < threads.size(); ++i) {
    const wire::MailThreadSummary& thread = threads[i];
    // Counted before the duplicate check, because loadedUnread_ covers the loaded threads and not
    // the rows, as the full count in sync does.
    if (thread.unread) ++unread;
    QString key = keyOf(thread);
    // A key shown twice would select two rows: the first place keeps it.
    if (rowOfKey_.contains(key)) continue;
    rowOfKey_.insert(key, static_cast<int>(rows_.size()));
    keys_.push_back(std::move(key));
    rows_.push_back(thread);
  }
  loadedUnread_ = loadedUnread_.value() + unread;
  if (!lastBefore.isEmpty() && (keys_.isEmpty() || keys_.constLast() != lastBefore)) fetchedAfterKey_.clear();
  const int total = static_cast<int>(rows_.size());
  categoryCount_ = total;
  applyShown(std::min(revealed_, total), total > 0 && revealed_ >= total, {});
}

// Brings the shown count and the footer to the new values, with each signal pair around the change
// it announces. rows_, keys_ and rowOfKey_ must already hold the new content, since views read it
// from inside these signals. changed must be ascending.
void ThreadListItemModel::applyShown(int newShown, bool newFooter, const std::vector<int>& changed) {
  const int oldShown = shownThreads_;
  // The footer sits right behind the threads, so it leaves first, while its row is still oldShown.
  // A footer that stays is simply pushed along by the rows inserted or removed before it.
  if (hasFooter_ && !newFooter) {
    beginRemoveRows({}, oldShown, oldShown);
    hasFooter_ = false;
    endRemoveRows();
  }
  if (newShown < oldShown) {
    beginRemoveRows({}, newShown, oldShown - 1);
    shownThreads_ = newShown;
    endRemoveRows();
  } else if (newShown > oldShown) {
    beginInsertRows({}, oldShown, newShown - 1);
    shownThreads_ = newShown;
    endInsertRows();
  }
  if (newFooter && !hasFooter_) {
    beginInsertRows({}, shownThreads_, shownThreads_);
    hasFooter_ = true;
    endInsertRows();
  }
  // Neighbouring rows go in one signal.
  for (std::size_t i = 0; i < changed.size();) {
    // Changed rows 2, 3, 4 and 9 give two signals, 2 to 4 and 9 alone.
    std::size_t j = i;
    while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 1) ++j;
    // Rows not yet revealed are unknown to the views: a run that starts there is skipped, one that
    // reaches into them is cut at the last shown row.
    if (changed[i] < shownThreads_) Q_EMIT dataChanged(index(changed[i]), index(std::min(changed[j], shownThreads_ - 1)));
    i = j + 1;
  }
}

void ThreadListItemModel::sync() {
  // Once the mailbox is gone the rows stay as they were.
  if (!mailbox_) return;
  const MailListCategory category = category_.isValid() ? category_.value() : MailListCategory::all;
  // Read where the mailbox stores them: a copy would cost every loaded page.
  const std::vector<wire::MailThreadSummary>& stored = mailbox_->storedThreads();
  // These are updated ahead of the early returns below, so each path leaves them right for the
  // next sync, the reveal and canFetchMore.
  const std::size_t before = threadCount_;
  threadCount_ = stored.size();
  lastLoadedKey_ = stored.empty() ? QString() : keyOf(stored.back());
  // No update group of its own: this runs inside the mailbox's groups'
  // notifications, where Qt 6.4 cannot nest one.
  loadedCount_ = static_cast<qint64>(stored.size());
  // A page appended after the threads these rows were made from.
  const std::optional<std::size_t> appendedFrom = mailbox_->appendedThreadsFrom();
  if (category == MailListCategory::all && appendedFrom && *appendedFrom == before &&
      keys_.size() == static_cast<qsizetype>(rows_.size())) {
    // loadedUnread_ still holds the count of the threads before the page, so only the tail's
    // unread threads are added to it.
    syncAppended(stored, before);
    return;
  }
  loadedUnread_ = std::count_if(stored.begin(), stored.end(), [](const auto& t) { return t.unread; });
  if (category == MailListCategory::all && !rows_.empty() && followsByPrefix(stored)) {
    syncByPrefix(stored);
    return;
  }
  // Built beside the old rows, as the old ones are still needed for the comparison.
  std::vector<wire::MailThreadSummary> threads =
      category == MailListCategory::all ? stored : visibleThreads(stored, category);
  // A key shown twice would select two rows: the first place keeps it.
  // Room for the pages that follow, so the next page grows neither the
  // keys nor their index.
  const auto room = static_cast<qsizetype>(threads.size() + threads.size() / 2 + MailboxModel::kPageSize);
  std::deque<wire::MailThreadSummary> rows;
  QStringList keys;
  keys.reserve(room);
  QHash<QString, int> rowOf;
  rowOf.reserve(room);
  for (auto& thread : threads) {
    QString key = keyOf(thread);
    if (rowOf.contains(key)) continue;
    rowOf.insert(key, static_cast<int>(rows.size()));
    keys.push_back(std::move(key));
    rows.push_back(std::move(thread));
  }
  const int total = static_cast<int>(rows.size());
  categoryCount_ = total;
  const int newShown = std::min(revealed_, total);
  const bool newFooter = total > 0 && revealed_ >= total;
  const int oldShown = shownThreads_;
  const int common = std::min(oldShown, newShown);
  bool samePrefix = true;
  // Only places shown both before and after matter. Going from A B C to A B C D inserts a row;
  // going to A B D C differs at the third place and resets. With nothing shown before there is
  // nothing to differ, so the rows are inserted.
  for (int i = 0; i < common && samePrefix; ++i) samePrefix = keys_.at(i) == keys.at(i);
  if (!keys_.isEmpty() && (keys.isEmpty() || keys_.constLast() != keys.constLast())) fetchedAfterKey_.clear();

  if (!samePrefix) {
    beginResetModel();
    rows_ = std::move(rows);
    keys_ = std::move(keys);
    rowOfKey_ = std::move(rowOf);
    shownThreads_ = newShown;
    hasFooter_ = newFooter;
    endResetModel();
    return;
  }
  // Only the common places are compared; rows that applyShown inserts are read afresh by the
  // views.
  std::vector<int> changed;
  for (int i = 0; i < common; ++i)
    if (!(rows_[i] == rows[i])) changed.push_back(i);
  // Swapping the containers changes no row count, because that comes from shownThreads_, which
  // applyShown moves step by step.
  rows_ = std::move(rows);
  keys_ = std::move(keys);
  rowOfKey_ = std::move(rowOf);
  applyShown(newShown, newFooter, changed);
}

void ThreadListItemModel::selectionDidChange() {
  const QSet<QString> now = mailbox_->selectedThreadSelectionIDs();
  // selected_ is replaced before any signal goes out, since a view answers dataChanged by reading
  // IsSelectedRole from it. From {a, b} to {b, c} only the rows of a and c are touched.
  const QSet<QString> before = std::exchange(selected_, now);
  auto touch = [this](const QString& key) {
    const int row = rowOfKey(key);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {IsSelectedRole});
  };
  for (const QString& key : before)
    if (!now.contains(key)) touch(key);
  for (const QString& key : now)
    if (!before.contains(key)) touch(key);
}

int ThreadListItemModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return shownThreads_ + (hasFooter_ ? 1 : 0);
}

QModelIndex ThreadListItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0 || row >= shownThreads_ + (hasFooter_ ? 1 : 0) || parent.isValid()) return {};
  return createIndex(row, column);
}

const wire::MailThreadSummary* ThreadListItemModel::threadAt(int row) const {
  // The second bound matters while applyShown removes rows: rows_ may then already be shorter than
  // shownThreads_.
  if (row < 0 || row >= shownThreads_ || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}

int ThreadListItemModel::rowOfKey(const QString& key) const {
  // rowOfKey_ also knows rows not yet revealed; those give -1, like an unknown key.
  const int row = rowOfKey_.value(key, -1);
  return row < shownThreads_ ? row : -1;
}

QString ThreadListItemModel::keyAt(int row) const {
  return threadAt(row) ? keys_.at(row) : QString();
}

QVariant ThreadListItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.parent().isValid()) return {};
  const int row = index.row();
  // The footer has no thread and no key, so it is answered before threadAt, and the roles not
  // listed give an empty value.
  if (hasFooter_ && row == shownThreads_) {
    switch (role) {
      case IsFooterRole: return true;
      case IdentifierRole: return QStringLiteral("mail.pagination.footer");
      // The footer's buttons live in the view's index widget; a screen
      // reader hears the footer's state and what it offers.
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return mailbox_ ? olderMailFooterTitle(MailboxRecoveryInputs::of(*mailbox_)) : QString();
      case Qt::AccessibleDescriptionRole:
        return mailbox_ ? olderMailFooterActions(MailboxRecoveryInputs::of(*mailbox_)).join(QStringLiteral(", "))
                        : QString();
      default: return {};
    }
  }
  const wire::MailThreadSummary* thread = threadAt(row);
  if (!thread || !mailbox_) return {};
  // The account is worth showing only when the list mixes several: no account selected and more
  // than one present.
  auto showsAccount = [&] { return !mailbox_->selectedAccountID() && mailbox_->accounts().size() > 1; };
  switch (role) {
    case Qt::DisplayRole: return threadRowDisplayName(*thread);
    case SelectionKeyRole: return keys_.at(row);
    case IdentifierRole: return QStringLiteral("thread.") + QString::fromStdString(thread->threadId);
    case IsFooterRole: return false;
    case IsSelectedRole: return selected_.contains(keys_.at(row));
    case ShowsAccountRole: return showsAccount();
    case AccountNameRole: {
      if (!showsAccount()) return {};
      const auto accounts = mailbox_->accounts();
      const wire::MailAccount* account = accountOf(accounts, thread->accountId);
      return account ? QVariant(accountRowName(*account)) : QVariant();
    }
    case Qt::AccessibleTextRole:
      return threadRowAccessibilityLabel(threadRowDisplayName(*thread),
                                         mailRowSubjectText(QString::fromStdString(thread->subject)),
                                         QString::fromStdString(thread->snippet));
    case Qt::AccessibleDescriptionRole: {
      std::optional<QString> identity;
      if (showsAccount()) {
        const auto accounts = mailbox_->accounts();
        if (const wire::MailAccount* account = accountOf(accounts, thread->accountId))
          identity = QString::fromStdString(account->identity);
      }
      return threadRowAccessibilityValue(mailRowDateText(QString::fromStdString(thread->timeLabel), clock_->wallNow()),
                                         thread->unread, identity);
    }
    default: return {};
  }
}

QHash<int, QByteArray> ThreadListItemModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(SelectionKeyRole, "selectionKey");
  names.insert(IdentifierRole, "identifier");
  names.insert(IsFooterRole, "isFooter");
  names.insert(IsSelectedRole, "isSelected");
  names.insert(ShowsAccountRole, "showsAccount");
  names.insert(AccountNameRole, "accountName");
  return names;
}

// Yes only when the last loaded thread is on screen and no page was asked for after it. If the
// category hides that thread, as with A, B, C loaded and C filtered out, the last row B differs
// from lastLoadedKey_ and scrolling asks for nothing.
bool ThreadListItemModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() || !mailbox_ || shownThreads_ == 0) return false;
  if (shownThreads_ < static_cast<int>(rows_.size())) return false;
  const QString& last = keys_.at(shownThreads_ - 1);
  if (last == fetchedAfterKey_) return false;
  // Only the last loaded thread asks for a page (the model checks again).
  if (lastLoadedKey_ != last) return false;
  return mailbox_->hasMoreThreads() && !mailbox_->isLoadingMoreThreads() && !mailbox_->isFetchingNewMail() &&
         !mailbox_->hasSearchQuery();
}

void ThreadListItemModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Noted before the call, so a view that asks again meanwhile is refused. It holds until the last
  // row changes, also when no page arrives.
  fetchedAfterKey_ = keys_.at(shownThreads_ - 1);
  // Detached: the model's page comes back through its threads.
  mailbox_->loadMoreThreads(rows_[static_cast<std::size_t>(shownThreads_ - 1)]);
}

}  // namespace pimo::ui

#include "moc_ThreadListItemModel.cpp"
