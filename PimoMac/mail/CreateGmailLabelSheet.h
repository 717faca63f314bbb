// The sheet "New Gmail Label": a window-modal 520 × 320 dialog in which the
// user names a new Gmail label for one account. It edits the name, shows
// the busy state and the error line its host gives it, and reports Cancel
// and Create; it never creates the label and never closes itself.
//
//   auto* sheet = new CreateGmailLabelSheet(window);
//   sheet->setOnCreate([&] { host.create(sheet->name()); });
//   sheet->setOnCancel([&] { sheet->close(); });
//   sheet->setCreating(mailbox.isManagingLabels());
//   sheet->setErrorMessage(message);   // none or empty: the hint line
//   sheet->open();
//
// Create (and Return in the field) is enabled only while the trimmed name
// is not empty and nothing is being created; Cancel (and Escape) only while
// nothing is being created. GUI thread only.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace pimo::ui {

class PimoPrimaryActionButton;
class PimoSecondaryActionButton;
class PimoOnboardingProgressIndicator;
class SymbolGlyph;

class CreateGmailLabelSheet : public QDialog {
  Q_OBJECT
 public:
  explicit CreateGmailLabelSheet(QWidget* parent = nullptr);

  QString name() const;
  void setName(const QString& name);
  void setCreating(bool creating);
  bool isCreating() const { return creating_; }
  void setErrorMessage(const std::optional<QString>& message);
  void setOnCancel(std::function<void()> action) { onCancel_ = std::move(action); }
  void setOnCreate(std::function<void()> action) { onCreate_ = std::move(action); }
  // Whether Create may run: a name with something besides white space, and
  // nothing being created.
  bool canCreate() const;
  // Create when it may run; otherwise nothing.
  void submit();

  QLineEdit* nameField() const { return field_; }
  QLabel* hintLine() const { return hint_; }
  QLabel* errorLine() const { return errorText_; }
  bool showsError() const { return showsError_; }
  PimoPrimaryActionButton* createButton() const { return create_; }
  PimoSecondaryActionButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  QWidget* fieldBox_;
  QLineEdit* field_;
  QWidget* hintRow_;
  QLabel* hint_;
  QWidget* errorRow_;
  QLabel* errorText_;
  PimoSecondaryActionButton* cancel_;
  PimoPrimaryActionButton* create_;
  PimoOnboardingProgressIndicator* progress_;
  std::optional<QString> error_;
  bool creating_ = false;
  bool showsError_ = false;
  std::function<void()> onCancel_;
  std::function<void()> onCreate_;
};

}  // namespace pimo::ui
