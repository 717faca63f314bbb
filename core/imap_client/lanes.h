// Connection lanes: one IMAP session at a time per security mode, host,
// port and login. Each lane key has a coordinator (kept by a process-wide
// registry of weak references) holding a FIFO one-holder lock and the IDLE
// slot through which a foreground acquisition interrupts the IDLE session.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"
#include "core/runtime.h"

namespace pimo::imap_client {

// A FIFO asynchronous lock with one holder. Waiters are served in the order
// in which they began to wait; a waiter whose wait is cancelled leaves the
// queue without ever holding the lock.
class AsyncLock {
  struct State;

 public:
  AsyncLock();
  // The held lock; releasing (or destroying) it hands it to the next waiter.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : state_(std::move(o.state_)) {}
    Hold& operator=(Hold&& o) noexcept;
    ~Hold() { release(); }
    void release();
    bool held() const { return state_ != nullptr; }

   private:
    friend class AsyncLock;
    explicit Hold(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };
  // Completes holding the lock, or with none when the wait was cancelled.
  // `queued`, when given, is called once the caller waits in the queue
  // (never when the lock was free).
  asio::awaitable<std::optional<Hold>> lock(std::function<void()> queued = {});
  bool is_free() const;
  // Whether someone waits for the lock (a waiter that gave up is not
  // counted).
  bool has_waiters() const;

 private:
  std::shared_ptr<State> state_;
};

class ImapConnectionCoordinator;

// A registered IDLE session: dropping it withdraws the registration unless
// a newer one has displaced it.
class IdleRegistration {
 public:
  IdleRegistration(std::shared_ptr<ImapConnectionCoordinator> coordinator,
                   std::shared_ptr<runtime::CancellationToken> token);
  IdleRegistration(IdleRegistration&&) noexcept = default;
  IdleRegistration& operator=(IdleRegistration&&) noexcept = default;
  ~IdleRegistration();
  const runtime::CancellationToken& token() const { return *token_; }
  const std::shared_ptr<ImapConnectionCoordinator>& coordinator() const { return coordinator_; }

 private:
  std::shared_ptr<ImapConnectionCoordinator> coordinator_;
  std::shared_ptr<runtime::CancellationToken> token_;
};

class ImapConnectionCoordinator {
 public:
  AsyncLock lane;

  static IdleRegistration register_idle(const std::shared_ptr<ImapConnectionCoordinator>& coordinator);
  static void interrupt_idle(const std::shared_ptr<ImapConnectionCoordinator>& coordinator);

 private:
  friend class IdleRegistration;
  std::mutex idle_mutex_;
  std::weak_ptr<runtime::CancellationToken> idle_slot_;
};

// "TLS" or "STARTTLS", U+001F, the host lower-cased, U+001F, the port,
// U+001F, the login trimmed and lower-cased.
std::string lane_key(const ImapConnectionRequest& request, std::string_view login);

std::shared_ptr<ImapConnectionCoordinator> connection_coordinator(const ImapConnectionRequest& request,
                                                                  std::string_view login);

// An authenticated session holding its lane.
struct ImapConnection {
  std::unique_ptr<Session> session;
  std::shared_ptr<ImapConnectionCoordinator> coordinator;
  std::optional<AsyncLock::Hold> lane;  // none once LOGOUT released it early
};

// Waits for the coordinator's lane: under `limit` when given, giving up when
// `interrupt` is cancelled. None when the wait did not succeed: TimedOut
// once the limit passed, Interrupted when `interrupt` or the caller's own
// cancellation ended it first. With
// `preempt_idle`, a registered IDLE session is interrupted once this wait
// is in the queue, so that a session registered after the first interrupt
// that took the lane ahead of it gives it up too.
asio::awaitable<deadlines::Outcome<AsyncLock::Hold>> wait_for_lane(
    const std::shared_ptr<ImapConnectionCoordinator>& coordinator, std::optional<deadlines::Duration> limit,
    std::optional<runtime::CancellationToken> interrupt = std::nullopt, bool preempt_idle = false);

asio::awaitable<ImapResult<ImapConnection>> acquire_connection(ImapConnectionRequest request);

// Acquires a session and ends it with a best-effort LOGOUT.
asio::awaitable<ImapResult<void>> probe_connection(ImapConnectionRequest request);

}  // namespace pimo::imap_client
