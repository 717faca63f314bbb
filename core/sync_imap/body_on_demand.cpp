/*
 * Fetches one message body from its IMAP server and stores it, retrying when the message moves or
 * the connection fails. The entry point pauses the worker, takes the account's sync lock and
 * resolves the credentials once, then hands over to a loop of attempts. Each attempt reads the
 * address afresh, fetches from it, prepares the result and stores it under that same address. What
 * an attempt learns about a move reaches the next one through the database row and two local
 * flags. Database and credential work runs off the coroutine's own thread.
 */
#include "core/sync_imap/body_on_demand.h"

#include <exception>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/background_sync.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/imap_client/display_body.h"
#include "core/imap_client/relocation.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/sync_imap/body_address.h"
#include "core/sync_imap/body_preparation.h"
#include "core/sync_imap/credentials.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using imap_client::ImapError;
using imap_client::ImapErrorKind;
using sync_types::SyncError;

namespace {

constexpr std::string_view kBodyLogTarget = "pimo::mail::body";
constexpr std::string_view kTargetChanged = "BODY_FETCH_TARGET_CHANGED";
constexpr std::string_view kChangedAtVerifiedAddress = "IMAP body response changed for a verified message address";

using Outcome = std::expected<bool, SyncError>;

// A changed target counts as retryable because the next attempt reads the address again and may
// find a newer one.
bool retryable_kind(ImapErrorKind kind) {
  return kind == ImapErrorKind::Network || kind == ImapErrorKind::IncompleteSnapshot ||
         kind == ImapErrorKind::TargetChanged;
}

asio::awaitable<void> retry_pause() {
  // The timer suspends only this coroutine; its executor stays free for other work during the
  // pause.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(kImapBodyRetryPause);
  co_await timer.async_wait(asio::use_awaitable);
}

imap_client::CachedImapMessage cached_message(const std::string& account_id, const std::string& message_id,
                                              const CachedImapBodyAddress& address, const CheckedImapAddress& checked) {
  imap_client::CachedImapMessage cached;
  cached.account_id = account_id;
  cached.message_id = message_id;
  cached.mailbox = address.mailbox;
  cached.logical_folder = address.folder;
  cached.uid_validity = checked.uid_validity;
  cached.uid = checked.uid;
  cached.rfc_message_id = address.rfc_message_id;
  cached.identity_proof = address.identity_hash;
  return cached;
}

asio::awaitable<std::expected<ImapCredentials, SyncError>> credentials_of(std::string account_id) {
  // The lambda owns a copy of the id because it runs on another thread. An exception thrown there
  // is turned into an error value, so callers handle failures in one form.
  auto resolve = [account_id] { return resolve_credentials(account_id); };
  try {
    co_return co_await runtime::spawn_blocking(resolve);
  } catch (const std::exception& e) {
    co_return std::unexpected(SyncError::other(std::string(runtime::kSpawnBlockingJoin) + e.what()));
  }
}

// The attempts, with the account's pause and sync lock already held.
asio::awaitable<Outcome> attempts(const std::string& account_id, const std::string& message_id,
                                  const imap_client::ImapConnectionRequest& connection) {
  // Records that an earlier attempt saw the address go stale. It decides what a missing row means
  // later: false for a message that had no address from the start, an error for one that lost it
  // during this call.
  bool target_changed = false;
  bool relocation_searched = false;
  for (std::uint64_t attempt = 1; attempt <= kImapBodyMaxAttempts; ++attempt) {
    auto lookup = [account_id, message_id](db::Connection& conn) {
      return lookup_imap_body_address(conn, account_id, message_id);
    };
    auto found = co_await db::spawn_db(lookup);
    if (!found) co_return std::unexpected(SyncError::db(std::move(found.error())));
    if (!*found) {
      if (target_changed) co_return std::unexpected(SyncError::network(std::string(kTargetChanged)));
      co_return false;
    }
    const CachedImapBodyAddress address = std::move(**found);
    auto checked = checked_imap_address(address);
    if (!checked) co_return std::unexpected(SyncError::db(std::move(checked.error())));
    // A body stored earlier, perhaps while this call waited for the lock, ends the call without
    // contacting the server. The address check comes first, so a row with an out-of-range UID
    // fails even when its body is stored.
    if (address.body_materialized == 1) co_return true;

    auto fetched = co_await imap_client::fetch_display_body(connection, address.mailbox, checked->uid_validity,
                                                            checked->uid);
    if (!fetched) {
      ImapError failure = std::move(fetched.error());
      // The search runs at most once per call. If the target changes again after it, the failure
      // takes the ordinary retry path below.
      if (failure.kind == ImapErrorKind::TargetChanged && !relocation_searched) {
        relocation_searched = true;
        imap_client::RelocationRequest request;
        request.connection = connection;
        request.cached = cached_message(account_id, message_id, address, *checked);
        // The search gets the writer that updates the cached row, so a proven new address reaches
        // the next attempt through the database and not through a variable here.
        request.persist = &persist_relocated_imap_body_address;
        auto relocation = co_await imap_client::relocate_cached_message(std::move(request));
        if (!relocation) {
          log_imap_body_fetch_error(relocation.error(), attempt, false);
          co_return std::unexpected(map_imap_body_error(relocation.error()));
        }
        if (relocation->outcome == imap_client::RelocationOutcome::Relocated) {
          target_changed = true;
          logging::logger(kBodyLogTarget)
              .info("retrying IMAP body materialization at a verified provider address error_class={} "
                    "diagnostic_code={}",
                    "IMAP_BODY_MATERIALIZATION", "TARGET_RELOCATED");
          // There is no pause, since the new address is already known, but the move still uses up
          // an attempt. On the last attempt this leaves the loop and ends in the error after it.
          continue;
        }
        if (relocation->outcome == imap_client::RelocationOutcome::SameAddress) {
          // The search found the message where the row says it is, so the failed fetch counts as
          // an incomplete answer. The new kind stays retryable but no longer sets target_changed
          // below.
          failure = ImapError{std::string(kChangedAtVerifiedAddress), ImapErrorKind::IncompleteSnapshot};
        }
      }
      if (failure.kind == ImapErrorKind::TargetChanged) target_changed = true;
      const bool retryable = retryable_kind(failure.kind);
      log_imap_body_fetch_error(failure, attempt, retryable);
      if (retryable && attempt < kImapBodyMaxAttempts) {
        co_await retry_pause();
        continue;
      }
      co_return std::unexpected(map_imap_body_error(failure));
    }

    auto prepared = prepare_materialized_imap_body(*fetched);
    if (!prepared) co_return std::unexpected(SyncError::parse(std::move(prepared.error())));
    // Assigning an error destroys the fetched content now, so it is not held in memory during the
    // database write that follows.
    fetched = std::unexpected(ImapError{});

    // The body is tied to the address it was fetched from, not to whatever the row holds by now;
    // the store compares the two.
    ImapBodyAddress target{account_id, message_id, address.mailbox, checked->uid, checked->uid_validity};
    auto store = [target = std::move(target), body = std::move(*prepared)](db::Connection& conn) {
      return persist_materialized_imap_content(conn, target, body);
    };
    auto stored = co_await db::spawn_db(std::move(store));
    if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));
    if (*stored) co_return true;

    // The store returned false: the row lost this address between the lookup and the write. The
    // body is discarded, and the next attempt looks the address up again.
    target_changed = true;
    logging::logger(kBodyLogTarget)
        .info("retrying IMAP body materialization after provider target changed error_class={} diagnostic_code={} "
              "attempt={} max_attempts={}",
              "IMAP_BODY_MATERIALIZATION", "TARGET_CHANGED_DURING_PERSIST", attempt, kImapBodyMaxAttempts);
    if (attempt < kImapBodyMaxAttempts) co_await retry_pause();
  }
  // Reached when the last attempt ended in a relocation or in a store that found the address
  // changed; the other outcomes return inside the loop.
  co_return std::unexpected(SyncError::network(std::string(kTargetChanged)));
}

}  // namespace

asio::awaitable<Outcome> materialize_full_body_on_demand(std::string account_id, std::string message_id,
                                                         bool skip_worker_pause) {
  // Declared in this order, so the permit goes back before the pause ends,
  // on every return and when the call is dropped at a wait.
  std::optional<background_sync::WorkerPauseGuard> pause;
  if (!skip_worker_pause) pause.emplace(background_sync::pause_worker(account_id, false));
  auto permit = co_await background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock(account_id));

  // Resolved after the lock is held and used for all attempts, so a retry does not read the
  // credentials again.
  auto credentials = co_await credentials_of(account_id);
  if (!credentials) co_return std::unexpected(std::move(credentials.error()));
  const imap_client::ImapConnectionRequest connection = connection_request(*credentials);
  co_return co_await attempts(account_id, message_id, connection);
}

}  // namespace pimo::sync_imap
