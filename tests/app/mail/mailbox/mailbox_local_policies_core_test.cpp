// Reminders, blocked senders and the workspace snapshot through
// `pimo-inspect mailbox` over the real core, with a custom IMAP account at
// the test peers' Dovecot holding seven single-message threads, the newest
// from "SpamMer@Pimo.Test"; the user defaults live in a folder of this test.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"

using namespace pimo::test::mailbox;

namespace localpoliciescoretest {

#define POLICY_JSON_EQ(actual, expected)                                                          \
  do {                                                                                            \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);                          \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

constexpr int kThreads = 7;

// A quarter of an hour apart, the last a few minutes ago.
qint64 arrivalOf(int n) {
  static const qint64 base = QDateTime::currentSecsSinceEpoch() - (kThreads + 2) * 900;
  return base + n * 900;
}

std::string seedText(int n, const std::string& to) {
  const std::string date = QDateTime::fromSecsSinceEpoch(arrivalOf(n), Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  const std::string from = n == kThreads ? "Offers <SpamMer@Pimo.Test>" : "Ada Lovelace <ada@example.com>";
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: Policy " + std::to_string(n) + "\r\nDate: " + date +
         "\r\nMessage-ID: <policy-" + std::to_string(n) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

std::vector<std::string> subjectsOf(const ordered_json& threads) {
  std::vector<std::string> out;
  for (const auto& row : threads) out.push_back(row["subject"]);
  return out;
}

}  // namespace localpoliciescoretest

using namespace localpoliciescoretest;

class MailboxLocalPoliciesCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/policies-core-XXXXXX"};
  QTemporaryDir config_;
  std::string accountID_;

  QString threadKey(const ordered_json& row) const {
    return QString::fromStdString(accountID_ + "\x1f" + row["threadId"].get<std::string>());
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid() && config_.isValid());
    peers_ = startImapPeers();
    const auto user = peers_->add_user("mpol" + std::to_string(::getpid()));
    for (int n = 1; n <= kThreads; ++n) appendToInbox(*peers_, user, seedText(n, user.email), arrivalOf(n));
    useTestStorage(data_.path(), "test.pimo.policies");
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    accountID_ = addSyncedAccount(*peers_, user, data_.path() + "/io.tesmor.pimo");
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // A reminder of 4 s hides its thread and is listed with its subject and
  // sender; over 5 s later the thread is back without a further op, and the
  // Remind Me list the wake-up rebuilt is empty.
  Q_SLOT void aReminderHidesItsThreadUntilItIsDue() {
    const InspectRun listed = runMailboxInspect({"load", "true", "--", "dump", "threads", "accounts"});
    QCOMPARE(listed.status, 0);
    const ordered_json threads = listed.result("dump")["threads"];
    QCOMPARE(threads.size(), std::size_t(kThreads));
    const ordered_json chosen = threads[2];
    const QString key = threadKey(chosen);

    const InspectRun run = runMailboxInspect({"load", "true", "--", "snooze", key, "4", "--", "dump", "threads",
                                       "--", "load-snoozed", "--", "wait", "5500", "--", "dump", "threads",
                                       "snoozedMail"});
    QCOMPARE(run.status, 0);
    const ordered_json hidden = run.result("dump", 0)["threads"];
    QVERIFY2(hidden.size() == std::size_t(kThreads - 1), run.text().c_str());
    for (const auto& row : hidden) QVERIFY2(threadKey(row) != key, run.text().c_str());

    const ordered_json list = run.result("load-snoozed");
    QVERIFY2(list.size() == 1, run.text().c_str());
    POLICY_JSON_EQ(list[0]["id"], key.toStdString());
    POLICY_JSON_EQ(list[0]["subject"], chosen["subject"]);
    POLICY_JSON_EQ(list[0]["sender"], chosen["sender"]);
    const ordered_json account = listed.result("dump")["accounts"][0];
    POLICY_JSON_EQ(list[0]["accountLabel"], account.contains("displayName") ? account["displayName"] : account["identity"]);

    // The wake-up reloaded by itself: a page request after the list was in.
    const std::int64_t waitStarted = run.ops("load-snoozed")[0]["ms"];
    bool reloaded = false;
    for (const auto& sent : run.sent("mail.listThreads")) reloaded |= sent["ms"].get<std::int64_t>() > waitStarted;
    QVERIFY2(reloaded, run.text().c_str());
    const ordered_json after = run.result("dump", 1);
    QVERIFY2(subjectsOf(after["threads"]) == subjectsOf(threads), run.text().c_str());
    POLICY_JSON_EQ(after["snoozedMail"], ordered_json::array());

    // The stored form: compact JSON as data in the test's defaults file.
    QFile conf(config_.filePath("io.tesmor.pimo.conf"));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(conf.readAll().contains("mail.localPolicies.snoozedThreads=@ByteArray({"));
  }

  // A snapshot of an account that is gone resolves to the default mail
  // view; one of all accounts is stored without "accountID" and loads back
  // equal; a wrong one neither saves nor loads.
  Q_SLOT void theSnapshotThroughTheDriver() {
    const std::string accounts = ordered_json::array({accountID_}).dump();
    const ordered_json removed = {{"workspace", "invoices"}, {"accountID", "removed"}, {"folder", "archive"},
                                  {"category", "unread"},    {"selectedThreadID", "t1"},
                                  {"selectedThreadAccountID", "removed"}};
    const ordered_json allAccounts = {{"workspace", "mail"}, {"folder", "unread"}, {"category", "all"},
                                      {"selectedThreadID", "t1"}, {"selectedThreadAccountID", accountID_}};
    const InspectRun run = runMailboxInspect(
        {"snapshot-resolve", QString::fromStdString(removed.dump()), QString::fromStdString(accounts), R"(["inbox"])",
         "--", "snapshot-raw", "--", "snapshot-save", QString::fromStdString(allAccounts.dump()), "--",
         "snapshot-raw", "--", "snapshot-load", "--", "snapshot-save", R"({"workspace":"mail","folder":"inbox"})",
         "--", "snapshot-raw"});
    QCOMPARE(run.status, 0);
    POLICY_JSON_EQ(run.result("snapshot-resolve"),
                   (ordered_json{{"workspace", "mail"}, {"folder", "inbox"}, {"category", "all"}}));
    POLICY_JSON_EQ(run.result("snapshot-raw", 0), ordered_json());
    POLICY_JSON_EQ(run.result("snapshot-raw", 1), allAccounts);
    QVERIFY(!run.result("snapshot-raw", 1).contains("accountID"));
    POLICY_JSON_EQ(run.result("snapshot-load"), allAccounts);
    QVERIFY(run.result("snapshot-save", 1).contains("error"));
    POLICY_JSON_EQ(run.result("snapshot-raw", 2), allAccounts);

    // Arguments that do not fit end the mode before anything runs.
    QCOMPARE(runMailboxInspect({"snooze", "key", "soon"}).status, 64);
    QCOMPARE(runMailboxInspect({"snapshot-resolve", "{}", "[1]", "[]"}).status, 64);
  }

  // Blocking the sender of the focused thread (the newest, from
  // "SpamMer@Pimo.Test") stores the address in lower case and sends
  // "mail.spam" for that thread; unblocking takes it out again.
  Q_SLOT void blockingTheFocusedThreadsSender() {
    const InspectRun run = runMailboxInspect({"load", "true", "--", "dump", "selectedThreadKey", "threadDetail", "--",
                                              "block-sender", "--", "blocked-senders", "--", "dump", "threads", "--",
                                              "unblock", " SPAMMER@pimo.test", "--", "blocked-senders"});
    QCOMPARE(run.status, 0);
    const ordered_json before = run.dump(0);
    QVERIFY2(QString::fromStdString(before["threadDetail"]["senderEmail"]).compare("SpamMer@Pimo.Test",
                                                                                   Qt::CaseInsensitive) == 0,
             run.text().c_str());
    const std::string key = before["selectedThreadKey"];
    const std::string threadID = key.substr(key.find('\x1f') + 1);
    const auto spam = run.sent("mail.spam");
    QVERIFY2(spam.size() == 1, run.text().c_str());
    POLICY_JSON_EQ(spam[0]["params"], (ordered_json{{"accountId", accountID_}, {"threadId", threadID},
                                                    {"sourceFolder", "inbox"}}));
    POLICY_JSON_EQ(run.result("blocked-senders", 0), ordered_json::array({"spammer@pimo.test"}));
    const ordered_json after = run.dump(1)["threads"];
    QVERIFY2(after.size() == std::size_t(kThreads - 1), run.text().c_str());
    for (const auto& row : after) QVERIFY2(row["threadId"] != threadID, run.text().c_str());
    POLICY_JSON_EQ(run.result("blocked-senders", 1), ordered_json::array());
  }
};

PIMO_APP_TEST(MailboxLocalPoliciesCoreTest)
#include "mailbox_local_policies_core_test.moc"
