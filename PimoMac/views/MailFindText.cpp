#include "PimoMac/views/MailFindText.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include "PimoMac/support/BindView.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

constexpr const char* kFindProperty = "pimo.mailBodyFind";

struct HighlightInputs {
  MailBodyFindMatches matches;
  std::optional<MailBodyFindMatch> current;
  bool operator==(const HighlightInputs&) const = default;
};

}  // namespace

void setMailBodyFind(QWidget* owner, MailBodyFindModel* model) {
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
  const bool first = text_.isNull() && rows_.isEmpty();
  if (!first && text == text_) return;
  text_ = text.isNull() ? QStringLiteral("") : text;
  rows_ = MailBodyFindModel::chunks(text_);
  setPlainText(text_);
  // Five pixels between lines.
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextBlockFormat block;
  block.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
  all.mergeBlockFormat(block);
  model_.updateBody(bodyID_, text_);
  applyHighlights();
  updateGeometry();
}

void MailFindText::applyHighlights() {
  QList<ExtraSelection> selections;
  current_ = 0;
  const auto current = model_.selectedMatch();
  const QColor yellow = [] {
    QColor c(Qt::yellow);
    c.setAlphaF(0.40);
    return c;
  }();
  const QColor orange = [] {
    QColor c(0xFF, 0x95, 0x00);
    c.setAlphaF(0.55);
    return c;
  }();
  const qsizetype size = text_.size();
  for (const MailBodyFindMatch& match : model_.matches()) {
    if (match.bodyID != bodyID_) continue;
    const qsizetype start = std::max<qsizetype>(0, match.location);
    const qsizetype end = std::min(size, match.location + match.length);
    // A range outside the shown text is skipped.
    if (end <= start) continue;
    ExtraSelection selection;
    selection.cursor = QTextCursor(document());
    selection.cursor.setPosition(static_cast<int>(start));
    selection.cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    const bool isCurrent = current && *current == match;
    selection.format.setBackground(isCurrent ? orange : yellow);
    if (isCurrent) ++current_;
    selections.push_back(selection);
  }
  setExtraSelections(selections);
}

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
  QTextDocument* doc = document();
  const qreal old = doc->textWidth();
  doc->setTextWidth(std::min(width, kMaxWidth));
  const int h = static_cast<int>(std::ceil(doc->size().height()));
  doc->setTextWidth(old);
  return h;
}

QSize MailFindText::sizeHint() const {
  const int w = std::min(kMaxWidth, std::max(width(), 200));
  return {w, heightForWidth(w)};
}

QSize MailFindText::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 200))}; }

void MailFindText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  const int h = heightForWidth(width());
  if (h != height()) setMinimumHeight(h);
}

}  // namespace pimo::ui
