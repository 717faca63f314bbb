#include "PimoMac/client/EventStream.h"

#include <utility>

namespace pimo::client {

std::function<void()> EventStreamState::endLocked(bool byConsumer) {
  finished = true;
  if (byConsumer) {
    cancelled = true;
    buffer.clear();
  }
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

std::optional<ui::Resumer> EventStreamState::pushLocked(wire::CoreEvent&& event, bool wakeNow) {
  if (buffer.size() == EventStream::kBufferSize) {
    buffer.pop_front();
    ++dropped;
  }
  buffer.push_back(std::move(event));
  if (!waiting) return std::nullopt;
  if (!wakeNow && ++unseen < EventStream::kHeldWakeLimit) return std::nullopt;
  return takeWaiterLocked();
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
  std::vector<wire::CoreEvent> out(std::make_move_iterator(state_->buffer.begin()),
                                   std::make_move_iterator(state_->buffer.end()));
  state_->buffer.clear();
  return out;
}

std::size_t EventStream::waitingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->buffer.size();
}

std::uint64_t EventStream::takeDroppedCount() const {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->dropped, 0);
}

EventStream::NextAwaiter EventStream::next(ui::CancellationToken token) const {
  return NextAwaiter(state_, std::move(token));
}

EventStream::NextAwaiter::NextAwaiter(std::shared_ptr<EventStreamState> state, ui::CancellationToken token)
    : state_(std::move(state)), token_(std::move(token)) {}

bool EventStream::NextAwaiter::await_ready() {
  if (token_.isCancelled()) return true;
  std::lock_guard lock(state_->mutex);
  if (!state_->buffer.empty()) {
    taken_.emplace(std::move(state_->buffer.front()));
    state_->buffer.pop_front();
    return true;
  }
  return state_->finished;
}

void EventStream::NextAwaiter::await_suspend(ui::Resumer resumer) {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->buffer.empty() && !state_->finished) {
      state_->waiter = resumer;
      state_->waiting = true;
      state_->unseen = 0;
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
  if (taken_) return std::move(taken_);
  if (token_.isCancelled()) endStream(*state_, true);
  std::lock_guard lock(state_->mutex);
  if (state_->buffer.empty()) return std::nullopt;
  auto event = std::move(state_->buffer.front());
  state_->buffer.pop_front();
  return event;
}

}  // namespace pimo::client
