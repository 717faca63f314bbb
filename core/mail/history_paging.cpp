/*
 * Turns a JSON request into one locked page load and flattens the outcome into a JSON reply.
 * load_older_history settles the account and folder, locked_page picks the engine by the stored
 * provider, and gmail_page and imap_page reduce their engines' different results to one PageLoad
 * or a SyncError. The two handlers differ only in the retry flag, which the Gmail branch refuses.
 * A SyncError travels as a value up to load_older_history, which writes it into the reply, so a
 * failed page is still wrapped as success.
 */
#include "core/mail/history_paging.h"

#include <exception>
#include <string>

#include "core/account.h"
#include "core/background_sync.h"
#include "core/handler_support.h"
#include "core/mail_folder_key.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_gmail/folder_page.h"
#include "core/sync_imap/history_runs.h"
#include "core/text.h"

namespace pimo::mail {

namespace asio = boost::asio;
using nlohmann::json;
using sync_types::SyncError;

namespace {

constexpr std::size_t kImapHistoryPage = 20;
constexpr std::string_view kImapHistoryJoin = "spawn_blocking join (IMAP history): ";

// has_more is taken from the engine, not derived from the counts, so a page whose counts are all
// zero may still report more.
struct PageLoad {
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  bool has_more = false;
};
using PageResult = std::expected<PageLoad, SyncError>;

// Failures of these kinds may pass on a later attempt. The result also becomes hasMore in a failed
// reply.
bool retryable(const SyncError& e) {
  const auto k = e.kind();
  return k == SyncError::Kind::Network || k == SyncError::Kind::RateLimited || k == SyncError::Kind::Db;
}

asio::awaitable<PageResult> gmail_page(std::string account_id, std::string folder) {
  auto loaded = co_await sync_gmail::load_folder_page(account_id, folder);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // Asked after the load, so the answer reflects the folder as this page left it. It is the last
  // use of both strings, which may therefore be moved.
  const bool more = co_await sync_gmail::folder_has_remote_more(std::move(account_id), std::move(folder));
  co_return PageLoad{loaded->added, loaded->modified, loaded->deleted, more};
}

asio::awaitable<PageResult> imap_page(std::string account_id, std::string folder, bool retry) {
  // Captures copies of its inputs, because it runs on a pool thread and not in this coroutine.
  auto step = [account_id, folder, retry]() -> PageResult {
    auto loaded = sync_imap::sync_folder(account_id, folder, kImapHistoryPage, retry);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return PageLoad{loaded->summary.added, loaded->summary.modified, loaded->summary.deleted, loaded->has_more};
  };
  // The engine reports its own failures as values. An exception from the task becomes a SyncError
  // here, so locked_page still reaches its explicit release.
  try {
    co_return co_await runtime::spawn_blocking(step);
  } catch (const std::exception& e) {
    co_return std::unexpected(SyncError::other(std::string(kImapHistoryJoin) + e.what()));
  } catch (...) {
    co_return std::unexpected(SyncError::other(std::string(kImapHistoryJoin) + "task panicked"));
  }
}

// The page of the account's provider, with the worker paused and the sync
// lock held; the lock goes first, then the pause.
asio::awaitable<PageResult> locked_page(std::string account_id, std::string folder, bool retry) {
  auto pause = background_sync::pause_worker(account_id, false);
  auto permit = co_await background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock(account_id));

  // Stays the answer when the account is not found or from_wire does not know its provider string.
  PageResult result = std::unexpected(SyncError::other("account provider does not support remote pagination"));
  if (auto found = account::get_account(account_id)) {
    if (const auto kind = provider::from_wire(found->provider)) {
      if (*kind == provider::ProviderKind::Gmail) {
        if (retry) {
          result = std::unexpected(SyncError::other("account does not use IMAP history"));
        } else {
          result = co_await gmail_page(account_id, folder);
        }
      } else {
        result = co_await imap_page(account_id, folder, retry);
      }
    }
  }
  // pause is still alive at this point and ends only with the coroutine's locals, which gives the
  // order stated above.
  permit.release();
  co_return result;
}

}  // namespace

asio::awaitable<json> load_older_history(json request, bool retry) {
  std::string account_id;
  if (auto given = handler_support::read_raw_string(request, "accountId")) {
    account_id = std::move(*given);
  } else if (auto gmail = account::deduped_gmail_account_ids(); !gmail.empty()) {
    account_id = gmail.front();
  }
  std::string folder = "inbox";
  if (auto given = handler_support::read_raw_string(request, "folder")) {
    // A folder of nothing but whitespace counts as absent and leaves "inbox" in place.
    if (!text::trim_unicode(*given).empty()) folder = normalize_mail_folder_key(*given);
  }
  // Without an account there is nothing to lock or fetch, so the reply is an empty success, and it
  // carries no "folder".
  if (account_id.empty()) {
    co_return json{{"accountId", ""}, {"added", 0}, {"modified", 0}, {"deleted", 0}, {"ok", true}, {"hasMore", false}};
  }

  auto page = co_await locked_page(account_id, folder, retry);
  if (!page) {
    // hasMore follows retryable: after a network failure the client may ask again, while a lasting
    // failure ends the paging.
    const bool again = retryable(page.error());
    co_return json{{"accountId", account_id}, {"folder", folder},
                   {"ok", false},            {"hasMore", again},
                   {"error", page.error().debug_message()}, {"retryable", again}};
  }
  co_return json{{"accountId", account_id}, {"folder", folder},           {"added", page->added},
                 {"modified", page->modified}, {"deleted", page->deleted}, {"ok", true},
                 {"hasMore", page->has_more}};
}

asio::awaitable<handler_support::CoreResponseEnvelope> handle_load_more(const json& params) {
  co_return handler_support::success(co_await load_older_history(params, false));
}

asio::awaitable<handler_support::CoreResponseEnvelope> handle_retry_history(const json& params) {
  co_return handler_support::success(co_await load_older_history(params, true));
}

}  // namespace pimo::mail
