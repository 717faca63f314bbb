// The batched IMAP page writer stores exactly the rows of the reference
// writer: the statement sequence it ran one message at a time before, kept
// in this file, with the store's own thread upsert after each message row
// (it orders messages of one arrival time by their rows). One corpus (threads across pages and mailboxes,
// attachments, non-ASCII headers, a message that cannot be read and is
// recorded as a receive failure, a page synced again with other flags) goes
// through both, and the full dumps of every table they write must match,
// rowids included.
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db_thread_fts.h"
#include "core/sync_imap/first_sync_state.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/page_persistence.h"
#include "core/text.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"

namespace pimo::sync_imap::reference {

using sync_types::SyncError;

template <class... A>
inline std::expected<void, SyncError> run(db::Connection& conn, std::string_view step, std::string_view sql, A&&... args) {
  auto done = conn.execute(sql, std::forward<A>(args)...);
  if (!done) return std::unexpected(db_error(step, done.error()));
  return {};
}

// Whether mail_messages has a row WHERE `match`: the deletes of superseded
// copies run only when there is one, so the common case costs one lookup.
template <class... A>
inline std::expected<bool, SyncError> any_message(db::Connection& conn, std::string_view step, std::string_view match,
                                           A&&... args) {
  auto stmt = conn.prepare_cached("SELECT 1 FROM mail_messages WHERE " + std::string(match) + " LIMIT 1");
  if (!stmt) return std::unexpected(db_error(step, stmt.error()));
  stmt->bind_all(std::forward<A>(args)...);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error(step, row.error()));
  return *row;
}

// "?1, ?2, ..., ?n".
inline std::string placeholders(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return out;
}


inline std::expected<void, SyncError> reference_failure(db::Connection& conn, std::string_view account_id,
                                                   std::string_view mailbox, std::uint32_t uidvalidity,
                                                   std::uint32_t uid, std::string_view error_class,
                                                   std::int64_t now_ms) {
  auto prior = conn.query_optional_text(
      "SELECT attempt_count FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 "
      "AND uid = ?4",
      account_id, mailbox, uidvalidity, uid);
  if (!prior) return std::unexpected(db_error("read prior IMAP failure attempt: ", prior.error()));
  std::int64_t attempts = 0;
  if (*prior) attempts = std::stoll(**prior);
  const std::int64_t attempt = attempts == std::numeric_limits<std::int64_t>::max() ? attempts : attempts + 1;
  const auto step = retry_step(attempt, now_ms);
  auto done = conn.execute(
      "INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, attempt_count, "
      "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
      "ON CONFLICT(account_id, mailbox, uidvalidity, uid) DO UPDATE SET status = excluded.status, "
      "error_class = excluded.error_class, attempt_count = excluded.attempt_count, "
      "next_attempt_at_ms = excluded.next_attempt_at_ms, updated_at_ms = excluded.updated_at_ms",
      account_id, mailbox, uidvalidity, uid, step.status, error_class, attempt, step.next_attempt_at_ms, now_ms);
  if (!done) return std::unexpected(db_error("record IMAP MIME failure: ", done.error()));
  return {};
}

inline std::expected<bool, SyncError> reference_row(db::Connection& conn, const ParsedRow& given) {
  ParsedRow moved_copy;
  const ParsedRow* row = &given;
  // 1. A row that kept its local id across a verified relocation keeps it.
  {
    auto stmt = conn.prepare_cached(
        "SELECT COUNT(*), MIN(message_id) FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 "
        "AND imap_uidvalidity = ?3 AND imap_uid = ?4 AND COALESCE(imap_local_identity_stable, 0) = 1");
    if (!stmt) return std::unexpected(db_error("read stable IMAP local identity: ", stmt.error()));
    stmt->bind_all(row->account_id, row->imap_mailbox, row->imap_uidvalidity, row->imap_uid);
    auto step = stmt->step();
    if (!step) return std::unexpected(db_error("read stable IMAP local identity: ", step.error()));
    const auto count = *step ? stmt->int64_at(0) : 0;
    if (count >= 2) return std::unexpected(SyncError::db("multiple cache rows share one IMAP physical address"));
    if (count == 1) {
      auto stable = stmt->text_at(1);
      if (stable != row->message_id) {
        moved_copy = given;
        moved_copy.message_id = std::move(stable);
        row = &moved_copy;
      }
    }
  }
  // 2. A digest-addressed copy of the same message in the same folder.
  if (row->imap_identity_hash) {
    constexpr std::string_view kMatch =
        "account_id = ?1 AND folder = ?2 AND imap_identity_hash = ?3 AND message_id <> ?4 AND imap_uid IS NULL";
    auto found = any_message(conn, "find superseded digest-addressed IMAP message: ", kMatch, row->account_id,
                             row->folder, *row->imap_identity_hash, row->message_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      if (auto d = run(conn, "delete superseded digest-addressed IMAP attachments: ",
                       "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT message_id FROM "
                       "mail_messages WHERE " + std::string(kMatch) + ")",
                       row->account_id, row->folder, *row->imap_identity_hash, row->message_id);
          !d)
        return std::unexpected(d.error());
      auto removed = conn.execute("DELETE FROM mail_messages WHERE " + std::string(kMatch), row->account_id,
                                  row->folder, *row->imap_identity_hash, row->message_id);
      if (!removed)
        return std::unexpected(db_error("delete superseded digest-addressed IMAP message: ", removed.error()));
      if (*removed > 0) {
        if (auto d = run(conn, "delete orphaned post-MOVE FTS rows: ",
                         "DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id NOT IN "
                         "(SELECT thread_id FROM mail_messages WHERE account_id = ?1)",
                         row->account_id);
            !d)
          return std::unexpected(d.error());
        if (auto d = run(conn, "delete orphaned post-MOVE threads: ",
                         "DELETE FROM mail_threads WHERE account_id = ?1 AND thread_id NOT IN "
                         "(SELECT thread_id FROM mail_messages WHERE account_id = ?1)",
                         row->account_id);
            !d)
          return std::unexpected(d.error());
      }
    }
  }
  // 3. An older copy with the same Message-ID in the same folder.
  if (!text::trim_unicode(row->rfc_message_id).empty()) {
    constexpr std::string_view kMatch =
        "account_id = ?1 AND folder = ?2 AND rfc_message_id = ?3 AND message_id <> ?4 AND (imap_uid IS NULL OR "
        "(imap_mailbox = ?5 AND imap_uidvalidity = ?6 AND imap_uid = ?7))";
    auto found = any_message(conn, "find superseded IMAP message: ", kMatch, row->account_id, row->folder,
                             row->rfc_message_id, row->message_id, row->imap_mailbox, row->imap_uidvalidity,
                             row->imap_uid);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      if (auto d = run(conn, "delete superseded IMAP attachments: ",
                       "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT message_id FROM "
                       "mail_messages WHERE " + std::string(kMatch) + ")",
                       row->account_id, row->folder, row->rfc_message_id, row->message_id, row->imap_mailbox,
                       row->imap_uidvalidity, row->imap_uid);
          !d)
        return std::unexpected(d.error());
      if (auto d = run(conn, "delete superseded IMAP message: ",
                       "DELETE FROM mail_messages WHERE " + std::string(kMatch), row->account_id, row->folder,
                       row->rfc_message_id, row->message_id, row->imap_mailbox, row->imap_uidvalidity, row->imap_uid);
          !d)
        return std::unexpected(d.error());
    }
  }
  // 4. What the stored row already has.
  bool is_new = true;
  bool keep_existing_body = false;
  std::string snippet = row->snippet;
  bool has_attachment = row->has_attachment;
  {
    auto stmt = conn.prepare_cached(
        "SELECT COALESCE(imap_body_materialized, 1), COALESCE(snippet, ''), COALESCE(has_attachment, 0) "
        "FROM mail_messages WHERE message_id = ?1 AND account_id = ?2");
    if (!stmt) return std::unexpected(db_error("read existing IMAP body state: ", stmt.error()));
    stmt->bind_all(row->message_id, row->account_id);
    auto step = stmt->step();
    if (!step) return std::unexpected(db_error("read existing IMAP body state: ", step.error()));
    if (*step) {
      is_new = false;
      if (stmt->int64_at(0) == 1 && !row->imap_body_materialized) {
        keep_existing_body = true;
        snippet = stmt->text_at(1);
        has_attachment = stmt->int64_at(2) != 0;
      }
    }
  }
  const auto now = wall_now_ms();
  // 5. The message row.
  static const std::string kUpsertMessage =
      "INSERT INTO mail_messages (account_id, message_id, thread_id, folder, imap_mailbox, sender, sender_email, "
      "recipients_to, recipients_cc, subject, body_text, body_html, snippet, rfc_message_id, in_reply_to, "
      "reference_ids, list_unsubscribe, list_id, imap_identity_hash, imap_uid, imap_uidvalidity, unread, starred, "
      "has_attachment, internal_ts, imap_body_materialized, imap_rfc822_size, "
      "remote_content_auth_concern, gmail_message_id, label_ids, updated_at_ms, date_ts) VALUES (" + placeholders(28) +
      ", '', '', ?29, ?30)"
      " ON CONFLICT(account_id, message_id) DO UPDATE SET thread_id = excluded.thread_id, "
          "folder = excluded.folder, sender = excluded.sender, sender_email = excluded.sender_email, "
          "recipients_to = excluded.recipients_to, recipients_cc = excluded.recipients_cc, subject = excluded.subject, "
          "rfc_message_id = excluded.rfc_message_id, in_reply_to = excluded.in_reply_to, "
          "reference_ids = excluded.reference_ids, unread = excluded.unread, starred = excluded.starred, "
          "internal_ts = excluded.internal_ts, updated_at_ms = excluded.updated_at_ms, "
          "list_unsubscribe = excluded.list_unsubscribe, list_id = excluded.list_id, "
          "imap_mailbox = excluded.imap_mailbox, imap_uid = excluded.imap_uid, "
          "imap_uidvalidity = excluded.imap_uidvalidity, "
          "body_text = CASE WHEN excluded.imap_body_materialized = 1 THEN excluded.body_text ELSE mail_messages.body_text END, "
          "body_html = CASE WHEN excluded.imap_body_materialized = 1 THEN excluded.body_html ELSE mail_messages.body_html END, "
          "snippet = CASE WHEN excluded.imap_body_materialized = 1 OR COALESCE(mail_messages.imap_body_materialized, 0) = 0 "
          "THEN excluded.snippet ELSE mail_messages.snippet END, "
          "has_attachment = CASE WHEN excluded.imap_body_materialized = 1 OR COALESCE(mail_messages.imap_body_materialized, 0) = 0 "
          "THEN excluded.has_attachment ELSE mail_messages.has_attachment END, "
          "imap_identity_hash = COALESCE(excluded.imap_identity_hash, mail_messages.imap_identity_hash), "
          "imap_rfc822_size = COALESCE(excluded.imap_rfc822_size, mail_messages.imap_rfc822_size), "
          "remote_content_auth_concern = COALESCE(excluded.remote_content_auth_concern, mail_messages.remote_content_auth_concern), "
          "imap_body_materialized = MAX(COALESCE(mail_messages.imap_body_materialized, 0), excluded.imap_body_materialized), "
          "date_ts = COALESCE(excluded.date_ts, mail_messages.date_ts)";
  if (auto d = run(
          conn, "upsert message: ", kUpsertMessage,
          row->account_id, row->message_id, row->thread_id, row->folder, row->imap_mailbox, row->sender,
          row->sender_email, row->recipients_to, row->recipients_cc, row->subject, row->body_text, row->body_html,
          row->snippet, row->rfc_message_id, row->in_reply_to, row->reference_ids, row->list_unsubscribe, row->list_id,
          row->imap_identity_hash, row->imap_uid, row->imap_uidvalidity, row->unread ? 1 : 0, row->starred ? 1 : 0,
          row->has_attachment ? 1 : 0, row->internal_ts, row->imap_body_materialized ? 1 : 0,
          row->imap_rfc822_size, row->remote_content_auth_concern, now, row->date_ts);
      !d)
    return std::unexpected(d.error());
  // 6. The thread row, after the message row it reads.
  if (auto d = run(conn, "upsert thread: ",
                   db::thread_projection_upsert(),
                   row->account_id, row->folder, row->thread_id, row->message_id, row->sender, row->sender_email,
                   row->subject, snippet, std::to_string(row->internal_ts), row->unread ? 1 : 0, row->starred ? 1 : 0,
                   has_attachment ? 1 : 0, row->internal_ts, now, row->is_newsletter ? 1 : 0);
      !d)
    return std::unexpected(d.error());
  // 7.
  if (!row->delivery_addresses.empty()) {
    if (auto d = run(conn, "persist delivery addresses: ",
                     "UPDATE mail_messages SET delivery_addresses = ?3 WHERE account_id = ?1 AND message_id = ?2",
                     row->account_id, row->message_id, row->delivery_addresses);
        !d)
      return std::unexpected(d.error());
  }
  // 8. The thread's markers over all its messages, in one pass (an aggregate
  // without GROUP BY gives its row also for a thread without messages). A
  // thread row that already holds them, as the upsert above leaves a thread
  // of one message, is not written again.
  static const std::string kAggregate =
      "(SELECT COALESCE(MAX(m.unread), 0), COALESCE(MAX(m.starred), 0), COALESCE(MAX(m.has_attachment), 0), "
      "COALESCE(MAX(m.internal_ts), mail_threads.internal_ts) FROM mail_messages m "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2)";
  static const std::string kAggregateThread =
      "UPDATE mail_threads SET (unread, starred, has_attachment, internal_ts) = " + kAggregate +
      " WHERE account_id = ?1 AND thread_id = ?2 AND (unread, starred, has_attachment, internal_ts) IS NOT " +
      kAggregate;
  if (auto d = run(conn, "aggregate IMAP thread projection: ", kAggregateThread, row->account_id, row->thread_id);
      !d)
    return std::unexpected(d.error());
  // 9. Attachment rows.
  if (!keep_existing_body) {
    if (auto d = run(conn, "delete mail_attachments: ",
                     "DELETE FROM mail_attachments WHERE message_id = ?1 AND account_id = ?2", row->message_id,
                     row->account_id);
        !d)
      return std::unexpected(d.error());
    for (std::size_t i = 0; i < row->attachments.size(); ++i) {
      const auto& a = row->attachments[i];
      if (auto d = run(conn, "insert mail_attachments: ",
                       "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, "
                       "mime_type, size_bytes, gmail_attachment_id, imap_body_section, content_transfer_encoding) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9)",
                       row->message_id + "_att_" + std::to_string(i), row->message_id, row->thread_id, row->account_id,
                       a.filename, a.mime_type, a.size_bytes, a.section, a.transfer_encoding);
          !d)
        return std::unexpected(d.error());
    }
  }
  return is_new;
}

inline std::expected<PageOutcome, SyncError> reference_page(db::Connection& conn, std::string_view account_id,
                                                           std::string_view folder, std::string_view mailbox,
                                                           std::uint32_t uidvalidity,
                                                           const message_content::Projection& projection) {
  PageOutcome outcome;
  std::set<std::string> threads;
  // A stored row clears its UID's earlier receive failure; a generation with
  // no failure rows, the usual case, is asked once instead of once a row.
  bool failures_recorded = false;
  if (!projection.rows.empty()) {
    auto any = conn.query_int64(
        "SELECT EXISTS(SELECT 1 FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 "
        "AND uidvalidity = ?3)",
        account_id, mailbox, uidvalidity);
    if (!any) return std::unexpected(db_error("clear recovered IMAP page failure: ", any.error()));
    failures_recorded = *any != 0;
  }
  for (const auto& row : projection.rows) {
    auto stored = reference_row(conn, row);
    if (!stored) return std::unexpected(stored.error());
    ++(*stored ? outcome.inserted : outcome.updated);
    threads.insert(row.thread_id);
    if (!failures_recorded) continue;
    auto cleared = conn.execute(
        "DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2 AND uidvalidity = ?3 AND uid = ?4",
        account_id, mailbox, uidvalidity, row.imap_uid);
    if (!cleared) return std::unexpected(db_error("clear recovered IMAP page failure: ", cleared.error()));
  }
  const auto now = wall_now_ms();
  for (auto uid : projection.failed_uids)
    if (auto r = reference_failure(conn, account_id, mailbox, uidvalidity, uid, "mime_parse", now); !r)
      return std::unexpected(r.error());
  if (auto fts = db::refresh_thread_fts_targets(conn, account_id, threads); !fts)
    return std::unexpected(SyncError::db(fts.error()));
  auto stmt = conn.prepare_cached(
      "SELECT COUNT(*), COALESCE(SUM(status = 'blocked'), 0) FROM imap_message_failure WHERE account_id = ?1 "
      "AND mailbox = ?2 AND uidvalidity = ?3");
  if (!stmt) return std::unexpected(db_error("count incomplete IMAP page: ", stmt.error()));
  stmt->bind_all(account_id, mailbox, uidvalidity);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error("count incomplete IMAP page: ", row.error()));
  outcome.incomplete = static_cast<std::uint64_t>(stmt->int64_at(0));
  outcome.blocked = static_cast<std::uint64_t>(stmt->int64_at(1));
  return outcome;
}

}  // namespace pimo::sync_imap::reference

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;

constexpr std::int64_t kDumpNow = 1'800'000'000'000;

FetchedMessage dump_mail(std::uint32_t uid, const std::string& id, const std::string& extra = {},
                    std::int64_t age_ms = 0) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = "From: =?UTF-8?B?w4lsb2TDrWUgTcO8bGxlcg==?= <elodie@pimo.test>\r\nTo: bob@pimo.test, "
          "=?ISO-8859-1?Q?J=F6rg?= <jorg@pimo.test>\r\nSubject: =?UTF-8?Q?R=C3=A9sum=C3=A9_?= " +
          std::to_string(uid) + "\r\nMessage-ID: <" + id + ">\r\n" + extra +
          "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n";
  m.internal_date = kDumpNow - 100'000 + uid * 1'000 - age_ms;
  m.rfc822_size = 1'000 + uid;
  return m;
}

FetchedMessage dump_with_attachments(FetchedMessage m, int count) {
  m.raw = "Content-Type: multipart/mixed; boundary=b\r\n" + m.raw;
  for (int i = 0; i < count; ++i)
    m.attachments.push_back({"f" + std::to_string(i) + ".pdf", "application/pdf", std::to_string(i + 2), "base64",
                             static_cast<std::uint32_t>(4'096 + i)});
  return m;
}

// A message whose header cannot be read at all.
FetchedMessage dump_unreadable(std::uint32_t uid) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = "";
  return m;
}

struct DumpPage {
  std::string folder;
  std::string mailbox;
  std::uint32_t uidvalidity;
  std::vector<FetchedMessage> messages;
};

std::vector<DumpPage> dump_corpus() {
  auto root = dump_with_attachments(dump_mail(1, "m1@pimo.test"), 1);
  root.flagged = true;
  auto reply = dump_mail(2, "m2@pimo.test", "References: <m1@pimo.test>\r\n");
  reply.seen = true;
  auto listed = dump_mail(3, "m3@pimo.test",
                     "List-Unsubscribe: <mailto:leave@pimo.test>\r\nList-ID: <news.pimo.test>\r\n");
  listed.seen = true;
  auto answer = dump_mail(5, "m5@pimo.test",
                     "In-Reply-To: <m3@pimo.test>\r\nDelivered-To: bob@pimo.test\r\n"
                     "Authentication-Results: mx.pimo.test; dkim=fail\r\n");
  // Page two: an older reply to the first thread, a new thread with two
  // attachments, the unreadable UID now readable.
  auto late = dump_mail(6, "m6@pimo.test", "References: <m1@pimo.test> <m2@pimo.test>\r\n", 50'000);
  auto two = dump_with_attachments(dump_mail(7, "m7@pimo.test"), 2);
  auto recovered = dump_mail(4, "m4@pimo.test", "In-Reply-To: <m7@pimo.test>\r\n");
  // The first page again, other flags, and another unreadable UID.
  auto root_seen = root;
  root_seen.seen = true;
  root_seen.flagged = false;
  auto listed_flagged = listed;
  listed_flagged.flagged = true;
  listed_flagged.seen = false;
  return {
      {"inbox", "INBOX", 7, {root, reply, listed, dump_unreadable(4), answer}},
      {"inbox", "INBOX", 7, {late, two, recovered}},
      {"archive", "Archive", 3, {dump_mail(1, "m1@pimo.test"), dump_mail(2, "a2@pimo.test", "References: <m1@pimo.test>\r\n")}},
      {"inbox", "INBOX", 7, {root_seen, reply, listed_flagged, answer, dump_unreadable(9)}},
  };
}

using PageWriter = std::function<std::expected<PageOutcome, sync_types::SyncError>(
    db::Connection&, std::string_view, std::string_view, std::string_view, std::uint32_t,
    const message_content::Projection&)>;

class PageWriterDump : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kDumpNow)); });
  }

  // The corpus stored by `write`, page by page as the sync does, and the
  // dump of every table the page writer touches.
  std::string store_and_dump(const PageWriter& write, std::vector<PageOutcome>& outcomes) {
    auto db = test::database_at(db::kLatestSchemaVersion);
    for (const auto& page : dump_corpus()) {
      auto projection = message_content::project_fetched_messages("a", page.folder, page.mailbox, page.uidvalidity,
                                                                 page.messages, kDumpNow);
      auto tx = db.conn->begin(db::TxKind::Immediate);
      EXPECT_TRUE(tx);
      if (!tx) return {};
      auto outcome = write(*db.conn, "a", page.folder, page.mailbox, page.uidvalidity, projection);
      EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().debug_message());
      if (!outcome) return {};
      outcomes.push_back(*outcome);
      EXPECT_TRUE(write_imap_mailbox_state(*db.conn, "a", page.mailbox, page.folder, page.uidvalidity,
                                           page.messages.back().uid, page.messages.back().uid + 1));
      EXPECT_TRUE(tx->commit());
    }
    std::string out;
    for (const char* table : {"mail_messages", "mail_threads", "mail_threads_fts", "mail_attachments",
                              "imap_mailbox_state", "imap_message_failure"}) {
      for (const auto& row : test::query_rows(db.get(), std::string("SELECT rowid, * FROM ") + table +
                                                            " ORDER BY rowid")) {
        out += table;
        for (const auto& v : row) out += "|" + v;
        out += "\n";
      }
    }
    return out;
  }

  test::FakeEnvironment env_;
};

TEST_F(PageWriterDump, TheBatchedWriterStoresTheReferenceRows) {
  std::vector<PageOutcome> reference_outcomes;
  std::vector<PageOutcome> outcomes;
  const std::string expected = store_and_dump(reference::reference_page, reference_outcomes);
  const std::string stored = store_and_dump(store_projected_page, outcomes);
  ASSERT_FALSE(HasFailure());
  // The corpus reaches every part of the writer it is meant to.
  for (const char* part : {"mail_attachments|", "mail_threads_fts|", "imap_message_failure|", "Müller", "Résumé",
                           "Jörg", "news.pimo.test", "bob@pimo.test", "imap:3:"}) {
    EXPECT_NE(expected.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(stored, expected);
  ASSERT_EQ(outcomes.size(), reference_outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].inserted, reference_outcomes[i].inserted) << "page " << i;
    EXPECT_EQ(outcomes[i].updated, reference_outcomes[i].updated) << "page " << i;
    EXPECT_EQ(outcomes[i].incomplete, reference_outcomes[i].incomplete) << "page " << i;
    EXPECT_EQ(outcomes[i].blocked, reference_outcomes[i].blocked) << "page " << i;
  }
}

// Counts the statements of the row writer's first read of each row.
int count_row_reads(unsigned, void* reads, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql && std::string_view(sql).find("imap_local_identity_stable") != std::string_view::npos)
    ++*static_cast<int*>(reads);
  return 0;
}

// The corpus's pages of new messages (the third one's thread already
// stored) take the one pass; the first page synced again, whose rows are
// all stored, goes row by row. Either way the rows are the reference's.
TEST_F(PageWriterDump, PagesOfNewMessagesGoInOnePass) {
  std::vector<int> row_reads;
  const PageWriter counted = [&](db::Connection& conn, std::string_view account, std::string_view folder,
                                 std::string_view mailbox, std::uint32_t uidvalidity,
                                 const message_content::Projection& projection) {
    int reads = 0;
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_row_reads, &reads);
    auto outcome = store_projected_page(conn, account, folder, mailbox, uidvalidity, projection);
    sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
    row_reads.push_back(reads);
    return outcome;
  };
  std::vector<PageOutcome> reference_outcomes;
  std::vector<PageOutcome> outcomes;
  const std::string expected = store_and_dump(reference::reference_page, reference_outcomes);
  EXPECT_EQ(store_and_dump(counted, outcomes), expected);
  EXPECT_EQ(row_reads, (std::vector<int>{0, 0, 0, 4}));
}

}  // namespace
}  // namespace pimo::sync_imap
