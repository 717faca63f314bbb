/*
 * Shows the rows of an import in a fixed-size dialog and keeps them in step with the invoice
 * model. One binding carries the data in: it reads the rows, the importing flag and the summary as
 * one state, and a callback spreads that state over the table, the summary, the retry button and
 * the progress line. User actions go the other way: a retry calls the model, whose changes come
 * back through the binding, and the action column closes the sheet before it calls the owner's
 * callback. The model is held weakly, so each use checks that it still exists.
 */
#include "PimoMac/invoices/InvoiceImportResultsSheet.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include <algorithm>

#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

// ---- the rows ---------------------------------------------------------------------------

void InvoiceImportResultsTable::setRows(InvoiceImportResultList rows) {
  // The whole list is replaced inside a model reset, so attached views drop their selection and
  // current cell. Indexes taken before this call must not be used after it.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int InvoiceImportResultsTable::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children: a flat table must answer 0 there, or a
  // view could take it for a tree.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int InvoiceImportResultsTable::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnCount_;
}

QString InvoiceImportResultsTable::symbolName(const InvoiceImportResult& row) {
  return row.outcome == QLatin1String("failed") ? QStringLiteral("exclamationmark.triangle")
                                                 : QStringLiteral("doc.text");
}

QVariant InvoiceImportResultsTable::data(const QModelIndex& index, int role) const {
  // A row past the end gets an empty value, so an index left over from a longer list does not read
  // beyond the rows.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const InvoiceImportResult& row = rows_[static_cast<std::size_t>(index.row())];
  const bool failed = row.outcome == QLatin1String("failed");
  // Plain texts only: the default delegate draws no markup.
  switch (index.column()) {
    case file:
      // The tooltip repeats the name in full, as the column can be too narrow for it and the view
      // does not wrap text.
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) return row.filename;
      if (role == Qt::DecorationRole)
        return SymbolIcon::named(symbolName(row))
            .icon(failed ? PimoPalette::warningText().color() : PimoPalette::accent().color());
      if (role == Qt::FontRole) return appFontOfSize(13, QFont::Medium);
      return {};
    case outcome:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row.outcomeTitle();
      return {};
    case review:
      // Leaving before the roles are looked at keeps the cell blank for each of them, the screen
      // reader's text included. The message and action columns do the same when they have no
      // value.
      if (!row.needsReview) return {};
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return pimo::ui::tr("Needs Review");
      if (role == Qt::ForegroundRole) return PimoPalette::warningText().color();
      return {};
    case message:
      if (!row.errorMessage) return {};
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return *row.errorMessage;
      if (role == Qt::ForegroundRole) return PimoPalette::secondaryText().color();
      return {};
    case action:
      if (!row.invoiceId) return {};
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return pimo::ui::tr("Open Invoice");
      if (role == Qt::ForegroundRole) return PimoPalette::accent().color();
      return {};
    default:
      return {};
  }
}

QVariant InvoiceImportResultsTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case file: return pimo::ui::tr("File");
    case outcome: return pimo::ui::tr("Outcome");
    // The review, message and action columns have no heading.
    default: return {};
  }
}

// ---- the sheet -------------------------------------------------------------------------------

namespace {

// QLabel guesses the format by default and would draw text that looks like markup as rich text.
// Plain text is forced, so the characters appear as they are.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

struct SheetState {
  SharedValue<InvoiceImportResultList> rows;
  bool importing = false;
  QString summary;
  // The lists are compared by their rows, not by whether they are the same shared object, so two
  // separate lists with equal rows count as one state.
  bool operator==(const SheetState& other) const {
    return *rows == *other.rows && importing == other.importing && summary == other.summary;
  }
};

}  // namespace

InvoiceImportResultsSheet::InvoiceImportResultsSheet(InvoiceModel* model, std::function<void(QString)> openInvoice,
                                                     QWidget* parent)
    : QDialog(parent), model_(model), openInvoice_(std::move(openInvoice)) {
  setObjectName(QStringLiteral("invoices.importResults"));
  setWindowTitle(pimo::ui::tr("Import Results"));
  setAccessibleName(pimo::ui::tr("Import Results"));
  setFixedSize(kWidth, kHeight);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(14);

  auto* header = new QHBoxLayout();
  auto* title = plainLabel(pimo::ui::tr("Import Results"), this);
  title->setFont(appFontOfSize(17, QFont::DemiBold));
  header->addWidget(title);
  header->addStretch(1);
  done_ = new QPushButton(pimo::ui::tr("Done"), this);
  done_->setObjectName(QStringLiteral("invoices.importResults.done"));
  done_->setDefault(true);
  done_->setAutoDefault(true);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  header->addWidget(done_);
  stack->addLayout(header);

  summary_ = plainLabel(QString(), this);
  summary_->setObjectName(QStringLiteral("invoices.importResults.summary"));
  summary_->setFont(appFontOfSize(12, QFont::Normal));
  summary_->setStyleSheet(QStringLiteral("color: %1;").arg(PimoPalette::secondaryText().color().name()));
  stack->addWidget(summary_);

  table_ = new InvoiceImportResultsTable(this);
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("invoices.importResults.rows"));
  view_->setAccessibleName(pimo::ui::tr("Import Results"));
  view_->setModel(table_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setShowGrid(false);
  view_->setWordWrap(false);
  view_->verticalHeader()->hide();
  // The file column takes the width that the other columns, sized to their contents, leave over.
  view_->horizontalHeader()->setSectionResizeMode(InvoiceImportResultsTable::file, QHeaderView::Stretch);
  for (int c : {InvoiceImportResultsTable::outcome, InvoiceImportResultsTable::review,
                InvoiceImportResultsTable::message, InvoiceImportResultsTable::action})
    view_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  auto activate = [this](const QModelIndex& index) {
    // A click in another column selects the row and opens nothing.
    if (index.column() == InvoiceImportResultsTable::action) openInvoiceOfRow(index.row());
  };
  connect(view_, &QAbstractItemView::clicked, this, activate);
  connect(view_, &QAbstractItemView::activated, this, activate);
  stack->addWidget(view_, 1);

  auto* footer = new QHBoxLayout();
  retry_ = new QPushButton(pimo::ui::tr("Retry Failed Files"), this);
  retry_->setObjectName(QStringLiteral("invoices.importResults.retry"));
  // An auto-default button in a dialog becomes the default while it has the focus. Turning that
  // off leaves Return with "Done".
  retry_->setAutoDefault(false);
  connect(retry_, &QPushButton::clicked, this, [this] {
    // The model may be gone by the time of the click. The outcome is not awaited here: the rows
    // and the importing flag bring it back through the binding.
    if (model_) Task<void> started = model_->retryFailedImports();
  });
  footer->addWidget(retry_);
  progress_ = new QWidget(this);
  progress_->setObjectName(QStringLiteral("invoices.importResults.progress"));
  auto* progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(progress_);
  // Equal minimum and maximum make the bar a busy indicator without a percentage, as no count of
  // finished files is at hand.
  spinner->setRange(0, 0);
  spinner->setFixedWidth(60);
  spinner->setTextVisible(false);
  progressRow->addWidget(spinner);
  auto* importing = plainLabel(pimo::ui::tr("Importing invoices…"), progress_);
  importing->setStyleSheet(QStringLiteral("color: %1;").arg(PimoPalette::secondaryText().color().name()));
  progressRow->addWidget(importing);
  footer->addWidget(progress_);
  footer->addStretch(1);
  auto* note = plainLabel(pimo::ui::tr("Originals are saved locally."), this);
  note->setFont(PimoTypography::caption());
  note->setStyleSheet(QStringLiteral("color: %1;").arg(PimoPalette::secondaryText().color().name()));
  footer->addWidget(note);
  stack->addLayout(footer);

  // The reading lambda captures its own weak pointer rather than the sheet, and gives a default
  // state once the model is gone.
  QPointer<InvoiceModel> watched = model_;
  bindView(
      this,
      [watched]() -> SheetState {
        if (!watched) return {};
        return {watched->importResults(), watched->isImporting(), watched->importSummary()};
      },
      [this](const SheetState& state) {
        // The table is reset whenever this callback runs, even if just the importing flag changed,
        // so a selected row does not stay selected when an import starts or ends.
        table_->setRows(*state.rows);
        summary_->setText(state.summary);
        const bool anyFailed = std::any_of(state.rows->begin(), state.rows->end(), [](const InvoiceImportResult& r) {
          return r.outcome == QLatin1String("failed");
        });
        // One failed row is enough to show the button. While an import runs it stays visible but
        // disabled, so a second retry cannot be started from here.
        retry_->setVisible(anyFailed);
        retry_->setEnabled(!state.importing);
        progress_->setVisible(state.importing);
      });
}

void InvoiceImportResultsSheet::openInvoiceOfRow(int row) {
  // Callers may pass any number: a row out of range, or one without an invoice, leaves the sheet
  // open.
  if (row < 0 || row >= table_->rowCount()) return;
  const auto id = table_->rows()[static_cast<std::size_t>(row)].invoiceId;
  if (!id) return;
  // The sheet goes first, then the workspace opens the invoice.
  auto open = openInvoice_;
  // The id and the callback were copied to locals first. Closing emits the dialog's signals, and a
  // handler may replace the rows or delete the sheet, so nothing of the sheet is read after this.
  accept();
  if (open) open(*id);
}

}  // namespace pimo::ui
