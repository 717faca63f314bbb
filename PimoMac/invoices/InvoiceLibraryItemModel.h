// The rows of the invoice library's body as one flat list model: for each
// month section (InvoiceMonthSections.h) a header row, then one row per
// invoice of the section; never a widget per invoice.
//
//   InvoiceLibraryItemModel rows(invoices);      // follows visibleInvoices
//   rows.setDetailState(isDetailPresented, detailInvoiceID);  // the open card
//   grid->setModel(&rows);
//
// The sections are built again when visibleInvoices changes, and only then
// (never while painting); a model made over the list the last sections of
// the same invoice model were built from (the body shown again, in the same
// month and language) takes those. A list that grows by a page at its end (the rows
// before it shared, InvoiceSummaryList::sharesPagesOf) becomes inserted
// rows, section by section, and dataChanged of the headers whose title or
// count changed; any other change is one reset. Selection and open-card
// changes are dataChanged of the rows concerned. The rows point into the
// list the model holds (its SharedValue), so they stay valid while it does.
// GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceMonthSections.h"
#include "PimoMac/support/Observable.h"

namespace pimo::ui {

class InvoiceLibraryItemModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    SummaryRole = Qt::UserRole + 1,  // const wire::InvoiceSummary* (none for a header)
    IsHeaderRole,                    // bool
    InvoiceIDRole,                   // QString
    SectionIDRole,                   // QString: "2026-3", on every row of the section
    SectionTitleRole,                // QString: "This Month", "January 2026", "No Date"
    SectionCountTextRole,            // QString: "%lld invoices" of the section
    IsOpenRole,                      // bool: the detail drawer shows this invoice
    IsSelectedRole,                  // bool: selectedInvoiceIDs holds it (also Qt::CheckStateRole)
    IdentifierRole,                  // QString: "invoice.<id>", "invoices.section.<id>"
    SelectionToolTipRole,            // QString: "Add to Selection" / "Remove from Selection"
    ReviewToolTipRole,               // QString: the review hint, while the invoice needs review
  };

  explicit InvoiceLibraryItemModel(InvoiceModel& invoices, QObject* parent = nullptr);
  ~InvoiceLibraryItemModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Qt::CheckStateRole of a card: starts the model's toggle when the value
  // differs (a screen reader's "toggle"); the row changes when it lands.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QHash<int, QByteArray> roleNames() const override;

  // The drawer's state: a card is open while the drawer is shown and its
  // invoice is the drawer's (with the drawer closed no card is open).
  void setDetailState(bool isDetailPresented, std::optional<QString> detailInvoiceID);
  std::optional<QString> openInvoiceID() const { return openID_; }

  // The sections as built (the workspace keeps no second copy).
  const std::vector<InvoiceMonthSection>& sections() const { return sections_; }
  int sectionCount() const { return static_cast<int>(sections_.size()); }
  // The header row of a section; its invoices follow it.
  int headerRow(int section) const { return headerRows_[static_cast<std::size_t>(section)]; }
  int sectionInvoiceCount(int section) const {
    return static_cast<int>(sections_[static_cast<std::size_t>(section)].invoices.size());
  }
  // The section a row belongs to (-1 out of range), and its place in it
  // (-1 for the header).
  int sectionOfRow(int row) const;
  int positionInSection(int row) const;
  bool isHeaderRow(int row) const;
  // The invoice of a row; none for a header or out of range.
  const wire::InvoiceSummary* invoiceAt(int row) const;
  // The row of an invoice; -1 when it is not shown.
  int rowOfInvoice(const QString& invoiceID) const;
  // The "%lld invoices" text of a section.
  QString countText(int section) const;

  InvoiceModel& invoices() const { return *invoices_; }

 Q_SIGNALS:
  // The open card's row moved or changed (the view selects it).
  void openRowChanged();

 private:
  void rebuild();
  // The list grew by rows after the ones held: inserts them section by section.
  void insertAppended(std::vector<InvoiceMonthSection> next);
  void selectionDidChange();
  void recountRows();
  qint64 nowMs() const;
  // One dataChanged from the first to the last of the rows, for the roles.
  void changedRows(std::vector<int> rows, const QList<int>& roles);

  QPointer<InvoiceModel> invoices_;
  SharedValue<InvoiceSummaryList> list_;
  std::vector<InvoiceMonthSection> sections_;
  std::vector<int> headerRows_;  // the header row of each section, ascending
  int rowCount_ = 0;
  QSet<QString> selected_;
  std::optional<QString> openID_;
};

}  // namespace pimo::ui

Q_DECLARE_METATYPE(const pimo::wire::InvoiceSummary*)
