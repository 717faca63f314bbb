// Sync passes of a custom IMAP account against the peers' Dovecot, run
// through "pimo-core-cli ROOT sync-imap pass" and read back from the
// database file: first pass (one login for the whole pass), server-side
// flag changes and expunges, a recreated mailbox, a vanished user mailbox,
// the credential refusals; against a scripted server a failing Inbox, a
// failed mailbox step followed by a new session, and a message that cannot
// be parsed.
#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/sync_imap/sync_plan.h"
#include "support/imap_cli.h"
#include "support/imap_fake_mailbox.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::sync_imap {
namespace {

using json = nlohmann::json;


// The extra text goes between Message-ID and Date, so it must consist of whole header lines, each
// with its own CR LF. The id is passed without angle brackets.
std::string plain(const std::string& from, const std::string& subject, const std::string& id,
                  const std::string& extra = {}) {
  return "From: " + from + "\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n" + extra +
         "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " + subject + "\r\n";
}

// The text is part 1 and the PDF part 2, which is where the body section "2" expected of the
// stored attachment comes from.
std::string with_pdf(const std::string& id) {
  return "From: carol@pimo.test\r\nSubject: Invoice\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 7 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee attached\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
}

// The store and keyring of one test, an account added by "account.add",
// and passes run through the command-line tool.
class SyncImapPassFixture : public test::PeersTest {
 protected:
  // The environment variable has to be set before the first run of the tool, since each run
  // inherits it from this process. The process id in the name keeps the keyring entries of test
  // processes running side by side apart.
  void SetUp() override {
    test::PeersTest::SetUp();
    namespace_ = "test.pimo.syncpass" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", namespace_.c_str(), 1);
    user_ = peers().add_user(test::Peers::unique_user_name("pass"));
    root_ = (dir_.path() / "root").string();
  }
  // A custom account whose IMAP server listens on `imap_port` (implicit TLS).
  void add_account(int imap_port) {
    // The password goes in with the account and is later looked up in the keyring by account id,
    // so a test can remove it there without touching the store.
    json params = {{"provider", "custom"},        {"identity", user_.email},
                   {"password", user_.password},  {"imapHost", "127.0.0.1"},
                   {"imapPort", imap_port},       {"imapSecurity", "SSL"},
                   {"smtpHost", "127.0.0.1"},     {"smtpPort", peers().smtp_tls_port()},
                   {"smtpSecurity", "ssl"}};
    auto lines = test::run_cli_lines(root_, {"invoke", "account.add", params.dump()});
    // Checked first because the next failure message prints the last line.
    ASSERT_FALSE(lines.empty());
    auto reply = test::cli_answer(lines);
    ASSERT_EQ(reply.value("ok", false), true) << lines.back();
    // Passes, history calls and folder keys all need this id, so add_account must come before
    // them.
    account_ = reply["data"]["accountId"];
  }
  // Edits the database file directly, between two runs of the tool; the next run is a new process
  // and reads the changed rows from the file.
  void exec_file(const std::string& sql) {
    sqlite3* file = nullptr;
    const auto path = (std::filesystem::path(root_) / "mail_cache.db").string();
    ASSERT_EQ(sqlite3_open(path.c_str(), &file), SQLITE_OK);
    auto done = test::exec_sql(file, sql);
    // Closed before the result is asserted, so that a failed statement does not leave the file
    // open.
    sqlite3_close(file);
    ASSERT_TRUE(done) << done.error();
  }

  // Without flags the message arrives unread and unstarred, which the unread counts below rely on.
  void append(const std::string& folder, const std::string& message, std::vector<std::string> flags = {}) {
    ASSERT_TRUE(peers().imap_append(user_.name, folder, message, flags).has_value()) << folder;
  }
  void doveadm(std::vector<std::string> args) {
    auto r = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", args}});
    ASSERT_TRUE(r) << r.error();
  }

  // The answer stays null until a line with "ok" is found, so tests first check that it is an
  // object and print the whole output if it is not.
  struct Run {
    json answer;
    std::vector<json> events;
    std::string output;
  };
  // One pass, then the events it sent.
  Run pass() {
    // The events it sent, until 150 ms pass without one.
    std::vector<std::string> args = {"sync-imap", "pass", json{{"accountId", account_}}.dump(), "--", "events", "150",
                                     "20"};
    auto lines = test::run_cli_lines(root_, args);
    Run run;
    for (const auto& l : lines) run.output += l + "\n";
    // Log lines may come first; the answer is the first line with "ok".
    for (const auto& line : lines) {
      // Parsing with exceptions turned off gives a discarded value for plain log lines, and the
      // object check then skips them.
      auto parsed = json::parse(line, nullptr, false);
      if (!parsed.is_object()) continue;
      // Only the first such object is taken; a later one cannot replace the pass's answer.
      if (parsed.contains("ok") && run.answer.is_null()) run.answer = parsed;
      else if (parsed.contains("event")) run.events.push_back(parsed);
    }
    return run;
  }
  // Opens the file anew for each query, so the result reflects what the tool has committed so far.
  std::vector<test::Row> rows(const std::string& sql) {
    std::vector<test::Row> out;
    sqlite3* file = nullptr;
    const auto path = (std::filesystem::path(root_) / "mail_cache.db").string();
    // Read-only mode does not create a missing file, so a store that was never written shows up as
    // a failure and not as an empty database.
    if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite may hand out a handle even when opening fails, and it still has to be closed.
      sqlite3_close(file);
      ADD_FAILURE() << "cannot open " << path;
      return out;
    }
    out = test::query_rows(file, sql);
    sqlite3_close(file);
    return out;
  }
  // No row gives an empty string, which differs from "0", so a missing row cannot pass for a zero
  // count. A database NULL arrives as the text NULL, as the blocked message test shows.
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }
  // The logins one pass made: the listing and every mailbox share one
  // session. A pass gives that session way to another user of the
  // account's connection, and the invoice worker of the pass's core takes
  // it at its first tick for what an earlier pass stored (the body of a
  // message with a PDF): that work is done first, by a core of its own.
  int logins_of(const std::function<void()>& body) {
    // Has to finish before counting starts, or the logins of these extra cores would be added to
    // those of the pass.
    settle_invoice_work();
    return peers().imap_logins_of(user_.name, body);
  }
  // Runs cores until the invoice worker has nothing that comes due during
  // a pass (its core's first ticks): no stored message left to scan, no job
  // due within 20 s (a job that failed is due again 30 s later).
  void settle_invoice_work() {
    // Adds the messages left to scan and the jobs falling due soon into one number; "0" means that
    // both are empty.
    auto due = [&] {
      // Wall clock time in milliseconds since the epoch, to be compared with next_attempt_at_ms.
      const auto soon = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(20))
                            .count();
      return value("SELECT (SELECT COUNT(*) FROM invoice_scan_outbox) + (SELECT COUNT(*) FROM invoice_jobs WHERE "
                   "next_attempt_at_ms <= " + std::to_string(soon) + ")");
    };
    // The limit uses the steady clock, so a change of the system time neither shortens nor
    // prolongs the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Tested before the first run, so no core is started when nothing is due.
    while (due() != "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the invoice worker left work due: " << due();
      (void)test::run_cli_lines(root_, {"events", "2000", "100"});
    }
  }
  // Successful logins of this test's user in Dovecot's log.
  int logins() { return peers().imap_logins(user_.name); }
  // Keeps the order in which the events arrived, so a test can compare the whole sequence of
  // states.
  static std::vector<std::string> states(const Run& run) {
    std::vector<std::string> out;
    for (const auto& e : run.events)
      if (e["event"] == "mail.syncStateChanged") out.push_back(e["payload"].value("state", ""));
    return out;
  }
  // Only the first such event is returned. Tests assert that there is one before they read it.
  static std::optional<json> threads_changed(const Run& run) {
    for (const auto& e : run.events)
      if (e["event"] == "mail.threadsChanged") return e["payload"];
    return std::nullopt;
  }

  test::TempDir dir_;
  std::string namespace_;
  // Runs of the tool share state only through this directory and the keyring. A test may point it
  // elsewhere to begin with an empty store.
  std::string root_;
  test::PeerUser user_;
  std::string account_;
};

// The account is added here and not in the base fixture, because the scripted tests need their own
// server's port first.
class SyncImapPass : public SyncImapPassFixture {
 protected:
  void SetUp() override {
    // Must come first: adding the account uses the user, the root and the keyring namespace
    // prepared there.
    SyncImapPassFixture::SetUp();
    add_account(peers().imap_tls_port());
  }
};

TEST_F(SyncImapPass, FirstPassThenServerChangesArrive) {
  append("INBOX", plain("\"Bob Example\" <bob@pimo.test>", "Hello", "m1@pimo.test"));
  // Refers to m1, which is stored, and to m0, which never arrives. The thread is expected under
  // m1, the first id in References.
  append("INBOX", plain("Ann <ann@pimo.test>", "Re: Hello", "m2@pimo.test",
                        "References: <m1@pimo.test> <m0@pimo.test>\r\n"));
  append("INBOX", with_pdf("m3@pimo.test"));
  // A mailbox without a standard role, so its logical folder is a key derived from the account and
  // the name.
  doveadm({"mailbox", "create", "-u", user_.name, "Projects"});
  append("Projects", plain("pm@pimo.test", "Plan", "p1@pimo.test"));

  Run first;
  // Seven mailboxes are visited, yet only one login is allowed.
  EXPECT_EQ(logins_of([&] { first = pass(); }), 1);
  ASSERT_TRUE(first.answer.is_object()) << first.output;
  ASSERT_EQ(first.answer.value("ok", false), true) << first.answer.dump();
  EXPECT_EQ(first.answer["result"]["inboxAdded"], 3);
  // Three messages from the Inbox and one from Projects.
  EXPECT_EQ(first.answer["result"]["added"], 4);
  EXPECT_EQ(first.answer["result"]["warning"], nullptr);
  const auto uidvalidity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'INBOX'");
  // The quoted display name is stored without its quotes and apart from the address.
  EXPECT_EQ(rows("SELECT message_id, folder, sender, sender_email FROM mail_messages WHERE imap_uid = 1 AND "
                 "imap_mailbox = 'INBOX'"),
            (std::vector<test::Row>{{"imap:" + uidvalidity + ":1:INBOX", "inbox", "Bob Example", "bob@pimo.test"}}));
  EXPECT_EQ(value("SELECT thread_id FROM mail_messages WHERE imap_mailbox = 'INBOX' AND imap_uid = 2"), "m1@pimo.test");
  // Two messages share this thread, but it has one row.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads WHERE thread_id = 'm1@pimo.test'"), "1");
  const std::string pdf_id = "imap:" + uidvalidity + ":3:INBOX";
  // The pass stores the structure and not the body: the attachment is already known while the body
  // is still marked as not materialized.
  EXPECT_EQ(rows("SELECT imap_body_materialized, has_attachment FROM mail_messages WHERE message_id = '" + pdf_id + "'"),
            (std::vector<test::Row>{{"0", "1"}}));
  // The attachment id is the message id with a counter from 0 added.
  EXPECT_EQ(rows("SELECT attachment_id, imap_body_section FROM mail_attachments"),
            (std::vector<test::Row>{{pdf_id + "_att_0", "2"}}));
  EXPECT_EQ(value("SELECT folder FROM mail_messages WHERE imap_mailbox = 'Projects'"),
            imap_folder_key(account_, "Projects"));
  // No mailbox recorded an error, and each has the server's modification sequence stored.
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_mailbox_state WHERE last_error IS NOT NULL OR highest_modseq IS NULL"),
            "0");
  // Empty mailboxes get a state row too. Roles map to fixed keys, for example Junk to spam.
  EXPECT_EQ(rows("SELECT mailbox, logical_folder FROM imap_mailbox_state ORDER BY mailbox"),
            (std::vector<test::Row>{{"Archive", "archive"},
                                    {"Drafts", "drafts"},
                                    {"INBOX", "inbox"},
                                    {"Junk", "spam"},
                                    {"Projects", imap_folder_key(account_, "Projects")},
                                    {"Sent", "sent"},
                                    {"Trash", "trash"}}));
  EXPECT_EQ(rows("SELECT last_sync_status, inbox_unread_count, inbox_total_count FROM account_state"),
            (std::vector<test::Row>{{"ok", "3", "3"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE thread_id = 'm1@pimo.test'"), "1");
  EXPECT_EQ(states(first), (std::vector<std::string>{"running", "idle"}));
  auto added = threads_changed(first);
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["added"], 3);

  // Read, starred and deleted on the server, one message each, so that every kind of remote change
  // must be picked up by one pass.
  doveadm({"flags", "add", "-u", user_.name, "\\Seen", "mailbox", "INBOX", "uid", "1"});
  doveadm({"flags", "add", "-u", user_.name, "\\Flagged", "mailbox", "INBOX", "uid", "2"});
  doveadm({"expunge", "-u", user_.name, "mailbox", "INBOX", "uid", "3"});
  // Receives UID 4 although UID 3 was just expunged, because IMAP does not hand out a UID again
  // within a generation.
  append("INBOX", plain("dan@pimo.test", "Later", "m4@pimo.test"));
  Run second;
  // The PDF message of the first pass left invoice work behind, which is settled before this count
  // begins.
  EXPECT_EQ(logins_of([&] { second = pass(); }), 1);
  ASSERT_TRUE(second.answer.is_object()) << second.output;
  ASSERT_EQ(second.answer.value("ok", false), true) << second.answer.dump();
  // UID 1 is now read, UID 2 starred but still unread, UID 3 gone, and UID 4 new and unread.
  EXPECT_EQ(rows("SELECT imap_uid, unread, starred FROM mail_messages WHERE imap_mailbox = 'INBOX' ORDER BY imap_uid"),
            (std::vector<test::Row>{{"1", "0", "0"}, {"2", "1", "1"}, {"4", "1", "0"}}));
  // The only attachment belonged to the expunged message and went with it.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments"), "0");
  // The thread holds one read message and one that is unread and starred; either flag on a single
  // message is enough to set it on the thread.
  EXPECT_EQ(rows("SELECT unread, starred FROM mail_threads WHERE thread_id = 'm1@pimo.test'"),
            (std::vector<test::Row>{{"1", "1"}}));
  auto changed = threads_changed(second);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["deleted"], 1);
}

TEST_F(SyncImapPass, ARecreatedMailboxReplacesItsOldGeneration) {
  doveadm({"mailbox", "create", "-u", user_.name, "Archive"});
  append("Archive", plain("old@pimo.test", "Old", "a1@pimo.test"));
  {
    // Stores the old message and the mailbox's first UIDVALIDITY, so that there is a generation to
    // replace.
    auto warm = pass();
    ASSERT_TRUE(warm.answer.is_object()) << warm.output;
    ASSERT_EQ(warm.answer.value("ok", false), true) << warm.answer.dump();
  }
  const auto old_validity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'Archive'");
  doveadm({"mailbox", "delete", "-u", user_.name, "Archive"});
  doveadm({"mailbox", "create", "-u", user_.name, "Archive"});
  // Gets UID 1, just as the old message had, so only the UIDVALIDITY inside the message id tells
  // the two apart.
  append("Archive", plain("new@pimo.test", "New", "a2@pimo.test"));
  auto run = pass();
  ASSERT_TRUE(run.answer.is_object()) << run.output;
  ASSERT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
  const auto validity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'Archive'");
  // Without a changed value the checks below would prove nothing about replacing a generation.
  EXPECT_NE(validity, old_validity);
  // The whole result is compared, so a leftover row of the old message would fail here.
  EXPECT_EQ(rows("SELECT message_id, subject FROM mail_messages WHERE imap_mailbox = 'Archive'"),
            (std::vector<test::Row>{{"imap:" + validity + ":1:Archive", "New"}}));
  // The history marks start afresh with the new mailbox: the range below UID 1 is next, and
  // history is not yet marked complete.
  EXPECT_EQ(rows("SELECT history_before_uid, history_complete FROM imap_mailbox_state WHERE mailbox = 'Archive'"),
            (std::vector<test::Row>{{"1", "0"}}));
}

TEST_F(SyncImapPass, AVanishedUserMailboxMakesThePassPartial) {
  append("INBOX", plain("a@pimo.test", "One", "i1@pimo.test"));
  doveadm({"mailbox", "create", "-u", user_.name, "Projects"});
  append("Projects", plain("pm@pimo.test", "Plan", "p1@pimo.test"));
  {
    // Gives Projects a state row, so that the later pass knows a mailbox the server no longer has.
    auto warm = pass();
    ASSERT_TRUE(warm.answer.is_object()) << warm.output;
    ASSERT_EQ(warm.answer.value("ok", false), true) << warm.answer.dump();
  }
  doveadm({"mailbox", "delete", "-u", user_.name, "Projects"});
  // New mail elsewhere shows that the pass still does its work around the missing mailbox.
  append("INBOX", plain("b@pimo.test", "Two", "i2@pimo.test"));
  // Due again: synced five minutes ago. The pass reads the store in another
  // process, so the row is moved back in the file.
  exec_file("UPDATE imap_mailbox_state SET last_sync_ms = last_sync_ms - 300000 WHERE mailbox = 'Projects'");
  auto run = pass();
  ASSERT_TRUE(run.answer.is_object()) << run.output;
  // The run as a whole still succeeds; the trouble appears only in the stored account status.
  ASSERT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
  const auto key = imap_folder_key(account_, "Projects");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'INBOX'"), "2");
  // The stored error names the mailbox by its logical key and not by its name on the server.
  EXPECT_EQ(rows("SELECT last_sync_status, last_sync_error FROM account_state"),
            (std::vector<test::Row>{{"partial", "IMAP_PARTIAL_MAILBOX_FAILURE count=1 roles=" + key}}));
  // The state row is kept and marked: an error, the time it went missing, and a count of one
  // failed probe.
  auto row = rows("SELECT last_error IS NOT NULL, dynamic_missing_since_ms IS NOT NULL, "
                  "dynamic_missing_probe_failures FROM imap_mailbox_state WHERE mailbox = 'Projects'");
  EXPECT_EQ(row, (std::vector<test::Row>{{"1", "1", "1"}}));
}

TEST_F(SyncImapPass, AMissingKeyringPasswordIsRefusedBeforeAnyServerContact) {
  // Taken after the account was added, as adding it may log in as well.
  const auto logins_before = logins();
  // Removes only this test's entry, since the service name starts with its own namespace and the
  // account id is matched too.
  std::system(("secret-tool clear service '" + namespace_ + ".imap_passwords' account '" + account_ + "'").c_str());
  auto run = pass();
  EXPECT_EQ(run.answer, (json{{"error", {{"kind", "AuthDenied"},
                                         {"message", "IMAP password missing from keyring — re-add the account"}}},
                              {"ok", false}}));
  // Even a refusal made before any connection is recorded as the account's status.
  EXPECT_EQ(rows("SELECT last_sync_status FROM account_state"), (std::vector<test::Row>{{"error"}}));
  EXPECT_EQ(logins(), logins_before);
}

TEST_F(SyncImapPass, ARefreshOfTheAccountRunsThePass) {
  append("INBOX", plain("Ann <ann@pimo.test>", "Fresh", "r1@pimo.test"));
  auto lines = test::run_cli_lines(root_, {"invoke", "mail.refresh", json{{"accountId", account_}}.dump()});
  ASSERT_FALSE(lines.empty());
  auto reply = test::cli_answer(lines);
  ASSERT_EQ(reply.value("ok", false), true) << lines.back();
  // The store holds a single account, so its report is the first.
  const auto& report = reply["data"]["reports"][0];
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["added"], 1);
  EXPECT_EQ(report["inboxAdded"], 1);
  EXPECT_EQ(report["warning"], nullptr);
  EXPECT_EQ(reply["data"]["debugErrors"], nullptr);
  EXPECT_EQ(value("SELECT subject FROM mail_messages WHERE imap_mailbox = 'INBOX'"), "Fresh");
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "ok");
}

TEST_F(SyncImapPass, ABootstrapRefreshRunsTheFirstSyncOfTheInboxOrOfEveryMailbox) {
  append("INBOX", plain("Ann <ann@pimo.test>", "Newest", "b1@pimo.test"));
  append("Archive", plain("Bob <bob@pimo.test>", "Kept", "b2@pimo.test"));
  // Runs one bootstrap refresh and returns the account's report, or null when no answer came, so
  // that the callers' comparisons fail.
  auto refresh = [&](bool inbox_only) {
    auto lines = test::run_cli_lines(
        root_, {"invoke", "mail.refresh", json{{"accountId", account_}, {"bootstrap", true}, {"inboxOnly", inbox_only}}.dump()});
    // Log lines may come before and after the answer (a worker still
    // running at exit); the answer is the first line with "ok".
    json reply;
    std::string output;
    for (const auto& line : lines) {
      output += line + "\n";
      auto parsed = json::parse(line, nullptr, false);
      // The null check keeps the first answer and ignores later objects that also have "ok".
      if (reply.is_null() && parsed.is_object() && parsed.contains("ok")) reply = parsed;
    }
    EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << output;
    return reply.is_object() ? reply["data"]["reports"][0] : json();
  };
  auto inbox = refresh(true);
  EXPECT_EQ(inbox["ok"], true) << inbox.dump();
  EXPECT_EQ(inbox["bootstrapped"], true) << inbox.dump();
  // Joins the subjects of all stored messages, so a message from Archive would show up here.
  EXPECT_EQ(value("SELECT group_concat(subject) FROM mail_messages"), "Newest");

  auto full = refresh(false);
  EXPECT_EQ(full["ok"], true) << full.dump();
  EXPECT_EQ(value("SELECT subject FROM mail_messages WHERE imap_mailbox = 'Archive'"), "Kept");
  // The Inbox message was stored by the first refresh already; the full one must not store it
  // twice.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'INBOX'"), "1");
}

// Against the scripted server: what Dovecot cannot be made to answer.
class SyncImapFakePass : public SyncImapPassFixture {
 protected:
  // Without a listing of its own the box offers just INBOX. The box is moved into the server's
  // script, so a test that wants to switch its behaviour later takes the shared flag from its own
  // copy.
  std::unique_ptr<test::FakeImapServer> serve(test::FakeMailbox box) {
    if (box.list.empty()) box.list = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n";
    const auto cert_dir = std::filesystem::path(peers().ca_file()).parent_path().string();
    return std::make_unique<test::FakeImapServer>(test::FakeImapServer::Mode::Tls, cert_dir,
                                                  test::fake_mailbox_script(std::move(box)));
  }
};

TEST_F(SyncImapFakePass, AFailingInboxEndsTheRunInError) {
  test::FakeMailbox box;
  box.uids = {1, 2};
  // The scripted server refuses every fetch, so the two messages can be seen but not read.
  box.fetch_always_fails = true;
  auto server = serve(box);
  // The port is known only once the server runs, hence the account is added after it.
  add_account(server->port());
  auto run = pass();
  ASSERT_TRUE(run.answer.is_object()) << run.output;
  // The default is true, so an answer without "ok" fails the check as well.
  EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump();
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "error");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "0");
  // The failure is also kept on the mailbox's own row, not just on the account.
  EXPECT_EQ(value("SELECT last_error IS NOT NULL FROM imap_mailbox_state WHERE mailbox = 'INBOX'"), "1");
}

TEST_F(SyncImapFakePass, AnUnparsableMessageIsRetriedThenBlockedWhileThePassGoesOn) {
  test::FakeMailbox box;
  box.uids = {1, 2, 3};
  box.unparsable_uid = 2;
  // Both the test and the running server hold this flag, so setting it later makes the message
  // readable without restarting the server.
  auto fixed = box.unparsable_fixed;
  auto server = serve(box);
  add_account(server->port());
  auto run = pass();
  ASSERT_EQ(run.answer.value("ok", false), true) << run.output;
  EXPECT_EQ(run.answer["result"]["warning"], "IMAP has 1 message(s) awaiting safe MIME recovery; 0 require user action");
  // The messages on either side of UID 2 are stored; the unreadable one does not stop the page.
  EXPECT_EQ(rows("SELECT imap_uid FROM mail_messages ORDER BY 1"), (std::vector<test::Row>{{"1"}, {"3"}}));
  // The first failure sets the next attempt 60 seconds after the time it was recorded.
  auto failure = rows("SELECT uid, status, attempt_count, next_attempt_at_ms - updated_at_ms FROM imap_message_failure");
  EXPECT_EQ(failure, (std::vector<test::Row>{{"2", "pending", "1", "60000"}}));
  EXPECT_EQ(rows("SELECT last_sync_status, last_sync_error FROM account_state"),
            (std::vector<test::Row>{{"partial", "IMAP has 1 message(s) awaiting safe MIME recovery; 0 require user action"}}));
  // Each later pass retries it once it is due; the eighth failure blocks it.
  for (int attempt = 2; attempt <= 8; ++attempt) {
    // Makes the retry due at once instead of waiting out the delay. Rows without a due time are
    // left alone.
    exec_file("UPDATE imap_message_failure SET next_attempt_at_ms = 0 WHERE next_attempt_at_ms IS NOT NULL");
    auto again = pass();
    ASSERT_EQ(again.answer.value("ok", false), true) << again.output;
  }
  // A blocked message has no next attempt any more, so passes stop retrying it by themselves.
  EXPECT_EQ(rows("SELECT status, attempt_count, next_attempt_at_ms FROM imap_message_failure"),
            (std::vector<test::Row>{{"blocked", "8", "NULL"}}));
  // Parsed at last: the row goes.
  fixed->store(true);
  // Blocking is lifted by hand, as the row has no due time that would bring it up again.
  exec_file("UPDATE imap_message_failure SET status = 'pending', next_attempt_at_ms = 0");
  auto parsed = pass();
  ASSERT_EQ(parsed.answer.value("ok", false), true) << parsed.output;
  EXPECT_EQ(parsed.answer["result"]["warning"], nullptr);
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_message_failure"), "0");
  EXPECT_EQ(rows("SELECT imap_uid FROM mail_messages ORDER BY 1"), (std::vector<test::Row>{{"1"}, {"2"}, {"3"}}));
}

TEST_F(SyncImapFakePass, AFailedMailboxStepDropsTheSessionAndTheNextStepLogsInAgain) {
  test::FakeMailbox box;
  box.uids = {1, 2};
  // Projects and Reports are listed, but selecting them fails.
  box.only_mailbox = "INBOX";
  for (const char* name : {"INBOX", "Projects", "Reports"})
    box.list += "* LIST (\\HasNoChildren) \"/\" \"" + std::string(name) + "\"\r\n";
  auto server = serve(box);
  add_account(server->port());
  const auto before = test::fake_commands(*server).size();  // the account check's session
  auto run = pass();
  ASSERT_EQ(run.answer.value("ok", false), true) << run.output;
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'INBOX'"), "2");
  // The Inbox succeeded, so the failed mailboxes make the pass partial and not an error.
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "partial");
  // The sessions of the pass: LOGIN, LOGOUT and the mailbox each SELECT names.
  std::vector<std::string> sessions;
  const auto commands = test::fake_commands(*server);
  for (auto it = commands.begin() + static_cast<std::ptrdiff_t>(before); it != commands.end(); ++it) {
    const auto& command = *it;
    // Six characters keep the verb and drop the credentials: a login becomes "LOGIN " with its
    // space, a logout stays whole. For SELECT the opening quote is at index 7, so searching from 8
    // finds the closing one.
    if (command.starts_with("LOGIN") || command.starts_with("LOGOUT")) sessions.push_back(command.substr(0, 6));
    else if (command.starts_with("SELECT ")) sessions.push_back(command.substr(0, command.find('"', 8) + 1));
  }
  // Inbox and Projects share the first login. The failed step on Projects drops that session
  // without a LOGOUT, and Reports starts a new one. Nothing follows Reports, so its failure causes
  // no third login.
  EXPECT_EQ(sessions, (std::vector<std::string>{"LOGIN ", "SELECT \"INBOX\"", "SELECT \"Projects\"", "LOGIN ",
                                                "SELECT \"Reports\""}));
}

// A SELECT whose UIDVALIDITY is 0 or does not fit 32 bits fails as any
// failed SELECT does: the Inbox keeps its stored generation, checkpoint and
// messages, and the next pass against a sound answer goes on as if the bad
// one had never come.
TEST_F(SyncImapFakePass, AnUnusableUidValidityLeavesTheMailboxAsItWas) {
  // The last column is 1 while the mailbox has no error, so it can be compared together with the
  // generation and the checkpoint.
  const std::string state_sql =
      "SELECT uidvalidity, last_uid, last_error IS NULL FROM imap_mailbox_state WHERE mailbox = 'INBOX'";
  const std::string messages_sql = "SELECT message_id, imap_uidvalidity FROM mail_messages ORDER BY message_id";
  // Zero, 2^32 and 2^64: the second is one more than 32 bits can hold, the third one more than 64
  // bits can hold, so a parser that wraps around would read it as 0.
  for (const char* hostile : {"0", "4294967296", "18446744073709551616"}) {
    SCOPED_TRACE(hostile);
    // Each value gets its own store, so that neither the account nor its rows carry over from the
    // round before.
    root_ = (dir_.path() / ("root-" + std::string(hostile))).string();
    test::FakeMailbox box;
    box.uids = {1, 2};
    box.hostile_uid_validity = hostile;
    // Shared with the server, so the bad answer can be switched on after a good pass and off
    // again.
    auto bad_answers = box.hostile_uid_validity_on;
    auto server = serve(box);
    add_account(server->port());
    auto first = pass();
    ASSERT_EQ(first.answer.value("ok", false), true) << first.output;
    // The scripted server's usual generation is 7, and both messages have been read without an
    // error.
    ASSERT_EQ(rows(state_sql), (std::vector<test::Row>{{"7", "2", "1"}}));
    const auto messages = rows(messages_sql);
    ASSERT_EQ(messages.size(), 2u);

    bad_answers->store(true);
    auto refused = pass();
    ASSERT_TRUE(refused.answer.is_object()) << refused.output;
    EXPECT_EQ(refused.answer.value("ok", true), false) << refused.answer.dump();
    // Only the error column changes; generation and checkpoint stay at 7 and 2.
    EXPECT_EQ(rows(state_sql), (std::vector<test::Row>{{"7", "2", "0"}}));
    EXPECT_EQ(rows(messages_sql), messages);
    // An older history page answered the same way replaces no generation.
    exec_file("UPDATE imap_mailbox_state SET history_complete = 0, history_before_uid = 2");
    // History was reopened below UID 2 just before, so this page has something to ask for and
    // cannot finish without selecting the mailbox.
    auto history = test::run_cli_lines(
        root_, {"sync-imap", "history", json{{"accountId", account_}, {"folder", "inbox"}, {"pageSize", 5}}.dump()});
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(test::cli_answer(history).value("ok", true), false) << history.back();
    EXPECT_EQ(rows("SELECT uidvalidity, last_uid FROM imap_mailbox_state WHERE mailbox = 'INBOX'"),
              (std::vector<test::Row>{{"7", "2"}}));
    EXPECT_EQ(rows(messages_sql), messages);
    // Looks at all mailbox rows, so a second row stored under the bad value would be found too.
    EXPECT_EQ(value("SELECT COUNT(*) FROM imap_mailbox_state WHERE uidvalidity <> 7"), "0");

    bad_answers->store(false);
    auto again = pass();
    ASSERT_EQ(again.answer.value("ok", false), true) << again.output;
    // One good answer clears the error, and the stored messages are the very same rows as before.
    EXPECT_EQ(rows(state_sql), (std::vector<test::Row>{{"7", "2", "1"}}));
    EXPECT_EQ(rows(messages_sql), messages);
  }
}

// A LIST answer naming a mailbox through a literal with CR LF (a command
// smuggled into its name): the pass never stores, plans or selects it.
TEST_F(SyncImapFakePass, AListedNameWithALineBreakIsNeverStoredOrSelected) {
  test::FakeMailbox box;
  box.uids = {1};
  // Written unescaped into a command, the text after the line break would reach the server as a
  // command of its own with the tag Z9.
  const std::string hostile = "x\r\nZ9 DELETE INBOX";
  // A quoted IMAP string cannot contain CR or LF, so the name is sent as a literal with its length
  // in front, here {18}.
  box.list = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren) \"/\" {" +
             std::to_string(hostile.size()) + "}\r\n" + hostile + "\r\n";
  auto server = serve(box);
  add_account(server->port());
  auto run = pass();
  ASSERT_EQ(run.answer.value("ok", false), true) << run.output;
  // INBOX is the only mailbox stored; the other name is left out without failing the pass.
  EXPECT_EQ(rows("SELECT mailbox FROM imap_mailbox_state ORDER BY mailbox"), (std::vector<test::Row>{{"INBOX"}}));
  // Goes through everything the server received, including the commands from adding the account.
  for (const auto& command : test::fake_commands(*server)) {
    EXPECT_EQ(command.find("Z9"), std::string::npos) << command;
    // Checks the verb as well, in case the command was recorded without its tag.
    EXPECT_FALSE(command.starts_with("DELETE")) << command;
  }
}

}  // namespace
}  // namespace pimo::sync_imap
