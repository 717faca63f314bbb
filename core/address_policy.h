// Which network addresses an outbound request to a public service may
// connect to. Links found in mail name hosts that anyone can point at the
// user's own network; requests that follow them connect only to public
// addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace pimo::address_policy {

// False for loopback, private (RFC 1918), link-local (169.254/16,
// fe80::/10), shared (100.64/10), unique-local (fc00::/7), multicast and
// unspecified addresses, and for IPv4-mapped IPv6 forms of these. `bytes`
// is an IPv4 (4 bytes) or IPv6 (16 bytes) address in network order; any
// other length is not public.
bool is_public(const std::uint8_t* bytes, std::size_t length);

// One address and port that a test build may connect to in spite of the
// rule above, named by a curl connect-to entry "HOST:PORT:ADDRESS:PORT".
struct Target {
  std::string address;  // numeric, as written
  std::uint16_t port = 0;
  bool operator==(const Target&) const = default;
};
// The target of a connect-to entry, or none when it is not of that form
// with a numeric address.
std::optional<Target> connect_to_target(std::string_view entry);

// Whether a socket address (AF_INET or AF_INET6) may be connected to: a
// public address, or exactly one of `allowed`.
bool may_connect(const sockaddr* address, const std::vector<Target>& allowed);

}  // namespace pimo::address_policy
