// Sync runtime diagnostics: the records of "sync_runtime_diagnostics.json"
// and the closed vocabularies that describe a sync failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace pimo::sync_runtime_diagnostics {

// The step of a receive attempt at which a failure happened.
enum class SyncFailureStage : std::uint8_t {
  connection_queue,
  tcp,
  start_tls,
  tls,
  greeting,
  auth_challenge,
  auth_completion,
  login,
  imap_id,
  mailbox_list,
  mailbox_reconcile,
  body,
};

// What went wrong.
enum class SyncFailureCode : std::uint8_t {
  network,
  timeout,
  authentication,
  protocol,
  uid_validity_mismatch,
  response_uid_mismatch,
  body_size_mismatch,
  body_origin_invalid,
  incomplete,
  target_changed,
  local_storage,
  unsupported,
};

const record::Enumeration<SyncFailureStage>& record_enum(record::Tag<SyncFailureStage>);
const record::Enumeration<SyncFailureCode>& record_enum(record::Tag<SyncFailureCode>);

// "connectionQueue", "tcp", ...; parsing is exact (case included) and fails
// with "unknown variant `w`, expected one of ..." listing the twelve words.
std::string_view stage_text(SyncFailureStage stage);
record::Result<SyncFailureStage> parse_stage(std::string_view word);
std::string_view code_text(SyncFailureCode code);
record::Result<SyncFailureCode> parse_code(std::string_view word);

// One recent sync failure. Strict: unknown keys fail; every key is required.
struct SyncFailureEvidence {
  std::uint64_t at_unix_ms = 0;
  SyncFailureStage stage = SyncFailureStage::connection_queue;
  SyncFailureCode code = SyncFailureCode::network;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t attempt = 0;

  bool operator==(const SyncFailureEvidence&) const = default;
};

const record::Schema<SyncFailureEvidence>& record_schema(record::Tag<SyncFailureEvidence>);

// One IMAP authentication attempt as the connection saw it; reports build it
// as a JSON object value (record::to_value).
struct AuthenticationEvidence {
  std::uint64_t at_unix_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<SyncFailureCode> failure_code;  // null when the attempt succeeded
  bool command_flushed = false;
  bool response_flushed = false;
  std::uint64_t received_bytes = 0;
  std::uint64_t initially_buffered_bytes = 0;
  std::uint64_t buffered_bytes = 0;
  std::uint64_t continuations = 0;
  std::uint64_t untagged_statuses = 0;
  std::uint64_t untagged_ok = 0;
  std::uint64_t untagged_no = 0;
  std::uint64_t untagged_bad = 0;
  std::uint64_t untagged_bye = 0;
  std::uint64_t untagged_data = 0;
  std::uint64_t tagged_completions = 0;
  std::uint64_t parse_errors = 0;
  std::uint64_t stream_errors = 0;
  bool eof = false;

  bool operator==(const AuthenticationEvidence&) const = default;
};

const record::Schema<AuthenticationEvidence>& record_schema(record::Tag<AuthenticationEvidence>);

// The content-free counters kept across restarts.
struct SyncRuntimeDiagnosticsSnapshot {
  std::uint32_t schema_version = 0;
  std::uint64_t process_start_count = 0;
  std::uint64_t idle_established_count = 0;
  std::uint64_t idle_changed_count = 0;
  std::uint64_t idle_timed_out_count = 0;
  std::uint64_t idle_preempted_count = 0;
  std::uint64_t idle_unsupported_count = 0;
  std::uint64_t idle_failed_count = 0;
  std::uint64_t idle_watchdog_poll_count = 0;
  std::uint64_t idle_changed_sync_completed_count = 0;
  std::uint64_t idle_changed_sync_latency_total_ms = 0;
  std::uint64_t idle_changed_sync_latency_max_ms = 0;
  std::uint64_t idle_changed_sync_latency_last_ms = 0;
  std::uint64_t dropped_event_count = 0;
  std::uint64_t updated_at_unix_ms = 0;
  std::uint64_t heartbeat_at_unix_ms = 0;  // 0: the diagnostics loop never ran
  std::vector<SyncFailureEvidence> recent_failures;

  bool operator==(const SyncRuntimeDiagnosticsSnapshot&) const = default;
};

const record::Schema<SyncRuntimeDiagnosticsSnapshot>& record_schema(record::Tag<SyncRuntimeDiagnosticsSnapshot>);

// The file's text -> snapshot, or the reader's message.
record::Result<SyncRuntimeDiagnosticsSnapshot> read_snapshot(std::string_view text);
// Indented by two spaces, every field present, in declared order.
std::string write_snapshot(const SyncRuntimeDiagnosticsSnapshot& snapshot);

}  // namespace pimo::sync_runtime_diagnostics
