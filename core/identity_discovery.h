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

#include "core/account_identity.h"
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

// ---- Sending verification ------------------------------------------------------

// Writes `record` as the identity's "pimoIdentity" -> "verification",
// keeping every other key of its provider meta.
std::expected<void, std::string> save_verification(db::Connection& conn, const account_identity::Identity& identity,
                                                   const nlohmann::json& record);

// The identity's verification brought up to date from its test message's
// Outbox item and the received copies of it: {"status", "identityId",
// "queueId"} ({"status", "identityId"} without a record).
std::expected<nlohmann::json, std::string> check_verification(db::Connection& conn,
                                                              const account_identity::Identity& identity);

// What the check-and-prepare step hands back for a test message to send.
struct VerificationSendPlan {
  account_identity::Identity identity;
  account_identity::Identity primary;
};
// The check result (nothing to send), or the plan of a new test.
struct VerificationPrepared {
  std::optional<nlohmann::json> checked;
  std::optional<VerificationSendPlan> plan;
};

inline constexpr std::string_view kSendingTestAwaiting = "awaitingDelivery";

// In one transaction: reads the identity, refuses a receive-only one,
// refreshes its verification and, for a test that is needed, records
// "awaitingDelivery" under `operation_id`.
std::expected<VerificationPrepared, std::string> prepare_sending_verification(db::Connection& conn,
                                                                              std::string_view identity_id,
                                                                              std::string_view operation_id,
                                                                              bool send_test);
// Stores the record of a test once it was handed to the Outbox.
std::expected<void, std::string> record_sending_verification(db::Connection& conn, std::string_view identity_id,
                                                             const nlohmann::json& record);
// The status of an Outbox item, none when there is no such item.
std::expected<std::optional<std::string>, std::string> read_send_queue_status(db::Connection& conn,
                                                                              std::string_view queue_id);

}  // namespace pimo::identity_discovery
