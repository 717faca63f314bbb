#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePreviewFiles.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

namespace {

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
  auto* grid = new InvoiceLibraryGridView(workspace.model());
  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(grid, &InvoiceLibraryGridView::openInvoiceRequested, grid, [view](const QString& id) {
    if (view) view->openInvoice(id);
  });
  QObject::connect(grid, &InvoiceLibraryGridView::quickLookRequested, grid, [view](const QString& id) {
    if (view) quickLookInvoice(*view, id);
  });
  // The open card follows the drawer.
  bindView(
      grid,
      [view] {
        if (!view) return std::pair<bool, InvoiceOptionalText>(false, std::nullopt);
        const bool presented = view->isDetailPresented();
        InvoiceOptionalText id = view->detailInvoiceID();
        return std::pair<bool, InvoiceOptionalText>(presented, std::move(id));
      },
      [grid](const std::pair<bool, InvoiceOptionalText>& detail) {
        grid->rows()->setDetailState(detail.first, detail.second);
      });
  return grid;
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
  QPointer<InvoiceAssistantView> view(&workspace);
  auto* detail = new InvoiceDetailView({.model = &workspace.model(),
                                        .accounts = workspace.accounts(),
                                        .onToggleExpanded =
                                            [view] {
                                              if (view) view->toggleDetailExpanded();
                                            },
                                        .onClose =
                                            [view] {
                                              if (view) view->closeDetail();
                                            },
                                        .openSourceEmail =
                                            [view](const QString& accountID, const QString& threadID) {
                                              if (view) view->openMailMessage(accountID, threadID);
                                            }});
  bindView(
      detail, [view] { return view ? view->isDetailExpanded() : false; },
      [detail](bool expanded) { detail->setIsExpanded(expanded); });
  return detail;
}

QDialog* makeInvoiceExportSheet(InvoiceAssistantView&, QWidget* parent) {
  return standInSheet(pimo::ui::tr("Download Package"), "invoices.exportSheet", parent);
}

QDialog* makeInvoiceScanSheet(InvoiceAssistantView&, std::optional<QString>, QWidget* parent) {
  return standInSheet(pimo::ui::tr("Scan Mailboxes"), "invoices.scanSheet", parent);
}

namespace {

// The workspace's preview: its file in previewURL, its failure in the alert.
Task<void> runWorkspaceQuickLook(InvoiceAssistantView& workspace, QString invoiceID) {
  QPointer<InvoiceAssistantView> view(&workspace);
  InvoiceModel& model = workspace.model();
  const std::optional<InvoicePreviewOutcome> outcome =
      co_await quickLookInvoice(model, model.documentExporter(), std::move(invoiceID));
  if (!view || !outcome) co_return;
  if (outcome->file) view->setPreviewURL(QUrl::fromLocalFile(*outcome->file));
  else view->setPreviewErrorMessage(outcome->error);
}

}  // namespace

void quickLookInvoice(InvoiceAssistantView& workspace, const QString& invoiceID) {
  Task<void> started = runWorkspaceQuickLook(workspace, invoiceID);
}

QString invoiceAmountText(const QString& currency, std::int64_t amountMinor, bool pending) {
  return invoiceAmountText(QStringView(currency), amountMinor, pending);
}

}  // namespace pimo::ui
