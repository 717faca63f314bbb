// The scenes and their root views, the text-recognition callback and the
// single-instance hand-over.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QAccessible>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "PimoMac/app/AppInstance.h"
#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/app/PimoMacApp.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

// Only the update controller is filled in; the other menu commands keep their default values. The
// pointer is merely borrowed, so each test declares its controller before the registry: locals are
// destroyed in reverse order, and the controller thus outlives the menus built from it.
AppMenuCommands plainCommands(AppUpdateController* updates) {
  AppMenuCommands commands;
  commands.updates = updates;
  return commands;
}

// The search covers all descendants and takes the first state view found. Without one the result
// is a null string, so a comparison with an expected title fails cleanly instead of following a
// null pointer.
QString stateTitleIn(QWidget* window) {
  auto* state = window->findChild<PimoStateView*>();
  return state ? state->title() : QString();
}

// isVisibleTo asks whether the spinner would show if the window did, so the answer does not depend
// on the window already being on screen. A hidden spinner counts as none and gives an empty
// string.
QString loadingTextIn(QWidget* window) {
  auto* loading = window->findChild<PimoLoadingState*>();
  return loading && loading->isVisibleTo(window) ? loading->text() : QString();
}

}  // namespace

// Q_SLOT in the private section makes these methods private slots, which QtTest finds through the
// meta-object and runs one by one in the order they are declared. The scene tests each build their
// own registry, so a window reused within one test is never left over from another.
class ScenesTest : public QObject {
  Q_OBJECT

  Q_SLOT void mainWindowsHaveTheirFormAndOpenMore() {
    AppUpdateController updates{QJsonObject{}};
    SceneRegistry scenes(plainCommands(&updates));
    int paints = 0;
    scenes.setOnFirstPaint([&paints] { ++paints; });
    // A QPointer turns null when its object is destroyed, which is what lets the end of this test
    // tell a deleted window from one that is only hidden.
    QPointer<QMainWindow> window = scenes.openMainWindow();
    QCOMPARE(window->objectName(), QStringLiteral("Pimo.MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Pimo"));
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(window->isVisible());
    // The fixed size is that of the central widget, not of the window, which also has to make room
    // for the menu bar.
    QCOMPARE(window->centralWidget()->size(), QSize(1280, 800));
    QCOMPARE(window->property("draftsOutboxNavigation").value<QObject*>(), &scenes.draftsOutboxNavigation());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Exposure may already have painted the window, so this forces at least one more paint. The
    // count must still be 1, because the first-paint callback runs once however often the window
    // is drawn.
    window->centralWidget()->repaint();
    QCOMPARE(paints, 1);
    auto* newWindow = window->menuBar()->findChild<QAction*>("menu.file.newWindow");
    QVERIFY(newWindow);
    newWindow->trigger();
    int mainWindows = 0;
    // The list covers the whole application, menus and helper widgets included, hence the test on
    // the object name. Each match adds true, that is 1, and hidden windows add nothing.
    for (QWidget* top : QApplication::topLevelWidgets())
      mainWindows += top->objectName() == QLatin1String("Pimo.MainWindow") && top->isVisible();
    QCOMPARE(mainWindows, 2);
    // The list is a copy, and a window with WA_DeleteOnClose is deleted through deleteLater, so
    // its pointers stay valid while the loop closes windows. The deletion happens when the events
    // are drained, which must therefore come before the check on the QPointer.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QLatin1String("Pimo.MainWindow")) top->close();
    }
    drainEvents();
    QVERIFY(!window);  // a closed main window goes; the process would run on
    QCOMPARE(paints, 1);  // logged once
  }

  Q_SLOT void composerWindowsAreOnePerUUIDAndShowTheNotice() {
    AppUpdateController updates{QJsonObject{}};
    SceneRegistry scenes(plainCommands(&updates));
    const QUuid known = QUuid::createUuid();
    struct Case {
      const char* name;
      QVariant value;
    };
    // No composer centre is set here, so neither value can lead to a composer and both must end in
    // the notice. The empty QVariant is a key of its own: opening with it a second time has to
    // return the same window as the first.
    const Case cases[] = {{"an unknown UUID", QVariant::fromValue(known)}, {"no UUID", QVariant()}};
    for (const Case& c : cases) {
      QWidget* window = scenes.openWindow("composer", c.value);
      QVERIFY2(window, c.name);
      QCOMPARE(window->windowTitle(), QStringLiteral("New Message"));
      QCOMPARE(window->size(), QSize(760, 640));
      QCOMPARE(stateTitleIn(window), QStringLiteral("Message Unavailable"));
      auto* state = window->findChild<PimoStateView*>();
      QCOMPARE(state->messageLabel()->text(), QStringLiteral("This compose window is no longer available."));
      QCOMPARE(scenes.openWindow("composer", c.value), window);  // raised, not made again
    }
    // The other half of the rule: a fresh UUID gets a separate window, while the known one still
    // has the window from the loop above.
    QVERIFY(scenes.openWindow("composer", QVariant::fromValue(QUuid::createUuid())) !=
            scenes.openWindow("composer", QVariant::fromValue(known)));
    QCOMPARE(scenes.openWindow("no-such-window"), nullptr);
  }

  // With the composer centre a window shows its composer, titled as the
  // composer is, and closing it forgets the composer; a UUID the centre
  // does not know still gets the notice.
  Q_SLOT void composerWindowsShowTheCentresComposer() {
    AppUpdateController updates{QJsonObject{}};
    SceneRegistry scenes(plainCommands(&updates));
    auto transport = std::make_shared<pimo::test::ScriptedTransport>();
    // Replies are queued by method name, and this one has to be in place before the reply composer
    // and its window exist, since they cause the identities to be requested.
    transport->queueReply("account.identities.list",
                          pimo::test::ScriptedTransport::okReply({{"identities", nlohmann::json::array()}}));
    ManualClock clock;
    ComposerCenterModel center(std::make_shared<CoreComposerRepository>(pimo::client::CoreAPIClient(transport)), clock);
    scenes.setComposerCenter([&] { return &center; });
    const QUuid id = center.openReply("A", pimo::wire::MailThreadDetail{.threadId = "t1", .subject = "Plan"});
    QPointer<QWidget> window = scenes.openWindow("composer", QVariant::fromValue(id));
    QVERIFY(window);
    // The title comes from the kind of composer, not from the thread: the subject is "Plan", yet
    // the window says "Reply".
    QCOMPARE(window->windowTitle(), QStringLiteral("Reply"));
    auto* root = window->findChild<ComposerWindowRootView*>();
    QVERIFY(root && root->showsComposer());
    QVERIFY(stateTitleIn(window) != QStringLiteral("Message Unavailable"));
    QVERIFY(pimo::test::waitUntil([&] { return transport->sent().size() == 1; }));
    QCOMPARE(transport->sent()[0].method, std::string("account.identities.list"));
    // The centre being set does not change the rule for foreign UUIDs. This opens a second window
    // beside the first and must leave the first one's composer alone.
    QWidget* unknown = scenes.openWindow("composer", QVariant::fromValue(QUuid::createUuid()));
    QCOMPARE(stateTitleIn(unknown), QStringLiteral("Message Unavailable"));
    // Loading the identities cleared the HTML body, an edit: the close saves.
    QVERIFY(pimo::test::waitUntil([&] { return center.composer(id)->isDirty(); }));
    // All four replies are queued before the close, because closing a dirty composer starts the
    // save at once and the lists are reloaded after it.
    transport->queueReply("drafts.upsert", pimo::test::ScriptedTransport::okReply(
                                               {{"draftId", "d"}, {"updatedAtMs", 1}, {"localRevision", 1},
                                                {"syncState", "local_only"}}));
    transport->queueReply("drafts.list", pimo::test::ScriptedTransport::okReply({{"drafts", nlohmann::json::array()}}));
    // Two replies for one method: the first send.list to arrive belongs to the account's Outbox,
    // the other to the overview across accounts.
    for (int i = 0; i < 2; ++i)
      transport->queueReply("send.list", pimo::test::ScriptedTransport::okReply({{"items", nlohmann::json::array()}}));
    window->close();
    QVERIFY(pimo::test::waitUntil([&] { return !center.composer(id); }));
    // Then the Drafts and Outbox lists of its account and the overview follow.
    QVERIFY(pimo::test::waitUntil([&] { return center.outboxOverview().has_value(); }));
    // The log is read only once the overview has its value, so the last send.list is already in
    // it. Index 0 is the identities request checked earlier; the loop starts at 1 and collects
    // what the close caused.
    const auto sent = transport->sent();
    std::vector<std::string> methods;
    for (std::size_t i = 1; i < sent.size(); ++i) methods.push_back(sent[i].method);
    // Only positions 1 and 2 are sorted, as those two may swap. The save must still come first and
    // the overview's send.list last: "drafts.upsert, send.list, drafts.list, send.list" passes,
    // but a list sent before the save does not.
    std::sort(methods.begin() + 1, methods.begin() + 3);  // the two lists go out together
    QCOMPARE(methods, (std::vector<std::string>{"drafts.upsert", "drafts.list", "send.list", "send.list"}));
    QCOMPARE(center.activeAccountFilter(), std::optional<QString>("A"));
  }

  // Both single windows prepare until the model is ready; then Remind Me
  // lists the mailbox's reminders (none: "No Reminders") and Drafts &
  // Outbox shows its sections over the composer centre, reloading for the
  // account the request names.
  Q_SLOT void secondaryWindowsPrepareThenShowTheirContent() {
    // Here size is the exact size of the opened window, while frame is the least minimum size of
    // the preparing view inside it. A null reminders also selects the Drafts & Outbox branch
    // further down.
    struct Case {
      const char* id;
      const char* title;
      QSize size;
      QSize frame;
      const char* reminders;  // the Remind Me state's title; nullptr: Drafts & Outbox
    };
    const Case cases[] = {
        {"drafts-outbox", "Drafts & Outbox", {720, 560}, {620, 480}, nullptr},
        {"snoozed", "Remind Me", {640, 520}, {560, 420}, "No Reminders"},
    };
    for (const Case& c : cases) {
      AppUpdateController updates{QJsonObject{}};
      SceneRegistry scenes(plainCommands(&updates));
      auto transport = std::make_shared<pimo::test::ScriptedTransport>();
      ManualClock clock;
      ComposerCenterModel center(std::make_shared<CoreComposerRepository>(pimo::client::CoreAPIClient(transport)),
                                 clock);
      // Both models talk through the same transport, so the replies queued below serve whichever
      // of them asks. The registry gets functions instead of pointers and fetches the models when
      // it needs them.
      scenes.setComposerCenter([&] { return &center; });
      MailboxModel mailbox(CoreMailRepository(pimo::client::CoreAPIClient(transport)), std::nullopt, nullptr, clock);
      scenes.setMailboxModel([&] { return &mailbox; });
      QWidget* window = scenes.openWindow(c.id);
      QVERIFY2(window, c.id);
      QCOMPARE(window->windowTitle(), QString::fromUtf8(c.title));
      QCOMPARE(window->size(), c.size);
      QCOMPARE(loadingTextIn(window), QStringLiteral("Preparing Local Mailbox…"));
      auto* frame = window->findChild<QWidget*>("Pimo.PreparingFrame");
      QVERIFY2(frame, c.id);
      // The frame's size is a lower bound: for "snoozed" a minimum of 560 by 420 or more passes,
      // inside a window of 640 by 520.
      QVERIFY2(frame->minimumSize().width() >= c.frame.width() && frame->minimumSize().height() >= c.frame.height(),
               c.id);
      QCOMPARE(scenes.openWindow(c.id), window);  // a single window
      // The request is set while the window is still preparing. Its content does not exist yet, so
      // it must pick up a waiting request when it appears, not only react to later changes.
      if (!c.reminders) {
        transport->queueReply("drafts.list",
                              pimo::test::ScriptedTransport::okReply({{"drafts", nlohmann::json::array()}}));
        transport->queueReply("send.list", pimo::test::ScriptedTransport::okReply({{"items", nlohmann::json::array()}}));
        scenes.draftsOutboxNavigation().setRequest(DraftsOutboxNavigation::Request::make(QStringLiteral("A")));
      }
      // This switches the open window from the preparing view to its content; the window itself is
      // kept. Draining the events lets the replaced widgets be deleted before the checks look for
      // them.
      scenes.setApplicationModelReady(true);
      drainEvents();
      if (c.reminders) {
        QCOMPARE(stateTitleIn(window), QString::fromUtf8(c.reminders));
        // This searches for the spinner directly instead of using loadingTextIn, because a spinner
        // that is merely hidden would pass there. Here it has to be gone from the window.
        QCOMPARE(window->findChild<PimoLoadingState*>(), nullptr);  // never a spinner that cannot end
        QVERIFY(window->findChild<QPushButton*>(QStringLiteral("snoozed.refresh")));
        continue;
      }
      QVERIFY(pimo::test::waitUntil([&] { return center.activeAccountFilter() == std::optional<QString>("A"); }));
      // Once the content is in place the title names the section shown, so "Drafts & Outbox" gives
      // way to "Drafts".
      QVERIFY(pimo::test::waitUntil([&] { return window->windowTitle() == QStringLiteral("Drafts"); }));
      QVERIFY(window->findChild<QWidget*>("draftsOutbox.section"));
      QVERIFY(window->minimumSize().width() >= 620 && window->minimumSize().height() >= 480);
      // Posting again for the account raises the one window.
      transport->queueReply("drafts.list",
                            pimo::test::ScriptedTransport::okReply({{"drafts", nlohmann::json::array()}}));
      transport->queueReply("send.list", pimo::test::ScriptedTransport::okReply({{"items", nlohmann::json::array()}}));
      // With no account named, the filter must go back from "A" to empty. The change proves that a
      // window already showing its content takes in a new request without being opened afresh.
      postDraftsOutboxRequest(scenes, std::nullopt);
      QVERIFY(pimo::test::waitUntil([&] { return center.activeAccountFilter() == std::nullopt; }));
      QCOMPARE(scenes.openWindow(c.id), window);
    }
  }

  // The Mailbox menu acts on the application's mailbox model: "Get New
  // Mail" is enabled with an account while nothing loads, follows a model
  // that arrives later, and asks the core; "Go to Inbox" (the item and
  // Ctrl+1) selects the Inbox from another folder.
  Q_SLOT void theMailboxMenuActsOnTheMailboxModel() {
    AppUpdateController updates{QJsonObject{}};
    SceneRegistry scenes(plainCommands(&updates));
    auto transport = std::make_shared<pimo::test::ScriptedTransport>();
    ManualClock clock;
    MailboxModel mailbox(CoreMailRepository(pimo::client::CoreAPIClient(transport)), std::nullopt, nullptr, clock);
    // A QProperty, not a plain pointer: a binding that calls the getter records the dependency and
    // is evaluated again when current is set. With a plain pointer, nothing would tell the menu
    // that a model has arrived.
    QProperty<MailboxModel*> current(nullptr);
    scenes.setMailboxModel([&current] { return current.value(); });
    QMainWindow* window = scenes.openMainWindow();
    // Keyboard shortcuts are matched against the active window, so without this wait the Ctrl+1
    // below could go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto* getNewMail = window->menuBar()->findChild<QAction*>("menu.mailbox.getNewMail");
    auto* inbox = window->menuBar()->findChild<QAction*>("menu.mailbox.goToInbox");
    QVERIFY(getNewMail && inbox);
    // The menus take a change in on the next turn of the event loop.
    auto enabled = [getNewMail] {
      drainEvents();
      return getNewMail->isEnabled();
    };
    QVERIFY(!enabled());  // no mailbox yet
    inbox->trigger();                    // does nothing without one
    current = &mailbox;
    QVERIFY(!enabled());  // no account
    pimo::wire::MailAccount account;
    account.accountId = "A";
    account.identity = "ann@pimo.test";
    account.provider = "custom";
    mailbox.setAccounts({account});
    QVERIFY(enabled());
    // Each flag is raised and lowered on its own through a pointer to its setter. That shows
    // either one alone disables the item, and that the item comes back once the flag is cleared.
    struct Busy {
      const char* what;
      void (MailboxModel::*set)(const bool&);
    };
    for (const Busy& busy : {Busy{"fetching", &MailboxModel::setIsFetchingNewMail},
                             Busy{"loading older mail", &MailboxModel::setIsLoadingMoreThreads}}) {
      (mailbox.*busy.set)(true);
      QVERIFY2(!enabled(), busy.what);
      (mailbox.*busy.set)(false);
      QVERIFY2(enabled(), busy.what);
    }

    for (bool byKey : {false, true}) {
      // The folder is moved away from the Inbox on each pass; otherwise the key pass would succeed
      // on what the menu item did before it.
      mailbox.setSelectedFolder(QStringLiteral("sent"));
      if (byKey)
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
      else
        inbox->trigger();
      QVERIFY2(pimo::test::waitUntil([&] { return mailbox.selectedFolder() == QLatin1String("inbox"); }),
               byKey ? "Ctrl+1" : "the menu item");
    }
    getNewMail->trigger();
    // The request may come among others, for instance those from changing folders, so the whole
    // log is searched. Each poll takes one copy of it, so that begin and end belong to the same
    // list. No reply is queued, because only the asking matters.
    QVERIFY(pimo::test::waitUntil([&] {
      const auto sent = transport->sent();
      return std::any_of(sent.begin(), sent.end(), [](const auto& call) { return call.method == "mail.refresh"; });
    }));
  }

  // The single windows have no close button of their own: Esc and Ctrl+W
  // close each of them, also with the focus in a text field.
  Q_SLOT void escapeAndControlWCloseTheSingleWindows() {
    struct Keys {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
    };
    // Three windows by two key combinations give six passes, each with a fresh registry, so a
    // window closed in one pass cannot be handed back in the next.
    for (const char* id : {"drafts-outbox", "settings", "snoozed"}) {
      for (const Keys& keys : {Keys{Qt::Key_Escape, Qt::NoModifier}, Keys{Qt::Key_W, Qt::ControlModifier}}) {
        AppUpdateController updates{QJsonObject{}};
        SceneRegistry scenes(plainCommands(&updates));
        // The settings content is given a text field, so at least one window is tested with the
        // focus in an editor that handles keys itself.
        scenes.setSettingsContent([](DraftsOutboxNavigation*) {
          auto* content = new QWidget();
          (new QLineEdit(content))->setObjectName(QStringLiteral("settings.search"));
          return content;
        });
        // Closing may delete the window or only hide it, and the wait below accepts both. The
        // QPointer makes the first case visible as null; a raw pointer would be read after the
        // deletion.
        QPointer<QWidget> window = scenes.openWindow(QString::fromLatin1(id));
        QVERIFY2(window, id);
        QVERIFY2(QTest::qWaitForWindowActive(window), id);
        QWidget* target = window;
        // The key is sent to the field where there is one, so it has to get past the line edit and
        // still close the window around it.
        if (auto* field = window->findChild<QLineEdit*>("settings.search")) {
          field->setFocus();
          target = field;
        }
        QTest::keyClick(target, keys.key, keys.modifiers);
        QVERIFY2(pimo::test::waitUntil([&] { return !window || !window->isVisible(); }), id);
      }
    }
  }

  Q_SLOT void settingsWindowGetsTheSharedNavigation() {
    AppUpdateController updates{QJsonObject{}};
    SceneRegistry scenes(plainCommands(&updates));
    DraftsOutboxNavigation* handed = nullptr;
    // The factory runs inside openWindow: handed is checked right after the call, with no event
    // processing in between. It must be the registry's own navigation object, so that a request
    // made from the settings reaches the Drafts & Outbox window.
    scenes.setSettingsContent([&handed](DraftsOutboxNavigation* navigation) {
      handed = navigation;
      return new QWidget();
    });
    QWidget* window = scenes.openWindow("settings");
    QCOMPARE(window->size(), QSize(940, 660));
    QCOMPARE(handed, &scenes.draftsOutboxNavigation());
    QCOMPARE(scenes.openWindow("settings"), window);
    // A request is one object for the whole application: a new id each time.
    scenes.draftsOutboxNavigation().setRequest(DraftsOutboxNavigation::Request::make(QStringLiteral("acct-1")));
    // Kept before the second request takes its place. Both name "acct-1", so the id is what tells
    // a repeated request from the one already handled.
    const auto first = scenes.draftsOutboxNavigation().request();
    scenes.draftsOutboxNavigation().setRequest(DraftsOutboxNavigation::Request::make(QStringLiteral("acct-1")));
    QVERIFY(first->id != scenes.draftsOutboxNavigation().request()->id);
  }

  // Assistive technologies see every scene window as a window named by its
  // title, the plain single windows as well as the main window.
  Q_SLOT void sceneWindowsAreNamedWindowsToAssistiveTechnologies() {
    AppUpdateController updates{QJsonObject{}};
    SceneRegistry scenes(plainCommands(&updates));
    const std::pair<const char*, const char*> cases[] = {
        {"settings", "Settings"},
        {"drafts-outbox", "Drafts & Outbox"},
        {"snoozed", "Remind Me"},
        {"composer", "New Message"},
    };
    // The composer is opened without a UUID here, which gives the window with the notice; its
    // accessible name is still the window title.
    for (const auto& [id, title] : cases) {
      QWidget* window = scenes.openWindow(QString::fromLatin1(id));
      QVERIFY2(window, id);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
      QVERIFY2(accessible, id);
      QCOMPARE(accessible->role(), QAccessible::Window);
      QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(title));
    }
    QMainWindow* main = scenes.openMainWindow();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(main);
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Pimo"));
    // The content inside a window keeps its own role.
    QVERIFY(QAccessible::queryAccessibleInterface(main->centralWidget())->role() != QAccessible::Window);
    main->close();
  }

  Q_SLOT void recognitionCallbackRefusesBadPaths() {
    // A null path is a valid call and gives null, like the other failures below, so a caller needs
    // to test for only one kind of refusal.
    QCOMPARE(invoiceTextRecognitionCallback(nullptr), nullptr);
    // Three different ways to break UTF-8: bytes that never occur in it, a lead byte followed by
    // "(" instead of a continuation byte, and an encoded surrogate (U+D800), which a lenient
    // decoder might let through.
    const char* notUtf8[] = {"/tmp/\xff\xfe.pdf", "/tmp/\xc3(.png", "/tmp/\xed\xa0\x80.pdf"};
    for (const char* path : notUtf8) QCOMPARE(invoiceTextRecognitionCallback(path), nullptr);
    // A sound path to a file that is no document gives no text.
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("invoice.pdf"));
    QFile file(folder.filePath("invoice.pdf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the PDF header line is written, so the file exists and looks like a PDF at the start
    // but has no pages to read. Closing it first makes sure the bytes are on disk before the
    // callback opens it.
    file.write("%PDF-1.7\n");
    file.close();
    QCOMPARE(invoiceTextRecognitionCallback(path.constData()), nullptr);
  }

  Q_SLOT void instanceMessagesKeepTheirForm() {
    const QStringList arguments{"mailto:ana@example.test?subject=Hi", "--flag", "日本語", ""};
    const QByteArray message = AppInstance::encodeMessage(arguments);
    // The message starts with a four-byte length which decodeBody does not expect, hence mid(4).
    // The list has four entries, so mid(0, 4) is all of it: the empty last argument must survive
    // the round trip as well.
    QCOMPARE(AppInstance::decodeBody(message.mid(4)), std::optional<QStringList>(arguments.mid(0, 4)));
    // An argument holding a NUL is left out; past the limit the rest is left out.
    const QByteArray withNul = AppInstance::encodeMessage({QString::fromUtf8("a\0b", 3), "c"});
    QCOMPARE(AppInstance::decodeBody(withNul.mid(4)), std::optional<QStringList>(QStringList{"c"}));
    // Each argument takes 40960 bytes and the two together 81920, which is past the limit. Getting
    // back exactly one entry shows that the second is left out entirely, since a shortened piece
    // of it would count as another entry.
    const QString big(40 * 1024, QLatin1Char('x'));
    const QByteArray bounded = AppInstance::encodeMessage({big, big});
    QVERIFY(bounded.size() - 4 <= AppInstance::kMessageLimit);
    QCOMPARE(AppInstance::decodeBody(bounded.mid(4))->size(), qsizetype(1));
    // One invalid byte refuses the whole body; the readable "x" after the NUL is not rescued. The
    // next check has valid text that is just one byte too long, so there the length alone decides.
    QCOMPARE(AppInstance::decodeBody(QByteArray("\xff\x00x", 3)), std::nullopt);
    QCOMPARE(AppInstance::decodeBody(QByteArray(AppInstance::kMessageLimit + 1, 'a')), std::nullopt);
  }

  Q_SLOT void onlyMailtoLinksAreActedOn() {
    struct Case {
      QString argument;
      bool acted;
    };
    // The scheme is compared without regard to case, and a bare "mailto:" counts even without an
    // address. "mailto" has no colon and "xmailto:" only contains the word, so neither is a link
    // of this kind.
    const Case cases[] = {
        {"mailto:ana@example.test", true},
        {"MAILTO:ana@example.test?subject=Hello%20there", true},
        {"mailto:", true},
        {"http://example.test/", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"--provider-manifest-acceptance-stdin", false},
        {"mailto", false},
        {"xmailto:ana@example.test", false},
        {"", false},
    };
    for (const Case& c : cases) {
      const QList<QUrl> links = mailtoLinksOf({c.argument});
      QVERIFY2(links.size() == (c.acted ? 1 : 0), qPrintable(c.argument));
    }
  }

  Q_SLOT void privateFolderIsRefusedUnlessItIsOurs() {
    QTemporaryDir runtime;
    const QString folder = QDir(runtime.path()).filePath("io.tesmor.pimo");
    const auto made = AppInstance::privateFolder(runtime.path());
    QCOMPARE(made, std::optional<QString>(folder));
    struct stat info {};
    // The mode is read from the file system, not from what privateFolder reports. The mask 0777
    // strips the file type bits that st_mode also holds, leaving the permissions to compare with
    // 0700.
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QVERIFY(AppInstance::privateFolder(runtime.path()).has_value());  // again: the same folder

    // Access for the group alone, with none for others, is enough for a refusal, even though the
    // same call accepted this folder a moment ago.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
    QString problem;
    QVERIFY(!AppInstance::privateFolder(runtime.path(), &problem));
    QVERIFY(problem.contains("open to other users"));

    QTemporaryDir linked;
    // The link leads to a directory this test owns, so it is refused for being a link, not for
    // what it points to. The text in problem must change too, since it still holds the reason from
    // the previous refusal.
    QVERIFY(QFile::link(runtime.path(), QDir(linked.path()).filePath("io.tesmor.pimo")));
    QVERIFY(!AppInstance::privateFolder(linked.path(), &problem));
    QVERIFY(problem.contains("symbolic link"));

    QTemporaryDir withFile;
    QFile plain(QDir(withFile.path()).filePath("io.tesmor.pimo"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!AppInstance::privateFolder(withFile.path(), &problem));
    // Neither call passes a problem string: the reason is optional, and a refusal must work
    // without a place to put it. An empty path and a relative one name no fixed runtime folder.
    QVERIFY(!AppInstance::privateFolder(QString()));
    QVERIFY(!AppInstance::privateFolder(QStringLiteral("relative/runtime")));
  }

  Q_SLOT void runningInstanceReceivesOnlyWellFormedMessages() {
    QTemporaryDir runtime;
    const QString path = AppInstance::socketPath(*AppInstance::privateFolder(runtime.path()));
    // Asked before listen, while nobody serves the socket. This result is how a starting process
    // learns that there is no other instance to hand its arguments to.
    QCOMPARE(AppInstance::forwardToRunning(path, {"x"}, 500), AppInstance::Handover::noInstance);
    AppInstance instance;
    QVERIFY(instance.listen(path));
    QSignalSpy received(&instance, &AppInstance::received);

    // A message whose length passes the limit is dropped unanswered.
    QLocalSocket oversized;
    oversized.connectToServer(path);
    QVERIFY(oversized.waitForConnected(2000));
    QByteArray header(4, '\0');
    // Only the length is sent, one above the limit and in big-endian order, with no body after it.
    // The instance must hang up on the announced length alone instead of waiting for the data.
    qToBigEndian(quint32(AppInstance::kMessageLimit + 1), header.data());
    oversized.write(header);
    oversized.flush();
    // The instance lives on this same thread, so it can read and disconnect only while the event
    // loop runs. The QTRY macros keep it running as they wait; a plain comparison would check too
    // early.
    QTRY_COMPARE(oversized.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(oversized.bytesAvailable(), qint64(0));

    // Bytes that are not UTF-8: dropped too.
    QLocalSocket malformed;
    malformed.connectToServer(path);
    QVERIFY(malformed.waitForConnected(2000));
    QByteArray bad(4, '\0');
    // The length of 2 is true this time, so the message arrives complete and is refused for its
    // content.
    qToBigEndian(quint32(2), bad.data());
    malformed.write(bad + QByteArray("\xff\xfe", 2));
    malformed.flush();
    QTRY_COMPARE(malformed.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.count(), 0);

    // A second start hands its arguments over and waits for the answer
    // (blocking, on its own thread here, while this event loop serves).
    auto forwarded = std::async(std::launch::async, [path] {
      return AppInstance::forwardToRunning(path, {"mailto:bo@example.test", "--anything"}, 10000);
    });
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 20000);
    // A wait of zero only polls, and the event loop goes on between the polls. Calling get() at
    // once would block this thread, which is the one that has to send the answer the other thread
    // is waiting for.
    QTRY_VERIFY_WITH_TIMEOUT(forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
    QCOMPARE(forwarded.get(), AppInstance::Handover::delivered);
    // The list arrives as one signal argument, complete and in order. "--anything" is passed on as
    // well: picking out the mailto links is a separate step, done by mailtoLinksOf.
    QCOMPARE(received.front().front().toStringList(), (QStringList{"mailto:bo@example.test", "--anything"}));
  }
};

// The include that follows has to stay: the class has Q_OBJECT inside a .cpp file, so its
// generated meta-object code must be compiled together with this file.
PIMO_APP_TEST(ScenesTest)
#include "scenes_test.moc"
