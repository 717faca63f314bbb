// The core client beside the least its hand-offs cost.
//
// A QCoreApplication's event loop is the GUI thread; a real core runs on a
// new temporary storage root.
//   BM_ClientAccountList      "account.list" one at a time through its catalogue entry
//   BM_FloorAccountList       the same direct pimo_core_invoke awaited on a condition
//                             variable, plus one bare round trip through each hand-off
//                             of the client: the coding pool twice, the service's serial
//                             context, the resumption on the GUI thread
//   BM_DirectAccountList      the direct invoke alone
//   BM_ClientAccountList64 /  64 "account.list" in flight, through the client and as
//   BM_DirectAccountList64    direct invokes
//   BM_CallerStepsAccountList64  the same 64 through the client's steps as they were
//                             before they followed one another off the caller's
//                             thread: back on it after encoding and after the send
//   BM_PumpScripted /         100,000 core-form "mail.syncProgress" texts from a
//   BM_FloorPumpScripted      scripted next_event through decoding and the stream to
//                             a consumer on the GUI thread, beside the least any pump
//                             does with them: on a thread of its own at the pump's
//                             priority, each text taken from the same next_event and
//                             released, read once into its event (the one-pass
//                             reading, cheaper than nlohmann::json::parse) and pushed
//                             under a lock into a ring of 64; the GUI thread, woken by
//                             one posted call once 16 wait (and at the end), takes
//                             every waiting event under one lock and drops it there
//   BM_EventDecode /          the pump's decoding step alone over the same texts: the
//   BM_ParseThenDecodeEvent / reading straight into events, the parse and then record
//   BM_FloorEventParse        decode it replaced, and nlohmann::json::parse alone
//   BM_RealEventsDirect /     the event of each of 1,000 "account.retryCleanup" calls
//   BM_RealEventsPump         read with pimo_core_next_event directly, and through the
//                             pump and the stream (registered in this order: the pump,
//                             once started, keeps reading the core's channel)
// No Debian program makes an in-process bridge call like this one, so there
// is no peer figure to print beside ours.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/wire/CoreEventText.h"

using namespace pimo;
using namespace pimo::client;

namespace {

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "app_client_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

struct RealCore {
  QTemporaryDir dir;
  std::shared_ptr<PimoCoreService> service;
  RealCore() {
    application();
    service = PimoCoreService::create(dir.filePath("root"));
  }
};

RealCore& realCore() {
  static auto* core = new RealCore();
  return *core;
}

// The GUI thread sleeps in its event loop until the task has ended, as it
// does in the application: a task that ends on another thread wakes it
// (Task.h), and a loop that spun instead would take a core from the threads
// it waits for.
template <class T>
void spinUntilFinished(const ui::Task<T>& task) {
  while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

ui::Task<void> hop(QObject* serial) { co_return; }

// One bare round trip through each hand-off of a call.
ui::Task<void> handOffs(QObject* context, QObject* serial) {
  auto nothing = [] { return 0; };
  (void)co_await ui::offload(ui::WorkPool::coding, nothing);
  co_await hop(serial);
  (void)co_await ui::offload(ui::WorkPool::coding, nothing);
}

void BM_ClientAccountList(benchmark::State& state) {
  auto& core = realCore();
  CoreAPIClient client(core.service);
  for (auto _ : state) {
    auto task = commands::accountList(client, {});
    spinUntilFinished(task);
    benchmark::DoNotOptimize(task.takeResult());
  }
}
BENCHMARK(BM_ClientAccountList)->UseRealTime();

void BM_DirectAccountList(benchmark::State& state) {
  auto& core = realCore();
  for (auto _ : state) {
    BridgeCall call = core.service->core().invoke("account.list", "{}");
    benchmark::DoNotOptimize(call.blockingWait());
  }
}
BENCHMARK(BM_DirectAccountList)->UseRealTime();

void BM_FloorAccountList(benchmark::State& state) {
  auto& core = realCore();
  QObject context;
  for (auto _ : state) {
    BridgeCall call = core.service->core().invoke("account.list", "{}");
    benchmark::DoNotOptimize(call.blockingWait());
    auto trips = handOffs(&context, core.service->serialContext());
    spinUntilFinished(trips);
  }
}
BENCHMARK(BM_FloorAccountList)->UseRealTime();

constexpr int kInFlight = 64;

void BM_ClientAccountList64(benchmark::State& state) {
  auto& core = realCore();
  CoreAPIClient client(core.service);
  for (auto _ : state) {
    std::vector<ui::Task<wire::AccountListResponse>> tasks;
    tasks.reserve(kInFlight);
    for (int i = 0; i < kInFlight; ++i) tasks.push_back(commands::accountList(client, {}));
    for (auto& task : tasks) spinUntilFinished(task);
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_ClientAccountList64)->UseRealTime();

// The client's call with the caller's thread between its steps.
ui::Task<wire::AccountListResponse> accountListWithCallerSteps(QObject* context,
                                                              std::shared_ptr<CoreTransport> transport) {
  auto encode = [] { return encodeCommandParams(wire::AccountListRequest{}); };
  QByteArray bytes = co_await ui::offload(ui::WorkPool::coding, std::move(encode));
  QByteArray reply = co_await transport->send("account.list", std::move(bytes));
  auto decode = [reply = std::move(reply)] {
    return decodeCommandReply(std::type_identity<wire::AccountListResponse>{}, reply);
  };
  auto result = co_await ui::offload(ui::WorkPool::coding, std::move(decode));
  if (auto* error = std::get_if<wire::CoreAPIError>(&result)) throw *error;
  co_return std::move(std::get<wire::AccountListResponse>(result));
}

void BM_CallerStepsAccountList64(benchmark::State& state) {
  auto& core = realCore();
  QObject context;
  for (auto _ : state) {
    std::vector<ui::Task<wire::AccountListResponse>> tasks;
    tasks.reserve(kInFlight);
    for (int i = 0; i < kInFlight; ++i) tasks.push_back(accountListWithCallerSteps(&context, core.service));
    for (auto& task : tasks) spinUntilFinished(task);
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_CallerStepsAccountList64)->UseRealTime();

void BM_DirectAccountList64(benchmark::State& state) {
  auto& core = realCore();
  for (auto _ : state) {
    std::vector<BridgeCall> calls;
    calls.reserve(kInFlight);
    for (int i = 0; i < kInFlight; ++i) calls.push_back(core.service->core().invoke("account.list", "{}"));
    for (auto& call : calls) benchmark::DoNotOptimize(call.blockingWait());
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_DirectAccountList64)->UseRealTime();

constexpr int kEvents = 100000;

const std::vector<std::string>& progressTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i)
      out.push_back(R"({"event":"mail.syncProgress","payload":{"accountId":"acc-1","folder":"INBOX","done":)" +
                    std::to_string(i) + R"(,"total":100000,"phase":"headers"},"meta":{"serverTs":)" +
                    std::to_string(1767000000000LL + i) + "}}");
    return out;
  }();
  return texts;
}

void releaseBenchText(char* text) { std::free(text); }

// next_event from the texts, then the empty text; nothing else is called.
class ScriptedEvents final : public CoreEntries {
 public:
  PimoCore* create(const char*) override { return reinterpret_cast<PimoCore*>(this); }
  void free(PimoCore*) override {}
  char* version(const PimoCore*) override { return ::strdup("0.1.0"); }
  void invoke(void* context, PimoReplyFn done, PimoCore*, const char*, const char*) override {
    done(context, ::strdup("{}"));
  }
  void invokeRegistered(void* context, PimoReplyFn done, PimoCore*, const char*, const char*, const char*) override {
    done(context, ::strdup("{}"));
  }
  bool beginRequest(PimoCore*, const char*) override { return false; }
  bool cancelRequest(PimoCore*, const char*) override { return false; }
  void nextEvent(void* context, PimoReplyFn done, PimoCore*) override {
    const auto& texts = progressTexts();
    const std::size_t i = next_.fetch_add(1);
    done(context, ::strdup(i < texts.size() ? texts[i].c_str() : ""));
  }
  char* prepareForTermination(PimoCore*) override { return ::strdup("{}"); }
  OwnedString::Release stringFree() const override { return &releaseBenchText; }

 private:
  std::atomic<std::size_t> next_{0};
};

ui::Task<std::size_t> consume(QObject* context, EventStream events) {
  std::size_t taken = 0;
  while (auto event = co_await events.next()) {
    benchmark::DoNotOptimize(event->meta.serverTs);
    ++taken;
  }
  co_return taken;
}

void BM_PumpScripted(benchmark::State& state) {
  application();
  progressTexts();
  QTemporaryDir dir;
  std::size_t taken = 0;
  for (auto _ : state) {
    auto service = PimoCoreService::create(dir.filePath("root"), std::make_shared<ScriptedEvents>());
    EventStream events;
    QObject context;
    auto consumer = consume(&context, events);
    service->startEventPump(events);
    spinUntilFinished(consumer);
    taken = consumer.takeResult();
  }
  state.counters["taken"] = static_cast<double>(taken);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_PumpScripted)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor's ring: what waits for the GUI thread, and whether a wake-up is
// on its way.
struct FloorRing {
  std::mutex mutex;
  std::deque<wire::CoreEvent> values;
  bool wakePosted = false;
  bool producerDone = false;
  std::atomic<bool> consumerDone{false};
};

void takeWaiting(FloorRing& ring) {
  std::deque<wire::CoreEvent> taken;
  {
    std::lock_guard lock(ring.mutex);
    taken.swap(ring.values);
    ring.wakePosted = false;
    ring.consumerDone = ring.producerDone;
  }
  for (const auto& event : taken) benchmark::DoNotOptimize(event.meta.serverTs);
}

void produceFloor(ScriptedEvents& entries, FloorRing& ring, QObject* consumer) {
  // The pump's own priority (PimoCoreService.cpp).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  auto wake = [&ring] { takeWaiting(ring); };
  for (;;) {
    char* text = nullptr;
    entries.nextEvent(&text, [](void* slot, char* answer) { *static_cast<char**>(slot) = answer; }, nullptr);
    OwnedString owned(text, entries.stringFree());
    if (owned.empty()) break;
    auto event = wire::decodeCoreEventText(owned.view());
    if (!event) continue;
    bool post = false;
    {
      std::lock_guard lock(ring.mutex);
      if (ring.values.size() == EventStream::kBufferSize) ring.values.pop_front();
      ring.values.push_back(std::move(*event));
      if (!ring.wakePosted && ring.values.size() >= EventStream::kHeldWakeLimit) post = ring.wakePosted = true;
    }
    if (post) QMetaObject::invokeMethod(consumer, wake, Qt::QueuedConnection);
  }
  {
    std::lock_guard lock(ring.mutex);
    ring.producerDone = true;
  }
  QMetaObject::invokeMethod(consumer, wake, Qt::QueuedConnection);
}

void BM_FloorPumpScripted(benchmark::State& state) {
  application();
  progressTexts();
  for (auto _ : state) {
    ScriptedEvents entries;
    FloorRing ring;
    QObject consumer;
    std::thread producer([&] { produceFloor(entries, ring, &consumer); });
    while (!ring.consumerDone) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_FloorPumpScripted)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EventDecode(benchmark::State& state) {
  const auto& texts = progressTexts();
  for (auto _ : state) {
    for (const auto& text : texts) benchmark::DoNotOptimize(wire::decodeCoreEventText(text));
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EventDecode)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParseThenDecodeEvent(benchmark::State& state) {
  const auto& texts = progressTexts();
  for (auto _ : state) {
    for (const auto& text : texts) {
      benchmark::DoNotOptimize(wire::decode<wire::CoreEvent>(nlohmann::json::parse(text, nullptr, false)));
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ParseThenDecodeEvent)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FloorEventParse(benchmark::State& state) {
  const auto& texts = progressTexts();
  for (auto _ : state) {
    for (const auto& text : texts) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_FloorEventParse)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kCleanupCalls = 1000;

bool isCleanupEvent(std::string_view text) { return text.find("\"account.cleanupChanged\"") != std::string_view::npos; }

void BM_RealEventsDirect(benchmark::State& state) {
  auto& core = realCore();
  const CoreHandle& handle = core.service->core();
  for (auto _ : state) {
    for (int i = 0; i < kCleanupCalls; ++i) {
      BridgeCall call = handle.invoke("account.retryCleanup", "{}");
      benchmark::DoNotOptimize(call.blockingWait());
      for (;;) {
        BridgeCall event = handle.nextEvent();
        OwnedString text = event.blockingWait();
        if (text.empty() || isCleanupEvent(text.view())) break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCleanupCalls);
}
BENCHMARK(BM_RealEventsDirect)->UseRealTime()->Unit(benchmark::kMillisecond);

ui::Task<int> cleanupThroughPump(QObject* context, CoreHandle handle, EventStream events) {
  int taken = 0;
  for (int i = 0; i < kCleanupCalls; ++i) {
    BridgeCall call = handle.invoke("account.retryCleanup", "{}");
    benchmark::DoNotOptimize(call.blockingWait());
    while (auto event = co_await events.next()) {
      if (event->event == "account.cleanupChanged") {
        ++taken;
        break;
      }
    }
  }
  co_return taken;
}

void BM_RealEventsPump(benchmark::State& state) {
  auto& core = realCore();
  static EventStream* events = [&] {
    auto* stream = new EventStream();
    core.service->startEventPump(*stream);
    return stream;
  }();
  QObject context;
  int taken = 0;
  for (auto _ : state) {
    auto task = cleanupThroughPump(&context, core.service->core(), *events);
    spinUntilFinished(task);
    taken = task.takeResult();
  }
  state.counters["taken"] = taken;
  state.SetItemsProcessed(state.iterations() * kCleanupCalls);
}
BENCHMARK(BM_RealEventsPump)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
