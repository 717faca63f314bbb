/*
 * Starts sync runs on the Gmail or the IMAP engine and brings their outcomes into one result type.
 * Gmail runs are coroutines awaited directly, while IMAP runs are blocking calls moved off the
 * coroutine through joined. Both incremental paths then go through unless_cancelled, which races
 * the run against its token; the bootstrap paths take no token and skip that race.
 */
#include "core/provider/strategy.h"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/account_lifecycle.h"
#include "core/sync_gmail.h"
#include "core/sync_imap/first_sync.h"
#include "core/sync_imap/sync_pass.h"

namespace pimo::provider::strategy {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

namespace {

constexpr std::string_view kImapJoinError = "imap blocking sync join error: ";
constexpr std::string_view kImapBootstrapJoinError = "imap bootstrap join error: ";

RunResult cancelled() { return std::unexpected(SyncError::cancelled()); }

// Rethrows the stored exception to find out its type. The pointer must not be null, since
// rethrowing a null exception_ptr is undefined.
std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "task panicked";
  }
}

// How long a cancelled run gets to end on its own (and record its own
// outcome) before it is abandoned.
constexpr std::chrono::seconds kCancelGrace{2};

// Owned jointly by the waiting coroutine and the completion handler, so a handler that runs after
// the waiter has returned still writes into live memory.
struct RunBox {
  runtime::WakeSignal signal;
  std::optional<RunResult> result;
  asio::cancellation_signal stop;  // abandons the run's current wait
};

// The run, or Cancelled soon after the token fires: the run gets a short
// grace to notice, then it is abandoned (a blocking task goes on to its end
// and its result is dropped).
asio::awaitable<RunResult> unless_cancelled(asio::awaitable<RunResult> run, runtime::CancellationToken cancel) {
  if (cancel.is_cancelled()) co_return cancelled();
  auto ex = co_await asio::this_coro::executor;
  auto box = std::make_shared<RunBox>();
  // A run that throws arrives as an exception beside a default-constructed result, which would
  // read as a successful empty report; the error therefore has to be looked at first. The result
  // is stored before the wake, so the woken loop finds it.
  auto done = [box](std::exception_ptr error, RunResult result) {
    if (error) result = std::unexpected(SyncError::other("sync run failed: " + failure_text(error)));
    box->result = std::move(result);
    box->signal.wake();
  };
  asio::co_spawn(ex, std::move(run), asio::bind_cancellation_slot(box->stop.slot(), std::move(done)));
  const auto forever = std::chrono::steady_clock::time_point::max();
  while (!box->result && !cancel.is_cancelled()) (void)co_await runtime::wait_for_wake(box->signal, cancel, forever);
  // Cancellation wins a tie: a result that is present while the token is also cancelled is
  // dropped, and the run is reported as Cancelled.
  if (box->result && !cancel.is_cancelled()) co_return std::move(*box->result);
  // The caller's token has already fired, so the grace wait takes one that nothing cancels and is
  // left to end by the wake or at grace_end.
  const runtime::CancellationToken uncancelled;
  const auto grace_end = std::chrono::steady_clock::now() + kCancelGrace;
  while (!box->result && std::chrono::steady_clock::now() < grace_end) {
    (void)co_await runtime::wait_for_wake(box->signal, uncancelled, grace_end);
  }
  // Coroutines started by co_spawn react only to terminal cancellation by default, so a weaker
  // type would leave the run waiting.
  if (!box->result) box->stop.emit(asio::cancellation_type::terminal);
  co_return cancelled();
}

// A blocking task whose failure to complete becomes Other with `prefix`.
template <class F>
asio::awaitable<RunResult> joined(F task, std::string_view prefix) {
  std::exception_ptr failed;
  try {
    co_return co_await runtime::spawn_blocking(std::move(task), runtime::OnCancel::Abandon);
  } catch (const boost::system::system_error& e) {
    // The awaiter's own cancellation abandons the task.
    if (e.code() == asio::error::operation_aborted) throw;
    failed = std::current_exception();
  } catch (...) {
    failed = std::current_exception();
  }
  // Only a task that threw gets here; a SyncError the task returned passes through unchanged
  // above. A thrown int in an incremental IMAP run would read "imap blocking sync join error: task
  // panicked".
  co_return std::unexpected(SyncError::other(std::string(prefix) + failure_text(failed)));
}

}  // namespace

const GmailSyncStrategy GMAIL_SYNC_STRATEGY{};
const ImapSyncStrategy IMAP_SYNC_STRATEGY{};

asio::awaitable<RunResult> GmailSyncStrategy::bootstrap(std::string account_id, std::int64_t window_days) const {
  co_return co_await sync_gmail::bootstrap_sync(std::move(account_id), window_days, true);
}

asio::awaitable<RunResult> GmailSyncStrategy::incremental(std::string account_id,
                                                          runtime::CancellationToken cancel) const {
  if (cancel.is_cancelled()) co_return cancelled();
  // The token also reaches every Gmail request of the run.
  sync_gmail::api::ReceiveContext context{cancel};
  auto run = sync_gmail::incremental_sync(std::move(account_id), std::move(context));
  co_return co_await unless_cancelled(std::move(run), std::move(cancel));
}

asio::awaitable<RunResult> ImapSyncStrategy::bootstrap(std::string account_id, std::int64_t window_days) const {
  // The task owns its copy of the id, because an abandoned task keeps running after this
  // coroutine's frame is gone.
  auto task = [account_id = std::move(account_id), window_days]() -> RunResult {
    auto first = sync_imap::bootstrap_sync(account_id, window_days);
    if (!first) return std::unexpected(std::move(first.error()));
    return sync_imap::to_sync_report(std::move(*first));
  };
  co_return co_await joined(std::move(task), kImapBootstrapJoinError);
}

asio::awaitable<RunResult> ImapSyncStrategy::incremental(std::string account_id,
                                                         runtime::CancellationToken cancel) const {
  if (cancel.is_cancelled()) co_return cancelled();
  // The task copies the token before the original is moved below: the copy lets the pass notice
  // the cancellation itself, the original limits how long the caller waits.
  auto task = [account_id = std::move(account_id), cancel]() { return run_imap_sync_blocking(account_id, cancel); };
  auto run = joined(std::move(task), kImapJoinError);
  co_return co_await unless_cancelled(std::move(run), std::move(cancel));
}

const ProviderSyncStrategy* background_strategy_for(std::optional<ProviderKind> kind) {
  if (!kind) return nullptr;
  switch (*kind) {
    case ProviderKind::Gmail: return &GMAIL_SYNC_STRATEGY;
    case ProviderKind::Microsoft: return nullptr;
    case ProviderKind::Netease163:
    case ProviderKind::Qq:
    case ProviderKind::Mail139:
    case ProviderKind::Mail189:
    case ProviderKind::Aliyun:
    case ProviderKind::ICloud:
    case ProviderKind::Custom: return &IMAP_SYNC_STRATEGY;
  }
  // Reached only by a value outside the enumerators.
  return nullptr;
}

RunResult run_imap_sync_blocking(const std::string& account_id, const runtime::CancellationToken& cancel) {
  const auto key = account_lifecycle::account_key(account_id);
  if (!key) return cancelled();
  // Kept in a local until the function returns, so it outlives the pass and the conversion of its
  // result.
  auto activity = account_lifecycle::begin_account_activity(*key, std::nullopt);
  if (!activity) return cancelled();
  // Read again after admission, so a cancel that landed in the meantime ends the run before the
  // pass starts.
  if (cancel.is_cancelled()) return cancelled();
  auto pass = sync_imap::run_locked_account_sync(account_id, cancel);
  if (!pass) return std::unexpected(std::move(pass.error()));
  return sync_imap::to_sync_report(std::move(*pass));
}

}  // namespace pimo::provider::strategy
