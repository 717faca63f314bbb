// The mail workspace over a mailbox model on the scripted transport and the
// manual clock: its layouts and stages, the menu bundle and stepping, and
// the routing of windows, sheets, saved searches, invoice jumps and
// composers.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <map>
#include <string>

#include "PimoMac/mail/AttachmentSink.h"
#include "PimoMac/composer/ComposerCenterRouting.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// One request to open a window, kept as the view made it: the window's ID and the value passed
// with it, such as the ID of a composer.
struct Opened {
  QString id;
  QVariant value;
};

// A composer centre that records what the workspace asks of it.
class FakeComposerRouting : public MailComposerRouting {
 public:
  // Counts deliveries and drops the files. A delivery with an empty list counts too, which the
  // forward test relies on.
  struct Sink : AttachmentSink {
    int calls = 0;
    Task<void> attachFiles(std::vector<QUrl>) override {
      ++calls;
      co_return;
    }
  };
  std::vector<std::string> calls;
  // Tests fill this map themselves, under the key that mailThreadKey makes from account and
  // thread.
  std::map<QString, InlineReply> inlineReplies;
  std::vector<QUuid> movedToWindow;
  std::map<QUuid, std::shared_ptr<Sink>> sinks;
  QStringList lastOwnAddresses;

  // Notes the call as text, for example "reply B t1", and gives the new composer an ID and a sink
  // at once, so that attachmentSink finds the sink when files come later.
  QUuid made(const std::string& call) {
    calls.push_back(call);
    const QUuid id = QUuid::createUuid();
    sinks[id] = std::make_shared<Sink>();
    return id;
  }
  std::optional<QUuid> openNewMessage(const QString& account) override {
    return made("new " + account.toStdString());
  }
  std::optional<QUuid> openReply(const QString& account, const wire::MailThreadDetail& t) override {
    return made("reply " + account.toStdString() + " " + t.threadId);
  }
  std::optional<QUuid> openReplyAll(const QString& account, const wire::MailThreadDetail& t,
                                    const QStringList& own) override {
    lastOwnAddresses = own;
    return made("replyAll " + account.toStdString() + " " + t.threadId);
  }
  std::optional<QUuid> openForward(const QString& account, const wire::MailThreadDetail& t) override {
    return made("forward " + account.toStdString() + " " + t.threadId);
  }
  std::optional<InlineReply> inlineReply(const QString& key) const override {
    auto found = inlineReplies.find(key);
    if (found == inlineReplies.end()) return std::nullopt;
    return found->second;
  }
  void markReplyOpenedInWindow(const QUuid& id) override { movedToWindow.push_back(id); }
  // Gives the sink created by made() for this ID. The test shares ownership, so it can read the
  // count after the workspace has used the sink. An ID not issued by made() gives null.
  std::shared_ptr<AttachmentSink> attachmentSink(const QUuid& id) override { return sinks[id]; }
};

// The workspace in a main window over the scripted mailbox.
struct Workspace {
  QTemporaryDir dir{QDir::tempPath() + "/w1-workspace-XXXXXX"};
  UserDefaults defaults{dir.filePath("defaults.conf")};
  Rig rig;
  DraftsOutboxNavigation navigation;
  FakeComposerRouting composers;
  std::vector<Opened> opened;
  int settled = 0;
  QMainWindow window;
  MailRootView* view = nullptr;

  // routing: the composer routing to use instead of the recording one.
  explicit Workspace(bool withAccounts = true, bool withNavigation = true, bool withComposers = false,
                     std::vector<json> accounts = {account("A")}, MailComposerRouting* routing = nullptr) {
    if (withAccounts) {
      std::vector<wire::MailAccount> list;
      for (const json& a : accounts) list.push_back(decoded<wire::MailAccount>(a));
      rig.model->setAccounts(list);
    }
    // The state is loaded even without accounts, so Workspace(false) differs from the default in
    // its account list and not in its load state.
    rig.model->setLoadState(MailboxLoadState::loaded());
    MailRootViewServices services;
    services.mailbox = rig.model.get();
    services.clock = &rig.clock;
    services.defaults = &defaults;
    // This lambda and the one for settling capture this object, so a Workspace has to stay where
    // it was made.
    services.openWindow = [this](const QString& id, const QVariant& value) { opened.push_back({id, value}); };
    services.draftsOutboxNavigation = withNavigation ? &navigation : nullptr;
    // A routing passed in wins over the flag: with both given, the recording one is unused. With
    // neither, the view gets no composer routing at all.
    services.composerRouting = routing ? routing : withComposers ? &composers : nullptr;
    // The counter lets tests tell that the presentation has not settled yet from having settled
    // once or several times.
    services.onPresentationSettled = [this] { ++settled; };
    view = new MailRootView(std::move(services));
    window.setCentralWidget(view);
  }

  // The width is set before the window is shown, so the first layout is already the one under
  // test.
  void show(int width, int height = 800) {
    window.resize(width, height);
    window.show();
    settle();
  }
  // Runs the four 16 ms ticks of the staged presentation.
  void runStages() {
    // The first three ticks bring in the list, the sidebar and the reading pane, and the fourth
    // completes the presentation. Events are drained on both sides of each advance so that queued
    // work runs before the next tick.
    for (int tick = 0; tick < 4; ++tick) {
      drainEvents();
      rig.clock.advance(16ms);
      drainEvents();
    }
    settle();
  }
  void setThreads(const json& list) { rig.model->setThreads(threadsOf(list)); }
  // The first ID becomes the open thread and all of them become the selection: with t1 and t2, t1
  // is open and two keys are selected. An empty list clears both but still sets the account.
  void select(const QString& account, const QStringList& ids) {
    QSet<QString> keys;
    for (const QString& id : ids) keys.insert(mailThreadKey(account, id));
    rig.model->setSelectedThreadAccountID(account);
    rig.model->setSelectedThreadID(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
    rig.model->setSelectedThreadSelectionIDs(keys);
  }
  // Sets the open conversation in the model directly, without a request. The extra object adds
  // members such as attachments or recipients to the thread.
  void openDetail(const std::string& thread, json extra = json::object()) {
    rig.model->setThreadDetail(decoded<wire::MailThreadDetail>(threadReply(thread, json::array(), extra)["thread"]));
  }
  template <class W = QWidget>
  W* named(const char* name) const {
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  // Reads the actions that the view has published for its window and returns a copy. Take a new
  // one after each change of state, since a kept copy does not follow. If nothing is published,
  // the result is an empty bundle.
  MailTriageActions menu() const {
    FocusedValues* values = FocusedValues::find(&window);
    return values && values->triageActions.value() ? *values->triageActions.value() : MailTriageActions{};
  }
};

// Runs the event loop, the manual clock moving 50 ms a turn, until the
// condition holds (at most 20 s of real time: the mailbox codes off the GUI
// thread).
void waitFor(Workspace& w, const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  // Nothing is returned and a timeout is not reported here, so the caller's next check has to be
  // one that fails if the condition never came true.
  while (!condition() && timer.elapsed() < 20000) {
    w.rig.clock.advance(50ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    drainEvents();
  }
}

}  // namespace

// Each test builds a Workspace, usually shows it at a chosen width and runs the stages, then sets
// model state directly or queues replies before it triggers an action. Results are read from the
// named widgets, the published menu actions, the recorded window requests and the requests sent
// over the scripted transport. Mailbox work finishes off the GUI thread, so tests wait for such
// results, while checks made right after a call show what has to happen at once.
class MailRootViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void layoutsFollowTheWidth() {
    Workspace w;
    // 1160 is the smallest width of the wide layout; the loop below starts one pixel under it.
    w.show(1160);
    w.runStages();
    QCOMPARE(w.view->width(), 1160);
    QCOMPARE(w.view->workspaceLayout(), WorkspaceLayout::wide);
    QCOMPARE(w.view->accessibleDescription(), QString("sidebar-visible"));
    QCOMPARE(w.named("mail.sidebarColumn")->width(), 250);
    QCOMPARE(w.named("mail-list")->width(), 390);
    // The divider's pixel is the reader's: 520 with it.
    QCOMPARE(w.named("mail-detail")->width() + w.view->splitter()->handleWidth(), 1160 - 250 - 390);

    // These are the two ends of the medium layout, 1159 and 920. One pixel less, 919, gives the
    // compact one.
    for (int width : {1159, 920}) {
      w.window.resize(width, 800);
      settle();
      QCOMPARE(w.view->workspaceLayout(), WorkspaceLayout::medium);
      QCOMPARE(w.view->accessibleDescription(), QString("sidebar-hidden"));
      // The flag keeps the user's choice and stays true although the medium layout has no sidebar
      // column. The accessible description tells what is on screen.
      QVERIFY(w.view->isSidebarVisible());
      QVERIFY(!w.named("mail.sidebarColumn"));
      QVERIFY(w.named("mail-list") && w.named("mail-detail"));
    }

    w.window.resize(919, 800);
    settle();
    QCOMPARE(w.view->workspaceLayout(), WorkspaceLayout::compact);
    QVERIFY(w.named("mail-list"));
    QVERIFY(!w.named("mail-detail"));
    // With one column there is nothing to divide, so the splitter itself is gone.
    QVERIFY(!w.view->splitter());
  }

  Q_SLOT void stagesRevealOneColumnPerTick() {
    Workspace w;
    w.show(1280);
    // Before the first tick all three columns are placeholders, which hold the places of the real
    // ones.
    QVERIFY(w.named("mail.listPlaceholder") && w.named("mail.sidebarPlaceholder") &&
            w.named("mail.readingPanePlaceholder"));
    // Each row lists what stands in the three places after one more tick: first the list is real,
    // then the sidebar, then the reading pane.
    const char* expected[][3] = {
        {"mail-list", "mail.sidebarPlaceholder", "mail.readingPanePlaceholder"},
        {"mail-list", "mail.sidebarColumn", "mail.readingPanePlaceholder"},
        {"mail-list", "mail.sidebarColumn", "mail-detail"},
    };
    // A column shown by one stage is kept by the later ones, not built
    // again; the placeholder it replaced is gone.
    std::map<std::string, QPointer<QWidget>> first;
    for (const auto& shown : expected) {
      drainEvents();
      w.rig.clock.advance(16ms);
      drainEvents();
      settle();
      for (const char* name : shown) {
        QWidget* column = w.named(name);
        QVERIFY2(column, name);
        QVERIFY2(w.view->findChildren<QWidget*>(QString::fromLatin1(name)).size() == 1, name);
        // The first sighting of a name stores its widget and later ones are compared with it. The
        // QPointer turns null if the widget is deleted, so a rebuilt column is noticed even if it
        // lands at the same address.
        auto [kept, added] = first.try_emplace(name, column);
        QVERIFY2(added || kept->second == column, qPrintable(QString("%1 was built again").arg(name)));
      }
      // All three columns are in place after the third tick, yet settling is reported by the
      // fourth.
      QCOMPARE(w.settled, 0);
    }
    for (const char* placeholder : {"mail.listPlaceholder", "mail.sidebarPlaceholder", "mail.readingPanePlaceholder"})
      QVERIFY2(!w.named(placeholder), placeholder);
    QCOMPARE(w.named("mail-list")->width(), 390);
    QCOMPARE(w.named("mail.sidebarColumn")->width(), 250);
    // What a screen reader walks starts with the sidebar, as on screen and
    // in a tree built at once.
    {
      // findChildren follows the order of the widget tree. The list was built before the sidebar,
      // so the sidebar comes first here only if it was put in its proper place.
      QStringList order;
      for (QWidget* child : w.view->findChildren<QWidget*>())
        if (child->objectName() == "mail.sidebarColumn" || child->objectName() == "mail-list" ||
            child->objectName() == "mail-detail")
          order << child->objectName();
      QCOMPARE(order.size(), 3);
      QCOMPARE(order.front(), QStringLiteral("mail.sidebarColumn"));
    }
    drainEvents();
    w.rig.clock.advance(16ms);
    settle();
    QCOMPARE(w.settled, 1);
    QCOMPARE(w.view->presentationStage(), InitialPresentationStage::complete);
    // Each change of the open conversation settles again, 16 ms later.
    w.openDetail("t1");
    settle();
    w.rig.clock.advance(16ms);
    settle();
    QCOMPARE(w.settled, 2);
  }

  Q_SLOT void noStagesWithoutAccountsAndNoneAfterTheView() {
    {
      Workspace w(false);
      w.show(1280);
      w.runStages();
      // Four ticks have passed, so the view is waiting for accounts and not for time.
      QCOMPARE(w.view->presentationStage(), InitialPresentationStage::initial);
      QVERIFY(w.named("mail.listPlaceholder"));
      QCOMPARE(w.settled, 0);
    }
    // Destroyed between two ticks: the task stops with the view.
    Workspace w;
    w.show(1280);
    // A single tick leaves the presentation between two stages, with the list in place and the
    // rest still to come.
    drainEvents();
    w.rig.clock.advance(16ms);
    settle();
    QCOMPARE(w.view->presentationStage(), InitialPresentationStage::listReady);
    // A deleted widget takes itself off its parent, so the window does not delete it again. The
    // clock and the counter live on, and a stage task that outlived the view would have its
    // chances in the ticks below.
    delete w.view;
    w.view = nullptr;
    for (int i = 0; i < 4; ++i) {
      w.rig.clock.advance(16ms);
      settle();
    }
    QCOMPARE(w.settled, 0);
    // The menu actions must be withdrawn with the view, since the window outlives it and would
    // otherwise offer actions on a deleted object.
    QVERIFY(!FocusedValues::find(&w.window) || !FocusedValues::find(&w.window)->triageActions.value());
  }

  Q_SLOT void archiveGoesAsOneBatchOnGmailAndOnePerThreadElsewhere() {
    struct Case {
      const char* provider;
      std::string method;
      std::size_t count;
    };
    // Two threads are archived in both cases. Gmail takes them in one batch request, the other
    // provider in two single ones.
    for (const Case& c : {Case{"Gmail", "mail.batchModify", 1}, Case{"custom", "mail.archive", 2}}) {
      Workspace w(true, true, false, {account("A", c.provider)});
      w.show(1280);
      w.runStages();
      // Thread t1 is unread and t2 is read, so one unread thread is enough for the selection to
      // count as unread.
      w.setThreads(json::array({summary("A", "t1", true), summary("A", "t2")}));
      w.select("A", {"t1", "t2"});
      settle();
      if (c.method == "mail.archive") {
        for (int i = 0; i < 2; ++i) w.rig.reply("mail.archive", mutation(true, 0));
      } else {
        w.rig.reply("mail.batchModify", {{"modified", 2}, {"failed", 0}, {"succeededThreadIds", json::array()},
                                         {"failedThreadIds", json::array()}, {"errors", json::array()}});
      }
      MailTriageActions menu = w.menu();
      QVERIFY(menu.canActOnSelection);
      QCOMPARE(menu.selectionCount, 2);
      QVERIFY(menu.selectionIsUnread);
      menu.archive();
      // Both conditions are needed: before the action starts the model is not performing one
      // either, and the count alone could be reached while replies are still being handled.
      waitFor(w, [&] { return !w.rig.model->isPerformingThreadAction() && w.rig.count(c.method) >= c.count; });
      QCOMPARE(w.rig.count(c.method), c.count);
      QCOMPARE(w.rig.count(c.method == "mail.archive" ? "mail.batchModify" : "mail.archive"), std::size_t(0));
    }
  }

  Q_SLOT void steppingOpensTheAdjacentVisibleThread() {
    Workspace w;
    w.show(900);
    w.runStages();
    QCOMPARE(w.view->workspaceLayout(), WorkspaceLayout::compact);
    // Threads t2 and t4 are unread. Under the unread category they are the visible ones, and
    // stepping must pass over t1 and t3.
    w.setThreads(json::array({summary("A", "t1", false), summary("A", "t2", true), summary("A", "t3", false),
                              summary("A", "t4", true)}));
    w.view->setListCategory(MailListCategory::unread);
    settle();
    QVERIFY(w.menu().canNavigate);
    // Nothing open: the first unread one; then the next unread one.
    w.rig.reply("mail.getThread", threadReply("t2", json::array({message("m2", 1)})));
    w.menu().selectNext();
    waitFor(w, [&] { return w.view->isReaderPresented(); });
    // The parameters are checked by position, so this is the first thread request sent: with
    // nothing open, the step went to t2 and not to t1.
    QVERIFY(w.rig.params("mail.getThread", 0)["threadId"] == "t2");
    settle();
    // The compact layout shows the reader only after the awaited select.
    QVERIFY(w.named("mail.compactReadingPane"));
    QVERIFY(w.named<QPushButton>("mail.backToList"));
    QCOMPARE(w.named("mail.backBar")->height(), 52);
    // The selection is set to t2 by hand, which makes it the known starting point of the next
    // step.
    w.rig.model->setSelectedThreadAccountID(QString("A"));
    w.rig.model->setSelectedThreadID(QString("t2"));
    w.rig.reply("mail.getThread", threadReply("t4", json::array({message("m4", 1)})));
    w.menu().selectNext();
    // The thread ID alone is not enough to wait for, because the model could still be loading.
    waitFor(w, [&] {
      const auto detail = w.rig.model->threadDetail();
      return detail && detail->threadId == "t4" && !w.rig.model->isLoadingDetail();
    });
    settle();
    QVERIFY(w.rig.params("mail.getThread", 1)["threadId"] == "t4");
    // "Back to Mail" returns to the list and keeps the thread.
    w.named<QPushButton>("mail.backToList")->click();
    settle();
    QVERIFY(!w.view->isReaderPresented());
    QVERIFY(w.named("mail-list"));
    // A search query stops stepping.
    w.rig.model->setSearchText("ada");
    settle();
    QVERIFY(!w.menu().canNavigate);
    w.view->selectAdjacentThread(1);
    settle();
    // The count is still the two requests from the steps above, so calling the step directly is
    // stopped as well as the menu.
    QCOMPARE(w.rig.count("mail.getThread"), std::size_t(2));
  }

  Q_SLOT void draftsOutboxPostsAFreshRequestOnlyWithANavigation() {
    Workspace w;
    w.view->openDraftsOutbox();
    const auto first = w.navigation.request();
    QVERIFY(first);
    // No account is selected, yet the request names A, the account in the model.
    QCOMPARE(first->accountID, std::optional<QString>("A"));
    w.view->openDraftsOutbox();
    // The account is the same both times, so the new ID is what lets the receiver tell a second
    // request from the first.
    QVERIFY(w.navigation.request()->id != first->id);
    QCOMPARE(w.opened.size(), std::size_t(2));
    QCOMPARE(w.opened[0].id, QString("drafts-outbox"));

    // This workspace has a navigation object but does not hand it to the view. The window must
    // still be opened, with no request posted.
    Workspace bare(true, false);
    bare.view->openDraftsOutbox();
    QCOMPARE(bare.opened.size(), std::size_t(1));
    QCOMPARE(bare.opened[0].id, QString("drafts-outbox"));
    QVERIFY(!bare.navigation.request());
    bare.view->openRemindersWindow();
    QCOMPARE(bare.opened.back().id, QString("snoozed"));
  }

  Q_SLOT void theSidebarHidesShowsAndComesAsASheet() {
    Workspace w;
    w.show(1280);
    w.runStages();
    // Wide with the sidebar: the list gets no show-sidebar action.
    QVERIFY(!w.view->showSidebarAction(WorkspaceLayout::wide));
    QVERIFY(!w.named("mail-list")->findChild<MacSidebarToggleButton*>());
    // The button inside the sidebar hides it, and the list then gets a button of its own, so there
    // is a way back.
    w.named("mail.sidebarColumn")->findChild<MacSidebarToggleButton*>()->click();
    settle();
    QVERIFY(!w.view->isSidebarVisible());
    QVERIFY(w.view->showSidebarAction(WorkspaceLayout::wide));
    auto* show = w.named("mail-list")->findChild<MacSidebarToggleButton*>();
    QVERIFY(show);
    QCOMPARE(show->accessibleName(), QString("Show Sidebar"));
    show->click();
    settle();
    QVERIFY(w.view->isSidebarVisible());

    // Medium: the sheet; "Hide Sidebar" closes it and leaves the flag.
    w.window.resize(1000, 800);
    settle();
    // In the medium layout the same button in the list opens the sidebar as a sheet instead of
    // changing the column flag.
    w.named("mail-list")->findChild<MacSidebarToggleButton*>()->click();
    settle();
    QVERIFY(w.view->isShowingCompactSidebar());
    QDialog* sheet = w.view->compactSidebarSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    sheet->findChild<MacSidebarToggleButton*>()->click();
    settle();
    QVERIFY(!w.view->isShowingCompactSidebar());
    QVERIFY(!w.view->compactSidebarSheet());
    // The flag must still be true, or widening the window again would show no sidebar column.
    QVERIFY(w.view->isSidebarVisible());
  }

  Q_SLOT void aSavedSearchFromInvoicesComesBackToMail() {
    Workspace w;
    w.show(1280);
    w.runStages();
    w.view->setWorkspace(MacWorkspace::invoices);
    // A category other than all is set so that the reset by the saved search can be seen.
    w.view->setListCategory(MailListCategory::starred);
    settle();
    QVERIFY(!w.menu().canNavigate);
    QVERIFY(!w.menu().undoTitle);
    w.rig.reply("search.query", json{{"items", json::array()}});
    w.view->applySidebarSavedSearch({"from:ada", MailSearchScope::allAccounts, std::nullopt, std::nullopt, QString("Ada"), false});
    // The workspace changes first, before the search goes out.
    QCOMPARE(w.view->workspace(), MacWorkspace::mail);
    QCOMPARE(w.view->listCategory(), MailListCategory::all);
    QVERIFY(w.view->isSearchPresented());
    // The request goes out later, after the call has returned, so the visible state above cannot
    // depend on its reply.
    QCOMPARE(w.rig.count("search.query"), std::size_t(0));
    waitFor(w, [&] { return w.rig.count("search.query") > 0; });
    QCOMPARE(w.rig.count("search.query"), std::size_t(1));
  }

  Q_SLOT void anInvoiceJumpLoadsTheThreadEvenOffThePage() {
    Workspace w;
    w.show(1280);
    w.runStages();
    w.view->setWorkspace(MacWorkspace::invoices);
    // The jump starts from account A and its archive, so the unrestricted inbox request expected
    // below shows that both were reset.
    w.rig.model->setSelectedAccountID(QString("A"));
    w.rig.model->setSelectedFolder("archive");
    settle();
    w.rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})));
    w.rig.reply("mail.getThread", threadReply("t9", json::array({message("m9", 1)})));
    w.view->showInvoiceMessage("A", "t9");
    QCOMPARE(w.view->workspace(), MacWorkspace::mail);
    QVERIFY(w.view->isReaderPresented());
    // Searches all thread requests, because the reloaded page may ask for its first thread, t1,
    // before or after t9.
    auto asked = [&](const char* thread) {
      for (std::size_t i = 0; i < w.rig.count("mail.getThread"); ++i)
        if (w.rig.params("mail.getThread", i)["threadId"] == thread) return true;
      return false;
    };
    waitFor(w, [&] { return asked("t9"); });
    // This is the first list request since the workspace was made, so it shows the selection at
    // the moment of the jump.
    const json list = w.rig.params("mail.listThreads", 0);
    QVERIFY(list["accountId"].is_null());
    QVERIFY(list["folder"] == "inbox");
    // The reloaded page opened its first thread; t9, not on it, still loads.
    QVERIFY(asked("t9"));
  }

  Q_SLOT void composerActionsFollowTheirGuards() {
    {
      // Without an account New Message does nothing.
      Workspace w(false, true, true);
      w.view->openNewMessageComposer();
      QVERIFY(w.composers.calls.empty());
      QVERIFY(w.opened.empty());
    }
    // There are two accounts and none is selected, so the sender has to come from the selected
    // thread.
    Workspace w(true, true, true, {account("A"), account("B")});
    // All Inboxes with a thread of B selected: B writes.
    w.select("B", {"t1"});
    w.view->openNewMessageComposer();
    QCOMPARE(w.composers.calls.back(), std::string("new B"));
    QCOMPARE(w.opened.back().id, QString("composer"));

    // Reply reuses an unsent inline reply, a sent one gets a new composer.
    w.openDetail("t1");
    const QUuid inlineID = QUuid::createUuid();
    const QString key = mailThreadKey("B", "t1");
    // With both flags false the inline reply can be used again. The loop below sets one flag at a
    // time, and either is enough to call for a new composer.
    w.composers.inlineReplies[key] = {inlineID, false, false};
    w.view->openReplyComposer();
    QCOMPARE(w.opened.back().value.toUuid(), inlineID);
    // The reply is reported as moved once, so the centre can stop treating it as inline. No new
    // composer was asked for.
    QCOMPARE(w.composers.movedToWindow, std::vector<QUuid>{inlineID});
    for (auto ended : {MailComposerRouting::InlineReply{inlineID, true, false},
                       MailComposerRouting::InlineReply{inlineID, false, true}}) {
      w.composers.inlineReplies[key] = ended;
      w.view->openReplyComposer();
      QCOMPARE(w.composers.calls.back(), std::string("reply B t1"));
      QVERIFY(w.opened.back().value.toUuid() != inlineID);
    }

    // Reply All waits for the own addresses; without them nothing opens.
    const std::size_t before = w.opened.size();
    w.rig.fail("account.identities.list", "no identities");
    w.view->openReplyAllComposer();
    // The message marks the end of the failed identity request, so the unchanged window count
    // after it is not just a matter of being early.
    waitFor(w, [&] { return w.rig.model->threadActionMessage().has_value(); });
    settle();
    QCOMPARE(w.opened.size(), before);
    QCOMPARE(w.rig.model->threadActionMessage(),
             std::optional<QString>("Sender identities could not be loaded. Reply All was not opened to avoid "
                                    "addressing one of your aliases."));

    // Forward opens at once; the files reach that composer's sink afterwards.
    // (An attachment the core cannot fetch gives no file, and the sink still hears.)
    w.openDetail("t1", {{"attachments", json::array({{{"filename", "a.pdf"}}})}});
    w.view->openForwardComposer();
    QCOMPARE(w.composers.calls.back(), std::string("forward B t1"));
    const QUuid forwardID = w.opened.back().value.toUuid();
    // Right after the call the composer is open but its sink has heard nothing: opening does not
    // wait for the files.
    QCOMPARE(w.composers.sinks[forwardID]->calls, 0);
    waitFor(w, [&] { return w.composers.sinks[forwardID]->calls > 0; });
    QCOMPARE(w.composers.sinks[forwardID]->calls, 1);
  }

  // Through the composer centre itself: what the workspace opens is
  // registered there, an inline reply moves to its window as the same
  // composer, Reply All leaves the own addresses out, and a forward's files
  // go to the forwarding composer.
  Q_SLOT void composerActionsReachTheCentre() {
    // The composers have a scripted transport of their own, so their requests cannot use up
    // replies queued for the mailbox.
    auto composerCore = std::make_shared<pimo::test::ScriptedTransport>();
    ManualClock composerClock;
    // The centre and its routing are made before the workspace, which holds a pointer to the
    // routing, and so they outlive the view.
    ComposerCenterModel center(std::make_shared<CoreComposerRepository>(client::CoreAPIClient(composerCore)),
                               composerClock);
    ComposerCenterRouting routing(&center);
    Workspace w(true, true, true, {account("A")}, &routing);
    w.select("A", {"t1"});
    // The recipients are the account's own address in lower case and one other person, which Reply
    // All has to tell apart later.
    const json detail = {{"toList", json::array({{{"email", "a@pimo.test"}}, {{"email", "bo@pimo.test"}}})},
                             {"attachments", json::array({{{"filename", "a.pdf"}}})}};
    w.openDetail("t1", detail);

    w.view->openReplyComposer();
    const QUuid replyID = w.opened.back().value.toUuid();
    QVERIFY(center.composer(replyID));
    QCOMPARE(center.composer(replyID)->subject(), QString("Re: S t1"));

    // Starting an inline reply asks for the drafts and the sender identities, so both replies are
    // queued first. Both are empty, so the reply starts fresh.
    composerCore->queueReply("drafts.list", pimo::test::ScriptedTransport::okReply({{"drafts", json::array()}}));
    composerCore->queueReply("account.identities.list", pimo::test::ScriptedTransport::okReply({{"identities", json::array()}}));
    const ComposerPointer inlineReply = finish(center.startInlineReply("A", *w.rig.model->threadDetail()));
    inlineReply->setBody("typed under the conversation");
    w.view->openReplyComposer();
    // Equal IDs mean that the window shows the very composer typed into, so its text is not lost
    // on the way.
    QCOMPARE(w.opened.back().value.toUuid(), inlineReply->id());
    QVERIFY(center.repliesInWindows().contains(inlineReply->id()));
    // Once it is sent, the inline reply is over, and the next Reply has to make another composer.
    inlineReply->setDidSend(true);
    w.view->openReplyComposer();
    QVERIFY(w.opened.back().value.toUuid() != inlineReply->id());
    QVERIFY(center.composer(w.opened.back().value.toUuid()));

    const std::size_t before = w.opened.size();
    w.rig.reply("account.identities.list",
                {{"identities", json::array({{{"identityId", "i"}, {"accountId", "A"}, {"email", "A@pimo.test"},
                                              {"isPrimary", true}, {"isDefaultCompose", true}, {"source", "manual"},
                                              {"createdAtMs", 0}, {"updatedAtMs", 0}}})}});
    w.view->openReplyAllComposer();
    waitFor(w, [&] { return w.opened.size() > before; });
    const ComposerPointer all = center.composer(w.opened.back().value.toUuid());
    QVERIFY(all);
    // The sender goes to To and bo to Cc. The own address appears in neither.
    QCOMPARE(all->toText(), QString("ada@pimo.test"));
    QCOMPARE(all->ccText(), QString("bo@pimo.test"));

    // The forward opens at once; the mailbox then hands its composer the
    // files it could fetch (none here: the core has no such attachment).
    w.view->openForwardComposer();
    const ComposerPointer forward = center.composer(w.opened.back().value.toUuid());
    QVERIFY(forward);
    QCOMPARE(forward->windowTitle(), QString("Forward"));
    settle();
    QVERIFY(forward->attachments().empty());
  }

  Q_SLOT void accountMaintenanceAnswersFalseWithoutSettings() {
    Workspace w;
    wire::MailAccount account;
    account.accountId = "A";
    // The workspace was given no settings service, so both calls end with false and, as the check
    // below shows, without sending a request.
    QVERIFY(!finish(w.view->reauthorizeAccount(account)));
    QVERIFY(!finish(w.view->synchronizeAccount(account)));
    QVERIFY(w.rig.transport->sent().empty());
    // The account sheet is a window-modal dialog that Escape closes.
    w.show(1280);
    w.view->startAccountSetup();
    settle();
    QDialog* sheet = w.view->accountSetupSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    // Escape has to clear the view's own flag too, not just hide the dialog.
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    QVERIFY(!w.view->isShowingAccountSetup());
  }
};

PIMO_APP_TEST(MailRootViewTest)
#include "mail_root_view_test.moc"
