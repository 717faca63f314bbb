// The mail status popover offscreen over a scripted mailbox and composer
// centre and the manual clock: each opening refreshes once; the status and
// Outbox lines; "Retry Sync" holds every account button until it ends and
// leaves the attention reminder; "Check Mail Server" shows its result under
// the account; "View Details" closes the popover before Settings opens.
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailStatusPopover.h"
#include "list_commands_fixtures.h"

using namespace pimo::test::listcommands;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace popovertest {

const json failedSync = {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "imap: mailbox gone"}}}};

QPushButton* button(MailStatusPopover* popover, const QString& name) { return popover->findChild<QPushButton*>(name); }
QString text(MailStatusPopover* popover, const QString& name) {
  auto* label = popover->findChild<QLabel*>(name);
  return label ? label->text() : QString();
}

bool shows(MailStatusPopover* popover, const QString& wanted) {
  for (QLabel* label : popover->findChildren<QLabel*>())
    if (label->text() == wanted) return true;
  return false;
}

}  // namespace popovertest

using namespace popovertest;

class MailStatusPopoverTest : public QObject {
  Q_OBJECT

  Q_SLOT void openingRefreshesAndShowsTheOutbox() {
    CommandsColumn column;
    ThreadListCommands& commands = column.build();
    MailStatusPopover* popover = commands.statusPopover();
    QCOMPARE(popover->width(), 370);
    QCOMPARE(popover->objectName(), QStringLiteral("mail.statusPopover"));
    auto gate = column.rig.transport->makeGate();
    column.rig.reply("account.health", {{"accounts", json::array({healthRow("A")})},
                                        {"cleanup", {{"available", true}, {"pendingTaskCount", 0},
                                                     {"failedTaskCount", 0}, {"pendingSteps", json::array()}}}},
                     gate);
    column.rig.reply("send.list", {{"items", json::array()}});
    commands.toolbar()->statusButton()->click();
    column.settle();
    QVERIFY(popover->isVisible() && popover->isPresented());
    QCOMPARE(column.rig.count("account.health"), std::size_t(1));
    // While health is asked: the spinner's line, "Check Again" disabled,
    // the Outbox not known yet.
    QVERIFY(shows(popover, "Checking account status…"));
    QVERIFY(!button(popover, "mail.status.checkAgain")->isEnabled());
    QCOMPARE(text(popover, "mail.status.outbox"), QStringLiteral("Outbox status unavailable"));
    gate->open();
    QVERIFY(waitUntil([&] { return column.center.outboxOverview().has_value(); }));
    column.settle();
    QVERIFY(button(popover, "mail.status.checkAgain")->isEnabled());
    QCOMPARE(text(popover, "mail.status.outbox"), QStringLiteral("0 queued to send · 0 need review"));
    QCOMPARE(commands.statusSymbol(), QStringLiteral("checkmark.circle"));
    QVERIFY(!text(popover, "mail.status.coverage").isEmpty());
    // Presenting again while shown asks nothing more; a new opening does.
    commands.presentStatusPopover();
    column.settle();
    QCOMPARE(column.rig.count("account.health"), std::size_t(1));
    popover->dismiss();
    column.replyStatus(json::array({healthRow("A")}));
    commands.presentStatusPopover();
    QVERIFY(waitUntil([&] { return column.rig.count("send.list") == 2; }));
  }

  // One account action at a time over all accounts; an action that does
  // not help leaves the reminder, which a healthy refresh clears.
  Q_SLOT void retrySyncHoldsEveryAccountButton() {
    CommandsColumn column;
    column.rig.model->setAccounts(accountsOf({account("A"), account("B")}));
    bool retryAnswer = true;
    column.retrySync = [&](wire::MailAccount) -> Task<bool> {
      co_await column.rig.clock.sleepFor(1000ms);
      co_return retryAnswer;
    };
    ThreadListCommands& commands = column.build();
    MailStatusPopover* popover = commands.statusPopover();
    const json rows = json::array({healthRow("A", failedSync), healthRow("B", failedSync)});
    column.replyStatus(rows);
    commands.presentStatusPopover();
    QVERIFY(waitUntil([&] { return button(popover, "mail.status.accountAction.B") != nullptr; }));
    column.settle();
    QCOMPARE(button(popover, "mail.status.accountAction.A")->text(), QStringLiteral("Retry Sync"));
    button(popover, "mail.status.accountAction.A")->click();
    column.settle();
    QCOMPARE(popover->columnState().statusActionAccountID, std::optional<QString>("A"));
    for (const char* name : {"mail.status.accountAction.A", "mail.status.accountAction.B", "mail.status.review.A.sync",
                             "mail.status.review.B.sync"})
      QVERIFY2(!button(popover, name)->isEnabled(), name);
    // Another account's action meanwhile returns at once.
    popover->runAccountStatusAction(column.rig.model->accountActivities().at(1));
    column.settle();
    QCOMPARE(column.calls, (std::vector<QString>{"retrySync"}));
    // Still failing after the retry: the reminder under A.
    column.replyStatus(rows);
    column.rig.clock.advance(1000ms);
    QVERIFY(waitUntil([&] { return !popover->columnState().statusActionAccountID.has_value(); }));
    column.settle();
    QVERIFY(button(popover, "mail.status.accountAction.B")->isEnabled());
    QCOMPARE(popover->columnState().statusAttentionAccountID, std::optional<QString>("A"));
    QVERIFY(shows(popover, "This account still needs attention. Review its details in Settings."));
    // Reopened once A is healthy: the reminder goes.
    popover->dismiss();
    column.replyStatus(json::array({healthRow("A"), healthRow("B", failedSync)}));
    commands.presentStatusPopover();
    QVERIFY(waitUntil([&] { return !popover->columnState().statusAttentionAccountID.has_value(); }));
    column.settle();
    QVERIFY(!shows(popover, "This account still needs attention. Review its details in Settings."));
  }

  // "Check Mail Server" and "View Details" of the unsynced mail actions.
  Q_SLOT void serverCheckAndDetails() {
    CommandsColumn column;
    ThreadListCommands& commands = column.build();
    MailStatusPopover* popover = commands.statusPopover();
    column.replyStatus(json::array({healthRow("A", {{"conflictedModifyCount", 2}})}));
    commands.presentStatusPopover();
    QVERIFY(waitUntil([&] { return button(popover, "mail.status.review.A.serverChanges") != nullptr; }));
    QCOMPARE(commands.statusSymbol(), QStringLiteral("exclamationmark.circle"));
    column.rig.reply("mail.reconcileMutations", {{"accountId", "A"}, {"refreshed", true}, {"confirmed", 0},
                                                 {"retryable", 0}, {"pendingCount", 0}, {"conflictedCount", 2},
                                                 {"failedCount", 1}});
    column.replyStatus(json::array({healthRow("A", {{"conflictedModifyCount", 2}})}));
    button(popover, "mail.status.review.A.serverChanges")->click();
    QVERIFY(waitUntil([&] { return popover->columnState().serverCheckMessage.has_value(); }));
    column.settle();
    QCOMPARE(text(popover, "mail.status.serverCheckResult.A"),
             QStringLiteral("Server checked. 3 mail actions are still unsynced. View details for the next step."));
    QVERIFY(popover->isPresented());
    bool presentedAtSettings = true;
    column.onCall = [&](const QString&) { presentedAtSettings = popover->isPresented(); };
    button(popover, "mail.status.details.A.serverChanges")->click();
    QCOMPARE(column.calls, (std::vector<QString>{"settings"}));
    QVERIFY(!presentedAtSettings);
    QVERIFY(!popover->isVisible());
    // The result outlives closing.
    QVERIFY(popover->columnState().serverCheckMessage.has_value());
  }

  // A press on one of its buttons outlives a change of what it shows (a
  // reload of the list flips the status while the button is down, as new
  // mail makes it): the release lands, and the popover shows the change.
  Q_SLOT void aPressOutlivesAStatusChange() {
    CommandsColumn column;
    ThreadListCommands& commands = column.build();
    MailStatusPopover* popover = commands.statusPopover();
    column.replyStatus(json::array({healthRow("A")}));
    column.rig.reply("send.list", {{"items", json::array()}});  // the list's own refresh as its window activates
    commands.presentStatusPopover();
    QVERIFY(waitUntil([&] { return column.center.outboxOverview().has_value(); }));
    column.settle();
    QPushButton* drafts = button(popover, "mail.status.draftsOutbox");
    QVERIFY(drafts && drafts->isVisible() && popover->isVisible());
    QWidget* window = popover->window();
    const QPoint at = drafts->mapTo(window, drafts->rect().center());
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
    column.rig.model->setReceiveHealthState(MailboxReceiveHealthState::loading);
    drainEvents();
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at, 120);
    drainEvents();
    QCOMPARE(column.calls, (std::vector<QString>{"draftsOutbox"}));
    QVERIFY(shows(popover, "Checking account status…"));
  }

  // A card's primary button opens where its problem is solved and leaves
  // the popover open: Settings for sign-in, Drafts and Outbox (asked for
  // the account) for drafts.
  Q_SLOT void cardsOpenTheirPlace() {
    struct Row {
      json health;
      const char* button;
      QString call;
      bool navigates;
    };
    const Row rows[] = {
        {{{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: token revoked"}}}},
         "mail.status.review.A.authentication", QStringLiteral("settings"), false},
        {{{"failedDraftCount", 2}}, "mail.status.review.A.drafts", QStringLiteral("window:drafts-outbox"), true},
    };
    for (const Row& row : rows) {
      CommandsColumn column;
      ThreadListCommands& commands = column.build();
      MailStatusPopover* popover = commands.statusPopover();
      column.replyStatus(json::array({healthRow("A", row.health)}));
      commands.presentStatusPopover();
      QVERIFY2(waitUntil([&] { return button(popover, row.button) != nullptr; }), row.button);
      button(popover, row.button)->click();
      QCOMPARE(column.calls, (std::vector<QString>{row.call}));
      QVERIFY(popover->isPresented());
      const auto request = column.navigation.request();
      QCOMPARE(request.has_value(), row.navigates);
      if (row.navigates) QCOMPARE(request->accountID, std::optional<QString>("A"));
    }
  }
};

PIMO_APP_TEST(MailStatusPopoverTest)
#include "mail_status_popover_test.moc"
