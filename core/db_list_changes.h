// Which thread lists the rows written through a connection change, so that a
// list's totals are read again only after a write that changed what they
// count. Each list has a topic with its own generation: "folder:<key>" (the
// key in ASCII lower case, "label:<id>" for a label) for the threads of one
// folder or label and their read state, kThreadsTopic for every thread row
// (its folder, read and star state), each also per account, and
// kMessagesTopic for which folder and
// labels each message has. One more generation moves every list: a write
// whose lists cannot be told (an unknown table layout, a change to which
// accounts all inboxes show or to the labels' names, a transaction touching
// more threads than are looked up one by one), a schema change, a connection
// being opened and an online backup.
//
// A connection's log is filled from SQLite's pre-update hook (the old and
// new values of each changed row of mail_messages, mail_threads and
// account_profile and mail_labels), kept until its transaction commits or rolls back, and
// settled after the committing statement returned: the folders of the
// changed threads are then read on the same connection, and every topic
// touched moves.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo::db {

class Connection;

inline constexpr std::string_view kThreadsTopic = "threads";
inline constexpr std::string_view kMessagesTopic = "messages";
std::string folder_topic(std::string_view folder_key);
// The same topics of one account's rows alone: a list of one account
// depends on these, so that a write to another account's rows keeps it.
// Every write that moves an account's topic moves the topic of all
// accounts too.
std::string account_folder_topic(std::string_view account_id, std::string_view folder_key);
std::string account_threads_topic(std::string_view account_id);

// The generation of every list and those of `topics`, in that order.
std::vector<std::uint64_t> list_generations(std::span<const std::string> topics);
// True while a commit that moves list topics has begun and not settled.
bool list_commits_unsettled();
// Moves every list (and nothing else).
void move_all_lists();

class ListChangeLog;
// Fills `log` from the pre-update hook of `db` (none: no longer).
void install_list_change_hooks(sqlite3* db, ListChangeLog* log);

class ListChangeLog {
 public:
  // From the pre-update hook of the connection.
  void row_changed(sqlite3* db, int op, const char* database, const char* table);
  // A statement that may change a table's columns was prepared.
  void schema_may_change() { columns_stale_ = true; }
  // The transaction is about to commit: true when its lists must be moved
  // once it settled (list_commits_unsettled() holds until then).
  // `changed_rows` tells whether it changed any row of any table.
  bool commit_begun(bool& changed_rows);
  void rolled_back();
  // After the committing statement returned, outside any transaction hook.
  void settle(Connection& conn);
  // The connection closes: a commit not settled moves every list.
  void abandon();

 private:
  struct Columns {
    int count = -1;  // the table's columns, -1 until read
    int account_id = -1;
    int thread_id = -1;
    int folder = -1;
    int label_ids = -1;  // mail_messages
    int unread = -1;     // mail_threads
    int starred = -1;    // mail_threads
  };
  void refresh_columns(Connection& conn);
  void message_row(sqlite3* db, int op);
  void thread_row(sqlite3* db, int op);
  void clear();

  Columns messages_;
  Columns threads_;
  bool columns_stale_ = true;

  // The open transaction's changes.
  std::set<std::string> topics_;
  std::set<std::pair<std::string, std::string>> thread_folders_;  // threads whose every folder is touched
  std::set<std::pair<std::string, std::string>> thread_fallback_;  // threads whose own folder is touched
  bool all_ = false;
  bool any_row_ = false;  // of any table
  // Committed, not settled.
  bool committed_ = false;
};

}  // namespace pimo::db
