/*
 * Pins how a soak policy is read and how audit counters and failure captures are written. Reading
 * goes through read_soak_policy, which takes JSON text or an already parsed value and gives an
 * error, an empty optional for null, or a filled policy. Writing goes through to_json_object,
 * whose object values list their keys in byte order rather than in struct order. Nearly all
 * expected texts are compared whole, so rewording an error or renaming a key breaks these tests.
 */
#include "core/provider_acceptance.h"

#include <gtest/gtest.h>

namespace pimo {
namespace {

using provider_acceptance::SoakPolicyRequest;

// Tail of the unknown-field error, compared byte for byte. Its 21 keys stand in the same order as
// the elements of the array form used below, so a policy field that is added or moved affects this
// text and the array cases together.
constexpr const char* kSoakKeys =
    "one of `expectedAccountCount`, `minimumAccountCount`, `maxSyncAgeSeconds`, `maxRuntimeDiagnosticsAgeSeconds`, "
    "`maximumStaleSyncAccountCount`, `maximumSyncErrorAccountCount`, `maximumDraftSyncErrorAccountCount`, "
    "`maximumPendingModifyCount`, `maximumConflictedModifyCount`, `maximumFailedModifyCount`, "
    "`maximumPendingDraftCount`, `maximumConflictedDraftCount`, `maximumFailedDraftCount`, "
    "`maximumMailboxSyncFailureCount`, `maximumPendingReceiveFailureCount`, `maximumBlockedReceiveFailureCount`, "
    "`maximumOverdueSendCount`, `maximumDeliveryUnknownCount`, `maximumSentCopyPendingCount`, "
    "`maximumStaleProviderSubmittingCount`, `requireRuntimeDiagnostics`";

// Keys left out of an object keep their defaults, and the array form fills fields by position and
// may stop early: `[]` equals `{}`, and `[2, null]` sets just the first count.
TEST(SoakPolicyRequest, DefaultsAndPresentValues) {
  SoakPolicyRequest defaults;
  EXPECT_FALSE(defaults.expected_account_count);
  EXPECT_FALSE(defaults.minimum_account_count);
  EXPECT_EQ(defaults.max_sync_age_seconds, 1800u);
  EXPECT_EQ(defaults.max_runtime_diagnostics_age_seconds, 900u);

  // Starts from a default policy and applies one change, so each case states just the fields that
  // differ and still compares the complete record.
  auto with = [](auto change) {
    SoakPolicyRequest p;
    change(p);
    return p;
  };
  struct Case {
    const char* json;
    SoakPolicyRequest want;
  };
  const Case cases[] = {
      {"{}", defaults},
      {R"({"maxSyncAgeSeconds": 0})", with([](auto& p) { p.max_sync_age_seconds = 0; })},
      {R"({"expectedAccountCount": null, "minimumAccountCount": null})", defaults},
      {R"({"expectedAccountCount": 3, "maximumPendingModifyCount": 18446744073709551615,
           "requireRuntimeDiagnostics": true})",
       with([](auto& p) {
         p.expected_account_count = 3;
         // This is 2^64 - 1, the largest u64, and it must arrive exactly. A detour through double
         // would round it to 2^64.
         p.maximum_pending_modify_count = 18446744073709551615u;
         p.require_runtime_diagnostics = true;
       })},
      {"[2, null]", with([](auto& p) { p.expected_account_count = 2; })},
      {"[]", defaults},
      {"[null, 1, 60, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, true]", with([](auto& p) {
         p.minimum_account_count = 1;
         p.max_sync_age_seconds = 60;
         p.max_runtime_diagnostics_age_seconds = 30;
         // The sixteen maximum counters get 1 to 16 in turn, so two swapped positions in the array
         // form give a record that no longer matches. The leading null leaves
         // expected_account_count unset.
         p.maximum_stale_sync_account_count = 1;
         p.maximum_sync_error_account_count = 2;
         p.maximum_draft_sync_error_account_count = 3;
         p.maximum_pending_modify_count = 4;
         p.maximum_conflicted_modify_count = 5;
         p.maximum_failed_modify_count = 6;
         p.maximum_pending_draft_count = 7;
         p.maximum_conflicted_draft_count = 8;
         p.maximum_failed_draft_count = 9;
         p.maximum_mailbox_sync_failure_count = 10;
         p.maximum_pending_receive_failure_count = 11;
         p.maximum_blocked_receive_failure_count = 12;
         p.maximum_overdue_send_count = 13;
         p.maximum_delivery_unknown_count = 14;
         p.maximum_sent_copy_pending_count = 15;
         p.maximum_stale_provider_submitting_count = 16;
         p.require_runtime_diagnostics = true;
       })},
  };
  for (const auto& c : cases) {
    auto r = provider_acceptance::read_soak_policy(std::string_view(c.json));
    // Three layers are unwrapped in order: r is the result, *r the optional policy, **r the policy
    // itself. The ASSERT lines stop the test before an empty layer is dereferenced.
    ASSERT_TRUE(r) << c.json << ": " << r.error().message();
    ASSERT_TRUE(*r) << c.json;
    EXPECT_EQ(**r, c.want) << c.json;
  }
  // A bare null is a successful read with no policy, unlike `{}`, which gives a policy made of
  // defaults. Text and parsed value must agree on this.
  auto none = provider_acceptance::read_soak_policy(std::string_view("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto none_value = provider_acceptance::read_soak_policy(nlohmann::json(nullptr));
  ASSERT_TRUE(none_value);
  EXPECT_FALSE(*none_value);
}

TEST(SoakPolicyRequest, Failures) {
  struct Case {
    const char* json;
    std::string text;
  };
  // Null is accepted for the two optional account counts but not for fields with a plain default,
  // such as maxSyncAgeSeconds. The long array has 22 elements for 21 fields, so the last one is
  // reported as trailing characters.
  const Case cases[] = {
      {R"({"maxSyncAgeSeconds": null})", "invalid type: null, expected u64"},
      {R"({"requireRuntimeDiagnostics": null})", "invalid type: null, expected a boolean"},
      {R"({"maximumPendingModifyCount": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"maximumPendingModifyCount": 2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"maxSyncAgeSecond": 10})", std::string("unknown field `maxSyncAgeSecond`, expected ") + kSoakKeys},
      {R"({"maxSyncAgeSeconds": 1, "maxSyncAgeSeconds": 2})", "duplicate field `maxSyncAgeSeconds`"},
      {"[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0]", "trailing characters"},
      {"[0, 0, null]", "invalid type: null, expected u64"},
      {R"("strict")", "invalid type: string \"strict\", expected struct SoakPolicyRequest"},
  };
  for (const auto& c : cases) {
    auto r = provider_acceptance::read_soak_policy(std::string_view(c.json));
    ASSERT_FALSE(r) << c.json;
    // text() gives the reason without a line and column, so these strings stay the same wherever
    // the error occurs in the input.
    EXPECT_EQ(r.error().text(), c.text) << c.json;
  }
  // Beyond 64 bits a number is a floating-point number.
  auto too_large = provider_acceptance::read_soak_policy(std::string_view(R"({"maximumPendingModifyCount": 18446744073709551616})"));
  ASSERT_FALSE(too_large);
  // The input is 2^64, one above the largest u64. Only the two ends of the message are checked,
  // which leaves the printed form of the rounded double open.
  EXPECT_TRUE(too_large.error().text().starts_with("invalid type: floating point `")) << too_large.error().text();
  EXPECT_TRUE(too_large.error().text().ends_with("`, expected u64")) << too_large.error().text();
}

TEST(AuditSyncCounters, ZerosAreWrittenInByteOrder) {
  EXPECT_EQ(record::value_to_text(provider_acceptance::to_json_object(provider_acceptance::AuditSyncCounters{})),
            R"({"added":0,"deleted":0,"historicalPages":0,"incrementalRounds":0,"modified":0,"processed":0})");
  // Positional order here is rounds, pages, processed, added, modified, deleted; the distinct
  // values show that each lands under its own key after sorting.
  provider_acceptance::AuditSyncCounters c{1, 2, 30, 4, 5, 6};
  EXPECT_EQ(record::value_to_text(provider_acceptance::to_json_object(c)),
            R"({"added":4,"deleted":6,"historicalPages":2,"incrementalRounds":1,"modified":5,"processed":30})");
}

TEST(AcceptanceFailureCapture, WrittenAsAnObjectValueWithNestedRecordsInByteOrder) {
  provider_acceptance::AcceptanceFailureCapture empty{"allAccounts", 0, {}, 0, {}};
  EXPECT_EQ(record::value_to_text(provider_acceptance::to_json_object(empty)),
            R"({"authentications":[],"discardedAuthenticationCount":0,"discardedFailureCount":0,)"
            R"("recentFailures":[],"scope":"allAccounts"})");

  using sync_runtime_diagnostics::AuthenticationEvidence;
  using sync_runtime_diagnostics::SyncFailureCode;
  using sync_runtime_diagnostics::SyncFailureEvidence;
  using sync_runtime_diagnostics::SyncFailureStage;
  AuthenticationEvidence auth;
  auth.at_unix_ms = 5;
  auth.failure_code = SyncFailureCode::authentication;
  auth.eof = true;
  // Each discarded count comes just before the list it belongs to: 3 goes with the failures and 1
  // with the authentications. In the failure entry, 12 is the elapsed time and 2 the attempt.
  provider_acceptance::AcceptanceFailureCapture capture{
      "account",
      3,
      {SyncFailureEvidence{1700000000000, SyncFailureStage::mailbox_reconcile, SyncFailureCode::target_changed, 12, 2}},
      1,
      {auth, AuthenticationEvidence{}}};
  const nlohmann::json v = provider_acceptance::to_json_object(capture);
  EXPECT_EQ(record::value_to_text(v["recentFailures"]),
            R"([{"atUnixMs":1700000000000,"attempt":2,"code":"targetChanged","elapsedMs":12,)"
            R"("stage":"mailboxReconcile"}])");
  ASSERT_EQ(v["authentications"].size(), 2u);
  EXPECT_EQ(v["authentications"][0]["failureCode"], "authentication");
  EXPECT_EQ(v["authentications"][0]["eof"], true);
  EXPECT_TRUE(v["authentications"][1]["failureCode"].is_null());
  // The second authentication is left at its defaults, yet it still has 19 keys, with failureCode
  // written as null. Adding a key, or omitting one when it is unset, changes this count.
  EXPECT_EQ(v["authentications"][1].size(), 19u);
  EXPECT_EQ(v["discardedFailureCount"], 3);
  EXPECT_EQ(v["discardedAuthenticationCount"], 1);
}

}  // namespace
}  // namespace pimo
