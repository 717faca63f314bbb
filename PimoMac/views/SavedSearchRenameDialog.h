// The alert "Rename Saved Search": a small window-modal dialog with the
// field "Name" (starting with the entry's name, else its query), "Save"
// (disabled while the trimmed name is blank) and "Cancel". Save stores the
// new name through SavedMailSearches and closes; any other way out closes
// without a change. The thread list's manage menu and the sidebar's pinned
// rows both open it.
//
//   auto* alert = new SavedSearchRenameDialog(entry, SavedMailSearches::shared(), window);
//   alert->open();   // deletes itself when closed
#pragma once

#include <QtWidgets/QDialog>

#include "PimoMac/mail/SavedMailSearches.h"

class QLineEdit;
class QPushButton;

namespace pimo::ui {

class SavedSearchRenameDialog : public QDialog {
  Q_OBJECT
 public:
  SavedSearchRenameDialog(SavedMailSearch search, SavedMailSearches& store, QWidget* parent = nullptr);

  const SavedMailSearch& search() const { return search_; }
  QLineEdit* nameField() const { return name_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Save: the new name, then close.
  void commit();

 private:
  SavedMailSearch search_;
  SavedMailSearches* store_;
  QLineEdit* name_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace pimo::ui
