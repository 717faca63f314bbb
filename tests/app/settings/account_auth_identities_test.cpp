// The account sheet's sign-in, server and identity parts over the settings
// model on a scripted core: the reconnect form's rules and sheet, the
// account status line, the rebuild button, the removal alert, the identity
// rows, the identity editor's requests and the send test.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>

#include <memory>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/settings/AccountDetailForms.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/IMAPReconnectView.h"
#include "PimoMac/settings/IdentityEditorView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/accessible_labels.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "settings/settings_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::waitUntil;
using pimo::test::ScriptedTransport;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::healthRow;
using pimo::test::settings::shownTexts;
using json = nlohmann::json;
namespace wire = pimo::wire;

namespace accountauthtest {

// Starts from the fixture's account "A" with provider "custom" and lays the overrides over it. The
// merge is shallow: {"provider": "qq"} replaces that one key, and a nested object would be
// replaced whole. The overrides must be a JSON object, as update throws on anything else, null
// included. The record then goes through the wire decoder, so a test holds the type the views
// take.
wire::MailAccount mailAccount(json overrides = json::object()) {
  json record = pimo::test::mailbox::account("A", "custom");
  record.update(overrides);
  return decoded<wire::MailAccount>(record);
}

// Keeps two cases apart that the data tables rely on: a null value, written json(), means the
// account has no health row at all, while json::object() means the fixture's row unchanged.
std::optional<wire::AccountHealth> health(const json& overrides) {
  if (overrides.is_null()) return std::nullopt;
  return decoded<wire::AccountHealth>(healthRow("A", overrides));
}

json identityRecord(const std::string& id, json overrides = json::object()) {
  json record = {{"identityId", id}, {"accountId", "A"}, {"email", id + "@pimo.test"}, {"isPrimary", false},
                 {"isDefaultCompose", false}, {"source", "manual"}, {"createdAtMs", 0}, {"updatedAtMs", 0}};
  record.update(overrides);
  return record;
}

// Finds a widget by object name at any depth, passing over those that are hidden. Visibility is
// judged relative to root, so a widget in a collapsed group does not count although it exists. Use
// plain findChild where a test must tell "hidden" from "not built". The result is null when
// nothing matches.
template <class T = QWidget>
T* shown(QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>(name))
    if (widget->isVisibleTo(root)) return widget;
  return nullptr;
}

// Compares the whole text, ellipsis included: "Remove…" does not find "Remove Account…", which the
// removal test relies on. The first visible match wins, so a title that several rows share gives
// just one of their buttons.
QAbstractButton* buttonTitled(QWidget* root, const QString& title) {
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
    if (button->text() == title && button->isVisibleTo(root)) return button;
  return nullptr;
}

// The alert's buttons as "title:role", sorted (their places follow the
// platform's button layout).
QStringList buttonTitles(QMessageBox* box) {
  QStringList titles;
  // The role goes in as its enum number, so a Cancel button with the reject role becomes
  // "Cancel:1". A button that keeps its title but changes its role then fails the comparison too.
  for (QAbstractButton* button : box->buttons())
    titles << QStringLiteral("%1:%2").arg(button->text()).arg(int(box->buttonRole(button)));
  // Expected lists must be written in this same order, by text: "Remove and Delete…" comes before
  // "Remove but Keep…".
  titles.sort();
  return titles;
}

// Two JSON values are equal; the message shows what came.
bool jsonEqual(const json& actual, const json& expected) {
  // Key order does not matter here, but a key set to null differs from a key left out. The editor
  // tests need that difference: a cleared reply address is sent as null, while a blank one on a
  // new identity is not sent.
  if (actual == expected) return true;
  qWarning("got %s, expected %s", actual.dump().c_str(), expected.dump().c_str());
  return false;
}

// Builds one expected entry in the format buttonTitles produces; the two formats must change
// together.
QString withRole(const char* title, QMessageBox::ButtonRole role) {
  return QStringLiteral("%1:%2").arg(QString::fromUtf8(title)).arg(int(role));
}

// Tests that need the model build a Rig, whose transport answers requests from queued replies.
// They follow one pattern: queue the replies, act on the widgets or the page, wait until the model
// is no longer busy, then check the parameters sent and what is shown. Replies must be queued
// before the click that uses them. The table tests of forms, status lines and identity rows call
// the functions directly and need no transport.
class AccountAuthIdentitiesTest : public QObject {
  Q_OBJECT

  struct Rig : pimo::test::mailbox::ScriptedCalls {
    // The model holds a pointer to this clock, so the clock is declared before it and is destroyed
    // after it.
    ManualClock clock;
    std::unique_ptr<AccountSettingsModel> settings;
    // The rows the next queued reload will report. Their number also decides how many identity
    // lists are queued, so change them before queueReload, not after.
    json rows = json::array({healthRow("A")});
    // Given as the answer for every health row, whichever account it belongs to; with the single
    // default row this is account A's list.
    json identities = json::array();
    Rig() {
      // The real model and repository run here; only the transport under the API client is
      // scripted. There is no authenticator, so a test must not start a Gmail sign-in through this
      // rig.
      settings = std::make_unique<AccountSettingsModel>(AccountSettingsDependencies{
          .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(transport)),
          .authenticator = nullptr,
          .gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback"),
          .onAccountsChanged = {},
          .clock = &clock});
    }
    // Queues what one reload of the model consumes: the health reply, then the identity lists. The
    // values are taken as they stand at this call, so later changes to rows or identities affect
    // only the next queueReload.
    void queueReload() {
      reply("account.health", {{"accounts", rows},
                                {"cleanup", {{"available", true}, {"pendingTaskCount", 0}, {"failedTaskCount", 0},
                                             {"pendingSteps", json::array()}}}});
      // One list for each health row: the default rig queues one, and a rig whose rows were
      // emptied, as after a removal, queues none.
      for (std::size_t i = 0; i < rows.size(); ++i) reply("account.identities.list", {{"identities", identities}});
    }
    // By default the discovery finds nothing, which is enough for tests that only need the page's
    // opening request answered.
    void queueDiscovery(json candidates = json::array()) {
      reply("account.identities.discover",
            {{"candidates", candidates}, {"scannedMessageCount", 0}, {"truncated", false}});
    }
    // Brings the model to its starting state with one account.health request spent. That is why
    // later tests expect a count of 2 once an action has reloaded the accounts.
    void load() {
      queueReload();
      pimo::test::mailbox::finish(settings->reload());
    }
    // Every refusal carries the same domain code and message; the provider code is what tells them
    // apart. It is used up by the next call of that method, so queue it just before the action
    // that is to fail.
    void refuse(const std::string& method, const char* code) {
      transport->queueReply(method, ScriptedTransport::errorReply({{"domainCode", "VALIDATION"},
                                                                   {"providerCode", code},
                                                                   {"debugMessage", "refused"}}));
    }
  };

  QTemporaryDir dir_{QStringLiteral("/tmp/ad-account-auth-XXXXXX")};
  // Raised in init, which Qt Test runs before each test function and each data row, so these use
  // d1.conf, d2.conf and so on and no stored setting passes from one to the next.
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;
  // Built on a reference to *defaults_, so it must go first: it is declared after it here, and
  // cleanup resets it before it.
  std::unique_ptr<MailAttentionStore> attention_;

  // Hands out plain pointers; this class keeps ownership. A page made with them must be gone
  // before cleanup, which holds because the tests keep their pages in local variables.
  AccountDetailSettingsView::Services services() {
    AccountDetailSettingsView::Services out;
    out.defaults = defaults_.get();
    out.attention = attention_.get();
    return out;
  }

  // A shown page whose first discovery has ended.
  std::unique_ptr<AccountDetailSettingsView> openPage(Rig& rig, const wire::MailAccount& account) {
    // Showing the page starts a discovery, so its reply has to be waiting before the page is
    // built.
    rig.queueDiscovery();
    // The count is compared with its earlier value, not with zero, because a test may open a
    // second page on the same rig. There the count is already 1 and the wait must be for 2.
    const std::size_t before = rig.count("account.identities.discover");
    auto page = std::make_unique<AccountDetailSettingsView>(account, rig.settings.get(), services());
    page->show();
    // Both conditions are needed: before the request goes out the model is not busy either, and
    // once it is counted the reply may still be under way. A timeout ends the program with qFatal,
    // since QVERIFY's bare return does not compile in a function that returns a value.
    if (!waitUntil([&] { return rig.count("account.identities.discover") > before && !rig.settings->busyAccountID(); }))
      qFatal("the discovery did not end");
    drainEvents();
    return page;
  }

  Q_SLOT void init() {
    // Fixes the language and number formats the views may use, so the expected texts do not depend
    // on the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++fileNumber_)));
    attention_ = std::make_unique<MailAttentionStore>(*defaults_);
  }
  Q_SLOT void cleanup() {
    // Events still queued by the finished test run now, while the stores they might use exist.
    drainEvents();
    attention_.reset();
    defaults_.reset();
    QLocale::setDefault(QLocale::c());
  }

  // ---- the reconnect form ----------------------------------------------------------

  Q_SLOT void canSubmit_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("credential");
    QTest::addColumn<QString>("imapHost");
    QTest::addColumn<QString>("imapPort");
    QTest::addColumn<QString>("smtpHost");
    QTest::addColumn<QString>("smtpPort");
    QTest::addColumn<bool>("submits");
    QTest::addColumn<qint64>("sentImapPort");  // the settings' port when it submits (custom)
    // An account that is not custom needs only a credential; the empty hosts and ports in this row
    // do not hold it back.
    QTest::newRow("provider, one character") << "qq" << "x" << "" << "" << "" << "" << true << qint64(0);
    QTest::newRow("provider, nothing typed") << "qq" << "" << "" << "993" << "" << "465" << false << qint64(0);
    // The credential is not trimmed, so two spaces are a valid one. The hosts further down are
    // treated differently: there, spaces alone count as empty.
    QTest::newRow("provider, spaces count") << "icloud" << "  " << "" << "" << "" << "" << true << qint64(0);
    QTest::newRow("custom, defaults") << "custom" << "pw" << "imap.x" << "993" << "smtp.x" << "465" << true
                                      << qint64(993);
    // Shows that the provider is compared without regard to case. If "CUSTOM" were taken for a
    // provider account, "pw" alone would be enough and the form would submit.
    QTest::newRow("custom in capitals needs hosts") << "CUSTOM" << "pw" << "" << "993" << "smtp.x" << "465" << false
                                                    << qint64(0);
    QTest::newRow("a host of spaces") << "custom" << "pw" << "   " << "993" << "smtp.x" << "465" << false << qint64(0);
    QTest::newRow("an outgoing host of a newline") << "custom" << "pw" << "imap.x" << "993" << "\n" << "465" << false
                                                   << qint64(0);
    // Ports, unlike hosts, are not trimmed: one leading space makes the number invalid.
    QTest::newRow("a port after a space") << "custom" << "pw" << "imap.x" << " 993" << "smtp.x" << "465" << false
                                          << qint64(0);
    QTest::newRow("a letter in the port") << "custom" << "pw" << "imap.x" << "99a" << "smtp.x" << "465" << false
                                          << qint64(0);
    QTest::newRow("an empty port") << "custom" << "pw" << "imap.x" << "" << "smtp.x" << "465" << false << qint64(0);
    QTest::newRow("a lone sign") << "custom" << "pw" << "imap.x" << "+" << "smtp.x" << "465" << false << qint64(0);
    // A leading sign is part of a valid number, so "+993" is sent as 993, while the lone "+" above
    // has no digits and fails.
    QTest::newRow("a plus sign") << "custom" << "pw" << "imap.x" << "+993" << "smtp.x" << "465" << true << qint64(993);
    // The core refuses these; the form passes them on unchanged, never wrapped.
    QTest::newRow("a negative port") << "custom" << "pw" << "imap.x" << "-5" << "smtp.x" << "465" << true << qint64(-5);
    QTest::newRow("port 0") << "custom" << "pw" << "imap.x" << "0" << "smtp.x" << "465" << true << qint64(0);
    QTest::newRow("above 65535") << "custom" << "pw" << "imap.x" << "70000" << "smtp.x" << "465" << true
                                 << qint64(70000);
    // The largest value a signed 64-bit integer holds, so it still parses and is passed on whole.
    QTest::newRow("the largest") << "custom" << "pw" << "imap.x" << "9223372036854775807" << "smtp.x" << "465" << true
                                 << qint64(9223372036854775807);
    // About 1.2e19, above the 64-bit limit of about 9.2e18, so it does not parse and the form
    // stays closed instead of sending a wrapped number.
    QTest::newRow("twenty digits") << "custom" << "pw" << "imap.x" << "12345678901234567890" << "smtp.x" << "465"
                                   << false << qint64(0);
    QTest::newRow("outgoing port with a letter") << "custom" << "pw" << "imap.x" << "993" << "smtp.x" << "4x5" << false
                                                 << qint64(0);
  }
  Q_SLOT void canSubmit() {
    QFETCH(QString, provider);
    QFETCH(bool, submits);
    ReconnectForm form;
    QFETCH(QString, credential);
    form.credential = credential;
    QFETCH(QString, imapHost);
    QFETCH(QString, imapPort);
    QFETCH(QString, smtpHost);
    QFETCH(QString, smtpPort);
    form.imapHost = imapHost;
    form.imapPort = imapPort;
    form.smtpHost = smtpHost;
    form.smtpPort = smtpPort;
    const wire::MailAccount account = mailAccount({{"provider", provider.toStdString()}});
    QCOMPARE(form.canSubmit(account), submits);
    // Must be empty for a provider account even when the form can be submitted; otherwise server
    // settings could be sent for an account that has none to edit.
    const std::optional<CustomMailServerSettings> settings = form.serverSettings(account);
    if (!isCustomAccount(account)) {
      QVERIFY(!settings);
      return;
    }
    // For a custom form that cannot be submitted, no result of serverSettings is checked, so the
    // tests leave that case open.
    if (!submits) return;
    QVERIFY(settings);
    QTEST(qint64(settings->imapPort), "sentImapPort");
    // Each custom row that submits has 465 as its outgoing port, so the value is fixed here and
    // only the incoming port has a column.
    QCOMPARE(settings->smtpPort, std::int64_t(465));
    // The test never sets a security, so these two lines pin the form's defaults.
    QCOMPARE(settings->imapSecurity, MailServerSecurity::ssl);
    QCOMPARE(settings->smtpSecurity, MailServerSecurity::ssl);
  }

  // The sheet of a custom account in capitals: server rows, sizes, the
  // defaults, hosts sent trimmed with the chosen security; a refusal keeps
  // every value and shows "Couldn't Reconnect"; the credential field is
  // masked and has no context menu.
  Q_SLOT void reconnectSheet() {
    // The rig comes before the sheet so that it outlives it: the sheet works on a plain pointer to
    // the rig's model.
    Rig rig;
    rig.load();
    const wire::MailAccount account = mailAccount({{"provider", "Custom"}});
    IMAPReconnectView sheet(account, rig.settings.get(), {});
    sheet.show();
    drainEvents();
    // A custom account gets the larger sheet for its server rows; the provider account in
    // reconnectThroughThePage gets 560 by 400.
    QCOMPARE(sheet.size(), QSize(600, 700));
    QVERIFY(shown(&sheet, QStringLiteral("settings.reconnect.incoming")));
    QVERIFY(shown(&sheet, QStringLiteral("settings.reconnect.outgoing")));
    QStringList badges;
    for (PimoStatusBadge* badge : sheet.findChildren<PimoStatusBadge*>()) badges << badge->text();
    QVERIFY(badges.contains(QStringLiteral("Needs Sign-in")));
    for (const char* text : {"Reconnect Mail Account", "App Password or Authorization Code",
                             "Saved securely in your keyring.", "Incoming Mail", "Outgoing Mail"})
      QVERIFY2(shownTexts(&sheet).contains(QString::fromUtf8(text)), text);
    auto* credential = sheet.findChild<QLineEdit*>(QStringLiteral("settings.reconnect.credential"));
    QCOMPARE(credential->echoMode(), QLineEdit::Password);
    QCOMPARE(credential->contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(credential->placeholderText(), QStringLiteral("Enter your secure credential"));
    auto* verify = sheet.findChild<QAbstractButton*>(QStringLiteral("settings.reconnect.verify"));
    QVERIFY(!verify->isEnabled());
    // The spaces around the credential are there for the check of the sent password below, which
    // must keep them, while the host typed with spaces must lose them.
    QTest::keyClicks(credential, " secret ");
    QVERIFY(!verify->isEnabled());  // the hosts are missing
    QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("settings.reconnect.imapHost")), " imap.x ");
    QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("settings.reconnect.smtpHost")), "smtp.x");
    auto* smtpPort = sheet.findChild<QLineEdit*>(QStringLiteral("settings.reconnect.smtpPort"));
    QCOMPARE(smtpPort->text(), QStringLiteral("465"));
    // Emptying the field brings out the placeholder 465, but a placeholder is not a value: the
    // button stays off until a port is typed.
    smtpPort->clear();
    QCOMPARE(smtpPort->placeholderText(), QStringLiteral("465"));
    QVERIFY(!verify->isEnabled());
    QTest::keyClicks(smtpPort, "587");
    auto* security = sheet.findChild<QComboBox*>(QStringLiteral("settings.reconnect.smtpSecurity"));
    // The second entry is STARTTLS, as the "starttls" in the sent request confirms. Reordering the
    // picker's entries would break this step.
    security->setCurrentIndex(1);
    QVERIFY(verify->isEnabled());

    rig.refuse("account.add", "IMAP_AUTH_FAILED");
    verify->click();
    // Waits for the end of the action as well as for the error, since the button checked below is
    // disabled while the model is busy.
    QVERIFY(waitUntil([&] { return rig.settings->actionError().has_value() && !rig.settings->busyAccountID(); }));
    drainEvents();
    QCOMPARE(rig.count("account.add"), std::size_t(1));
    const json sent = rig.params("account.add", 0);
    // The account says "Custom", yet the request carries the lower-case id. These checks read with
    // a default value, so a missing key fails the comparison instead of throwing.
    QCOMPARE(sent.value("provider", ""), std::string("custom"));
    QCOMPARE(sent.value("password", ""), std::string(" secret "));  // as typed
    QCOMPARE(sent.value("imapHost", ""), std::string("imap.x"));
    QCOMPARE(sent.value("imapPort", 0), 993);
    QCOMPARE(sent.value("imapSecurity", ""), std::string("ssl"));
    QCOMPARE(sent.value("smtpPort", 0), 587);
    QCOMPARE(sent.value("smtpSecurity", ""), std::string("starttls"));
    QVERIFY(shown(&sheet, QStringLiteral("settings.reconnect.error")));
    QVERIFY(shownTexts(&sheet).contains(QStringLiteral("Couldn't Reconnect")));
    QCOMPARE(credential->text(), QStringLiteral(" secret "));
    QVERIFY(sheet.isVisible());
    QVERIFY(verify->isEnabled());

    // Another account's action disables the button, without the spinner here.
    rig.settings->setBusyAccountID(QStringLiteral("B"));
    drainEvents();
    QVERIFY(!verify->isEnabled());
    QVERIFY(!shown(&sheet, QStringLiteral("settings.reconnect.verifying")));
    // Now the busy account is the sheet's own, and only then does the verifying sign appear. The
    // model is told so directly; no request runs.
    rig.settings->setBusyAccountID(QStringLiteral("A"));
    drainEvents();
    QVERIFY(shown(&sheet, QStringLiteral("settings.reconnect.verifying")));
    rig.settings->clearBusyAccount();
  }

  // A provider account: a small sheet without servers; the page's switch
  // opens it, and after "Cancel" a verification still reaches the model and
  // its success leaves the notice.
  // Each picker of the reconnect and identity sheets is labelled by the
  // text beside it, both ends of the relation reported.
  Q_SLOT void pickersAreLabelled() {
    Rig rig;
    rig.load();
    IMAPReconnectView reconnect(mailAccount({{"provider", "Custom"}}), rig.settings.get(), {});
    // No identity is passed, so this is the editor for a new address.
    IdentityEditorView editor(QStringLiteral("A"), std::nullopt, rig.settings.get(), IdentityEditorForm::newIdentity({}));
    reconnect.show();
    editor.show();
    drainEvents();
    const struct {
      QWidget* sheet;
      const char* picker;
      QStringList labels;
    } pickers[] = {
        {&reconnect, "settings.reconnect.imapSecurity", {"Security"}},
        {&reconnect, "settings.reconnect.smtpSecurity", {"Security"}},
        {&editor, "settings.identityEditor.addressKind", {"Address Type"}},
    };
    // The picker's name doubles as the failure message, which tells which row of the table failed.
    // The labels are compared as a whole list, so a second label on a picker fails as well as a
    // missing one.
    for (const auto& [sheet, name, labels] : pickers) {
      auto* picker = sheet->findChild<QComboBox*>(QString::fromLatin1(name));
      QVERIFY2(picker, name);
      QCOMPARE(pimo::test::accessibleLabels(picker), labels);
    }
  }

  Q_SLOT void reconnectThroughThePage() {
    Rig rig;
    rig.load();
    auto page = openPage(rig, mailAccount({{"provider", "qq"}}));
    auto* update = buttonTitled(page.get(), QStringLiteral("Update App Password / Credential…"));
    QVERIFY(update);
    update->click();
    drainEvents();
    auto* sheet = qobject_cast<IMAPReconnectView*>(page->reconnectSheet());
    QVERIFY(sheet);
    QCOMPARE(sheet->size(), QSize(560, 400));
    QVERIFY(!shown(sheet, QStringLiteral("settings.reconnect.incoming")));
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("settings.reconnect.credential")), "c");
    // The gate holds back the reply to account.add, so "Cancel" is handled while the request is
    // still running. Without it the action could finish before the sheet closes and the test would
    // no longer cover that case.
    auto gate = rig.transport->makeGate();
    rig.reply("account.add", {{"accountId", "A"}, {"provider", "qq"}, {"identity", "A@pimo.test"},
                              {"authType", "password"}, {"eventHint", "account.added"}},
              gate);
    rig.queueReload();
    sheet->findChild<QAbstractButton*>(QStringLiteral("settings.reconnect.verify"))->click();
    sheet->findChild<QAbstractButton*>(QStringLiteral("settings.reconnect.cancel"))->click();
    drainEvents();
    // Either outcome is accepted: the page may have dropped the sheet or merely hidden it.
    QVERIFY(!page->reconnectSheet() || !page->reconnectSheet()->isVisible());
    QVERIFY(!page->state().isReconnecting());
    gate->open();
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    // A provider account sends three keys and no server fields. The comparison is of the whole
    // object, so a host or port added by mistake would fail it.
    QVERIFY(jsonEqual(rig.params("account.add", 0), json({{"provider", "qq"}, {"identity", "A@pimo.test"}, {"password", "c"}})));
    QCOMPARE(rig.settings->statusMessage(),
             std::optional<QString>(QStringLiteral("Mail server settings verified and saved.")));
    // Reopened: the starting values again.
    update->click();
    drainEvents();
    sheet = qobject_cast<IMAPReconnectView*>(page->reconnectSheet());
    QVERIFY(sheet);
    // The "c" typed before the cancel must not come back: each opening starts from a fresh form.
    // The incoming port has its default even though this sheet shows no server rows.
    QVERIFY(sheet->form().credential.isEmpty());
    QCOMPARE(sheet->form().imapPort, QStringLiteral("993"));
  }

  // ---- the Authentication card -----------------------------------------------------

  Q_SLOT void statusLine_data() {
    QTest::addColumn<json>("account");
    QTest::addColumn<json>("row");  // null: no health row
    QTest::addColumn<QString>("text");  // empty: the sync summary
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("color");
    // The colours are kept as plain integers to fit the table's int column; the test converts the
    // function's result in the same way.
    const int danger = int(AccountStatusColor::dangerText);
    const int warning = int(AccountStatusColor::warningText);
    const int tertiary = int(AccountStatusColor::tertiaryText);
    const QString unsupported = QStringLiteral("This mailbox type cannot connect. Add it again using Custom IMAP / SMTP.");
    const QString credentials = QStringLiteral("Update your mailbox credentials to verify this account.");
    // Two problems at once: the unsupported provider wins over the unverified address in text,
    // symbol and colour. Verifying again could not help a mailbox that cannot connect.
    QTest::newRow("unsupported and unverified") << json{{"provider", "microsoft"}, {"emailVerified", false}} << json()
                                                << unsupported << "xmark.octagon.fill" << danger;
    QTest::newRow("unverified") << json{{"emailVerified", false}} << json::object() << credentials
                                << "exclamationmark.circle.fill" << warning;
    QTest::newRow("verified absent, no health") << json::object() << json() << "" << "clock" << tertiary;
    // The last sync ended well and has a completion time, which would normally give the check
    // mark. With syncing off the clock is shown instead.
    QTest::newRow("sync off after a success")
        << json::object()
        << json{{"profile", {{"syncEnabled", false}}}, {"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", 5}}}}
        << "" << "clock" << tertiary;
    QTest::newRow("ok without a completion") << json::object() << json{{"state", {{"lastSyncStatus", "ok"}}}} << ""
                                             << "clock" << tertiary;
    // The check mark needs both the "ok" status and a completion time; the row before it has only
    // the status and stays at the clock.
    QTest::newRow("ok with a completion") << json{{"emailVerified", true}}
                                          << json{{"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", 5}}}}
                                          << "" << "checkmark.circle" << tertiary;
    QTest::newRow("a failed change") << json::object() << json{{"failedModifyCount", 1}} << ""
                                     << "exclamationmark.circle.fill" << warning;
  }
  Q_SLOT void statusLine() {
    QFETCH(json, account);
    QFETCH(json, row);
    QFETCH(QString, text);
    const wire::MailAccount record = mailAccount(account);
    const std::optional<wire::AccountHealth> row_ = health(row);
    // Rows with an empty text leave the wording unchecked here; their symbol and colour are still
    // compared.
    if (!text.isEmpty()) QCOMPARE(accountStatusText(record, row_), text);
    QTEST(accountStatusSymbol(record, row_), "symbol");
    QTEST(int(accountStatusColor(record, row_)), "color");
  }

  // The credential button by provider id; the status line's texts are plain.
  Q_SLOT void credentialButton_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("title");
    QTest::newRow("GMAIL") << "GMAIL" << "Reauthorize Gmail…";
    QTest::newRow("Custom") << "Custom" << "Update Server Settings & Credential…";
    // The provider id is compared without regard to case but not trimmed, so " gmail " is not
    // Gmail and gets the general title.
    QTest::newRow("gmail with blanks") << " gmail " << "Update App Password / Credential…";
    QTest::newRow("qq") << "qq" << "Update App Password / Credential…";
  }
  Q_SLOT void credentialButton() {
    QFETCH(QString, provider);
    QFETCH(QString, title);
    Rig rig;
    rig.load();
    auto page = openPage(rig, mailAccount({{"provider", provider.toStdString()}}));
    auto* button = buttonTitled(page.get(), title);
    QVERIFY(button);
    QVERIFY(shown(page.get(), QStringLiteral("settings.accountDetail.accountStatus")));
    rig.settings->setBusyAccountID(QStringLiteral("B"));
    drainEvents();
    // Only the Gmail button waits for a running action.
    QCOMPARE(button->isEnabled(), title != QStringLiteral("Reauthorize Gmail…"));
    // With the other account's action over, the Gmail button must come back as well, which shows
    // that it was only waiting.
    rig.settings->clearBusyAccount();
    drainEvents();
    QVERIFY(button->isEnabled());
    QVERIFY(!buttonTitled(page.get(), QStringLiteral("Sign In Again…")));
  }

  // ---- the Advanced card -----------------------------------------------------------

  Q_SLOT void rebuildDisabled_data() {
    QTest::addColumn<json>("row");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("disabled");
    // Without a health row nothing is known about unsent changes, so the rebuild is refused just
    // as it is when some are recorded.
    QTest::newRow("no health row") << json() << false << true;
    QTest::newRow("one failed change") << json{{"failedModifyCount", 1}} << false << true;
    QTest::newRow("one pending change") << json{{"pendingModifyCount", 1}} << false << true;
    QTest::newRow("one conflicted change") << json{{"conflictedModifyCount", 1}} << false << true;
    // The row itself is clean here, so the busy flag alone must disable the button.
    QTest::newRow("busy") << json::object() << true << true;
    QTest::newRow("clean") << json::object() << false << false;
  }
  Q_SLOT void rebuildDisabled() {
    QFETCH(json, row);
    QFETCH(bool, busy);
    QFETCH(bool, disabled);
    QCOMPARE(rebuildCacheDisabled(health(row), busy), disabled);
    // The help text follows the disabled flag and not its cause, so the "busy" row also gets the
    // sentence about retained server changes.
    QCOMPARE(rebuildCacheHelp(disabled), disabled
                                             ? QStringLiteral("Resolve retained server changes before rebuilding the local cache.")
                                             : QStringLiteral("Discard downloaded mail data and download it again."));
  }

  // "Rebuild…" asks first ("Cancel" sends nothing); the enterprise group
  // shows only for an account that supports it and sets its switch.
  Q_SLOT void rebuildAndEnterpriseTools() {
    Rig rig;
    rig.load();
    auto page = openPage(rig, mailAccount({{"supportsTencentAdminAliases", true}}));
    auto* rebuild = shown<QAbstractButton>(page.get(), QStringLiteral("settings.accountDetail.rebuildCache"));
    QVERIFY(rebuild->isEnabled());
    QCOMPARE(rebuild->toolTip(), QStringLiteral("Discard downloaded mail data and download it again."));
    rebuild->click();
    drainEvents();
    QMessageBox* alert = page->rebuildAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Rebuild Local Mail Cache?"));
    QCOMPARE(buttonTitles(alert), (QStringList{withRole("Cancel", QMessageBox::RejectRole),
                                               withRole("Rebuild", QMessageBox::DestructiveRole)}));
    buttonTitled(alert, QStringLiteral("Cancel"))->click();
    drainEvents();
    QVERIFY(!page->state().isConfirmingRebuild());
    QCOMPARE(rig.count("account.rebuildCache"), std::size_t(0));

    // Looked up with findChild on purpose: the button exists from the start and is only hidden
    // while its group is collapsed, which the next check needs to see.
    auto* aliases = page->findChild<QAbstractButton*>(QStringLiteral("settings.accountDetail.tencentAdmin"));
    QVERIFY(aliases);
    QVERIFY(!aliases->isVisibleTo(page.get()));  // collapsed
    buttonTitled(page.get(), QStringLiteral("Optional Enterprise Tools"))->click();
    QVERIFY(aliases->isVisibleTo(page.get()));
    aliases->click();
    QVERIFY(page->state().isShowingEnterpriseAliases());

    // A second page on the same rig, for an account without the override. Its enterprise parts
    // must not have been built at all; findChild would also find hidden ones.
    auto plain = openPage(rig, mailAccount());
    QVERIFY(!plain->findChild<QAbstractButton*>(QStringLiteral("settings.accountDetail.tencentAdmin")));
    QVERIFY(!plain->findChild<QWidget*>(QStringLiteral("settings.accountDetail.enterpriseTools")));
  }

  // "Remove Account…": three buttons in order; a refusal keeps the page,
  // a success closes it after the reload.
  Q_SLOT void removal() {
    Rig rig;
    rig.load();
    auto page = openPage(rig, mailAccount());
    QVERIFY(!buttonTitled(page.get(), QStringLiteral("Remove…")));
    int dismissed = 0;
    // Counts the requests instead of noting that one came, so the test can tell none after the
    // refusal from exactly one after the success.
    connect(page.get(), &AccountDetailSettingsView::dismissRequested, this, [&] { ++dismissed; });
    auto* remove = buttonTitled(page.get(), QStringLiteral("Remove Account…"));
    QVERIFY(remove);
    remove->click();
    drainEvents();
    QMessageBox* alert = page->removalAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Remove Mail Account?"));
    QVERIFY(alert->informativeText().startsWith(QStringLiteral("Credentials are removed from the keyring.")));
    QCOMPARE(buttonTitles(alert), (QStringList{withRole("Cancel", QMessageBox::RejectRole),
                                               withRole("Remove and Delete Local Mail", QMessageBox::DestructiveRole),
                                               withRole("Remove but Keep Local Cache", QMessageBox::AcceptRole)}));
    rig.refuse("account.remove", "ACCOUNT_HAS_PENDING_WORK");
    buttonTitled(alert, QStringLiteral("Remove and Delete Local Mail"))->click();
    QVERIFY(waitUntil([&] { return rig.settings->actionError().has_value(); }));
    // "Remove and Delete Local Mail" must ask for the purge; the other removal button sends false
    // further down. Swapping the two would delete mail the user chose to keep.
    QVERIFY(jsonEqual(rig.params("account.remove", 0), json({{"accountId", "A"}, {"purgeMailData", true}})));
    drainEvents();
    QCOMPARE(dismissed, 0);
    QVERIFY(!page->state().isConfirmingRemoval());

    // The refusal left the page open, so the same button is used for a second attempt, which opens
    // a new alert.
    remove->click();
    drainEvents();
    rig.reply("account.remove", {{"accountId", "A"}, {"removed", true}, {"purged", false},
                                 {"purgeSummary", json::object()}, {"keychainCleanupWarnings", json::array()},
                                 {"cleanupPending", false}, {"cleanupAttemptCount", 0},
                                 {"cleanupPendingSteps", json::array()}, {"cleanupRetryScheduled", false},
                                 {"eventHint", "account.removed"}});
    // Emptied before queueReload, so the reload after the removal reports no accounts and no
    // identity list is queued for one.
    rig.rows = json::array();
    rig.queueReload();
    buttonTitled(page->removalAlert(), QStringLiteral("Remove but Keep Local Cache"))->click();
    QVERIFY(waitUntil([&] { return dismissed == 1; }));
    QVERIFY(jsonEqual(rig.params("account.remove", 1), json({{"accountId", "A"}, {"purgeMailData", false}})));
    QCOMPARE(rig.count("account.health"), std::size_t(2));  // closed after the reload
    QCOMPARE(rig.settings->statusMessage(), std::optional<QString>(QStringLiteral("Account removed.")));
  }

  // ---- identity rows ---------------------------------------------------------------

  Q_SLOT void identityRows_data() {
    QTest::addColumn<json>("identity");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("defaultSlot");
    QTest::addColumn<int>("testSlot");
    using D = IdentityRowSlots::DefaultSlot;
    using T = IdentityRowSlots::TestSlot;
    // The account's own address needs no proof that it can send: it has a fixed label and no test
    // button. The default badge comes from isDefaultCompose.
    QTest::newRow("primary without a status") << json{{"isPrimary", true}, {"isDefaultCompose", true}}
                                              << "Account address" << int(D::defaultBadge) << int(T::nothing);
    // The record has no sendEnabled key, yet it can be made the default and tested, so a missing
    // switch counts as on. Compare "sending off" below, where both places are empty.
    QTest::newRow("another without a status") << json::object() << "Sending not verified" << int(D::makeDefault)
                                              << int(T::testSending);
    QTest::newRow("awaiting delivery") << json{{"sendStatus", "awaitingDelivery"}} << "Awaiting received test message"
                                       << int(D::makeDefault) << int(T::checkResult);
    QTest::newRow("provider verified") << json{{"sendStatus", "providerVerified"}} << ""
                                       << int(D::makeDefault) << int(T::nothing);
    QTest::newRow("delivery verified") << json{{"sendStatus", "deliveryVerified"}} << "" << int(D::makeDefault)
                                       << int(T::nothing);
    QTest::newRow("sending off") << json{{"sendEnabled", false}} << "" << int(D::nothing) << int(T::nothing);
    // A restricted address cannot become the default but may be tested again, which is its way
    // back; only sending switched off removes both buttons.
    QTest::newRow("restricted") << json{{"sendStatus", "restricted"}} << "" << int(D::nothing) << int(T::testSending);
  }
  Q_SLOT void identityRows() {
    QFETCH(json, identity);
    QFETCH(QString, status);
    const IdentityRowSlots slots = identityRowSlots(decoded<wire::MailIdentity>(identityRecord("i", identity)));
    // Where the table leaves the label empty only the two button places are checked, so the
    // wording for those states is not fixed here.
    if (!status.isEmpty()) QCOMPARE(slots.statusLabel, status);
    QTEST(int(slots.defaultSlot), "defaultSlot");
    QTEST(int(slots.testSlot), "testSlot");
  }

  // The card lists the rows in order with their buttons; a Gmail account in
  // capitals offers "Sync Gmail Send Mail As"; Discover waits while busy;
  // "Review & Add…" opens the editor with the address and sending off,
  // "Add From Address…" an empty one with sending on.
  Q_SLOT void identitiesCard() {
    Rig rig;
    // The display name holds markup on purpose. It has to show up as the literal text
    // "<b>Ann</b>", which proves that the row does not render it.
    rig.identities = json::array({identityRecord("p", {{"isPrimary", true}, {"isDefaultCompose", true},
                                                       {"displayName", "<b>Ann</b>"}}),
                                  identityRecord("x", {{"sendStatus", "awaitingDelivery"}})});
    rig.load();
    // This page is built by hand because openPage queues a discovery without candidates, and this
    // test needs one suggested address.
    rig.queueDiscovery(json::array({{{"email", "Team@Pimo.test"}, {"evidence", {"delivery"}}, {"messageCount", 3},
                                     {"lastSeenAtMs", 0}}}));
    auto page = std::make_unique<AccountDetailSettingsView>(mailAccount({{"provider", "GMAIL"}}), rig.settings.get(),
                                                            services());
    page->show();
    QVERIFY(waitUntil([&] { return rig.count("account.identities.discover") == 1 && !rig.settings->busyAccountID(); }));
    drainEvents();
    const QStringList texts = shownTexts(page.get());
    // The first identity is found by its display name and the second, which has none, by its
    // address. A text that is not shown has index -1, so the loop below also makes sure the first
    // one is there.
    QVERIFY(texts.indexOf(QStringLiteral("<b>Ann</b>")) < texts.indexOf(QStringLiteral("x@pimo.test")));
    for (const char* text : {"<b>Ann</b>", "Account address", "Awaiting received test message", "Suggested Addresses",
                             "Team@Pimo.test", "Seen in delivery headers"})
      QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
    // Saves a picture of the card only when the variable names a folder; in an ordinary run
    // nothing is written and no check depends on it.
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(*page->scrollView()->widget(), Qt::white)
          .save(QDir(artifacts).filePath(QStringLiteral("settings-account-auth-identities.png")));
    QVERIFY(buttonTitled(page.get(), QStringLiteral("Check Test Result")));
    // No row may offer a new test: the primary address needs none, and the other already waits for
    // its result.
    QVERIFY(!buttonTitled(page.get(), QStringLiteral("Test Sending…")));
    QVERIFY(buttonTitled(page.get(), QStringLiteral("Sync Gmail Send Mail As")));
    auto* discover = shown<QAbstractButton>(page.get(), QStringLiteral("settings.identities.discover"));
    rig.settings->setBusyAccountID(QStringLiteral("B"));
    drainEvents();
    QVERIFY(!discover->isEnabled());
    QVERIFY(!buttonTitled(page.get(), QStringLiteral("Check Test Result"))->isEnabled());
    rig.settings->clearBusyAccount();
    drainEvents();

    shown<QAbstractButton>(page.get(), QStringLiteral("settings.identities.reviewCandidate"))->click();
    drainEvents();
    auto* editor = qobject_cast<IdentityEditorView*>(page->identityEditor());
    QVERIFY(editor);
    QCOMPARE(editor->form().email, QStringLiteral("Team@Pimo.test"));
    // A suggested address was only seen in mail, so sending starts off, unlike the empty editor
    // opened below. Its capitals are kept as discovered.
    QVERIFY(!editor->form().sendEnabled);
    QVERIFY(editor->findChild<QAbstractButton*>(QStringLiteral("settings.identityEditor.save"))->isEnabled());
    editor->findChild<QAbstractButton*>(QStringLiteral("settings.identityEditor.cancel"))->click();
    drainEvents();
    QVERIFY(!page->state().isAddingIdentity());
    buttonTitled(page.get(), QStringLiteral("Add From Address…"))->click();
    drainEvents();
    // Fetched again from the page, as the editor that was cancelled is not the one now open.
    editor = qobject_cast<IdentityEditorView*>(page->identityEditor());
    QVERIFY(editor);
    QVERIFY(editor->form().email.isEmpty());
    QVERIFY(editor->form().sendEnabled);
    QCOMPARE(editor->form().addressKind, QStringLiteral("personalAlias"));
  }

  // ---- the identity editor ---------------------------------------------------------

  Q_SLOT void editorStart_data() {
    QTest::addColumn<json>("identity");  // null: a new address from ""
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sending");
    QTest::newRow("new") << json() << "personalAlias" << true;
    // The identity has neither key, so the form must fill in the same defaults as for a new
    // address. The next row shows that values which are present win, an explicit false included.
    QTest::newRow("edit without kind or switch") << json::object() << "personalAlias" << true;
    QTest::newRow("edit a group that does not send")
        << json{{"addressKind", "group"}, {"sendEnabled", false}} << "group" << false;
  }
  Q_SLOT void editorStart() {
    QFETCH(json, identity);
    const IdentityEditorForm form =
        identity.is_null() ? IdentityEditorForm::newIdentity(QString())
                           : IdentityEditorForm::editing(decoded<wire::MailIdentity>(identityRecord("i", identity)));
    QTEST(form.addressKind, "kind");
    QTEST(form.sendEnabled, "sending");
  }

  // Save follows the trimmed address; spaces and newlines keep it disabled.
  Q_SLOT void editorSaveNeedsAnAddress() {
    Rig rig;
    rig.load();
    IdentityEditorView editor(QStringLiteral("A"), std::nullopt, rig.settings.get(), IdentityEditorForm::newIdentity({}));
    editor.show();
    drainEvents();
    QCOMPARE(editor.size(), QSize(560, 540));
    auto* save = editor.findChild<QAbstractButton*>(QStringLiteral("settings.identityEditor.save"));
    auto* email = editor.findChild<QLineEdit*>(QStringLiteral("settings.identityEditor.email"));
    QVERIFY(!save->isEnabled());
    QTest::keyClicks(email, "   ");
    QVERIFY(!save->isEnabled());
    QTest::keyClicks(email, "a");
    QVERIFY(save->isEnabled());
    // A new address has nothing to remove yet, so the card is not built; the edit of an existing
    // one has it.
    QVERIFY(!editor.findChild<QWidget*>(QStringLiteral("settings.identityEditor.removeCard")));
  }

  // A new identity: the address trimmed with its case, empty texts left
  // out; "Save" twice sends one request; the sheet closes after the reload.
  Q_SLOT void editorCreates() {
    Rig rig;
    rig.load();
    IdentityEditorView editor(QStringLiteral("A"), std::nullopt, rig.settings.get(), IdentityEditorForm::newIdentity({}));
    editor.show();
    drainEvents();
    QTest::keyClicks(editor.findChild<QLineEdit*>(QStringLiteral("settings.identityEditor.email")), "  Sales@Pimo.test ");
    // Three spaces count as no reply address: the key is missing from the expected request below,
    // not sent as null.
    QTest::keyClicks(editor.findChild<QLineEdit*>(QStringLiteral("settings.identityEditor.replyTo")), "   ");
    // Holds the first request open across both clicks on "Save". Only then does the second click
    // meet a running action, and the count of one request below means something.
    auto gate = rig.transport->makeGate();
    rig.reply("account.identities.create", {{"identity", identityRecord("s")}}, gate);
    rig.queueReload();
    auto* save = editor.findChild<QAbstractButton*>(QStringLiteral("settings.identityEditor.save"));
    save->click();
    save->click();
    drainEvents();
    QVERIFY(shown(&editor, QStringLiteral("settings.identityEditor.busy")));
    gate->open();
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    drainEvents();
    QCOMPARE(rig.count("account.identities.create"), std::size_t(1));
    QVERIFY(jsonEqual(rig.params("account.identities.create", 0),
             json({{"accountId", "A"}, {"email", "Sales@Pimo.test"}, {"addressKind", "personalAlias"},
                   {"sendEnabled", true}})));
    // One health request from load and one from the reload after the save, so the sheet closed
    // with the new identity already listed.
    QCOMPARE(rig.count("account.health"), std::size_t(2));
    QVERIFY(!editor.isVisible());
    QCOMPARE(rig.settings->statusMessage(), std::optional<QString>(QStringLiteral("Sending identity added.")));
  }

  // An edit: the address is locked and not sent, a cleared reply address
  // goes as null, the signature without its outer blank lines; a refusal
  // shows "Couldn't Save Address" and keeps the edits; the primary's type
  // and switch are locked and it offers no removal.
  Q_SLOT void editorUpdates() {
    Rig rig;
    rig.load();
    const auto identity = decoded<wire::MailIdentity>(
        identityRecord("x", {{"replyTo", "old@pimo.test"}, {"displayName", "Old"}, {"signatureHtml", "<i>s</i>"}}));
    IdentityEditorView editor(QStringLiteral("A"), identity, rig.settings.get(), IdentityEditorForm::editing(identity));
    editor.show();
    drainEvents();
    auto* email = editor.findChild<QLineEdit*>(QStringLiteral("settings.identityEditor.email"));
    QVERIFY(email->isReadOnly());
    QVERIFY(shownTexts(&editor).contains(QStringLiteral("Primary address")));
    QVERIFY(shownTexts(&editor).contains(QStringLiteral("Edit From Address")));
    auto* signature = editor.findChild<QPlainTextEdit*>(QStringLiteral("settings.identityEditor.signature"));
    QCOMPARE(signature->toPlainText(), QStringLiteral("<i>s</i>"));  // as text, never rendered
    // Clearing a reply address that was stored is a change, so it goes out as null. That differs
    // from the new identity above, whose blank field is simply left out.
    editor.findChild<QLineEdit*>(QStringLiteral("settings.identityEditor.replyTo"))->clear();
    signature->setPlainText(QStringLiteral("\n\n-- Ann\n\n"));
    rig.refuse("account.identities.update", "IDENTITY_REPLY_TO_SELF");
    editor.findChild<QAbstractButton*>(QStringLiteral("settings.identityEditor.save"))->click();
    QVERIFY(waitUntil([&] { return rig.settings->actionError().has_value(); }));
    drainEvents();
    // The address is absent because it cannot be edited. The type and the switch are sent although
    // the record had neither: they are the form's defaults.
    QVERIFY(jsonEqual(rig.params("account.identities.update", 0),
             json({{"identityId", "x"}, {"displayName", "Old"}, {"replyTo", nullptr}, {"signatureHtml", "-- Ann"},
                   {"addressKind", "personalAlias"}, {"sendEnabled", true}})));
    QVERIFY(editor.isVisible());
    QVERIFY(shownTexts(&editor).contains(QStringLiteral("Couldn't Save Address")));
    // The blank lines are removed only from the copy that is sent; after the refusal the field
    // still holds exactly what was typed.
    QCOMPARE(signature->toPlainText(), QStringLiteral("\n\n-- Ann\n\n"));
    QVERIFY(editor.findChild<QWidget*>(QStringLiteral("settings.identityEditor.removeCard")));

    // The primary address is the account's own, so its type and sending switch are disabled and
    // the card for removing it is not built.
    const auto primary = decoded<wire::MailIdentity>(identityRecord("p", {{"isPrimary", true}}));
    IdentityEditorView primaryEditor(QStringLiteral("A"), primary, rig.settings.get(), IdentityEditorForm::editing(primary));
    primaryEditor.show();
    drainEvents();
    QVERIFY(!primaryEditor.findChild<QComboBox*>(QStringLiteral("settings.identityEditor.addressKind"))->isEnabled());
    QVERIFY(!primaryEditor.findChild<QWidget*>(QStringLiteral("settings.identityEditor.sendEnabled"))->isEnabled());
    QVERIFY(!primaryEditor.findChild<QWidget*>(QStringLiteral("settings.identityEditor.removeCard")));
  }

  // ---- the send test ---------------------------------------------------------------

  // "Cancel" sends nothing and leaves nothing pending; "Send Test Message"
  // sends the identity's id alone and leaves the reply's status label;
  // confirming while another account's action runs sends nothing.
  Q_SLOT void sendTest() {
    Rig rig;
    rig.identities = json::array({identityRecord("x")});
    rig.load();
    auto page = openPage(rig, mailAccount());
    auto* test = buttonTitled(page.get(), QStringLiteral("Test Sending…"));
    QVERIFY(test);
    test->click();
    drainEvents();
    QMessageBox* alert = page->identityTestAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Send Identity Test?"));
    QCOMPARE(buttonTitles(alert), (QStringList{withRole("Cancel", QMessageBox::RejectRole),
                                               withRole("Send Test Message", QMessageBox::AcceptRole)}));
    buttonTitled(alert, QStringLiteral("Cancel"))->click();
    drainEvents();
    QVERIFY(!page->state().identityPendingTest());
    QCOMPARE(rig.count("account.identities.verifySending"), std::size_t(0));

    test->click();
    drainEvents();
    // The other account becomes busy only after the alert is open, so the click below tests the
    // check made on confirming and not the state of the button that opened it.
    rig.settings->setBusyAccountID(QStringLiteral("B"));
    buttonTitled(page->identityTestAlert(), QStringLiteral("Send Test Message"))->click();
    // Nothing is expected to happen, so there is no condition to wait for; this gives a request
    // sent by mistake the chance to appear before the count is read.
    pimo::test::mailbox::settle();
    QVERIFY(!page->state().identityPendingTest());  // consumed all the same
    QCOMPARE(rig.count("account.identities.verifySending"), std::size_t(0));
    QVERIFY(!rig.settings->statusMessage());
    rig.settings->clearBusyAccount();
    drainEvents();

    // Looked up again because the page may have replaced its rows while the busy state changed.
    test = buttonTitled(page.get(), QStringLiteral("Test Sending…"));
    test->click();
    drainEvents();
    rig.reply("account.identities.verifySending", {{"identityId", "x"}, {"status", "awaitingDelivery"}, {"queueId", "q"}});
    // Changed before queueReload, which copies the list: the reload after the test then reports
    // the new status, and the row's button turns into "Check Test Result".
    rig.identities = json::array({identityRecord("x", {{"sendStatus", "awaitingDelivery"}})});
    rig.queueReload();
    buttonTitled(page->identityTestAlert(), QStringLiteral("Send Test Message"))->click();
    // The second health request marks the reload after the send; waiting for busy to end as well
    // makes sure its identity list has been taken in.
    QVERIFY(waitUntil([&] { return rig.count("account.health") == 2 && !rig.settings->busyAccountID(); }));
    drainEvents();
    QVERIFY(jsonEqual(rig.params("account.identities.verifySending", 0), json({{"identityId", "x"}, {"action", "sendTest"}})));
    QCOMPARE(rig.settings->statusMessage(), std::optional<QString>(QStringLiteral("Awaiting received test message")));
    QVERIFY(buttonTitled(page.get(), QStringLiteral("Check Test Result")));
  }
};

}  // namespace accountauthtest

using accountauthtest::AccountAuthIdentitiesTest;
// Uses the class name without its namespace, which the using line above allows. The .moc include
// that follows is needed because a class with Q_OBJECT is defined in this source file; without it
// the program does not link.
PIMO_APP_TEST(AccountAuthIdentitiesTest)
#include "account_auth_identities_test.moc"
