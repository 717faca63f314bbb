// Base64url (the URL- and filename-safe alphabet, "-" and "_") without padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::base64url {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict decoding: padding ("="), characters outside the alphabet, a
// dangling single character and non-zero trailing bits are refused (nullopt).
std::optional<std::string> decode(std::string_view text);

}  // namespace pimo::base64url
