// Which provider serves an e-mail address: the table of well-known domains
// first (no network), then, for any other domain, its MX hosts.
//
//   knownMailProvider(" Ann@QQ.com ");                          // qq, at once
//   NativeMailProviderDiscovery discovery(std::make_shared<SystemMxResolver>());
//   auto found = co_await discovery.discoverProvider("ann@corp.example.net");
//
// The MX answer only chooses a provider kind: the servers of an enterprise
// account come from this file's table, never from DNS. Discovery fetches
// nothing else: the MX query is its only traffic.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/accounts/MxResolver.h"
#include "PimoMac/accounts/SupportedMailProvider.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// What the MX hosts revealed: Tencent enterprise mail (with its servers) or
// Google-hosted mail (no servers).
struct DiscoveredMailProvider {
  SupportedMailProvider provider = SupportedMailProvider::custom;
  std::optional<CustomMailServerSettings> serverSettings;
  bool operator==(const DiscoveredMailProvider&) const = default;
};

// The servers of Tencent enterprise mail: IMAP 993 and SMTP 465, both ssl.
CustomMailServerSettings tencentEnterpriseServerSettings();

// The provider of a well-known consumer domain (trimmed, lower-cased, exactly
// one "@"); the local part is not examined.
std::optional<SupportedMailProvider> knownMailProvider(const QString& email);
// Exactly two pieces around "@", a non-empty local part, a domain with a dot
// that neither begins nor ends with one, no white space anywhere. The caller
// trims first.
bool isPlausibleEmailAddress(const QString& email);
// Tencent's business MX hosts anywhere in the list win; else a host under
// Google's domain; else none.
std::optional<DiscoveredMailProvider> discoveredProvider(const QStringList& mxHosts);

// The seam the setup model holds; never fails (every failure is none).
class MailProviderDiscovering {
 public:
  virtual ~MailProviderDiscovering() = default;
  virtual Task<std::optional<DiscoveredMailProvider>> discoverProvider(QString email) const = 0;
};

class NativeMailProviderDiscovery : public MailProviderDiscovering {
 public:
  explicit NativeMailProviderDiscovery(std::shared_ptr<const MxHostResolving> resolver)
      : resolver_(std::move(resolver)) {}
  // A domain without a dot, or under the reserved "example" top-level
  // domain, answers none without a query.
  Task<std::optional<DiscoveredMailProvider>> discoverProvider(QString email) const override;

 private:
  std::shared_ptr<const MxHostResolving> resolver_;
};

}  // namespace pimo::ui
