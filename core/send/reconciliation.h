// The Sent-copy check of one Outbox item: a send whose outcome is unknown,
// or whose Sent copy is still pending, is proven by its Message-ID in the
// provider's Sent mailbox (Gmail's interface or IMAP), the missing copy of a
// delivered message is appended, and a check that finds nothing is counted
// so that the next automatic check backs off. It never sends mail again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::send {

// The failure classes of the IMAP proof (the IMAP error kinds, plus 2 for a
// check that met more candidates than it may look at).
struct SentProofClass {
  errors::DomainCode code;
  std::string_view message;
};
SentProofClass sent_proof_class(std::uint8_t failure_class);

inline constexpr std::size_t kImapSentCandidates = 20;

// The IMAP quoted-string form of a canonical Message-ID between angle
// brackets: backslash and double quote escaped.
std::string sent_search_criterion(std::string_view canonical_id);

// Whether a fetched header section's Message-ID is the canonical id.
bool sent_header_matches(std::string_view header_section, std::string_view canonical_id);

// "send.reconcile" with {"queueId"}; the scheduled-send worker passes the
// same object and only looks at whether the answer is an error.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> reconcile_outbox_item(nlohmann::json params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_reconcile(const nlohmann::json& params);

}  // namespace pimo::send
