// Where a link clicked in a message leaves to. http(s) goes to the external
// opener (QDesktopServices unless replaced, as the inspector and tests do);
// mailto to the application's own mailto handler when one is set, so that it
// opens a Pimo composer rather than another program.
//
//   setMailtoURLHandler([root](const QUrl& url) { root->handleOpenURL(url); });
//   openExternalURL(clicked);
//
// Part of the program itself, not of the mail web views' module
// (PimoMac/views/MailWebModule.h): the handler is set at start, before the
// module loads.
#pragma once

#include <QtCore/QUrl>

#include <functional>

namespace pimo::ui {

using ExternalURLOpener = std::function<void(const QUrl& url)>;
void setExternalURLOpener(ExternalURLOpener opener);
void setMailtoURLHandler(ExternalURLOpener handler);
void openExternalURL(const QUrl& url);

}  // namespace pimo::ui
