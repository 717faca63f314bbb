// The list column's commands offscreen over a scripted mailbox and the
// manual clock: the row menu's titles and its archive road (selection
// first), the undo button and Ctrl+Z, the strip's choice of toolbar or
// batch bar, the batch bar held by the model's flag alone, the label
// section, the middle width class and the more-actions menu.
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailStatusPopover.h"
#include "PimoMac/mail/ThreadListToolbar.h"
#include "PimoMac/wire/WireCoding.h"
#include "harness/widget_images.h"
#include "list_commands_fixtures.h"

using namespace pimo::test::listcommands;
using pimo::test::drainEvents;
using Case = MailboxBatchAction::Case;

namespace commandstest {

QStringList titles(QMenu* menu) {
  QStringList names;
  for (QAction* action : menu->actions())
    names << (action->isSeparator() ? QStringLiteral("|") : action->text());
  return names;
}

QString symbolOf(PimoToolbarButton* button) {
  return std::visit([](const auto& label) { return label.systemImage; }, button->label());
}

QAction* entry(QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions())
    if (action->text() == title) return action;
  return nullptr;
}

}  // namespace commandstest

using namespace commandstest;

class ThreadListCommandsTest : public QObject {
  Q_OBJECT

  // Titles from the row's flags; "Archive" on a row that is not selected
  // first makes it the only selection (its detail asked), then archives it.
  Q_SLOT void rowMenuTitlesAndArchive() {
    struct Row {
      bool unread, starred;
      QStringList titles;
    };
    const Row rows[] = {
        {true, true, {"Mark as Read", "Remove Star", "|", "Archive", "Move to Junk", "Delete"}},
        {false, false, {"Mark as Unread", "Add Star", "|", "Archive", "Move to Junk", "Delete"}},
    };
    CommandsColumn column;
    column.rig.model->setThreads(threadsOf(json::array({summary("A", "t1"), summary("A", "t2"), summary("A", "t3")})));
    ThreadListCommands& commands = column.build();
    for (const Row& row : rows) {
      QMenu* menu = commands.makeRowMenu(*threadsOf(json::array({summary("A", "t3", row.unread, row.starred)})).begin(),
                                         column.view.get());
      QCOMPARE(titles(menu), row.titles);
      delete menu;
    }
    column.rig.model->setSelectedThreadSelectionIDs({mailThreadKey("A", "t1"), mailThreadKey("A", "t2")});
    column.rig.reply("mail.getThread", threadReply("t3", json::array({message("m3", 1)})));
    column.rig.reply("mail.archive", mutation(true, 0));
    column.rig.reply("mail.listThreads", page(json::array({summary("A", "t1"), summary("A", "t2")})));
    column.rig.reply("mail.listFolderStats", stats("A"));
    column.rig.reply("mail.getThread", threadReply("t2", json::array({message("m2", 1)})));
    Q_EMIT column.view->rowContextMenuRequested(*threadsOf(json::array({summary("A", "t3")})).begin());
    QMenu* shown = commands.shownRowMenu();
    QVERIFY(shown);
    entry(shown, QStringLiteral("Archive"))->trigger();
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), (QSet<QString>{mailThreadKey("A", "t3")}));
    QVERIFY(waitUntil([&] { return column.rig.count("mail.archive") == 1 && !column.rig.model->isPerformingThreadAction(); }));
    // The row's detail is asked before its archive is sent.
    std::vector<std::string> methods;
    for (const auto& sent : column.rig.transport->sent())
      if (sent.method == "mail.getThread" || sent.method == "mail.archive") methods.push_back(sent.method);
    QCOMPARE(methods.at(0), std::string("mail.getThread"));
    QCOMPARE(methods.at(1), std::string("mail.archive"));
    QCOMPARE(column.rig.params("mail.getThread", 0).value("threadId", ""), std::string("t3"));
    QCOMPARE(column.rig.params("mail.archive", 0).value("threadId", ""), std::string("t3"));
    // The header offers the move back.
    column.settle();
    QVERIFY(commands.undoButton()->isVisible());
    QCOMPARE(commands.undoButton()->text(), QStringLiteral("Undo Archive"));
  }

  // The undo button: absent while a query exists, "Undo" without a model
  // title, disabled while an action runs; Ctrl+Z undoes only outside an
  // editable field.
  Q_SLOT void undoButtonAndShortcut() {
    CommandsColumn column;
    column.rig.model->setThreads(threadsOf(json::array({summary("A", "t1")})));
    ThreadListCommands& commands = column.build();
    QPushButton* undo = commands.undoButton();
    QCOMPARE(undo->objectName(), QStringLiteral("mail.batchUndo"));
    QVERIFY(!undo->isVisible());
    column.rig.model->setPendingBatchUndo(
        {MailboxBatchUndoOperation{MailboxBatchAction::of(Case::markUnread), {{"A", "t1", true, std::nullopt}}, "inbox"}});
    column.settle();
    QVERIFY(undo->isVisible());
    QCOMPARE(undo->text(), QStringLiteral("Undo Batch Action"));
    column.rig.model->setPendingBatchUndo({});
    column.rig.model->setPendingSingleUndo(MailboxPendingSingleUndo{"A", "t1", "mail.label", "inbox", ""});
    column.settle();
    // A pending undo the model gives no title: "Undo".
    QCOMPARE(undo->text(), QStringLiteral("Undo"));
    column.rig.model->setSearchText(QStringLiteral("report"));
    column.settle();
    QVERIFY(!undo->isVisible());
    QVERIFY(!commands.undoShortcut()->isEnabled());
    column.rig.model->setSearchText(QString());
    column.rig.model->setIsPerformingThreadAction(true);
    column.settle();
    QVERIFY(undo->isVisible() && !undo->isEnabled());
    column.rig.model->setIsPerformingThreadAction(false);
    column.settle();
    QVERIFY(undo->isEnabled());

    // Ctrl+Z in a text field is the field's; elsewhere it undoes the move.
    column.rig.model->setPendingSingleUndo(
        MailboxPendingSingleUndo{"A", "t1", "mail.moveToInbox", "archive", "Undo Archive"});
    column.settle();
    column.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(column.view.get()));
    auto* field = new QLineEdit(column.view.get());
    field->show();
    field->setFocus();
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    column.settle();
    QCOMPARE(column.rig.count("mail.moveToInbox"), std::size_t(0));
    QCOMPARE(field->text(), QString());  // the typing undone
    column.rig.reply("mail.moveToInbox", mutation(true, 0));
    column.rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})));
    column.rig.reply("mail.listFolderStats", stats("A"));
    column.view->listView()->setFocus();
    QTest::keyClick(column.view->listView(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(waitUntil([&] { return column.rig.count("mail.moveToInbox") == 1; }));
  }

  // The trailing area: the batch bar for more than one selected without a
  // query; all three batch controls follow isPerformingThreadAction alone.
  Q_SLOT void toolbarOrBatchBar() {
    CommandsColumn column;
    column.rig.model->setThreads(threadsOf(json::array({summary("A", "t1"), summary("A", "t2"), summary("A", "t3")})));
    ThreadListCommands& commands = column.build();
    ThreadListToolbar* bar = commands.toolbar();
    struct Row {
      int selected;
      const char* query;
      bool batch;
    };
    const Row rows[] = {{1, "", false}, {2, "", true}, {3, "", true}, {2, "report", false}, {2, "", true}};
    for (const Row& row : rows) {
      QSet<QString> keys;
      for (int i = 1; i <= row.selected; ++i) keys.insert(mailThreadKey("A", "t" + QString::number(i)));
      column.rig.model->setSelectedThreadSelectionIDs(keys);
      column.rig.model->setSearchText(QString::fromLatin1(row.query));
      column.settle();
      QCOMPARE(bar->showsBatchBar(), row.batch);
    }
    QCOMPARE(bar->batchActionsBar()->objectName(), QStringLiteral("mail.batchActions"));
    QCOMPARE(bar->archiveSelectedButton()->accessibleName(), QStringLiteral("Archive Selected"));
    QCOMPARE(bar->deleteSelectedButton()->toolTip(), QStringLiteral("Delete Selected"));
    QCOMPARE(bar->moreSelectedButton()->accessibleName(), QStringLiteral("More Selected Actions"));
    // A batch runs (one "mail.archive" a thread of this IMAP account):
    // every batch control is disabled until the model ends it.
    auto gate = column.rig.transport->makeGate();
    column.rig.reply("mail.archive", mutation(true, 0), gate);
    column.rig.reply("mail.archive", mutation(true, 0));
    column.rig.reply("mail.listThreads", page(json::array({summary("A", "t3")})));
    column.rig.reply("mail.listFolderStats", stats("A"));
    bar->archiveSelectedButton()->click();
    column.settle();
    QVERIFY(column.rig.model->isPerformingThreadAction());
    for (QWidget* control : std::initializer_list<QWidget*>{bar->archiveSelectedButton(), bar->deleteSelectedButton(),
                                                           bar->moreSelectedButton()})
      QVERIFY(!control->isEnabled());
    // A call the model ignores changes nothing.
    bar->performBatchAction(MailboxBatchAction::of(Case::trash));
    column.settle();
    QCOMPARE(column.rig.count("mail.trash"), std::size_t(0));
    QVERIFY(!bar->archiveSelectedButton()->isEnabled());
    gate->open();
    QVERIFY(waitUntil([&] { return !column.rig.model->isPerformingThreadAction(); }));
    column.settle();
    QVERIFY(bar->archiveSelectedButton()->isEnabled());
    QCOMPARE(column.rig.count("mail.archive"), std::size_t(2));
  }

  // The batch menu ends with "Mark as Junk" unless the selection lies in
  // one Gmail account with labels; each label is a submenu of its stored name.
  Q_SLOT void batchMenuLabelSection() {
    struct Row {
      const char* name;
      std::vector<const char*> accounts;  // of the selected threads
      bool withLabels;
      bool section;
    };
    const Row rows[] = {
        {"two accounts", {"G", "B"}, true, false},
        {"one IMAP account", {"B", "B"}, true, false},
        {"one Gmail account without labels", {"G", "G"}, false, false},
        {"one Gmail account with labels", {"G", "G"}, true, true},
    };
    for (const Row& row : rows) {
      CommandsColumn column;
      column.rig.model->setAccounts(accountsOf({account("G", "gmail"), account("B")}));
      json threads = json::array();
      QSet<QString> keys;
      for (std::size_t i = 0; i < row.accounts.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        threads.push_back(summary(row.accounts[i], id));
        keys.insert(mailThreadKey(QString::fromLatin1(row.accounts[i]), QString::fromStdString(id)));
      }
      column.rig.model->setThreads(threadsOf(threads));
      if (row.withLabels) {
        wire::MailLabel label;
        label.id = "Label_7";
        label.name = "Reisen & Belege";
        column.rig.model->setLabelsByAccount({{QStringLiteral("G"), {label}}});
      }
      ThreadListCommands& commands = column.build();
      column.rig.model->setSelectedThreadSelectionIDs(keys);
      column.settle();
      QStringList expected{"Mark as Read", "Mark as Unread", "Add Star", "Remove Star", "|", "Move to Inbox",
                           "Mark as Junk"};
      if (row.section) expected << "|" << "Reisen & Belege";
      QMenu* menu = commands.toolbar()->batchMenu();
      QVERIFY2(titles(menu) == expected, row.name);
      if (!row.section) continue;
      QMenu* sub = menu->actions().last()->menu();
      QCOMPARE(titles(sub), (QStringList{"Apply Label", "Remove Label"}));
      column.rig.reply("mail.batchModify", {{"modified", 2}, {"failed", 0}, {"succeededThreadIds", json::array({"t0", "t1"})},
                                            {"failedThreadIds", json::array()}, {"errors", json::array()}});
      column.rig.reply("mail.listThreads", page(threads));
      column.rig.reply("mail.listFolderStats", stats("G"));
      sub->actions().first()->trigger();
      QVERIFY(waitUntil([&] { return column.rig.count("mail.batchModify") == 1; }));
      const json sent = column.rig.params("mail.batchModify", 0);
      QCOMPARE(sent.value("action", ""), std::string("applyLabel"));
      QCOMPARE(sent.value("labelId", ""), std::string("Label_7"));
    }
  }

  // The toolbar's items and states in both width classes, and the menu.
  // The title takes the room the header leaves it beside the toolbar: with
  // the sidebar hidden that is less the window buttons' place and "Show
  // Sidebar". Where the whole title does not fit it ends in "…", drawn as a
  // plain-text label of the shorter text would be; its text and accessible
  // name stay whole. A Gmail label's name is the title as plain text: its
  // markup is not drawn.
  Q_SLOT void titleElidesWhereItDoesNotFit() {
    struct Width {
      bool sidebarHidden, medium;
      int width;
      bool elides;
      QString label;  // the selected Gmail label's name, else All Inboxes
    };
    const QString markup = QStringLiteral("Bills & <b>Co</b>");
    for (const Width& c : {Width{false, false, 390, false, {}}, Width{true, false, 390, true, {}},
                           Width{true, true, 390, false, {}}, Width{true, true, 300, true, {}},
                           Width{true, false, 700, false, {}}, Width{false, false, 700, false, markup},
                           Width{true, false, 390, true, markup}}) {
      const QByteArray name = QByteArray(c.sidebarHidden ? "hidden" : "shown") + (c.medium ? " medium" : " wide") +
                              " at " + QByteArray::number(c.width) + (c.label.isEmpty() ? "" : " label");
      CommandsColumn column;
      if (c.sidebarHidden) column.showSidebar = [] {};
      if (!c.label.isEmpty()) {
        LabelsByAccount labels;
        labels[QStringLiteral("A")] = {wire::MailLabel{"A", "L1", c.label.toStdString(), "", "user"}};
        column.rig.model->setLabelsByAccount(labels);
        column.rig.model->setSelectedAccountID(QStringLiteral("A"));
        column.rig.model->setSelectedFolder(QStringLiteral("label:L1"));
      }
      column.build(c.medium);
      column.view->resize(c.width, 700);
      column.settle();
      QLabel* title = column.view->titleLabel();
      const QString whole = c.label.isEmpty() ? QStringLiteral("All Inboxes") : c.label;
      QCOMPARE(title->text(), whole);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(title);
      QVERIFY(accessible);
      QCOMPARE(accessible->text(QAccessible::Name), whole);
      const QString shown = title->fontMetrics().elidedText(whole, Qt::ElideRight, title->contentsRect().width());
      QVERIFY2((shown != whole) == c.elides, name + ": " + shown.toUtf8());
      if (c.elides) QVERIFY2(shown.size() > 1 && shown.endsWith(QChar(0x2026)), name + ": " + shown.toUtf8());
      QLabel expected(shown);
      expected.setTextFormat(Qt::PlainText);
      expected.setFont(title->font());
      expected.setPalette(title->palette());
      expected.setAlignment(title->alignment());
      expected.resize(title->size());
      if (c.elides && c.width == 390 && c.label.isEmpty())
        pimo::test::drawWidget(*column.named(QStringLiteral("mail.listColumnHeader")), Qt::white)
            .save(QDir(qEnvironmentVariable("PIMO_TEST_ARTIFACTS"))
                      .filePath(QStringLiteral("thread_list_title_") + QString::fromLatin1(name).replace(' ', '_') +
                                QStringLiteral(".png")));
      QVERIFY2(pimo::test::drawWidget(*title) == pimo::test::drawWidget(expected),
               name + ": the title is not drawn as \"" + shown.toUtf8() + "\"");
    }
  }

  Q_SLOT void toolbarAndMoreMenu() {
    {
      CommandsColumn column;
      column.rig.model->setSelectedAccountID(std::nullopt);
      ThreadListCommands& commands = column.build();
      ThreadListToolbar* bar = commands.toolbar();
      QCOMPARE(bar->fetchNewButton()->objectName(), QStringLiteral("mail.fetchNew"));
      QCOMPARE(bar->fetchNewButton()->toolTip(), QStringLiteral("Get New Mail for All Accounts"));
      QCOMPARE(bar->statusButton()->accessibleName(), QStringLiteral("Mail Status"));
      QCOMPARE(bar->searchButton()->objectName(), QStringLiteral("mail.listSearchToggle"));
      bar->searchButton()->click();
      QVERIFY(column.searchShown.value());
      bar->searchButton()->click();
      QVERIFY(!column.searchShown.value());
      // Wide: the menu starts with "Drafts and Outbox", its label "ellipsis".
      QCOMPARE(titles(bar->moreMenu()),
               (QStringList{"Drafts and Outbox", "Get New Mail", "|", "Add Account"}));
      QCOMPARE(symbolOf(bar->moreButton()), QStringLiteral("ellipsis"));
      QCOMPARE(bar->draftsOutboxAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O));
      bar->draftsOutboxAction()->trigger();
      entry(bar->moreMenu(), QStringLiteral("Add Account"))->trigger();
      QCOMPARE(column.calls, (std::vector<QString>{"draftsOutbox", "addAccount"}));
      // The keyboard: Ctrl+N in the column writes a new message (the menu
      // bar's New Window elsewhere), Ctrl+Alt+O opens Drafts and Outbox.
      column.view->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(column.view.get()));
      column.view->listView()->setFocus();
      QTest::keyClick(column.view->listView(), Qt::Key_N, Qt::ControlModifier);
      QTest::keyClick(column.view->listView(), Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
      QCOMPARE(column.calls, (std::vector<QString>{"draftsOutbox", "addAccount", "newMessage", "draftsOutbox"}));
      // Older mail to import: an open menu keeps its entries, the next
      // opening offers the import; a fetch under way then disables both.
      bar->moreMenu()->popup(bar->moreButton()->mapToGlobal(QPoint(0, 36)));
      column.settle();
      QVERIFY(bar->moreMenu()->isVisible());
      column.rig.model->setHasMoreThreads(true);
      column.settle();
      QCOMPARE(titles(bar->moreMenu()).size(), 4);
      bar->moreMenu()->hide();
      column.settle();
      QCOMPARE(titles(bar->moreMenu()), (QStringList{"Drafts and Outbox", "Get New Mail",
                                                     "Continue Importing Older Mail", "|", "Add Account"}));
      column.rig.model->setIsFetchingNewMail(true);
      column.settle();
      QVERIFY(!entry(bar->moreMenu(), QStringLiteral("Get New Mail"))->isEnabled());
      QVERIFY(!entry(bar->moreMenu(), QStringLiteral("Continue Importing Older Mail"))->isEnabled());
      QVERIFY(!bar->fetchNewButton()->isEnabled());
      column.rig.model->setSearchText(QStringLiteral("x"));
      column.settle();
      QVERIFY(!entry(bar->moreMenu(), QStringLiteral("Continue Importing Older Mail")));
      // No account: New Message and Get New Mail off, the rest on.
      column.rig.model->setIsFetchingNewMail(false);
      column.rig.model->setAccounts({});
      column.settle();
      QVERIFY(!bar->newMessageButton()->isEnabled() && !bar->fetchNewButton()->isEnabled());
      QVERIFY(bar->searchButton()->isEnabled() && bar->moreButton()->isEnabled());
      QVERIFY(entry(bar->moreMenu(), QStringLiteral("Add Account"))->isEnabled());
    }
    {
      // Middle width: New Message, Search Mail and the menu only; a failed
      // outbox item shows in the menu's label and its first entry. The item
      // comes in the reply to the outbox refresh the column starts once its
      // window is active; that reply is decoded off the GUI thread, so the
      // test waits for it rather than for the event loop to run dry.
      CommandsColumn column;
      column.rig.model->setReceiveHealthState(MailboxReceiveHealthState::loaded);
      column.rig.model->setAccountHealthByID({{QStringLiteral("A"), decoded<wire::AccountHealth>(healthRow("A"))}});
      wire::OutboxItem failed;
      failed.queueId = "sq_1";
      failed.status = "failed";
      column.rig.reply("send.list", {{"items", json::array({json(wire::encode(failed))})}});
      ThreadListCommands& commands = column.build(true);
      ThreadListToolbar* bar = commands.toolbar();
      QStringList shown;
      for (auto* button : bar->listToolbar()->findChildren<PimoToolbarButton*>()) shown << button->accessibleName();
      QCOMPARE(shown, (QStringList{"New Message", "Search Mail", "More Mail Actions"}));
      QVERIFY(!bar->fetchNewButton() && !bar->statusButton());
      QVERIFY(waitUntil([&] { return column.center.failedOutboxItems() == 1; }));
      column.settle();
      QCOMPARE(commands.statusSymbol(), QStringLiteral("exclamationmark.circle"));
      QCOMPARE(symbolOf(bar->moreButton()), QStringLiteral("exclamationmark.circle"));
      QCOMPARE(titles(bar->moreMenu()).first(), QStringLiteral("Mail Status"));
      QCOMPARE(bar->moreMenu()->actions().first()->data().toString(), QStringLiteral("exclamationmark.circle"));
      column.center.setOutboxOverview(std::vector<wire::OutboxItem>{});
      column.settle();
      QCOMPARE(commands.statusSymbol(), QStringLiteral("checkmark.circle"));
      QCOMPARE(symbolOf(bar->moreButton()), QStringLiteral("ellipsis"));
      entry(bar->moreMenu(), QStringLiteral("Mail Status"))->trigger();
      QVERIFY(commands.statusPopover()->isPresented());
    }
  }
};

PIMO_APP_TEST(ThreadListCommandsTest)
#include "thread_list_commands_test.moc"
