// The mailbox model's mail actions over a scripted transport and a manual
// clock: what each thread action sends and which undo it records, the
// status text of each kind of reply, the busy flag, the focus after a move,
// the local read and star changes, message actions, the single undo, and
// the batch actions with their undo on Gmail and IMAP accounts.
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;

namespace mailboxactionstest {

using Undo = MailboxPendingSingleUndo;
using Case = MailboxBatchAction::Case;

// QCOMPARE prints QStrings when they differ, so comparing the dumped text shows both JSON values
// in the failure.
QString jsonText(const json& value) { return QString::fromStdString(value.dump()); }
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))

// Account A (custom) showing `folder` with these threads, `selected` focused.
void showThreads(Rig& rig, const QString& folder, const json& rows, const QString& selected,
                 const std::string& provider = "custom") {
  // These setters send nothing, which busyFlagAndThrownCommands relies on when it counts a single
  // command in total. Commands counted later therefore belong to the action under test.
  auto& m = *rig.model;
  m.setAccounts(accountsOf({account("A", provider)}));
  m.setSelectedFolder(folder);
  m.setThreads(threadsOf(rows));
  m.setSelectedThreadAccountID(QString("A"));
  m.setSelectedThreadID(selected);
}

// The replies of one reload of account A's page (and the threads it opens).
void scriptReload(Rig& rig, const json& rows, int opened = 0) {
  // Replies must be queued before the action runs. `opened` is the number of "mail.getThread"
  // calls to answer: after a move of t2 from t1, t2, t3 it is 2, one for the first thread the
  // reload opens and one for the thread focused afterwards. The detail sent back is the same
  // whichever thread is opened, so callers check the focused ID and not its content.
  rig.reply("mail.listThreads", page(rows));
  rig.reply("mail.listFolderStats", stats("A"));
  for (int i = 0; i < opened; ++i) rig.reply("mail.getThread", threadReply("t", json::array({message("m1", 1)})));
}

json rowsOf(std::initializer_list<const char*> ids) {
  json rows = json::array();
  for (const char* id : ids) rows.push_back(summary("A", id));
  return rows;
}

// Builds selections of account A that differ in one flag. With starredFlag true the value goes
// into `starred`, otherwise into `unread`; the other flag stays unset. An unset value in the list
// means that the state of the thread is not known, which is a case of its own in
// batchUndoOperationsTable.
std::vector<MailThreadSelection> selectionsOf(std::initializer_list<std::pair<const char*, std::optional<bool>>> rows,
                                              bool starredFlag) {
  std::vector<MailThreadSelection> out;
  for (const auto& [id, flag] : rows) {
    MailThreadSelection s{"A", id, std::nullopt, std::nullopt};
    (starredFlag ? s.starred : s.unread) = flag;
    out.push_back(s);
  }
  return out;
}

}  // namespace mailboxactionstest

using namespace mailboxactionstest;

// Each test that needs a model builds its own Rig, so no state passes from slot to slot. The usual
// course is to put the model into a state, queue the replies, run the action through finish(), and
// then compare the params sent with the state left in the model.
class MailboxActionsTest : public QObject {
  Q_OBJECT

  // --- Thread actions ---------------------------------------------------------------------

  // The folder shown decides the source folder sent and the undo recorded;
  // a reply replaces whatever undo was pending.
  Q_SLOT void moveUndoDependsOnTheFolder() {
    struct Row {
      const char* folder;
      MailboxThreadAction action;
      const char* method;
      const char* sentFolder;
      std::optional<Undo> undo;
    };
    // "starred" and "unread" are sent as "inbox", while the other folders are sent under their own
    // names. An undo starts where the thread now lies: Trash from the inbox records a move to the
    // inbox with source "trash", and Move to Inbox from "trash" records "mail.trash" with source
    // "inbox". The last three rows are moves that record no undo.
    const Row rows[] = {
        {"starred", MailboxThreadAction::archive, "mail.archive", "inbox",
         Undo{"A", "t2", "mail.moveToInbox", "archive", "Undo Archive"}},
        {"inbox", MailboxThreadAction::trash, "mail.trash", "inbox",
         Undo{"A", "t2", "mail.moveToInbox", "trash", "Undo Move to Trash"}},
        {"unread", MailboxThreadAction::spam, "mail.spam", "inbox",
         Undo{"A", "t2", "mail.moveToInbox", "spam", "Undo Mark as Junk"}},
        {"archive", MailboxThreadAction::moveToInbox, "mail.moveToInbox", "archive",
         Undo{"A", "t2", "mail.archive", "inbox", "Undo Move to Inbox"}},
        {"trash", MailboxThreadAction::moveToInbox, "mail.moveToInbox", "trash",
         Undo{"A", "t2", "mail.trash", "inbox", "Undo Move to Inbox"}},
        {"spam", MailboxThreadAction::moveToInbox, "mail.moveToInbox", "spam",
         Undo{"A", "t2", "mail.spam", "inbox", "Undo Move to Inbox"}},
        {"label:Work", MailboxThreadAction::moveToInbox, "mail.moveToInbox", "label:Work", std::nullopt},
        {"sent", MailboxThreadAction::trash, "mail.trash", "sent", std::nullopt},
        {"archive", MailboxThreadAction::archive, "mail.archive", "archive", std::nullopt},
    };
    for (const auto& row : rows) {
      Rig rig;
      auto& m = *rig.model;
      showThreads(rig, row.folder, rowsOf({"t1", "t2", "t3"}), "t2");
      // Both kinds of undo are pending beforehand. The rows without a new undo thus show that the
      // old ones are cleared, and not merely that none was added.
      m.setPendingSingleUndo(Undo{"A", "old", "mail.moveToInbox", "archive", "Undo Archive"});
      m.setPendingBatchUndo({MailboxBatchUndoOperation{MailboxBatchAction::of(Case::archive), {}, "inbox"}});
      rig.reply(row.method, mutation(true, 0));
      scriptReload(rig, rowsOf({"t1", "t3"}), 2);
      finish(m.performThreadAction(row.action));
      QCOMPARE_JSON(rig.params(row.method, 0),
                    (json{{"accountId", "A"}, {"threadId", "t2"}, {"sourceFolder", row.sentFolder}}));
      QCOMPARE(m.pendingSingleUndo(), row.undo);
      QVERIFY(m.pendingBatchUndo().empty());
      // The title comes from the undo just recorded. Where there is none it must be empty, so
      // neither the old single undo nor the old batch undo may show through.
      QCOMPARE(m.undoActionTitle(), row.undo ? std::optional<QString>(row.undo->title) : std::nullopt);
      QVERIFY(!m.threadActionMessage());
      // The thread that took the moved one's place is focused.
      QCOMPARE(m.selectedThreadID(), std::optional<QString>("t3"));
      QVERIFY(!m.isPerformingThreadAction());
    }
  }

  // The status text and whether the undo is kept follow the reply's counts.
  Q_SLOT void statusTextFollowsTheReply() {
    const QString queued = "Saved on this computer. Pimo will retry the server update automatically.";
    const QString lost = "Saved on this computer, but the server could not be updated. Reload the mailbox and try again.";
    const QString attention = "Saved on this computer, but this server change needs attention in Account Settings.";
    struct Row {
      json reply;
      std::optional<QString> text;
      bool undoRecorded;
    };
    // The first argument of mutation says whether the change was sent, the second how many changes
    // are queued. The undo is recorded when either holds: sent with 0 queued, or unsent with 2
    // queued, but not unsent with 0. A third or fourth argument above zero brings the attention
    // text, which takes the place of the queued and lost texts and has no say in whether the undo
    // is recorded.
    const Row rows[] = {
        {mutation(true, 0), std::nullopt, true},
        {mutation(false, 2), queued, true},
        {mutation(false, 0), lost, false},
        {mutation(false, 2, 1), attention, true},
        {mutation(false, 0, 0, 1), attention, false},
    };
    for (const auto& row : rows) {
      Rig rig;
      auto& m = *rig.model;
      showThreads(rig, "inbox", rowsOf({"t1", "t2"}), "t1");
      rig.reply("mail.archive", row.reply);
      scriptReload(rig, rowsOf({"t2"}), 2);
      finish(m.performThreadAction(MailboxThreadAction::archive));
      QCOMPARE(m.threadActionMessage(), row.text);
      QCOMPARE(m.pendingSingleUndo().has_value(), row.undoRecorded);
    }
  }

  // While an action runs every other action is dropped; a thrown command
  // leaves the page, the detail and the undos as they were.
  Q_SLOT void busyFlagAndThrownCommands() {
    Rig rig;
    auto& m = *rig.model;
    showThreads(rig, "inbox", rowsOf({"t1", "t2"}), "t1");
    const Undo undo{"A", "old", "mail.moveToInbox", "archive", "Undo Archive"};
    m.setPendingSingleUndo(undo);
    // The gate holds back the failure, so the archive is still waiting for its answer while the
    // other actions are tried below.
    auto gate = rig.transport->makeGate();
    rig.fail("mail.archive", "core gone", gate);
    auto running = m.performThreadAction(MailboxThreadAction::archive);
    // The flag is already up when the call returns, before an answer has come. An action started
    // right after it can therefore see it.
    QVERIFY(m.isPerformingThreadAction());
    // A batch without a selection would have nothing to send anyway. With t2 selected, the busy
    // flag is what stops it.
    m.setSelectedThreadSelectionIDs({mailThreadKey("A", "t2")});
    // Each of these calls finishes while the gate is still closed, so a dropped action ends at
    // once and does not wait for its turn.
    finish(m.performThreadAction(MailboxThreadAction::trash));
    finish(m.undoLastAction());
    finish(m.performMessageAction("mail.markRead", "m1"));
    finish(m.performBatchAction(MailboxBatchAction::of(Case::trash)));
    // Set this late so that undoBatchAction has something to undo and is held back by the flag
    // alone. The operation must still be pending at the end.
    m.setPendingBatchUndo({MailboxBatchUndoOperation{MailboxBatchAction::of(Case::archive), {}, "inbox"}});
    finish(m.undoBatchAction());
    gate->open();
    finish(std::move(running));
    // The one command is the archive. The dropped actions sent nothing, and a thrown command is
    // not followed by a reload.
    QCOMPARE(rig.transport->sent().size(), std::size_t(1));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("core gone"));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2"}));
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("t1"));
    QCOMPARE(m.pendingSingleUndo(), std::optional<Undo>(undo));
    QCOMPARE(m.pendingBatchUndo().size(), std::size_t(1));
    QVERIFY(!m.isPerformingThreadAction());
  }

  // After a move the focus goes to min(old position, count - 1); a thread
  // not on the page leaves the reload's first thread; with a search entered
  // nothing of the page is focused.
  Q_SLOT void focusAfterAMove() {
    struct Row {
      const char* name;
      const char* selected;
      json after;
      int opened;
      const char* search;
      std::optional<QString> focused;
    };
    // For "last", t3 stood at position 2 and two rows remain, so min(2, 1) = 1 gives t2. For
    // "middle", t2 stood at 1, and min(1, 1) = 1 gives t3. With "tx" there is no old position to
    // go by, so the thread opened by the reload stays focused.
    const Row rows[] = {
        {"middle", "t2", rowsOf({"t1", "t3"}), 2, "", QString("t3")},
        {"last", "t3", rowsOf({"t1", "t2"}), 2, "", QString("t2")},
        {"off the page", "tx", rowsOf({"t1", "t2"}), 1, "", QString("t1")},
        {"emptied page", "t1", json::array(), 0, "", std::nullopt},
        {"search entered", "t2", rowsOf({"t1", "t3"}), 0, "invoice", std::nullopt},
    };
    for (const auto& row : rows) {
      Rig rig;
      auto& m = *rig.model;
      showThreads(rig, "inbox", rowsOf({"t1", "t2", "t3"}), row.selected);
      // Set after showThreads, so t2 is focused when the action starts and the move has a thread
      // to work on although a search is entered.
      m.setSearchText(row.search);
      rig.reply("mail.trash", mutation(true, 0));
      scriptReload(rig, row.after, row.opened);
      finish(m.performThreadAction(MailboxThreadAction::trash));
      QVERIFY2(m.selectedThreadID() == row.focused, row.name);
      // The count tells the two openings apart: 2 when the focus moves on after the reload opened
      // its first thread, 1 when the reload's choice stands, 0 when no thread is opened.
      QVERIFY2(rig.count("mail.getThread") == std::size_t(row.opened), row.name);
    }
  }

  // Read and star toggles change the selected thread's copies after the
  // reload: its row, every message with its labels, the detail's labels.
  Q_SLOT void readAndStarTogglesChangeTheCopies() {
    Rig rig;
    auto& m = *rig.model;
    json rows = json::array({summary("A", "t", true), summary("A", "u", true)});
    showThreads(rig, "inbox", rows, "t");
    // The labels are written "unread" here and "Unread" in the detail's list below, and marking as
    // read must remove both, so the label is matched without regard to case. The message appears
    // twice to show that the change reaches more than the first one.
    json unreadMessage = message("m1", 1);
    unreadMessage["labelIds"] = "INBOX,unread";
    unreadMessage["unread"] = true;
    m.setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array({unreadMessage, unreadMessage}), {{"labelIds", {"INBOX", "Unread"}}})["thread"]));

    rig.reply("mail.markRead", mutation(true, 0));
    scriptReload(rig, rows);  // the page still says unread: the local change wins
    finish(m.performThreadAction(MailboxThreadAction::toggleRead));
    QCOMPARE_JSON(rig.params("mail.markRead", 0), (json{{"accountId", "A"}, {"threadId", "t"}, {"sourceFolder", "inbox"}}));
    // Row u is unread as well and must stay so, since the change is for the selected thread.
    QVERIFY(!m.threads()[0].unread && m.threads()[1].unread);
    const auto read = m.threadDetail();
    for (const auto& msg : read->messages) {
      QCOMPARE(msg.labelIds, std::string("INBOX"));
      QVERIFY(!msg.unread);
    }
    QCOMPARE(*m.threadDetail()->labelIds, (std::vector<std::string>{"INBOX"}));
    // Read and star changes can be toggled back by the user's next click and record no undo of
    // their own.
    QVERIFY(!m.pendingSingleUndo());

    const json readRows = json::array({summary("A", "t", false), summary("A", "u", true)});
    rig.reply("mail.toggleStar", mutation(true, 0));
    scriptReload(rig, readRows);
    // The page of this reload gives t without a star, so the star seen below comes from the local
    // change made after the reload.
    finish(m.performThreadAction(MailboxThreadAction::toggleStar));
    QVERIFY(m.threads()[0].starred && !m.threads()[1].starred);
    QCOMPARE(m.threadDetail()->messages[0].labelIds, std::string("INBOX,STARRED"));
    QCOMPARE(*m.threadDetail()->labelIds, (std::vector<std::string>{"INBOX", "STARRED"}));

    // The row now reads as read: the toggle marks it unread.
    rig.reply("mail.markUnread", mutation(true, 0));
    scriptReload(rig, readRows);
    finish(m.performThreadAction(MailboxThreadAction::toggleRead));
    QCOMPARE(rig.count("mail.markUnread"), std::size_t(1));
    QVERIFY(m.threads()[0].unread);
    // A label added locally goes to the end in capitals: "INBOX", then STARRED from the step
    // before, then UNREAD.
    QCOMPARE(m.threadDetail()->messages[0].labelIds, std::string("INBOX,STARRED,UNREAD"));

    // A detail without its own label list gets one.
    auto detail = *m.threadDetail();
    // With the list unset and the star taken away there is no label to remove. The result must
    // still be a list that exists and is empty, because the comparison dereferences it.
    detail.labelIds.reset();
    m.setThreadDetail(detail);
    // Called directly, so this part needs no command and no replies.
    m.applyLocalStarChange(false);
    QCOMPARE(*m.threadDetail()->labelIds, std::vector<std::string>{});
    QVERIFY(!m.threads()[0].starred);
  }

  // A message action changes one message of the detail, reports a change
  // that is neither sent nor queued, and leaves the undos alone.
  Q_SLOT void messageActions() {
    Rig rig;
    auto& m = *rig.model;
    // The "starred" view is sent as source "inbox" for message actions too, as it is for thread
    // actions.
    showThreads(rig, "starred", rowsOf({"t"}), "t");
    m.setThreadDetail(
        decoded<pimo::wire::MailThreadDetail>(threadReply("t", json::array({message("m1", 1), message("m2", 2)}))["thread"]));
    const Undo undo{"A", "old", "mail.moveToInbox", "archive", "Undo Archive"};
    m.setPendingSingleUndo(undo);

    rig.reply("mail.toggleStar", mutation(true, 0));
    scriptReload(rig, rowsOf({"t"}));
    // The caller passes the command name itself, and the local change follows from it: here a star
    // on m2 while m1 keeps its state.
    finish(m.performMessageAction("mail.toggleStar", "m2"));
    QCOMPARE_JSON(rig.params("mail.toggleStar", 0),
                  (json{{"accountId", "A"}, {"threadId", "t"}, {"messageId", "m2"}, {"sourceFolder", "inbox"}}));
    QVERIFY(!m.threadDetail()->messages[0].starred);
    QVERIFY(m.threadDetail()->messages[1].starred);
    QCOMPARE(m.threadDetail()->messages[1].labelIds, std::string("INBOX,STARRED"));
    QVERIFY(!m.threads()[0].starred);  // the row is not touched
    QVERIFY(!m.threadActionMessage());

    // Neither sent nor queued: the text reports it, and the message is still marked unread in the
    // detail.
    rig.reply("mail.markUnread", mutation(false, 0));
    scriptReload(rig, rowsOf({"t"}));
    finish(m.performMessageAction("mail.markUnread", "m1"));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("A server update could not be completed."));
    QVERIFY(m.threadDetail()->messages[0].unread);
    QCOMPARE(m.threadDetail()->messages[0].labelIds, std::string("INBOX,UNREAD"));

    // Three changes queued count as no failure here. The text of the step before is cleared and
    // none takes its place, unlike a thread action, which tells the user that the change was saved
    // and will be retried.
    rig.reply("mail.markRead", mutation(false, 3));
    scriptReload(rig, rowsOf({"t"}));
    finish(m.performMessageAction("mail.markRead", "m1"));
    QVERIFY(!m.threadActionMessage());
    QVERIFY(!m.threadDetail()->messages[0].unread);

    // A message that is not in the detail: sent, nothing changes here.
    const auto before = m.threadDetail();
    rig.reply("mail.toggleStar", mutation(true, 0));
    scriptReload(rig, rowsOf({"t"}));
    finish(m.performMessageAction("mail.toggleStar", "elsewhere"));
    QCOMPARE(rig.count("mail.toggleStar"), std::size_t(2));
    QCOMPARE(m.threadDetail(), before);

    // A thrown command: no reload.
    const auto reloads = rig.count("mail.listThreads");
    rig.fail("mail.markRead", "core gone");
    finish(m.performMessageAction("mail.markRead", "m1"));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("core gone"));
    QCOMPARE(rig.count("mail.listThreads"), reloads);
    QCOMPARE(m.pendingSingleUndo(), std::optional<Undo>(undo));
  }

  // The single undo: what it sends, and which replies keep it on offer.
  Q_SLOT void singleUndoOutcomes() {
    const QString attention = "Saved on this computer, but this server change needs attention in Account Settings.";
    struct Row {
      bool throws;
      json reply;
      QString text;
      bool kept;
    };
    // The undo is used up once the change is sent or queued, and a reply asking for attention
    // after a sent change uses it up too. It stays on offer after a reply that was neither sent
    // nor queued and after a thrown command, so that the user can try again.
    const Row rows[] = {
        {false, mutation(true, 0), "Mail action undone.", false},
        {false, mutation(false, 1), "Undo saved on this computer. Pimo will retry the server update automatically.",
         false},
        {false, mutation(true, 0, 1), attention, false},
        {false, mutation(false, 0), "The server change could not be undone. Try again.", true},
        {true, json(), "core gone", true},
    };
    for (const auto& row : rows) {
      Rig rig;
      auto& m = *rig.model;
      showThreads(rig, "inbox", rowsOf({"t1", "t3"}), "t1");
      const Undo undo{"A", "t2", "mail.moveToInbox", "archive", "Undo Archive"};
      m.setPendingSingleUndo(undo);
      if (row.throws)
        rig.fail("mail.moveToInbox", "core gone");
      else
        rig.reply("mail.moveToInbox", row.reply);
      // Queued for each row, but the rows that keep the undo do not reload and leave these replies
      // unused. The count of "mail.listThreads" below shows which of the two happened.
      scriptReload(rig, rowsOf({"t1", "t2", "t3"}), 1);
      finish(m.undoLastAction());
      QCOMPARE_JSON(rig.params("mail.moveToInbox", 0),
                    (json{{"accountId", "A"}, {"threadId", "t2"}, {"sourceFolder", "archive"}}));
      QCOMPARE(m.threadActionMessage(), std::optional<QString>(row.text));
      QCOMPARE(m.pendingSingleUndo(), row.kept ? std::optional<Undo>(undo) : std::nullopt);
      QCOMPARE(m.undoActionTitle(), row.kept ? std::optional<QString>("Undo Archive") : std::nullopt);
      // Undone: reloaded and the thread focused again; kept: no reload.
      QCOMPARE(rig.count("mail.listThreads"), std::size_t(row.kept ? 0 : 1));
      // t2 is not on the page before the undo. It can be focused only after the reload has brought
      // it back, while a kept undo leaves t1 focused.
      QCOMPARE(m.selectedThreadID(), std::optional<QString>(row.kept ? "t1" : "t2"));
      QVERIFY(!m.isPerformingThreadAction());
    }
  }

  // --- Batch actions ----------------------------------------------------------------------

  // Gmail: one "mail.batchModify" for the account, the label id with it;
  // Move to Inbox (and so the undo of Archive) one command per thread.
  Q_SLOT void gmailBatchAndItsUndo() {
    Rig rig;
    auto& m = *rig.model;
    // The provider is written "Gmail" here and "gmail" in gmailBatchFailures, and both must take
    // the batch command, so its case does not matter.
    showThreads(rig, "label:Work", rowsOf({"g1", "g2", "g3", "g4"}), "g1", "Gmail");
    // A QSet has no order of its own. The IDs are sent as g1, g2, g3, the order of the page,
    // whatever the order in which they were selected.
    m.setSelectedThreadSelectionIDs({mailThreadKey("A", "g3"), mailThreadKey("A", "g1"), mailThreadKey("A", "g2")});
    m.setPendingSingleUndo(Undo{"A", "old", "mail.moveToInbox", "archive", "Undo Archive"});
    // succeededThreadIds is empty although nothing failed, and the undo below still covers the
    // three threads. The undo is thus built from the selection and not from this list.
    const json ok = {{"modified", 3}, {"failed", 0}, {"succeededThreadIds", json::array()},
                     {"failedThreadIds", json::array()}, {"errors", json::array()}};
    rig.reply("mail.batchModify", ok);
    scriptReload(rig, rowsOf({"g4"}), 1);
    finish(m.performBatchAction(MailboxBatchAction::of(Case::archive)));
    QCOMPARE(rig.count("mail.batchModify"), std::size_t(1));
    // The params hold no source folder although a label is shown, and no labelId, which goes along
    // only with a label action such as the one further down.
    QCOMPARE_JSON(rig.params("mail.batchModify", 0),
                  (json{{"accountId", "A"}, {"threadIds", {"g1", "g2", "g3"}}, {"action", "archive"}}));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("3 messages updated."));
    QVERIFY(!m.pendingSingleUndo());
    QCOMPARE(m.undoActionTitle(), std::optional<QString>("Undo Batch Action"));
    // One operation stands for the batch and holds its three threads, so its undo sends three
    // commands.
    QCOMPARE(m.pendingBatchUndo().size(), std::size_t(1));
    // The reload opened the page's first thread.
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("g4"));

    // One reply for each thread, because the move back is not sent as a batch. The count of
    // "mail.batchModify" must stay at 1 through the undo.
    for (int i = 0; i < 3; ++i) rig.reply("mail.moveToInbox", mutation(true, 0));
    scriptReload(rig, rowsOf({"g1", "g2", "g3", "g4"}), 1);
    finish(m.undoBatchAction());
    QCOMPARE(rig.count("mail.batchModify"), std::size_t(1));
    QCOMPARE(rig.count("mail.moveToInbox"), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i)
      QCOMPARE_JSON(rig.params("mail.moveToInbox", i),
                    (json{{"accountId", "A"}, {"threadId", "g" + std::to_string(i + 1)}, {"sourceFolder", "archive"}}));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("The last batch action was undone."));
    QVERIFY(m.pendingBatchUndo().empty() && !m.undoActionTitle());

    // A label travels with its id.
    m.setSelectedThreadSelectionIDs({mailThreadKey("A", "g2")});
    rig.reply("mail.batchModify", ok);
    scriptReload(rig, rowsOf({"g1"}), 1);
    finish(m.performBatchAction(MailboxBatchAction::applyLabel("Label_7")));
    QCOMPARE_JSON(rig.params("mail.batchModify", 1),
                  (json{{"accountId", "A"}, {"threadIds", {"g2"}}, {"action", "applyLabel"}, {"labelId", "Label_7"}}));
  }

  // 1,001 Gmail threads go in calls of 1,000 and 1, each reply adding its
  // failures; the texts come once each, sorted, one per line; no undo.
  Q_SLOT void gmailBatchFailures() {
    Rig rig;
    auto& m = *rig.model;
    json rows = json::array();
    QSet<QString> keys;
    for (int i = 0; i < 1001; ++i) {
      rows.push_back(summary("A", "g" + std::to_string(i)));
      keys.insert(mailThreadKey("A", QString("g%1").arg(i)));
    }
    showThreads(rig, "inbox", rows, "g0", "gmail");
    m.setSelectedThreadSelectionIDs(keys);
    // The first reply answers for 1,000 threads: 997 changed and 3 failed. The second call, for
    // g1000 alone, throws, and its text joins those of the first.
    rig.reply("mail.batchModify", {{"modified", 997}, {"failed", 3}, {"succeededThreadIds", json::array()},
                                   {"failedThreadIds", {"g1", "g2", "g3"}},
                                   {"errors", {{{"code", "SERVER_CHANGES_PENDING"}, {"message", "Zeta refused"}}}}});
    rig.fail("mail.batchModify", "core gone");
    scriptReload(rig, rows, 1);
    finish(m.performBatchAction(MailboxBatchAction::of(Case::trash)));
    QCOMPARE(rig.count("mail.batchModify"), std::size_t(2));
    QCOMPARE(rig.params("mail.batchModify", 0)["threadIds"].size(), std::size_t(1000));
    // Index 999 is the last thread of the first call, g999, so the split falls between g999 and
    // g1000 with none skipped or sent twice.
    QCOMPARE_JSON(rig.params("mail.batchModify", 0)["threadIds"][999], json("g999"));
    QCOMPARE_JSON(rig.params("mail.batchModify", 1)["threadIds"], json({"g1000"}));
    // The sort goes by character code, where digits come before capitals and capitals before small
    // letters. That puts "3 server" first and "Zeta" ahead of "core"; a sort that ignored case
    // would swap the last two.
    QCOMPARE(m.threadActionMessage(),
             std::optional<QString>("3 server updates could not be completed.\nZeta refused\ncore gone"));
    // 997 threads were changed, yet no undo is offered: a failure in one part gives up the undo of
    // the whole batch.
    QVERIFY(m.pendingBatchUndo().empty() && !m.undoActionTitle());

    // Two accounts failing alike show the text once.
    Rig two;
    // Two accounts with one selected thread each, so there is one call per account and both fail
    // with the same message. No folder or focused thread is set, and the page comes back empty.
    auto& n = *two.model;
    n.setAccounts(accountsOf({account("G", "gmail"), account("H", "gmail")}));
    n.setThreads(threadsOf(json::array({summary("G", "a"), summary("H", "b")})));
    n.setSelectedThreadSelectionIDs({mailThreadKey("G", "a"), mailThreadKey("H", "b")});
    const json quota = {{"modified", 0}, {"failed", 1}, {"succeededThreadIds", json::array()},
                        {"failedThreadIds", {"x"}}, {"errors", {{{"code", "QUOTA"}, {"message", "Over quota"}}}}};
    two.reply("mail.batchModify", quota);
    two.reply("mail.batchModify", quota);
    two.reply("mail.listThreads", page(json::array()));
    finish(n.performBatchAction(MailboxBatchAction::of(Case::markRead)));
    QCOMPARE(two.count("mail.batchModify"), std::size_t(2));
    // One thread failed in each account, but the result is the server's message alone, with no
    // line counting the failures.
    QCOMPARE(n.threadActionMessage(), std::optional<QString>("Over quota"));
  }

  // Other accounts: one command per thread from the shown folder, labels
  // nothing, star and unstar only where the state changes, and the undo of a
  // star unstars exactly the threads the batch starred.
  Q_SLOT void imapBatchAndItsUndo() {
    Rig rig;
    auto& m = *rig.model;
    // a2 starts out starred, and a1 and a3 do not.
    showThreads(rig, "archive", json::array({summary("A", "a1"), summary("A", "a2", false, true), summary("A", "a3")}),
                "a1");
    m.setSelectedThreadSelectionIDs({mailThreadKey("A", "a1"), mailThreadKey("A", "a2"), mailThreadKey("A", "a3")});
    for (int i = 0; i < 3; ++i) rig.reply("mail.trash", mutation(true, 0));
    scriptReload(rig, rowsOf({"a1"}), 1);
    finish(m.performBatchAction(MailboxBatchAction::of(Case::trash)));
    QCOMPARE(rig.count("mail.trash"), std::size_t(3));
    // The third command is for a3, so the threads go in page order, each with the shown folder
    // "archive" as its source.
    QCOMPARE_JSON(rig.params("mail.trash", 2), (json{{"accountId", "A"}, {"threadId", "a3"}, {"sourceFolder", "archive"}}));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("3 messages updated."));

    // A label on IMAP sends nothing and still counts the threads.
    m.setThreads(threadsOf(json::array({summary("A", "a1"), summary("A", "a2", false, true)})));
    m.setSelectedThreadSelectionIDs({mailThreadKey("A", "a1"), mailThreadKey("A", "a2")});
    const auto sentBefore = rig.transport->sent().size();
    scriptReload(rig, json::array({summary("A", "a1"), summary("A", "a2", false, true)}), 1);
    finish(m.performBatchAction(MailboxBatchAction::applyLabel("L")));
    QCOMPARE(rig.transport->sent().size(), sentBefore + 3);  // the reload and the opened thread
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("2 messages updated."));
    // An undo is recorded although no label command was sent, and it holds the opposite action
    // with the same label.
    QCOMPARE(m.pendingBatchUndo().at(0).action, MailboxBatchAction::removeLabel("L"));

    // Star a1 (not starred) and a2 (starred): one toggle; the undo the same.
    m.setSelectedThreadSelectionIDs({mailThreadKey("A", "a1"), mailThreadKey("A", "a2")});
    // The command is a toggle, so sending it for a2 would take its star away. One reply is queued
    // for a1, while the status text counts both threads as updated.
    rig.reply("mail.toggleStar", mutation(true, 0));
    scriptReload(rig, json::array({summary("A", "a1", false, true), summary("A", "a2", false, true)}), 1);
    finish(m.performBatchAction(MailboxBatchAction::of(Case::star)));
    QCOMPARE(rig.count("mail.toggleStar"), std::size_t(1));
    QCOMPARE_JSON(rig.params("mail.toggleStar", 0)["threadId"], json("a1"));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("2 messages updated."));
    rig.reply("mail.toggleStar", mutation(true, 0));
    scriptReload(rig, rowsOf({"a1"}), 1);
    // Both threads are starred on the page by now, but the undo holds a1 alone, as the one the
    // batch starred. Going by the page would also unstar a2, which had its star before.
    finish(m.undoBatchAction());
    QCOMPARE(rig.count("mail.toggleStar"), std::size_t(2));
    QCOMPARE_JSON(rig.params("mail.toggleStar", 1)["threadId"], json("a1"));
    QCOMPARE(m.threadActionMessage(), std::optional<QString>("The last batch action was undone."));

    // An undo whose commands fail: the texts, and nothing left to undo. A
    // thrown command ends its own account's commands only.
    m.setAccounts(accountsOf({account("A"), account("B")}));
    // Written by hand to put two threads in each of two accounts, with the source "trash" sent for
    // each.
    m.setPendingBatchUndo({MailboxBatchUndoOperation{
        MailboxBatchAction::of(Case::moveToInbox),
        {{"A", "a1", false, false}, {"A", "a2", false, false}, {"B", "b1", false, false}, {"B", "b2", false, false}},
        "trash"}});
    // The failure meets a1, so a2 is not sent. The two replies then go to b1, neither sent nor
    // queued, and b2, queued but in need of attention. That makes three commands, with b1 at index
    // 1.
    rig.fail("mail.moveToInbox", "core gone");
    rig.reply("mail.moveToInbox", mutation(false, 0));
    rig.reply("mail.moveToInbox", mutation(false, 1, 0, 1));
    scriptReload(rig, rowsOf({"a1"}), 1);
    // The folder counts are asked for once per account, and scriptReload answers for A alone.
    rig.reply("mail.listFolderStats", stats("B"));
    finish(m.undoBatchAction());
    QCOMPARE(rig.count("mail.moveToInbox"), std::size_t(3));
    QCOMPARE_JSON(rig.params("mail.moveToInbox", 1)["threadId"], json("b1"));
    // The same order by character code as in gmailBatchFailures: "A", then "S", then the small
    // "c". The thrown text therefore comes last although it arrived first.
    QCOMPARE(m.threadActionMessage(),
             std::optional<QString>("A server update could not be completed.\nSaved on this computer, but this server "
                                    "change needs attention in Account Settings.\ncore gone"));
    // Unlike the single undo, a failed batch undo is not kept on offer, so it cannot be tried
    // again as it stands.
    QVERIFY(m.pendingBatchUndo().empty());
  }

  // The undo of each batch action: its action, threads and folder.
  Q_SLOT void batchUndoOperationsTable() {
    using Op = MailboxBatchUndoOperation;
    using A = MailboxBatchAction;
    // t has the flag set, f has it cleared, and n is unknown. The first list carries the unread
    // flag, the second the starred flag.
    const auto flags = selectionsOf({{"t", true}, {"f", false}, {"n", std::nullopt}}, false);
    const auto stars = selectionsOf({{"t", true}, {"f", false}, {"n", std::nullopt}}, true);
    struct Row {
      const char* name;
      A action;
      std::vector<MailThreadSelection> selections;
      QString folder;
      std::vector<Op> expected;
    };
    // A flag in the expected operation is the state after the batch: t was unread, so after "mark
    // read" its undo holds false. Threads that the batch did not change are left out. An unknown
    // unread state is skipped both ways, whereas an unknown star counts as not starred, so "star"
    // undoes f and n. Moves keep the selections as they are and start from the folder the batch
    // moved to. Without a thread left there is no operation at all, rather than one with an empty
    // list.
    const std::vector<Row> rows = {
        {"apply label", A::applyLabel("L"), flags, "label:L", {Op{A::removeLabel("L"), flags, "label:L"}}},
        {"remove label", A::removeLabel("L"), flags, "inbox", {Op{A::applyLabel("L"), flags, "inbox"}}},
        {"mark read", A::of(Case::markRead), flags, "inbox",
         {Op{A::of(Case::markUnread), selectionsOf({{"t", false}}, false), "inbox"}}},
        {"mark unread", A::of(Case::markUnread), flags, "inbox",
         {Op{A::of(Case::markRead), selectionsOf({{"f", true}}, false), "inbox"}}},
        {"star", A::of(Case::star), stars, "inbox",
         {Op{A::of(Case::unstar), selectionsOf({{"f", true}, {"n", true}}, true), "inbox"}}},
        {"unstar", A::of(Case::unstar), stars, "inbox",
         {Op{A::of(Case::star), selectionsOf({{"t", false}}, true), "inbox"}}},
        {"to inbox from trash", A::of(Case::moveToInbox), flags, "trash", {Op{A::of(Case::trash), flags, "inbox"}}},
        {"to inbox from spam", A::of(Case::moveToInbox), flags, "spam", {Op{A::of(Case::spam), flags, "inbox"}}},
        {"to inbox from a label", A::of(Case::moveToInbox), flags, "label:L",
         {Op{A::of(Case::archive), flags, "inbox"}}},
        {"archive from a label", A::of(Case::archive), flags, "label:L",
         {Op{A::of(Case::moveToInbox), flags, "archive"}}},
        {"trash", A::of(Case::trash), flags, "sent", {Op{A::of(Case::moveToInbox), flags, "trash"}}},
        {"spam", A::of(Case::spam), flags, "inbox", {Op{A::of(Case::moveToInbox), flags, "spam"}}},
        {"read of read threads", A::of(Case::markRead), selectionsOf({{"f", false}}, false), "inbox", {}},
        {"nothing selected", A::of(Case::archive), {}, "inbox", {}},
    };
    // batchUndoOperations is static and works from its arguments, so the table needs no Rig and no
    // replies. The row's name is printed on failure because the operations themselves are not.
    for (const auto& row : rows)
      QVERIFY2(MailboxModel::batchUndoOperations(row.action, row.selections, row.folder) == row.expected, row.name);
  }
};

PIMO_APP_TEST(MailboxActionsTest)
#include "mailbox_actions_test.moc"
