// The composer's "Insert Link" sheet: the address the selected body text
// links to. "Insert Link" (and Return in the field) is enabled while the
// trimmed address is not empty and is not a bare "http://", "https://" or
// "mailto:" in any letter case; the editor checks the rest when it applies
// the link. "Clear Address" empties the field.
//
//   auto* sheet = new InsertLinkSheet(view->linkText(), window);
//   sheet->setOnDestinationChange([&](const QString& text) { ... });   // the composer keeps it
//   sheet->setOnConfirm([&] { view->insertLink(); });
//
// The field takes the focus when the sheet is shown. GUI thread only.
#pragma once

#include <functional>

#include "PimoMac/views/ComposerSheetFrame.h"

class QLineEdit;
class QToolButton;

namespace pimo::ui {

class InsertLinkSheet : public ComposerSheetFrame {
  Q_OBJECT
 public:
  explicit InsertLinkSheet(const QString& destination, QWidget* parent = nullptr);

  static bool canInsert(const QString& destination);
  QString destination() const;
  void clearDestination();
  void setOnDestinationChange(std::function<void(const QString&)> action) { onChange_ = std::move(action); }

  QLineEdit* field() const { return field_; }
  QToolButton* clearButton() const { return clear_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  QLineEdit* field_ = nullptr;
  QToolButton* clear_ = nullptr;
  std::function<void(const QString&)> onChange_;
};

}  // namespace pimo::ui
