/*
 * Pins down the behaviour of the sync runtime diagnostics from the JSON text up to the running
 * persister. The first tests read and write snapshots and failure records as text, checking exact
 * output and error messages. Later ones apply events to a snapshot in memory, then load and
 * persist it through a file, and finally drive the channel, start() and a whole core. The start
 * tests share process-wide state, the running flag and DROPPED_EVENTS, so each first waits until
 * no persister runs. Their assertions read the file back through load_from_path, so what they see
 * has also passed the load checks.
 */
#include "core/sync_runtime_diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/pimo_core.h"
#include "core/storage_paths.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pimo::sync_runtime_diagnostics {
namespace {

using pimo::test::read_file;
using pimo::test::write_file;
using pimo::test::mode_of;

// Error messages for an unknown stage end with this list, so its order and backticks are part of
// what the tests compare. Adding or reordering a stage means changing this text too.
constexpr std::string_view kStages =
    "one of `connectionQueue`, `tcp`, `startTls`, `tls`, `greeting`, `authChallenge`, `authCompletion`, `login`, "
    "`imapId`, `mailboxList`, `mailboxReconcile`, `body`";
// The same kind of list for failure codes, compared as the tail of the message for an unknown
// code.
constexpr std::string_view kCodes =
    "one of `network`, `timeout`, `authentication`, `protocol`, `uidValidityMismatch`, `responseUidMismatch`, "
    "`bodySizeMismatch`, `bodyOriginInvalid`, `incomplete`, `targetChanged`, `localStorage`, `unsupported`";

// A snapshot text with every key; `drop` names keys to leave out, `tail` adds keys.
std::string snapshot_text(std::initializer_list<std::string_view> drop = {}, std::string_view tail = "") {
  // Values are pasted in unquoted, so they must be valid JSON as they stand. `recentFailures` is
  // not in this table; tests that need it pass it through `tail`. The dropped count is 2^64 - 1,
  // the largest value a u64 field can hold.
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
    // The length test rather than an index decides on the comma, so dropping the first key still
    // gives valid JSON: `out` is just "{" until some key has been written.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(k) + "\":" + std::string(v);
  }
  // `tail` is appended without a separator, so callers start it with their own comma.
  return out + std::string(tail) + "}";
}

// Folds success and failure into one string, so that a test can compare the full error text or
// "ok" in a single expectation.
std::string message(const std::string& text) {
  auto r = read_snapshot(text);
  return r ? std::string("ok") : r.error().text();
}

TEST(SyncDiagnosticsSnapshot, OlderFilesAndBadCounters) {
  // These two keys may be absent and then read as zero, and an absent `recentFailures` reads as an
  // empty list. Other counters get no such leniency: leaving out `idleChangedCount` below is an
  // error.
  auto old = read_snapshot(snapshot_text({"idlePreemptedCount", "heartbeatAtUnixMs"}));
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(old->idle_preempted_count, 0u);
  EXPECT_EQ(old->heartbeat_at_unix_ms, 0u);
  EXPECT_TRUE(old->recent_failures.empty());
  EXPECT_EQ(old->dropped_event_count, 18446744073709551615u);

  EXPECT_EQ(message(snapshot_text({"idleChangedCount"})), "missing field `idleChangedCount`");
  // Absent and null are different cases: a missing list is accepted, an explicit null is refused.
  EXPECT_EQ(message(snapshot_text({}, R"(,"recentFailures":null)")), "invalid type: null, expected a sequence");
  // The key is dropped from the table before the tail adds it again, so the text holds it once and
  // the error comes from the value -1, not from a duplicate.
  EXPECT_EQ(message(snapshot_text({"processStartCount"}, R"(,"processStartCount":-1)")),
            "invalid value: integer `-1`, expected u64");
  // An unknown key at the top level is skipped, even with a nested value. Inside a failure record
  // the same thing is an error, as the next test shows.
  EXPECT_EQ(message(snapshot_text({}, R"(,"unknownCounter":{"a":[]})")), "ok");
  // Stage names are case-sensitive, and one bad entry in the list fails the whole snapshot. The
  // two raw literals join into one JSON text.
  EXPECT_EQ(message(snapshot_text({}, R"(,"recentFailures":[{"atUnixMs":1,"stage":"TLS","code":"network",)"
                                      R"("elapsedMs":0,"attempt":0}])")),
            "unknown variant `TLS`, expected " + std::string(kStages));
}

TEST(SyncDiagnosticsSnapshot, FailureEvidenceIsStrict) {
  // Reads a single failure record without a snapshot around it, so the messages come from that
  // record alone.
  auto evidence = [](std::string_view body) {
    auto r = record::read<SyncFailureEvidence>(body);
    return r ? std::string("ok") : r.error().text();
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // Each case changes one thing in an otherwise good record. The attempt 4294967296 is 2^32, one
  // more than a u32 can hold, while the time and elapsed fields are u64. The last two cases use
  // the array form, where values are matched by position in field order: five elements are read,
  // four are refused with the count in the message.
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

  // "ok" above shows only that the text parses. Distinct values here (1, 2, 3) would reveal two
  // numeric fields being swapped.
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
  // The whole text is compared, which fixes the key order, the two-space indent, the absence of a
  // final newline, and that zero counters are written out instead of being left out.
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
  // Names are matched exactly: trailing space is not trimmed, and an empty name is reported as an
  // empty pair of backticks.
  EXPECT_EQ(parse_stage("tls ").error().text(), "unknown variant `tls `, expected " + std::string(kStages));
  EXPECT_EQ(parse_code("").error().text(), "unknown variant ``, expected " + std::string(kCodes));

  AuthenticationEvidence ok;
  ok.at_unix_ms = 1;
  ok.received_bytes = 30;
  ok.eof = true;
  const std::string ok_text = record::value_to_text(record::to_value(ok));
  // An unset failure code is written as null rather than omitted, and the keys come out in
  // alphabetical order in this form.
  EXPECT_EQ(ok_text,
            R"({"atUnixMs":1,"bufferedBytes":0,"commandFlushed":false,"continuations":0,"elapsedMs":0,"eof":true,)"
            R"("failureCode":null,"initiallyBufferedBytes":0,"parseErrors":0,"receivedBytes":30,)"
            R"("responseFlushed":false,"streamErrors":0,"taggedCompletions":0,"untaggedBad":0,"untaggedBye":0,)"
            R"("untaggedData":0,"untaggedNo":0,"untaggedOk":0,"untaggedStatuses":0})");
  // Covers the other state of the optional code: once set, it has to survive writing and reading.
  AuthenticationEvidence failed = ok;
  failed.failure_code = SyncFailureCode::authentication;
  auto back = record::read<AuthenticationEvidence>(record::to_text(failed));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, failed);
}


// ---- Applying events ------------------------------------------------------------

using Event = SyncRuntimeDiagnosticEvent;
using EventKind = SyncRuntimeDiagnosticEvent::Kind;

// The load and persist checks refuse a snapshot whose schema version is 0 or 2, so tests that go
// through a file start from version 1.
SyncRuntimeDiagnosticsSnapshot fresh() {
  SyncRuntimeDiagnosticsSnapshot s;
  s.schema_version = 1;
  return s;
}

// Only the time varies, which lets a test tell from `at_unix_ms` which records were kept.
SyncFailureEvidence evidence(std::uint64_t at) {
  return {at, SyncFailureStage::tls, SyncFailureCode::timeout, 12, 2};
}

TEST(SyncDiagnosticsApply, CountersLatenciesAndTheFailureWindow) {
  auto s = fresh();
  // The window holds 32 failures, so the 33rd pushes out the oldest: times 1 to 33 go in and 2 to
  // 33 remain, oldest first. The last apply happens at 100 + 33 = 133, which becomes the update
  // time.
  for (std::uint64_t i = 1; i <= 33; ++i) apply(s, Event::failure_of(evidence(i)), 100 + i);
  ASSERT_EQ(s.recent_failures.size(), 32u);
  EXPECT_EQ(s.recent_failures.front().at_unix_ms, 2u);
  EXPECT_EQ(s.recent_failures.back().at_unix_ms, 33u);
  EXPECT_EQ(s.updated_at_unix_ms, 133u);

  // The largest latency comes first and the last is neither largest nor smallest, so total (40 +
  // 10 + 25 = 75), maximum (40) and last (25) all differ and cannot be mixed up.
  for (std::uint64_t l : {40, 10, 25}) apply(s, Event::idle_changed_sync_completed(l), 200);
  EXPECT_EQ(s.idle_changed_sync_completed_count, 3u);
  EXPECT_EQ(s.idle_changed_sync_latency_total_ms, 75u);
  EXPECT_EQ(s.idle_changed_sync_latency_max_ms, 40u);
  EXPECT_EQ(s.idle_changed_sync_latency_last_ms, 25u);

  // Adding 7 to UINT64_MAX - 1 would wrap round to 5. The total must stop at UINT64_MAX instead,
  // and so must a start counter that is already there.
  s.idle_changed_sync_latency_total_ms = UINT64_MAX - 1;
  s.process_start_count = UINT64_MAX;
  apply(s, Event::idle_changed_sync_completed(7), 300);
  apply(s, Event::of(EventKind::ProcessStarted), 301);
  EXPECT_EQ(s.idle_changed_sync_latency_total_ms, UINT64_MAX);
  EXPECT_EQ(s.process_start_count, UINT64_MAX);
  // The process start at 301 sets the heartbeat as well as its counter. The loop below shows that
  // the idle events leave the heartbeat alone.
  EXPECT_EQ(s.heartbeat_at_unix_ms, 301u);

  // Pairs each kind with a pointer to the member it should raise, so one loop can check them all.
  // A new event kind with a plain counter belongs in this table.
  const std::pair<EventKind, std::uint64_t SyncRuntimeDiagnosticsSnapshot::*> counters[] = {
      {EventKind::IdleEstablished, &SyncRuntimeDiagnosticsSnapshot::idle_established_count},
      {EventKind::IdleChanged, &SyncRuntimeDiagnosticsSnapshot::idle_changed_count},
      {EventKind::IdleTimedOut, &SyncRuntimeDiagnosticsSnapshot::idle_timed_out_count},
      {EventKind::IdlePreempted, &SyncRuntimeDiagnosticsSnapshot::idle_preempted_count},
      {EventKind::IdleUnsupported, &SyncRuntimeDiagnosticsSnapshot::idle_unsupported_count},
      {EventKind::IdleFailed, &SyncRuntimeDiagnosticsSnapshot::idle_failed_count},
      {EventKind::IdleWatchdogPoll, &SyncRuntimeDiagnosticsSnapshot::idle_watchdog_poll_count},
  };
  // A new snapshot for each kind keeps counts from carrying over; the kind is printed as a number
  // on failure.
  for (const auto& [kind, member] : counters) {
    auto t = fresh();
    apply(t, Event::of(kind), 9);
    EXPECT_EQ(t.*member, 1u) << static_cast<int>(kind);
    EXPECT_EQ(t.updated_at_unix_ms, 9u);
    EXPECT_EQ(t.heartbeat_at_unix_ms, 0u);
  }
}

// ---- The file ---------------------------------------------------------------------

std::string load_error(const std::filesystem::path& p) {
  auto r = load_from_path(p);
  return r ? std::string("ok") : r.error();
}

TEST(SyncDiagnosticsFile, LoadRules) {
  test::TempDir dir;
  const auto path = dir.path() / "sync_runtime_diagnostics.json";
  // No file is not an error: the call succeeds and the optional inside is empty, which a caller
  // must tell apart from a failed load.
  auto missing = load_from_path(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Builds file text from a valid snapshot with one edit. write_snapshot does not validate, which
  // is what makes it possible to write contents that loading has to refuse.
  auto with = [](auto edit) {
    auto s = fresh();
    edit(s);
    return write_snapshot(s);
  };
  struct Case {
    std::string text;
    std::string expected;
  };
  // The first text is 65537 spaces, one byte over 64 KiB, and gets its own message instead of a
  // decode error. The completed count may not exceed the changed count (5 against 3) when nothing
  // was dropped; with a dropped event recorded the same numbers load, because a lost change event
  // can explain the gap.
  const Case cases[] = {
      {std::string(65537, ' '), "sync runtime diagnostics file is invalid"},
      {with([](auto& s) { s.recent_failures.assign(33, evidence(1)); }),
       "validate sync runtime diagnostics: recent_failures_count"},
      {with([](auto& s) {
         s.idle_changed_sync_completed_count = 5;
         s.idle_changed_count = 3;
       }),
       "validate sync runtime diagnostics: completed_count"},
      {with([](auto& s) {
         s.idle_changed_sync_completed_count = 5;
         s.idle_changed_count = 3;
         s.dropped_event_count = 1;
       }),
       "ok"},
      {with([](auto& s) { s.schema_version = 2; }), "validate sync runtime diagnostics: schema_version"},
      {"{", "decode sync runtime diagnostics: "},
  };
  // The mode is set to 0644 before each load, so finding 0600 afterwards proves that loading
  // itself tightened it, even for contents it then refused.
  for (const auto& c : cases) {
    write_file(path, c.text);
    ::chmod(path.c_str(), 0644);
    auto got = load_error(path);
    // Only the start is compared because the decode error goes on with detail from the parser.
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    EXPECT_EQ(read_file(path), c.text);  // never rewritten
    EXPECT_EQ(mode_of(path), 0600u);     // but made private
  }

  // The link points at a regular file that still holds the last case's "{". Getting the "secure"
  // error instead of the "decode" one shows that the link is refused before its contents are
  // parsed.
  const auto link = dir.path() / "link.json";
  std::filesystem::create_symlink(path, link);
  EXPECT_TRUE(load_error(link).starts_with("secure sync runtime diagnostics: ")) << load_error(link);
}

TEST(SyncDiagnosticsFile, PersistIsStagedPrivateAndRoundTrips) {
  test::TempDir dir;
  // The directory "sub" does not exist yet, so persisting has to create it, and with mode 0700.
  const auto path = dir.path() / "sub" / "sync_runtime_diagnostics.json";
  auto s = fresh();
  apply(s, Event::failure_of(evidence(5)), 6);
  ASSERT_TRUE(persist_to_path(s, path));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  auto back = load_from_path(path);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, s);
  // Rewriting leaves no staging file behind.
  apply(s, Event::of(EventKind::IdleChanged), 7);
  ASSERT_TRUE(persist_to_path(s, path));
  // A leftover staging file would be a second regular file in the directory and make this count 2.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);

  // Persisting validates just as loading does, so a snapshot that could not be read back is not
  // accepted for writing.
  auto invalid = s;
  invalid.schema_version = 0;
  auto refused = persist_to_path(invalid, path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "validate sync runtime diagnostics: schema_version");
  // A bare file name has an empty parent path, which leaves no directory to prepare, so it is
  // refused.
  EXPECT_EQ(persist_to_path(s, "plain.json").error(), "sync runtime diagnostics path has no parent");
  auto too_big = s;
  // UINT64_MAX is the longest time there is, at 20 digits, in as many records as validation
  // allows.
  too_big.recent_failures.assign(32, evidence(UINT64_MAX));
  // 32 failures fit well below the limit.
  EXPECT_TRUE(persist_to_path(too_big, path));
}

// ---- The channel, the persister and the start sequence -------------------------------

using test::eventually;

// A missing or refused file gives a default snapshot with zero counters, so polling conditions can
// call this before the awaited content is there.
SyncRuntimeDiagnosticsSnapshot on_disk(const std::filesystem::path& path) {
  auto loaded = load_from_path(path);
  if (!loaded || !loaded->has_value()) return {};
  return **loaded;
}

TEST(SyncDiagnosticsChannel, BoundedAndClosing) {
  // With a capacity of two, the third send reports Full at once instead of waiting for room.
  DiagnosticsChannel channel(2);
  const auto e = Event::of(EventKind::IdleChanged);
  EXPECT_EQ(channel.try_send(e), DiagnosticsChannel::SendResult::Sent);
  EXPECT_EQ(channel.try_send(e), DiagnosticsChannel::SendResult::Sent);
  EXPECT_EQ(channel.try_send(e), DiagnosticsChannel::SendResult::Full);
  Event out;
  EXPECT_EQ(channel.try_receive(out), DiagnosticsChannel::Receive::Event);
  channel.close_sender();
  EXPECT_EQ(channel.try_receive(out), DiagnosticsChannel::Receive::Event);  // what was queued still arrives
  EXPECT_EQ(channel.try_receive(out), DiagnosticsChannel::Receive::Closed);
  channel.close_receiver();
  // The queue is empty again and has room, so Closed here comes from the closing and not from a
  // lack of space.
  EXPECT_EQ(channel.try_send(e), DiagnosticsChannel::SendResult::Closed);
}

TEST(SyncDiagnosticsStart, StartsCountsWritesAndStopsWithAFinalWrite) {
  // Waits out a persister left over from an earlier test. start() does nothing while one is
  // running, so going on too early would fail the test for an unrelated reason.
  ASSERT_TRUE(eventually([] { return !running(); }));
  test::TempDir dir;
  const auto path = dir.path() / "sync_runtime_diagnostics.json";
  // Without diagnostics every event is dropped, and the count reaches the file at start.
  DROPPED_EVENTS = 0;
  send_event(Event::of(EventKind::IdleChanged));
  send_event(Event::of(EventKind::IdleChanged));

  PersisterTiming timing;
  timing.collection_window = std::chrono::milliseconds(30);
  runtime::CancellationToken first;
  auto task = start(first, path, timing);
  ASSERT_TRUE(task);
  EXPECT_TRUE(running());
  // Read without polling: start() must have written the file, with the first process start
  // counted, before it returns.
  auto s = on_disk(path);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(s.schema_version, 1u);
  EXPECT_EQ(s.process_start_count, 1u);
  // The two events sent before the start show up as dropped and are not applied later, so the
  // changed count stays 0.
  EXPECT_EQ(s.dropped_event_count, 2u);
  EXPECT_EQ(s.idle_changed_count, 0u);
  EXPECT_GT(s.heartbeat_at_unix_ms, 0u);
  EXPECT_GT(s.updated_at_unix_ms, 0u);
  EXPECT_TRUE(read_file(path).starts_with("{\n  \"schemaVersion\": 1,"));
  // A second start while the first persister runs does nothing.
  EXPECT_FALSE(start(runtime::CancellationToken(), path, timing));

  // A failure is written at once; idle events after their collection window.
  record_failure(SyncFailureStage::login, SyncFailureCode::authentication, 40, 3);
  ASSERT_TRUE(eventually([&] { return on_disk(path).recent_failures.size() == 1; }));
  EXPECT_EQ(on_disk(path).recent_failures[0].stage, SyncFailureStage::login);
  send_event(Event::of(EventKind::IdleEstablished));
  send_event(Event::of(EventKind::IdleChanged));
  // Sent after the change event it belongs to, and last of the three, so once the completion is on
  // disk the two counters before it can be checked without more waiting.
  send_event(Event::idle_changed_sync_completed(17));
  ASSERT_TRUE(eventually([&] { return on_disk(path).idle_changed_sync_completed_count == 1; }));
  s = on_disk(path);
  EXPECT_EQ(s.idle_established_count, 1u);
  EXPECT_EQ(s.idle_changed_count, 1u);
  EXPECT_EQ(s.idle_changed_sync_latency_last_ms, 17u);

  // Cancelled: drains, writes once more and ends; later events are dropped.
  timing.collection_window = std::chrono::hours(1);
  // Queued just before the cancel, so it reaches the file only if the persister empties the
  // channel on its way out.
  send_event(Event::of(EventKind::IdleTimedOut));
  first.cancel();
  ASSERT_TRUE(eventually([&] { return task->is_finished(); }));
  EXPECT_FALSE(running());
  EXPECT_EQ(on_disk(path).idle_timed_out_count, 1u);
  // Compared as a difference because the counter is shared by the process and may already be above
  // zero.
  const auto dropped_before = DROPPED_EVENTS.load();
  send_event(Event::of(EventKind::IdleFailed));
  EXPECT_EQ(DROPPED_EVENTS.load(), dropped_before + 1);

  // A later start finds the channel closed and counts the second start.
  runtime::CancellationToken second;
  // The window is one hour by now, so the second persister has to end on its cancellation and not
  // by waiting for the window to pass. The start count of 2 shows that the existing file was
  // loaded and continued, not replaced.
  auto again = start(second, path, timing);
  ASSERT_TRUE(again);
  EXPECT_EQ(on_disk(path).process_start_count, 2u);
  second.cancel();
  ASSERT_TRUE(eventually([&] { return again->is_finished(); }));
}

TEST(SyncDiagnosticsStart, AnUnreadableFileKeepsDiagnosticsOffAndUntouched) {
  ASSERT_TRUE(eventually([] { return !running(); }));
  test::TempDir dir;
  const auto path = dir.path() / "sync_runtime_diagnostics.json";
  auto s = fresh();
  // One record over the limit of 32: the text decodes but fails validation, so the file is intact
  // JSON that loading still refuses.
  s.recent_failures.assign(33, evidence(1));
  const std::string text = write_snapshot(s);
  write_file(path, text);
  // Set up before start() so that the error logged during the call is captured.
  test::LogCapture capture;
  EXPECT_FALSE(start(runtime::CancellationToken(), path));
  EXPECT_FALSE(running());
  // A refused file keeps its exact contents; starting over with an empty snapshot would destroy
  // the earlier evidence.
  EXPECT_EQ(read_file(path), text);
  auto logs = capture.matching("pimo::apple_bridge", "content-free sync runtime diagnostics are unavailable");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, spdlog::level::err);
  // The log line has to carry both the fixed error class and the validation reason, so the cause
  // can be found from the log alone.
  EXPECT_NE(logs[0].message.find("error_class=sync_runtime_diagnostics_load_failed"), std::string::npos);
  EXPECT_NE(logs[0].message.find("recent_failures_count"), std::string::npos);
}

TEST(SyncDiagnosticsStart, CoreCreationStartsThemBesideTheDatabase) {
  ASSERT_TRUE(eventually([] { return !running(); }));
  test::TempDir dir;
  const auto root = dir.path() / "root";
  PimoCore* core = pimo_core_new(root.c_str());
  ASSERT_NE(core, nullptr);
  // The function takes no root, so the path is asked for only after a core has been created with
  // one.
  const auto path = storage_paths::sync_runtime_diagnostics_path();
  auto s = on_disk(path);
  EXPECT_EQ(s.schema_version, 1u);
  EXPECT_EQ(s.process_start_count, 1u);
  EXPECT_EQ(mode_of(path), 0600u);
  // Termination lets the persister finish its last write before the next core starts.
  pimo_string_free(pimo_core_prepare_for_termination(core));
  pimo_core_free(core);
  // Without this wait the second core could find the first persister still running; its start
  // would then do nothing and the count would stay at 1.
  ASSERT_TRUE(eventually([] { return !running(); }));
  core = pimo_core_new(root.c_str());
  EXPECT_EQ(on_disk(path).process_start_count, 2u);
  pimo_core_free(core);
}

}  // namespace
}  // namespace pimo::sync_runtime_diagnostics
