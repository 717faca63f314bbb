// The mail status decided without a widget: the status symbol's six steps,
// the server check's result texts, and the elements of an account's row in
// the status popover (retry count, action button, busy line, reminder).
#include <QtTest/QTest>

#include "PimoMac/mail/MailStatusSummary.h"
#include "PimoMac/support/Localization.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
namespace wire = pimo::wire;

namespace statussummarytest {

// An account "A…" with this health row (none: no health known).
MailAccountActivity activity(const std::string& id, std::optional<json> health, const std::string& provider = "custom") {
  MailAccountActivity a;
  a.account = decoded<wire::MailAccount>(account(id, provider));
  // Without a health row the optional stays empty, which is a different case from a row whose
  // counts are all zero.
  if (health) a.health = decoded<wire::AccountHealth>(*health);
  return a;
}

// An omitted third argument means a loaded Outbox with no failures. Passing std::nullopt means the
// Outbox was not loaded: it clears the overview flag and the count together, so the two fields
// can't contradict each other.
MailStatusInputs inputs(MailboxReceiveHealthState health, std::vector<MailAccountActivity> activities,
                        std::optional<int> failed = 0) {
  MailStatusInputs in;
  in.health = health;
  in.activities = std::move(activities);
  in.hasOutboxOverview = failed.has_value();
  in.failedOutboxItems = failed;
  return in;
}

// The three counts share one type, so the compiler won't catch swapped arguments: the order is
// pending, conflicted, failed.
wire::MailMutationsResponse checked(std::int64_t pending, std::int64_t conflicted, std::int64_t failed) {
  wire::MailMutationsResponse r;
  r.accountId = "A";
  r.refreshed = true;
  r.pendingCount = pending;
  r.conflictedCount = conflicted;
  r.failedCount = failed;
  return r;
}

// Shared by two rows of symbol_data, and const so that neither can change it for the other; the
// sync-off row works on a copy.
const json networkError = {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "NETWORK: timeout"}}}};

}  // namespace statussummarytest

using namespace statussummarytest;
using Health = MailboxReceiveHealthState;
// Lets the type travel through a QTest data column and QFETCH. The macro has to stand at global
// scope, outside the test's namespace.
Q_DECLARE_METATYPE(MailStatusInputs)
Q_DECLARE_METATYPE(wire::MailMutationsResponse)

class MailStatusSummaryTest : public QObject {
  Q_OBJECT

  Q_SLOT void symbol_data() {
    QTest::addColumn<MailStatusInputs>("in");
    QTest::addColumn<QString>("symbol");
    // The copy keeps the same error and adds only the sync switch, so the two rows using it differ
    // in nothing else and the change from retrying to paused comes from that switch.
    json syncOff = networkError;
    syncOff["profile"] = {{"syncEnabled", false}};
    // Account A alone would give the checkmark, as the "all well" row shows, so the missing health
    // of B decides here.
    QTest::newRow("health known, one account without health")
        << inputs(Health::loaded, {activity("A", healthRow("A")), activity("B", std::nullopt)})
        << "exclamationmark.circle";
    QTest::newRow("health known, a conflicted action needs attention")
        << inputs(Health::loaded, {activity("A", healthRow("A", {{"conflictedModifyCount", 1}}))})
        << "exclamationmark.circle";
    // The trailing 1 is the failed Outbox count. With 0 failed, the same inputs give the question
    // mark in the next row.
    QTest::newRow("a failed outbox item outranks a running health check")
        << inputs(Health::loading, {activity("A", healthRow("A"))}, 1) << "exclamationmark.circle";
    QTest::newRow("health checking, nothing failed")
        << inputs(Health::loading, {activity("A", healthRow("A"))}) << "questionmark.circle";
    QTest::newRow("health unavailable") << inputs(Health::unavailable, {}) << "questionmark.circle";
    // No accounts with a loaded Outbox gives the checkmark in the last row, so here the question
    // mark comes from the missing overview alone.
    QTest::newRow("outbox not loaded") << inputs(Health::loaded, {}, std::nullopt) << "questionmark.circle";
    QTest::newRow("network error in capitals, sync on")
        << inputs(Health::loaded, {activity("A", healthRow("A", networkError))}) << "arrow.clockwise.circle";
    QTest::newRow("the same error with sync off is paused")
        << inputs(Health::loaded, {activity("A", healthRow("A", syncOff))}) << "pause.circle";
    // This row and the next differ only in letter case, which pins the draft code as an exact,
    // case-sensitive match.
    QTest::newRow("a listed draft code retries")
        << inputs(Health::loaded, {activity("A", healthRow("A", {{"draftSyncError", "GMAIL_DRAFT_RATE_LIMITED"}}))})
        << "arrow.clockwise.circle";
    QTest::newRow("its lower-case variant needs attention")
        << inputs(Health::loaded, {activity("A", healthRow("A", {{"draftSyncError", "gmail_draft_rate_limited"}}))})
        << "exclamationmark.circle";
    QTest::newRow("pending items retry, even with sync off")
        << inputs(Health::loaded, {activity("A", healthRow("A", {{"pendingReceiveFailureCount", 1},
                                                                 {"profile", {{"syncEnabled", false}}}}))})
        << "arrow.clockwise.circle";
    // The paused account comes first in the list, so a symbol taken from the first account would
    // fail this row.
    QTest::newRow("a retrying account outranks a paused one")
        << inputs(Health::loaded, {activity("A", healthRow("A", {{"profile", {{"syncEnabled", false}}}})),
                                   activity("B", healthRow("B", {{"pendingModifyCount", 2}}))})
        << "arrow.clockwise.circle";
    QTest::newRow("all well") << inputs(Health::loaded, {activity("A", healthRow("A"))}) << "checkmark.circle";
    QTest::newRow("no accounts") << inputs(Health::loaded, {}) << "checkmark.circle";
  }
  Q_SLOT void symbol() {
    // The name and type must match a column declared in symbol_data, or the fetch fails at run
    // time rather than at compile time.
    QFETCH(MailStatusInputs, in);
    QFETCH(QString, symbol);
    QCOMPARE(mailStatusSymbol(in), symbol);
  }

  Q_SLOT void serverCheck_data() {
    QTest::addColumn<wire::MailMutationsResponse>("response");
    QTest::addColumn<QString>("text");
    // Holds the %lld placeholder that format fills, so the expected text is built from the same
    // source string as the row's count.
    const QString unsynced = tr("Server checked. %lld mail actions are still unsynced. View details for the next step.");
    // Conflicted and failed add up, 2 + 1 = 3, and the 5 pending are left out of the number.
    QTest::newRow("conflicted and failed, whatever is pending")
        << checked(5, 2, 1) << format(unsynced, 3);
    QTest::newRow("only pending") << checked(4, 0, 0) << format(tr("%lld mail actions will retry automatically."), 4);
    QTest::newRow("nothing left") << checked(0, 0, 0) << tr("Mail actions are now synced.");
  }
  Q_SLOT void serverCheck() {
    QFETCH(wire::MailMutationsResponse, response);
    QFETCH(QString, text);
    QCOMPARE(serverCheckResultText(response), text);
  }

  // The row's optional elements, each under its rule.
  Q_SLOT void accountRow() {
    // A fixed UTC time keeps the rows independent of when and where the test runs.
    const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    const MailAccountActivity pending =
        activity("A", healthRow("A", {{"pendingModifyCount", 2}, {"pendingDraftCount", 0},
                                      {"pendingReceiveFailureCount", 1}}));
    MailStatusAccountRow row = mailStatusAccountRow(pending, {}, now);
    // The count sums three kinds of waiting items: 2 modifies + 0 drafts + 1 receive failure = 3.
    QCOMPARE(row.retryText, std::optional(format(tr("%lld mail items waiting for retry"), 3)));
    // Items that merely wait for a retry offer no button and don't turn the summary into a
    // warning.
    QVERIFY(!row.actionTitle);
    QVERIFY(!row.summaryIsWarning);
    QVERIFY(!row.actionsDisabled && !row.showsBusy && !row.showsAttentionReminder);

    // A failed sync can be retried; another account's running action
    // disables it, its own shows the busy line.
    const MailAccountActivity failed =
        activity("A", healthRow("A", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "imap: gone"}}}}));
    // One state object serves both of the next checks, first with the action running on B, then on
    // A.
    MailStatusColumnState state;
    state.statusActionAccountID = QStringLiteral("B");
    row = mailStatusAccountRow(failed, state, now);
    QCOMPARE(row.actionTitle, std::optional(tr("Retry Sync")));
    QVERIFY(row.actionsDisabled && !row.showsBusy);
    QVERIFY(row.summaryIsWarning);
    state.statusActionAccountID = QStringLiteral("A");
    state.statusAttentionAccountID = QStringLiteral("A");
    state.serverCheckAccountID = QStringLiteral("A");
    // The message appears on this row with serverCheckAccountID naming the same account.
    state.serverCheckMessage = QStringLiteral("Mail actions are now synced.");
    row = mailStatusAccountRow(failed, state, now);
    QVERIFY(row.showsBusy && row.showsAttentionReminder);
    QCOMPARE(row.serverCheckText, state.serverCheckMessage);
    // An authentication error is not retried here; no health, no retry count.
    row = mailStatusAccountRow(
        activity("A", healthRow("A", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: denied"}}}})),
        {}, now);
    // Both failures have the status "error"; only the start of the error text, "auth:" against
    // "imap:", takes the button away.
    QVERIFY(!row.actionTitle);
    row = mailStatusAccountRow(activity("A", std::nullopt), {}, now);
    QVERIFY(!row.retryText && !row.actionTitle && row.summaryIsWarning);

    // After an account action: a failure or a missing health still needs
    // attention, a gone account does not.
    QVERIFY(stillNeedsAttention(false, QStringLiteral("A"), {pending}));
    // A successful action with known health is enough, even though this account still has 3 items
    // waiting.
    QVERIFY(!stillNeedsAttention(true, QStringLiteral("A"), {pending}));
    QVERIFY(stillNeedsAttention(true, QStringLiteral("A"), {activity("A", std::nullopt)}));
    QVERIFY(!stillNeedsAttention(true, QStringLiteral("Z"), {pending}));

    QCOMPARE(mailStatusOutboxLine(std::nullopt, 0), (MailStatusOutboxLine{tr("Outbox status unavailable"), true}));
    // A known count of zero is not a warning, unlike the unknown count above.
    QCOMPARE(mailStatusOutboxLine(0, 0),
             (MailStatusOutboxLine{format(tr("%lld queued to send · %lld need review"), 0, 0), false}));
    // Only the warning flag is compared here; the text's form is covered by the line before.
    QCOMPARE(mailStatusOutboxLine(2, 1).isWarning, true);
  }
};

PIMO_APP_TEST(MailStatusSummaryTest)
#include "mail_status_summary_test.moc"
