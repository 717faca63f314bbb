/*
 * Paints a read-only message text with find matches filled in behind it. setText stores the text,
 * cuts it into rows and registers it with the find model; the model's matches and selection then
 * come back through a binding that refreshes the counts and asks for a repaint. paintEvent
 * replaces QTextEdit's own painting and looks up the matches for the exposed part. The widget has
 * no scroll bars and derives its height from its width, so the surrounding view does the
 * scrolling.
 */
#include "PimoMac/views/MailFindText.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include "PimoMac/support/BindView.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

constexpr const char* kFindProperty = "pimo.mailBodyFind";

// Both parts are read so that a repaint follows a new result list as well as a step to another
// match.
struct HighlightInputs {
  MailBodyFindMatches matches;
  std::optional<MailBodyFindMatch> current;
  bool operator==(const HighlightInputs&) const = default;
};

}  // namespace

void setMailBodyFind(QWidget* owner, MailBodyFindModel* model) {
  // A null model is still stored as a valid variant, so mailBodyFind stops at this widget and
  // returns null instead of going on to its ancestors.
  owner->setProperty(kFindProperty, QVariant::fromValue<QObject*>(model));
}

MailBodyFindModel* mailBodyFind(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (const QVariant v = w->property(kFindProperty); v.isValid())
      return qobject_cast<MailBodyFindModel*>(v.value<QObject*>());
  return nullptr;
}

MailFindText::MailFindText(QString text, QString bodyID, MailBodyFindModel& model, QWidget* parent)
    : QTextEdit(parent), bodyID_(std::move(bodyID)), model_(model) {
  setObjectName(QStringLiteral("mail.bodyFind.text.") + bodyID_);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMaximumWidth(kMaxWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setFont(appFontOfSize(15, QFont::Normal));
  document()->setDocumentMargin(0);
  // The text comes before the binding, so the body is registered with the model by the time
  // highlights are asked for.
  setText(text);
  bindView(
      this, [this] { return HighlightInputs{model_.matches(), model_.selectedMatch()}; },
      [this](const HighlightInputs&) { applyHighlights(); });
  // Colours follow the appearance.
  QPalette p = palette();
  p.setColor(QPalette::Text, PimoPalette::primaryText().color());
  setPalette(p);
}

void MailFindText::setText(const QString& text) {
  // A null text_ means that nothing was ever set. The text is stored as non-null even when empty,
  // so an empty first body still gets registered, while a second empty one returns early.
  const bool first = text_.isNull() && rows_.isEmpty();
  if (!first && text == text_) return;
  text_ = text.isNull() ? QStringLiteral("") : text;
  rows_ = MailBodyFindModel::chunks(text_);
  setPlainText(text_);
  // Five pixels between lines.
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextBlockFormat block;
  // setPlainText builds new blocks, so the line distance has to be merged in again after every
  // change of text.
  block.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
  all.mergeBlockFormat(block);
  // The model must have the new text before applyHighlights asks it for this body's span of
  // matches.
  model_.updateBody(bodyID_, text_);
  applyHighlights();
  updateGeometry();
}

void MailFindText::applyHighlights() {
  // The span is a start index and a count within the model's one list for every body. Just the
  // count is kept here; paintEvent asks for the span again.
  const auto [first, count] = model_.matchSpan(bodyID_);
  count_ = count;
  const auto current = model_.selectedMatch();
  current_ = current && current->bodyID == bodyID_ ? 1 : 0;
  viewport()->update();
}

void MailFindText::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect exposed = event->rect();
  painter.setClipRect(exposed);
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = exposed;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, PimoPalette::primaryText().color());
  // The exposed part's text positions, a line's slack on either side.
  const int from = std::max(0, document()->documentLayout()->hitTest(QPointF(0, exposed.top()), Qt::FuzzyHit) - 1);
  int to = document()->documentLayout()->hitTest(QPointF(exposed.width(), exposed.bottom()), Qt::FuzzyHit);
  // A failed hit test gives a negative position and is read as the end of the text. Otherwise one
  // character is added and the result is capped: a hit at 300 in a text of 500 gives 301.
  if (to < 0) to = static_cast<int>(text_.size());
  to = std::min<int>(static_cast<int>(text_.size()), to + 1);
  static const QColor yellow = [] {
    QColor c(Qt::yellow);
    c.setAlphaF(0.40);
    return c;
  }();
  static const QColor orange = [] {
    QColor c(0xFF, 0x95, 0x00);
    c.setAlphaF(0.55);
    return c;
  }();
  const auto current = model_.selectedMatch();
  const auto [first, count] = model_.matchSpan(bodyID_);
  const auto list = model_.matches();
  // The body's matches are in text order: skip those ending before the part.
  qsizetype lo = first, hi = first + count;
  // A binary search for the first match that ends after `from`. With from = 100 and matches of
  // length 3 at 40, 96, 98 and 150, the middle index 2 ends at 101 and is kept, index 1 ends at 99
  // and is skipped, so lo stops at 2.
  while (lo < hi) {
    const qsizetype mid = (lo + hi) / 2;
    if (list[mid].location + list[mid].length <= from) lo = mid + 1;
    else hi = mid;
  }
  // Highlights are filled behind the text, line by line: as format ranges
  // they would make the layout shape every line again at each paint.
  const qsizetype size = text_.size();
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  // Fills a range in pieces, one per visual line, and gives up where the layout has no block or
  // line for a position.
  auto fill = [&](qsizetype start, qsizetype end, const QColor& colour) {
    while (start < end) {
      const QTextBlock block = document()->findBlock(static_cast<int>(start));
      if (!block.isValid() || !block.layout()) return;
      const QPointF origin = layout->blockBoundingRect(block).topLeft();
      const int inBlock = static_cast<int>(start - block.position());
      const QTextLine line = block.layout()->lineForTextPosition(inBlock);
      if (!line.isValid()) return;
      const int lineEnd = line.textStart() + line.textLength();
      // Where `start` is on a block's separator, stop equals start and the loop has to jump on.
      // For a block at 10 with 20 characters, a match from 25 to 35 fills 25 to 30, then goes from
      // 30 to 31, where the next block begins.
      const qsizetype stop = std::min<qsizetype>(end, block.position() + lineEnd);
      const qreal x1 = line.cursorToX(inBlock);
      const qreal x2 = line.cursorToX(static_cast<int>(stop - block.position()));
      // In right-to-left text the end lies left of the start, hence the smaller x and the absolute
      // width.
      painter.fillRect(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()),
                       colour);
      // The rest on the next line (or in the next block).
      start = stop > start ? stop : block.position() + block.length();
    }
  };
  // The list is in text order, so the loop can end at the first match that starts beyond the
  // exposed part.
  for (qsizetype i = lo; i < first + count && list[i].location <= to; ++i) {
    const MailBodyFindMatch& match = list[i];
    const qsizetype start = std::max<qsizetype>(0, match.location);
    const qsizetype end = std::min(size, match.location + match.length);
    if (end <= start) continue;  // a range outside the shown text
    fill(start, end, current && *current == match ? orange : yellow);
  }
  // The person's own selection over the highlights.
  if (textCursor().hasSelection()) {
    // QTextEdit's own paintEvent is not called, so the selection has to be handed to the layout
    // explicitly or it would not be seen.
    QAbstractTextDocumentLayout::Selection own;
    own.cursor = textCursor();
    own.format.setBackground(palette().brush(QPalette::Highlight));
    own.format.setForeground(palette().brush(QPalette::HighlightedText));
    context.selections.push_back(own);
  }
  // The text is drawn last so that it lies over the fills.
  document()->documentLayout()->draw(&painter, context);
}

// Gives nullopt for a name that is none of this body's rows. cursorRect is in viewport
// coordinates, so the viewport's offset is added to reach the widget's own.
std::optional<int> MailFindText::rowTop(const QString& rowID) const {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (MailBodyFindModel::rowID(bodyID_, i) != rowID) continue;
    QTextCursor at(document());
    at.setPosition(static_cast<int>(rows_[i].location));
    return cursorRect(at).top() + viewport()->y();
  }
  return std::nullopt;
}

int MailFindText::heightForWidth(int width) const {
  // The document keeps the width asked last: putting the old one back would
  // make the next paint lay the whole text out again.
  QTextDocument* doc = document();
  // Beyond kMaxWidth the text gets no wider: asked for 1000, it is laid out at 760 and that height
  // is returned.
  const qreal target = std::min(width, kMaxWidth);
  if (doc->textWidth() != target) doc->setTextWidth(target);
  return static_cast<int>(std::ceil(doc->size().height()));
}

QSize MailFindText::sizeHint() const {
  // The floor of 200 keeps a widget that has no real width yet from reporting the huge height of a
  // very narrow column.
  const int w = std::min(kMaxWidth, std::max(width(), 200));
  return {w, heightForWidth(w)};
}

QSize MailFindText::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 200))}; }

void MailFindText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  const int h = heightForWidth(width());
  // The height is set just when it differs. Setting it can cause another resize, and this test
  // ends that cycle once the height fits.
  if (h != height()) setMinimumHeight(h);
}

}  // namespace pimo::ui

#include "moc_MailFindText.cpp"
