// The root view over an application model whose states the tests set: the
// routing and its stand-ins, the first-run screen, the mailbox recovery
// screen with its export, the fades and the frames kept per role.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/app/FirstRunSetupView.h"
#include "PimoMac/app/MacRootView.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"
#include "harness/task_outcome.h"
#include "support/ScriptedTransport.h"

using namespace pimo;
using namespace pimo::ui;
using client::LegacyMigrationStrategy;
using client::LegacyStorageInspection;
using client::MailRecoverySet;
using pimo::test::drainEvents;

namespace {

// Records what the screens start; every inspection is refused, so the model
// comes back to the first-run choice at once.
class RecordingMigrator : public client::LegacyDataMigrating {
 public:
  // Each entry is one call in order; an inspection also carries its folder, as in "inspect
  // /data/old", so comparing the whole vector checks the count, the order and the argument at
  // once.
  std::vector<std::string> calls;
  bool needsFirstRun(const QString&) const override { return true; }
  Task<LegacyStorageInspection> inspectLegacyStorage(QString folder) override {
    calls.push_back("inspect " + folder.toStdString());
    // The co_return after the throw can't be reached, but it makes the body a coroutine: the
    // exception is then caught by the Task's promise instead of leaving the plain call. The other
    // methods that refuse are built the same way.
    throw client::LegacyDataMigrationError::failed("The selected legacy data location is not a directory.");
    co_return LegacyStorageInspection{};
  }
  Task<client::LegacyMigrationReport> migrateLegacyStorage(QString, QString) override {
    calls.push_back("migrate");
    throw client::LegacyDataMigrationError::failed("refused");
    co_return client::LegacyMigrationReport{};
  }
  Task<void> replaceFailedLegacyImportWithFreshStorage(QString) override {
    calls.push_back("replace");
    throw client::LegacyDataMigrationError::failed("refused");
    co_return;
  }
  Task<client::LegacyAccountRecoveryReport> recoverLegacyAccounts(QString) override {
    calls.push_back("recover");
    throw client::LegacyDataMigrationError::failed("refused");
    co_return client::LegacyAccountRecoveryReport{};
  }
};

// Stands in for the export service. It lists no copies, so a test that needs some puts them into
// the model with setMailRecoveryState; an export writes no file and only records what it was asked
// for.
class RecordingRecoveryService : public client::MailRecoveryServing {
 public:
  std::vector<std::string> exports;
  Task<std::vector<MailRecoverySet>> listRecoverySets(QString) override { co_return std::vector<MailRecoverySet>{}; }
  // The strings are taken by value, so the coroutine frame holds its own copies. An entry is the
  // set's id, a space and the destination, as in "set-1 /tmp/h3-screens-out.zip".
  Task<client::MailRecoveryExportReport> exportRecoverySet(QString, QString id, QString destination) override {
    exports.push_back(id.toStdString() + " " + destination.toStdString());
    co_return client::MailRecoveryExportReport{id, 2048, QStringLiteral("ab"), 58, 0};
  }
};

// Holds the application model and what it depends on. Members are destroyed in reverse order, so
// the model goes before the clock it points to and the directory that holds its storage root.
// Tests declare the Rig before the view or window, so that the view goes first.
struct Rig {
  QTemporaryDir dir{QDir::tempPath() + "/h3-screens-XXXXXX"};
  ManualClock clock;
  std::shared_ptr<RecordingMigrator> migrator = std::make_shared<RecordingMigrator>();
  std::shared_ptr<RecordingRecoveryService> recovery = std::make_shared<RecordingRecoveryService>();
  std::unique_ptr<MacAppModel> model;
  std::unique_ptr<UserDefaults> defaults;
  std::vector<QString> proposedNames;
  // The file panel is played by the test: the callback is kept here, and calling it with a path is
  // the person's choice. Not calling it leaves the panel open or cancelled.
  std::function<void(QString)> pendingExport;
  int folderPanels = 0;
  std::function<void(QString)> pendingFolder;
  std::vector<QUuid> composers;

  // The phase is set before any view is made, so a MacRootView built on the rig starts on that
  // phase's screen. The factory returns an empty core service pointer; tests move the phases
  // themselves with setBootPhase.
  explicit Rig(BootPhase phase = boot_phase::Launching{}) {
    MacAppModelDependencies dependencies;
    dependencies.clock = &clock;
    dependencies.storageRoot = dir.filePath("root");
    // The rig keeps its own shared pointers to both recorders, so a test can read the calls after
    // the model has taken the dependencies.
    dependencies.legacyMigrator = migrator;
    dependencies.mailRecoveryService = recovery;
    dependencies.makeCoreService = [](const QString&) { return CoreServicePointer(); };
    model = std::make_unique<MacAppModel>(std::move(dependencies));
    model->setBootPhase(phase);
    defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.conf"));
  }

  // The callbacks capture this, so the rig must stay where it is for as long as a view holds these
  // services.
  MacRootViewServices services() {
    MacRootViewServices s;
    s.defaults = defaults.get();
    s.openWindow = [this](const QString& id, const QVariant& value) {
      // Only composer windows are recorded, by the id that the composer centre knows them under. A
      // request for another window is dropped without a trace.
      if (id == "composer") composers.push_back(value.toUuid());
    };
    s.chooseExportFile = [this](const QString& name, std::function<void(QString)> chosen) {
      proposedNames.push_back(name);
      pendingExport = std::move(chosen);
    };
    s.chooseLegacyFolder = [this](std::function<void(QString)> chosen) {
      ++folderPanels;
      // A second request replaces the callback of the first, while folderPanels goes on counting;
      // this is how a test tells two openings apart.
      pendingFolder = std::move(chosen);
    };
    s.showDataFolder = [](const QString&) {};
    return s;
  }

  // A mailbox model (the application model's child) with these accounts.
  MailboxModel* addMailbox(int accounts, MailboxLoadState state) {
    auto transport = std::make_shared<pimo::test::ScriptedTransport>();
    client::CoreAPIClient client(transport);
    // The application model is the parent and deletes the mailbox, so the pointer handed back is
    // valid only as long as the rig.
    auto* mailbox = new MailboxModel(CoreMailRepository(client), std::nullopt, nullptr, clock, model.get());
    MailAccountList list;
    // Accounts are numbered from zero: with accounts = 1 the list holds just "acct-0" with an
    // identity starting "ann0". The tests on composers and synchronizing rely on that id. With 0
    // the list is empty, which leads a loaded mailbox to the account setup.
    for (int i = 0; i < accounts; ++i) {
      wire::MailAccount account;
      account.accountId = "acct-" + std::to_string(i);
      account.identity = "ann" + std::to_string(i) + "@example.com";
      list.push_back(account);
    }
    // Accounts and load state are filled in before the application model gets the mailbox, so the
    // root view first meets it complete and not as an idle mailbox without accounts.
    mailbox->setAccounts(list);
    mailbox->setLoadState(state);
    model->setMailboxModel(mailbox);
    return mailbox;
  }
};

// Every text a person can read in the widget: labels and buttons.
QStringList textsIn(const QWidget* widget) {
  QStringList texts;
  // isVisibleTo asks whether the label would show if its window did, so this also works for views
  // that were never shown. Labels that are hidden themselves, or sit in a hidden parent, are left
  // out.
  for (const QLabel* label : widget->findChildren<QLabel*>())
    if (!label->text().isEmpty() && label->isVisibleTo(widget->window())) texts << label->text();
  // Buttons are listed whether hidden or not, so finding a button's text proves that the button
  // exists, not that it can be seen.
  for (const QAbstractButton* button : widget->findChildren<QAbstractButton*>()) texts << button->text();
  return texts;
}

// Searches the whole tree below root by object name. The result is null when the name is missing
// and also when the widget has another type than W, so a typed lookup checks both.
template <class W = QWidget>
W* named(const QWidget* root, const char* name) {
  return root->findChild<W*>(QString::fromLatin1(name));
}

LegacyStorageInspection previousData(std::int64_t accounts, LegacyMigrationStrategy strategy, bool hasDatabase,
                                     std::int64_t drafts = 0, std::int64_t outbox = 0, std::int64_t pending = 0) {
  // Defaults leave the three local-only counts at zero; a case that wants the local items notice
  // passes at least one of them.
  LegacyStorageInspection inspection;
  inspection.strategy = strategy;
  inspection.accountCount = accounts;
  inspection.hasDatabase = hasDatabase;
  inspection.localDraftCount = drafts;
  inspection.outboxItemCount = outbox;
  inspection.pendingChangeCount = pending;
  return inspection;
}

// The default time is 2023-11-14 22:13:20 in UTC, late enough in the day that zones well to the
// east already have the 15th. Passing std::nullopt makes an undated copy.
MailRecoverySet recoverySet(const char* id, bool valid, std::optional<std::int64_t> createdAtMs = 1700000000000) {
  MailRecoverySet set;
  set.id = QString::fromLatin1(id);
  set.isValid = valid;
  set.createdAtMs = createdAtMs;
  set.databaseBytes = 4096;
  return set;
}

// Handling one event can post others, so the queue is worked through three times. Tests call this
// between changing a model and looking at the view.
void settle() {
  drainEvents();
  QCoreApplication::processEvents();
  drainEvents();
}

}  // namespace

// The slots are private, as class members are by default, and QtTest runs private slots as test
// functions. cleanup() is the exception: it runs after each of them and takes back the reduced
// motion override, which lives in a process-wide instance and would otherwise reach the next test.
class RootViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void cleanup() { AccessibilitySettings::instance().overrideReducedMotion(std::nullopt); }

  Q_SLOT void routeAndLayoutKeys() {
    QCOMPARE(routeKeyFor(boot_phase::Launching{}, std::nullopt), QString("progress"));
    QCOMPARE(routeKeyFor(boot_phase::PreparingData{}, std::nullopt), QString("progress"));
    QCOMPARE(routeKeyFor(boot_phase::StartingCore{}, std::nullopt), QString("progress"));
    QCOMPARE(routeKeyFor(boot_phase::FirstRun{}, std::nullopt), QString("first-run"));
    QCOMPARE(routeKeyFor(boot_phase::Failed{"x"}, std::nullopt), QString("failed"));
    // Ready without mailbox facts is still the mailbox route. Only a mailbox that has loaded and
    // lists no account leads to the account setup.
    QCOMPARE(routeKeyFor(boot_phase::Ready{}, std::nullopt), QString("mailbox"));
    QCOMPARE(routeKeyFor(boot_phase::Ready{}, MailboxRouteFacts{MailboxLoadState::loaded(), false}),
             QString("account-setup"));
    // The phase outranks the mailbox: the same facts that give "account-setup" when ready give
    // "progress" while the core is starting.
    QCOMPARE(routeKeyFor(boot_phase::StartingCore{}, MailboxRouteFacts{MailboxLoadState::loaded(), false}),
             QString("progress"));
    // Settled: ready, the first load over (failed counts) and an account listed.
    struct Settled {
      BootPhase phase;
      std::optional<MailboxRouteFacts> mailbox;
      bool settled;
    };
    const Settled settledCases[] = {
        {boot_phase::Ready{}, std::nullopt, false},
        {boot_phase::Ready{}, MailboxRouteFacts{MailboxLoadState::idle(), true}, false},
        {boot_phase::Ready{}, MailboxRouteFacts{MailboxLoadState::loading(), true}, false},
        {boot_phase::Ready{}, MailboxRouteFacts{MailboxLoadState::loaded(), false}, false},
        {boot_phase::Ready{}, MailboxRouteFacts{MailboxLoadState::loaded(), true}, true},
        {boot_phase::Ready{}, MailboxRouteFacts{MailboxLoadState::failed("x"), true}, true},
        {boot_phase::StartingCore{}, MailboxRouteFacts{MailboxLoadState::loaded(), true}, false}};
    // Phase, load state and account list must all agree. Each false case breaks one of these
    // conditions, and the failed load with an account shows that an error doesn't hold the window
    // back.
    for (const Settled& c : settledCases) QCOMPARE(mailboxSettled(c.phase, c.mailbox), c.settled);
    struct Case {
      std::optional<AccountSetupLayoutFacts> facts;
      const char* key;
    };
    // The custom provider comes before the failed attempt.
    const Case cases[] = {{std::nullopt, "account-setup-automatic"},
                          {AccountSetupLayoutFacts{false, false}, "account-setup-automatic"},
                          {AccountSetupLayoutFacts{false, true}, "account-setup-failed"},
                          {AccountSetupLayoutFacts{true, true}, "account-setup-custom"},
                          {AccountSetupLayoutFacts{true, false}, "account-setup-custom"}};
    for (const Case& c : cases) QCOMPARE(windowLayoutKeyFor("account-setup", c.facts), QString(c.key));
    // Setup facts matter to the account setup route alone; another route key passes through
    // unchanged even when facts are given.
    QCOMPARE(windowLayoutKeyFor("failed", AccountSetupLayoutFacts{true, true}), QString("failed"));
    QCOMPARE(windowSizesFor("account-setup-custom").minimum, QSize(520, 620));
    QCOMPARE(windowSizesFor("failed").ideal, QSize(660, 560));
    QCOMPARE(windowSizesFor("first-run").ideal, QSize(500, 360));
    // Frames are stored under three names for the routes checked here. Progress uses the mailbox
    // window's name, and first-run shares one with the account setup, so those pairs have one
    // stored place each.
    QCOMPARE(frameAutosaveName("progress"), QString("Pimo.MainMailboxWindow"));
    QCOMPARE(frameAutosaveName("account-setup"), QString("Pimo.AccountSetupWindow"));
    QCOMPARE(frameAutosaveName("first-run"), QString("Pimo.AccountSetupWindow"));
    QCOMPARE(frameAutosaveName("failed"), QString("Pimo.MailboxRecoveryWindow"));
  }

  Q_SLOT void screensFollowThePhase() {
    Rig rig;
    // One root view goes through all the phases here, so the checks depend on their order: each
    // part starts from the route the part before it left.
    MacRootView root(rig.model.get(), rig.services());
    QCOMPARE(root.routeKey(), QString("progress"));
    QVERIFY(named<QLabel>(root.currentScreen(), "app.launchLogo"));
    QCOMPARE(named<QLabel>(root.currentScreen(), "app.launchLogo")->accessibleName(), QString("Pimo"));

    rig.model->setBootPhase(boot_phase::FirstRun{});
    settle();
    QCOMPARE(root.currentScreen()->objectName(), QString("firstRun"));

    // Ready before the mailbox model exists: the launch logo on the mailbox route.
    rig.model->setBootPhase(boot_phase::Ready{});
    settle();
    QCOMPARE(root.routeKey(), QString("mailbox"));
    QVERIFY(named(root.currentScreen(), "app.launchLogo"));

    // The setup model is handed over before the mailbox without accounts, since that mailbox is
    // what turns the route to the form. The application model is its parent.
    auto* setup = new AccountSetupModel({.repository = CoreAccountRepository(client::CoreAPIClient(
                                             std::make_shared<pimo::test::ScriptedTransport>()))},
                                        rig.model.get());
    // A leftover entry from an earlier attempt; the check further down finds it gone once the form
    // is on screen.
    setup->setIdentity("left@qq.com");
    rig.model->setAccountSetupModel(setup);
    MailboxModel* mailbox = rig.addMailbox(0, MailboxLoadState::loaded());
    settle();
    QCOMPARE(root.routeKey(), QString("account-setup"));
    QCOMPARE(root.windowLayoutKey(), QString("account-setup-automatic"));
    QCOMPARE(root.currentScreen()->objectName(), QString("accountSetup"));
    QVERIFY(textsIn(root.currentScreen()).contains("Connect Email"));
    QCOMPARE(setup->identity(), QString());  // reset before the form shows
    QVERIFY(!root.isMailboxSettled());
    // The layout follows the form: custom servers, a failure.
    setup->configureManually();
    settle();
    QCOMPARE(root.windowLayoutKey(), QString("account-setup-custom"));
    // Custom servers outrank a failure in the layout key, so the form goes back to automatic
    // first. Otherwise the key would stay "account-setup-custom" and the failed layout wouldn't be
    // seen.
    setup->useAutomaticSetup();
    setup->setPhase(AccountSetupPhase::failed("No."));
    settle();
    QCOMPARE(root.windowLayoutKey(), QString("account-setup-failed"));
    setup->reset();

    // The first account turns the account setup into the mailbox.
    wire::MailAccount account;
    account.accountId = "a1";
    mailbox->setAccounts({account});
    settle();
    QCOMPARE(root.routeKey(), QString("mailbox"));
    QCOMPARE(root.windowLayoutKey(), QString("mailbox"));
    QVERIFY(root.isMailboxSettled());
    // The host makes the workspace anew, so its stages run with the account:
    // every column shows.
    QCOMPARE(root.currentScreen()->objectName(), QString("mail.workspace"));
    root.resize(1280, 800);
    root.show();
    // Events and clock time are both needed for the stages, and the manual clock stands still
    // unless moved. Four rounds of 16 ms give 64 ms in all; the settle after the loop handles
    // whatever the last step released.
    for (int tick = 0; tick < 4; ++tick) {
      settle();
      rig.clock.advance(std::chrono::milliseconds(16));
    }
    settle();
    for (const char* column : {"mail.sidebarColumn", "mail-list", "mail-detail"})
      QVERIFY2(named(root.currentScreen(), column), column);
    QVERIFY(textsIn(root.currentScreen()).contains("No Conversation Selected"));
    // The reading pane summarises with the application's model.
    auto* pane = root.currentScreen()->findChild<ThreadDetailView*>();
    QVERIFY(pane);
    // Compares addresses, so a pane with an equal model of its own would fail.
    QCOMPARE(&pane->intelligence(), rig.model->threadIntelligence());
    root.hide();

    // Still loading: not settled.
    mailbox->setLoadState(MailboxLoadState::loading());
    // The account is still listed, so only the load state can have taken the settled flag away.
    settle();
    QVERIFY(!root.isMailboxSettled());

    rig.model->setBootPhase(boot_phase::Failed{"CORE_INIT_FAILED: schema too new"});
    settle();
    QCOMPARE(root.currentScreen()->objectName(), QString("screen.failed"));
    QCOMPARE(root.minimumSize(), QSize(620, 520));
    // The screens see the application's one settings navigation.
    QCOMPARE(appEnvironmentOf(root.currentScreen()).settingsNavigation, rig.model->settingsNavigation());
    // Two null pointers would also compare equal in the check above, so this makes sure that there
    // is a model at all. The thread intelligence is checked in the same way below.
    QVERIFY(rig.model->settingsNavigation() != nullptr);
    // And its one thread intelligence model and model delivery, which the
    // reading pane is handed rather than making its own.
    QCOMPARE(appEnvironmentOf(root.currentScreen()).threadIntelligence,
             static_cast<QObject*>(rig.model->threadIntelligence()));
    QVERIFY(rig.model->threadIntelligence() != nullptr);
    QCOMPARE(appEnvironmentOf(root.currentScreen()).modelDelivery, static_cast<QObject*>(rig.model->qwenModelDeliveryModel()));
    // This widget has no place under the root view, and its environment has no settings
    // navigation: the environment comes with the widget tree and is not global.
    QWidget outside;
    QCOMPARE(appEnvironmentOf(&outside).settingsNavigation, nullptr);
  }

  Q_SLOT void compactScreensFadeUnlessMotionIsReduced() {
    struct Case {
      bool reduced;
      bool fades;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
      // The override is set before the root view exists, so the first change of screen already
      // runs under it.
      AccessibilitySettings::instance().overrideReducedMotion(c.reduced);
      Rig rig;
      MacRootView root(rig.model.get(), rig.services());
      // The rig starts at Launching, so this step goes from the progress route to a compact
      // screen, the kind of change that can fade.
      rig.model->setBootPhase(boot_phase::FirstRun{});
      settle();
      QCOMPARE(root.isTransitionRunning(), c.fades);
      QWidget* screen = root.currentScreen();
      // Inside one route nothing fades again; the workspace routes never fade.
      rig.model->setLegacyMigrationInspection(previousData(1, LegacyMigrationStrategy::accountsOnly, false));
      settle();
      // The same widget pointer shows that the new inspection was taken up inside the screen
      // already there, without making another one.
      QCOMPARE(root.currentScreen(), screen);
      rig.model->setBootPhase(boot_phase::StartingCore{});
      settle();
      // Holds for both cases, including the one whose first change did start a fade: none is
      // running once the progress route is up.
      QVERIFY(!root.isTransitionRunning());
    }
  }

  Q_SLOT void aMailtoLinkWaitsForAComposer() {
    Rig rig;
    MacRootView root(rig.model.get(), rig.services());
    // No composer centre has been set, so there is nothing to open a composer from. The link stays
    // in the model as the pending one and no window is asked for.
    root.handleOpenURL(QUrl("mailto:ann@example.com"));
    QVERIFY(rig.composers.empty());
    QCOMPARE(rig.model->pendingMailtoURL(), std::optional<QUrl>(QUrl("mailto:ann@example.com")));
    // A phase change with no composer to be made opens nothing either.
    rig.model->setBootPhase(boot_phase::StartingCore{});
    settle();
    QVERIFY(rig.composers.empty());
  }

  // The workspace's composer actions go to the model's composer centre, also
  // one that arrives after the workspace was made.
  Q_SLOT void theWorkspaceOpensComposersOfTheCentre() {
    Rig rig;
    MacRootView root(rig.model.get(), rig.services());
    rig.model->setBootPhase(boot_phase::Ready{});
    rig.addMailbox(1, MailboxLoadState::loaded());
    settle();
    auto* workspace = qobject_cast<MailRootView*>(root.currentScreen());
    QVERIFY(workspace);
    // Without a centre the action does nothing, and the empty list shows that no window was asked
    // for.
    workspace->openNewMessageComposer();
    QVERIFY(rig.composers.empty());

    auto* center = new ComposerCenterModel(
        std::make_shared<CoreComposerRepository>(client::CoreAPIClient(std::make_shared<pimo::test::ScriptedTransport>())),
        rig.clock, rig.model.get());
    rig.model->setComposerCenter(center);
    settle();
    // The screen is looked up anew, since the root view may have put another workspace in place
    // when the centre arrived; the earlier pointer must not be relied on.
    workspace = qobject_cast<MailRootView*>(root.currentScreen());
    QVERIFY(workspace);
    workspace->openNewMessageComposer();
    QCOMPARE(rig.composers.size(), std::size_t(1));
    // The id given to openWindow must be one that the centre can resolve. That ties the requested
    // window to the composer the centre made, here for the mailbox's only account.
    const ComposerPointer composer = center->composer(rig.composers.front());
    QVERIFY(composer);
    QCOMPARE(composer->accountId(), QString("acct-0"));
    QCOMPARE(composer->windowTitle(), QString("New Message"));
  }

  // The workspace's "Sign In Again…" and "Synchronize" are the account
  // settings' own actions, also with settings that arrive after the
  // workspace was made; before there are any, each answers false.
  Q_SLOT void theWorkspaceMaintainsAccountsThroughTheSettings() {
    Rig rig;
    MacRootView root(rig.model.get(), rig.services());
    rig.model->setBootPhase(boot_phase::Ready{});
    rig.addMailbox(1, MailboxLoadState::loaded());
    settle();
    auto* workspace = qobject_cast<MailRootView*>(root.currentScreen());
    QVERIFY(workspace);
    wire::MailAccount account;
    account.accountId = "acct-0";
    account.identity = "ann0@example.com";
    account.provider = "gmail";
    // The optional holds the task's result: std::optional(false) means that it finished and
    // answered false, which differs from an empty optional with no answer.
    QCOMPARE(pimo::test::finishTask(workspace->synchronizeAccount(account)).value, std::optional(false));

    // The test keeps its own pointer to this transport, unlike the one inside addMailbox, because
    // it has to queue a reply and later read what was sent.
    auto transport = std::make_shared<pimo::test::ScriptedTransport>();
    AccountSettingsDependencies dependencies;
    dependencies.repository = std::make_shared<CoreAccountRepository>(client::CoreAPIClient(transport));
    dependencies.clock = &rig.clock;
    auto* settings = new AccountSettingsModel(std::move(dependencies), rig.model.get());
    rig.model->setAccountSettingsModel(settings);
    settle();
    workspace = qobject_cast<MailRootView*>(root.currentScreen());
    QVERIFY(workspace);

    // Queued ahead of the call, so that the answer is waiting when the request goes out. The
    // report names the same account as the one being synchronized.
    transport->queueReply("mail.refresh", pimo::test::ScriptedTransport::okReply(
                                              {{"reports", nlohmann::json::array({{{"accountId", "acct-0"}, {"ok", true}}})}}));
    QCOMPARE(pimo::test::finishTask(workspace->synchronizeAccount(account)).value, std::optional(true));
    QCOMPARE(settings->statusMessage(), std::optional<QString>("Mailbox synchronization completed."));
    // Requests of other methods are skipped. A refresh without an account id would be collected as
    // an empty string and fail the comparison, as would a second refresh.
    std::vector<std::string> refreshed;
    for (const auto& sent : transport->sent())
      if (sent.method == "mail.refresh")
        refreshed.push_back(nlohmann::json::parse(sent.params.toStdString()).value("accountId", ""));
    QCOMPARE(refreshed, std::vector<std::string>{"acct-0"});

    // Re-authorising is the settings' browser sign-in, whose failure the
    // settings report.
    QCOMPARE(pimo::test::finishTask(workspace->reauthorizeAccount(account)).value, std::optional(false));
    QCOMPARE(settings->actionError(), std::optional<QString>("Google sign-in is not available."));
  }

  // ---- the first-run screen -------------------------------------------------------

  Q_SLOT void firstRunTexts() {
    // The shown texts are the ones that must be present, so a case may leave out others that its
    // screen has. localItems tells whether the notice on local-only items exists.
    struct Case {
      std::optional<LegacyStorageInspection> inspection;
      std::vector<const char*> shown;
      bool localItems;
    };
    // The numbers also pick the wording: 1 gives "1 Account", while 0 and 3 give "Accounts". The
    // carry-over note comes with accountsOnly and a database; accountsOnly without one gets the
    // same sentence as a full upgrade. A single pending change is enough for the local items line,
    // which then prints the zero counts too.
    const Case cases[] = {
        {std::nullopt,
         {"Set Up Pimo", "Connect a mailbox or bring over accounts from a previous Pimo installation.",
          "Previous Pimo Data", "Review compatible data before bringing anything over.", "Use Previous Pimo Data",
          "Connect Email", "Pimo checks compatibility before changing anything."},
         false},
        {previousData(1, LegacyMigrationStrategy::accountsOnly, true),
         {"Bring Your Accounts to Pimo", "1 mail account ready", "Continue with 1 Account", "Choose Different Data",
          "Set Up as New", "Your previous data will be preserved separately.",
          "Account settings will be carried over. You may need to reconnect before mail downloads again."},
         false},
        {previousData(3, LegacyMigrationStrategy::fullDatabase, true),
         {"3 mail accounts ready", "Continue with 3 Accounts", "This data can be upgraded with its local mail intact."},
         false},
        {previousData(0, LegacyMigrationStrategy::accountsOnly, false, 0, 0, 1),
         {"0 mail accounts ready", "Continue with 0 Accounts", "This data can be upgraded with its local mail intact.",
          "Previous local-only items stay preserved", "Drafts 0 · Outbox 0 · Pending changes 1"},
         true},
    };
    for (const Case& c : cases) {
      Rig rig(boot_phase::FirstRun{});
      rig.model->setLegacyMigrationInspection(c.inspection);
      // The view is made directly, without a root view, and its folder chooser ignores the
      // request, so nothing here can start an inspection.
      FirstRunSetupView view(rig.model.get(), [](auto) {});
      const QStringList texts = textsIn(&view);
      // The expected strings are UTF-8 and some hold a middle dot, hence fromUtf8. The text itself
      // is the failure message, which names the missing one.
      for (const char* text : c.shown) QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
      QCOMPARE(named(&view, "firstRun.localItems") != nullptr, c.localItems);
      QVERIFY(!named(&view, "firstRun.error"));
      QCOMPARE(named<QAbstractButton>(&view, "firstRun.import")->accessibleName(),
               named<QAbstractButton>(&view, "firstRun.import")->text());
      for (const char* id : {"firstRun.title", "firstRun.subtitle", "firstRun.dataSummary", "firstRun.newMailbox",
                             "firstRun.safetyNote"})
        QVERIFY2(named(&view, id), id);
      // A different choice is offered only when there is a first one, that is, when an inspection
      // is set.
      QCOMPARE(named(&view, "firstRun.chooseDifferent") != nullptr, c.inspection.has_value());
    }
  }

  Q_SLOT void firstRunErrorNotice() {
    // The message travels in the FirstRun phase and not in the inspection, so the notice has to
    // show both with and without reviewed data.
    for (const bool previous : {false, true}) {
      Rig rig(boot_phase::FirstRun{QStringLiteral("The selected legacy data location is not a directory.")});
      if (previous) rig.model->setLegacyMigrationInspection(previousData(1, LegacyMigrationStrategy::accountsOnly, true));
      FirstRunSetupView view(rig.model.get(), [](auto) {});
      auto* notice = named<PimoNotice>(&view, "firstRun.error");
      QVERIFY(notice);
      QCOMPARE(notice->title(), QString("Setup could not continue"));
      QVERIFY(textsIn(notice).contains("The selected legacy data location is not a directory."));
    }
  }

  Q_SLOT void theFolderPanelStartsOneInspection() {
    Rig rig(boot_phase::FirstRun{});
    MacRootView root(rig.model.get(), rig.services());
    auto* view = qobject_cast<FirstRunSetupView*>(root.currentScreen());
    QVERIFY(view);
    // Return presses the primary button: the folder panel opens.
    root.show();
    // Keyboard focus belongs to the active window, so the window is activated and waited for
    // before the button takes the focus and the key.
    root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&root));
    named<QWidget>(view, "firstRun.import")->setFocus();
    QTest::keyClick(named<QWidget>(view, "firstRun.import"), Qt::Key_Return);
    QCOMPARE(rig.folderPanels, 1);
    // Cancelled: nothing starts (the callback is dropped).
    rig.pendingFolder = nullptr;
    settle();
    // The panel was opened but its callback never ran, so the migrator has heard nothing and the
    // phase is still first-run.
    QVERIFY(rig.migrator->calls.empty());
    QVERIFY(std::holds_alternative<boot_phase::FirstRun>(rig.model->bootPhase()));
    // Chosen: exactly one inspection, whose refusal comes back as the notice.
    named<QAbstractButton>(root.currentScreen(), "firstRun.import")->click();
    QCOMPARE(rig.folderPanels, 2);
    // Calls the kept callback with a path, as the real panel would after a choice. The migrator
    // then refuses it, which returns the model to the first-run phase with a message.
    rig.pendingFolder(QStringLiteral("/data/old"));
    settle();
    QCOMPARE(rig.migrator->calls, std::vector<std::string>{"inspect /data/old"});
    settle();
    // Looked up from the current screen and not through the earlier view pointer, as the refusal
    // may have brought a new screen.
    QVERIFY(named(root.currentScreen(), "firstRun.error"));
  }

  Q_SLOT void theLegacyFolderPanelStart() {
    QTemporaryDir data(QDir::tempPath() + "/h3-screens-XXXXXX");
    // The variable belongs to the whole process, so its value is kept and put back at the end. If
    // it was not set, an empty value is written, which the XDG rules treat like an unset one.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // The new data directory is still empty, so the panel starts in the home directory. Once the
    // application's folder exists below it, the start moves there.
    QCOMPARE(FirstRunSetupView::legacyFolderStart(), QDir::homePath());
    QDir(data.path()).mkpath("co.pimo.desktop");
    QCOMPARE(FirstRunSetupView::legacyFolderStart(), data.filePath("co.pimo.desktop"));
    qputenv("XDG_DATA_HOME", saved);
  }

  // ---- the recovery screen ------------------------------------------------------------

  Q_SLOT void recoveryCopies() {
    struct Case {
      const char* name;
      std::vector<MailRecoverySet> sets;
      std::vector<const char*> shown;
      bool invalidLine;
      int menuItems;  // -1: a button, 0: no export control
      bool privacyNote;
    };
    // The number of valid copies picks the export control: one gives a plain button, three give a
    // menu, none gives no control. The line counting invalid copies appears only beside a valid
    // one: when both copies are invalid, the summary itself says so. The privacy note goes
    // together with the export control.
    const Case cases[] = {
        {"one of two valid",
         {recoverySet("a", true), recoverySet("b", false)},
         {"A recovery copy is ready", "1 additional copy failed validation.", "Export Recovery Copy…"},
         true,
         -1,
         true},
        {"three valid",
         {recoverySet("a", true), recoverySet("b", true), recoverySet("c", true, std::nullopt)},
         {"3 recovery copies are ready", "Validated and available to export for safekeeping."},
         false,
         3,
         true},
        {"all invalid",
         {recoverySet("a", false), recoverySet("b", false)},
         {"No validated recovery copy found", "A copy was found, but it didn't pass validation.", "Check Again"},
         false,
         0,
         false},
        {"none", {}, {"No validated recovery copy found", "You can try opening the mailbox again."}, false, 0, false},
    };
    for (const Case& c : cases) {
      Rig rig(boot_phase::Failed{"CORE_INIT_FAILED"});
      // The recovery state is set before the root view is made, so its first screen already has
      // the copies and no settle is needed.
      rig.model->setMailRecoveryState(mail_recovery::Loaded{c.sets});
      MacRootView root(rig.model.get(), rig.services());
      QWidget* screen = root.currentScreen();
      const QStringList texts = textsIn(screen);
      for (const char* text : c.shown) QVERIFY2(texts.contains(QString::fromUtf8(text)), c.name);
      // These texts must be there in each case, whatever the copies look like, so opening the
      // mailbox and checking for copies can be tried again even when nothing can be exported.
      for (const char* text : {"Your mailbox needs attention", "Your mailbox is unchanged", "Try Again",
                               "Technical Details", "Check Again",
                               "Pimo couldn't open your mailbox data. Try again, or use the details below if you "
                               "need support."})
        QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
      QCOMPARE(named(screen, "mailRecovery.invalidCount") != nullptr, c.invalidLine);
      QCOMPARE(named(screen, "mailRecovery.privacyNote") != nullptr, c.privacyNote);
      QWidget* exportControl = named(screen, "mailRecovery.export");
      if (c.menuItems == 0) {
        QVERIFY2(!exportControl, c.name);
      } else if (c.menuItems < 0) {
        // The control must exist and must not be a QToolButton, since that type is what the menu
        // form uses.
        QVERIFY(exportControl && !qobject_cast<QToolButton*>(exportControl));
      } else {
        auto* menuButton = qobject_cast<QToolButton*>(exportControl);
        QVERIFY(menuButton && menuButton->menu());
        // One action for each valid copy. The undated copy "c" is the last of them, and its title
        // falls back to "Unknown date".
        QCOMPARE(menuButton->menu()->actions().size(), c.menuItems);
        QVERIFY(menuButton->menu()->actions().back()->text().startsWith("Unknown date \u00B7 "));
      }
    }
  }

  Q_SLOT void recoveryStatesWithoutCopies() {
    struct Case {
      MailRecoveryState state;
      const char* title;
      bool checkAgain;
    };
    // "Check Again" is missing only while a check is running; before the first one and after a
    // failed one it is offered.
    const Case cases[] = {
        {mail_recovery::Idle{}, "Recovery copies not checked", true},
        {mail_recovery::Loading{}, "Checking recovery copies", false},
        {mail_recovery::Failed{"MIGRATION_BACKUP_LIST_FAILED"}, "Recovery copies couldn't be checked", true},
    };
    for (const Case& c : cases) {
      Rig rig(boot_phase::Failed{"x"});
      rig.model->setMailRecoveryState(c.state);
      MacRootView root(rig.model.get(), rig.services());
      QVERIFY2(textsIn(root.currentScreen()).contains(c.title), c.title);
      QCOMPARE(named(root.currentScreen(), "mailRecovery.refresh") != nullptr, c.checkAgain);
    }
  }

  Q_SLOT void exportingAndDetails() {
    Rig rig(boot_phase::Failed{"CORE_INIT_FAILED: schema too new"});
    // A single valid copy, so the export control is a plain button and one click leads straight to
    // the file panel.
    rig.model->setMailRecoveryState(mail_recovery::Loaded{{recoverySet("set-1", true)}});
    MacRootView root(rig.model.get(), rig.services());
    QWidget* screen = root.currentScreen();
    // The details start collapsed and show the failure text itself.
    auto* diagnostic = named<QLabel>(screen, "mailRecovery.failureDiagnostic");
    // The root view isn't shown in this test, so isVisible would be false either way. isHidden
    // reads the label's own flag, which the click changes.
    QVERIFY(diagnostic->isHidden());
    QCOMPARE(diagnostic->text(), QString("CORE_INIT_FAILED: schema too new"));
    named<QAbstractButton>(screen, "mailRecovery.technicalDetails")->click();
    QVERIFY(!diagnostic->isHidden());
    // Either the font asks for fixed pitch or the font that was really found has it; which of the
    // two holds depends on the fonts installed.
    QVERIFY(diagnostic->font().fixedPitch() || QFontInfo(diagnostic->font()).fixedPitch());

    named<QAbstractButton>(screen, "mailRecovery.export")->click();
    QCOMPARE(rig.proposedNames, std::vector<QString>{"Pimo Mail Recovery 2023-11-14.pimo-recovery.zip"});
    // While the export runs the controls wait.
    rig.model->setMailRecoveryActionState(mail_recovery_action::Exporting{});
    settle();
    QVERIFY(!named<QWidget>(screen, "mailRecovery.tryAgain")->isEnabled());
    QVERIFY(!named<QWidget>(screen, "mailRecovery.refresh")->isEnabled());
    QVERIFY(!named<QWidget>(screen, "mailRecovery.export")->isEnabled());
    QVERIFY(named(screen, "mailRecovery.actionMessage.exporting"));
    // Back to idle before the destination is chosen, so that the real export starts from the state
    // the click left.
    rig.model->setMailRecoveryActionState(mail_recovery_action::Idle{});
    settle();
    rig.pendingExport(QStringLiteral("/tmp/h3-screens-out.zip"));
    settle();
    QCOMPARE(rig.recovery->exports, std::vector<std::string>{"set-1 /tmp/h3-screens-out.zip"});
    auto* done = named<QLabel>(screen, "mailRecovery.actionMessage.completed");
    QVERIFY(done);
    // Only the start and the end of the message are checked; what stands in the brackets is left
    // open.
    QVERIFY(done->text().startsWith("Recovery copy exported ("));
    QVERIFY(done->text().endsWith("). Your active mailbox was not changed."));
    QVERIFY(named<QWidget>(screen, "mailRecovery.tryAgain")->isEnabled());
  }

  Q_SLOT void recoveryTexts() {
    // The name uses the UTC date in every zone. At 22:13:20 UTC on the 14th it is 06:13 on the
    // 15th in Shanghai and 12:13 on the 15th in Kiritimati, so a name made from local time would
    // differ there. Los Angeles, at 14:13 on the 14th, covers the western side.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles", "Asia/Shanghai"}) {
      qputenv("TZ", zone);
      QCOMPARE(proposedRecoveryExportName(recoverySet("a", true)),
               QString("Pimo Mail Recovery 2023-11-14.pimo-recovery.zip"));
    }
    qunsetenv("TZ");
    QCOMPARE(proposedRecoveryExportName(recoverySet("a", true, std::nullopt)),
             QString("Pimo Mail Recovery undated.pimo-recovery.zip"));
    MailRecoverySet unknown = recoverySet("a", true, std::nullopt);
    // Date and size are missing independently of each other; the title puts its own fallback in
    // each place.
    unknown.databaseBytes.reset();
    QCOMPARE(recoveryCopyMenuTitle(unknown), QString("Unknown date \u00B7 Unknown size"));
    // The largest unsigned value would turn into -1 if it were read as a signed number, so a minus
    // sign in the title would give that away.
    unknown.databaseBytes = std::numeric_limits<std::uint64_t>::max();
    QVERIFY(!recoveryCopyMenuTitle(unknown).contains("-"));

    struct Case {
      const char* failure;
      const char* begins;
    };
    // The code is found anywhere in the failure text, as the "x … y" case shows. A text with none
    // of the three space codes gets the general message.
    const Case cases[] = {
        {"x MIGRATION_BACKUP_INSUFFICIENT_SPACE y", "Pimo needs more free disk space"},
        {"MIGRATION_BACKUP_SPACE_INSPECTION_FAILED", "Pimo couldn't check available disk space."},
        {"MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW", "Pimo couldn't calculate a safe upgrade size"},
        {"CORE_INIT_FAILED", "Pimo couldn't open your mailbox data."},
    };
    for (const Case& c : cases) {
      const StartupFailureMessages messages = startupFailureMessages(c.failure);
      QVERIFY2(messages.userMessage.startsWith(c.begins), c.failure);
      // The diagnostic is the failure text word for word, with whatever surrounds the code, so the
      // technical details lose nothing.
      QCOMPARE(messages.diagnostic, QString(c.failure));
    }
  }

  // ---- frames ----------------------------------------------------------------------

  Q_SLOT void idealSizeGeometry() {
    // A difference of a pixel or less counts as fitting, which absorbs rounding: half a pixel here
    // and one pixel each way in the next line. Ten pixels ask for a resize.
    QVERIFY(!needsIdealResize(QSizeF(1279.5, 800), QSize(1280, 800)));
    QVERIFY(!needsIdealResize(QSizeF(1281, 799), QSize(1280, 800)));
    QVERIFY(needsIdealResize(QSizeF(1270, 800), QSize(1280, 800)));
    // Centred on the old frame (the menu bar's 30 px stay above the content).
    QCOMPARE(idealWindowFrame(QRect(100, 100, 1270, 830), QSize(1270, 800), QSize(1280, 800), QRect(0, 0, 3000, 2000)),
             QRect(95, 100, 1280, 830));
    // A 1000-px screen: the frame ends at its right edge.
    QCOMPARE(idealWindowFrame(QRect(0, 0, 600, 630), QSize(600, 600), QSize(1280, 800), QRect(0, 0, 1000, 900)),
             QRect(-280, 0, 1280, 830));
    // Without a screen the frame is simply centred: x = 0 - (1280 - 600) / 2 = -340 and y = 0 -
    // (830 - 630) / 2 = -100. With the 1000-px screen above, x moves to 1000 - 1280 = -280 and y
    // comes up to 0, which keeps the title bar in reach.
    QCOMPARE(idealWindowFrame(QRect(0, 0, 600, 630), QSize(600, 600), QSize(1280, 800), std::nullopt),
             QRect(-340, -100, 1280, 830));
    // A frame saved on a monitor that is gone comes back onto a screen.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080)};
    // The frame moves just far enough to fit at the lower right: 1920 - 800 = 1120 and 1080 - 600
    // = 480. Its size is kept.
    QCOMPARE(keptOnScreen(QRect(5000, 5000, 800, 600), screens), QRect(1120, 480, 800, 600));
    QCOMPARE(keptOnScreen(QRect(100, 100, 800, 600), screens), QRect(100, 100, 800, 600));
    // Wider than the screen, so the width is cut from 3000 to 1920 and x goes to 0. The y position
    // and the height already fit and stay.
    QCOMPARE(keptOnScreen(QRect(-50, 10, 3000, 600), screens), QRect(0, 10, 1920, 600));
  }

  Q_SLOT void theGuardOutlastsTheChange() {
    // The window system's Move and Resize of a change come after the call
    // that made it: the flag stays up until they have been handled.
    WindowFramePersistenceCoordinator coordinator;
    // Changes can nest, so begin is called twice: the first end must leave the flag up because the
    // outer change is still going on.
    coordinator.begin();
    coordinator.begin();
    coordinator.end();
    QVERIFY(coordinator.isApplyingProgrammaticChange());
    // The last end doesn't lower the flag at once. It drops only when the events already waiting
    // have been handled, which the drain below does.
    coordinator.end();
    QVERIFY(coordinator.isApplyingProgrammaticChange());
    drainEvents();
    QVERIFY(!coordinator.isApplyingProgrammaticChange());
  }

  Q_SLOT void framesAreSavedPerRole() {
    Rig rig(boot_phase::Failed{"x"});
    QMainWindow window;
    auto* root = new MacRootView(rig.model.get(), rig.services());
    // The window takes ownership of the root view, and it is declared after the rig, so the view
    // is gone before the model and the defaults.
    window.setCentralWidget(root);
    window.resize(700, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();
    QCOMPARE(root->hostingWindow(), &window);
    QCOMPARE(window.windowTitle(), QString("Pimo"));
    // Nothing the view did itself was saved.
    QVERIFY(!rig.defaults->contains("Pimo.MailboxRecoveryWindow"));
    // A move made by the test, outside any change of the view's own, counts as the user's and is
    // saved under the name of the current route alone.
    window.move(window.pos() + QPoint(40, 30));
    settle();
    QVERIFY(rig.defaults->contains("Pimo.MailboxRecoveryWindow"));
    QVERIFY(!rig.defaults->contains("Pimo.MainMailboxWindow"));
    const QByteArray saved = rig.defaults->data("Pimo.MailboxRecoveryWindow");

    // The progress screen never saves; a programmatic change is not saved either.
    rig.model->setBootPhase(boot_phase::StartingCore{});
    settle();
    QCOMPARE(root->routeKey(), QString("progress"));
    // Progress shares its frame name with the mailbox, so a save here would have shown up under
    // the mailbox window's name. The recovery frame must stay byte for byte the same as well.
    window.move(window.pos() + QPoint(10, 10));
    settle();
    QVERIFY(!rig.defaults->contains("Pimo.MainMailboxWindow"));
    QCOMPARE(rig.defaults->data("Pimo.MailboxRecoveryWindow"), saved);

    // Back on the failure screen the saved frame comes back.
    const QPoint recoveryPlace = [&] {
      // The saved bytes are opaque, so a second window restores them to learn the place they stand
      // for. Any adjustment Qt makes to fit the screen is then in the expected value too.
      QMainWindow probe;
      probe.restoreGeometry(saved);
      return probe.geometry().topLeft();
    }();
    rig.model->setBootPhase(boot_phase::Failed{"y"});
    settle();
    QCOMPARE(window.geometry().topLeft(), recoveryPlace);
    // Restoring moves the window as well; unchanged bytes show that this move was not saved as if
    // the user had made it.
    QCOMPARE(rig.defaults->data("Pimo.MailboxRecoveryWindow"), saved);
  }

  Q_SLOT void theWorkspaceFitsItsIdealSizeOnce() {
    // With motion reduced no fade runs while the sizes are compared. cleanup() takes the override
    // back.
    AccessibilitySettings::instance().overrideReducedMotion(true);
    Rig rig;
    QMainWindow window;
    auto* root = new MacRootView(rig.model.get(), rig.services());
    window.setCentralWidget(root);
    window.resize(700, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();
    // No saved workspace frame: the launch logo's window gets the ideal size.
    QCOMPARE(root->size(), QSize(1280, 800));
    rig.model->setBootPhase(boot_phase::FirstRun{});
    settle();
    // First-run has its own ideal size, so the window shrinks from the workspace's 1280 by 800,
    // and the way back to progress below enlarges it again.
    QCOMPARE(root->size(), QSize(500, 360));
    rig.model->setBootPhase(boot_phase::StartingCore{});
    settle();
    QCOMPARE(root->size(), QSize(1280, 800));
    // A change inside the workspace does not resize again.
    window.resize(900, 700);
    settle();
    // Launching and StartingCore are both on the progress route, so the phase changes but the
    // route doesn't, and the size given by hand stays.
    rig.model->setBootPhase(boot_phase::Launching{});
    settle();
    QCOMPARE(window.size(), QSize(900, 700));
    QVERIFY(!rig.defaults->contains("Pimo.MainMailboxWindow"));
    // A toolbar on a settled workspace window goes again on the next resize.
    rig.model->setBootPhase(boot_phase::Ready{});
    // The mailbox has an account and is loaded, so the workspace counts as settled. Until then the
    // resizes above left no saved workspace frame.
    rig.addMailbox(1, MailboxLoadState::loaded());
    settle();
    QVERIFY(root->isMailboxSettled());
    window.addToolBar(new QToolBar());
    // This one resize serves two checks: it is the occasion on which the toolbar goes, and it is
    // the user's change that gets the workspace frame saved.
    window.resize(window.size() + QSize(20, 0));
    settle();
    QVERIFY(window.findChildren<QToolBar*>(Qt::FindDirectChildrenOnly).isEmpty() ||
            window.findChildren<QToolBar*>(Qt::FindDirectChildrenOnly).front()->parent() == nullptr);
    // The user's resize of the settled workspace is saved.
    QVERIFY(rig.defaults->contains("Pimo.MainMailboxWindow"));
  }
};

// The test class has Q_OBJECT and is defined in this source file, so moc's output has to be
// included after it; without that the meta-object code and the slot table would be missing.
PIMO_APP_TEST(RootViewTest)
#include "root_view_test.moc"
