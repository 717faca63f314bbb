// The invoice workspace's toolbar at the end of its header row: "Download
// Package", the "Automatic Archive" menu, "Import Invoice" and the scan
// button; and the content of the scan progress strip, whose "Details" shares
// the scan button's action. The operations behind them are the workspace's
// (InvoiceAssistantView: loadAllPagesAndPresentExport(), chooseArchiveFolder(),
// showArchiveInFinder(), stopAutomaticArchiving(), presentImportPanel(),
// presentScanSheet()), defined in InvoiceWorkspaceToolbar.cpp.
//
//   row->addWidget(makeInvoiceToolbar(workspace));
//
// GUI thread only.
#pragma once

#include <QtCore/QString>

#include <optional>

#include "PimoMac/wire/InvoiceCommands.h"

class QWidget;

namespace pimo::ui {

class InvoiceAssistantView;

using InvoiceOptionalScan = std::optional<wire::InvoicesScanStatusResponse>;

// "Scan Progress" while a run is unfinished ("paused" too), else "Scan Mailboxes".
QString invoiceScanButtonTitle(const InvoiceOptionalScan& scan);
// completedShards / totalShards, at most 1; 0 without a run or shards.
double invoiceScanProgressValue(const InvoiceOptionalScan& scan);
// The strip's title: "Mailbox Scan Paused" or "Scanning Mailboxes".
QString invoiceScanProgressTitle(const InvoiceOptionalScan& scan);

QWidget* makeInvoiceToolbar(InvoiceAssistantView& workspace);
QWidget* makeInvoiceScanProgressContent(InvoiceAssistantView& workspace);

}  // namespace pimo::ui
