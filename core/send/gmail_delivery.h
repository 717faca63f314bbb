// Sending through the Gmail interface and proving a Gmail send: the
// delivery of a prepared message through the one resumable upload client,
// the lookup of a message in the account's Sent mailbox by its Message-ID,
// and the forced token refresh both use after Gmail refused a token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/send/message_writer.h"
#include "core/send/smtp_delivery.h"

namespace pimo::send {

// Where the Sent lookup asks: the Gmail REST base (ending in "/gmail/v1")
// and the process-wide client.
struct GmailSentProbeApi {
  std::string base;
  const http_client::Client* client = nullptr;

  // The Gmail origin of this process with the shared client.
  static GmailSentProbeApi gmail();
  // base + "/" + path.
  std::string url(std::string_view path) const;
};

inline constexpr std::size_t kGmailSentCandidates = 20;

struct GmailSentFound {
  std::string provider_message_id;
  std::optional<std::string> provider_thread_id;
  std::uint64_t exact_match_count = 0;
  bool operator==(const GmailSentFound&) const = default;
};
struct GmailSentLookupFailure {
  std::string message;
  std::optional<long> status;
  bool operator==(const GmailSentLookupFailure&) const = default;
};
// Found, or none when nothing in Sent carries the id.
using GmailSentLookup = std::expected<std::optional<GmailSentFound>, GmailSentLookupFailure>;

// Searches Sent for the message (at most 20 candidates, each read as
// metadata); one forced token refresh after a 401.
boost::asio::awaitable<GmailSentLookup> find_gmail_sent_copy(std::string account_id, std::string rfc_message_id);
boost::asio::awaitable<GmailSentLookup> find_gmail_sent_copy(GmailSentProbeApi api, std::string account_id,
                                                             std::string rfc_message_id);

// Whether a metadata resource is an exact match of the canonical id: its
// first Message-ID header, in canonical form, equals it and its labels hold
// SENT (case ignored). Also false for a resource that cannot be read.
bool gmail_sent_exact_match(const nlohmann::json& metadata, std::string_view canonical_id);

inline constexpr std::string_view kGmailTokenUnavailableAfterRefresh = "Gmail access token is unavailable after refresh";
// A fresh access token after Gmail refused `rejected_token`, or the fixed
// text above (the refresh's own detail is not passed on).
boost::asio::awaitable<std::expected<std::string, std::string>> refresh_gmail_token_after_refusal(
    std::string account_id, std::string rejected_token);

// A message Gmail took: its ids.
struct GmailDelivery {
  std::string provider_message_id;
  std::optional<std::string> provider_thread_id;
};

// The delivery receipt of a finished upload: {"id": text, "threadId": text?}.
std::optional<GmailDelivery> read_gmail_send_receipt(const nlohmann::json& answer);

// Uploads the submission message to the resumable send endpoint: at most
// two uploads (after a 401 at initiation with a refreshed token, after a 5xx
// at initiation with the same one).
boost::asio::awaitable<std::expected<GmailDelivery, DeliveryFailure>> send_via_gmail(
    std::string account_id, PreparedMessage submission, std::optional<std::string> thread_id);

}  // namespace pimo::send
