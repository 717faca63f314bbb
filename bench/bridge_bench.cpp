// Round trip of plain calls through the C bridge with 1 and 8 concurrent
// callers, beside a direct call of the dispatcher in the same run. Reports
// calls per second (items_per_second), latency percentiles in microseconds
// (p50_us, p90_us, p99_us; averaged over the callers) and the CPU time of the
// whole process per call (cpu_us_per_call: callers, bridge thread and
// runtime threads together).
//
// BM_HandOffFloor is the floor under the bridge's round trip on this machine:
// the same direct dispatch handed to other threads whose idle threads sleep,
// with no bridge code at all. With 2 hops the caller hands it straight to a
// worker (caller -> worker -> caller); with 3 it passes a relay thread first,
// where the bridge thread sits (caller -> relay -> worker -> caller). What it
// costs beyond BM_DirectDispatch is the waking of sleeping threads alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/dispatcher.h"
#include "core/pimo_core.h"

namespace {

constexpr const char* kMethod = "bench.ping";
constexpr const char* kParams = "{}";

PimoCore* bench_core() {
  static PimoCore* core = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pimo-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return pimo_core_new((std::filesystem::path(tmpl) / "root").c_str());
  }();
  return core;
}

// One caller's completion slot, woken through an atomic wait.
struct Slot {
  std::atomic<int> done{0};
};

void on_reply(void* context, char* text) {
  pimo_string_free(text);
  auto* slot = static_cast<Slot*>(context);
  slot->done.store(1, std::memory_order_release);
  slot->done.notify_one();
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  using C = benchmark::Counter;
  state.counters["p50_us"] = C(at(0.50), C::kAvgThreads);
  state.counters["p90_us"] = C(at(0.90), C::kAvgThreads);
  state.counters["p99_us"] = C(at(0.99), C::kAvgThreads);
}

double process_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Process CPU per call over the timed loop, measured by the first caller (the
// benchmark starts and stops the callers together).
class CpuPerCall {
 public:
  explicit CpuPerCall(const benchmark::State& state) : first_(state.thread_index() == 0) {}
  void start() {
    if (first_) start_us_ = process_cpu_us();
  }
  void stop(benchmark::State& state) {
    if (!first_) return;
    const double calls = static_cast<double>(state.iterations()) * state.threads();
    if (calls > 0) state.counters["cpu_us_per_call"] = (process_cpu_us() - start_us_) / calls;
  }

 private:
  bool first_;
  double start_us_ = 0;
};

// Times `call` once per iteration (one call, waited for): the percentiles of
// its round trip and the process CPU per call.
template <class Call>
void time_calls(benchmark::State& state, Call&& call) {
  std::vector<double> us;
  us.reserve(1 << 16);
  CpuPerCall cpu(state);
  bool started = false;
  for (auto _ : state) {
    if (!started) {
      cpu.start();
      started = true;
    }
    auto start = std::chrono::steady_clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  cpu.stop(state);
  state.SetItemsProcessed(state.iterations());
  report_percentiles(state, us);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  PimoCore* core = bench_core();
  Slot slot;
  time_calls(state, [&] {
    slot.done.store(0, std::memory_order_relaxed);
    pimo_core_invoke(&slot, on_reply, core, kMethod, kParams);
    while (slot.done.load(std::memory_order_acquire) == 0) slot.done.wait(0, std::memory_order_acquire);
  });
}
BENCHMARK(BM_BridgeRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// The dispatch itself on the calling thread's own context.
void dispatch_directly(boost::asio::io_context& ctx) {
  std::string reply;
  boost::asio::co_spawn(ctx, pimo::dispatcher::invoke(kMethod, kParams),
                        [&](std::exception_ptr, std::string r) { reply = std::move(r); });
  ctx.run();
  ctx.restart();
  benchmark::DoNotOptimize(reply);
}

void BM_DirectDispatch(benchmark::State& state) {
  boost::asio::io_context ctx(1);
  time_calls(state, [&] { dispatch_directly(ctx); });
}
BENCHMARK(BM_DirectDispatch)->Threads(1)->Threads(8)->UseRealTime();

// Threads that take jobs in order and sleep on a condition while there are
// none, woken one at a time as jobs come. Lives for the process.
class SleepingThreads {
 public:
  explicit SleepingThreads(int count) {
    for (int i = 0; i < count; ++i) std::thread([this] { work(); }).detach();
  }

  void push(std::function<void()> job) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      wake = idle_ > 0;
    }
    if (wake) ready_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        ready_.wait(lock);
        --idle_;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  int idle_ = 0;
};

// As many workers as the bridge runtime has threads here, and one relay.
SleepingThreads& floor_workers() {
  static auto* workers = new SleepingThreads(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
  return *workers;
}

SleepingThreads& floor_relay() {
  static auto* relay = new SleepingThreads(1);
  return *relay;
}

// The direct dispatch on the worker's own single-thread context, then the
// caller's completion.
void floor_dispatch(Slot* slot) {
  thread_local boost::asio::io_context ctx(1);
  dispatch_directly(ctx);
  slot->done.store(1, std::memory_order_release);
  slot->done.notify_one();
}

void BM_HandOffFloor(benchmark::State& state) {
  const bool relayed = state.range(0) == 3;
  floor_workers();
  floor_relay();
  Slot slot;
  time_calls(state, [&] {
    slot.done.store(0, std::memory_order_relaxed);
    auto job = [s = &slot] { floor_dispatch(s); };
    if (relayed) {
      floor_relay().push([job] { floor_workers().push(job); });
    } else {
      floor_workers().push(job);
    }
    while (slot.done.load(std::memory_order_acquire) == 0) slot.done.wait(0, std::memory_order_acquire);
  });
}
BENCHMARK(BM_HandOffFloor)->ArgName("hops")->Arg(2)->Arg(3)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
