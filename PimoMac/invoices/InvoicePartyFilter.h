#pragma once

// The seller or buyer filter of the invoice library: a button naming the
// current selection, and a popover listing the parties the library knows
// (searchable, each with its tick box and invoice count). The selection lives
// in the model; every click hands it the whole new set.

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtWidgets/QAbstractButton>

#include <vector>

#include "PimoMac/invoices/InvoiceFilterTexts.h"
#include "PimoMac/views/PimoPopoverFrame.h"

class QLabel;
class QListView;
class QPushButton;

namespace pimo::ui {

class InvoiceModel;
class LocalSearchField;

// The filtered options of one role; rows are checkable and named by the
// party's display name; the tax ID and count are the delegate's to paint.
class InvoicePartyOptionListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { keyRole = Qt::UserRole + 1, taxIdRole, countRole, identifierRole };
  explicit InvoicePartyOptionListModel(InvoicePartyRole role, QObject* parent = nullptr)
      : QAbstractListModel(parent), role_(role) {}
  void setOptions(std::vector<wire::InvoicePartyOption> options, QSet<QString> selected);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  InvoicePartyRole role_;
  std::vector<wire::InvoicePartyOption> options_;
  QSet<QString> selected_;
};

class InvoicePartyFilter : public QAbstractButton {
  Q_OBJECT
 public:
  InvoicePartyFilter(InvoiceModel& model, InvoicePartyRole role, QWidget* parent = nullptr);
  ~InvoicePartyFilter() override;

  InvoicePartyRole role() const { return role_; }
  QSet<QString> selectedKeys() const;
  bool isPresented() const;
  void togglePopover();
  // Ticks or unticks one party (a click on its row).
  void toggleParty(const QString& key);
  void selectAllParties();

  PimoPopoverFrame* popover() const { return popover_; }
  QListView* list() const { return list_; }
  InvoicePartyOptionListModel* options() const { return options_; }
  LocalSearchField* searchField() const { return search_; }
  QLabel* emptyLabel() const { return empty_; }
  QPushButton* allButton() const { return all_; }
  QString searchText() const { return searchText_.value(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildPopover();
  void refresh();

  QPointer<InvoiceModel> model_;
  InvoicePartyRole role_;
  QProperty<QString> searchText_;
  QPropertyNotifier searchNotifier_;
  PimoPopoverFrame* popover_ = nullptr;
  LocalSearchField* search_ = nullptr;
  QListView* list_ = nullptr;
  InvoicePartyOptionListModel* options_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* all_ = nullptr;
};

}  // namespace pimo::ui
