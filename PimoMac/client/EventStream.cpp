/*
 * Passes events from producers to one consumer coroutine through two queues. A push appends to the
 * buffer under the mutex; the consumer swaps the whole buffer into its batch, then takes from that
 * by advancing an atomic index without the lock. The producer moves the same index when it drops
 * the oldest waiting event. A waiter to resume or a handler to call is handed out of the locked
 * section and run after unlocking.
 */
#include "PimoMac/client/EventStream.h"

#include <utility>

namespace pimo::client {

std::function<void()> EventStreamState::endLocked(bool byConsumer) {
  finished = true;
  if (byConsumer) {
    cancelled = true;
    buffer.clear();
    // The batch's events stay where they are until the consumer refills it:
    // it may be taking one on its own thread.
    batchFront = batchEnd;
  }
  // A cancel() after finish() still discards the waiting events above, but the handler is handed
  // out just once.
  if (terminationRan) return {};
  terminationRan = true;
  return std::move(onTermination);
}

std::optional<ui::Resumer> EventStreamState::takeWaiterLocked() {
  unseen = 0;
  if (!waiting) return std::nullopt;
  waiting = false;
  return std::move(waiter);
}

std::size_t EventStreamState::waitingLocked() const {
  // The index can pass the end, because takeFromBatch() adds before it checks; without the
  // comparison below, an index of 4 with an end of 3 would wrap to a huge count.
  const std::size_t front = batchFront;
  return buffer.size() + (front < batchEnd ? batchEnd - front : 0);
}

std::optional<ui::Resumer> EventStreamState::pushLocked(wire::CoreEvent&& event, bool wakeNow) {
  // The oldest waiting event goes when 64 wait: the batch's first while it
  // has one (the consumer may take it meanwhile: then the count is read
  // again), else the buffer's.
  for (;;) {
    std::size_t front = batchFront;
    const std::size_t inBatch = front < batchEnd ? batchEnd - front : 0;
    if (buffer.size() + inBatch < EventStream::kBufferSize) break;
    if (inBatch == 0) {
      buffer.pop_front();
      ++dropped;
      break;
    }
    // The exchange fails when the consumer has just claimed this event, and the loop counts again:
    // 24 in the batch and 40 in the buffer have then become 63, and nothing is dropped.
    if (batchFront.compare_exchange_weak(front, front + 1)) {
      ++dropped;
      break;
    }
  }
  buffer.push_back(std::move(event));
  if (!waiting) return std::nullopt;
  if (!wakeNow && ++unseen < EventStream::kHeldWakeLimit) return std::nullopt;
  return takeWaiterLocked();
}

std::optional<wire::CoreEvent> EventStreamState::takeFromBatch() {
  if (batchFront.load(std::memory_order_relaxed) >= batchEnd) return std::nullopt;
  // The add claims a slot in one step, so the producer cannot drop the event being moved out.
  const std::size_t at = batchFront.fetch_add(1);
  // Past the end: the producer dropped the last one first.
  if (at >= batchEnd) return std::nullopt;
  return std::move(batch[at]);
}

std::optional<wire::CoreEvent> EventStreamState::refillLocked() {
  if (buffer.empty()) return std::nullopt;
  batch.clear();
  batch.swap(buffer);
  batchEnd = batch.size();
  // The first event is returned right here, so a refill of one event leaves front and end both at
  // 1, a spent batch.
  batchFront = 1;
  return std::move(batch.front());
}

namespace {

// Ends the stream and wakes a waiting consumer.
void endStream(EventStreamState& state, bool byConsumer) {
  std::function<void()> handler;
  std::optional<ui::Resumer> waiter;
  {
    std::lock_guard lock(state.mutex);
    handler = state.endLocked(byConsumer);
    waiter = state.takeWaiterLocked();
  }
  // Called outside the lock, because the handler may call back into this stream and the mutex is
  // not recursive.
  if (handler) handler();
  if (waiter) waiter->resume();
}

bool push(EventStreamState& state, wire::CoreEvent&& event, bool wakeNow) {
  std::optional<ui::Resumer> waiter;
  {
    std::lock_guard lock(state.mutex);
    if (state.finished) return false;
    waiter = state.pushLocked(std::move(event), wakeNow);
  }
  if (waiter) waiter->resume();
  return true;
}

}  // namespace

EventStream::EventStream() : state_(std::make_shared<EventStreamState>()) {}

bool EventStream::yield(wire::CoreEvent event) const { return push(*state_, std::move(event), true); }

bool EventStream::yieldHeld(wire::CoreEvent event) const { return push(*state_, std::move(event), false); }

void EventStream::flush() const {
  std::optional<ui::Resumer> waiter;
  {
    std::lock_guard lock(state_->mutex);
    // Looking at the buffer is enough: a consumer that waits has already spent its batch.
    if (state_->buffer.empty()) return;
    waiter = state_->takeWaiterLocked();
  }
  if (waiter) waiter->resume();
}

void EventStream::finish() const { endStream(*state_, false); }

void EventStream::cancel() const { endStream(*state_, true); }

void EventStream::setOnTermination(std::function<void()> handler) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->terminationRan) {
      state_->onTermination = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

bool EventStream::isFinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

std::vector<wire::CoreEvent> EventStream::takeAvailable() const {
  std::lock_guard lock(state_->mutex);
  std::vector<wire::CoreEvent> out;
  out.reserve(state_->waitingLocked());
  const std::size_t end = state_->batchEnd;
  // Exchanging the index for the end claims the rest of the batch at once: from 2 with an end of
  // 5, events 2, 3 and 4 move out.
  for (std::size_t at = state_->batchFront.exchange(end); at < end; ++at) out.push_back(std::move(state_->batch[at]));
  for (auto& event : state_->buffer) out.push_back(std::move(event));
  state_->buffer.clear();
  return out;
}

std::size_t EventStream::waitingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waitingLocked();
}

std::uint64_t EventStream::takeDroppedCount() const { return state_->dropped.exchange(0); }

EventStream::NextAwaiter EventStream::next(ui::CancellationToken token) const {
  return NextAwaiter(state_, std::move(token));
}

EventStream::NextAwaiter::NextAwaiter(std::shared_ptr<EventStreamState> state, ui::CancellationToken token)
    : state_(std::move(state)), token_(std::move(token)) {}

bool EventStream::NextAwaiter::await_ready() {
  if (token_.isCancelled()) return true;
  taken_ = state_->takeFromBatch();
  if (taken_) return true;
  std::lock_guard lock(state_->mutex);
  taken_ = state_->refillLocked();
  return taken_ || state_->finished;
}

void EventStream::NextAwaiter::await_suspend(ui::Resumer resumer) {
  {
    std::unique_lock lock(state_->mutex);
    // Checked again under the lock: an event or the end may have come since await_ready(), when no
    // waiter was set to be woken.
    if (state_->buffer.empty() && !state_->finished) {
      state_->waiter = resumer;
      state_->waiting = true;
      state_->unseen = 0;
      // endStream() locks this mutex, so it must be free if the token's callback runs during
      // registration.
      lock.unlock();
      auto state = state_;
      // The consumer's task was cancelled while it waited: the stream ends.
      registration_ = token_.onCancel([state] { endStream(*state, true); });
      return;
    }
  }
  resumer.resume();
}

std::optional<wire::CoreEvent> EventStream::NextAwaiter::await_resume() {
  registration_.reset();
  // An event already moved out is delivered even if the token has fired since; otherwise it would
  // be lost uncounted.
  if (taken_) return std::move(taken_);
  if (token_.isCancelled()) endStream(*state_, true);
  if (auto event = state_->takeFromBatch()) return event;
  std::lock_guard lock(state_->mutex);
  return state_->refillLocked();
}

}  // namespace pimo::client
