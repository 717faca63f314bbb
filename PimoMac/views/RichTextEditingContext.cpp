#include "PimoMac/views/RichTextEditingContext.h"

#include <QtCore/QRegularExpression>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/views/RichTextComposerView.h"

namespace pimo::ui {

namespace {

// The scheme a typed link starts with, lower-cased, or "" when it has none:
// "example.com:8080" and "localhost:3000/a" are a host and a port, not a
// scheme; "javascript:x", "data:x" and "ftp://x" do name one.
QString typedScheme(const QString& text) {
  static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = scheme.match(text);
  if (!match.hasMatch()) return {};
  const QString name = match.captured(1).toLower();
  const QString rest = match.captured(2);
  if (name == QLatin1String("http") || name == QLatin1String("https") || name == QLatin1String("mailto") ||
      rest.startsWith(QLatin1String("//")))
    return name;
  static const QRegularExpression port(QStringLiteral("^[0-9]+(?:[/?#]|$)"));
  if (name.contains(u'.') || port.match(rest).hasMatch()) return {};
  return name;
}

}  // namespace

std::optional<QUrl> normalizedLinkURL(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // A link is one word: a space, a tab or a control character inside it
  // is refused rather than encoded.
  for (const QChar c : trimmed)
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
      return std::nullopt;
  QString scheme = typedScheme(trimmed);
  QString link = trimmed;
  if (scheme.isEmpty()) {
    // "ann@pimo.test" is an address to write to; anything else without a
    // scheme is a web address.
    if (!trimmed.contains(u'/') && isValidMailAddress(trimmed)) {
      link = QStringLiteral("mailto:") + trimmed;
      scheme = QStringLiteral("mailto");
    } else {
      link = QStringLiteral("https://") + trimmed;
      scheme = QStringLiteral("https");
    }
  }
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (scheme == QLatin1String("mailto")) {
    // One address, with nothing but its query ("?subject=...") after it.
    const QString address = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    if (!isValidMailAddress(address) || address.contains(u'<')) return std::nullopt;
    return url;
  }
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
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

#include "moc_RichTextEditingContext.cpp"
