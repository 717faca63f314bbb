// The raw source export and empty Trash of an IMAP account through the C
// bridge against the peers' Dovecot: messages put on the server with APPEND,
// their rows seeded with sqlite3 at the address the server reports.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/blob_store.h"
#include "core/storage_paths.h"
#include "support/imap_bridge_account.h"
#include "support/imap_cli.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// Each test sets up two sides that have to agree: `append` puts bytes on the server and gives back
// their UID, and `message` writes the local row that points at them. A test can match the two or
// let them differ on purpose.
class ImapRawTrashBridge : public test::ImapBridgeAccountTest {
 protected:
  static std::filesystem::path blob_root() { return storage_paths::blob_root(); }

  // The line ends are already CRLF, because the export test compares size, digest and bytes with
  // this very text.
  static std::string source(const std::string& name) {
    return "Message-ID: <" + name + "@example.com>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nFrom: a@example.com\r\n"
           "To: b@example.com\r\nSubject: " + name + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe body of " +
           name + "\r\n";
  }
  // A failed APPEND is recorded but does not stop the test, and 0 comes back, which IMAP never
  // gives out as a UID.
  unsigned append(const std::string& mailbox, const std::string& text) {
    auto uid = peers().imap_append(user_.name, mailbox, text);
    EXPECT_TRUE(uid);
    return uid.value_or(0);
  }
  void thread(const std::string& id, const std::string& folder) {
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "internal_ts) VALUES ('" + account_ + "', '" + folder + "', '" + id + "', '', 'a', 's', 'n', 'l', 100)");
  }
  // A message row at `mailbox`; the IMAP columns as given (SQL values).
  void message(const std::string& id, const std::string& thread_id, const std::string& folder,
               const std::string& mailbox, const std::string& uid, const std::string& uid_validity) {
    // Mailbox, UID and UIDVALIDITY go into the statement bare, so a text mailbox brings its own
    // quotes ("'INBOX'") and NULL can be passed as it is. The other arguments are quoted here,
    // without escaping, and must hold no single quote.
    sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, imap_mailbox, "
        "imap_uid, imap_uidvalidity) VALUES ('" + id + "', '" + thread_id + "', '" + account_ + "', '" + folder +
        "', '', 100, " + mailbox + ", " + uid + ", " + uid_validity + ")");
  }
  // An INBOX message on the server with its row.
  void seed_inbox(const std::string& id, const std::string& text) {
    // The message goes to the server first, since the row needs the UID that the server assigns.
    const unsigned uid = append("INBOX", text);
    thread("t-" + id, "inbox");
    message(id, "t-" + id, "inbox", "'INBOX'", std::to_string(uid), std::to_string(uid_validity("INBOX")));
  }
  // Returns the whole reply, not just its data, so that refusals can be checked through the same
  // helper.
  json export_raw(const std::string& id) { return call("mail.exportRaw", {{"accountId", account_}, {"messageId", id}}); }

  static std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Counts what is left in the staging directory below the blob root. A directory that does not
  // exist counts as 0, so the check also holds where nothing was ever staged.
  std::size_t staging_files() {
    const auto incoming = blob_root() / ".incoming";
    if (!std::filesystem::exists(incoming)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(incoming), {}));
  }
};

TEST_F(ImapRawTrashBridge, ExportsTheServersBytesUnderASafeName) {
  const std::string text = source("raw");
  seed_inbox("m <1>/é x", text);
  // The id is sent with blanks around it while the row has none, so the export finds it only if
  // the id is trimmed.
  auto reply = export_raw("  m <1>/é x ");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const auto& data = reply["data"];
  // Each unsafe character becomes one underscore: the blank and "<" give two, then after the 1 the
  // ">", "/", "é" and blank give four. The "é" counts once although it is two bytes in UTF-8.
  EXPECT_EQ(data["filename"], "message-m__1____x.eml");
  EXPECT_EQ(data["mimeType"], "message/rfc822");
  EXPECT_EQ(data["sizeBytes"], text.size());
  const std::string digest = data["sha256"];
  EXPECT_EQ(digest, blob_store::sha256_hex(text));
  // The path is worked out from the digest in the reply alone, so a caller that has the digest can
  // find the blob.
  const auto file = blob_store::fanout_path(blob_root(), digest);
  EXPECT_EQ(file_bytes(file), text);
  // Equality, not a mere bit test: any group or other permission on the exported mail would fail
  // here.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Four members, the ones checked above, so the reply carries neither a path nor the message
  // itself.
  EXPECT_EQ(data.size(), 4u) << data.dump();
  // The source is fetched again, and is the same blob.
  EXPECT_EQ(export_raw("m <1>/é x")["data"]["sha256"], digest);
  EXPECT_EQ(staging_files(), 0u);
}

TEST_F(ImapRawTrashBridge, ExportRefusals) {
  // One real message stands behind the rows below, so each of them is refused for its own metadata
  // and not because the server has nothing at that UID.
  const unsigned uid = append("INBOX", source("refused"));
  const std::string validity = std::to_string(uid_validity("INBOX"));
  thread("t-r", "inbox");
  const std::string uid_text = std::to_string(uid);
  message("no-uid", "t-r", "inbox", "'INBOX'", "0", validity);
  message("no-validity", "t-r", "inbox", "'INBOX'", uid_text, "NULL");
  // 4294967296 is 2^32, one more than the 32 bits of an IMAP UID can hold.
  message("big-uid", "t-r", "inbox", "'INBOX'", "4294967296", validity);
  message("big-validity", "t-r", "inbox", "'INBOX'", uid_text, "-1");
  message("no-mailbox", "t-r", "inbox", "''", uid_text, validity);
  // An older generation of the mailbox: refused before any byte is kept.
  message("stale", "t-r", "inbox", "'INBOX'", uid_text, std::to_string(std::stoul(validity) - 1));
  const std::string refresh = "; refresh this mailbox and try again.";
  // The codes tell where a refusal arises: 409 for the row's own metadata, 502 for the server's
  // answer, 400 for a blank id and 404 for an id without a row. A zero or NULL number is reported
  // under both column names, one that is out of range under its own.
  struct Case {
    std::string message_id;
    std::string domain, provider;
    int code;
    std::string text;  // the debug message, or its start when it ends in "*"
  } cases[] = {
      {"no-uid", "INTERNAL", "IMAP_RAW_METADATA", 409, "Missing or invalid imap_uid or imap_uidvalidity" + refresh},
      {"no-validity", "INTERNAL", "IMAP_RAW_METADATA", 409, "Missing or invalid imap_uid or imap_uidvalidity" + refresh},
      {"big-uid", "INTERNAL", "IMAP_RAW_METADATA", 409, "Missing or invalid imap_uid" + refresh},
      {"big-validity", "INTERNAL", "IMAP_RAW_METADATA", 409, "Missing or invalid imap_uidvalidity" + refresh},
      {"no-mailbox", "INTERNAL", "IMAP_RAW_METADATA", 409, "Missing or invalid imap_mailbox" + refresh},
      {"stale", "AUTH_PROVIDER_DENIED", "IMAP_RAW_FETCH", 502, "UIDVALIDITY mismatch: server " + validity + "*"},
      {"   ", "VALIDATION_FAILED", "RAW_SOURCE_ARGS", 400, "accountId and messageId are required"},
      {"unknown", "NOT_FOUND", "MESSAGE_NOT_FOUND", 404, "message does not exist for this account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_id);
    auto reply = export_raw(c.message_id);
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], c.domain);
    EXPECT_EQ(reply["error"]["providerCode"], c.provider);
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], c.code);
    const std::string text = reply["error"].value("debugMessage", "");
    if (c.text.ends_with("*")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
  // The message id has a row here, so the blank account id alone causes the refusal.
  auto no_account = call("mail.exportRaw", {{"accountId", " "}, {"messageId", "no-uid"}});
  EXPECT_EQ(no_account["error"]["providerCode"], "RAW_SOURCE_ARGS");
  EXPECT_EQ(staging_files(), 0u);
}

TEST_F(ImapRawTrashBridge, EmptyTrashEmptiesTheServersTrashAndKeepsTheRest) {
  const std::string trash_validity = std::to_string(uid_validity("Trash"));
  const unsigned t1 = append("Trash", source("trash-1"));
  const unsigned t2 = append("Trash", source("trash-2"));
  thread("t-trash", "trash");
  message("trash-1", "t-trash", "trash", "'Trash'", std::to_string(t1), trash_validity);
  message("trash-2", "t-trash", "trash", "'Trash'", std::to_string(t2), trash_validity);
  seed_inbox("inbox-1", source("inbox-1"));
  // A thread without messages outside the Trash. It has to survive, so the cleanup may not simply
  // drop every thread that has no message rows.
  thread("t-legacy", "inbox");
  // Checked before the command, so that the 0 further down is known to be its work.
  ASSERT_EQ(message_count("Trash"), 2u);

  // No Trash recorded by sync: the usual name, which the server marks as
  // its Trash.
  auto reply = call("mail.emptyTrash", {{"accountId", account_}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // Both Trash messages belong to one thread, hence two messages but one thread. The whole object
  // is compared, so an extra member would fail too.
  EXPECT_EQ(reply["data"], (json{{"accountId", account_},
                                 {"remoteDeleted", 2},
                                 {"localMessagesDeleted", 2},
                                 {"localThreadsDeleted", 1}}));
  EXPECT_EQ(message_count("Trash"), 0u);
  EXPECT_EQ(message_count("INBOX"), 1u);
  EXPECT_EQ(rows("SELECT thread_id FROM mail_threads WHERE account_id = '" + account_ + "' ORDER BY 1"),
            (std::vector<test::Row>{{"t-inbox-1"}, {"t-legacy"}}));
  EXPECT_EQ(rows("SELECT message_id FROM mail_messages WHERE account_id = '" + account_ + "'"),
            (std::vector<test::Row>{{"inbox-1"}}));
}

TEST_F(ImapRawTrashBridge, ARecordedTrashThatIsNotTheServersIsNotEmptied) {
  // Gives the wrongly recorded mailbox something to lose.
  append("Archive", source("archived"));
  thread("t-trash", "trash");
  message("trash-1", "t-trash", "trash", "'Trash'", "1", "1");
  // This row makes Archive the account's recorded Trash, which is then used instead of the usual
  // name. The server does not mark Archive as its Trash, so the command has to stop.
  sql("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_sync_ms) VALUES ('" +
      account_ + "', 'Archive', 'trash', 1, 1)");
  auto reply = call("mail.emptyTrash", {{"accountId", account_}});
  ASSERT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(reply["error"]["providerCode"], "IMAP_TRASH_DELETE");
  EXPECT_EQ(reply["error"]["domainCode"], "INTERNAL");
  EXPECT_EQ(reply["error"]["httpOrProtoCode"], 502);
  EXPECT_EQ(reply["error"]["debugMessage"], "empty Trash target is not the server's Trash mailbox");
  // Both sides are checked: the server keeps its message, and the local Trash row stays because
  // the remote step did not succeed.
  EXPECT_EQ(message_count("Archive"), 1u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE account_id = '" + account_ + "'"), "1");
}

}  // namespace
}  // namespace pimo::mail
