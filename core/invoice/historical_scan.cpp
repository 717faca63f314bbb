#include "core/invoice/historical_scan.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/account.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/invoice/historical_scan_store.h"
#include "core/logging.h"
#include "core/sync_gmail/invoice_scan.h"
#include "core/sync_imap/invoice_pages.h"

namespace pimo::invoice::historical_scan {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using sync_types::SyncError;

namespace {

spdlog::logger& loop_log() { return logging::logger(kLoopLogTarget); }
spdlog::logger& shard_log() { return logging::logger(kLogTarget); }

runtime::LockedValue<ScanTiming> g_timing;

template <class F>
auto on_store(const ConnectionSource& connections, F op) {
  return db::spawn_db_with(connections, std::move(op));
}

// The end of one shard task, as the loop learns of it.
struct Finished {
  std::uint64_t task = 0;
  bool rest = false;
  bool panicked = false;
};
struct Inbox {
  std::mutex mutex;
  std::deque<Finished> done;
};

asio::awaitable<void> shard_task(ScanContext ctx, ClaimedShard shard, std::shared_ptr<Inbox> inbox,
                                 std::uint64_t task) {
  Finished end{task, false, false};
  try {
    end.rest = co_await ctx.process(ctx, std::move(shard));
  } catch (...) {
    end.panicked = true;
  }
  {
    std::lock_guard lock(inbox->mutex);
    inbox->done.push_back(end);
  }
  ctx.wake.wake();
}

// Renews the shard's lease at every renewal period until cancelled.
asio::awaitable<void> keep_lease(ConnectionSource connections, ClaimedShard shard, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    auto renew = [id = shard.shard_id, run = shard.run_id](db::Connection& c) {
      return renew_shard_lease(c, id, run, environment::now_millis());
    };
    auto renewed = co_await on_store(connections, std::move(renew));
    if (!renewed) {
      shard_log().warn("invoice scan shard lease renewal failed shard_id={} code=SHARD_LEASE_RENEWAL error={}",
                       shard.shard_id, renewed.error());
    } else if (!*renewed) {
      shard_log().debug("invoice scan shard lease no longer needs renewal shard_id={}", shard.shard_id);
    }
  }
}

asio::awaitable<std::expected<ScanPage, SyncError>> scan_gmail(ClaimedShard shard) {
  auto page = co_await sync_gmail::scan_invoice_candidates_page(shard.account_id, shard.received_after_ms,
                                                               shard.received_before_ms, shard.cursor, kPageSize);
  if (!page) co_return std::unexpected(std::move(page.error()));
  ScanPage out;
  out.candidate_message_ids = std::move(page->fetched_message_ids);
  out.examined = static_cast<std::int64_t>(page->listed_count);
  out.failed_candidates = static_cast<std::int64_t>(page->failed_count);
  out.next_cursor = std::move(page->next_page_token);
  co_return out;
}

asio::awaitable<std::expected<ScanPage, SyncError>> scan_imap(ClaimedShard shard) {
  sync_imap::InvoicePageRequest request;
  request.account_id = shard.account_id;
  request.folder_key = shard.folder;
  request.received_after_ms = shard.received_after_ms;
  request.received_before_ms = shard.received_before_ms;
  request.cursor = shard.cursor;
  request.page_size = kPageSize;
  auto body = [request] { return sync_imap::scan_invoice_candidates_page(request); };
  std::expected<sync_imap::InvoicePageResult, SyncError> page = std::unexpected(SyncError::other(""));
  try {
    page = co_await runtime::spawn_blocking(std::move(body), runtime::OnCancel::Abandon);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    page = std::unexpected(SyncError::other("invoice scan worker join failed"));
  } catch (const std::exception&) {
    page = std::unexpected(SyncError::other("invoice scan worker join failed"));
  }
  if (!page) co_return std::unexpected(std::move(page.error()));
  ScanPage out;
  out.candidate_message_ids = std::move(page->message_ids);
  out.examined = static_cast<std::int64_t>(page->scanned);
  out.next_cursor = std::move(page->next_cursor);
  co_return out;
}

provider::ProviderKind provider_of(const std::string& account_id) {
  auto account = account::get_account(account_id);
  if (!account) return provider::ProviderKind::Custom;
  return provider::from_wire(account->provider).value_or(provider::ProviderKind::Custom);
}

}  // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max();
  return out;
}
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                                                     : std::numeric_limits<std::int64_t>::max();
  return out;
}

ScanTiming scan_timing() { return g_timing.get(); }

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_scan_timing_for_tests(const ScanTiming& timing) { g_timing.set(timing); }
#endif

std::vector<std::pair<std::int64_t, std::int64_t>> shard_ranges(std::int64_t start, std::int64_t end) {
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  if (start >= end) return windows;
  std::int64_t e = end;
  for (;;) {
    const std::int64_t back = saturating_sub(e, kWindowMs);
    const std::int64_t s = std::max(start, back);
    windows.emplace_back(s, e);
    if (back <= start) break;
    e = s;
  }
  return windows;
}

std::string new_id(std::string_view prefix) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::uint64_t a = generator();
  const std::uint64_t b = generator();
  return fmt::format("{}-{:016x}{:016x}", prefix, a, b);
}

std::string failure_class(const SyncError& error) {
  switch (error.kind()) {
    case SyncError::Kind::Network: return "NETWORK";
    case SyncError::Kind::AuthDenied: return "AUTH_REQUIRED";
    case SyncError::Kind::RateLimited: return "RATE_LIMITED";
    case SyncError::Kind::HistoryGone: return "CURSOR_EXPIRED";
    case SyncError::Kind::Cancelled: return "CANCELLED";
    case SyncError::Kind::Db: return "DB";
    case SyncError::Kind::Parse: return "PARSE";
    case SyncError::Kind::Other: return "PROVIDER";
  }
  return "PROVIDER";
}

std::int64_t attempt_limit(std::string_view cls) {
  if (cls == "NETWORK" || cls == "PROVIDER" || cls == "RATE_LIMITED") return 5;
  if (cls == "CANCELLED" || cls == "AUTH_REQUIRED") return 1;
  return 3;
}

std::vector<std::string> saturated_account_ids(const std::map<std::string, std::int64_t>& active_accounts,
                                               const std::map<std::string, std::int64_t>& backoff_until,
                                               std::int64_t now_ms) {
  std::vector<std::string> out;
  for (const auto& [account, running] : active_accounts) {
    auto rest = backoff_until.find(account);
    const std::int64_t limit = rest != backoff_until.end() && now_ms < rest->second ? 1 : 2;
    if (running >= limit) out.push_back(account);
  }
  return out;  // the map's order: ascending by bytes
}

void release_active_account(std::map<std::string, std::int64_t>& active_accounts, const std::string& account_id) {
  auto entry = active_accounts.find(account_id);
  if (entry == active_accounts.end()) return;
  if (entry->second <= 1) {
    active_accounts.erase(entry);
    return;
  }
  --entry->second;
}

std::chrono::milliseconds idle_sleep(std::optional<std::int64_t> next_due_ms, std::int64_t now_ms,
                                     const ScanTiming& timing) {
  if (!next_due_ms) return timing.max_sleep;
  const std::int64_t wait = *next_due_ms > now_ms ? *next_due_ms - now_ms : 0;
  return std::clamp(std::chrono::milliseconds(wait), timing.min_sleep, timing.max_sleep);
}

PageScan standard_page_scan() {
  return [](ClaimedShard shard, provider::ProviderKind kind) -> asio::awaitable<std::expected<ScanPage, SyncError>> {
    if (kind == provider::ProviderKind::Gmail) return scan_gmail(std::move(shard));
    return scan_imap(std::move(shard));
  };
}

const runtime::WakeSignal& wake_signal() {
  static const runtime::WakeSignal* signal = new runtime::WakeSignal();
  return *signal;
}

ScanContext standard_context() {
  ScanContext ctx;
  ctx.connections = [] { return db::conn(); };
  ctx.scan_page = standard_page_scan();
  ctx.process = [](const ScanContext& c, ClaimedShard shard) { return process_shard(c, std::move(shard)); };
  ctx.wake = wake_signal();
  return ctx;
}

asio::awaitable<std::expected<void, std::string>> publish_progress(const ConnectionSource& connections,
                                                                  std::string run_id) {
  auto roll_up = [run_id](db::Connection& c) { return roll_up_run_progress(c, run_id, environment::now_millis()); };
  auto settled = co_await on_store(connections, std::move(roll_up));
  if (!settled) co_return std::unexpected(std::move(settled.error()));
  if (!*settled) co_return std::unexpected(std::string("query returned no rows"));
  events::emit_invoice_scan_changed(run_id, **settled);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> record_shard_failure(const ScanContext& ctx,
                                                                      const ClaimedShard& shard,
                                                                      const std::string& cls) {
  const auto timing = scan_timing();
  const std::int64_t now = environment::now_millis();
  const std::int64_t attempts = saturating_add(shard.attempts, 1);
  const bool final_failure = attempts >= attempt_limit(cls);
  const std::int64_t next_at = saturating_add(now, saturating_mul(attempts, timing.retry_step.count()));
  auto store = [shard, final_failure, next_at, cls, now](db::Connection& c) {
    return store_shard_failure(c, shard.shard_id, shard.run_id, final_failure, next_at, cls, now);
  };
  auto stored = co_await on_store(ctx.connections, std::move(store));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::expected<void, std::string>{};
  events::emit_invoice_scan_changed(shard.run_id, **stored);
  co_return co_await publish_progress(ctx.connections, shard.run_id);
}

asio::awaitable<bool> process_shard(const ScanContext& ctx_in, ClaimedShard shard) {
  const ScanContext ctx = ctx_in;
  const auto kind = provider_of(shard.account_id);
  auto scan = ctx.scan_page(shard, kind);
  auto lease = keep_lease(ctx.connections, shard, scan_timing().lease_renewal);
  auto raced = co_await (std::move(scan) || std::move(lease));
  if (raced.index() != 0) co_return true;  // the keeper never ends by itself
  auto page = std::move(std::get<0>(raced));
  if (!page) {
    const std::string cls = failure_class(page.error());
    shard_log().debug("invoice scan page failed shard_id={} class={} error={}", shard.shard_id, cls,
                      page.error().debug_message());
    auto recorded = co_await record_shard_failure(ctx, shard, cls);
    if (!recorded)
      shard_log().warn("invoice scan shard failure not recorded shard_id={} error={}", shard.shard_id,
                       recorded.error());
    co_return true;
  }
  const bool rest = page->failed_candidates != 0;
  auto commit = [shard, p = *page](db::Connection& c) {
    return commit_shard_page(c, shard.run_id, shard.shard_id, shard.account_id, p, environment::now_millis());
  };
  auto committed = co_await on_store(ctx.connections, std::move(commit));
  if (!committed) {
    shard_log().warn("invoice scan page commit failed shard_id={} code=INVOICE_SCAN_COMMIT error={}",
                     shard.shard_id, committed.error());
    auto recorded = co_await record_shard_failure(ctx, shard, "INVOICE_SCAN_COMMIT");
    if (!recorded)
      shard_log().warn("invoice scan shard failure not recorded shard_id={} error={}", shard.shard_id,
                       recorded.error());
    co_return rest;
  }
  if (!*committed) {
    shard_log().debug("invoice scan page discarded shard_id={}", shard.shard_id);
    co_return rest;
  }
  events::emit_invoice_scan_changed(shard.run_id, **committed);
  // The page's candidates are the worker's at once.
  if (!page->candidate_message_ids.empty()) job_queue::jobs_added().wake();
  auto published = co_await publish_progress(ctx.connections, shard.run_id);
  if (!published)
    shard_log().debug("invoice scan progress not published run_id={} error={}", shard.run_id, published.error());
  co_return rest;
}

asio::awaitable<void> run_loop(runtime::CancellationToken token, ScanContext ctx) {
  auto inbox = std::make_shared<Inbox>();
  std::map<std::uint64_t, runtime::TaskHandle> tasks;
  std::map<std::uint64_t, std::string> task_accounts;
  std::map<std::string, std::int64_t> active_accounts;
  std::map<std::string, std::int64_t> backoff_until;
  std::uint64_t next_task = 0;
  // A wait that only a wake or the cancellation ends.
  const auto far = [] { return std::chrono::steady_clock::now() + std::chrono::hours(24); };

  while (!token.is_cancelled()) {
    const auto timing = scan_timing();
    // Ended tasks first: their accounts are free again, or resting.
    std::deque<Finished> done;
    {
      std::lock_guard lock(inbox->mutex);
      done.swap(inbox->done);
    }
    for (const auto& end : done) {
      tasks.erase(end.task);
      auto account = task_accounts.find(end.task);
      if (account == task_accounts.end()) continue;
      release_active_account(active_accounts, account->second);
      if (end.panicked)
        loop_log().warn("historical invoice scan task ended unexpectedly code=INVOICE_SCAN_TASK_FAILED "
                        "error_class=TASK account_id={}",
                        account->second);
      else if (end.rest)
        backoff_until[account->second] = saturating_add(environment::now_millis(), timing.backoff.count());
      task_accounts.erase(account);
    }

    const std::int64_t now = environment::now_millis();
    std::erase_if(backoff_until, [now](const auto& entry) { return entry.second <= now; });
    while (tasks.size() < kMaxShardTasks) {
      const std::string excluded = nlohmann::json(saturated_account_ids(active_accounts, backoff_until, now)).dump();
      auto claim = [excluded](db::Connection& c) { return claim_next_shard(c, environment::now_millis(), excluded); };
      auto claimed = co_await on_store(ctx.connections, std::move(claim));
      if (!claimed) {
        loop_log().warn("historical invoice scan could not claim work code=INVOICE_SCAN_CLAIM_FAILED error_class=DB "
                        "error={}",
                        claimed.error());
        break;
      }
      if (!*claimed) break;
      const std::uint64_t id = ++next_task;
      const std::string account = (*claimed)->account_id;
      auto body = [ctx, shard = std::move(**claimed), inbox, id]() { return shard_task(ctx, shard, inbox, id); };
      tasks.emplace(id, runtime::spawn_task(std::move(body)));
      task_accounts.emplace(id, account);
      ++active_accounts[account];
    }

    if (!tasks.empty()) {
      auto woke = co_await runtime::wait_for_wake(ctx.wake, token, far());
      if (woke == runtime::WakeResult::Cancelled) break;
      continue;
    }

    // Idle: every active run settled and announced, then a sleep to the
    // next due shard.
    auto list = [](db::Connection& c) { return active_run_ids(c); };
    auto runs = co_await on_store(ctx.connections, std::move(list));
    if (runs) {
      for (const auto& run : *runs) {
        auto published = co_await publish_progress(ctx.connections, run);
        if (!published) break;
      }
    }
    auto due = [](db::Connection& c) { return next_due_at(c); };
    auto next = co_await on_store(ctx.connections, std::move(due));
    const auto sleep = next ? idle_sleep(*next, environment::now_millis(), timing) : timing.max_sleep;
    auto woke = co_await runtime::wait_for_wake(ctx.wake, token, std::chrono::steady_clock::now() + sleep);
    if (woke == runtime::WakeResult::Cancelled) break;
  }

  for (const auto& [id, task] : tasks) task.abort();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto all_ended = [&] {
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& entry) { return entry.second.is_finished(); });
  };
  while (!all_ended()) {
    timer.expires_after(std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> run_loop_until_cancelled(runtime::CancellationToken token) {
  co_return co_await run_loop(std::move(token), standard_context());
}

}  // namespace pimo::invoice::historical_scan
