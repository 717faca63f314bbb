// The audit's front: the request document, its validation in a fixed order,
// the validated request handed to the run, the exit codes and the bridge
// reply.
//
//   exit 0   the run finished and the audit passed
//   exit 2   the run finished and the audit did not pass
//   exit 1   the run failed with a code, or the reply could not be encoded
//   exit 64  the request was refused
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/provider/provider_kind.h"
#include "core/provider_acceptance.h"
#include "core/provider_acceptance/document.h"
#include "core/record.h"

namespace pimo::provider_acceptance {

// The request as read: every member but schemaVersion optional, null read
// as absent, unknown and repeated members refused.
struct PrivateRequest {
  std::uint8_t schema_version = 0;
  std::optional<std::string> account_id;
  std::optional<std::string> account_provider;
  std::optional<std::string> operation;
  std::optional<std::string> folder;
  std::optional<std::uint64_t> max_messages;
  std::optional<std::uint64_t> sample_limit;
  std::optional<bool> refresh_first;
  std::optional<std::string> search_query;
  std::optional<std::uint64_t> page_limit;
  std::optional<std::uint64_t> max_pages;
  std::optional<std::uint64_t> expected_visible_thread_count;
  std::optional<std::uint64_t> minimum_visible_thread_count;
  std::optional<bool> require_new_projection;
  std::optional<SoakPolicyRequest> soak_policy;
  bool operator==(const PrivateRequest&) const = default;
};
const record::Schema<PrivateRequest>& record_schema(record::Tag<PrivateRequest>);

// The request text as one JSON object (the array form a record also reads
// is refused, for the request and for soakPolicy).
std::optional<PrivateRequest> read_private_request(std::string_view text);

// ---- The validated request ---------------------------------------------------

struct SoakHealth {
  SoakPolicyRequest policy;
  bool operator==(const SoakHealth&) const = default;
};
struct Manifest {
  std::string folder;  // "inbox", "sent", "spam", "trash" or "drafts"
  std::uint64_t max_messages = 100'000;
  std::uint64_t sample_limit = 25;
  bool refresh_first = false;
  bool operator==(const Manifest&) const = default;
};
struct Search {
  std::optional<std::uint64_t> expected_visible_thread_count;
  std::optional<std::uint64_t> minimum_visible_thread_count;
  std::string query;  // trimmed
  std::uint64_t page_limit = 50;
  std::uint64_t max_pages = 100;
  bool require_new_projection = false;
  bool operator==(const Search&) const = default;
};
struct MailboxCensus {
  bool refresh_first = false;
  bool operator==(const MailboxCensus&) const = default;
};
struct ImapSyncCapabilities {
  bool operator==(const ImapSyncCapabilities&) const = default;
};
using AuditOperation = std::variant<SoakHealth, Manifest, Search, MailboxCensus, ImapSyncCapabilities>;

struct AuditRequest {
  AuditOperation operation;
  std::optional<std::string> account_id;  // trimmed, never blank
  std::optional<provider::ProviderKind> provider;
  bool operator==(const AuditRequest&) const = default;
};

// The request validated, or the refusal's code (exit 64, not retryable).
std::expected<AuditRequest, AuditFailure> validate_request(std::string_view storage_root, std::string_view text);

// ---- Running ---------------------------------------------------------------------

struct Execution {
  std::string output_json;
  std::uint8_t exit_code = 1;
};

// Never fails: every failure is a result document.
Execution execute_private_request_json(std::string_view storage_root, std::string_view request);

// The reply {"exitCode":N,"outputJson":"..."} (in that order), or
// kEncodeFailedReply.
std::string execute_private_request_bridge(std::string_view storage_root, std::string_view request);

// {"exitCode":N,"outputJson":"..."}, or kEncodeFailedReply.
std::string bridge_reply(std::uint8_t exit_code, std::string_view output_json);

// Stands in for a reply that cannot be encoded (96 bytes).
inline constexpr std::string_view kEncodeFailedReply =
    R"({"exitCode":1,"outputJson":"{\"schemaVersion\":1,\"ok\":false,\"errorCode\":\"ENCODE_FAILED\"}"})";

// The capture of a finished invocation as the document's "diagnostics" value.
nlohmann::json diagnostics_value(const sync_runtime_diagnostics::acceptance_capture::CapturedFailures& captured);

}  // namespace pimo::provider_acceptance
