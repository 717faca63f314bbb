// The hits of the mailbox search as one flat list model, one row per hit,
// keyed by the hit key (account id, U+001F, thread id).
//
//   SearchResultItemModel hits(mailbox, clock);
//   listView->setModel(&hits);   // fetchMore asks for the next page at the end
//
// It follows MailboxModel::searchResults by difference: a list that begins
// with the shown keys grows by inserted rows (a further page), anything else
// is one reset. Only the last hit asks for a page, once per last hit: a page
// that adds nothing asks again only after the hits change. GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

class Clock;

class SearchResultItemModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    HitKeyRole = Qt::UserRole + 1,  // QString
    IdentifierRole,                 // "searchResult.<threadId>"
    IsSelectedRole,                 // bool: the key is MailboxModel::selectedThreadKey
    ShowsAccountRole,               // bool: all accounts and more than one of them
    AccountNameRole,                // QString: the account label, when shown and known
    DateTextRole,                   // QString: the hit's date as drawn now
  };

  SearchResultItemModel(MailboxModel& mailbox, Clock& clock, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  const ScopedMailSearchResult* hitAt(int row) const;
  int rowOfKey(const QString& key) const { return keys_.indexOf(key); }
  static QString hitKey(const ScopedMailSearchResult& hit);

 private:
  void sync();
  void selectionDidChange();

  QPointer<MailboxModel> mailbox_;
  Clock* clock_;
  ScopedMailSearchResultList hits_;
  QStringList keys_;
  std::optional<QString> selectedKey_;
  QString fetchedAfterKey_;  // the last hit whose page was asked for
};

}  // namespace pimo::ui
