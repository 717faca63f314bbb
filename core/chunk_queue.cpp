/*
 * Passes chunks through a deque guarded by one mutex, with two ways to signal a change: the
 * condition variable reaches a blocked thread, and `wake_` reaches a waiting coroutine. Both pop
 * forms take their result from take_locked, which fixes the order of chunks, cancellation and end.
 * State changes happen under the lock, while the condition variable is notified after it is
 * released.
 */
#include "core/chunk_queue.h"

#include <chrono>

namespace pimo::runtime {

namespace asio = boost::asio;

namespace {
// A backstop for a wake that raced the waiter's timer; wakes normally end
// the wait at once.
constexpr auto kRecheck = std::chrono::milliseconds(250);
}  // namespace

bool ChunkQueue::push_blocking(std::string chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || chunks_.size() < capacity_; });
  // The wait can end through cancellation with no room made, so the flags are tested before the
  // chunk is queued.
  if (cancelled_ || finished_) return false;
  chunks_.push_back(std::move(chunk));
  // Woken with the lock held, so the awaiting side cannot see the change
  // and end (its runtime with it) before the wake is handed over.
  wake_.wake();
  lock.unlock();
  changed_.notify_all();
  return true;
}

asio::awaitable<bool> ChunkQueue::push(std::string chunk) {
  const CancellationToken never;
  // A wake or the timeout only leads to another look at the state under the lock. `chunk` is moved
  // just before returning, so it is intact on each retry.
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (cancelled_ || finished_) co_return false;
      if (chunks_.size() < capacity_) {
        chunks_.push_back(std::move(chunk));
        lock.unlock();
        changed_.notify_all();
        co_return true;
      }
    }
    (void)co_await wait_for_wake(wake_, never, std::chrono::steady_clock::now() + kRecheck);
  }
}

void ChunkQueue::finish(std::optional<std::string> failure) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    failure_ = std::move(failure);
    wake_.wake();
  }
  changed_.notify_all();
}

std::optional<ChunkQueue::Popped> ChunkQueue::take_locked() {
  // Queued chunks come before a finish, so a failure after two chunks is seen on the third pop.
  // `failure_` is copied, so later pops get the same text again.
  if (!chunks_.empty()) {
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return Popped(std::move(chunk));
  }
  if (cancelled_) return Popped(std::unexpected(std::string("stream cancelled")));
  if (finished_) {
    if (failure_) return Popped(std::unexpected(*failure_));
    return Popped(std::nullopt);
  }
  return std::nullopt;
}

ChunkQueue::Popped ChunkQueue::pop_blocking() {
  std::unique_lock lock(mutex_);
  std::optional<Popped> got;
  // The predicate itself removes the chunk. The wait stops at its first true result, so exactly
  // one result is taken.
  changed_.wait(lock, [&] {
    got = take_locked();
    return got.has_value();
  });
  wake_.wake();
  lock.unlock();
  changed_.notify_all();
  return std::move(*got);
}

asio::awaitable<ChunkQueue::Popped> ChunkQueue::pop() {
  const CancellationToken never;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (auto got = take_locked()) {
        lock.unlock();
        changed_.notify_all();
        co_return std::move(*got);
      }
    }
    (void)co_await wait_for_wake(wake_, never, std::chrono::steady_clock::now() + kRecheck);
  }
}

void ChunkQueue::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Emptying the deque makes the next pop report the cancellation, even if the producer had
    // finished.
    chunks_.clear();
    wake_.wake();
  }
  changed_.notify_all();
}

bool ChunkQueue::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::size_t ChunkQueue::queued() const {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

}  // namespace pimo::runtime
