#include "core/sync_imap/invoice_pages.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/imap_client/invoice_candidates.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/mailbox_dates.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_persistence.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

struct RememberedMailboxes {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> by_key;
};

RememberedMailboxes& remembered() {
  static RememberedMailboxes map;
  return map;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t floor_seconds(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;
  return seconds;
}

bool holds_mailbox(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& n) { return text::ascii_iequals(n, name); });
}

template <class T>
T run_imap(std::function<asio::awaitable<T>()> body) {
  return runtime::run_blocking_future<T>(std::move(body));
}

}  // namespace

std::string invoice_mailbox_key(std::string_view account_id, std::string_view folder_key) {
  std::string key(account_id);
  key.push_back('\0');
  key += text::ascii_lower(folder_key);
  return key;
}

void remember_invoice_mailbox(std::string_view account_id, std::string_view folder_key, std::string_view mailbox) {
  auto& map = remembered();
  std::lock_guard lock(map.mutex);
  map.by_key.insert_or_assign(invoice_mailbox_key(account_id, folder_key), std::string(mailbox));
}

std::optional<std::string> remembered_invoice_mailbox(std::string_view account_id, std::string_view folder_key) {
  auto& map = remembered();
  std::lock_guard lock(map.mutex);
  auto found = map.by_key.find(invoice_mailbox_key(account_id, folder_key));
  if (found == map.by_key.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> invoice_mailbox_order(std::vector<std::string> candidates,
                                               const std::optional<std::string>& remembered) {
  if (!remembered) return candidates;
  std::erase_if(candidates, [&](const std::string& c) { return text::ascii_iequals(c, *remembered); });
  candidates.insert(candidates.begin(), *remembered);
  return candidates;
}

std::string invoice_window_criteria(std::int64_t received_after_ms, std::int64_t received_before_ms) {
  const auto since = floor_seconds(saturating_add(received_after_ms, -kDayMs));
  const auto before = floor_seconds(saturating_add(received_before_ms, kDayMs - 1));
  return "SINCE " + mailbox_dates::imap_search_date(since) + " BEFORE " + mailbox_dates::imap_search_date(before);
}

std::optional<std::uint32_t> parse_invoice_cursor(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto* end = digits.data() + digits.size();
  auto [at, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

std::expected<std::vector<std::string>, SyncError> invoice_scan_folder_keys(db::Connection& conn,
                                                                           std::string_view account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT lower(logical_folder), mailbox FROM imap_mailbox_state WHERE account_id = ?1 "
      "AND dynamic_retired_at_ms IS NULL AND (lower(logical_folder) IN ('all', 'inbox', 'archive') "
      "OR substr(lower(logical_folder), 1, 5) = 'imap:') "
      "ORDER BY CASE lower(logical_folder) WHEN 'all' THEN 0 WHEN 'inbox' THEN 1 WHEN 'archive' THEN 2 ELSE 3 END, "
      "lower(logical_folder), mailbox");
  if (!stmt) return std::unexpected(db_error("prepare invoice mailbox plan: ", stmt.error()));
  stmt->bind_all(account_id);
  std::vector<std::string> keys;
  std::vector<std::string> mailboxes;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(first ? "query invoice mailbox plan: " : "read invoice mailbox plan: ",
                                              row.error()));
    if (!*row) break;
    auto key = stmt->text_at(0);
    if (key == "all") return std::vector<std::string>{"all"};
    auto mailbox = stmt->text_at(1);
    // One key per mailbox, and each key once.
    if (holds_mailbox(mailboxes, mailbox) || std::ranges::find(keys, key) != keys.end()) continue;
    keys.push_back(std::move(key));
    mailboxes.push_back(std::move(mailbox));
  }
  if (std::ranges::find(keys, "inbox") == keys.end()) keys.insert(keys.begin(), "inbox");
  return keys;
}

std::expected<std::vector<std::string>, SyncError> invoice_scan_folder_keys(std::string_view account_id) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return invoice_scan_folder_keys(**conn, account_id);
}

std::expected<std::vector<std::string>, SyncError> resolve_invoice_candidate_ids(
    db::Connection& conn, std::string_view account_id, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& candidates) {
  std::vector<std::string> ids;
  ids.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    auto id = conn.query_optional_text(
        "SELECT message_id FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND imap_uid = ?3 "
        "AND imap_uidvalidity = ?4 ORDER BY rowid LIMIT 1",
        account_id, mailbox, candidate.uid, uidvalidity);
    const std::string step = "resolve persisted invoice candidate UID " + std::to_string(candidate.uid) + ": ";
    if (!id) return std::unexpected(db_error(step, id.error()));
    if (!*id) return std::unexpected(SyncError::db(step + "query returned no rows"));
    ids.push_back(std::move(**id));
  }
  return ids;
}

std::expected<InvoicePageResult, SyncError> scan_invoice_candidates_page(const InvoicePageRequest& request) {
  const std::string& account_id = request.account_id;
  const auto key = text::ascii_lower(text::trim_unicode(request.folder_key));
  if (key == "archive" && !mailbox_for_logical_folder(account_id, "archive")) return InvoicePageResult{};
  auto credentials = resolve_credentials(account_id);
  if (!credentials) return std::unexpected(credentials.error());
  auto kind = provider::from_wire(credentials->account.provider);
  if (!kind) return std::unexpected(SyncError::other("unsupported IMAP provider"));
  const auto criteria = invoice_window_criteria(request.received_after_ms, request.received_before_ms);
  const auto cursor = parse_invoice_cursor(request.cursor);
  const auto connection = connection_request(*credentials);

  using PageAnswer = imap_client::ImapResult<imap_client::InvoiceCandidatePage>;
  std::optional<imap_client::InvoiceCandidatePage> page;
  std::string mailbox;
  while (!page) {
    auto candidates = resolve_folder_mailboxes(account_id, *kind, key);
    if (candidates.empty()) return InvoicePageResult{};
    candidates = invoice_mailbox_order(std::move(candidates), remembered_invoice_mailbox(account_id, key));
    std::optional<SyncError> last;
    for (const auto& name : candidates) {
      imap_client::InvoiceCandidateRequest fetch{connection, name, criteria, cursor, request.page_size};
      std::function<asio::awaitable<PageAnswer>()> body = [fetch] {
        return imap_client::fetch_mailbox_invoice_candidates(fetch);
      };
      auto fetched = run_imap<PageAnswer>(std::move(body));
      if (fetched) {
        page = std::move(*fetched);
        mailbox = name;
        remember_invoice_mailbox(account_id, key, name);
        break;
      }
      last = imap_client::to_sync_error(fetched.error());
    }
    if (page) break;
    if (key != "inbox") {
      using RoleAnswer = imap_client::ImapResult<std::optional<std::string>>;
      std::function<asio::awaitable<RoleAnswer>()> lookup = [connection, key] {
        return imap_client::list_invoice_mailboxes(connection, key);
      };
      auto found = run_imap<RoleAnswer>(std::move(lookup));
      if (found && *found && !holds_mailbox(candidates, **found)) {
        // Tried first when the page runs again.
        remember_invoice_mailbox(account_id, key, **found);
        continue;
      }
    }
    if (key == "archive") return InvoicePageResult{};
    return std::unexpected(last.value_or(SyncError::other("mailbox unavailable")));
  }

  InvoicePageResult result;
  result.scanned = page->scanned;
  if (page->has_more && page->next_cursor) result.next_cursor = std::to_string(*page->next_cursor);
  std::vector<imap_client::FetchedMessage> kept;
  for (auto& candidate : page->candidates) {
    if (!candidate.internal_date)
      return std::unexpected(SyncError::parse("IMAP invoice candidate was missing INTERNALDATE; cursor withheld"));
    if (*candidate.internal_date >= request.received_after_ms && *candidate.internal_date < request.received_before_ms)
      kept.push_back(std::move(candidate));
  }
  if (kept.empty()) return result;
  if (auto stored = persist_fetched_page(account_id, key, mailbox, page->uidvalidity, kept); !stored)
    return std::unexpected(stored.error());
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  auto ids = resolve_invoice_candidate_ids(**conn, account_id, mailbox, page->uidvalidity, kept);
  if (!ids) return std::unexpected(ids.error());
  result.message_ids = std::move(*ids);
  return result;
}

}  // namespace pimo::sync_imap
