/*
 * Edits a message body as rich text and passes it to the model in two steps: the plain text at
 * each change, the costlier HTML once typing pauses or flush is called. load goes the other way,
 * from model to document, with loading_ set so that changed() does not send the text back. Images
 * are drawn only from resources added to the document or from "data:" addresses; load and paste
 * both remove the rest through dropForeignImages. images_ holds the pictures inserted here under
 * made-up names, which exportHTML swaps for data URLs.
 */
#include "PimoMac/views/RichTextComposerView.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>

#include <algorithm>
#include <utility>
#include <vector>

#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/RichTextEditingContext.h"
#include "PimoMac/views/RichTextHTMLExport.h"

namespace pimo::ui {

namespace composer_body {

// Draws the body's images from the document's resources alone. The
// toolkit's own image handler reads an image it cannot find among them
// straight from its name as a path, which would let a draft's
// <img src="/home/..."> open files.
class ResourceImageHandler : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  // A width or height of zero or less counts as not given and is worked out from the picture's
  // proportions: a format width of 200 on an 800 by 400 picture gives 200 by 100. Both given are
  // used as they are, without looking up the picture.
  QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
    const QTextImageFormat image = format.toImageFormat();
    QSizeF size(image.width(), image.height());
    if (size.width() > 0 && size.height() > 0) return size;
    const QImage found = imageOf(document, image);
    // Also keeps a missing picture, whose sides are 0, out of the divisions below.
    if (found.isNull()) return {};
    if (size.width() > 0) return {size.width(), found.height() * size.width() / found.width()};
    if (size.height() > 0) return {found.width() * size.height() / found.height(), size.height()};
    return found.size();
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                  const QTextFormat& format) override {
    const QImage found = imageOf(document, format.toImageFormat());
    if (!found.isNull()) painter->drawImage(rect, found);
  }

 private:
  // resource() looks among the added resources first and then asks the document's loadResource. A
  // result that holds no image becomes a null QImage, which both callers check for.
  static QImage imageOf(QTextDocument* document, const QTextImageFormat& format) {
    return qvariant_cast<QImage>(document->resource(QTextDocument::ImageResource, QUrl(format.name())));
  }
};

}  // namespace composer_body

namespace {

bool isDataImage(const QString& name) { return name.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive); }

// A body document that fetches nothing: "data:" images are decoded, every
// other source (files, web addresses, relative places, style sheets) gives
// nothing. The editor's own images are resources added to the document.
class ComposerBodyDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  // For "data:image/png;base64,..." the first 11 characters match "data:image/", the comma is at
  // 21 and the part before it ends in ";base64", so what follows is decoded. A data URL without
  // base64, or with bytes that are no readable image, gives an empty result.
  QVariant loadResource(int type, const QUrl& name) override {
    if (type != QTextDocument::ImageResource) return {};
    // QUrl may have percent-encoded characters of the data, so they are turned back before the
    // text is examined.
    const QByteArray encoded = QByteArray::fromPercentEncoding(name.toEncoded());
    if (!isDataImage(QString::fromLatin1(encoded.left(11)))) return {};
    const qsizetype comma = encoded.indexOf(',');
    if (comma < 0 || !encoded.left(comma).endsWith(";base64")) return {};
    QImage image;
    if (!image.loadFromData(QByteArray::fromBase64(encoded.mid(comma + 1)))) return {};
    return image;
  }
};

QString pngDataURL(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

}  // namespace

RichTextComposerView::RichTextComposerView(RichTextEditingContext* context, ComposerModel* model, QWidget* parent)
    : QTextEdit(parent), context_(context), model_(model) {
  // Must come first: the image handler, the default font, the margin and the change signal below
  // all belong to the document that is set at that moment.
  setDocument(new ComposerBodyDocument(this));
  document()->documentLayout()->registerHandler(QTextFormat::ImageObject, new composer_body::ResourceImageHandler(document()));
  setObjectName(QStringLiteral("composer.body"));
  setAcceptRichText(true);
  setUndoRedoEnabled(true);
  setTabChangesFocus(true);
  setFrameShape(QFrame::NoFrame);
  setFont(PimoTypography::body());
  document()->setDefaultFont(PimoTypography::body());
  document()->setDocumentMargin(12);
  setMinimumHeight(300);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(document(), &QTextDocument::contentsChanged, this, &RichTextComposerView::changed);
  if (context_) context_->setEditor(this);
  // Without a model the editor still works, but nothing is loaded or published.
  if (!model) return;
  load(model->bodyHTML(), model->body());
  if (context_) model->setRichBodyEditing(context_, context_);
  auto body = [model] { return std::pair(model->body(), model->bodyHTML()); };
  // A body typed here comes back through the binding with the same plain text and is skipped.
  // While the editor has the focus, no outside body replaces what is being typed.
  auto apply = [this](const std::pair<QString, QString>& value) {
    if (hasFocus() || toPlainText() == value.first) return;
    load(value.second, value.first);
  };
  bindView(this, body, apply);
}

RichTextComposerView::~RichTextComposerView() {
  // What the person typed last reaches the composer before the window goes.
  flush();
  // flush returns early when no HTML is waiting, so the pause is cancelled here in any case.
  pause_.cancel();
}

void RichTextComposerView::load(const QString& html, const QString& text) {
  loading_ = true;
  pause_.cancel();
  // An export still waiting belonged to the text now being replaced.
  htmlPending_ = false;
  bool loaded = false;
  if (!html.isEmpty()) {
    document()->setHtml(html);
    dropForeignImages();
    // HTML that is empty once its foreign images are gone, such as a lone picture with a file
    // path, falls back to the plain text.
    loaded = !document()->isEmpty();
  }
  if (!loaded) {
    document()->setPlainText(text);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextCharFormat font;
    font.setFont(PimoTypography::body());
    all.mergeCharFormat(font);
  }
  // Undo must not lead back to the previous body or to images that were just dropped.
  document()->clearUndoRedoStacks();
  loading_ = false;
}

bool RichTextComposerView::isOwnImage(const QString& name) const { return images_.contains(name); }

// Collects the positions first, since removing text would upset the walk over the blocks, and then
// deletes from the back so that earlier positions stay right. Equal images side by side can share
// one fragment: one of length 3 at position 5 yields 5, 6 and 7, removed as 7, 6, 5.
void RichTextComposerView::dropForeignImages() {
  std::vector<int> foreign;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (!format.isImageFormat()) continue;
      const QString name = format.toImageFormat().name();
      if (isDataImage(name) || isOwnImage(name)) continue;
      for (int i = 0; i < fragment.length(); ++i) foreign.push_back(fragment.position() + i);
    }
  }
  if (foreign.empty()) return;
  QTextCursor cursor(document());
  // Makes the removals one undo step with a single change signal.
  cursor.beginEditBlock();
  for (auto it = foreign.rbegin(); it != foreign.rend(); ++it) {
    cursor.setPosition(*it);
    cursor.setPosition(*it + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  cursor.endEditBlock();
}

// Each change cancels the running pause and starts a new one, so a burst of typing leads to one
// HTML export, while the plain text in the model is current throughout.
void RichTextComposerView::changed() {
  if (loading_ || !model_) return;
  if (context_) context_->setEditor(this);
  model_->setBody(toPlainText());
  htmlPending_ = true;
  pause_.cancel();
  Task<void> pause = publishAfterPause();
  pause_ = pause.handle();
}

Task<void> RichTextComposerView::publishAfterPause() {
  const CancellationToken token = co_await currentTaskToken();
  // A sleep that returns false ends the task without an export.
  if (!model_ || !co_await model_->clock().sleepFor(kPublishPause, token)) co_return;
  flush();
}

// A name that is not in images_, such as a "data:" address from loaded HTML, passes through
// unchanged.
QString RichTextComposerView::exportHTML() {
  // The document's own images leave as data URLs, each encoded once.
  auto source = [this](const QString& name) {
    auto it = images_.find(name);
    if (it == images_.end()) return name;
    if (it->dataURL.isEmpty()) it->dataURL = pngDataURL(it->image);
    return it->dataURL;
  };
  return richTextHTMLDocument(*document(), source);
}

void RichTextComposerView::flush() {
  if (!htmlPending_ || !model_) return;
  // Cleared before the model is called, so that a flush caused by that call finds nothing to do.
  htmlPending_ = false;
  pause_.cancel();
  model_->setBodyHTML(exportHTML());
}

// The character count includes the document's closing paragraph mark, hence the 1 taken off. For
// "Hello" the end is 5, so start 3 with length 10 is cut to 3 to 5 and replaces "lo"; a length of
// 0 just inserts.
void RichTextComposerView::replacePlainRange(qsizetype start, qsizetype length, const QString& text) {
  // A document position is an index of its plain text: a paragraph break
  // and an image are one character each there too.
  const int end = static_cast<int>(document()->characterCount()) - 1;
  const int from = std::clamp(static_cast<int>(start), 0, end);
  QTextCursor cursor(document());
  cursor.setPosition(from);
  cursor.setPosition(std::clamp(static_cast<int>(start + length), from, end), QTextCursor::KeepAnchor);
  // New text (a signature) is set in the body font, not in the bold or
  // the link that ends before it.
  QTextCharFormat plain;
  plain.setFont(PimoTypography::body());
  cursor.insertText(text, plain);
  // The edit has already run changed(), which marked the HTML as waiting; this publishes it
  // without the pause.
  flush();
}

void RichTextComposerView::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  if (context_) context_->setEditor(this);
}

// Writes markers as ordinary text, not as a list format, and replaces a marker that is already
// there, so changing from bullets to numbers does not pile them up. "  3) eggs" matches 5
// characters and becomes "• eggs", or "1. eggs" as the first of a numbered run. "-5" is left
// whole, since a marker needs white space after it. Empty paragraphs get a marker and count too.
void RichTextComposerView::transformSelectedParagraphs(bool numbered) {
  static const QRegularExpression marker(QStringLiteral("^\\s*(?:[-•*]|\\d+[.)])\\s+"));
  const QTextCursor selection = textCursor();
  const QTextBlock first = document()->findBlock(selection.selectionStart());
  const QTextBlock last = document()->findBlock(selection.selectionEnd());
  QTextCursor edit(document());
  edit.beginEditBlock();
  int k = 0;
  for (QTextBlock block = first; block.isValid(); block = block.next(), ++k) {
    const QRegularExpressionMatch match = marker.match(block.text());
    const int length = match.hasMatch() ? static_cast<int>(match.capturedLength()) : 0;
    edit.setPosition(block.position());
    edit.setPosition(block.position() + length, QTextCursor::KeepAnchor);
    edit.insertText(numbered ? QString::number(k + 1) + QStringLiteral(". ") : QStringLiteral("• "));
    // Tested after the edit, so that the last paragraph, or the only one, is changed as well.
    if (block == last) break;
  }
  edit.endEditBlock();
}

bool RichTextComposerView::insertImage(const QString& path) {
  QImage image;
  if (!image.load(path)) return false;
  return insertImage(image);
}

bool RichTextComposerView::insertImage(const QImage& image) {
  if (image.isNull()) return false;
  // The counter gives each picture its own name, even when the same one is inserted twice.
  const QString name = QStringLiteral("pimo-image:%1").arg(++imageCount_);
  // Both entries are needed before the image enters the text: dropForeignImages removes names that
  // images_ lacks, and the handler draws from the resource.
  images_.insert(name, {image, {}});
  document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat format;
  format.setName(name);
  if (image.width() > kMaximumImageWidth) {
    format.setWidth(kMaximumImageWidth);
    // Only the shown size shrinks; the full picture stays in images_ and is what gets exported.
    // One twice as wide as the limit is shown at half its height. The minimum of 1 keeps a very
    // flat picture from a height near 0.
    format.setHeight(std::max(1.0, image.height() * double(kMaximumImageWidth) / image.width()));
  } else {
    format.setWidth(image.width());
    format.setHeight(image.height());
  }
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.insertImage(format);
  // Starts a new paragraph, so that typing goes on below the picture.
  cursor.insertText(QStringLiteral("\n"));
  cursor.endEditBlock();
  setTextCursor(cursor);
  return true;
}

// Returns false and changes nothing without a selection or when the text gives no usable address.
// Merging the format keeps bold and other styles of the selected text.
bool RichTextComposerView::applyLink(const QString& text) {
  QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return false;
  const std::optional<QUrl> url = normalizedLinkURL(text);
  if (!url) return false;
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(url->toString(QUrl::FullyEncoded));
  link.setFontUnderline(true);
  link.setForeground(PimoPalette::accent().color());
  cursor.mergeCharFormat(link);
  return true;
}

bool RichTextComposerView::canInsertFromMimeData(const QMimeData* source) const {
  return source && (source->hasImage() || QTextEdit::canInsertFromMimeData(source));
}

void RichTextComposerView::insertFromMimeData(const QMimeData* source) {
  if (!source) return;
  // Comes before the HTML test, so a clipboard that offers both gives the picture itself.
  if (source->hasImage()) {
    insertImage(qvariant_cast<QImage>(source->imageData()));
    return;
  }
  if (source->hasHtml()) {
    // Read against this document, so its images load only as "data:".
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(source->html(), document());
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.insertFragment(fragment);
    // Inside the same edit block, so one undo takes back the whole paste, and the change signal
    // comes only after foreign images are gone. Pictures copied within this editor keep their
    // known names and stay.
    dropForeignImages();
    cursor.endEditBlock();
    return;
  }
  QTextEdit::insertFromMimeData(source);
}

}  // namespace pimo::ui

#include "RichTextComposerView.moc"

#include "moc_RichTextComposerView.cpp"
