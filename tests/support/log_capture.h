// Captures every log event of every target while it lives (down to trace).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace pimo::test {

struct CapturedLog {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLog> events() const;
  // Events of one target whose message starts with `prefix`.
  std::vector<CapturedLog> matching(const std::string& target, const std::string& prefix) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace pimo::test
