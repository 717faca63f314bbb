// The viewer of one local file that the preview windows share: a PDF
// through Qt PDF (every page, fitted to the width), a picture decoded under
// Qt's allocation limit and scaled to fit, a text file as read-only plain
// text (never parsed: no markup, no entities, nothing loaded), or a failure
// text. The caller says how to read the file.
//
//   auto* pane = new FilePreviewPane(QStringLiteral("invoicePreview"));
//   pane->showPDF(path);           // false, and the failure text, when it does not decode
//   pane->shownKind();             // FilePreviewPane::Kind::pdf
//
// Files come from mail: nothing in one can take the pane down. GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QStackedWidget>

class QLabel;
class QMovie;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QVBoxLayout;

namespace pimo::ui {

class FilePreviewPane : public QStackedWidget {
  Q_OBJECT
 public:
  enum class Kind { empty, pdf, image, text, failed };
  // The most of a text file shown (the rest is left out).
  static constexpr qint64 kMaxTextBytes = 4 * 1024 * 1024;

  // Its object name and its pages' begin with namePrefix and "." ("….pane",
  // "….pdf", "….image", "….text", "….failure").
  explicit FilePreviewPane(const QString& namePrefix, QWidget* parent = nullptr);
  ~FilePreviewPane() override;

  bool showPDF(const QString& path, const QString& failureText);
  // Animated pictures play.
  bool showPicture(const QString& path, const QString& failureText);
  bool showPlainText(const QString& path, const QString& failureText);
  void showFailure(const QString& text);
  void showEmpty();

  Kind shownKind() const;
  QLabel* failureLabel() const { return failure_; }
  // Where a caller adds the buttons of the failure text.
  QVBoxLayout* failureLayout() const { return failureLayout_; }
  QPdfDocument* pdfDocument() const { return pdf_; }
  QPlainTextEdit* textView() const { return text_; }
  QLabel* imageLabel() const { return image_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void resetPicture();
  void fitImage();

  QWidget* failed_;
  QLabel* failure_;
  QVBoxLayout* failureLayout_;
  QPdfView* pdfView_;
  QPdfDocument* pdf_;
  QLabel* image_;
  QPlainTextEdit* text_;
  QWidget* empty_;
  QMovie* movie_ = nullptr;
  QImage picture_;
};

}  // namespace pimo::ui
