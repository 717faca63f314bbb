// The reply area of the reading pane under QTest offscreen, with the
// mailbox and the composer centre over one scripted transport and a manual
// clock: the quick reply bar's title, menu and enabled state; which of the
// inline reply and the bar the area shows; the bar's Reply starting an
// inline reply (disabled meanwhile, the conflict line, a reply that belongs
// in a window) and a failure that comes after the user moved on.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>

#include <memory>
#include <utility>
#include <vector>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/InlineReplyView.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/ThreadQuickReplyBar.h"
#include "PimoMac/mail/ThreadReplyArea.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "composer/composer_fixtures.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::composer::draftList;
using pimo::test::composer::storedDraft;

namespace {

const QString kConflict =
    QStringLiteral("This conversation has a draft conflict. Review it in Drafts before starting another reply.");

json noIdentities() { return {{"identities", json::array()}}; }

// The pane with a composer centre (or none) over the mailbox's transport.
struct ReplyPane {
  QTemporaryDir dir;
  Rig rig;
  UserDefaults defaults{dir.filePath("pimo.conf")};
  MailAttentionStore attention{defaults};
  ComposerCenterModel center{std::make_shared<CoreComposerRepository>(pimo::client::CoreAPIClient(rig.transport)),
                             rig.clock};
  std::vector<std::pair<QString, QVariant>> opened;
  int workspaceReplies = 0;
  int workspaceReplyAlls = 0;
  int workspaceForwards = 0;
  std::unique_ptr<ThreadDetailView> view;

  explicit ReplyPane(bool withCenter = true) {
    ReadingPaneContext context;
    context.mailbox = rig.model.get();
    context.clock = &rig.clock;
    context.defaults = &defaults;
    context.attention = &attention;
    context.composerCenter = withCenter ? &center : nullptr;
    context.openWindow = [this](const QString& id, const QVariant& value) { opened.emplace_back(id, value); };
    context.openReply = [this] { ++workspaceReplies; };
    context.openReplyAll = [this] { ++workspaceReplyAlls; };
    context.openForward = [this] { ++workspaceForwards; };
    view = std::make_unique<ThreadDetailView>(context);
    view->resize(820, 900);
    view->show();
    settle();
  }
  MailboxModel& m() { return *rig.model; }
  void open(const std::string& thread, json extra = json::object(),
            json messages = json::array({message("m1", 1000)})) {
    m().setThreads(threadsOf(json::array({summary("A", "t1"), summary("A", "t2")})));
    m().setSelectedThreadAccountID(QString("A"));
    m().setSelectedThreadID(QString::fromStdString(thread));
    m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(threadReply(thread, messages, extra)["thread"]));
    settle();
  }
  ThreadReplyArea* area() { return view->replyArea(); }
  ThreadQuickReplyBar* bar() { return area() ? area()->quickReplyBar() : nullptr; }
  QString errorShown() {
    QLabel* line = area() ? area()->errorLine() : nullptr;
    return line && line->isVisibleTo(view.get()) ? line->text() : QString();
  }
  // A composer registered as the inline reply of t1.
  ComposerPointer registerReply(const std::function<void(ComposerModel&)>& prepare = {}) {
    ComposerPointer reply = center.makeComposer(ComposerSeed::reply("A", *m().threadDetail()));
    if (prepare) prepare(*reply);
    center.registerComposer(reply);
    InlineReplyMap replies = center.inlineReplies();
    replies.insert(mailThreadKey("A", "t1"), reply->id());
    center.setInlineReplies(replies);
    settle();
    return reply;
  }
  void pressReply() {
    QVERIFY(bar());
    bar()->replyButton()->click();
    settle();
  }
};

}  // namespace

class ThreadReplyAreaTest : public QObject {
  Q_OBJECT

  Q_SLOT void initTestCase() { installCatalogue(Language::english); }

  Q_SLOT void addressesTheSenderByFirstName() {
    struct Row {
      const char* sender;
      const char* email;
      const char* title;
    };
    const Row rows[] = {
        {"Ann Lee", "ann@example.org", "Reply to Ann"},
        {"  Ann Lee", "ann@example.org", "Reply to Ann"},
        {"", "ann@example.org", "Reply to ann@example.org"},  // the address stands in for the name
        {"Ann\tLee", "ann@example.org", "Reply to Ann\tLee"},  // only spaces part words
        {"", "", "Reply to "},
    };
    for (const Row& row : rows) {
      ReplyPane p;
      p.open("t1", {{"sender", row.sender}, {"senderEmail", row.email}});
      QVERIFY2(p.bar(), row.title);
      QCOMPARE(p.bar()->titleLabel()->text(), QString(row.title));
      QCOMPARE(p.bar()->promptLabel()->text(), QString("Write a reply"));
      // One element that reads both lines.
      QCOMPARE(p.bar()->accessibleName(), QString(row.title) + ", Write a reply");
    }
    QCOMPARE(ThreadQuickReplyBar::firstName("   "), QString("   "));

    // The user's own message (Sent, Drafts) is answered to its recipients:
    // the bar names the first of them, never the user.
    const struct {
      json to;
      const char* title;
    } own[] = {
        {json::array({{{"name", "Bob Stone"}, {"email", "bob@pimo.test"}}, {{"email", "carol@pimo.test"}}}),
         "Reply to Bob"},
        {json::array({{{"email", "carol@pimo.test"}}}), "Reply to carol@pimo.test"},
        {json::array(), "Reply to Me"},  // no one else to name
    };
    for (const auto& row : own) {
      ReplyPane p;
      p.m().setAccounts(accountsOf({account("A")}));
      p.open("t1", {{"sender", "Me"}, {"senderEmail", "a@PIMO.test"}, {"toList", row.to}});
      QVERIFY2(p.bar(), row.title);
      QCOMPARE(p.bar()->titleLabel()->text(), QString(row.title));
    }
  }

  Q_SLOT void offersTheReplyActions() {
    // Without a centre every action is the workspace's.
    ReplyPane p(false);
    p.open("t1", {{"sender", "Ann Lee"}});
    ThreadQuickReplyBar* bar = p.bar();
    QVERIFY(bar);
    QCOMPARE(bar->replyButton()->objectName(), QString("threadDetail.quickReply"));
    QCOMPARE(bar->replyButton()->accessibleName(), QString("Reply"));
    QCOMPARE(bar->moreButton()->objectName(), QString("threadDetail.quickReplyMore"));
    QCOMPARE(bar->moreButton()->accessibleName(), QString("More Reply Options"));
    QStringList items;
    for (QAction* action : bar->moreMenu()->actions()) items << action->text();
    QCOMPARE(items, QStringList({"Reply", "Reply All", "Forward"}));
    bar->replyButton()->click();
    for (QAction* action : bar->moreMenu()->actions()) action->trigger();
    QCOMPARE(p.workspaceReplies, 2);
    QCOMPARE(p.workspaceReplyAlls, 1);
    QCOMPARE(p.workspaceForwards, 1);
    QCOMPARE(p.rig.count("drafts.list"), std::size_t(0));

    // Nothing to answer from: both controls are off and the menu stays shut.
    int calls = 0;
    ThreadQuickReplyBar off({.senderName = "Ann Lee", .senderEmail = "", .canReply = false,
                             .onReply = [&] { ++calls; }, .onReplyAll = [&] { ++calls; },
                             .onForward = [&] { ++calls; }});
    off.show();
    settle();
    QVERIFY(!off.replyButton()->isEnabled());
    QVERIFY(!off.moreButton()->isEnabled());
    off.openMoreMenu();
    settle();
    QVERIFY(!off.moreMenu()->isVisible());
    for (QAction* action : off.moreMenu()->actions()) action->trigger();
    QCOMPARE(calls, 0);
    QCOMPARE(off.titleLabel()->text(), QString("Reply to Ann"));
  }

  Q_SLOT void choosesTheInlineReplyOrTheBar() {
    struct Row {
      const char* name;
      std::function<void(ComposerModel&)> prepare;
      bool inWindow;
      bool inlineShown;
    };
    const Row rows[] = {
        {"open", nullptr, false, true},
        // A sent reply stays, offering Done.
        {"sent", [](ComposerModel& c) { c.setDidSend(true); }, false, true},
        {"discarded", [](ComposerModel& c) { c.setDidDiscard(true); }, false, false},
        {"in a window", nullptr, true, false},
        {"HTML text", [](ComposerModel& c) { c.setBodyHTML("<p>Hi</p>"); }, false, false},
    };
    for (const Row& row : rows) {
      ReplyPane p;
      p.open("t1", {{"sender", "Ann Lee"}});
      QVERIFY2(p.bar() && !p.area()->inlineReply(), row.name);  // none yet
      ComposerPointer reply = p.registerReply(row.prepare);
      if (row.inWindow) p.center.markReplyOpenedInWindow(*reply);
      settle();
      QVERIFY2((p.area()->inlineReply() != nullptr) == row.inlineShown, row.name);
      QVERIFY2((p.bar() != nullptr) == !row.inlineShown, row.name);
      if (std::string(row.name) == "sent") QCOMPARE(p.area()->inlineReply()->footerButton()->text(), QString("Done"));
    }

    // The reply comes back with its thread; unregistered it gives way.
    ReplyPane p;
    p.open("t1", {{"sender", "Ann Lee"}});
    ComposerPointer reply = p.registerReply();
    p.open("t2");
    QVERIFY(p.bar() && !p.area()->inlineReply());
    p.open("t1", {{"sender", "Ann Lee"}});
    QVERIFY(p.area()->inlineReply());
    p.center.unregisterComposer(reply->id());
    settle();
    QVERIFY(p.bar() && !p.area()->inlineReply());

    // Hidden while one of the thread's bodies downloads, back after it.
    ThreadConversationColumn* column = p.view->column();
    p.m().setLoadingMessageBodyIDs({"other"});
    settle();
    QVERIFY(column->isReplyAreaShown());
    p.m().setLoadingMessageBodyIDs({"m1"});
    settle();
    QVERIFY(!column->isReplyAreaShown());
    QVERIFY(pimo::test::waitUntil([&] { return !column->replyAreaSlot()->isVisible(); }));
    p.m().setLoadingMessageBodyIDs({});
    settle();
    QVERIFY(column->isReplyAreaShown());
    QVERIFY(pimo::test::waitUntil([&] { return column->replyAreaSlot()->isVisible(); }));
  }

  Q_SLOT void startsAnInlineReply() {
    ReplyPane p;
    p.open("t1", {{"sender", "Ann Lee"}});
    auto gate = std::make_shared<pimo::test::ScriptedGate>();
    p.rig.reply("drafts.list", draftList(json::array()), gate);
    p.rig.reply("account.identities.list", noIdentities());
    p.pressReply();
    // Disabled while the centre prepares the composer; a second press does nothing.
    QVERIFY(p.view->isStartingInlineReply());
    QVERIFY(!p.bar()->replyButton()->isEnabled());
    QVERIFY(!p.bar()->moreButton()->isEnabled());
    p.area()->startInlineReply(p.center, mailThreadKey("A", "t1"), "A", *p.m().threadDetail());
    gate->open();
    // The reply shows once registered; the start ends with its identities loaded.
    QVERIFY(pimo::test::waitUntil([&] { return p.area()->inlineReply() != nullptr; }));
    QVERIFY(pimo::test::waitUntil([&] { return !p.view->isStartingInlineReply(); }));
    QCOMPARE(p.rig.count("account.identities.list"), std::size_t(1));
    QCOMPARE(p.rig.count("drafts.list"), std::size_t(1));
    QVERIFY(p.area()->inlineReply()->body()->hasFocus() || !p.view->isActiveWindow());

    // "Open Compose Window": the bar is back, the window opens for that composer.
    const QUuid id = p.center.inlineReply(mailThreadKey("A", "t1"))->id();
    p.area()->inlineReply()->findChild<QAbstractButton*>("inlineReply.expand")->click();
    settle();
    QVERIFY(p.bar() && !p.area()->inlineReply());
    QCOMPARE(p.opened.size(), std::size_t(1));
    QCOMPARE(p.opened[0].first, QString("composer"));
    QCOMPARE(p.opened[0].second.value<QUuid>(), id);
    // Reply again opens the same window; no start runs.
    p.pressReply();
    QCOMPARE(p.opened.size(), std::size_t(2));
    QCOMPARE(p.opened[1].second.value<QUuid>(), id);
    QCOMPARE(p.rig.count("drafts.list"), std::size_t(1));
  }

  Q_SLOT void aReopenedDraftWithAttachmentsGoesToItsWindow() {
    ReplyPane p;
    p.open("t1", {{"sender", "Ann Lee"}});
    p.rig.reply("drafts.list",
                draftList({storedDraft("d1", {{"inReplyToThreadId", "t1"}, {"bodyHtml", "<p>Formatted</p>"}})}));
    p.rig.reply("account.identities.list", noIdentities());
    p.pressReply();
    QVERIFY(pimo::test::waitUntil([&] { return !p.view->isStartingInlineReply(); }));
    settle();
    QCOMPARE(p.opened.size(), std::size_t(1));
    QCOMPARE(p.opened[0].second.value<QUuid>(), p.center.inlineReply(mailThreadKey("A", "t1"))->id());
    QVERIFY(p.bar() && !p.area()->inlineReply());
  }

  Q_SLOT void reportsAConflictOnlyOnItsThread() {
    const json conflicted = draftList({storedDraft("c", {{"inReplyToThreadId", "t1"}, {"syncState", "conflicted"}})});
    // On the open thread: the line under the bar, enabled again, nothing made.
    ReplyPane p;
    p.open("t1", {{"sender", "Ann Lee"}});
    p.rig.reply("drafts.list", conflicted);
    p.pressReply();
    QVERIFY(pimo::test::waitUntil([&] { return !p.view->isStartingInlineReply(); }));
    settle();
    QCOMPARE(p.errorShown(), kConflict);
    QCOMPARE(p.view->inlineReplyError(), std::optional<QString>(kConflict));
    QVERIFY(p.bar()->replyButton()->isEnabled());
    QCOMPARE(p.rig.count("drafts.upsert"), std::size_t(0));
    QVERIFY(p.center.inlineReplies().isEmpty());
    // Another thread drops the line; so does the next start.
    p.open("t2");
    QCOMPARE(p.view->inlineReplyError(), std::nullopt);
    QCOMPARE(p.errorShown(), QString());

    // A failed start that ends after the user moved on shows nothing anywhere.
    ReplyPane q;
    q.open("t1", {{"sender", "Ann Lee"}});
    auto gate = std::make_shared<pimo::test::ScriptedGate>();
    q.rig.reply("drafts.list", conflicted, gate);
    q.pressReply();
    q.open("t2");
    // The flag is the pane's: the other thread's bar waits too.
    QVERIFY(q.bar() && !q.bar()->replyButton()->isEnabled());
    gate->open();
    QVERIFY(pimo::test::waitUntil([&] { return !q.view->isStartingInlineReply(); }));
    settle();
    QCOMPARE(q.view->inlineReplyError(), std::nullopt);
    QCOMPARE(q.errorShown(), QString());
    QVERIFY(q.bar()->replyButton()->isEnabled());
    q.open("t1", {{"sender", "Ann Lee"}});
    QCOMPARE(q.errorShown(), QString());

    // A failing drafts listing shows its own text.
    ReplyPane r;
    r.open("t1", {{"sender", "Ann Lee"}});
    r.rig.fail("drafts.list", "The local mailbox is busy.");
    r.pressReply();
    QVERIFY(pimo::test::waitUntil([&] { return !r.view->isStartingInlineReply(); }));
    settle();
    QCOMPARE(r.errorShown(), QString("The local mailbox is busy."));
  }
};

PIMO_APP_TEST(ThreadReplyAreaTest)
#include "thread_reply_area_test.moc"
