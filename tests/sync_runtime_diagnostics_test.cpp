#include "core/sync_runtime_diagnostics.h"

#include <gtest/gtest.h>

namespace pimo::sync_runtime_diagnostics {
namespace {

constexpr std::string_view kStages =
    "one of `connectionQueue`, `tcp`, `startTls`, `tls`, `greeting`, `authChallenge`, `authCompletion`, `login`, "
    "`imapId`, `mailboxList`, `mailboxReconcile`, `body`";
constexpr std::string_view kCodes =
    "one of `network`, `timeout`, `authentication`, `protocol`, `uidValidityMismatch`, `responseUidMismatch`, "
    "`bodySizeMismatch`, `bodyOriginInvalid`, `incomplete`, `targetChanged`, `localStorage`, `unsupported`";

// A snapshot text with every key; `drop` names keys to leave out, `tail` adds keys.
std::string snapshot_text(std::initializer_list<std::string_view> drop = {}, std::string_view tail = "") {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"schemaVersion", "1"},          {"processStartCount", "2"},
      {"idleEstablishedCount", "3"},   {"idleChangedCount", "4"},
      {"idleTimedOutCount", "5"},      {"idlePreemptedCount", "6"},
      {"idleUnsupportedCount", "7"},   {"idleFailedCount", "8"},
      {"idleWatchdogPollCount", "9"},  {"idleChangedSyncCompletedCount", "10"},
      {"idleChangedSyncLatencyTotalMs", "11"}, {"idleChangedSyncLatencyMaxMs", "12"},
      {"idleChangedSyncLatencyLastMs", "13"},  {"droppedEventCount", "18446744073709551615"},
      {"updatedAtUnixMs", "15"},       {"heartbeatAtUnixMs", "16"},
  };
  std::string out = "{";
  for (const auto& [k, v] : keys) {
    if (std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(k) + "\":" + std::string(v);
  }
  return out + std::string(tail) + "}";
}

std::string message(const std::string& text) {
  auto r = read_snapshot(text);
  return r ? std::string("ok") : r.error().text();
}

TEST(SyncDiagnosticsSnapshot, OlderFilesAndBadCounters) {
  auto old = read_snapshot(snapshot_text({"idlePreemptedCount", "heartbeatAtUnixMs"}));
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(old->idle_preempted_count, 0u);
  EXPECT_EQ(old->heartbeat_at_unix_ms, 0u);
  EXPECT_TRUE(old->recent_failures.empty());
  EXPECT_EQ(old->dropped_event_count, 18446744073709551615u);

  EXPECT_EQ(message(snapshot_text({"idleChangedCount"})), "missing field `idleChangedCount`");
  EXPECT_EQ(message(snapshot_text({}, R"(,"recentFailures":null)")), "invalid type: null, expected a sequence");
  EXPECT_EQ(message(snapshot_text({"processStartCount"}, R"(,"processStartCount":-1)")),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(message(snapshot_text({}, R"(,"unknownCounter":{"a":[]})")), "ok");
  EXPECT_EQ(message(snapshot_text({}, R"(,"recentFailures":[{"atUnixMs":1,"stage":"TLS","code":"network",)"
                                      R"("elapsedMs":0,"attempt":0}])")),
            "unknown variant `TLS`, expected " + std::string(kStages));
}

TEST(SyncDiagnosticsSnapshot, FailureEvidenceIsStrict) {
  auto evidence = [](std::string_view body) {
    auto r = record::read<SyncFailureEvidence>(body);
    return r ? std::string("ok") : r.error().text();
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"atUnixMs":1,"stage":"mailboxReconcile","code":"targetChanged","elapsedMs":0,"attempt":0})", "ok"},
      {R"({"atUnixMs":1,"stage":"tcp","code":"network","elapsedMs":0,"attempt":0,"note":"x"})",
       "unknown field `note`, expected one of `atUnixMs`, `stage`, `code`, `elapsedMs`, `attempt`"},
      {R"({"atUnixMs":1,"stage":"tcp","code":"network","elapsedMs":0,"attempt":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"atUnixMs":1,"stage":"tcp","code":"network","elapsedMs":-1,"attempt":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"atUnixMs":1.5,"stage":"tcp","code":"network","elapsedMs":0,"attempt":0})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"atUnixMs":1,"stage":"StartTls","code":"network","elapsedMs":0,"attempt":0})",
       "unknown variant `StartTls`, expected " + std::string(kStages)},
      {R"({"atUnixMs":1,"stage":"tcp","code":"Network","elapsedMs":0,"attempt":0})",
       "unknown variant `Network`, expected " + std::string(kCodes)},
      {R"({"atUnixMs":1,"stage":null,"code":"network","elapsedMs":0,"attempt":0})",
       "invalid type: null, expected enum SyncFailureStage"},
      {R"({"atUnixMs":1,"stage":"tcp","code":"network","elapsedMs":0})", "missing field `attempt`"},
      {R"([1,"tcp","network",0,7])", "ok"},
      {R"([1,"tcp","network",0])", "invalid length 4, expected struct SyncFailureEvidence with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(evidence(c.text), c.message) << c.text;

  auto read_back = record::read<SyncFailureEvidence>(
      R"({"atUnixMs":1,"stage":"mailboxReconcile","code":"targetChanged","elapsedMs":2,"attempt":3})");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, (SyncFailureEvidence{1, SyncFailureStage::mailbox_reconcile, SyncFailureCode::target_changed, 2, 3}));
}

TEST(SyncDiagnosticsSnapshot, WrittenIndentedWithEveryField) {
  SyncRuntimeDiagnosticsSnapshot s;
  s.schema_version = 1;
  s.process_start_count = 2;
  s.recent_failures = {{5, SyncFailureStage::start_tls, SyncFailureCode::timeout, 6, 1}};
  const std::string text = write_snapshot(s);
  EXPECT_EQ(text,
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"processStartCount\": 2,\n"
            "  \"idleEstablishedCount\": 0,\n"
            "  \"idleChangedCount\": 0,\n"
            "  \"idleTimedOutCount\": 0,\n"
            "  \"idlePreemptedCount\": 0,\n"
            "  \"idleUnsupportedCount\": 0,\n"
            "  \"idleFailedCount\": 0,\n"
            "  \"idleWatchdogPollCount\": 0,\n"
            "  \"idleChangedSyncCompletedCount\": 0,\n"
            "  \"idleChangedSyncLatencyTotalMs\": 0,\n"
            "  \"idleChangedSyncLatencyMaxMs\": 0,\n"
            "  \"idleChangedSyncLatencyLastMs\": 0,\n"
            "  \"droppedEventCount\": 0,\n"
            "  \"updatedAtUnixMs\": 0,\n"
            "  \"heartbeatAtUnixMs\": 0,\n"
            "  \"recentFailures\": [\n"
            "    {\n"
            "      \"atUnixMs\": 5,\n"
            "      \"stage\": \"startTls\",\n"
            "      \"code\": \"timeout\",\n"
            "      \"elapsedMs\": 6,\n"
            "      \"attempt\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = read_snapshot(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(SyncDiagnosticsSnapshot, VocabulariesAndAuthenticationEvidence) {
  EXPECT_EQ(stage_text(SyncFailureStage::auth_completion), "authCompletion");
  EXPECT_EQ(code_text(SyncFailureCode::uid_validity_mismatch), "uidValidityMismatch");
  EXPECT_EQ(parse_stage("imapId").value(), SyncFailureStage::imap_id);
  EXPECT_EQ(parse_code("localStorage").value(), SyncFailureCode::local_storage);
  EXPECT_EQ(parse_stage("tls ").error().text(), "unknown variant `tls `, expected " + std::string(kStages));
  EXPECT_EQ(parse_code("").error().text(), "unknown variant ``, expected " + std::string(kCodes));

  AuthenticationEvidence ok;
  ok.at_unix_ms = 1;
  ok.received_bytes = 30;
  ok.eof = true;
  const std::string ok_text = record::value_to_text(record::to_value(ok));
  EXPECT_EQ(ok_text,
            R"({"atUnixMs":1,"bufferedBytes":0,"commandFlushed":false,"continuations":0,"elapsedMs":0,"eof":true,)"
            R"("failureCode":null,"initiallyBufferedBytes":0,"parseErrors":0,"receivedBytes":30,)"
            R"("responseFlushed":false,"streamErrors":0,"taggedCompletions":0,"untaggedBad":0,"untaggedBye":0,)"
            R"("untaggedData":0,"untaggedNo":0,"untaggedOk":0,"untaggedStatuses":0})");
  AuthenticationEvidence failed = ok;
  failed.failure_code = SyncFailureCode::authentication;
  auto back = record::read<AuthenticationEvidence>(record::to_text(failed));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, failed);
}

}  // namespace
}  // namespace pimo::sync_runtime_diagnostics
