/*
 * Judges the health of a snapshot in two stages, the second of which needs neither disk nor clock.
 * evaluate_soak_health rebuilds the account health, reads the clock once, checks the database on
 * one connection, loads the diagnostics and collects the results in a SoakEvidence.
 * judge_soak_health then turns that evidence and the policy into a report. A count over its limit
 * still gives a report, with thresholds_matched false, whereas evidence that is unreadable or out
 * of range gives an AuditFailure code and no report.
 */
#include "core/provider_acceptance/soak.h"

#include <array>
#include <chrono>
#include <limits>
#include <set>
#include <string>

#include "core/account.h"
#include "core/db.h"
#include "core/environment.h"
#include "core/provider/provider_kind.h"
#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::provider_acceptance {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::unexpected<AuditFailure> fail(std::string_view code) { return std::unexpected(failure(code)); }

// Clamps where a plain signed subtraction would be undefined. An overflow with a negative b can
// only go upwards: 0 minus kInt64Min is 2^63, one past the range, and returns kInt64Max.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kInt64Max : kInt64Min;
  return out;
}

// Seconds as milliseconds, when they fit the signed 64-bit range.
std::optional<std::int64_t> age_ms(std::uint64_t seconds) {
  // The largest accepted value is 9223372036854775 seconds; one more would pass the signed maximum
  // once multiplied by 1000.
  if (seconds > static_cast<std::uint64_t>(kInt64Max) / 1000) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

// Refuses a negative value before the cast, which would turn -1 into a huge unsigned count. On
// overflow the builtin has already stored the wrapped result in sum, so a caller must drop the
// total when this returns false.
bool add_count(std::uint64_t& sum, std::int64_t value) {
  if (value < 0) return false;
  return !__builtin_add_overflow(sum, static_cast<std::uint64_t>(value), &sum);
}

std::int64_t wall_now_ms() {
  const auto since = environment::process_default()->wall_now().time_since_epoch();
  // The long double keeps the value in range until it has been clamped: a clock before the epoch
  // reads as 0, and one past the signed range as kInt64Max.
  const auto ms = std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(since).count();
  if (ms < 0) return 0;
  if (ms >= static_cast<long double>(kInt64Max)) return kInt64Max;
  return static_cast<std::int64_t>(ms);
}

}  // namespace

std::expected<SoakHealthReport, AuditFailure> judge_soak_health(const SoakPolicyRequest& p, const SoakEvidence& e) {
  const auto max_sync_age = age_ms(p.max_sync_age_seconds);
  if (!max_sync_age) return fail("SOAK_SYNC_AGE_INVALID");
  const auto max_diagnostics_age = age_ms(p.max_runtime_diagnostics_age_seconds);
  if (!max_diagnostics_age) return fail("SOAK_RUNTIME_DIAGNOSTICS_AGE_INVALID");

  SoakHealthReport r;
  r.account_count = e.accounts.size();
  std::set<std::string> providers;
  for (const auto& a : e.accounts) {
    const bool enabled = a.profile.sync_enabled;
    // Accounts without a provider share one name, so three of them add one to provider_count. An
    // unrecognised provider string still counts under its own name.
    providers.insert(a.provider.value_or("unknown"));
    const auto kind = a.provider ? provider::from_wire(*a.provider) : std::nullopt;
    const bool gmail = kind == provider::ProviderKind::Gmail;
    // A recognised provider that is neither Gmail nor Microsoft counts as IMAP. An absent or
    // unrecognised one has no kind and lands in neither counter.
    const bool imap = kind && !gmail && *kind != provider::ProviderKind::Microsoft;
    r.gmail_account_count += gmail;
    r.imap_account_count += imap;
    r.gmail_sync_enabled_account_count += gmail && enabled;
    r.imap_sync_enabled_account_count += imap && enabled;
    r.sync_enabled_account_count += enabled;
    if (enabled) {
      const auto& started = a.state.last_sync_started_ms;
      const auto& completed = a.state.last_sync_completed_ms;
      if (!started && !completed) {
        ++r.stale_sync_account_count;
      } else {
        // The later time counts, so a sync that has started but not finished keeps the account
        // current. A missing time becomes kInt64Min and loses to the other.
        const std::int64_t last = std::max(started.value_or(kInt64Min), completed.value_or(kInt64Min));
        // The limit itself still passes: with 900 seconds, an age of 900000 ms is current and
        // 900001 is stale. A time later than now_ms gives a negative age, which is not stale.
        if (saturating_sub(e.now_ms, last) > *max_sync_age) ++r.stale_sync_account_count;
      }
    }
    // The two error counters include disabled accounts, unlike the staleness test above.
    r.sync_error_account_count += a.state.last_sync_status == "error";
    r.draft_sync_error_account_count += a.draft_sync_error.has_value();
  }
  r.provider_count = providers.size();

  for (const auto& a : e.accounts) {
    // The pointers lead straight into the report, so the loop adds in place. On a negative count
    // or an overflow the half-filled report is dropped with the failure.
    const std::array<std::pair<std::uint64_t*, std::int64_t>, 9> sums = {{
        {&r.pending_modify_count, a.pending_modify_count},
        {&r.conflicted_modify_count, a.conflicted_modify_count},
        {&r.failed_modify_count, a.failed_modify_count},
        {&r.pending_draft_count, a.pending_draft_count},
        {&r.conflicted_draft_count, a.conflicted_draft_count},
        {&r.failed_draft_count, a.failed_draft_count},
        {&r.mailbox_sync_failure_count, a.mailbox_sync_failure_count},
        {&r.pending_receive_failure_count, a.pending_receive_failure_count},
        {&r.blocked_receive_failure_count, a.blocked_receive_failure_count},
    }};
    for (const auto& [sum, value] : sums)
      if (!add_count(*sum, value)) return fail("LOCAL_SNAPSHOT_FAILED");
  }

  const auto& q = e.send_queue;
  if (q.overdue < 0 || q.delivery_unknown < 0 || q.sent_copy_pending < 0 || q.stale_provider_submitting < 0)
    return fail("LOCAL_SNAPSHOT_FAILED");
  r.overdue_send_count = static_cast<std::uint64_t>(q.overdue);
  r.delivery_unknown_count = static_cast<std::uint64_t>(q.delivery_unknown);
  r.sent_copy_pending_count = static_cast<std::uint64_t>(q.sent_copy_pending);
  r.stale_provider_submitting_count = static_cast<std::uint64_t>(q.stale_provider_submitting);
  // SoakEvidence has no field for the integrity verdict. evaluate_soak_health returns early unless
  // the verdict is ok, so a direct caller must have made that check itself.
  r.database_integrity_ok = true;
  r.foreign_key_violation_count = e.foreign_key_violation_count;

  // An exact expectation wins when both are given. With neither, the minimum is 0 and any number
  // of accounts matches.
  if (p.expected_account_count) {
    r.account_expectation_kind = "exact";
    r.account_expectation_value = *p.expected_account_count;
    r.account_expectation_matched = r.account_count == *p.expected_account_count;
  } else {
    r.account_expectation_kind = "minimum";
    r.account_expectation_value = p.minimum_account_count.value_or(0);
    r.account_expectation_matched = r.account_count >= r.account_expectation_value;
  }

  r.runtime_diagnostics_required = p.require_runtime_diagnostics;
  if (const auto& d = e.diagnostics) {
    r.runtime_diagnostics_available = true;
    // A timestamp above the signed range cannot be converted, so freshness keeps its initial value
    // while the counters are still copied.
    if (d->updated_at_unix_ms <= static_cast<std::uint64_t>(kInt64Max)) {
      const std::int64_t age = saturating_sub(e.now_ms, static_cast<std::int64_t>(d->updated_at_unix_ms));
      // Unlike the sync age, a timestamp later than now_ms is refused here: a negative age is not
      // fresh.
      r.runtime_diagnostics_fresh = age >= 0 && age <= *max_diagnostics_age;
    }
    r.runtime_process_start_count = d->process_start_count;
    r.runtime_idle_established_count = d->idle_established_count;
    r.runtime_idle_changed_count = d->idle_changed_count;
    r.runtime_idle_timed_out_count = d->idle_timed_out_count;
    r.runtime_idle_preempted_count = d->idle_preempted_count;
    r.runtime_idle_unsupported_count = d->idle_unsupported_count;
    r.runtime_idle_failed_count = d->idle_failed_count;
    r.runtime_idle_watchdog_poll_count = d->idle_watchdog_poll_count;
    r.runtime_idle_changed_sync_completed_count = d->idle_changed_sync_completed_count;
    r.runtime_idle_changed_sync_latency_total_ms = d->idle_changed_sync_latency_total_ms;
    r.runtime_idle_changed_sync_latency_max_ms = d->idle_changed_sync_latency_max_ms;
    r.runtime_idle_changed_sync_latency_last_ms = d->idle_changed_sync_latency_last_ms;
    r.runtime_diagnostic_dropped_event_count = d->dropped_event_count;
    r.runtime_diagnostics_updated_at_unix_ms = d->updated_at_unix_ms;
    r.runtime_heartbeat_at_unix_ms = d->heartbeat_at_unix_ms;
    r.runtime_recent_failures = d->recent_failures;
  }

  // Measured counts with their inclusive maximums. Foreign key violations and the account
  // expectation are not among them and reach the report through their own fields.
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 16> bounded = {{
      {r.stale_sync_account_count, p.maximum_stale_sync_account_count},
      {r.sync_error_account_count, p.maximum_sync_error_account_count},
      {r.draft_sync_error_account_count, p.maximum_draft_sync_error_account_count},
      {r.pending_modify_count, p.maximum_pending_modify_count},
      {r.conflicted_modify_count, p.maximum_conflicted_modify_count},
      {r.failed_modify_count, p.maximum_failed_modify_count},
      {r.pending_draft_count, p.maximum_pending_draft_count},
      {r.conflicted_draft_count, p.maximum_conflicted_draft_count},
      {r.failed_draft_count, p.maximum_failed_draft_count},
      {r.mailbox_sync_failure_count, p.maximum_mailbox_sync_failure_count},
      {r.pending_receive_failure_count, p.maximum_pending_receive_failure_count},
      {r.blocked_receive_failure_count, p.maximum_blocked_receive_failure_count},
      {r.overdue_send_count, p.maximum_overdue_send_count},
      {r.delivery_unknown_count, p.maximum_delivery_unknown_count},
      {r.sent_copy_pending_count, p.maximum_sent_copy_pending_count},
      {r.stale_provider_submitting_count, p.maximum_stale_provider_submitting_count},
  }};
  // Freshness matters only when the policy requires diagnostics; otherwise the limits alone
  // decide.
  r.thresholds_matched = !p.require_runtime_diagnostics || r.runtime_diagnostics_fresh;
  for (const auto& [value, maximum] : bounded) r.thresholds_matched = r.thresholds_matched && value <= maximum;
  return r;
}

std::expected<SoakHealthReport, AuditFailure> evaluate_soak_health(const SoakPolicyRequest& policy) {
  SoakEvidence evidence;
  const std::vector<std::string> ids = account::all_account_ids();
  auto rebuilt = account_health::rehydrate_ids(ids);
  if (!rebuilt) return fail("ACCOUNT_HEALTH_REHYDRATE_FAILED");
  // An account left out of the rebuild fails the evaluation here instead of silently missing from
  // the totals.
  if (*rebuilt != ids.size()) return fail("ACCOUNT_HEALTH_INCOMPLETE");
  for (const auto& id : ids) {
    auto snapshot = account_health::snapshot_one(id);
    if (!snapshot) return fail("ACCOUNT_HEALTH_INCOMPLETE");
    evidence.accounts.push_back(std::move(*snapshot));
  }
  // One reading serves the sync ages, the send queue query and the diagnostics age, so they are
  // judged against the same moment.
  evidence.now_ms = wall_now_ms();
  {
    auto conn = db::conn();
    if (!conn) return fail("LOCAL_SNAPSHOT_FAILED");
    auto verdict = db::integrity_verdict(**conn);
    // A missing or empty verdict means the check gave no answer, while a verdict other than ok, in
    // whatever letter case, is an answer that failed. The two get different codes.
    if (!verdict || verdict->empty()) return fail("DATABASE_INTEGRITY_CHECK_FAILED");
    if (text::ascii_lower(*verdict) != "ok") return fail("DATABASE_INTEGRITY_FAILED");
    auto violations = db::foreign_key_violation_count(**conn);
    if (!violations || *violations < 0) return fail("DATABASE_FOREIGN_KEY_CHECK_FAILED");
    evidence.foreign_key_violation_count = static_cast<std::uint64_t>(*violations);
    auto counts = send_queue_counts(**conn, evidence.now_ms, saturating_sub(evidence.now_ms, kStaleSubmissionMs));
    if (!counts) return fail("LOCAL_SNAPSHOT_FAILED");
    evidence.send_queue = *counts;
  }
  // The snapshot pointed this path into its folder.
  auto diagnostics = sync_runtime_diagnostics::load_from_path(storage_paths::sync_runtime_diagnostics_path());
  // A load error ends the evaluation even if the policy does not require diagnostics.
  if (!diagnostics) return fail("SYNC_RUNTIME_DIAGNOSTICS_INVALID");
  evidence.diagnostics = std::move(*diagnostics);
  return judge_soak_health(policy, evidence);
}

}  // namespace pimo::provider_acceptance
