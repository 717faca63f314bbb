// Loopback ports for tests.
#pragma once

#include <cstdint>

namespace pimo::test {

// A loopback TCP port on which nothing listens (bound once, then released).
std::uint16_t closed_loopback_port();

}  // namespace pimo::test
