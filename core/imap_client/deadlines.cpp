/*
 * Supplies the duration of each IMAP step and the race that enforces it. A step's table value is
 * scaled by duration(), turned into a point in time by deadline_after(), and handed to race(),
 * which runs the operation beside a timer and a token wait and reports which of them decided the
 * outcome. The scale is shared by the whole process.
 */
#include "core/imap_client/deadlines.h"

#include <atomic>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pimo::imap_client::deadlines {

namespace {
std::atomic<std::uint64_t> scale_numerator{1};
std::atomic<std::uint64_t> scale_denominator{1};
}  // namespace

Duration table_duration(Step step) {
  using namespace std::chrono_literals;
  switch (step) {
    case Step::Command: return 30s;
    case Step::TcpConnect: return 20s;
    case Step::TlsHandshake: return 20s;
    case Step::BestEffortLogout: return 2s;
    case Step::ConnectionQueue: return 30'000ms;
    case Step::MetadataFetch: return 120s;
    case Step::Census: return 120s;
    case Step::CapabilityProbe: return 60s;
  }
  // Each enumerator returns inside the switch, so this is reached only by a value cast from
  // outside the enum.
  return 30s;
}

Duration duration(Step step) {
  auto base = table_duration(step);
  auto n = scale_numerator.load(std::memory_order_relaxed);
  auto d = scale_denominator.load(std::memory_order_relaxed);
  if (n == d) return base;
  // Multiplies before dividing to keep the fraction: 30000 ms at 1/100 gives 300 ms, while 1/100
  // worked out first would be 0. The result is rounded down.
  return Duration(static_cast<Duration::rep>(static_cast<std::uint64_t>(base.count()) * n / d));
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_test_scale(std::uint32_t numerator, std::uint32_t denominator) {
  // A zero on either side is stored as 1, which prevents a division by zero in duration().
  scale_numerator.store(numerator == 0 ? 1 : numerator);
  scale_denominator.store(denominator == 0 ? 1 : denominator);
}
#endif

std::optional<std::chrono::steady_clock::time_point> deadline_after(Duration d) {
  auto now = std::chrono::steady_clock::now();
  using TP = std::chrono::steady_clock::time_point;
  // A negative duration yields a deadline that has already been reached, not an absent one.
  if (d.count() < 0) return now;
  // Guard the conversion and the addition before doing either.
  if (d > std::chrono::duration_cast<Duration>(TP::max() - now)) return std::nullopt;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

namespace detail {

asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(at);
  // With the error redirected, a cancelled timer returns false instead of throwing.
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<bool> wait_token(runtime::CancellationToken token) { co_return co_await token.wait(); }

asio::awaitable<Ending> race(asio::awaitable<bool> op, std::optional<std::chrono::steady_clock::time_point> at,
                             std::optional<runtime::CancellationToken> priority) {
  auto ex = co_await asio::this_coro::executor;
  // A missing deadline becomes the far end of the clock and a missing token a default one, so the
  // group has the same three members in every case.
  auto timer = wait_until(at.value_or(std::chrono::steady_clock::time_point::max()));
  auto token = wait_token(priority.value_or(runtime::CancellationToken{}));
  // The first member to end cancels the other two, but the group resumes only when all three have
  // finished. `order` lists their indexes by completion; index 0 is `op`.
  auto [order, e0, r0, e1, r1, e2, r2] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                       asio::co_spawn(ex, std::move(timer), asio::deferred),
                                                       asio::co_spawn(ex, std::move(token), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)r1;
  (void)e1;
  (void)e2;
  // Tested first, so a cancelled token wins even over an operation that completed, whose value is
  // then dropped.
  if (priority && priority->is_cancelled()) co_return Ending::Interrupted;
  if (e0) {
    // An exception counts only if `op` ended first. One thrown after the timer or token had won is
    // taken as a result of the cancellation, and the code goes on to the endings below.
    if (order[0] == 0) std::rethrow_exception(e0);
  } else if (r0) {
    co_return Ending::Completed;
  }
  if (r2) co_return Ending::Interrupted;
  co_return Ending::TimedOut;
}

}  // namespace detail

}  // namespace pimo::imap_client::deadlines
