#include <QtCore/QProperty>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QComboBox>

#include <memory>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/mail/MailAttentionSettings.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/settings/AccountsStandInPane.h"
#include "PimoMac/settings/GeneralSettingsView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;

namespace {

// The texts of the visible labels under root, in layout order.
QStringList visibleTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) texts << label->text();
  return texts;
}

QList<QWidget*> visibleNamed(QWidget* root, const QString& name) {
  QList<QWidget*> found;
  for (QWidget* widget : root->findChildren<QWidget*>(name))
    if (widget->isVisibleTo(root)) found << widget;
  return found;
}

QStringList rowTexts(QWidget* root, const QString& rowName) {
  QStringList texts;
  for (QWidget* row : visibleNamed(root, rowName)) texts << row->findChild<QLabel*>()->text();
  return texts;
}

const QString kHint = QStringLiteral("Add a VIP sender from a message's More menu to receive VIP notifications.");

}  // namespace

class SettingsViewTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_{QStringLiteral("/tmp/h4-prefs-settings-XXXXXX")};
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<MailAttentionStore> store_;

  ManualClock clock_;

  AccountsStandInServices services() {
    AccountsStandInServices services;
    services.defaults = defaults_.get();
    services.attention = store_.get();
    return services;
  }

  GeneralSettingsServices general() {
    GeneralSettingsServices services;
    services.defaults = defaults_.get();
    services.clock = &clock_;
    return services;
  }

  Q_SLOT void init() {
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++fileNumber_)));
    NativeMailNotificationController::registerDefaults(*defaults_);
    store_ = std::make_unique<MailAttentionStore>(*defaults_);
  }
  Q_SLOT void cleanup() {
    drainEvents();
    store_.reset();
    defaults_.reset();
  }

  Q_SLOT void attentionRowsFollowTheStore() {
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    QCOMPARE(view.objectName(), QStringLiteral("notifications.attentionPreferences"));
    // VIP only off, no VIPs: no hint, no rows.
    QVERIFY(!visibleTexts(&view).contains(kHint));
    QVERIFY(visibleNamed(&view, QStringLiteral("notifications.vip")).isEmpty());

    view.findChild<QCheckBox*>(QStringLiteral("notifications.vipOnly"))->click();
    drainEvents();
    QVERIFY(store_->preferences(QStringLiteral("a1")).vipOnly);
    QVERIFY(view.findChild<QCheckBox*>(QStringLiteral("notifications.vipOnly"))->isChecked());
    QVERIFY(visibleTexts(&view).contains(kHint));

    // VIPs added elsewhere hide the hint and list in ascending order; another
    // account's preferences stay out.
    store_->setVIP(true, "zed@example.com", QStringLiteral("a1"));
    store_->setVIP(true, "amy@example.com", QStringLiteral("a1"));
    store_->setVIP(true, "other@example.com", QStringLiteral("a2"));
    drainEvents();
    QVERIFY(!visibleTexts(&view).contains(kHint));
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.vip")),
             (QStringList{"amy@example.com", "zed@example.com"}));
    auto* address = visibleNamed(&view, QStringLiteral("notifications.vip")).first()->findChild<QLabel*>();
    QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  }

  Q_SLOT void removingTheLastVIPKeepsVIPOnlyAndShowsTheHint() {
    MailAttentionAccount preferences;
    preferences.vipOnly = true;
    preferences.vipSenders = {"boss@example.com"};
    preferences.mutedThreads = {{"t1", "Lunch"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    QVERIFY(!visibleTexts(&view).contains(kHint));

    view.findChild<QPushButton*>(QStringLiteral("notifications.removeVIP"))->click();
    drainEvents();
    const MailAttentionAccount after = store_->preferences(QStringLiteral("a1"));
    QVERIFY(after.vipOnly);
    QVERIFY(after.vipSenders.empty());
    QCOMPARE(after.mutedThreads, preferences.mutedThreads);
    QVERIFY(visibleTexts(&view).contains(kHint));
    QVERIFY(visibleNamed(&view, QStringLiteral("notifications.vip")).isEmpty());
  }

  Q_SLOT void unmutingOneConversationKeepsTheRest() {
    MailAttentionAccount preferences;
    preferences.vipSenders = {"boss@example.com"};
    preferences.mutedThreads = {{"t3", "Third"}, {"t1", ""}, {"t2", "A very long subject"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    // Ascending thread id; an empty subject reads "No Subject".
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.muted")),
             (QStringList{"No Subject", "A very long subject", "Third"}));

    for (QPushButton* button : view.findChildren<QPushButton*>(QStringLiteral("notifications.unmute")))
      if (button->property("threadID").toString() == QLatin1String("t2")) button->click();
    drainEvents();
    const MailAttentionAccount after = store_->preferences(QStringLiteral("a1"));
    QCOMPARE(after.mutedThreads, (std::map<std::string, std::string>{{"t1", ""}, {"t3", "Third"}}));
    QCOMPARE(after.vipSenders, preferences.vipSenders);
    QVERIFY(!after.vipOnly);
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.muted")), (QStringList{"No Subject", "Third"}));
  }

  Q_SLOT void languageChoiceShowsTheRestartNoteAndWritesTheList() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    GeneralSettingsView view(general(), nullptr, &languages, nullptr);
    drainEvents();
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("settings.language"));
    QStringList items;
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    QCOMPARE(items, (QStringList{"Follow System", QStringLiteral("简体中文"), "English"}));
    auto* note = view.findChild<QWidget*>(QStringLiteral("settings.language.relaunchNotice"));
    QVERIFY(!note->isVisibleTo(&view));
    QCOMPARE(picker->currentIndex(), 0);

    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    drainEvents();
    QCOMPARE(languages.selection(), AppLanguage::simplifiedChinese);
    QVERIFY(note->isVisibleTo(&view));
    QCOMPARE(QSettings(defaults_->filePath(), QSettings::IniFormat).value("AppleLanguages").toStringList(),
             QStringList{"zh-Hans"});

    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    drainEvents();
    QVERIFY(!note->isVisibleTo(&view));
    QVERIFY(!defaults_->contains(QStringLiteral("AppleLanguages")));
  }

  // The picker showing the current choice, when made and when the choice
  // changes elsewhere, writes nothing; choosing what is chosen writes nothing.
  Q_SLOT void languageShownWithoutWriting() {
    AppLanguagePreferences(*defaults_, QStringLiteral("io.tesmor.pimo")).select(AppLanguage::simplifiedChinese);
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    QSignalSpy writes(defaults_.get(), &UserDefaults::valueChanged);
    GeneralSettingsView view(general(), nullptr, &languages, nullptr);
    drainEvents();
    const int registered = writes.count();  // the pane's switches register their defaults
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("settings.language"));
    QCOMPARE(picker->currentText(), QStringLiteral("简体中文"));
    Q_EMIT picker->activated(1);
    drainEvents();
    QCOMPARE(writes.count(), registered);
    languages.select(AppLanguage::english);
    drainEvents();
    QCOMPARE(picker->currentText(), QStringLiteral("English"));
    QCOMPARE(writes.count(), registered + 1);
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("settings.language.relaunchNotice"))->isVisibleTo(&view));
  }

  Q_SLOT void notificationSwitchesAndAccounts() {
    int badgeUpdates = 0;
    GeneralSettingsServices generalServices = general();
    generalServices.updateDockBadge = [&badgeUpdates] { ++badgeUpdates; };
    GeneralSettingsView pane(std::move(generalServices), nullptr, nullptr, nullptr);
    drainEvents();
    auto toggleOf = [&pane](const QString& title) -> PimoSwitch* {
      for (auto* row : pane.findChildren<PimoSettingsToggleRow*>())
        if (row->titleLabel()->text() == title) return row->toggle();
      return nullptr;
    };
    // The stored value moves the switch; a click writes it.
    PimoSwitch* sound = toggleOf(QStringLiteral("Play notification sound"));
    QVERIFY(sound->isChecked());  // the registered default
    defaults_->setBoolean(QString::fromLatin1(mail_notification_keys::enabled), true);
    drainEvents();
    QVERIFY(toggleOf(QStringLiteral("Show notifications for new mail"))->isChecked());
    sound->click();
    QVERIFY(!defaults_->boolean(QString::fromLatin1(mail_notification_keys::sound)));
    QCOMPARE(badgeUpdates, 0);
    toggleOf(QStringLiteral("Show unread count on the app icon"))->click();
    QCOMPARE(badgeUpdates, 1);
    QVERIFY(defaults_->boolean(QString::fromLatin1(mail_notification_keys::dockBadge)));

    QVERIFY(!pane.findChild<QWidget*>(QStringLiteral("settings.notificationDeliveryFailed")));
    defaults_->setString(QString::fromLatin1(mail_notification_keys::lastDeliveryError), QStringLiteral("No server"));
    drainEvents();
    auto* failed = pane.findChild<PimoNotice*>(QStringLiteral("settings.notificationDeliveryFailed"));
    QVERIFY(failed);
    QVERIFY(visibleTexts(failed).contains(QStringLiteral("No server")));

    QProperty<MailAccountList> accounts;
    AccountsStandInServices services = this->services();
    services.accounts = [&accounts] { return accounts.value(); };
    AccountsStandInPane view(std::move(services), nullptr);
    drainEvents();
    QVERIFY(visibleTexts(&view).contains(QStringLiteral("No mail account is set up yet.")));

    pimo::wire::MailAccount first;
    first.accountId = "a1";
    first.identity = "me@example.com";
    pimo::wire::MailAccount second;
    second.accountId = "a2";
    second.identity = "work@example.com";
    second.displayName = "Work";
    accounts = MailAccountList{first, second};
    drainEvents();
    QVERIFY(!visibleTexts(&view).contains(QStringLiteral("No mail account is set up yet.")));
    const QList<QWidget*> rows = visibleNamed(&view, QStringLiteral("settings.account"));
    QCOMPARE(rows.size(), 2);
    QVERIFY(visibleTexts(rows[0]).contains(QStringLiteral("me@example.com")));
    QVERIFY(visibleTexts(rows[1]).contains(QStringLiteral("Work")));
    QCOMPARE(rows[1]->findChild<MailAttentionSettings*>()->accountID(), QStringLiteral("a2"));

    auto* notify = rows[1]->findChild<QCheckBox*>(QStringLiteral("settings.account.notify"));
    QVERIFY(notify->isChecked());
    notify->click();
    QCOMPARE(NativeMailNotificationController::mutedAccountIDs(*defaults_), (std::set<QString>{"a2"}));
    NativeMailNotificationController::setNotificationsEnabled(*defaults_, true, QStringLiteral("a2"));
    QVERIFY(notify->isChecked());
  }

  // The Accounts section over the settings model: a row per health row with
  // its address as plain text, "Sign In Again…" on Gmail rows only, the busy
  // row's indicator, the notices, and "Remove Account?" whose "Cancel" sends
  // nothing and whose "Remove" removes without purging.
  Q_SLOT void accountHealthRowsAndTheirActions() {
    auto transport = std::make_shared<ScriptedTransport>();
    ManualClock clock;
    AccountSettingsModel model(AccountSettingsDependencies{
        .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(transport)),
        .authenticator = nullptr,
        .gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback"),
        .onAccountsChanged = {},
        .clock = &clock});
    auto row = [](const std::string& id, const std::string& identity, const std::string& provider) {
      return json{{"accountId", id}, {"identity", identity}, {"provider", provider}, {"refreshTokenPresent", false},
                  {"state", {{"inboxUnread", 0}, {"inboxTotal", 0}, {"storageBytes", 0}, {"lastSyncStatus", "ok"}}},
                  {"profile", {{"syncWindowDays", 30}, {"isDefaultSender", false}, {"syncEnabled", true},
                               {"showInAllInboxes", true}, {"sortOrder", 0}}},
                  {"pendingModifyCount", 0}, {"conflictedModifyCount", 0}, {"failedModifyCount", 0},
                  {"pendingDraftCount", 0}, {"conflictedDraftCount", 0}, {"failedDraftCount", 0},
                  {"mailboxSyncFailureCount", 0}, {"pendingReceiveFailureCount", 0},
                  {"blockedReceiveFailureCount", 0}};
    };
    const json rows = json::array({row("A", "<b>ann</b>@pimo.test", "custom"), row("G", "g@gmail.com", "gmail")});
    auto replyReload = [&] {
      transport->queueReply("account.health", ScriptedTransport::okReply(
                                                  {{"accounts", rows},
                                                   {"cleanup", {{"available", true}, {"pendingTaskCount", 0},
                                                                {"failedTaskCount", 0}, {"pendingSteps", json::array()}}}}));
      for (int i = 0; i < 2; ++i)
        transport->queueReply("account.identities.list", ScriptedTransport::okReply({{"identities", json::array()}}));
    };
    auto count = [&](const std::string& method) {
      int n = 0;
      for (const auto& s : transport->sent()) n += s.method == method;
      return n;
    };
    replyReload();
    int adds = 0;
    AccountsStandInServices services = this->services();
    services.accountSettings = [&model] { return &model; };
    services.addAccount = [&adds] { ++adds; };
    AccountsStandInPane view(std::move(services), nullptr);
    view.resize(940, 660);
    // Opening Settings reloads the model.
    QVERIFY(pimo::test::waitUntil([&] { return model.loadState() == AccountSettingsLoadState::loaded(); }));
    drainEvents();
    QList<QWidget*> shown = visibleNamed(&view, QStringLiteral("settings.accountHealth.row"));
    QCOMPARE(shown.size(), 2);
    auto* address = shown[0]->findChild<QLabel*>();
    QCOMPARE(address->text(), QStringLiteral("<b>ann</b>@pimo.test"));
    QCOMPARE(address->textFormat(), Qt::PlainText);
    QVERIFY(visibleTexts(shown[1]).contains(QStringLiteral("Gmail · Synchronized")));
    QVERIFY(!shown[0]->findChild<QPushButton*>(QStringLiteral("settings.accountHealth.reauthorize")));
    QVERIFY(shown[1]->findChild<QPushButton*>(QStringLiteral("settings.accountHealth.reauthorize")));
    view.findChild<QPushButton*>(QStringLiteral("settings.addAccount"))->click();
    QCOMPARE(adds, 1);

    // "Refresh": the row is busy and every action waits until it ends.
    auto gate = transport->makeGate();
    transport->queueReply("mail.refresh",
                          ScriptedTransport::okReply({{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}),
                          gate);
    replyReload();
    shown[0]->findChild<QPushButton*>(QStringLiteral("settings.accountHealth.refresh"))->click();
    drainEvents();
    shown = visibleNamed(&view, QStringLiteral("settings.accountHealth.row"));
    QVERIFY(shown[0]->findChild<QProgressBar*>(QStringLiteral("settings.accountHealth.busy")));
    QVERIFY(!shown[1]->findChild<QProgressBar*>(QStringLiteral("settings.accountHealth.busy")));
    for (QWidget* r : shown)
      for (QPushButton* button : r->findChildren<QPushButton*>()) QVERIFY(!button->isEnabled());
    gate->open();
    QVERIFY(pimo::test::waitUntil([&] { return !model.busyAccountID() && count("account.health") == 2; }));
    drainEvents();
    QList<QWidget*> notices = visibleNamed(&view, QStringLiteral("settings.accountStatus"));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0]->findChild<QLabel*>(QStringLiteral("message"))->text(),
             QStringLiteral("Mailbox synchronization completed."));
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(view, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-accounts.png")));

    // "Remove…": "Cancel" sends nothing; "Remove" removes, and the core's
    // refusal is shown in the error notice as plain text.
    auto choose = [&](const QString& answer) {
      visibleNamed(&view, QStringLiteral("settings.accountHealth.row"))[0]
          ->findChild<QPushButton*>(QStringLiteral("settings.accountHealth.remove"))
          ->click();
      drainEvents();
      auto* box = view.findChild<QMessageBox*>(QStringLiteral("settings.removeAccount"));
      QVERIFY(box);
      QCOMPARE(box->text(), QStringLiteral("Remove Account?"));
      QCOMPARE(box->informativeText(), QStringLiteral("<b>ann</b>@pimo.test"));
      QStringList titles;
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        titles << button->text();
        if (button->text() == answer) chosen = button;
      }
      QCOMPARE(titles.size(), 2);
      QVERIFY(titles.contains(QStringLiteral("Remove")) && titles.contains(QStringLiteral("Cancel")));
      QCOMPARE(box->buttonRole(box->buttons()[titles.indexOf(QStringLiteral("Remove"))]), QMessageBox::DestructiveRole);
      chosen->click();
      drainEvents();
    };
    choose(QStringLiteral("Cancel"));
    QCOMPARE(count("account.remove"), 0);
    transport->queueReply("account.remove", ScriptedTransport::errorReply({{"domainCode", "STORAGE"},
                                                                           {"debugMessage", "<i>disk</i> full"}}));
    choose(QStringLiteral("Remove"));
    QVERIFY(pimo::test::waitUntil([&] { return model.actionError().has_value(); }));
    drainEvents();
    QVERIFY(json::parse(transport->sent().back().params.toStdString()) ==
            json({{"accountId", "A"}, {"purgeMailData", false}}));
    QVERIFY(visibleNamed(&view, QStringLiteral("settings.accountStatus")).isEmpty());
    notices = visibleNamed(&view, QStringLiteral("settings.accountError"));
    QCOMPARE(notices.size(), 1);
    auto* message = notices[0]->findChild<QLabel*>(QStringLiteral("message"));
    QCOMPARE(message->text(), QStringLiteral("[STORAGE] <i>disk</i> full"));
    QCOMPARE(message->textFormat(), Qt::PlainText);
  }
  // In Chinese every text is translated except the languages' own names;
  // a picture of each language is kept with the test artifacts.
  Q_SLOT void theWindowInBothLanguages() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    languages.select(AppLanguage::english);
    for (Language language : {Language::english, Language::simplifiedChinese}) {
      QVERIFY(installCatalogue(language));
      PimoSettingsServices services;
      services.general = general();
      services.languages = &languages;
      services.makeAccountsPane = [this](const SettingsPaneContext& context) -> QWidget* {
        return new AccountsStandInPane(this->services(), context.navigation);
      };
      PimoSettingsView view(std::move(services));
      view.resize(940, 660);
      view.show();
      drainEvents();
      QStringList texts = visibleTexts(&view);
      const bool chinese = language == Language::simplifiedChinese;
      QCOMPARE(texts.contains(QStringLiteral("Language changes take effect the next time you open Pimo.")), !chinese);
      QCOMPARE(texts.contains(QStringLiteral("语言更改将在下次打开 Pimo 时生效。")), chinese);
      auto* picker = view.findChild<QComboBox*>(QStringLiteral("settings.language"));
      QCOMPARE(picker->itemText(1), QStringLiteral("简体中文"));
      QCOMPARE(picker->itemText(2), QStringLiteral("English"));
      QCOMPARE(picker->itemText(0) == QStringLiteral("Follow System"), !chinese);
      const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
      if (!artifacts.isEmpty())
        pimo::test::drawWidget(view, Qt::white)
            .save(QDir(artifacts).filePath(QStringLiteral("settings-%1.png").arg(languageCode(language))));
      view.selectPane(SettingsPane::accounts);
      drainEvents();
      texts = visibleTexts(&view);
      QCOMPARE(texts.contains(QStringLiteral("尚未设置邮件账户。")), chinese);
      QCOMPARE(texts.contains(QStringLiteral("No mail account is set up yet.")), !chinese);
    }
    QVERIFY(installCatalogue(Language::english));
  }
};

PIMO_APP_TEST(SettingsViewTest)
#include "settings_view_test.moc"
