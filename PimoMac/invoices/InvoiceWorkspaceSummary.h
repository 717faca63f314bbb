// Two strips of the invoice workspace's status area: the import banner (the
// running or last import of local files, "View Results", the dismissal) and
// the summary bar (select all, the matching count and amount, the originals
// ready and missing, the review summary with its filter switch, the
// selection). Their operations are the workspace's (presentImportResults(),
// dismissImportResults(), toggleSelectAllVisible(), toggleNeedsReviewOnly(),
// showOtherMatchingInvoices(), clearSelection()), defined in
// InvoiceWorkspaceSummary.cpp.
//
//   row->addWidget(makeInvoiceSummaryBar(workspace));
//
// GUI thread only.
#pragma once

#include <QtCore/QString>

#include <cstdint>

#include "PimoMac/invoices/InvoiceModel.h"

class QWidget;

namespace pimo::ui {

class InvoiceAssistantView;

// Every visible invoice is selected (false with none visible).
bool allVisibleInvoicesSelected(const InvoiceModel& model);
// The bar's amount: one currency's total, "CNY" 0 with none, or
// "%lld currencies" with two or more.
QString amountSummaryText(const InvoiceCurrencyTotals& totals);
// The bar's invoice count: the library's total, else the visible count.
std::int64_t invoiceMatchingCount(const InvoiceModel& model);

QWidget* makeInvoiceImportBanner(InvoiceAssistantView& workspace);
QWidget* makeInvoiceSummaryBar(InvoiceAssistantView& workspace);

}  // namespace pimo::ui
