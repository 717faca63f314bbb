// Records of the provider acceptance audit: the per-role mailbox summary of
// the census, the soak policy of its request, the sync counters of one
// refresh and the capture of sync failures in its result.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"
#include "core/sync_runtime_diagnostics.h"

namespace pimo::provider_acceptance {

// Counts over the mailboxes of one census role. Reports build it as a JSON
// object value, under "roles" keyed by role name (record::to_value of a
// std::map<std::string, MailboxRoleSummary>); a role without mailboxes has no entry.
struct MailboxRoleSummary {
  std::uint64_t mailbox_count = 0;
  std::uint64_t operational_mailbox_count = 0;
  std::uint64_t status_message_sum = 0;
  std::uint64_t selected_operational_message_sum = 0;
  std::uint64_t status_mismatch_operational_mailbox_count = 0;
  std::uint64_t maximum_mailbox_messages = 0;
  std::uint64_t maximum_selected_operational_mailbox_messages = 0;

  bool operator==(const MailboxRoleSummary&) const = default;
};

const record::Schema<MailboxRoleSummary>& record_schema(record::Tag<MailboxRoleSummary>);

// The limits a soak run judges the mail store against. A strict record: an
// unnamed key fails. Every key may be absent; only the two account
// expectations accept null.
struct SoakPolicyRequest {
  std::optional<std::uint64_t> expected_account_count;
  std::optional<std::uint64_t> minimum_account_count;
  std::uint64_t max_sync_age_seconds = 1800;
  std::uint64_t max_runtime_diagnostics_age_seconds = 900;
  std::uint64_t maximum_stale_sync_account_count = 0;
  std::uint64_t maximum_sync_error_account_count = 0;
  std::uint64_t maximum_draft_sync_error_account_count = 0;
  std::uint64_t maximum_pending_modify_count = 0;
  std::uint64_t maximum_conflicted_modify_count = 0;
  std::uint64_t maximum_failed_modify_count = 0;
  std::uint64_t maximum_pending_draft_count = 0;
  std::uint64_t maximum_conflicted_draft_count = 0;
  std::uint64_t maximum_failed_draft_count = 0;
  std::uint64_t maximum_mailbox_sync_failure_count = 0;
  std::uint64_t maximum_pending_receive_failure_count = 0;
  std::uint64_t maximum_blocked_receive_failure_count = 0;
  std::uint64_t maximum_overdue_send_count = 0;
  std::uint64_t maximum_delivery_unknown_count = 0;
  std::uint64_t maximum_sent_copy_pending_count = 0;
  std::uint64_t maximum_stale_provider_submitting_count = 0;
  bool require_runtime_diagnostics = false;
  bool operator==(const SoakPolicyRequest&) const = default;
};
const record::Schema<SoakPolicyRequest>& record_schema(record::Tag<SoakPolicyRequest>);

// Reads the request's "soakPolicy" member: null gives no policy.
record::Result<std::optional<SoakPolicyRequest>> read_soak_policy(std::string_view text);
record::Result<std::optional<SoakPolicyRequest>> read_soak_policy(const nlohmann::json& value);

// The counters of one refresh made by the audit.
struct AuditSyncCounters {
  std::uint64_t incremental_rounds = 0;
  std::uint64_t historical_pages = 0;
  std::uint64_t processed = 0;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  bool operator==(const AuditSyncCounters&) const = default;
};
const record::Schema<AuditSyncCounters>& record_schema(record::Tag<AuditSyncCounters>);

// The counters as a JSON object value (keys sorted when written).
nlohmann::json to_json_object(const AuditSyncCounters& counters);

// The "diagnostics" member of the audit's result: a bounded capture of the
// sync failures and authentication attempts seen while the audit ran.
struct AcceptanceFailureCapture {
  std::string scope;
  std::uint64_t discarded_failure_count = 0;
  std::vector<sync_runtime_diagnostics::SyncFailureEvidence> recent_failures;
  std::uint64_t discarded_authentication_count = 0;
  std::vector<sync_runtime_diagnostics::AuthenticationEvidence> authentications;
  bool operator==(const AcceptanceFailureCapture&) const = default;
};
const record::Schema<AcceptanceFailureCapture>& record_schema(record::Tag<AcceptanceFailureCapture>);

// The capture as a JSON object value (keys sorted when written, the nested
// records included).
nlohmann::json to_json_object(const AcceptanceFailureCapture& capture);

}  // namespace pimo::provider_acceptance
