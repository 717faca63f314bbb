// The composer's "Save as Template" sheet: the name the current subject and
// body are saved under. "Save Template" (and Return in the field) is enabled
// while the trimmed name is not empty; a name that matches a saved template
// in any letter case shows that the template will be replaced.
//
//   auto* sheet = new SaveMessageTemplateSheet(view->templateName(), names, window);
//   sheet->setOnNameChange([&](const QString& name) { ... });   // the composer keeps the name
//   sheet->setOnCancel(...);
//   sheet->setOnConfirm([&] { view->saveCurrentMessageAsTemplate(); });
//
// The name field takes the focus when the sheet is shown. GUI thread only.
#pragma once

#include <QtCore/QStringList>

#include <functional>

#include "PimoMac/views/ComposerSheetFrame.h"

class QLineEdit;

namespace pimo::ui {

class SaveMessageTemplateSheet : public ComposerSheetFrame {
  Q_OBJECT
 public:
  SaveMessageTemplateSheet(const QString& name, QStringList existingNames, QWidget* parent = nullptr);

  QString name() const;
  bool canSave() const;
  bool replacesExistingTemplate() const;
  void setOnNameChange(std::function<void(const QString&)> action) { onNameChange_ = std::move(action); }

  QLineEdit* nameField() const { return field_; }
  QWidget* replaceNotice() const { return replace_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  QStringList existingNames_;
  QLineEdit* field_ = nullptr;
  QWidget* replace_ = nullptr;
  std::function<void(const QString&)> onNameChange_;
};

}  // namespace pimo::ui
