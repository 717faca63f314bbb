// A word-wrapped label for long texts (message bodies) whose height for a
// width is measured once for its text, font and margins. QLabel lays its
// whole text out again on every heightForWidth, and one layout pass of a
// column asks it several times (minimum, hint and geometry, at each level
// of the nesting); a selectable 8 KB body costs milliseconds each time.
//
//   auto* body = new WrappedTextLabel(text, PimoPalette::primaryText(), appFontOfSize(15, QFont::Normal));
//   body->setTextInteractionFlags(Qt::TextSelectableByMouse);
#pragma once

#include <QtCore/QMargins>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "PimoMac/views/PimoComponents.h"

class QTextDocument;

namespace pimo::ui {

class WrappedTextLabel : public TokenLabel {
 public:
  WrappedTextLabel(const QString& text, const PimoColor& token, const QFont& font, QWidget* parent = nullptr);
  ~WrappedTextLabel() override;
  // A long selectable text is measured in a document of its own, set up as
  // QLabel sets up the one it paints: QLabel measures in that one, laying
  // the text out again at the width it had before every measure, and once
  // more when it paints after a resize. So the text is laid out once per
  // width asked, and once where it is painted.
  int heightForWidth(int width) const override;
  // For a long text, hints that lay nothing out: QLabel's own lay the whole
  // text out three more times (at 80 characters, a word a line and
  // unbounded). The hint is 80 average characters wide (at most the
  // maximum width; QLabel gives the text's own width there, a little less)
  // and, on its own, as high as the text there; in a layout (which takes
  // the height for the width it gives, after asking for the hint) as high
  // as the text measured at the label's width, else at the width last
  // asked, before any estimated from the text's length. The minimum is the
  // widest word up to 15 average characters and the text's lines
  // unwrapped, at most the hint.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  // A long selectable text paints the document it was measured in, laid
  // out at the label's width already, as QLabel paints its own; QLabel's
  // own is laid out (three times: its text, its options and its width) only
  // when the text is selected, the label has the focus or the mouse or
  // keyboard work on it.
  void paintEvent(QPaintEvent* event) override;

 private:
  mutable QString measuredText_;
  mutable QMargins measuredMargins_;
  mutable int measuredIndent_ = -1;
  mutable int measuredMargin_ = 0;
  mutable std::vector<std::pair<int, int>> heights_;  // (width, height), the last few asked
  mutable std::optional<QSize> minimum_;
  mutable Qt::TextInteractionFlags measuredFlags_;
  mutable std::unique_ptr<QTextDocument> measure_;
  const PimoColor* token_;
  bool takesOwnHints() const;
  bool measuresItself() const;
  int measuredHeight(int width) const;
  int estimatedHeight(int width) const;
  void takeInCurrentText() const;
};

}  // namespace pimo::ui
