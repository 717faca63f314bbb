// Mail actions through `pimo-inspect mailbox` over the real core, with a
// custom IMAP account at the test peers' Dovecot holding seven threads:
// Archive of the focused thread and its undo, a batch Archive of three
// threads and its undo, and the ops' wrong command lines. Each undo comes
// straight after its move, with the core's receive running beside it.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"

using namespace pimo::test::mailbox;
using nlohmann::ordered_json;

namespace mailboxactionscoretest {

// Both sides are evaluated once into locals, and a mismatch prints the two dumps. It has to be a
// macro because QVERIFY2 returns from the function it stands in, which must be the test slot
// itself. ordered_json compares objects in key order, so the expected params list their keys in
// the order sent.
#define ACTIONS_JSON_EQ(actual, expected)                                                           \
  do {                                                                                              \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);                            \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

constexpr int kThreads = 7;

// Each n gives its own Subject and Message-ID, and no In-Reply-To or References header is written,
// so no message names another as its parent. The empty line before "Body" closes the headers.
std::string seedText(int n, const std::string& to, qint64 at) {
  const std::string date = QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  return "From: Ada Lovelace <ada@example.com>\r\nTo: " + to + "\r\nSubject: Actions " + std::to_string(n) +
         "\r\nDate: " + date + "\r\nMessage-ID: <actions-" + std::to_string(n) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

// Keeps the order of the page, so ids[0] is the top row. Each row must carry threadId as a string,
// because the implicit conversion throws on another type.
std::vector<std::string> threadIDsOf(const ordered_json& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row["threadId"]);
  return ids;
}

bool lists(const ordered_json& rows, const std::string& threadID) {
  for (const auto& row : rows)
    if (row["threadId"] == threadID) return true;
  return false;
}

}  // namespace mailboxactionscoretest

using namespace mailboxactionscoretest;

// QtTest runs the slots in the order declared, and they share one mailbox. The batch test expects
// kThreads rows at its start, so it relies on archiveAndUndo having moved its thread back.
class MailboxActionsCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/actions-core-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;

  // Builds the form that selectedThreadKey shows and update-selection takes: account ID, the 0x1f
  // separator, thread ID.
  std::string key(const std::string& threadID) const { return accountID_ + "\x1f" + threadID; }

  Q_SLOT void initTestCase() {
    // An unset variable reads as empty too. A failed check in this slot keeps QtTest from running
    // the test slots.
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = startImapPeers();
    // The process ID gives runs going on side by side on one machine different user names.
    user_ = peers_->add_user("macts" + std::to_string(::getpid()));
    // Messages lie ten minutes apart and end at the present: with 7 threads base is 4200 seconds
    // ago, n = 1 is 3600 seconds ago and n = 7 is now.
    const qint64 base = QDateTime::currentSecsSinceEpoch() - kThreads * 600;
    for (int n = 1; n <= kThreads; ++n) {
      const qint64 at = base + n * 600;
      appendToInbox(*peers_, user_, seedText(n, user_.email, at), at);
    }
    useTestStorage(data_.path(), "test.pimo.actions");
    // The messages are in the inbox before the account is added. The ID returned goes into the
    // keys and expected params of the tests, so an empty one must stop the run here.
    accountID_ = addSyncedAccount(*peers_, user_, data_.path() + "/io.tesmor.pimo");
    QVERIFY(!accountID_.empty());
  }

  // Resetting an empty pointer does nothing, so this also holds when initTestCase stopped before
  // the peers were started.
  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Archive of the focused thread: the exact command, the thread leaves,
  // the next one is focused and "Undo Archive" is offered; the undo brings
  // it back, focused.
  Q_SLOT void archiveAndUndo() {
    // The ops go in one run, split by "--", so the undo finds what the archive recorded.
    // run.dump(n) counts the dump ops from 0: before the archive, after it, after the undo.
    const InspectRun run = runMailboxInspect(
        {"load", "true", "--", "dump", "threads", "selectedThreadKey", "--", "thread-action", "archive", "--", "dump",
         "threads", "selectedThreadKey", "undoActionTitle", "pendingSingleUndo", "--", "undo",
         "--", "dump", "threads", "selectedThreadKey", "undoActionTitle"});
    QCOMPARE(run.status, 0);
    const ordered_json before = run.dump(0);
    const auto ids = threadIDsOf(before["threads"]);
    // The size is settled first because ids[0] and ids[1] are indexed below.
    QCOMPARE(ids.size(), std::size_t(kThreads));
    ACTIONS_JSON_EQ(before["selectedThreadKey"], ordered_json(key(ids[0])));

    const auto archived = run.sent("mail.archive");
    QCOMPARE(archived.size(), std::size_t(1));
    ACTIONS_JSON_EQ(archived[0]["params"], ordered_json({{"accountId", accountID_}, {"threadId", ids[0]}, {"sourceFolder", "inbox"}}));
    const ordered_json after = run.dump(1);
    QVERIFY2(!lists(after["threads"], ids[0]), run.text().c_str());
    QCOMPARE(after["threads"].size(), std::size_t(kThreads - 1));
    // The archived thread stood at position 0, and the row now at that position is the former
    // ids[1].
    ACTIONS_JSON_EQ(after["selectedThreadKey"], ordered_json(key(ids[1])));
    ACTIONS_JSON_EQ(after["undoActionTitle"], ordered_json("Undo Archive"));
    ACTIONS_JSON_EQ(after["pendingSingleUndo"]["method"], ordered_json("mail.moveToInbox"));

    const auto undone = run.sent("mail.moveToInbox");
    QCOMPARE(undone.size(), std::size_t(1));
    ACTIONS_JSON_EQ(undone[0]["params"],
                    ordered_json({{"accountId", accountID_}, {"threadId", ids[0]}, {"sourceFolder", "archive"}}));
    const ordered_json message = run.result("undo");
    // Straight after the move: the server takes the undo at once.
    ACTIONS_JSON_EQ(message, ordered_json("Mail action undone."));
    const ordered_json back = run.dump(2);
    QVERIFY2(lists(back["threads"], ids[0]), run.text().c_str());
    ACTIONS_JSON_EQ(back["selectedThreadKey"], ordered_json(key(ids[0])));
    ACTIONS_JSON_EQ(back["undoActionTitle"], ordered_json());
  }

  // A batch Archive of three threads: one "mail.archive" each, the count,
  // "Undo Batch Action"; its undo moves all three back from "archive".
  Q_SLOT void batchArchiveAndUndo() {
    // The thread IDs are not known beforehand, so one run lists them and the next command line is
    // built from its answer.
    const InspectRun listing = runMailboxInspect({"load", "false", "--", "dump", "threads"});
    QCOMPARE(listing.status, 0);
    const auto ids = threadIDsOf(listing.dump(0)["threads"]);
    QCOMPARE(ids.size(), std::size_t(kThreads));
    // Leaving out ids[3] makes the batch more than one block of neighbouring rows, and ids[0], the
    // row focused after a load, stays outside it.
    const std::vector<std::string> chosen = {ids[1], ids[2], ids[4]};

    const InspectRun run = runMailboxInspect(
        {"load", "true", "--", "update-selection", QString::fromStdString(key(chosen[0])),
         QString::fromStdString(key(chosen[1])), QString::fromStdString(key(chosen[2])), "--", "batch-action",
         "archive", "--", "dump", "threads", "undoActionTitle", "--", "undo-batch", "--", "dump",
         "threads", "undoActionTitle", "pendingBatchUndo"});
    QCOMPARE(run.status, 0);
    const auto archived = run.sent("mail.archive");
    QCOMPARE(archived.size(), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i)
      ACTIONS_JSON_EQ(archived[i]["params"],
                      ordered_json({{"accountId", accountID_}, {"threadId", chosen[i]}, {"sourceFolder", "inbox"}}));
    ACTIONS_JSON_EQ(run.result("batch-action"), ordered_json("3 messages updated."));
    const ordered_json after = run.dump(0);
    // Four rows remain of seven. Together with the loop below this shows that the three chosen
    // threads left and no other did.
    QCOMPARE(after["threads"].size(), std::size_t(kThreads - 3));
    for (const auto& id : chosen) QVERIFY2(!lists(after["threads"], id), run.text().c_str());
    ACTIONS_JSON_EQ(after["undoActionTitle"], ordered_json("Undo Batch Action"));

    const auto undone = run.sent("mail.moveToInbox");
    QCOMPARE(undone.size(), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i)
      ACTIONS_JSON_EQ(undone[i]["params"],
                      ordered_json({{"accountId", accountID_}, {"threadId", chosen[i]}, {"sourceFolder", "archive"}}));
    ACTIONS_JSON_EQ(run.result("undo-batch"), ordered_json("The last batch action was undone."));
    const ordered_json back = run.dump(1);
    QCOMPARE(back["threads"].size(), std::size_t(kThreads));
    ACTIONS_JSON_EQ(back["undoActionTitle"], ordered_json());
    ACTIONS_JSON_EQ(back["pendingBatchUndo"], ordered_json::array());
  }

  // A wrong command line ends with 64 before anything runs.
  Q_SLOT void wrongArgumentsExit64() {
    // The rows cover a missing argument, one too many, and an unknown word. The last one puts a
    // known field before the unknown one, so the whole list has to be checked before a value is
    // printed.
    const QStringList wrong[] = {
        {"thread-action"},          {"thread-action", "delete"},        {"thread-action", "archive", "x"},
        {"message-action", "m1"},   {"undo", "x"},                      {"batch-action"},
        {"batch-action", "applyLabel"}, {"batch-action", "archive", "L"}, {"batch-action", "burn"},
        {"undo-batch", "x"},        {"dump", "undoActionTitle", "nope"},
    };
    for (const auto& args : wrong) {
      const InspectRun run = runMailboxInspect(args);
      QVERIFY2(run.status == 64 && run.lines.empty(), qPrintable(args.join(' ')));
    }
  }
};

PIMO_APP_TEST(MailboxActionsCoreTest)
#include "mailbox_actions_core_test.moc"
