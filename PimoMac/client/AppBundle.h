// What the application brings along besides its code: the default core
// configuration compiled into the program, and the optional installed file
// share/pimo/bundle.json, its information dictionary, with the Gmail OAuth
// client settings and the update settings:
//
//   {"gmailClientId": "...", "gmailClientSecret": "...", "gmailRedirectUri": "...",
//    "SUFeedURL": "https://...", "SUPublicEDKey": "<base64 of 32 bytes>"}
//
// No secret is compiled in (GmailOAuthClientConfiguration reads the Gmail
// keys). PIMO_APP_BUNDLE_DIR names another folder that
// holds bundle.json (tests). The program's own version and build number,
// compiled in (:/bundle/version.json), are the dictionary's
// "CFBundleShortVersionString" and "CFBundleVersion" whatever the file says.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace pimo::client {

class AppBundle {
 public:
  // The text of "config.default.toml"; none when the resource is missing.
  static std::optional<QByteArray> defaultConfiguration();
  // The folder whose bundle.json is read.
  static QString bundleDirectory();
  // The program's own folder, without needing an application object; empty
  // when it cannot be read.
  static QString programDirectory();
  // bundle.json's object (none when the file is missing, too large or not
  // a JSON object) with the program's version and build number.
  static QJsonObject infoDictionary();
};

}  // namespace pimo::client
