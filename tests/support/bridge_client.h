// Calls into the C bridge the way the application does, and waits for the
// completions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/pimo_core.h"

namespace pimo::test {

// One pending asynchronous reply.
class PendingReply {
 public:
  // Context and callback to pass to the bridge.
  void* context() { return new std::shared_ptr<State>(state_); }
  static void callback(void* context, char* text);

  // Waits for the reply (at most `timeout`); nothing when it did not come.
  std::optional<std::string> wait_for(std::chrono::milliseconds timeout);
  // Fails the test when the reply has not come within `limit`.
  std::string wait(std::chrono::seconds limit = std::chrono::seconds(20));
  bool completed() const;
  int completions() const;
  std::thread::id completing_thread() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    int completions = 0;
    std::string text;
    std::thread::id thread;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string invoke(PimoCore* core, const std::string& method, const std::string& params = "{}");
std::string invoke_registered(PimoCore* core, const std::string& id, const std::string& method,
                              const std::string& params = "{}");
// Takes a returned text and frees it.
std::string take(char* text);

// Reads the core's events until one named `name` comes, within `limit` in
// all; events of other names are passed over. Nothing when none came in
// time or the stream ended first: the test then fails, naming the event and
// those that came instead.
std::optional<nlohmann::json> next_event_named(PimoCore* core, std::string_view name,
                                               std::chrono::milliseconds limit = std::chrono::seconds(30));

// One command as JSON in and out.
nlohmann::json call(PimoCore* core, const std::string& method, const nlohmann::json& params);
// The same with the caller's limit for the reply, for a request whose size
// alone makes reading it take seconds.
nlohmann::json call(PimoCore* core, const std::string& method, const nlohmann::json& params,
                    std::chrono::seconds limit);
// The "data" of a reply that must succeed (a failed reply fails the test).
nlohmann::json call_ok(PimoCore* core, const std::string& method, const nlohmann::json& params);
// Checks a failed reply's domain code, provider code, status code (-1: none
// expected) and, unless empty, its debug message.
void expect_error(const nlohmann::json& reply, std::string_view domain, std::string_view provider_code, int code,
                  std::string_view message = {});

// A core created on a storage root, freed at the end of the scope.
struct CoreOnRoot {
  explicit CoreOnRoot(const std::string& root);
  ~CoreOnRoot();
  CoreOnRoot(const CoreOnRoot&) = delete;
  CoreOnRoot& operator=(const CoreOnRoot&) = delete;
  // The debug text of a failed core ("" when the core came up).
  std::string init_failure();
  PimoCore* core;
};

}  // namespace pimo::test
