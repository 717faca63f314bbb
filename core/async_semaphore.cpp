#include "core/async_semaphore.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace pimo::runtime {

namespace asio = boost::asio;

struct AsyncSemaphore::Waiter {
  // Set when a permit was handed over before the wait was initiated.
  std::optional<Permit> granted;
  // Posts the completion to the waiter's executor, so it never runs inside
  // the call that grants or cancels. The permit travels inside the posted
  // completion: when that is destroyed without running (its executor shut
  // down), the permit goes back with it.
  std::function<void(boost::system::error_code, std::shared_ptr<Permit>)> resume;
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() { release(); }

void AsyncSemaphore::Permit::release() {
  if (auto owner = std::move(owner_)) owner->give_back();
  owner_.reset();
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  auto self = shared_from_this();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      co_return Permit(self);
    }
    waiters_.push_back(waiter);
  }
  auto initiate = [self, waiter](auto handler) {
    auto ex = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto resume = [ex, shared](boost::system::error_code ec, std::shared_ptr<Permit> permit) {
      auto deliver = [shared, ec, permit = std::move(permit)]() mutable {
        asio::get_associated_cancellation_slot(*shared).clear();
        std::move (*shared)(ec, std::move(permit));
      };
      asio::post(ex, std::move(deliver));
    };
    std::unique_lock lock(self->mutex_);
    if (waiter->granted) {
      auto permit = std::make_shared<Permit>(std::move(*waiter->granted));
      waiter->granted.reset();
      lock.unlock();
      resume({}, std::move(permit));
      return;
    }
    waiter->resume = std::move(resume);
    if (slot.is_connected()) {
      auto cancel = [self, waiter](asio::cancellation_type) { self->abandon(waiter); };
      slot.assign(std::move(cancel));
    }
  };
  auto permit = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                              void(boost::system::error_code, std::shared_ptr<Permit>)>(
      initiate, asio::use_awaitable);
  co_return std::move(*permit);
}

void AsyncSemaphore::abandon(const std::shared_ptr<Waiter>& waiter) {
  std::function<void(boost::system::error_code, std::shared_ptr<Permit>)> resume;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return;  // already granted: the permit is on its way
    waiters_.erase(it);
    resume.swap(waiter->resume);
  }
  if (resume) resume(asio::error::operation_aborted, nullptr);
}

void AsyncSemaphore::give_back() {
  std::shared_ptr<Waiter> next;
  std::function<void(boost::system::error_code, std::shared_ptr<Permit>)> resume;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
    resume.swap(next->resume);
    // The permit passes straight to the next waiter; none is counted free.
    if (!resume) next->granted.emplace(shared_from_this());
  }
  if (resume) resume({}, std::make_shared<Permit>(shared_from_this()));
}

}  // namespace pimo::runtime
