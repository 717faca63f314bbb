// The product's web pages the settings link to: its privacy policy and its
// support page, https addresses on the product's site.
//
//   QDesktopServices::openUrl(HelpLinks::privacyPolicy());
#pragma once

#include <QtCore/QUrl>

namespace pimo::ui::HelpLinks {

// The host of the product's web site.
inline constexpr const char* kSiteHost = "pimo.tesmor.io";

// "https://<host>/privacy/" and "https://<host>/support/", built once.
const QUrl& privacyPolicy();
const QUrl& support();

}  // namespace pimo::ui::HelpLinks
