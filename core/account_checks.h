// The two login checks that come before an IMAP/SMTP account is stored: how
// a failed IMAP probe becomes an error envelope (for a known provider in its
// users' language, for a custom server in English), the SMTP preflight on the
// blocking pool, and the sign-in hints of the known providers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/errors.h"
#include "core/imap_client/errors.h"
#include "core/provider/provider_kind.h"
#include "core/smtp_client.h"

namespace pimo::account {

// What a provider calls itself, what the user must enter as the secret, and
// how IMAP is switched on there.
struct ProviderSignInHint {
  std::string_view display_name;
  std::string_view secret_name;
  std::string imap_hint;
};

// The row of NetEase 163, QQ, 139, 189, Aliyun and iCloud; none for the
// other kinds.
const ProviderSignInHint* sign_in_hint(provider::ProviderKind kind);

// A failed probe of a known provider's IMAP server (`imap_host` is the
// preset's host).
errors::ErrorEnvelope known_provider_probe_failure(const imap_client::ImapError& failure,
                                                   const ProviderSignInHint& hint, std::string_view imap_host);
// A failed probe of a custom server, host and port as the user entered them.
errors::ErrorEnvelope custom_server_probe_failure(const imap_client::ImapError& failure, std::string_view host,
                                                  std::uint16_t port);

// The envelope of an SMTP login check that failed with `failure`; only its
// class counts, its message is dropped.
errors::ErrorEnvelope smtp_preflight_failure(const smtp_client::SmtpFailure& failure, std::string_view smtp_host,
                                             std::uint16_t smtp_port);

// The SMTP login check on the blocking pool.
boost::asio::awaitable<std::expected<void, errors::ErrorEnvelope>> smtp_preflight(smtp_client::SmtpEndpoint endpoint,
                                                                                  std::string login,
                                                                                  std::string secret);

}  // namespace pimo::account
