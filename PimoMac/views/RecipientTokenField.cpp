#include "PimoMac/views/RecipientTokenField.h"

#include <QtCore/QMimeData>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

RecipientTokenField::RecipientTokenField(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setTabChangesFocus(true);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setPlaceholderText(QStringLiteral("name@example.com"));
  setFont(PimoTypography::body());
  document()->setDocumentMargin(3);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  connect(this, &QTextEdit::textChanged, this, &RecipientTokenField::changed);
  fitHeight();
}

std::vector<std::pair<int, int>> RecipientTokenField::entryRanges(const QString& text) {
  std::vector<std::pair<int, int>> out;
  int start = 0;
  bool quoted = false;
  auto take = [&](int end) {
    int a = start;
    int b = end;
    while (a < b && text.at(a).isSpace()) ++a;
    while (b > a && text.at(b - 1).isSpace()) --b;
    if (a < b) out.emplace_back(a, b);
    start = end + 1;
  };
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'"')
      quoted = !quoted;
    else if (!quoted && (c == u',' || c == u';' || c == u'\n' || c == QChar::ParagraphSeparator))
      take(i);
  }
  take(static_cast<int>(text.size()));
  return out;
}

void RecipientTokenField::setBoundText(const QString& text) {
  if (hasFocus() || toPlainText() == text) return;
  settingText_ = true;
  setPlainText(text);
  settingText_ = false;
  drawTokens();
  fitHeight();
}

void RecipientTokenField::changed() {
  drawTokens();
  fitHeight();
  if (settingText_) return;
  if (onTextChange_) onTextChange_(toPlainText());
}

void RecipientTokenField::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  if (onTextChange_) onTextChange_(toPlainText());
}

void RecipientTokenField::insertFromMimeData(const QMimeData* source) {
  // Recipients are plain text whatever the clipboard holds.
  if (source && source->hasText()) insertPlainText(source->text());
}

void RecipientTokenField::drawTokens() {
  QList<QTextEdit::ExtraSelection> chips;
  const QString text = toPlainText();
  QTextCharFormat chip;
  chip.setBackground(PimoPalette::accent().color(0.12));
  chip.setForeground(PimoPalette::primaryText().color());
  for (const auto& [start, end] : entryRanges(text)) {
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(document());
    selection.cursor.setPosition(start);
    selection.cursor.setPosition(end, QTextCursor::KeepAnchor);
    selection.format = chip;
    chips.push_back(selection);
  }
  setExtraSelections(chips);
}

int RecipientTokenField::contentHeight() const {
  // Measured on a copy at the field's width: the field's own layout runs
  // late and in steps.
  std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setDefaultFont(font());
  copy->setTextWidth(viewport()->width());
  const qreal documentHeight = copy->size().height();
  const int wanted = static_cast<int>(std::ceil(documentHeight)) + contentsMargins().top() + contentsMargins().bottom();
  return std::clamp(wanted, kMinimumHeight, kMaximumHeight);
}

void RecipientTokenField::fitHeight() {
  const int height = contentHeight();
  if (this->height() != height) setFixedHeight(height);
  updateGeometry();
}

void RecipientTokenField::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

QSize RecipientTokenField::sizeHint() const { return {QTextEdit::sizeHint().width(), contentHeight()}; }

QSize RecipientTokenField::minimumSizeHint() const { return {80, kMinimumHeight}; }

}  // namespace pimo::ui
