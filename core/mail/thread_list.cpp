#include "core/mail/thread_list.h"

#include <variant>

#include "core/background_sync.h"
#include "core/db_count_cache.h"
#include "core/db_list_changes.h"
#include "core/db_spawn.h"
#include "core/db_thread_fts.h"
#include "core/handler_support.h"
#include "core/mail/neighbours.h"
#include "core/mail/thread_item.h"
#include "core/mail_folder_key.h"
#include "core/provider/provider_kind.h"
#include "core/text.h"

namespace pimo::mail {

namespace {

constexpr std::string_view kShownInAllInboxes =
    "COALESCE((SELECT p.show_in_all_inboxes FROM account_profile p WHERE p.account_id = t.account_id), 1) = 1";

constexpr std::int64_t kDefaultLimit = 20;
constexpr std::int64_t kMaxLimit = 50;

std::optional<std::string_view> system_label(std::string_view folder_key) {
  if (folder_key == "inbox") return "INBOX";
  if (folder_key == "sent") return "SENT";
  if (folder_key == "spam") return "SPAM";
  if (folder_key == "drafts") return "DRAFT";
  if (folder_key == "trash") return "TRASH";
  return std::nullopt;
}

std::string label_test_sql(std::string_view placeholder) {
  return "EXISTS (SELECT 1 FROM mail_messages m WHERE m.account_id = t.account_id AND m.thread_id = t.thread_id "
         "AND instr(',' || COALESCE(m.label_ids, '') || ',', ',' || " +
         std::string(placeholder) + " || ',') > 0)";
}

// The label test for "label:" keys, else the folder membership, with the
// value to bind at `placeholder`.
std::pair<std::string, std::string> folder_condition(std::string_view folder_key, std::string_view placeholder) {
  if (folder_key.starts_with(kLabelPrefix)) {
    return {label_test_sql(placeholder), std::string(folder_key.substr(kLabelPrefix.size()))};
  }
  return {folder_membership_sql("t", placeholder, folder_key), std::string(folder_key)};
}

// The first `columns` integer columns of a count statement's one row; none
// when it fails to prepare, bind or step.
std::optional<db::CountCache::Counts> read_count_row(db::Connection& conn, const std::string& sql,
                                                     const std::vector<SqlValue>& values, int columns) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::nullopt;
  bind_values(*stmt, values);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  db::CountCache::Counts counts;
  for (int i = 0; i < columns; ++i) counts.push_back(stmt->int64_at(i));
  return counts;
}

// COUNT(*) statement's first column over the read and star state of the
// threads of one account (or of every thread), 0 on any failure.
std::int64_t count_or_zero(db::Connection& conn, const std::string& sql, const std::vector<SqlValue>& values,
                           const std::optional<std::string>& account_id) {
  const std::string topics[] = {account_id ? db::account_threads_topic(*account_id) : std::string(db::kThreadsTopic)};
  auto counts = cached_count_row(conn, sql, values, 1, topics);
  return counts ? counts->front() : 0;
}

nlohmann::json failure_reply(std::string account_id, std::string folder, std::string message, bool with_flags) {
  nlohmann::json reply{{"accountId", std::move(account_id)},
                       {"folder", std::move(folder)},
                       {"items", nlohmann::json::array()},
                       {"nextCursor", nullptr},
                       {"resumeCursor", nullptr},
                       {"debugError", std::move(message)}};
  if (with_flags) {
    reply["hasMore"] = false;
    reply["fromCache"] = true;
  }
  return reply;
}

}  // namespace

void bind_values(db::Statement& stmt, const std::vector<SqlValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::visit([&](const auto& v) { stmt.bind(static_cast<int>(i + 1), v); }, values[i]);
  }
}

std::optional<db::CountCache::Counts> cached_count_row(db::Connection& conn, const std::string& sql,
                                                       const std::vector<SqlValue>& values, int columns,
                                                       std::span<const std::string> topics) {
  std::string key = sql;
  for (const auto& value : values) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      key += "\ni" + std::to_string(*number);
    } else {
      const auto& text = std::get<std::string>(value);
      key += "\nt" + std::to_string(text.size()) + ":" + text;
    }
  }
  auto read = [&conn, &sql, &values, columns] { return read_count_row(conn, sql, values, columns); };
  return db::list_count_cache().counts(conn, key, topics, read);
}

std::string folder_membership_sql(std::string_view alias, std::string_view placeholder, std::string_view folder_key) {
  std::string label_test;
  if (auto label = system_label(folder_key)) {
    label_test = " OR instr(',' || COALESCE(m.label_ids, '') || ',', '," + std::string(*label) + ",') > 0";
  }
  const std::string a(alias);
  const std::string p(placeholder);
  return "(EXISTS (SELECT 1 FROM mail_messages m WHERE m.account_id = " + a + ".account_id AND m.thread_id = " + a +
         ".thread_id AND (lower(m.folder) = lower(" + p + ")" + label_test + ")) OR (lower(" + a +
         ".folder) = lower(" + p + ") AND NOT EXISTS (SELECT 1 FROM mail_messages legacy WHERE legacy.account_id = " +
         a + ".account_id AND legacy.thread_id = " + a + ".thread_id)))";
}

FolderCountsPair inbox_counts_from_cache(db::Connection& conn, const std::optional<std::string>& account_id,
                                         std::string_view folder_key) {
  std::string sql =
      "SELECT CAST(COALESCE(SUM(CASE WHEN t.unread = 1 THEN 1 ELSE 0 END), 0) AS INTEGER), "
      "CAST(COUNT(*) AS INTEGER) FROM mail_threads t WHERE ";
  std::vector<SqlValue> values;
  if (account_id) {
    auto [condition, value] = folder_condition(folder_key, "?2");
    sql += "t.account_id = ?1 AND " + condition;
    values = {*account_id, std::move(value)};
  } else {
    auto [condition, value] = folder_condition(folder_key, "?1");
    sql += condition + " AND " + std::string(kShownInAllInboxes);
    values = {std::move(value)};
  }
  // One account's list counts its own rows alone.
  const std::string topics[] = {account_id ? db::account_folder_topic(*account_id, folder_key)
                                           : db::folder_topic(folder_key)};
  auto counts = cached_count_row(conn, sql, values, 2, topics);
  if (!counts) return {};
  return {(*counts)[0], (*counts)[1]};
}

namespace {

// A row of the user's own mail named by its recipients: their names (an
// address without one stands for itself), the first address as the
// avatar's.
void name_by_recipients(nlohmann::json& item, std::string_view recipients) {
  const nlohmann::json addresses = address_list_to_json(recipients);
  if (addresses.empty()) return;
  std::string names;
  for (const auto& address : addresses) {
    if (!names.empty()) names += ", ";
    names += address["name"].get<std::string>();
  }
  item["sender"] = std::move(names);
  item["senderEmail"] = addresses.front()["email"];
}

}  // namespace

std::expected<ThreadListPage, std::string> load_thread_list_page(db::Connection& conn, std::string_view folder_key,
                                                                 const std::optional<std::string>& account_id,
                                                                 const ThreadListPagePosition& position,
                                                                 std::optional<ThreadListFilter> filter,
                                                                 std::int64_t limit) {
  // The user's own mail (Sent, Drafts) is named by its recipients: those
  // of the thread's newest message in that folder, else of its newest one.
  const std::string_view own_folder =
      filter ? std::string_view() : folder_key == "sent" ? "sent" : folder_key == "drafts" ? "drafts" : "";
  std::string sql =
      "SELECT t.account_id, t.thread_id, t.sender, t.sender_email, t.subject, t.snippet, t.time_label, "
      "t.unread, t.starred, t.has_attachment, "
      "COALESCE((SELECT m.label_ids FROM mail_messages m WHERE m.account_id = t.account_id "
      "AND m.thread_id = t.thread_id ORDER BY " + db::newest_message_first("m") + " LIMIT 1), ''), "
      "t.is_newsletter, t.internal_ts, ";
  if (own_folder.empty()) {
    sql += "NULL";
  } else {
    sql += "(SELECT m.recipients_to FROM mail_messages m WHERE m.account_id = t.account_id "
           "AND m.thread_id = t.thread_id ORDER BY lower(m.folder) = '" + std::string(own_folder) +
           "' DESC, " + db::newest_message_first("m") + " LIMIT 1)";
  }
  sql += " FROM mail_threads t WHERE ";
  std::vector<SqlValue> values;
  std::string scope_condition;
  if (account_id) {
    values.emplace_back(*account_id);
    scope_condition = "t.account_id = ?" + std::to_string(values.size());
  } else {
    scope_condition = std::string(kShownInAllInboxes);
  }
  std::string filter_condition;
  if (filter) filter_condition = *filter == ThreadListFilter::Unread ? "t.unread = 1" : "t.starred = 1";
  sql += scope_condition + " AND ";
  if (filter) {
    sql += filter_condition;
  } else {
    auto [condition, value] = folder_condition(folder_key, "?" + std::to_string(values.size() + 1));
    values.emplace_back(std::move(value));
    sql += condition;
  }
  append_account_position_bound(sql, values, position, account_id);
  append_thread_list_pagination(sql, values, position, limit + 1);

  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected("Failed to prepare mail list statement: " + stmt.error().text());
  bind_values(*stmt, values);

  ThreadListPage page;
  std::vector<ThreadListRowKey> keys;
  std::int64_t rows = 0;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((rows == 0 ? "Failed to query mail-folder rows: " : "Failed to decode mail-folder row: ") +
                             more.error().text());
    }
    if (!*more) break;
    ++rows;
    auto mapped = row_to_thread_item(*stmt);
    if (!mapped) return std::unexpected("Failed to decode mail-folder row: " + mapped.error());
    if (rows > limit) {
      page.has_more = true;
      continue;
    }
    if (!own_folder.empty() && sqlite3_column_type(stmt->handle(), 13) == SQLITE_TEXT)
      name_by_recipients(mapped->item, stmt->text_at(13));
    keys.push_back({mapped->account_id, mapped->thread_id, mapped->internal_ts});
    page.items.push_back(std::move(mapped->item));
  }
  page.cursor = advance_thread_list_cursor(position, keys);

  if (filter) {
    std::string count_sql = "SELECT COUNT(*) FROM mail_threads t WHERE ";
    std::vector<SqlValue> count_values;
    if (account_id) {
      count_sql += "t.account_id = ?1";
      count_values.emplace_back(*account_id);
    } else {
      count_sql += std::string(kShownInAllInboxes);
    }
    count_sql += " AND " + filter_condition;
    page.total_count = count_or_zero(conn, count_sql, count_values, account_id);
    page.unread_count = count_or_zero(conn, count_sql + " AND t.unread = 1", count_values, account_id);
  } else {
    auto counts = inbox_counts_from_cache(conn, account_id, folder_key);
    page.unread_count = counts.unread;
    page.total_count = counts.total;
  }
  return page;
}

boost::asio::awaitable<nlohmann::json> list_threads(nlohmann::json request) {
  std::string folder = "inbox";
  if (auto raw = handler_support::read_raw_string(request, "folder")) folder = normalize_mail_folder_key(*raw);
  const auto* account_field = handler_support::field(request, "accountId");
  const bool all_accounts = account_field && account_field->is_null();
  std::string requested_account;
  if (account_field && account_field->is_string()) requested_account = account_field->get<std::string>();

  std::int64_t limit = kDefaultLimit;
  if (const auto* l = handler_support::field(request, "limit")) {
    if (l->is_number_unsigned()) {
      limit = static_cast<std::int64_t>(std::min<std::uint64_t>(l->get<std::uint64_t>(), kMaxLimit));
    } else if (l->is_number_integer() && l->get<std::int64_t>() >= 0) {
      limit = std::min<std::int64_t>(l->get<std::int64_t>(), kMaxLimit);
    }
  }

  auto position = parse_thread_list_page_position(request);
  if (!position) co_return failure_reply(requested_account, folder, std::move(position.error()), true);

  std::optional<ThreadListFilter> filter;
  if (auto f = handler_support::read_raw_string(request, "filter")) {
    const std::string lower = text::ascii_lower(*f);
    if (lower == "unread") filter = ThreadListFilter::Unread;
    if (lower == "starred") filter = ThreadListFilter::Starred;
  }

  background_sync::ensure_workers_for_known_accounts();

  std::optional<std::string> scope;
  std::string scope_name = "__all__";
  if (!all_accounts) {
    if (requested_account.empty()) {
      auto gmail = neighbours::deduped_gmail_account_ids();
      requested_account = gmail.empty() ? std::string() : gmail.front();
    }
    scope = requested_account;
    scope_name = requested_account;
  }

  auto work = [folder, scope, position = *position, filter, limit](db::Connection& conn) {
    return load_thread_list_page(conn, folder, scope, position, filter, limit);
  };
  auto page = co_await db::spawn_db(work);
  if (!page) co_return failure_reply(scope_name, folder, std::move(page.error()), false);

  bool remote_more = false;
  if (scope && !scope->empty()) {
    if (auto account = neighbours::lookup_account(*scope)) {
      if (auto kind = provider::from_wire(account->provider)) {
        if (*kind == provider::ProviderKind::Gmail) {
          remote_more = co_await neighbours::folder_has_remote_more(*scope, folder);
        } else {
          remote_more = co_await neighbours::has_more_history(*scope, folder);
        }
      }
    }
  }

  std::optional<std::string> encoded;
  if (page->cursor) {
    auto text = encode_thread_list_cursor(*page->cursor);
    if (!text) co_return failure_reply(scope_name, folder, std::move(text.error()), true);
    encoded = std::move(*text);
  }

  nlohmann::json next_cursor = nullptr;
  if (page->has_more) {
    if (encoded) next_cursor = *encoded;
  } else if (remote_more) {
    next_cursor = "__remote__:" + (encoded ? *encoded : std::string("0"));
  }

  nlohmann::json items = nlohmann::json::array();
  for (auto& item : page->items) items.push_back(std::move(item));
  co_return nlohmann::json{{"accountId", scope_name},
                           {"folder", folder},
                           {"items", std::move(items)},
                           {"nextCursor", std::move(next_cursor)},
                           {"resumeCursor", encoded ? nlohmann::json(*encoded) : nlohmann::json(nullptr)},
                           {"totalCount", page->total_count},
                           {"unreadCount", page->unread_count},
                           {"hasMore", page->has_more || remote_more},
                           {"fromCache", true}};
}

}  // namespace pimo::mail
