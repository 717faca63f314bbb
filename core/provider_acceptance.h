// Records of the provider acceptance audit: the soak policy of its request,
// and the sync counters of one refresh in its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::provider_acceptance {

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

}  // namespace pimo::provider_acceptance
