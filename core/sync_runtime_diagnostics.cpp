#include "core/sync_runtime_diagnostics.h"

namespace pimo::sync_runtime_diagnostics {

const record::Enumeration<SyncFailureStage>& record_enum(record::Tag<SyncFailureStage>) {
  using S = SyncFailureStage;
  static const record::Enumeration<S> e{"SyncFailureStage",
                                        {{S::connection_queue, "connectionQueue"},
                                         {S::tcp, "tcp"},
                                         {S::start_tls, "startTls"},
                                         {S::tls, "tls"},
                                         {S::greeting, "greeting"},
                                         {S::auth_challenge, "authChallenge"},
                                         {S::auth_completion, "authCompletion"},
                                         {S::login, "login"},
                                         {S::imap_id, "imapId"},
                                         {S::mailbox_list, "mailboxList"},
                                         {S::mailbox_reconcile, "mailboxReconcile"},
                                         {S::body, "body"}}};
  return e;
}

const record::Enumeration<SyncFailureCode>& record_enum(record::Tag<SyncFailureCode>) {
  using C = SyncFailureCode;
  static const record::Enumeration<C> e{"SyncFailureCode",
                                        {{C::network, "network"},
                                         {C::timeout, "timeout"},
                                         {C::authentication, "authentication"},
                                         {C::protocol, "protocol"},
                                         {C::uid_validity_mismatch, "uidValidityMismatch"},
                                         {C::response_uid_mismatch, "responseUidMismatch"},
                                         {C::body_size_mismatch, "bodySizeMismatch"},
                                         {C::body_origin_invalid, "bodyOriginInvalid"},
                                         {C::incomplete, "incomplete"},
                                         {C::target_changed, "targetChanged"},
                                         {C::local_storage, "localStorage"},
                                         {C::unsupported, "unsupported"}}};
  return e;
}

std::string_view stage_text(SyncFailureStage stage) { return record::enum_text(stage); }
record::Result<SyncFailureStage> parse_stage(std::string_view word) {
  return record::parse_enum<SyncFailureStage>(word);
}
std::string_view code_text(SyncFailureCode code) { return record::enum_text(code); }
record::Result<SyncFailureCode> parse_code(std::string_view word) { return record::parse_enum<SyncFailureCode>(word); }

const record::Schema<SyncFailureEvidence>& record_schema(record::Tag<SyncFailureEvidence>) {
  using R = SyncFailureEvidence;
  static const record::Schema<R> schema{"SyncFailureEvidence",
                                        {record::required("atUnixMs", &R::at_unix_ms),
                                         record::required("stage", &R::stage),
                                         record::required("code", &R::code),
                                         record::required("elapsedMs", &R::elapsed_ms),
                                         record::required("attempt", &R::attempt)},
                                        record::strict};
  return schema;
}

const record::Schema<AuthenticationEvidence>& record_schema(record::Tag<AuthenticationEvidence>) {
  using R = AuthenticationEvidence;
  static const record::Schema<R> schema{"AuthenticationEvidence",
                                        {record::required("atUnixMs", &R::at_unix_ms),
                                         record::required("elapsedMs", &R::elapsed_ms),
                                         record::optional("failureCode", &R::failure_code),
                                         record::required("commandFlushed", &R::command_flushed),
                                         record::required("responseFlushed", &R::response_flushed),
                                         record::required("receivedBytes", &R::received_bytes),
                                         record::required("initiallyBufferedBytes", &R::initially_buffered_bytes),
                                         record::required("bufferedBytes", &R::buffered_bytes),
                                         record::required("continuations", &R::continuations),
                                         record::required("untaggedStatuses", &R::untagged_statuses),
                                         record::required("untaggedOk", &R::untagged_ok),
                                         record::required("untaggedNo", &R::untagged_no),
                                         record::required("untaggedBad", &R::untagged_bad),
                                         record::required("untaggedBye", &R::untagged_bye),
                                         record::required("untaggedData", &R::untagged_data),
                                         record::required("taggedCompletions", &R::tagged_completions),
                                         record::required("parseErrors", &R::parse_errors),
                                         record::required("streamErrors", &R::stream_errors),
                                         record::required("eof", &R::eof)}};
  return schema;
}

const record::Schema<SyncRuntimeDiagnosticsSnapshot>& record_schema(record::Tag<SyncRuntimeDiagnosticsSnapshot>) {
  using R = SyncRuntimeDiagnosticsSnapshot;
  static const record::Schema<R> schema{
      "SyncRuntimeDiagnosticsSnapshot",
      {record::required("schemaVersion", &R::schema_version),
       record::required("processStartCount", &R::process_start_count),
       record::required("idleEstablishedCount", &R::idle_established_count),
       record::required("idleChangedCount", &R::idle_changed_count),
       record::required("idleTimedOutCount", &R::idle_timed_out_count),
       record::defaulted("idlePreemptedCount", &R::idle_preempted_count),
       record::required("idleUnsupportedCount", &R::idle_unsupported_count),
       record::required("idleFailedCount", &R::idle_failed_count),
       record::required("idleWatchdogPollCount", &R::idle_watchdog_poll_count),
       record::required("idleChangedSyncCompletedCount", &R::idle_changed_sync_completed_count),
       record::required("idleChangedSyncLatencyTotalMs", &R::idle_changed_sync_latency_total_ms),
       record::required("idleChangedSyncLatencyMaxMs", &R::idle_changed_sync_latency_max_ms),
       record::required("idleChangedSyncLatencyLastMs", &R::idle_changed_sync_latency_last_ms),
       record::required("droppedEventCount", &R::dropped_event_count),
       record::required("updatedAtUnixMs", &R::updated_at_unix_ms),
       record::defaulted("heartbeatAtUnixMs", &R::heartbeat_at_unix_ms),
       record::defaulted("recentFailures", &R::recent_failures)}};
  return schema;
}

record::Result<SyncRuntimeDiagnosticsSnapshot> read_snapshot(std::string_view text) {
  return record::read<SyncRuntimeDiagnosticsSnapshot>(text);
}

std::string write_snapshot(const SyncRuntimeDiagnosticsSnapshot& snapshot) {
  return record::to_text(snapshot, record::Style::indented);
}

}  // namespace pimo::sync_runtime_diagnostics
