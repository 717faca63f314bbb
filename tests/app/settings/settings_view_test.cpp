/*
 * Drives the notification preferences, the General pane and the whole Settings window through
 * their widgets, and compares what they show with what is stored. Every test starts with a new
 * defaults file and an attention store on top of it, and the views are handed pointers to these. A
 * test either clicks a control and reads the stored value, or changes the stored value and reads
 * the visible texts. In most cases events have to be drained in between, since the views catch up
 * with a change from the event loop.
 */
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
#include "PimoMac/settings/AccountsSettingsView.h"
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
  // Most tests here never show the view. isVisibleTo(root) works all the same, as it asks whether
  // the label would appear if root did; isVisible() would be false for all of them.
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

// A row's text is that of the first label found in it, so a row needs at least one label, and one
// placed ahead of the address or subject would change the result.
QStringList rowTexts(QWidget* root, const QString& rowName) {
  QStringList texts;
  for (QWidget* row : visibleNamed(root, rowName)) texts << row->findChild<QLabel*>()->text();
  return texts;
}

// Compared as a whole with the label's text, so it has to match the English catalogue exactly, and
// English has to be installed.
const QString kHint = QStringLiteral("Add a VIP sender from a message's More menu to receive VIP notifications.");

}  // namespace

class SettingsViewTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_{QStringLiteral("/tmp/h4-prefs-settings-XXXXXX")};
  // Numbers the defaults files, so that no test reads values written by the one before it: the
  // first gets d1.conf, the second d2.conf.
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;
  // Works on *defaults_, so it has to go first. It is declared after it for that reason, and
  // cleanup() keeps the same order.
  std::unique_ptr<MailAttentionStore> store_;

  ManualClock clock_;

  // The services hold plain pointers into this fixture. The views built from them are locals of
  // the test slots, so they are gone before cleanup() destroys the defaults.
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
    // Events still queued are delivered while the store and the defaults exist, and not after they
    // are gone.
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

    // The hint needs both conditions: VIP only switched on and no VIP for this account. The click
    // meets the first, and the list is still empty.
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
    // The preferences are stored before the view is made, so this also covers the first filling of
    // the view, where the others follow a change.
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
    // Removing a sender writes back the account's preferences, and the muted conversations have to
    // come through unchanged.
    QCOMPARE(after.mutedThreads, preferences.mutedThreads);
    QVERIFY(visibleTexts(&view).contains(kHint));
    QVERIFY(visibleNamed(&view, QStringLiteral("notifications.vip")).isEmpty());
  }

  Q_SLOT void unmutingOneConversationKeepsTheRest() {
    MailAttentionAccount preferences;
    preferences.vipSenders = {"boss@example.com"};
    // Given out of order on purpose: the rows have to come as t1, t2, t3, which is "No Subject",
    // "A very long subject", "Third". The stored subject of t1 stays empty; the words are only
    // shown.
    preferences.mutedThreads = {{"t3", "Third"}, {"t1", ""}, {"t2", "A very long subject"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    // Ascending thread id; an empty subject reads "No Subject".
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.muted")),
             (QStringList{"No Subject", "A very long subject", "Third"}));

    // The unmute buttons all share one object name. The threadID property tells which conversation
    // each belongs to.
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

    // setCurrentIndex() doesn't emit activated(), which a combo box keeps for a person's choice.
    // The test emits it itself, after setting the index so that both agree.
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    drainEvents();
    QCOMPARE(languages.selection(), AppLanguage::simplifiedChinese);
    QVERIFY(note->isVisibleTo(&view));
    // Read from the file's path through a separate QSettings, so that the key and its form as a
    // list are checked and not just what the preferences object reports.
    QCOMPARE(QSettings(defaults_->filePath(), QSettings::IniFormat).value("AppleLanguages").toStringList(),
             QStringList{"zh-Hans"});

    // Following the system takes the key away instead of writing a value for it, and the note goes
    // too, since the choice is again the one the test began with.
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    drainEvents();
    QVERIFY(!note->isVisibleTo(&view));
    QVERIFY(!defaults_->contains(QStringLiteral("AppleLanguages")));
  }

  // The picker showing the current choice, when made and when the choice
  // changes elsewhere, writes nothing; choosing what is chosen writes nothing.
  Q_SLOT void languageShownWithoutWriting() {
    // This temporary object writes the choice and is gone at once. The next one has to find it in
    // the defaults, as after a restart.
    AppLanguagePreferences(*defaults_, QStringLiteral("io.tesmor.pimo")).select(AppLanguage::simplifiedChinese);
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // The spy is made after the first choice was written, so that write isn't counted.
    QSignalSpy writes(defaults_.get(), &UserDefaults::valueChanged);
    GeneralSettingsView view(general(), nullptr, &languages, nullptr);
    drainEvents();
    const int registered = writes.count();  // the pane's switches register their defaults
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("settings.language"));
    QCOMPARE(picker->currentText(), QStringLiteral("简体中文"));
    Q_EMIT picker->activated(1);
    drainEvents();
    QCOMPARE(writes.count(), registered);
    // Exactly one more write is expected, that of the selection itself. If the picker wrote back
    // the choice it was only meant to show, the count would be higher.
    languages.select(AppLanguage::english);
    drainEvents();
    QCOMPARE(picker->currentText(), QStringLiteral("English"));
    QCOMPARE(writes.count(), registered + 1);
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("settings.language.relaunchNotice"))->isVisibleTo(&view));
  }

  Q_SLOT void notificationSwitches() {
    int badgeUpdates = 0;
    GeneralSettingsServices generalServices = general();
    generalServices.updateDockBadge = [&badgeUpdates] { ++badgeUpdates; };
    GeneralSettingsView pane(std::move(generalServices), nullptr, nullptr, nullptr);
    drainEvents();
    // The switches are found by the English title of their row; an unknown title gives null, so a
    // reworded row has to be changed here too.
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
    // The sound switch was on by its registered default, so one click stores false. The value is
    // read without draining events: the click writes it directly.
    sound->click();
    QVERIFY(!defaults_->boolean(QString::fromLatin1(mail_notification_keys::sound)));
    // Neither the stored change to notifications nor the click on the sound switch may update the
    // badge; only the badge's own switch does, once per click.
    QCOMPARE(badgeUpdates, 0);
    toggleOf(QStringLiteral("Show unread count on the app icon"))->click();
    QCOMPARE(badgeUpdates, 1);
    QVERIFY(defaults_->boolean(QString::fromLatin1(mail_notification_keys::dockBadge)));

    // The notice isn't merely hidden: it doesn't exist until an error is stored, and then carries
    // the stored text.
    QVERIFY(!pane.findChild<QWidget*>(QStringLiteral("settings.notificationDeliveryFailed")));
    defaults_->setString(QString::fromLatin1(mail_notification_keys::lastDeliveryError), QStringLiteral("No server"));
    drainEvents();
    auto* failed = pane.findChild<PimoNotice*>(QStringLiteral("settings.notificationDeliveryFailed"));
    QVERIFY(failed);
    QVERIFY(visibleTexts(failed).contains(QStringLiteral("No server")));
  }

  // In Chinese every text is translated except the languages' own names;
  // a picture of each language is kept with the test artifacts.
  Q_SLOT void theWindowInBothLanguages() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // This is the choice shown in the picker, and it stays English in both rounds. The language of
    // the window's texts comes from installCatalogue() alone.
    languages.select(AppLanguage::english);
    for (Language language : {Language::english, Language::simplifiedChinese}) {
      // The catalogue is installed before the view is built, and each round builds a new view, so
      // all its texts are made in that language.
      QVERIFY(installCatalogue(language));
      PimoSettingsServices services;
      services.general = general();
      services.languages = &languages;
      services.makeAccountsPane = [this](const SettingsPaneContext& context) -> QWidget* {
        return new AccountsSettingsView(AccountsSettingsServices{}, context.navigation);
      };
      PimoSettingsView view(std::move(services));
      view.resize(940, 660);
      view.show();
      drainEvents();
      QStringList texts = visibleTexts(&view);
      const bool chinese = language == Language::simplifiedChinese;
      // Comparing with a bool checks two things in one line: the English sentence is there in the
      // English round and absent in the Chinese one. The Chinese sentence is checked the other way
      // round.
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
      // The texts are read again because the labels of the other pane are the visible ones now.
      // The Accounts pane was given empty services, so it stays at its preparing message.
      texts = visibleTexts(&view);
      QCOMPARE(texts.contains(QStringLiteral("正在准备你的账户…")), chinese);
      QCOMPARE(texts.contains(QStringLiteral("Preparing your accounts…")), !chinese);
      QCOMPARE(texts.contains(QStringLiteral("凭据保存在你的密钥环中。")), chinese);
    }
    // cleanup() in this class doesn't touch the catalogue, so English is put back here for
    // whatever runs next.
    QVERIFY(installCatalogue(Language::english));
  }
};

PIMO_APP_TEST(SettingsViewTest)
#include "settings_view_test.moc"
