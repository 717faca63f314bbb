#include "PimoMac/accounts/MailProviderDiscovery.h"

#include <algorithm>

namespace pimo::ui {

namespace {

// The providers' published values, reviewed as one table.
struct DomainRow {
  const char* domain;
  SupportedMailProvider provider;
};
constexpr DomainRow wellKnownDomains[] = {
    {"gmail.com", SupportedMailProvider::gmail},     {"googlemail.com", SupportedMailProvider::gmail},
    {"163.com", SupportedMailProvider::netease163},  {"126.com", SupportedMailProvider::netease163},
    {"yeah.net", SupportedMailProvider::netease163}, {"qq.com", SupportedMailProvider::qq},
    {"foxmail.com", SupportedMailProvider::qq},      {"139.com", SupportedMailProvider::mail139},
    {"189.cn", SupportedMailProvider::mail189},      {"aliyun.com", SupportedMailProvider::aliyun},
    {"icloud.com", SupportedMailProvider::icloud},   {"me.com", SupportedMailProvider::icloud},
    {"mac.com", SupportedMailProvider::icloud},
};
constexpr const char* tencentBusinessMXHosts[] = {"mxbiz1.qq.com", "mxbiz2.qq.com"};
constexpr const char* tencentBusinessMXSuffix = ".exmail.qq.com";
constexpr const char* googleMXSuffix = ".google.com";
constexpr const char* tencentEnterpriseIMAPHost = "imap.exmail.qq.com";
constexpr const char* tencentEnterpriseSMTPHost = "smtp.exmail.qq.com";

QString normalisedHost(const QString& host) {
  QString text = host.toLower();
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && text[start] == QLatin1Char('.')) ++start;
  while (end > start && text[end - 1] == QLatin1Char('.')) --end;
  return text.mid(start, end - start);
}

bool hasWhiteSpace(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

}  // namespace

CustomMailServerSettings tencentEnterpriseServerSettings() {
  return {QString::fromLatin1(tencentEnterpriseIMAPHost), 993, MailServerSecurity::ssl,
          QString::fromLatin1(tencentEnterpriseSMTPHost), 465, MailServerSecurity::ssl};
}

std::optional<SupportedMailProvider> knownMailProvider(const QString& email) {
  const QStringList pieces = email.trimmed().toLower().split(QLatin1Char('@'));
  if (pieces.size() != 2) return std::nullopt;
  for (const DomainRow& row : wellKnownDomains)
    if (pieces[1] == QLatin1String(row.domain)) return row.provider;
  return std::nullopt;
}

bool isPlausibleEmailAddress(const QString& email) {
  const QStringList pieces = email.split(QLatin1Char('@'));
  if (pieces.size() != 2 || pieces[0].isEmpty()) return false;
  const QString& domain = pieces[1];
  if (!domain.contains(QLatin1Char('.')) || domain.startsWith(QLatin1Char('.')) || domain.endsWith(QLatin1Char('.')))
    return false;
  return !hasWhiteSpace(email);
}

std::optional<DiscoveredMailProvider> discoveredProvider(const QStringList& mxHosts) {
  for (const QString& raw : mxHosts) {
    const QString host = normalisedHost(raw);
    const bool named = std::any_of(std::begin(tencentBusinessMXHosts), std::end(tencentBusinessMXHosts),
                                   [&](const char* known) { return host == QLatin1String(known); });
    if (named || host.endsWith(QLatin1String(tencentBusinessMXSuffix)))
      return DiscoveredMailProvider{SupportedMailProvider::tencentEnterprise, tencentEnterpriseServerSettings()};
  }
  for (const QString& raw : mxHosts)
    if (normalisedHost(raw).endsWith(QLatin1String(googleMXSuffix)))
      return DiscoveredMailProvider{SupportedMailProvider::gmail, std::nullopt};
  return std::nullopt;
}

Task<std::optional<DiscoveredMailProvider>> NativeMailProviderDiscovery::discoverProvider(QString email) const {
  const QStringList pieces = email.trimmed().toLower().split(QLatin1Char('@'), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) co_return std::nullopt;
  const QString domain = pieces.back();
  if (!domain.contains(QLatin1Char('.')) || domain.endsWith(QLatin1String(".example"))) co_return std::nullopt;
  // The resolver is held for the query: the discovery value may go first.
  const std::shared_ptr<const MxHostResolving> resolver = resolver_;
  if (!resolver) co_return std::nullopt;
  const QStringList hosts = co_await resolver->mxHosts(domain);
  co_return discoveredProvider(hosts);
}

}  // namespace pimo::ui
