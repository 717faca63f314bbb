// Sending identities suggested from an account's cached mail: addresses the
// user sends from ("sent"), receives at ("delivery"), or that are the sole
// To address of a message in the account's own domain ("recipient"), that
// are no identity of the account yet. Read-only.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"

namespace pimo::identity_discovery {

inline constexpr std::size_t kMaxScannedMessages = 2'000;
inline constexpr std::size_t kMaxCandidates = 200;
inline constexpr std::size_t kMaxReported = 50;
inline constexpr std::size_t kMaxHeaderBytes = 65'536;
inline constexpr std::size_t kMaxAddressEntries = 128;

// The address parts of an RFC 5322 address list (group members included,
// at most 128 entries and 128 members per group), trimmed, ASCII-lower-
// cased, sorted and without duplicates. A value past 65,536 bytes or one
// that does not parse gives an empty list.
std::vector<std::string> normalized_addresses(std::string_view header_value);

// {"candidates": [...], "scannedMessageCount", "truncated"}; candidates
// newest first ("lastSeenAtMs" descending, then "email" in byte order), at
// most 50. Fails with "Account identity unavailable" without a primary
// identity, or with the database text.
std::expected<nlohmann::json, std::string> discover(db::Connection& conn, std::string_view account_id);

// The candidate order: "lastSeenAtMs" descending (0 when missing or not a
// signed 64-bit integer), then "email" ascending byte by byte.
bool candidate_before(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace pimo::identity_discovery
