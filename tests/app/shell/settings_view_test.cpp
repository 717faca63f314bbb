/*
 * Runs the settings view and its per-account attention section against real preference objects
 * backed by a temporary file. Each test fills the store, builds a view, clicks its widgets by
 * object name, drains pending events, then checks both what the view shows and what was stored.
 * Changes also go the other way: a test writes to the store, the defaults or the account list
 * directly and expects the open view to follow. The views hold plain pointers to shared fixture
 * objects, so a view has to be gone before cleanup frees them.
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
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <memory>

#include "PimoMac/AppLanguagePreferences.h"
#include "PimoMac/MailAttentionSettings.h"
#include "PimoMac/MailAttentionStore.h"
#include "PimoMac/NativeMailNotificationController.h"
#include "PimoMac/SettingsStandInView.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

// The texts of the visible labels under root, in layout order.
QStringList visibleTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) texts << label->text();
  return texts;
}

// The views are never shown here, so isVisible() would be false throughout. isVisibleTo(root)
// instead tells whether a widget would appear once root did, which leaves out widgets hidden on
// their own or inside a hidden parent.
QList<QWidget*> visibleNamed(QWidget* root, const QString& name) {
  QList<QWidget*> found;
  for (QWidget* widget : root->findChildren<QWidget*>(name))
    if (widget->isVisibleTo(root)) found << widget;
  return found;
}

// Gives one text per visible row, taken from the label that findChild returns. Every row must hold
// at least one label, as the result is used without a null check.
QStringList rowTexts(QWidget* root, const QString& rowName) {
  QStringList texts;
  for (QWidget* row : visibleNamed(root, rowName)) texts << row->findChild<QLabel*>()->text();
  return texts;
}

// Has to match the label's full text, because QStringList::contains compares whole entries and
// finds no substrings.
const QString kHint = QStringLiteral("Add a VIP sender from a message's More menu to receive VIP notifications.");

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one. The
// object itself lives through the whole run, so its members carry over unless those two replace
// them.
class SettingsViewTest : public QObject {
  Q_OBJECT

 private:
  // One folder serves all tests and is deleted with its contents when the test object is
  // destroyed.
  QTemporaryDir dir_{QStringLiteral("/tmp/h4-prefs-settings-XXXXXX")};
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;
  // Declared after defaults_, which it is built on, so that it is also destroyed first.
  std::unique_ptr<MailAttentionStore> store_;

  // Lends the fixture's objects as raw pointers. The caller's languages must outlive the view,
  // which is why the tests declare it before the view. The callbacks stay unset unless a test
  // fills them in.
  SettingsStandInServices services(AppLanguagePreferences& languages) {
    SettingsStandInServices services;
    services.languages = &languages;
    services.defaults = defaults_.get();
    services.attention = store_.get();
    return services;
  }

  // Gives each test a settings file of its own: the counter is raised first, so the tests use
  // d1.conf, d2.conf and so on, and none reads what an earlier one stored.
  Q_SLOT void init() {
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++fileNumber_)));
    NativeMailNotificationController::registerDefaults(*defaults_);
    store_ = std::make_unique<MailAttentionStore>(*defaults_);
  }
  Q_SLOT void cleanup() {
    // Pending events may still refer to the store or the defaults, so they run before either is
    // freed. The store then goes before the defaults it was built on.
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
    // The click must reach the store and also leave the box checked after the view has updated
    // from it.
    QVERIFY(store_->preferences(QStringLiteral("a1")).vipOnly);
    QVERIFY(view.findChild<QCheckBox*>(QStringLiteral("notifications.vipOnly"))->isChecked());
    QVERIFY(visibleTexts(&view).contains(kHint));

    // VIPs added elsewhere hide the hint and list in ascending order; another
    // account's preferences stay out.
    store_->setVIP(true, "zed@example.com", QStringLiteral("a1"));
    // Added after zed but expected first below, so a list in order of insertion would fail.
    store_->setVIP(true, "amy@example.com", QStringLiteral("a1"));
    store_->setVIP(true, "other@example.com", QStringLiteral("a2"));
    drainEvents();
    QVERIFY(!visibleTexts(&view).contains(kHint));
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.vip")),
             (QStringList{"amy@example.com", "zed@example.com"}));
    auto* address = visibleNamed(&view, QStringLiteral("notifications.vip")).first()->findChild<QLabel*>();
    QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  }

  // VIP only stays on when its last sender goes. The account is then left with a filter and nobody
  // to match, the state in which the hint appears.
  Q_SLOT void removingTheLastVIPKeepsVIPOnlyAndShowsTheHint() {
    MailAttentionAccount preferences;
    preferences.vipOnly = true;
    preferences.vipSenders = {"boss@example.com"};
    preferences.mutedThreads = {{"t1", "Lunch"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    QVERIFY(!visibleTexts(&view).contains(kHint));

    // The account has a single VIP, so there is only one remove button to find.
    view.findChild<QPushButton*>(QStringLiteral("notifications.removeVIP"))->click();
    drainEvents();
    const MailAttentionAccount after = store_->preferences(QStringLiteral("a1"));
    QVERIFY(after.vipOnly);
    QVERIFY(after.vipSenders.empty());
    // Removing a sender rewrites the account's preferences, and the muted conversations must
    // survive that.
    QCOMPARE(after.mutedThreads, preferences.mutedThreads);
    QVERIFY(visibleTexts(&view).contains(kHint));
    QVERIFY(visibleNamed(&view, QStringLiteral("notifications.vip")).isEmpty());
  }

  Q_SLOT void unmutingOneConversationKeepsTheRest() {
    MailAttentionAccount preferences;
    preferences.vipSenders = {"boss@example.com"};
    // Given out of order on purpose. By thread id the rows read t1, t2, t3; sorted by subject, "A
    // very long subject" would come before "No Subject".
    preferences.mutedThreads = {{"t3", "Third"}, {"t1", ""}, {"t2", "A very long subject"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    // Ascending thread id; an empty subject reads "No Subject".
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.muted")),
             (QStringList{"No Subject", "A very long subject", "Third"}));

    // Buttons share one object name, so the threadID property tells which conversation each
    // belongs to. The list is taken before the click and the loop goes on past the clicked button,
    // so the buttons must stay alive until events are drained.
    for (QPushButton* button : view.findChildren<QPushButton*>(QStringLiteral("notifications.unmute")))
      if (button->property("threadID").toString() == QLatin1String("t2")) button->click();
    drainEvents();
    const MailAttentionAccount after = store_->preferences(QStringLiteral("a1"));
    // The stored subject of t1 is still empty: "No Subject" is only what the row displays.
    QCOMPARE(after.mutedThreads, (std::map<std::string, std::string>{{"t1", ""}, {"t3", "Third"}}));
    QCOMPARE(after.vipSenders, preferences.vipSenders);
    QVERIFY(!after.vipOnly);
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.muted")), (QStringList{"No Subject", "Third"}));
  }

  Q_SLOT void languageChoiceShowsTheRestartNoteAndWritesTheList() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    SettingsStandInView view(services(languages));
    drainEvents();
    QStringList radios;
    // Compares the whole list, so an extra, missing or reordered language fails as well.
    for (QRadioButton* radio : view.findChildren<QRadioButton*>()) radios << radio->text();
    QCOMPARE(radios, (QStringList{"System", QStringLiteral("简体中文"), "English"}));
    auto* note = view.findChild<QLabel*>(QStringLiteral("settings.language.restartNote"));
    QCOMPARE(note->text(), QStringLiteral("The new language applies the next time Pimo starts."));
    // The note depends on whether the choice differs from the one languages started with. Here
    // that is system, so choosing Chinese shows the note and going back to system hides it again.
    QVERIFY(!note->isVisibleTo(&view));
    QVERIFY(view.findChild<QRadioButton*>(QStringLiteral("settings.language.system"))->isChecked());

    view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->click();
    drainEvents();
    QCOMPARE(languages.selection(), AppLanguage::simplifiedChinese);
    QVERIFY(note->isVisibleTo(&view));
    // Reads the value through a separate QSettings on the same path, which checks the key and the
    // list form themselves and not just what languages reports.
    QCOMPARE(QSettings(defaults_->filePath(), QSettings::IniFormat).value("AppleLanguages").toStringList(),
             QStringList{"zh-Hans"});

    view.findChild<QRadioButton*>(QStringLiteral("settings.language.system"))->click();
    drainEvents();
    QVERIFY(!note->isVisibleTo(&view));
    // Following the system is stored as no entry at all, so the key must be gone and not merely
    // empty.
    QVERIFY(!defaults_->contains(QStringLiteral("AppleLanguages")));
  }

  // An assistive technology checks a radio through its toggle action, which
  // is no click: the choice is stored all the same. The view checking the
  // current choice itself, when made and when the choice changes elsewhere,
  // writes nothing.
  Q_SLOT void languageChosenThroughAccessibilityIsStored() {
    // A temporary object stores Chinese first, so the languages object made next starts from that
    // choice.
    AppLanguagePreferences(*defaults_, QStringLiteral("io.tesmor.pimo")).select(AppLanguage::simplifiedChinese);
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // Made after the setup write, which is therefore not counted, and before the view, so a write
    // during its construction would be.
    QSignalSpy writes(defaults_.get(), &UserDefaults::valueChanged);
    SettingsStandInView view(services(languages));
    drainEvents();
    QVERIFY(view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->isChecked());
    QCOMPARE(writes.count(), 0);

    // Acts as an assistive technology would, through the accessible interface of the radio. A
    // failing QVERIFY returns from the lambda only, though the test is still marked as failed.
    const auto toggle = [&view](const char* language) {
      auto* radio = view.findChild<QRadioButton*>(QStringLiteral("settings.language.") + QLatin1String(language));
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(radio);
      QVERIFY(accessible && accessible->actionInterface());
      QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
      accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      drainEvents();
    };
    toggle("en");
    QCOMPARE(languages.selection(), AppLanguage::english);
    QCOMPARE(QSettings(defaults_->filePath(), QSettings::IniFormat).value("AppleLanguages").toStringList(),
             QStringList{"en"});
    QVERIFY(view.findChild<QLabel*>(QStringLiteral("settings.language.restartNote"))->isVisibleTo(&view));
    toggle("system");
    QCOMPARE(languages.selection(), AppLanguage::system);
    QVERIFY(!defaults_->contains(QStringLiteral("AppleLanguages")));
    // One write for "en" and one for removing the entry on "system": a removal also emits
    // valueChanged.
    QCOMPARE(writes.count(), 2);

    // Chosen elsewhere: the radio follows with no second write.
    languages.select(AppLanguage::simplifiedChinese);
    drainEvents();
    QVERIFY(view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->isChecked());
    // The third write is the one made by select() itself. If the view answered by storing the
    // choice again, the count would be 4.
    QCOMPARE(writes.count(), 3);
    // Chinese is what this languages object started with, so no restart is needed even though
    // other choices came in between.
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("settings.language.restartNote"))->isVisibleTo(&view));
  }

  Q_SLOT void notificationSwitchesAndAccounts() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // Declared before the view because the callbacks capture it and the counters by reference. The
    // view asks for the list through a callback, and the assignment further down must reach it
    // without any other notice.
    QProperty<MailAccountList> accounts;
    int badgeUpdates = 0;
    int testNotifications = 0;
    // The local variable hides the method of the same name, hence the this->.
    SettingsStandInServices services = this->services(languages);
    services.accounts = [&accounts] { return accounts.value(); };
    services.updateDockBadge = [&badgeUpdates] { ++badgeUpdates; };
    services.sendTestNotification = [&testNotifications] { ++testNotifications; };
    SettingsStandInView view(std::move(services));
    drainEvents();
    QVERIFY(visibleTexts(&view).contains(QStringLiteral("No mail account is set up yet.")));
    QVERIFY(view.findChild<QPushButton*>(QStringLiteral("settings.privacyPolicy")));
    QCOMPARE(view.findChild<QPushButton*>(QStringLiteral("settings.support"))->text(), QStringLiteral("Get Help"));

    // The notification check boxes use their defaults key as object name, so one constant finds
    // the box and its stored value.
    auto* enabled = view.findChild<QCheckBox*>(QString::fromLatin1(mail_notification_keys::enabled));
    QCOMPARE(enabled->text(), QStringLiteral("Show New Mail Notifications"));
    QVERIFY(enabled->isChecked());  // the registered default
    enabled->click();
    QVERIFY(!defaults_->boolean(QString::fromLatin1(mail_notification_keys::enabled)));
    // Only the badge switch may call updateDockBadge, so the count is still 0 here and becomes 1
    // after the next click.
    QCOMPARE(badgeUpdates, 0);
    view.findChild<QCheckBox*>(QString::fromLatin1(mail_notification_keys::dockBadge))->click();
    QCOMPARE(badgeUpdates, 1);
    view.findChild<QPushButton*>(QStringLiteral("settings.sendTestNotification"))->click();
    QCOMPARE(testNotifications, 1);

    auto* error = view.findChild<QLabel*>(QStringLiteral("settings.notificationDeliveryError"));
    QVERIFY(!error->isVisibleTo(&view));
    // Written straight to the defaults with no drainEvents() after it: the label must follow
    // within the call.
    defaults_->setString(QString::fromLatin1(mail_notification_keys::lastDeliveryError), QStringLiteral("No server"));
    QVERIFY(error->isVisibleTo(&view));
    QCOMPARE(error->text(), QStringLiteral("No server"));

    pimo::wire::MailAccount first;
    first.accountId = "a1";
    // With no display name set, the row falls back to the address; the second account shows "Work"
    // instead.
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
    // The switch is stored the other way round: turning it off adds the account to the muted set,
    // so a2 is listed while a1 is not.
    QCOMPARE(NativeMailNotificationController::mutedAccountIDs(*defaults_), (std::set<QString>{"a2"}));
    // Turned back on through the controller and not the box, which has to follow at once.
    NativeMailNotificationController::setNotificationsEnabled(*defaults_, true, QStringLiteral("a2"));
    QVERIFY(notify->isChecked());
  }
  // In Chinese every text is translated except the languages' own names;
  // a picture of each language is kept with the test artifacts.
  Q_SLOT void theWindowInBothLanguages() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // The note compares with the choice languages was made with, system here, so selecting English
    // beforehand makes it visible in both passes.
    languages.select(AppLanguage::english);
    for (Language language : {Language::english, Language::simplifiedChinese}) {
      // Installed before the view is made, so that its texts are built in that language. The
      // stored choice stays English in both passes, as the two are independent.
      QVERIFY(installCatalogue(language));
      SettingsStandInView view(services(languages));
      view.resize(940, 660);
      drainEvents();
      const QStringList texts = visibleTexts(&view);
      const bool chinese = language == Language::simplifiedChinese;
      // Each pass checks both versions of the note: in the Chinese one the English text must be
      // absent, not just the Chinese text present.
      QCOMPARE(texts.contains(QStringLiteral("The new language applies the next time Pimo starts.")), !chinese);
      QCOMPARE(texts.contains(QStringLiteral("新语言将在下次启动 Pimo 时生效。")), chinese);
      QCOMPARE(texts.contains(QStringLiteral("尚未设置邮件账户。")), chinese);
      QCOMPARE(view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->text(),
               QStringLiteral("简体中文"));
      QCOMPARE(view.findChild<QRadioButton*>(QStringLiteral("settings.language.en"))->text(), QStringLiteral("English"));
      // Without this variable, or with it empty, no picture is written and the checks are the
      // same.
      const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
      if (!artifacts.isEmpty())
        pimo::test::drawWidget(view, Qt::white)
            .save(QDir(artifacts).filePath(QStringLiteral("settings-%1.png").arg(languageCode(language))));
    }
    // The catalogue outlives the view, so English is put back for whatever runs next.
    QVERIFY(installCatalogue(Language::english));
  }
};

PIMO_APP_TEST(SettingsViewTest)
#include "settings_view_test.moc"
