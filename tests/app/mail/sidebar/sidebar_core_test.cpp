// The sidebar over the mailbox model and the real core, with a custom IMAP
// account at the test peers' Dovecot holding two unread messages in its
// INBOX and one in its Trash: the account's folder rows are the server's
// folders in the sidebar's order with the inbox's unread count, its header
// the account's name and then the name the user saves, and "Empty
// Trash…" then "Permanently Delete" empties the server's Trash and shows the
// model's result line.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>

#include "PimoMac/mail/MailSidebarView.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using pimo::test::waitUntil;

namespace sidebarcoretest {

std::string seed(int n, const std::string& to, const char* subject) {
  const std::string date =
      QDateTime::currentDateTimeUtc().addSecs(-600 * (4 - n)).toString(Qt::RFC2822Date).toStdString();
  return std::string("From: Ada Lovelace <ada@pimo.test>\r\nTo: ") + to + "\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <sidebar-core-" + std::to_string(n) +
         "@pimo.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody.\r\n";
}

}  // namespace sidebarcoretest

using namespace sidebarcoretest;

class SidebarCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/sidebar-core-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    peers_ = startImapPeers();
    user_ = peers_->add_user("sbar" + std::to_string(::getpid()));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    appendToInbox(*peers_, user_, seed(1, user_.email, "Quarterly report"), now - 1200);
    appendToInbox(*peers_, user_, seed(2, user_.email, "Lunch on Friday"), now - 600);
    const nlohmann::json trash = {{"cmd", "imap_append"}, {"user", user_.name}, {"folder", "Trash"},
                                  {"message", seed(3, user_.email, "Old flyer")},
                                  {"flags", nlohmann::json::array({"\\Seen"})}};
    QVERIFY(peers_->command(trash).has_value());
    useTestStorage(data_.path(), "test.pimo.sidebar");
    accountID_ = addSyncedAccount(*peers_, user_, data_.path() + "/io.tesmor.pimo");
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  Q_SLOT void foldersAndEmptyTrash() {
    auto service = pimo::client::PimoCoreService::create(data_.path() + "/io.tesmor.pimo");
    QtClock clock;
    pimo::client::CoreAPIClient client(service);
    MailboxModel model{CoreMailRepository(client), CoreAccountRepository(client), nullptr, clock};
    finishCoreTask(model.loadAccounts(true));
    QCOMPARE(model.accounts().size(), std::size_t(1));
    const QString id = QString::fromStdString(accountID_);
    finishCoreTask(model.selectAccount(id));
    QVERIFY(waitUntil([&] { return model.folderStatsByAccount().contains(id); }, 60000));

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.conf"));
    QProperty<MacWorkspace> workspace{MacWorkspace::mail};
    QProperty<MailListCategory> category{MailListCategory::all};
    SidebarContext context;
    context.mailbox = &model;
    context.workspace = QBindable<MacWorkspace>(&workspace);
    context.listCategory = QBindable<MailListCategory>(&category);
    context.clock = &clock;
    context.defaults = &defaults;
    QWidget window;
    auto* sidebar = new MailSidebarView(context, &window);
    window.resize(250, 900);
    sidebar->resize(250, 900);
    window.show();
    pimo::test::drainEvents();

    // The server's folders, system folders first in their order.
    QStringList rows;
    for (auto* row : sidebar->content()->findChildren<SidebarRowButton*>())
      if (row->objectName().startsWith(QStringLiteral("folder.") + id + '.'))
        rows << row->objectName().mid(int(std::string("folder.").size() + accountID_.size() + 1));
    QVERIFY2(rows == (QStringList{"inbox", "starred", "sent", "drafts", "archive", "spam", "trash"}),
             qPrintable(rows.join(", ")));
    auto* inbox = sidebar->row(QStringLiteral("folder.") + id + QStringLiteral(".inbox"));
    QVERIFY(inbox && inbox->badge());
    QCOMPARE(inbox->badge()->text(), QStringLiteral("2"));

    // The account's header shows the account's name (its address's local
    // part, which the core gives a new account), then the name the user
    // saves, once the accounts are loaded again as after every account action.
    const auto header = [&] { return sidebar->row(QStringLiteral("account.") + id)->titleLabel()->text(); };
    QCOMPARE(header(), QString::fromStdString(user_.email.substr(0, user_.email.find('@'))));
    pimo::wire::AccountUpdateRequest rename;
    rename.accountId = accountID_;
    rename.displayNameOverride = "Alice Tester";
    (void)finishCoreTask(CoreAccountRepository(client).update(rename));
    finishCoreTask(model.reloadAccounts());
    QVERIFY(waitUntil([&] { return header() == QStringLiteral("Alice Tester"); }, 60000));

    // Empty Trash: the confirmation, then the server's Trash is emptied.
    sidebar->row(QStringLiteral("trash.") + id + QStringLiteral(".empty"))->click();
    pimo::test::drainEvents();
    QMessageBox* alert = sidebar->emptyTrashAlert();
    QVERIFY(alert);
    alert->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    QVERIFY(waitUntil(
        [&] {
          auto* line = sidebar->content()->findChild<QLabel*>(QStringLiteral("mail.sidebar.trashMessage"));
          return line && line->text() == QStringLiteral("Trash emptied. 1 provider message permanently deleted.");
        },
        120000));
    QVERIFY(waitUntil([&] { return !model.emptyingTrashAccountID(); }, 60000));
    delete sidebar;
    finishCoreTask(service->prepareForTermination());
    finishCoreTask(service->releaseAfterTermination());
    // Asked again, the server's Trash has nothing left to delete.
    const auto again = runCoreCommand(data_.path() + "/io.tesmor.pimo", "mail.emptyTrash", {{"accountId", accountID_}});
    QVERIFY2(again["ok"] == true, again.dump().c_str());
    QVERIFY2(again["data"]["remoteDeleted"] == 0, again.dump().c_str());
  }
};

PIMO_APP_TEST(SidebarCoreTest)
#include "sidebar_core_test.moc"
