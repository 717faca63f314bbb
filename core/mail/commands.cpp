/*
 * Answers the reading commands for thread lists, folder counts, a single thread and labels. The
 * handlers keep no state between calls; they read their parameters, do the store work through
 * awaited calls and put failure texts into the data of the reply. For a single thread, a message
 * body may be fetched before the detail is read, so one reply can carry either the body or the
 * reason why it could not be loaded.
 */
#include "core/mail/commands.h"

#include <algorithm>
#include <iostream>

#include "core/body_fetch.h"
#include "core/body_store.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/mail/folder_stats.h"
#include "core/mail/labels.h"
#include "core/mail/neighbours.h"
#include "core/mail/thread_detail.h"
#include "core/mail/thread_list.h"
#include "core/provider/provider_kind.h"
#include "core/text.h"

namespace pimo::mail {

namespace {

using handler_support::CoreResponseEnvelope;
using nlohmann::json;

// The first of the deduplicated Gmail accounts, or an empty string when there are none. Callers
// have to cope with the empty id, as handle_list_labels does by skipping its refresh.
std::string default_account() {
  auto gmail = neighbours::deduped_gmail_account_ids();
  return gmail.empty() ? std::string() : gmail.front();
}

// These folders are reported even when nothing is counted in them. The list also keeps the loop
// over the counted folders from adding them a second time.
constexpr std::string_view kStandardFolders[] = {"inbox", "starred", "sent", "drafts", "spam", "archive", "trash"};

}  // namespace

boost::asio::awaitable<CoreResponseEnvelope> handle_list_threads(const json& params) {
  json request = params;
  co_return handler_support::success(co_await list_threads(std::move(request)));
}

// Merges the local counts, the remote Inbox totals and the tracked dynamic folders. Its three
// loops add the fixed folders, then the other counted ones, then tracked folders without counts.
boost::asio::awaitable<CoreResponseEnvelope> handle_list_folder_stats(const json& params) {
  auto account = handler_support::read_trimmed_string(params, "accountId");
  if (!account) {
    co_return handler_support::success(
        json{{"accountId", ""}, {"items", json::array()}, {"debugError", "accountId is required"}});
  }
  const std::string account_id = *account;
  auto work = [account_id](db::Connection& conn) { return folder_stats::load_folder_stats(conn, account_id); };
  auto stats = co_await db::spawn_db(work);
  if (!stats) {
    co_return handler_support::success(
        json{{"accountId", account_id}, {"items", json::array()}, {"debugError", stats.error()}});
  }

  // Stays empty for Gmail and for an account or provider that is not recognised, which keeps "not
  // known" apart from "not complete". For other providers it is the opposite of has_more_history:
  // more to load gives false.
  std::optional<bool> inbox_history;
  if (auto looked_up = neighbours::lookup_account(account_id)) {
    auto kind = provider::from_wire(looked_up->provider);
    if (kind && *kind != provider::ProviderKind::Gmail) {
      inbox_history = !(co_await neighbours::has_more_history(account_id, "inbox"));
    }
  }

  // A folder missing from the counts gets default counts, so the fixed folders need no special
  // case.
  auto counts_of = [&](std::string_view key) {
    auto it = stats->counts.find(std::string(key));
    return it == stats->counts.end() ? folder_stats::FolderCounts{} : it->second;
  };
  std::vector<json> items;
  for (auto key : kStandardFolders) {
    std::optional<folder_stats::RemoteFolderTotals> remote;
    std::optional<bool> history;
    if (key == "inbox") {
      if (stats->remote_inbox) {
        remote = folder_stats::RemoteFolderTotals{stats->remote_inbox->first, stats->remote_inbox->second,
                                                  inbox_history};
      }
      history = inbox_history;
    }
    items.push_back(folder_stats::folder_stat_json(key, counts_of(key), remote, std::nullopt, history));
  }
  for (const auto& [key, counts] : stats->counts) {
    if (std::find(std::begin(kStandardFolders), std::end(kStandardFolders), key) != std::end(kStandardFolders)) {
      continue;
    }
    auto dynamic = stats->dynamic_folders.find(key);
    const bool tracked = dynamic != stats->dynamic_folders.end();
    // An "imap:" key that has counts but no tracked folder is left out. An untracked key without
    // that prefix stays, with neither mailbox nor history.
    if (key.starts_with("imap:") && !tracked) continue;
    items.push_back(folder_stats::folder_stat_json(
        key, counts, std::nullopt, tracked ? std::optional<std::string>(dynamic->second.mailbox) : std::nullopt,
        tracked ? std::optional<bool>(dynamic->second.history_complete) : std::nullopt));
  }
  for (const auto& [key, folder] : stats->dynamic_folders) {
    // A tracked folder with counts went through the loop above, and adding it here would list it
    // twice.
    if (stats->counts.contains(key)) continue;
    items.push_back(folder_stats::folder_stat_json(key, {}, std::nullopt, folder.mailbox, folder.history_complete));
  }
  // The final order is by folder key, not the order of the loops. An item without a text "folder"
  // sorts as an empty string, so it comes first.
  std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
    auto text_of = [](const json& item) {
      auto it = item.find("folder");
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return text_of(a) < text_of(b);
  });
  co_return handler_support::success(json{{"accountId", account_id}, {"items", std::move(items)}});
}

// Goes to the store twice with an optional fetch in between: first to find the message whose body
// is needed, then to read the detail. A missing threadId becomes an empty string, which skips the
// fetch.
boost::asio::awaitable<CoreResponseEnvelope> handle_get_thread(const json& params) {
  ThreadDetailQuery query;
  query.thread_id = handler_support::read_raw_string(params, "threadId").value_or("");
  if (auto account = handler_support::read_raw_string(params, "accountId")) {
    query.account_id = *account;
  } else {
    query.account_id = default_account();
  }
  if (auto message = handler_support::read_raw_string(params, "messageId"); message && !message->empty()) {
    query.message_id = *message;
  }
  // Takes a whole number from 0 up, whichever integer type the JSON value has. Anything else is
  // ignored and the query keeps its default: 25 is used, while -1, 2.5 and "25" are not.
  if (const auto* offset = handler_support::field(params, "messageOffset")) {
    if (offset->is_number_unsigned()) {
      query.message_offset = offset->get<std::uint64_t>();
    } else if (offset->is_number_integer() && offset->get<std::int64_t>() >= 0) {
      query.message_offset = static_cast<std::uint64_t>(offset->get<std::int64_t>());
    }
  }

  std::optional<StoredBodies> stored;
  // A body is fetched only when the caller names a message; without messageId the handler goes
  // straight to reading the detail.
  if (!query.thread_id.empty() && query.message_id) {
    auto lookup = [account = query.account_id, thread = query.thread_id,
                   message = query.message_id](db::Connection& conn) {
      return find_body_materialization_target(conn, account, thread, message);
    };
    auto target = co_await db::spawn_db(lookup);
    if (!target) co_return handler_support::success(thread_read_error_response(query.thread_id, target.error()));
    if (*target) {
      const std::string target_id = **target;
      auto fetched = co_await fetch_and_cache_full_body_scheduled(query.account_id, target_id, false, &stored);
      // Bodies are kept only when the fetch answered true. Otherwise whatever it filled in is
      // dropped, and read_thread_detail gets a null pointer.
      if (!fetched || !*fetched) stored.reset();
      if (fetched && !*fetched) {
        query.body_failures[target_id] = BodyLoadFailure{"notFound", false};
        std::cerr << "[mail.getThread] body fetch was unavailable for a cached message\n";
      } else if (!fetched) {
        using Kind = sync_types::SyncError::Kind;
        // Network, rate-limit and database failures set the flag of BodyLoadFailure to true; other
        // kinds leave it false, as does the "notFound" case above.
        const auto kind = fetched.error().kind();
        query.body_failures[target_id] = BodyLoadFailure{
            std::string(fetched.error().failure_kind()), kind == Kind::Network || kind == Kind::RateLimited || kind == Kind::Db};
        std::cerr << "[mail.getThread] body fetch failed; retry remains available\n";
      }
    }
  }

  // Moved in: the bodies a fetch handed on go to the reply without a copy.
  auto read = [query, stored = std::move(stored)](db::Connection& conn) mutable {
    // The pointer refers to the bodies held by this lambda, so it is valid only during the call.
    return read_thread_detail(conn, query, stored ? &*stored : nullptr);
  };
  auto detail = co_await db::spawn_db(std::move(read));
  if (!detail) co_return handler_support::success(thread_read_error_response(query.thread_id, detail.error()));
  co_return handler_support::success(std::move(*detail));
}

// accountId has three readings: a text names one account, an explicit null means all deduplicated
// Gmail accounts, and a missing or otherwise typed value falls back to the default account.
boost::asio::awaitable<CoreResponseEnvelope> handle_list_labels(const json& params) {
  std::vector<std::string> accounts;
  bool all_accounts = false;
  const auto* account_field = handler_support::field(params, "accountId");
  if (account_field && account_field->is_string()) {
    accounts.push_back(account_field->get<std::string>());
  } else if (account_field && account_field->is_null()) {
    accounts = neighbours::deduped_gmail_account_ids();
    all_accounts = true;
  } else {
    accounts.push_back(default_account());
  }

  std::vector<std::string> fetch_errors;
  for (const auto& account_id : accounts) {
    if (account_id.empty()) continue;
    // A filled optional is the failure case here and holds its text. One failed account does not
    // stop the others, and the cached labels are listed anyway.
    if (auto failed = co_await labels::refresh_provider_labels(account_id)) {
      fetch_errors.push_back(bounded_provider_text(account_id + ": " + *failed));
    }
  }

  auto listed = co_await labels::list_cached_labels(all_accounts, accounts);
  if (!listed) {
    co_return handler_support::success(json{{"labels", json::array()}, {"debugError", listed.error()}});
  }
  // null, not an empty array, tells the caller that no refresh failed.
  json errors_value = fetch_errors.empty() ? json(nullptr) : json(fetch_errors);
  co_return handler_support::success(json{{"labels", std::move(*listed)}, {"debugFetchErrors", std::move(errors_value)}});
}

}  // namespace pimo::mail
