#include "core/logging.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/text.h"

namespace pimo::logging {

bool operational_log_filter(std::string_view target, spdlog::level::level_enum level, bool operational_tracing) {
  static constexpr std::string_view kTargets[] = {
      "pimo::metrics",        "pimo::mail::body",      "pimo::sync_health",
      "pimo::apple_bridge",   "pimo::invoice::worker", "pimo::invoice::daily_tick",
  };
  bool known = false;
  for (auto t : kTargets) known = known || t == target;
  if (!known || level == spdlog::level::off) return false;
  return level >= spdlog::level::info || operational_tracing;
}

namespace {

using Level = spdlog::level::level_enum;

// Standard output, behind the operational filter.
class OperationalStdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit OperationalStdoutSink(bool tracing) : tracing_(tracing) {
    inner_ = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    inner_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v", spdlog::pattern_time_type::utc));
    set_level(Level::trace);
  }
  bool tracing() const { return tracing_; }
  // The most verbose level this sink lets through for a target.
  Level level_for(std::string_view target) const {
    if (operational_log_filter(target, Level::trace, tracing_)) return Level::trace;
    if (operational_log_filter(target, Level::info, tracing_)) return Level::info;
    return Level::off;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!operational_log_filter(std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                         msg.level, tracing_))
      return;
    inner_->log(msg);
  }
  void flush_() override { inner_->flush(); }

 private:
  bool tracing_;
  spdlog::sink_ptr inner_;
};

// Every sink behind one that cuts a message past the bound of a reported text
// (a provider's text in a failure may be long), at a character boundary.
class BoundedDistSink final : public spdlog::sinks::dist_sink_mt {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.payload.size() <= text::kProviderTextLimit) {
      spdlog::sinks::dist_sink_mt::sink_it_(msg);
      return;
    }
    const std::string cut = text::bounded_provider_text(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg bounded = msg;
    bounded.payload = spdlog::string_view_t(cut.data(), cut.size());
    spdlog::sinks::dist_sink_mt::sink_it_(bounded);
  }
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<BoundedDistSink> dist = std::make_shared<BoundedDistSink>();
  std::shared_ptr<OperationalStdoutSink> stdout_sink;
  std::vector<spdlog::sink_ptr> extra;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::atomic<int> max{static_cast<int>(Level::off)};

  Registry() { dist->set_level(Level::trace); }

  Level level_for(std::string_view target) const {
    Level best = Level::off;
    if (stdout_sink) best = std::min(best, stdout_sink->level_for(target));
    for (const auto& s : extra) best = std::min(best, s->level());
    return best;
  }

  // Called with the mutex held whenever the sinks change.
  void relevel() {
    Level overall = Level::off;
    for (auto& [name, lg] : loggers) {
      Level l = level_for(name);
      lg->set_level(l);
      overall = std::min(overall, l);
    }
    // Loggers not created yet: the operational targets and the extra sinks
    // bound what any target can reach.
    if (stdout_sink) overall = std::min(overall, stdout_sink->tracing() ? Level::trace : Level::info);
    for (const auto& s : extra) overall = std::min(overall, s->level());
    max.store(static_cast<int>(overall), std::memory_order_relaxed);
  }
};

Registry& registry() {
  // Leaked: threads may log during static destruction at exit.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(std::string(target));
  if (it != r.loggers.end()) return *it->second;
  std::string name(target);
  // Not registered with spdlog: its registry is destroyed at exit while
  // threads of ours may still log, and nothing here looks loggers up there.
  auto lg = std::make_shared<spdlog::logger>(name, r.dist);
  lg->set_level(r.level_for(name));
  lg->flush_on(Level::warn);
  auto& ref = *lg;
  r.loggers.emplace(std::move(name), std::move(lg));
  return ref;
}

bool enabled(std::string_view target, spdlog::level::level_enum level) {
  if (level < max_level()) return false;
  return logger(target).should_log(level);
}

spdlog::level::level_enum max_level() {
  return static_cast<Level>(registry().max.load(std::memory_order_relaxed));
}

bool operational_tracing_from_env() {
  const char* value = std::getenv("PIMO_OPERATIONAL_TRACE");
  return value != nullptr && std::string_view(value) == "1";
}

bool install_stdout_subscriber(bool operational_tracing) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.stdout_sink) return false;
  r.stdout_sink = std::make_shared<OperationalStdoutSink>(operational_tracing);
  r.dist->add_sink(r.stdout_sink);
  r.relevel();
  return true;
}

void add_sink(spdlog::sink_ptr sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.extra.push_back(sink);
  r.dist->add_sink(std::move(sink));
  r.relevel();
}

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.extra, sink);
  r.dist->remove_sink(sink);
  r.relevel();
}

}  // namespace pimo::logging
