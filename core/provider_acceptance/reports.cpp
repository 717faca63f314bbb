/*
 * Turns filled evidence records into the JSON reports of an audit and maps a failed search reply
 * to the audit's own failure. Each record type has a schema pairing its wire names with its
 * members, and the writers put the converted record under one key of a shared envelope. The
 * envelope is built in two layers: fields that the reports here share, then those tied to one
 * account. Verdicts are derived from flags already in the record, so the caller must finish the
 * record before it calls a writer. Apart from the capture time, a report depends only on the
 * arguments.
 */
#include "core/provider_acceptance/reports.h"

#include <array>
#include <utility>

namespace pimo::provider_acceptance {

using nlohmann::json;
using record::required;

// The unnamed Tag argument carries no data; its type alone selects this overload among the
// record_schema functions. The quoted names are the wire format, so renaming a member is free
// while renaming a string changes the report.
const record::Schema<SearchEvidence>& record_schema(record::Tag<SearchEvidence>) {
  using S = SearchEvidence;
  // Built once, on the first call, under the language's thread-safe initialization of local
  // statics. The object is allocated and never deleted, so the reference stays valid even for code
  // that runs while other statics are being destroyed at exit.
  static const auto& schema = *new record::Schema<S>{
      "SearchEvidence",
      {required("pages", &S::pages), required("visibleThreadCount", &S::visible_thread_count),
       required("newMessageProjections", &S::new_message_projections),
       required("providerComplete", &S::provider_complete), required("expectationKind", &S::expectation_kind),
       required("expectationValue", &S::expectation_value), required("expectationMatched", &S::expectation_matched),
       required("newProjectionRequired", &S::new_projection_required),
       required("newProjectionMatched", &S::new_projection_matched)}};
  return schema;
}

// Pairs each counter and flag of the health record with its wire name. The member pointers are
// checked by the compiler but the strings are not: two swapped names would still build and report
// one count under the other's name.
const record::Schema<SoakHealthReport>& record_schema(record::Tag<SoakHealthReport>) {
  using H = SoakHealthReport;
  // Same never-destroyed static as in the search schema, so callers may keep the reference.
  static const auto& schema = *new record::Schema<H>{
      "SoakHealthReport",
      {required("accountCount", &H::account_count), required("providerCount", &H::provider_count),
       required("gmailAccountCount", &H::gmail_account_count), required("imapAccountCount", &H::imap_account_count),
       required("gmailSyncEnabledAccountCount", &H::gmail_sync_enabled_account_count),
       required("imapSyncEnabledAccountCount", &H::imap_sync_enabled_account_count),
       required("syncEnabledAccountCount", &H::sync_enabled_account_count),
       required("staleSyncAccountCount", &H::stale_sync_account_count),
       required("syncErrorAccountCount", &H::sync_error_account_count),
       required("draftSyncErrorAccountCount", &H::draft_sync_error_account_count),
       required("pendingModifyCount", &H::pending_modify_count),
       required("conflictedModifyCount", &H::conflicted_modify_count),
       required("failedModifyCount", &H::failed_modify_count),
       required("pendingDraftCount", &H::pending_draft_count),
       required("conflictedDraftCount", &H::conflicted_draft_count),
       required("failedDraftCount", &H::failed_draft_count),
       required("mailboxSyncFailureCount", &H::mailbox_sync_failure_count),
       required("pendingReceiveFailureCount", &H::pending_receive_failure_count),
       required("blockedReceiveFailureCount", &H::blocked_receive_failure_count),
       required("overdueSendCount", &H::overdue_send_count),
       required("deliveryUnknownCount", &H::delivery_unknown_count),
       required("sentCopyPendingCount", &H::sent_copy_pending_count),
       required("staleProviderSubmittingCount", &H::stale_provider_submitting_count),
       required("databaseIntegrityOk", &H::database_integrity_ok),
       required("foreignKeyViolationCount", &H::foreign_key_violation_count),
       required("accountExpectationKind", &H::account_expectation_kind),
       required("accountExpectationValue", &H::account_expectation_value),
       required("accountExpectationMatched", &H::account_expectation_matched),
       required("runtimeDiagnosticsRequired", &H::runtime_diagnostics_required),
       required("runtimeDiagnosticsAvailable", &H::runtime_diagnostics_available),
       required("runtimeDiagnosticsFresh", &H::runtime_diagnostics_fresh),
       required("runtimeProcessStartCount", &H::runtime_process_start_count),
       required("runtimeIdleEstablishedCount", &H::runtime_idle_established_count),
       required("runtimeIdleChangedCount", &H::runtime_idle_changed_count),
       required("runtimeIdleTimedOutCount", &H::runtime_idle_timed_out_count),
       required("runtimeIdlePreemptedCount", &H::runtime_idle_preempted_count),
       required("runtimeIdleUnsupportedCount", &H::runtime_idle_unsupported_count),
       required("runtimeIdleFailedCount", &H::runtime_idle_failed_count),
       required("runtimeIdleWatchdogPollCount", &H::runtime_idle_watchdog_poll_count),
       required("runtimeIdleChangedSyncCompletedCount", &H::runtime_idle_changed_sync_completed_count),
       required("runtimeIdleChangedSyncLatencyTotalMs", &H::runtime_idle_changed_sync_latency_total_ms),
       required("runtimeIdleChangedSyncLatencyMaxMs", &H::runtime_idle_changed_sync_latency_max_ms),
       required("runtimeIdleChangedSyncLatencyLastMs", &H::runtime_idle_changed_sync_latency_last_ms),
       required("runtimeDiagnosticDroppedEventCount", &H::runtime_diagnostic_dropped_event_count),
       required("runtimeDiagnosticsUpdatedAtUnixMs", &H::runtime_diagnostics_updated_at_unix_ms),
       required("runtimeHeartbeatAtUnixMs", &H::runtime_heartbeat_at_unix_ms),
       required("runtimeRecentFailures", &H::runtime_recent_failures),
       required("thresholdsMatched", &H::thresholds_matched)}};
  return schema;
}

// The last entry, roles, is a map and not a number: its keys come from the data, so the set of
// roles in a report varies with the mailboxes found.
const record::Schema<CensusSummary>& record_schema(record::Tag<CensusSummary>) {
  using C = CensusSummary;
  static const auto& schema = *new record::Schema<C>{
      "CensusSummary",
      {required("selectableMailboxCount", &C::selectable_mailbox_count),
       required("advertisedSelectableMailboxCount", &C::advertised_selectable_mailbox_count),
       required("unadvertisedOperationalMailboxCount", &C::unadvertised_operational_mailbox_count),
       required("operationalMailboxCount", &C::operational_mailbox_count),
       required("statusMismatchOperationalMailboxCount", &C::status_mismatch_operational_mailbox_count),
       required("statusMessageSum", &C::status_message_sum),
       required("selectedOperationalMessageSum", &C::selected_operational_message_sum),
       required("maximumMailboxMessages", &C::maximum_mailbox_messages),
       required("maximumSelectedOperationalMailboxMessages", &C::maximum_selected_operational_mailbox_messages),
       required("allMailAuthorityAvailable", &C::all_mail_authority_available), required("roles", &C::roles)}};
  return schema;
}

namespace {

// Base layer of the envelope. Keys are assigned by name into an object that nlohmann::json keeps
// sorted, so the order of these lines does not affect the output.
json common(std::string_view scope, std::string_view result) {
  json out = json::object();
  out["schemaVersion"] = 1;
  // Says that the audit ran to its end, not that its expectations were met: a report whose result
  // is "mismatch" still has ok set to true. Failed runs do not come through here, they travel as
  // AuditFailure.
  out["ok"] = true;
  out["result"] = std::string(result);
  out["scope"] = std::string(scope);
  out["capturedAtUnixMs"] = captured_at_unix_ms();
  out["snapshotMode"] = "sqlite_online_backup";
  return out;
}

// Adds the three fields of a report about a single account. The account is named only by the
// fingerprint handed in; the raw account id is not a parameter, so it cannot slip into the
// envelope.
json per_account(std::string_view scope, std::string_view result, std::string_view provider_wire,
                 std::string_view account_fingerprint, std::uint64_t duration_ms) {
  json out = common(scope, result);
  out["provider"] = std::string(provider_wire);
  out["accountFingerprint"] = std::string(account_fingerprint);
  out["durationMs"] = duration_ms;
  return out;
}

}  // namespace

// Writes the verdict word and the evidence side by side, so a reader can see which of the two
// conditions failed.
json search_report_json(std::string_view provider_wire, std::string_view account_fingerprint,
                        std::uint64_t duration_ms, const SearchEvidence& evidence) {
  // run_search computes the same conjunction for the matched flag of its AuditDocument. Change
  // both together, or the word in the report and the flag beside it will disagree. With 5 threads
  // found against a minimum of 3 but a required new projection absent, this is true && false,
  // hence "mismatch".
  const bool equal = evidence.expectation_matched && evidence.new_projection_matched;
  json out = per_account("provider_search", equal ? "equal" : "mismatch", provider_wire, account_fingerprint,
                         duration_ms);
  out["search"] = record::to_value(evidence);
  return out;
}

// Four conditions decide the verdict; the other counters and the runtime flags are reported but
// not looked at here. They can influence it only through thresholds_matched, which the evaluation
// sets beforehand. One foreign key violation is enough to fail, even with the three flags true.
bool soak_health_passed(const SoakHealthReport& r) {
  return r.database_integrity_ok && r.foreign_key_violation_count == 0 && r.account_expectation_matched &&
         r.thresholds_matched;
}

// Uses soak_health_passed for the word, as run_audit does for the matched flag, so the two cannot
// drift apart. There is no fingerprint or duration, since the report covers all accounts.
json soak_health_report_json(const SoakHealthReport& report) {
  json out = common("all_accounts_soak_health", soak_health_passed(report) ? "equal" : "mismatch");
  out["health"] = record::to_value(report);
  return out;
}

// Has no verdict to derive: the census records what was found and compares it with no expectation.
json mailbox_census_report_json(std::string_view provider_wire, std::string_view account_fingerprint,
                                std::uint64_t duration_ms, const CensusSummary& census,
                                const std::optional<RefreshEvidence>& refresh) {
  json out = per_account("imap_mailbox_census", "observed", provider_wire, account_fingerprint, duration_ms);
  out["census"] = record::to_value(census);
  // Without a refresh the key is left out altogether rather than written as null, so readers must
  // test for its presence.
  if (refresh) out["refresh"] = to_json_object(*refresh);
  return out;
}

// Translates in three steps: no envelope at all, a provider code found in the table, and
// everything else. The first and last give the same code, but only the last can pass on the
// envelope's retryable flag.
AuditFailure map_search_failure(const std::optional<errors::ErrorEnvelope>& error) {
  if (!error) return failure("SEARCH_PROVIDER_FAILED");
  struct Row {
    std::string_view provider_code;
    std::string_view code;
    bool retryable;
  };
  // Several provider codes may share one audit code; the four query and cursor errors all become
  // SEARCH_REQUEST_INVALID. The array size is part of the type, so adding a row means raising the
  // 13 as well.
  static constexpr std::array<Row, 13> kTable = {{
      {"SEARCH_QUERY_INVALID", "SEARCH_REQUEST_INVALID", false},
      {"SEARCH_CURSOR_INVALID", "SEARCH_REQUEST_INVALID", false},
      {"SEARCH_CURSOR_MISMATCH", "SEARCH_REQUEST_INVALID", false},
      {"SEARCH_QUERY_UNSUPPORTED", "SEARCH_REQUEST_INVALID", false},
      {"SEARCH_ACCOUNT_NOT_FOUND", "ACCOUNT_NOT_FOUND", false},
      {"SEARCH_LOCAL_QUERY_FAILED", "LOCAL_SNAPSHOT_FAILED", false},
      {"SEARCH_PROVIDER_COMMIT_FAILED", "LOCAL_SNAPSHOT_FAILED", false},
      {"SEARCH_PROVIDER_UNSUPPORTED", "PROVIDER_NOT_CERTIFIABLE", false},
      {"SEARCH_PROVIDER_RATE_LIMITED", "PROVIDER_RATE_LIMITED", true},
      {"SEARCH_PROVIDER_AUTH_REQUIRED", "PROVIDER_RECONNECT_REQUIRED", false},
      {"SEARCH_PROVIDER_NETWORK_FAILED", "PROVIDER_NETWORK_FAILED", true},
      {"SEARCH_PROVIDER_CURSOR_EXPIRED", "SEARCH_CURSOR_MOVED", true},
      {"SEARCH_PROVIDER_RESPONSE_INVALID", "PROVIDER_RESPONSE_INVALID", false},
  }};
  // For a listed code the row's retryable value wins over the one in the envelope.
  // SEARCH_PROVIDER_RATE_LIMITED thus comes out retryable even if the envelope said false.
  if (error->provider_code) {
    for (const Row& row : kTable)
      if (*error->provider_code == row.provider_code) return failure(row.code, row.retryable);
  }
  // Reached when the provider code is absent or unlisted. The code is generic, so the envelope's
  // own retryable flag is the best hint left and is kept.
  return failure("SEARCH_PROVIDER_FAILED", error->retryable);
}

}  // namespace pimo::provider_acceptance
