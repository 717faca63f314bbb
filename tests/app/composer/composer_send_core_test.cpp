// Sending through `pimo-inspect composer` over the real core, with a custom
// IMAP/SMTP account at the test peers (Dovecot, the SMTP capture) holding
// one seeded message, "Weekly report": a message sent twice in one run
// arrives once and its draft is gone, an accepted review sends, a reply
// carries its threading headers and quote, a scheduled send taken back
// never leaves, and the centre lists the account's drafts and outbox.
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;
using pimo::test::InspectorRun;

namespace composersendcoretest {

#define CORE_JSON_EQ(actual, expected)                                                                \
  do {                                                                                                \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);                              \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

InspectorRun composer(const QStringList& args) {
  return pimo::test::runInspector("composer", QStringList{"--trace"} + args);
}

// The text/plain part of a captured message, its transfer encoding undone.
std::string plainText(const std::string& data) {
  const std::size_t part = data.find("Content-Type: text/plain");
  if (part == std::string::npos) return {};
  const std::size_t start = data.find("\r\n\r\n", part);
  if (start == std::string::npos) return {};
  const std::size_t end = data.find("\r\n--", start + 4);
  const std::string body = data.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
  const std::string headers = data.substr(part, start - part);
  if (headers.find("Content-Transfer-Encoding: base64") != std::string::npos)
    return QByteArray::fromBase64(QByteArray::fromStdString(body)).toStdString();
  return body;
}

}  // namespace composersendcoretest

using namespace composersendcoretest;

class ComposerSendCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/cp3-send-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;
  QString root_;

  // One command to the core on the storage root, in this process.
  ordered_json core(const char* method, const ordered_json& params) {
    return pimo::test::mailbox::runCoreCommand(root_, method, params);
  }

  // The messages whose Subject line is `subject` at the SMTP peer.
  std::vector<pimo::test::CapturedMessage> atPeer(const std::string& subject) {
    std::vector<pimo::test::CapturedMessage> found;
    for (auto& m : peers_->smtp_messages())
      if (m.data.find("\r\nSubject: " + subject + "\r\n") != std::string::npos) found.push_back(std::move(m));
    return found;
  }

  // The messages whose Subject line is `subject`, as the SMTP peer holds
  // them after a core has run its workers for `forMs` or until the first
  // arrived.
  std::vector<pimo::test::CapturedMessage> captured(const std::string& subject, int forMs) {
    auto service = pimo::client::PimoCoreService::create(root_);
    std::vector<pimo::test::CapturedMessage> found;
    const QDeadlineTimer deadline(forMs);
    while ((found = atPeer(subject)).empty() && !deadline.hasExpired()) QTest::qWait(100);
    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
    return found;
  }

  // The same once a core running its workers lists every Outbox item of
  // that subject as sent (nothing when that took longer than `forMs`): a
  // sent item never goes out again, and the peer stored each message before
  // it accepted it.
  std::optional<std::vector<pimo::test::CapturedMessage>> delivered(const std::string& subject, int forMs) {
    auto service = pimo::client::PimoCoreService::create(root_);
    const QByteArray params = QByteArray::fromStdString(ordered_json{{"accountId", accountID_}}.dump());
    ordered_json items;
    auto allSent = [&] {
      const ordered_json listed =
          ordered_json::parse(pimo::test::mailbox::finishCoreTask(service->send("send.list", params)).toStdString());
      items = ordered_json::array();
      for (const auto& item : listed["data"]["items"])
        if (item["subject"] == subject) items.push_back(item);
      bool sent = !items.empty();
      for (const auto& item : items) sent = sent && item["status"] == "sent";
      return sent;
    };
    const QDeadlineTimer deadline(forMs);
    bool settled = false;
    while (!(settled = allSent()) && !deadline.hasExpired()) QTest::qWait(100);
    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
    if (!settled) {
      qWarning("the Outbox items of \"%s\" are not all sent: %s", subject.c_str(), items.dump().c_str());
      return std::nullopt;
    }
    return atPeer(subject);
  }

  // Runs sqlite3 on the storage root's database.
  bool sql(const QString& statements) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {root_ + "/mail_cache.db", statements});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  bool draftListed(const std::string& draftID) {
    const ordered_json listed = core("drafts.list", {{"accountId", accountID_}});
    for (const auto& draft : listed["data"]["drafts"])
      if (draft["draftId"] == draftID) return true;
    return false;
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("cp3" + std::to_string(::getpid()));
    pimo::test::mailbox::appendToInbox(*peers_, user_, pimo::test::mailbox::weeklyReport(user_.email),
                                       QDateTime::currentSecsSinceEpoch() - 600);
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.composer-send");
    root_ = data_.path() + "/io.tesmor.pimo";
    accountID_ = pimo::test::mailbox::addSyncedAccount(*peers_, user_, root_);
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Two sends in one run: one "send.enqueue", one message at the peer, the
  // draft deleted.
  Q_SLOT void sentOnceHoweverOften() {
    const QString to = QString::fromStdString(user_.email);
    const InspectorRun run =
        composer({"new", QString::fromStdString(accountID_), "--", "load-identities", "--", "set", "to", to, "--",
                  "set", "subject", "CP3 once", "--", "set", "body", "Sent once.", "--", "send", "none", "--", "send",
                  "none", "--", "dump", "draftId", "didSend", "statusMessage"});
    QCOMPARE(run.status, 0);
    CORE_JSON_EQ(run.result("send", 0)["didSend"], ordered_json(true));
    QCOMPARE(run.sent("send.enqueue").size(), std::size_t(1));
    QCOMPARE(run.sent("drafts.upsert").size(), std::size_t(1));
    const std::string draftID = run.dump(0)["draftId"];
    const auto messages = delivered("CP3 once", 20000);
    QVERIFY(messages);
    QCOMPARE(messages->size(), std::size_t(1));
    QVERIFY2((*messages)[0].data.find("Sent once.") != std::string::npos, (*messages)[0].data.c_str());
    QVERIFY(!draftListed(draftID));
  }

  Q_SLOT void acceptedReviewSends() {
    const InspectorRun run = composer({"new", QString::fromStdString(accountID_), "--", "load-identities", "--",
                                       "set", "to", QString::fromStdString(user_.email), "--", "set", "body",
                                       "CP3 no subject", "--", "review", "--", "send", "none", "--", "send", "none",
                                       "accept-current"});
    QCOMPARE(run.status, 0);
    CORE_JSON_EQ(run.result("review")["warnings"], ordered_json({"This message has no subject."}));
    CORE_JSON_EQ(run.result("send", 0)["state"],
                 ordered_json({{"case", "failed"}, {"message", "This message has no subject."}}));
    CORE_JSON_EQ(run.result("send", 1)["didSend"], ordered_json(true));
    QCOMPARE(run.sent("send.enqueue").size(), std::size_t(1));
  }

  Q_SLOT void replyCarriesItsThread() {
    const InspectorRun threads = pimo::test::runMailboxInspector({"load", "false", "--", "dump", "threads"});
    QString key;
    const ordered_json rows = threads.dump(0)["threads"];
    for (const auto& row : rows)
      if (row["subject"] == "Weekly report")
        key = QString::fromStdString(row["accountId"].get<std::string>() + "\x1f" + row["threadId"].get<std::string>());
    QVERIFY(!key.isEmpty());
    const InspectorRun run = composer({"reply", key, "--", "load-identities", "--", "set", "to",
                                       QString::fromStdString(user_.email), "--", "send", "none"});
    QCOMPARE(run.status, 0);
    CORE_JSON_EQ(run.result("send")["didSend"], ordered_json(true));
    const auto messages = captured("Re: Weekly report", 20000);
    QCOMPARE(messages.size(), std::size_t(1));
    const std::string& data = messages[0].data;
    QVERIFY2(data.find("\r\nIn-Reply-To: <weekly-report@pimo.test>\r\n") != std::string::npos, data.c_str());
    QVERIFY2(plainText(data).find("> Line one") != std::string::npos, data.c_str());
  }

  // Scheduled 20 s ahead and taken back: the draft is back and nothing leaves,
  // also once its time has come. The time comes in the store (its due time
  // moved to the past, as the worker reads it), and a second scheduled send
  // due just after it is the barrier: once a core's worker, which takes the
  // item due first, has delivered that one, it has passed the first.
  Q_SLOT void scheduledSendTakenBack() {
    const InspectorRun run = composer({"new", QString::fromStdString(accountID_), "--", "load-identities", "--",
                                       "set", "to", QString::fromStdString(user_.email), "--", "set", "subject",
                                       "CP3 later", "--", "send", "20000", "--", "cancel-scheduled", "--", "dump",
                                       "draftId", "idempotencyKey"});
    QCOMPARE(run.status, 0);
    const ordered_json scheduled = run.result("send");
    QVERIFY2(scheduled["scheduledQueueID"].is_string(), scheduled.dump().c_str());
    QVERIFY2(scheduled["statusMessage"].get<std::string>().starts_with("Scheduled for "), scheduled.dump().c_str());
    CORE_JSON_EQ(scheduled["state"]["case"], ordered_json("scheduled"));
    const ordered_json cancelled = run.result("cancel-scheduled");
    CORE_JSON_EQ(cancelled["statusMessage"], ordered_json("Scheduled send cancelled. The message is editable again."));
    CORE_JSON_EQ(cancelled["state"], ordered_json({{"case", "editing"}}));
    CORE_JSON_EQ(cancelled["scheduledQueueID"], ordered_json());
    QVERIFY(cancelled["idempotencyKey"] != scheduled["idempotencyKey"]);
    const std::string draftID = run.dump(0)["draftId"];
    QVERIFY(draftListed(draftID));
    const InspectorRun control = composer({"new", QString::fromStdString(accountID_), "--", "load-identities", "--",
                                           "set", "to", QString::fromStdString(user_.email), "--", "set", "subject",
                                           "CP3 control", "--", "send", "20000"});
    QVERIFY2(control.status == 0, control.ending().c_str());
    const ordered_json controlScheduled = control.result("send");
    QVERIFY2(controlScheduled["scheduledQueueID"].is_string(), controlScheduled.dump().c_str());
    const QString taken = QString::fromStdString(scheduled["scheduledQueueID"].get<std::string>());
    const QString barrier = QString::fromStdString(controlScheduled["scheduledQueueID"].get<std::string>());
    QVERIFY(sql("UPDATE send_queue SET next_attempt_at_ms = 1 WHERE queue_id = '" + barrier +
                "'; UPDATE send_queue SET next_attempt_at_ms = 0 WHERE queue_id = '" + taken + "';"));
    const auto controlMessages = delivered("CP3 control", 30000);
    QVERIFY(controlMessages);
    QCOMPARE(controlMessages->size(), std::size_t(1));
    QVERIFY(atPeer("CP3 later").empty());
  }

  Q_SLOT void centreListsTheAccount() {
    const QString account = QString::fromStdString(accountID_);
    const InspectorRun run = composer({"new", account, "--", "set", "subject", "CP3 listed", "--", "save", "--",
                                       "center-reload", account, "--", "center-overview", "--", "dump", "center"});
    QCOMPARE(run.status, 0);
    const ordered_json lists = run.result("center-reload");
    CORE_JSON_EQ(lists["loadState"], ordered_json({{"case", "loaded"}}));
    CORE_JSON_EQ(lists["activeAccountFilter"], ordered_json(accountID_));
    bool listed = false;
    for (const auto& draft : lists["drafts"]) listed = listed || draft["subject"] == "CP3 listed";
    QVERIFY2(listed, lists.dump().c_str());
    // Earlier sends of this account are in its outbox, delivered.
    bool delivered = false;
    for (const auto& item : lists["outbox"])
      delivered = delivered || (item["subject"] == "CP3 once" && item["status"] == "sent");
    QVERIFY2(delivered, lists.dump().c_str());
    const ordered_json center = run.dump(0)["center"];
    QVERIFY(center["outboxOverview"].is_array());
    CORE_JSON_EQ(center["failedOutboxItems"], ordered_json(0));
  }
};

PIMO_APP_TEST(ComposerSendCoreTest)
#include "composer_send_core_test.moc"
