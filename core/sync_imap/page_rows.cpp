#include "core/sync_imap/page_rows.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/db_columns.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_persistence.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

constexpr std::string_view kReadStep = "read stored IMAP page rows: ";
// Keys per batched read: the last batch repeats its last key, so that every
// batch runs the same cached statement.
constexpr std::size_t kKeysPerRead = 256;
// Rows per multi-row insert; what is left over goes in batches of the powers
// of two below, so a page runs at most a handful of statement texts.
constexpr std::size_t kRowsPerInsert = 256;

using Bind = std::function<int(db::Statement&)>;

// Runs `head` + " IN (?, ...)" + `tail` once per batch of `keys` (after what
// `bind_fixed` binds from ?1) and hands each answered row to `each`.
template <class Key>
std::expected<void, SyncError> read_in_batches(db::Connection& conn, std::string_view head, std::string_view tail,
                                               const Bind& bind_fixed, const std::vector<Key>& keys,
                                               const std::function<bool(db::Statement&)>& each) {
  if (keys.empty()) return {};
  const std::string sql = std::string(head) + " IN " + db::row_placeholders(kKeysPerRead, 1) + std::string(tail);
  for (std::size_t start = 0; start < keys.size(); start += kKeysPerRead) {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(db_error(kReadStep, stmt.error()));
    int index = bind_fixed(*stmt);
    for (std::size_t i = 0; i < kKeysPerRead; ++i) {
      const Key& key = keys[std::min(start + i, keys.size() - 1)];
      if constexpr (std::is_same_v<Key, std::string_view>) {
        stmt->bind_text_static(index++, key);
      } else {
        stmt->bind(index++, key);
      }
    }
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(db_error(kReadStep, row.error()));
      if (!*row || !each(*stmt)) break;
    }
  }
  return {};
}

// Whether any row answers the batched read.
template <class Key>
std::expected<bool, SyncError> any_in_batches(db::Connection& conn, std::string_view head, std::string_view tail,
                                              const Bind& bind_fixed, const std::vector<Key>& keys) {
  bool found = false;
  auto read = read_in_batches<Key>(conn, head, tail, bind_fixed, keys, [&](db::Statement&) {
    found = true;
    return false;
  });
  if (!read) return std::unexpected(read.error());
  return found;
}

// The thread row the page's rows leave, folded in page order as the thread
// upsert folds them one at a time: the latest message (a later one on a
// tie) gives the display columns, the markers only rise.
struct ThreadFold {
  const ParsedRow* display = nullptr;
  bool unread = false;
  bool starred = false;
  bool has_attachment = false;
  bool newsletter = false;
  std::int64_t internal_ts = 0;
  std::string time_label;
};

// The thread's display row is its newest in the order of
// db::newest_message_first (no Date moment before any).
void fold(ThreadFold& thread, const ParsedRow& row) {
  const ParsedRow* shown = thread.display;
  if (!shown || std::tie(row.internal_ts, row.date_ts, row.message_id) >=
                    std::tie(shown->internal_ts, shown->date_ts, shown->message_id)) {
    thread.display = &row;
    thread.internal_ts = row.internal_ts;
  }
  thread.unread = thread.unread || row.unread;
  thread.starred = thread.starred || row.starred;
  thread.has_attachment = thread.has_attachment || row.has_attachment;
  thread.newsletter = thread.newsletter || row.is_newsletter;
}

// The markers of a thread: (unread, starred, attachment, internal time).
using Markers = std::array<std::int64_t, 4>;

std::optional<Markers> markers_at(const db::Statement& stmt, int first) {
  Markers out{};
  for (int i = 0; i < 4; ++i) {
    if (sqlite3_column_type(stmt.handle(), first + i) != SQLITE_INTEGER) return std::nullopt;
    out[static_cast<std::size_t>(i)] = stmt.int64_at(first + i);
  }
  return out;
}

using MarkersByThread = std::map<std::string, std::optional<Markers>, std::less<>>;

// The thread id and markers of each row the batched read answers.
std::expected<MarkersByThread, SyncError> markers_by_thread(db::Connection& conn, const Bind& account,
                                                            const std::vector<std::string_view>& thread_ids,
                                                            std::string_view head, std::string_view tail) {
  MarkersByThread out;
  auto read = read_in_batches<std::string_view>(conn, head, tail, account, thread_ids, [&](db::Statement& s) {
    out.emplace(s.text_at(0), markers_at(s, 1));
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

// Whether each thread of the page is unknown to the store (no thread row,
// no message) or has a thread row whose markers are the aggregate of its
// stored messages, which the page's rows then only raise as they would
// raise the aggregate.
std::expected<bool, SyncError> threads_settle_by_folding(db::Connection& conn, std::string_view account_id,
                                                         const std::vector<std::string_view>& thread_ids) {
  const Bind account = [&](db::Statement& s) {
    s.bind_text_static(1, account_id);
    return 2;
  };
  auto rows = markers_by_thread(conn, account, thread_ids,
                                "SELECT thread_id, unread, starred, has_attachment, internal_ts FROM mail_threads "
                                "WHERE account_id = ?1 AND thread_id",
                                "");
  if (!rows) return std::unexpected(rows.error());
  auto messages = markers_by_thread(conn, account, thread_ids,
                                    "SELECT thread_id, MAX(unread), MAX(starred), MAX(has_attachment), "
                                    "MAX(internal_ts) FROM mail_messages WHERE account_id = ?1 AND thread_id",
                                    " GROUP BY thread_id");
  if (!messages) return std::unexpected(messages.error());
  for (const auto& [thread_id, markers] : *rows) {
    auto aggregate = messages->find(thread_id);
    if (aggregate == messages->end() || !markers || markers != aggregate->second) return false;
  }
  for (const auto& [thread_id, aggregate] : *messages)
    if (!rows->contains(thread_id)) return false;
  return true;
}

// Whether the store holds nothing that writing the rows one at a time would
// read back: a row at one of their addresses or local ids, a copy they
// supersede, attachment rows, or a thread whose markers it would settle.
std::expected<bool, SyncError> rows_are_new(db::Connection& conn, std::span<const ParsedRow> rows,
                                            const std::vector<std::string_view>& thread_ids) {
  const ParsedRow& first = rows.front();
  std::set<std::string_view> local_ids;
  std::vector<std::string_view> ids;
  std::vector<std::int64_t> uids;
  std::vector<std::string_view> digests;
  std::vector<std::string_view> rfc_ids;
  for (const ParsedRow& row : rows) {
    if (row.account_id != first.account_id || row.folder != first.folder ||
        row.imap_mailbox != first.imap_mailbox || row.imap_uidvalidity != first.imap_uidvalidity)
      return false;
    if (!local_ids.insert(row.message_id).second) return false;
    ids.push_back(row.message_id);
    uids.push_back(row.imap_uid);
    if (row.imap_identity_hash) digests.push_back(*row.imap_identity_hash);
    if (!text::trim_unicode(row.rfc_message_id).empty()) rfc_ids.push_back(row.rfc_message_id);
  }
  const Bind account = [&](db::Statement& s) {
    s.bind_text_static(1, first.account_id);
    return 2;
  };
  const Bind account_folder = [&](db::Statement& s) {
    s.bind_text_static(1, first.account_id).bind_text_static(2, first.folder);
    return 3;
  };
  const Bind address = [&](db::Statement& s) {
    s.bind_text_static(1, first.account_id).bind_text_static(2, first.imap_mailbox).bind(3, first.imap_uidvalidity);
    return 4;
  };
  struct Probe {
    std::string_view head;
    const Bind* fixed;
    const std::vector<std::string_view>* text_keys;
    const std::vector<std::int64_t>* int_keys;
  };
  const Probe probes[] = {
      {"SELECT 1 FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 AND imap_uidvalidity = ?3 "
       "AND imap_uid",
       &address, nullptr, &uids},
      {"SELECT 1 FROM mail_messages WHERE account_id = ?1 AND message_id", &account, &ids, nullptr},
      {"SELECT 1 FROM mail_messages WHERE account_id = ?1 AND folder = ?2 AND imap_uid IS NULL "
       "AND imap_identity_hash",
       &account_folder, &digests, nullptr},
      {"SELECT 1 FROM mail_messages WHERE account_id = ?1 AND folder = ?2 AND imap_uid IS NULL AND rfc_message_id",
       &account_folder, &rfc_ids, nullptr},
      {"SELECT 1 FROM mail_attachments WHERE account_id = ?1 AND message_id", &account, &ids, nullptr},
  };
  for (const Probe& p : probes) {
    auto found = p.int_keys ? any_in_batches(conn, p.head, " LIMIT 1", *p.fixed, *p.int_keys)
                            : any_in_batches(conn, p.head, " LIMIT 1", *p.fixed, *p.text_keys);
    if (!found) return std::unexpected(found.error());
    if (*found) return false;
  }
  return threads_settle_by_folding(conn, first.account_id, thread_ids);
}

// Runs `head` + VALUES groups of `columns` over `count` items, `bind_item(
// statement, first parameter, item)` binding each, in batches.
std::expected<void, SyncError> insert_in_batches(db::Connection& conn, std::string_view step, std::string_view head,
                                                 std::string_view tail, std::size_t columns, std::size_t count,
                                                 const std::function<void(db::Statement&, int, std::size_t)>& bind_item) {
  std::size_t done = 0;
  for (std::size_t batch = kRowsPerInsert; batch > 0 && done < count; batch /= 2) {
    if (count - done < batch) continue;
    auto stmt = conn.prepare_cached(std::string(head) + " VALUES " + db::row_placeholders(columns, batch) +
                                    std::string(tail));
    if (!stmt) return std::unexpected(db_error(step, stmt.error()));
    while (count - done >= batch) {
      stmt->reset();
      for (std::size_t i = 0; i < batch; ++i)
        bind_item(*stmt, static_cast<int>(i * columns) + 1, done + i);
      if (auto ran = stmt->run(); !ran) return std::unexpected(db_error(step, ran.error()));
      done += batch;
    }
  }
  return {};
}

void bind_text(db::Statement& s, int index, const std::optional<std::string>& text) {
  if (text) s.bind_text_static(index, *text);
  else s.bind(index, nullptr);
}

}  // namespace

std::expected<bool, SyncError> store_new_rows_in_one_pass(db::Connection& conn, std::span<const ParsedRow> rows,
                                                          std::int64_t now_ms) {
  if (rows.empty()) return false;
  std::vector<std::string_view> thread_ids;
  std::map<std::string_view, std::size_t> thread_index;
  std::vector<ThreadFold> threads;
  for (const ParsedRow& row : rows) {
    auto [at, added] = thread_index.emplace(row.thread_id, threads.size());
    if (added) {
      thread_ids.push_back(row.thread_id);
      threads.emplace_back();
    }
    fold(threads[at->second], row);
  }
  auto fresh = rows_are_new(conn, rows, thread_ids);
  if (!fresh || !*fresh) return fresh;

  static const std::string kMessageHead =
      "INSERT INTO mail_messages (" + std::string(kMessageRowColumns) + ", delivery_addresses)";
  auto stored_messages = insert_in_batches(
      conn, "upsert message: ", kMessageHead, "", 33, rows.size(), [&](db::Statement& s, int i, std::size_t n) {
        const ParsedRow& r = rows[n];
        s.bind_text_static(i, r.account_id)
            .bind_text_static(i + 1, r.message_id)
            .bind_text_static(i + 2, r.thread_id)
            .bind_text_static(i + 3, r.folder)
            .bind_text_static(i + 4, r.imap_mailbox)
            .bind_text_static(i + 5, r.sender)
            .bind_text_static(i + 6, r.sender_email)
            .bind_text_static(i + 7, r.recipients_to)
            .bind_text_static(i + 8, r.recipients_cc)
            .bind_text_static(i + 9, r.subject)
            .bind_text_static(i + 10, r.body_text)
            .bind_text_static(i + 11, r.body_html)
            .bind_text_static(i + 12, r.snippet)
            .bind_text_static(i + 13, r.rfc_message_id)
            .bind_text_static(i + 14, r.in_reply_to)
            .bind_text_static(i + 15, r.reference_ids)
            .bind_text_static(i + 16, r.list_unsubscribe)
            .bind_text_static(i + 17, r.list_id);
        bind_text(s, i + 18, r.imap_identity_hash);
        s.bind(i + 19, r.imap_uid)
            .bind(i + 20, r.imap_uidvalidity)
            .bind(i + 21, r.unread ? 1 : 0)
            .bind(i + 22, r.starred ? 1 : 0)
            .bind(i + 23, r.has_attachment ? 1 : 0)
            .bind(i + 24, r.internal_ts)
            .bind(i + 25, r.imap_body_materialized ? 1 : 0)
            .bind(i + 26, r.imap_rfc822_size)
            .bind(i + 27, r.remote_content_auth_concern)
            .bind_text_static(i + 28, "")
            .bind_text_static(i + 29, "")
            .bind(i + 30, now_ms)
            .bind(i + 31, r.date_ts);
        // The row writer sets the delivery addresses by a later update of
        // the new row; the column is NULL without them.
        if (r.delivery_addresses.empty()) s.bind(i + 32, nullptr);
        else s.bind_text_static(i + 32, r.delivery_addresses);
      });
  if (!stored_messages) return std::unexpected(stored_messages.error());
  // Every row is new and its texts are bound as they are stored.
  std::int64_t added_bytes = 0;
  for (const ParsedRow& r : rows)
    added_bytes += db::text_length(r.subject) + db::text_length(r.body_text) + db::text_length(r.body_html) +
                   db::text_length(r.snippet);
  if (auto kept = db::add_storage_bytes(conn, rows.front().account_id, added_bytes); !kept)
    return std::unexpected(db_error("keep IMAP stored size: ", kept.error()));

  for (ThreadFold& t : threads) t.time_label = std::to_string(t.display->internal_ts);
  // The thread upsert of the row writer over one VALUES group per thread,
  // after the message rows, which it reads to order messages of one time.
  const std::string_view upsert = db::thread_projection_upsert();
  const std::string_view thread_head = upsert.substr(0, upsert.find(" VALUES ("));
  const std::string_view thread_tail = upsert.substr(upsert.find(" ON CONFLICT"));
  auto stored_threads = insert_in_batches(
      conn, "upsert thread: ", thread_head, thread_tail, 16, threads.size(),
      [&](db::Statement& s, int i, std::size_t n) {
        const ThreadFold& t = threads[n];
        const ParsedRow& r = *t.display;
        s.bind_text_static(i, r.account_id)
            .bind_text_static(i + 1, r.folder)
            .bind_text_static(i + 2, r.thread_id)
            .bind_text_static(i + 3, r.message_id)
            .bind_text_static(i + 4, r.sender)
            .bind_text_static(i + 5, r.sender_email)
            .bind_text_static(i + 6, r.subject)
            .bind_text_static(i + 7, r.snippet)
            .bind_text_static(i + 8, t.time_label)
            .bind(i + 9, t.unread ? 1 : 0)
            .bind(i + 10, t.starred ? 1 : 0)
            .bind(i + 11, t.has_attachment ? 1 : 0)
            .bind_text_static(i + 12, "")
            .bind(i + 13, t.internal_ts)
            .bind(i + 14, now_ms)
            .bind(i + 15, t.newsletter ? 1 : 0);
      });
  if (!stored_threads) return std::unexpected(stored_threads.error());

  struct Attachment {
    const ParsedRow* row;
    const imap_client::FetchedAttachmentMetadata* part;
    std::string id;
  };
  std::vector<Attachment> attachments;
  for (const ParsedRow& row : rows)
    for (std::size_t i = 0; i < row.attachments.size(); ++i)
      attachments.push_back({&row, &row.attachments[i], row.message_id + "_att_" + std::to_string(i)});
  auto stored_attachments = insert_in_batches(
      conn, "insert mail_attachments: ",
      "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
      "size_bytes, gmail_attachment_id, imap_body_section, content_transfer_encoding)",
      "", 10, attachments.size(), [&](db::Statement& s, int i, std::size_t n) {
        const Attachment& a = attachments[n];
        s.bind_text_static(i, a.id)
            .bind_text_static(i + 1, a.row->message_id)
            .bind_text_static(i + 2, a.row->thread_id)
            .bind_text_static(i + 3, a.row->account_id)
            .bind_text_static(i + 4, a.part->filename)
            .bind_text_static(i + 5, a.part->mime_type)
            .bind(i + 6, a.part->size_bytes)
            .bind(i + 7, nullptr)
            .bind_text_static(i + 8, a.part->section)
            .bind_text_static(i + 9, a.part->transfer_encoding);
      });
  if (!stored_attachments) return std::unexpected(stored_attachments.error());
  return true;
}

}  // namespace pimo::sync_imap
