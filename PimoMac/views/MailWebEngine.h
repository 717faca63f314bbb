// The web engine of mail HTML: its two URL schemes and the one profile every
// mail view shares. Where a link that leaves a message goes:
// PimoMac/views/MailLinkOpener.h.
//
//   registerMailURLSchemes();            // before the first profile or page
//   ... new QWebEnginePage(&mailWebEngineProfile(), parent) ...
//
// The profile is off the record (no cookies, cache or storage on disk) with
// page JavaScript, window opening, local file and remote access from local
// content, plug-ins, the PDF viewer, DNS prefetch, hyperlink auditing, page
// icons, WebGL, navigate-on-drop, error pages and full screen off.
// The engine's accessibility is on (Linux leaves it off by default), so a
// screen reader reads a body's text and links. Chromium's sandbox stays on; only a program running as root (where Chromium
// cannot sandbox and would end the process) turns it off, once, with a log line.
#pragma once

class QWebEngineProfile;

namespace pimo::ui {

inline constexpr const char* kInlineImageScheme = "pimo-inline";
inline constexpr const char* kMailDocumentScheme = "pimo-mail";

// Registers "pimo-inline" and "pimo-mail"; call before the web engine starts
// (its first profile), on the GUI thread or before it runs.
void registerMailURLSchemes();

// The shared mail profile (made on first use, GUI thread).
QWebEngineProfile& mailWebEngineProfile();

}  // namespace pimo::ui
