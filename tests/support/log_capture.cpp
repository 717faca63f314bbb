#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "core/logging.h"

namespace pimo::test {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  mutable std::mutex events_mutex;
  std::vector<CapturedLog> events;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(events_mutex);
    events.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                      std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

LogCapture::LogCapture(spdlog::level::level_enum level) : sink_(std::make_shared<Sink>()) {
  sink_->set_level(level);
  logging::add_sink(sink_);
}

LogCapture::~LogCapture() { logging::remove_sink(sink_); }

std::vector<CapturedLog> LogCapture::events() const {
  std::lock_guard lock(sink_->events_mutex);
  return sink_->events;
}

std::vector<CapturedLog> LogCapture::matching(const std::string& target, const std::string& prefix) const {
  std::vector<CapturedLog> out;
  for (auto& e : events()) {
    if (e.target == target && e.message.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

}  // namespace pimo::test
