// The invoice workspace's library column around the list: the header row
// (title, counts, busy indicator, toolbar), the filter bar's container, the
// status area (scan progress, import summary, summary bar, operation status,
// archive status, the note on further pages) and the library area (loading,
// unavailable, empty, or the list with "Load More Invoices").
//
//   stack->addWidget(makeInvoiceHeaderRow(workspace));
//   stack->addWidget(makeInvoiceStatusArea(workspace));
//
// Each piece follows the model and the workspace's state through bindView
// and starts model operations without waiting for them. GUI thread only.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace pimo::ui {

class InvoiceAssistantView;
class InvoiceModel;

// "%lld invoices · %lld originals ready": the library's total (the loaded
// count without totals) and the originals ready.
QString invoiceHeaderSubtitle(const InvoiceModel& model);

// Which of its four states the library area shows.
enum class InvoiceLibraryAreaState { loading, unavailable, empty, list };
InvoiceLibraryAreaState invoiceLibraryAreaState(const InvoiceModel& model);

QWidget* makeInvoiceHeaderRow(InvoiceAssistantView& workspace);
QWidget* makeInvoiceFilterBarContainer(InvoiceAssistantView& workspace);
QWidget* makeInvoiceStatusArea(InvoiceAssistantView& workspace);
QWidget* makeInvoiceLibraryArea(InvoiceAssistantView& workspace);

}  // namespace pimo::ui
