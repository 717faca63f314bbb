// The account sheet's sign-in and From-address forms over the Accounts
// settings model against the real core, through `pimo-inspect accounts
// --trace`: a custom IMAP account at the test peers' Dovecot and SMTP
// peer, its password in the keyring peer. A reconnect is verified by the
// servers before anything is stored; an address added through the editor
// is listed by the core, and its send test reaches the SMTP peer from that
// address to the account's own; a removal with a draft is refused.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;
using pimo::test::InspectorRun;
using pimo::test::mailbox::finishCoreTask;

namespace accountauthcore {

InspectorRun runAccounts(const QStringList& args) {
  return pimo::test::runInspector("accounts", QStringList{QStringLiteral("--trace")} + args);
}

const char* const kPendingWork =
    "This account still has drafts, Outbox items, or pending server changes. Finish or discard that work before "
    "removing the account.";

class AccountAuthCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ad2-account-auth-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;
  std::string aliasID_;

  QString root() const { return data_.path() + "/io.tesmor.pimo"; }
  std::string alias() const { return "sales." + user_.email; }

  // The reconnect sheet's fields for the peers' servers and a credential.
  QStringList reconnectArgs(const std::string& credential) const {
    const ordered_json servers = peers_->custom_account(user_);
    auto field = [&](const char* name) {
      return servers[name].is_string() ? QString::fromStdString(servers[name].get<std::string>())
                                       : QString::number(servers[name].get<int>());
    };
    return {"reconnectSheet", QString::fromStdString(accountID_), QString::fromStdString(credential),
            field("imapHost"), field("imapPort"), "ssl", field("smtpHost"), field("smtpPort"), "ssl"};
  }

  void checkNoSecret(const InspectorRun& run) {
    QVERIFY2(run.text().find(user_.password) == std::string::npos, "a traced line holds the password");
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("ad2" + std::to_string(::getpid()));
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.account-auth");
    accountID_ = pimo::test::mailbox::addSyncedAccount(*peers_, user_, root());
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // A wrong password is refused by the server: an error, no notice, and the
  // stored credential still syncs (and sends: the send test below runs on it).
  Q_SLOT void reconnect() {
    const QString id = QString::fromStdString(accountID_);
    const InspectorRun wrong = runAccounts(QStringList{"reload", "--"} + reconnectArgs("not-the-password") +
                                           QStringList{"--", "refreshAccount", id, "--", "dump", "accounts"});
    QVERIFY2(wrong.status == 0, wrong.text().c_str());
    const ordered_json refused = wrong.result("reconnectSheet");
    JSON_EQ(refused["ok"], ordered_json(false));
    QVERIFY2(refused["actionError"].is_string() && !refused["actionError"].get<std::string>().empty(),
             wrong.text().c_str());
    JSON_EQ(refused["statusMessage"], ordered_json());
    QCOMPARE(wrong.sent("account.add").size(), std::size_t(1));
    // The account kept its stored password: a refresh still signs in.
    JSON_EQ(wrong.result("refreshAccount")["ok"], ordered_json(true));
    bool listed = false;
    const auto accounts = wrong.dump(0)["accounts"];
    for (const auto& row : accounts) listed = listed || row["accountId"] == accountID_;
    QVERIFY2(listed, wrong.text().c_str());

    checkNoSecret(wrong);
  }

  // "Add From Address…" with an alias: the core lists it after the primary.
  Q_SLOT void addFromAddress() {
    const QString id = QString::fromStdString(accountID_);
    const InspectorRun run = runAccounts({"reload", "--", "addFromAddress", id, QString::fromStdString(alias()),
                                          "Sales", "--", "dump", "identitiesByAccount"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json added = run.result("addFromAddress");
    QVERIFY2(added["ok"] == true, run.text().c_str());
    JSON_EQ(added["statusMessage"], ordered_json("Sending identity added."));
    const auto sent = run.sent("account.identities.create");
    QCOMPARE(sent.size(), std::size_t(1));
    JSON_EQ(sent[0]["params"], ordered_json({{"accountId", accountID_}, {"email", alias()}, {"displayName", "Sales"},
                                             {"addressKind", "personalAlias"}, {"sendEnabled", true}}));
    const auto identities = run.dump(0)["identitiesByAccount"][accountID_];
    for (const auto& identity : identities)
      if (identity["email"] == alias()) aliasID_ = identity["identityId"];
    QVERIFY2(!aliasID_.empty(), run.text().c_str());
  }

  // The send test of the alias: one message from it to the account's own
  // address on the SMTP peer, and the status it leaves.
  Q_SLOT void sendTest() {
    QVERIFY(!aliasID_.empty());
    const std::size_t before = peers_->smtp_messages().size();
    const QString id = QString::fromStdString(accountID_);
    const InspectorRun run = runAccounts({"reload", "--", "verifySending", "sendTest", id,
                                          QString::fromStdString(aliasID_), "--", "wait", "3000", "--", "dump",
                                          "identitiesByAccount"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json tested = run.result("verifySending");
    QVERIFY2(tested["ok"] == true, run.text().c_str());
    JSON_EQ(tested["statusMessage"], ordered_json("Awaiting received test message"));
    JSON_EQ(run.sent("account.identities.verifySending")[0]["params"],
            ordered_json({{"identityId", aliasID_}, {"action", "sendTest"}}));
    std::vector<pimo::test::CapturedMessage> tests;
    QVERIFY(QTest::qWaitFor(
        [&] {
          tests.clear();
          const auto all = peers_->smtp_messages();
          for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].data.find("Pimo sending identity test") != std::string::npos) tests.push_back(all[i]);
          return !tests.empty();
        },
        60000));
    QCOMPARE(tests.size(), std::size_t(1));
    // From the alias (the header; the envelope is the signed-in mailbox's)
    // to the account's own address only.
    const std::string& data = tests[0].data;
    const std::size_t from = data.find("\r\nFrom:") == std::string::npos ? data.find("From:") : data.find("\r\nFrom:") + 2;
    QVERIFY2(from != std::string::npos, data.c_str());
    const std::string fromLine = data.substr(from, data.find("\r\n", from) - from);
    QVERIFY2(fromLine.find(alias()) != std::string::npos, (fromLine + " / envelope " + tests[0].mail_from).c_str());
    QCOMPARE(tests[0].rcpt_tos, std::vector<std::string>{user_.email});
    const auto identities = run.dump(0)["identitiesByAccount"][accountID_];
    bool found = false;
    for (const auto& identity : identities)
      if (identity["identityId"] == aliasID_) {
        found = true;
        JSON_EQ(identity["sendStatus"], ordered_json("awaitingDelivery"));
      }
    QVERIFY2(found, run.text().c_str());
  }

  // The right password ends in the notice; a port that does not fit is
  // sent as typed and refused by the core.
  Q_SLOT void reconnectVerified() {
    const InspectorRun right = runAccounts(QStringList{"reload", "--"} + reconnectArgs(user_.password));
    QVERIFY2(right.status == 0, right.text().c_str());
    const ordered_json saved = right.result("reconnectSheet");
    QVERIFY2(saved["ok"] == true, right.text().c_str());
    JSON_EQ(saved["statusMessage"], ordered_json("Mail server settings verified and saved."));
    // A port that does not fit is refused by the core, never wrapped into another.
    QStringList wrapped = reconnectArgs(user_.password);
    wrapped[4] = QStringLiteral("66529");
    const InspectorRun outOfRange = runAccounts(QStringList{"reload", "--"} + wrapped);
    QVERIFY2(outOfRange.status == 0, outOfRange.text().c_str());
    JSON_EQ(outOfRange.result("reconnectSheet")["ok"], ordered_json(false));
    JSON_EQ(outOfRange.sent("account.add")[0]["params"]["imapPort"], ordered_json(66529));
    checkNoSecret(right);
    checkNoSecret(outOfRange);
  }

  // With a draft kept for it, "Remove Account…" is refused with the step to
  // take and the account stays.
  Q_SLOT void removalWithADraft() {
    auto service = pimo::client::PimoCoreService::create(root());
    const ordered_json draft = {{"draftId", "ad2-draft-1"}, {"accountId", accountID_}, {"to", ordered_json::array()},
                                {"cc", ordered_json::array()}, {"bcc", ordered_json::array()}, {"subject", "Later"},
                                {"bodyText", "Later"}, {"bodyHtml", ""}, {"attachments", ordered_json::array()}};
    const ordered_json saved = ordered_json::parse(
        finishCoreTask(service->send("drafts.upsert", QByteArray::fromStdString(draft.dump()))).toStdString());
    QVERIFY2(saved["ok"] == true, saved.dump().c_str());
    finishCoreTask(service->prepareForTermination());
    finishCoreTask(service->releaseAfterTermination());
    const QString id = QString::fromStdString(accountID_);
    const InspectorRun run = runAccounts({"reload", "--", "removeAccount", id, "purge", "--", "reload", "--", "dump",
                                          "accounts"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json refused = run.result("removeAccount");
    JSON_EQ(refused["ok"], ordered_json(false));
    JSON_EQ(refused["actionError"], ordered_json(kPendingWork));
    bool listed = false;
    const auto accounts = run.dump(0)["accounts"];
    for (const auto& row : accounts) listed = listed || row["accountId"] == accountID_;
    QVERIFY2(listed, run.text().c_str());
  }
};

}  // namespace accountauthcore

using accountauthcore::AccountAuthCoreTest;
PIMO_APP_TEST(AccountAuthCoreTest)
#include "account_auth_core_test.moc"
