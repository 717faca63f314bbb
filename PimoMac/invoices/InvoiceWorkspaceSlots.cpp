/*
 * Builds the widgets and dialogs that fill the invoice workspace and wires each one to it in both
 * directions. State flows down through bindView, which pairs a reader of the workspace with a
 * setter on the new widget. User actions flow back through signals or callbacks into workspace
 * methods, so the workspace keeps the state and the widgets mirror it. Callbacks that can run
 * later hold the workspace in a QPointer and do nothing once it is destroyed.
 */
#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceEmptyState.h"
#include "PimoMac/invoices/InvoiceExportSheet.h"
#include "PimoMac/invoices/InvoiceFilterBar.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePreviewFiles.h"
#include "PimoMac/invoices/InvoiceScanSheet.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

namespace {

// Reduces the workspace's date filter state to one value, with both range ends as milliseconds
// since the epoch. An end of 1970-01-02 00:00 UTC becomes 86400000, and the dateFilterDraftEdited
// handler below turns that number back into the same instant.
InvoiceDateDraft workspaceDateDraft(const InvoiceAssistantView& view) {
  return {view.dateFilterDraft(), view.customRangeStart().toMSecsSinceEpoch(), view.customRangeEnd().toMSecsSinceEpoch()};
}

}  // namespace

QWidget* makeInvoiceFilterBar(InvoiceAssistantView& workspace) {
  auto* bar = new InvoiceFilterBar(workspace.model(), workspace.accounts(), workspace.availableWidth());
  QPointer<InvoiceAssistantView> view(&workspace);
  bindView(
      bar, [view] { return view ? view->availableWidth() : 0; }, [bar](int width) { bar->setAvailableWidth(width); });
  // The popover flags and the date draft are the workspace's: the bar
  // follows them and reports back what its popovers did.
  bindView(
      bar,
      [view] {
        // Without a workspace both popovers read as closed.
        if (!view) return std::pair<bool, bool>(false, false);
        const bool date = view->isDateFilterPopoverPresented();
        const bool status = view->isFilterPopoverPresented();
        return std::pair<bool, bool>(date, status);
      },
      [bar](const std::pair<bool, bool>& presented) { bar->setPopoversPresented(presented.first, presented.second); });
  bindView(
      bar, [view] { return view ? workspaceDateDraft(*view) : InvoiceDateDraft{}; },
      [bar, view](const InvoiceDateDraft& draft) {
        // The reader returns an empty draft once the workspace is gone; this check keeps that
        // placeholder from replacing the draft in the bar.
        if (view) bar->setDateFilterDraft(draft);
      });
  // Lets the bar ask for the draft on demand. The sync has to come before the read, otherwise the
  // bar would get the values from before it.
  bar->setDraftSource([view] {
    if (!view) return InvoiceDateDraft{};
    view->syncDateFilterDraft();
    return workspaceDateDraft(*view);
  });
  // One signal serves both popovers, so both flags are copied back whichever of them changed.
  QObject::connect(bar, &InvoiceFilterBar::popoversChanged, bar, [view, bar] {
    if (!view) return;
    view->setIsDateFilterPopoverPresented(bar->isDateFilterPopoverPresented());
    view->setIsFilterPopoverPresented(bar->isFilterPopoverPresented());
  });
  QObject::connect(bar, &InvoiceFilterBar::dateFilterDraftEdited, bar, [view, bar] {
    if (!view) return;
    const InvoiceDateDraft& draft = bar->dateFilterDraft();
    view->setDateFilterDraft(draft.filter);
    // The draft carries plain instants, so the range ends are rebuilt as UTC date-times and don't
    // depend on the machine's time zone.
    view->setCustomRangeStart(QDateTime::fromMSecsSinceEpoch(draft.startMs, Qt::UTC));
    view->setCustomRangeEnd(QDateTime::fromMSecsSinceEpoch(draft.endMs, Qt::UTC));
  });
  return bar;
}

QWidget* makeInvoiceLibraryBody(InvoiceAssistantView& workspace) {
  auto* grid = new InvoiceLibraryGridView(workspace.model());
  QPointer<InvoiceAssistantView> view(&workspace);
  // The grid is also the context object of this connection, so the lambda is dropped together with
  // the grid.
  QObject::connect(grid, &InvoiceLibraryGridView::openInvoiceRequested, grid, [view](const QString& id) {
    if (view) view->openInvoice(id);
  });
  QObject::connect(grid, &InvoiceLibraryGridView::quickLookRequested, grid, [view](const QString& id) {
    if (view) quickLookInvoice(*view, id);
  });
  // A direct connection between two QObjects needs no QPointer, since Qt removes it when either
  // end is destroyed.
  QObject::connect(&workspace, &InvoiceAssistantView::cardFocusRequested, grid, &InvoiceLibraryGridView::focusInvoice);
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
        // The flag and the id travel as one pair, so the rows get both in a single call and never
        // a new id with an old flag.
        grid->rows()->setDetailState(detail.first, detail.second);
      });
  return grid;
}

QWidget* makeInvoiceEmptyState(InvoiceAssistantView& workspace) {
  QPointer<InvoiceAssistantView> view(&workspace);
  auto* empty = new InvoiceEmptyState(
      workspace.model(), workspace.accounts(),
      [view] {
        if (view) view->presentImportPanel();
      },
      [view] {
        if (view) view->presentScanSheet();
      });
  return empty;
}

QWidget* makeInvoiceDetailContent(InvoiceAssistantView& workspace) {
  QPointer<InvoiceAssistantView> view(&workspace);
  // Designated initializers must keep the order in which the struct declares its fields, so a new
  // callback can't be put just anywhere in this list.
  auto* detail = new InvoiceDetailView({.model = &workspace.model(),
                                        .accounts = workspace.accounts(),
                                        .onToggleExpanded =
                                            [view] {
                                              if (view) view->toggleDetailExpanded();
                                            },
                                        .onClose =
                                            [view] {
                                              if (view) view->closeDetailToCard();
                                            },
                                        .openSourceEmail =
                                            [view](const QString& accountID, const QString& threadID) {
                                              if (view) view->openMailMessage(accountID, threadID);
                                            }});
  // Completes the loop begun by onToggleExpanded: the callback changes only the workspace, and the
  // detail view learns its new size state from here.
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
  // The workspace may be destroyed while the coroutine is suspended, so the pointer is taken
  // before the co_await and the reference isn't used after it. The invoice id is a by-value
  // parameter for a similar reason: the coroutine owns its copy, whatever happens to the caller's
  // string.
  QPointer<InvoiceAssistantView> view(&workspace);
  InvoiceModel& model = workspace.model();
  const std::optional<InvoicePreviewOutcome> outcome =
      co_await quickLookInvoice(model, model.documentExporter(), std::move(invoiceID));
  // Without an outcome, the preview URL and the error message both stay as they were.
  if (!view || !outcome) co_return;
  if (outcome->file) view->setPreviewURL(QUrl::fromLocalFile(*outcome->file));
  else view->setPreviewErrorMessage(outcome->error);
}

}  // namespace

void quickLookInvoice(InvoiceAssistantView& workspace, const QString& invoiceID) {
  // Nothing waits for the task here. Its result reaches the workspace later, as a preview URL or
  // an error message.
  Task<void> started = runWorkspaceQuickLook(workspace, invoiceID);
}

QString invoiceAmountText(const QString& currency, std::int64_t amountMinor, bool pending) {
  // The QStringView argument selects the overload declared elsewhere. Passing the QString itself
  // would match this function again and recurse without end.
  return invoiceAmountText(QStringView(currency), amountMinor, pending);
}

}  // namespace pimo::ui
