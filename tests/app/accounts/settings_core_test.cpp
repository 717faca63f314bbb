// The Accounts settings model against the real core, through
// `pimo-inspect accounts --trace`: two custom IMAP accounts at the test
// peers' Dovecot on a temporary storage root, one of them holding a draft.
#include <QtCore/QFile>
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

namespace {

InspectorRun runAccounts(const QStringList& args) {
  return pimo::test::runInspector("accounts", QStringList{QStringLiteral("--trace")} + args);
}

const char* const kPendingWork =
    "This account still has drafts, Outbox items, or pending server changes. Finish or discard that work before "
    "removing the account.";

}  // namespace

class SettingsCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ac3-accounts-XXXXXX"};
  pimo::test::PeerUser drafted_;
  pimo::test::PeerUser clean_;
  std::string draftedID_;
  std::string cleanID_;

  static std::vector<std::string> ids(const ordered_json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["accountId"]);
    return out;
  }

  // No traced line holds a password of the peers.
  void checkNoSecret(const InspectorRun& run) {
    const std::string text = run.text();
    QVERIFY2(text.find(drafted_.password) == std::string::npos, "a traced line holds a password");
    QVERIFY2(text.find(clean_.password) == std::string::npos, "a traced line holds a password");
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    drafted_ = peers_->add_user("ac3d" + std::to_string(::getpid()));
    clean_ = peers_->add_user("ac3c" + std::to_string(::getpid()));
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.accounts");
    const QString root = data_.path() + "/io.tesmor.pimo";
    draftedID_ = pimo::test::mailbox::addSyncedAccount(*peers_, drafted_, root);
    cleanID_ = pimo::test::mailbox::addSyncedAccount(*peers_, clean_, root);
    QVERIFY(!draftedID_.empty() && !cleanID_.empty());
    // A draft kept on this computer for the first account.
    auto service = pimo::client::PimoCoreService::create(root);
    const ordered_json draft = {{"draftId", "ac3-draft-1"}, {"accountId", draftedID_}, {"to", ordered_json::array()},
                        {"cc", ordered_json::array()},       {"bcc", ordered_json::array()},     {"subject", "Unfinished"},
                        {"bodyText", "Later"},       {"bodyHtml", ""},           {"attachments", ordered_json::array()}};
    const ordered_json saved = ordered_json::parse(
        finishCoreTask(service->send("drafts.upsert", QByteArray::fromStdString(draft.dump()))).toStdString());
    QVERIFY2(saved["ok"] == true, saved.dump().c_str());
    finishCoreTask(service->prepareForTermination());
    finishCoreTask(service->releaseAfterTermination());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // The reload lists both accounts with their identities; a refresh ends
  // with its notice.
  Q_SLOT void reloadAndRefresh() {
    const QString id = QString::fromStdString(draftedID_);
    const InspectorRun run =
        runAccounts({"reload", "--", "dump", "accounts", "identitiesByAccount", "--", "refreshAccount", id});
    QVERIFY2(run.status == 0, run.text().c_str());
    JSON_EQ(run.result("reload")["case"], ordered_json("loaded"));
    const ordered_json dumped = run.dump(0);
    const auto listed = ids(dumped["accounts"]);
    QVERIFY2(std::find(listed.begin(), listed.end(), draftedID_) != listed.end(), run.text().c_str());
    QVERIFY2(std::find(listed.begin(), listed.end(), cleanID_) != listed.end(), run.text().c_str());
    const ordered_json own = dumped["identitiesByAccount"][draftedID_];
    QVERIFY2(own.is_array() && !own.empty(), run.text().c_str());
    JSON_EQ(own[0]["email"], ordered_json(drafted_.email));
    // One list per account, in the reload and in the reload after the refresh.
    QCOMPARE(run.sent("account.identities.list").size(), std::size_t(4));
    const ordered_json refreshed = run.result("refreshAccount");
    QVERIFY2(refreshed["ok"] == true, run.text().c_str());
    JSON_EQ(refreshed["statusMessage"], ordered_json("Mailbox synchronization completed."));
    JSON_EQ(refreshed["actionError"], ordered_json());
    checkNoSecret(run);
  }

  // A refusal of the core reaches the person as the text of its kind; its
  // code and the core's own words go to the log.
  Q_SLOT void aRefusalReadsAsItsKind() {
    const InspectorRun listed = runAccounts({"reload", "--", "dump", "identitiesByAccount"});
    QVERIFY2(listed.status == 0, listed.text().c_str());
    std::string primary;
    const ordered_json identities = listed.dump(0)["identitiesByAccount"][draftedID_];
    for (const auto& identity : identities)
      if (identity["isPrimary"] == true) primary = identity["identityId"];
    QVERIFY2(!primary.empty(), listed.text().c_str());
    const InspectorRun run = runAccounts({"reload", "--", "removeIdentity", QString::fromStdString(primary),
                                          QString::fromStdString(draftedID_)});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json refused = run.result("removeIdentity");
    JSON_EQ(refused["ok"], ordered_json(false));
    JSON_EQ(refused["actionError"], ordered_json("Pimo couldn’t do that with what was given. Check it and try again."));
    QVERIFY2(run.errors.find("[VALIDATION_FAILED]") != std::string::npos, run.errors.c_str());
  }

  // Removing the account with a draft is refused with its step; the clean
  // account goes, and the health no longer lists it.
  Q_SLOT void removal() {
    const InspectorRun run = runAccounts({"reload", "--", "removeAccount", QString::fromStdString(draftedID_), "--",
                                          "removeAccount", QString::fromStdString(cleanID_), "--", "dump", "accounts"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json refused = run.result("removeAccount", 0);
    JSON_EQ(refused["ok"], ordered_json(false));
    JSON_EQ(refused["actionError"], ordered_json(kPendingWork));
    JSON_EQ(refused["statusMessage"], ordered_json());
    const ordered_json removed = run.result("removeAccount", 1);
    QVERIFY2(removed["ok"] == true, run.text().c_str());
    JSON_EQ(removed["statusMessage"], ordered_json("Account removed."));
    const auto listed = ids(run.dump(0)["accounts"]);
    QVERIFY2(std::find(listed.begin(), listed.end(), draftedID_) != listed.end(), run.text().c_str());
    QVERIFY2(std::find(listed.begin(), listed.end(), cleanID_) == listed.end(), run.text().c_str());
    // The last "account.health" of the run is the reload after the removal.
    QVERIFY(run.sent("account.health").size() >= 2);
    checkNoSecret(run);
  }

  // A reconnect with the peer's servers is verified and saved; its password
  // and an enterprise secret are traced as "<redacted>".
  Q_SLOT void secretsAreRedactedInTheTrace() {
    const ordered_json servers = peers_->custom_account(drafted_);
    auto field = [&](const char* name) {
      return servers[name].is_string() ? QString::fromStdString(servers[name].get<std::string>())
                                       : QString::number(servers[name].get<int>());
    };
    const InspectorRun run = runAccounts({"reload", "--", "reconnectAccount", QString::fromStdString(draftedID_),
                                          QString::fromStdString(drafted_.password), field("imapHost"),
                                          field("imapPort"), "ssl", field("smtpHost"), field("smtpPort"), "ssl",
                                          "--", "importTencentAdminAliases", QString::fromStdString(draftedID_),
                                          "preview", "corp-1", "the-corp-secret"});
    QVERIFY2(run.status == 0, run.text().c_str());
    const auto added = run.sent("account.add");
    QCOMPARE(added.size(), std::size_t(1));
    JSON_EQ(added[0]["params"]["password"], ordered_json("<redacted>"));
    JSON_EQ(run.result("reconnectAccount")["statusMessage"], ordered_json("Mail server settings verified and saved."));
    // The enterprise administration of an account at other servers is
    // refused by the core; its secret went there, and into no trace.
    const auto administered = run.sent("account.identities.tencentAdmin");
    QCOMPARE(administered.size(), std::size_t(1));
    JSON_EQ(administered[0]["params"]["corpSecret"], ordered_json("<redacted>"));
    JSON_EQ(administered[0]["params"]["corpId"], ordered_json("corp-1"));
    QVERIFY2(run.result("importTencentAdminAliases").contains("error"), run.text().c_str());
    QVERIFY2(run.text().find("the-corp-secret") == std::string::npos, "a traced line holds the enterprise secret");
    checkNoSecret(run);
  }

  // Two records of one mailbox in the account store before the start: the
  // core lists one conflict; "Use This Record" on the inactive one resolves
  // it with its notice. (Last: it leaves the store with two records.)
  Q_SLOT void duplicateRecordsAreResolved() {
    const QString root = data_.path() + "/io.tesmor.pimo";
    const QString storePath = root + "/account_store.json";
    QFile file(storePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    ordered_json store = ordered_json::parse(file.readAll().toStdString());
    file.close();
    std::string original;
    for (const auto& [id, record] : store.items())
      if (record.value("identity", "") == drafted_.email) original = id;
    QVERIFY2(!original.empty(), store.dump().c_str());
    const std::string copy = original + "-copy";
    store[copy] = store[original];
    store[copy]["account_id"] = copy;
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(store.dump(2)));
    file.close();

    // The mailbox model of a new start: one conflict of two records.
    const InspectorRun listing =
        pimo::test::runInspector("mailbox", {"reload-accounts", "--", "dump", "duplicateAccountConflicts"});
    QVERIFY2(listing.status == 0, listing.text().c_str());
    const ordered_json conflicts = listing.dump(0)["duplicateAccountConflicts"];
    QVERIFY2(conflicts.is_array() && conflicts.size() == 1, listing.text().c_str());
    QCOMPARE(conflicts[0]["accounts"].size(), std::size_t(2));
    const std::string active = conflicts[0]["activeAccountId"];
    const std::string inactive = active == original ? copy : original;

    const InspectorRun run = runAccounts({"reload", "--", "resolveDuplicate", QString::fromStdString(inactive)});
    QVERIFY2(run.status == 0, run.text().c_str());
    const auto sent = run.sent("account.resolveDuplicate");
    QCOMPARE(sent.size(), std::size_t(1));
    JSON_EQ(sent[0]["params"]["accountId"], ordered_json(inactive));
    const ordered_json resolved = run.result("resolveDuplicate");
    QVERIFY2(resolved["ok"] == true, run.text().c_str());
    JSON_EQ(resolved["statusMessage"], ordered_json("Active account record updated."));
    checkNoSecret(run);
  }
};

PIMO_APP_TEST(SettingsCoreTest)
#include "settings_core_test.moc"
