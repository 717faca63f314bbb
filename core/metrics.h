// The metrics facade: counters, gauges and histograms named by a key (name
// and labels), recorded through one process-wide recorder. No recorder
// installed: every operation does nothing.
//
//   metrics::counter("pimo_ipc_dispatch_outcomes_total",
//                    {{"command", method}, {"outcome", "ok"}}).increment(1);
//   metrics::histogram("pimo_ipc_dispatch_duration_ms", {{"command", method}}).record(ms);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace pimo::metrics {

struct Label {
  std::string name;
  std::string value;
};

struct Key {
  std::string name;
  std::vector<Label> labels;
};

enum class Unit {
  Count,
  Percent,
  Seconds,
  Milliseconds,
  Microseconds,
  Nanoseconds,
  Tebibytes,
  Gibibytes,
  Mebibytes,
  Kibibytes,
  Bytes,
  TerabitsPerSecond,
  GigabitsPerSecond,
  MegabitsPerSecond,
  KilobitsPerSecond,
  BitsPerSecond,
  CountPerSecond,
};

// Short label of a unit ("ms", "MiB", "/s"; empty for a plain count).
std::string_view unit_label(Unit unit);

// Where a metric was registered from.
struct Metadata {
  std::string_view target = "pimo::metrics";
  spdlog::level::level_enum level = spdlog::level::info;
  std::string_view module_path = "";
};

class CounterFn {
 public:
  virtual ~CounterFn() = default;
  virtual void increment(std::uint64_t amount) = 0;
  virtual void absolute(std::uint64_t value) = 0;
};

class GaugeFn {
 public:
  virtual ~GaugeFn() = default;
  virtual void increment(double amount) = 0;
  virtual void decrement(double amount) = 0;
  virtual void set(double value) = 0;
};

class HistogramFn {
 public:
  virtual ~HistogramFn() = default;
  virtual void record(double value) = 0;
};

// Handles: cheap to copy; an empty handle ignores every operation.
class Counter {
 public:
  Counter() = default;
  explicit Counter(std::shared_ptr<CounterFn> fn) : fn_(std::move(fn)) {}
  void increment(std::uint64_t amount) const {
    if (fn_) fn_->increment(amount);
  }
  void absolute(std::uint64_t value) const {
    if (fn_) fn_->absolute(value);
  }

 private:
  std::shared_ptr<CounterFn> fn_;
};

class Gauge {
 public:
  Gauge() = default;
  explicit Gauge(std::shared_ptr<GaugeFn> fn) : fn_(std::move(fn)) {}
  void increment(double amount) const {
    if (fn_) fn_->increment(amount);
  }
  void decrement(double amount) const {
    if (fn_) fn_->decrement(amount);
  }
  void set(double value) const {
    if (fn_) fn_->set(value);
  }

 private:
  std::shared_ptr<GaugeFn> fn_;
};

class Histogram {
 public:
  Histogram() = default;
  explicit Histogram(std::shared_ptr<HistogramFn> fn) : fn_(std::move(fn)) {}
  void record(double value) const {
    if (fn_) fn_->record(value);
  }

 private:
  std::shared_ptr<HistogramFn> fn_;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void describe_counter(std::string name, std::optional<Unit> unit, std::string description) = 0;
  virtual void describe_gauge(std::string name, std::optional<Unit> unit, std::string description) = 0;
  virtual void describe_histogram(std::string name, std::optional<Unit> unit, std::string description) = 0;
  virtual Counter register_counter(const Key& key, const Metadata& metadata) = 0;
  virtual Gauge register_gauge(const Key& key, const Metadata& metadata) = 0;
  virtual Histogram register_histogram(const Key& key, const Metadata& metadata) = 0;
};

// Installs the process-wide recorder; only the first call succeeds (true).
bool set_global_recorder(std::unique_ptr<Recorder> recorder);
// The installed recorder, or null.
Recorder* global_recorder();

Counter counter(std::string name, std::vector<Label> labels = {}, const Metadata& metadata = {});
Gauge gauge(std::string name, std::vector<Label> labels = {}, const Metadata& metadata = {});
Histogram histogram(std::string name, std::vector<Label> labels = {}, const Metadata& metadata = {});
void describe_counter(std::string name, std::optional<Unit> unit, std::string description);
void describe_gauge(std::string name, std::optional<Unit> unit, std::string description);
void describe_histogram(std::string name, std::optional<Unit> unit, std::string description);

}  // namespace pimo::metrics
