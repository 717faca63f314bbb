#include "core/sync_gmail/upsert.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "core/db_columns.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/text.h"

namespace pimo::sync_gmail {

using metadata::GmailMetadataMessage;
using metadata::MetadataHeader;
using metadata::MetadataPayload;
using sync_types::SyncError;

namespace {

bool is_unicode_space(char32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Trims Unicode white space (ASCII and the two- and three-byte forms).
std::string_view trim_unicode(std::string_view s) {
  auto leading = [](std::string_view t) -> std::size_t {
    const auto b = static_cast<unsigned char>(t[0]);
    if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
    if (b == 0xC2 && t.size() >= 2) {
      const auto c = static_cast<unsigned char>(t[1]);
      return (c == 0x85 || c == 0xA0) ? 2 : 0;
    }
    if ((b == 0xE1 || b == 0xE2 || b == 0xE3) && t.size() >= 3) {
      const char32_t cp = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(t[1]) & 0x3F) << 6) |
                          (static_cast<unsigned char>(t[2]) & 0x3F);
      return is_unicode_space(cp) ? 3 : 0;
    }
    return 0;
  };
  while (!s.empty()) {
    const std::size_t n = leading(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (!is_unicode_space(b)) break;
      s.remove_suffix(1);
      continue;
    }
    if (s.size() >= 2 && leading(s.substr(s.size() - 2)) == 2) {
      s.remove_suffix(2);
      continue;
    }
    if (s.size() >= 3 && leading(s.substr(s.size() - 3)) == 3) {
      s.remove_suffix(3);
      continue;
    }
    break;
  }
  return s;
}

std::string header_value(const std::optional<MetadataPayload>& payload, std::string_view name) {
  if (!payload || !payload->headers) return {};
  for (const auto& h : *payload->headers) {
    if (text::ascii_iequals(h.name, name)) return h.value;
  }
  return {};
}

bool has_label(const std::optional<std::vector<std::string>>& labels, std::string_view label) {
  if (!labels) return false;
  for (const auto& l : *labels) {
    if (l == label) return true;
  }
  return false;
}

std::int64_t parse_internal_ts(const std::optional<std::string>& text) {
  return read_gmail_internal_date(text).value_or(0);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool header_has_failure(std::string_view value) {
  // Comments out, each parenthesis a space.
  std::string plain;
  plain.reserve(value.size());
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth > 0 && c == '\\') {
      ++i;
      continue;
    }
    if (c == '(') {
      ++depth;
      plain.push_back(' ');
    } else if (c == ')') {
      if (depth > 0) --depth;
      plain.push_back(' ');
    } else if (depth == 0) {
      plain.push_back(c);
    }
  }
  std::string_view rest = plain;
  while (true) {
    const auto semi = rest.find(';');
    std::string_view piece = trim_unicode(rest.substr(0, semi));
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string method = lower_ascii(trim_unicode(piece.substr(0, eq)));
      if (auto slash = method.find('/'); slash != std::string::npos) method.resize(slash);
      std::string_view after = piece.substr(eq + 1);
      while (!after.empty() && (after.front() == ' ' || (after.front() >= 0x09 && after.front() <= 0x0D))) {
        after.remove_prefix(1);
      }
      std::size_t n = 0;
      while (n < after.size() && !(after[n] == ' ' || (after[n] >= 0x09 && after[n] <= 0x0D))) ++n;
      const std::string result = lower_ascii(after.substr(0, n));
      if ((method == "spf" || method == "dkim" || method == "dmarc") &&
          (result == "fail" || result == "softfail" || result == "temperror" || result == "permerror")) {
        return true;
      }
    }
    if (semi == std::string_view::npos) break;
    rest = rest.substr(semi + 1);
  }
  return false;
}

// One message row; body columns, IMAP location and a known concern stay.
// It answers the row's stored size after the write.
constexpr std::string_view kMessageUpsertWithoutAnswer =
    "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, recipients_to, "
    "recipients_cc, subject, body_text, body_html, snippet, gmail_message_id, rfc_message_id, in_reply_to, "
    "reference_ids, label_ids, unread, starred, has_attachment, internal_ts, updated_at_ms, list_unsubscribe, "
    "list_id, imap_mailbox, imap_uid, imap_uidvalidity, remote_content_auth_concern) "
    "VALUES (?2, ?3, ?1, ?4, ?5, ?6, ?7, ?8, ?9, '', '', ?10, ?2, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20, ?21, NULL, NULL, NULL, ?22) "
    "ON CONFLICT(account_id, message_id) DO UPDATE SET "
    "thread_id = excluded.thread_id, folder = excluded.folder, sender = excluded.sender, "
    "sender_email = excluded.sender_email, recipients_to = excluded.recipients_to, "
    "recipients_cc = excluded.recipients_cc, subject = excluded.subject, snippet = excluded.snippet, "
    "gmail_message_id = excluded.gmail_message_id, rfc_message_id = excluded.rfc_message_id, "
    "in_reply_to = excluded.in_reply_to, reference_ids = excluded.reference_ids, "
    "label_ids = excluded.label_ids, unread = excluded.unread, starred = excluded.starred, "
    "has_attachment = excluded.has_attachment, internal_ts = excluded.internal_ts, "
    "updated_at_ms = excluded.updated_at_ms, list_unsubscribe = excluded.list_unsubscribe, "
    "list_id = excluded.list_id, "
    "remote_content_auth_concern = COALESCE(excluded.remote_content_auth_concern, mail_messages.remote_content_auth_concern), "
    "imap_mailbox = COALESCE(excluded.imap_mailbox, mail_messages.imap_mailbox), "
    "imap_uid = COALESCE(excluded.imap_uid, mail_messages.imap_uid), "
    "imap_uidvalidity = COALESCE(excluded.imap_uidvalidity, mail_messages.imap_uidvalidity)";

// A stored row whose every column the upsert writes already holds the
// incoming value gets only its update time, with the same answer: the row,
// its trigger's outbox entry and the stored size end as the upsert leaves
// them, while the indexes over the unchanged columns are left alone (the
// upsert rewrites every index of the table). It changes nothing when the
// row is absent or any value differs; the upsert then runs. Each column
// compares under its affinity as the upsert would store the value, and a
// known concern stays when none is reported.
constexpr std::string_view kMessageUnchangedTouch =
    "UPDATE mail_messages SET updated_at_ms = ?19 WHERE account_id = ?1 AND message_id = ?2 "
    "AND thread_id IS ?3 AND folder IS ?4 AND sender IS ?5 AND sender_email IS ?6 AND recipients_to IS ?7 "
    "AND recipients_cc IS ?8 AND subject IS ?9 AND snippet IS ?10 AND gmail_message_id IS ?2 "
    "AND rfc_message_id IS ?11 AND in_reply_to IS ?12 AND reference_ids IS ?13 AND label_ids IS ?14 "
    "AND unread IS ?15 AND starred IS ?16 AND has_attachment IS ?17 AND internal_ts IS ?18 "
    "AND list_unsubscribe IS ?20 AND list_id IS ?21 "
    "AND remote_content_auth_concern IS COALESCE(?22, remote_content_auth_concern)";

const std::string& message_touch_sql() {
  static const std::string sql = std::string(kMessageUnchangedTouch) + " RETURNING " + std::string(db::kMessageBytes);
  return sql;
}

const std::string& message_upsert_sql() {
  static const std::string sql = std::string(kMessageUpsertWithoutAnswer) + " RETURNING " + std::string(db::kMessageBytes);
  return sql;
}

// The flags and newest time of one thread over its stored messages, read
// in one pass over them; the row is written only when they differ from what
// it holds (the projection upsert leaves the flags risen and the newest time
// kept, so a page of unchanged messages finds them settled already).
constexpr std::string_view kThreadAggregate =
    "UPDATE mail_threads SET unread = agg.unread, starred = agg.starred, has_attachment = agg.has_attachment, "
    "internal_ts = COALESCE(agg.internal_ts, mail_threads.internal_ts) "
    "FROM (SELECT COALESCE(MAX(m.unread), 0) AS unread, COALESCE(MAX(m.starred), 0) AS starred, "
    "COALESCE(MAX(m.has_attachment), 0) AS has_attachment, MAX(m.internal_ts) AS internal_ts "
    "FROM mail_messages m WHERE m.account_id = ?1 AND m.thread_id = ?2) AS agg "
    "WHERE mail_threads.account_id = ?1 AND mail_threads.thread_id = ?2 AND ("
    "mail_threads.unread IS NOT agg.unread OR mail_threads.starred IS NOT agg.starred OR "
    "mail_threads.has_attachment IS NOT agg.has_attachment OR "
    "mail_threads.internal_ts IS NOT COALESCE(agg.internal_ts, mail_threads.internal_ts))";

// The projection upsert of core/db_thread_fts.h, writing a stored thread
// row only when a column other than its update time takes another value
// (the conflict update otherwise rewrites the row and its time-ordered
// index entries for every message of a page). The update time it would
// have raised is raised once per thread afterwards (kThreadTouch): it only
// ever rises, to the same time for every row of a page, so the row ends as
// the plain upsert leaves it.
const std::string& thread_upsert_sql() {
  static const std::string sql = [] {
    std::string guard = " WHERE ";
    for (std::string_view col : db::kThreadDisplayColumns) {
      guard += "(CASE WHEN " + std::string(db::kThreadProjectionTakesOver) + " THEN excluded." + std::string(col) +
               " ELSE mail_threads." + std::string(col) + " END) IS NOT mail_threads." + std::string(col) + " OR ";
    }
    for (std::string_view col : {"unread", "starred", "has_attachment", "internal_ts", "is_newsletter"}) {
      guard += "MAX(mail_threads." + std::string(col) + ", excluded." + std::string(col) + ") IS NOT mail_threads." +
               std::string(col) + " OR ";
    }
    guard.resize(guard.size() - 4);
    return db::thread_projection_upsert() + guard;
  }();
  return sql;
}

constexpr std::string_view kThreadTouch =
    "UPDATE mail_threads SET updated_at_ms = ?3 WHERE account_id = ?1 AND thread_id = ?2 AND updated_at_ms < ?3";

// The thread columns a page can change that feed its full-text row (the
// row also holds the body, which neither the projection upsert nor the
// aggregate writes).
constexpr std::string_view kThreadIndexedColumns =
    "SELECT sender, subject, snippet FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2";

struct IndexedColumns {
  std::optional<std::string> sender;
  std::optional<std::string> subject;
  std::optional<std::string> snippet;
  bool operator==(const IndexedColumns&) const = default;
};

IndexedColumns indexed_columns_of(const db::Statement& stmt) {
  return {stmt.optional_text_at(0), stmt.optional_text_at(1), stmt.optional_text_at(2)};
}

// The full-text rows of the listed threads (?2..), in the order of their
// ids. One statement for all of them: the full-text table writes its
// pending rows out at the end of every statement that writes in a
// transaction holding it, so one statement per row would leave a segment
// per row to merge.
std::string thread_fts_insert_sql(std::size_t count) {
  return "INSERT INTO mail_threads_fts(account_id, thread_id, sender, subject, snippet, body) SELECT account_id, "
         "thread_id, sender, subject, snippet, body FROM mail_threads WHERE account_id = ?1 AND thread_id IN (" +
         db::numbered_placeholders(2, count) + ") ORDER BY thread_id";
}

SyncError db_error(std::string_view prefix, const db::DbError& e) { return SyncError::db(std::string(prefix) + e.text()); }

}  // namespace

std::string gmail_folder_for_labels(const std::optional<std::vector<std::string>>& label_ids) {
  static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
      {"INBOX", "inbox"}, {"SENT", "sent"}, {"DRAFT", "drafts"}, {"TRASH", "trash"}, {"SPAM", "spam"},
      {"STARRED", "starred"}};
  for (const auto& [label, folder] : kFolders) {
    if (has_label(label_ids, label)) return std::string(folder);
  }
  return "archive";
}

bool payload_has_attachment(const MetadataPayload& payload) {
  if (payload.filename && !payload.filename->empty()) return true;
  if (payload.parts) {
    for (const auto& part : *payload.parts) {
      if (payload_has_attachment(part)) return true;
    }
  }
  return false;
}

std::optional<std::int64_t> remote_content_auth_concern(std::span<const MetadataHeader> headers) {
  bool seen = false;
  for (const auto& h : headers) {
    if (!text::ascii_iequals(h.name, "Authentication-Results")) continue;
    seen = true;
    if (header_has_failure(h.value)) return 1;
  }
  if (!seen) return std::nullopt;
  return 0;
}

std::optional<std::int64_t> read_gmail_internal_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // The magnitude of the smallest value is one past the largest.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

GmailMessageRow derive_message_row(const GmailMetadataMessage& m) {
  GmailMessageRow row;
  row.message_id = m.id;
  row.thread_id = m.thread_id;
  row.folder = gmail_folder_for_labels(m.label_ids);
  const std::string from = header_value(m.payload, "from");
  if (auto lt = from.find('<'); lt != std::string::npos) {
    std::string_view after = std::string_view(from).substr(lt + 1);
    after = after.substr(0, after.find('<'));
    after = after.substr(0, after.find('>'));
    row.sender_email = std::string(trim_unicode(after));
    std::string_view name = trim_unicode(std::string_view(from).substr(0, lt));
    while (name.starts_with('"')) name.remove_prefix(1);
    while (name.ends_with('"')) name.remove_suffix(1);
    row.sender = std::string(name);
  } else {
    row.sender_email = std::string(trim_unicode(from));
    std::string_view name = trim_unicode(from);
    while (name.starts_with('"')) name.remove_prefix(1);
    while (name.ends_with('"')) name.remove_suffix(1);
    row.sender = std::string(name);
  }
  row.to = header_value(m.payload, "to");
  row.cc = header_value(m.payload, "cc");
  row.subject = header_value(m.payload, "subject");
  row.snippet = m.snippet.value_or("");
  row.in_reply_to = header_value(m.payload, "in-reply-to");
  row.references = header_value(m.payload, "references");
  row.rfc_message_id = header_value(m.payload, "message-id");
  if (m.label_ids) {
    for (std::size_t i = 0; i < m.label_ids->size(); ++i) {
      if (i > 0) row.label_ids.push_back(',');
      row.label_ids += (*m.label_ids)[i];
    }
  }
  row.internal_ts = parse_internal_ts(m.internal_date);
  row.time_label = row.internal_ts > 0 ? std::to_string(row.internal_ts) : "0";
  row.list_unsubscribe = header_value(m.payload, "list-unsubscribe");
  row.list_id = header_value(m.payload, "list-id");
  row.unread = has_label(m.label_ids, "UNREAD");
  row.starred = has_label(m.label_ids, "STARRED");
  row.has_attachment = m.payload && payload_has_attachment(*m.payload);
  row.is_newsletter = !row.list_unsubscribe.empty() || !row.list_id.empty();
  if (m.payload && m.payload->headers) row.auth_concern = remote_content_auth_concern(*m.payload->headers);
  return row;
}

namespace {

// The label changes of the account still on their way to Gmail (queued,
// being sent or waiting for a retry), by message and by thread, oldest
// first. A confirmed change has left the queue and a refused one is no
// longer on its way, so the server's labels decide for both.
struct PendingLabelChange {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};
struct PendingLabelChanges {
  std::map<std::string, std::vector<PendingLabelChange>, std::less<>> by_message;
  std::map<std::string, std::vector<PendingLabelChange>, std::less<>> by_thread;
};

std::vector<std::string> split_label_text(std::optional<std::string> text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::expected<PendingLabelChanges, SyncError> load_pending_label_changes(db::Connection& conn,
                                                                         std::string_view account_id) {
  PendingLabelChanges changes;
  auto stmt = conn.prepare_cached(
      "SELECT target_kind, message_id, add_label_ids, remove_label_ids FROM pending_modify_ops "
      "WHERE account_id = ?1 AND status IN ('pending', 'submitting', 'retryable') ORDER BY created_at_ms, op_id");
  if (!stmt) return std::unexpected(db_error("read queued mailbox changes: ", stmt.error()));
  stmt->bind_all(account_id);
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("read queued mailbox changes: ", row.error()));
    if (!*row) break;
    auto& target = stmt->text_at(0) == "thread" ? changes.by_thread : changes.by_message;
    target[stmt->text_at(1)].push_back(
        {split_label_text(stmt->optional_text_at(2)), split_label_text(stmt->optional_text_at(3))});
  }
  return changes;
}

// The message as the server sent it with the queued changes of it and of
// its thread laid over its labels: a page or a history record fetched
// before such a change reached Gmail does not take it back.
GmailMetadataMessage with_pending_labels(const GmailMetadataMessage& message, const PendingLabelChanges& changes) {
  GmailMetadataMessage out = message;
  std::vector<std::string> labels = message.label_ids.value_or(std::vector<std::string>{});
  auto apply = [&labels](const std::vector<PendingLabelChange>& list) {
    for (const auto& change : list) {
      for (const auto& id : change.add) {
        if (std::ranges::find(labels, id) == labels.end()) labels.push_back(id);
      }
      for (const auto& id : change.remove) std::erase(labels, id);
    }
  };
  if (auto it = changes.by_thread.find(message.thread_id); it != changes.by_thread.end()) apply(it->second);
  if (auto it = changes.by_message.find(message.id); it != changes.by_message.end()) apply(it->second);
  out.label_ids = std::move(labels);
  return out;
}

}  // namespace

std::expected<MetadataPersistOutcome, SyncError> batch_upsert_message_metadata(
    db::Connection& conn, std::string_view account_id, std::span<const GmailMetadataMessage> messages,
    std::int64_t now_ms) {
  MetadataPersistOutcome outcome;
  if (messages.empty()) return outcome;
  auto pending = load_pending_label_changes(conn, account_id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  std::vector<GmailMessageRow> rows;
  rows.reserve(messages.size());
  for (const auto& m : messages) {
    const bool changed_here = pending->by_message.contains(m.id) || pending->by_thread.contains(m.thread_id);
    rows.push_back(derive_message_row(changed_here ? with_pending_labels(m, *pending) : m));
  }

  // The row statements are prepared once per connection; only the lookup
  // of the stored rows, the one-pass full-text delete and the full-text
  // insert name the chunk's ids in their text.
  auto thread_upsert = conn.prepare_cached(thread_upsert_sql());
  if (!thread_upsert) return std::unexpected(db_error("batch upsert threads: ", thread_upsert.error()));
  auto message_upsert = conn.prepare_cached(message_upsert_sql());
  if (!message_upsert) return std::unexpected(db_error("batch upsert messages: ", message_upsert.error()));
  auto aggregate = conn.prepare_cached(kThreadAggregate);
  if (!aggregate) return std::unexpected(db_error("aggregate Gmail thread projection: ", aggregate.error()));
  auto message_touch = conn.prepare_cached(message_touch_sql());
  if (!message_touch) return std::unexpected(db_error("batch upsert messages: ", message_touch.error()));
  auto thread_touch = conn.prepare_cached(kThreadTouch);
  if (!thread_touch) return std::unexpected(db_error("batch upsert threads: ", thread_touch.error()));
  auto indexed_read = conn.prepare_cached(kThreadIndexedColumns);
  if (!indexed_read) return std::unexpected(db_error("read Gmail thread indexed columns: ", indexed_read.error()));

  std::int64_t size_delta = 0;
  for (std::size_t from = 0; from < rows.size(); from += kUpsertChunkRows) {
    const std::span<const GmailMessageRow> chunk(rows.data() + from, std::min(kUpsertChunkRows, rows.size() - from));
    const std::size_t n = chunk.size();

    // 1. Which of them are stored already, and their stored size.
    std::set<std::string, std::less<>> stored;
    {
      const std::string sql =
          "SELECT message_id, " + std::string(db::kMessageBytes) +
          " FROM mail_messages WHERE account_id = ?" + std::to_string(n + 1) +
          " AND message_id IN (" + db::numbered_placeholders(1, n) + ")";
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(db_error("prepare existed batch: ", stmt.error()));
      for (std::size_t i = 0; i < n; ++i) stmt->bind(static_cast<int>(i + 1), chunk[i].message_id);
      stmt->bind(static_cast<int>(n + 1), account_id);
      while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(db_error("query existed batch: ", more.error()));
        if (!*more) break;
        stored.insert(stmt->text_at(0));
        if (auto bytes = stmt->optional_int64_at(1)) size_delta -= *bytes;
      }
    }
    // 2. Counts and notification targets.
    for (const auto& row : chunk) {
      if (stored.contains(row.message_id)) {
        ++outcome.modified;
        continue;
      }
      ++outcome.added;
      if (row.folder == "inbox") {
        ++outcome.inbox_added;
        outcome.notification_targets.push_back({row.thread_id, row.message_id, row.sender_email});
      }
    }
    // 3. The indexed columns of the chunk's threads before the writes; a
    // thread without a row is new and has no full-text row yet.
    std::set<std::string> thread_ids;
    for (const auto& row : chunk) thread_ids.insert(row.thread_id);
    std::map<std::string_view, std::optional<IndexedColumns>> indexed_before;
    for (const auto& thread_id : thread_ids) {
      indexed_read->reset();
      indexed_read->bind_all(account_id, thread_id);
      auto found = indexed_read->step();
      if (!found) return std::unexpected(db_error("read Gmail thread indexed columns: ", found.error()));
      indexed_before.emplace(thread_id, *found ? std::optional(indexed_columns_of(*indexed_read)) : std::nullopt);
      indexed_read->reset();
    }
    // 4. Messages; each answers its stored size after the write (the last
    // write of an id that appears twice holds).
    std::map<std::string_view, std::optional<std::int64_t>> written_bytes;
    for (const auto& row : chunk) {
      if (stored.contains(row.message_id)) {
        message_touch->reset();
        message_touch->bind_all(account_id, row.message_id, row.thread_id, row.folder, row.sender, row.sender_email,
                                row.to, row.cc, row.subject, row.snippet, row.rfc_message_id, row.in_reply_to,
                                row.references, row.label_ids, row.unread ? 1 : 0, row.starred ? 1 : 0,
                                row.has_attachment ? 1 : 0, row.internal_ts, now_ms, row.list_unsubscribe,
                                row.list_id, row.auth_concern);
        auto touched = message_touch->step();
        if (!touched) return std::unexpected(db_error("batch upsert messages: ", touched.error()));
        if (*touched) {
          written_bytes[row.message_id] = message_touch->optional_int64_at(0);
          if (auto ran = message_touch->run(); !ran) {
            return std::unexpected(db_error("batch upsert messages: ", ran.error()));
          }
          continue;
        }
      }
      message_upsert->reset();
      message_upsert->bind_all(account_id, row.message_id, row.thread_id, row.folder, row.sender, row.sender_email,
                               row.to, row.cc, row.subject, row.snippet, row.rfc_message_id, row.in_reply_to,
                               row.references, row.label_ids, row.unread ? 1 : 0, row.starred ? 1 : 0,
                               row.has_attachment ? 1 : 0, row.internal_ts, now_ms, row.list_unsubscribe, row.list_id,
                               row.auth_concern);
      auto returned = message_upsert->step();
      if (!returned) return std::unexpected(db_error("batch upsert messages: ", returned.error()));
      written_bytes[row.message_id] = *returned ? message_upsert->optional_int64_at(0) : std::nullopt;
      if (auto ran = message_upsert->run(); !ran) {
        return std::unexpected(db_error("batch upsert messages: ", ran.error()));
      }
    }
    // Thread projections, row by row in the chunk's order, after the
    // messages: the upsert reads their rows to order messages of one time.
    for (const auto& row : chunk) {
      thread_upsert->reset();
      thread_upsert->bind_all(account_id, row.folder, row.thread_id, row.message_id, row.sender, row.sender_email,
                              row.subject, row.snippet, row.time_label, row.unread ? 1 : 0, row.starred ? 1 : 0,
                              row.has_attachment ? 1 : 0, row.internal_ts, now_ms, row.is_newsletter ? 1 : 0);
      if (auto ran = thread_upsert->run(); !ran) return std::unexpected(db_error("batch upsert threads: ", ran.error()));
    }
    for (const auto& [id, bytes] : written_bytes) size_delta += bytes.value_or(0);
    // 5-7. Thread aggregates in the order of their ids, then the full-text
    // rows of the threads that are new or whose indexed columns changed;
    // the others already hold what a rebuild would write.
    std::set<std::string> reindexed;
    std::set<std::string> stale;
    for (const auto& thread_id : thread_ids) {
      thread_touch->reset();
      thread_touch->bind_all(account_id, thread_id, now_ms);
      if (auto ran = thread_touch->run(); !ran) return std::unexpected(db_error("batch upsert threads: ", ran.error()));
      aggregate->reset();
      aggregate->bind_all(account_id, thread_id);
      if (auto ran = aggregate->run(); !ran) {
        return std::unexpected(db_error("aggregate Gmail thread projection: ", ran.error()));
      }
      indexed_read->reset();
      indexed_read->bind_all(account_id, thread_id);
      auto found = indexed_read->step();
      if (!found) return std::unexpected(db_error("read Gmail thread indexed columns: ", found.error()));
      const std::optional<IndexedColumns> after =
          *found ? std::optional(indexed_columns_of(*indexed_read)) : std::nullopt;
      indexed_read->reset();
      const std::optional<IndexedColumns>& before = indexed_before.at(thread_id);
      if (before && after && *before == *after) continue;
      reindexed.insert(thread_id);
      if (before) stale.insert(thread_id);
    }
    if (!stale.empty()) {
      auto by_phrase = db::delete_thread_fts_rows_by_phrase(conn, account_id, stale);
      if (!by_phrase) return std::unexpected(db_error("batch fts delete: ", by_phrase.error()));
      if (!*by_phrase) {
        // One pass over the table for all of them.
        auto stmt = conn.prepare("DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id IN (" +
                                 db::numbered_placeholders(2, stale.size()) + ")");
        if (!stmt) return std::unexpected(db_error("batch fts delete: ", stmt.error()));
        stmt->bind(1, account_id);
        int i = 2;
        for (const auto& thread_id : stale) stmt->bind(i++, thread_id);
        if (auto ran = stmt->run(); !ran) return std::unexpected(db_error("batch fts delete: ", ran.error()));
      }
    }
    if (!reindexed.empty()) {
      auto stmt = conn.prepare(thread_fts_insert_sql(reindexed.size()));
      if (!stmt) return std::unexpected(db_error("batch fts insert: ", stmt.error()));
      stmt->bind(1, account_id);
      int i = 2;
      for (const auto& thread_id : reindexed) stmt->bind(i++, thread_id);
      if (auto ran = stmt->run(); !ran) return std::unexpected(db_error("batch fts insert: ", ran.error()));
    }
  }
  if (auto kept = db::add_storage_bytes(conn, account_id, size_delta); !kept) {
    return std::unexpected(db_error("keep stored size: ", kept.error()));
  }
  return outcome;
}

}  // namespace pimo::sync_gmail
