#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceExportSheet.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePreviewFiles.h"
#include "PimoMac/invoices/InvoiceScanSheet.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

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

QDialog* makeInvoiceExportSheet(InvoiceAssistantView& workspace, QWidget* parent) {
  return new InvoiceExportSheet(&workspace.model(), parent);
}

QDialog* makeInvoiceScanSheet(InvoiceAssistantView& workspace, std::optional<QString> initialAccountID,
                              QWidget* parent) {
  QPointer<InvoiceAssistantView> view(&workspace);
  auto open = [view](QString accountID, QString threadID) {
    if (view) view->openMailMessage(accountID, threadID);
  };
  return new InvoiceScanSheet({.model = &workspace.model(),
                               .accounts = workspace.accounts(),
                               .openMessage = open,
                               .initialAccountID = std::move(initialAccountID)},
                              parent);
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
