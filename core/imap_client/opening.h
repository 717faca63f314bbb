// Opening an authenticated IMAP session: TCP (names resolved on the blocking
// pool), STARTTLS when asked, a verified TLS handshake, then AUTHENTICATE
// PLAIN for the few hosts that need it or LOGIN, and the ID command for the
// providers that require it. Failures are recorded with their stage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/sync_runtime_diagnostics.h"

namespace pimo::imap_client {

// What an IMAP operation is given to reach the server.
struct ImapConnectionRequest {
  std::string host;
  std::uint16_t port = 993;
  bool starttls = false;  // false: TLS from the first byte
  bool id = false;        // send the ID command after login
  std::string login;
  std::string secret;
};

using Stage = sync_runtime_diagnostics::SyncFailureStage;
using FailureCode = sync_runtime_diagnostics::SyncFailureCode;

// The IMAP hosts that take AUTHENTICATE PLAIN instead of LOGIN.
inline constexpr std::string_view kPlainAuthenticationHosts[] = {"imap.qq.com", "imap.exmail.qq.com",
                                                                 "hwimap.exmail.qq.com"};
// The support address sent in the ID command.
inline constexpr std::string_view kIdSupportAddress = "support@tesmor.io";
// The ID command's field list.
std::string id_command_fields();

// The diagnostics failure code of an IMAP failure.
FailureCode failure_code(const ImapError& error);

bool prefers_sasl_plain_authentication(std::string_view host);

// Passes an untagged OK; fails on BYE ("IMAP greeting closed by server") and
// on anything else ("IMAP server returned an invalid greeting").
ImapResult<void> validate_authentication_greeting(const Response& first);

// Answers the PLAIN challenge: zero, login, zero, secret.
struct PlainAuthenticator {
  std::string login;
  std::string secret;
  bool* challenge_seen = nullptr;
  std::string respond(std::string_view challenge) const;
};

// Connects and authenticates; `stage` moves forward as the steps run.
asio::awaitable<ImapResult<std::unique_ptr<Session>>> connect_and_authenticate(ImapConnectionRequest request,
                                                                               Stage& stage);
// As connect_and_authenticate, recording a failure in the diagnostics.
asio::awaitable<ImapResult<std::unique_ptr<Session>>> open_session(ImapConnectionRequest request);

// Sends LOGOUT and waits for its completion by the completion rule.
asio::awaitable<ClientResult<StatusResponse>> send_logout(Session& session);

}  // namespace pimo::imap_client
