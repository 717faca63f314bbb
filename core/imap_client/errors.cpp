/*
 * Turns client failures into step errors, and those into the sync engine's errors. The three step
 * formatters first test for a lost connection, which becomes a Network error, and otherwise fall
 * back to a Protocol error carrying the cause; two of them add a special case in between. The kind
 * chosen here decides what the sync engine sees, while the message text passes through unchanged.
 */
#include "core/imap_client/errors.h"

#include "core/sync_types.h"
#include "core/text.h"

namespace pimo::imap_client {

std::string_view kind_name(ImapErrorKind kind) {
  switch (kind) {
    case ImapErrorKind::Network: return "Network";
    case ImapErrorKind::AuthDenied: return "AuthDenied";
    case ImapErrorKind::IncompleteSnapshot: return "IncompleteSnapshot";
    case ImapErrorKind::Protocol: return "Protocol";
    case ImapErrorKind::TargetChanged: return "TargetChanged";
    case ImapErrorKind::UnsupportedMutation: return "UnsupportedMutation";
    case ImapErrorKind::LocalStorage: return "LocalStorage";
    case ImapErrorKind::ImapDisabled: return "ImapDisabled";
  }
  // Reached only by a value outside the enumeration.
  return "Protocol";
}

std::string ImapError::display() const {
  std::string out = "imap ";
  out += kind_name(kind);
  out += ": ";
  out += message;
  return out;
}

// A lost connection and a refused append have fixed texts and ignore `detail`.
std::string ClientFailure::cause() const {
  switch (kind) {
    case Kind::Io: return "io: " + detail;
    case Kind::Bad: return "bad response: " + detail;
    case Kind::No: return "no response: " + detail;
    case Kind::ConnectionLost: return "connection lost";
    case Kind::Parse: return "parse: " + detail;
    case Kind::Validate: return "validate: " + detail;
    case Kind::AppendRefused: return "could not append mail to mailbox";
  }
  return detail;
}

namespace {


// An I/O error and an ended stream count alike as a lost connection, so the system's error text
// does not reach the step message.
bool is_lost(const ClientFailure& f) {
  return f.kind == ClientFailure::Kind::Io || f.kind == ClientFailure::Kind::ConnectionLost;
}

ImapError failed(std::string_view step, const ClientFailure& f) {
  return ImapError::protocol(std::string(step) + " failed: " + f.cause());
}

ImapError lost(std::string_view step) { return ImapError::network(std::string(step) + " connection lost"); }

}  // namespace

// An empty string stands for an absent part. Only the info is quoted: TRYCREATE with "No such box"
// gives code: Some(TRYCREATE), info: Some("No such box").
std::string completion_text(std::string_view code, std::string_view info) {
  std::string out = "code: ";
  if (code.empty()) {
    out += "None";
  } else {
    out += "Some(";
    out += code;
    out += ")";
  }
  out += ", info: ";
  if (info.empty()) {
    out += "None";
  } else {
    out += "Some(" + text::debug_quoted(info) + ")";
  }
  return out;
}

// Callers pass the whole completion text, so words in the response code count as well; the fixed
// "code:" and "info:" wording matches none of the patterns. "IMAP access is disabled" gives
// ImapDisabled, "Invalid credentials" gives AuthDenied.
ImapErrorKind rejection_kind(std::string_view text) {
  auto lower = text::ascii_lower(text);
  if (lower.find("unsafe") != std::string::npos) return ImapErrorKind::ImapDisabled;
  if (lower.find("imap") != std::string::npos && lower.find("disable") != std::string::npos)
    return ImapErrorKind::ImapDisabled;
  return ImapErrorKind::AuthDenied;
}

ImapError command_error(std::string_view step, const ClientFailure& failure) {
  if (is_lost(failure)) return lost(step);
  return failed(step, failure);
}

ImapError authentication_error(std::string_view step, const ClientFailure& failure) {
  if (is_lost(failure)) return lost(step);
  // Only NO is read as a refusal of the credentials. A BAD falls through to a Protocol error,
  // which the sync engine sees as Other and not as AuthDenied.
  if (failure.kind == ClientFailure::Kind::No)
    return {std::string(step) + " rejected: " + failure.detail, rejection_kind(failure.detail)};
  return failed(step, failure);
}

ImapError classify_fetch_error(std::string_view step, const ClientFailure& failure) {
  if (is_lost(failure)) return lost(step);
  // Matches on the start of the detail, so the wording of kExpectedResponseNotFound is part of the
  // logic. Other parse failures stay Protocol: step FETCH gives "FETCH failed: parse: ...".
  if (failure.kind == ClientFailure::Kind::Parse && failure.detail.starts_with(kExpectedResponseNotFound))
    return ImapError::network(std::string(step) + " connection closed before completion");
  return failed(step, failure);
}

// Passes on `message` without the "imap <Kind>: " prefix of display(). A new kind lands in Other
// unless it gets its own case.
sync_types::SyncError to_sync_error(const ImapError& error) {
  switch (error.kind) {
    case ImapErrorKind::Network:
    case ImapErrorKind::IncompleteSnapshot: return sync_types::SyncError::network(error.message);
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled: return sync_types::SyncError::auth_denied(error.message);
    default: return sync_types::SyncError::other(error.message);
  }
}

}  // namespace pimo::imap_client
