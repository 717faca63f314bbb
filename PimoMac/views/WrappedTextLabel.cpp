#include "PimoMac/views/WrappedTextLabel.h"

#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtCore/QtMath>
#include <QtGui/QFontMetrics>
#include <QtGui/QPixmap>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>
#include <QtWidgets/QStyleOption>

#include <algorithm>

namespace pimo::ui {

namespace {
constexpr std::size_t kRemembered = 4;
// From this length on a wrapped text is many lines at any width the pane
// gives it, so QLabel's narrowing of short texts in its hint never applies.
constexpr qsizetype kLongText = 2000;
}

WrappedTextLabel::WrappedTextLabel(const QString& text, const PimoColor& token, const QFont& font, QWidget* parent)
    : TokenLabel(text, token, font, parent), token_(&token) {
  setWordWrap(true);
}

WrappedTextLabel::~WrappedTextLabel() = default;

void WrappedTextLabel::takeInCurrentText() const {
  // QLabel's setters are not virtual: what the sizes depend on besides the
  // font and style (changeEvent) is compared here.
  const QString shown = text();
  if (shown == measuredText_ && contentsMargins() == measuredMargins_ && indent() == measuredIndent_ &&
      margin() == measuredMargin_ && textInteractionFlags() == measuredFlags_)
    return;
  if (shown != measuredText_) measure_.reset();
  measuredText_ = shown;
  measuredMargins_ = contentsMargins();
  measuredIndent_ = indent();
  measuredMargin_ = margin();
  measuredFlags_ = textInteractionFlags();
  heights_.clear();
  minimum_.reset();
}

bool WrappedTextLabel::measuresItself() const {
  // QLabel lays a plain text out in a document only when it can be
  // selected or edited; without a frame, margin or indent it adds nothing
  // around that document's size.
  const bool hasDocument =
      textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable);
  return hasDocument && takesOwnHints() && frameWidth() == 0 && margin() == 0 && indent() <= 0;
}

int WrappedTextLabel::measuredHeight(int width) const {
  if (!measure_) {
    // As QLabel's own: the label's font, its alignment, wrapped at words,
    // no margin around the text.
    measure_ = std::make_unique<QTextDocument>();
    measure_->setUndoRedoEnabled(false);
    measure_->setDefaultFont(font());
    measure_->setPlainText(measuredText_);
    QTextOption option = measure_->defaultTextOption();
    option.setAlignment(Qt::Alignment(QFlag(int(alignment()) | Qt::TextWordWrap)));
    option.setWrapMode(QTextOption::WordWrap);
    measure_->setDefaultTextOption(option);
    measure_->setDocumentMargin(0);
  }
  const QMargins m = contentsMargins();
  measure_->setTextWidth(std::max(width - m.left() - m.right(), 0));
  const int height = qCeil(measure_->size().height()) + m.top() + m.bottom();
  return std::max(height, minimumHeight());
}

bool WrappedTextLabel::takesOwnHints() const {
  return wordWrap() && textFormat() == Qt::PlainText && text().size() >= kLongText && pixmap().isNull();
}

int WrappedTextLabel::heightForWidth(int width) const {
  if (!wordWrap() || textFormat() != Qt::PlainText) return TokenLabel::heightForWidth(width);
  takeInCurrentText();
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
  const int height = measuresItself() ? measuredHeight(width) : TokenLabel::heightForWidth(width);
  if (heights_.size() >= kRemembered) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

QSize WrappedTextLabel::sizeHint() const {
  if (!takesOwnHints()) return TokenLabel::sizeHint();
  ensurePolished();
  takeInCurrentText();
  const int width = std::min(fontMetrics().averageCharWidth() * 80, maximumWidth());
  // On its own the label is as high as its text at the hint's width. In a
  // layout its height comes from heightForWidth at the width the layout
  // gives, and the layout asks for the hint before that: there the hint is
  // as high as the text measured at the label's width (else at the width
  // asked last; before any, estimated from the text's length), instead of
  // laying the text out at a width the label never keeps.
  if (!parentWidget() || !parentWidget()->layout()) return QSize(width, heightForWidth(width));
  for (const auto& [w, h] : heights_)
    if (w == this->width()) return QSize(width, h);
  if (!heights_.empty()) return QSize(width, heights_.back().second);
  return QSize(width, estimatedHeight(width));
}

int WrappedTextLabel::estimatedHeight(int width) const {
  const QFontMetrics metrics = fontMetrics();
  const QMargins m = contentsMargins();
  const int room = std::max(width - m.left() - m.right(), 1);
  const int perLine = std::max(room / std::max(metrics.averageCharWidth(), 1), 1);
  const QString shown = text();
  qsizetype lines = 0;
  qsizetype start = 0;
  while (start <= shown.size()) {
    qsizetype end = shown.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = shown.size();
    lines += std::max<qsizetype>(1, (end - start + perLine - 1) / perLine);
    start = end + 1;
  }
  return std::max(static_cast<int>(lines) * metrics.lineSpacing() + m.top() + m.bottom(), minimumHeight());
}

QSize WrappedTextLabel::minimumSizeHint() const {
  if (!takesOwnHints()) return TokenLabel::minimumSizeHint();
  ensurePolished();
  takeInCurrentText();
  if (minimum_) return *minimum_;
  const QFontMetrics metrics = fontMetrics();
  const QString shown = text();
  // The label breaks a word longer than its line anywhere, so the minimum
  // is its widest word up to 15 average characters (about what QLabel
  // gives), each distinct word measured once.
  const int cap = metrics.averageCharWidth() * 15;
  QSet<QStringView> seen;
  int widest = 0;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= shown.size() && widest < cap; ++i) {
    const bool space = i == shown.size() || shown.at(i).isSpace();
    if (!space && start < 0) start = i;
    if (!space || start < 0) continue;
    const QStringView word = QStringView(shown).mid(start, i - start);
    start = -1;
    if (seen.contains(word)) continue;
    seen.insert(word);
    widest = std::max(widest, metrics.horizontalAdvance(word.toString()));
  }
  const QMargins m = contentsMargins();
  const int frame = 2 * (frameWidth() + margin()) + std::max(indent(), 0);
  const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
  const QSize hint = sizeHint();
  minimum_ = QSize(std::min(std::min(widest, cap) + m.left() + m.right() + frame, hint.width()),
                   std::min(lines * metrics.lineSpacing() + m.top() + m.bottom() + frame, hint.height()));
  return *minimum_;
}

void WrappedTextLabel::paintEvent(QPaintEvent* event) {
  // The appearance changed (TokenLabel takes the new colour), a selection,
  // the focus's cursor: QLabel paints.
  if (!measuresItself() || palette().color(QPalette::WindowText) != token_->color() || hasFocus() ||
      hasSelectedText()) {
    TokenLabel::paintEvent(event);
    return;
  }
  takeInCurrentText();
  const QRect cr = contentsRect();
  (void)measuredHeight(width());  // the document at the label's width
  // As QLabel places its document: vertically aligned in the contents, and
  // drawn with the text in the label's foreground colour.
  const qreal rh = measure_->documentLayout()->documentSize().height();
  qreal yo = 0;
  if (alignment() & Qt::AlignVCenter)
    yo = std::max((cr.height() - rh) / 2, qreal(0));
  else if (alignment() & Qt::AlignBottom)
    yo = std::max(cr.height() - rh, qreal(0));
  const QRectF lr = QRectF(cr.x(), yo + cr.y(), cr.width(), cr.height()).toAlignedRect();
  QStyleOption option;
  option.initFrom(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = option.palette;
  if (foregroundRole() != QPalette::Text && isEnabled())
    context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));
  QPainter painter(this);
  painter.translate(lr.topLeft());
  painter.setClipRect(lr.translated(-lr.x(), -lr.y()));
  painter.save();
  measure_->documentLayout()->draw(&painter, context);
  painter.restore();
}

void WrappedTextLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    heights_.clear();
    minimum_.reset();
    measure_.reset();
  }
  TokenLabel::changeEvent(event);
}

}  // namespace pimo::ui
