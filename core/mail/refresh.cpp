/*
 * Runs foreground mail syncs one account after another and gathers a report for each. The request
 * is turned into a list of ids, and each account's turn pauses its background worker, takes its
 * sync lock, then picks the Gmail or IMAP engine and a first or incremental run. A sync that
 * returns an error becomes a failed report and the loop goes on, so the remaining accounts still
 * get their turn. IMAP steps block and therefore go to the blocking pool, while the Gmail calls
 * are awaited directly.
 */
#include "core/mail/refresh.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/account.h"
#include "core/account_health.h"
#include "core/background_sync.h"
#include "core/handler_support.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_gmail.h"
#include "core/sync_imap/first_sync.h"
#include "core/sync_imap/sync_pass.h"
#include "core/text.h"

namespace pimo::mail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

namespace {

constexpr std::string_view kImapBootstrapJoin = "IMAP bootstrap sync blocking task join failed: ";
constexpr std::string_view kImapIncrementalJoin = "IMAP incremental sync blocking task join failed: ";

// An IMAP step on the blocking pool; a task that does not complete gives
// its join prefix and the failure.
template <typename Step>
asio::awaitable<sync_gmail::RunResult> imap_blocking(Step step, std::string_view join_prefix) {
  // An error the step returns keeps its kind on the way out. Only an exception reaches the catch
  // clauses below, where it is wrapped with the join prefix.
  auto body = [step = std::move(step)]() -> sync_gmail::RunResult {
    auto run = step();
    if (!run) return std::unexpected(run.error());
    return sync_imap::to_sync_report(std::move(*run));
  };
  try {
    // The prefix is only a view; both callers pass a namespace constant, so it is still valid
    // after this suspension.
    co_return co_await runtime::spawn_blocking(std::move(body));
  } catch (const std::exception& e) {
    co_return std::unexpected(SyncError::other(std::string(join_prefix) + e.what()));
  } catch (...) {
    co_return std::unexpected(SyncError::other(std::string(join_prefix) + "task panicked"));
  }
}

// The locked IMAP sync run, without a cancellation token.
asio::awaitable<sync_gmail::RunResult> imap_incremental(std::string id) {
  // This function is no coroutine: it returns the awaitable at once and its own parameter is gone
  // before the step runs. The step must therefore hold its own copy of the id.
  auto step = [id] { return sync_imap::run_locked_account_sync(id, std::nullopt); };
  return imap_blocking(std::move(step), kImapIncrementalJoin);
}

// The first sync of every planned mailbox, or of the Inbox only.
asio::awaitable<sync_gmail::RunResult> imap_bootstrap(std::string id, std::int64_t window_days, bool inbox_only) {
  auto step = [id, window_days, inbox_only] {
    return inbox_only ? sync_imap::bootstrap_inbox_sync(id, window_days) : sync_imap::bootstrap_sync(id, window_days);
  };
  return imap_blocking(std::move(step), kImapBootstrapJoin);
}

// The follow-up work after a successful foreground run (post-sync hooks,
// the mutation queue, the draft-sync wake), the same as after a background
// run.
asio::awaitable<void> after_successful_refresh(const std::string& id, const SyncReport& report,
                                               provider::ProviderKind kind) {
  co_await background_sync::finish_successful_sync(id, report, kind);
}

// These kinds can pass without a change to the account, so the caller may try again; every other
// kind, a cancelled run included, gives false.
bool retryable(const SyncError& e) {
  const auto k = e.kind();
  return k == SyncError::Kind::Network || k == SyncError::Kind::RateLimited || k == SyncError::Kind::Db;
}

nlohmann::json success_report(const std::string& id, const SyncReport& r) {
  return {{"accountId", id},
          {"added", r.added},
          {"inboxAdded", r.inbox_added},
          {"notificationInboxAdded", r.notification_inbox_added},
          {"modified", r.modified},
          {"deleted", r.deleted},
          {"bootstrapped", r.bootstrapped},
          {"warning", r.warning ? nlohmann::json(*r.warning) : nlohmann::json(nullptr)},
          {"ok", true}};
}

// The error text is the debug message as it stands; the copy for debugErrors goes through
// bounded_provider_text in refresh_one.
nlohmann::json failure_report(const std::string& id, const SyncError& e) {
  return {{"accountId", id},
          {"ok", false},
          {"error", e.debug_message()},
          {"recoveryCode", std::string(e.failure_kind())},
          {"retryable", retryable(e)}};
}

// One account's turn: its worker paused, then its sync lock held while
// the run and the post-sync work go; the lock goes before the pause ends.
asio::awaitable<void> refresh_one(std::string id, bool bootstrap, bool inbox_only, nlohmann::json* reports,
                                  nlohmann::json* debug_errors) {
  // Declared before the permit, so the pause outlives the lock even when an exception unwinds the
  // coroutine.
  auto pause = background_sync::pause_worker(id, inbox_only);
  auto permit = co_await background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock(id));

  // An account that is not found, or has an empty provider, is treated as Gmail.
  std::string provider = "gmail";
  if (auto found = account::lookup_account(id); found && !found->provider.empty()) provider = found->provider;
  const auto kind = provider::from_wire(provider);
  const bool imap = kind && *kind != provider::ProviderKind::Gmail;

  // The Gmail engine also serves a provider text that names no kind.
  sync_gmail::RunResult result;
  if (bootstrap) {
    // Only a first sync needs the window; without a stored value the default number of days
    // applies.
    const auto window = co_await sync_gmail::read_sync_window_days(id);
    const std::int64_t days = window.value_or(sync_gmail::kDefaultSyncWindowDays);
    if (imap) {
      result = co_await imap_bootstrap(id, days, inbox_only);
    } else {
      // The flag is negated for Gmail: an Inbox-only request passes false here, while the IMAP
      // call takes inbox_only unchanged.
      result = co_await sync_gmail::bootstrap_sync(id, days, !inbox_only);
    }
  } else if (imap) {
    result = co_await imap_incremental(id);
  } else {
    result = co_await sync_gmail::incremental_sync(id);
  }
  if (result) {
    background_sync::record_foreground_receive_result(id, true);
    // A provider text that names no kind has been synced by the Gmail engine but gets no follow-up
    // work, which needs a kind.
    if (kind) co_await after_successful_refresh(id, *result, *kind);
    reports->push_back(success_report(id, *result));
  } else {
    // A cancelled run is no evidence of a receive problem, so no result is recorded for it, though
    // it is still reported as failed.
    if (result.error().kind() != SyncError::Kind::Cancelled) background_sync::record_foreground_receive_result(id, false);
    debug_errors->push_back(text::bounded_provider_text(id + ": " + result.error().debug_message()));
    reports->push_back(failure_report(id, result.error()));
  }
  permit.release();
}

}  // namespace

asio::awaitable<nlohmann::json> run_bootstrap_sync(nlohmann::json params) {
  std::optional<std::string> account_id;
  bool bootstrap = false;
  bool inbox_only = false;
  // Values of the wrong type are ignored, not rejected: {"accountId": 7} counts as no account id
  // and so refreshes every sync-enabled account.
  if (params.is_object()) {
    if (auto it = params.find("accountId"); it != params.end() && it->is_string()) account_id = it->get<std::string>();
    if (auto it = params.find("bootstrap"); it != params.end() && it->is_boolean()) bootstrap = it->get<bool>();
    if (auto it = params.find("inboxOnly"); it != params.end() && it->is_boolean()) {
      // Needs bootstrap to be read first. {"inboxOnly": true} alone leaves this false and gives a
      // normal incremental run.
      inbox_only = bootstrap && it->get<bool>();
    }
  }

  std::vector<std::string> ids;
  // An account named in the request is refreshed even when its sync is disabled; the filter
  // applies only to the full list.
  if (account_id) {
    ids.push_back(*account_id);
  } else {
    for (auto& id : account::all_account_ids()) {
      if (account_health::is_sync_enabled(id)) ids.push_back(std::move(id));
    }
  }
  if (std::ranges::none_of(ids, [](const std::string& id) { return !id.empty(); })) {
    co_return nlohmann::json{{"reports", nlohmann::json::array()}};
  }

  nlohmann::json reports = nlohmann::json::array();
  nlohmann::json debug_errors = nlohmann::json::array();
  for (const auto& id : ids) {
    if (id.empty()) continue;
    // Each turn is awaited before the next starts, so the pointers to the local arrays stay valid
    // and two accounts do not append at the same time.
    co_await refresh_one(id, bootstrap, inbox_only, &reports, &debug_errors);
  }
  co_return nlohmann::json{{"reports", std::move(reports)},
                           {"debugErrors", debug_errors.empty() ? nlohmann::json(nullptr) : std::move(debug_errors)}};
}

asio::awaitable<handler_support::CoreResponseEnvelope> handle_refresh(const nlohmann::json& params) {
  // The envelope is a success even when every account failed; the "ok" field of each report tells
  // the outcome.
  co_return handler_support::success(co_await run_bootstrap_sync(params));
}

}  // namespace pimo::mail
