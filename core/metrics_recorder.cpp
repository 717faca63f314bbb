#include "core/metrics_recorder.h"

#include "core/logging.h"

namespace pimo::metrics_recorder {
namespace {

using Level = spdlog::level::level_enum;

spdlog::logger& metrics_logger() {
  static spdlog::logger& lg = logging::logger(kTarget);
  return lg;
}

bool enabled_at(Level level) {
  // Cheap check first: the most verbose level anything listens to.
  if (logging::max_level() > level) return false;
  return metrics_logger().should_log(level);
}

void describe(std::string_view kind, const std::string& name, std::optional<metrics::Unit> unit,
              const std::string& description) {
  if (!enabled_at(Level::debug)) return;
  metrics_logger().debug("metric describe kind={} op=describe metric={} unit={} description={}", kind, name,
                         unit ? metrics::unit_label(*unit) : std::string_view(), description);
}

}  // namespace

MetricIdentity format_metric_key(std::string_view kind, const metrics::Key& key) {
  std::string labels;
  labels.reserve(48);
  for (std::size_t i = 0; i < key.labels.size(); ++i) {
    if (i > 0) labels += ',';
    labels += key.labels[i].name;
    labels += '=';
    labels += key.labels[i].value;
  }
  return MetricIdentity{kind, key.name, std::move(labels)};
}

void trace_metric_event(const MetricIdentity& id, std::string_view op, double value) {
  if (!enabled_at(Level::trace)) return;
  metrics_logger().trace("metric kind={} op={} metric={} labels={} value={}", id.kind, op, id.metric, id.labels,
                         value);
}

void trace_counter_event(const MetricIdentity& id, std::string_view op, std::uint64_t value) {
  if (!enabled_at(Level::trace)) return;
  metrics_logger().trace("metric kind={} op={} metric={} labels={} value={}", id.kind, op, id.metric, id.labels,
                         value);
}

void TracingCounter::increment(std::uint64_t amount) { trace_counter_event(identity_, "increment", amount); }
void TracingCounter::absolute(std::uint64_t value) { trace_counter_event(identity_, "absolute", value); }
void TracingGauge::increment(double amount) { trace_metric_event(identity_, "increment", amount); }
void TracingGauge::decrement(double amount) { trace_metric_event(identity_, "decrement", amount); }
void TracingGauge::set(double value) { trace_metric_event(identity_, "set", value); }
void TracingHistogram::record(double value) { trace_metric_event(identity_, "record", value); }

void TracingRecorder::describe_counter(std::string name, std::optional<metrics::Unit> unit, std::string description) {
  describe("counter", name, unit, description);
}
void TracingRecorder::describe_gauge(std::string name, std::optional<metrics::Unit> unit, std::string description) {
  describe("gauge", name, unit, description);
}
void TracingRecorder::describe_histogram(std::string name, std::optional<metrics::Unit> unit,
                                         std::string description) {
  describe("histogram", name, unit, description);
}

metrics::Counter TracingRecorder::register_counter(const metrics::Key& key, const metrics::Metadata&) {
  return metrics::Counter(std::make_shared<TracingCounter>(format_metric_key("counter", key)));
}
metrics::Gauge TracingRecorder::register_gauge(const metrics::Key& key, const metrics::Metadata&) {
  return metrics::Gauge(std::make_shared<TracingGauge>(format_metric_key("gauge", key)));
}
metrics::Histogram TracingRecorder::register_histogram(const metrics::Key& key, const metrics::Metadata&) {
  return metrics::Histogram(std::make_shared<TracingHistogram>(format_metric_key("histogram", key)));
}

bool install() { return metrics::set_global_recorder(std::make_unique<TracingRecorder>()); }

}  // namespace pimo::metrics_recorder
