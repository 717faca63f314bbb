// The attachment preview sheet over the reading pane: the file name and
// "Done" (Escape), "Previous Attachment" / "%lld / %lld" / "Next Attachment"
// (Left and Right arrows), "Save…" and "Open in Default App", and the viewer:
// a PDF through Qt PDF, a picture scaled to fit (GIFs animate), "Preparing
// Preview…" while the copy is made, or the failure text with "Try Again".
//
//   auto* sheet = new MailAttachmentPreviewView(model, [&](auto a) { save(a); }, window);
//   sheet->open();   // window-modal; it follows the model's selection while shown
//
// A file that does not decode shows the failure text; nothing in a file can
// take the pane down.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>

#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "PimoMac/wire/MailRecords.h"

class QLabel;
class QPdfDocument;
class QPushButton;
class QStackedWidget;

namespace pimo::ui {

class FilePreviewPane;

class MailAttachmentPreviewView : public QDialog {
  Q_OBJECT
 public:
  using SaveAction = std::function<void(const wire::MailAttachment&)>;
  MailAttachmentPreviewView(MailAttachmentPreviewModel& model, SaveAction save, QWidget* parent = nullptr);
  ~MailAttachmentPreviewView() override;

  MailAttachmentPreviewModel& model() const { return *model_; }
  // What the viewer shows: "preparing", "failed", "pdf", "image" or "empty".
  QString shownContent() const;
  QLabel* positionLabel() const { return position_; }
  QLabel* failureLabel() const;
  QPdfDocument* pdfDocument() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Left and Right step when no child took them.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showFile(const QUrl& file);
  void showFailure(const QString& text);

  QPointer<MailAttachmentPreviewModel> model_;
  SaveAction save_;
  QLabel* title_;
  QPushButton* previous_;
  QLabel* position_;
  QPushButton* next_;
  QPushButton* saveButton_;
  QPushButton* openExternal_;
  QStackedWidget* viewer_;
  QWidget* preparing_;
  // The PDF, the picture or the failure text with "Try Again".
  FilePreviewPane* pane_;
  QWidget* empty_;
  QUrl shownFile_;
};

}  // namespace pimo::ui
