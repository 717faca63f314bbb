#include "core/smtp_client.h"

#include <exception>
#include <string>

#include <unistd.h>

#include "core/base64url.h"
#include "core/text.h"
#include "core/tls_client.h"

namespace pimo::smtp_client {

using smtp_protocol::ClientError;
using smtp_protocol::ClientResult;
using Kind = ClientError::Kind;

std::optional<SmtpEndpoint> SmtpEndpoint::custom(std::string_view host, std::uint16_t port,
                                                 std::string_view security) {
  const std::string_view word = text::trim_unicode(security);
  if (text::ascii_iequals(word, "starttls")) return SmtpEndpoint{std::string(host), port, true};
  if (text::ascii_iequals(word, "ssl")) return SmtpEndpoint{std::string(host), port, false};
  return std::nullopt;
}

SmtpFailure sort_before_data(const ClientError& error) {
  SmtpFailureKind kind = SmtpFailureKind::NetworkBeforeSubmission;
  switch (error.kind) {
    case Kind::Transient: kind = SmtpFailureKind::TransientRejection; break;
    case Kind::Permanent: kind = SmtpFailureKind::PermanentRejection; break;
    case Kind::Response:
    case Kind::Client: kind = SmtpFailureKind::ProtocolBeforeSubmission; break;
    case Kind::Connection:
    case Kind::Network:
    case Kind::Tls:
    case Kind::Timeout: kind = SmtpFailureKind::NetworkBeforeSubmission; break;
  }
  return {error.describe(), kind};
}

SmtpFailure sort_authentication(const ClientError& error) {
  SmtpFailure out = sort_before_data(error);
  if (error.kind == Kind::Permanent) out.kind = SmtpFailureKind::AuthenticationRejected;
  return out;
}

std::string local_greeting_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) == 0) {
    std::string_view name(buffer);
    // A domain-like name: letters, digits, hyphens and dots, not starting or
    // ending with a dot or hyphen.
    bool usable = !name.empty() && name.size() <= 253 && name.front() != '.' && name.front() != '-' &&
                  name.back() != '.' && name.back() != '-';
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.';
      if (!ok) usable = false;
    }
    if (usable) return std::string(name);
  }
  return "[127.0.0.1]";
}

namespace {

SmtpFailure client_failure(std::string cause) {
  return sort_before_data(ClientError{Kind::Client, 0, std::move(cause)});
}

ClientResult<std::unique_ptr<smtp_protocol::Transport>> default_connect(const SmtpEndpoint& endpoint,
                                                                        const smtp_transport::Limits& limits,
                                                                        std::shared_ptr<boost::asio::ssl::context> tls) {
  return smtp_transport::connect(std::move(tls), endpoint.host, endpoint.port, limits);
}

ClientResult<smtp_protocol::Extensions> say_ehlo(smtp_protocol::Session& session, const std::string& name) {
  auto reply = session.expect("EHLO " + name, 2);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return smtp_protocol::parse_extensions(*reply);
}

}  // namespace

SmtpResult<SmtpConnection> open_connection(const SmtpEndpoint& endpoint, const ConnectOptions& options) {
  // 1. TLS parameters: the verified context, built before any connection.
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (!options.connect) {
    try {
      tls = tls_client::verified_context();
    } catch (const std::exception& e) {
      return std::unexpected(SmtpFailure{std::string("TLS init failed: ") + e.what(),
                                         SmtpFailureKind::NetworkBeforeSubmission});
    }
  }
  // 2. The greeting name.
  std::string name = options.greeting_name ? *options.greeting_name : local_greeting_name();
  if (!smtp_protocol::is_command_safe(name) || name.empty()) name = "[127.0.0.1]";
  // An empty name would resolve to this machine.
  if (endpoint.host.empty()) return std::unexpected(client_failure("SMTP host name is empty"));
  // 3. Resolve and connect.
  auto transport = options.connect ? options.connect(endpoint) : default_connect(endpoint, options.limits, tls);
  if (!transport) return std::unexpected(sort_before_data(transport.error()));
  smtp_protocol::Session session(std::move(*transport));
  // 4. Implicit TLS before the greeting.
  if (!endpoint.starttls) {
    if (auto secured = session.upgrade_to_tls(); !secured) return std::unexpected(sort_before_data(secured.error()));
  }
  // 5-6. Greeting and EHLO.
  if (auto greeting = session.expect_reply(2); !greeting) return std::unexpected(sort_before_data(greeting.error()));
  auto extensions = say_ehlo(session, name);
  if (!extensions) return std::unexpected(sort_before_data(extensions.error()));
  // 7. STARTTLS, never falling back to plain text.
  if (endpoint.starttls) {
    if (!extensions->starttls)
      return std::unexpected(SmtpFailure{std::string(kStartTlsUnsupported), SmtpFailureKind::ProtocolBeforeSubmission});
    if (auto ready = session.expect("STARTTLS", 2); !ready) return std::unexpected(sort_before_data(ready.error()));
    if (auto secured = session.upgrade_to_tls(); !secured) return std::unexpected(sort_before_data(secured.error()));
    extensions = say_ehlo(session, name);
    if (!extensions) return std::unexpected(sort_before_data(extensions.error()));
  }
  return SmtpConnection{std::move(session), std::move(*extensions), std::move(name)};
}

namespace {

// The final reply of an AUTH exchange must be 235.
ClientResult<void> finish_exchange(ClientResult<smtp_protocol::Reply> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->code == 235) return {};
  return std::unexpected(reply->positive() ? ClientError{Kind::Response, 0, "unexpected reply " +
                                                                                 std::to_string(reply->code)}
                                           : smtp_protocol::unexpected_reply(*reply));
}

ClientResult<void> auth_plain(smtp_protocol::Session& session, std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.push_back('\0');
  credentials.append(user);
  credentials.push_back('\0');
  credentials.append(password);
  const std::string encoded = base64url::encode_standard(credentials);
  auto reply = session.command("AUTH PLAIN " + encoded);
  // A server that asks again with an empty challenge gets the same answer.
  if (reply && reply->code == 334) reply = session.command(encoded);
  return finish_exchange(std::move(reply));
}

ClientResult<void> auth_login(smtp_protocol::Session& session, std::string_view user, std::string_view password) {
  auto reply = session.command("AUTH LOGIN");
  if (reply && reply->code == 334) reply = session.command(base64url::encode_standard(user));
  if (reply && reply->code == 334) reply = session.command(base64url::encode_standard(password));
  return finish_exchange(std::move(reply));
}

}  // namespace

SmtpResult<void> authenticate(SmtpConnection& connection, std::string_view user, std::string_view password) {
  ClientResult<void> done;
  if (connection.extensions.offers_auth("PLAIN")) {
    done = auth_plain(connection.session, user, password);
  } else if (connection.extensions.offers_auth("LOGIN")) {
    done = auth_login(connection.session, user, password);
  } else {
    done = std::unexpected(ClientError{Kind::Client, 0, std::string(kNoCommonMechanism)});
  }
  if (!done) return std::unexpected(sort_authentication(done.error()));
  return {};
}

SmtpResult<void> verify_login(SmtpEndpoint endpoint, std::string_view user, std::string_view password,
                              const ConnectOptions& options) {
  auto connection = open_connection(endpoint, options);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto authenticated = authenticate(*connection, user, password); !authenticated)
    return std::unexpected(std::move(authenticated.error()));
  if (auto noop = connection->session.expect("NOOP", 2); !noop) return std::unexpected(sort_before_data(noop.error()));
  (void)connection->session.command("QUIT");
  return {};
}

}  // namespace pimo::smtp_client
