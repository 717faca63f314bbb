#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

namespace {

// The visible invoices as plain lines.
class InvoiceLineModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setInvoices(SharedValue<InvoiceSummaryList> invoices) {
    beginResetModel();
    invoices_ = std::move(invoices);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(invoices_->size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const wire::InvoiceSummary& invoice = (*invoices_)[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
      const std::string& name = invoice.issuer ? *invoice.issuer : invoice.invoiceId;
      return QStringLiteral("%1 · %2 %3")
          .arg(QString::fromStdString(name))
          .arg(invoice.amountTotalMinor)
          .arg(QString::fromStdString(invoice.currency));
    }
    if (role == Qt::AccessibleTextRole) return QStringLiteral("invoice.") + QString::fromStdString(invoice.invoiceId);
    if (role == Qt::UserRole) return QString::fromStdString(invoice.invoiceId);
    return {};
  }

 private:
  SharedValue<InvoiceSummaryList> invoices_;
};

QDialog* standInSheet(const QString& title, const char* name, QWidget* parent) {
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(QLatin1String(name));
  sheet->setWindowTitle(title);
  sheet->setAccessibleName(title);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel(title, sheet);
  heading->setTextFormat(Qt::PlainText);
  column->addWidget(heading);
  auto* text = new QLabel(pimo::ui::tr("This sheet is not built yet."), sheet);
  text->setTextFormat(Qt::PlainText);
  column->addWidget(text);
  auto* close = new QPushButton(pimo::ui::tr("Close"), sheet);
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
  column->addWidget(close, 0, Qt::AlignRight);
  return sheet;
}

}  // namespace

QWidget* makeInvoiceFilterBar(InvoiceAssistantView&) {
  auto* bar = new QWidget();
  bar->setObjectName(QStringLiteral("invoices.filterBar"));
  return bar;
}

QWidget* makeInvoiceLibraryBody(InvoiceAssistantView& workspace) {
  auto* list = new QListView();
  list->setObjectName(QStringLiteral("invoices.list"));
  list->setAccessibleName(pimo::ui::tr("Invoices"));
  list->setFrameShape(QFrame::NoFrame);
  list->setUniformItemSizes(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* lines = new InvoiceLineModel(list);
  list->setModel(lines);
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      list, [watched] { return watched ? watched->sharedVisibleInvoices() : SharedValue<InvoiceSummaryList>(); },
      [lines](const SharedValue<InvoiceSummaryList>& invoices) { lines->setInvoices(invoices); });
  QPointer<InvoiceAssistantView> view(&workspace);
  auto open = [view](const QModelIndex& index) {
    if (view && index.isValid()) view->openInvoice(index.data(Qt::UserRole).toString());
  };
  QObject::connect(list, &QAbstractItemView::clicked, list, open);
  QObject::connect(list, &QAbstractItemView::activated, list, open);
  return list;
}

QWidget* makeInvoiceEmptyState(InvoiceAssistantView&) {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("invoices.empty"));
  auto* column = new QVBoxLayout(page);
  column->addWidget(new PimoStateView({.title = pimo::ui::tr("No Invoices"), .systemImage = QStringLiteral("doc.text")}),
                    0, Qt::AlignCenter);
  return page;
}

QWidget* makeInvoiceDetailContent(InvoiceAssistantView& workspace) {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("invoices.detail"));
  auto* column = new QVBoxLayout(page);
  auto* close = new QPushButton(pimo::ui::tr("Close"), page);
  close->setObjectName(QStringLiteral("invoices.detail.close"));
  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(close, &QPushButton::clicked, page, [view] {
    if (view) view->closeDetail();
  });
  column->addWidget(close, 0, Qt::AlignRight);
  column->addWidget(new PimoStateView({.title = pimo::ui::tr("Invoice Detail Is Not Built Yet"),
                                       .systemImage = QStringLiteral("doc.text")}),
                    1, Qt::AlignCenter);
  return page;
}

QDialog* makeInvoiceExportSheet(InvoiceAssistantView&, QWidget* parent) {
  return standInSheet(pimo::ui::tr("Download Package"), "invoices.exportSheet", parent);
}

QDialog* makeInvoiceScanSheet(InvoiceAssistantView&, std::optional<QString>, QWidget* parent) {
  return standInSheet(pimo::ui::tr("Scan Mailboxes"), "invoices.scanSheet", parent);
}

void quickLookInvoice(InvoiceAssistantView&, const QString&) {}

QString invoiceAmountText(const QString& currency, std::int64_t amountMinor, bool pending) {
  if (pending) return pimo::ui::tr("Pending extraction");
  return QStringLiteral("%1 %2").arg(amountMinor).arg(currency.toUpper());
}

}  // namespace pimo::ui
