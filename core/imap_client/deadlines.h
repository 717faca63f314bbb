// Every IMAP step runs under a deadline taken from one table. The primitive
// `with_deadline` polls the step's own operation before its deadline (an
// operation that ends in the same wake-up as the deadline counts as ended);
// with a priority token, the token is looked at before both.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/runtime.h"

namespace pimo::imap_client::deadlines {

namespace asio = boost::asio;
using Duration = std::chrono::milliseconds;

// The durations of the IMAP steps.
enum class Step : std::uint8_t {
  Command,            // one command and the reading of its answers
  TcpConnect,         // name resolution and connecting
  TlsHandshake,
  BestEffortLogout,
  ConnectionQueue,    // waiting for the connection lane
  MetadataFetch,      // a whole metadata fetch of a window or page
  Census,             // the whole mailbox census
  CapabilityProbe,    // the whole sync capability probe
};

// The step's duration (scaled in test builds, see set_test_scale).
Duration duration(Step step);
// The unscaled duration of the table.
Duration table_duration(Step step);

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
// Test builds only: every duration of the table is multiplied by
// `numerator / denominator` (1/1 restores the table).
void set_test_scale(std::uint32_t numerator, std::uint32_t denominator);
#endif

// How a step with a deadline ended.
enum class Ending : std::uint8_t { Completed, TimedOut, Interrupted };

template <class T>
struct Outcome {
  Ending ending = Ending::TimedOut;
  std::optional<T> value;  // set when Completed
  bool completed() const { return ending == Ending::Completed; }
};

// The deadline of a step that starts now, or none when now + duration cannot
// be represented.
std::optional<std::chrono::steady_clock::time_point> deadline_after(Duration d);

namespace detail {
// Awaits `op` and keeps its value in `out` unless the step was cancelled
// meanwhile: true when it kept it.
template <class T>
asio::awaitable<bool> keep_uncancelled(asio::awaitable<T> op, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(op);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return false;
  out->emplace(std::move(value));
  co_return true;
}
// The race of a step against its deadline `at` and its `priority` token,
// the same for every kind of step (compiled once, in deadlines.cpp): how
// the step ended; rethrows what `op` threw when it ended first.
asio::awaitable<Ending> race(asio::awaitable<bool> op, std::optional<std::chrono::steady_clock::time_point> at,
                             std::optional<runtime::CancellationToken> priority);
}  // namespace detail

// Runs `op` until it ends or `d` passes; with `priority`, a cancelled token
// ends the step as Interrupted, before anything else is looked at. `op` must
// give up promptly when its per-operation cancellation is signalled. The
// member of the race that ends first cancels the others from the thread it
// runs on, so the caller's executor must run one handler at a time: a strand
// (every bridge call and scheduler body has one) or a context of one thread.
template <class T>
asio::awaitable<Outcome<T>> with_deadline(std::optional<Duration> d, asio::awaitable<T> op,
                                          std::optional<runtime::CancellationToken> priority = std::nullopt) {
  if (priority && priority->is_cancelled()) co_return Outcome<T>{Ending::Interrupted, std::nullopt};
  std::optional<std::chrono::steady_clock::time_point> at;
  if (d) at = deadline_after(*d);
  auto value = std::make_shared<std::optional<T>>();
  auto guarded = detail::keep_uncancelled(std::move(op), value);
  if (!at && !priority) {
    co_await std::move(guarded);
    co_return Outcome<T>{Ending::Completed, std::move(*value)};
  }
  const Ending ending = co_await detail::race(std::move(guarded), at, std::move(priority));
  if (ending == Ending::Completed) co_return Outcome<T>{Ending::Completed, std::move(*value)};
  co_return Outcome<T>{ending, std::nullopt};
}

template <class T>
asio::awaitable<Outcome<T>> with_deadline(Step step, asio::awaitable<T> op,
                                          std::optional<runtime::CancellationToken> priority = std::nullopt) {
  co_return co_await with_deadline<T>(std::optional<Duration>(duration(step)), std::move(op), std::move(priority));
}

}  // namespace pimo::imap_client::deadlines
