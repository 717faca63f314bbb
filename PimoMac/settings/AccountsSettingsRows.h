// The account list of the Accounts pane: a small list model of rows, the
// delegate that paints one row, and the list that shows them all at their
// full height (the pane scrolls, not the list).
//
//   rows->setRows(accountRowItems(accounts, model->accounts()));
//   connect(list, &AccountListView::accountOpened, pane, [](const QString& id) { ... });
//
// A row: the initials avatar (42 px, accent at 10 % in a radius-12 square),
// the name over the address, the provider's name with its badge over the
// health line (symbol and tone of healthLineStyle), and a chevron; 8 px above
// and below; after every row but the last a divider indented 52 px. Each row
// is one accessible item named "<name>, <address>" (the address alone when
// it is the name), its identifier "settings.account.<id>" in IdentifierRole;
// a click, Return or Enter opens it, the arrow keys move between rows. GUI
// thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <optional>
#include <vector>

#include "PimoMac/settings/AccountsSettingsPresentation.h"

namespace pimo::ui {

struct AccountRowItem {
  QString accountID;
  QString name;
  QString address;
  QString initials;
  QString providerName;
  std::optional<AccountProviderBadge> badge;
  std::optional<QString> healthText;  // none without a health row
  AccountLineStyle healthStyle;
  bool operator==(const AccountRowItem&) const = default;
};

// One row per account, in the list's order; the health line from the
// health row for that id (none without one). A binding reads the health
// rows itself, before it loops over the accounts.
std::vector<AccountRowItem> accountRowItems(const std::vector<wire::MailAccount>& accounts,
                                            const std::vector<wire::AccountHealth>& health);

class AccountRowListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { IdentifierRole = Qt::UserRole + 1, AccountIDRole, HealthTextRole };

  explicit AccountRowListModel(QObject* parent = nullptr);
  // Same ids in the same order: the rows change in place; else a reset.
  void setRows(std::vector<AccountRowItem> rows);
  const std::vector<AccountRowItem>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<AccountRowItem> rows_;
};

class AccountRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 58;
  static constexpr int kDividerInset = 52;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class AccountListView : public QListView {
  Q_OBJECT
 public:
  explicit AccountListView(AccountRowListModel* rows, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Opens the row at index (as a click does).
  void openRow(int row);
  Q_SIGNAL void accountOpened(const QString& accountID);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The first paint of a list whose every row has its health line is
  // logged once ("settings-accounts-painted rows=N t_ms=T" on pimo.perf).
  void paintEvent(QPaintEvent* event) override;

 private:
  bool paintReported_ = false;
};

}  // namespace pimo::ui
