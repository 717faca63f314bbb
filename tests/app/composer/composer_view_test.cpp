// The composer window's content offscreen over a scripted transport and a
// manual clock: the header's rows and identity menu, the editing lock, the
// recipient fields, the body editor (lists, images, what a loaded draft may
// fetch, when its HTML reaches the composer), drops, the discard and
// formatting alerts, and the focus on appearing.
#include <QtTest/QtTest>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <sys/inotify.h>
#include <unistd.h>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/composer/ComposerWindowCloseGuard.h"
#include "PimoMac/views/ComposerIconChrome.h"
#include "PimoMac/views/ComposerSendControls.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/RecipientTokenField.h"
#include "PimoMac/views/RichTextComposerView.h"
#include "PimoMac/views/RichTextEditingContext.h"
#include "composer/composer_fixtures.h"
#include "composer/composer_window.h"

using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace pimo::test::composer::window;
using namespace std::chrono_literals;

namespace composerviewtest {

// Serves two roles: the scripted answer to "drafts.importAttachment" and an entry in a stored
// draft's attachmentsJson. The size of 5 matches the "hello" that makeFile writes, and the drop
// test later expects that number in the attachment's size label. The checksum is only 64 repeated
// characters, so a test must not expect it to match a file's content.
json imported(const std::string& name) {
  return {{"filename", name}, {"mimeType", "text/plain"}, {"sizeBytes", 5}, {"blobSha256", std::string(64, 'a')}};
}

// Returns the full path of a small file in the temporary directory. The QFile is a local, so its
// destructor flushes and closes it on return, and the content is on disk before the caller drops
// the path on the window. A file that can't be opened ends the whole run, since the test could not
// go on without it.
QString makeFile(const QTemporaryDir& dir, const QString& name) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write");
  file.write("hello");
  return file.fileName();
}

}  // namespace composerviewtest

using namespace composerviewtest;

// Qt Test runs the private slots of this class as tests, and a class is private by default, so a
// slot placed under "public" would not run. The class has no fields: each test that needs a
// transport and clock builds its own Rig, so replies, request counts and time do not carry over
// from one test to the next. A Window is declared after its Rig and therefore destroyed before it.
class ComposerViewTest : public QObject {
  Q_OBJECT

  // The rows of the header and the identity menu for the identity lists a
  // composer can hold.
  // Typing a whole address into To of a shown window, with and without a
  // sending identity: the send controls' binding then reads more of the
  // model than while the text was no address yet.
  Q_SLOT void typingAWholeAddressIntoTo() {
    // The two lists are the cases from the comment above: no identity at all, then one primary
    // default identity. Each turn gets a new rig and window, so the second case does not start
    // from text typed in the first.
    for (const json& identities :
         {json::array(), json::array({identity("a", {{"isPrimary", true}, {"isDefaultCompose", true}})})}) {
      Rig rig;
      Window w(rig, rig.newComposer(ComposerSeed::blank("A")), identities);
      auto* to = w.named("composer.to");
      to->setFocus();
      QTest::keyClicks(to, "ann@pimo.test, bob@pimo.test");
      settle();
      QCOMPARE(w.composer->toText(), QString("ann@pimo.test, bob@pimo.test"));
      QVERIFY(w.composer->invalidRecipients().isEmpty());
      QVERIFY(w.window->isVisible());
    }
  }

  Q_SLOT void headerRowsFollowTheIdentities() {
    {
      Rig rig;
      Window w(rig, rig.newComposer(ComposerSeed::blank("A")));
      QVERIFY(!w.shows("composer.fromRow"));
      QVERIFY(!w.shows("composer.identityMessage"));
      QVERIFY(w.shows("composer.to"));
      QCOMPARE(w.named<QLineEdit>("composer.subject")->placeholderText(), QString("Add a subject"));
    }
    {
      Rig rig;
      // Each identity covers one case: "a" has a name made of blanks, "b" has a real name, "r" is
      // restricted, and "v" is confirmed by the provider but has sending switched off. The last
      // two are disabled further down for different reasons, which shows that a good status alone
      // is not enough to make an entry selectable.
      Window w(rig, rig.newComposer(ComposerSeed::blank("A")),
               {identity("a", {{"isPrimary", true}, {"isDefaultCompose", true}, {"displayName", "   "}}),
                identity("b", {{"displayName", "Bob Day"}}),
                identity("r", {{"sendStatus", "restricted"}}),
                identity("v", {{"sendStatus", "providerVerified"}, {"sendEnabled", false}})});
      QCOMPARE(w.composer->fromIdentityId(), std::optional<QString>("a"));
      QVERIFY(w.shows("composer.fromRow"));
      // Blanks for a name: the address alone in the row, the untrimmed name in the menu.
      QCOMPARE(w.named<QLabel>("composer.fromName")->text(), QString("a@pimo.test"));
      // The lookup itself must give null here: with no usable name the address label doesn't
      // exist, rather than being present and hidden. Once Bob is chosen, the same lookup has to
      // find the label.
      QVERIFY(!w.named("composer.fromAddress"));
      QCOMPARE(w.menuTexts(), (QStringList{"    <a@pimo.test> · Account address",
                                           "Bob Day <b@pimo.test> · Sending not verified",
                                           "r@pimo.test · Sending address was replaced",
                                           "v@pimo.test · Confirmed by provider"}));
      // This list is a copy taken before the choice. After the trigger the menu and its actions
      // are looked up again, so the check on the moved mark holds whether the menu updates its
      // actions or builds new ones.
      const auto actions = w.named<QMenu>("composer.identities")->actions();
      QCOMPARE(actions[0]->property("symbol").toString(), QString("checkmark"));
      QCOMPARE(actions[1]->property("symbol").toString(), QString("circle"));
      QVERIFY(actions[0]->isEnabled() && actions[1]->isEnabled());
      QVERIFY(!actions[2]->isEnabled());
      QVERIFY(!actions[3]->isEnabled());
      // Choosing Bob: his name and address in the row, the check mark moves.
      actions[1]->trigger();
      settle();
      QCOMPARE(w.named<QLabel>("composer.fromName")->text(), QString("Bob Day"));
      QCOMPARE(w.named<QLabel>("composer.fromAddress")->text(), QString("b@pimo.test"));
      QCOMPARE(w.named<QMenu>("composer.identities")->actions()[1]->property("symbol").toString(),
               QString("checkmark"));
    }
    {
      // A failed load: the message row with "Retry", which loads again.
      Rig rig;
      // The failure has to be scripted before the window is built, because building it is what
      // leads to the load. The nullptr passed as the identities goes with an answer scripted by
      // the test itself, as in the focus test further down.
      rig.failCore("account.identities.list", "NETWORK", "offline");
      Window w(rig, rig.newComposer(ComposerSeed::blank("A")), nullptr);
      QVERIFY(w.shows("composer.identityMessage"));
      QVERIFY(!w.shows("composer.fromRow"));
      auto* retry = w.named<QPushButton>("composer.retryIdentities");
      QVERIFY(retry->isVisibleTo(w.window.get()));
      QCOMPARE(retry->text(), QString("Retry"));
      QVERIFY(w.view->findChildren<QLabel*>().size() > 0);
      bool messageShown = false;
      for (QLabel* l : w.named("composer.identityMessage")->findChildren<QLabel*>())
        messageShown |= l->text() == "Sending addresses could not be loaded. Retry before sending.";
      QVERIFY(messageShown);
      // The good answer is queued before the click, so it is there when "Retry" sends its request.
      // The count of two at the end is the failed load plus this one, which shows that a single
      // click loads once.
      rig.reply("account.identities.list", {{"identities", {identity("a", {{"isPrimary", true}})}}});
      retry->click();
      QVERIFY(waitUntil([&] { return w.shows("composer.fromRow"); }));
      QVERIFY(!w.shows("composer.identityMessage"));
      QCOMPARE(rig.count("account.identities.list"), 2u);
    }
  }

  // Scheduled, one side of a conflict, or "conflicted": nothing of the
  // draft takes input; a clean draft takes all of it.
  Q_SLOT void theLockDisablesEveryInputOfTheDraft() {
    struct Row {
      const char* name;
      json draft;
      bool scheduled;
      bool locked;
    };
    // The last two rows reach the lock by separate ways: one through the conflict fields with no
    // syncState, the other through syncState alone. Both have to lock, so a change that reads only
    // one of them fails here under the name of its row.
    const std::vector<Row> rows{
        {"editable", json::object(), false, false},
        {"scheduled", json::object(), true, true},
        {"conflict role", {{"conflictRole", "local"}, {"conflictGroupId", "g"}, {"conflictKind", "content_changed"}},
         false, true},
        {"conflicted", {{"syncState", "conflicted"}}, false, true},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
      Rig rig;
      json draft = storedDraft("d", row.draft);
      // The stored attachment is there so that "composer.removeAttachment" exists. The loop below
      // uses each widget it looks up without a null check, so a draft with no attachment would
      // crash the test instead of failing it.
      draft["attachmentsJson"] = json::array({imported("a.txt")}).dump();
      auto c = rig.reopened(draft);
      if (row.scheduled) c->setScheduledQueueID(QString("q1"));
      Window w(rig, c, {identity("a", {{"isPrimary", true}})});
      // Opens Cc in each case, locked or not. This gives the loop a Cc field to test and lets the
      // last check of the case show that a lock disables an open row without hiding it.
      w.view->setShowsCc(true);
      const bool editable = !row.locked;
      QVERIFY2(w.view->isDraftLocked() == row.locked, row.name);
      // isEnabled() is false for a widget with a disabled ancestor too, so these checks hold
      // whether the lock is set on each input or on a container around several of them.
      for (const char* name : {"composer.identityMenu", "composer.to", "composer.cc", "composer.subject",
                               "composer.body", "composer.discard", "composer.removeAttachment",
                               "composer.attachmentDropTarget", "composer.attach", "composer.to.contacts"})
        QVERIFY2(w.named(name)->isEnabled() == editable, qPrintable(QString(row.name) + " " + name));
      QVERIFY2(w.shows("composer.cc"), row.name);  // open rows stay visible
    }
    // A send in flight refuses files but leaves the rest alone.
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c);
    c->setState(composer_state::Sending{});
    settle();
    QVERIFY(!w.named("composer.attachmentDropTarget")->isEnabled());
    QVERIFY(!w.named("composer.attach")->isEnabled());
    QVERIFY(w.named("composer.body")->isEnabled());
  }

  // The banner of a conflict, the status line and the warnings of the bar.
  Q_SLOT void bannerAndBottomBarTexts() {
    Rig rig;
    // Two similar values are kept apart here. The draft's sourceUnknownQueueId brings the
    // duplicate delivery warning as soon as the window opens, while the delivery unknown warning
    // stays away until setDeliveryUnknownQueueId is called further down.
    auto c = rig.reopened(storedDraft("d", {{"conflictRole", "remote"}, {"conflictGroupId", "g"},
                                           {"conflictKind", "content_changed"}, {"sourceUnknownQueueId", "sq"},
                                           {"updatedAtMs", 1700000000000}}));
    Window w(rig, c);
    QVERIFY(w.shows("composer.conflictBanner"));
    QVERIFY(c->conflictDescription().has_value());
    QVERIFY(w.shows("composer.duplicateDeliveryWarning"));
    QVERIFY(!w.shows("composer.deliveryUnknownWarning"));
    QCOMPARE(w.named("composer.duplicateDeliveryWarning")->accessibleName(),
             QString("The original delivery is still unknown. Sending this draft may deliver the message twice."));
    auto* status = w.named<QLabel>("composer.status");
    // With no status message set, the line falls back to the time of the last save. Only the start
    // is compared, so the test doesn't depend on how the time is written out. A status message
    // then takes the place of this text.
    QVERIFY(status->text().startsWith("Saved "));
    // "nobody" has no address form, so one bad entry next to a good one is enough to bring up the
    // recipient warning.
    c->setToText("ann@pimo.test, nobody");
    c->setStatusMessage(QString("Draft saved on this computer."));
    settle();
    QCOMPARE(status->text(), QString("Draft saved on this computer."));
    QVERIFY(w.shows("composer.recipientWarning"));
    // The state and the message are set separately: the message supplies the words of the status
    // line and the failed state its error colour. The busy mark belongs to work in progress, so it
    // is absent here and appears with Saving below.
    c->setState(composer_state::Failed{"[NETWORK] offline"});
    c->setStatusMessage(QString("[NETWORK] offline"));
    c->setDeliveryUnknownQueueId(QString("q"));
    settle();
    QCOMPARE(status->palette().color(QPalette::WindowText), PimoPalette::error().text.color());
    QVERIFY(w.shows("composer.deliveryUnknownWarning"));
    QVERIFY(!w.shows("composer.busy"));
    c->setState(composer_state::Saving{});
    settle();
    QVERIFY(w.shows("composer.busy"));
  }

  // 24 px empty, at most 72 px however many entries; no outside text while
  // the field is being edited; chips over the entries, quotes respected.
  Q_SLOT void recipientFieldHeightsAndOutsideChanges() {
    RecipientTokenField field;
    field.resize(300, 24);
    field.show();
    settle();
    // Showing the field may have given it the focus, and a focused field ignores setBoundText.
    // Without this line the long text below might not be taken, and the height checks would
    // measure an empty field.
    field.clearFocus();
    QCOMPARE(field.contentHeight(), RecipientTokenField::kMinimumHeight);
    QString many;
    // Thirty entries need far more rows than fit in a field 300 px wide, so the natural height is
    // well above the maximum and the check sees the cap at work. Both the computed height and the
    // widget's real height have to stop there.
    for (int i = 0; i < 30; ++i) many += QString("person%1@pimo.test, ").arg(i);
    field.setBoundText(many);
    settle();
    QCOMPARE(field.contentHeight(), RecipientTokenField::kMaximumHeight);
    QCOMPARE(field.height(), RecipientTokenField::kMaximumHeight);
    QStringList published;
    // Registered after the long text has been set, so the list starts with what happens from here
    // on. The later check reads only the last entry because typing publishes again and again, and
    // it shows that the semicolon is passed on as typed.
    field.setOnTextChange([&](const QString& t) { published << t; });
    field.setFocus();
    QVERIFY(waitUntil([&] { return field.hasFocus(); }));
    field.setBoundText("outside@pimo.test");
    QCOMPARE(field.text(), many);
    field.clear();
    QTest::keyClicks(&field, "a@b.c;d");
    QCOMPARE(published.last(), QString("a@b.c;d"));
    field.clearFocus();
    settle();
    field.setBoundText("outside@pimo.test");
    QCOMPARE(field.text(), QString("outside@pimo.test"));
    using Ranges = std::vector<std::pair<int, int>>;
    // The pairs are start and end, with the end left out. The first entry fills positions 1 to 5,
    // giving {1, 6} without the blanks around it. The second starts at the quote at 8 and ends
    // after the ">" at 23, giving {8, 24}. The comma at 12 is inside quotes and splits nothing,
    // and the empty entry after the last comma yields no range.
    QCOMPARE(RecipientTokenField::entryRanges(" a@b.c ;\"Doe, J\" <j@x.y>\n,"), (Ranges{{1, 6}, {8, 24}}));
  }

  Q_SLOT void choosingAContactReplacesTheLastEntry() {
    struct Row {
      const char* text;
      const char* expected;
    };
    for (const Row& row : std::vector<Row>{
             {"", "ann@pimo.test"},
             {"bob@pimo.test, an", "bob@pimo.test, ann@pimo.test"},
             {"bob@pimo.test; cy@pimo.test\nan", "bob@pimo.test, cy@pimo.test, ann@pimo.test"},
             {"bob@pimo.test,", "bob@pimo.test, ann@pimo.test"},
             {"bob@pimo.test,, ;cy@pimo.test,an", "bob@pimo.test, cy@pimo.test, ann@pimo.test"},
             {"\"Doe, Jane\" <jane@pimo.test>, an", "\"Doe, Jane\" <jane@pimo.test>, ann@pimo.test"},
         })
      QCOMPARE(chooseContact(row.text, "ann@pimo.test"), QString(row.expected));
    // The contacts menu says what a search needs.
    Rig rig;
    Window w(rig, rig.newComposer(ComposerSeed::blank("A")));
    auto* contacts = w.named<QToolButton>("composer.to.contacts");
    QCOMPARE(contacts->accessibleName(), QString("Choose from Contacts"));
    // Emits the menu's signal directly, so the menu fills its entries without being opened on
    // screen. The To field is empty at this point, which is why the first entry is the hint about
    // two characters.
    QMetaObject::invokeMethod(contacts->menu(), "aboutToShow");
    QCOMPARE(contacts->menu()->actions().value(0)->text(), QString("Type at least two characters to search Contacts."));
  }

  // Lists, images and what the published HTML holds.
  Q_SLOT void bodyListsImagesAndHTML() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    RichTextEditingContext context;
    RichTextComposerView editor(&context, c.get());
    editor.show();
    editor.setPlainText("- a\n\nc");
    QTextCursor all(editor.document());
    all.select(QTextCursor::Document);
    editor.setTextCursor(all);
    // An existing marker is replaced, not stacked: "- a" becomes "1. a", and the next call turns
    // it into "• a". Empty paragraphs inside the selection are marked and counted too, so "c" gets
    // number 3. The second call relies on the selection still covering all three paragraphs.
    context.transformSelectedParagraphs(true);
    QCOMPARE(editor.toPlainText(), QString("1. a\n2. \n3. c"));
    context.transformSelectedParagraphs(false);
    QCOMPARE(editor.toPlainText(), QString("• a\n• \n• c"));
    editor.undo();  // one step per command
    QCOMPARE(editor.toPlainText(), QString("1. a\n2. \n3. c"));
    // The undo also reaches the composer: its plain text equals the editor's without a flush,
    // because only the HTML waits for the typing pause.
    QCOMPARE(c->body(), QString("1. a\n2. \n3. c"));

    QTemporaryDir dir;
    // Wider than the editor's limit for showing an image. It is laid out at 640 by 400, half of
    // 1280 by 800 with the proportions kept, while the 20 by 10 image keeps its size and is not
    // enlarged.
    QImage wide(1280, 800, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(Qt::blue);
    wide.save(dir.filePath("wide.png"));
    small.save(dir.filePath("small.png"));
    // Puts the insertion point after the list text and drops any selection, so the images are
    // added to the text instead of replacing it. The link checks further down count on "1. a"
    // still being the first line.
    editor.moveCursor(QTextCursor::End);
    QVERIFY(context.insertImage(dir.filePath("wide.png")));
    QVERIFY(context.insertImage(dir.filePath("small.png")));
    QVERIFY(!context.insertImage(dir.filePath("missing.png")));
    QList<QTextImageFormat> images;
    // A fragment is a run of characters with one format. The two images differ in source and size,
    // so they count as two even when they stand side by side; the same image inserted twice in a
    // row could come back as one fragment.
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) images << it.fragment().charFormat().toImageFormat();
    QCOMPARE(images.size(), 2);
    QCOMPARE(QSizeF(images[0].width(), images[0].height()), QSizeF(640, 400));
    QCOMPARE(QSizeF(images[1].width(), images[1].height()), QSizeF(20, 10));
    // Publishes the waiting HTML at once. Without it bodyHTML() could still hold the state from
    // before the images, since no time passes on the rig's clock in this test.
    context.flush();
    const QString html = c->bodyHTML();
    QCOMPARE(html.count("data:image/png;base64,"), 2);
    QVERIFY(!html.contains("file:"));
    QVERIFY(!html.contains("pimo-image:"));
    // In order: the red one first.
    const qsizetype first = html.indexOf("data:image/png;base64,");
    QImage firstImage;
    // The data runs from after the prefix, which is 22 characters long, to the closing quote of
    // the attribute. Decoding it gives 1280 by 800, so the reduction to 640 affects only the
    // layout and the message carries the full image.
    const qsizetype end = html.indexOf('"', first);
    QVERIFY(firstImage.loadFromData(
        QByteArray::fromBase64(html.mid(first + 22, end - first - 22).toLatin1())));
    QCOMPARE(firstImage.size(), QSize(1280, 800));
    // Loaded again, the data images come back.
    RichTextComposerView again(nullptr, nullptr);
    // This editor was built with neither a context nor a composer, so load and exportHTML have to
    // work with both absent. The images must survive purely from the HTML, since nothing else
    // links the two editors.
    again.load(html, QString());
    QCOMPARE(again.exportHTML().count("data:image/png;base64,"), 2);
    // A link needs a selection and a link that normalises.
    QVERIFY(!context.applyLink("pimo.test"));
    QTextCursor word(editor.document());
    // Positions 3 to 4 select the "a" of "1. a". The refusal before this came from having no
    // selection, and the next one comes from the link itself.
    word.setPosition(3);
    word.setPosition(4, QTextCursor::KeepAnchor);
    editor.setTextCursor(word);
    QVERIFY(!context.applyLink("javascript:alert(1)"));
    QVERIFY(context.applyLink("pimo.test/a"));
    context.flush();
    QVERIFY(c->bodyHTML().contains("href=\"https://pimo.test/a\""));
  }

  // A draft whose HTML points to a file, a web address or a relative place
  // reads nothing and keeps none of those images.
  Q_SLOT void aLoadedDraftFetchesNothing() {
    QTemporaryDir dir;
    QImage secret(8, 8, QImage::Format_RGB32);
    secret.fill(Qt::green);
    const QString path = dir.filePath("secret.png");
    QVERIFY(secret.save(path));
    // The non-blocking flag is what makes the empty result testable: with no event waiting, read
    // returns -1 at once, where a blocking descriptor would hang the test in the very case it
    // expects.
    const int watch = inotify_init1(IN_NONBLOCK);
    QVERIFY(watch >= 0);
    // Added only after the image has been saved, since writing the file opens it and would leave
    // an event of its own. It also comes before the draft is reopened, so an open or a read at any
    // later stage is recorded.
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_ACCESS | IN_OPEN) >= 0);
    const QString html = QString("<p>Hi</p><img src=\"file://%1\"><img src=\"%1\"><img src=\"secret.png\">"
                                 "<img src=\"https://tracker.pimo.test/p.png\"><p>Bye</p>")
                             .arg(path);
    Rig rig;
    auto c = rig.reopened(storedDraft("d", {{"bodyText", "Hi\nBye"}, {"bodyHtml", html.toStdString()}}));
    RichTextEditingContext context;
    RichTextComposerView editor(&context, c.get());
    // The editor gets a real size and is shown before the events are read, and settle() lets
    // layout and painting happen. Those are the moments at which a text document asks for its
    // images.
    editor.resize(600, 400);
    editor.show();
    settle();
    char buffer[4096];
    QCOMPARE(::read(watch, buffer, sizeof buffer), ssize_t(-1));  // no event: nothing opened or read
    ::close(watch);
    // An image left in the document would show up in the plain text as an object replacement
    // character, so this equality also shows that the images were taken out and not just left
    // unloaded.
    QCOMPARE(editor.toPlainText(), QString("Hi\nBye"));
    const QString exported = editor.exportHTML();
    QVERIFY(!exported.contains("<img"));
    QVERIFY(!exported.contains("secret"));
    QVERIFY(!exported.contains("tracker"));
  }

  // Text at once, HTML after the pause, and both before a save.
  Q_SLOT void theBodyReachesTheComposerBeforeEverySave() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c);
    auto* body = w.view->bodyEditor();
    body->setFocus();
    QVERIFY(waitUntil([&] { return body->hasFocus(); }));
    QTest::keyClicks(body, "Typed by a person");
    QCOMPARE(c->body(), QString("Typed by a person"));
    QVERIFY(body->hasPendingHTML());
    QVERIFY(!c->bodyHTML().contains("Typed by a person"));
    rig.reply("drafts.upsert", upserted(1));
    // The clock has not moved since the typing, so the pause cannot have published the HTML. The
    // save itself has to collect it, and the request is checked, not the composer, because the
    // request is what gets stored.
    finish(c->saveDraft());
    QVERIFY(rig.params("drafts.upsert", 0)["bodyHtml"].get<std::string>().find("Typed by a person") !=
            std::string::npos);
    QVERIFY(!c->isDirty());
    // An outside change waits while the editor has focus, and loads once it leaves.
    c->setBody("From elsewhere");
    settle();
    QCOMPARE(body->toPlainText(), QString("Typed by a person"));
    // The pause publishes on its own, on the composer's clock; a key within
    // it starts the pause again.
    QTest::keyClicks(body, "!");
    // The editor still has the focus, so its own text wins over the outside change.
    rig.advance(200ms);
    QVERIFY(body->hasPendingHTML());
    QTest::keyClicks(body, "?");
    rig.advance(200ms);
    QVERIFY(body->hasPendingHTML());
    // The "?" came at 200 ms and restarted the pause. At 400 ms only 200 had passed since that
    // key, so the HTML was still pending; at 500 ms it is 300 and the HTML goes out. Without the
    // restart it would already have been published at 400 ms.
    rig.advance(100ms);
    QVERIFY(waitUntil([&] { return !body->hasPendingHTML(); }));
    QVERIFY(c->bodyHTML().contains("Typed by a person!?"));
  }

  // Another sending identity swaps the signature inside the formatted
  // document: the bold text stays, the new signature replaces the old.
  Q_SLOT void changingTheIdentityKeepsTheFormatting() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c, {identity("a", {{"isPrimary", true}, {"isDefaultCompose", true}, {"signatureHtml", "Ann"}}),
                      identity("b", {{"signatureHtml", "<b>Bob</b>"}})});
    QCOMPARE(c->body(), QString("\n\n-- \nAnn"));
    auto* body = w.view->bodyEditor();
    QCOMPARE(body->toPlainText(), c->body());
    // A new cursor stands at position 0, in front of the signature. After the insertion it is at
    // 5, and moving back to 0 with the anchor kept selects exactly "Hello". Merging the format
    // then changes the weight and leaves the other properties alone.
    QTextCursor cursor(body->document());
    cursor.insertText("Hello");
    cursor.setPosition(0, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    // The bold is still waiting for its pause: the change of identity
    // publishes it first rather than losing it.
    QVERIFY(body->hasPendingHTML());
    QVERIFY(c->selectIdentity("b"));
    // Checked without settle(): composer and editor must agree as soon as selectIdentity returns.
    // The waiting flag has to be clear as well, or a late publication could overwrite the new
    // signature's HTML.
    QCOMPARE(c->body(), QString("Hello\n\n-- \nBob"));
    QCOMPARE(body->toPlainText(), c->body());
    QVERIFY(!body->hasPendingHTML());
    QVERIFY(c->bodyHTML().contains("<strong>Hello</strong>"));
    QVERIFY(c->bodyHTML().contains("Bob"));
    QVERIFY(!c->bodyHTML().contains("Ann"));
    // The new signature is body text, not the bold it follows.
    QTextCursor bob(body->document());
    // A cursor's charFormat() describes the character before it, so it has to stand one past the
    // "B". The composer's index can serve as a document position because the two plain texts were
    // found equal above. Bob's signature has bold markup of its own, yet is expected in normal
    // weight here.
    bob.setPosition(static_cast<int>(c->body().indexOf("Bob")) + 1);
    QVERIFY(bob.charFormat().fontWeight() != QFont::Bold);
    QTextCursor hello(body->document());
    hello.setPosition(2);
    QCOMPARE(hello.charFormat().fontWeight(), int(QFont::Bold));
    // A plain body: the plain rules, no HTML.
    auto plain = rig.newComposer(ComposerSeed::blank("A"));
    Window p(rig, plain, {identity("a", {{"isPrimary", true}, {"isDefaultCompose", true}, {"signatureHtml", "Ann"}}),
                          identity("b", {{"signatureHtml", "<b>Bob</b>"}})});
    QVERIFY(plain->selectIdentity("b"));
    QCOMPARE(plain->body(), QString("\n\n-- \nBob"));
    // Changing the signature of a body without formatting must not turn the message into an HTML
    // one. The editor catches up only after settle(), unlike the formatted case, where it is
    // compared at once.
    QCOMPARE(plain->bodyHTML(), QString());
    settle();
    QCOMPARE(p.view->bodyEditor()->toPlainText(), plain->body());
  }

  // Two files and a web link: the two files, in order; a web link alone: nothing.
  Q_SLOT void dropsAttachTheFilesInOrder() {
    QTemporaryDir dir;
    const QString one = makeFile(dir, "one.txt");
    const QString two = makeFile(dir, "two.txt");
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c);
    auto* target = w.named("composer.attachmentDropTarget");
    QCOMPARE(target->accessibleName(), QString("Drop files here to attach"));
    // Sends the enter and drop events straight to the widget, with no real drag session. The enter
    // event comes first, as in a real drag, where a target accepts the data before it gets the
    // drop. The events only point to the QMimeData, which may live on the stack because sendEvent
    // returns after the event has been handled.
    auto drop = [&](const QList<QUrl>& urls) {
      QMimeData data;
      data.setUrls(urls);
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &dropped);
    };
    // Run before any import reply is queued, and settled before counting, so a request that is
    // merely late would still be seen.
    drop({QUrl("https://pimo.test/x")});
    settle();
    QCOMPARE(rig.count("drafts.importAttachment"), 0u);
    rig.reply("drafts.importAttachment", imported("one.txt"));
    rig.reply("drafts.importAttachment", imported("two.txt"));
    // The link stands between the files on purpose: it must be skipped without ending the list.
    // The replies are queued as one.txt then two.txt, so the requests' source paths and the labels
    // have to appear in that same order.
    drop({QUrl::fromLocalFile(one), QUrl("https://pimo.test/x"), QUrl::fromLocalFile(two)});
    QVERIFY(rig.waitFor("drafts.importAttachment", 2));
    QVERIFY(waitUntil([&] { return c->attachments().size() == 2; }));
    QCOMPARE(rig.params("drafts.importAttachment", 0)["sourcePath"].get<std::string>(), one.toStdString());
    QCOMPARE(rig.params("drafts.importAttachment", 1)["sourcePath"].get<std::string>(), two.toStdString());
    settle();
    QStringList names;
    for (QLabel* l : w.view->findChildren<QLabel*>("composer.attachmentName")) names << l->text();
    QCOMPARE(names, (QStringList{"one.txt", "two.txt"}));
    QCOMPARE(w.view->findChildren<QLabel*>("composer.attachmentSize").value(0)->text(),
             QLocale().formattedDataSize(5));
    // Removing both hides the strip.
    w.view->findChildren<QToolButton*>("composer.removeAttachment").value(1)->click();
    // The strip may be rebuilt after a removal, so the buttons are searched for again instead of
    // being kept from before. Taking the second one first leaves index 0 valid for the next click.
    settle();
    w.view->findChildren<QToolButton*>("composer.removeAttachment").value(0)->click();
    settle();
    QVERIFY(c->attachments().empty());
    QVERIFY(!w.shows("composer.attachments"));
  }

  // "Discard this draft?": Cancel and Escape keep the draft; "Discard Draft"
  // deletes it and the window closes. "Formatting Unavailable" clears its
  // message however it is dismissed.
  Q_SLOT void discardAndFormattingAlerts() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    Window w(rig, c);
    w.named<QToolButton>("composer.discard")->click();
    settle();
    QMessageBox* box = w.box("composer.discardAlert");
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->informativeText(), QString("This message and its attachments will be removed from this computer."));
    click(box, "Cancel");
    QVERIFY(!w.view->isConfirmingDiscard());
    QCOMPARE(rig.count("drafts.delete"), 0u);
    // Opens the alert through the view's flag instead of the button. The flag and the dialog have
    // to stay in step both ways: setting it shows the box, and closing the box clears it.
    w.view->setIsConfirmingDiscard(true);
    settle();
    // reject() is what a dialog does on Escape, so this stands for the key without needing the
    // dialog to be the active window.
    w.box("composer.discardAlert")->reject();
    settle();
    QVERIFY(!w.view->isConfirmingDiscard());

    // The body is empty and nothing is selected, so inserting a link has to fail and set the
    // formatting error that opens the alert.
    w.view->insertLink();
    settle();
    QMessageBox* formatting = w.box("composer.formattingAlert");
    QVERIFY(formatting);
    QCOMPARE(formatting->windowTitle(), QString("Formatting Unavailable"));
    QCOMPARE(formatting->informativeText(), QString("Select some text and enter a valid web or email link."));
    click(formatting, "OK");
    QVERIFY(!w.view->formattingError());
    w.view->setFormattingError(QString("The selected image could not be inserted."));
    settle();
    w.box("composer.formattingAlert")->reject();
    settle();
    QVERIFY(!w.view->formattingError());

    // The answer must be queued before the confirmation, because choosing "Discard Draft" sends
    // the request. It carries the composer's own draft id, and the window is expected to close
    // only after that exchange.
    rig.reply("drafts.delete", {{"draftId", c->draftId().toStdString()}, {"deleted", true}});
    w.view->setIsConfirmingDiscard(true);
    settle();
    QCOMPARE(w.box("composer.discardAlert")->buttons().size(), 2);
    click(w.box("composer.discardAlert"), "Discard Draft");
    QVERIFY(rig.waitFor("drafts.delete", 1));
    QVERIFY(waitUntil([&] { return !w.window->isVisible(); }));
    QVERIFY(c->didDiscard());
  }

  // The focus goes to To once the identities are in, not before.
  Q_SLOT void focusMovesToRecipientsAfterTheIdentities() {
    Rig rig;
    auto gate = std::make_shared<pimo::test::ScriptedGate>();
    // The gate holds the answer back, which keeps the window in the state before its identities
    // for as long as the test needs. The reply is queued first, since building the window starts
    // the load.
    rig.reply("account.identities.list", {{"identities", {identity("a", {{"isPrimary", true}})}}}, gate);
    Window w(rig, rig.newComposer(ComposerSeed::blank("A")), nullptr, true);
    // Puts the focus elsewhere while the load is held. If it stays on the subject after settle(),
    // nothing has moved it early, and the later change to To can only come after the gate opens.
    w.view->setFocusedField(ComposerView::Field::subject);
    settle();
    QCOMPARE(w.view->focusedField(), ComposerView::Field::subject);
    gate->open();
    QVERIFY(waitUntil([&] { return w.view->focusedField() == ComposerView::Field::to; }));
    // The view's own idea of the focused field has already changed, but Qt reports a focus widget
    // only for the active window, so the window has to be activated before the real focus can be
    // compared.
    QApplication::setActiveWindow(w.window.get());
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == w.named("composer.to"); }));
    // Keyboard reach: Tab walks from To through the header to the body.
    QStringList order;
    QWidget* at = QApplication::focusWidget();
    // The focus chain is a ring and doesn't end in null, so the number of steps needs a limit.
    // Eight stops are recorded, starting with To, and the subject, the body and the contacts
    // button must be among them.
    for (int i = 0; i < 8 && at; ++i) {
      order << at->objectName();
      at = at->nextInFocusChain();
      // Applies the conditions of the Tab key: hidden and disabled widgets and those without a tab
      // focus policy are passed over. The search ends at the latest back at the widget it started
      // from, which meets them all.
      while (at && !(at->focusPolicy() & Qt::TabFocus && at->isVisibleTo(w.window.get()) && at->isEnabled()))
        at = at->nextInFocusChain();
    }
    QVERIFY2(order.contains("composer.subject") && order.contains("composer.body"), qPrintable(order.join(' ')));
    QVERIFY(order.contains("composer.to.contacts"));
  }

  // Icon chrome: colours by tone and pointer, no plate when disabled.
  Q_SLOT void iconChromeColours() {
    QCOMPARE(ComposerIconChrome::symbolColor(ComposerIconTone::standard, false), PimoPalette::secondaryText().color());
    QCOMPARE(ComposerIconChrome::symbolColor(ComposerIconTone::standard, true), PimoPalette::primaryText().color());
    QCOMPARE(ComposerIconChrome::symbolColor(ComposerIconTone::destructive, true), QColor(0xB91C1C));
    QCOMPARE(ComposerIconChrome::plateColor(ComposerIconTone::destructive, true, true), QColor(0xFEE2E2));
    QCOMPARE(ComposerIconChrome::plateColor(ComposerIconTone::standard, true, true), QColor(0xF4F4F5));
    // Both flags have to be true for a plate to appear; with either one false it is fully
    // transparent. Only the alpha is compared, since the colour under a transparent plate has no
    // effect.
    QCOMPARE(ComposerIconChrome::plateColor(ComposerIconTone::standard, true, false).alpha(), 0);
    QCOMPARE(ComposerIconChrome::plateColor(ComposerIconTone::standard, false, true).alpha(), 0);
  }

  // Send waits its undo window: the message goes with a time 10 s ahead,
  // "Undo Send" takes the controls' place, and undoing makes it editable.
  Q_SLOT void sendWithItsUndoWindow() {
    Rig rig;
    auto c = sendable(rig);
    Window w(rig, c, me());
    auto* send = w.named<QPushButton>("composer.send");
    QCOMPARE(send->text(), QString("Send"));
    QVERIFY(send->isEnabled() && w.shows("composer.sendLater") && w.shows("composer.sendSeparator"));
    QVERIFY(!w.shows("composer.undoScheduledSend"));
    QCOMPARE(send->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The clock moves only when the test advances it, so the time worked out here is exactly the
    // one the click will use. The request can be compared to the millisecond, with no tolerance.
    const qint64 due = rig.clock.wallNow().toMSecsSinceEpoch() + 10000;
    rig.reply("send.enqueue", enqueuedReply(due));
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    send->click();
    QVERIFY(waitUntil([&] { return w.refreshed == 1; }));
    QCOMPARE(rig.params("send.enqueue", 0)["scheduledAtMs"].get<qint64>(), due);
    QVERIFY(!rig.params("send.enqueue", 0).contains("idempotencyKey") ||
            rig.params("send.enqueue", 0)["idempotencyKey"].is_string());
    QVERIFY(w.shows("composer.undoScheduledSend"));
    QVERIFY(!w.shows("composer.sendGroup"));
    QVERIFY(w.view->isDraftLocked());
    rig.reply("send.undo", {{"queueId", "sq_1"}, {"status", "cancelled"}, {"draftId", "d1"}, {"created", true},
                            {"sendIdempotencyKey", "compose_again"}});
    w.named<QPushButton>("composer.undoScheduledSend")->click();
    QVERIFY(waitUntil([&] { return w.refreshed == 2; }));
    QCOMPARE(c->statusMessage(), std::optional<QString>("Scheduled send cancelled. The message is editable again."));
    QVERIFY(w.shows("composer.sendGroup") && !w.shows("composer.undoScheduledSend"));
    QVERIFY(!w.view->isDraftLocked());
    // Moves past the 10 s window, to the moment at which the message would have counted as sent.
    // That didSend() stays false shows that undoing also stopped the wait, and did not only
    // restore the buttons.
    rig.advance(11s);
    QVERIFY(!c->didSend());
  }

  // Retry Send goes at once, without the menu; the menu's times.
  Q_SLOT void retryAndTheSendLaterMenu() {
    {
      Rig rig;
      auto c = sendable(rig);
      // A failed queue id is all that turns Send into "Retry Send" and hides the menu. The retry
      // names that queued message and must not go through "send.enqueue" as a new one.
      c->setFailedQueueId(QString("sq_f"));
      Window w(rig, c, me());
      auto* send = w.named<QPushButton>("composer.send");
      QCOMPARE(send->text(), QString("Retry Send"));
      QVERIFY(!w.shows("composer.sendLater") && !w.shows("composer.sendSeparator"));
      rig.reply("send.retry", enqueuedReply(nullptr));
      rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
      send->click();
      QVERIFY(waitUntil([&] { return w.refreshed == 1; }));
      // The whole request is compared, so an additional key such as a time would fail the test.
      // The reply gives no time either, and the message counts as sent without the clock moving.
      QVERIFY(rig.params("send.retry", 0) == json({{"queueId", "sq_f"}}));
      QVERIFY(c->didSend());
    }
    struct Row {
      const char* item;
      std::optional<qint64> inMs;  // none: at once
    };
    const Row rows[] = {{"Send Immediately", std::nullopt}, {"Send in 1 Hour", 3600000}};
    for (const Row& row : rows) {
      Rig rig;
      auto c = sendable(rig);
      Window w(rig, c, me());
      QCOMPARE(w.named<QToolButton>("composer.sendLater")->toolTip(), QString("Send Later"));
      QStringList items;
      for (QAction* a : w.named<QMenu>("composer.sendLaterMenu")->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
      QCOMPARE(items, (QStringList{"Send Immediately", "Send in 1 Hour", "Send Tomorrow at 9:00", "-",
                                   "Schedule Send…"}));
      rig.reply("send.enqueue", enqueuedReply(nullptr));
      rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
      // Read just before the choice. For "Send in 1 Hour" the request must hold this value plus
      // 3600000 ms.
      const qint64 now = rig.clock.wallNow().toMSecsSinceEpoch();
      triggerMenuItem(w.named<QMenu>("composer.sendLaterMenu"), row.item);
      QVERIFY2(waitUntil([&] { return w.refreshed == 1; }), row.item);
      const json request = rig.params("send.enqueue", 0);
      if (row.inMs)
        QVERIFY2(request["scheduledAtMs"].get<qint64>() == now + *row.inMs, row.item);
      else
        QVERIFY2(!request.contains("scheduledAtMs"), row.item);
    }
    // Schedule Send… proposes an hour from now and sends nothing; no
    // identities: nothing is enabled and a chosen time is ignored.
    Rig rig;
    auto c = sendable(rig);
    Window w(rig, c, me());
    // Moves the clock after the window is built, so that the proposed time shows where it is
    // counted from. It must be an hour after the menu item was chosen; an hour after the window
    // opened would be 90 s too early.
    rig.advance(90s);
    triggerMenuItem(w.named<QMenu>("composer.sendLaterMenu"), "Schedule Send…");
    QVERIFY(w.view->isSchedulingSend());
    QCOMPARE(w.view->scheduledSendDate(), rig.clock.wallNow().addSecs(3600));
    w.view->cancelSchedulingSend();
    QVERIFY(!w.view->isSchedulingSend());
    QCOMPARE(rig.count("send.enqueue"), std::size_t(0));
    Rig bare;
    auto b = sendable(bare);
    Window none(bare, b, json::array());
    QVERIFY(!none.named("composer.send")->isEnabled() && !none.named("composer.sendLater")->isEnabled());
    // Calls the view directly, past the disabled controls, so the check for an identity has to be
    // made when sending and not only in the buttons.
    none.view->scheduleSendAt(bare.clock.wallNow().addSecs(60));
    settle();
    QCOMPARE(bare.count("send.enqueue"), std::size_t(0));
    // The plate dims while the composer cannot send.
    b->setToText("");
    settle();
    QCOMPARE(none.named<ComposerSendControls>("composer.sendControls")->plateOpacity(), 0.48);
  }

  // Warnings ask first; Send Anyway sends the reviewed message at the time
  // chosen first; a replacement of an unknown delivery asks once more.
  Q_SLOT void reviewAndDuplicateAlerts() {
    Rig rig;
    // The draft sets off three checks: the empty subject and the word "attached" without a file
    // appear together in one review, and the unknown earlier delivery brings the second alert
    // after it.
    auto c = sendable(rig, {{"subject", ""}, {"bodyText", "See attached"}, {"sourceUnknownQueueId", "sq_u"}});
    Window w(rig, c, me());
    const qint64 due = rig.clock.wallNow().toMSecsSinceEpoch() + 10000;
    w.named<QPushButton>("composer.send")->click();
    QMessageBox* review = w.box("composer.reviewAlert");
    QVERIFY(review);
    QCOMPARE(review->text(), QString("Review Before Sending"));
    QCOMPARE(review->informativeText(),
             QString("This message has no subject.\n\nYou mentioned an attachment, but no files are attached."));
    QVERIFY(w.view->pendingSendReview().has_value());
    click(review, "Keep Editing");
    QVERIFY(!w.view->pendingSendReview());
    // Counts every request on the transport and not just the sends, so cancelling the review must
    // not have saved or queued anything either.
    QCOMPARE(rig.transport->sent().size(), std::size_t(1));  // the identities only

    w.named<QPushButton>("composer.send")->click();
    // If the time were worked out again on "Send Anyway", it would be 5000 ms later than the value
    // computed at the top. The request further down must still hold the first one.
    rig.advance(5s);  // the time chosen first stays
    click(w.box("composer.reviewAlert"), "Send Anyway");
    QVERIFY(waitUntil([&] { return w.box("composer.duplicateSendAlert") != nullptr; }));
    QMessageBox* twice = w.box("composer.duplicateSendAlert");
    QCOMPARE(twice->text(), QString("Message May Be Delivered Twice"));
    QCOMPARE(twice->informativeText(),
             QString("The original attempt may already have reached the recipients. Check Sent first. Only continue "
                     "if sending a possible duplicate is acceptable."));
    QVERIFY(w.view->isConfirmingDuplicateSend());
    // The fingerprint ties the approval to the message as it was reviewed. It must equal that of
    // the present review, so the second alert goes on with the same message the user accepted.
    QCOMPARE(w.view->acknowledgedReviewFingerprint(), std::optional<QString>(c->sendReview().fingerprint));
    rig.reply("send.enqueue", enqueuedReply(due));
    rig.reply("drafts.delete", {{"draftId", "d1"}, {"deleted", true}});
    click(twice, "Send Anyway");
    QVERIFY(waitUntil([&] { return w.refreshed == 1; }));
    QCOMPARE(rig.params("send.enqueue", 0)["scheduledAtMs"].get<qint64>(), due);
    QVERIFY(!w.view->isConfirmingDuplicateSend() && !w.view->pendingDuplicateSendDate());

    // Keep Editing in the duplicate alert sends nothing and forgets the time.
    Rig other;
    auto d = sendable(other, {{"sourceUnknownQueueId", "sq_u"}});
    Window v(other, d, me());
    // This draft keeps the subject and body that sendable gives it, so no review comes in between
    // and the duplicate alert opens directly. The chosen time is already held while the alert
    // waits for an answer.
    v.named<QPushButton>("composer.send")->click();
    QVERIFY(v.view->pendingDuplicateSendDate().has_value());
    click(v.box("composer.duplicateSendAlert"), "Keep Editing");
    QVERIFY(!v.view->pendingDuplicateSendDate());
    settle();
    QCOMPARE(other.count("send.enqueue"), std::size_t(0));
  }

  // The day after, at a time of day, in a zone with summer time.
  Q_SLOT void nextDayAtATime() {
    // The zone is fixed so that the results do not depend on the computer's own setting. The check
    // guards against a system without time zone data, where each row would fail for an unrelated
    // reason.
    const QTimeZone london("Europe/London");
    QVERIFY(london.isValid());
    struct Row {
      const char* name;
      QDateTime now;  // UTC
      QTime time;
      QDateTime expected;  // UTC
    };
    // In the second row 22:30 UTC is 23:30 in London on 1 June, so the answer is 09:00 on 2 June,
    // or 08:00 UTC. On 29 March 2026 clocks jump from 01:00 to 02:00, so 01:30 becomes 02:00, the
    // first moment after the gap. On 25 October 01:30 occurs at 00:30 and again at 01:30 UTC, and
    // the earlier one is taken.
    const Row rows[] = {
        {"late evening", QDateTime(QDate(2026, 1, 5), QTime(23, 30), Qt::UTC), QTime(9, 0),
         QDateTime(QDate(2026, 1, 6), QTime(9, 0), Qt::UTC)},
        {"summer time", QDateTime(QDate(2026, 6, 1), QTime(22, 30), Qt::UTC), QTime(9, 0),  // 23:30 local
         QDateTime(QDate(2026, 6, 2), QTime(8, 0), Qt::UTC)},
        {"a time that does not exist", QDateTime(QDate(2026, 3, 28), QTime(12, 0), Qt::UTC), QTime(1, 30),
         QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC)},  // 02:00 summer time
        {"a time that repeats", QDateTime(QDate(2026, 10, 24), QTime(12, 0), Qt::UTC), QTime(1, 30),
         QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC)},  // the first 01:30
    };
    for (const Row& row : rows) {
      // Comparing in UTC tells the two 01:30s of October apart, which look the same in local time.
      // The message shows UTC as well, so it can be read against the table.
      const QDateTime got = ComposerSendControls::nextDayAt(row.now, row.time, london);
      QVERIFY2(got.toUTC() == row.expected, qPrintable(QString(row.name) + ": " + got.toUTC().toString(Qt::ISODate)));
    }
  }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc has to be included here, after
// the class is complete. Without it the meta-object that lists the test slots would be missing at
// link time.
PIMO_APP_TEST(ComposerViewTest)
#include "composer_view_test.moc"
