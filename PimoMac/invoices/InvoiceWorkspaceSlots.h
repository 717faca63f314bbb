// The pieces of the invoice workspace that other views fill in: each slot is
// one factory that the workspace calls when it builds that piece. Until the
// real view is written, a factory gives a plain stand-in that shows the
// same facts, so the workspace around it can be used and tested.
//
//   QWidget* body = makeInvoiceLibraryBody(workspace);   // inside "invoices.library"
//   QString amount = invoiceAmountText("CNY", 12'345, false);
//
// GUI thread only.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

class QDialog;
class QWidget;

namespace pimo::ui {

class InvoiceAssistantView;

// The filter bar inside its container; it follows the workspace's
// availableWidth() (compact below InvoiceAssistantView::kCompactLayoutWidth)
// and keeps its popover flags and date draft in the workspace's state
// (InvoiceFilterBar).
QWidget* makeInvoiceFilterBar(InvoiceAssistantView& workspace);

// The list of the visible invoices, above "Load More Invoices": the card
// grid in month sections (InvoiceLibraryGridView). A press on a card calls
// workspace.openInvoice(id); the open card follows the drawer.
QWidget* makeInvoiceLibraryBody(InvoiceAssistantView& workspace);

// The library area when no invoice is visible and no load runs or failed:
// why, and the way out (InvoiceEmptyState), through the workspace's import
// panel and scan sheet.
QWidget* makeInvoiceEmptyState(InvoiceAssistantView& workspace);

// The drawer's content for workspace.detailInvoiceID() (InvoiceDetailView);
// closes with workspace.closeDetail() and resizes with
// workspace.toggleDetailExpanded().
QWidget* makeInvoiceDetailContent(InvoiceAssistantView& workspace);

// The package export and mailbox scan sheets (InvoiceExportSheet,
// InvoiceScanSheet), parented to `parent`; the workspace shows them
// window-modal and clears its flag when they finish. The scan sheet opens a
// candidate email through workspace.openMailMessage().
QDialog* makeInvoiceExportSheet(InvoiceAssistantView& workspace, QWidget* parent);
QDialog* makeInvoiceScanSheet(InvoiceAssistantView& workspace, std::optional<QString> initialAccountID,
                              QWidget* parent);

// The preview of an invoice's original (the space key while the drawer
// shows it, a card's "Quick Look"): its copy in workspace.previewURL(), or
// its failure in workspace.previewErrorMessage() (InvoicePreviewFiles.h).
void quickLookInvoice(InvoiceAssistantView& workspace, const QString& invoiceID);

// An amount as the workspace shows it (the cards' form, InvoiceCardTexts.h);
// "Pending extraction" when pending.
QString invoiceAmountText(const QString& currency, std::int64_t amountMinor, bool pending);

}  // namespace pimo::ui
