// Message bodies of an IMAP account fetched on demand through the C bridge
// against the peers' Dovecot: a custom account added with "account.add",
// messages put on the server with APPEND, their rows seeded with sqlite3 as
// metadata-only at the mailbox, UID and UIDVALIDITY the server reports.
#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/body_fetch.h"
#include "support/imap_bridge_account.h"
#include "support/imap_cli.h"

namespace pimo::sync_imap {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// seed() puts a message on the server and in the local tables, open() asks the bridge for it, and
// stored() shows what the fetch wrote to the row.
class ImapBodyBridge : public test::ImapBridgeAccountTest {
 protected:
  // uid is the one the server gave on APPEND, even when uid_column puts another into the row;
  // message_id is the local key, not the Message-ID header.
  struct Seeded {
    unsigned uid = 0;
    std::string message_id;
  };
  // APPENDs a message to INBOX and seeds its rows as sync leaves them:
  // headers and the server address, no body. `uid_column` replaces the UID;
  // `content` is the message's MIME header fields and body.
  Seeded seed(const std::string& name, std::optional<std::string> uid_column = std::nullopt,
              std::optional<std::string> content = std::nullopt) {
    // The name goes unescaped into headers, SQL literals and the "m-" and "t-" ids, so keep it a
    // plain word, used once per test.
    const std::string rfc_id = name + "@example.com";
    auto uid = peers().imap_append(user_.name, "INBOX",
                                   "Message-ID: <" + rfc_id + ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
                                   "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + name + "\r\n" +
                                   content.value_or("Content-Type: text/plain; charset=utf-8\r\n\r\nThe body of " +
                                                    name + "\r\n"));
    EXPECT_TRUE(uid);
    Seeded s{uid.value_or(0), "m-" + name};
    auto viewed = test::run_imap_cli("message", {{"connection", connection()}, {"mailbox", "INBOX"}, {"uid", s.uid}});
    const std::string identity = viewed["result"]["identity"].get<std::string>();
    const std::string thread = "t-" + name;
    // No body_text is given and imap_body_materialized is 0, so a later open has to fetch. The
    // thread snippet 'n' is filler.
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "internal_ts) VALUES ('" + account_ + "', 'inbox', '" + thread + "', '" + s.message_id + "', 'a', '" + name +
        "', 'n', 'l', 100);"
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, imap_mailbox, "
        "imap_uidvalidity, imap_uid, imap_identity_hash, rfc_message_id, imap_body_materialized) VALUES ('" +
        s.message_id + "', '" + thread + "', '" + account_ + "', 'inbox', 'INBOX', 100, 'INBOX', " +
        std::to_string(uid_validity("INBOX")) + ", " + uid_column.value_or(std::to_string(s.uid)) + ", '" + identity +
        "', '<" + rfc_id + ">', 0)");
    return s;
  }
  json open(const Seeded& s) {
    // Dropping the "m-" prefix rebuilds the thread id: "m-here" gives "t-here".
    auto reply = call("mail.getThread", {{"accountId", account_}, {"threadId", "t-" + s.message_id.substr(2)},
                                         {"messageId", s.message_id}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    auto& messages = reply["data"]["thread"]["messages"];
    EXPECT_EQ(messages.size(), 1u) << reply.dump();
    // With an empty object the caller's bodyState lookup yields null and its check fails, instead
    // of reading past an empty array.
    return messages.empty() ? json::object() : messages[0];
  }
  // Tests use the columns by index: 0 mailbox, 1 UID, 2 UIDVALIDITY, 3 materialized flag, 4 body.
  // A NULL flag reads as "0", a NULL body as the word NULL.
  std::vector<test::Row> stored(const Seeded& s) {
    return rows("SELECT imap_mailbox, imap_uid, imap_uidvalidity, COALESCE(imap_body_materialized, 0), "
                "COALESCE(body_text, 'NULL') FROM mail_messages WHERE message_id = '" + s.message_id + "'");
  }

};

TEST_F(ImapBodyBridge, MaterialisesAndFollowsAMovedMessage) {
  auto here = seed("here");
  auto message = open(here);
  EXPECT_EQ(message["bodyState"], "available");
  EXPECT_EQ(message["bodyFailureCode"], nullptr);
  auto row = stored(here);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][3], "1");
  EXPECT_NE(row[0][4].find("The body of here"), std::string::npos) << row[0][4];

  // The stored address is of an older INBOX generation (its UIDVALIDITY no
  // longer matches, so the fetch fails as a changed target) and another
  // client moved the message to Archive; the mailbox state knows both
  // mailboxes, so the one relocation search finds it there.
  auto moved = seed("moved");
  // Seeding stored the server's real value, so one less is sure to mismatch while the mailbox and
  // UID are still those of the APPEND.
  sql("UPDATE mail_messages SET imap_uidvalidity = imap_uidvalidity - 1 WHERE message_id = '" + moved.message_id + "'");
  sql("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_sync_ms) VALUES ('" +
      account_ + "', 'INBOX', 'inbox', 1, 2), ('" + account_ + "', 'Archive', 'archive', 1, 1)");
  doveadm({"move", "-u", user_.name, "Archive", "mailbox", "INBOX", "uid", std::to_string(moved.uid)});
  // Archive must list exactly one message for states[0] to be the moved one. Its UID is read anew
  // because UIDs belong to a mailbox.
  auto archive = test::run_imap_cli("manifest", {{"connection", connection()}, {"mailbox", "Archive"}, {"maxMessages", 10}});
  ASSERT_EQ(archive["result"]["states"].size(), 1u) << archive.dump();
  const std::string new_uid = std::to_string(archive["result"]["states"][0]["uid"].get<unsigned>());

  EXPECT_EQ(open(moved)["bodyState"], "available");
  row = stored(moved);
  ASSERT_EQ(row.size(), 1u);
  // Mailbox, UID and UIDVALIDITY must change together: a mix of old and new parts could point to
  // nothing or to another message.
  EXPECT_EQ(row[0][0], "Archive");
  EXPECT_EQ(row[0][1], new_uid);
  EXPECT_EQ(row[0][2], std::to_string(uid_validity("Archive")));
  EXPECT_EQ(row[0][3], "1");
  EXPECT_NE(row[0][4].find("The body of moved"), std::string::npos) << row[0][4];
}

TEST_F(ImapBodyBridge, DecodesLegacyCharsetsAndListsAttachmentsWithTheirSections) {
  // Two layers have to be undone in order, base64 to bytes and then gb2312 to UTF-8.
  auto greeting = seed("greeting", std::nullopt,
                       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=gb2312\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\nxOO6w6OsysC956Gj1eLKx9bQzsTV/c7E\r\n");
  EXPECT_EQ(open(greeting)["bodyState"], "available");
  // The decoded text also becomes the snippet of the message and of its thread, where it replaces
  // the seeded 'n'.
  EXPECT_EQ(rows("SELECT m.imap_body_materialized, m.body_text, m.snippet, t.snippet FROM mail_messages m JOIN "
                 "mail_threads t ON t.account_id = m.account_id AND t.thread_id = m.thread_id WHERE m.message_id = '" +
                 greeting.message_id + "'"),
            (std::vector<test::Row>{{"1", "你好，世界。这是中文正文", "你好，世界。这是中文正文",
                                     "你好，世界。这是中文正文"}}));

  auto invoice = seed("invoice", std::nullopt,
                      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                      "Content-Type: text/plain\r\n\r\nSee attached\r\n--b1\r\nContent-Type: application/pdf; "
                      "name=\"invoice.pdf\"\r\nContent-Disposition: attachment; filename=\"invoice.pdf\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n");
  EXPECT_EQ(open(invoice)["bodyState"], "available");
  // IMAP numbers the parts of a multipart from 1, so the text is "1" and the PDF "2". The
  // attachment id counts from 0: "m-invoice_att_0".
  EXPECT_EQ(rows("SELECT attachment_id, filename, imap_body_section, content_transfer_encoding FROM mail_attachments "
                 "WHERE message_id = '" + invoice.message_id + "'"),
            (std::vector<test::Row>{{invoice.message_id + "_att_0", "invoice.pdf", "2", "base64"}}));
  EXPECT_EQ(rows("SELECT has_attachment FROM mail_threads WHERE thread_id = 't-invoice'"),
            (std::vector<test::Row>{{"1"}}));
}

TEST_F(ImapBodyBridge, AnImpossibleStoredUidIsALocalStorageFailure) {
  // 4294967296 is 2^32, one more than a 32-bit IMAP UID can hold, yet SQLite stores it. The
  // message itself is on the server.
  auto bad = seed("bad", "4294967296");
  auto message = open(bad);
  EXPECT_EQ(message["bodyState"], "unavailable");
  EXPECT_EQ(message["bodyFailureCode"], "localStorage");
  EXPECT_EQ(message["bodyFailureRetryable"], true);
  // A failed fetch must leave the flag at 0, or the row would claim a body it never got.
  EXPECT_EQ(stored(bad)[0][3], "0");
}

TEST_F(ImapBodyBridge, ABusyAccountEndsAtTheDeadlineAndFreesTheLock) {
  mail::set_body_fetch_deadline_for_tests(300ms);
  auto busy = seed("busy");
  // The lock is looked up by account id, so this permit is the one the fetch competes for. It must
  // be held until open() returns.
  auto lock = background_sync::account_sync_lock(account_);
  auto held = background_sync::AccountSyncLock::try_acquire(lock);
  ASSERT_TRUE(held);
  auto message = open(busy);
  EXPECT_EQ(message["bodyState"], "unavailable");
  EXPECT_EQ(message["bodyFailureCode"], "serverTimeout");
  EXPECT_EQ(message["bodyFailureRetryable"], true);
  EXPECT_FALSE(background_sync::is_worker_paused(account_));
  held->release();

  // The permit taken here is a temporary that ends with the statement, so the last open() can have
  // the lock.
  EXPECT_TRUE(background_sync::AccountSyncLock::try_acquire(lock)) << "nothing kept the lock";
  mail::set_body_fetch_deadline_for_tests(std::nullopt);
  EXPECT_EQ(open(busy)["bodyState"], "available");
}

}  // namespace
}  // namespace pimo::sync_imap
