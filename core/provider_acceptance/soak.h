// The soak health evaluation: on the private snapshot, every account's health
// counters, the database's integrity and foreign keys, the send queue and the
// persisted sync runtime diagnostics, judged against the soak policy.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/account_health.h"
#include "core/provider_acceptance.h"
#include "core/provider_acceptance/document.h"
#include "core/provider_acceptance/reports.h"
#include "core/provider_acceptance/snapshot.h"
#include "core/sync_runtime_diagnostics.h"

namespace pimo::provider_acceptance {

// What the evaluation gathered from the snapshot.
struct SoakEvidence {
  std::vector<account_health::HealthSnapshot> accounts;
  std::int64_t now_ms = 0;
  std::uint64_t foreign_key_violation_count = 0;
  SendQueueCounts send_queue;
  std::optional<sync_runtime_diagnostics::SyncRuntimeDiagnosticsSnapshot> diagnostics;
};

// The report from the evidence (pure). Fails with "LOCAL_SNAPSHOT_FAILED" for
// a negative count or a sum past 64 bits, and with the age codes for an age
// that cannot be written in milliseconds.
std::expected<SoakHealthReport, AuditFailure> judge_soak_health(const SoakPolicyRequest& policy,
                                                                const SoakEvidence& evidence);

// Gathers the evidence from the snapshot the process-wide paths point at and
// judges it; the report passed when soak_health_passed().
std::expected<SoakHealthReport, AuditFailure> evaluate_soak_health(const SoakPolicyRequest& policy);

}  // namespace pimo::provider_acceptance
