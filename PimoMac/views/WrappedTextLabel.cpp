#include "PimoMac/views/WrappedTextLabel.h"

#include <QtCore/QEvent>

namespace pimo::ui {

namespace {
constexpr std::size_t kRemembered = 4;
}

WrappedTextLabel::WrappedTextLabel(const QString& text, const PimoColor& token, const QFont& font, QWidget* parent)
    : TokenLabel(text, token, font, parent) {
  setWordWrap(true);
}

int WrappedTextLabel::heightForWidth(int width) const {
  // QLabel's setters are not virtual: what the height depends on besides
  // the font and style (changeEvent) is compared here.
  const QString shown = text();
  if (shown != measuredText_ || contentsMargins() != measuredMargins_ || indent() != measuredIndent_ ||
      margin() != measuredMargin_ || !wordWrap() || textFormat() != Qt::PlainText) {
    measuredText_ = shown;
    measuredMargins_ = contentsMargins();
    measuredIndent_ = indent();
    measuredMargin_ = margin();
    heights_.clear();
    if (!wordWrap() || textFormat() != Qt::PlainText) return TokenLabel::heightForWidth(width);
  }
  for (const auto& [w, h] : heights_)
    if (w == width) return h;
  const int height = TokenLabel::heightForWidth(width);
  if (heights_.size() >= kRemembered) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
}

void WrappedTextLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) heights_.clear();
  TokenLabel::changeEvent(event);
}

}  // namespace pimo::ui
