/*
 * Checks the accounts settings pane, the text helpers behind its rows and cards, and the
 * duplicate-record review sheet, with core calls answered from a scripted transport. The first
 * tests call the pure helpers directly with decoded wire values; later ones build real widgets and
 * look them up by object name. A pane test queues its replies before the action that will ask for
 * them, shows the widget or changes a model, waits on the settings model or the load task, and
 * drains events before reading widgets. The mailbox model supplies the accounts and conflicts,
 * while the settings model supplies health, cleanup status and action results, so many tests set
 * both.
 */
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/settings/AccountsSettingsPresentation.h"
#include "PimoMac/settings/AccountsSettingsRows.h"
#include "PimoMac/settings/AccountsSettingsView.h"
#include "PimoMac/settings/DuplicateAccountConflictView.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/ScreenParts.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::ScriptedTransport;
using pimo::test::waitUntil;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::healthRow;
using json = nlohmann::json;
namespace wire = pimo::wire;

namespace {

// The text a refused removal must show in the review sheet. theReviewSheet scripts the provider
// code ACCOUNT_HAS_PENDING_WORK with the debug message "pending", and expects this sentence
// instead of that raw message.
const QString kPendingWork = QStringLiteral(
    "This account still has drafts, Outbox items, or pending server changes. Finish or discard that work before "
    "removing the account.");

// The merge is shallow: a key in overrides replaces the fixture's whole value for that key, nested
// objects included. The default is an empty object because update() throws on a null JSON value,
// which is what a bare {} would make here.
json accountRecord(const std::string& id, const std::string& provider = "custom", json overrides = json::object()) {
  json record = pimo::test::mailbox::account(id, provider);
  record.update(overrides);
  return record;
}

// Goes through the wire decoder instead of filling the struct by hand, so a test states only the
// fields it cares about and the fixture supplies the rest.
wire::MailAccount mailAccount(const std::string& id, const std::string& provider = "custom",
                              json overrides = json::object()) {
  return decoded<wire::MailAccount>(accountRecord(id, provider, std::move(overrides)));
}

// The row belongs to account "A". Tests that need health for another account call healthRow with
// its id and decode that.
wire::AccountHealth health(json overrides) { return decoded<wire::AccountHealth>(healthRow("A", std::move(overrides))); }

// The epoch milliseconds of today at hh:mm in the local zone.
std::int64_t todayAt(int hour, int minute) {
  // A QDateTime built without a zone is in local time, so a line expected to read "3:41 PM" does
  // so whatever zone the machine is set to.
  return QDateTime(QDate::currentDate(), QTime(hour, minute)).toMSecsSinceEpoch();
}

// Collects label text only, so button captions never appear in the result. isVisibleTo(root) asks
// whether a label would show if root did, which drops labels inside hidden cards. The list follows
// the order of the widget tree, and rowsAndTheAccountSheet relies on that to check which header
// line comes first.
QStringList shownTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
  return texts;
}

// Returns the first descendant with this object name that is not hidden within root, skipping
// hidden ones of the same name. A null result therefore means either absent or hidden, which is
// what the negative checks want; code that needs a widget whether or not it shows calls findChild
// directly.
template <class T = QWidget>
T* shown(QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>(name))
    if (widget->isVisibleTo(root)) return widget;
  return nullptr;
}

// Gives an empty string when the line is hidden or has no "text" label, so a comparison with an
// expected sentence fails with a readable message instead of dereferencing null.
QString lineText(QWidget* root, const QString& name) {
  QWidget* line = shown(root, name);
  if (!line) return {};
  auto* text = line->findChild<QLabel*>(QStringLiteral("text"));
  return text ? text->text() : QString();
}

}  // namespace

class AccountsPaneTest : public QObject {
  Q_OBJECT

  // The settings model and a mailbox model over one scripted core.
  struct Rig : pimo::test::mailbox::Rig {
    // The settings model keeps this clock's address, so the clock is declared before the model and
    // is destroyed after it.
    ManualClock settingsClock;
    std::unique_ptr<AccountSettingsModel> settings;
    std::unique_ptr<MailAttentionStore> attention;
    // Set this before queueReload: the rows are copied into the reply when it is queued, and a
    // later change affects only later reloads.
    json healthRows = json::array();
    // The quiet state, a readable ledger with nothing pending, for which the pane shows no cleanup
    // card. warningCards changes it to bring the card up.
    json cleanup = {{"available", true}, {"pendingTaskCount", 0}, {"failedTaskCount", 0},
                    {"pendingSteps", json::array()}};

    // The repository talks to the same transport as the inherited mailbox rig, so replies and
    // request counts for both models are in one place. There is no authenticator because these
    // tests never sign in, and onAccountsChanged is empty, so tests hand account lists to the
    // mailbox model themselves.
    explicit Rig(UserDefaults& defaults) {
      settings = std::make_unique<AccountSettingsModel>(AccountSettingsDependencies{
          .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(transport)),
          .authenticator = nullptr,
          .gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback"),
          .onAccountsChanged = {},
          .clock = &settingsClock});
      attention = std::make_unique<MailAttentionStore>(defaults);
    }
    // One reload's replies: the health rows, then each row's identities.
    void queueReload(std::shared_ptr<pimo::test::ScriptedGate> gate = {}) {
      // The gate holds back only the health reply. With the default empty pointer nothing is held;
      // the identity replies below are never gated.
      reply("account.health", {{"accounts", healthRows}, {"cleanup", cleanup}}, gate);
      // One identity reply is queued for each health row, so the count has to match healthRows:
      // two rows make three replies in all, and an empty array makes just the health reply.
      for (std::size_t i = 0; i < healthRows.size(); ++i)
        reply("account.identities.list", {{"identities", json::array()}});
    }
    // The callbacks capture this rig, so it has to stay in place and outlive a pane built from
    // them; tests declare the rig before the pane for that reason. recovery is read through
    // value(), which lets a property binding that calls the callback depend on it and run again
    // when a test assigns a new state.
    AccountsSettingsServices services() {
      AccountsSettingsServices services;
      services.mailbox = [this] { return model.get(); };
      services.accountSettings = [this] { return settings.get(); };
      services.canAddAccount = [] { return true; };
      services.recoveryState = [this] { return recovery.value(); };
      services.attention = attention.get();
      return services;
    }
    // Stands in for the recovery process: recoveryLines assigns states here and the pane follows,
    // with no recovery actually running.
    QProperty<LegacyAccountRecoveryState> recovery;
  };

  // Holds the settings files of the whole run and is removed with the test object.
  QTemporaryDir dir_{QStringLiteral("/tmp/st2-accounts-pane-XXXXXX")};
  // Qt Test uses one object for all test functions, so this counter keeps rising: the first test
  // gets d1.conf, the second d2.conf, and nothing one test stores can reach the next.
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;

  Q_SLOT void init() {
    // Expected strings such as "1,234" and "3:41 PM" depend on the default locale, so it is fixed
    // before each test instead of being taken from the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++fileNumber_)));
  }
  Q_SLOT void cleanup() {
    // Events left over from the test run first, while the defaults object still exists; resetting
    // it before draining would let a late handler find it gone.
    drainEvents();
    defaults_.reset();
    QLocale::setDefault(QLocale::c());
  }

  // The health line names the most pressing condition first; its symbol and
  // tone follow the same health row.
  Q_SLOT void healthLinesInTheirOrder() {
    // Shared by the network-error case; the row after it adds blocked messages and must stop
    // showing this line.
    const QString reconnect = QStringLiteral("Connection interrupted. Pimo will reconnect automatically.");
    // overrides are laid over a plain health row for account A, and what names the case in a
    // failure message.
    struct Case {
      const char* what;
      json overrides;
      QString summary;
      const char* symbol;
      AccountLineTone tone;
    };
    // Many rows set two conditions at once, so the line that wins proves the order. Sync switched
    // off beats 4 blocked messages and an auth error; blocked messages beat a network error, which
    // beats 3 failed folders; running beats waiting drafts; the provider draft check beats 5
    // server changes, which beat 1 message to recover. The "auth" prefix matches in any case, yet
    // the status is compared exactly, so "Running" falls through to the drafts line. A domain
    // policy denial gets the general line, since signing in again is not offered for it.
    const Case cases[] = {
        {"sync off, whatever else", {{"profile", {{"syncEnabled", false}}}, {"blockedReceiveFailureCount", 4},
                                     {"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: expired"}}}},
         QStringLiteral("Mail sync paused"), "checkmark.circle", AccountLineTone::tertiary},
        {"network error with failed folders", {{"mailboxSyncFailureCount", 3},
                                               {"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "network: reset"}}}},
         reconnect, "arrow.clockwise", AccountLineTone::tertiary},
        {"and blocked messages", {{"mailboxSyncFailureCount", 3}, {"blockedReceiveFailureCount", 2},
                                  {"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "network: reset"}}}},
         QStringLiteral("2 messages are not fully downloaded"), "exclamationmark.circle.fill", AccountLineTone::danger},
        {"failed folders, counted in the locale", {{"mailboxSyncFailureCount", 1234}},
         QStringLiteral("1,234 mailbox folders are not up to date"), "exclamationmark.circle.fill",
         AccountLineTone::danger},
        {"auth error in capitals", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "AUTH:x"}}}},
         QStringLiteral("Sign in again to resume mail"), "exclamationmark.circle.fill", AccountLineTone::danger},
        {"auth error of a domain policy",
         {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "AUTH: gmail_domain_policy_denied"}}}},
         QStringLiteral("Mail is not fully up to date"), "exclamationmark.circle.fill", AccountLineTone::danger},
        {"other error", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "imap: NO"}}}},
         QStringLiteral("Mail is not fully up to date"), "exclamationmark.circle.fill", AccountLineTone::danger},
        {"running", {{"state", {{"lastSyncStatus", "running"}}}, {"pendingDraftCount", 2}},
         QStringLiteral("Syncing mailbox…"), "checkmark.circle", AccountLineTone::tertiary},
        {"Running with a capital falls through", {{"state", {{"lastSyncStatus", "Running"}}}, {"pendingDraftCount", 2}},
         QStringLiteral("Drafts syncing: 2"), "checkmark.circle", AccountLineTone::tertiary},
        {"cancelled", {{"state", {{"lastSyncStatus", "cancelled"}}}},
         QStringLiteral("Sync interrupted. It will continue automatically."), "checkmark.circle",
         AccountLineTone::tertiary},
        {"provider drafts", {{"draftSyncStatus", "running"}, {"pendingModifyCount", 5}},
         QStringLiteral("Checking provider drafts…"), "checkmark.circle", AccountLineTone::tertiary},
        {"server changes", {{"pendingModifyCount", 5}, {"pendingReceiveFailureCount", 1}},
         QStringLiteral("Server changes syncing: 5"), "checkmark.circle", AccountLineTone::tertiary},
        {"messages to recover", {{"pendingReceiveFailureCount", 1}}, QStringLiteral("Recovering messages: 1"),
         "checkmark.circle", AccountLineTone::tertiary},
        {"synced earlier today", {{"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", todayAt(15, 41)}}}},
         QStringLiteral("Synced 3:41 PM"), "checkmark.circle", AccountLineTone::tertiary},
        {"synced on an earlier day: the time alone",
         {{"state", {{"lastSyncCompletedMs", todayAt(9, 5) - 3 * 24 * 3600 * 1000LL}}}},
         QStringLiteral("Synced 9:05 AM"), "checkmark.circle", AccountLineTone::tertiary},
        {"nothing at all", json::object(), QStringLiteral("Not synced yet"), "checkmark.circle",
         AccountLineTone::tertiary},
    };
    for (const Case& c : cases) {
      const wire::AccountHealth row = health(c.overrides);
      // QVERIFY2 is used because it can print the case's name along with the text that came back;
      // a plain comparison would not tell which row of the table failed. The first failure ends
      // the test.
      QVERIFY2(healthSummary(row) == c.summary, qPrintable(QStringLiteral("%1: %2").arg(c.what, healthSummary(row))));
      // Symbol and tone are compared as one value, so a row that gets the right icon in the wrong
      // colour still fails.
      QVERIFY2(healthLineStyle(row) == (AccountLineStyle{QString::fromLatin1(c.symbol), c.tone}), c.what);
    }
  }

  Q_SLOT void providerNamesAndBadges() {
    struct Case {
      const char* provider;
      json overrides;
      QString name;
      // Empty means the provider gets no badge at all, which differs from a badge with an empty
      // title.
      std::optional<QString> badge;
    };
    // Known providers match in any case, so "GMAIL" and "NetEase163" get their display names,
    // while an unknown one such as "YahooMail" is shown exactly as written and marked unsupported.
    // For "microsoft" an explicit emailVerified of false changes the badge from "Unsupported
    // provider" to "Needs attention".
    const Case cases[] = {
        {"GMAIL", json::object(), QStringLiteral("Gmail"), std::nullopt},
        {"outlook", json::object(), QStringLiteral("Microsoft Outlook"), QStringLiteral("Unsupported provider")},
        {"microsoft", json::object(), QStringLiteral("Microsoft Outlook"), QStringLiteral("Unsupported provider")},
        {"microsoft", {{"emailVerified", false}}, QStringLiteral("Microsoft Outlook"), QStringLiteral("Needs attention")},
        {"custom", {{"emailVerified", true}}, QStringLiteral("Custom IMAP / SMTP"), std::nullopt},
        {"NetEase163", json::object(), QStringLiteral("NetEase 163 Mail"), std::nullopt},
        {"YahooMail", json::object(), QStringLiteral("YahooMail"), QStringLiteral("Unsupported provider")},
    };
    for (const Case& c : cases) {
      QCOMPARE(mailProviderDisplayName(QString::fromLatin1(c.provider)), c.name);
      const auto badge = providerBadge(mailAccount("A", c.provider, c.overrides));
      // Reduces the badge to its title before comparing, so "no badge" and "wrong badge" are both
      // covered by one check.
      QCOMPARE(badge ? std::optional<QString>(badge->titleKey) : std::nullopt, c.badge);
    }
    // The table compares titles only, so tone and symbol are checked here: the unverified account
    // gets the milder warning tone, the unsupported one danger.
    const auto warning = providerBadge(mailAccount("A", "microsoft", {{"emailVerified", false}}));
    QCOMPARE(warning->tone, AccountBadgeTone::warning);
    QCOMPARE(warning->symbol, std::optional<QString>(QStringLiteral("exclamationmark.triangle.fill")));
    QCOMPARE(providerBadge(mailAccount("A", "microsoft"))->tone, AccountBadgeTone::danger);
  }

  Q_SLOT void cleanupCards() {
    // Wraps the status in an optional because cleanupCard also accepts "no status", the case
    // tested first below.
    auto status = [](bool available, std::int64_t pending, std::int64_t failed) {
      wire::AccountCleanupStatus s;
      s.available = available;
      s.pendingTaskCount = pending;
      s.failedTaskCount = failed;
      return std::optional<wire::AccountCleanupStatus>(s);
    };
    QVERIFY(!cleanupCard(std::nullopt));
    // Pending tasks decide whether there is a card. With 0 pending and 2 failed there is nothing
    // left to finish, so none appears.
    QVERIFY(!cleanupCard(status(true, 0, 2)));
    // An unavailable ledger produces a card even with both counts at zero, but without a retry
    // button.
    const auto unavailable = cleanupCard(status(false, 0, 0));
    QCOMPARE(unavailable->title, QStringLiteral("Account Cleanup Recovery Unavailable"));
    QVERIFY(!unavailable->hasRetry);
    QVERIFY(unavailable->message.startsWith(QStringLiteral("Your mail accounts remain usable")));
    const auto pending = cleanupCard(status(true, 3, 0));
    QCOMPARE(pending->title, QStringLiteral("Finishing Removed Account Cleanup"));
    QCOMPARE(pending->message, QStringLiteral("3 removed account cleanup tasks remain. Pimo retries safely without "
                                              "restoring or merging those accounts."));
    QVERIFY(pending->hasRetry);
    QVERIFY(!pending->showsFailedNote);
    // The failed note needs a pending task as well as a failure: 1 and 1 show it, 3 and 0 above do
    // not.
    QVERIFY(cleanupCard(status(true, 1, 1))->showsFailedNote);
  }

  Q_SLOT void recoveryLines() {
    using namespace legacy_account_recovery;
    // Idle yields no line at all, so the pane has nothing to reserve space for before a recovery
    // starts.
    QVERIFY(!legacyRecoveryStatus(Idle{}));
    QVERIFY(legacyRecoveryStatus(Recovering{}) ==
             (AccountRecoveryLine{QStringLiteral("Recovering previous account records…"), false}));
    // The first number becomes "Recovered 2 accounts" and the second becomes "1 existing account
    // was", in the singular. The boolean at the end marks an error and is false here.
    QVERIFY(legacyRecoveryStatus(Finished{{2, 1, 2}}) ==
             (AccountRecoveryLine{QStringLiteral("Recovered 2 accounts. Reconnect credentials when prompted; 1 "
                                                 "existing account was left unchanged."),
                                  false}));
    // With nothing recovered the 3 existing accounts are not mentioned; the line says only that
    // none were missing.
    QVERIFY(legacyRecoveryStatus(Finished{{0, 3, 0}}) ==
             (AccountRecoveryLine{QStringLiteral("No missing accounts were found in that Pimo data folder."), false}));
    // The failure text passes through unchanged, markup included, and the error flag is set.
    // Keeping it from being rendered is the label's job, checked on the pane below.
    QVERIFY(legacyRecoveryStatus(Failed{QStringLiteral("<b>no</b> store")}) ==
             (AccountRecoveryLine{QStringLiteral("<b>no</b> store"), true}));

    // On the pane: a finished recovery with a check mark, a failure in red,
    // selectable and plain.
    Rig rig(*defaults_);
    // healthRows is empty here, so this queues a single reply, enough for the load that showing
    // the pane starts.
    rig.queueReload();
    AccountsSettingsView pane(rig.services(), nullptr);
    pane.show();
    drainEvents();
    rig.recovery = LegacyAccountRecoveryState{Finished{{0, 0, 0}}};
    drainEvents();
    QWidget* line = shown(&pane, QStringLiteral("settings.accounts.recoveryStatus"));
    QVERIFY(line);
    QCOMPARE(line->findChild<SymbolGlyph*>()->symbol(), QStringLiteral("checkmark.circle"));
    rig.recovery = LegacyAccountRecoveryState{Failed{QStringLiteral("<b>no</b> store")}};
    drainEvents();
    // Looked up again after the state change, so the check does not depend on the pane keeping the
    // same line widget between states.
    line = shown(&pane, QStringLiteral("settings.accounts.recoveryStatus"));
    QCOMPARE(line->findChild<SymbolGlyph*>()->symbol(), QStringLiteral("exclamationmark.triangle"));
    auto* text = line->findChild<QLabel*>(QStringLiteral("text"));
    QCOMPARE(text->text(), QStringLiteral("<b>no</b> store"));
    // Plain text makes the tags in the message appear literally. With automatic format detection
    // the label could treat "<b>" as markup and drop it from view.
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // While a recovery runs the button waits.
    auto* recover = pane.findChild<QAbstractButton*>(QStringLiteral("settings.accounts.recoverLegacy"));
    // The state is still Failed at this point, so this also shows that a failed recovery can be
    // started again.
    QVERIFY(recover->isEnabled());
    rig.recovery = LegacyAccountRecoveryState{Recovering{}};
    drainEvents();
    QVERIFY(!recover->isEnabled());
  }

  Q_SLOT void duplicateRecordValues() {
    // The key is provider and identity joined by a bar, both in lower case, so the same conflict
    // reported with other capitals keeps the same selection.
    QCOMPARE(conflictSelectionIdentity(decoded<wire::DuplicateAccountConflict>(
                 {{"provider", "GMAIL"}, {"identity", "Ann@Example.COM"}, {"activeAccountId", "A"},
                  {"accounts", json::array()}})),
             QStringLiteral("gmail|ann@example.com"));
    // No health row is known for the record, so the measured values show a dash instead of a zero
    // that could pass for a real count. An OAuth account without health is reported as needing
    // authorization, and "OAuth2" is recognised despite its capitals.
    const auto none = duplicateRecordDetails(mailAccount("A", "gmail", {{"authType", "OAuth2"}}), std::nullopt);
    QCOMPARE(none.lastSync, QStringLiteral("—"));
    QCOMPARE(none.messages, QStringLiteral("—"));
    QCOMPARE(none.localStorage, QStringLiteral("—"));
    QCOMPARE(none.credentials, QStringLiteral("Needs authorization"));
    // The fixture's default record is not an OAuth one, so its credentials line does not depend on
    // health.
    QCOMPARE(duplicateRecordDetails(mailAccount("A"), std::nullopt).credentials,
             QStringLiteral("Stored separately in the keyring"));
    // An error status replaces the sync time, but the other values are still filled in: the token
    // is reported as present and 12345 messages are grouped as "12,345".
    const auto failed = duplicateRecordDetails(
        mailAccount("A", "gmail", {{"authType", "oauth2"}}),
        health({{"refreshTokenPresent", true}, {"state", {{"lastSyncStatus", "error"}, {"inboxTotal", 12345}}}}));
    QCOMPARE(failed.lastSync, QStringLiteral("Needs attention"));
    QCOMPARE(failed.credentials, QStringLiteral("Available in the keyring"));
    QCOMPARE(failed.messages, QStringLiteral("12,345"));
    // A status of "ok" alone is not enough; with no completion time in the state there is no
    // moment to show.
    QCOMPARE(duplicateRecordDetails(mailAccount("A"), health({{"state", {{"lastSyncStatus", "ok"}}}})).lastSync,
             QStringLiteral("Not synced yet"));
    // The removal names the address, not the display name.
    const QString message = duplicateRemovalMessage(mailAccount("A", "custom", {{"displayName", "Ann Work"}}));
    // The semicolon is part of the expected text, so it pins the end of the address and a longer
    // one starting the same way would not match.
    QVERIFY(message.contains(QStringLiteral("for A@pimo.test;")));
    QVERIFY(!message.contains(QStringLiteral("Ann Work")));
  }

  // The rows: one list item per account with its name, address and health
  // line, "settings.account.<id>"; Return opens the sheet, which closes
  // when its account leaves the list.
  Q_SLOT void rowsAndTheAccountSheet() {
    Rig rig(*defaults_);
    // Health covers A and B only. C is listed as an account below without a health row, which is
    // the case the third row checks.
    rig.healthRows = json::array({healthRow("A", {{"mailboxSyncFailureCount", 3}}), healthRow("B")});
    rig.queueReload();
    rig.model->setAccounts(pimo::test::mailbox::accountsOf(
        {accountRecord("A", "custom", {{"displayName", "<b>Ann</b>"}}), accountRecord("B", "microsoft"),
         accountRecord("C")}));
    AccountsSettingsView pane(rig.services(), nullptr);
    pane.resize(760, 900);
    pane.show();
    // Showing the pane starts the reload. Reading rows before it has loaded would find them
    // without health lines.
    QVERIFY(waitUntil([&] { return rig.settings->loadState() == AccountSettingsLoadState::loaded(); }));
    drainEvents();
    QAbstractItemModel* rows = pane.accountList()->model();
    QCOMPARE(rows->rowCount(), 3);
    // No health row: no health line, never one of zeros.
    QVERIFY(!rows->index(2, 0).data(AccountRowListModel::HealthTextRole).isValid());
    QCOMPARE(rows->index(0, 0).data(AccountRowListModel::IdentifierRole).toString(),
             QStringLiteral("settings.account.A"));
    // The display name is kept literally, tags and all, and is followed by the address. Row B
    // below reads its address once, with no name in front.
    QCOMPARE(rows->index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("<b>Ann</b>, A@pimo.test"));
    QCOMPARE(rows->index(0, 0).data(AccountRowListModel::HealthTextRole).toString(),
             QStringLiteral("3 mailbox folders are not up to date"));
    QCOMPARE(rows->index(1, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("B@pimo.test"));
    QCOMPARE(rows->index(1, 0).data(AccountRowListModel::HealthTextRole).toString(), QStringLiteral("Not synced yet"));
    QVERIFY(!shown(&pane, QStringLiteral("settings.accountCleanup")));
    QVERIFY(!shown(&pane, QStringLiteral("settings.duplicateAccounts")));
    // Writes a picture for inspection only when the environment variable names a directory; the
    // checks do not depend on it.
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(pane, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-accounts-pane.png")));

    // The arrow keys move, Return opens.
    pane.accountList()->setFocus();
    // Starts on row 0, so a single Down lands on row 1, which is account B. Opening A instead
    // would mean the key had not moved the selection.
    pane.accountList()->setCurrentIndex(rows->index(0, 0));
    QTest::keyClick(pane.accountList(), Qt::Key_Down);
    QTest::keyClick(pane.accountList(), Qt::Key_Return);
    drainEvents();
    QCOMPARE(pane.selectedAccount(), std::optional<QString>(QStringLiteral("B")));
    QVERIFY(pane.accountSheet() && pane.accountSheet()->isVisible());
    // The header: the address, then the provider's name.
    const QStringList header = shownTexts(pane.accountSheet());
    // indexOf returns -1 for a missing string, and -1 would count as "before" the provider name,
    // so the address is first checked to be present. A missing provider name fails the second
    // half, since no index is below -1.
    QVERIFY(header.indexOf(QStringLiteral("B@pimo.test")) >= 0 &&
            header.indexOf(QStringLiteral("B@pimo.test")) < header.indexOf(QStringLiteral("Microsoft Outlook")));

    // The account leaves the list: the sheet closes, the pane stays usable.
    rig.model->setAccounts(pimo::test::mailbox::accountsOf({accountRecord("A")}));
    drainEvents();
    QVERIFY(!pane.accountSheet());
    // The selection has to be cleared along with the sheet; the next lines open another row to
    // show that nothing stale blocks it.
    QVERIFY(!pane.selectedAccount());
    pane.accountList()->openRow(0);
    drainEvents();
    QCOMPARE(pane.selectedAccount(), std::optional<QString>(QStringLiteral("A")));
  }

  // The accounts arrive after the pane was built, the health after them: the
  // rows follow both, whichever comes first.
  Q_SLOT void rowsFollowHealthThatComesAfterTheAccounts() {
    Rig rig(*defaults_);
    // The load completes with no health rows, so the later health can come only from the direct
    // setAccounts call on the settings model.
    rig.queueReload();
    AccountsSettingsView pane(rig.services(), nullptr);
    pane.show();
    QVERIFY(waitUntil([&] { return rig.settings->loadState() == AccountSettingsLoadState::loaded(); }));
    drainEvents();
    QAbstractItemModel* rows = pane.accountList()->model();
    QCOMPARE(rows->rowCount(), 0);
    rig.model->setAccounts(pimo::test::mailbox::accountsOf({accountRecord("A"), accountRecord("B")}));
    drainEvents();
    QCOMPARE(rows->rowCount(), 2);
    // The accounts are there but no health has come for them, so the role gives no value rather
    // than "Not synced yet".
    QVERIFY(!rows->index(0, 0).data(AccountRowListModel::HealthTextRole).isValid());
    // Health for every row changes them all in one notice (one repaint).
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    // Sets the health rows directly on the model, bypassing the transport, so both change in one
    // step and the number of notices can be counted. The spy is created just before, after the
    // rows were inserted, so earlier notices are not included.
    rig.settings->setAccounts({health({{"mailboxSyncFailureCount", 2}}), decoded<wire::AccountHealth>(healthRow("B"))});
    drainEvents();
    QCOMPARE(changed.size(), 1);
    // The first two signal arguments are the top-left and bottom-right index, so 0 and 1 mean the
    // single notice spans both rows.
    QCOMPARE(changed[0][0].toModelIndex().row(), 0);
    QCOMPARE(changed[0][1].toModelIndex().row(), 1);
    QCOMPARE(rows->index(0, 0).data(AccountRowListModel::HealthTextRole).toString(),
             QStringLiteral("2 mailbox folders are not up to date"));
    QCOMPARE(rows->index(1, 0).data(AccountRowListModel::HealthTextRole).toString(), QStringLiteral("Not synced yet"));
    // Only the end is compared: the health line follows a separator after whatever else the
    // description holds.
    QVERIFY(rows->index(0, 0).data(Qt::AccessibleDescriptionRole).toString().endsWith(
        QStringLiteral(" · 2 mailbox folders are not up to date")));
  }

  // A pane shown while the core still starts (Settings opened at launch) has
  // neither model: it loads once they come, and its rows get their health.
  Q_SLOT void aPaneShownBeforeTheModelsLoadsWhenTheyCome() {
    Rig rig(*defaults_);
    rig.healthRows = json::array({healthRow("A", {{"mailboxSyncFailureCount", 2}})});
    // Queued before the models exist. The reply simply waits until the pane makes its first
    // request.
    rig.queueReload();
    // Properties, not plain pointers, so that a binding reading them through the services is told
    // when the models arrive.
    QProperty<MailboxModel*> mailbox(nullptr);
    QProperty<AccountSettingsModel*> settings(nullptr);
    AccountsSettingsServices services = rig.services();
    services.mailbox = [&mailbox] { return mailbox.value(); };
    services.accountSettings = [&settings] { return settings.value(); };
    AccountsSettingsView pane(services, nullptr);
    pane.show();
    drainEvents();
    QCOMPARE(rig.count("account.health"), std::size_t(0));
    // The mailbox model gets its account before it is published, so the pane sees a filled list
    // from the start.
    rig.model->setAccounts(pimo::test::mailbox::accountsOf({accountRecord("A")}));
    mailbox = rig.model.get();
    settings = rig.settings.get();
    QVERIFY(waitUntil([&] { return rig.settings->loadState() == AccountSettingsLoadState::loaded(); }));
    drainEvents();
    // The two models are published by two separate assignments, yet they must lead to one load.
    QCOMPARE(rig.count("account.health"), std::size_t(1));
    QAbstractItemModel* rows = pane.accountList()->model();
    QCOMPARE(rows->rowCount(), 1);
    QCOMPARE(rows->index(0, 0).data(AccountRowListModel::HealthTextRole).toString(),
             QStringLiteral("2 mailbox folders are not up to date"));
    // Shown again later, it loads again; never twice for one showing.
    rig.queueReload();
    pane.hide();
    pane.show();
    QVERIFY(waitUntil([&] { return rig.count("account.health") == 2; }));
    // Gives a second, unwanted request time to be sent. Checking right after the count reached 2
    // would pass even if a third were on its way.
    pimo::test::mailbox::settle();
    QCOMPARE(rig.count("account.health"), std::size_t(2));
  }

  // A destination opens its account's sheet after the reload; an id that is
  // not listed opens nothing; a new destination for the same account opens
  // it again; a cancelled load opens nothing.
  Q_SLOT void destinations() {
    Rig rig(*defaults_);
    rig.healthRows = json::array({healthRow("A")});
    rig.model->setAccounts(pimo::test::mailbox::accountsOf({accountRecord("A")}));
    SettingsNavigationModel navigation;
    // Navigated before the pane exists, so the pane has to pick up a destination already waiting
    // in the navigation model. "Z" is not among the accounts.
    navigation.navigate(SettingsDestination::make(SettingsPane::accounts, QStringLiteral("accounts"), QStringLiteral("Z")));
    rig.queueReload();
    AccountsSettingsView pane(rig.services(), &navigation);
    pane.show();
    // Waits for the load task itself, since the sheet opens after the reload; that no sheet is
    // there means something only once the task has ended.
    QVERIFY(waitUntil([&] { return pane.loadTask().isFinished(); }));
    drainEvents();
    QVERIFY(!pane.accountSheet());

    // Navigating starts a reload by itself, so its replies have to be queued first.
    rig.queueReload();
    navigation.navigate(SettingsDestination::make(SettingsPane::accounts, QStringLiteral("authentication"),
                                                  QStringLiteral("A")));
    QVERIFY(waitUntil([&] { return pane.accountSheet() != nullptr; }));
    pane.accountSheet()->reject();
    drainEvents();
    QVERIFY(!pane.accountSheet());
    rig.queueReload();
    // Carries the same pane and account as the previous destination. Comparing only those values
    // would treat it as already handled and leave the sheet closed.
    navigation.navigate(SettingsDestination::make(SettingsPane::accounts, QStringLiteral("authentication"),
                                                  QStringLiteral("A")));
    QVERIFY(waitUntil([&] { return pane.accountSheet() != nullptr; }));
    pane.accountSheet()->reject();
    drainEvents();

    // The reload waits; the pane leaves the screen; nothing opens.
    auto gate = rig.transport->makeGate();
    rig.queueReload(gate);
    navigation.navigate(SettingsDestination::make(SettingsPane::accounts, QStringLiteral("accounts"), QStringLiteral("A")));
    drainEvents();
    // Keeps its own handle to this load, so the wait below follows the cancelled task even if the
    // pane's handle changes when it is hidden.
    const TaskHandle load = pane.loadTask();
    // Hidden before the gate opens, so the health reply arrives only after the pane has left the
    // screen.
    pane.hide();
    gate->open();
    QVERIFY(waitUntil([&] { return load.isFinished(); }));
    drainEvents();
    QVERIFY(!pane.accountSheet());
    // Four reloads in all: one for Z, two for A, and the one that was cancelled after its request
    // had gone out.
    QCOMPARE(rig.count("account.health"), std::size_t(4));
  }

  // The cleanup card on the pane: its retry waits while any account action
  // runs; the duplicate card lists each conflict with its own "Review…".
  Q_SLOT void warningCards() {
    Rig rig(*defaults_);
    rig.healthRows = json::array({healthRow("A")});
    // Changed before queueReload, which copies the status into the reply.
    rig.cleanup["pendingTaskCount"] = 3;
    rig.queueReload();
    rig.model->setAccounts(pimo::test::mailbox::accountsOf({accountRecord("A"), accountRecord("B")}));
    // Two conflicts, each listed under its active account's id, which is why the review buttons
    // end in A and C. C is not among the mailbox accounts, and its conflict is shown all the same.
    rig.model->setDuplicateAccountConflicts({
        decoded<wire::DuplicateAccountConflict>({{"provider", "custom"}, {"identity", "a@pimo.test"},
                                                 {"activeAccountId", "A"},
                                                 {"accounts", json::array({accountRecord("A"), accountRecord("B")})}}),
        decoded<wire::DuplicateAccountConflict>({{"provider", "fastmail"}, {"identity", "c@pimo.test"},
                                                 {"activeAccountId", "C"},
                                                 {"accounts", json::array({accountRecord("C"), accountRecord("D")})}}),
    });
    AccountsSettingsView pane(rig.services(), nullptr);
    pane.show();
    QVERIFY(waitUntil([&] { return rig.settings->loadState() == AccountSettingsLoadState::loaded(); }));
    drainEvents();
    QVERIFY(shown(&pane, QStringLiteral("settings.accountCleanup")));
    QCOMPARE(lineText(&pane, QStringLiteral("settings.accountCleanup.warning")),
             QStringLiteral("Finishing Removed Account Cleanup"));
    // Three tasks are pending but none has failed, so the note about an earlier attempt stays
    // away.
    QVERIFY(!shownTexts(&pane).contains(QStringLiteral("A previous cleanup attempt did not finish.")));
    auto* retry = shown<QPushButton>(&pane, QStringLiteral("settings.accountCleanup.retry"));
    QVERIFY(retry && retry->isEnabled());
    QVERIFY(shown(&pane, QStringLiteral("settings.duplicate.review.A")));
    QVERIFY(shown(&pane, QStringLiteral("settings.duplicate.review.C")));
    // "fastmail" is not a provider with a display name, so it appears as the core wrote it.
    QVERIFY(shownTexts(&pane).contains(QStringLiteral("2 local records · fastmail")));

    // A refresh runs: the retry waits for it.
    auto gate = rig.transport->makeGate();
    // The gate keeps the refresh unanswered, which holds the account busy long enough to see the
    // button disabled. The reload queued next answers the request that follows the refresh.
    rig.reply("mail.refresh", {{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}, gate);
    rig.queueReload();
    (void)rig.settings->refreshAccount(QStringLiteral("A"));
    drainEvents();
    QVERIFY(!shown<QPushButton>(&pane, QStringLiteral("settings.accountCleanup.retry"))->isEnabled());
    gate->open();
    // The busy account is cleared at the end of the action; only then may the retry be offered
    // again.
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    drainEvents();
    QVERIFY(shown<QPushButton>(&pane, QStringLiteral("settings.accountCleanup.retry"))->isEnabled());
    QCOMPARE(lineText(&pane, QStringLiteral("settings.accounts.status")),
             QStringLiteral("Mailbox synchronization completed."));

    // An unreadable ledger: the explanation and no button.
    rig.cleanup = {{"available", false}, {"pendingTaskCount", 0}, {"failedTaskCount", 0},
                   {"pendingSteps", json::array()}, {"lastErrorCode", "ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE"}};
    // Queued after cleanup was replaced, so this reload reports the unavailable ledger.
    rig.queueReload();
    (void)rig.settings->reload();
    // The load state has been "loaded" since the start of the test, so the wait is on the cleanup
    // status, which shows that the new reply was taken in.
    QVERIFY(waitUntil([&] { return rig.settings->cleanupStatus() && !rig.settings->cleanupStatus()->available; }));
    drainEvents();
    QCOMPARE(lineText(&pane, QStringLiteral("settings.accountCleanup.warning")),
             QStringLiteral("Account Cleanup Recovery Unavailable"));
    QVERIFY(!shown(&pane, QStringLiteral("settings.accountCleanup.retry")));
  }

  // The review: its cards in the conflict's order; a refused removal keeps
  // it open with the step to take; "Cancel" sends nothing; the two removal
  // buttons send purgeMailData false and true; success closes it.
  Q_SLOT void theReviewSheet() {
    Rig rig(*defaults_);
    rig.healthRows = json::array({healthRow("A"), healthRow("B")});
    // The sheet is created without a pane, so the settings model is loaded here by hand and has
    // its health before the cards are built.
    rig.queueReload();
    (void)pimo::test::mailbox::finish(rig.settings->reload());
    // The active id X matches neither record, so both cards must offer activation and neither may
    // be marked active. B is listed before A so that sorting the cards by id would be noticed.
    const auto conflict = decoded<wire::DuplicateAccountConflict>(
        {{"provider", "gmail"}, {"identity", "ann@gmail.com"}, {"activeAccountId", "X"},
         {"accounts", json::array({accountRecord("B", "gmail", {{"authType", "OAUTH2"}}), accountRecord("A")})}});
    DuplicateAccountConflictView sheet(conflict, rig.settings.get());
    sheet.show();
    drainEvents();
    QStringList order;
    // The cards share one object name and are told apart by their accountID property.
    for (QWidget* card : sheet.findChildren<QWidget*>(QStringLiteral("settings.duplicate.card")))
      if (card->isVisibleTo(&sheet)) order << card->property("accountID").toString();
    QCOMPARE(order, (QStringList{"B", "A"}));
    QCOMPARE(shownTexts(&sheet).count(QStringLiteral("Active")), 0);
    QVERIFY(shown(&sheet, QStringLiteral("settings.duplicate.activate.A")));
    QVERIFY(shown(&sheet, QStringLiteral("settings.duplicate.activate.B")));
    QVERIFY(shownTexts(&sheet).contains(QStringLiteral("ann@gmail.com · 2 local records")));
    QCOMPARE(shown(&sheet, QStringLiteral("settings.duplicate.account.B"))->toolTip(), QStringLiteral("Record ID: B"));

    // Presses Remove on one record, checks that the confirmation names that record's address, then
    // answers it. The answer is found by its caption: if no button carries that text nothing is
    // clicked, the removal selection stays set and the last check fails. Each answer, Cancel
    // included, has to clear the selection.
    auto choose = [&](const QString& record, const QString& answer) {
      shown<QPushButton>(&sheet, QStringLiteral("settings.duplicate.remove.") + record)->click();
      drainEvents();
      QMessageBox* box = sheet.removalConfirmation();
      QVERIFY(box);
      QVERIFY(sheet.removalSelection());
      QCOMPARE(box->text(), QStringLiteral("Remove This Account Record?"));
      QVERIFY(box->informativeText().contains(QStringLiteral("for ") + record + QStringLiteral("@pimo.test;")));
      for (QAbstractButton* button : box->buttons())
        if (button->text() == answer) button->click();
      drainEvents();
      QVERIFY(!sheet.removalSelection());
    };
    choose(QStringLiteral("A"), QStringLiteral("Cancel"));
    QCOMPARE(rig.count("account.remove"), std::size_t(0));

    // No reload is queued with this reply, since the refusal leaves the accounts as they were.
    rig.transport->queueReply("account.remove", ScriptedTransport::errorReply({{"domainCode", "VALIDATION"},
                                                                                {"providerCode", "ACCOUNT_HAS_PENDING_WORK"},
                                                                                {"debugMessage", "pending"}}));
    choose(QStringLiteral("A"), QStringLiteral("Remove but Keep Local Data"));
    QVERIFY(waitUntil([&] { return rig.settings->actionError().has_value(); }));
    drainEvents();
    QVERIFY(sheet.isVisible());
    // Index 0 is the first removal sent, which also confirms that the cancelled one never reached
    // the transport.
    QVERIFY(rig.params("account.remove", 0) == json({{"accountId", "A"}, {"purgeMailData", false}}));
    auto* error = shown<PimoNotice>(&sheet, QStringLiteral("settings.duplicate.error"));
    QVERIFY(error);
    QCOMPARE(error->title(), QStringLiteral("Couldn't Update Account Records"));
    auto* message = error->findChild<QLabel*>(QStringLiteral("message"));
    QCOMPARE(message->text(), kPendingWork);
    QVERIFY(message->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Deleting local data: sent with the purge, and the sheet closes.
    rig.reply("account.remove", {{"accountId", "B"}, {"removed", true}, {"purged", true},
                                 {"purgeSummary", json::object()}, {"keychainCleanupWarnings", json::array()},
                                 {"cleanupPending", false}, {"cleanupAttemptCount", 0},
                                 {"cleanupPendingSteps", json::array()}, {"cleanupRetryScheduled", false},
                                 {"eventHint", "account.removed"}});
    // The successful removal is followed by a reload. healthRows is unchanged, so that reload
    // still lists A and B; the test needs it answered, not accurate.
    rig.queueReload();
    choose(QStringLiteral("B"), QStringLiteral("Remove and Delete Local Data"));
    QVERIFY(waitUntil([&] { return !sheet.isVisible(); }));
    // Index 1, after the refused removal at index 0. The button that deletes local data differs
    // from the other only in this flag.
    QVERIFY(rig.params("account.remove", 1) == json({{"accountId", "B"}, {"purgeMailData", true}}));
    QCOMPARE(rig.settings->statusMessage(), std::optional<QString>(QStringLiteral("Account removed.")));
  }

  // "Use This Record" through the pane: "Review…" opens the review, the
  // activation closes it, and the notice stands under the list.
  Q_SLOT void activatingARecordFromThePane() {
    Rig rig(*defaults_);
    rig.healthRows = json::array({healthRow("A"), healthRow("B")});
    rig.queueReload();
    rig.model->setAccounts(pimo::test::mailbox::accountsOf({accountRecord("A")}));
    // Here the active id is one of the two records, unlike in theReviewSheet, so the cards for A
    // and B differ.
    rig.model->setDuplicateAccountConflicts({decoded<wire::DuplicateAccountConflict>(
        {{"provider", "custom"}, {"identity", "a@pimo.test"}, {"activeAccountId", "A"},
         {"accounts", json::array({accountRecord("A"), accountRecord("B")})}})});
    AccountsSettingsView pane(rig.services(), nullptr);
    pane.show();
    QVERIFY(waitUntil([&] { return rig.settings->loadState() == AccountSettingsLoadState::loaded(); }));
    drainEvents();
    shown<QPushButton>(&pane, QStringLiteral("settings.duplicate.review.A"))->click();
    drainEvents();
    QDialog* review = pane.conflictSheet();
    QVERIFY(review && review->isVisible());
    // The active record is labelled as the one syncing and offers no "Use This Record", but it can
    // still be removed.
    QVERIFY(shownTexts(review).contains(QStringLiteral("Currently Syncing")));
    QVERIFY(!shown(review, QStringLiteral("settings.duplicate.activate.A")));
    QVERIFY(shown(review, QStringLiteral("settings.duplicate.remove.A")));
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(*review, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-duplicate-review.png")));

    // A health refresh while the review shows (every few seconds while an
    // account syncs) updates a card's details in place: the button a person
    // is about to press, and its keyboard focus, stay.
    QPointer<QAbstractButton> use = shown<QAbstractButton>(review, QStringLiteral("settings.duplicate.activate.B"));
    QVERIFY(use);
    use->setFocus();
    // Establishes that the count is not on the sheet yet; without this the later check could pass
    // with no update at all.
    QVERIFY(!shownTexts(review).contains(QStringLiteral("1,234")));
    // Only B's inbox total is given, and 1234 must turn up in its card as "1,234".
    rig.settings->setAccounts({health({}), decoded<wire::AccountHealth>(healthRow("B", {{"state", {{"inboxTotal", 1234}}}}))});
    drainEvents();
    QVERIFY(shownTexts(review).contains(QStringLiteral("1,234")));
    QVERIFY(use);
    // The button found by name now has to be the very same object, and the next line checks that
    // it still holds the focus inside the sheet.
    QCOMPARE(shown<QAbstractButton>(review, QStringLiteral("settings.duplicate.activate.B")), use.data());
    QCOMPARE(review->focusWidget(), use.data());

    // Holding the reply keeps the activation in progress, so the busy indicator and the disabled
    // buttons can be observed.
    auto gate = rig.transport->makeGate();
    rig.reply("account.resolveDuplicate", {{"accountId", "B"}, {"activeAccountId", "B"}, {"changed", true},
                                           {"remainingConflict", true}, {"eventHint", "account.duplicateResolved"}},
              gate);
    rig.queueReload();
    shown<QAbstractButton>(review, QStringLiteral("settings.duplicate.activate.B"))->click();
    drainEvents();
    QVERIFY(shown(review, QStringLiteral("settings.duplicate.busy")));
    // The buttons of the other card are locked too, so a removal of A cannot start while B is
    // being activated.
    QVERIFY(!shown<QAbstractButton>(review, QStringLiteral("settings.duplicate.remove.A"))->isEnabled());
    gate->open();
    // The sheet closes on success even though the reply says remainingConflict is true.
    QVERIFY(waitUntil([&] { return !pane.conflictSheet(); }));
    drainEvents();
    QVERIFY(rig.params("account.resolveDuplicate", 0) == json({{"accountId", "B"}}));
    QCOMPARE(lineText(&pane, QStringLiteral("settings.accounts.status")),
             QStringLiteral("Active account record updated."));
  }

  // Without a mailbox the card prepares; with no account it says so; "Add
  // Account…" waits for the setup model.
  Q_SLOT void preparationAndEmptyStates() {
    bool canAdd = false;
    int adds = 0;
    AccountsSettingsServices services;
    // A plain pointer, like canAdd: changing it tells no one. The pane learns of both through
    // revision.
    MailboxModel* mailbox = nullptr;
    QProperty<int> revision;
    // The comparison holds for both values used, 0 and 1, so it never decides the result. Reading
    // revision.value() is the point: it makes a binding that calls this depend on the property.
    // The lambdas refer to locals declared before the pane, so those outlive it.
    services.mailbox = [&] { return revision.value() >= 0 ? mailbox : nullptr; };
    services.canAddAccount = [&] { return revision.value() >= 0 && canAdd; };
    services.addAccount = [&] { ++adds; };
    AccountsSettingsView pane(std::move(services), nullptr);
    pane.show();
    drainEvents();
    QVERIFY(shownTexts(&pane).contains(QStringLiteral("Preparing your accounts…")));
    // Both buttons are looked up with findChild because they are expected to be there and
    // disabled, not hidden.
    QVERIFY(!pane.findChild<QAbstractButton*>(QStringLiteral("settings.accounts.recoverLegacy"))->isEnabled());
    QVERIFY(!pane.findChild<QAbstractButton*>(QStringLiteral("settings.accounts.add"))->isEnabled());
    QVERIFY(!shown(&pane, QStringLiteral("settings.accountCleanup")));
    // The note about credentials does not wait for the mailbox.
    QVERIFY(shownTexts(&pane).contains(QStringLiteral("Credentials stay in your keyring.")));

    pimo::test::mailbox::Rig rig;
    mailbox = rig.model.get();
    canAdd = true;
    // Must come after the two assignments above: this change is what makes the pane read the
    // callbacks again, and bumping it earlier could let it see the old values.
    revision = 1;
    drainEvents();
    QVERIFY(!shownTexts(&pane).contains(QStringLiteral("Preparing your accounts…")));
    // The rig's mailbox model exists but was given no accounts, so the empty state replaces the
    // preparing line.
    QVERIFY(shown(&pane, QStringLiteral("settings.accounts.empty")));
    auto* add = pane.findChild<QAbstractButton*>(QStringLiteral("settings.accounts.add"));
    QVERIFY(add->isEnabled());
    add->click();
    // Read straight after the click without draining events, so the callback has to run during the
    // click itself.
    QCOMPARE(adds, 1);
    QVERIFY(pane.findChild<QAbstractButton*>(QStringLiteral("settings.accounts.recoverLegacy"))->isEnabled());
  }
};

// The class with Q_OBJECT is defined in this source instead of a header, so its .moc include
// stands at the end, where the full class definition is already known.
PIMO_APP_TEST(AccountsPaneTest)
#include "accounts_pane_test.moc"
