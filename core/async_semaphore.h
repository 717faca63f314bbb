// A counting semaphore for coroutines: a fixed number of permits, waiters
// served in arrival order on their own executors. The gates that bound work
// process-wide (documents parsed, downloads, jobs) are built on it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace pimo::runtime {

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  // Holds one permit until destroyed; movable, so the permit can travel
  // with the work it guards (to another thread, past its awaiter's end).
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();
    bool holds() const { return owner_ != nullptr; }
    void release();

   private:
    std::shared_ptr<AsyncSemaphore> owner_;
  };

  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits) {
    return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
  }

  // Waits for a permit. A waiter whose operation is cancelled leaves the
  // queue at once (its wait throws operation_aborted) unless a permit was
  // already handed to it. A permit handed to a waiter that never resumes
  // (its executor shut down) is given back.
  boost::asio::awaitable<Permit> acquire();
  std::size_t available() const;

 private:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  struct Waiter;
  void give_back();
  void abandon(const std::shared_ptr<Waiter>& waiter);

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace pimo::runtime
