// The web engine of mail HTML: its two URL schemes, the one profile every
// mail view shares, and where a link that leaves a message goes.
//
//   int main(...) {
//     registerMailURLSchemes();          // before the QApplication exists
//     QApplication app(argc, argv);
//     ... new QWebEnginePage(&mailWebEngineProfile(), parent) ...
//   }
//
// The profile is off the record (no cookies, cache or storage on disk) with
// page JavaScript, window opening, local file and remote access from local
// content, plug-ins, the PDF viewer, DNS prefetch, hyperlink auditing, page
// icons, WebGL, navigate-on-drop, error pages and full screen off.
// Chromium's sandbox stays on; only a program running as root (where Chromium
// cannot sandbox and would end the process) turns it off, once, with a log line.
#pragma once

#include <QtCore/QUrl>

#include <functional>

class QWebEngineProfile;

namespace pimo::ui {

inline constexpr const char* kInlineImageScheme = "pimo-inline";
inline constexpr const char* kMailDocumentScheme = "pimo-mail";

// Registers "pimo-inline" and "pimo-mail"; call before QApplication is made.
void registerMailURLSchemes();

// The shared mail profile (made on first use, GUI thread).
QWebEngineProfile& mailWebEngineProfile();

// Where a clicked link leaves to. http(s) goes to the external opener
// (QDesktopServices unless replaced, as the inspector and tests do); mailto
// to the application's own mailto handler when one is set, so that it opens a
// Pimo composer rather than another program.
using ExternalURLOpener = std::function<void(const QUrl& url)>;
void setExternalURLOpener(ExternalURLOpener opener);
void setMailtoURLHandler(ExternalURLOpener handler);
void openExternalURL(const QUrl& url);

}  // namespace pimo::ui
