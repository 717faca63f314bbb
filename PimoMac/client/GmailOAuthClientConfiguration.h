// The Gmail OAuth client settings: the client id, the client secret and the
// redirect address. None is compiled in; they come from the bundle's
// information dictionary (bundle.json, keys "gmailClientId",
// "gmailClientSecret", "gmailRedirectUri"), and the core receives them
// through the environment before it is created:
//
//   GmailOAuthClientConfiguration::fromMainBundle().exportToProcessEnvironment();
//
// The application itself uses only the redirect address (the loopback
// listener of the sign-in); the id and secret are the core's.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <map>
#include <optional>

namespace pimo::client {

class GmailOAuthClientConfiguration {
 public:
  static inline const QString defaultRedirectURI = QStringLiteral("http://127.0.0.1/callback");

  // The id and secret are trimmed of white space at both ends (a blank one
  // stays present, but empty); the redirect address is kept as given.
  GmailOAuthClientConfiguration(std::optional<QString> clientID, std::optional<QString> clientSecret,
                                QString redirectURI = defaultRedirectURI);

  // From an information dictionary: an id or secret only when its value is
  // a string; the redirect address when it is a string (also an empty one),
  // else the default.
  static GmailOAuthClientConfiguration fromInfoDictionary(const QJsonObject& info);
  // The same over AppBundle::infoDictionary().
  static GmailOAuthClientConfiguration fromMainBundle();

  const std::optional<QString>& clientID() const { return clientID_; }
  const std::optional<QString>& clientSecret() const { return clientSecret_; }
  const QString& redirectURI() const { return redirectURI_; }

  // PIMO_GMAIL_CLIENT_ID, PIMO_GMAIL_CLIENT_SECRET and PIMO_GMAIL_REDIRECT_URI,
  // each only when its value is not empty.
  std::map<QString, QString> environmentVariables() const;
  // Sets every entry of environmentVariables(), replacing an inherited
  // value; a name without an entry keeps what the process inherited. Call
  // it before other threads run: the environment is not thread-safe. No
  // value is ever logged.
  void exportToProcessEnvironment() const;

  bool operator==(const GmailOAuthClientConfiguration&) const = default;

 private:
  std::optional<QString> clientID_;
  std::optional<QString> clientSecret_;
  QString redirectURI_;
};

}  // namespace pimo::client
