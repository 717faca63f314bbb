#include "core/metrics.h"

#include <atomic>

namespace pimo::metrics {
namespace {
std::atomic<Recorder*>& slot() {
  static std::atomic<Recorder*> recorder{nullptr};
  return recorder;
}
}  // namespace

std::string_view unit_label(Unit unit) {
  switch (unit) {
    case Unit::Count: return "";
    case Unit::Percent: return "%";
    case Unit::Seconds: return "s";
    case Unit::Milliseconds: return "ms";
    case Unit::Microseconds: return "μs";
    case Unit::Nanoseconds: return "ns";
    case Unit::Tebibytes: return "TiB";
    case Unit::Gibibytes: return "GiB";
    case Unit::Mebibytes: return "MiB";
    case Unit::Kibibytes: return "KiB";
    case Unit::Bytes: return "B";
    case Unit::TerabitsPerSecond: return "Tbps";
    case Unit::GigabitsPerSecond: return "Gbps";
    case Unit::MegabitsPerSecond: return "Mbps";
    case Unit::KilobitsPerSecond: return "kbps";
    case Unit::BitsPerSecond: return "bps";
    case Unit::CountPerSecond: return "/s";
  }
  return "";
}

bool set_global_recorder(std::unique_ptr<Recorder> recorder) {
  Recorder* expected = nullptr;
  Recorder* raw = recorder.get();
  if (!slot().compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) return false;
  // Installed for the life of the process.
  recorder.release();
  return true;
}

Recorder* global_recorder() { return slot().load(std::memory_order_acquire); }

Counter counter(std::string name, std::vector<Label> labels, const Metadata& metadata) {
  auto* r = global_recorder();
  return r ? r->register_counter(Key{std::move(name), std::move(labels)}, metadata) : Counter();
}

Gauge gauge(std::string name, std::vector<Label> labels, const Metadata& metadata) {
  auto* r = global_recorder();
  return r ? r->register_gauge(Key{std::move(name), std::move(labels)}, metadata) : Gauge();
}

Histogram histogram(std::string name, std::vector<Label> labels, const Metadata& metadata) {
  auto* r = global_recorder();
  return r ? r->register_histogram(Key{std::move(name), std::move(labels)}, metadata) : Histogram();
}

void describe_counter(std::string name, std::optional<Unit> unit, std::string description) {
  if (auto* r = global_recorder()) r->describe_counter(std::move(name), unit, std::move(description));
}
void describe_gauge(std::string name, std::optional<Unit> unit, std::string description) {
  if (auto* r = global_recorder()) r->describe_gauge(std::move(name), unit, std::move(description));
}
void describe_histogram(std::string name, std::optional<Unit> unit, std::string description) {
  if (auto* r = global_recorder()) r->describe_histogram(std::move(name), unit, std::move(description));
}

}  // namespace pimo::metrics
