// The reading pane under QTest offscreen: its content states, the
// conversation's cards and body states, the notice over unavailable bodies,
// the header and its details, with the mailbox over a scripted transport
// and a manual clock.
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QListView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailReadingSession.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageHeaderView.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailHeaderDetailsButton.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/mail/AttachmentStrip.h"
#include "PimoMac/views/MailAttachmentPreviewView.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

QStringList textsIn(const QWidget* widget) {
  QStringList texts;
  for (const QLabel* label : widget->findChildren<QLabel*>())
    if (!label->text().isEmpty() && label->isVisibleTo(widget)) texts << label->text();
  for (const QAbstractButton* button : widget->findChildren<QAbstractButton*>())
    if (button->isVisibleTo(widget)) texts << button->text();
  return texts;
}

json withFields(json base, const json& extra) {
  base.update(extra);
  return base;
}

// The pane over a scripted mailbox, its own defaults and attention store.
struct Pane {
  QTemporaryDir dir;
  Rig rig;
  UserDefaults defaults{dir.filePath("pimo.conf")};
  MailAttentionStore attention{defaults};
  int settingsOpened = 0;
  std::unique_ptr<ThreadDetailView> view;

  Pane() {
    ReadingPaneContext context;
    context.mailbox = rig.model.get();
    context.clock = &rig.clock;
    context.defaults = &defaults;
    context.attention = &attention;
    context.openSettings = [this] { ++settingsOpened; };
    view = std::make_unique<ThreadDetailView>(context);
    view->resize(820, 900);
    view->show();
    settle();
  }
  MailboxModel& m() { return *rig.model; }
  void open(const json& messages, json extra = json::object()) {
    m().setSelectedThreadAccountID(QString("A"));
    m().setSelectedThreadID(QString("t"));
    m().setThreads(threadsOf(json::array({summary("A", "t")})));
    m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(threadReply("t", messages, extra)["thread"]));
    settle();
    rig.clock.advance(100ms);
    settle();
  }
  ThreadConversationColumn* column() { return view->column(); }
  MessageCard* card(const char* id) { return column() ? column()->card(id) : nullptr; }
};

}  // namespace

class ReadingPaneTest : public QObject {
  Q_OBJECT

  Q_SLOT void showsContentStates() {
    Pane p;
    QCOMPARE(p.view->shownState(), DetailContentState::noSelection);
    QVERIFY(textsIn(p.view.get()).contains("No Conversation Selected"));
    QVERIFY(textsIn(p.view.get()).contains("Select a message to read it here."));

    p.m().setSelectedThreadSelectionIDs({"A:1", "A:2", "A:3"});
    settle();
    QCOMPARE(p.view->shownState(), DetailContentState::batch);
    QVERIFY(p.view->findChild<QWidget*>("threadDetail.batchSelectionState"));
    QVERIFY(textsIn(p.view.get()).contains("3 Conversations Selected"));
    QVERIFY(textsIn(p.view.get()).contains("Use the selection toolbar to archive, delete, or update them."));

    // A search query: the detail states show instead, here its placeholder.
    p.m().setSearchText("invoice");
    settle();
    QCOMPARE(p.view->shownState(), DetailContentState::searchPlaceholder);
    QVERIFY(p.view->findChild<QWidget*>("threadDetail.searchPlaceholder"));
    p.m().setSearchText(" ");
    p.m().setSelectedThreadSelectionIDs({});
    settle();
    QCOMPARE(p.view->shownState(), DetailContentState::noSelection);

    // Loading wins over an error; the listed summary shows with "No Subject".
    p.m().setThreads(threadsOf(json::array({withFields(summary("A", "t"), {{"subject", ""}, {"sender", ""}})})));
    p.m().setSelectedThreadAccountID(QString("A"));
    p.m().setSelectedThreadID(QString("t"));
    p.m().setDetailErrorMessage(QString("<b>Server</b> said no"));
    p.m().setIsLoadingDetail(true);
    settle();
    QCOMPARE(p.view->shownState(), DetailContentState::loading);
    QVERIFY(p.view->findChild<QWidget*>("threadDetail.loadingLatestMessage"));
    QCOMPARE(p.view->findChild<QLabel*>("threadDetail.loadingSubject")->text(), QString("No Subject"));
    QCOMPARE(p.view->findChild<QLabel*>("threadDetail.loadingSender")->text(), QString("ada@pimo.test"));

    // Failed while listed: the error as it came, selectable, and "Try again".
    p.m().setIsLoadingDetail(false);
    settle();
    QCOMPARE(p.view->shownState(), DetailContentState::unavailable);
    QVERIFY(textsIn(p.view.get()).contains("Conversation Unavailable"));
    auto* state = p.view->findChild<PimoStateView*>();
    QCOMPARE(state->messageLabel()->text(), QString("<b>Server</b> said no"));
    QCOMPARE(state->messageLabel()->textFormat(), Qt::PlainText);
    QVERIFY(state->messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(state->actionButton());
    p.rig.reply("mail.getThread", threadReply("t", json::array({message("m1", 1000)})));
    state->actionButton()->click();
    settle();
    QCOMPARE(p.rig.count("mail.getThread"), std::size_t(1));

    // Failed after the thread left the list: no "Try again".
    p.m().setThreadDetail(std::nullopt);
    p.m().setThreads({});
    p.m().setDetailErrorMessage(QString("gone"));
    settle();
    QCOMPARE(p.view->shownState(), DetailContentState::unavailable);
    QVERIFY(!p.view->findChild<PimoStateView*>()->actionButton());
  }

  // Three messages: the newest open, the others folded; opening a folded
  // one whose body is not stored asks the core for it once per opening.
  Q_SLOT void opensCardsAndDownloadsBodies() {
    Pane p;
    p.open(json::array({withFields(message("m1", 1000, "metadataOnly"), {{"snippet", "first snippet"}}),
                        withFields(message("m2", 2000, "available"), {{"sender", ""}}),
                        message("m3", 3000, "available", "<img src=http://127.0.0.1:9/x.png> newest")}));
    QCOMPARE(p.view->shownState(), DetailContentState::conversation);
    QCOMPARE(p.column()->cards().size(), 3);
    QVERIFY(!p.card("m1")->isExpanded());
    QVERIFY(!p.card("m2")->isExpanded());
    QVERIFY(p.card("m3")->isExpanded());
    QCOMPARE(p.card("m1")->headerButton()->accessibleName(), QString("Expand message from Ada"));
    QCOMPARE(p.card("m2")->headerButton()->accessibleName(), QString("Expand message from ada@pimo.test"));
    QCOMPARE(p.card("m3")->headerButton()->accessibleName(), QString("Collapse message from Ada"));
    // A plain body is shown as its characters, never as markup.
    auto* body = p.view->findChild<QLabel*>("message.m3.plainBody");
    QVERIFY(body);
    QCOMPARE(body->text(), QString("<img src=http://127.0.0.1:9/x.png> newest"));
    QCOMPARE(body->textFormat(), Qt::PlainText);
    QVERIFY(textsIn(p.card("m1")).contains("first snippet"));

    // Opening an available card downloads nothing.
    p.card("m2")->toggle();
    settle();
    QCOMPARE(p.rig.count("mail.getThread"), std::size_t(0));

    auto gate = p.rig.transport->makeGate();
    p.rig.reply("mail.getThread",
                threadReply("t", json::array({message("m1", 1000, "available", "the first body")})), gate);
    p.card("m1")->toggle();
    settle();
    QCOMPARE(p.rig.count("mail.getThread"), std::size_t(1));
    QCOMPARE(p.rig.params("mail.getThread", 0).value("messageId", std::string()), std::string("m1"));
    QCOMPARE(p.card("m1")->content()->shownState(), MessageBodyState::downloading);
    // The reply area fades out while the body downloads, and back in after.
    QVERIFY(!p.column()->isReplyAreaShown());
    QVERIFY(pimo::test::waitUntil([&] { return !p.column()->replyAreaSlot()->isVisibleTo(p.column()); }));
    // Closing and opening again asks again; the model ignores an id in flight.
    p.card("m1")->toggle();
    p.card("m1")->toggle();
    settle();
    QCOMPARE(p.rig.count("mail.getThread"), std::size_t(1));
    gate->open();
    QVERIFY(pimo::test::waitUntil([&] { return p.m().loadingMessageBodyIDs().isEmpty(); }));
    settle();
    QCOMPARE(p.card("m1")->content()->shownState(), MessageBodyState::loaded);
    QCOMPARE(p.view->findChild<QLabel*>("message.m1.plainBody")->text(), QString("the first body"));
    QVERIFY(p.column()->isReplyAreaShown());
    QVERIFY(pimo::test::waitUntil([&] { return p.column()->replyAreaSlot()->isVisibleTo(p.column()); }));

    // The session remembers the opened cards for the next visit.
    QVERIFY(p.view->readingSession().isExpanded("m1", "A:t", false));
    QVERIFY(p.view->readingSession().isExpanded("m2", "A:t", false));

    // The header's context menu follows the message's flags.
    auto* menu = p.card("m2")->makeContextMenu(nullptr);
    QStringList entries;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) entries << action->text();
    QCOMPARE(entries, QStringList({"Mark Message as Unread", "Star Message", "View Raw Source", "Export as EML…", "Print…"}));
    delete menu;
  }

  // A folded card is its header row and snippet, with no body made until
  // it opens. The header is still a button that reads its accessible name,
  // takes the focus and opens on a click, on Space and on the assistive
  // press action; the avatar, the unread dot and the star it paints sit
  // where the row keeps room for them.
  Q_SLOT void aFoldedCardIsARowUntilOpened() {
    Pane p;
    p.open(json::array({withFields(message("m1", 1000), {{"unread", true}, {"starred", true}}), message("m2", 2000),
                        message("m3", 3000), message("m4", 4000)}));
    QCOMPARE(p.column()->cards().size(), 4);
    for (const char* id : {"m1", "m2", "m3"}) {
      MessageCard* card = p.card(id);
      QVERIFY2(!card->isExpanded() && !card->content(), id);
      QVERIFY2(!card->findChild<MessageContent*>(), id);
      QCOMPARE(card->headerButton()->accessibleName(), QString("Expand message from Ada"));
      QCOMPARE(card->headerButton()->focusPolicy(), Qt::StrongFocus);
    }
    QVERIFY(p.card("m4")->content());

    // The painted dot and star of the unread, starred card, beside its name.
    QAbstractButton* header = p.card("m1")->headerButton();
    const QImage row = header->grab().toImage();
    QLabel* name = nullptr;
    for (QLabel* label : header->findChildren<QLabel*>())
      if (label->text() == QString("Ada")) name = label;
    QVERIFY(name);
    const QRect line = name->geometry();
    const QColor dot = row.pixelColor(line.left() - 4 - 3, line.top() + line.height() / 2);
    QCOMPARE(dot.name(), PimoPalette::accent().color().name());
    const QImage plainRow = p.card("m2")->headerButton()->grab().toImage();
    QVERIFY(plainRow.pixelColor(line.left() - 4 - 3, line.top() + line.height() / 2) != dot);
    QVERIFY(row.copy(line.right() + 1 + 4, line.top(), 10, line.height()) !=
            plainRow.copy(line.right() + 1 + 4, line.top(), 10, line.height()));
    // The avatar: its fill under the initials, left of the name.
    QVERIFY(row.pixelColor(12 + 3, header->height() / 2) != row.pixelColor(2, 2));

    // A click opens the card and makes its body.
    QTest::mouseClick(header, Qt::LeftButton, {}, header->rect().center());
    settle();
    QVERIFY(p.card("m1")->isExpanded());
    QCOMPARE(header->accessibleName(), QString("Collapse message from Ada"));
    QVERIFY(p.view->findChild<QLabel*>("message.m1.plainBody"));
    // Space on the focused header.
    QAbstractButton* second = p.card("m2")->headerButton();
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Space);
    settle();
    QVERIFY(p.card("m2")->isExpanded());
    QVERIFY(p.view->findChild<QLabel*>("message.m2.plainBody"));
    // The press action of assistive technologies.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(p.card("m3")->headerButton());
    QVERIFY(button && button->actionInterface());
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QString("Expand message from Ada"));
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(p.card("m3")->isExpanded());  // an animated click
    settle();
    QVERIFY(p.view->findChild<QLabel*>("message.m3.plainBody"));
  }

  // The conversation's vertical bar shows exactly while the conversation is
  // taller than the view: when it first shows, and as cards open and close;
  // the content is always as wide as the viewport beside the bar.
  Q_SLOT void showsTheScrollBarWhileTheConversationOverflows() {
    const std::string longBody = QString("A line of the body that wraps across the pane. ").repeated(300).toStdString();
    auto expect = [](Pane& p, bool overflows, const char* when) {
      ThreadConversationColumn* c = p.column();
      QVERIFY2(c && c->widget(), when);
      QVERIFY2(c->verticalScrollBar()->isVisible() == overflows, when);
      QVERIFY2(c->widget()->width() == c->viewport()->width(), when);
      QVERIFY2((c->widget()->height() > c->viewport()->height()) == overflows, when);
    };
    {
      Pane p;
      p.open(json::array({message("m1", 1000, "available", longBody), message("m2", 2000)}));
      expect(p, false, "the long body folded");
      p.card("m1")->setExpanded(true);
      settle();
      expect(p, true, "the long body opened");
      p.card("m1")->setExpanded(false);
      settle();
      expect(p, false, "the long body folded again");
    }
    {
      Pane p;
      p.open(json::array({message("m1", 1000), message("m2", 2000, "available", longBody)}));
      expect(p, true, "the newest body long");
      p.view->resize(820, 12000);
      settle();
      expect(p, false, "a pane taller than the conversation");
    }
  }

  // Selecting another thread while one is open (the model writes its
  // fields in one update group): a new column for the new thread.
  Q_SLOT void followsASelection() {
    Pane p;
    p.open(json::array({message("m1", 1000), message("m2", 2000)}));
    ThreadConversationColumn* first = p.column();
    QVERIFY(first);
    p.m().setThreads(threadsOf(json::array({summary("A", "t"), summary("A", "u")})));
    p.rig.reply("mail.getThread", threadReply("u", json::array({message("n1", 3000, "available", "other thread")})));
    finish(p.m().selectThread(threadsOf(json::array({summary("A", "u")}))[0]));
    settle();
    QCOMPARE(p.view->threadKey(), QString("A:u"));
    QVERIFY(p.column());
    QCOMPARE(p.column()->threadKey(), QString("A:u"));
    QCOMPARE(p.view->findChild<QLabel*>("message.n1.plainBody")->text(), QString("other thread"));
  }

  // The 8 s hint shows only while the body downloads.
  Q_SLOT void hintsAtASlowServer() {
    ManualClock clock;
    MailBodyLoadingPlaceholder downloading(true, clock);
    MailBodyLoadingPlaceholder rendering(false, clock);
    QCOMPARE(downloading.statusText(), QString("Downloading message…"));
    clock.advance(7999ms);
    drainEvents();
    QCOMPARE(downloading.statusText(), QString("Downloading message…"));
    clock.advance(1ms);
    drainEvents();
    QCOMPARE(downloading.statusText(), QString("The mail server is taking longer than usual…"));
    QCOMPARE(rendering.statusText(), QString("Downloading message…"));
    {
      // Gone before 8 s: the cancelled wait changes nothing.
      MailBodyLoadingPlaceholder quick(true, clock);
      clock.advance(10ms);
    }
    clock.advance(8s);
    drainEvents();
  }

  Q_SLOT void showsBodyStates() {
    Pane p;
    p.open(json::array({withFields(message("m1", 1000, "metadataOnly"), {{"snippet", ""}}),
                        withFields(message("m2", 2000, "unavailable"), {{"bodyFailureCode", "network"}}),
                        withFields(message("m3", 3000, "unavailable"),
                                   {{"bodyFailureCode", "network"}, {"bodyFailureRetryable", true}}),
                        withFields(message("m4", 4000, "available"), {{"bodyText", " "}, {"snippet", "only a snippet"}})}));
    for (const char* id : {"m1", "m2", "m3"}) p.card(id)->setExpanded(true);
    auto errors = p.m().messageBodyErrorByID();
    errors[QString("m2")] = QString("<i>timed out</i>");
    p.m().setMessageBodyErrorByID(errors);
    settle();
    QVERIFY(p.view->findChild<QWidget*>("message.m1.bodyMetadataOnly"));
    QCOMPARE(textsIn(p.view->findChild<QWidget*>("message.m1.bodyMetadataOnly")), QStringList({"Download Message"}));
    auto* unavailable = p.view->findChild<QWidget*>("message.m2.bodyUnavailable");
    QVERIFY(unavailable);
    QVERIFY(textsIn(unavailable).contains("Body not downloaded"));
    QCOMPARE(p.view->findChild<QLabel*>("message.m2.bodyError")->text(), QString("<i>timed out</i>"));
    QCOMPARE(p.view->findChild<QLabel*>("message.m2.bodyError")->textFormat(), Qt::PlainText);
    QVERIFY(!p.view->findChild<QWidget*>("message.m2.retryBody"));
    QVERIFY(p.view->findChild<QWidget*>("message.m3.retryBody"));
    QCOMPARE(p.view->findChild<QLabel*>("message.m4.plainBody")->text(), QString("only a snippet"));

    // The thread's notice: network, one retryable: "Try again" re-requests
    // the retryable failed body.
    auto* notice = p.view->findChild<PimoNotice*>("threadDetail.bodyUnavailable");
    QVERIFY(notice);
    QVERIFY(textsIn(notice).contains("Pimo couldn't reach the mail server. Check your connection, then try again."));
    QVERIFY(notice->actionButton());
    QCOMPARE(notice->actionButton()->text(), QString("Try again"));
    p.rig.reply("mail.getThread", threadReply("t", json::array({message("m3", 3000, "available", "back")})));
    notice->actionButton()->click();
    settle();
    QCOMPARE(p.rig.count("mail.getThread"), std::size_t(1));
    QCOMPARE(p.rig.params("mail.getThread", 0).value("messageId", std::string()), std::string("m3"));

    // Authentication outranks it and leads to the settings.
    p.open(json::array({withFields(message("m1", 1000, "unavailable"), {{"bodyFailureCode", "authentication"}}),
                        message("m2", 2000, "available")}));
    notice = p.view->findChild<PimoNotice*>("threadDetail.bodyUnavailable");
    QVERIFY(notice);
    QCOMPARE(notice->actionButton()->text(), QString("Open Account Settings"));
    notice->actionButton()->click();
    QCOMPARE(p.settingsOpened, 1);
  }

  // The thread without message records shows its own body.
  Q_SLOT void showsTheThreadBody() {
    Pane p;
    p.open(json::array(), {{"body", "<b>plain</b> thread body"}, {"bodyHtml", "  \n"}});
    auto* plain = p.view->findChild<QLabel*>("threadDetail.plainBody");
    QVERIFY(plain);
    QCOMPARE(plain->text(), QString("<b>plain</b> thread body"));
    QCOMPARE(plain->textFormat(), Qt::PlainText);
    QVERIFY(!p.view->findChild<MailHTMLBodyView*>());
  }

  Q_SLOT void placesTheAttachmentStripAndOpensThePreview() {
    Pane p;
    const auto file = [](const char* id, const char* name, const char* mime) {
      return json{{"attachmentId", id}, {"messageId", "m1"}, {"filename", name}, {"mimeType", mime}, {"sizeBytes", 10}};
    };
    p.open(json::array({message("m1", 1000)}),
           {{"attachments", json::array({file("a1", "a.pdf", "application/pdf"), file("a2", "b.csv", "text/csv"),
                                         file("a3", "c.png", "image/png")})}});
    AttachmentStrip* strip = p.column()->attachmentStrip();
    QVERIFY(strip);
    QVERIFY(p.column()->attachmentsSlot()->isAncestorOf(strip));
    QCOMPARE(strip->cardGrid()->model()->rowCount(), 3);
    // The picture opens the pane's sheet over the PDF and the picture at
    // "2 / 2"; closing it clears the pane's preview, and the same card
    // opens a fresh model at the same place.
    QVERIFY(!p.view->attachmentPreview());
    QUuid first;
    for (int round = 0; round < 2; ++round) {
      strip->activateAttachment(2);
      settle();
      auto* sheet = p.view->window()->findChild<MailAttachmentPreviewView*>();
      QVERIFY(sheet);
      QCOMPARE(p.view->attachmentPreview(), &sheet->model());
      QCOMPARE(sheet->positionLabel()->text(), QString("2 / 2"));
      QCOMPARE(sheet->model().attachments().size(), std::size_t(2));
      QCOMPARE(sheet->model().accountID(), std::optional<QString>("A"));
      QCOMPARE(sheet->model().threadID(), std::optional<QString>("t"));
      if (round == 0) first = sheet->model().id();
      else QVERIFY(sheet->model().id() != first);
      sheet->reject();
      settle();
      QVERIFY(!p.view->attachmentPreview());
      QVERIFY(!p.view->window()->findChild<MailAttachmentPreviewView*>());
    }
  }

  Q_SLOT void showsTheHeader() {
    Pane p;
    auto vip = p.attention.preferences("A");
    vip.vipSenders.insert("ada@pimo.test");
    vip.mutedThreads["t"] = "S t";
    p.attention.setPreferences(vip, "A");
    p.open(json::array({message("m1", 1000), message("m2", 2000)}),
           {{"senderEmail", " ADA@pimo.test "},
            {"attachments", json::array({{{"filename", "a.pdf"}, {"mimeType", "application/pdf"}, {"sizeBytes", 1}},
                                         {{"filename", "b.pdf"}, {"mimeType", "application/pdf"}, {"sizeBytes", 1}}})}});
    MessageHeaderView* header = p.column()->header();
    QCOMPARE(header->subjectLabel()->text(), QString("S t"));
    QVERIFY(header->attachmentShortcut()->isVisibleTo(header));
    QCOMPARE(header->attachmentShortcut()->text(), QString("2 Attachments"));
    QVERIFY(header->showsVIP());
    QVERIFY(header->showsMuted());
    QVERIFY(textsIn(header).contains("Conversation Muted"));
    header->unmute();
    settle();
    QVERIFY(!header->showsMuted());
    QVERIFY(!textsIn(header).contains("Conversation Muted"));
    QVERIFY(textsIn(header).contains("VIP"));

    // The details: a popup with the mailbox time and its zone; copying.
    MailHeaderDetailsButton* details = header->detailsButton();
    QCOMPARE(details->accessibleName(), QString("Show Message Details"));
    details->click();
    settle();
    QVERIFY(details->isPresented());
    auto* popup = details->popup();
    QVERIFY(textsIn(popup).contains("Message Details"));
    QVERIFY(textsIn(popup).contains("Mailbox Time"));
    QVERIFY(textsIn(popup).contains("Time Zone"));
    popup->copyButton()->click();
    QCOMPARE(popup->copyButton()->text(), QString("Copied"));
    QVERIFY(QGuiApplication::clipboard()->text().startsWith("From: Ada <ada@pimo.test>\n"));
    // Another message closes it.
    p.open(json::array({message("m9", 1000)}));
    QVERIFY(!p.column()->header()->detailsButton()->isPresented());
    // The time without a time stamp.
    p.open(json::array({message("m9", 0)}));
    QCOMPARE(p.column()->header()->timeLabel()->toolTip(), QString("Exact time unavailable in this cache."));
  }

  // Cards open as the session remembers them, also across a new pane.
  Q_SLOT void remembersExpandedCards() {
    Pane p;
    const json three = json::array({message("m1", 1000), message("m2", 2000), message("m3", 3000)});
    p.open(three);
    p.card("m1")->toggle();
    settle();
    p.view.reset();  // saves at once
    ReadingPaneContext context;
    context.mailbox = p.rig.model.get();
    context.clock = &p.rig.clock;
    context.defaults = &p.defaults;
    context.attention = &p.attention;
    p.view = std::make_unique<ThreadDetailView>(context);
    p.view->show();
    settle();
    QVERIFY(p.card("m1")->isExpanded());
    QVERIFY(!p.card("m2")->isExpanded());
    QVERIFY(p.card("m3")->isExpanded());
    QVERIFY(p.defaults.data(MailReadingSession::kDefaultsKey).contains("\"m1\":true"));
  }
};

PIMO_APP_TEST(ReadingPaneTest)
#include "reading_pane_test.moc"
