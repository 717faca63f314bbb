// The mailbox model's automatic mark-as-read, notification navigation and
// account health over a scripted transport and a manual clock: the health
// rules, texts and refresh, the sync failures, the receive-failure retry and
// the mutations' reconcile (the detail load and older mail:
// mailbox_detail_test.cpp).
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_detail_fixtures.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace pimo::test::mailbox;
using namespace mailboxdetailtest;

namespace mailboxdetailtest {

// Wraps the given account rows in a complete account.health reply. The cleanup section is constant
// and idle (available, nothing pending or failed), so the tests that use it differ only in their
// rows.
json healthReply(json rows) {
  return {{"accounts", std::move(rows)},
          {"cleanup", {{"available", true}, {"pendingTaskCount", 0}, {"failedTaskCount", 0}, {"pendingSteps", json::array()}}}};
}

}  // namespace mailboxdetailtest

// Qt Test runs the private slots as test functions; a slot whose name ends in _data is not a test
// itself but supplies the rows for the slot it is named after. Tests that need a model build their
// own Rig, so no state passes from one to another. Replies are scripted per method and used in the
// order they were queued, which is why they must be queued before the step that sends the request.
class MailboxStatusTest : public QObject {
  Q_OBJECT

  // --- The automatic mark-as-read -----------------------------------------------------------

  Q_SLOT void autoRead_data() {
    // Column names must match the QFETCH names in autoRead, and each row streams its values in
    // this same order.
    QTest::addColumn<bool>("remoteOk");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("text");
    // An empty text stands for no message at all: autoRead reads the optional message with
    // value_or(QString()).
    QTest::newRow("server updated") << true << 0 << QString();
    // The server update did not succeed, but one change is still pending, so the text can promise
    // a retry. With nothing pending, as in the next row, no retry is coming and the text asks for
    // attention instead.
    QTest::newRow("queued") << false << 1
                            << "Marked as read on this computer. Pimo will retry the server update automatically.";
    QTest::newRow("needs attention") << false << 0
                                     << "Marked as read on this computer, but the server update needs attention.";
  }
  // Loading the detail of an unread thread starts a 600 ms delay on the manual clock, after which
  // mail.markRead goes out. The test stops one millisecond short of it, then steps over the edge.
  Q_SLOT void autoRead() {
    QFETCH(bool, remoteOk);
    QFETCH(int, pending);
    QFETCH(QString, text);
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setSelectedFolder("unread");
    m.setThreads(threadsOf(json::array({summary("A", "t", true)})));
    rig.reply("mail.getThread", threadReply("t", messages(1, 1)));
    finish(m.loadThreadDetail("A", "t"));
    // 599 ms is the last moment at which nothing may be sent; the 1 ms step below completes the
    // 600.
    rig.clock.advance(599ms);
    settle();
    QCOMPARE(rig.count("mail.markRead"), std::size_t(0));
    // Both replies are in place before the clock moves, because reaching 600 ms sends the
    // mark-as-read and then the folder statistics request.
    rig.reply("mail.markRead", mutation(remoteOk, pending));
    rig.reply("mail.listFolderStats", stats("A"));
    rig.clock.advance(1ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.listFolderStats") == 1; }));
    // The request names the inbox as its source folder although the selected folder is "unread".
    QCOMPARE_JSON(rig.params("mail.markRead", 0),
             json::parse(R"({"accountId":"A","threadId":"t","sourceFolder":"inbox"})"));
    // The wait above ends when the statistics request is sent; this one ends when its reply has
    // been stored, so the model has finished with the mark-as-read before the checks below.
    QVERIFY(waitUntil([&] { return !m.folderStatsByAccount().empty(); }));
    // The row turns read in all three cases, including the two where the server update did not
    // succeed: only the message tells them apart.
    QVERIFY(!m.threads()[0].unread);
    QCOMPARE(m.threadActionMessage().value_or(QString()), text);
    // The label list must be present and empty, which is not the same as an absent one
    // (std::nullopt).
    QCOMPARE(m.threadDetail()->labelIds, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  }

  // The pending mark-as-read belongs to the thread in focus. Moving to another thread drops it,
  // both before the request is sent and while its reply is still out.
  Q_SLOT void autoReadOnlyForTheThreadStillFocused() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // The third argument marks a summary unread: t and u are, r is not. The row order matters,
    // since u is checked below as threads()[1].
    m.setThreads(threadsOf(json::array({summary("A", "t", true), summary("A", "u", true), summary("A", "r")})));
    rig.reply("mail.getThread", threadReply("t", messages(1, 1)));
    finish(m.loadThreadDetail("A", "t"));
    rig.clock.advance(300ms);
    rig.reply("mail.getThread", threadReply("r", messages(1, 1)));
    finish(m.loadThreadDetail("A", "r"));  // read already: nothing scheduled
    // 300 + 1000 ms is well past the 600 ms due time of t, so a timer left running for it would
    // have fired by now.
    rig.clock.advance(1000ms);
    settle();
    QCOMPARE(rig.count("mail.markRead"), std::size_t(0));

    // The focus moves while the mark-as-read is out: the row stays unread.
    rig.reply("mail.getThread", threadReply("u", messages(1, 1)));
    finish(m.loadThreadDetail("A", "u"));
    // The gate holds back the reply, not the request. That opens the window in which the focus can
    // move from u to t before the result arrives.
    auto marked = rig.transport->makeGate();
    rig.reply("mail.markRead", mutation(true, 0), marked);
    rig.clock.advance(600ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.markRead") == 1; }));
    // t is unread too and gets a delay of its own, but the clock is not advanced again, so it
    // cannot add a request to the counts.
    rig.reply("mail.getThread", threadReply("t", messages(1, 1)));
    finish(m.loadThreadDetail("A", "t"));
    marked->open();
    settle();
    QVERIFY(m.threads()[1].unread);
    // No statistics request follows either: the late reply is dropped as a whole, not just for the
    // row.
    QCOMPARE(rig.count("mail.listFolderStats"), std::size_t(0));
  }

  // --- Notification navigation --------------------------------------------------------------

  Q_SLOT void notificationNavigation() {
    // The four navigations share one model on purpose: each one starts from what the previous one
    // left, such as the message id m03 that the failed search for m99 must clear.
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setSelectedAccountID(QString("A"));
    // Kept for comparison: the id must stay the same when a navigation is refused and change when
    // one is accepted.
    const QUuid navigation = m.notificationNavigationID();

    // The account "gone" is not among the model's accounts, so the call yields false before any
    // request and leaves selection and navigation id untouched.
    QVERIFY(!finish(m.openNotificationMessage("gone", "t", "m03")));
    QVERIFY(rig.transport->sent().empty());
    QCOMPARE(m.notificationNavigationID(), navigation);
    QVERIFY(!m.selectedThreadID());

    // Two older pages back: m03 is on the third page.
    rig.reply("mail.getThread", threadReply("t", messages(26, 45)));
    rig.reply("mail.getThread", threadReply("t", messages(6, 25)));
    rig.reply("mail.getThread", threadReply("t", messages(1, 5), {{"folder", "inbox"}}));
    QVERIFY(finish(m.openNotificationMessage("A", "t", "m03")));
    // The pages hold 20, 20 and 5 messages. m03 lies in the last one, so three requests are
    // needed, and the detail ends up with all 45 messages rather than just the page with the
    // match.
    QCOMPARE(rig.count("mail.getThread"), std::size_t(3));
    QCOMPARE(m.notificationMessageID(), std::optional<QString>("m03"));
    QVERIFY(m.notificationNavigationID() != navigation);
    QCOMPARE(m.selectedThreadSelectionIDs(), TextSet{mailThreadKey("A", "t")});
    QCOMPARE(messageIDs(m).size(), 45);

    // Never loaded: false without the message id.
    rig.reply("mail.getThread", threadReply("t", messages(2, 3)));
    // The reply holds m02 and m03 only and m99 is on no page, so the search ends without a match.
    QVERIFY(!finish(m.openNotificationMessage("A", "t", "m99")));
    QVERIFY(!m.notificationMessageID());

    // The thread lives in another folder: the list reloads there and keeps
    // the thread open.
    rig.reply("mail.getThread", threadReply("t", messages(1, 2), {{"folder", "archive"}}));
    // The reloaded page lists only x. The selection of t must survive although its row is not in
    // the new list.
    rig.reply("mail.listThreads", page(json::array({summary("A", "x")}), {{"folder", "archive"}}));
    rig.reply("mail.listFolderStats", stats("A"));
    QVERIFY(finish(m.openNotificationMessage("A", "t", "m02")));
    QCOMPARE(m.selectedFolder(), QString("archive"));
    // Index 0 is the first list request of the whole test, so the earlier navigations reloaded no
    // list.
    QVERIFY(rig.params("mail.listThreads", 0)["folder"] == "archive");
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("t"));
    QCOMPARE(m.notificationMessageID(), std::optional<QString>("m02"));
  }

  // --- Account health ------------------------------------------------------------------------

  Q_SLOT void healthRules_data() {
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("attention");
    QTest::addColumn<bool>("canRetry");
    QTest::addColumn<QString>("summary");
    // The overrides travel as JSON text, because QByteArray is a type that a Qt Test column can
    // hold without further registration; healthRules parses them back. The three flags follow the
    // order transient, attention, retry.
    auto row = [](const char* name, json overrides, bool transient, bool attention, bool retry, QString text) {
      QTest::newRow(name) << QByteArray::fromStdString(overrides.dump()) << transient << attention << retry << text;
    };
    // Switched-off sync outranks the stored error: the same "auth:" prefix asks for attention
    // further down, but here it raises nothing.
    row("sync off", {{"profile", {{"syncEnabled", false}}}, {"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: x"}}}},
        false, false, false, "Mail sync paused");
    row("network in capitals", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "NETWORK: x"}}}}, true, false,
        true, "Connection interrupted. Pimo will reconnect automatically.");
    row("rate limited in capitals", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "RATE LIMITED"}}}}, true,
        false, true, "Waiting for the mail server. Recovery is automatic.");
    row("storage", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "db: locked"}}}}, true, false, true,
        "Local mail storage is temporarily unavailable. Pimo will retry automatically.");
    // The credential marker is looked for inside the error and wins over its "network:" prefix,
    // which alone would give the connection text.
    row("credential store", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "network: CREDENTIAL_STORE_UNAVAILABLE"}}}},
        true, false, true, "Waiting for secure credential access. Recovery is automatic.");
    // A sign-in problem does not heal with time, so it needs attention and offers no retry.
    row("auth never transient", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: expired"}}}}, false,
        true, false, "Mail is not fully up to date");
    // The account's own status is "ok", yet two failed folders are enough to need attention and to
    // allow a retry.
    row("folder recovery", {{"mailboxSyncFailureCount", 2}, {"state", {{"lastSyncStatus", "ok"}}}}, false, true, true,
        "Mail is not fully up to date");
    // Pending counters describe work still in progress: by themselves they neither ask for
    // attention nor change the summary.
    row("pending counters only", {{"pendingModifyCount", 3}, {"pendingReceiveFailureCount", 2}}, false, false, false,
        "No completed sync yet");
    // A single failed change needs attention, but syncing again is not offered as the remedy.
    row("failed change", {{"failedModifyCount", 1}}, false, true, false, "Some mail actions or drafts are not synced");
    row("transient draft code", {{"draftSyncError", "GMAIL_DRAFT_RATE_LIMITED"}}, false, false, false,
        "Draft sync will retry automatically. Local drafts are saved.");
    // Draft codes are matched exactly. The lower-case form of the code above is no longer seen as
    // transient, whereas the sync error prefixes ignore case.
    row("draft code in lower case", {{"draftSyncError", "gmail_draft_rate_limited"}}, false, true, false,
        "Some mail actions or drafts are not synced");
    // The summary takes the status literally, so "OK" does not count as a completed sync even with
    // both times set. hasCompletedSync, tested below, does accept it.
    row("ok in capitals", {{"state", {{"lastSyncStatus", "OK"}, {"lastSyncStartedMs", 10}, {"lastSyncCompletedMs", 20}}}},
        false, false, false, "No completed sync yet");
    row("running", {{"state", {{"lastSyncStatus", "rebuilding"}}}}, false, false, false, "Synchronizing mail…");
    row("cancelled", {{"state", {{"lastSyncStatus", "cancelled"}}}}, false, false, false,
        "Sync interrupted. It will continue automatically.");
    row("ok without time", {{"state", {{"lastSyncStatus", "ok"}}}}, false, false, false, "Sync completion time unavailable");
  }
  Q_SLOT void healthRules() {
    QFETCH(QByteArray, overrides);
    QFETCH(bool, transient);
    QFETCH(bool, attention);
    QFETCH(bool, canRetry);
    QFETCH(QString, summary);
    const auto health = decoded<pimo::wire::AccountHealth>(healthRow("A", json::parse(overrides.toStdString())));
    QCOMPARE(hasTransientError(health), transient);
    QCOMPARE(needsAttention(health), attention);
    // The same health row goes through the free functions and through the activity, so the rules
    // and the displayed text are checked against one input.
    MailAccountActivity activity{decoded<pimo::wire::MailAccount>(account("A")), health};
    QCOMPARE(activity.canRetrySync(), canRetry);
    QCOMPARE(activity.syncStatusSummary(), summary);
  }

  Q_SLOT void healthTextsWithTimes() {
    // Early January at 09:00 UTC falls in 2026 in every time zone, so the year check below holds
    // wherever the test runs.
    const auto now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    auto activityWith = [](json overrides) {
      return MailAccountActivity{decoded<pimo::wire::MailAccount>(account("A")),
                                 decoded<pimo::wire::AccountHealth>(healthRow("A", std::move(overrides)))};
    };
    const json transient = {{"lastSyncStatus", "error"}, {"lastSyncError", "network: reset"}};
    json past = transient, later = transient;
    // One second ago and one hour ahead: an attempt already due reads as reconnecting, a future
    // one announces its time.
    past["nextRetryAtMs"] = now.toMSecsSinceEpoch() - 1000;
    later["nextRetryAtMs"] = now.toMSecsSinceEpoch() + 3600000;
    QCOMPARE(activityWith({{"state", past}}).reconnectStatusText(now), std::optional<QString>("Reconnecting this account…"));
    // Only the fixed start of the text is compared, which keeps the test independent of how the
    // time is formatted.
    QVERIFY(activityWith({{"state", later}}).reconnectStatusText(now)->startsWith("Next automatic attempt: "));
    // A retry time alone is not enough: an auth error is not transient, so there is no reconnect
    // text.
    QVERIFY(!activityWith({{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: x"}, {"nextRetryAtMs", 1}}}})
                 .reconnectStatusText(now));
    const MailAccountActivity unknown{decoded<pimo::wire::MailAccount>(account("A")), std::nullopt};
    QVERIFY(!unknown.reconnectStatusText(now));
    QCOMPARE(unknown.syncStatusSummary(), QString("Account status unavailable"));
    const auto done = activityWith({{"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", now.toMSecsSinceEpoch()}}}});
    QVERIFY(done.syncStatusSummary().startsWith("Last successful sync: "));
    QVERIFY(done.syncStatusSummary().contains("2026"));

    // A sync counts as completed for a given moment when it started at or after it and finished no
    // earlier than it started. With a start of 100, the moment 100 passes and 101 fails; a finish
    // at 99 fails even for moment 0.
    pimo::wire::AccountSyncState state;
    state.lastSyncStatus = "OK";
    state.lastSyncStartedMs = 100;
    state.lastSyncCompletedMs = 200;
    QVERIFY(hasCompletedSync(state, 100));
    QVERIFY(!hasCompletedSync(state, 101));
    state.lastSyncCompletedMs = 99;
    QVERIFY(!hasCompletedSync(state, 0));

    // Builds the error text for account A. The names are merged at the top level, beside "state",
    // so they replace the account's labels without touching the error.
    auto errorText = [](const char* error, json names) {
      json overrides = {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", error}}}};
      overrides.update(names);
      return syncErrorText(decoded<pimo::wire::AccountHealth>(healthRow("A", overrides)));
    };
    // The display name is trimmed and comes first; without one the identity is shown, and a blank
    // identity falls back to "Mail account".
    QCOMPARE(errorText("Rate Limited: slow", {{"displayName", " Work "}}),
             QString("Work: The mail server is temporarily limiting requests."));
    QCOMPARE(errorText("parse: x", json::object()), QString("A@pimo.test: One or more messages could not be processed safely."));
    // The specific code after the prefix decides the text, ahead of the general sign-in message
    // for "auth:".
    QCOMPARE(errorText("auth: GMAIL_DOMAIN_POLICY_DENIED", {{"identity", " "}}),
             QString("Mail account: Your Google Workspace administrator blocks Gmail access for Pimo."));
    // The known kind must end where the word ends: "rate limitedness" is not "rate limited" and
    // gets the general text.
    QCOMPARE(errorText("rate limitedness", json::object()),
             QString("A@pimo.test: The mail server could not complete synchronization."));
  }

  Q_SLOT void healthRefresh() {
    // The flag enables the account requests. The last block of this test shows a Rig without it,
    // where a refresh sends nothing and the state stays unknown.
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));

    // An account missing from the reply: unavailable, the rest stored.
    rig.reply("account.health", healthReply(json::array({healthRow("A", {{"state", {{"lastSyncStatus", "running"}}}})})));
    // B is marked as syncing beforehand and has no row in the reply, so nothing contradicts it and
    // it stays. A's row says running and joins it, giving {A, B}.
    m.setActiveSyncAccountIDs({"B"});
    finish(m.refreshAccountHealth());
    QCOMPARE_JSON(rig.params("account.health", 0), json::object());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unavailable);
    QCOMPARE(m.accountHealthByID().size(), std::size_t(1));
    QCOMPARE(m.activeSyncAccountIDs(), (TextSet{"A", "B"}));
    QVERIFY(m.accountActivities()[0].health == std::nullopt);  // not loaded: no health shown
    QVERIFY(m.isSyncingMailboxInScope());

    // Before the health is loaded every stored row counts for the summary.
    auto folders = healthRow("A", {{"mailboxSyncFailureCount", 1}, {"state", {{"lastSyncStatus", "ok"}}}});
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>());  // A's row needs no attention, but counts nothing
    // One folder in the stored row gives the singular wording; the two folders further down give
    // the plural.
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(folders)}});
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("1 mailbox folder needs synchronization recovery."));

    // All accounts: both rows, the running set follows them, recovered
    // failures clear the status line.
    m.setMailSyncFailedAccountIDs({"A"});
    // The failure began at 1000 and the reply below reports a sync of A from 2000 to 3000. It
    // started after the failure and completed, so the failure counts as recovered and all four
    // status fields are reset.
    m.setMailSyncFailureStartedMs({{"A", 1000}});
    m.setMailSyncStatusIsError(true);
    m.setMailSyncStatusMessage(QString("A failed"));
    rig.reply("account.health",
              healthReply(json::array(
                  {healthRow("A", {{"mailboxSyncFailureCount", 2},
                                   {"state", {{"lastSyncStatus", "ok"}, {"lastSyncStartedMs", 2000}, {"lastSyncCompletedMs", 3000}}}}),
                   healthRow("B", {{"mailboxSyncFailureCount", -4}, {"pendingReceiveFailureCount", 1},
                                   {"blockedReceiveFailureCount", 2}, {"state", {{"lastSyncStatus", "ok"}}}})})));
    finish(m.refreshAccountHealth());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::loaded);
    QCOMPARE(m.activeSyncAccountIDs(), TextSet{});
    QVERIFY(m.mailSyncFailedAccountIDs().isEmpty());
    QVERIFY(!m.mailSyncStatusMessage() && !m.mailSyncStatusIsError());
    QVERIFY(m.mailSyncFailureStartedMs().empty());
    // B's count of -4 is taken as zero. Added as it stands, it would turn A's 2 into -2.
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("2 mailbox folders need synchronization recovery."));
    QCOMPARE(m.pendingReceiveFailuresInScope(), 1);
    QCOMPARE(m.blockedReceiveFailuresInScope(), 2);

    // One account: its row is replaced, the other kept.
    m.setSelectedAccountID(QString("B"));
    rig.reply("account.health", healthReply(json::array({healthRow("B", {{"blockedReceiveFailureCount", 3}})})));
    finish(m.refreshAccountHealth());
    // Index 2 is the third health request: with an account selected, the request names it instead
    // of sending an empty object.
    QCOMPARE_JSON(rig.params("account.health", 2), json::parse(R"({"accountId":"B"})"));
    QCOMPARE(m.accountHealthByID().at("B").blockedReceiveFailureCount, 3);
    QCOMPARE(m.accountHealthByID().at("A").mailboxSyncFailureCount, 2);
    // B is the only account in scope now, so A's two failed folders are left out of the summary.
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("3 messages are waiting for safe recovery."));
    m.setSelectedAccountID(std::nullopt);
    // With all accounts in scope again, A's sync error is reported ahead of B's three blocked
    // messages.
    auto errorRow = healthRow("A", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: expired"}}}});
    auto health = m.accountHealthByID();
    health["A"] = decoded<pimo::wire::AccountHealth>(errorRow);
    m.setAccountHealthByID(health);
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("A@pimo.test: Sign in again to resume mail syncing."));

    // An all-accounts reply arriving after one account was selected is dropped.
    auto gate = rig.transport->makeGate();
    rig.reply("account.health", healthReply(json::array()), gate);
    // The request leaves while all accounts are in scope, and the selection changes before the
    // gate opens. The reply then no longer fits the scope: the two rows stay, and the state
    // remains at loading because no fitting reply has arrived.
    auto refresh = m.refreshAccountHealth();
    m.setSelectedAccountID(QString("A"));
    gate->open();
    finish(std::move(refresh));
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::loading);
    QCOMPARE(m.accountHealthByID().size(), std::size_t(2));

    // A failed request: unavailable, rows kept.
    rig.fail("account.health", "down");
    finish(m.refreshAccountHealth());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unavailable);
    QCOMPARE(m.accountHealthByID().size(), std::size_t(2));

    // No account at all: any reply is loaded.
    Rig empty(true);
    empty.reply("account.health", healthReply(json::array()));
    finish(empty.model->refreshAccountHealth());
    QCOMPARE(empty.model->receiveHealthState(), MailboxReceiveHealthState::loaded);
    QVERIFY(!empty.model->syncHealthSummary());
    QVERIFY(!finish(empty.model->retryReceiveFailures()));

    Rig none;
    finish(none.model->refreshAccountHealth());
    QCOMPARE(none.model->receiveHealthState(), MailboxReceiveHealthState::unknown);
    QVERIFY(none.transport->sent().empty());
  }

  // A failure counts as over only when the stored health shows a completed sync that began no
  // earlier than the failing attempt. The stored sync ran from 500 to 600.
  Q_SLOT void stillFailingSync() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(healthRow(
                                     "A", {{"state", {{"lastSyncStatus", "ok"}, {"lastSyncStartedMs", 500},
                                                      {"lastSyncCompletedMs", 600}}}}))}});
    QVERIFY(m.isStillFailingSync("A"));  // no start time: not recovered
    // The limit is inclusive: a failure that started at 500 is recovered by the sync that started
    // at 500, one at 501 is not.
    QVERIFY(!m.isStillFailingSync("A", {{"A", 500}}));
    QVERIFY(m.isStillFailingSync("A", {{"A", 501}}));
    // B has no health row, so nothing can prove its recovery.
    QVERIFY(m.isStillFailingSync("B", {{"B", 0}}));
    // Without an explicit map the model's own start times are used: 400 lies before 500, so A is
    // recovered.
    m.setMailSyncFailureStartedMs({{"A", 400}});
    QVERIFY(!m.isStillFailingSync("A"));
  }

  // A has a pending failure and B a blocked one, and either is enough for a retry; C has neither.
  // The first retry fails for A, which must not keep B from being retried.
  Q_SLOT void receiveFailureRetry() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B"), account("C")}));
    m.setReceiveHealthState(MailboxReceiveHealthState::loaded);
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(healthRow("A", {{"pendingReceiveFailureCount", 1}}))},
                            {"B", decoded<pimo::wire::AccountHealth>(healthRow("B", {{"blockedReceiveFailureCount", 1}}))},
                            {"C", decoded<pimo::wire::AccountHealth>(healthRow("C"))}});
    // Used first, by A. The success queued next then belongs to B.
    rig.fail("mail.retryReceiveFailures", "locked");
    rig.reply("mail.retryReceiveFailures", {{"accountId", "B"}, {"resetCount", 1}, {"pendingCount", 0}, {"blockedCount", 0}});
    rig.reply("mail.refresh", {{"reports", json::array({{{"accountId", "B"}, {"ok", true}}})}});
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "C"}) rig.reply("mail.listFolderStats", stats(id));
    // This closing health reply clears the counters of all three accounts, which is what leaves
    // the second call below with nothing to do.
    rig.reply("account.health", healthReply(json::array({healthRow("A"), healthRow("B"), healthRow("C")})));
    QVERIFY(!finish(m.retryReceiveFailures()));
    // The 1 is A, whose retry request failed. One such account makes the whole result false even
    // though B succeeded.
    QCOMPARE(m.receiveFailureActionMessage(), std::optional<QString>("1 account still needs message recovery."));
    QVERIFY(!m.isRetryingReceiveFailures());
    QVERIFY(rig.params("mail.retryReceiveFailures", 0)["accountId"] == "A");
    // The first refresh names B: an account whose retry request failed is passed over.
    QCOMPARE_JSON(rig.params("mail.refresh", 0), json::parse(R"({"accountId":"B","bootstrap":false,"inboxOnly":false})"));

    // Now nothing is left to retry: false, nothing sent.
    const std::size_t sent = rig.transport->sent().size();
    QVERIFY(!finish(m.retryReceiveFailures()));
    // The total over all methods is compared, so a stray refresh or health request would show up
    // as well.
    QCOMPARE(rig.transport->sent().size(), sent);

    // Every account recovered.
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(healthRow("A", {{"pendingReceiveFailureCount", 1}}))}});
    rig.reply("mail.retryReceiveFailures", {{"accountId", "A"}, {"resetCount", 1}, {"pendingCount", 0}, {"blockedCount", 0}});
    rig.reply("mail.refresh", {{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}});
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "C"}) rig.reply("mail.listFolderStats", stats(id));
    rig.reply("account.health", healthReply(json::array({healthRow("A"), healthRow("B"), healthRow("C")})));
    // True requires every retried account to succeed. Here that is A alone, the stored health
    // having been replaced by its single row.
    QVERIFY(finish(m.retryReceiveFailures()));
    QCOMPARE(m.receiveFailureActionMessage(), std::optional<QString>("Missing messages recovered."));
  }

  Q_SLOT void initialSyncFailures() {
    // Turns the function's two outcomes into one comparable text: the description if it throws,
    // "none" if it returns.
    auto textOf = [](json reply) -> QString {
      try {
        initialSyncFailureError(decoded<pimo::wire::MailRefreshResponse>(reply));
      } catch (const AccountRepositoryError& e) {
        return e.description();
      }
      return "none";
    };
    QCOMPARE(textOf({{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}), QString("none"));
    // The failed report carries no error of its own and the debugErrors list is present but empty,
    // and nothing is thrown.
    QCOMPARE(textOf({{"reports", json::array({{{"accountId", "A"}, {"ok", false}}})}, {"debugErrors", json::array()}}),
             QString("none"));
    QCOMPARE(textOf({{"reports", json::array()}, {"debugErrors", {"a", "b"}}}), QString("a\nb"));
    // This reply has no debugErrors key. Each failed report gives one line: a general sentence
    // naming the account when it has no error, as for A, otherwise its own error, as for B.
    QCOMPARE(textOf({{"reports", json::array({{{"accountId", "A"}, {"ok", false}},
                                              {{"accountId", "B"}, {"ok", false}, {"error", "boom"}}})}}),
             QString("Initial mailbox sync failed for A.\nboom"));
    QCOMPARE(AccountRepositoryError::unavailable().description(),
             QString("Account management is unavailable for this repository."));
    QCOMPARE(AccountRepositoryError::invalidAuthorizationURL("x:y").description(),
             QString("The mail provider returned an invalid authorization URL: x:y"));
    // Both ids carry stray white space and capitals, so the verdict must not depend on exact
    // spelling.
    QVERIFY(isUnsupportedProviderID(" Exchange"));
    QVERIFY(!isUnsupportedProviderID(" ICloud\n"));
  }

  Q_SLOT void reconcileMutations() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // An unknown account is reported through the future, not by the call itself. The test waits
    // for it to finish and takes the result inside the macro, where the exception is expected.
    auto unknown = m.reconcileMutations("B");
    QVERIFY(waitUntil([&] { return unknown.isFinished(); }));
    QVERIFY_THROWS_EXCEPTION(AccountRepositoryError, unknown.takeResult());
    const json counts = {{"accountId", "A"}, {"refreshed", true}, {"confirmed", 2}, {"retryable", 0},
                         {"pendingCount", 1}, {"conflictedCount", 0}, {"failedCount", 0}};
    rig.reply("mail.reconcileMutations", counts);
    rig.reply("account.health", healthReply(json::array({healthRow("A")})));
    const auto reply = finish(m.reconcileMutations("A"));
    QCOMPARE(reply.confirmed, 2);
    // A successful reconcile is followed by exactly one health refresh, whose reply must be queued
    // beforehand.
    QCOMPARE(rig.count("account.health"), std::size_t(1));
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::loaded);

    // Without the flag the call fails even for a known account.
    Rig bare;
    bare.model->setAccounts(accountsOf({account("A")}));
    auto without = bare.model->reconcileMutations("A");
    QVERIFY(waitUntil([&] { return without.isFinished(); }));
    QVERIFY_THROWS_EXCEPTION(AccountRepositoryError, without.takeResult());
  }
};

// The class is declared with Q_OBJECT in a .cpp file, so the generated .moc has to be included at
// the end, after the class definition it refers to.
PIMO_APP_TEST(MailboxStatusTest)
#include "mailbox_status_test.moc"
