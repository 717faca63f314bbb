// The alerts the windows put up: a window-modal warning box whose own text
// is the title (a desktop without window frames would not show the window
// title otherwise), deleted when it closes. The caller adds the buttons and
// opens it.
//
//   QMessageBox* box = pimoAlert(this, "composer.discardAlert", tr("Discard this draft?"), message);
//   box->addButton(tr("Discard Draft"), QMessageBox::DestructiveRole);
#pragma once

#include <QtCore/QString>

class QMessageBox;
class QWidget;

namespace pimo::ui {

QMessageBox* pimoAlert(QWidget* parent, const QString& objectName, const QString& title, const QString& message);

}  // namespace pimo::ui
