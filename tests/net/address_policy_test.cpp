/*
 * Tests the two calls that decide where a connection may go. The first test turns literal
 * addresses into socket addresses and checks that may_connect admits public ones and refuses
 * internal ones when no target is listed. The second parses connect-to strings with
 * connect_to_target, then checks that a listed target opens one exact address and port.
 */
#include "core/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace pimo::address_policy {
namespace {

sockaddr_storage socket_address(const char* text, std::uint16_t port) {
  sockaddr_storage out{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
  }
  return out;
}

TEST(AddressPolicy, OnlyPublicAddresses) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"8.8.8.8", true},          {"93.184.216.34", true},   {"172.32.0.1", true},     {"100.128.0.1", true},
      {"192.169.0.1", true},      {"223.255.255.255", true}, {"2606:4700::1111", true}, {"::ffff:8.8.8.8", true},
      {"127.0.0.1", false},       {"127.9.9.9", false},      {"10.1.2.3", false},      {"172.16.0.1", false},
      {"172.31.255.255", false},  {"192.168.1.1", false},    {"169.254.169.254", false}, {"100.64.0.1", false},
      {"100.127.255.255", false}, {"0.0.0.0", false},        {"224.0.0.1", false},     {"239.255.255.250", false},
      {"::1", false},             {"::", false},             {"fe80::1", false},       {"febf::1", false},
      {"fc00::1", false},         {"fd12:3456::1", false},   {"ff02::1", false},       {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false}, {"::ffff:169.254.1.1", false}, {"::ffff:0.0.0.0", false},
  };
  for (const auto& c : cases) {
    const auto address = socket_address(c.address, 443);
    EXPECT_EQ(may_connect(reinterpret_cast<const sockaddr*>(&address), {}), c.allowed) << c.address;
  }
}

TEST(AddressPolicy, ConnectToTargetsPassExactly) {
  EXPECT_EQ(connect_to_target("nuonuo.pimo.test:443:127.0.0.1:8443"), (Target{"127.0.0.1", 8443}));
  EXPECT_EQ(connect_to_target("h:443:[::1]:9000"), (Target{"::1", 9000}));
  for (const char* bad : {"h:443:127.0.0.1", "h:443:localhost:80", "h:443:127.0.0.1:0", "h:443:127.0.0.1:x", ""})
    EXPECT_FALSE(connect_to_target(bad)) << bad;

  const std::vector<Target> allowed = {{"127.0.0.1", 8443}};
  struct Case {
    const char* address;
    std::uint16_t port;
    bool allowed;
  };
  const Case cases[] = {{"127.0.0.1", 8443, true}, {"127.0.0.1", 8444, false}, {"127.0.0.2", 8443, false},
                        {"::1", 8443, false},      {"8.8.8.8", 1, true}};
  for (const auto& c : cases) {
    const auto address = socket_address(c.address, c.port);
    EXPECT_EQ(may_connect(reinterpret_cast<const sockaddr*>(&address), allowed), c.allowed) << c.address << c.port;
  }
}

}  // namespace
}  // namespace pimo::address_policy
