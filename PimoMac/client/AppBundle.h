// What the application brings along besides its code: the default core
// configuration compiled into the program, and the optional installed file
// share/pimo/bundle.json, its information dictionary, with the Gmail OAuth
// client settings and the update settings:
//
//   {"gmailClientId": "...", "gmailClientSecret": "...", "gmailRedirectUri": "...",
//    "SUFeedURL": "https://...", "SUPublicEDKey": "<base64 of 32 bytes>"}
//
// No secret is compiled in. PIMO_APP_BUNDLE_DIR names another folder that
// holds bundle.json (tests).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace pimo::client {

struct GmailClientSettings {
  QString clientId;
  QString clientSecret;
  QString redirectUri;
};

class AppBundle {
 public:
  // The text of "config.default.toml"; none when the resource is missing.
  static std::optional<QByteArray> defaultConfiguration();
  // The folder whose bundle.json is read.
  static QString bundleDirectory();
  // bundle.json's object; an empty one when the file is missing, too large
  // or not a JSON object.
  static QJsonObject infoDictionary();
  // The settings of bundle.json; empty texts for what it lacks (or a file
  // that is missing or not a JSON object).
  static GmailClientSettings gmailClientSettings();
  // Exports the non-empty settings as PIMO_GMAIL_CLIENT_ID, _SECRET and
  // _REDIRECT_URI, replacing values already set.
  static void exportGmailClientSettings();
};

}  // namespace pimo::client
