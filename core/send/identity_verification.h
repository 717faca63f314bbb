// "account.identities.verifySending": a sending identity is proven by a
// test message from it to the account's own primary address, sent through
// the Outbox ("sendTest"), and by looking for the received copy ("check").
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::send {

inline constexpr std::string_view kIdentityTestSubject = "Pimo sending identity test";
inline constexpr std::string_view kIdentityTestBody =
    "This message checks the selected sending address. You can delete it after checking the received copy.";

// "identity_test_" and 32 lower-case hexadecimal digits of 128 secure
// random bits; none when no secure bytes could be had.
std::optional<std::string> new_identity_test_operation_id();

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_verify_sending(const nlohmann::json& params);

}  // namespace pimo::send
