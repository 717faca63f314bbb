/*
 * Brings the dialog in line with the owner's optional file, building it on first need and reusing
 * it while the guarded pointer holds it.
 */
#include "PimoMac/views/InvoicePreviewWindowSync.h"

#include "PimoMac/views/MailWebModule.h"

namespace pimo::ui {

void syncInvoicePreviewWindow(QPointer<QDialog>& window, QWidget* owner, const std::optional<QUrl>& file,
                              std::function<void()> cleared) {
  if (!file) {
    if (window) window->close();
    return;
  }
  MailWebModule* module = mailWebModule();
  if (!module) {
    if (cleared) cleared();
    return;
  }
  if (!window) {
    QDialog* shown = module->makeFilePreview(owner->window());
    shown->setAttribute(Qt::WA_DeleteOnClose);
    // Only the callback of the call that builds the dialog is connected; later calls just change
    // the file. Closing from code ends here too.
    QObject::connect(shown, &QDialog::finished, owner, [cleared = std::move(cleared)] {
      if (cleared) cleared();
    });
    window = shown;
    module->showPreviewFile(*shown, *file);
    shown->open();
    return;
  }
  module->showPreviewFile(*window, *file);
}

}  // namespace pimo::ui
