/*
 * Runs one named support operation for one account and returns its outcome as JSON text. The
 * operation name, the account id and, for a search, the whole request are checked before the
 * worker is paused and the sync permit taken; after the operation the permit is released first and
 * the pause ended second. A pass or search that fails still yields an answer, while a request
 * refused up front yields none and sets the usage text.
 */
#include "core/sync_imap/support_command.h"

#include <functional>

#include "core/background_sync.h"
#include "core/sync_imap/history_commands.h"
#include "core/sync_imap/invoice_commands.h"
#include "core/sync_imap/search_commands.h"
#include "core/sync_imap/sync_pass.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using json = nlohmann::json;
using sync_types::SyncError;

// Has no default label, so a compiler that warns about unhandled enum values can point at a newly
// added kind. Such a kind would be reported as "Other" until it gets a case.
std::string_view sync_error_kind_name(SyncError::Kind kind) {
  switch (kind) {
    case SyncError::Kind::Network:
      return "Network";
    case SyncError::Kind::AuthDenied:
      return "AuthDenied";
    case SyncError::Kind::RateLimited:
      return "RateLimited";
    case SyncError::Kind::HistoryGone:
      return "HistoryGone";
    case SyncError::Kind::Cancelled:
      return "Cancelled";
    case SyncError::Kind::Db:
      return "Db";
    case SyncError::Kind::Parse:
      return "Parse";
    case SyncError::Kind::Other:
      break;
  }
  return "Other";
}

json summary_json(const SyncSummary& s) {
  // Started as an explicit array so that a run without targets gives [] and not null.
  json targets = json::array();
  for (const auto& t : s.notification_targets)
    targets.push_back({{"messageId", t.message_id}, {"senderEmail", t.sender_email}, {"threadId", t.thread_id}});
  return {{"added", s.added},
          {"bootstrapped", s.bootstrapped},
          {"deleted", s.deleted},
          {"fetched", s.fetched},
          {"inboxAdded", s.inbox_added},
          {"modified", s.modified},
          {"notificationInboxAdded", s.notification_inbox_added},
          {"notificationTargets", std::move(targets)},
          {"processed", s.processed},
          {"warning", s.warning ? json(*s.warning) : json(nullptr)}};
}

json error_answer(const SyncError& error) {
  return {{"error", {{"kind", sync_error_kind_name(error.kind())}, {"message", error.payload()}}}, {"ok", false}};
}

std::optional<std::string> run_support_operation(std::string_view operation, std::string_view request_json,
                                                 std::string& usage_error) {
  // Tested before the JSON is parsed: an unknown operation with a broken request reports the
  // operation.
  if (operation != "pass" && !is_history_support_operation(operation) && !is_invoice_support_operation(operation) &&
      !is_search_support_operation(operation)) {
    usage_error = "unknown sync-imap operation";
    return std::nullopt;
  }
  // With exceptions off, broken text gives a discarded value, which is not an object and so fails
  // the same test.
  auto request = json::parse(request_json, nullptr, false);
  if (!request.is_object() || !request.contains("accountId") || !request["accountId"].is_string()) {
    usage_error = "the request needs {\"accountId\": text}";
    return std::nullopt;
  }
  const std::string account_id = request["accountId"];
  std::optional<RemoteSearchRequest> search;
  // Parsed before the pause, so a malformed search does not disturb the account's worker.
  if (is_search_support_operation(operation)) {
    auto parsed = remote_search_request(request);
    if (!parsed) {
      usage_error = std::move(parsed.error());
      return std::nullopt;
    }
    search = std::move(*parsed);
  }
  auto pause = background_sync::pause_worker(account_id, false);
  std::function<asio::awaitable<background_sync::AccountSyncLock::Permit>()> take = [account_id] {
    return background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock(account_id));
  };
  auto permit = runtime::run_blocking_future<background_sync::AccountSyncLock::Permit>(take);
  json answer;
  // Without a token this pass cannot be cancelled from here. It takes the account's pass mutex
  // while the permit is already held, so the order is permit first, mutex second.
  if (operation == "pass") {
    auto result = run_locked_account_sync(account_id, std::nullopt);
    answer = result ? json{{"ok", true}, {"result", summary_json(*result)}} : error_answer(result.error());
  } else if (is_invoice_support_operation(operation)) {
    answer = run_invoice_support_operation(operation, request);
  } else if (search) {
    // `search` is set only for a search operation, so the optional itself selects this branch.
    answer = run_search_support_operation(*search);
  } else {
    // Only history operations are left, since the first check refused all other names.
    answer = run_history_support_operation(operation, request);
  }
  permit.release();
  // The tool's process ends after this answer: starting the account's
  // receive worker now would only race the core's end with its requests.
  pause.end_without_restart();
  return answer.dump();
}

}  // namespace pimo::sync_imap
