// The enterprise alias sheet's model against the real core, through
// `pimo-inspect accounts --trace`: an account at the enterprise mail hosts
// in the store (added at the test peers' Dovecot, its servers then
// rewritten), the administration interface answered by the enterprise fake
// on the Google fake's origin, the keyring of the peers. Wrong credentials
// keep nothing; the right ones connect and preview; an import adds a
// receive-only identity; a disconnect keeps it. The secret is never traced
// and never written to the configuration folder.
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/settings/AccountDetailForms.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;
using pimo::test::InspectorRun;

namespace enterprisealiasescoretest {

const char* const kSecret = "pimo-corp-secret";
const char* const kWrongSecret = "wrong-corp-secret";
const char* const kDenied =
    "Tencent denied access. Ask your administrator to check the application credentials and permission to view this "
    "member.";

InspectorRun runAccounts(const QStringList& args) {
  return pimo::test::runInspector("accounts", QStringList{QStringLiteral("--trace")} + args);
}

// The keyring entry of the saved administrator connection, if any.
std::optional<QString> savedConnection(const QString& keyringNamespace, const QString& accountID) {
  QProcess lookup;
  lookup.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), keyringNamespace + ".tencent_admin_aliases",
                QStringLiteral("account"), accountID});
  if (!lookup.waitForFinished(30000) || lookup.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(lookup.readAllStandardOutput());
}

// Files under dir whose bytes hold text.
QStringList filesHolding(const QString& dir, const QByteArray& text) {
  QStringList out;
  QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) out << file.fileName();
  }
  return out;
}

ordered_json identityOf(const ordered_json& identities, const std::string& email) {
  for (const auto& identity : identities)
    if (identity["email"] == email) return identity;
  return {};
}

class EnterpriseAliasesCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/ad3-enterprise-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;
  QString keyringNamespace_;

  QString id() const { return QString::fromStdString(accountID_); }

  // No traced line holds the secret: the one preview request shows it
  // "<redacted>".
  void checkSecretUntraced(const InspectorRun& run, const char* secret) {
    const std::string text = run.text();
    QVERIFY2(text.find(secret) == std::string::npos, "a traced line holds the enterprise secret");
    for (const auto& sent : run.sent("account.identities.tencentAdmin")) {
      const ordered_json& params = sent["params"];
      if (params.contains("corpSecret")) {
        JSON_EQ(params["action"], ordered_json("preview"));
        JSON_EQ(params["corpSecret"], ordered_json("<redacted>"));
      }
    }
  }

  // Runs sqlite3 on the storage root's database while no core runs.
  bool sql(const QString& statement) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {data_.path() + "/io.tesmor.pimo/mail_cache.db", statement});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  void checkReceiveOnly(const ordered_json& identity) {
    QVERIFY2(!identity.is_null(), "no such identity");
    JSON_EQ(identity["sendEnabled"], ordered_json(false));
    JSON_EQ(identity["sendStatus"], ordered_json("receiveOnly"));
    const auto decoded = pimo::wire::decode<pimo::wire::MailIdentity>(nlohmann::json(identity));
    QVERIFY(decoded.has_value());
    const pimo::ui::IdentityRowSlots slots = pimo::ui::identityRowSlots(*decoded);
    QCOMPARE(slots.statusLabel, QStringLiteral("Receive only"));
    QVERIFY(slots.defaultSlot == pimo::ui::IdentityRowSlots::DefaultSlot::nothing);
    QVERIFY(slots.testSlot == pimo::ui::IdentityRowSlots::TestSlot::nothing);
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    pimo::test::Peers::Options options;
    auto started = pimo::test::Peers::start(options);
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    // The administration interface answers on the Google fake's origin.
    qputenv("PIMO_TEST_TENCENT_ADMIN_ORIGIN", QByteArray::fromStdString(peers_->google_origin()));
    qputenv("XDG_CONFIG_HOME", (data_.path() + "/config").toUtf8());
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.enterprise-aliases");
    keyringNamespace_ = QString::fromUtf8(qgetenv("PIMO_KEYCHAIN_NAMESPACE"));
    user_ = peers_->add_user("ad3" + std::to_string(::getpid()));
    const QString root = data_.path() + "/io.tesmor.pimo";
    const ordered_json added =
        pimo::test::mailbox::runCoreCommand(root, "account.add", ordered_json::parse(peers_->custom_account(user_).dump()));
    QVERIFY2(added["ok"] == true, added.dump().c_str());
    accountID_ = added["data"]["accountId"];
    // The account moves to the enterprise mail hosts while no core runs.
    QFile store(root + "/account_store.json");
    QVERIFY(store.open(QIODevice::ReadOnly));
    ordered_json records = ordered_json::parse(store.readAll().toStdString());
    store.close();
    records[accountID_]["imap_host"] = "imap.exmail.qq.com";
    records[accountID_]["smtp_host"] = "smtp.exmail.qq.com";
    QVERIFY(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
    store.write(QByteArray::fromStdString(records.dump(2)));
    store.close();
    const auto members = peers_->command(
        {{"cmd", "enterprise_state"},
         {"changes", {{"members", {{user_.email, {"help@corp.test", user_.email, "sales@corp.test"}}}}}}});
    QVERIFY2(members.has_value(), members ? "" : members.error().c_str());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Refused credentials: the access-denied text, the secret field empty,
  // the CorpID kept, nothing in the keyring, still not connected.
  Q_SLOT void wrongCredentialsKeepNothing() {
    const InspectorRun run = runAccounts({"reload", "--", "tencentAdminSheet", id(), "--", "tencentAdminPreview",
                                          "pimo-corp", kWrongSecret, "--", "tencentAdminSheet", id()});
    QVERIFY2(run.status == 0, run.text().c_str());
    const ordered_json opened = run.result("tencentAdminSheet");
    JSON_EQ(opened["configured"], ordered_json(false));
    const ordered_json refused = run.result("tencentAdminPreview");
    JSON_EQ(refused["errorMessage"], ordered_json(kDenied));
    JSON_EQ(refused["corpSecretEmpty"], ordered_json(true));
    JSON_EQ(refused["corpID"], ordered_json("pimo-corp"));
    JSON_EQ(refused["hasPreview"], ordered_json(false));
    QVERIFY(!savedConnection(keyringNamespace_, id()));
    checkSecretUntraced(run, kWrongSecret);
    QCOMPARE(run.sent("account.identities.tencentAdmin").size(), std::size_t(3));
  }

  // The right credentials connect and show the member's aliases; Import of
  // one adds it receive-only and the list marks it added.
  Q_SLOT void connectAndImport() {
    const InspectorRun run = runAccounts({"reload", "--", "tencentAdminSheet", id(), "--", "tencentAdminPreview",
                                          " pimo-corp ", kSecret, "--", "tencentAdminImport", "help@corp.test", "--",
                                          "dump", "identitiesByAccount"});
    QVERIFY2(run.status == 0, run.text().c_str());
    checkSecretUntraced(run, kSecret);
    const ordered_json connected = run.result("tencentAdminPreview");
    QVERIFY2(connected["errorMessage"].is_null(), run.text().c_str());
    JSON_EQ(connected["configured"], ordered_json(true));
    JSON_EQ(connected["corpID"], ordered_json(""));
    JSON_EQ(connected["corpSecretEmpty"], ordered_json(true));
    JSON_EQ(connected["aliases"], ordered_json::parse(R"([{"email":"help@corp.test","alreadyAdded":false},
                                                          {"email":"sales@corp.test","alreadyAdded":false}])"));
    JSON_EQ(connected["selected"], ordered_json::parse(R"(["help@corp.test","sales@corp.test"])"));
    // The preview request carried the CorpID as typed.
    const auto sent = run.sent("account.identities.tencentAdmin");
    QCOMPARE(sent.size(), std::size_t(3));
    JSON_EQ(sent[1]["params"]["corpId"], ordered_json(" pimo-corp "));
    JSON_EQ(sent[2]["params"], ordered_json::parse(R"({"accountId":")" + accountID_ +
                                                   R"(","action":"import","emails":["help@corp.test"]})"));
    QVERIFY(savedConnection(keyringNamespace_, id()).has_value());

    const ordered_json imported = run.result("tencentAdminImport");
    JSON_EQ(imported["message"], ordered_json("Selected aliases were added as receive-only addresses."));
    JSON_EQ(imported["aliases"][0], ordered_json::parse(R"({"email":"help@corp.test","alreadyAdded":true})"));
    JSON_EQ(imported["selected"], ordered_json::parse(R"(["sales@corp.test"])"));
    // The settings model read the identities back after the import.
    QVERIFY2(!run.sent("account.identities.list").empty(), run.text().c_str());
    const ordered_json identity = identityOf(run.dump(0)["identitiesByAccount"][accountID_], "help@corp.test");
    QVERIFY2(!identity.is_null(), run.text().c_str());
    // Receive-only, as the sheet said: the account pane labels it so and
    // offers neither "Make Default" nor a sending test; sending from it is
    // set up separately.
    JSON_EQ(identity["addressKind"], ordered_json("personalAlias"));
    JSON_EQ(identity["isPrimary"], ordered_json(false));
    checkReceiveOnly(identity);
  }

  // An import stored before imports were receive-only (the marker with
  // sending on, the row untouched since) is corrected when the sheet next
  // asks for the status.
  Q_SLOT void earlierImportCorrectedByStatus() {
    const QString marker =
        R"({"pimoIdentity":{"addressKind":"personalAlias","sendEnabled":true,"discoverySource":"tencentAdmin"}})";
    QVERIFY(sql("UPDATE account_identities SET provider_meta = '" + marker + "' WHERE email = 'help@corp.test'"));
    const InspectorRun before = runAccounts({"reload", "--", "dump", "identitiesByAccount"});
    QVERIFY2(before.status == 0, before.text().c_str());
    JSON_EQ(identityOf(before.dump(0)["identitiesByAccount"][accountID_], "help@corp.test")["sendEnabled"],
            ordered_json(true));
    const InspectorRun run =
        runAccounts({"reload", "--", "tencentAdminSheet", id(), "--", "reload", "--", "dump", "identitiesByAccount"});
    QVERIFY2(run.status == 0, run.text().c_str());
    checkReceiveOnly(identityOf(run.dump(0)["identitiesByAccount"][accountID_], "help@corp.test"));
  }

  // A later sheet previews through the saved connection without
  // credentials; Disconnect forgets it and keeps the imported identity.
  Q_SLOT void previewAgainAndDisconnect() {
    const InspectorRun run =
        runAccounts({"reload", "--", "tencentAdminSheet", id(), "--", "tencentAdminPreview", "--",
                     "tencentAdminDisconnect", "--", "reload", "--", "dump", "identitiesByAccount"});
    QVERIFY2(run.status == 0, run.text().c_str());
    JSON_EQ(run.result("tencentAdminSheet")["configured"], ordered_json(true));
    const ordered_json preview = run.result("tencentAdminPreview");
    QVERIFY2(preview["errorMessage"].is_null(), run.text().c_str());
    JSON_EQ(preview["aliases"][0], ordered_json::parse(R"({"email":"help@corp.test","alreadyAdded":true})"));
    JSON_EQ(run.sent("account.identities.tencentAdmin")[1]["params"],
            ordered_json::parse(R"({"accountId":")" + accountID_ + R"(","action":"preview"})"));
    const ordered_json disconnected = run.result("tencentAdminDisconnect");
    JSON_EQ(disconnected["message"], ordered_json("Administrator access disconnected. Your existing identities are kept."));
    JSON_EQ(disconnected["configured"], ordered_json(false));
    JSON_EQ(disconnected["hasPreview"], ordered_json(false));
    QVERIFY(!savedConnection(keyringNamespace_, id()));
    QVERIFY2(!identityOf(run.dump(0)["identitiesByAccount"][accountID_], "help@corp.test").is_null(),
             run.text().c_str());

    // Nothing of the secret in the program's configuration or its storage.
    QCOMPARE(filesHolding(data_.path() + "/config", kSecret), QStringList());
    QCOMPARE(filesHolding(data_.path() + "/io.tesmor.pimo", kSecret), QStringList());
  }
};

}  // namespace enterprisealiasescoretest

using enterprisealiasescoretest::EnterpriseAliasesCoreTest;
PIMO_APP_TEST(EnterpriseAliasesCoreTest)
#include "enterprise_aliases_core_test.moc"
