// The General pane's cards as a person uses them, over scripted services:
// the update card, the language picker, new mail alerts and their
// permission, the unread badge, the default email app through the real
// xdg-mime, and the About pane's version.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>

#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/client/AppBundle.h"
#include "PimoMac/settings/AboutSettingsView.h"
#include "PimoMac/settings/GeneralSettingsView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/accessible_labels.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "settings/settings_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::settings;
using pimo::test::drainEvents;
using pimo::test::waitUntil;
using Kind = AppUpdateAvailability::Kind;

namespace {

// Compares the whole title text and returns the first match in object-tree order. A title that no
// row carries gives null, so a reworded row shows up in the callers as a missing pointer.
PimoSettingsToggleRow* rowTitled(QWidget* root, const QString& title) {
  for (auto* row : root->findChildren<PimoSettingsToggleRow*>())
    if (row->titleLabel()->text() == title) return row;
  return nullptr;
}

}  // namespace

// Qt Test calls init() before each test function, so every test gets its own settings file,
// notification centre and updater flags. Only the functions marked Q_SLOT are run; services() and
// shownPane() are plain helpers. The panes are local to the tests and work on pointers into these
// members.
class GeneralSettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_{QStringLiteral("/tmp/st1-general-XXXXXX")};
  // Numbers the settings files: the first test uses d1.conf, the second d2.conf. Nothing stored by
  // one test can be read by the next.
  int files_ = 0;
  // Declared ahead of languages_, which is built on it, so that at the end of the fixture members
  // are destroyed in the reverse order, languages_ first.
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<AppLanguagePreferences> languages_;
  ManualClock clock_;
  std::unique_ptr<ScriptedCentre> owner_;
  // Borrowed from owner_, and replaced together with it in init(). Tests script the answers and
  // read the recorded requests through this pointer.
  ScriptedCentre* centre = nullptr;
  // Shared with the updater's driver by address: tests write canCheck and automatic here, and read
  // back what the pane changed. It is declared before updates_ so that it outlives the controller
  // using it.
  FlagDriver::Flags flags_;
  std::unique_ptr<AppUpdateController> updates_;

  // Hands out non-owning pointers to the fixture's members. Fields not set here keep their
  // defaults; the badge test fills in updateDockBadge itself.
  GeneralSettingsServices services() {
    GeneralSettingsServices s;
    s.defaults = defaults_.get();
    s.clock = &clock_;
    s.centre = centre;
    return s;
  }

  // Takes updates_ and languages_ as they are at the moment of the call, so a test that replaces
  // either one must build a new pane to see it. Events are drained after show() so that layout and
  // queued work are done before a test looks at anything.
  std::unique_ptr<GeneralSettingsView> shownPane(GeneralSettingsServices s) {
    auto view = std::make_unique<GeneralSettingsView>(std::move(s), updates_.get(), languages_.get(), nullptr);
    view->resize(780, 900);
    view->show();
    drainEvents();
    return view;
  }

  Q_SLOT void init() {
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++files_)));
    languages_ = std::make_unique<AppLanguagePreferences>(*defaults_, QStringLiteral("io.tesmor.pimo"));
    // Stored before any pane exists, so the alerts test starts with the switch off whatever the
    // built-in default is.
    defaults_->setBoolean(QStringLiteral("mail.notifications.enabled"), false);
    owner_ = std::make_unique<ScriptedCentre>();
    centre = owner_.get();
    // Assigned in place, so the address stays the same, and the check count starts again from zero
    // for the new controller.
    flags_ = FlagDriver::Flags();
    updates_ = controllerWithDriver(&flags_);
  }

  // Checks the order twice: by the anchors' place in the object tree, where one extra or missing
  // card also fails, and by their position on screen.
  Q_SLOT void theSevenCardsInOrder() {
    auto view = shownPane(services());
    QStringList anchors;
    for (SettingsAnchor* anchor : view->findChildren<SettingsAnchor*>()) anchors << anchor->anchorID();
    QCOMPARE(anchors, (QStringList{"language", "updates", "notifications", "dock", "appearance", "privacy", "defaultApp"}));
    // Starts below zero so that a first card at y = 0 still counts as lower than the one before
    // it.
    int lastTop = -1;
    for (SettingsAnchor* anchor : view->findChildren<SettingsAnchor*>()) {
      // Mapped into the pane's own coordinates, because y() is relative to the direct parent and
      // could not be compared between nested cards.
      const int top = anchor->mapTo(view.get(), QPoint()).y();
      QVERIFY(top > lastTop);
      lastTop = top;
    }
    const QStringList texts = shownTexts(view.get());
    for (const char* title : {"Language", "Software Updates", "New Mail Alerts", "App Icon Unread Badge",
                              "Mail List Appearance", "Privacy & Local Data", "Default Email App"})
      QVERIFY2(texts.contains(QString::fromUtf8(title)), title);
    // No desktop settings address exists here: no "Open Settings".
    for (auto* button : view->findChildren<QPushButton*>())
      QVERIFY(button->text() != QStringLiteral("Open Settings"));
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
    if (!artifacts.isEmpty()) {
      // Taller than the usual 900 so the picture takes in more of the pane; the events are drained
      // again to let the new size reach the layout before drawing.
      view->resize(780, 2400);
      drainEvents();
      pimo::test::drawWidget(*view, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-general.png")));
    }
  }

  // Runs each kind of availability through a new pane, then uses a live pane to follow a click on
  // the switch and a change in the updater.
  Q_SLOT void theUpdateCard() {
    const struct {
      const char* name;
      Kind kind;
      bool automatic;
      bool canCheck;
      QString status;  // empty: no status row at all
      bool switchEnabled;
      bool notice;
    } cases[] = {
        {"available, on", Kind::available, true, true, "Automatic checks are on", true, false},
        {"available, off", Kind::available, false, false, "Automatic checks are off", true, false},
        {"unavailable", Kind::unavailable, false, false, "Updates Unavailable", false, true},
        {"app store", Kind::appStore, false, false, QString(), false, false},
    };
    // The two available cases have to come first: they use the controller from init(), and once a
    // later case replaces it, nothing in the loop puts it back.
    for (const auto& c : cases) {
      flags_.automatic = c.automatic;
      flags_.canCheck = c.canCheck;
      // A controller made from an empty object has no updater, which gives the unavailable state.
      // The app store case starts from the same controller and then has its availability set by
      // hand, before the pane is built.
      if (c.kind != Kind::available) updates_ = std::make_unique<AppUpdateController>(QJsonObject());
      if (c.kind == Kind::appStore) updates_->setAvailability({Kind::appStore, {}});
      auto view = shownPane(services());
      auto* status = view->findChild<QLabel*>(QStringLiteral("settings.updateStatus"));
      auto* check = view->findChild<QPushButton*>(QStringLiteral("settings.checkForUpdates"));
      auto* automatic = view->findChild<PimoSettingsToggleRow*>(QStringLiteral("settings.automaticUpdates"));
      auto* appStore = view->findChild<QLabel*>(QStringLiteral("settings.appStoreUpdates"));
      // The notice may not exist at all, so it is tested for null first. isVisibleTo() asks
      // whether the widget would show within the pane, whatever the state of the window itself.
      const bool notice = view->findChild<QWidget*>(QStringLiteral("settings.updatesUnavailable")) != nullptr &&
                          view->findChild<QWidget*>(QStringLiteral("settings.updatesUnavailable"))->isVisibleTo(view.get());
      // An empty status marks the app store case, so this one comparison demands the store label
      // there and its absence in the other three.
      QVERIFY2(appStore->isVisibleTo(view.get()) == c.status.isEmpty(), c.name);
      if (c.status.isEmpty()) {
        QVERIFY2(!status->isVisibleTo(view.get()) && !check->isVisibleTo(view.get()) && !automatic->isVisibleTo(view.get()), c.name);
        QVERIFY2(!notice, c.name);
        continue;
      }
      QCOMPARE(status->text(), c.status);
      QCOMPARE(automatic->isEnabled(), c.switchEnabled);
      QCOMPARE(check->isEnabled(), c.canCheck);
      QCOMPARE(automatic->toggle()->isChecked(), c.automatic);
      QVERIFY2(notice == c.notice, c.name);
    }
    // Turning the switch on with the updater there reads "on" at once.
    updates_ = controllerWithDriver(&flags_);
    // Changed after the controller was made but before the pane is, so the pane opens with the
    // switch off and the click below turns it on.
    flags_.automatic = false;
    flags_.canCheck = false;
    auto view = shownPane(services());
    auto* automatic = view->findChild<PimoSettingsToggleRow*>(QStringLiteral("settings.automaticUpdates"));
    automatic->toggle()->click();
    drainEvents();
    // The click has gone through the controller and its driver into the shared flags, not just
    // changed the look of the switch.
    QVERIFY(flags_.automatic);
    QCOMPARE(view->findChild<QLabel*>(QStringLiteral("settings.updateStatus"))->text(),
             QStringLiteral("Automatic checks are on"));
    // The button follows the updater; a check runs the updater's own.
    flags_.canCheck = true;
    // The flags are plain data and tell nobody when they change, so the controller has to be asked
    // to read them again before the button can follow.
    updates_->refreshUpdaterState();
    drainEvents();
    auto* check = view->findChild<QPushButton*>(QStringLiteral("settings.checkForUpdates"));
    QVERIFY(check->isEnabled());
    check->click();
    QCOMPARE(flags_.checks, 1);
  }

  Q_SLOT void languageChoiceAndTheRelaunchLabel() {
    auto view = shownPane(services());
    auto* picker = view->findChild<QComboBox*>(QStringLiteral("settings.language"));
    QCOMPARE(picker->accessibleName(), QStringLiteral("App Language"));
    QCOMPARE(pimo::test::accessibleLabels(picker), QStringList{"App Language"});
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->itemText(0), QStringLiteral("Follow System"));
    QCOMPARE(picker->itemText(1), QStringLiteral("简体中文"));
    QCOMPARE(picker->itemText(2), QStringLiteral("English"));
    QVERIFY(shownTexts(view.get()).contains(QStringLiteral("Language changes take effect the next time you open Pimo.")));
    auto* relaunch = view->findChild<QWidget*>(QStringLiteral("settings.language.relaunchNotice"));
    // Start in English: "简体中文" shows the label, "English" hides it again.
    languages_->select(AppLanguage::english);
    // The pane goes first because it holds a pointer to the preferences object replaced on the
    // next line. Building that object again over the same defaults stands for a relaunch: English
    // becomes the language the program started in. The widgets must then be looked up again, as
    // the old ones died with the pane.
    view.reset();
    languages_ = std::make_unique<AppLanguagePreferences>(*defaults_, QStringLiteral("io.tesmor.pimo"));
    view = shownPane(services());
    picker = view->findChild<QComboBox*>(QStringLiteral("settings.language"));
    relaunch = view->findChild<QWidget*>(QStringLiteral("settings.language.relaunchNotice"));
    QCOMPARE(picker->currentIndex(), 2);
    QVERIFY(!relaunch->isVisibleTo(view.get()));
    const struct {
      int index;
      QStringList stored;
      bool relaunch;
    } steps[] = {{1, {"zh-Hans"}, true}, {2, {"en"}, false}, {0, {}, true}};
    // From an English start, index 1 stores zh-Hans and shows the notice, index 2 stores en and
    // hides it, and index 0 leaves no stored language, which counts as a change and shows it
    // again.
    for (const auto& step : steps) {
      picker->setCurrentIndex(step.index);
      // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user,
      // so the signal is sent by hand.
      Q_EMIT picker->activated(step.index);
      drainEvents();
      QCOMPARE(defaults_->storedValue(QStringLiteral("AppleLanguages")).toStringList(), step.stored);
      QCOMPARE(relaunch->isVisibleTo(view.get()), step.relaunch);
      QVERIFY(shownTexts(view.get()).contains(QStringLiteral("Quit and reopen Pimo to apply the selected language.")) ==
              step.relaunch);
    }
  }

  // One pane is carried through a series of permission answers, each step starting from the state
  // the last one left. The centre's answers arrive later, hence the waits before the checks.
  Q_SLOT void newMailAlertsAndTheirPermission() {
    auto view = shownPane(services());
    auto* show = rowTitled(view.get(), QStringLiteral("Show notifications for new mail"));
    auto* sound = rowTitled(view.get(), QStringLiteral("Play notification sound"));
    auto* test = view->findChild<QPushButton*>(QStringLiteral("settings.sendTestNotification"));
    auto* permission = view->findChild<QLabel*>(QStringLiteral("settings.notificationPermission"));
    auto* needs = view->findChild<QWidget*>(QStringLiteral("settings.notificationsNeedPermission"));
    QVERIFY(!show->toggle()->isChecked());
    QVERIFY(!sound->isEnabled());
    QVERIFY(!test->isEnabled());
    QCOMPARE(permission->text(), QStringLiteral("Not requested yet"));
    QVERIFY(!needs->isVisibleTo(view.get()));

    // No notification service answers: the switch turns itself off again.
    centre->status = 0;
    show->toggle()->click();
    // The request is waited for first, since a switch that is off would also fit a click that did
    // nothing.
    QVERIFY(waitUntil([&] { return centre->authorizationRequests == 1; }));
    QVERIFY(waitUntil([&] { return !show->toggle()->isChecked(); }));
    QVERIFY(!defaults_->boolean(QStringLiteral("mail.notifications.enabled")));
    QCOMPARE(permission->text(), QStringLiteral("Not requested yet"));

    // One answers: the switch stays on, Send Test works.
    centre->statusAfterRequest = 2;
    // The same switch is clicked again: the refusal above left it off, so this click turns it on
    // and asks a second time.
    show->toggle()->click();
    QVERIFY(waitUntil([&] { return permission->text() == QStringLiteral("Allowed"); }));
    QVERIFY(show->toggle()->isChecked());
    QVERIFY(sound->isEnabled());
    QVERIFY(test->isEnabled());
    QVERIFY(!needs->isVisibleTo(view.get()));
    test->click();
    QVERIFY(waitUntil([&] { return shownTexts(view.get()).contains(QStringLiteral("Test notification sent.")); }));
    QCOMPARE(centre->requests.size(), std::size_t(1));
    QCOMPARE(centre->requests.front().identifier, QStringLiteral("mail.test"));

    // A refused delivery leaves its reason, which takes the place of the line.
    centre->accept = false;
    // Written with tags on purpose: a QLabel left to detect the format itself would show bold text
    // and drop the tags.
    centre->refusal = QStringLiteral("<b>Service</b> gone");
    test->click();
    QVERIFY(waitUntil([&] { return view->findChild<QWidget*>(QStringLiteral("settings.notificationDeliveryFailed")); }));
    const QStringList texts = shownTexts(view.get());
    QVERIFY(texts.contains(QStringLiteral("<b>Service</b> gone")));  // as written, not as markup
    QVERIFY(!texts.contains(QStringLiteral("The test notification could not be sent.")));
    for (QLabel* label : view->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("<b>Service</b> gone")) QCOMPARE(label->textFormat(), Qt::PlainText);

    // Permission withdrawn while the switch is on: the warning, no test.
    centre->status = 4;
    (void)view->actions().refreshAuthorization();
    // Changing the scripted status does not reach the pane by itself; the refresh does that. The
    // new wording shows it has finished, so the warning and the button can be checked. This status
    // does not count as permitted, despite its label.
    QVERIFY(waitUntil([&] { return permission->text() == QStringLiteral("Temporarily allowed"); }));
    QVERIFY(needs->isVisibleTo(view.get()));
    QVERIFY(!test->isEnabled());
    centre->status = 3;  // provisional counts as permitted
    // Sent by hand in place of the user coming back to the program, which makes the pane read the
    // permission again without a call to refreshAuthorization() here.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(waitUntil([&] { return permission->text() == QStringLiteral("Provisionally allowed"); }));
    QVERIFY(!needs->isVisibleTo(view.get()));
    QVERIFY(test->isEnabled());
  }

  // Pane and controller share the same defaults: the switch stores the setting, and the callback
  // has the controller work out the label from it. The pane is declared after the controller, so
  // it is destroyed first and its callback does not outlive what it captures.
  Q_SLOT void theUnreadBadge() {
    RecordingBadge badge;
    MailAttentionStore attention(*defaults_);
    NativeMailNotificationController controller(*defaults_, attention, *centre, badge);
    GeneralSettingsServices s = services();
    s.updateDockBadge = [&controller] { controller.updateDockBadge(); };
    auto view = shownPane(std::move(s));
    auto* row = rowTitled(view.get(), QStringLiteral("Show unread count on the app icon"));
    QVERIFY(row);
    const struct {
      std::map<QString, std::int64_t> unread;
      std::optional<QString> label;
    } cases[] = {{{{"a", 600}, {"b", 400}}, QStringLiteral("999+")},
                 {{{"a", 999}, {"b", -5}}, QStringLiteral("999")},
                 {{{"a", 0}}, std::nullopt}};
    // 600 + 400 = 1000 passes the limit and reads 999+. With 999 and -5 the label is 999 and not
    // 994, so a negative count adds nothing. A total of zero gives no label even with the switch
    // on. Each case leaves the switch off for the next.
    for (const auto& c : cases) {
      controller.setUnreadByAccount(c.unread);
      // Emptied after the counts are set, so the label checked below comes from the click.
      badge.labels.clear();
      row->toggle()->click();  // on
      QVERIFY(defaults_->boolean(QStringLiteral("mail.notifications.dockBadge")));
      QCOMPARE(badge.labels.back(), c.label);
      row->toggle()->click();  // off removes it at once
      QCOMPARE(badge.labels.back(), std::optional<QString>());
    }
  }

  // Runs the real program, which takes its surroundings from this process's environment, so the
  // variables are set before each click and put back at the end.
  Q_SLOT void useAsDefaultThroughXdgMime() {
    // xdg-mime writes its choice below XDG_CONFIG_HOME, so a temporary directory keeps the test
    // away from the user's own default applications.
    QTemporaryDir config(QStringLiteral("/tmp/st1-xdg-XXXXXX"));
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    auto view = shownPane(services());
    auto* message = view->findChild<QLabel*>(QStringLiteral("settings.defaultAppMessage"));
    QVERIFY(!message->isVisibleTo(view.get()));
    auto* button = view->findChild<QPushButton*>(QStringLiteral("settings.useAsDefault"));
    QCOMPARE(button->text(), QStringLiteral("Use as Default"));
    button->click();
    // Given a longer limit because an outside program has to start and finish.
    QVERIFY(waitUntil([&] { return message->isVisibleTo(view.get()); }, 20000));
    QCOMPARE(message->text(), QStringLiteral("Pimo is now the default email app."));
    QFile list(QDir(config.path()).filePath(QStringLiteral("mimeapps.list")));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QVERIFY(list.readAll().contains("x-scheme-handler/mailto=io.tesmor.pimo.desktop"));

    // Without xdg-mime on PATH the failure shows; the button stays usable.
    QTemporaryDir emptyBin(QStringLiteral("/tmp/st1-bin-XXXXXX"));
    // PATH now names a single empty directory, so a search for xdg-mime finds nothing.
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    button->click();
    // The message is already visible from the first click, so the wait is for its text to change,
    // not for it to appear.
    QVERIFY(waitUntil([&] { return message->text() != QStringLiteral("Pimo is now the default email app."); }, 20000));
    QCOMPARE(message->text(), QStringLiteral("The default email app could not be set: xdg-mime is not available."));
    QVERIFY(button->isEnabled());
    qputenv("PATH", savedPath);
    // qgetenv() returns a null array for a variable that was not set, which differs from one set
    // to an empty value; unsetting it restores that exact state.
    if (savedConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", savedConfig);
  }

  // The version needs both entries as strings: with 2.1 and "318" it reads 2.1 (318), while a
  // missing build, or 318 given as a number, falls back to the unavailable text.
  Q_SLOT void theAboutPane() {
    const struct {
      QJsonObject info;
      QString version;
    } cases[] = {
        {{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "318"}}, QStringLiteral("2.1 (318)")},
        {{{"CFBundleShortVersionString", "2.1"}}, QStringLiteral("Version information unavailable")},
        {{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", 318}}, QStringLiteral("Version information unavailable")},
        {{}, QStringLiteral("Version information unavailable")},
    };
    // This program's own: its version and its build number.
    const QString own = AboutSettingsView::versionText(pimo::client::AppBundle::infoDictionary());
    // The version is escaped because its dots would otherwise match any character. The build
    // number changes, so it need only be digits in brackets.
    QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(QStringLiteral(PIMO_VERSION)) +
                                QStringLiteral(" \\(\\d+\\)$"))
                 .match(own)
                 .hasMatch(),
             qUtf8Printable(own));
    for (const auto& c : cases) {
      QCOMPARE(AboutSettingsView::versionText(c.info), c.version);
      AboutSettingsView about(c.info, nullptr);
      about.resize(900, 600);
      about.show();
      drainEvents();
      QStringList capsule;
      for (QLabel* label : about.findChild<QWidget*>(QStringLiteral("settings.about.version"))->findChildren<QLabel*>())
        capsule << label->text();
      // The labels are compared in tree order as a whole list, so an extra, missing or swapped
      // part of the line fails too.
      QCOMPARE(capsule, (QStringList{QStringLiteral("Version"), QStringLiteral("·"), c.version}));
      QVERIFY(about.findChild<QPushButton*>(QStringLiteral("settings.privacyPolicy")));
      QVERIFY(about.findChild<QPushButton*>(QStringLiteral("settings.support")));
      const QStringList texts = shownTexts(&about);
      QVERIFY(texts.contains(QStringLiteral("Debian 12 or later")));
      QVERIFY(texts.contains(QStringLiteral("x86-64")));
      const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
      // Just one case has this version, so the picture is saved once and not overwritten by the
      // fallback cases.
      if (!artifacts.isEmpty() && c.version == QStringLiteral("2.1 (318)"))
        pimo::test::drawWidget(about, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-about.png")));
    }
  }
};

PIMO_APP_TEST(GeneralSettingsTest)
#include "general_settings_test.moc"
