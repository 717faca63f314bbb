// The application's own preview of one invoice original: a window-modal
// dialog over the main window titled by the file's name, with "Open in
// Default App" and "Done" (Escape), showing a PDF, a picture scaled to
// fit, an XML file as read-only plain text, and any other file as the
// failure text.
//
//   auto* window = new InvoicePreviewWindow(mainWindow);
//   window->showFile(QUrl::fromLocalFile(copy));
//
// It lives in the mail web module with Qt PDF (views/MailWebModule.h); the
// rest of the program opens it through InvoicePreviewWindowSync.h. GUI
// thread only.
#pragma once

#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

class QLabel;

namespace pimo::ui {

class FilePreviewPane;

class InvoicePreviewWindow : public QDialog {
  Q_OBJECT
 public:
  explicit InvoicePreviewWindow(QWidget* parent = nullptr);
  // Replaces the shown file.
  void showFile(const QUrl& file);
  QUrl shownFile() const { return file_; }
  FilePreviewPane* pane() const { return pane_; }

 private:
  QLabel* title_;
  FilePreviewPane* pane_;
  QUrl file_;
};

}  // namespace pimo::ui
