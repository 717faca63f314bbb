// The one failure type of receive, history and body operations of both sync
// engines, with its debug text and its category word for health and
// diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/events.h"

namespace pimo::sync_types {

class SyncError {
 public:
  enum class Kind { Network, AuthDenied, RateLimited, HistoryGone, Cancelled, Db, Parse, Other };

  static SyncError network(std::string code) { return {Kind::Network, std::move(code)}; }
  static SyncError auth_denied(std::string code) { return {Kind::AuthDenied, std::move(code)}; }
  static SyncError rate_limited() { return {Kind::RateLimited, {}}; }
  static SyncError history_gone() { return {Kind::HistoryGone, {}}; }
  static SyncError cancelled() { return {Kind::Cancelled, {}}; }
  static SyncError db(std::string text) { return {Kind::Db, std::move(text)}; }
  static SyncError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static SyncError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // The failure of a Gmail credential call: its error envelope, or none when
  // the credential layer's answer could not be read as one.
  static SyncError from_credential_envelope(std::optional<errors::ErrorEnvelope> envelope);

  Kind kind() const { return kind_; }
  // The text payload ("" for the variants without one).
  const std::string& payload() const { return payload_; }

  // "network: X", "auth: X", "rate limited", "history watermark expired",
  // "cancelled", "db: X", "parse: X", or the payload of Other unchanged.
  std::string debug_message() const;
  // The debug rendering for log lines: the case name ("Network", ...),
  // followed for the cases with a text by that text quoted and escaped in
  // parentheses: Db("disk full").
  std::string debug_repr() const;
  // "network", "providerChanged", "serverTimeout", "providerIncomplete",
  // "authentication", "rateLimited", "provider", "cancelled", "localStorage",
  // "messageFormat".
  std::string_view failure_kind() const;

  bool operator==(const SyncError&) const = default;

 private:
  SyncError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

// One new Inbox message that may raise a notification.
using NotificationMailTarget = events::NotificationTarget;

// The outcome of one sync run or step of a provider engine.
struct SyncReport {
  std::vector<NotificationMailTarget> notification_targets;
  std::optional<std::string> warning;
  std::uint64_t added = 0;
  std::uint64_t inbox_added = 0;
  std::uint64_t notification_inbox_added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  bool bootstrapped = false;
};

}  // namespace pimo::sync_types
