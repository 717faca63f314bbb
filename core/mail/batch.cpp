/*
 * Applies one action to many threads in two phases: a single transaction changes the local rows
 * and stages one mutation per thread, then several coroutines execute those mutations against the
 * provider. batch_modify validates the request, turns the action into label ids to add and remove,
 * and feeds both phases the same thread order. The coroutines share one Executions object, which
 * is their work queue and their result list. Provider failures come after the commit, so they are
 * reported inside a successful reply and handed to the background worker.
 */
#include "core/mail/batch.h"

#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/background_sync.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/logging.h"
#include "core/mail/folder_stats.h"
#include "core/mail/neighbours.h"
#include "core/mail/thread_actions.h"
#include "core/provider/provider_kind.h"

namespace pimo::mail::batch {

namespace {

namespace asio = boost::asio;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The executions of one batch: lanes take the next pair until none is left.
struct Executions {
  std::string account_id;
  // Thread id and its staged mutation: the id is what the reply reports, op_id and revision are
  // what an execution needs.
  std::vector<std::pair<std::string, mutations::StagedMutation>> pairs;
  // Guards next, succeeded and failed. account_id and pairs are filled before the first lane
  // starts and are only read afterwards.
  std::mutex mutex;
  // Index of the first pair that no lane has taken; it only grows, so a pair is handed out once.
  std::size_t next = 0;
  std::vector<std::string> succeeded;
  std::vector<std::string> failed;
};

// One lane: executions one after another, each taking the next pair, the
// outcome of one and the claim of the next in one write transaction.
asio::awaitable<void> run_lane(std::shared_ptr<Executions> state) {
  // The threads whose rows this lane took and has not reported yet, in the
  // order taken (the sequence reports in that order).
  std::deque<std::string> taken;
  // Claims a pair under the lock and remembers its thread id for this lane. With 3 pairs and next
  // at 2 it returns the third and leaves next at 3; the call after that returns nullopt.
  auto next = [state, &taken]() -> std::optional<mutations::DueMutation> {
    std::lock_guard lock(state->mutex);
    if (state->next >= state->pairs.size()) return std::nullopt;
    const auto& pair = state->pairs[state->next++];
    taken.push_back(pair.first);
    return mutations::DueMutation{pair.second.op_id, pair.second.revision};
  };
  // Reports the oldest thread in taken, so it relies on outcomes arriving in the order of the
  // claims. It needs a non-empty queue, because front() on an empty deque is undefined.
  auto finish = [state, &taken](bool ok) {
    std::lock_guard lock(state->mutex);
    (ok ? state->succeeded : state->failed).push_back(std::move(taken.front()));
    taken.pop_front();
  };
  // Confirmed and Skipped count as success; an error or any other outcome counts as failure. The
  // answer is true even after a failure.
  auto done = [&finish](const mutations::DueMutation& entry,
                        const std::expected<mutations::MutationOutcome, std::string>& outcome) {
    if (!outcome) {
      logging::logger("pimo::mail_mutations").warn("batch change not executed op_id={} error={}", entry.op_id, outcome.error());
    }
    finish(outcome && (*outcome == mutations::MutationOutcome::Confirmed || *outcome == mutations::MutationOutcome::Skipped));
    return true;
  };
  // Starts a new sequence after an exception. The claimed pairs have been failed and next is
  // already past them, so the new sequence begins with untouched pairs.
  while (true) {
    try {
      co_await mutations::execute_mutation_sequence(state->account_id, next, done);
      co_return;
    } catch (const std::exception& e) {
      // The changes taken and not reported fail; the lane goes on with the rest.
      logging::logger("pimo::mail_mutations").warn("batch changes not executed count={} error={}", taken.size(), e.what());
      // An exception with nothing claimed made no progress, and retrying could loop forever, so
      // the lane ends.
      if (taken.empty()) co_return;
      while (!taken.empty()) finish(false);
    }
  }
}

// Runs every execution, `lanes` at a time, and waits for all of them.
asio::awaitable<void> execute_all(std::shared_ptr<Executions> state, std::size_t lanes) {
  auto executor = co_await asio::this_coro::executor;
  // No more lanes than pairs: 3 pairs with 8 lanes allowed start 3, and an empty batch returns
  // before a channel is made.
  lanes = std::min(lanes, state->pairs.size());
  if (lanes == 0) co_return;
  // Has room for one signal per lane, so try_send finds a free slot even when lanes end before the
  // receiving loop starts. The completion handlers share ownership of it.
  auto done = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(executor, lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    // Ignores the exception and signals anyway; a lane that ended without a signal would leave the
    // loop below waiting forever.
    auto finished = [done](std::exception_ptr) { done->try_send(boost::system::error_code{}); };
    asio::co_spawn(executor, run_lane(state), finished);
  }
  for (std::size_t i = 0; i < lanes; ++i) co_await done->async_receive(asio::use_awaitable);
  // A lane that fails before it takes a row ends; pairs that no lane took
  // are failed changes (their rows stay queued for the worker).
  std::lock_guard lock(state->mutex);
  for (; state->next < state->pairs.size(); ++state->next) state->failed.push_back(state->pairs[state->next].first);
}

}  // namespace

// The returned records follow the order of thread_ids, one for each entry; batch_modify pairs them
// with the threads by index. The label lists are applied to the whole batch alike.
std::expected<std::vector<mutations::StagedMutation>, std::string> apply_batch_locally(
    db::Connection& conn, const std::string& account_id, const std::vector<std::string>& thread_ids,
    const std::vector<std::string>& add_label_ids, const std::vector<std::string>& remove_label_ids) {
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can get in
  // between the Inbox tally read below and the updates that follow it.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  const std::int64_t now = mutations::now_ms();
  // Has to be read before the first update: it is the "before" value that follow_inbox_change
  // receives once the rows have changed.
  auto inbox_before = folder_stats::read_inbox_tally(conn, account_id);
  if (!inbox_before) return std::unexpected(inbox_before.error());

  // A move to Trash or Spam also leaves the Inbox, as the single-thread
  // commands do: the messages lose "INBOX" and those in "inbox" move along.
  const char* target_folder = nullptr;
  if (contains(add_label_ids, "TRASH")) {
    target_folder = "trash";
  } else if (contains(add_label_ids, "SPAM")) {
    target_folder = "spam";
  }
  // Only the local label rewrite uses this copy; the staged intent keeps the caller's list.
  // Trashing with adds {TRASH} and no removes therefore drops INBOX locally, while the intent says
  // only "add TRASH".
  std::vector<std::string> local_removes = remove_label_ids;
  if (target_folder && !contains(local_removes, "INBOX")) local_removes.push_back("INBOX");

  // A statement and whether this batch needs it. The statements share the same three parameters
  // (time, account, thread), so one call in the loop below can run each of them.
  struct Rule {
    bool applies;
    const char* sql;
  };
  // The rules run from top to bottom for each thread, so a folder set for TRASH or SPAM replaces
  // the 'archive' set for a removed INBOX. Read state changes in both threads and messages, the
  // star column only in threads.
  const Rule rules[] = {
      {contains(remove_label_ids, "INBOX"), "UPDATE mail_threads SET folder = 'archive', updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(add_label_ids, "TRASH"), "UPDATE mail_threads SET folder = 'trash', updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(add_label_ids, "SPAM"), "UPDATE mail_threads SET folder = 'spam', updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(add_label_ids, "UNREAD"), "UPDATE mail_threads SET unread = 1, updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(add_label_ids, "UNREAD"), "UPDATE mail_messages SET unread = 1, updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(remove_label_ids, "UNREAD"), "UPDATE mail_threads SET unread = 0, updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(remove_label_ids, "UNREAD"), "UPDATE mail_messages SET unread = 0, updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(add_label_ids, "STARRED"), "UPDATE mail_threads SET starred = 1, updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
      {contains(remove_label_ids, "STARRED"), "UPDATE mail_threads SET starred = 0, updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3"},
  };

  for (const auto& thread_id : thread_ids) {
    for (const auto& rule : rules) {
      if (!rule.applies) continue;
      auto done = conn.execute(rule.sql, now, account_id, thread_id);
      if (!done) return std::unexpected(done.error().text());
    }
    // Only messages filed under inbox move, whatever the letter case; a sent message of the same
    // thread keeps its folder. Archiving has no target_folder, so it changes the thread's folder
    // and leaves the folder column of its messages alone.
    if (target_folder) {
      auto moved = conn.execute(
          "UPDATE mail_messages SET folder = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = ?4 "
          "AND lower(folder) = 'inbox'",
          target_folder, now, account_id, thread_id);
      if (!moved) return std::unexpected(moved.error().text());
    }
    if (auto labels = rewrite_thread_message_labels(conn, account_id, thread_id, add_label_ids, local_removes, now);
        !labels) {
      return std::unexpected(labels.error());
    }
  }

  std::vector<mutations::StagedMutation> staged;
  staged.reserve(thread_ids.size());
  for (const auto& thread_id : thread_ids) {
    mutations::MutationIntent intent{account_id, thread_id, "thread", thread_id, add_label_ids, remove_label_ids,
                                     std::nullopt};
    auto one = mutations::stage_intent_in_tx(conn, intent, now);
    if (!one) return std::unexpected(one.error());
    staged.push_back(std::move(*one));
  }
  // Runs after the last row change and before the commit, so what it writes on this connection is
  // stored together with the changes.
  if (auto followed = folder_stats::follow_inbox_change(conn, account_id, *inbox_before); !followed)
    return std::unexpected(followed.error());
  // The records are handed out only after the commit, so no execution starts for a change that was
  // not stored.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
  return staged;
}

// The checks come before the first write, so a rejected request changes and stages nothing.
asio::awaitable<CoreResponseEnvelope> batch_modify(const json& params) {
  auto account = handler_support::read_raw_string(params, "accountId");
  if (!account || account->empty()) {
    co_return handler_support::validation_failed("ACCOUNT_ID_REQUIRED", "accountId required");
  }
  const std::string account_id = *account;
  const std::vector<std::string> thread_ids = handler_support::read_raw_string_list(params, "threadIds");
  // An empty list is a successful no-op, answered before the action is looked at and with the same
  // keys as a full reply.
  if (thread_ids.empty()) {
    co_return handler_support::success(json{{"modified", 0},
                                            {"failed", 0},
                                            {"errors", json::array()},
                                            {"succeededThreadIds", json::array()},
                                            {"failedThreadIds", json::array()}});
  }
  // Exactly 1000 threads pass; 1001 are refused as a whole, not cut down to the limit.
  if (thread_ids.size() > kMaxBatchThreads) {
    co_return handler_support::validation_failed("BATCH_SIZE_EXCEEDED", "Batch modify supports up to 1000 threads per call");
  }
  // The refusal needs a recognised provider other than Gmail; a lookup that finds nothing does not
  // stop the request here.
  if (auto looked_up = neighbours::lookup_account(account_id)) {
    auto kind = provider::from_wire(looked_up->provider);
    if (kind && *kind != provider::ProviderKind::Gmail) {
      co_return handler_support::failure(errors::DomainCode::ValidationFailed, "IMAP_BATCH_SCOPE_REQUIRED", 409,
                                         "IMAP batch changes require an explicit source folder");
    }
  }

  const auto action = handler_support::read_raw_string(params, "action");
  const auto label = handler_support::read_raw_string(params, "labelId");
  std::vector<std::string> adds;
  std::vector<std::string> removes;
  const std::string name = action.value_or("");
  if (!action) {
    co_return handler_support::validation_failed("UNKNOWN_ACTION", "unknown batch action");
  } else if (name == "archive") {
    removes = {"INBOX"};
  } else if (name == "trash") {
    // Only the added label is named here and for spam; apply_batch_locally adds the removal of
    // INBOX for the local rows.
    adds = {"TRASH"};
  } else if (name == "spam") {
    adds = {"SPAM"};
  } else if (name == "markRead") {
    removes = {"UNREAD"};
  } else if (name == "markUnread") {
    adds = {"UNREAD"};
  } else if (name == "star") {
    adds = {"STARRED"};
  } else if (name == "unstar") {
    removes = {"STARRED"};
  } else if (name == "applyLabel" || name == "removeLabel") {
    // The label goes unchanged into one of the lists, so applyLabel with "UNREAD" gives adds
    // {UNREAD} and triggers the same rules as markUnread.
    if (!label) co_return handler_support::validation_failed("LABEL_ID_REQUIRED", name + " requires labelId");
    (name == "applyLabel" ? adds : removes) = {*label};
  } else {
    co_return handler_support::validation_failed("UNKNOWN_ACTION", "unknown batch action");
  }

  auto apply = [account_id, thread_ids, adds, removes](db::Connection& conn) {
    return apply_batch_locally(conn, account_id, thread_ids, adds, removes);
  };
  auto staged = co_await db::spawn_db(apply);
  // Without stored intents nothing is sent to the provider, and the whole batch is answered as
  // failed.
  if (!staged) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "BATCH_INTENT_NOT_DURABLE",
                                            staged.error());
  }
  // The local changes and staged records are committed by now and stay in place if this step
  // fails; the request then returns before it starts any execution.
  if (auto recorded = co_await mutations::record_mutation_counts(account_id); !recorded) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "BATCH_HEALTH_REFRESH_FAILED",
                                            recorded.error());
  }

  auto state = std::make_shared<Executions>();
  state->account_id = account_id;
  // Joining by index is valid because one record was staged per entry of thread_ids, in that
  // order.
  for (std::size_t i = 0; i < thread_ids.size(); ++i) state->pairs.emplace_back(thread_ids[i], (*staged)[i]);
  co_await execute_all(state, kBatchExecutionsInFlight);

  std::lock_guard lock(state->mutex);
  json errors_value = json::array();
  // One entry stands for all failures: 3 failed threads give "failed" 3, a single error and three
  // ids in "failedThreadIds".
  if (!state->failed.empty()) {
    background_sync::spawn_worker(account_id);
    background_sync::wake_now(account_id);
    errors_value.push_back(json{{"code", "SERVER_CHANGES_PENDING"},
                                {"message", "Some changes are saved on this computer and need server reconciliation."}});
  }
  co_return handler_support::success(json{{"modified", state->succeeded.size()},
                                          {"failed", state->failed.size()},
                                          {"errors", std::move(errors_value)},
                                          {"succeededThreadIds", state->succeeded},
                                          {"failedThreadIds", state->failed}});
}

}  // namespace pimo::mail::batch
