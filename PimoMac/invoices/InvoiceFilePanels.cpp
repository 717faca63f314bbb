#include "PimoMac/invoices/InvoiceFilePanels.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include "PimoMac/invoices/InvoiceModel.h"

namespace pimo::ui {
namespace {

// The panel on screen; none while no panel is up. A panel deleted before it
// finished frees the place as well, and only its own place: a panel shown
// from a completion is never freed by the deletion of the one before.
const QObject*& shownPanel() {
  static const QObject* shown = nullptr;
  return shown;
}

// Whether a window-modal dialog is already up over the window.
bool hasSheet(QWidget* window) {
  const auto dialogs = window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
  for (QDialog* dialog : dialogs)
    if (dialog->isVisible() && dialog->isModal()) return true;
  return false;
}

}  // namespace

bool isPresentingInvoiceFilePanel() { return shownPanel() != nullptr; }

QWidget* invoiceFilePanelHost() {
  if (QWidget* active = QApplication::activeWindow()) {
    // A sheet that has the focus is not a host; its window is.
    if (auto* dialog = qobject_cast<QDialog*>(active); dialog && dialog->parentWidget())
      return dialog->parentWidget()->window();
    return active;
  }
  const auto windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows)
    if (window->objectName() == QLatin1String("Pimo.MainWindow") && window->isVisible()) return window;
  return nullptr;
}

bool presentInvoiceFilePanel(QFileDialog* panel, InvoiceFilePanelCompletion completion) {
  if (!panel) return false;
  if (shownPanel()) {
    delete panel;
    return false;
  }
  shownPanel() = panel;
  QObject::connect(panel, &QObject::destroyed, [panel] {
    if (shownPanel() == panel) shownPanel() = nullptr;
  });
  QWidget* host = invoiceFilePanelHost();
  if (host) {
    host->activateWindow();
    host->raise();
  }
  const bool asSheet = host && !hasSheet(host);
  panel->setParent(asSheet ? host : nullptr, panel->windowFlags() | Qt::Dialog);
  // Qt's own panel: the same on every desktop, and reachable by assistive
  // technologies.
  panel->setOption(QFileDialog::DontUseNativeDialog, true);
  QObject::connect(panel, &QDialog::finished, panel, [panel, completion = std::move(completion)](int result) {
    if (shownPanel() == panel) shownPanel() = nullptr;
    if (completion) completion(result);
    panel->deleteLater();
  });
  if (asSheet) {
    panel->setWindowModality(Qt::WindowModal);
    panel->open();
  } else {
    panel->setWindowModality(Qt::NonModal);
    panel->show();
  }
  return true;
}

void completeImportPanel(InvoiceModel& model, int result, const QStringList& files) {
  if (result != QDialog::Accepted || files.isEmpty()) return;
  Task<void> started = model.importDocuments(files);
}

void completeArchiveFolderPanel(InvoiceModel& model, int result, const QStringList& folders) {
  if (result != QDialog::Accepted || folders.isEmpty() || folders.front().isEmpty()) return;
  Task<void> started = model.setArchiveFolder(folders.front());
}

}  // namespace pimo::ui
