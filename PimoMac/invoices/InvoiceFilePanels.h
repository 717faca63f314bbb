// Every open or save panel of the invoice workspace goes through one
// function, so that at most one of them is up at a time. The caller makes
// and configures the QFileDialog and reads the choice from it in its
// completion; the function decides where the panel shows: as a window-modal
// sheet of the active window (else of the main window, "Pimo.MainWindow"),
// or free-standing when there is none or that window already shows a sheet.
//
//   auto* panel = new QFileDialog(nullptr, tr("Import Invoice"));
//   presentInvoiceFilePanel(panel, [panel, model](int result) {
//     completeImportPanel(*model, result, panel->selectedFiles());
//   });
//
// A request made while a panel is open is dropped: its panel is deleted and
// its completion never runs. The panel is deleted after its completion.
// GUI thread only.
#pragma once

#include <QtCore/QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace pimo::ui {

class InvoiceModel;

// The panel's result (QDialog::Accepted or Rejected).
using InvoiceFilePanelCompletion = std::function<void(int result)>;

// False when the request was dropped.
bool presentInvoiceFilePanel(QFileDialog* panel, InvoiceFilePanelCompletion completion);
// True from the moment a panel shows until its completion is called.
bool isPresentingInvoiceFilePanel();
// The window a panel attaches to now; none: free-standing.
QWidget* invoiceFilePanelHost();

// The import panel's completion: the chosen files go to importDocuments()
// after an OK; a cancel changes nothing.
void completeImportPanel(InvoiceModel& model, int result, const QStringList& files);
// The archive folder panel's completion: the chosen folder goes to
// setArchiveFolder() after an OK with a folder.
void completeArchiveFolderPanel(InvoiceModel& model, int result, const QStringList& folders);

}  // namespace pimo::ui
