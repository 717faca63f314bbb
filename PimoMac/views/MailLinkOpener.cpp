/*
 * Keeps two replaceable process-wide handlers and sends each link to one of them.
 */
#include "PimoMac/views/MailLinkOpener.h"

#include <QtGui/QDesktopServices>

namespace pimo::ui {

namespace {

// Built on first use, so a setter may run before any link is opened.
ExternalURLOpener& externalOpenerSlot() {
  static ExternalURLOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

ExternalURLOpener& mailtoHandlerSlot() {
  static ExternalURLOpener handler;
  return handler;
}

}  // namespace

void setExternalURLOpener(ExternalURLOpener opener) { externalOpenerSlot() = std::move(opener); }
void setMailtoURLHandler(ExternalURLOpener handler) { mailtoHandlerSlot() = std::move(handler); }

void openExternalURL(const QUrl& url) {
  // Without a mailto handler such links go to the external opener too; an empty opener drops the
  // link.
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0 && mailtoHandlerSlot()) {
    mailtoHandlerSlot()(url);
    return;
  }
  if (externalOpenerSlot()) externalOpenerSlot()(url);
}

}  // namespace pimo::ui
