// Calls into the C bridge from a benchmark the way the application does,
// waiting for each reply, and the reader that keeps the core's event
// channel from filling.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/pimo_core.h"

namespace pimo::bench {

struct BridgeReply {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string text;
};

inline void on_bridge_reply(void* context, char* text) {
  auto* reply = static_cast<BridgeReply*>(context);
  {
    std::lock_guard lock(reply->mutex);
    reply->text = text ? text : "";
    reply->done = true;
  }
  pimo_string_free(text);
  reply->cv.notify_one();
}

// One call; its reply.
inline std::string bridge_invoke(PimoCore* core, const char* method, const std::string& params) {
  BridgeReply reply;
  pimo_core_invoke(&reply, on_bridge_reply, core, method, params.c_str());
  std::unique_lock lock(reply.mutex);
  reply.cv.wait(lock, [&] { return reply.done; });
  return reply.text;
}

// Reads the core's events on a thread of its own for the rest of the run.
inline void drain_bridge_events(PimoCore* core) {
  std::thread([core] {
    for (;;) {
      BridgeReply event;
      pimo_core_next_event(&event, on_bridge_reply, core);
      std::unique_lock lock(event.mutex);
      event.cv.wait(lock, [&] { return event.done; });
      if (event.text.empty()) return;
    }
  }).detach();
}

}  // namespace pimo::bench
