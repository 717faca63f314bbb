#include "core/db_list_changes.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "core/db.h"
#include "core/text.h"

// The pre-update hook is built into the system SQLite, whose header declares
// it only under a switch that the rest of the core does not need.
extern "C" {
void* sqlite3_preupdate_hook(sqlite3* db,
                             void (*callback)(void*, sqlite3*, int, const char*, const char*, sqlite3_int64,
                                              sqlite3_int64),
                             void* arg);
int sqlite3_preupdate_old(sqlite3* db, int column, sqlite3_value** value);
int sqlite3_preupdate_new(sqlite3* db, int column, sqlite3_value** value);
int sqlite3_preupdate_count(sqlite3* db);
}

namespace pimo::db {

namespace {

// Past this many changed threads in one transaction, every list moves
// instead of each thread's folders being read.
constexpr std::size_t kThreadsLookedUp = 200;

struct Generations {
  std::mutex mutex;
  std::uint64_t all = 1;
  std::unordered_map<std::string, std::uint64_t> topics;
};

Generations& generations() {
  static Generations g;
  return g;
}

std::atomic<std::int64_t> g_list_commits_unsettled{0};

std::string value_text(sqlite3_value* value) {
  if (value == nullptr) return {};
  const auto* text = sqlite3_value_text(value);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value)))
              : std::string();
}

// The column `index` of the row before (old) or after the change.
std::string column(sqlite3* db, bool old_row, int index) {
  sqlite3_value* value = nullptr;
  const int rc = old_row ? sqlite3_preupdate_old(db, index, &value) : sqlite3_preupdate_new(db, index, &value);
  return rc == SQLITE_OK ? value_text(value) : std::string();
}

// The folder keys a message row counts in: its folder, each of its labels,
// and the folder of each system label.
void insert_folder(std::string_view account, std::string_view folder_key, std::set<std::string>& out) {
  out.insert(folder_topic(folder_key));
  out.insert(account_folder_topic(account, folder_key));
}

void message_topics(std::string_view account, std::string_view folder, std::string_view label_ids,
                    std::set<std::string>& out) {
  if (!folder.empty()) insert_folder(account, folder, out);
  static constexpr std::pair<std::string_view, std::string_view> kSystem[] = {
      {"inbox", "inbox"}, {"sent", "sent"}, {"spam", "spam"}, {"draft", "drafts"}, {"trash", "trash"}};
  std::size_t start = 0;
  while (start <= label_ids.size()) {
    const std::size_t end = std::min(label_ids.find(',', start), label_ids.size());
    const std::string_view label = label_ids.substr(start, end - start);
    if (!label.empty()) {
      insert_folder(account, "label:" + std::string(label), out);
      const std::string lower = text::ascii_lower(label);
      for (const auto& [name, key] : kSystem) {
        if (lower == name) insert_folder(account, key, out);
      }
    }
    start = end + 1;
  }
}

void on_preupdate(void* arg, sqlite3* db, int op, const char* database, const char* table, sqlite3_int64,
                  sqlite3_int64) {
  static_cast<ListChangeLog*>(arg)->row_changed(db, op, database, table);
}

}  // namespace

std::string folder_topic(std::string_view folder_key) { return "folder:" + text::ascii_lower(folder_key); }

// The account id is the last part: "<topic>@" + the id, whatever it holds.
std::string account_folder_topic(std::string_view account_id, std::string_view folder_key) {
  return folder_topic(folder_key) + "@" + std::string(account_id);
}
std::string account_threads_topic(std::string_view account_id) {
  return std::string(kThreadsTopic) + "@" + std::string(account_id);
}

std::vector<std::uint64_t> list_generations(std::span<const std::string> topics) {
  auto& g = generations();
  std::lock_guard lock(g.mutex);
  std::vector<std::uint64_t> out;
  out.reserve(topics.size() + 1);
  out.push_back(g.all);
  for (const auto& topic : topics) {
    auto it = g.topics.find(topic);
    out.push_back(it == g.topics.end() ? 0 : it->second);
  }
  return out;
}

bool list_commits_unsettled() { return g_list_commits_unsettled.load() != 0; }

void move_all_lists() {
  auto& g = generations();
  std::lock_guard lock(g.mutex);
  ++g.all;
}

void install_list_change_hooks(sqlite3* db, ListChangeLog* log) {
  sqlite3_preupdate_hook(db, log ? on_preupdate : nullptr, log);
}

void ListChangeLog::row_changed(sqlite3* db, int op, const char* database, const char* table) {
  any_row_ = true;
  if (all_) return;  // every list moves already
  if (database == nullptr || table == nullptr || std::string_view(database) != "main") return;
  const std::string_view name(table);
  if (name == "mail_messages") {
    message_row(db, op);
  } else if (name == "mail_threads") {
    thread_row(db, op);
  } else if (name == "account_profile" || name == "mail_labels") {
    all_ = true;  // which accounts all inboxes show, what a label is called
  }
}

void ListChangeLog::message_row(sqlite3* db, int op) {
  const Columns& c = messages_;
  if (columns_stale_ || c.count != sqlite3_preupdate_count(db)) {
    all_ = true;
    return;
  }
  const bool has_old = op != SQLITE_INSERT;
  const bool has_new = op != SQLITE_DELETE;
  struct Row {
    std::string account, thread, folder, labels;
  };
  auto read = [&](bool old_row) {
    return Row{column(db, old_row, c.account_id), column(db, old_row, c.thread_id), column(db, old_row, c.folder),
               column(db, old_row, c.label_ids)};
  };
  const Row before = has_old ? read(true) : Row{};
  const Row after = has_new ? read(false) : Row{};
  if (has_old && has_new && before.account == after.account && before.thread == after.thread &&
      before.folder == after.folder && before.labels == after.labels) {
    return;  // nothing a list counts
  }
  topics_.insert(std::string(kMessagesTopic));
  // A thread's first or last message also decides whether its own folder
  // counts it.
  if (has_old) {
    message_topics(before.account, before.folder, before.labels, topics_);
    thread_fallback_.emplace(before.account, before.thread);
  }
  if (has_new) {
    message_topics(after.account, after.folder, after.labels, topics_);
    thread_fallback_.emplace(after.account, after.thread);
  }
  if (thread_folders_.size() + thread_fallback_.size() > kThreadsLookedUp) all_ = true;
}

void ListChangeLog::thread_row(sqlite3* db, int op) {
  const Columns& c = threads_;
  if (columns_stale_ || c.count != sqlite3_preupdate_count(db)) {
    all_ = true;
    return;
  }
  const bool has_old = op != SQLITE_INSERT;
  const bool has_new = op != SQLITE_DELETE;
  struct Row {
    std::string account, thread, folder, unread, starred;
  };
  auto read = [&](bool old_row) {
    return Row{column(db, old_row, c.account_id), column(db, old_row, c.thread_id), column(db, old_row, c.folder),
               column(db, old_row, c.unread), column(db, old_row, c.starred)};
  };
  const Row before = has_old ? read(true) : Row{};
  const Row after = has_new ? read(false) : Row{};
  if (has_old && has_new && before.account == after.account && before.thread == after.thread &&
      before.folder == after.folder && before.unread == after.unread && before.starred == after.starred) {
    return;
  }
  topics_.insert(std::string(kThreadsTopic));
  if (has_old) topics_.insert(account_threads_topic(before.account));
  if (has_new) topics_.insert(account_threads_topic(after.account));
  if (has_old && has_new && before.account == after.account && before.thread == after.thread &&
      before.folder == after.folder && before.unread == after.unread) {
    return;  // only starred, which only the starred list counts
  }
  if (has_old) {
    if (!before.folder.empty()) insert_folder(before.account, before.folder, topics_);
    thread_folders_.emplace(before.account, before.thread);
  }
  if (has_new) {
    if (!after.folder.empty()) insert_folder(after.account, after.folder, topics_);
    thread_folders_.emplace(after.account, after.thread);
  }
  if (thread_folders_.size() + thread_fallback_.size() > kThreadsLookedUp) all_ = true;
}

bool ListChangeLog::commit_begun(bool& changed_rows) {
  changed_rows = std::exchange(any_row_, false);
  if (committed_) return true;
  if (!all_ && topics_.empty() && thread_folders_.empty() && thread_fallback_.empty()) return false;
  committed_ = true;
  g_list_commits_unsettled.fetch_add(1);
  return true;
}

void ListChangeLog::rolled_back() {
  any_row_ = false;
  if (!committed_) clear();
}

void ListChangeLog::abandon() {
  if (std::exchange(committed_, false)) {
    move_all_lists();
    g_list_commits_unsettled.fetch_sub(1);
  }
  clear();
}

void ListChangeLog::clear() {
  topics_.clear();
  thread_folders_.clear();
  thread_fallback_.clear();
  all_ = false;
}

void ListChangeLog::refresh_columns(Connection& conn) {
  auto read = [&conn](const char* sql, Columns& c, bool messages) {
    c = Columns{};
    auto stmt = conn.prepare(sql);
    if (!stmt) return false;
    int count = 0;
    while (true) {
      auto row = stmt->step();
      if (!row) return false;
      if (!*row) break;
      const int cid = static_cast<int>(stmt->int64_at(0));
      const std::string name = stmt->text_at(1);
      ++count;
      if (name == "account_id") c.account_id = cid;
      if (name == "thread_id") c.thread_id = cid;
      if (name == "folder") c.folder = cid;
      if (messages && name == "label_ids") c.label_ids = cid;
      if (!messages && name == "unread") c.unread = cid;
      if (!messages && name == "starred") c.starred = cid;
    }
    const bool complete = c.account_id >= 0 && c.thread_id >= 0 && c.folder >= 0 &&
                          (messages ? c.label_ids >= 0 : c.unread >= 0 && c.starred >= 0);
    if (!complete) c = Columns{};
    if (complete) c.count = count;
    return true;
  };
  // A missing table has no layout: its rows move every list until it has one.
  const bool read_messages = read("SELECT cid, name FROM pragma_table_info('mail_messages')", messages_, true);
  const bool read_threads = read("SELECT cid, name FROM pragma_table_info('mail_threads')", threads_, false);
  columns_stale_ = !(read_messages && read_threads);
}

void ListChangeLog::settle(Connection& conn) {
  // The layout is read again after any statement that may have changed it.
  const bool had_commit = std::exchange(committed_, false);
  if (columns_stale_) refresh_columns(conn);
  if (!had_commit) return;

  if (!all_) {
    auto add_thread_folder = [&](const std::pair<std::string, std::string>& key) {
      auto own = conn.query_optional_text("SELECT folder FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2",
                                          key.first, key.second);
      if (!own) return false;
      if (*own && !(*own)->empty()) insert_folder(key.first, **own, topics_);
      return true;
    };
    for (const auto& key : thread_fallback_) {
      if (!add_thread_folder(key)) all_ = true;
    }
    for (const auto& key : thread_folders_) {
      if (!add_thread_folder(key)) all_ = true;
      auto stmt =
          conn.prepare_cached("SELECT folder, label_ids FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2");
      if (!stmt) {
        all_ = true;
        continue;
      }
      stmt->bind_all(key.first, key.second);
      while (true) {
        auto row = stmt->step();
        if (!row) {
          all_ = true;
          break;
        }
        if (!*row) break;
        message_topics(key.first, stmt->text_at(0), stmt->text_at(1), topics_);
      }
    }
  }
  {
    auto& g = generations();
    std::lock_guard lock(g.mutex);
    if (all_) ++g.all;
    for (const auto& topic : topics_) ++g.topics[topic];
  }
  clear();
  g_list_commits_unsettled.fetch_sub(1);
}

}  // namespace pimo::db
