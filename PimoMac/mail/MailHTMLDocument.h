// The pure rules of the safe mail HTML view: the locked-down document built
// around a message's HTML, the inline-image rewrite, the navigation policy,
// the height rule and the remote-image test. No web engine here; the view
// (PimoMac/views/SafeMailHTMLView.h) applies them.
//
//   const QString page = safeMailHTMLDocument(html, false, SafeMailHTMLPresentation::embedded, true);
//   navigationDecision(QUrl("HTTPS://example.org"), true);   // openExternally
//   measuredHeight(4800.2, 160);   // {1600, long}
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace pimo::ui {

// embedded: the page never scrolls and grows to its content (a message card);
// reader: the page fills its frame and scrolls (the full reader).
enum class SafeMailHTMLPresentation { embedded, reader };

// The HTML declares dark styling: "prefers-color-scheme: dark", or
// "color-scheme" or "supported-color-schemes" together with "dark" anywhere
// (lower-cased text; nothing is parsed).
bool mailPrefersDarkScheme(const QString& html);

// The host of inline image addresses when no document names its own.
inline constexpr const char* kInlineImageDefaultHost = "resource";

// cid: in src/srcset/background attributes and in style url( ) becomes
// "pimo-inline://HOST/"; the content id stays as written. A view gives every
// document a host of its own, so that the engine's memory cache, keyed by
// address, never hands one message's picture to another message that names
// the same content id ("image001.png" is common).
QString rewriteInlineReferences(const QString& html,
                                const QString& host = QLatin1String(kInlineImageDefaultHost));

// The mail's HTML with what would load or render besides its own images
// made inert: frames, plug-ins, media, links, image buttons (any letter
// case). Text and images stay.
QString withoutLoadingElements(const QString& html);

// The whole document handed to the web view, with withoutLoadingElements, the message's HTML nested at
// most kMailHTMLMaxNesting deep (PimoMac/mail/MailHTMLNesting.h); equal
// inputs give equal text.
QString safeMailHTMLDocument(const QString& html, bool allowsRemoteContent, SafeMailHTMLPresentation presentation,
                             bool hasInlineLoader,
                             const QString& inlineHost = QLatin1String(kInlineImageDefaultHost));

// The link colours of documents (the palette's accent, light and dark).
inline constexpr const char* kMailLinkColorLight = "#3D5AFE";
inline constexpr const char* kMailLinkColorDark = "#7A88FF";

enum class SafeMailNavigationDecision { allow, openExternally, cancel };

// A navigation of the page. Only a user's click on an http, https or mailto
// link leaves (through the system), everything else is cancelled; the view
// allows its own document itself, before asking this.
SafeMailNavigationDecision navigationDecision(const QUrl& url, bool isLinkActivated);

// The embedded height for a measured document height x, given the current
// height: nothing for a height that is not finite and positive; else at
// least 100, rounded up, and 1600 flagged long above 4800. `write` is false
// when the target is within 1 point of the current height.
struct MeasuredHeight {
  double height = 0;
  bool isLong = false;
  bool write = false;
  bool operator==(const MeasuredHeight&) const = default;
};
std::optional<MeasuredHeight> measuredHeight(double x, double current);

// The content id of a "pimo-inline://HOST/ID" address, or nothing when the
// address is not one (scheme in any letter case, host exactly `host`,
// 1 to 1024 UTF-8 bytes after leading slashes go and one more decoding).
std::optional<QString> inlineContentID(const QUrl& url,
                                       const QString& host = QLatin1String(kInlineImageDefaultHost));

// The HTML refers to remote images: an src, srcset or background attribute,
// a style url( ) or an SVG <image> href reaching an http(s) address. This
// only decides whether the privacy bar shows; blocking is the view's.
bool refersToRemoteImages(const QString& html);

// Which body to render: the HTML when it is not blank, else the plain text
// when not blank, else the fallback as plain text.
enum class MailBodyKind { html, plain };
struct MailBodyChoice {
  QString text;
  MailBodyKind kind = MailBodyKind::plain;
  bool operator==(const MailBodyChoice&) const = default;
};
MailBodyChoice firstNonBlank(const QString& plainText, const std::optional<QString>& html, const QString& fallback);

}  // namespace pimo::ui
