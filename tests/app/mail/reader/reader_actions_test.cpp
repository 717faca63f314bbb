// The reading pane's actions under QTest offscreen, the mailbox over a
// scripted transport and a manual clock: the toolbar's controls and width
// classes, the overflow menu's entries by folder and the attention toggles,
// find over the loaded messages, the raw source sheet, the summary section
// over a scripted assistant, and the print document's refusals.
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageExport.h"
#include "PimoMac/mail/MessageHeaderView.h"
#include "PimoMac/mail/RawSourceSheet.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/ThreadOverflowMenu.h"
#include "PimoMac/mail/ThreadSummarySection.h"
#include "PimoMac/mail/ThreadToolbar.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailBodyFindBar.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/MailFindText.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/ScriptedIntelligenceService.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;

namespace {

// base is taken by value, so the caller's fixture stays unchanged. Keys in extra replace the same
// top-level keys in base and new ones are added; a nested object is replaced whole, not merged. An
// empty extra gives base back as it was.
json withFields(json base, const json& extra) {
  base.update(extra);
  return base;
}

// The pane with its own defaults, attention store and (optionally) assistant.
struct ActionPane {
  // The member order matters. defaults takes its path from dir and attention takes defaults, so
  // each must be declared after what it uses; destruction runs in reverse and removes the
  // directory last, when nothing above it holds the settings file any more.
  QTemporaryDir dir;
  Rig rig;
  UserDefaults defaults{dir.filePath("pimo.conf")};
  MailAttentionStore attention{defaults};
  std::shared_ptr<pimo::test::ScriptedIntelligenceService> service;
  // Null unless the pane is built with scripted set. The constructor hands ownership to view, so
  // nothing here deletes it.
  ThreadIntelligenceModel* intelligence = nullptr;
  QwenModelDeliveryModel delivery{nullptr, true};
  // Raised by the context's callbacks. Comparing them tells a test whether an action really left
  // the pane, and how often.
  int settingsOpened = 0, replies = 0, repliesAll = 0, forwards = 0;
  // Declared last and so destroyed first: the view's context holds plain pointers to the members
  // above, which must outlive it.
  std::unique_ptr<ThreadDetailView> view;

  // The default width of 820 gives the regular toolbar: less the 28 px that the header keeps, 792
  // remain for the row, above the limit of 600. Tests that need another width class resize the
  // view afterwards.
  explicit ActionPane(bool scripted = false, int width = 820) {
    if (scripted) {
      // The pane's first check waits until the test gives the statuses.
      service = std::make_shared<pimo::test::ScriptedIntelligenceService>();
      // Set before the view is built and shown, since showing it may already start the check.
      service->holdStatuses = true;
      intelligence = new ThreadIntelligenceModel(service, rig.clock);
    }
    // The context itself is a local, but its pointers and the captured this refer to this object,
    // so an ActionPane has to stay at its address for as long as view lives. The tests keep it as
    // a plain local variable.
    ReadingPaneContext context;
    context.mailbox = rig.model.get();
    context.clock = &rig.clock;
    context.defaults = &defaults;
    context.attention = &attention;
    context.threadIntelligence = intelligence;
    context.modelDelivery = &delivery;
    context.openSettings = [this] { ++settingsOpened; };
    context.openReply = [this] { ++replies; };
    context.openReplyAll = [this] { ++repliesAll; };
    context.openForward = [this] { ++forwards; };
    view = std::make_unique<ThreadDetailView>(context);
    // Until this line the model from the plain new has no owner; from here Qt deletes it together
    // with the view.
    if (intelligence) intelligence->setParent(view.get());
    view->resize(width, 900);
    // The widgets must really be shown, as later checks ask isVisible() and hasFocus(), which are
    // false in a hidden window.
    view->show();
    settle();
  }
  MailboxModel& m() { return *rig.model; }
  // Selects thread "t" of account "A" without giving its detail, so a fresh pane stays in its
  // loading state afterwards. Tests of that state call this directly; open() goes on from here.
  // Fields in summaryExtra, such as unread or starred, replace those of the list entry.
  void select(const QString& folder, json summaryExtra = json::object()) {
    m().setSelectedFolder(folder);
    m().setSelectedThreadAccountID(QString("A"));
    m().setSelectedThreadID(QString("t"));
    m().setThreads(threadsOf(json::array({withFields(summary("A", "t"), summaryExtra)})));
    settle();
  }
  // Selects the thread, then supplies its detail as a decoded reply. extra sets fields of the
  // thread itself, such as senderEmail or body, not of its messages. It can be called again on the
  // same pane to move the thread to another folder.
  void open(const QString& folder, const json& messages, json extra = json::object()) {
    select(folder);
    m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(threadReply("t", messages, extra)["thread"]));
    settle();
    // The manual clock moves only when told to. The settle before lets the pane schedule timed
    // work, the advance makes whatever falls due within 100 ms run, and the settle after lets its
    // results reach the widgets.
    rig.clock.advance(100ms);
    settle();
  }
  ThreadToolbar* toolbar() { return view->toolbar(); }
  // Null when the toolbar does not hold that control at present, which the tests use to tell an
  // absent button from a disabled one. Look a button up again after a change of state or width
  // instead of keeping the pointer.
  PimoToolbarButton* button(const char* id) { return toolbar()->button(id); }
  // Opens the menu and waits for its entries. An open menu is not a view on later data: tests call
  // this again after the detail or the preferences change, to read the new titles.
  ThreadOverflowMenu* menu() {
    ThreadOverflowMenu* shown = toolbar()->openMenu();
    settle();
    return shown;
  }
};

// Collects the non-empty texts a user could read under widget. isVisibleTo() leaves out labels
// hidden somewhere below widget but does not depend on whether widget itself is on screen.
QStringList labelTexts(const QWidget* widget) {
  QStringList texts;
  for (const QLabel* label : widget->findChildren<QLabel*>())
    if (!label->text().isEmpty() && label->isVisibleTo(widget)) texts << label->text();
  return texts;
}

// Encodes a real 2 by 2 PNG in memory, so the URL decodes to a valid image and a test can tell an
// accepted image from a refused one. The buffer must be open for writing before save() can fill
// bytes.
QString pngDataURL() {
  QImage image(2, 2, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64());
}

}  // namespace

// Tests that need a pane build their own, so mailbox, settings and assistant start fresh in each.
// The clipboard written by the raw source test belongs to the whole application and is not reset.
class ReaderActionsTest : public QObject {
  Q_OBJECT

  Q_SLOT void overflowMenuFitsTheFolder_data() {
    // Each row names the folder, the move entries that must be there and those that must not.
    // Together the two lists cover the four moves, so an entry that wrongly appears fails as
    // surely as one that is missing.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("absent");
    const QStringList moves{"Move to Inbox", "Archive", "Move to Trash", "Mark as Junk"};
    QTest::newRow("inbox") << "inbox" << QStringList{"Archive", "Move to Trash", "Mark as Junk"}
                           << QStringList{"Move to Inbox"};
    QTest::newRow("unread") << "unread" << QStringList{"Archive", "Move to Trash", "Mark as Junk"}
                            << QStringList{"Move to Inbox"};
    QTest::newRow("starred") << "starred" << QStringList{"Archive", "Move to Trash", "Mark as Junk"}
                             << QStringList{"Move to Inbox"};
    QTest::newRow("archive") << "archive" << QStringList{"Move to Inbox", "Move to Trash", "Mark as Junk"}
                             << QStringList{"Archive"};
    QTest::newRow("spam") << "spam" << QStringList{"Move to Inbox", "Move to Trash"}
                          << QStringList{"Archive", "Mark as Junk"};
    // From the trash the one way out is back to the inbox; the other three moves are absent.
    QTest::newRow("trash") << "trash" << QStringList{"Move to Inbox"}
                           << QStringList{"Archive", "Move to Trash", "Mark as Junk"};
    QTest::newRow("sent") << "sent" << QStringList{"Move to Trash", "Mark as Junk"}
                          << QStringList{"Move to Inbox", "Archive"};
    // Differs from the inbox folder by its capital letter alone and must be taken for a label. It
    // then gets the same entries as "sent": neither Archive nor Move to Inbox.
    QTest::newRow("a label (case matters)") << "Inbox" << QStringList{"Move to Trash", "Mark as Junk"}
                                            << QStringList{"Move to Inbox", "Archive"};
  }
  Q_SLOT void overflowMenuFitsTheFolder() {
    QFETCH(QString, folder);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    ActionPane p;
    p.open(folder, json::array({message("m1", 1000)}));
    ThreadOverflowMenu* menu = p.menu();
    const QStringList titles = menu->titles();
    for (const QString& t : shown) QVERIFY2(titles.contains(t), qPrintable(t));
    for (const QString& t : absent) QVERIFY2(!titles.contains(t), qPrintable(t));
    // The toolbar's folder button follows the same sets.
    QCOMPARE(p.button("threadDetail.archive") != nullptr, titles.contains("Archive"));
    // At the pane's default width the toolbar is regular, so a missing button comes from the
    // folder and not from lack of room. For "sent" both comparisons are false against false:
    // neither the button nor the entry exists.
    QCOMPARE(p.button("threadDetail.moveToInbox") != nullptr, titles.contains("Move to Inbox"));
    menu->close();
  }

  // Loading: no attention entries, Find/Translate/Summarize disabled, the
  // folder, star and read entries enabled. Loaded: Mute writes the store
  // with the subject and the header says so; VIP needs a sender address.
  Q_SLOT void menuEntriesAndAttention() {
    ActionPane p;
    // No detail is supplied, which is what keeps the thread loading. The two flags come from the
    // list entry and decide the titles: starred gives Unstar, unread gives Mark as Read.
    p.select("inbox", {{"unread", true}, {"starred", true}});
    ThreadOverflowMenu* menu = p.menu();
    // action() finds an entry by its id or by its title and gives null when there is none. Mute
    // must be missing altogether here, while the entries checked next exist but are disabled.
    QVERIFY(!menu->action("threadDetail.mute"));
    QVERIFY(!menu->action("threadDetail.find")->isEnabled());
    QVERIFY(!menu->action("threadDetail.translate")->isEnabled());
    QVERIFY(!menu->action("Summarize on This Computer")->isEnabled());
    QVERIFY(menu->action("Archive")->isEnabled());
    QVERIFY(menu->action("Unstar"));
    QVERIFY(menu->action("Mark as Read"));
    menu->close();

    p.m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array({message("m1", 1000)}), {{"senderEmail", " Ada@Pimo.test\n"}})["thread"]));
    settle();
    menu = p.menu();
    QCOMPARE(menu->action("threadDetail.mute")->text(), QString("Mute Conversation"));
    QCOMPARE(menu->action("threadDetail.vip")->text(), QString("Add Sender to VIP"));
    QVERIFY(menu->action("threadDetail.find")->isEnabled());
    QVERIFY(menu->action("threadDetail.translate")->isEnabled());
    menu->action("threadDetail.mute")->trigger();
    menu->action("threadDetail.vip")->trigger();
    settle();
    // The preferences are kept per account. A muted thread is stored by its ID with the subject as
    // the value, here "t" with "S t".
    QCOMPARE(p.attention.preferences("A").mutedThreads, (std::map<std::string, std::string>{{"t", "S t"}}));
    QCOMPARE(p.attention.preferences("A").vipSenders, (std::set<std::string>{"ada@pimo.test"}));
    MessageHeaderView* header = p.view->column()->header();
    QVERIFY(header->showsMuted());
    QVERIFY(labelTexts(header).contains("Conversation Muted"));
    menu = p.menu();
    QCOMPARE(menu->action("threadDetail.mute")->text(), QString("Unmute Conversation"));
    QCOMPARE(menu->action("threadDetail.vip")->text(), QString("Remove VIP"));
    // Unmuting removes the key whatever subject was stored.
    auto prefs = p.attention.preferences("A");
    // prefs is a copy, so the change takes effect only through setPreferences(). With the stored
    // subject no longer the thread's own, an unmute that compared subjects would leave the entry
    // behind.
    prefs.mutedThreads["t"] = "another subject";
    p.attention.setPreferences(prefs, "A");
    menu->action("threadDetail.mute")->trigger();
    settle();
    QVERIFY(p.attention.preferences("A").mutedThreads.empty());
    QVERIFY(!header->showsMuted());

    // An empty sender: Mute, no VIP; only spaces: VIP shown, choosing it changes nothing.
    p.m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array({message("m1", 1000)}), {{"senderEmail", ""}})["thread"]));
    settle();
    menu = p.menu();
    QVERIFY(menu->action("threadDetail.mute"));
    QVERIFY(!menu->action("threadDetail.vip"));
    p.m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array({message("m1", 1000)}), {{"senderEmail", "   "}})["thread"]));
    settle();
    menu = p.menu();
    // The entry is offered for any sender that is not empty, blanks included, but blanks trim to
    // nothing. The set therefore still holds just the address added earlier.
    QCOMPARE(menu->action("threadDetail.vip")->text(), QString("Add Sender to VIP"));
    menu->action("threadDetail.vip")->trigger();
    QCOMPARE(p.attention.preferences("A").vipSenders, (std::set<std::string>{"ada@pimo.test"}));
    menu->close();
  }

  Q_SLOT void toolbarFollowsSelectionWidthAndWork() {
    // Below 480 is narrow, from 480 to just below 600 compact, from 600 on regular. The fractions
    // guard against rounding: 479.5 rounded to 480 would already be compact, and 599.9 rounded to
    // 600 regular.
    QCOMPARE(threadToolbarWidthClass(479.5), ThreadToolbarWidth::narrow);
    QCOMPARE(threadToolbarWidthClass(480), ThreadToolbarWidth::compact);
    QCOMPARE(threadToolbarWidthClass(599.9), ThreadToolbarWidth::compact);
    QCOMPARE(threadToolbarWidthClass(600), ThreadToolbarWidth::regular);

    ActionPane p;
    // A folder without a thread: the toolbar must still hold its controls, merely disabled.
    p.m().setSelectedFolder("inbox");
    settle();
    // Nothing selected: every control disabled, no progress.
    const char* all[] = {"threadDetail.archive", "threadDetail.overflow", "threadDetail.summarize",
                         "threadDetail.reply", "threadDetail.replyAll", "threadDetail.forward"};
    for (const char* id : all) {
      // This check comes first because QVERIFY2 leaves the test when it fails, so the lines below
      // do not follow a null pointer.
      QVERIFY2(p.button(id), id);
      QVERIFY2(!p.button(id)->isEnabled(), id);
      QCOMPARE(p.button(id)->toolTip().isEmpty(), false);
    }
    QVERIFY(!p.toolbar()->progress());
    // The shortcut is sent to the view and not to the button, so it needs its own guard against a
    // missing thread. The later count of one reply shows that this press added nothing.
    QTest::keyClick(p.view.get(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(p.replies, 0);

    // Detail loading: the folder button and the menu enabled, the rest not.
    p.select("inbox");
    QVERIFY(p.button("threadDetail.archive")->isEnabled());
    QVERIFY(p.button("threadDetail.overflow")->isEnabled());
    QVERIFY(!p.button("threadDetail.reply")->isEnabled());
    QVERIFY(!p.button("threadDetail.summarize")->isEnabled());

    p.open("inbox", json::array({message("m1", 1000)}));
    for (const char* id : all) QVERIFY2(p.button(id)->isEnabled(), id);
    QCOMPARE(p.button("threadDetail.reply")->accessibleName(), QString("Reply"));
    QCOMPARE(p.button("threadDetail.reply")->toolTip(), QString("Reply"));
    QCOMPARE(p.button("threadDetail.overflow")->accessibleName(), QString("More Message Actions"));
    QTest::keyClick(p.view.get(), Qt::Key_R, Qt::ControlModifier);
    p.button("threadDetail.replyAll")->click();
    p.button("threadDetail.forward")->click();
    // This one reply comes from Ctrl+R alone, as the Reply button is not clicked; the other two
    // counts come from their buttons.
    QCOMPARE(p.replies, 1);
    QCOMPARE(p.repliesAll, 1);
    QCOMPARE(p.forwards, 1);
    // No provider: still a summary of this thread, whose card says what
    // can be done; the settings stay closed.
    QCOMPARE(p.button("threadDetail.summarize")->toolTip(), QString("Summarize on This Computer"));
    p.button("threadDetail.summarize")->click();
    settle();
    QCOMPARE(p.settingsOpened, 0);

    // Keyboard: Tab reaches the controls.
    for (const char* id : all) QVERIFY2(p.button(id)->focusPolicy() & Qt::TabFocus, id);

    // A thread action running: folder button and menu disabled, progress
    // shown, the replies still enabled. Archive sends the thread's folder.
    auto gate = p.rig.transport->makeGate();
    // The gate holds back the reply, so the action is still running when the state is checked. An
    // immediate reply could finish within settle(), and the disabled buttons and the progress
    // would never be seen.
    p.rig.reply("mail.archive", mutation(true, 0), gate);
    p.button("threadDetail.archive")->click();
    settle();
    QCOMPARE(p.rig.count("mail.archive"), std::size_t(1));
    QVERIFY(p.m().isPerformingThreadAction());
    QVERIFY(!p.button("threadDetail.archive")->isEnabled());
    QVERIFY(!p.button("threadDetail.overflow")->isEnabled());
    QVERIFY(p.toolbar()->progress());
    QCOMPARE(p.toolbar()->progress()->objectName(), QString("threadDetail.actionProgress"));
    QVERIFY(p.button("threadDetail.reply")->isEnabled());
    gate->open();
    // Waits on the condition itself, since the reply has to pass through the transport and the
    // mailbox after the gate opens. The width checks below need the action to be over.
    QVERIFY(pimo::test::waitUntil([&] { return !p.m().isPerformingThreadAction(); }));

    // Widths: compact keeps every control; narrow drops the folder button
    // and Summarize.
    p.open("archive", json::array({message("m1", 1000)}));
    // The header gives the row its width less 14 px on either side.
    p.view->resize(540 + 28, 900);
    settle();
    QCOMPARE(p.toolbar()->widthClass(), ThreadToolbarWidth::compact);
    QVERIFY(p.button("threadDetail.moveToInbox"));
    QVERIFY(p.button("threadDetail.summarize"));
    p.view->resize(400 + 28, 900);
    settle();
    QCOMPARE(p.toolbar()->widthClass(), ThreadToolbarWidth::narrow);
    QVERIFY(!p.button("threadDetail.moveToInbox"));
    QVERIFY(!p.button("threadDetail.summarize"));
    QVERIFY(p.button("threadDetail.overflow"));
    QVERIFY(p.button("threadDetail.reply"));
    // Several threads selected: the header shows no row.
    p.m().setSelectedThreadSelectionIDs({"A:1", "A:2"});
    settle();
    // The toolbar object still exists with several threads selected; it is hidden, so its
    // visibility is checked and not its presence.
    QVERIFY(!p.toolbar()->isVisibleTo(p.view.get()));
  }

  Q_SLOT void summarizeWithAProvider() {
    // Scripted, so the first status check is still held and the button has no answer to go by.
    ActionPane p(true);
    p.open("inbox", json::array({message("m1", 1000)}));
    auto* s = p.button("threadDetail.summarize");
    // Before the first check: disabled.
    QVERIFY(!s->isEnabled());
    QCOMPARE(s->toolTip(), QString("Summarize on This Computer"));
    QCOMPARE(p.service->statusChecks, 1);
    // The list is filled in before the waiting check is released, so that the check finds both
    // providers, neither of them usable. The hold is lifted as well, so that the later refreshes
    // are not kept waiting.
    p.service->statuses = QList<AIProviderStatus>{
        {AIProviderID::appleSystemModel, AIProviderAvailability::unavailable("The system language model is unavailable.")},
        {AIProviderID::qwenLocal, AIProviderAvailability::notInstalled()}};
    p.service->holdStatuses = false;
    p.service->releaseStatuses();
    settle();
    QCOMPARE(p.button("threadDetail.summarize")->toolTip(), QString("Summarize on This Computer"));
    // last() is the Qwen entry. Changing the service's list does not inform the model, so the
    // statuses must be refreshed before the button is looked at again.
    p.service->statuses.last().availability = AIProviderAvailability::available();
    (void)p.intelligence->refreshProviderStatuses();
    settle();
    s = p.button("threadDetail.summarize");
    QCOMPARE(s->toolTip(), QString("Summarize on This Computer"));
    s->click();
    settle();
    QCOMPARE(p.service->requests.size(), 1);
    // The request must carry exactly the text the model derives from the loaded detail, so both
    // sides use the same function instead of a copy of the expected words.
    QCOMPARE(p.service->requests[0].content, ThreadIntelligenceModel::threadText(*p.m().threadDetail()));
    QCOMPARE(p.settingsOpened, 0);
    // While any summary is made: disabled, in the menu too.
    QVERIFY(!p.button("threadDetail.summarize")->isEnabled());
    ThreadOverflowMenu* menu = p.menu();
    QVERIFY(!menu->action("Summarize on This Computer")->isEnabled());
    menu->close();
    // The menu's entry starts a summary even without a provider.
    p.service->answer(0, pimo::test::ScriptedOutcome(MailIntelligenceError::generationFailed("The model stopped.")));
    // The first request has just been answered with a failure, which frees the entry again. The
    // empty list then leaves no preferred provider, and the second request shows that the service
    // is asked all the same.
    p.service->statuses = QList<AIProviderStatus>{};
    (void)p.intelligence->refreshProviderStatuses();
    settle();
    QVERIFY(!p.intelligence->preferredProvider());
    menu = p.menu();
    menu->action("Summarize on This Computer")->trigger();
    settle();
    QCOMPARE(p.service->requests.size(), 2);
    menu->close();
  }

  Q_SLOT void summarySectionStates() {
    ActionPane p(true);
    p.open("inbox", json::array({message("m1", 1000)}));
    // The slot and the section exist from the start. With nothing to show the section is empty and
    // the slot hidden, so that it takes no room in the column.
    QWidget* slot = p.view->column()->summarySlot();
    auto* section = slot->findChild<ThreadSummarySection*>("threadDetail.summarySection");
    QVERIFY(section);
    QVERIFY(section->isEmpty());
    QVERIFY(!slot->isVisibleTo(p.view->column()));
    // Asks the model directly, without the toolbar button, so that force can be chosen. The
    // outcome is read from the section after settling, not from the returned value.
    auto summarize = [&p](bool force) {
      (void)p.intelligence->summarize(*p.m().threadDetail(), QString("A"), force);
      settle();
    };

    // Generating with nothing stored: the loading card and Stop; Stop ends
    // it, and the late answer shows nothing.
    summarize(false);
    QVERIFY(slot->isVisibleTo(p.view->column()));
    QVERIFY(section->findChild<QWidget*>("threadDetail.summaryLoading"));
    auto* stop = section->findChild<QAbstractButton*>("threadDetail.stopSummary");
    QVERIFY(stop);
    stop->click();
    settle();
    // answer() takes the position of the request in the order asked, and stopped requests keep
    // theirs. So 0 is the stopped one here, 1 the stored summary, 2 the failing refresh and 3 the
    // regenerated one.
    p.service->answer(0, "Too late.");
    settle();
    QVERIFY(section->isEmpty());
    QVERIFY(!slot->isVisibleTo(p.view->column()));

    // A stored summary, then a new message: stale. Made again: the card with
    // the notice, the spinner and the old text, and Stop; a failure of the
    // new text adds the red line, never the recovery card.
    summarize(false);
    p.service->answer(1, "Ada asks for the invoice.");
    settle();
    QVERIFY(section->shownTexts().contains("Ada asks for the invoice."));
    // The second message changes the text the summary was made from. The old summary stays on the
    // card and is marked as stale instead of being dropped.
    p.m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array({message("m1", 1000), message("m2", 2000)}))["thread"]));
    settle();
    QVERIFY(section->shownTexts().contains("Message content changed. Refresh this summary."));
    summarize(false);
    // Even without force a stale summary is made again: this is the third request, after the
    // stopped and the stored one.
    QCOMPARE(p.service->requests.size(), 3);
    QVERIFY(section->shownTexts().contains("Refreshing Summary…"));
    QVERIFY(section->findChild<QAbstractButton*>("threadDetail.stopSummary"));
    QVERIFY(!section->findChild<QAbstractButton*>("threadDetail.regenerateSummary")->isEnabled());
    p.service->answer(2, pimo::test::ScriptedOutcome(MailIntelligenceError::generationFailed("The model stopped.")));
    settle();
    // There is still an old summary to read, so the failure is one line beside it. The recovery
    // card is for a failure with nothing stored, as set up further down.
    QCOMPARE(section->findChild<QLabel*>("threadDetail.summaryFailureLine")->text(), QString("The model stopped."));
    QVERIFY(!section->findChild<QWidget*>("threadDetail.summaryRecovery"));
    // Regenerate forces; collapsing is kept by the model.
    section->findChild<QAbstractButton*>("threadDetail.regenerateSummary")->click();
    settle();
    QCOMPARE(p.service->requests.size(), 4);
    p.service->answer(3, "Ada asks for the invoice again.");
    settle();
    // The notice outlasted the failed refresh, as the stored text was still the old one; a
    // successful answer for the present messages takes it away.
    QVERIFY(!section->shownTexts().contains("Message content changed. Refresh this summary."));
    section->findChild<QAbstractButton*>("threadDetail.summaryToggle")->click();
    settle();
    // The collapsed state is asked of the model by account and thread, not of the section.
    QVERIFY(p.intelligence->isSummaryCollapsed(QString("A"), "t"));
    QVERIFY(!section->shownTexts().contains("Ada asks for the invoice again."));

    // Failures alone: the recovery card. A missing local model with a
    // release configured shows the delivery status line by state.
    p.intelligence->setSummaries({});
    // Queued before the request is made, so the request fails by itself and needs no answer() with
    // a position.
    p.service->next.push_back(MailIntelligenceError::modelNotInstalled());
    summarize(false);
    using State = QwenModelDeliveryState;
    // An empty line means that no status line may exist at all. The action is disabled while the
    // delivery is at work, that is downloading, checking, restoring or removing, and enabled once
    // it has failed or rests.
    struct Case {
      QwenModelDeliveryState state;
      QString line;
      bool actionEnabled;
    } cases[] = {
        {State::downloading(3, 7, std::nullopt), "Downloading model files: 3 of 7", false},
        {State::downloading(0, 0, std::nullopt), "Downloading model files: 0 of 0", false},
        {State::checking(), "Checking model signature and disk space…", false},
        {State::restoring(), "Restoring the previous local model…", false},
        {State::removing(), "Removing local model…", false},
        {State::failed("Not enough disk space."), "Not enough disk space.", true},
        {State::notInstalled(), QString(), true},
        {State::installed("1.0", false), QString(), true},
    };
    // Only the delivery state changes from case to case; the failure of the summary stays the
    // same. The widgets are looked up afresh each time, because a change of state may build them
    // anew.
    for (const Case& c : cases) {
      p.delivery.setState(c.state);
      settle();
      QVERIFY(section->findChild<QWidget*>("threadDetail.summaryRecovery"));
      auto* line = section->findChild<QWidget*>("threadDetail.summary.modelStatus");
      QCOMPARE(line != nullptr, !c.line.isEmpty());
      if (line) QVERIFY2(section->shownTexts().contains(c.line), qPrintable(c.line));
      QCOMPARE(section->findChild<QAbstractButton*>("threadDetail.summaryRecoveryAction")->isEnabled(),
               c.actionEnabled);
    }
    auto* progress = section->findChild<QProgressBar*>("threadDetail.summary.modelProgress");
    QVERIFY(!progress);
    p.delivery.setState(State::downloading(0, 0, std::nullopt));
    settle();
    progress = section->findChild<QProgressBar*>("threadDetail.summary.modelProgress");
    // A QProgressBar whose range is 0 to 0 shows a busy indicator instead of a value. With the
    // maximum raised to 1, the bar stands at 0 while the text still reads "0 of 0".
    QCOMPARE(progress->value(), 0);  // total raised to 1 for the bar only
    // The recovery action of a missing local model opens the settings.
    p.delivery.setState(State::notInstalled());
    settle();
    section->findChild<QAbstractButton*>("threadDetail.summaryRecoveryAction")->click();
    QCOMPARE(p.settingsOpened, 1);
    // Another failure: "Try Again" asks again without forcing.
    p.service->next.push_back(MailIntelligenceError::generationFailed("Busy."));
    summarize(false);
    // The delivery state is still notInstalled, so the line's absence shows that it depends on the
    // kind of failure and not on the delivery alone.
    QVERIFY(!section->findChild<QWidget*>("threadDetail.summary.modelStatus"));
    // Taken just before the click, so the check does not depend on how many requests the steps
    // above made.
    const qsizetype asked = p.service->requests.size();
    section->findChild<QAbstractButton*>("threadDetail.summaryRecoveryAction")->click();
    settle();
    QCOMPARE(p.service->requests.size(), asked + 1);
  }

  Q_SLOT void findOverLoadedMessages() {
    ActionPane p;
    // Three matches in all when case is ignored: two in m1, one in m2. m1 starts folded, which
    // lets the test see the search open it.
    p.open("inbox", json::array({message("m1", 1000, "available", "First invoice, and the INVOICE again."),
                                 message("m2", 2000, "available", "Last Invoice here.")}));
    QVERIFY(!p.view->column()->card("m1")->isExpanded());
    ThreadOverflowMenu* menu = p.menu();
    // Choosing an entry closes the menu.
    menu->action("threadDetail.find")->trigger();
    // trigger() runs the action without the click that would close the menu. Left open, the popup
    // would keep the keyboard from the find field.
    menu->close();
    settle();
    MailBodyFindBar* bar = p.view->findBar();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->field()->placeholderText(), QString("Find in loaded messages"));
    QCOMPARE(bar->countLabel()->text(), QString("No Matches"));
    QVERIFY(!bar->nextButton()->isEnabled());
    QVERIFY(bar->field()->hasFocus());
    QTest::keyClicks(bar->field(), "invoice");
    settle();
    // The letters arrive one at a time and each changes the query, which puts the selection back
    // on the first match. So the count reads 1 once the whole word is in.
    QCOMPARE(bar->countLabel()->text(), QString("1 / 3"));
    // The open card shows its text with the matches painted; the closed
    // card opens for its match.
    auto* text2 = p.view->findChild<MailFindText*>("mail.bodyFind.text.m2");
    QVERIFY(text2);
    // The selected match counts among the highlights too: m1 has two, one of them current. m2 has
    // one and no current one, because the selection is in m1.
    QCOMPARE(text2->highlightCount(), 1);
    QCOMPARE(text2->currentHighlightCount(), 0);
    QVERIFY(p.view->column()->card("m1")->isExpanded());
    auto* text1 = p.view->findChild<MailFindText*>("mail.bodyFind.text.m1");
    QVERIFY(text1);
    QCOMPARE(text1->highlightCount(), 2);
    QCOMPARE(text1->currentHighlightCount(), 1);
    QVERIFY(!p.view->findChild<QWidget*>("message.m2.plainBody")->isVisible());
    // Two steps forward lead from match 1 to match 3, out of m1 and into m2. Return then also
    // steps forward and wraps to 1, and Shift with Ctrl+G goes back across the same edge to 3.
    QTest::keyClick(bar->field(), Qt::Key_G, Qt::ControlModifier);
    QTest::keyClick(bar->field(), Qt::Key_G, Qt::ControlModifier);
    settle();
    QCOMPARE(bar->countLabel()->text(), QString("3 / 3"));
    QCOMPARE(text2->currentHighlightCount(), 1);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    settle();
    QCOMPARE(bar->countLabel()->text(), QString("1 / 3"));
    QTest::keyClick(bar->field(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    QCOMPARE(bar->countLabel()->text(), QString("3 / 3"));
    // Escape hides the bar and keeps the search; showing it again keeps the match.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    settle();
    QVERIFY(!bar->isVisible());
    QVERIFY(p.view->findChild<QWidget*>("message.m2.plainBody")->isVisible());
    QVERIFY(!p.view->findChild<MailFindText*>("mail.bodyFind.text.m2"));
    p.view->presentFind();
    settle();
    QCOMPARE(bar->countLabel()->text(), QString("3 / 3"));
    QCOMPARE(bar->field()->text(), QString("invoice"));
    // Another thread ends the search.
    p.m().setSelectedThreadID(QString("u"));
    p.m().setThreadDetail(std::nullopt);
    settle();
    QVERIFY(!p.view->findModel().isPresented());
    QVERIFY(p.view->findModel().query().isEmpty());
  }

  // Find opens the folded cards it searches while it shows: a body not
  // loaded yet counts its matches once it arrives.
  Q_SLOT void findOpensTheFoldedCardsItSearches() {
    ActionPane p;
    // The message is known but its body is not loaded, so it adds no matches at first and the
    // count is 1 / 1 from m2 alone.
    const json older = message("m1", 1000, "metadataOnly", "");
    p.open("inbox", json::array({older, message("m2", 2000, "available", "Last invoice here.")}));
    QVERIFY(!p.view->column()->card("m1")->isExpanded());
    p.view->presentFind();
    settle();
    QVERIFY(p.view->column()->card("m1")->isExpanded());
    QTest::keyClicks(p.view->findBar()->field(), "invoice");
    settle();
    QCOMPARE(p.view->findBar()->countLabel()->text(), QString("1 / 1"));
    // A copy with the same ID, so the reply below fills in the body of the card already shown and
    // does not add another message.
    json loaded = older;
    loaded["bodyState"] = "available";
    loaded["bodyText"] = "The first invoice, and the INVOICE again.";
    p.m().setThreadDetail(decoded<pimo::wire::MailThreadDetail>(
        threadReply("t", json::array({loaded, message("m2", 2000, "available", "Last invoice here.")}))["thread"]));
    settle();
    // The selected match stays the one in the last message, now the third.
    QCOMPARE(p.view->findBar()->countLabel()->text(), QString("3 / 3"));
    QVERIFY(p.view->findChild<MailFindText*>("mail.bodyFind.text.m1"));
    // The bar hides: the card it opened folds again, as it was.
    p.view->findModel().setIsPresented(false);
    settle();
    QVERIFY(!p.view->column()->card("m1")->isExpanded());
    QVERIFY(p.view->column()->card("m2")->isExpanded());
  }

  // A thread without message records: its own body is searched and shown
  // with the matches while the bar is open.
  Q_SLOT void findInAThreadBody() {
    ActionPane p;
    // With no messages the body lies in the thread itself, and the find text takes "thread" in its
    // object name where a message ID would stand.
    p.open("inbox", json::array(), {{"body", "An invoice, then another INVOICE."}});
    p.view->presentFind();
    settle();
    QTest::keyClicks(p.view->findBar()->field(), "invoice");
    settle();
    QCOMPARE(p.view->findBar()->countLabel()->text(), QString("1 / 2"));
    auto* text = p.view->findChild<MailFindText*>("mail.bodyFind.text.thread");
    QVERIFY(text);
    QCOMPARE(text->highlightCount(), 2);
    QVERIFY(!p.view->findChild<QWidget*>("threadDetail.plainBody")->isVisible());
    p.view->findModel().setIsPresented(false);
    settle();
    QVERIFY(!p.view->findChild<MailFindText*>("mail.bodyFind.text.thread"));
    QVERIFY(p.view->findChild<QWidget*>("threadDetail.plainBody")->isVisible());
  }

  Q_SLOT void rawSourceSheet() {
    ActionPane p;
    p.open("inbox", json::array({message("m1", 1000)}));
    // The long subject would wrap in an ordinary text box, and the CRLF line ends let the test
    // tell the shown text from the copied one.
    const QString source = "Message-ID: <abc@pimo.test>\r\nSubject: " + QString(300, 'x') + "\r\n\r\nbody\r\n";
    // The blanks around the ID are there on purpose: the label shows it trimmed as "m1", while the
    // object name of the box keeps it as given.
    p.m().setRawSourceMessageID(QString(" m1 "));
    p.m().setRawSourceText(source);
    settle();
    RawSourceSheet* sheet = p.view->rawSourceSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    for (const char* t : {"Raw Message Source", "May contain private routing data.", "m1"})
      QVERIFY2(labelTexts(sheet).contains(t), t);
    QCOMPARE(sheet->findChild<PimoStatusBadge*>()->text(), QString("Read Only"));
    QCOMPARE(sheet->sourceBox()->objectName(), QString("message. m1 .rawSource"));
    QVERIFY(sheet->sourceBox()->isReadOnly());
    QCOMPARE(sheet->sourceBox()->lineWrapMode(), QPlainTextEdit::NoWrap);
    // QPlainTextEdit gives its text back with plain newlines, so the expected text is converted.
    // The clipboard below must equal the source with its CRLFs, so copying cannot go by way of the
    // box.
    QCOMPARE(sheet->sourceBox()->toPlainText(), QString(source).replace("\r\n", "\n"));
    QCOMPARE(sheet->copyButton()->text(), QString("Copy Source"));
    sheet->copyButton()->click();
    QCOMPARE(sheet->copyButton()->text(), QString("Copied"));
    QCOMPARE(QGuiApplication::clipboard()->text(), source);
    // Return is Done: the sheet goes and the raw source with it.
    QTest::keyClick(sheet->sourceBox(), Qt::Key_Return);
    settle();
    // Closing must clear the text and the ID in the mailbox too, because setting them is what
    // brought up the sheet.
    QVERIFY(!p.view->rawSourceSheet());
    QVERIFY(!p.m().rawSourceText());
    QVERIFY(!p.m().rawSourceMessageID());

    // Empty source, blank id: nothing to copy, "Unavailable", zero bytes.
    QCOMPARE(RawSourceSheet::displayedMessageID("  \n"), QString("Unavailable"));
    // Both values are set but empty, which differs from having none: the sheet still opens, with
    // its copy button disabled.
    p.m().setRawSourceMessageID(QString(""));
    p.m().setRawSourceText(QString(""));
    settle();
    sheet = p.view->rawSourceSheet();
    QVERIFY(!sheet->copyButton()->isEnabled());
    QCOMPARE(sheet->sourceBox()->objectName(), QString("message..rawSource"));
    QVERIFY(labelTexts(sheet).contains("Unavailable"));
    QCOMPARE(sheet->sizeLabel()->text(), RawSourceSheet::sizeText(""));
    // Escape closes it the same way.
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    QVERIFY(!p.m().rawSourceText());
  }

  Q_SLOT void printDocumentLoadsNothingOfItsOwn() {
    QTemporaryDir dir;
    const QString local = dir.filePath("secret.png");
    // The file really exists, so its refusal cannot be put down to a missing file.
    QImage(4, 4, QImage::Format_ARGB32).save(local);
    QImage inline1(3, 3, QImage::Format_ARGB32);
    inline1.fill(Qt::blue);
    // The HTML asks for a style sheet and for images by each scheme under test. %1 stands for the
    // local file, once as a file: URL and once as a bare path, and %2 for the data: image. Both
    // are filled in by one arg() call, so a percent sign in a value is not taken for a place
    // marker.
    auto m = decoded<pimo::wire::MailMessage>(withFields(
        message("m1", 1'700'000'000'000),
        {{"sender", "Ada"}, {"senderEmail", "ada@pimo.test"}, {"recipientsTo", "bob@pimo.test"}, {"subject", "Plan"},
         {"bodyHtml", QString("<link rel=stylesheet href='https://127.0.0.1:9/s.css'><p>Hello</p>"
                              "<img src='http://127.0.0.1:9/a.png'><img src='https://127.0.0.1:9/b.png'>"
                              "<img src='file://%1'><img src='%1'><img src='qrc:/symbols/star.svg'>"
                              "<img src='cid:logo@x'><img src='cid:other@x'><img src='%2'>")
                          .arg(local, pngDataURL())
                          .toStdString()}}));
    // A fixed time in UTC, 100 seconds after the message, so the result does not hang on when the
    // test runs.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'100'000, QTimeZone::utc());
    // Of the two cid: images in the HTML, only logo@x is given here; other@x has to end up among
    // the refused.
    auto document = makePrintDocument(m, now, {{"logo@x", inline1}});
    const QString text = document->toPlainText();
    QVERIFY(text.startsWith("From: Ada <ada@pimo.test>\nTo: bob@pimo.test\nSubject: Plan\nDate: "));
    QVERIFY(text.contains("Hello"));
    // Force every image to be asked for, as printing does.
    QImage page(600, 800, QImage::Format_ARGB32);
    // QTextDocument fetches images when it lays out and draws, not when it is given the HTML, so
    // refused() could be incomplete before this.
    QPainter painter(&page);
    document->drawContents(&painter);
    painter.end();
    QStringList refused;
    for (const QUrl& url : document->refused()) refused << url.scheme().toLower();
    for (const char* scheme : {"http", "https", "file", "qrc"}) QVERIFY2(refused.contains(scheme), scheme);
    // The unknown inline image is refused, the given one and the data: image are not.
    QVERIFY(std::any_of(document->refused().begin(), document->refused().end(),
                        [](const QUrl& u) { return u.toString().contains("other"); }));
    QVERIFY(std::none_of(document->refused().begin(), document->refused().end(),
                         [](const QUrl& u) { return u.toString().contains("logo") || u.scheme() == "data"; }));
    // The IDs are read from the HTML alone, without "cid:" and in the order they occur, whether or
    // not an image was given for them.
    QCOMPARE(inlineImageIDs(QString::fromStdString(m.bodyHtml)), (QStringList{"logo@x", "other@x"}));
    // Direct asks: every scheme but data: and a given inline image is refused.
    MailPrintDocument bare;
    // An invalid result is the refusal. This document was given no inline images, so the
    // pimo-inline: URL has nothing to match and is refused like the others.
    for (const char* url : {"http://127.0.0.1:9/x.png", "https://127.0.0.1:9/x.png", "file:///etc/hostname",
                            "ftp://127.0.0.1/x.png", "pimo-inline://resource/nope"})
      QVERIFY2(!bare.resource(QTextDocument::ImageResource, QUrl(url)).isValid(), url);
    // Asked for as a style sheet and not as an image, so the refusal is shown to cover other kinds
    // of resource too, even for a file that exists.
    QVERIFY(!bare.resource(QTextDocument::StyleSheetResource, QUrl("file://" + local)).isValid());
    QVERIFY(bare.resource(QTextDocument::ImageResource, QUrl(pngDataURL())).isValid());

    // No HTML, no body: the snippet; no time: "Date: " alone.
    auto bare2 = decoded<pimo::wire::MailMessage>(
        withFields(message("m2", 0), {{"bodyText", ""}, {"bodyHtml", ""}, {"snippet", "just the snippet"}, {"sender", ""}}));
    const QString plain = makePrintDocument(bare2, now)->toPlainText();
    // The empty name leaves its separating space behind, hence two spaces before the address that
    // the fixture supplies.
    QVERIFY(plain.startsWith("From:  <ada@pimo.test>\n"));
    QVERIFY(plain.contains("\nDate: \n"));
    QVERIFY(plain.endsWith("just the snippet"));
    QCOMPARE(proposedEMLName("<a b>/c"), QString("message-<a b>/c.eml"));
  }
};

// The .moc file is included below because a Q_OBJECT class defined in a .cpp needs its generated
// meta-object code compiled in the same unit, after the class.
PIMO_APP_TEST(ReaderActionsTest)
#include "reader_actions_test.moc"
