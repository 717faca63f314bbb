/*
 * Wraps the HTML of a mail in a complete page with its own content policy and style sheet, and
 * settles what surrounds its display: which body to show, whether it names remote images, what a
 * navigation leads to and how tall the view becomes. The mail's markup is edited as text with
 * regular expressions, not as a parsed tree. Inline images make a round trip: cid: references
 * become pimo-inline URLs carrying a host, and inlineContentID later turns such a URL back into
 * the content id if the host matches.
 */
#include "PimoMac/mail/MailHTMLDocument.h"

#include <QtCore/QRegularExpression>

#include <cmath>

#include "PimoMac/mail/MailHTMLNesting.h"

namespace pimo::ui {

bool mailPrefersDarkScheme(const QString& html) {
  const QString lower = html.toLower();
  if (lower.contains(QLatin1String("prefers-color-scheme: dark"))) return true;
  const bool dark = lower.contains(QLatin1String("dark"));
  // A meta tag named color-scheme with the content "light dark" keeps the two words apart, so each
  // is looked for on its own anywhere in the text.
  if (lower.contains(QLatin1String("color-scheme")) && dark) return true;
  return lower.contains(QLatin1String("supported-color-schemes")) && dark;
}

QString rewriteInlineReferences(const QString& html, const QString& host) {
  static const QRegularExpression attribute(QStringLiteral("(\\b(?:src|srcset|background)\\s*=\\s*['\"]?)cid:"),
                                            QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression style(QStringLiteral("(url\\(\\s*['\"]?)cid:"),
                                        QRegularExpression::CaseInsensitiveOption);
  // The host is ours (letters, digits and '-'), never a replacement reference.
  const QString replacement = QStringLiteral("\\1pimo-inline://%1/").arg(host);
  QString out = html;
  out.replace(attribute, replacement);
  out.replace(style, replacement);
  return out;
}

QString withoutLoadingElements(const QString& html) {
  constexpr auto options = QRegularExpression::CaseInsensitiveOption;
  // Frames (a srcdoc one as well), plug-ins and media: a template's content
  // is parsed but never rendered and loads nothing, so what they held (a
  // video's poster, a frame's document, an object's fallback) stays inert.
  static const QRegularExpression containers(
      QStringLiteral("<(/?)(?:iframe|frameset|object|applet|video|audio|portal|fencedframe)(?=[\\s/>]|$)"), options);
  // Empty elements that fetch (a link's preload or style sheet, a frame, an
  // embed, an image button) become a word-break opportunity, which loads
  // nothing and shows nothing.
  static const QRegularExpression empties(QStringLiteral("<(/?)(?:link|frame|embed|input)(?=[\\s/>]|$)"), options);
  QString out = html;
  // Only the tag name changes. The captured slash keeps opening and closing tags paired, and
  // attributes stay in place. The lookahead demands the end of the name, so a longer name that
  // merely begins with one of these is left alone.
  out.replace(containers, QStringLiteral("<\\1template"));
  out.replace(empties, QStringLiteral("<\\1wbr"));
  return out;
}

QString safeMailHTMLDocument(const QString& html, bool allowsRemoteContent, SafeMailHTMLPresentation presentation,
                             bool hasInlineLoader, const QString& inlineHost) {
  // These become the img-src list of the page's policy. Images in data: URLs are always allowed,
  // web images only with allowsRemoteContent, and pimo-inline only when a loader exists to answer
  // it.
  QString sources = allowsRemoteContent ? QStringLiteral("data: https: http:") : QStringLiteral("data:");
  if (hasInlineLoader) sources += QStringLiteral(" pimo-inline:");
  const QString bounded = withoutLoadingElements(mailHTMLWithBoundedNesting(html));
  // Without a loader the cid: references stay as written, and img-src has no entry that would let
  // them load.
  const QString body = hasInlineLoader ? rewriteInlineReferences(bounded, inlineHost) : bounded;
  const bool dark = mailPrefersDarkScheme(html);
  // A mail that never mentions dark is pinned to the light scheme with fixed colours, so its own
  // dark text does not land on a dark page. The system colours Canvas and CanvasText follow
  // whichever scheme is in use.
  const QString scheme = dark ? QStringLiteral("light dark") : QStringLiteral("light");
  const QString surface = dark ? QStringLiteral("Canvas") : QStringLiteral("#ffffff");
  const QString text = dark ? QStringLiteral("CanvasText") : QStringLiteral("#1d1d1f");
  // An embedded page does not scroll vertically by itself, so the view must be as tall as the
  // content for all of it to show.
  const QString overflow = presentation == SafeMailHTMLPresentation::embedded ? QStringLiteral("hidden")
                                                                              : QStringLiteral("auto");
  // A dark-capable document follows the page's scheme for its links too.
  const QString darkLinks = dark ? QStringLiteral("@media (prefers-color-scheme: dark) { a { color: %1; } }\n")
                                       .arg(QLatin1String(kMailLinkColorDark))
                                 : QString();
  QString document;
  document.reserve(body.size() + 2048);
  // A policy in a meta tag does not cover content that precedes it, so it has to stay in the head,
  // ahead of the mail's markup. default-src 'none' also blocks scripts; inline styles are admitted
  // because both this style sheet and the mail's own need them.
  document += QStringLiteral(
                  "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src %1; "
                  "style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'; frame-src 'none'; "
                  "object-src 'none'\">\n<style>\n")
                  .arg(sources);
  document += QStringLiteral(":root { color-scheme: %1; background: %2; }\n").arg(scheme, surface);
  document += QStringLiteral(
                  "html, body { width: 100%; max-width: 100%; min-width: 0; margin: 0; padding: 0; background: %1; "
                  "overflow-x: hidden; overflow-y: %2; }\n")
                  .arg(surface, overflow);
  document += QStringLiteral("*, *::before, *::after { box-sizing: border-box; }\n");
  document += QStringLiteral(
                  "body { color: %1; font: 15px system-ui, sans-serif; line-height: 1.55; overflow-wrap: anywhere; "
                  "-webkit-text-size-adjust: 100%; }\n")
                  .arg(text);
  // Mail often carries fixed widths in attributes and inline styles, which only !important rules
  // can override. A table that declares a width gets the full width and a fixed layout, so its
  // columns shrink to the view.
  document += QStringLiteral(
      ".pimo-message-root { width: 100%; max-width: 100%; min-width: 0; }\n"
      ".pimo-message-root * { max-width: 100%; min-width: 0 !important; }\n"
      "img, svg, canvas { max-width: 100% !important; height: auto !important; }\n"
      "table { max-width: 100% !important; }\n"
      "table[width], table[style*=\"width\"] { width: 100% !important; table-layout: fixed; }\n"
      "td, th { max-width: 100%; overflow-wrap: anywhere; word-break: break-word; }\n"
      "pre, code { white-space: pre-wrap; overflow-wrap: anywhere; }\n"
      "blockquote { max-width: 100%; margin-inline: 1em 0; }\n");
  document += QStringLiteral("a { color: %1; }\n").arg(QLatin1String(kMailLinkColorLight));
  // Both link rules have equal specificity, so the dark one must come after the light one to win.
  document += darkLinks;
  document += QStringLiteral(
      "iframe, object, embed, form, input, button, textarea, select,\nvideo, audio { display: none !important; }\n"
      "</style>\n</head>\n<body><div class=\"pimo-message-root\">");
  // The body is appended rather than passed through arg(), so a "%1" in the mail's text stays
  // literal.
  document += body;
  document += QStringLiteral("</div></body>\n</html>\n");
  return document;
}

SafeMailNavigationDecision navigationDecision(const QUrl& url, bool isLinkActivated) {
  if (url.isEmpty() || !url.isValid()) return SafeMailNavigationDecision::cancel;
  const QString scheme = url.scheme().toLower();
  // Only a click on a web or mail address leaves the view. A navigation that starts without a
  // click is cancelled even for https.
  if (isLinkActivated && (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                          scheme == QLatin1String("mailto")))
    return SafeMailNavigationDecision::openExternally;
  return SafeMailNavigationDecision::cancel;
}

std::optional<MeasuredHeight> measuredHeight(double x, double current) {
  if (!std::isfinite(x) || x <= 0) return std::nullopt;
  // Heights are rounded up so that the last line is not cut, with a floor of 100: 40.2 gives 100
  // and 320.4 gives 321.
  const double h = std::max(100.0, std::ceil(x));
  MeasuredHeight result;
  result.isLong = h > 4800;
  // Content above 4800 is shown at 1600 and flagged as long; exactly 4800 keeps its full height.
  result.height = result.isLong ? 1600 : h;
  // A difference of 1 or less is not worth a write, which stops small rounding changes from
  // resizing the view again and again.
  result.write = std::abs(result.height - current) > 1;
  return result;
}

std::optional<QString> inlineContentID(const QUrl& url, const QString& host) {
  if (!url.isValid() || url.scheme().compare(QLatin1String("pimo-inline"), Qt::CaseInsensitive) != 0) return std::nullopt;
  // QUrl lower-cases the host it parses, so the expected host must be passed in lower case to
  // match.
  if (host.isEmpty() || url.host(QUrl::FullyEncoded) != host) return std::nullopt;
  QString path = url.path(QUrl::FullyDecoded);
  qsizetype start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  path = path.mid(start);
  // One more decoding; text that is not a valid percent sequence stays as it is.
  static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
  // An id that was already percent-encoded in the mail can arrive encoded twice: "a%2540b" is
  // "a%40b" after the first decoding and "a@b" after this one.
  if (path.contains('%') && !badEscape.match(path).hasMatch()) {
    const QByteArray decoded = QByteArray::fromPercentEncoding(path.toUtf8());
    const QString text = QString::fromUtf8(decoded);
    // Bytes that are not valid UTF-8 would turn into replacement characters and fail this
    // comparison; the path then keeps its percent signs.
    if (text.toUtf8() == decoded) path = text;
  }
  // The limit counts UTF-8 bytes after decoding, not characters.
  const qsizetype bytes = path.toUtf8().size();
  if (bytes == 0 || bytes > 1024) return std::nullopt;
  return path;
}

bool refersToRemoteImages(const QString& html) {
  constexpr auto options = QRegularExpression::CaseInsensitiveOption;
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral("\\b(?:src|srcset|background)\\s*=\\s*['\"]?\\s*[^'\">]*https?://"), options),
      QRegularExpression(QStringLiteral("url\\(\\s*['\"]?\\s*https?://"), options),
      QRegularExpression(QStringLiteral("<image\\b[^>]*\\b(?:href|xlink:href)\\s*=\\s*['\"]?\\s*https?://"), options),
  };
  for (const auto& pattern : patterns)
    if (pattern.match(html).hasMatch()) return true;
  return false;
}

// HTML wins over plain text despite the parameter order. Trimming serves only the blank test, so
// the chosen text keeps its outer spaces, and the fallback is returned even when blank.
MailBodyChoice firstNonBlank(const QString& plainText, const std::optional<QString>& html, const QString& fallback) {
  if (html && !html->trimmed().isEmpty()) return {*html, MailBodyKind::html};
  if (!plainText.trimmed().isEmpty()) return {plainText, MailBodyKind::plain};
  return {fallback, MailBodyKind::plain};
}

}  // namespace pimo::ui
