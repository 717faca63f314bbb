/*
 * Builds the box unshown and without buttons, so that it holds just those the caller adds; a
 * non-null parent owns it until closing deletes it.
 */
#include "PimoMac/views/PimoAlert.h"

#include <QtWidgets/QMessageBox>

namespace pimo::ui {

QMessageBox* pimoAlert(QWidget* parent, const QString& objectName, const QString& title, const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(message);
  box->setObjectName(objectName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  return box;
}

}  // namespace pimo::ui
