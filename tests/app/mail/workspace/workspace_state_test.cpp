// The workspace's decisions without a widget: the layout of a width, the
// stepping table, the list the menus see, and the menu bundle's values over
// a mailbox model whose state the tests set.
#include <QtTest/QTest>

#include "PimoMac/mail/MailWorkspaceState.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::mailbox;

namespace {

// Starts from the shared summary fixture and sets the two fields that the attachment and
// newsletter categories are checked against. The account is "A" in each one.
json flagged(const std::string& thread, bool unread, bool starred, bool attachment, bool newsletter) {
  json s = summary("A", thread, unread, starred);
  s["hasAttachment"] = attachment;
  s["isNewsletter"] = newsletter;
  return s;
}

}  // namespace

// Calls the workspace's functions directly and compares what they return. The first three tests
// pass plain values; the last sets a mailbox model's state step by step and reads a new
// MailTriageState after each change, so its steps build on one another.
class WorkspaceStateTest : public QObject {
  Q_OBJECT

  Q_SLOT void layoutFollowsTheContentWidth() {
    struct Case {
      double width;
      WorkspaceLayout layout;
    };
    // Each limit belongs to the wider layout: 1160 is still wide and 920 still medium. The widths
    // 0.1 below them would be misjudged if the width were rounded to a whole number first. Width 0
    // is valid and gives compact.
    for (const Case c : {Case{1600, WorkspaceLayout::wide}, Case{1160, WorkspaceLayout::wide},
                         Case{1159.9, WorkspaceLayout::medium}, Case{920, WorkspaceLayout::medium},
                         Case{919.9, WorkspaceLayout::compact}, Case{0, WorkspaceLayout::compact}})
      QVERIFY2(workspaceLayoutFor(c.width) == c.layout, qPrintable(QString::number(c.width)));
    // 3 is the highest raw value accepted; numbers on either side of the range give nullopt and
    // are not clamped.
    QCOMPARE(initialPresentationStageFromRawValue(3), InitialPresentationStage::complete);
    QVERIFY(!initialPresentationStageFromRawValue(4));
    QVERIFY(!initialPresentationStageFromRawValue(-1));
  }

  // Steps one place forward or back from the current key. With no key, or one that is not in the
  // list, next starts at the first entry and previous at the last, index 2 of three. At either end
  // there is no result, and steps other than 1 and -1 are refused.
  Q_SLOT void adjacentIndexWalksWithoutWrapping() {
    const QStringList keys{"a", "b", "c"};
    struct Case {
      // Printed when the case fails, since the loop shares one check.
      const char* name;
      std::optional<QString> current;
      QStringList keys;
      int step;
      std::optional<qsizetype> expected;
    };
    const Case cases[] = {
        {"empty list", QString("a"), {}, 1, std::nullopt},
        {"step 2", QString("a"), keys, 2, std::nullopt},
        {"step 0", QString("a"), keys, 0, std::nullopt},
        {"no key, next", std::nullopt, keys, 1, 0},
        {"no key, previous", std::nullopt, keys, -1, 2},
        {"unknown key, next", QString("z"), keys, 1, 0},
        {"unknown key, previous", QString("z"), keys, -1, 2},
        {"middle, next", QString("b"), keys, 1, 2},
        {"middle, previous", QString("b"), keys, -1, 0},
        {"last, next", QString("c"), keys, 1, std::nullopt},
        {"first, previous", QString("a"), keys, -1, std::nullopt},
    };
    // Compares two optionals, so a move to index 0 is kept apart from no move at all.
    for (const Case& c : cases) QVERIFY2(adjacentThreadIndex(c.current, c.keys, c.step) == c.expected, c.name);
  }

  // The categories overlap: t2 is starred and has an attachment, so it appears in both lists. The
  // filter keeps the order of the input, which stepping by index relies on.
  Q_SLOT void visibleThreadsKeepTheCategoryInOrder() {
    const auto threads = threadsOf(json::array({flagged("t1", true, false, false, false),
                                                flagged("t2", false, true, true, false),
                                                flagged("t3", true, false, false, true),
                                                flagged("t4", false, false, true, false)}));
    auto ids = [&](MailListCategory category) {
      QStringList out;
      for (const auto& t : visibleThreads(threads, category)) out << QString::fromStdString(t.threadId);
      return out;
    };
    QCOMPARE(ids(MailListCategory::all), QStringList({"t1", "t2", "t3", "t4"}));
    QCOMPARE(ids(MailListCategory::unread), QStringList({"t1", "t3"}));
    QCOMPARE(ids(MailListCategory::starred), QStringList({"t2"}));
    QCOMPARE(ids(MailListCategory::attachments), QStringList({"t2", "t4"}));
    QCOMPARE(ids(MailListCategory::newsletters), QStringList({"t3"}));
    // The two keys are built differently and cannot stand in for each other: the selection key
    // joins account and thread with the control character 0x1F, the reader key with a colon.
    QCOMPARE(threadSelectionKey(threads[0]), QString("A") + QChar(0x1F) + "t1");
    QCOMPARE(readerRequestThreadKey(QString("A"), QString("t1")), QString("A:t1"));
    // Missing parts become empty text, so the colon remains and the key is not an empty string.
    QCOMPARE(readerRequestThreadKey(std::nullopt, std::nullopt), QString(":"));
    // Every request is its own, even for the same conversation and action.
    QVERIFY(MailReaderRequest::make("A:t1", MailReaderRequest::Action::find) !=
            MailReaderRequest::make("A:t1", MailReaderRequest::Action::find));
  }

  Q_SLOT void theMenuBundleFollowsSelectionSearchAndWorkspace() {
    Rig rig;
    ui::MailboxModel& mailbox = *rig.model;
    mailbox.setAccounts(accountsOf({account("A")}));
    mailbox.setThreads(threadsOf(
        json::array({summary("A", "t1", false), summary("A", "t2", true), summary("A", "t3", false)})));
    // Sets the open conversation and the selected set together, as the model holds them
    // separately. The first id becomes the open one; an empty list clears both but leaves the
    // account set.
    auto select = [&](QStringList ids) {
      QSet<QString> keys;
      for (const QString& id : ids) keys.insert(mailThreadKey("A", id));
      mailbox.setSelectedThreadAccountID(QString("A"));
      mailbox.setSelectedThreadID(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
      mailbox.setSelectedThreadSelectionIDs(keys);
    };

    // One unread thread among several: "Mark Selected as Read".
    select({"t1", "t2", "t3"});
    // t2 is the unread one among the three, and one is enough to make the whole selection count as
    // unread.
    MailTriageState state = triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::all);
    QVERIFY(state.canNavigate);
    QVERIFY(state.canActOnSelection);
    QVERIFY(state.selectionIsUnread);
    QCOMPARE(state.selectionCount, 3);
    // Both of these are read, so the flag drops although t2 is still unread in the list.
    select({"t1", "t3"});
    QVERIFY(!triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::all).selectionIsUnread);

    // A cleared selection stops acting even with a conversation still open.
    mailbox.setThreadDetail(decoded<wire::MailThreadDetail>(threadReply("t1", json::array())["thread"]));
    select({});
    state = triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::all);
    QVERIFY(!state.canActOnSelection);
    QCOMPARE(state.selectionCount, 0);

    // A running action stops acting and hides the undo.
    select({"t1"});
    // The title is read once before the action starts, so its absence afterwards is due to the
    // running action and not to a missing undo.
    mailbox.setPendingSingleUndo(
        MailboxPendingSingleUndo{"A", "t1", "mail.archive", "archive", QStringLiteral("Undo Archive")});
    QCOMPARE(triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::all).undoTitle,
             std::optional<QString>("Undo Archive"));
    mailbox.setIsPerformingThreadAction(true);
    state = triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::all);
    QVERIFY(!state.canActOnSelection);
    QVERIFY(!state.undoTitle);
    // Reset before the next step: left on, it would block acting and hide the undo by itself, and
    // the invoices checks would prove nothing. The selection of t1 and the pending undo are still
    // in place.
    mailbox.setIsPerformingThreadAction(false);

    // The invoices workspace neither steps nor acts, and has nothing to undo.
    state = triageActionsState(mailbox, MacWorkspace::invoices, MailListCategory::all);
    QVERIFY(!state.canNavigate);
    QVERIFY(!state.canActOnSelection);
    QVERIFY(!state.undoTitle);

    // A category that keeps nothing, or a search query, stops stepping.
    QVERIFY(!triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::starred).canNavigate);
    // Uses the category that allowed stepping at the start, so the search text is what stops it.
    mailbox.setSearchText("from:ada");
    QVERIFY(!triageActionsState(mailbox, MacWorkspace::mail, MailListCategory::all).canNavigate);
  }
};

// The moc include below is needed because the Q_OBJECT class is defined in this .cpp.
PIMO_APP_TEST(WorkspaceStateTest)
#include "workspace_state_test.moc"
