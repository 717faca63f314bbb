// The account settings sheet over the settings model on a scripted core:
// its drafts and their one "account.update", the header badge, the tiles,
// the rows of unsynchronized work, the guarded actions and the
// notification switch.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <memory>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/AccountDetailState.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/accessible_labels.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::waitUntil;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::healthRow;
using json = nlohmann::json;
namespace wire = pimo::wire;

namespace accountdetailtest {

// The overrides go in with a shallow update: a top-level key such as "displayName" replaces the
// fixture's value or is added, and an object given as a value would replace the whole object, not
// merge with it. The result then passes through the wire decoder, so a test sees a decoded record
// and not raw JSON.
wire::MailAccount mailAccount(json overrides = json::object()) {
  json record = pimo::test::mailbox::account("A", "custom");
  record.update(overrides);
  return decoded<wire::MailAccount>(record);
}

// Starts from the same healthRow builder that fills the scripted "account.health" replies, so a
// state built directly from this row and a page fed through the model rest on the same defaults.
wire::AccountHealth health(json overrides = json::object()) {
  return decoded<wire::AccountHealth>(healthRow("A", std::move(overrides)));
}

// The test is visibility relative to root, so the result does not depend on root itself being on
// screen, while a label inside a hidden section is left out. Texts come back as set on the label,
// so markup in one would appear as its source.
QStringList shownTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
  return texts;
}

// What a screen reader reads of the same labels: their accessible names.
QStringList spokenTexts(QWidget* root) {
  QStringList texts;
  // Uses the same traversal and filter as shownTexts, which lets a test compare the two lists for
  // equality. A label without an accessibility interface drops out here and makes the lists differ
  // in length, so such a comparison fails.
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root) && !label->text().isEmpty())
      if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label))
        texts << iface->text(QAccessible::Name);
  return texts;
}

// Looks among root's descendants, not at root itself, for a widget of type T with this object
// name. Hidden ones are passed over, so the result is a visible match or null. Tests use null to
// state that something is not on show, and must check for it before using the pointer.
template <class T = QWidget>
T* shown(QWidget* root, const QString& name) {
  for (T* widget : root->findChildren<T*>(name))
    if (widget->isVisibleTo(root)) return widget;
  return nullptr;
}

// The rows as "kind:title[=count]" texts, a readable form for tables.
QStringList rowsOf(const std::vector<SyncProblemRow>& rows) {
  // Keeps the order of the rows, so comparing with a table checks their sequence as well. A count
  // row titled "Drafts Syncing" with count 5 becomes "count:Drafts Syncing=5". A caption gives
  // just its kind, so its wording is not compared. Colours and the selectable flag are left out
  // too; problems() checks some of them on its own.
  QStringList out;
  for (const SyncProblemRow& row : rows) {
    QString text;
    // There is no default branch: a kind added to the enum without a case here yields an empty
    // text, which shows up as a mismatch in the table.
    switch (row.kind) {
      case SyncProblemRow::Kind::count:
        text = QStringLiteral("count:%1=%2").arg(row.title).arg(row.count);
        break;
      case SyncProblemRow::Kind::header:
        text = QStringLiteral("header:") + row.title;
        break;
      case SyncProblemRow::Kind::caption:
        text = QStringLiteral("caption");
        break;
      case SyncProblemRow::Kind::button:
        text = QStringLiteral("button:") + row.title;
        break;
      case SyncProblemRow::Kind::message:
        text = QStringLiteral("message:") + row.title;
        break;
      // This kind carries its text in detail, where the others use title.
      case SyncProblemRow::Kind::technicalDetails:
        text = QStringLiteral("details:") + row.detail;
        break;
    }
    out << text;
  }
  return out;
}


// Each test function, and each row of a data-driven one, runs between init() and cleanup() with
// stores of its own. The usual order in a page test is to set the rig's rows, load the model,
// queue the replies that showing the page will use up, and then show it.
class AccountDetailTest : public QObject {
  Q_OBJECT

  // The settings model over one scripted core, the health row it lists.
  struct Rig : pimo::test::mailbox::ScriptedCalls {
    // Declared before settings and so destroyed after it, because the model is given this clock's
    // address.
    ManualClock clock;
    std::unique_ptr<AccountSettingsModel> settings;
    // The accounts that the next scripted health reply will list. The value is read when
    // queueReload() runs, so a test that wants other rows must assign them before calling load()
    // or queueReload().
    json rows = json::array({healthRow("A")});
    explicit Rig() {
      settings = std::make_unique<AccountSettingsModel>(AccountSettingsDependencies{
          .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(transport)),
          .authenticator = nullptr,
          .gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback"),
          .onAccountsChanged = {},
          .clock = &clock});
    }
    // Queues what one reload of the model uses: a health reply, then one identities reply for each
    // listed account. With the single default row that makes two replies. Tests call it before any
    // action whose success reloads the accounts, such as a save.
    void queueReload() {
      reply("account.health", {{"accounts", rows},
                                {"cleanup", {{"available", true}, {"pendingTaskCount", 0}, {"failedTaskCount", 0},
                                             {"pendingSteps", json::array()}}}});
      for (std::size_t i = 0; i < rows.size(); ++i) reply("account.identities.list", {{"identities", json::array()}});
    }
    // An answer with no candidates, for the discovery that a page starts when shown. It has to be
    // queued before show(), once for each showing that is meant to reach the core.
    void queueDiscovery() {
      reply("account.identities.discover", {{"candidates", json::array()}, {"scannedMessageCount", 0}, {"truncated", false}});
    }
    // Runs the reload to its end before returning, so a page built afterwards finds the health
    // rows already in the model.
    void load() {
      queueReload();
      pimo::test::mailbox::finish(settings->reload());
    }
  };

  QTemporaryDir dir_{QStringLiteral("/tmp/ad-account-detail-XXXXXX")};
  // Counts up in init(), which QtTest also calls for each data row, so the files are d1.conf,
  // d2.conf and so on. A muted list written by one test is therefore not read by the next.
  int fileNumber_ = 0;
  std::unique_ptr<UserDefaults> defaults_;
  // Built over *defaults_, so it must go first. The declaration order gives that on destruction,
  // and cleanup() resets the two in the same order.
  std::unique_ptr<MailAttentionStore> attention_;

  // The page gets plain pointers and owns none of these objects. The stores live until cleanup(),
  // but a navigation object or an opened list passed in must be declared before the page, so that
  // it outlives it. Without a list, openWindow stays unset.
  AccountDetailSettingsView::Services services(DraftsOutboxNavigation* drafts = nullptr,
                                               QStringList* opened = nullptr) {
    AccountDetailSettingsView::Services out;
    out.defaults = defaults_.get();
    out.attention = attention_.get();
    out.draftsOutbox = drafts;
    if (opened) out.openWindow = [opened](QString id) { opened->append(id); };
    return out;
  }

  Q_SLOT void init() {
    // The expected texts depend on this locale: the comma in "1,234", the point in "1.5 MB" and
    // the twelve-hour "3:41 PM". The default is global to the process, so cleanup() sets it again,
    // to the C locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("d%1.conf").arg(++fileNumber_)));
    attention_ = std::make_unique<MailAttentionStore>(*defaults_);
  }
  Q_SLOT void cleanup() {
    // Pending events run first, while the stores they may touch still exist.
    drainEvents();
    attention_.reset();
    defaults_.reset();
    QLocale::setDefault(QLocale::c());
  }

  // The drafts start from the health row, the account record, or the
  // fallbacks; the muted list sets the switch.
  Q_SLOT void initialState_data() {
    QTest::addColumn<json>("account");
    // A null value and an empty object are different cases: null gives the state no health row at
    // all, while an empty object gives it the fixture's row without changes.
    QTest::addColumn<json>("row");  // null: no health row
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("days");
    QTest::addColumn<bool>("sync");
    QTest::addColumn<bool>("inboxes");
    QTest::addColumn<QString>("signature");
    // The override wins over the account record: "Work" is expected although the record says
    // "Record". Window, sync switch and signature come from the same profile.
    QTest::newRow("override") << json{{"displayName", "Record"}}
                              << json{{"profile", {{"displayNameOverride", "Work"}, {"syncWindowDays", 90},
                                                   {"syncEnabled", false}, {"signatureHtml", "<b>Ann</b>"}}}}
                              << false << "Work" << qint64(90) << false << true << "<b>Ann</b>";
    QTest::newRow("no override: the record's name") << json{{"displayName", "Record"}} << json::object() << false
                                                   << "Record" << qint64(30) << true << true << "";
    QTest::newRow("neither: empty") << json::object() << json::object() << false << "" << qint64(30) << true << true
                                    << "";
    // With no health row the drafts take the fallbacks: an empty name, 30 days, and both switches
    // on. Being muted changes the notification switch and none of these.
    QTest::newRow("no health row, muted") << json::object() << json() << true << "" << qint64(30) << true << true << "";
  }
  Q_SLOT void initialState() {
    QFETCH(json, account);
    QFETCH(json, row);
    QFETCH(bool, muted);
    const std::set<QString> mutedIDs = muted ? std::set<QString>{QStringLiteral("A")} : std::set<QString>{};
    AccountDetailState state(mailAccount(account), row.is_null() ? std::nullopt : OptionalAccountHealth(health(row)),
                             mutedIDs);
    QTEST(state.displayNameDraft(), "name");
    QTEST(state.syncWindowDays(), "days");
    QTEST(state.syncEnabled(), "sync");
    QTEST(state.showInAllInboxes(), "inboxes");
    QTEST(state.signatureDraft(), "signature");
    QCOMPARE(state.notificationsEnabled(), !muted);
    // The expected title is derived from the draft, which has already been checked against the
    // table. An empty draft falls back to the account's address, so the header is not left blank.
    QCOMPARE(state.headerTitle(), state.displayNameDraft().isEmpty() ? QStringLiteral("A@pimo.test")
                                                                     : state.displayNameDraft());
    QVERIFY(!state.isConfirmingRemoval() && !state.isAddingIdentity() && !state.isReconnecting());
  }

  // The sheet over a model with a health row: the make-default form without
  // a row, the fields filled, the markup of a signature shown as text.
  Q_SLOT void sheetShowsTheDrafts() {
    Rig rig;
    // The numbers are chosen to show formatting: 1234 must appear grouped as "1,234", and 1500000
    // bytes as "1.5 MB", which counts in steps of 1000 and not 1024.
    rig.rows = json::array({healthRow("A", {{"profile", {{"signatureHtml", "<script>x()</script><b>Ann</b>"}}},
                                            {"state", {{"inboxTotal", 1234}, {"storageBytes", 1500000}}}})});
    rig.load();
    rig.queueDiscovery();
    AccountDetailSettingsView page(mailAccount({{"displayName", "Ann"}}), rig.settings.get(), services());
    page.show();
    drainEvents();
    // Each showing runs the address discovery once; its note fills the slot.
    QVERIFY(waitUntil([&] { return rig.count("account.identities.discover") == 1 && !rig.settings->busyAccountID(); }));
    // The wait ends when the model is no longer busy; this lets the page handle the resulting
    // change before its widgets are searched.
    drainEvents();
    QVERIFY(shown(&page, QStringLiteral("settings.accountDetail.suggestions")));
    QCOMPARE(page.objectName(), QStringLiteral("settings.accountDetail.A"));
    QCOMPARE(page.size(), QSize(700, 680));
    QCOMPARE(page.findChild<QLineEdit*>(QStringLiteral("settings.accountDetail.displayName"))->text(), QStringLiteral("Ann"));
    // Had the field taken the signature as HTML, the tags would be missing from its plain text.
    // Equality with the stored string shows that the markup is neither interpreted nor lost.
    QCOMPARE(page.findChild<QPlainTextEdit*>(QStringLiteral("settings.accountDetail.signature"))->toPlainText(),
             QStringLiteral("<script>x()</script><b>Ann</b>"));
    QVERIFY(shown(&page, QStringLiteral("settings.accountDetail.makeDefault")));
    const QStringList texts = shownTexts(&page);
    for (const char* text : {"Account Profile", "Synchronization", "Notifications", "Signature", "Mailbox Identities",
                             "Authentication & Servers", "Advanced", "Messages", "1,234", "Local Storage", "1.5 MB",
                             "Last Sync", "Not yet", "A@pimo.test", "Choose how much message history stays on this computer."})
      QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
    // Anchors: profile, sync, signature, authentication, advanced.
    QStringList anchors;
    for (auto* anchor : page.findChildren<SettingsAnchor*>()) anchors << anchor->anchorID();
    QCOMPARE(anchors, (QStringList{"profile", "sync", "signature", "authentication", "advanced"}));
    // The picture is for looking at and is drawn when the variable names a directory; no check
    // depends on it.
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(page, Qt::white).save(QDir(artifacts).filePath(QStringLiteral("settings-account-detail.png")));
  }

  // Save sends every draft as typed, empty texts included, and neither
  // colour nor order; success asks to close and leaves the notice; a
  // failure keeps the sheet, the drafts and shows the error; unchanged
  // drafts still send; Return saves unless an action runs.
  Q_SLOT void save() {
    Rig rig;
    // The stored name and signature are not empty, so clearing both drafts is a real change. An
    // update that left out empty texts, or sent the stored ones instead, would fail the comparison
    // of parameters below.
    rig.rows = json::array({healthRow("A", {{"profile", {{"displayNameOverride", "Work"}, {"signatureHtml", "S"}}}})});
    rig.load();
    rig.queueDiscovery();
    AccountDetailSettingsView page(mailAccount(), rig.settings.get(), services());
    page.show();
    // Saving is refused while an account is busy, so the test waits until no account is before it
    // presses Return.
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    int dismissed = 0;
    connect(&page, &AccountDetailSettingsView::dismissRequested, this, [&] { ++dismissed; });
    auto* name = page.findChild<QLineEdit*>(QStringLiteral("settings.accountDetail.displayName"));
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    page.findChild<QPlainTextEdit*>(QStringLiteral("settings.accountDetail.signature"))->clear();
    // The header follows the draft as it is edited: with the name cleared it shows the address at
    // once, before anything is saved.
    QCOMPARE(page.state().headerTitle(), QStringLiteral("A@pimo.test"));

    // A failure: the sheet stays with its drafts and shows the error.
    rig.transport->queueReply("account.update", pimo::test::ScriptedTransport::errorReply(
                                                    {{"code", "ACCOUNT_UPDATE_FAILED"}, {"message", "Disk full"}}));
    QTest::keyClick(name, Qt::Key_Return);
    // Both conditions are needed. The count goes up when the request is sent, while the error is
    // known once the model has dealt with the reply and given up its busy mark.
    QVERIFY(waitUntil([&] { return rig.count("account.update") == 1 && !rig.settings->busyAccountID(); }));
    drainEvents();
    QCOMPARE(dismissed, 0);
    QVERIFY(rig.settings->actionError().has_value());
    QVERIFY(shown(&page, QStringLiteral("settings.accountDetail.error")));
    QVERIFY(shownTexts(&page).contains(QStringLiteral("Account Action Failed")));
    QCOMPARE(name->text(), QString());
    const json sent = rig.params("account.update", 0);
    // The whole object is compared, so an extra key such as a colour fails the test just as a
    // missing one does. The 30 days and the two switches were not touched and are sent all the
    // same.
    const json expected = {{"accountId", "A"},      {"displayNameOverride", ""},  {"syncWindowDays", 30},
                           {"syncEnabled", true}, {"showInAllInboxes", true}, {"signatureHtml", ""}};
    QVERIFY2(sent == expected, sent.dump().c_str());

    // Success: one request, the notice, a request to close.
    rig.reply("account.update", {{"accountId", "A"}, {"profile", json::object()}});
    // A successful save reloads the accounts, so these replies must be in the queue before the
    // save starts. None were queued for the failure above.
    rig.queueReload();
    page.saveChanges();
    QVERIFY(waitUntil([&] { return dismissed == 1; }));
    QCOMPARE(rig.settings->statusMessage(), std::optional<QString>(QStringLiteral("Account settings saved.")));
    QVERIFY(!shown(&page, QStringLiteral("settings.accountDetail.error")));

    // Unchanged drafts still send; while busy, Return and Save send nothing.
    rig.settings->setBusyAccountID(QStringLiteral("B"));
    drainEvents();
    QVERIFY(!page.findChild<QAbstractButton*>(QStringLiteral("settings.accountDetail.save"))->isEnabled());
    QTest::keyClick(name, Qt::Key_Return);
    page.saveChanges();
    pimo::test::mailbox::settle();
    // Still two, the failed request and the successful one: neither Return nor the direct call
    // added a third.
    QCOMPARE(rig.count("account.update"), std::size_t(2));
    rig.settings->clearBusyAccount();
    drainEvents();
    rig.reply("account.update", {{"accountId", "A"}, {"profile", json::object()}});
    rig.queueReload();
    // Nothing was edited since the last save, yet this must send a third request and ask to close
    // a second time.
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(waitUntil([&] { return dismissed == 2; }));
    QCOMPARE(rig.count("account.update"), std::size_t(3));
  }

  // Save reads the drafts when pressed: a name typed while the request is
  // out is not sent and stays in the field.
  Q_SLOT void editsDuringSaveStay() {
    Rig rig;
    rig.load();
    rig.queueDiscovery();
    AccountDetailSettingsView page(mailAccount(), rig.settings.get(), services());
    page.show();
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    // The gate holds the reply back until open(), which keeps the save in flight while the test
    // goes on typing.
    auto gate = rig.transport->makeGate();
    rig.reply("account.update", {{"accountId", "A"}, {"profile", json::object()}}, gate);
    auto* name = page.findChild<QLineEdit*>(QStringLiteral("settings.accountDetail.displayName"));
    QTest::keyClicks(name, "One");
    page.saveChanges();
    QVERIFY(waitUntil([&] { return rig.count("account.update") == 1; }));
    QTest::keyClicks(name, "Two");
    // Queued before the gate opens, because the reload follows as soon as the update's reply
    // arrives.
    rig.queueReload();
    gate->open();
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    QVERIFY2(rig.params("account.update", 0)["displayNameOverride"] == json("One"),
             rig.params("account.update", 0).dump().c_str());
    // Checked after the reload that ends the save, so neither the reply nor the fresh health row
    // has overwritten the field. The request carried "One", the text at the moment of saving.
    QCOMPARE(name->text(), QStringLiteral("OneTwo"));
  }

  // Hiding the page cancels its discovery task; the model's call it waits
  // for runs to its end and leaves no error.
  Q_SLOT void discoveryEndsWithThePage() {
    Rig rig;
    rig.load();
    auto gate = rig.transport->makeGate();
    rig.reply("account.identities.discover",
              {{"candidates", json::array()}, {"scannedMessageCount", 0}, {"truncated", true}}, gate);
    AccountDetailSettingsView page(mailAccount(), rig.settings.get(), services());
    page.show();
    QVERIFY(waitUntil([&] { return rig.count("account.identities.discover") == 1; }));
    // Taken before the page is hidden, so that the wait below follows the task which this showing
    // started.
    const TaskHandle discovery = page.discoveryTask();
    page.hide();
    gate->open();
    // Two things have to end: the page's own task, and the model's call, which still holds the
    // busy mark until its reply has been handled.
    QVERIFY(waitUntil([&] { return discovery.isFinished() && !rig.settings->busyAccountID(); }));
    QCOMPARE(rig.settings->actionError(), std::nullopt);
    // The outcome is kept in the model under the account's ID, although the page that asked for it
    // is hidden.
    QVERIFY(rig.settings->identityDiscoveryMessages().count(QStringLiteral("A")) == 1);
  }

  Q_SLOT void badge_data() {
    QTest::addColumn<json>("row");  // null: no health row
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("tone");
    // The tones travel through the table as int, so the enum needs no registration as a metatype.
    // badge() converts the actual tone in the same way.
    const int neutral = int(AccountDetailBadgeTone::neutral);
    const int warning = int(AccountDetailBadgeTone::warning);
    QTest::newRow("needs attention with a mail sync problem")
        << json{{"mailboxSyncFailureCount", 2}} << "Needs attention" << "exclamationmark.circle.fill" << warning;
    // A failed draft keeps the warning tone and symbol but gets a different title from the mailbox
    // sync failure above.
    QTest::newRow("a failed draft only") << json{{"failedDraftCount", 1}} << "Some Mail Is Not Synced"
                                         << "exclamationmark.circle.fill" << warning;
    // "Up to date" is expected here with sync on, status "ok" and a completion time. The next two
    // rows each take one of these away, sync and then the time, and both fall back to a neutral
    // badge.
    QTest::newRow("up to date") << json{{"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", 1000}}}}
                                << "Up to date" << "checkmark.circle.fill" << int(AccountDetailBadgeTone::success);
    QTest::newRow("sync off: the summary, never up to date")
        << json{{"profile", {{"syncEnabled", false}}}, {"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", 1000}}}}
        << "Mail sync paused" << "arrow.clockwise" << neutral;
    QTest::newRow("ok without a completion time") << json{{"state", {{"lastSyncStatus", "ok"}}}}
                                                  << "Sync completion time unavailable" << "arrow.clockwise" << neutral;
    // A connection reset counts as passing: although the status is "error", the badge stays
    // neutral and speaks of reconnecting instead of asking for attention.
    QTest::newRow("a transient error")
        << json{{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "network: connection reset"}}}}
        << "Reconnecting this account…" << "arrow.clockwise" << neutral;
    QTest::newRow("no health row") << json() << "Account status unavailable" << "arrow.clockwise" << neutral;
  }
  Q_SLOT void badge() {
    QFETCH(json, row);
    const AccountStatusBadge badge =
        accountStatusBadge(mailAccount(), row.is_null() ? std::nullopt : OptionalAccountHealth(health(row)));
    QTEST(badge.title, "title");
    QTEST(badge.symbol, "symbol");
    QTEST(int(badge.tone), "tone");
  }

  Q_SLOT void tiles_data() {
    QTest::addColumn<json>("state");
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("lastSync");
    QTest::newRow("grouped count, never synced") << json{{"inboxTotal", 1234}} << "1,234" << "Not yet";
    QTest::newRow("no completion, error") << json{{"inboxTotal", 0}, {"lastSyncStatus", "error"}} << "0"
                                          << "Needs attention";
    // The status is matched with its exact case: "Error" is not taken for "error", so the tile
    // shows "Not yet" where the row above shows "Needs attention".
    QTest::newRow("no completion, Error (case counts)") << json{{"lastSyncStatus", "Error"}} << "0" << "Not yet";
    // Built in local time from the current date, so the row is always one day old and still reads
    // 15:41 on the local clock. The tile is expected to show the time without naming the day.
    const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(15, 41));
    QTest::newRow("yesterday: the time alone") << json{{"lastSyncCompletedMs", yesterday.toMSecsSinceEpoch()}} << "0"
                                               << "3:41 PM";
  }
  Q_SLOT void tiles() {
    QFETCH(json, state);
    const wire::AccountHealth row = health({{"state", state}});
    QTEST(messageCountText(row), "messages");
    QTEST(lastSyncText(row), "lastSync");
  }

  Q_SLOT void problems_data() {
    QTest::addColumn<json>("row");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("all zero") << json::object() << QStringList{};
    // Messages that are merely pending get a count and nothing to press. The caption and the retry
    // button come with blocked ones, as the next row shows.
    QTest::newRow("pending receive only")
        << json{{"pendingReceiveFailureCount", 2}}
        << QStringList{"header:Message Recovery", "count:Messages Awaiting Recovery=2"};
    QTest::newRow("blocked receive")
        << json{{"blockedReceiveFailureCount", 1}}
        << QStringList{"header:Message Recovery", "count:Messages Requiring Recovery=1", "caption",
                       "button:Retry Message Recovery"};
    // With sync on, a rate limit needs no action, so there is no button to open the drafts. The
    // row after next has the same error with sync off, where the general message and the button
    // return.
    QTest::newRow("rate limited, sync on: retries itself")
        << json{{"draftSyncError", "GMAIL_DRAFT_RATE_LIMITED"}}
        << QStringList{"header:Drafts Not Fully Synced",
                       "message:Draft sync will retry automatically. Local drafts are saved.",
                       "details:GMAIL_DRAFT_RATE_LIMITED"};
    const QString keep = QStringLiteral(
        "message:Your drafts are saved on this computer. Open them to review unsynced or conflicting versions.");
    QTest::newRow("rate limited, sync off")
        << json{{"draftSyncError", "GMAIL_DRAFT_RATE_LIMITED"}, {"profile", {{"syncEnabled", false}}}}
        << QStringList{"header:Drafts Not Fully Synced", keep, "details:GMAIL_DRAFT_RATE_LIMITED",
                       "button:View These Drafts"};
    // The code is compared with its exact case, so the lower-case form is treated as an ordinary
    // draft error even though sync is on.
    QTest::newRow("rate limited in lower case")
        << json{{"draftSyncError", "gmail_draft_rate_limited"}}
        << QStringList{"header:Drafts Not Fully Synced", keep, "details:gmail_draft_rate_limited",
                       "button:View These Drafts"};
    QTest::newRow("a conflicted draft") << json{{"conflictedDraftCount", 1}}
                                        << QStringList{"header:Drafts Not Fully Synced", "count:Drafts Needing Review=1",
                                                       "caption", "button:View These Drafts"};
    // Failed actions alone offer no button; in the next row, pending ones bring a retry and
    // conflicted ones a server check.
    QTest::newRow("failed mail actions only")
        << json{{"failedModifyCount", 3}}
        << QStringList{"header:Mail Actions Not Synced", "count:Mail Actions That Could Not Sync=3", "caption"};
    // Fixes the order of the sections: drafts, then mailbox folders, then mail actions. Five
    // pending drafts give a plain count, with neither the "Drafts Not Fully Synced" header nor its
    // button.
    QTest::newRow("pending and conflicted mail actions, folders")
        << json{{"pendingModifyCount", 1}, {"conflictedModifyCount", 2}, {"mailboxSyncFailureCount", 4},
                {"pendingDraftCount", 5}}
        << QStringList{"count:Drafts Syncing=5", "count:Mailbox Folder Sync Failures=4", "caption",
                       "button:Retry Mailbox Synchronization", "header:Mail Actions Not Synced",
                       "count:Mail Actions Waiting to Sync=1", "button:Retry Mail Actions",
                       "count:Mail Actions Awaiting Server Check=2", "caption", "button:Check Mail Server"};
    // A stored error text is shown even when the last status is "ok", and its markup stays as
    // written.
    QTest::newRow("a stored error text, verbatim")
        << json{{"state", {{"lastSyncStatus", "ok"}, {"lastSyncError", "AUTH failed <b>x</b>"}}}}
        << QStringList{"message:AUTH failed <b>x</b>"};
    QTest::newRow("an empty error text") << json{{"state", {{"lastSyncError", ""}}}} << QStringList{};
  }
  Q_SLOT void problems() {
    QFETCH(json, row);
    const auto rows = syncProblemRows(mailAccount(), health(row), QDateTime::currentDateTimeUtc());
    QTEST(rowsOf(rows), "rows");
    // Colour and selectability are missing from the text form, so they are checked here by title.
    // Table rows without one of these titles pass through the loop unchecked.
    for (const SyncProblemRow& item : rows) {
      if (item.kind == SyncProblemRow::Kind::count && item.title == "Mail Actions That Could Not Sync")
        QCOMPARE(item.color, SyncProblemColor::red);
      if (item.kind == SyncProblemRow::Kind::message && item.title.startsWith("AUTH")) {
        QCOMPARE(item.color, SyncProblemColor::dangerText);
        QVERIFY(item.selectable);
      }
      if (item.kind == SyncProblemRow::Kind::message && item.title.startsWith("Draft sync will"))
        QCOMPARE(item.color, SyncProblemColor::tertiaryText);
    }
  }

  // Two presses of View These Drafts post two requests for the account and
  // open the window each time; the sheet stays.
  Q_SLOT void viewDrafts() {
    Rig rig;
    rig.rows = json::array({healthRow("A", {{"conflictedDraftCount", 1}})});
    rig.load();
    rig.queueDiscovery();
    DraftsOutboxNavigation navigation;
    QStringList opened;
    std::vector<QUuid> ids;
    // Records the ID of the request that is current at each signal, so a press that changed
    // nothing would leave the list too short.
    connect(&navigation, &DraftsOutboxNavigation::requestChanged, this, [&] { ids.push_back(navigation.request()->id); });
    AccountDetailSettingsView page(mailAccount(), rig.settings.get(), services(&navigation, &opened));
    page.show();
    drainEvents();
    auto* button = shown<QAbstractButton>(&page, QStringLiteral("settings.accountDetail.viewDrafts"));
    QVERIFY(button);
    button->click();
    button->click();
    QCOMPARE(opened, (QStringList{"drafts-outbox", "drafts-outbox"}));
    QCOMPARE(ids.size(), std::size_t(2));
    // Both requests name the same account, so the ID is what tells the second press from the
    // first.
    QVERIFY(ids[0] != ids[1]);
    QCOMPARE(navigation.request()->accountID, std::optional<QString>(QStringLiteral("A")));
  }

  // While any account action holds the busy mark, the page's actions send
  // nothing and the retry buttons are disabled; Make Default's success
  // rebuilds the row into the default form and keeps an unsaved name.
  Q_SLOT void guardedActions() {
    Rig rig;
    // Several problems at once, so that the page has both retry buttons: the pending action brings
    // the one for mail actions, the folder failure the one for mailbox sync. The same page makes
    // the problems picture below.
    rig.rows = json::array({healthRow("A", {{"pendingModifyCount", 1},
                                            {"mailboxSyncFailureCount", 1},
                                            {"draftSyncError", "IMAP_DRAFT_APPEND_REJECTED"},
                                            {"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "AUTH failed"}}}})});
    rig.load();
    rig.queueDiscovery();
    AccountDetailSettingsView page(mailAccount(), rig.settings.get(), services());
    page.show();
    QVERIFY(waitUntil([&] { return !rig.settings->busyAccountID(); }));
    drainEvents();
    if (const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS"); !artifacts.isEmpty())
      pimo::test::drawWidget(*page.scrollView()->widget(), Qt::white)
          .save(QDir(artifacts).filePath(QStringLiteral("settings-account-detail-problems.png")));
    rig.settings->setBusyAccountID(QStringLiteral("B"));
    drainEvents();
    // The busy indicator is this account's alone.
    QVERIFY(!shown(&page, QStringLiteral("settings.accountDetail.busy")));
    QVERIFY(!shown<QAbstractButton>(&page, QStringLiteral("settings.accountDetail.retryMutations"))->isEnabled());
    QVERIFY(!shown<QAbstractButton>(&page, QStringLiteral("settings.accountDetail.retryMailboxSync"))->isEnabled());
    // Counts requests of every kind, so the comparison after the calls catches anything sent,
    // whichever action it came from.
    const std::size_t before = rig.transport->sent().size();
    page.hide();
    page.show();  // a discovery while busy sends nothing either
    page.makeDefault();
    // These calls go past the disabled buttons straight to the page's methods: the guard must hold
    // there too, not just in what can be clicked.
    page.perform(SyncProblemAction::retryMailActions);
    page.perform(SyncProblemAction::retryMailboxSync);
    page.perform(SyncProblemAction::retryMessageRecovery);
    page.perform(SyncProblemAction::checkMailServer);
    page.saveChanges();
    pimo::test::mailbox::settle();
    QCOMPARE(rig.transport->sent().size(), before);
    rig.settings->clearBusyAccount();
    drainEvents();

    auto* name = page.findChild<QLineEdit*>(QStringLiteral("settings.accountDetail.displayName"));
    QTest::keyClicks(name, "Unsaved");
    auto gate = rig.transport->makeGate();
    rig.reply("account.setDefault", {{"accountId", "A"}, {"defaultSender", true}}, gate);
    // Changed before queueReload(), which takes the rows as they are at that moment. The reload
    // then reports the account as default, and that is what switches the page to its other form.
    rig.rows = json::array({healthRow("A", {{"profile", {{"isDefaultSender", true}}}})});
    rig.queueReload();
    shown<QAbstractButton>(&page, QStringLiteral("settings.accountDetail.makeDefault"))->click();
    drainEvents();
    // Now the busy account is the page's own, so its indicator shows; the closed gate keeps the
    // action running long enough to see it.
    QVERIFY(shown(&page, QStringLiteral("settings.accountDetail.busy")));
    gate->open();
    QVERIFY(waitUntil([&] { return shown(&page, QStringLiteral("settings.accountDetail.defaultSender")) != nullptr; }));
    QVERIFY(!shown(&page, QStringLiteral("settings.accountDetail.makeDefault")));
    QCOMPARE(name->text(), QStringLiteral("Unsaved"));
    QCOMPARE(rig.settings->statusMessage(), std::optional<QString>(QStringLiteral("Default sending account updated.")));
    QVERIFY(shownTexts(&page).contains(QStringLiteral("New messages use this account unless you choose another sender.")));
  }

  // With the global switch unset the row says so and cannot be turned; on,
  // off then on writes the sorted list without, then with, then without the
  // account; showing the page writes nothing.
  Q_SLOT void notifications() {
    Rig rig;
    rig.load();
    rig.queueDiscovery();
    // Deliberately unsorted: as long as nothing is written, the string must read back in exactly
    // this order, while a rewrite would sort it.
    defaults_->setString(QStringLiteral("mail.notifications.mutedAccountIDs"), QStringLiteral("[\"Z\",\"B\"]"));
    auto page = std::make_unique<AccountDetailSettingsView>(mailAccount(), rig.settings.get(), services());
    page->show();
    drainEvents();
    auto* row = page->findChild<PimoSettingsToggleRow*>(QStringLiteral("settings.accountDetail.notifications"));
    QVERIFY(row);
    QVERIFY(shownTexts(row).contains(QStringLiteral("Turn on New Mail Alerts in General Settings first.")));
    // A screen reader reads the text shown, not the one the row was made with.
    QCOMPARE(spokenTexts(row), shownTexts(row));
    QVERIFY(!row->toggle()->isEnabled());
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    // The switch shows this account's own setting, which is on because "A" is not in the muted
    // list, even though alerts are off globally and the switch is disabled.
    QVERIFY(row->toggle()->isChecked());
    QCOMPARE(defaults_->string(QStringLiteral("mail.notifications.mutedAccountIDs")), QStringLiteral("[\"Z\",\"B\"]"));

    // Set while the page is open: the row must become usable and change its text without being
    // built again.
    defaults_->setBoolean(QStringLiteral("mail.notifications.enabled"), true);
    drainEvents();
    QVERIFY(row->toggle()->isEnabled());
    QVERIFY(shownTexts(row).contains(QStringLiteral("Show a notification when this account receives new mail.")));
    QCOMPARE(spokenTexts(row), shownTexts(row));
    row->toggle()->click();
    // Turning the switch off adds "A" to the muted "Z" and "B" and writes all three in sorted
    // order.
    QCOMPARE(defaults_->string(QStringLiteral("mail.notifications.mutedAccountIDs")), QStringLiteral("[\"A\",\"B\",\"Z\"]"));
    // The old page is destroyed before a new one is made, so the state checked next comes from the
    // stored list and not from the earlier widget.
    page.reset();
    // Reopened: off.
    rig.queueDiscovery();
    page = std::make_unique<AccountDetailSettingsView>(mailAccount(), rig.settings.get(), services());
    page->show();
    drainEvents();
    row = page->findChild<PimoSettingsToggleRow*>(QStringLiteral("settings.accountDetail.notifications"));
    QVERIFY(!row->toggle()->isChecked());
    row->toggle()->click();
    // Turning it on again removes "A" alone. The other accounts stay muted, now sorted and not in
    // their first order.
    QCOMPARE(defaults_->string(QStringLiteral("mail.notifications.mutedAccountIDs")), QStringLiteral("[\"B\",\"Z\"]"));
  }

  // A stored window that is none of the three stays unless an item is picked.
  Q_SLOT void downloadWindow() {
    Rig rig;
    rig.rows = json::array({healthRow("A", {{"profile", {{"syncWindowDays", 14}}}})});
    rig.load();
    rig.queueDiscovery();
    AccountDetailSettingsView page(mailAccount(), rig.settings.get(), services());
    page.show();
    drainEvents();
    // The stored 14 goes into the update request as it is, so saving another field does not round
    // the window to one of the offered choices.
    QCOMPARE(page.state().updateRequest().syncWindowDays, std::optional<std::int64_t>(14));
    auto* picker = page.findChild<QComboBox*>(QStringLiteral("settings.accountDetail.downloadWindow"));
    // No item stands for 14, so none is selected; picking the nearest one would show a window that
    // is not in force.
    QCOMPARE(picker->currentIndex(), -1);
    QCOMPARE(pimo::test::accessibleLabels(picker), QStringList{"Download Mail"});
    // Sends the signal that Qt reserves for a user's choice; the draft must follow it. The third
    // item, at index 2, stores 0 as its number of days.
    Q_EMIT picker->activated(2);
    QCOMPARE(page.state().syncWindowDays(), qint64(0));
  }
};

}  // namespace accountdetailtest

using accountdetailtest::AccountDetailTest;
// Takes the class by its short name, which the using line above brings out of the namespace. The
// moc include that follows is needed because a class with Q_OBJECT is defined in this source file
// and not in a header.
PIMO_APP_TEST(AccountDetailTest)
#include "account_detail_test.moc"
