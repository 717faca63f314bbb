/*
 * Sorts raw address bytes into public and not public, and uses that to decide whether a socket
 * address may be connected to. IPv6 forms that embed an IPv4 address are judged by the IPv4 rules.
 * A non-public address passes only if an allowed target names both its address and its port;
 * connect_to_target parses such targets from text without resolving any name. The functions share
 * no state.
 */
#include "core/address_policy.h"

#include <array>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pimo::address_policy {
namespace {

bool public_v4(const std::uint8_t* a) {
  if (a[0] == 0) return false;                                // 0/8, the unspecified address among them
  if (a[0] == 10) return false;                               // 10/8
  if (a[0] == 127) return false;                              // loopback
  if (a[0] == 169 && a[1] == 254) return false;               // link-local
  // The mask keeps the top four bits: 172.31 gives 16 and is refused, 172.32 gives 32 and is not.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;       // 172.16/12
  if (a[0] == 192 && a[1] == 168) return false;               // 192.168/16
  // The top two bits equal 64 for second bytes 64 to 127.
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;       // shared 100.64/10
  if ((a[0] & 0xF0) == 224) return false;                     // multicast 224/4
  return true;
}

bool public_v6(const std::uint8_t* a) {
  static constexpr std::array<std::uint8_t, 10> kZero{};
  // Both embedded IPv4 forms start with ten zero bytes; bytes 10 and 11 tell them apart.
  const bool zero_prefix = std::memcmp(a, kZero.data(), kZero.size()) == 0;
  if (zero_prefix && a[10] == 0xFF && a[11] == 0xFF) return public_v4(a + 12);  // ::ffff:a.b.c.d
  if (zero_prefix && a[10] == 0 && a[11] == 0) {
    // :: and ::1, and the deprecated IPv4-compatible ::a.b.c.d forms.
    return public_v4(a + 12) && !(a[12] == 0 && a[13] == 0 && a[14] == 0);
  }
  if (a[0] == 0xFF) return false;                             // multicast
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;    // link-local fe80::/10
  // Masking the lowest bit lets FC and FD both match.
  if ((a[0] & 0xFE) == 0xFC) return false;                    // unique-local fc00::/7
  return true;
}

}  // namespace

bool is_public(const std::uint8_t* bytes, std::size_t length) {
  if (length == 4) return public_v4(bytes);
  if (length == 16) return public_v6(bytes);
  return false;
}

// "h:443:[::1]:8443" gives address "::1" and port 8443; the host and first port are skipped
// unchecked.
std::optional<Target> connect_to_target(std::string_view entry) {
  // HOST:PORT:ADDRESS:PORT; an IPv6 address is written in brackets.
  const auto first = entry.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = entry.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view rest = entry.substr(second + 1);
  // Searched from the right, because an IPv6 address contains colons itself.
  const auto last = rest.rfind(':');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view address = rest.substr(0, last);
  const std::string_view port_text = rest.substr(last + 1);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so the end check refuses "80x". The wide type lets
  // 70000 fail the range test instead of wrapping to 4464.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
    return std::nullopt;
  std::array<std::uint8_t, 16> buffer{};
  // inet_pton needs a terminated string, which a view into the entry is not.
  const std::string address_text(address);
  if (inet_pton(AF_INET, address_text.c_str(), buffer.data()) != 1 &&
      inet_pton(AF_INET6, address_text.c_str(), buffer.data()) != 1)
    return std::nullopt;
  return Target{address_text, static_cast<std::uint16_t>(port)};
}

bool may_connect(const sockaddr* address, const std::vector<Target>& allowed) {
  if (address == nullptr) return false;
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::uint16_t port = 0;
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    length = 4;
    port = ntohs(in->sin_port);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    length = 16;
    port = ntohs(in6->sin6_port);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  } else {
    // Other families, such as AF_UNIX, are refused.
    return false;
  }
  // A public address passes on any port; the list matters only for the rest.
  if (is_public(bytes, length)) return true;
  for (const auto& target : allowed) {
    if (target.port != port) continue;
    std::array<std::uint8_t, 16> wanted{};
    const int family = address->sa_family;
    // Parsed in the socket's own family and compared as bytes, so "0:0:0:0:0:0:0:1" matches ::1,
    // but an IPv4 target does not match an IPv4-mapped socket address.
    if (inet_pton(family, target.address.c_str(), wanted.data()) == 1 && std::memcmp(wanted.data(), bytes, length) == 0)
      return true;
  }
  return false;
}

}  // namespace pimo::address_policy
