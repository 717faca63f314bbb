// The report writers, the search failure table and the soak health verdict
// over gathered evidence.
#include "core/provider_acceptance/reports.h"

#include <gtest/gtest.h>

#include "core/provider_acceptance/soak.h"

namespace pimo::provider_acceptance {
namespace {

using nlohmann::json;

// Checks the report writers, the mapping of search failures and the soak verdict on evidence built
// in memory. The writers turn evidence into JSON in which "ok" and "result" are separate: a report
// whose verdict is "mismatch" still says ok is true. The failure table maps a provider error
// envelope to an audit code and a retry flag. The soak tests fill account snapshots through
// account and a policy through policy_for, pass both to judge_soak_health and read the counts and
// the two match flags from the report.
TEST(AuditReports, VerdictWordsAndMembers) {
  SearchEvidence evidence{3, 7, 0, true, "exact", 7, true, true, false};
  json search = search_report_json("gmail", "0123456789abcdef", 42, evidence);
  EXPECT_EQ(search["ok"], true);
  EXPECT_EQ(search["result"], "mismatch");  // the projection was required and not found
  EXPECT_EQ(search["scope"], "provider_search");
  EXPECT_EQ(search["snapshotMode"], "sqlite_online_backup");
  EXPECT_EQ(search["search"]["visibleThreadCount"], 7);
  // Nothing else changes between the two reports, so this flag alone turns "mismatch" into
  // "equal".
  evidence.new_projection_matched = true;
  EXPECT_EQ(search_report_json("gmail", "f", 1, evidence)["result"], "equal");

  CensusSummary census;
  census.roles["inbox"] = {1, 1, 5, 5, 0, 5, 5};
  // Without refresh evidence the "refresh" key is left out altogether rather than written as null,
  // which is why the check below uses contains.
  json observed = mailbox_census_report_json("qq", "f", 1, census, std::nullopt);
  EXPECT_EQ(observed["result"], "observed");
  EXPECT_FALSE(observed.contains("refresh"));
  EXPECT_EQ(observed["census"]["roles"]["inbox"]["statusMessageSum"], 5);
  json refreshed = mailbox_census_report_json("qq", "f", 1, census, RefreshEvidence{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(refreshed["result"], "observed");
  EXPECT_EQ(refreshed["refresh"]["historicalPages"], 2);

  // Only the two match flags and the expectation kind are set; the fields left at their defaults
  // have to count as healthy for the result to be "equal".
  SoakHealthReport health;
  health.account_expectation_matched = true;
  health.thresholds_matched = true;
  health.account_expectation_kind = "exact";
  EXPECT_EQ(soak_health_report_json(health)["result"], "equal");
  // Both match flags stay true here, so a single foreign key violation must be enough on its own
  // to turn the verdict.
  health.foreign_key_violation_count = 1;
  json mismatch = soak_health_report_json(health);
  EXPECT_EQ(mismatch["result"], "mismatch");
  EXPECT_EQ(mismatch["ok"], true);
  EXPECT_EQ(mismatch["health"]["foreignKeyViolationCount"], 1);
  EXPECT_FALSE(mismatch.contains("provider"));
  // An empty failure list has to come out as an empty array, since a reader that loops over it
  // would otherwise need a case for null or a missing key.
  EXPECT_TRUE(mismatch["health"]["runtimeRecentFailures"].is_array());
}

// A recognised code decides both the audit code and the retry flag, whatever the envelope's own
// flag says. An unrecognised or absent code falls back to SEARCH_PROVIDER_FAILED and keeps the
// envelope's flag, and no envelope at all counts as not retryable.
TEST(AuditReports, SearchFailureTable) {
  auto envelope = [](std::optional<std::string> code, bool retryable) {
    errors::ErrorEnvelope e;
    e.provider_code = std::move(code);
    e.retryable = retryable;
    return std::optional<errors::ErrorEnvelope>(e);
  };
  struct Case {
    std::optional<errors::ErrorEnvelope> reply;
    AuditFailure want;
  };
  // Codes are matched with their case. The upper-case rate limit code with retryable false gives
  // PROVIDER_RATE_LIMITED with true, while its lower-case spelling misses the table and passes its
  // own flag through. Other rows also set the envelope's flag against the wanted one, for example
  // the network failure (false in, true out) and the reconnect case (true in, false out), so a
  // mapping that merely copied the flag would fail.
  const std::vector<Case> cases = {
      {envelope("SEARCH_PROVIDER_RATE_LIMITED", false), {"PROVIDER_RATE_LIMITED", true}},
      {envelope("search_provider_rate_limited", true), {"SEARCH_PROVIDER_FAILED", true}},
      {envelope("search_provider_rate_limited", false), {"SEARCH_PROVIDER_FAILED", false}},
      {envelope("SEARCH_CURSOR_MISMATCH", true), {"SEARCH_REQUEST_INVALID", false}},
      {envelope("SEARCH_ACCOUNT_NOT_FOUND", false), {"ACCOUNT_NOT_FOUND", false}},
      {envelope("SEARCH_PROVIDER_COMMIT_FAILED", true), {"LOCAL_SNAPSHOT_FAILED", false}},
      {envelope("SEARCH_PROVIDER_UNSUPPORTED", false), {"PROVIDER_NOT_CERTIFIABLE", false}},
      {envelope("SEARCH_PROVIDER_AUTH_REQUIRED", true), {"PROVIDER_RECONNECT_REQUIRED", false}},
      {envelope("SEARCH_PROVIDER_NETWORK_FAILED", false), {"PROVIDER_NETWORK_FAILED", true}},
      {envelope("SEARCH_PROVIDER_CURSOR_EXPIRED", false), {"SEARCH_CURSOR_MOVED", true}},
      {envelope("SEARCH_PROVIDER_RESPONSE_INVALID", true), {"PROVIDER_RESPONSE_INVALID", false}},
      {envelope(std::nullopt, true), {"SEARCH_PROVIDER_FAILED", true}},
      {std::nullopt, {"SEARCH_PROVIDER_FAILED", false}},
  };
  for (const auto& c : cases) {
    // The last two rows, a reply without a code and no reply, both show as "none" in a failure
    // message.
    SCOPED_TRACE(c.reply && c.reply->provider_code ? *c.reply->provider_code : "none");
    EXPECT_EQ(map_search_failure(c.reply), c.want);
  }
}

account_health::HealthSnapshot account(std::optional<std::string> provider, bool sync_enabled,
                                       std::optional<std::int64_t> completed_ms) {
  account_health::HealthSnapshot a;
  a.provider = std::move(provider);
  a.profile.sync_enabled = sync_enabled;
  a.state.last_sync_completed_ms = completed_ms;
  return a;
}

// Sets an exact account count and a maximum sync age of 60 seconds, which is 60,000 in the
// millisecond timestamps used below. The other limits keep their defaults, and the tests rely on
// that.
SoakPolicyRequest policy_for(std::uint64_t expected) {
  SoakPolicyRequest p;
  p.expected_account_count = expected;
  p.max_sync_age_seconds = 60;
  return p;
}

TEST(SoakHealthVerdict, CountsAndThresholds) {
  constexpr std::int64_t now = 10'000'000;
  SoakEvidence e;
  e.now_ms = now;
  e.accounts = {account("gmail", true, now - 60'000),      // exactly the maximum age: fresh
                account("Gmail", true, now - 60'001),      // one millisecond older: stale
                account(std::nullopt, true, std::nullopt),  // never synced: stale
                account("unknown", false, std::nullopt),    // sync off: never stale
                account("microsoft", true, now)};
  // The status is compared with its case, so of this account and the next only the second counts
  // as a sync error.
  e.accounts[0].state.last_sync_status = "Error";  // not "error"
  e.accounts[1].state.last_sync_status = "error";
  e.accounts[2].draft_sync_error = "x";
  auto r = judge_soak_health(policy_for(5), e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->account_count, 5u);
  // An account without a provider is counted under "unknown", together with the one that has that
  // name. Spelling matters here: "gmail" and "Gmail" are two providers.
  EXPECT_EQ(r->provider_count, 4u);  // gmail, Gmail, unknown (twice), microsoft
  // Unlike the provider count, this one ignores case and takes in both "gmail" and "Gmail".
  EXPECT_EQ(r->gmail_account_count, 2u);
  EXPECT_EQ(r->imap_account_count, 0u);
  EXPECT_EQ(r->sync_enabled_account_count, 4u);
  // The never-synced account is stale because its sync is on; the "unknown" one has no completion
  // time either but is skipped because its sync is off.
  EXPECT_EQ(r->stale_sync_account_count, 2u);
  EXPECT_EQ(r->sync_error_account_count, 1u);
  EXPECT_EQ(r->draft_sync_error_account_count, 1u);
  EXPECT_TRUE(r->account_expectation_matched);
  // The account expectation and the thresholds are judged apart: five of five accounts match
  // although the thresholds fail.
  EXPECT_FALSE(r->thresholds_matched);

  // No accounts: an exact 0 matches, a minimum of 1 does not; one pending
  // modification anywhere breaks the default maxima.
  SoakEvidence empty;
  empty.now_ms = now;
  EXPECT_TRUE(judge_soak_health(policy_for(0), empty)->account_expectation_matched);
  EXPECT_TRUE(judge_soak_health(policy_for(0), empty)->thresholds_matched);
  // Built by hand because policy_for would set an exact count, and this case needs only a minimum.
  SoakPolicyRequest minimum;
  minimum.minimum_account_count = 1;
  EXPECT_FALSE(judge_soak_health(minimum, empty)->account_expectation_matched);
  SoakEvidence pending;
  pending.now_ms = now;
  // The account completed its sync at now, so staleness cannot be what breaks the thresholds in
  // the checks that follow.
  pending.accounts = {account("qq", true, now)};
  pending.accounts[0].pending_modify_count = 1;
  EXPECT_FALSE(judge_soak_health(policy_for(1), pending)->thresholds_matched);
  // A negative count is no breach of a limit but unusable evidence: the judge returns an error and
  // no report.
  pending.accounts[0].pending_modify_count = -1;
  EXPECT_EQ(judge_soak_health(policy_for(1), pending).error().code, "LOCAL_SNAPSHOT_FAILED");
  pending.accounts[0].pending_modify_count = 0;
  // "qq" is counted as an IMAP account, whereas none of the five accounts in the first part was.
  EXPECT_EQ(judge_soak_health(policy_for(1), pending)->imap_account_count, 1u);
  // The pending count is back at zero, so this one stale submission in the send queue has to break
  // the thresholds by itself.
  pending.send_queue.stale_provider_submitting = 1;
  EXPECT_FALSE(judge_soak_health(policy_for(1), pending)->thresholds_matched);
}

TEST(SoakHealthVerdict, RuntimeDiagnosticsFreshness) {
  constexpr std::int64_t now = 10'000'000;
  // Zero expected accounts match the empty evidence, which leaves the diagnostics as the only
  // thing that can move the thresholds.
  SoakPolicyRequest p = policy_for(0);
  p.max_runtime_diagnostics_age_seconds = 60;
  SoakEvidence e;
  e.now_ms = now;
  struct Case {
    std::optional<std::uint64_t> updated_at;
    bool required;
    bool fresh;
    bool thresholds;
  };
  // Diagnostics are fresh when their age lies between 0 and 60,000 ms, both ends included. A stamp
  // of now + 1 has an age of -1 and is not fresh. Missing or old diagnostics break the thresholds
  // only when the policy requires them, so the same future stamp fails with required true and
  // passes with false.
  const std::vector<Case> cases = {
      {std::nullopt, false, false, true}, {std::nullopt, true, false, false},
      {now - 60'000, true, true, true},   {now - 60'001, true, false, false},
      {now + 1, true, false, false},      {now + 1, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updated_at.value_or(0));
    p.require_runtime_diagnostics = c.required;
    // The evidence is shared by the cases, so diagnostics from the previous one must be dropped
    // before a case without any is judged.
    e.diagnostics.reset();
    if (c.updated_at) {
      e.diagnostics.emplace();
      e.diagnostics->updated_at_unix_ms = *c.updated_at;
      e.diagnostics->process_start_count = 3;
    }
    auto r = judge_soak_health(p, e);
    ASSERT_TRUE(r);
    // Available means only that diagnostics exist; stale ones are still available, and their
    // process start count is still reported.
    EXPECT_EQ(r->runtime_diagnostics_available, c.updated_at.has_value());
    EXPECT_EQ(r->runtime_diagnostics_fresh, c.fresh);
    EXPECT_EQ(r->thresholds_matched, c.thresholds);
    EXPECT_EQ(r->runtime_process_start_count, c.updated_at ? 3u : 0u);
  }
}

}  // namespace
}  // namespace pimo::provider_acceptance
