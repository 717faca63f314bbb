/*
 * Runs the account commands as coroutines that hand blocking store and database work to other
 * threads and answer with response envelopes. Removal holds a retirement guard from its second
 * step on: a refused step hands the guard to one resume path, while success gives it up after the
 * reply is built. The store step writes in a fixed order, ledger, disk, then memory, so a failure
 * leaves the in-memory registry as it was. Cache rebuilding keeps the account and instead holds a
 * worker pause and the sync lock across its check and its delete.
 */
#include "core/account_removal.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/account.h"
#include "core/account_cleanup.h"
#include "core/account_health.h"
#include "core/account_lifecycle.h"
#include "core/background_sync.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/mail/account_store.h"
#include "core/runtime.h"

namespace pimo::account {

namespace {

using handler_support::CoreResponseEnvelope;
using nlohmann::json;
using errors::DomainCode;

// Answered by the early lookups and again by the store step, since the account may have gone
// between the first read and the write lock.
CoreResponseEnvelope account_gone() {
  return handler_support::failure(DomainCode::NotFound, "ACCOUNT_NOT_FOUND", 404, "The account no longer exists.");
}

// What the store step of a removal (under the registry's write lock) ends in.
struct StoreStep {
  // When set, this step did not take the account out and the caller has to resume it; when empty,
  // disk and memory both lack it.
  std::optional<CoreResponseEnvelope> failure;
  bool removed = false;
};

// Journals the cleanup, then writes the store without the account. A failed
// store write takes the journaled task out again.
StoreStep remove_from_store(const std::string& id, bool purge) {
  // Held until return, so the lookup, the copy, the disk write and the swap all see one registry
  // state and no other writer's change is lost in between.
  auto guard = write_account_store();
  auto& reg = registry();
  auto found = reg.accounts.find(id);
  if (found == reg.accounts.end()) return {account_gone()};
  // The journal entry comes before the store write: if the process ends after that write, the
  // ledger still knows what is left to clean up. A failure here needs no undo, as the store is
  // untouched.
  if (auto prepared = account_cleanup::prepare(id, purge); !prepared) {
    return {handler_support::failure(DomainCode::Internal, "ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE", 500,
                                     prepared.error())};
  }
  // The account is erased from a copy, so a failed disk write leaves the live registry unchanged.
  AccountStore copy = reg.accounts;
  const bool removed = copy.erase(id) > 0;
  if (auto written = persist_accounts_to_disk(copy); !written) {
    std::string message = written.error();
    // A failed cancellation only adds its text to the message; the reply keeps the code of the
    // store failure that caused it.
    if (auto cancelled = account_cleanup::cancel_prepared(id); !cancelled) {
      message += " Cleanup intent cancellation will retry safely: " + cancelled.error();
    }
    return {handler_support::failure(DomainCode::Internal, "ACCOUNT_PERSIST_FAILED", 500, std::move(message))};
  }
  // Swapped in only after the disk write succeeded, so memory never runs ahead of the file.
  reg.accounts = std::move(copy);
  return {std::nullopt, removed};
}

// Reads a count without throwing: 7 gives 7, while -3, 2.5, "7" and null give 0. The unsigned test
// comes first because a value above the int64 maximum would look negative to the second one.
std::uint64_t non_negative(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return 0;
}

}  // namespace

handler_support::CoreResponseEnvelope resume_account_after_failed_removal(account_lifecycle::RetirementGuard guard,
                                                                          handler_support::CoreResponseEnvelope reply) {
  { auto ended = std::move(guard); }
  // The scope above destroys the guard first. Left in the parameter, it would last until the
  // return, and workers would be started while the account still counts as retiring.
  background_sync::ensure_workers_for_known_accounts();
  return reply;
}

// Zero counts are printed too: two drafts and nothing else give "2 draft(s), 0 Outbox item(s)" and
// so on.
std::string pending_work_message(const PendingWork& work) {
  return "Resolve account work before removal: " + std::to_string(work.drafts) + " draft(s), " +
         std::to_string(work.outbox_items) + " Outbox item(s), " + std::to_string(work.provider_draft_ops) +
         " provider-draft operation(s), " + std::to_string(work.mailbox_changes) + " pending mailbox change(s), " +
         std::to_string(work.invoice_scan_shards) + " active invoice-scan task(s).";
}

// `params` is a reference that is read again after several suspensions, so the caller must keep it
// alive until the coroutine ends.
boost::asio::awaitable<CoreResponseEnvelope> handle_remove(const json& params) {
  auto raw_id = handler_support::read_raw_string(params, "accountId");
  if (!raw_id || raw_id->empty()) {
    co_return handler_support::validation_failed("ACCOUNT_ID_REQUIRED", "accountId is required for account.remove.");
  }
  const std::string id = *raw_id;
  auto read = [id]() { return get_account(id); };
  auto record = co_await runtime::spawn_blocking(read);
  if (!record) co_return account_gone();

  // A second removal gets no guard while the first holds it and leaves with 409, before it has
  // stopped a worker or has anything to resume.
  auto retirement = account_lifecycle::begin_account_retirement(id, record->provider, record->identity);
  if (!retirement) {
    co_return handler_support::failure(DomainCode::ValidationFailed, "ACCOUNT_REMOVAL_IN_PROGRESS", 409,
                                       "This account is already being removed.");
  }
  // From here every failure ends the retirement and restarts the workers.
  auto resume = [&retirement](CoreResponseEnvelope reply) {
    // Moves the guard out, so it may run only once; each use is the operand of a co_return.
    return resume_account_after_failed_removal(std::move(*retirement), std::move(reply));
  };

  background_sync::stop_worker(id);

  std::optional<std::string> barrier_failure;
  {
    // Copies the keys rather than the guard, so the retirement stays owned by this coroutine while
    // another thread waits.
    auto wait = [keys = retirement->keys()]() { account_lifecycle::wait_for_retirement_barrier(keys); };
    try {
      co_await runtime::spawn_blocking(wait);
    } catch (const std::exception& e) {
      barrier_failure = e.what();
    }
  }
  if (barrier_failure) {
    co_return resume(handler_support::failure(DomainCode::Internal, "ACCOUNT_REMOVE_BARRIER_FAILED", 500,
                                              "account retirement barrier interrupted: " + *barrier_failure));
  }

  // Counted after the barrier, so that work which was still finishing is included. A failed count
  // refuses the removal and is not taken for zero.
  auto inspect = [id](db::Connection& conn) { return account_pending_work_in_connection(conn, id); };
  auto pending = co_await db::spawn_db(inspect);
  if (!pending) {
    co_return resume(
        handler_support::store_failed(DomainCode::LocalDbLocked, "ACCOUNT_REMOVE_PREFLIGHT_FAILED", pending.error()));
  }
  if (pending->any()) {
    co_return resume(handler_support::failure(DomainCode::ValidationFailed, "ACCOUNT_HAS_PENDING_WORK", 409,
                                              pending_work_message(*pending)));
  }

  const json* purge_field = handler_support::field(params, "purgeMailData");
  // Only a real boolean false keeps the mail: a missing field, null, 0 or the string "false" all
  // purge.
  const bool purge = purge_field && purge_field->is_boolean() ? purge_field->get<bool>() : true;

  // The registry's write lock is released before the cleanup run lock is
  // taken: the store step is one blocking task.
  auto store_step = [id, purge]() { return remove_from_store(id, purge); };
  StoreStep stored = co_await runtime::spawn_blocking(store_step);
  if (stored.failure) co_return resume(std::move(*stored.failure));
  // The account has left the store, so no later step calls resume.
  account_health::on_account_removed(id);

  account_cleanup::CleanupReport report = co_await account_cleanup::run_for_account(id);

  background_sync::ensure_workers_for_known_accounts();
  // Unfinished cleanup still answers success: `removed` speaks for the store, `cleanupPending` and
  // the fields after it for the ledger's remaining work.
  CoreResponseEnvelope reply = handler_support::success(json{{"accountId", id},
                                                             {"removed", stored.removed},
                                                             {"purged", purge},
                                                             {"purgeSummary", report.mail_data_summary},
                                                             {"keychainCleanupWarnings", report.warnings},
                                                             {"cleanupPending", !report.completed},
                                                             {"cleanupAttemptCount", report.attempts},
                                                             {"cleanupPendingSteps", report.pending_steps},
                                                             {"cleanupRetryScheduled", report.retry_scheduled},
                                                             {"eventHint", "account.removed"}});
  // The retirement ends with the reply.
  { auto ended = std::move(*retirement); }
  co_return reply;
}

boost::asio::awaitable<CoreResponseEnvelope> handle_retry_cleanup(const json& params) {
  if (!handler_support::is_empty_object(params)) {
    co_return handler_support::empty_object_required("account.retryCleanup", "ACCOUNT_CLEANUP_REQUEST_INVALID");
  }
  auto run = co_await account_cleanup::reconcile_and_resume();
  if (!run) {
    co_return handler_support::failure(DomainCode::Internal, "ACCOUNT_CLEANUP_RETRY_FAILED", 500, run.error());
  }
  json status = account_cleanup::status_json();
  // Read after the run and before `status` is moved into the reply. A missing key reads as null
  // and counts as 0, and a successful run may still leave tasks remaining.
  const std::uint64_t remaining = non_negative(status["pendingTaskCount"]);
  co_return handler_support::success(json{{"cleanup", std::move(status)},
                                          {"completedTaskCount", *run},
                                          {"remainingTaskCount", remaining},
                                          {"eventHint", "account.cleanupChanged"}});
}

boost::asio::awaitable<CoreResponseEnvelope> handle_rebuild_cache(const json& params) {
  auto trimmed = handler_support::read_trimmed_string(params, "accountId");
  if (!trimmed) {
    co_return handler_support::validation_failed("ACCOUNT_ID_REQUIRED",
                                                 "accountId is required for account.rebuildCache.");
  }
  const std::string id = *trimmed;
  auto lookup = [id]() { return lookup_account(id).has_value(); };
  if (!co_await runtime::spawn_blocking(lookup)) co_return account_gone();

  // No receive may write sync positions or messages between the preflight
  // and the commit: the worker is paused (a running receive is cancelled)
  // and the account's sync lock held, which also waits for a receive that is
  // still finishing and keeps foreground refreshes out.
  std::optional<background_sync::WorkerPauseGuard> pause(background_sync::pause_worker(id, false));
  background_sync::AccountSyncLock::Permit permit =
      co_await background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock(id));
  // Gives up the lock, then the pause, the reverse of how they were taken. Every return below
  // calls it, and before any spawn_worker, so a new worker meets neither.
  auto release = [&] {
    permit.release();
    pause.reset();
  };

  auto pending = co_await mail::count_pending_mailbox_changes(id);
  if (!pending) {
    release();
    co_return handler_support::store_failed(DomainCode::LocalDbLocked, "CACHE_REBUILD_PREFLIGHT", pending.error());
  }
  // A new fetch brings back the provider's state, so a local change not yet synchronized could be
  // lost with the cached rows.
  if (*pending > 0) {
    release();
    co_return handler_support::failure(DomainCode::ValidationFailed, "PENDING_MAIL_CHANGES", 409,
                                       "Finish synchronizing pending mailbox changes before rebuilding the cache.");
  }

  // From here release() alone does not bring the worker back; both exits below also spawn it.
  background_sync::stop_worker(id);
  auto deleted = co_await mail::rebuild_account_cache(id);
  if (!deleted) {
    release();
    background_sync::spawn_worker(id);
    co_return handler_support::store_failed(DomainCode::LocalDbLocked, "CACHE_REBUILD_FAILED", deleted.error());
  }
  account_health::on_cache_rebuilt(id);
  release();
  background_sync::spawn_worker(id);
  // Asks for a sync at once; the reply says "rebuilding" because the mail is fetched after it.
  background_sync::wake_now(id);
  co_return handler_support::success(
      json{{"accountId", id}, {"status", "rebuilding"}, {"deleted", std::move(*deleted)}});
}

}  // namespace pimo::account
