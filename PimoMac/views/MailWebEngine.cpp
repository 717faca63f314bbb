#include "PimoMac/views/MailWebEngine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include <unistd.h>

namespace pimo::ui {

namespace {

// Chromium cannot sandbox its renderers for root and ends the program
// instead; everyone else keeps the sandbox.
void disableSandboxForRoot() {
  if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return;
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qWarning("pimo: running as root, the mail view's web engine runs without its sandbox");
}

// On Linux the engine builds no accessibility tree of its pages unless told
// to before it starts: an HTML mail was an empty document to a screen
// reader. The mail views are the engine's only pages; the tree is made in
// the sandboxed renderer and only while an assistive technology listens.
void enableAccessibility() {
  if (qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")) return;
  qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
}

}  // namespace

void registerMailURLSchemes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  disableSandboxForRoot();
  enableAccessibility();
  // Inline images: a host ("resource") and a path (the content id).
  QWebEngineUrlScheme inlineImages(kInlineImageScheme);
  inlineImages.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  inlineImages.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(inlineImages);
  // The documents of mail views, one address per view and document. Neither
  // local (local content reaches no remote address) nor secure (a secure
  // page would upgrade or refuse the http images a person allows).
  QWebEngineUrlScheme documents(kMailDocumentScheme);
  documents.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  documents.setFlags({});
  QWebEngineUrlScheme::registerScheme(documents);
}

QWebEngineProfile& mailWebEngineProfile() {
  static QWebEngineProfile* profile = [] {
    disableSandboxForRoot();
    enableAccessibility();
    auto* made = new QWebEngineProfile(QCoreApplication::instance());  // off the record: no name
    made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    made->setSpellCheckEnabled(false);
    QWebEngineSettings* settings = made->settings();
    using S = QWebEngineSettings;
    for (S::WebAttribute off : {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard,
                                S::JavascriptCanPaste, S::LocalStorageEnabled, S::LocalContentCanAccessRemoteUrls,
                                S::LocalContentCanAccessFileUrls, S::PluginsEnabled, S::PdfViewerEnabled,
                                S::DnsPrefetchEnabled, S::HyperlinkAuditingEnabled, S::AutoLoadIconsForPage,
                                S::TouchIconsEnabled, S::WebGLEnabled, S::NavigateOnDropEnabled, S::ErrorPageEnabled,
                                S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::AllowRunningInsecureContent,
                                S::AllowGeolocationOnInsecureOrigins, S::AllowWindowActivationFromJavaScript,
                                S::WebRTCPublicInterfacesOnly, S::FocusOnNavigationEnabled})
      settings->setAttribute(off, off == S::WebRTCPublicInterfacesOnly);
    settings->setAttribute(S::AutoLoadImages, true);
    settings->setAttribute(S::PlaybackRequiresUserGesture, true);
    return made;
  }();
  return *profile;
}

}  // namespace pimo::ui
