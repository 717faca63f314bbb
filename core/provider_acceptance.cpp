/*
 * Binds the audit's record structs to their JSON form by pairing each camelCase key with a struct
 * member, which the record layer then uses for conversion. The soak policy can be read from text
 * or from a parsed value, and its schema is the only strict one here. The sync counters and the
 * failure capture can be turned into JSON values for use in a larger document.
 */
#include "core/provider_acceptance.h"

namespace pimo::provider_acceptance {

// The Tag argument picks the overload for a record type, so every record needs its own function of
// this name.
const record::Schema<MailboxRoleSummary>& record_schema(record::Tag<MailboxRoleSummary>) {
  using R = MailboxRoleSummary;
  // Built once, on the first call, under the language's thread-safe initialisation of local
  // statics. It is never deleted, so the reference stays valid even while other statics are
  // destroyed at exit. The other schemas below follow the same pattern.
  static const auto& schema = *new record::Schema<R>{
      "MailboxRoleSummary",
      {record::required("mailboxCount", &R::mailbox_count),
       record::required("operationalMailboxCount", &R::operational_mailbox_count),
       record::required("statusMessageSum", &R::status_message_sum),
       record::required("selectedOperationalMessageSum", &R::selected_operational_message_sum),
       record::required("statusMismatchOperationalMailboxCount", &R::status_mismatch_operational_mailbox_count),
       record::required("maximumMailboxMessages", &R::maximum_mailbox_messages),
       record::required("maximumSelectedOperationalMailboxMessages",
                        &R::maximum_selected_operational_mailbox_messages)}};
  return schema;
}

using record::defaulted;

// Field order is also the order of the array form, so a new limit belongs at the end; placed
// elsewhere it would shift the values of existing arrays. For example, [2, null, 600] expects 2
// accounts, sets no minimum, allows a sync age of 600 seconds and leaves the rest at their
// defaults. The 1800 and 900 must agree with the struct's initialisers, or an absent key and a
// default-constructed policy would give different limits.
const record::Schema<SoakPolicyRequest>& record_schema(record::Tag<SoakPolicyRequest>) {
  using S = SoakPolicyRequest;
  // Every field is "defaulted" so that the array form may leave off any
  // trailing values; the two expectations are optional values defaulting to
  // none, so null reads as none there and fails everywhere else.
  static const auto& schema = *new record::Schema<S>{
      "SoakPolicyRequest",
      {defaulted("expectedAccountCount", &S::expected_account_count),
       defaulted("minimumAccountCount", &S::minimum_account_count),
       defaulted("maxSyncAgeSeconds", &S::max_sync_age_seconds, std::uint64_t{1800}),
       defaulted("maxRuntimeDiagnosticsAgeSeconds", &S::max_runtime_diagnostics_age_seconds, std::uint64_t{900}),
       defaulted("maximumStaleSyncAccountCount", &S::maximum_stale_sync_account_count),
       defaulted("maximumSyncErrorAccountCount", &S::maximum_sync_error_account_count),
       defaulted("maximumDraftSyncErrorAccountCount", &S::maximum_draft_sync_error_account_count),
       defaulted("maximumPendingModifyCount", &S::maximum_pending_modify_count),
       defaulted("maximumConflictedModifyCount", &S::maximum_conflicted_modify_count),
       defaulted("maximumFailedModifyCount", &S::maximum_failed_modify_count),
       defaulted("maximumPendingDraftCount", &S::maximum_pending_draft_count),
       defaulted("maximumConflictedDraftCount", &S::maximum_conflicted_draft_count),
       defaulted("maximumFailedDraftCount", &S::maximum_failed_draft_count),
       defaulted("maximumMailboxSyncFailureCount", &S::maximum_mailbox_sync_failure_count),
       defaulted("maximumPendingReceiveFailureCount", &S::maximum_pending_receive_failure_count),
       defaulted("maximumBlockedReceiveFailureCount", &S::maximum_blocked_receive_failure_count),
       defaulted("maximumOverdueSendCount", &S::maximum_overdue_send_count),
       defaulted("maximumDeliveryUnknownCount", &S::maximum_delivery_unknown_count),
       defaulted("maximumSentCopyPendingCount", &S::maximum_sent_copy_pending_count),
       defaulted("maximumStaleProviderSubmittingCount", &S::maximum_stale_provider_submitting_count),
       defaulted("requireRuntimeDiagnostics", &S::require_runtime_diagnostics)},
      record::strict};
  return schema;
}

// An empty optional is a successful read without a policy, which differs from an empty object: {}
// gives a policy holding the default limits.
record::Result<std::optional<SoakPolicyRequest>> read_soak_policy(std::string_view text) {
  return record::read_optional<SoakPolicyRequest>(text);
}

// For a member already parsed as part of a larger request; null and {} keep the same distinct
// meanings as in the text form.
record::Result<std::optional<SoakPolicyRequest>> read_soak_policy(const nlohmann::json& value) {
  return record::from_value<std::optional<SoakPolicyRequest>>(value);
}

const record::Schema<AuditSyncCounters>& record_schema(record::Tag<AuditSyncCounters>) {
  using C = AuditSyncCounters;
  // No counter has a default here, so a record that lacks one fails to read instead of passing as
  // zero.
  static const auto& schema = *new record::Schema<C>{"AuditSyncCounters",
                                        {record::required("incrementalRounds", &C::incremental_rounds),
                                         record::required("historicalPages", &C::historical_pages),
                                         record::required("processed", &C::processed),
                                         record::required("added", &C::added),
                                         record::required("modified", &C::modified),
                                         record::required("deleted", &C::deleted)}};
  return schema;
}

// nlohmann::json stores object members in a sorted map, so the schema's field order does not carry
// over to the output.
nlohmann::json to_json_object(const AuditSyncCounters& counters) { return record::to_value(counters); }

const record::Schema<AcceptanceFailureCapture>& record_schema(record::Tag<AcceptanceFailureCapture>) {
  using C = AcceptanceFailureCapture;
  // Each bounded list has its own discarded count beside it, so a reader can tell a complete list
  // from one that was cut. The list elements are records of sync_runtime_diagnostics, so a change
  // to their JSON form changes this one too.
  static const auto& schema = *new record::Schema<C>{
      "AcceptanceFailureCapture",
      {record::required("scope", &C::scope), record::required("discardedFailureCount", &C::discarded_failure_count),
       record::required("recentFailures", &C::recent_failures),
       record::required("discardedAuthenticationCount", &C::discarded_authentication_count),
       record::required("authentications", &C::authentications)}};
  return schema;
}

nlohmann::json to_json_object(const AcceptanceFailureCapture& capture) { return record::to_value(capture); }

}  // namespace pimo::provider_acceptance
