// The failure of every IMAP step (`ImapError`), the failures of the IMAP
// client itself (`ClientFailure`) and the formatters that turn the second
// into the first under a step name.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pimo::sync_types {
class SyncError;
}

namespace pimo::imap_client {

enum class ImapErrorKind : std::uint8_t {
  Network,
  AuthDenied,
  IncompleteSnapshot,
  Protocol,
  TargetChanged,
  UnsupportedMutation,
  LocalStorage,
  ImapDisabled,
};

// "Network", "AuthDenied", ... as the kinds are written.
std::string_view kind_name(ImapErrorKind kind);

// The text of a TCP connection the server refused, as the client writes it
// at the end of its message.
inline constexpr std::string_view kConnectionRefused = "connection refused";

struct ImapError {
  std::string message;
  ImapErrorKind kind = ImapErrorKind::Protocol;

  static ImapError network(std::string m) { return {std::move(m), ImapErrorKind::Network}; }
  static ImapError protocol(std::string m) { return {std::move(m), ImapErrorKind::Protocol}; }
  // "imap <Kind>: <message>".
  std::string display() const;
  bool operator==(const ImapError&) const = default;
};

template <class T>
using ImapResult = std::expected<T, ImapError>;

// The IMAP client's own failure, in seven cases.
struct ClientFailure {
  enum class Kind : std::uint8_t { Io, Bad, No, ConnectionLost, Parse, Validate, AppendRefused };
  Kind kind = Kind::Io;
  // Io: the system's error text; Bad/No: the completion text ("code: ...,
  // info: ..."); Parse: the text after "parse: "; Validate: the text after
  // "validate: "; empty for the other cases.
  std::string detail;

  static ClientFailure io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ClientFailure lost() { return {Kind::ConnectionLost, {}}; }
  static ClientFailure parse(std::string t) { return {Kind::Parse, std::move(t)}; }
  static ClientFailure validate(std::string t) { return {Kind::Validate, std::move(t)}; }
  // "io: ...", "bad response: ...", "no response: ...", "connection lost",
  // "parse: ...", "validate: ...", "could not append mail to mailbox".
  std::string cause() const;
  bool operator==(const ClientFailure&) const = default;
};

template <class T>
using ClientResult = std::expected<T, ClientFailure>;

// Parse failure details used by the client.
inline constexpr std::string_view kUnrelatedCompletion = "encountered unexpected parsed response: unrelated command completion";
inline constexpr std::string_view kInvalidCompletionStatus =
    "encountered unexpected parsed response: invalid command completion status";
inline constexpr std::string_view kExpectedResponseNotFound = "expected response not found for: ";

// The completion text of a NO or BAD: "code: None, info: Some(\"text\")".
std::string completion_text(std::string_view code, std::string_view info);

// S + " connection lost" (Network), or S + " failed: " + cause (Protocol).
ImapError command_error(std::string_view step, const ClientFailure& failure);
// As command_error, but a NO is S + " rejected: " + completion text, with the
// rejection kind.
ImapError authentication_error(std::string_view step, const ClientFailure& failure);
// As command_error, but a stream that ended before its completion ("expected
// response not found") is S + " connection closed before completion"
// (Network).
ImapError classify_fetch_error(std::string_view step, const ClientFailure& failure);
// ImapDisabled when the lower-cased text holds "unsafe", or both "imap" and
// "disable"; otherwise AuthDenied.
ImapErrorKind rejection_kind(std::string_view text);

// The sync engine's view of an IMAP failure: Network and IncompleteSnapshot
// are Network, AuthDenied and ImapDisabled are AuthDenied, the rest Other;
// the message is kept.
sync_types::SyncError to_sync_error(const ImapError& error);

}  // namespace pimo::imap_client
