/*
 * Keeps five pages in one stack and raises one at a time. Each function that loads a file first
 * drops the previous picture or movie, then raises its own page only once loading has worked; a
 * failed load ends in showFailure and returns false. The current page is the only record of the
 * state, which shownKind reads back. picture_ and movie_ are never both set.
 */
#include "PimoMac/views/FilePreviewPane.h"

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>
#include <QtGui/QImageReader>
#include <QtGui/QMovie>
#include <QtPdf/QPdfDocument>
#include <QtPdfWidgets/QPdfView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace pimo::ui {

FilePreviewPane::FilePreviewPane(const QString& namePrefix, QWidget* parent) : QStackedWidget(parent) {
  setObjectName(namePrefix + QStringLiteral(".pane"));
  failed_ = new QWidget();
  failureLayout_ = new QVBoxLayout(failed_);
  failureLayout_->setSpacing(12);
  failureLayout_->addStretch(1);
  failure_ = new QLabel();
  failure_->setObjectName(namePrefix + QStringLiteral(".failure"));
  failure_->setTextFormat(Qt::PlainText);
  failure_->setWordWrap(true);
  failure_->setAlignment(Qt::AlignCenter);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  failureLayout_->addWidget(failure_, 0, Qt::AlignHCenter);
  failureLayout_->addStretch(1);
  pdf_ = new QPdfDocument(this);
  pdfView_ = new QPdfView();
  pdfView_->setObjectName(namePrefix + QStringLiteral(".pdf"));
  pdfView_->setDocument(pdf_);
  pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
  pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  image_ = new QLabel();
  image_->setObjectName(namePrefix + QStringLiteral(".image"));
  image_->setAlignment(Qt::AlignCenter);
  // An explicit minimum replaces the one the label takes from its pixmap, so the pane can shrink
  // below the picture on show and fitImage can then scale it down.
  image_->setMinimumSize(1, 1);
  text_ = new QPlainTextEdit();
  text_->setObjectName(namePrefix + QStringLiteral(".text"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  empty_ = new QWidget();
  // addWidget makes the stack the parent of the pages, which were made without one.
  for (QWidget* page : {failed_, static_cast<QWidget*>(pdfView_), static_cast<QWidget*>(image_),
                        static_cast<QWidget*>(text_), empty_})
    addWidget(page);
  // A stack starts on the first page added, here the failure page, so the empty page has to be
  // chosen.
  setCurrentWidget(empty_);
}

FilePreviewPane::~FilePreviewPane() = default;

FilePreviewPane::Kind FilePreviewPane::shownKind() const {
  QWidget* current = currentWidget();
  if (current == failed_) return Kind::failed;
  if (current == pdfView_) return Kind::pdf;
  if (current == image_) return Kind::image;
  if (current == text_) return Kind::text;
  return Kind::empty;
}

// The movie's parent is the pane, so without the delete each animation would live as long as the
// pane. The label lets go of it first.
void FilePreviewPane::resetPicture() {
  if (movie_) {
    movie_->stop();
    image_->setMovie(nullptr);
    delete movie_;
    movie_ = nullptr;
  }
  picture_ = QImage();
  image_->clear();
}

void FilePreviewPane::showFailure(const QString& text) {
  resetPicture();
  pdf_->close();
  failure_->setText(text);
  setCurrentWidget(failed_);
}

void FilePreviewPane::showEmpty() {
  resetPicture();
  pdf_->close();
  text_->clear();
  setCurrentWidget(empty_);
}

bool FilePreviewPane::showPDF(const QString& path, const QString& failureText) {
  resetPicture();
  text_->clear();
  // A document that opens but has no pages counts as a failure too.
  if (pdf_->load(path) != QPdfDocument::Error::None || pdf_->pageCount() < 1) {
    showFailure(failureText);
    return false;
  }
  setCurrentWidget(pdfView_);
  return true;
}

bool FilePreviewPane::showPicture(const QString& path, const QString& failureText) {
  resetPicture();
  pdf_->close();
  text_->clear();
  QImageReader reader(path);
  // Turns the picture as its orientation metadata says.
  reader.setAutoTransform(true);
  // A count of 0 means the format cannot tell, so it is tried as a movie too. An animation format
  // with exactly one frame is read as a still, which fitImage can scale.
  if (reader.supportsAnimation() && reader.imageCount() != 1) {
    auto* movie = new QMovie(path, QByteArray(), this);
    if (movie->isValid()) {
      movie_ = movie;
      image_->setMovie(movie_);
      movie_->start();
      setCurrentWidget(image_);
      return true;
    }
    delete movie;
  }
  // QImageReader refuses pictures past the allocation limit.
  picture_ = reader.read();
  if (picture_.isNull()) {
    showFailure(failureText);
    return false;
  }
  setCurrentWidget(image_);
  fitImage();
  return true;
}

bool FilePreviewPane::showPlainText(const QString& path, const QString& failureText) {
  resetPicture();
  pdf_->close();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    showFailure(failureText);
    return false;
  }
  const QByteArray bytes = file.read(kMaxTextBytes);
  // The decoder is stateful: a character cut in two by the size limit is held back, not shown as a
  // replacement character.
  QStringDecoder decoder(QStringDecoder::Utf8);
  text_->setPlainText(decoder.decode(bytes));
  setCurrentWidget(text_);
  return true;
}

void FilePreviewPane::resizeEvent(QResizeEvent* event) {
  QStackedWidget::resizeEvent(event);
  fitImage();
}

// Scales from the full picture_, so a pane made larger again regains detail. In a 600 x 400 pane a
// 1200 x 600 picture becomes 600 x 300, while a 200 x 100 one keeps its size.
void FilePreviewPane::fitImage() {
  if (picture_.isNull() || movie_) return;
  const QSize room = size();
  const QImage scaled = picture_.width() > room.width() || picture_.height() > room.height()
                            ? picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : picture_;
  image_->setPixmap(QPixmap::fromImage(scaled));
}

}  // namespace pimo::ui

#include "moc_FilePreviewPane.cpp"
