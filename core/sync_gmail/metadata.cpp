// The metadata fetches: single GETs with retries, up to eight at once, and
// paced batch requests of up to 50 ids.
#include "core/sync_gmail/metadata.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/environment.h"
#include "core/gmail_read.h"
#include "core/logging.h"
#include "core/runtime.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using metadata::GmailMetadataBatch;
using metadata::GmailMetadataFailure;
using sync_types::SyncError;

namespace {

spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::sync");
  return lg;
}

// The timer's error lands in `ec` and is dropped, so a cancelled timer ends the sleep early
// without reporting an error.
asio::awaitable<void> timer_sleep(retry::Duration wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

std::mutex& timing_mutex() {
  static std::mutex m;
  return m;
}

MetadataTiming& timing_slot() {
  // Defaults: the real timer, 300 ms of pacing for each id, and no jitter function, which leaves
  // the jitter to the retry policy.
  static MetadataTiming timing{timer_sleep, std::chrono::milliseconds(300), {}};
  return timing;
}

// Hands out a copy made under the lock, so a caller can keep using it across suspensions while the
// slot is replaced.
MetadataTiming current_timing() {
  std::lock_guard lock(timing_mutex());
  return timing_slot();
}

// The sleep raced against the token: the one that ends first cancels the
// other. Runs on a strand of its own, so that cancellation reaches each of
// the two from the thread that runs it.
asio::awaitable<void> sleep_or_cancelled(const MetadataTiming& timing, retry::Duration wait,
                                         runtime::CancellationToken token) {
  auto ex = co_await asio::this_coro::executor;
  auto sleeper = timing.sleep(wait);
  auto cancelled = token.wait();
  // The group completes only once both coroutines have ended, so neither outlives this frame,
  // whose `timing` and `token` they were started from.
  auto [order, e0, e1, r1] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(sleeper), asio::deferred),
                                                       asio::co_spawn(ex, std::move(cancelled), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)e1;
  (void)r1;
  // When the token ended the race, the sleeper may report its own cancellation; that is expected
  // and dropped. Any other exception from the sleep goes on to the caller.
  if (e0 && !token.is_cancelled()) std::rethrow_exception(e0);
}

// The wait of a pacing slot or a retry; a cancelled receive ends it early
// (the next request then answers Cancelled without being sent). The caller's
// executor may run several threads; the race gets a strand of its own, which
// only the sleep and the token's watch use.
asio::awaitable<void> sleep_for(const MetadataTiming& timing, retry::Duration wait,
                                const api::ReceiveContext& context) {
  // A zero or negative wait returns without suspending, so callers need not test for it.
  if (wait <= retry::Duration::zero()) co_return;
  // With no token there is nothing to race against, and the plain sleep needs no strand.
  if (!context.cancellation) {
    co_await timing.sleep(wait);
    co_return;
  }
  if (context.cancelled()) co_return;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto race = sleep_or_cancelled(timing, wait, *context.cancellation);
  co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
}

// `attempt` counts from 1, the attempt that has just failed. An empty jitter function is not
// passed on; the policy is then called without one and uses its own choice.
retry::Duration policy_delay(const api::GmailApi& api, const MetadataTiming& timing, std::uint32_t attempt,
                             std::optional<retry::Duration> server_wait) {
  const auto n = static_cast<std::int32_t>(attempt);
  if (timing.jitter) return api.retry_policy.delay(n, server_wait, timing.jitter);
  return api.retry_policy.delay(n, server_wait);
}

// The first Retry-After header when all its bytes are visible ASCII or tab.
std::optional<retry::Duration> response_retry_after(const http_client::Response& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  for (unsigned char b : *value) {
    // A header with other bytes counts as absent, which leaves the wait to the retry policy.
    if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
  }
  return retry::parse_retry_after(*value);
}

// Judges failures where no response came back; HTTP statuses are judged apart from this. Cancelled
// is not among the kinds, so a cancelled request ends the retry loop at once.
bool is_retryable(const SyncError& error) {
  const auto k = error.kind();
  return k == SyncError::Kind::Network || k == SyncError::Kind::RateLimited || k == SyncError::Kind::Db;
}

std::string http_code(long status) { return "HTTP " + std::to_string(status); }

struct Pacing {
  // Taken with co_await, so a coroutine that waits for the table suspends and does not block its
  // thread.
  std::shared_ptr<runtime::AsyncMutex> mutex = runtime::AsyncMutex::create();
  // For each pacing key, the earliest time not yet claimed by a batch. A value in the future means
  // that slots up to then are taken.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> next_free;
};

Pacing& pacing_table() {
  // Allocated once and never destroyed, so the table stays valid for coroutines still running
  // while statics are torn down.
  static Pacing& table = *new Pacing();
  return table;
}

// ---- Single fetches, at most eight at once ------------------------------------

struct ParallelState {
  // Not owned: the caller's object, valid because parallel_metadata_get does not return before its
  // workers have ended.
  const api::GmailApi* api;
  std::string token;
  std::vector<std::string> ids;
  MetadataProgress progress;
  api::ReceiveContext context;  // the workers' own token, cancelled with the receive's
  std::mutex mutex;             // the workers may run on several threads
  // Index of the first id not yet taken, moved on under the mutex so that no two workers take the
  // same position.
  std::size_t next = 0;
  // Counts handled ids whatever their result, so failed and gone ids advance the progress too.
  std::uint64_t finished = 0;
  bool abandoned = false;  // the awaiting call was cancelled: no further id is taken or counted
  GmailMetadataBatch batch;
  // The first error that is neither retryable nor "gone"; once set, it replaces the whole batch as
  // the result.
  std::optional<SyncError> fatal;
  std::vector<std::exception_ptr> thrown;  // by worker index
};

// Workers share one queue: each takes the next id under the lock, fetches it unlocked, then files
// the result under the lock. Ids are taken in order, but messages are appended as fetches finish,
// so the order of the batch may differ from that of the ids.
asio::awaitable<void> parallel_worker(std::shared_ptr<ParallelState> state) {
  while (true) {
    std::string id;
    {
      std::lock_guard lock(state->mutex);
      if (state->abandoned || state->next >= state->ids.size()) break;
      id = state->ids[state->next++];
    }
    // An id no request could carry is set aside as one the server does not know.
    MetadataResult got = std::unexpected(SyncError::history_gone());
    if (metadata::sendable_message_id(id)) {
      // The mutex is not held here: a std::mutex must be released by the thread that locked it,
      // and the coroutine may resume on another. Holding it would also reduce the workers to one
      // fetch at a time.
      got = co_await fetch_message_metadata(*state->api, state->token, id, state->context);
    }
    // Results are handled one at a time.
    std::lock_guard lock(state->mutex);
    // Tested again because the caller may have given up during the fetch; its result is then
    // dropped and progress is not called.
    if (state->abandoned) break;
    if (got) {
      state->batch.messages.push_back(std::move(*got));
    } else if (auto cls = metadata::retryable_failure_class(got.error())) {
      state->batch.failures.push_back(GmailMetadataFailure{id, std::string(*cls)});
    } else if (got.error().kind() == SyncError::Kind::HistoryGone) {
      state->batch.gone_ids.push_back(id);
    } else if (!state->fatal) {
      // Only the first such error is kept. The workers still go through the remaining ids, but the
      // caller receives this error and no messages.
      state->fatal = got.error();
    }
    ++state->finished;
    // Called with the mutex held: the calls never overlap and their counts rise by one, but a slow
    // callback holds up the other workers.
    if (state->progress) state->progress(state->finished, state->ids.size());
  }
}

}  // namespace

const MetadataTiming& metadata_timing() {
  // Callers copy it before use; the reference stays valid for the process.
  return timing_slot();
}

// No value restores the defaults. A given timing without a sleep function keeps the real timer,
// while its pacing and jitter are taken as they are. Fetches that already hold a copy go on with
// the old values.
void set_metadata_timing_for_tests(std::optional<MetadataTiming> timing) {
  std::lock_guard lock(timing_mutex());
  MetadataTiming next{timer_sleep, std::chrono::milliseconds(300), {}};
  if (timing) {
    if (timing->sleep) next.sleep = timing->sleep;
    next.pacing_per_id = timing->pacing_per_id;
    next.jitter = timing->jitter;
  }
  timing_slot() = std::move(next);
}

// Sends up to `attempt_limit` requests, waiting between them after a retryable transport error, a
// 429 or a 5xx. With a limit of 3 there are at most two waits, and the third outcome is returned
// whatever it is. The id goes into the URL unchecked here; parallel_worker tests it with
// sendable_message_id first.
asio::awaitable<MetadataResult> fetch_message_metadata(const api::GmailApi& api, std::string access_token,
                                                       std::string message_id, api::ReceiveContext context) {
  const MetadataTiming timing = current_timing();
  const std::string url = api.url(metadata::gmail_metadata_request_resource(message_id));
  // A limit of 0 still sends one request.
  const std::uint32_t limit = std::max<std::uint32_t>(api.attempt_limit, 1);
  for (std::uint32_t n = 1;; ++n) {
    // Built anew for each attempt, because send_authorized is handed the request by move.
    http_client::Request request;
    request.url = url;
    request.max_body_bytes = gmail_read::kListingBodyLimit;
    auto sent = co_await api::send_authorized(std::move(request), api, access_token, context);
    if (!sent) {
      if (is_retryable(sent.error()) && n < limit) {
        // No response, so there is no Retry-After to honour.
        co_await sleep_for(timing, policy_delay(api, timing, n, std::nullopt), context);
        continue;
      }
      co_return std::unexpected(std::move(sent.error()));
    }
    const http_client::Response& response = *sent;
    if (response.success()) {
      auto record = metadata::read_metadata_message(std::string_view(response.body));
      // A success whose body does not decode is returned at once; it is not retried.
      if (!record) co_return std::unexpected(SyncError::parse("metadata: " + record.error().message()));
      co_return std::move(*record);
    }
    // Other failed statuses, and these too on the last attempt, fall through to the mapping below.
    const bool transient = response.status == 429 || (response.status >= 500 && response.status <= 599);
    if (transient && n < limit) {
      co_await sleep_for(timing, policy_delay(api, timing, n, response_retry_after(response)), context);
      continue;
    }
    co_return std::unexpected(map_gmail_http_failure(response));
  }
}

// Starts up to kMaxParallelFetches workers over a shared state and waits until each has ended,
// even when it is itself cancelled. Retryable failures and gone ids are part of a successful
// result; an exception from a worker or a fatal error replaces it.
asio::awaitable<MetadataBatchResult> parallel_metadata_get(const api::GmailApi& api, std::string access_token,
                                                           std::vector<std::string> ids, MetadataProgress progress,
                                                           api::ReceiveContext context) {
  if (ids.empty()) co_return GmailMetadataBatch{};
  // A cancelled caller starts no worker.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  // The state is tested only where the caller lets cancellation throw; `throws` is kept so that
  // this setting can be put back after the wait.
  if (throws && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  auto state = std::make_shared<ParallelState>();
  state->api = &api;
  state->token = std::move(access_token);
  state->ids = std::move(ids);
  state->progress = std::move(progress);
  // The workers stop on a token: the executor may run them on several
  // threads, where a cancellation emitted into them would race with them.
  runtime::CancellationToken stop;
  // The workers get a token of their own, so this call can stop them without cancelling the token
  // its caller may be using elsewhere.
  state->context = api::ReceiveContext{stop};
  // Passes a cancel of the caller's token on to the workers. The callback is removed once they
  // have ended.
  const std::uint64_t link = context.cancellation ? context.cancellation->on_cancel([stop] { stop.cancel(); }) : 0;
  // Never more workers than ids: 3 ids start 3 workers. `ids` is not empty here, so there is at
  // least one.
  const std::size_t workers = std::min(state->ids.size(), kMaxParallelFetches);
  state->thrown.resize(workers);

  auto ex = co_await asio::this_coro::executor;
  // One place for each worker: each sends once, so try_send cannot fail because the channel is
  // full.
  auto ended = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(ex, workers);
  for (std::size_t i = 0; i < workers; ++i) {
    // Runs when a worker ends, normally or by exception. The exception is stored before the
    // signal, so it is in place once the waiting loop has counted that worker.
    auto finished = [state, ended, i](std::exception_ptr e) {
      {
        std::lock_guard lock(state->mutex);
        state->thrown[i] = e;
      }
      ended->try_send(boost::system::error_code{});
    };
    asio::co_spawn(ex, parallel_worker(state), std::move(finished));
  }

  // The workers use the caller's api: all of them have ended before this
  // returns. A cancellation of this wait stops them and the wait goes on.
  bool abandoned = false;
  // From here a cancellation shows up as an error code from the receive. If it were thrown, this
  // frame would unwind while workers still use `api`.
  co_await asio::this_coro::throw_if_cancelled(false);
  // Counts only real completion signals. An error means that this wait was cancelled, so `left`
  // stays as it is and the loop waits again for the workers to wind down.
  for (std::size_t left = workers; left > 0;) {
    boost::system::error_code ec;
    co_await ended->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      --left;
      continue;
    }
    abandoned = true;
    {
      // Set before the token is cancelled, so a worker that wakes on the cancel finds the flag and
      // does not file its Cancelled result.
      std::lock_guard lock(state->mutex);
      state->abandoned = true;
    }
    stop.cancel();
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  if (context.cancellation) context.cancellation->remove_callback(link);
  // The caller's cancellation comes before whatever the workers gathered or threw.
  if (abandoned) throw boost::system::system_error(asio::error::operation_aborted);

  std::lock_guard lock(state->mutex);
  // Exceptions are looked at in worker order, not in order of time, and come before a fatal error.
  for (const auto& e : state->thrown) {
    if (e) std::rethrow_exception(e);
  }
  if (state->fatal) co_return std::unexpected(std::move(*state->fatal));
  if (!state->batch.failures.empty()) {
    log().warn("metadata fetch partial failure queued for durable retry failed={} total={}",
               state->batch.failures.size(), state->ids.size());
  }
  co_return std::move(state->batch);
}

// Claims a stretch of time for a batch and returns its start; the caller does the waiting. At 300
// ms an id, 50 ids claim 15 s: a first batch starts now, a second one asked for at once starts 15
// s later. The claim stands even if the batch is then cancelled.
asio::awaitable<std::chrono::steady_clock::time_point> reserve_batch_slot(std::string key, std::size_t ids) {
  const MetadataTiming timing = current_timing();
  Pacing& table = pacing_table();
  // Held until the return, so reading and moving the free time is one step for concurrent batches
  // of the same key.
  auto guard = co_await table.mutex->lock();
  const auto now = std::chrono::steady_clock::now();
  const auto keep = std::chrono::seconds(300);
  // While the clock reads less than 300 s the cut-off is `now`, which keeps it from falling before
  // the clock's epoch. Dropping a lapsed entry changes no slot, as its key would start at `now`
  // either way.
  const auto floor = now.time_since_epoch() < keep ? now : now - keep;
  std::erase_if(table.next_free, [&](const auto& entry) { return entry.second < floor; });
  auto [it, inserted] = table.next_free.try_emplace(key, now);
  (void)inserted;
  // Idle time is not saved up: a free time in the past is raised to now.
  const auto start = std::max(it->second, now);
  it->second = start + timing.pacing_per_id * static_cast<std::int64_t>(ids);
  co_return start;
}

// Sends the ids as one batch request, then sends again only those whose own answer was retryable.
// With 10 ids of which 2 are rate limited, the first round settles 8 and the second carries 2. Ids
// still failing after the last round become failures in a successful result; an error that is not
// retryable fails the whole call and drops messages already gathered.
asio::awaitable<MetadataBatchResult> fetch_metadata_batch(const api::GmailApi& api, std::string access_token,
                                                          std::vector<std::string> ids, api::ReceiveContext context) {
  const MetadataTiming timing = current_timing();
  const std::uint32_t limit = std::max<std::uint32_t>(api.attempt_limit, 1);
  GmailMetadataBatch batch;
  // The body refuses an id it cannot carry: that id alone is set aside (as
  // one the server does not know), the others go without it.
  std::vector<std::string> pending;
  pending.reserve(ids.size());
  for (auto& id : ids) {
    (metadata::sendable_message_id(id) ? pending : batch.gone_ids).push_back(std::move(id));
  }
  if (!batch.gone_ids.empty()) {
    // The strings were moved out of `ids`, but the vector keeps its length, so the total is still
    // right.
    log().warn("metadata batch set aside ids it cannot send count={} total={}", batch.gone_ids.size(), ids.size());
  }
  if (pending.empty()) co_return batch;

  for (std::uint32_t r = 1;; ++r) {
    // Reset each round, so a Retry-After from an earlier response cannot stretch a later wait.
    std::optional<retry::Duration> whole_wait;
    // A starting value only; each path below assigns the real answer before it is read.
    std::expected<metadata::BatchAnswer, SyncError> answer = std::unexpected(SyncError::cancelled());
    [[maybe_unused]] bool attempted = true;

    if (!api.batch_endpoint) {
      answer = std::unexpected(SyncError::other("Gmail metadata batch endpoint is unavailable"));
    } else {
      // Each round claims its own slot for the ids it still carries, so retries are paced like
      // first attempts: 2 ids left claim 600 ms at the default pacing.
      const auto start = co_await reserve_batch_slot(api.pacing_key, pending.size());
      const auto now = std::chrono::steady_clock::now();
      if (start > now) co_await sleep_for(timing, std::chrono::duration_cast<retry::Duration>(start - now), context);

      // A new random boundary for each attempt, as 16 hex digits padded with zeros. Multipart
      // needs a delimiter that does not occur in the parts.
      const std::string boundary = fmt::format("pimo_metadata_{:016x}", environment::process_default()->next_random());
      auto body = metadata::build_gmail_metadata_batch_body(pending, boundary);
      if (!body) {
        answer = std::unexpected(std::move(body.error()));
      } else {
        http_client::Request request;
        request.method = "POST";
        request.url = *api.batch_endpoint;
        request.headers.push_back({"Content-Type", "multipart/mixed; boundary=" + boundary});
        request.body = std::move(*body);
        request.max_body_bytes = kMaxBatchResponseBytes;
        auto sent = co_await api::send_authorized(std::move(request), api, access_token, context);
        if (!sent) {
          answer = std::unexpected(std::move(sent.error()));
        } else {
          const http_client::Response& response = *sent;
          // Read before the status is judged, so that a failed response can still set the length
          // of the retry wait.
          whole_wait = response_retry_after(response);
          const long status = response.status;
          if (!response.success()) {
            if (status == 401 || status == 403) {
              answer = std::unexpected(SyncError::auth_denied(http_code(status)));
            } else if (status == 408 || (status >= 500 && status <= 599)) {
              answer = std::unexpected(SyncError::network(http_code(status)));
            } else if (status == 429) {
              answer = std::unexpected(SyncError::rate_limited());
            } else {
              answer = std::unexpected(SyncError::other(http_code(status)));
            }
          } else {
            std::optional<std::string> content_type = response.header("Content-Type");
            if (content_type) {
              for (unsigned char b : *content_type) {
                if (b != '\t' && (b < 32 || b > 126)) {
                  // An unreadable header value is treated as absent and fails as a missing content
                  // type.
                  content_type.reset();
                  break;
                }
              }
            }
            if (!content_type) {
              answer = std::unexpected(SyncError::parse("metadata batch response has no content type"));
            } else if (auto boundary_in = metadata::parse_gmail_batch_boundary(*content_type); !boundary_in) {
              answer = std::unexpected(std::move(boundary_in.error()));
            } else if (response.body_over_limit || response.body.size() > kMaxBatchResponseBytes ||
                       response.declared_length().value_or(0) > kMaxBatchResponseBytes) {
              // Settled before parsing, since a body cut off at the limit could lose parts. The
              // declared length counts as well, even if fewer bytes were kept.
              answer = std::unexpected(SyncError::parse("metadata batch response exceeds the size limit"));
            } else {
              answer = metadata::parse_gmail_metadata_batch_response(response.body, *boundary_in, pending);
            }
          }
        }
      }
    }

    // The request as a whole failed, so there are no separate outcomes and all pending ids share
    // one error class.
    if (!answer) {
      const SyncError& e = answer.error();
      auto cls = metadata::retryable_failure_class(e);
      if (!cls) co_return std::unexpected(e);
      if (r < limit) {
        // Here the wait asked for by the HTTP response itself is used; the one taken from the
        // parsed parts belongs to the other path.
        co_await sleep_for(timing, policy_delay(api, timing, r, whole_wait), context);
        continue;
      }
      // Out of rounds: the pending ids are reported as failures, beside the messages settled in
      // earlier rounds.
      for (auto& id : pending) batch.failures.push_back(GmailMetadataFailure{std::move(id), std::string(*cls)});
      co_return batch;
    }

    std::vector<std::string> next;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // Outcomes are matched to ids by position, so the parser must give one for each pending id
      // in the same order.
      auto& outcome = answer->outcomes[i];
      if (outcome) {
        batch.messages.push_back(std::move(*outcome));
        continue;
      }
      const SyncError& e = outcome.error();
      if (auto cls = metadata::retryable_failure_class(e)) {
        if (r < limit) {
          next.push_back(std::move(pending[i]));
        } else {
          batch.failures.push_back(GmailMetadataFailure{std::move(pending[i]), std::string(*cls)});
        }
      } else if (e.kind() == SyncError::Kind::HistoryGone) {
        batch.gone_ids.push_back(std::move(pending[i]));
      } else {
        // One part with an error that is neither retryable nor "gone" ends the call, and the rest
        // of the batch goes with it.
        co_return std::unexpected(e);
      }
    }
    // On the last round nothing is put in `next`, so this is always taken then and the loop ends.
    if (next.empty()) co_return batch;
    co_await sleep_for(timing, policy_delay(api, timing, r, answer->server_wait), context);
    pending = std::move(next);
  }
}

// Cuts the ids into runs of at most kMaxBatchIds and sends them one after another: 120 ids go out
// as 50, 50 and 20. An error from one run drops the totals of the earlier ones and leaves the
// later runs unsent.
asio::awaitable<MetadataBatchResult> batched_metadata_get(const api::GmailApi& api, std::string access_token,
                                                          std::vector<std::string> ids, MetadataProgress progress,
                                                          api::ReceiveContext context) {
  GmailMetadataBatch totals;
  std::uint64_t finished = 0;
  const std::uint64_t total = ids.size();
  for (std::size_t from = 0; from < ids.size(); from += metadata::kMaxBatchIds) {
    const std::size_t to = std::min(ids.size(), from + metadata::kMaxBatchIds);
    std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                   ids.begin() + static_cast<std::ptrdiff_t>(to));
    auto got = co_await fetch_metadata_batch(api, access_token, std::move(chunk), context);
    if (!got) co_return std::unexpected(std::move(got.error()));
    std::ranges::move(got->messages, std::back_inserter(totals.messages));
    std::ranges::move(got->failures, std::back_inserter(totals.failures));
    std::ranges::move(got->gone_ids, std::back_inserter(totals.gone_ids));
    // Progress is called once for each id, but only after its run has been settled, so the count
    // moves in bursts.
    for (std::size_t i = from; i < to; ++i) {
      ++finished;
      if (progress) progress(finished, total);
    }
  }
  if (!totals.failures.empty()) {
    log().warn("batched metadata fetch partial failure queued for durable retry failed={} total={}",
               totals.failures.size(), total);
  }
  co_return totals;
}

// A single id gains nothing from a batch, and without an endpoint none can be sent; both cases use
// single GETs. Either way a successful result may hold failures and gone ids, so callers that need
// every message must check both lists.
asio::awaitable<MetadataBatchResult> fetch_metadata(const api::GmailApi& api, std::string access_token,
                                                    std::vector<std::string> ids, MetadataProgress progress,
                                                    api::ReceiveContext context) {
  if (ids.empty()) co_return GmailMetadataBatch{};
  if (ids.size() == 1 || !api.batch_endpoint) {
    co_return co_await parallel_metadata_get(api, std::move(access_token), std::move(ids), std::move(progress),
                                             std::move(context));
  }
  co_return co_await batched_metadata_get(api, std::move(access_token), std::move(ids), std::move(progress),
                                          std::move(context));
}

}  // namespace pimo::sync_gmail
