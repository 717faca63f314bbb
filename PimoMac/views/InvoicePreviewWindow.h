// The application's own preview of one invoice original: a window-modal
// dialog over the main window titled by the file's name, with "Open in
// Default App" and "Done" (Escape), showing a PDF, a picture scaled to
// fit, an XML file as read-only plain text, and any other file as the
// failure text.
//
//   syncInvoicePreviewWindow(window_, this, previewURL(), [this] { setPreviewURL(std::nullopt); });
//
// The owner keeps the shown file in its own state: a file there opens the
// window (or replaces the file it shows), closing the window clears it.
// GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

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

// Opens, updates or closes the owner's preview window to follow its state;
// `cleared` runs when the person closes the window.
void syncInvoicePreviewWindow(QPointer<InvoicePreviewWindow>& window, QWidget* owner, const std::optional<QUrl>& file,
                              std::function<void()> cleared);

}  // namespace pimo::ui
