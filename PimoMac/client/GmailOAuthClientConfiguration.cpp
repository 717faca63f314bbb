/*
 * Turns the bundle's settings into a value object and hands that object to the core as process
 * environment variables. Construction trims the id and secret, environmentVariables() drops what
 * is empty, and exportToProcessEnvironment() writes the rest. The export has to come before the
 * core is created, since the core takes its settings from the environment.
 */
#include "PimoMac/client/GmailOAuthClientConfiguration.h"

#include <QtCore/QJsonValue>

#include "PimoMac/client/AppBundle.h"

namespace pimo::client {

namespace {

std::optional<QString> trimmed(std::optional<QString> value) {
  if (value) *value = value->trimmed();
  return value;
}

// A missing key gives an undefined QJsonValue, so this one type test also covers absent, null and
// numeric values.
std::optional<QString> stringValue(const QJsonObject& info, const char* key) {
  const QJsonValue value = info.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

GmailOAuthClientConfiguration::GmailOAuthClientConfiguration(std::optional<QString> clientID,
                                                             std::optional<QString> clientSecret,
                                                             QString redirectURI)
    : clientID_(trimmed(std::move(clientID))),
      clientSecret_(trimmed(std::move(clientSecret))),
      redirectURI_(std::move(redirectURI)) {}

GmailOAuthClientConfiguration GmailOAuthClientConfiguration::fromInfoDictionary(const QJsonObject& info) {
  // value_or replaces only an absent address: a number under the key gives the default, while ""
  // stays "" and then yields no variable.
  return GmailOAuthClientConfiguration(stringValue(info, "gmailClientId"), stringValue(info, "gmailClientSecret"),
                                       stringValue(info, "gmailRedirectUri").value_or(defaultRedirectURI));
}

GmailOAuthClientConfiguration GmailOAuthClientConfiguration::fromMainBundle() {
  return fromInfoDictionary(AppBundle::infoDictionary());
}

std::map<QString, QString> GmailOAuthClientConfiguration::environmentVariables() const {
  std::map<QString, QString> variables;
  if (clientID_ && !clientID_->isEmpty()) variables[QStringLiteral("PIMO_GMAIL_CLIENT_ID")] = *clientID_;
  if (clientSecret_ && !clientSecret_->isEmpty())
    variables[QStringLiteral("PIMO_GMAIL_CLIENT_SECRET")] = *clientSecret_;
  if (!redirectURI_.isEmpty()) variables[QStringLiteral("PIMO_GMAIL_REDIRECT_URI")] = redirectURI_;
  return variables;
}

void GmailOAuthClientConfiguration::exportToProcessEnvironment() const {
  // The names are plain ASCII, so Latin-1 loses nothing; the values may hold other characters and
  // go out as UTF-8.
  for (const auto& [name, value] : environmentVariables()) qputenv(name.toLatin1().constData(), value.toUtf8());
}

}  // namespace pimo::client
