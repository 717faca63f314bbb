// The MX hosts of a mail domain, from the system resolver.
//
//   SystemMxResolver resolver;
//   QStringList hosts = co_await resolver.mxHosts("example.com");   // answer order; empty on any failure
//
// The query runs on the "lookups" pool (never the calling thread) on a
// private resolver state: one server, one try of at most a second, so an
// answer or none arrives within 1.5 s. The answer's records are read with
// the resolver library's own parser (name compression included); records of
// another type, class or shape are skipped. Nothing is cached or logged
// beyond one line for a refused test override.
//
// Builds with PIMO_TEST_ENDPOINT_OVERRIDES read PIMO_TEST_DNS_SERVER
// ("127.0.0.1:PORT") and send every query there; any other address is
// refused (logged once) and the system's servers are used. Other builds have
// no override.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

// The seam of MX lookups: a domain in, its hosts out; never fails.
class MxHostResolving {
 public:
  virtual ~MxHostResolving() = default;
  virtual Task<QStringList> mxHosts(QString domain) const = 0;
};

class SystemMxResolver : public MxHostResolving {
 public:
  Task<QStringList> mxHosts(QString domain) const override;

  // The blocking query itself (on the calling thread).
  static QStringList performMXQuery(const QString& domain);
  // The exchange names of a DNS answer message, in answer order.
  static QStringList mxHostsOfAnswer(const QByteArray& message);
  // "127.0.0.1:PORT" as address and port; none for anything else (only
  // IPv4 loopback addresses are taken).
  static std::optional<std::pair<QString, quint16>> loopbackServer(const QString& text);
};

}  // namespace pimo::ui
