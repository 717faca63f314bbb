// A bounded queue of byte chunks between a thread that may block and an
// asynchronous task: one side pushes or pops by blocking its thread, the
// other by awaiting, and either side may end the stream (the producer with
// the end of data or a failure that comes after the queued chunks, the
// consumer by cancelling, which makes every later push fail).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.h"

namespace pimo::runtime {

class ChunkQueue {
 public:
  // A chunk, nothing at the end of the data, or the producer's failure text.
  using Popped = std::expected<std::optional<std::string>, std::string>;

  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Waits for room; false once the consumer cancelled (the chunk is dropped).
  bool push_blocking(std::string chunk);
  boost::asio::awaitable<bool> push(std::string chunk);
  // The end of the data, or a failure that the consumer meets after the
  // chunks queued before it. Only the first call counts.
  void finish(std::optional<std::string> failure = std::nullopt);

  Popped pop_blocking();
  boost::asio::awaitable<Popped> pop();
  // The consumer is gone: pushes fail from now on and queued chunks are freed.
  void cancel();

  bool cancelled() const;
  std::size_t queued() const;

 private:
  // With the lock held: a chunk or the end, or nothing yet.
  std::optional<Popped> take_locked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::optional<std::string> failure_;
  // Wakes the awaiting side after every change.
  WakeSignal wake_;
};

}  // namespace pimo::runtime
