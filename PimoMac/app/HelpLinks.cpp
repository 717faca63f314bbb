/*
 * Builds the https addresses of two pages on kSiteHost from their parts, each on its function's
 * first call, and hands out that same object afterwards.
 */
#include "PimoMac/app/HelpLinks.h"

#include <QtCore/QString>

namespace pimo::ui::HelpLinks {

namespace {
QUrl siteAddress(const char* path) {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QString::fromLatin1(kSiteHost));
  url.setPath(QString::fromLatin1(path));
  return url;
}
}  // namespace

const QUrl& privacyPolicy() {
  static const QUrl url = siteAddress("/privacy/");
  return url;
}

const QUrl& support() {
  static const QUrl url = siteAddress("/support/");
  return url;
}

}  // namespace pimo::ui::HelpLinks
