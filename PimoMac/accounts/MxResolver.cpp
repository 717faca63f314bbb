#include "PimoMac/accounts/MxResolver.h"

#include <QtNetwork/QHostAddress>
#include <QtCore/QLoggingCategory>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <mutex>

#include "PimoMac/support/Offload.h"

namespace pimo::ui {

namespace {

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
Q_LOGGING_CATEGORY(mxLog, "pimo.mx")

// The test build's DNS server, when PIMO_TEST_DNS_SERVER names a loopback one.
std::optional<std::pair<QString, quint16>> testDnsServer() {
  const QByteArray value = qgetenv("PIMO_TEST_DNS_SERVER");
  if (value.isEmpty()) return std::nullopt;
  auto server = SystemMxResolver::loopbackServer(QString::fromUtf8(value));
  if (!server) {
    static std::once_flag once;
    std::call_once(once, [] { qCWarning(mxLog, "PIMO_TEST_DNS_SERVER is not a loopback address: refused"); });
  }
  return server;
}
#endif

}  // namespace

std::optional<std::pair<QString, quint16>> SystemMxResolver::loopbackServer(const QString& text) {
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  const QString host = text.left(colon);
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  QHostAddress address;
  if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol || !address.isLoopback())
    return std::nullopt;
  return std::make_pair(host, static_cast<quint16>(port));
}

QStringList SystemMxResolver::mxHostsOfAnswer(const QByteArray& message) {
  QStringList hosts;
  ns_msg parsed;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.constData());
  if (ns_initparse(bytes, static_cast<int>(message.size()), &parsed) != 0) return hosts;
  const int count = ns_msg_count(parsed, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&parsed, ns_s_an, i, &record) != 0) break;
    if (ns_rr_type(record) != ns_t_mx || ns_rr_class(record) != ns_c_in) continue;
    // Two bytes of preference, then the exchange's name (possibly compressed
    // against the rest of the message).
    if (ns_rr_rdlen(record) < 3) continue;
    char name[NS_MAXDNAME];
    const int used = dn_expand(ns_msg_base(parsed), ns_msg_end(parsed), ns_rr_rdata(record) + 2, name, sizeof name);
    if (used < 0 || used > ns_rr_rdlen(record) - 2) continue;
    const QString host = QString::fromUtf8(name);
    if (!host.isEmpty()) hosts.push_back(host);
  }
  return hosts;
}

QStringList SystemMxResolver::performMXQuery(const QString& domain) {
  const QByteArray name = domain.toUtf8();
  if (name.isEmpty() || name.contains('\0')) return {};
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return {};
  // One server, one try of one second: the whole query stays within 1.5 s.
  state.retrans = 1;
  state.retry = 1;
  state.options &= ~static_cast<unsigned long>(RES_DNSRCH | RES_DEFNAMES);
  if (state.nscount > 1) state.nscount = 1;
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
  if (const auto server = testDnsServer()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->second);
    inet_pton(AF_INET, server->first.toLatin1().constData(), &address.sin_addr);
    state.nsaddr_list[0] = address;
    state.nscount = 1;
  }
#endif
  QByteArray answer(NS_MAXMSG, Qt::Uninitialized);
  const int length = res_nquery(&state, name.constData(), ns_c_in, ns_t_mx,
                                reinterpret_cast<unsigned char*>(answer.data()), static_cast<int>(answer.size()));
  res_nclose(&state);
  if (length <= 0) return {};
  answer.truncate(std::min<int>(length, static_cast<int>(answer.size())));
  return mxHostsOfAnswer(answer);
}

Task<QStringList> SystemMxResolver::mxHosts(QString domain) const {
  auto query = [domain = std::move(domain)] { return performMXQuery(domain); };
  co_return co_await offload(WorkPool::lookups, std::move(query));
}

}  // namespace pimo::ui
