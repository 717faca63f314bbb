// What the composer window's commands do to the message body: list
// formatting, inline images and links, and the flush that publishes what
// the editor has not yet handed to the composer. The context points to the
// body editor weakly; without one every operation leaves the text alone and
// those with a result answer false.
//
//   RichTextEditingContext context;            // one per composer window
//   new RichTextComposerView(&context, model, this);
//   context.transformSelectedParagraphs(true);  // "1. ", "2. ", ...
//   context.flush();                            // before the composer reads bodyHTML
//
// The editor installs its context in its composer (setRichBodyEditing).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

#include "PimoMac/composer/ComposerModel.h"

namespace pimo::ui {

class RichTextComposerView;

// A link typed by a person as a URL, or none. Trimmed; a text without a
// scheme is read again as "https://" and the text ("example.com" gives
// "https://example.com"), a bare address as "mailto:" and the address. Only
// http and https with a host and mailto with one valid address pass; white
// space or control characters inside the text, and every other scheme
// (javascript:, file:, data:, ftp:), give none.
std::optional<QUrl> normalizedLinkURL(const QString& text);

// The composer reaches its window's body editor through the context (as
// RichBodyEditing), so a save never carries stale HTML and a change of the
// sending identity keeps a formatted body's formatting.
class RichTextEditingContext : public QObject, public RichBodyEditing {
  Q_OBJECT
 public:
  explicit RichTextEditingContext(QObject* parent = nullptr) : QObject(parent) {}

  void setEditor(RichTextComposerView* editor) { editor_ = editor; }
  RichTextComposerView* editor() const { return editor_; }

  // Rewrites the paragraphs of the selection as a bulleted ("• ") or
  // numbered ("1. ", "2. ", ...) list, replacing a list marker they already
  // have; one undo step.
  void transformSelectedParagraphs(bool numbered);
  // Inserts the image of a file at the selection (640 px wide at most) and a
  // line break after it; false when it cannot be read.
  bool insertImage(const QString& path);
  // Links the selected text to the normalised URL; false without a
  // selection or with a link that does not normalise.
  bool applyLink(const QString& text);
  // Publishes the body's HTML now when it waits for its pause.
  void flush() override;
  bool hasEditor() const override { return !editor_.isNull(); }
  void replacePlainRange(qsizetype start, qsizetype length, const QString& text) override;

 private:
  QPointer<RichTextComposerView> editor_;
};

}  // namespace pimo::ui
