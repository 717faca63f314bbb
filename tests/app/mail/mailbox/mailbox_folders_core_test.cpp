// The folders besides the Inbox against the real core: a custom IMAP account
// at the test peers' Dovecot, added while the program runs and first synced
// for its Inbox alone (as the account setup does), with one message already
// in its Sent mailbox. The whole application model runs, the core's workers
// and events with it: the Sent folder shows what the server holds once it
// is opened, and a message sent from here shows there within seconds,
// without anyone asking the server.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/mail/MailboxModel.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;

namespace mailboxfolderscoretest {

std::string message(const std::string& from, const std::string& to, const std::string& subject, const char* id) {
  const std::string date = QDateTime::currentDateTimeUtc().addSecs(-900).toString(Qt::RFC2822Date).toStdString();
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date + "\r\nMessage-ID: <" +
         id + "@pimo.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
}

bool lists(const MailboxModel& mailbox, const std::string& subject) {
  const auto shown = mailbox.threads();
  return std::any_of(shown.begin(), shown.end(), [&](const auto& row) { return row.subject == subject; });
}

std::string subjects(const MailboxModel& mailbox) {
  std::string out;
  for (const auto& row : mailbox.threads()) out += "[" + row.subject + "]";
  return out + " hasMore=" + (mailbox.hasMoreThreads() ? "true" : "false");
}

}  // namespace mailboxfolderscoretest

using namespace mailboxfolderscoretest;

class MailboxFoldersCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/folders-core-XXXXXX"};
  pimo::test::PeerUser user_;
  QString root_;
  std::string accountID_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    peers_ = startImapPeers();
    user_ = peers_->add_user("fold" + std::to_string(::getpid()));
    appendToInbox(*peers_, user_, message("Ada <ada@pimo.test>", user_.email, "Folders inbox", "folders-inbox"),
                  QDateTime::currentSecsSinceEpoch() - 900);
    const nlohmann::json sent = {{"cmd", "imap_append"},
                                 {"user", user_.name},
                                 {"folder", "Sent"},
                                 {"message", message(user_.email, "ada@pimo.test", "Sent earlier", "folders-sent")},
                                 {"flags", nlohmann::json::array({"\\Seen"})},
                                 {"internal_date", QDateTime::currentSecsSinceEpoch() - 900}};
    QVERIFY(peers_->command(sent).has_value());
    useTestStorage(data_.path(), "test.pimo.folders");
    root_ = data_.path() + "/io.tesmor.pimo";
    // The storage made by a core of its own, with no account yet.
    auto service = pimo::client::PimoCoreService::create(root_);
    finishCoreTask(service->prepareForTermination());
    finishCoreTask(service->releaseAfterTermination());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  Q_SLOT void theSentFolderFollowsTheServer() {
    QtClock clock;
    MacAppModelDependencies dependencies;
    dependencies.clock = &clock;
    dependencies.storageRoot = root_;
    MacAppModel app(std::move(dependencies));
    finishCoreTask(app.start());
    MailboxModel* mailbox = app.mailboxModel();
    QVERIFY(mailbox);
    const auto service = app.coreService();
    QVERIFY(service);
    auto send = [&](const char* method, const ordered_json& params) {
      return ordered_json::parse(
          finishCoreTask(service->send(method, QByteArray::fromStdString(params.dump()))).toStdString());
    };

    // The account added while the program runs, and the first sync of its
    // Inbox alone, as the account setup does them.
    const ordered_json added = send("account.add", peers_->custom_account(user_));
    QVERIFY2(added["ok"] == true, added.dump().c_str());
    accountID_ = added["data"]["accountId"];
    const ordered_json refreshed =
        send("mail.refresh", {{"accountId", accountID_}, {"bootstrap", true}, {"inboxOnly", true}});
    QVERIFY2(refreshed["ok"] == true, refreshed.dump().c_str());
    finishCoreTask(mailbox->reloadAccounts());
    QVERIFY2(pimo::test::waitUntil([&] { return lists(*mailbox, "Folders inbox"); }, 60000),
             subjects(*mailbox).c_str());

    // Opened: what the server's Sent holds, without "Check Server".
    finishCoreTask(mailbox->selectAccount(QString::fromStdString(accountID_)));
    finishCoreTask(mailbox->selectFolder(QStringLiteral("sent")));
    QVERIFY2(pimo::test::waitUntil([&] { return lists(*mailbox, "Sent earlier"); }, 5000), subjects(*mailbox).c_str());

    // Sent from here while Sent is open: listed there in a few seconds, long
    // before the account's next scheduled pass.
    const ordered_json request = {{"accountId", accountID_},
                                  {"to", ordered_json::array({"bob@pimo.test"})},
                                  {"subject", "Sent from here"},
                                  {"body", "Hi Bob"},
                                  {"idempotencyKey", "folders-sent-here"}};
    const ordered_json sent = send("send.enqueue", request);
    QVERIFY2(sent["ok"] == true && sent["data"]["accepted"] == true, sent.dump().c_str());
    QVERIFY2(pimo::test::waitUntil([&] { return lists(*mailbox, "Sent from here"); }, 15000),
             subjects(*mailbox).c_str());
    QVERIFY(lists(*mailbox, "Sent earlier"));
    finishCoreTask(app.prepareForTermination());
  }
};

PIMO_APP_TEST(MailboxFoldersCoreTest)
#include "mailbox_folders_core_test.moc"
