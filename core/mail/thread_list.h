// "mail.listThreads": one page of a folder's threads for one account or for
// all inboxes, answered from the local store with keyset cursors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/mail/thread_list_cursor.h"

namespace pimo::mail {

// Binds the values to ?1, ?2, ... in order.
void bind_values(db::Statement& stmt, const std::vector<SqlValue>& values);

// The condition that a thread row under `alias` belongs to the folder bound
// at `placeholder` ("?2"): a message of the thread in that folder (or with
// the folder's Gmail system label), or, for a thread without messages, its
// own folder.
std::string folder_membership_sql(std::string_view alias, std::string_view placeholder, std::string_view folder_key);

// The first `columns` integer columns of a count statement's one row through
// the list count cache: the statement runs again only once a write changed
// one of the lists `topics` (core/db_list_changes.h) it counts. None when it
// fails.
std::optional<std::vector<std::int64_t>> cached_count_row(db::Connection& conn, const std::string& sql,
                                                          const std::vector<SqlValue>& values, int columns,
                                                          std::span<const std::string> topics);

struct FolderCountsPair {
  std::int64_t unread = 0;
  std::int64_t total = 0;
};
// Unread and total threads of the folder in one account, or (none) in every
// account shown in all inboxes. A failed statement counts 0. Answered from
// the list count cache while no write changed the folder's threads.
FolderCountsPair inbox_counts_from_cache(db::Connection& conn, const std::optional<std::string>& account_id,
                                         std::string_view folder_key);

enum class ThreadListFilter { Unread, Starred };

struct ThreadListPage {
  std::vector<nlohmann::json> items;
  std::int64_t unread_count = 0;
  std::int64_t total_count = 0;
  bool has_more = false;
  std::optional<ThreadListKeysetCursor> cursor;
};

// The page query. `account_id` none lists all inboxes.
std::expected<ThreadListPage, std::string> load_thread_list_page(db::Connection& conn, std::string_view folder_key,
                                                                 const std::optional<std::string>& account_id,
                                                                 const ThreadListPagePosition& position,
                                                                 std::optional<ThreadListFilter> filter,
                                                                 std::int64_t limit);

// The handler of "mail.listThreads": always a data object; failures are
// answered with an empty page and "debugError".
boost::asio::awaitable<nlohmann::json> list_threads(nlohmann::json request);

}  // namespace pimo::mail
