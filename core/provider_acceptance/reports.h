// The three report writers of the audit (provider search, all-accounts soak
// health, IMAP mailbox census) and the mapping of a failed search reply to
// the audit's code. The run fills the records; the writers lay them out and
// derive the verdict word.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/provider_acceptance.h"
#include "core/provider_acceptance/document.h"
#include "core/record.h"
#include "core/sync_runtime_diagnostics.h"

namespace pimo::provider_acceptance {

struct SearchEvidence {
  std::uint64_t pages = 0;
  std::uint64_t visible_thread_count = 0;
  std::uint64_t new_message_projections = 0;
  bool provider_complete = false;
  std::string expectation_kind;  // "exact" or "minimum"
  std::uint64_t expectation_value = 0;
  bool expectation_matched = false;
  bool new_projection_required = false;
  bool new_projection_matched = false;
  bool operator==(const SearchEvidence&) const = default;
};
const record::Schema<SearchEvidence>& record_schema(record::Tag<SearchEvidence>);

struct SoakHealthReport {
  std::uint64_t account_count = 0;
  std::uint64_t provider_count = 0;
  std::uint64_t gmail_account_count = 0;
  std::uint64_t imap_account_count = 0;
  std::uint64_t gmail_sync_enabled_account_count = 0;
  std::uint64_t imap_sync_enabled_account_count = 0;
  std::uint64_t sync_enabled_account_count = 0;
  std::uint64_t stale_sync_account_count = 0;
  std::uint64_t sync_error_account_count = 0;
  std::uint64_t draft_sync_error_account_count = 0;
  std::uint64_t pending_modify_count = 0;
  std::uint64_t conflicted_modify_count = 0;
  std::uint64_t failed_modify_count = 0;
  std::uint64_t pending_draft_count = 0;
  std::uint64_t conflicted_draft_count = 0;
  std::uint64_t failed_draft_count = 0;
  std::uint64_t mailbox_sync_failure_count = 0;
  std::uint64_t pending_receive_failure_count = 0;
  std::uint64_t blocked_receive_failure_count = 0;
  std::uint64_t overdue_send_count = 0;
  std::uint64_t delivery_unknown_count = 0;
  std::uint64_t sent_copy_pending_count = 0;
  std::uint64_t stale_provider_submitting_count = 0;
  bool database_integrity_ok = true;
  std::uint64_t foreign_key_violation_count = 0;
  std::string account_expectation_kind;  // "exact" or "minimum"
  std::uint64_t account_expectation_value = 0;
  bool account_expectation_matched = false;
  bool runtime_diagnostics_required = false;
  bool runtime_diagnostics_available = false;
  bool runtime_diagnostics_fresh = false;
  std::uint64_t runtime_process_start_count = 0;
  std::uint64_t runtime_idle_established_count = 0;
  std::uint64_t runtime_idle_changed_count = 0;
  std::uint64_t runtime_idle_timed_out_count = 0;
  std::uint64_t runtime_idle_preempted_count = 0;
  std::uint64_t runtime_idle_unsupported_count = 0;
  std::uint64_t runtime_idle_failed_count = 0;
  std::uint64_t runtime_idle_watchdog_poll_count = 0;
  std::uint64_t runtime_idle_changed_sync_completed_count = 0;
  std::uint64_t runtime_idle_changed_sync_latency_total_ms = 0;
  std::uint64_t runtime_idle_changed_sync_latency_max_ms = 0;
  std::uint64_t runtime_idle_changed_sync_latency_last_ms = 0;
  std::uint64_t runtime_diagnostic_dropped_event_count = 0;
  std::uint64_t runtime_diagnostics_updated_at_unix_ms = 0;
  std::uint64_t runtime_heartbeat_at_unix_ms = 0;
  std::vector<sync_runtime_diagnostics::SyncFailureEvidence> runtime_recent_failures;
  bool thresholds_matched = false;
  bool operator==(const SoakHealthReport&) const = default;
};
const record::Schema<SoakHealthReport>& record_schema(record::Tag<SoakHealthReport>);

struct CensusSummary {
  std::uint64_t selectable_mailbox_count = 0;
  std::uint64_t advertised_selectable_mailbox_count = 0;
  std::uint64_t unadvertised_operational_mailbox_count = 0;
  std::uint64_t operational_mailbox_count = 0;
  std::uint64_t status_mismatch_operational_mailbox_count = 0;
  std::uint64_t status_message_sum = 0;
  std::uint64_t selected_operational_message_sum = 0;
  std::uint32_t maximum_mailbox_messages = 0;
  std::uint32_t maximum_selected_operational_mailbox_messages = 0;
  bool all_mail_authority_available = false;
  std::map<std::string, MailboxRoleSummary> roles;
  bool operator==(const CensusSummary&) const = default;
};
const record::Schema<CensusSummary>& record_schema(record::Tag<CensusSummary>);

// The six counters of a refresh before the check.
using RefreshEvidence = AuditSyncCounters;

// "equal" when the expectation and the projection requirement are met.
nlohmann::json search_report_json(std::string_view provider_wire, std::string_view account_fingerprint,
                                  std::uint64_t duration_ms, const SearchEvidence& evidence);
// "equal" when the database is sound and every expectation and threshold met.
nlohmann::json soak_health_report_json(const SoakHealthReport& report);
bool soak_health_passed(const SoakHealthReport& report);
// Always "observed"; `refresh` only when one ran.
nlohmann::json mailbox_census_report_json(std::string_view provider_wire, std::string_view account_fingerprint,
                                          std::uint64_t duration_ms, const CensusSummary& census,
                                          const std::optional<RefreshEvidence>& refresh);

// The audit's failure for a failed search reply (codes compared exactly).
AuditFailure map_search_failure(const std::optional<errors::ErrorEnvelope>& error);

}  // namespace pimo::provider_acceptance
