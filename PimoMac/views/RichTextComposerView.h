// The message body of a composer window: a rich-text editor bound to the
// composer's `body` (published on every change) and `bodyHTML` (published
// after a 300 ms pause, and at once whenever the composer saves; see
// ComposerModel::setRichBodyEditing).
//
//   auto* body = new RichTextComposerView(&context, model.get(), this);
//
// The editor reads nothing from outside: an image of a loaded draft is shown
// only when it is a "data:" image; one that points to a file, a web address
// or a relative place loads nothing and leaves the body. Inserted images are
// the document's own resources and leave as "data:image/png;base64," URLs,
// each encoded once. Outside changes of the body are loaded only while the
// editor has no focus. GUI thread only.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QTextEdit>

#include <chrono>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

class ComposerModel;
class RichTextEditingContext;

class RichTextComposerView : public QTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMaximumImageWidth = 640;
  static constexpr std::chrono::milliseconds kPublishPause{300};

  RichTextComposerView(RichTextEditingContext* context, ComposerModel* model, QWidget* parent = nullptr);
  ~RichTextComposerView() override;

  // Replaces the content: the HTML when it is not empty, else the text.
  void load(const QString& html, const QString& text);
  // The document as the composer stores it.
  QString exportHTML();
  // Publishes the HTML now when it waits for its pause.
  void flush();
  bool hasPendingHTML() const { return htmlPending_; }

  // Replaces length characters at start (positions of the plain text) by
  // text, keeping the formatting around them; publishes both bodies.
  void replacePlainRange(qsizetype start, qsizetype length, const QString& text);

  void transformSelectedParagraphs(bool numbered);
  bool insertImage(const QString& path);
  bool insertImage(const QImage& image);
  bool applyLink(const QString& text);

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  struct InsertedImage {
    QImage image;
    QString dataURL;  // made on first export
  };
  void changed();
  Task<void> publishAfterPause();
  void dropForeignImages();
  bool isOwnImage(const QString& name) const;

  QPointer<RichTextEditingContext> context_;
  QPointer<ComposerModel> model_;
  TaskHandle pause_;
  QHash<QString, InsertedImage> images_;
  int imageCount_ = 0;
  bool loading_ = false;
  bool htmlPending_ = false;
};

}  // namespace pimo::ui
