/*
 * Builds the settings widgets offscreen, drives them by clicks, accessibility actions and outside
 * changes, and checks both what they display and what reaches the stores behind them. Each test
 * starts on a fresh preferences file with a new attention store over it, and the widgets read and
 * write through those two objects. Control runs in a loop: act on a widget or a store, drain the
 * event queue where the update may be queued, then compare the visible labels and the stored
 * values. The account tests replace the mail core with a scripted transport, whose replies have to
 * be queued before the action that asks for them.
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
#include <QtWidgets/QRadioButton>

#include <memory>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/mail/MailAttentionSettings.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/app/SettingsStandInView.h"
#include "PimoMac/support/UserDefaults.h"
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
  // No test calls show(), so isVisible() would be false for every label. isVisibleTo(root) asks
  // instead whether the label would appear if root were shown, which is false just for labels
  // hidden themselves or by a parent below root.
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) texts << label->text();
  return texts;
}

// The search is recursive and matches the object name exactly, whatever the widget class. Hidden
// matches are dropped, so an empty result means "not on display" rather than "does not exist".
QList<QWidget*> visibleNamed(QWidget* root, const QString& name) {
  QList<QWidget*> found;
  for (QWidget* widget : root->findChildren<QWidget*>(name))
    if (widget->isVisibleTo(root)) found << widget;
  return found;
}

// Reads one label per visible row, the most direct QLabel child found. Every row with this name
// must hold a label, since the result of findChild is used at once.
QStringList rowTexts(QWidget* root, const QString& rowName) {
  QStringList texts;
  for (QWidget* row : visibleNamed(root, rowName)) texts << row->findChild<QLabel*>()->text();
  return texts;
}

// The tests look this up with QStringList::contains, which compares whole entries, so the label's
// text has to match it character for character.
const QString kHint = QStringLiteral("Add a VIP sender from a message's More menu to receive VIP notifications.");

}  // namespace

// Qt Test runs the private slots as tests and calls init() and cleanup() around each one, so the
// members below hold the state of a single test, except for the directory and the counter.
class SettingsViewTest : public QObject {
  Q_OBJECT

 private:
  // Shared by all tests of the object and deleted with it. QTemporaryDir replaces the trailing X's
  // with random characters, so parallel runs do not meet.
  QTemporaryDir dir_{QStringLiteral("/tmp/h4-prefs-settings-XXXXXX")};
  // Counts up and is not reset: the first test writes d1.conf, the second d2.conf, so no stored
  // value leaks from one test into the next.
  int fileNumber_ = 0;
  // Declared before store_, which is built on it; members are destroyed in reverse order, so the
  // store goes first here too.
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<MailAttentionStore> store_;

  // Fills in just what every full-view test needs; callbacks stay unset until a test adds its own.
  // All three are plain pointers, so languages has to outlive the view made from the result.
  SettingsStandInServices services(AppLanguagePreferences& languages) {
    SettingsStandInServices services;
    services.languages = &languages;
    services.defaults = defaults_.get();
    services.attention = store_.get();
    return services;
  }

  // The defaults are registered before a view can read them; the notification test relies on this
  // when it expects its switch to start checked with nothing stored.
  Q_SLOT void init() {
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++fileNumber_)));
    NativeMailNotificationController::registerDefaults(*defaults_);
    store_ = std::make_unique<MailAttentionStore>(*defaults_);
  }
  // Queued work runs first, while the objects it may refer to still exist. Then the store is
  // released before the defaults it was built on.
  Q_SLOT void cleanup() {
    drainEvents();
    store_.reset();
    defaults_.reset();
  }

  // Covers both directions for one account: a click in the view reaches the store, and a change in
  // the store reaches the view.
  Q_SLOT void attentionRowsFollowTheStore() {
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    QCOMPARE(view.objectName(), QStringLiteral("notifications.attentionPreferences"));
    // VIP only off, no VIPs: no hint, no rows.
    QVERIFY(!visibleTexts(&view).contains(kHint));
    QVERIFY(visibleNamed(&view, QStringLiteral("notifications.vip")).isEmpty());

    view.findChild<QCheckBox*>(QStringLiteral("notifications.vipOnly"))->click();
    drainEvents();
    QVERIFY(store_->preferences(QStringLiteral("a1")).vipOnly);
    // The check box is looked up again instead of being kept from before the click, so the check
    // holds even if the view replaced its children while draining.
    QVERIFY(view.findChild<QCheckBox*>(QStringLiteral("notifications.vipOnly"))->isChecked());
    QVERIFY(visibleTexts(&view).contains(kHint));

    // VIPs added elsewhere hide the hint and list in ascending order; another
    // account's preferences stay out.
    store_->setVIP(true, "zed@example.com", QStringLiteral("a1"));
    store_->setVIP(true, "amy@example.com", QStringLiteral("a1"));
    // Sorted by address this one would land between amy and zed, so a view that mixed up the
    // accounts would list three rows and fail the comparison below.
    store_->setVIP(true, "other@example.com", QStringLiteral("a2"));
    drainEvents();
    QVERIFY(!visibleTexts(&view).contains(kHint));
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.vip")),
             (QStringList{"amy@example.com", "zed@example.com"}));
    // The flags are a bit set, so the test masks out the one it cares about: the address can be
    // selected with the mouse, whatever else is allowed.
    auto* address = visibleNamed(&view, QStringLiteral("notifications.vip")).first()->findChild<QLabel*>();
    QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  }

  // Starts from a stored state with a single VIP, the smallest one where a removal empties the
  // list while "VIP only" stays on, which is the condition for the hint.
  Q_SLOT void removingTheLastVIPKeepsVIPOnlyAndShowsTheHint() {
    MailAttentionAccount preferences;
    preferences.vipOnly = true;
    preferences.vipSenders = {"boss@example.com"};
    // The muted thread plays no part in the click. It is there to prove that removing a VIP leaves
    // the account's other preferences as they were.
    preferences.mutedThreads = {{"t1", "Lunch"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    QVERIFY(!visibleTexts(&view).contains(kHint));

    // findChild returns one button, which is enough because there is exactly one VIP row.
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
    // Given out of order on purpose. The threads are keyed by id, so they come back as t1, t2, t3
    // and the rows read: the empty subject, the long one, "Third".
    preferences.mutedThreads = {{"t3", "Third"}, {"t1", ""}, {"t2", "A very long subject"}};
    store_->setPreferences(preferences, QStringLiteral("a1"));
    MailAttentionSettings view(QStringLiteral("a1"), store_.get());
    // Ascending thread id; an empty subject reads "No Subject".
    QCOMPARE(rowTexts(&view, QStringLiteral("notifications.muted")),
             (QStringList{"No Subject", "A very long subject", "Third"}));

    // Every row's button has the same object name; the dynamic property "threadID" tells which
    // conversation it stands for. Only the t2 button matches, so a single click is made.
    for (QPushButton* button : view.findChildren<QPushButton*>(QStringLiteral("notifications.unmute")))
      if (button->property("threadID").toString() == QLatin1String("t2")) button->click();
    drainEvents();
    const MailAttentionAccount after = store_->preferences(QStringLiteral("a1"));
    // The subject of t1 is still an empty string: "No Subject" is what the row displays and is not
    // written back to the store.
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
    for (QRadioButton* radio : view.findChildren<QRadioButton*>()) radios << radio->text();
    QCOMPARE(radios, (QStringList{"System", QStringLiteral("简体中文"), "English"}));
    // The same label pointer is used after both clicks below, so the view must show and hide this
    // label and not create it anew.
    auto* note = view.findChild<QLabel*>(QStringLiteral("settings.language.restartNote"));
    QCOMPARE(note->text(), QStringLiteral("The new language applies the next time Pimo starts."));
    // The note depends on the selection differing from the one the preferences object started
    // with. That was "system" here, so it is hidden now, shown for zh-Hans and hidden again once
    // "system" is back.
    QVERIFY(!note->isVisibleTo(&view));
    QVERIFY(view.findChild<QRadioButton*>(QStringLiteral("settings.language.system"))->isChecked());

    view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->click();
    drainEvents();
    QCOMPARE(languages.selection(), AppLanguage::simplifiedChinese);
    QVERIFY(note->isVisibleTo(&view));
    // Read through a separate QSettings on the same path, so the check covers the key and the
    // value format, a list with one language code, and not just what the preferences object
    // reports.
    QCOMPARE(QSettings(defaults_->filePath(), QSettings::IniFormat).value("AppleLanguages").toStringList(),
             QStringList{"zh-Hans"});

    view.findChild<QRadioButton*>(QStringLiteral("settings.language.system"))->click();
    drainEvents();
    QVERIFY(!note->isVisibleTo(&view));
    // Going back to "system" removes the key instead of storing an empty list or a "system" entry.
    QVERIFY(!defaults_->contains(QStringLiteral("AppleLanguages")));
  }

  // An assistive technology checks a radio through its toggle action, which
  // is no click: the choice is stored all the same. The view checking the
  // current choice itself, when made and when the choice changes elsewhere,
  // writes nothing.
  Q_SLOT void languageChosenThroughAccessibilityIsStored() {
    // A temporary object stores the choice and is gone at the end of the line. The next one
    // therefore starts with Chinese as its initial selection, which decides when the restart note
    // shows.
    AppLanguagePreferences(*defaults_, QStringLiteral("io.tesmor.pimo")).select(AppLanguage::simplifiedChinese);
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // Created after the choice above was stored, so that write is not counted and the expected
    // total starts from zero.
    QSignalSpy writes(defaults_.get(), &UserDefaults::valueChanged);
    SettingsStandInView view(services(languages));
    drainEvents();
    QVERIFY(view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->isChecked());
    QCOMPARE(writes.count(), 0);

    // Runs the radio's accessible toggle action, then drains. A QVERIFY that fails in here returns
    // from the lambda alone, so it marks the test as failed while the calling function goes on.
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
    // Storing "en" is the first write and removing the key for "system" is the second, so a
    // removal is reported through valueChanged as well.
    QCOMPARE(writes.count(), 2);

    // Chosen elsewhere: the radio follows with no second write.
    languages.select(AppLanguage::simplifiedChinese);
    drainEvents();
    QVERIFY(view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->isChecked());
    QCOMPARE(writes.count(), 3);
    // Chinese is what the preferences started with, so after English and "system" this third
    // choice leaves nothing to restart for.
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("settings.language.restartNote"))->isVisibleTo(&view));
  }

  Q_SLOT void notificationSwitchesAndAccounts() {
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // Reading a QProperty while a Qt binding is evaluated registers it as a dependency, which lets
    // a plain assignment later in the test reach the view. It is declared before the view because
    // the callback captures it by reference.
    QProperty<MailAccountList> accounts;
    int badgeUpdates = 0;
    int testNotifications = 0;
    // The local variable hides the member function of the same name, hence the explicit this.
    SettingsStandInServices services = this->services(languages);
    services.accounts = [&accounts] { return accounts.value(); };
    services.updateDockBadge = [&badgeUpdates] { ++badgeUpdates; };
    services.sendTestNotification = [&testNotifications] { ++testNotifications; };
    SettingsStandInView view(std::move(services));
    drainEvents();
    QVERIFY(visibleTexts(&view).contains(QStringLiteral("No mail account is set up yet.")));
    QVERIFY(view.findChild<QPushButton*>(QStringLiteral("settings.privacyPolicy")));
    QCOMPARE(view.findChild<QPushButton*>(QStringLiteral("settings.support"))->text(), QStringLiteral("Get Help"));

    auto* enabled = view.findChild<QCheckBox*>(QString::fromLatin1(mail_notification_keys::enabled));
    QCOMPARE(enabled->text(), QStringLiteral("Show New Mail Notifications"));
    QVERIFY(enabled->isChecked());  // the registered default
    enabled->click();
    // Checked without draining: the value has to be stored by the time click() returns.
    QVERIFY(!defaults_->boolean(QString::fromLatin1(mail_notification_keys::enabled)));
    QCOMPARE(badgeUpdates, 0);
    // Only this switch asks for a badge update: the counter was still 0 after the one above and
    // goes to 1 here.
    view.findChild<QCheckBox*>(QString::fromLatin1(mail_notification_keys::dockBadge))->click();
    QCOMPARE(badgeUpdates, 1);
    view.findChild<QPushButton*>(QStringLiteral("settings.sendTestNotification"))->click();
    QCOMPARE(testNotifications, 1);

    auto* error = view.findChild<QLabel*>(QStringLiteral("settings.notificationDeliveryError"));
    QVERIFY(!error->isVisibleTo(&view));
    // The error label follows the stored value itself. The view is not told separately, and both
    // the text and the visibility have to change at once, with no drain in between.
    defaults_->setString(QString::fromLatin1(mail_notification_keys::lastDeliveryError), QStringLiteral("No server"));
    QVERIFY(error->isVisibleTo(&view));
    QCOMPARE(error->text(), QStringLiteral("No server"));

    pimo::wire::MailAccount first;
    // The first account has no display name, so its row falls back to the address; the second row
    // shows "Work".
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
    // Each row embeds its own attention settings, and they must be bound to that row's account and
    // not to the first one.
    QCOMPARE(rows[1]->findChild<MailAttentionSettings*>()->accountID(), QStringLiteral("a2"));

    auto* notify = rows[1]->findChild<QCheckBox*>(QStringLiteral("settings.account.notify"));
    QVERIFY(notify->isChecked());
    // The stored set lists the muted accounts, the reverse of the check box: unchecking adds "a2",
    // and enabling it from outside takes it out again. The box then updates in place, as the same
    // pointer is checked.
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
    AppLanguagePreferences languages(*defaults_, QStringLiteral("io.tesmor.pimo"));
    auto transport = std::make_shared<ScriptedTransport>();
    ManualClock clock;
    // No authenticator is supplied, so the test looks for the "Sign In Again…" button but must not
    // click it. The model and the clock are declared before the view and so outlive it.
    AccountSettingsModel model(AccountSettingsDependencies{
        .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(transport)),
        .authenticator = nullptr,
        .gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback"),
        .onAccountsChanged = {},
        .clock = &clock});
    // Builds a complete health row in the wire format. All counts are zero and the last sync
    // status is "ok", which is what the view turns into "Synchronized".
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
    // The first address contains markup so that a label which interpreted it would be caught; the
    // same address is checked again in the removal question.
    const json rows = json::array({row("A", "<b>ann</b>@pimo.test", "custom"), row("G", "g@gmail.com", "gmail")});
    // Queues what one reload consumes: a health reply and two identity lists, matching the two
    // rows. It has to be called once before each action that reloads.
    auto replyReload = [&] {
      transport->queueReply("account.health", ScriptedTransport::okReply(
                                                  {{"accounts", rows},
                                                   {"cleanup", {{"available", true}, {"pendingTaskCount", 0},
                                                                {"failedTaskCount", 0}, {"pendingSteps", json::array()}}}}));
      for (int i = 0; i < 2; ++i)
        transport->queueReply("account.identities.list", ScriptedTransport::okReply({{"identities", json::array()}}));
    };
    // The comparison yields a bool that adds 0 or 1, so n ends up as the number of requests sent
    // with this method.
    auto count = [&](const std::string& method) {
      int n = 0;
      for (const auto& s : transport->sent()) n += s.method == method;
      return n;
    };
    // Queued before the view exists, because making the view already triggers the first reload.
    replyReload();
    int adds = 0;
    SettingsStandInServices services = this->services(languages);
    services.accountSettings = [&model] { return &model; };
    services.addAccount = [&adds](QWidget*) { ++adds; };
    SettingsStandInView view(std::move(services));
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
    // The gate holds the reply back. Without it the refresh could finish while events drain, and
    // the busy state would be over before it could be checked.
    transport->queueReply("mail.refresh",
                          ScriptedTransport::okReply({{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}),
                          gate);
    replyReload();
    shown[0]->findChild<QPushButton*>(QStringLiteral("settings.accountHealth.refresh"))->click();
    drainEvents();
    // The rows are fetched again, so the checks look at what is on display during the refresh and
    // not at widgets from before the click.
    shown = visibleNamed(&view, QStringLiteral("settings.accountHealth.row"));
    QVERIFY(shown[0]->findChild<QProgressBar*>(QStringLiteral("settings.accountHealth.busy")));
    QVERIFY(!shown[1]->findChild<QProgressBar*>(QStringLiteral("settings.accountHealth.busy")));
    // Both rows are covered although only the first is busy: an action on one account blocks the
    // actions of all of them.
    for (QWidget* r : shown)
      for (QPushButton* button : r->findChildren<QPushButton*>()) QVERIFY(!button->isEnabled());
    gate->open();
    // Opening the view sent the first account.health and the refresh has to send a second, so the
    // wait ends once the account is free and the count is 2.
    QVERIFY(pimo::test::waitUntil([&] { return !model.busyAccountID() && count("account.health") == 2; }));
    drainEvents();
    QList<QWidget*> notices = visibleNamed(&view, QStringLiteral("settings.accountStatus"));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0]->findChild<QLabel*>(QStringLiteral("message"))->text(),
             QStringLiteral("Mailbox synchronization completed."));
    // Nothing is asserted about the picture; with the variable unset or empty no file is written.
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(view, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-accounts.png")));

    // "Remove…": "Cancel" sends nothing; "Remove" removes, and the core's
    // refusal is shown in the error notice as plain text.
    auto choose = [&](const QString& answer) {
      // Opens the question for the first row, answers it and drains. The click has to return while
      // the box is still open, so the box must not run an event loop of its own, or the lines
      // below would not be reached.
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
      // titles was filled in the order of box->buttons(), so an index into one is valid for the
      // other. The role is checked by title because the order of the buttons can depend on the
      // platform.
      QCOMPARE(box->buttonRole(box->buttons()[titles.indexOf(QStringLiteral("Remove"))]), QMessageBox::DestructiveRole);
      chosen->click();
      drainEvents();
    };
    choose(QStringLiteral("Cancel"));
    QCOMPARE(count("account.remove"), 0);
    // Queued only after "Cancel" was shown to send nothing. The code and the message are joined
    // for display as "[STORAGE] <i>disk</i> full".
    transport->queueReply("account.remove", ScriptedTransport::errorReply({{"domainCode", "STORAGE"},
                                                                           {"debugMessage", "<i>disk</i> full"}}));
    choose(QStringLiteral("Remove"));
    QVERIFY(pimo::test::waitUntil([&] { return model.actionError().has_value(); }));
    drainEvents();
    // The parameters are parsed before comparing, so key order and spacing do not matter. The last
    // request being the removal also shows that no reload followed the refusal.
    QVERIFY(json::parse(transport->sent().back().params.toStdString()) ==
            json({{"accountId", "A"}, {"purgeMailData", false}}));
    // The notice left by the earlier refresh has to be gone, so success and failure are not shown
    // side by side.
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
    // Selected before the view is made but after the preferences object, whose initial selection
    // was "system". They differ, so the restart note is visible in both passes and its translation
    // can be checked.
    languages.select(AppLanguage::english);
    for (Language language : {Language::english, Language::simplifiedChinese}) {
      // The catalogue is installed before the view is built, and each language gets a new view, so
      // every text is looked up in the language under test.
      QVERIFY(installCatalogue(language));
      SettingsStandInView view(services(languages));
      view.resize(940, 660);
      drainEvents();
      const QStringList texts = visibleTexts(&view);
      const bool chinese = language == Language::simplifiedChinese;
      // Each text must be present in one language and absent in the other: the English pass
      // expects true, false, false for these three checks and the Chinese pass false, true, true.
      QCOMPARE(texts.contains(QStringLiteral("The new language applies the next time Pimo starts.")), !chinese);
      QCOMPARE(texts.contains(QStringLiteral("新语言将在下次启动 Pimo 时生效。")), chinese);
      QCOMPARE(texts.contains(QStringLiteral("尚未设置邮件账户。")), chinese);
      QCOMPARE(view.findChild<QRadioButton*>(QStringLiteral("settings.language.zh-Hans"))->text(),
               QStringLiteral("简体中文"));
      QCOMPARE(view.findChild<QRadioButton*>(QStringLiteral("settings.language.en"))->text(), QStringLiteral("English"));
      const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
      if (!artifacts.isEmpty())
        pimo::test::drawWidget(view, Qt::white)
            .save(QDir(artifacts).filePath(QStringLiteral("settings-%1.png").arg(languageCode(language))));
    }
    // The catalogue stays installed after the view is gone, and the other tests compare English
    // texts, so English is put back.
    QVERIFY(installCatalogue(Language::english));
  }
};

// The class uses Q_OBJECT inside a .cpp, so the moc output has to be included after it for the
// slots to be known to Qt.
PIMO_APP_TEST(SettingsViewTest)
#include "settings_view_test.moc"
