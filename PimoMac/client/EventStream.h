// The core's events as a stream that keeps the newest 64.
//
//   EventStream events;
//   service->startEventPump(events);          // the producer: the event pump
//   while (auto event = co_await events.next(token))   // the consumer, in a task
//     handle(*event);
//   // none: the stream ended (the core closed its channel, or token fired)
//
// The producer yields from any thread; a 65th waiting event drops the
// oldest, and the stream counts what it dropped (takeDroppedCount), so a
// consumer knows that it missed events and must reload what they touch. A
// consumer waiting in next() is resumed once, by one queued resumption on
// its own context, however many events arrive before it runs; it then takes
// every waiting event without suspending again. The consumer takes what
// waits as one batch, under one lock, and hands it out by next() without
// the lock; the batch's events still count as waiting (waitingCount, and
// the newest-64 policy drops the oldest of them first).
//
// A producer with more events at hand holds the wake-ups of a burst:
// yieldHeld() queues its event at once but wakes a waiting consumer only
// once kHeldWakeLimit events wait unseen, and flush() wakes it for whatever
// waits (the pump calls it before it waits for the core). yield() wakes at
// once: the pump uses it for an event that ends a wait, so the first event
// of a burst is never held. Order and the newest-64 policy are the same for
// both.
// The stream ends once: finish() by the producer, or cancel() (or the token
// of next()) by the consumer; its end runs the termination handler, which
// stops the pump. Events still waiting are taken before next() gives none
// after finish(); after cancel() it gives none at once.
//
// Copies share one stream.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Task.h"

namespace pimo::client {

struct EventStreamState;

class EventStream {
 public:
  static constexpr std::size_t kBufferSize = 64;
  static constexpr std::size_t kHeldWakeLimit = 16;

  EventStream();

  // Producer side. yield() after the end loses the event (returns false).
  bool yield(wire::CoreEvent event) const;
  bool yieldHeld(wire::CoreEvent event) const;
  void flush() const;
  void finish() const;
  // Runs once, on the thread that ends the stream (at once if it has ended).
  void setOnTermination(std::function<void()> handler) const;

  // Consumer side.
  class NextAwaiter {
   public:
    NextAwaiter(std::shared_ptr<EventStreamState> state, ui::CancellationToken token);
    // Takes a waiting event at once when there is one.
    bool await_ready();
    void await_suspend(ui::Resumer resumer);
    std::optional<wire::CoreEvent> await_resume();

   private:
    std::shared_ptr<EventStreamState> state_;
    ui::CancellationToken token_;
    ui::CancellationRegistration registration_;
    std::optional<wire::CoreEvent> taken_;
  };
  NextAwaiter next(ui::CancellationToken token = {}) const;
  // Every waiting event, oldest first, without waiting.
  std::vector<wire::CoreEvent> takeAvailable() const;
  // How many events wait now.
  std::size_t waitingCount() const;
  // The events dropped since the last call (0 when none).
  std::uint64_t takeDroppedCount() const;
  void cancel() const;
  bool isFinished() const;

 private:
  std::shared_ptr<EventStreamState> state_;
};

struct EventStreamState {
  std::mutex mutex;
  std::deque<wire::CoreEvent> buffer;  // after the batch, oldest first
  // The consumer's batch: what waited when it last took, in order. Only the
  // consumer refills it (under the mutex) and moves its events out;
  // batchFront is the first event neither handed out nor dropped, advanced
  // by the consumer as it takes one and by the producer (under the mutex)
  // as it drops the oldest waiting event.
  std::deque<wire::CoreEvent> batch;
  std::size_t batchEnd = 0;
  std::atomic<std::size_t> batchFront{0};
  std::atomic<std::uint64_t> dropped{0};  // since the consumer last asked
  bool finished = false;   // no more events will come
  bool cancelled = false;  // the consumer ended it
  std::function<void()> onTermination;
  bool terminationRan = false;
  ui::Resumer waiter;
  bool waiting = false;
  std::size_t unseen = 0;  // events queued while the consumer waits, its wake held

  // Queues an event; returns the waiter to wake outside the lock, if any.
  std::optional<ui::Resumer> pushLocked(wire::CoreEvent&& event, bool wakeNow);
  std::optional<ui::Resumer> takeWaiterLocked();
  // The events waiting in the batch and in the buffer.
  std::size_t waitingLocked() const;
  // The consumer's side: the next event of the batch, without the lock; and
  // once the batch is spent, the buffer as the new batch and its first event.
  std::optional<wire::CoreEvent> takeFromBatch();
  std::optional<wire::CoreEvent> refillLocked();

  // Marks the end; returns the handler to run outside the lock, if any.
  std::function<void()> endLocked(bool byConsumer);
};

}  // namespace pimo::client
