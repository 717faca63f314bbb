/*
 * Drives the native bridge through its C entry points and compares the replies, often byte for
 * byte. Calls go in with a PendingReply as context and callback, are answered on a core thread,
 * and are either plain or registered under an id that allows cancelling. Tests that need control
 * over timing replace the process-wide dispatch function and must take it out again. Others cover
 * failed core creation, termination, the event stream and the file operations that need no core.
 * Events, storage paths and text recognition are reached without a core argument, so they depend
 * on process-wide state.
 */
#include "core/apple_bridge.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include <boost/asio/steady_timer.hpp>

#include "core/events.h"
#include "core/pimo_core.h"
#include "core/process_state.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/overlap_probe.h"
#include "support/temp_dir.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using pimo::test::eventually;
using pimo::test::PendingReply;
using pimo::test::take;

namespace {

// A request id has 36 characters: hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by
// "-".
constexpr const char* kId1 = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* kId2 = "00000000-0000-4000-8000-000000000002";

// Owns one core and frees it at the end of the scope. Tests declare it after their TempDir, so by
// reverse destruction order the core goes before the folder object does.
struct CoreHandle {
  explicit CoreHandle(const fs::path& root) : core(pimo_core_new(root.c_str())) {}
  ~CoreHandle() {
    if (core) pimo_core_free(core);
  }
  // Hands the core over and leaves null behind, so the destructor does not free it a second time.
  PimoCore* release() { return std::exchange(core, nullptr); }
  PimoCore* core;
};

// The bridge's own reply text, members in byte order.
std::string bridge_reply(const std::string& domain, const std::string& provider, int status,
                         const std::string& display_key, const std::string& debug) {
  // Only the debug text goes through the JSON serializer, which quotes and escapes it. The other
  // strings are pasted in as they are and so must not contain quotes, backslashes or control
  // characters.
  return R"({"data":null,"error":{"debugMessage":)" + json(debug).dump() + R"(,"displayKey":")" + display_key +
         R"(","domainCode":")" + domain + R"(","httpOrProtoCode":)" + std::to_string(status) +
         R"(,"providerCode":")" + provider + R"(","retryable":false},"ok":false})";
}

std::string internal_reply(const std::string& provider, const std::string& debug) {
  return bridge_reply("INTERNAL", provider, 500, "error.internal", debug);
}

const std::string kCancelled =
    bridge_reply("CANCELLED", "REQUEST_CANCELLED", 499, "error.cancelled", "The native request was cancelled");

// A dispatch that waits (cancellably) for `delay` before answering, and notes
// when it starts and when what it holds is released.
struct SlowDispatch {
  // Counts dispatches whose body has begun. Tests wait on it before cancelling or terminating, so
  // that the call is known to be in flight.
  std::atomic<int> started{0};
  std::atomic<int> released{0};
  std::chrono::milliseconds delay;

  explicit SlowDispatch(std::chrono::milliseconds d) : delay(d) {}

  void install() {
    // The installed function captures this object, so it has to be taken out again before the
    // object goes away. The destructor does that.
    pimo::apple_bridge::set_dispatch_for_tests([this](std::string method, std::string) -> asio::awaitable<std::string> {
      // Lives in the coroutine frame, so it counts a release both when the dispatch answers and
      // when it is abandoned in the middle of its wait. It is built before started goes up, so
      // each dispatch seen as started has something to release.
      struct Held {
        std::atomic<int>* released;
        ~Held() { ++*released; }
      } held{&released};
      ++started;
      asio::steady_timer timer(co_await asio::this_coro::executor, delay);
      co_await timer.async_wait(asio::use_awaitable);
      // The members stand in another order than in the bridge's own replies. A test that compares
      // the whole text therefore also shows that the dispatch's answer is passed on unchanged.
      co_return R"({"ok":true,"data":")" + method + R"(","error":null})";
    });
  }
  ~SlowDispatch() { pimo::apple_bridge::set_dispatch_for_tests(nullptr); }
};

json terminate(PimoCore* core) { return json::parse(take(pimo_core_prepare_for_termination(core))); }

}  // namespace

// A core that could not be set up is still a usable object: it tells its version, answers calls
// with the stored failure, holds an event reader and terminates gracefully.
TEST(CoreCreationTest, StorageRootThatIsAFileGivesAFailedCoreThatStillWorks) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  std::ofstream(root) << "not a folder";
  CoreHandle h(root);
  EXPECT_EQ(take(pimo_core_version(h.core)), "0.1.0");

  std::string reply = pimo::test::invoke(h.core, "mail.listThreads");
  auto debug = json::parse(reply)["error"]["debugMessage"].get<std::string>();
  // rfind with position 0 only looks at the start, so this is a prefix check. The rest of the
  // message is left open, and the next check puts it back into a complete expected reply.
  EXPECT_EQ(debug.rfind("secure native storage root: ", 0), 0u) << debug;
  EXPECT_EQ(reply, internal_reply("CORE_INIT_FAILED", debug));

  // Registered calls fail the same way and give their id up.
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  EXPECT_EQ(pimo::test::invoke_registered(h.core, kId1, "search.query"), internal_reply("CORE_INIT_FAILED", debug));
  // False means that the id is no longer known: the failed call has already used up its
  // registration.
  EXPECT_FALSE(pimo_core_cancel_request(h.core, kId1));

  // The event stream waits; releasing the core ends it.
  PendingReply event;
  pimo_core_next_event(event.context(), PendingReply::callback, h.core);
  EXPECT_FALSE(event.wait_for(50ms).has_value());

  auto report = terminate(h.core);
  EXPECT_EQ(report["data"]["runtimeTasksFinished"], true);
  EXPECT_EQ(report["data"]["graceful"], true);

  // The core is freed by hand because the reader must be seen to end while the test still runs.
  // Release empties the handle first.
  pimo_core_free(h.release());
  // Empty text marks the end of the stream. The count after it makes sure that the waiting
  // callback was called just once.
  EXPECT_EQ(event.wait(), "");
  EXPECT_EQ(event.completions(), 1);
}

TEST(CoreCreationTest, InitErrorQuotingAPathThatIsNotUtf8IsStillAnswered) {
  pimo::test::TempDir tmp;
  // A configuration that is a folder: the failure quotes its path.
  const fs::path root = tmp.path() / "caf\xe9";
  fs::create_directories(root / "config.toml");
  CoreHandle h(root);

  // The failure is kept and answered anew for each call, so one good answer would not be enough.
  // The wait is bounded, so a lost reply fails the test instead of hanging it.
  for (int round = 0; round < 3; ++round) {
    PendingReply reply;
    pimo_core_invoke(reply.context(), PendingReply::callback, h.core, "mail.listThreads", "{}");
    auto text = reply.wait_for(5s);
    ASSERT_TRUE(text.has_value()) << "call " << round << " never answered";
    auto parsed = json::parse(*text);
    EXPECT_EQ(parsed["error"]["providerCode"], "CORE_INIT_FAILED");
    // EF BF BD is U+FFFD, the replacement character: "caf" + E9 comes out as "caf" + EF BF BD, and
    // the text around it is kept.
    EXPECT_NE(parsed["error"]["debugMessage"].get<std::string>().find("caf\xef\xbf\xbd"), std::string::npos) << *text;
  }
  // A registered call answers too and gives its id up.
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  auto registered = json::parse(pimo::test::invoke_registered(h.core, kId1, "search.query"));
  EXPECT_EQ(registered["error"]["providerCode"], "CORE_INIT_FAILED");
  // Registering the same id again succeeds only if the call above gave it up, since a duplicate is
  // refused.
  EXPECT_TRUE(pimo_core_begin_request(h.core, kId1));
}

TEST(CoreCreationTest, ConfigurationThatIsASymbolicLinkGivesAFailedCore) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directory(root);
  // The link's target is a readable file with plain content, so the failure is due to the link
  // itself and not to a missing or broken configuration.
  std::ofstream(tmp.path() / "elsewhere.toml") << "[gmail]\n";
  fs::create_symlink(tmp.path() / "elsewhere.toml", root / "config.toml");
  CoreHandle h(root);
  auto reply = json::parse(pimo::test::invoke(h.core, "account.list"));
  EXPECT_EQ(reply["error"]["providerCode"], "CORE_INIT_FAILED");
  auto debug = reply["error"]["debugMessage"].get<std::string>();
  EXPECT_EQ(debug.rfind("secure native runtime config: ", 0), 0u) << debug;
}

TEST(CoreCreationTest, EmptyRootIsMadePrivateAndNamesTheCoreFiles) {
  pimo::test::TempDir tmp;
  // Neither of the two folder levels exists yet, so creating the core has to make both.
  const fs::path root = tmp.path() / "fresh" / "io.tesmor.pimo";
  CoreHandle h(root);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. 0700 gives access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The path functions take no core, so creating one must have set the root they use for the whole
  // process.
  EXPECT_EQ(pimo::storage_paths::account_store_path(), root / "account_store.json");
  EXPECT_EQ(pimo::storage_paths::sync_runtime_diagnostics_path(), root / "sync_runtime_diagnostics.json");
  // Without the database layer the dispatcher has the last word.
  auto reply = json::parse(pimo::test::invoke(h.core, "no.such.method"));
  EXPECT_EQ(reply["error"]["providerCode"], "UNKNOWN_METHOD");
}

TEST(BridgeRequestTest, RequestIdsAndTheRegistryLimit) {
  pimo::test::TempDir tmp;
  CoreHandle h(tmp.path() / "root");
  // The order of the rows matters because accepted ids stay registered: the second row is refused
  // only because the first was accepted. The upper-case row passes because ids are compared
  // without folding case.
  const std::pair<std::string, bool> ids[] = {
      {kId1, true},
      {kId1, false},                                     // already registered
      {"123E4567-E89B-12D3-A456-426614174000", true},    // another id in upper case
      {"123e456-7e89b-12d3-a456-426614174000", false},   // "-" at position 7
      {"123e4567-e89b-12d3-a456-42661417400", false},    // 35 characters
      {"123e4567-e89b-12d3-a456-4266141740000", false},  // 37 characters
      {"123e4567-e89b-12d3-a456-42661417400g", false},   // not hexadecimal
      {"123e4567+e89b-12d3-a456-426614174000", false},
      {"", false},
  };
  for (const auto& [id, accepted] : ids) EXPECT_EQ(pimo_core_begin_request(h.core, id.c_str()), accepted) << id;

  // Fill up to 128 registrations; the 129th is refused.
  for (int i = 2; i < 128; ++i) {
    // 36 characters and the terminating null.
    char id[37];
    // Adding 100 gives endings from 102 to 227, so no generated id equals kId2, whose ending is 2.
    // The refusal below is then due to the limit and not to a duplicate.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 100);
    ASSERT_TRUE(pimo_core_begin_request(h.core, id)) << i;
  }
  EXPECT_FALSE(pimo_core_begin_request(h.core, kId2));
  // A registered call that completes frees its place.
  auto refused = json::parse(pimo::test::invoke_registered(h.core, kId1, "mail.listThreads"));
  EXPECT_EQ(refused["error"]["providerCode"], "BRIDGE_METHOD_NOT_CANCELLABLE");
  EXPECT_TRUE(pimo_core_begin_request(h.core, kId2));
}

TEST(BridgeRequestTest, CancellationRefusalsAndTheirReplies) {
  pimo::test::TempDir tmp;
  CoreHandle h(tmp.path() / "root");

  // Cancelled before the call: the dispatcher is never waited for.
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  // The registration remembers the cancellation, so the later call finds it and is answered at
  // once as cancelled.
  EXPECT_TRUE(pimo_core_cancel_request(h.core, kId1));
  EXPECT_EQ(pimo::test::invoke_registered(h.core, kId1, "search.query"), kCancelled);
  EXPECT_FALSE(pimo_core_cancel_request(h.core, kId1));  // completed: gone

  // Only the four cancellable methods; the id is given up.
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  EXPECT_EQ(pimo::test::invoke_registered(h.core, kId1, "mail.listThreads"),
            internal_reply("BRIDGE_METHOD_NOT_CANCELLABLE", "The native request method is not eligible for cancellation"));
  EXPECT_FALSE(pimo_core_cancel_request(h.core, kId1));

  // An invoke does not register its id by itself. The failed cancel after it shows that nothing
  // was left behind under kId2.
  EXPECT_EQ(pimo::test::invoke_registered(h.core, kId2, "search.query"),
            internal_reply("BRIDGE_REQUEST_NOT_REGISTERED", "The native request was not registered"));
  EXPECT_FALSE(pimo_core_cancel_request(h.core, kId2));
}

TEST(BridgeRequestTest, CancellingAnInFlightCallAbandonsItsDispatch) {
  pimo::test::TempDir tmp;
  CoreHandle h(tmp.path() / "root");
  SlowDispatch slow(10s);
  slow.install();

  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  PendingReply reply;
  pimo_core_invoke_registered(reply.context(), PendingReply::callback, h.core, kId1, "mail.getThread", "{}");
  // Without this wait the cancel could arrive before the dispatch starts, which is the case of the
  // test above, and there would be nothing to abandon.
  ASSERT_TRUE(eventually([&] { return slow.started == 1; }, 5s));
  EXPECT_FALSE(reply.completed());
  EXPECT_TRUE(pimo_core_cancel_request(h.core, kId1));
  // The cancel answers the caller by itself: the reply does not wait for the 10 s dispatch.
  EXPECT_EQ(reply.wait(), kCancelled);
  // The abandoned dispatch unwinds and releases what it held, long before
  // its 10 s wait would have ended.
  EXPECT_TRUE(eventually([&] { return slow.released == 1; }, 2s));
  // The callback does not run on the thread that made or cancelled the call, so a client must
  // expect it on another one.
  EXPECT_NE(reply.completing_thread(), std::this_thread::get_id());
  EXPECT_FALSE(pimo_core_cancel_request(h.core, kId1));
  // The cancellation has answered already, so the end of the abandoned dispatch must not complete
  // the same reply again.
  EXPECT_EQ(reply.completions(), 1);
}

TEST(BridgeRequestTest, CallsRunConcurrentlyAndCompleteOnCoreThreads) {
  pimo::test::TempDir tmp;
  CoreHandle h(tmp.path() / "root");
  SlowDispatch slow(200ms);
  slow.install();
  // Sized once and never grown, so the elements whose contexts are handed to the bridge do not
  // move while calls are pending.
  std::vector<PendingReply> replies(20);
  auto start = std::chrono::steady_clock::now();
  for (auto& r : replies) pimo_core_invoke(r.context(), PendingReply::callback, h.core, "x.call", "{}");
  for (auto& r : replies) {
    EXPECT_EQ(r.wait(), R"({"ok":true,"data":"x.call","error":null})");
    EXPECT_NE(r.completing_thread(), std::this_thread::get_id());
  }
  // Twenty 200 ms dispatches overlap instead of queueing one after another.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The runtime has several threads; the parts of one call (a step and its
// deadline, parallel fetches) must still never run at the same time, plain
// or registered, while several calls keep every thread busy.
TEST(BridgeRequestTest, ThePartsOfOneCallNeverRunAtOnce) {
  pimo::test::TempDir tmp;
  CoreHandle h(tmp.path() / "root");
  pimo::apple_bridge::set_dispatch_for_tests([](std::string, std::string) -> asio::awaitable<std::string> {
    pimo::test::OverlapProbe probe;
    // The count goes into the reply as data, so a call whose parts never overlapped answers with
    // 0.
    int overlaps = co_await probe.run(4, 200);
    co_return R"({"ok":true,"data":)" + std::to_string(overlaps) + R"(,"error":null})";
  });
  const std::string kNone = R"({"ok":true,"data":0,"error":null})";
  std::vector<PendingReply> plain(4);
  for (auto& r : plain) pimo_core_invoke(r.context(), PendingReply::callback, h.core, "x.call", "{}");
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  PendingReply registered;
  // Registered calls accept only cancellable methods, so this one uses mail.getThread where the
  // plain calls can use a made-up name.
  pimo_core_invoke_registered(registered.context(), PendingReply::callback, h.core, kId1, "mail.getThread", "{}");
  for (auto& r : plain) EXPECT_EQ(r.wait(), kNone);
  EXPECT_EQ(registered.wait(), kNone);
  // No SlowDispatch is used here, so the function is taken out by hand, after the last reply has
  // arrived.
  pimo::apple_bridge::set_dispatch_for_tests(nullptr);
}

// One plain and one registered call are in flight when termination starts, and a third id is
// registered without a call. Cancellable work is cut short, plain work may finish, and admission
// stays closed afterwards.
TEST(TerminationTest, StopsAdmissionCancelsRegisteredCallsAndWaitsForPlainOnes) {
  pimo::test::TempDir tmp;
  CoreHandle h(tmp.path() / "root");
  // 300 ms keeps both calls in flight when termination begins, yet lets the plain one end well
  // before the bound checked below.
  SlowDispatch slow(300ms);
  slow.install();

  PendingReply plain;
  pimo_core_invoke(plain.context(), PendingReply::callback, h.core, "x.slow", "{}");
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId1));
  ASSERT_TRUE(pimo_core_begin_request(h.core, kId2));  // never used
  PendingReply registered;
  pimo_core_invoke_registered(registered.context(), PendingReply::callback, h.core, kId1, "search.query", "{}");
  ASSERT_TRUE(eventually([&] { return slow.started == 2; }, 5s));

  auto report = terminate(h.core);
  // Both calls wait in the same slow dispatch, so the different answers come only from one being
  // registered and the other not.
  EXPECT_EQ(registered.wait(), kCancelled);
  EXPECT_EQ(plain.wait(), R"({"ok":true,"data":"x.slow","error":null})");
  const auto& d = report["data"];
  EXPECT_EQ(d["graceful"], true);
  EXPECT_EQ(d["timedOut"], false);
  // The id that was registered but never used does not count as an active request.
  EXPECT_EQ(d["activeBridgeRequests"], 0);
  EXPECT_LT(d["elapsedMs"].get<std::uint64_t>(), 8000u);
  for (auto flag : {"receiveFinished", "scheduledSendFinished", "gmailDraftsFinished", "imapDraftsFinished",
                    "runtimeTasksFinished"})
    EXPECT_EQ(d[flag], true) << flag;
  // Members in byte order at both levels.
  std::string text = report.dump();
  EXPECT_EQ(text.rfind(R"({"data":{"activeBridgeRequests":)", 0), 0u) << text;

  EXPECT_EQ(pimo::test::invoke(h.core, "account.list"),
            internal_reply("CORE_TERMINATING", "The native core is preparing to terminate"));
  EXPECT_FALSE(pimo_core_begin_request(h.core, "00000000-0000-4000-8000-000000000003"));
  // kId2 was registered before termination, but its call arrives afterwards, so it is refused as
  // terminating and not answered as cancelled.
  EXPECT_EQ(pimo::test::invoke_registered(h.core, kId2, "search.query"),
            internal_reply("CORE_TERMINATING", "The native core is preparing to terminate"));
  EXPECT_FALSE(pimo_core_cancel_request(h.core, kId2));  // refused calls give their id up

  // A second termination returns at once.
  auto again = terminate(h.core);
  // The report is made anew for the second call, and with nothing left to wait for it is graceful
  // again.
  EXPECT_EQ(again["data"]["graceful"], true);
  EXPECT_LT(again["data"]["elapsedMs"].get<std::uint64_t>(), 1000u);
}

TEST(EventStreamTest, FullChannelDropsTheNewestAndCountsIt) {
  pimo::test::TempDir tmp;
  pimo::test::LogCapture capture;
  CoreHandle h(tmp.path() / "root");
  // Nobody reads yet, so the events pile up. The channel holds 256: run-0 to run-255 are kept and
  // run-256 is dropped.
  for (int i = 0; i < 257; ++i) pimo::events::emit_invoice_scan_changed("run-" + std::to_string(i), "running");

  for (int i = 0; i < 256; ++i) {
    PendingReply event;
    pimo_core_next_event(event.context(), PendingReply::callback, h.core);
    auto e = json::parse(event.wait());
    // Events come out in the order they were emitted. The ASSERT stops at the first mismatch
    // instead of reporting each one after it.
    ASSERT_EQ(e["payload"]["runId"], "run-" + std::to_string(i));
  }
  // Then the marker of the one event the full channel dropped.
  PendingReply marker;
  pimo_core_next_event(marker.context(), PendingReply::callback, h.core);
  const auto dropped = json::parse(marker.wait());
  EXPECT_EQ(dropped["event"], "core.eventsDropped");
  EXPECT_EQ(dropped["payload"], json({{"dropped", 1}}));
  // This reader stays pending after the check and is the one that receives the event emitted at
  // the end, so it must live until then.
  PendingReply none;
  pimo_core_next_event(none.context(), PendingReply::callback, h.core);
  EXPECT_FALSE(none.wait_for(50ms).has_value());

  // One dropped event gives one log line and one counter increment.
  EXPECT_EQ(capture.matching("pimo::apple_bridge", "dropping native bridge event reason=buffer_full").size(), 1u);
  EXPECT_EQ(capture
                .matching("pimo::metrics",
                          "metric kind=counter op=increment metric=pimo_bridge_events_dropped_total labels= value=1")
                .size(),
            1u);
  // A waiting reader gets the next event at once.
  pimo::events::emit_scopes_changed();
  auto text = none.wait();
  // The timestamp value changes from run to run, so the raw text is compared only up to it and the
  // payload is checked after parsing.
  EXPECT_EQ(text.rfind(R"({"event":"invoices.scopes.changed","meta":{"serverTs":)", 0), 0u) << text;
  EXPECT_EQ(json::parse(text)["payload"], json({{"taskId", "scopes"}}));
}

TEST(EventStreamTest, ANewerCoreEndsTheOlderStreamAfterItsQueuedEvents) {
  pimo::test::TempDir tmp;
  pimo::test::LogCapture capture;
  CoreHandle first(tmp.path() / "one");
  pimo::events::emit_drafts_changed("a1");
  pimo::events::emit_drafts_changed("a2");
  // Creating a second core redirects later events to it. The older core keeps what was queued,
  // here a1 and a2, and its stream ends after them.
  CoreHandle second(tmp.path() / "two");
  pimo::events::emit_drafts_changed("b1");

  auto next = [](PimoCore* core) {
    PendingReply event;
    pimo_core_next_event(event.context(), PendingReply::callback, core);
    return event.wait();
  };
  EXPECT_EQ(json::parse(next(first.core))["payload"]["accountId"], "a1");
  EXPECT_EQ(json::parse(next(first.core))["payload"]["accountId"], "a2");
  // Empty text is the end of the stream. The event b1 does not appear here because it was emitted
  // after the second core took over.
  EXPECT_EQ(next(first.core), "");
  EXPECT_EQ(json::parse(next(second.core))["payload"]["accountId"], "b1");

  // Once the reading core is released, events are dropped as receiver_closed.
  pimo_core_free(second.release());
  pimo::events::emit_drafts_changed("b2");
  EXPECT_EQ(capture.matching("pimo::apple_bridge", "dropping native bridge event reason=receiver_closed").size(), 1u);
}

namespace {
// The reply is a heap copy made by strdup and holds the byte FF, which is not valid in UTF-8. The
// space after the escape matters: a hexadecimal digit there would be read as part of it.
char* recognize_first(const char*) { return strdup("first \xff text"); }
char* recognize_second(const char*) { return strdup("second"); }
}  // namespace

TEST(BridgeEntryTest, TextRecognitionRegistersOnce) {
  // A null function is refused without using up the single registration, so the real one below
  // still succeeds.
  EXPECT_FALSE(pimo_invoice_register_ocr(nullptr));
  EXPECT_FALSE(pimo::process_state::recognize_document_text("/x.pdf").has_value());
  EXPECT_TRUE(pimo_invoice_register_ocr(recognize_first));
  EXPECT_FALSE(pimo_invoice_register_ocr(recognize_second));
  EXPECT_FALSE(pimo_invoice_register_ocr(nullptr));
  // The first function is still in place after the refused attempts, and its invalid byte arrives
  // as U+FFFD, written EF BF BD.
  EXPECT_EQ(pimo::process_state::recognize_document_text("/x.pdf"), "first \xEF\xBF\xBD text");
}

TEST(BridgeEntryTest, FileOperationsAnswerTheirEnvelope) {
  // These calls take no core. Their error holds a message where the bridge's error has codes, so
  // the two envelopes cannot be parsed alike.
  const std::vector<std::string> results = {
      take(pimo_export_blob("blob:x", "/tmp/x")),
      take(pimo_export_mail_recovery_set("/r", "id", "/d")),
      take(pimo_inspect_legacy_storage("/l")),
      take(pimo_migrate_legacy_storage("/l", "/r")),
      take(pimo_recover_legacy_accounts("/r")),
      take(pimo_replace_failed_legacy_import_with_fresh_storage("/r")),
  };
  for (const auto& text : results) {
    // Checked on the raw text because parsing would lose the order of the members.
    ASSERT_EQ(text.rfind(R"({"data":null,"error":{"message":")", 0), 0u) << text;
    auto j = json::parse(text);
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
  }
  // Listing a storage root without a backup folder finds no sets.
  EXPECT_EQ(take(pimo_list_mail_recovery_sets("/nonexistent-root")), R"({"data":{"recoverySets":[]},"error":null,"ok":true})");
  // The version needs no core, so null is accepted here.
  EXPECT_EQ(take(pimo_core_version(nullptr)), "0.1.0");
}

TEST(BridgeEntryTest, FileOperationsRefuseAMissingOrRelativeStorageRoot) {
  // Run from a folder of our own, holding what a working-folder root would
  // find, so nothing a fault did could touch the checkout.
  pimo::test::TempDir tmp;
  fs::create_directories(tmp.path() / "relative" / "mail-migration-backups");
  fs::create_directories(tmp.path() / "mail-migration-backups");
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it is put back at the end, before the
  // temporary folder object goes away.
  fs::current_path(tmp.path());
  // A valid root that does not exist yet. In each migration it is the good side, so the refusal
  // can only come from the other argument, and afterwards it must still not exist.
  const std::string absolute = (tmp.path() / "root").string();
  // Taken after the bait folders are made, so any later difference is the work of an operation
  // under test.
  const std::vector<std::string> entries_before = pimo::test::entries_in(tmp.path());
  struct Case {
    const char* root;
    const char* refusal;
  };
  const Case roots[] = {
      {nullptr, "is required; an empty path is refused"},
      {"", "is required; an empty path is refused"},
      {"relative", "must be an absolute path; refusing the relative path relative"},
  };
  for (const Case& c : roots) {
    // The null root needs a printable name, since the trace message is built from the text.
    SCOPED_TRACE(c.root ? c.root : "NULL");
    // Migration is tried twice, with the bad root first as the source and then as the target,
    // because both must be checked.
    const std::vector<std::pair<const char*, std::string>> results = {
        {"list", take(pimo_list_mail_recovery_sets(c.root))},
        {"export", take(pimo_export_mail_recovery_set(c.root, "id", "/nonexistent/out.zip"))},
        {"inspect", take(pimo_inspect_legacy_storage(c.root))},
        {"migrate from", take(pimo_migrate_legacy_storage(c.root, absolute.c_str()))},
        {"migrate to", take(pimo_migrate_legacy_storage(absolute.c_str(), c.root))},
        {"recover", take(pimo_recover_legacy_accounts(c.root))},
        {"replace", take(pimo_replace_failed_legacy_import_with_fresh_storage(c.root))},
    };
    for (const auto& [operation, text] : results) {
      auto reply = json::parse(text);
      EXPECT_EQ(reply["ok"], false) << operation << ": " << text;
      const std::string message = reply["error"]["message"].get<std::string>();
      // Recovery set operations answer their code; the others a text.
      if (std::string_view(operation) == "list" || std::string_view(operation) == "export") {
        EXPECT_EQ(message, "MIGRATION_BACKUP_DATABASE_PARENT_INVALID") << operation;
      } else {
        EXPECT_NE(message.find(c.refusal), std::string::npos) << operation << ": " << text;
      }
    }
  }
  // A refusal must come before any work on disk: nothing may be added to or removed from the
  // folder a relative root would resolve in.
  EXPECT_EQ(pimo::test::entries_in(tmp.path()), entries_before);
  EXPECT_FALSE(fs::exists(tmp.path() / "root"));
  fs::current_path(previous);
}
