/*
 * Presents the mailbox's search hits as list rows and asks for further pages as the view nears the
 * end. A change of the results runs through sync(), which takes a fresh copy and chooses between
 * inserting rows, refreshing them in place and a reset. The hits and their keys are two parallel
 * lists, replaced together so that a row number means the same in both. Paging goes the other way:
 * canFetchMore() decides, fetchMore() notes the last key and asks the mailbox, and the new page
 * comes back through sync().
 */
#include "PimoMac/mail/SearchResultItemModel.h"

#include "PimoMac/mail/ThreadListTexts.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

SearchResultItemModel::SearchResultItemModel(MailboxModel& mailbox, Clock& clock, QObject* parent)
    : QAbstractListModel(parent), mailbox_(&mailbox), clock_(&clock) {
  connect(mailbox_, &MailboxModel::searchResultsChanged, this, &SearchResultItemModel::sync);
  for (auto signal : {&MailboxModel::selectedThreadIDChanged, &MailboxModel::selectedThreadAccountIDChanged})
    connect(mailbox_, signal, this, &SearchResultItemModel::selectionDidChange);
  auto everyRow = [this] {
    // The hits may be gone by the time a queued call runs, and the last row would then be -1.
    if (!hits_.empty()) Q_EMIT dataChanged(index(0), index(int(hits_.size()) - 1));
  };
  // Queued: these arrive while a group of the mailbox ends.
  connect(mailbox_, &MailboxModel::accountsChanged, this, everyRow, Qt::QueuedConnection);
  connect(mailbox_, &MailboxModel::selectedAccountIDChanged, this, everyRow, Qt::QueuedConnection);
  // Read here because selectionDidChange() runs only on a change; a thread selected before this
  // model existed would otherwise not be marked.
  selectedKey_ = mailbox_->selectedThreadKey();
  sync();
}

QString SearchResultItemModel::hitKey(const ScopedMailSearchResult& hit) {
  return mailThreadKey(hit.accountID, QString::fromStdString(hit.result.threadId));
}

void SearchResultItemModel::sync() {
  if (!mailbox_) return;
  ScopedMailSearchResultList next = mailbox_->searchResults();
  QStringList keys;
  keys.reserve(int(next.size()));
  for (const auto& hit : next) keys.push_back(hitKey(hit));
  const int shown = int(keys_.size());
  // std::equal reads as many new keys as there are shown ones, so the size test has to come first.
  // Shown [a, b] against [a, b, c] grows by row 2; against [b, a, c] it ends in the reset. An
  // empty list also grows, from row 0.
  const bool grows = keys.size() > shown && std::equal(keys_.begin(), keys_.end(), keys.begin());
  if (grows) {
    // The shown hits stay; a hit may still have changed its texts.
    beginInsertRows({}, shown, int(keys.size()) - 1);
    hits_ = std::move(next);
    keys_ = std::move(keys);
    endInsertRows();
    if (shown > 0) Q_EMIT dataChanged(index(0), index(shown - 1));
    return;
  }
  // Equal keys keep the rows and fetchedAfterKey_, so a page that brought nothing is not asked for
  // again.
  if (keys == keys_) {
    hits_ = std::move(next);
    if (!hits_.empty()) Q_EMIT dataChanged(index(0), index(int(hits_.size()) - 1));
    return;
  }
  beginResetModel();
  hits_ = std::move(next);
  keys_ = std::move(keys);
  // After a reset the same last key may end a different list, so its page may be asked for once
  // more.
  fetchedAfterKey_.clear();
  endResetModel();
}

void SearchResultItemModel::selectionDidChange() {
  if (!mailbox_) return;
  const std::optional<QString> next = mailbox_->selectedThreadKey();
  if (next == selectedKey_) return;
  for (const auto& key : {selectedKey_, next}) {
    if (!key) continue;
    const int row = keys_.indexOf(*key);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {IsSelectedRole});
  }
  selectedKey_ = next;
}

int SearchResultItemModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(hits_.size());
}

// The pointer leads into hits_ and holds only until the next sync() replaces the list.
const ScopedMailSearchResult* SearchResultItemModel::hitAt(int row) const {
  if (row < 0 || row >= int(hits_.size())) return nullptr;
  return &hits_[std::size_t(row)];
}

QVariant SearchResultItemModel::data(const QModelIndex& index, int role) const {
  const ScopedMailSearchResult* hit = index.isValid() ? hitAt(index.row()) : nullptr;
  if (!hit || !mailbox_) return {};
  const wire::MailSearchResult& r = hit->result;
  auto showsAccount = [&] { return !mailbox_->selectedAccountID() && mailbox_->accounts().size() > 1; };
  // Gives back a copy, because the found pointer leads into a list that is local to this lambda.
  auto account = [&]() -> std::optional<wire::MailAccount> {
    const auto accounts = mailbox_->accounts();
    const wire::MailAccount* found = accountOf(accounts, hit->accountID.toStdString());
    if (!found) return std::nullopt;
    return *found;
  };
  // Formatted only for the two roles that use it, and against the clock at the time of the call,
  // so the same row can read differently later.
  const QString dateText = [&] {
    return role == DateTextRole || role == Qt::AccessibleDescriptionRole
               ? mailRowDateText(QString::fromStdString(r.timestamp), clock_->wallNow())
               : QString();
  }();
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(r.from);
    case HitKeyRole: return keys_.at(index.row());
    case IdentifierRole: return QStringLiteral("searchResult.") + QString::fromStdString(r.threadId);
    case IsSelectedRole: return selectedKey_ == keys_.at(index.row());
    case ShowsAccountRole: return showsAccount();
    case AccountNameRole: {
      if (!showsAccount()) return {};
      const auto found = account();
      return found ? QVariant(accountRowName(*found)) : QVariant();
    }
    case DateTextRole: return dateText;
    case Qt::AccessibleTextRole:
      return threadRowAccessibilityLabel(QString::fromStdString(r.from),
                                         mailRowSubjectText(QString::fromStdString(r.subject)),
                                         QString::fromStdString(r.snippet));
    case Qt::AccessibleDescriptionRole: {
      std::optional<QString> identity;
      if (showsAccount())
        if (const auto found = account()) identity = QString::fromStdString(found->identity);
      return threadRowAccessibilityValue(dateText, false, identity);
    }
    default: return {};
  }
}

QHash<int, QByteArray> SearchResultItemModel::roleNames() const {
  auto names = QAbstractListModel::roleNames();
  names.insert(HitKeyRole, "hitKey");
  names.insert(IdentifierRole, "identifier");
  names.insert(IsSelectedRole, "isSelected");
  names.insert(ShowsAccountRole, "showsAccount");
  names.insert(AccountNameRole, "accountName");
  names.insert(DateTextRole, "dateText");
  return names;
}

bool SearchResultItemModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() || !mailbox_ || hits_.empty()) return false;
  // hits_ was found non-empty above and keys_ has the same length, so back() has an element.
  if (keys_.back() == fetchedAfterKey_) return false;
  return mailbox_->hasMoreSearchResults() && !mailbox_->isLoadingMoreSearchResults() && mailbox_->hasSearchQuery();
}

void SearchResultItemModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Noted before the request goes out, so a canFetchMore() call made while it starts already gets
  // false.
  fetchedAfterKey_ = keys_.back();
  // Detached: the page comes back through the mailbox's searchResults.
  mailbox_->loadMoreSearchResults(hits_.back());
}

}  // namespace pimo::ui

#include "moc_SearchResultItemModel.cpp"
