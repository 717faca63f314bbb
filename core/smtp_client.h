// The mail core's road to an SMTP server: an account's SMTP endpoint, the
// one failure value of the module with its kinds, opening a connection
// (TLS verified, STARTTLS enforced), authentication by password, and the
// login check that account setup runs. Blocking: callers run these on the
// blocking pool. Every call opens its own connection and closes it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/blob_store.h"
#include "core/smtp_address.h"
#include "core/smtp_protocol.h"
#include "core/smtp_transport.h"

namespace pimo::smtp_client {

struct SmtpEndpoint {
  std::string host;  // connected to, and the TLS server name
  std::uint16_t port = 0;
  bool starttls = false;  // true: plain connection upgraded with STARTTLS; false: TLS from the first byte

  // A custom account's settings: the security word trimmed, "starttls" or
  // "ssl" in any ASCII case; another word gives none. The host is taken as is.
  static std::optional<SmtpEndpoint> custom(std::string_view host, std::uint16_t port, std::string_view security);
  bool operator==(const SmtpEndpoint&) const = default;
};

enum class SmtpFailureKind : std::uint8_t {
  NetworkBeforeSubmission = 0,   // nothing can have been delivered
  ProtocolBeforeSubmission = 1,  // refused locally, or a protocol/client error, before the data
  NetworkOutcomeUnknown = 2,     // the connection failed while the data travelled
  AuthenticationRejected = 3,    // a permanent reply to the authentication
  TransientRejection = 4,        // a 4xx reply at any step
  PermanentRejection = 5,        // a 5xx reply outside authentication
  MessageTooLarge = 6,
  ProtocolOutcomeUnknown = 7,
  PreparedMessageUnavailable = 8,
};

struct SmtpFailure {
  std::string message;
  SmtpFailureKind kind = SmtpFailureKind::ProtocolBeforeSubmission;
  bool operator==(const SmtpFailure&) const = default;
};

template <class T>
using SmtpResult = std::expected<T, SmtpFailure>;

// Sorting of a facility failure before any message data was sent, and of a
// failure of the authentication.
SmtpFailure sort_before_data(const smtp_protocol::ClientError& error);
SmtpFailure sort_authentication(const smtp_protocol::ClientError& error);

inline constexpr std::string_view kStartTlsUnsupported = "STARTTLS is not supported on this server";
inline constexpr std::string_view kNoCommonMechanism = "No compatible authentication mechanism was found";

// How a connection reaches its server; tests put a scripted transport in
// place of the network.
struct ConnectOptions {
  smtp_transport::Limits limits;
  // Given the endpoint, a connected transport (plain until start_tls).
  // Default: resolve and connect over TCP with a verified TLS context.
  std::function<smtp_protocol::ClientResult<std::unique_ptr<smtp_protocol::Transport>>(const SmtpEndpoint&)> connect;
  // The EHLO name; default: the local host name, else "[127.0.0.1]".
  std::optional<std::string> greeting_name;
};

// An open connection: greeted, on TLS, with the extensions of the last EHLO.
struct SmtpConnection {
  smtp_protocol::Session session;
  smtp_protocol::Extensions extensions;
  std::string greeting_name;
};

// The local host name when it is a usable EHLO name, else "[127.0.0.1]".
std::string local_greeting_name();

// Connects, runs implicit TLS or STARTTLS, reads the greeting and says EHLO
// (again after STARTTLS). Never continues in plain text.
SmtpResult<SmtpConnection> open_connection(const SmtpEndpoint& endpoint, const ConnectOptions& options = {});

// AUTH PLAIN, else AUTH LOGIN, whichever the server offers first in that
// order; no other mechanism. User name and password travel unchanged.
SmtpResult<void> authenticate(SmtpConnection& connection, std::string_view user, std::string_view password);

// Opens a connection, authenticates, sends NOOP and QUIT.
SmtpResult<void> verify_login(SmtpEndpoint endpoint, std::string_view user, std::string_view password,
                              const ConnectOptions& options = {});

// Sorting of a facility failure while the message data travelled or its
// final reply was awaited: network and TLS failures leave the outcome
// unknown, as do unreadable replies.
SmtpFailure sort_after_data(const smtp_protocol::ClientError& error);

// One sender and the recipients of To, Cc and Bcc in that order.
struct Envelope {
  MailboxAddress sender;
  std::vector<MailboxAddress> recipients;
  bool operator==(const Envelope&) const = default;
};
SmtpResult<Envelope> build_envelope(std::string_view sender, std::span<const std::string> to,
                                    std::span<const std::string> cc, std::span<const std::string> bcc);

// What an EHLO reply says about the message size the server takes.
struct SizeAdvertisement {
  enum class Kind : std::uint8_t { Unknown, NotAdvertised, Unlimited, Limit };
  Kind kind = Kind::Unknown;
  unsigned __int128 limit = 0;  // positive, for Limit
  bool operator==(const SizeAdvertisement&) const = default;
};
// The SIZE line of an EHLO reply: one line whose first word is SIZE in any
// case; no value: Unlimited; digits only (at most 20), nothing after them:
// 0 is Unlimited, another number the Limit; anything else, or a second SIZE
// line, Unknown. No SIZE line: NotAdvertised.
SizeAdvertisement read_size_advertisement(const smtp_protocol::Reply& ehlo);
// Says EHLO once more on an open connection and reads its SIZE line; a
// failed write or read, or a refused EHLO, gives Unknown.
SizeAdvertisement probe_size_limit(SmtpConnection& connection);

// A prepared message in the blob store: its SHA-256 (lower-case hex) and
// length in bytes.
struct PreparedMessage {
  std::string sha256;
  std::uint64_t length = 0;
};

// The bound on a message this client submits (40 MiB).
inline constexpr std::uint64_t kMaxPreparedMessageBytes = 41'943'040;
// The pieces in which the snapshot is mapped and sent.
inline constexpr std::size_t kDataPieceBytes = 1'048'576;
inline constexpr std::string_view kEvidenceUnavailable = "Prepared message evidence is unavailable";
inline constexpr std::string_view kPreparedMessageEmpty = "Prepared SMTP message is empty";
inline constexpr std::string_view kReplyBeforeEndOfData = "SMTP server replied before the end of the message data";
inline constexpr std::string_view kAcceptanceInDoubt = "SMTP server's acceptance of the message is in doubt";

// Submits the prepared message in one SMTP transaction: envelope, a private
// snapshot of the blob (verified against the reference), connection, SIZE
// probe, authentication, MAIL FROM with SIZE / SMTPUTF8 / BODY=8BITMIME as
// needed, RCPT per recipient, DATA from 1 MiB mapped pieces, QUIT (whose
// answer must not be a refusal: it confirms the answer to the data). Blocks
// the calling thread. `store` null: the process's blob store.
SmtpResult<void> send_prepared_message(const SmtpEndpoint& endpoint, std::string_view user, std::string_view password,
                                       std::string_view sender, std::span<const std::string> to,
                                       std::span<const std::string> cc, std::span<const std::string> bcc,
                                       const PreparedMessage& message, const ConnectOptions& options = {},
                                       const blob_store::StoreContext* store = nullptr);

}  // namespace pimo::smtp_client
