// The account sheet's state over the Accounts settings model against the
// real core, through `pimo-inspect accounts --trace`: a custom IMAP account
// at the test peers' Dovecot on a temporary storage root. Save sends one
// "account.update" whose name and window the core's health then reports;
// the sheet's "Retry Mailbox Synchronization" ends in its notice; "Local
// Storage" counts the synced mail; the
// Accounts pane's row shows the saved name, also in a program started
// afresh on the same storage.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/settings/AccountDetailState.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;
using pimo::test::InspectorRun;

namespace {

InspectorRun runAccounts(const QStringList& args) {
  return pimo::test::runInspector("accounts", QStringList{QStringLiteral("--trace")} + args);
}

ordered_json rowOf(const ordered_json& rows, const std::string& id) {
  for (const auto& row : rows)
    if (row["accountId"] == id) return row;
  return {};
}

}  // namespace

class AccountDetailCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ad-account-detail-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("ad1" + std::to_string(::getpid()));
    pimo::test::mailbox::appendToInbox(*peers_, user_, pimo::test::mailbox::weeklyReport(user_.email),
                                       QDateTime::currentSecsSinceEpoch() - 600);
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.account-detail");
    accountID_ = pimo::test::mailbox::addSyncedAccount(*peers_, user_, data_.path() + "/io.tesmor.pimo");
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Save of a new name and the 90-day window: one "account.update" with
  // every draft, the notice, and the core's health reads both back; the
  // other drafts keep the stored values.
  Q_SLOT void saveIsReadBack() {
    const QString id = QString::fromStdString(accountID_);
    const InspectorRun run = runAccounts({"reload", "--", "saveAccountDetail", id, "Ann at Work", "90", "--",
                                          "reload", "--", "dump", "accounts"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const auto sent = run.sent("account.update");
    QCOMPARE(sent.size(), std::size_t(1));
    const ordered_json params = sent[0]["params"];
    JSON_EQ(params["accountId"], ordered_json(accountID_));
    JSON_EQ(params["displayNameOverride"], ordered_json("Ann at Work"));
    JSON_EQ(params["syncWindowDays"], ordered_json(90));
    JSON_EQ(params["signatureHtml"], ordered_json(""));
    QVERIFY2(params.contains("syncEnabled") && params.contains("showInAllInboxes"), run.text().c_str());
    QVERIFY2(!params.contains("accentColor") && !params.contains("sortOrder"), run.text().c_str());
    const ordered_json saved = run.result("saveAccountDetail");
    QVERIFY2(saved["ok"] == true, run.text().c_str());
    JSON_EQ(saved["statusMessage"], ordered_json("Account settings saved."));
    const ordered_json row = rowOf(run.dump(0)["accounts"], accountID_);
    QVERIFY2(!row.is_null(), run.text().c_str());
    JSON_EQ(row["profile"]["displayNameOverride"], ordered_json("Ann at Work"));
    JSON_EQ(row["profile"]["syncWindowDays"], ordered_json(90));
  }

  // The pane builds its rows from the core's account list, whose record
  // keeps the name the account was added with; the saved name lives in the
  // profile beside it.
  Q_SLOT void savedNameInTheAccountsPane() {
    const QString id = QString::fromStdString(accountID_);
    const InspectorRun saved = runAccounts({"reload", "--", "saveAccountDetail", id, "Alice Tester", "30", "--",
                                            "reload", "--", "accountsPane"});
    QVERIFY2(saved.status == 0, saved.text().c_str());
    QVERIFY2(saved.result("saveAccountDetail")["ok"] == true, saved.text().c_str());
    const InspectorRun restarted = runAccounts({"reload", "--", "accountsPane"});
    QVERIFY2(restarted.status == 0, restarted.text().c_str());
    for (const InspectorRun* run : {&saved, &restarted}) {
      const ordered_json row = rowOf(run->result("accountsPane"), accountID_);
      QVERIFY2(!row.is_null(), run->text().c_str());
      JSON_EQ(row["name"], ordered_json("Alice Tester"));
      JSON_EQ(row["address"], ordered_json(user_.email));
      JSON_EQ(row["initials"], ordered_json("AT"));
    }
  }

  // The sheet's "Local Storage" tile counts the mail the sync stored (the
  // headers, and the body once it is downloaded), in a program started
  // afresh as in the one that synced.
  Q_SLOT void localStorageCountsTheStoredMail() {
    const InspectorRun run = runAccounts({"reload", "--", "dump", "accounts"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json row = rowOf(run.dump(0)["accounts"], accountID_);
    QVERIFY2(!row.is_null(), run.text().c_str());
    JSON_EQ(row["state"]["inboxTotal"], ordered_json(1));
    // "Weekly report" and its snippet at least.
    QVERIFY2(row["state"]["storageBytes"].get<std::int64_t>() >= 26, row.dump().c_str());
    const auto health = pimo::wire::decode<pimo::wire::AccountHealth>(nlohmann::json(row));
    QVERIFY(health.has_value());
    QVERIFY2(pimo::ui::localStorageText(*health) != QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat),
             qUtf8Printable(pimo::ui::localStorageText(*health)));
  }

  Q_SLOT void retryMailboxSynchronization() {
    const InspectorRun run = runAccounts(
        {"reload", "--", "accountDetailRetry", QString::fromStdString(accountID_), "retryMailboxSync"});
    QVERIFY2(run.status == 0, run.text().c_str());
    QCOMPARE(run.sent("mail.refresh").size(), std::size_t(1));
    const ordered_json retried = run.result("accountDetailRetry");
    QVERIFY2(retried["ok"] == true, run.text().c_str());
    JSON_EQ(retried["statusMessage"], ordered_json("Mailbox synchronization completed."));
    JSON_EQ(retried["actionError"], ordered_json());
  }
};

PIMO_APP_TEST(AccountDetailCoreTest)
#include "account_detail_core_test.moc"
