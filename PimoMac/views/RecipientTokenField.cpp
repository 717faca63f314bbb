/*
 * Edits a row of recipients as plain text and paints a chip behind each entry, leaving the text
 * itself as it is. A change of the text, typed or set by code, ends in changed(), which redraws
 * the chips and refits the height; settingText_ keeps it from reporting the changes that code
 * makes. The chips are worked out from the text each time, so there is no separate list of entries
 * to keep in step.
 */
#include "PimoMac/views/RecipientTokenField.h"

#include <QtCore/QMimeData>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

#include "PimoMac/composer/ComposerAddresses.h"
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

// Trims white space off both ends of a span, so one over " a b " from 0 to 5 becomes {1, 4}, and
// leaves out a span that is blank. drawTokens uses the offsets as cursor positions.
std::vector<std::pair<int, int>> RecipientTokenField::entryRanges(const QString& text) {
  std::vector<std::pair<int, int>> out;
  for (auto [a, b] : recipientEntrySpans(text)) {
    while (a < b && text.at(a).isSpace()) ++a;
    while (b > a && text.at(b - 1).isSpace()) --b;
    if (a < b) out.emplace_back(static_cast<int>(a), static_cast<int>(b));
  }
  return out;
}

void RecipientTokenField::setBoundText(const QString& text) {
  // Setting an equal text again would still reset the cursor and clear the undo history.
  if (hasFocus() || toPlainText() == text) return;
  settingText_ = true;
  setPlainText(text);
  settingText_ = false;
  drawTokens();
  fitHeight();
}

void RecipientTokenField::replaceText(const QString& text) {
  // One change for the whole replacement, reported once the document has
  // its new text.
  settingText_ = true;
  setPlainText(text);
  settingText_ = false;
  // setPlainText leaves the cursor at the start, so it has to be moved.
  moveCursor(QTextCursor::End);
  drawTokens();
  fitHeight();
  if (onTextChange_) onTextChange_(toPlainText());
}

bool RecipientTokenField::takesSuggestionKey(int key) const {
  // Without both callbacks the field keeps its keys for itself, so keyPressEvent may call
  // suggestionKey_ unchecked after this returned true.
  if (!suggestionsShown_ || !suggestionKey_ || !suggestionsShown_()) return false;
  return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter ||
         key == Qt::Key_Escape;
}

bool RecipientTokenField::event(QEvent* event) {
  // Escape closes the suggestions before it reaches the window's shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier && takesSuggestionKey(key->key())) {
      // Accepting the override makes Qt send the key as an ordinary key press, which keyPressEvent
      // then hands to suggestionKey_.
      event->accept();
      return true;
    }
  }
  return QTextEdit::event(event);
}

void RecipientTokenField::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked out because Enter on the number pad carries it.
  if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && takesSuggestionKey(event->key())) {
    suggestionKey_(event->key());
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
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

// Extra selections are only painted and are not part of the document: setting them adds no undo
// step and does not emit textChanged, which would lead back here through changed().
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
  // With no margins, a document 40.2 high gives 41, one of 20 is raised to 24, and one of 90 is
  // cut to 72 and scrolls.
  return std::clamp(wanted, kMinimumHeight, kMaximumHeight);
}

void RecipientTokenField::fitHeight() {
  const int height = contentHeight();
  // setFixedHeight can lead to resizeEvent, which calls this method again; the comparison ends
  // that loop once the height fits.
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

#include "moc_RecipientTokenField.cpp"
