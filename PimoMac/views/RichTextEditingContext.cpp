#include "PimoMac/views/RichTextEditingContext.h"

#include "PimoMac/views/RichTextComposerView.h"

namespace pimo::ui {

std::optional<QUrl> normalizedLinkURL(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  // "example.com/a" has no scheme; "example.com:8080" reads as one, so a
  // scheme must be followed by "//" or be mailto to count as one.
  const QString scheme = url.scheme().toLower();
  const bool hasScheme = !scheme.isEmpty() && (scheme == QLatin1String("mailto") ||
                                               trimmed.mid(scheme.size(), 3) == QLatin1String("://"));
  if (!hasScheme) url = QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString final = url.scheme().toLower();
  if (final == QLatin1String("mailto")) {
    if (url.path().isEmpty()) return std::nullopt;
    return url;
  }
  if (final != QLatin1String("http") && final != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url;
}

void RichTextEditingContext::transformSelectedParagraphs(bool numbered) {
  if (editor_) editor_->transformSelectedParagraphs(numbered);
}

bool RichTextEditingContext::insertImage(const QString& path) { return editor_ && editor_->insertImage(path); }

bool RichTextEditingContext::applyLink(const QString& text) { return editor_ && editor_->applyLink(text); }

void RichTextEditingContext::flush() {
  if (editor_) editor_->flush();
}

void RichTextEditingContext::replacePlainRange(qsizetype start, qsizetype length, const QString& text) {
  if (editor_) editor_->replacePlainRange(start, length, text);
}

}  // namespace pimo::ui
