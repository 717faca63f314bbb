// The outcome of an import of local invoice files: one row per file or
// archive member with its outcome, "Open Invoice" for a row that made an
// invoice, and "Retry Failed Files" while failed rows exist.
//
//   auto* sheet = new InvoiceImportResultsSheet(model, [view](QString id) { view->openInvoice(id); }, window);
//   sheet->open();
//
// The rows are a table model over the model's importResults (texts from
// files shown as plain text); the sheet follows importResults and
// isImporting while it is open. 700 × 500; "Done" is the default button and
// Escape closes it too. GUI thread only.
#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>

#include "PimoMac/invoices/InvoiceModel.h"

class QLabel;
class QPushButton;
class QTableView;
class QWidget;

namespace pimo::ui {

// The rows: the file (with the outcome's symbol), the outcome, "Needs
// Review", the error message, and "Open Invoice" when the row has an invoice.
class InvoiceImportResultsTable : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { file, outcome, review, message, action, columnCount_ };
  using QAbstractTableModel::QAbstractTableModel;
  void setRows(InvoiceImportResultList rows);
  const InvoiceImportResultList& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The symbol of a row: "exclamationmark.triangle" for "failed" exactly,
  // else "doc.text".
  static QString symbolName(const InvoiceImportResult& row);

 private:
  InvoiceImportResultList rows_;
};

class InvoiceImportResultsSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 700;
  static constexpr int kHeight = 500;
  InvoiceImportResultsSheet(InvoiceModel* model, std::function<void(QString)> openInvoice, QWidget* parent = nullptr);

  InvoiceImportResultsTable* table() const { return table_; }
  QTableView* tableView() const { return view_; }
  QPushButton* doneButton() const { return done_; }
  QPushButton* retryButton() const { return retry_; }
  QLabel* summaryLabel() const { return summary_; }
  QWidget* progressLine() const { return progress_; }
  // "Open Invoice" of a row: the sheet closes, then the invoice opens.
  void openInvoiceOfRow(int row);

 private:
  QPointer<InvoiceModel> model_;
  std::function<void(QString)> openInvoice_;
  InvoiceImportResultsTable* table_;
  QTableView* view_;
  QPushButton* done_;
  QPushButton* retry_;
  QLabel* summary_;
  QWidget* progress_;
};

}  // namespace pimo::ui
