#include "core/sync_gmail/support_command.h"

#include <cstdlib>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/background_sync.h"
#include "core/environment.h"
#include "core/runtime.h"
#include "core/sync_gmail/invoice_scan.h"
#include "core/sync_gmail/manifest_audit.h"
#include "core/sync_gmail/search.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using json = nlohmann::json;
using sync_types::SyncError;

namespace {

using Answer = std::expected<json, SyncError>;

std::optional<std::string> text_member(const json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent or null member is none; anything else must be a string.
bool optional_text_member(const json& request, const char* key, std::optional<std::string>& out) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <class T>
bool integer_member(const json& request, const char* key, T& out) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (!it->is_number_unsigned()) return false;
  }
  out = it->get<T>();
  return true;
}

std::chrono::milliseconds search_deadline() {
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
  if (const char* value = std::getenv("PIMO_TEST_GMAIL_SEARCH_DEADLINE_MS")) {
    return std::chrono::milliseconds(std::strtoll(value, nullptr, 10));
  }
#endif
  return kRemoteSearchDeadline;
}

json optional_json(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

std::string audit_salt() {
  std::array<std::uint8_t, 32> bytes{};
  if (!environment::process_default()->fill_secure(bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

// The operation as a body to run; none when the request does not fit.
std::optional<std::function<asio::awaitable<Answer>()>> plan(std::string_view operation, const json& request,
                                                             const std::string& account_id, std::string& usage_error) {
  if (operation == "search") {
    std::optional<std::string> page_token;
    std::uint64_t limit = 0;
    auto query = text_member(request, "query");
    if (!query || !optional_text_member(request, "pageToken", page_token) || !integer_member(request, "limit", limit)) {
      usage_error = R"(search needs {"accountId","query","pageToken","limit"})";
      return std::nullopt;
    }
    return [account_id, query = *query, page_token, limit]() -> asio::awaitable<Answer> {
      auto page = co_await search_remote(account_id, query, page_token, limit, search_deadline());
      if (!page) co_return std::unexpected(std::move(page.error()));
      co_return json{{"messageIds", page->message_ids},
                     {"nextPageToken", optional_json(page->next_page_token)},
                     {"resultSizeEstimate", page->result_size_estimate}};
    };
  }
  if (operation == "invoiceScan") {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<std::string> page_token;
    std::uint64_t limit = 0;
    if (!integer_member(request, "windowStartMs", start) || !integer_member(request, "windowEndMs", end) ||
        !optional_text_member(request, "pageToken", page_token) || !integer_member(request, "limit", limit)) {
      usage_error = R"(invoiceScan needs {"accountId","windowStartMs","windowEndMs","pageToken","limit"})";
      return std::nullopt;
    }
    return [account_id, start, end, page_token, limit]() -> asio::awaitable<Answer> {
      auto page = co_await scan_invoice_candidates_page(account_id, start, end, page_token, limit);
      if (!page) co_return std::unexpected(std::move(page.error()));
      co_return json{{"failedCount", page->failed_count},
                     {"fetchedMessageIds", page->fetched_message_ids},
                     {"listedCount", page->listed_count},
                     {"nextPageToken", optional_json(page->next_page_token)}};
    };
  }
  if (operation == "audit") {
    std::uint64_t max_messages = 0;
    std::uint64_t sample_limit = 0;
    if (!integer_member(request, "maxMessages", max_messages) || !integer_member(request, "sampleLimit", sample_limit)) {
      usage_error = R"(audit needs {"accountId","maxMessages","sampleLimit"})";
      return std::nullopt;
    }
    return [account_id, max_messages, sample_limit]() -> asio::awaitable<Answer> {
      auto compared = co_await collect_stable_remote_gmail_manifest(account_id, audit_salt(), max_messages, sample_limit);
      if (!compared) co_return std::unexpected(std::move(compared.error()));
      co_return sync_manifest::comparison_json(*compared);
    };
  }
  usage_error = "unknown gmail-probe operation";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_gmail_probe(std::string_view operation, std::string_view request_json,
                                           std::string& usage_error) {
  auto request = json::parse(request_json, nullptr, false);
  if (!request.is_object()) {
    usage_error = "the request is not a JSON object";
    return std::nullopt;
  }
  auto account_id = text_member(request, "accountId");
  if (!account_id) {
    usage_error = R"(the request needs {"accountId": text})";
    return std::nullopt;
  }
  auto body = plan(operation, request, *account_id, usage_error);
  if (!body) return std::nullopt;

  auto pause = background_sync::pause_worker(*account_id, false);
  std::function<asio::awaitable<background_sync::AccountSyncLock::Permit>()> take = [id = *account_id] {
    return background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock(id));
  };
  auto permit = runtime::run_blocking_future<background_sync::AccountSyncLock::Permit>(take);
  auto answer = runtime::run_blocking_future<Answer>(*body);
  permit.release();
  // The tool's process ends after this answer: starting the account's
  // receive worker now would only race the core's end with its requests.
  pause.end_without_restart();
  json out;
  if (answer) {
    out = {{"data", std::move(*answer)}, {"ok", true}};
  } else {
    out = {{"error", {{"kind", answer.error().failure_kind()}, {"message", answer.error().debug_message()}}},
           {"ok", false}};
  }
  return out.dump();
}

}  // namespace pimo::sync_gmail
