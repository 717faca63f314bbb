// The process-wide metrics recorder: it keeps no values and exports nothing;
// every metric operation becomes one TRACE event on the target
// "pimo::metrics" ("metric kind=counter op=increment metric=NAME labels=a=1,b=2
// value=1"), and describing a metric one DEBUG event ("metric describe ...").
// With TRACE off an operation costs one atomic load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/metrics.h"

namespace pimo::metrics_recorder {

inline constexpr std::string_view kTarget = "pimo::metrics";

struct MetricIdentity {
  std::string_view kind;  // "counter", "gauge" or "histogram"
  std::string metric;
  std::string labels;  // "name=value,name=value"; empty without labels
};

MetricIdentity format_metric_key(std::string_view kind, const metrics::Key& key);
void trace_metric_event(const MetricIdentity& identity, std::string_view op, double value);
void trace_counter_event(const MetricIdentity& identity, std::string_view op, std::uint64_t value);

class TracingCounter final : public metrics::CounterFn {
 public:
  explicit TracingCounter(MetricIdentity identity) : identity_(std::move(identity)) {}
  void increment(std::uint64_t amount) override;
  void absolute(std::uint64_t value) override;

 private:
  MetricIdentity identity_;
};

class TracingGauge final : public metrics::GaugeFn {
 public:
  explicit TracingGauge(MetricIdentity identity) : identity_(std::move(identity)) {}
  void increment(double amount) override;
  void decrement(double amount) override;
  void set(double value) override;

 private:
  MetricIdentity identity_;
};

class TracingHistogram final : public metrics::HistogramFn {
 public:
  explicit TracingHistogram(MetricIdentity identity) : identity_(std::move(identity)) {}
  void record(double value) override;

 private:
  MetricIdentity identity_;
};

class TracingRecorder final : public metrics::Recorder {
 public:
  void describe_counter(std::string name, std::optional<metrics::Unit> unit, std::string description) override;
  void describe_gauge(std::string name, std::optional<metrics::Unit> unit, std::string description) override;
  void describe_histogram(std::string name, std::optional<metrics::Unit> unit, std::string description) override;
  metrics::Counter register_counter(const metrics::Key& key, const metrics::Metadata& metadata) override;
  metrics::Gauge register_gauge(const metrics::Key& key, const metrics::Metadata& metadata) override;
  metrics::Histogram register_histogram(const metrics::Key& key, const metrics::Metadata& metadata) override;
};

// Installs a TracingRecorder as the process-wide recorder, once per process;
// true when this call installed it.
bool install();

}  // namespace pimo::metrics_recorder
