// The composer model over a scripted transport and a manual clock: the
// autosave (its 5-second pause and its 30-second deadline), one save at a
// time with its waiters and revisions, failed saves, saving before close,
// the sending identity and its signature, and attachments.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/ScriptedTransport.h"
#include "composer/composer_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::composer;
using namespace std::chrono_literals;

namespace composermodeltest {

// Compares as text so that a failed QCOMPARE prints both documents in full instead of only saying
// that they differ.
QString jsonText(const json& value) { return QString::fromStdString(value.dump()); }

// A null pointer stands for "no value", which is not the same as "": an empty string comes back as
// a present, empty QString. Decoding as UTF-8 matters because some expected messages hold an
// ellipsis or a curly apostrophe.
std::optional<QString> text(const char* value) {
  if (!value) return std::nullopt;
  return QString::fromUtf8(value);
}

// The size is set with resize(), so even a file near the attachment limit is made without building
// its content in memory. A failure ends the run through qFatal, since later checks would mean
// nothing. The path is good only while dir lives: QTemporaryDir deletes the folder when destroyed.
QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) qFatal("cannot make %s", qPrintable(path));
  return path;
}

// The core's answer to an import. The digest is a fixed run of 64 letters, not computed from a
// file; attachmentsUpToTheLimit checks that it reaches the attachment record unchanged.
json imported(const std::string& name, const std::string& mime, std::int64_t size) {
  return {{"filename", name}, {"mimeType", mime}, {"sizeBytes", size}, {"blobSha256", std::string(64, 'a')}};
}

}  // namespace composermodeltest

using namespace composermodeltest;

// Qt Test runs the private slots, and Q_SLOT in a class without an access label makes them
// private. Tests build their own Rig, so scripted answers, request counts and the clock start
// afresh. Within one Rig, answers are used in the order they were scripted, and counts and request
// indexes run across all its composers.
class ComposerModelTest : public QObject {
  Q_OBJECT

  // Edits at 0, 1, 2 and 3 s: one save at 8 s with the whole draft.
  Q_SLOT void autosaveWaitsFiveSecondsAfterTheLastEdit() {
    Rig rig;
    // The stored draft fills the optional keys, so the request below can be compared whole and a
    // key lost between loading and saving shows up.
    auto c = rig.reopened(storedDraft("d-all", {{"fromIdentityId", "i1"},
                                                {"sourceUnknownQueueId", "sq_1"},
                                                {"inReplyToThreadId", "t1"},
                                                {"inReplyToMessageId", "m1"},
                                                {"inReplyToRFCMessageId", "<w@pimo.test>"},
                                                {"sendIdempotencyKey", "compose_k"},
                                                {"localRevision", 0}}));
    rig.reply("drafts.upsert", upserted(1, "queued", 1500));
    // The edit at 0 s. The loop then edits at 1, 2 and 3 s, and each edit restarts the pause, so
    // the save is due at 3 + 5 = 8 s. The second address has no proper domain, yet saving must
    // keep it as typed.
    c->setToText("ann@pimo.test, bad@localhost");
    for (int second = 1; second <= 3; ++second) {
      rig.advance(1s);
      c->setBody(QString("body %1").arg(second));
    }
    // 3000 + 4999 = 7999 ms, one short of the due time. Settling before the count gives a save
    // that started too early the chance to be seen.
    rig.advance(4999ms);
    settle();
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(0));
    rig.advance(1ms);
    QVERIFY(rig.waitFor("drafts.upsert", 1));
    // Lists and texts that are empty still go out, as [] and "", unlike the optional keys, which a
    // new composer leaves out. baseRevision is the stored localRevision, and bodyText is the last
    // of the three edits.
    const json expected = {{"draftId", "d-all"},
                           {"baseRevision", 0},
                           {"accountId", "A"},
                           {"fromIdentityId", "i1"},
                           {"sendIdempotencyKey", "compose_k"},
                           {"sourceUnknownQueueId", "sq_1"},
                           {"inReplyToThreadId", "t1"},
                           {"inReplyToMessageId", "m1"},
                           {"inReplyToRFCMessageId", "<w@pimo.test>"},
                           {"to", {"ann@pimo.test", "bad@localhost"}},
                           {"cc", json::array()},
                           {"bcc", json::array()},
                           {"subject", ""},
                           {"bodyText", "body 3"},
                           {"bodyHtml", ""},
                           {"attachments", json::array()}};
    const json sent = rig.params("drafts.upsert", 0);
    QCOMPARE(sent.size(), std::size_t(16));
    QCOMPARE(jsonText(sent), jsonText(expected));
    // Seeing the request only proves that it was sent. The answer is handled later, so the checks
    // on the saved state must wait for the flight to end.
    QVERIFY(waitUntil([&] { return !c->isSaveInFlight(); }));
    QVERIFY(!c->isDirty());
    QCOMPARE(c->localRevision(), qint64(1));
    // 1500 is the time scripted in the answer, in milliseconds: lastSavedAt comes from the core
    // and not from the local clock, which stands at 8000.
    QCOMPARE(c->lastSavedAt(), std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)));
    // The wording follows the sync state in the answer: "queued" gives this text, while "synced"
    // in the next test gives the one that says the provider has it.
    QCOMPARE(c->statusMessage(), text("Draft saved. Syncing with your mail provider…"));
    QVERIFY(std::holds_alternative<composer_state::Editing>(c->state()));

    // A new composer sends its own ids and leaves absent keys out.
    auto fresh = rig.newComposer(ComposerSeed::blank("A"));
    rig.reply("drafts.upsert", upserted(1));
    fresh->setSubject("x");
    rig.advance(5s);
    QVERIFY(rig.waitFor("drafts.upsert", 2));
    // Index 1, because the first composer's save on the same rig was request 0.
    const json first = rig.params("drafts.upsert", 1);
    QCOMPARE(QString::fromStdString(first["baseRevision"].dump()), QString::fromStdString(json(0).dump()));
    QCOMPARE(QString::fromStdString(first["draftId"].get<std::string>()), fresh->draftId());
    const std::string key = first["sendIdempotencyKey"].get<std::string>();
    // The key is the 8-character prefix plus 36 more, 44 in all. The tail must differ from the
    // draft id, so the two are generated separately.
    QVERIFY(key.starts_with("compose_") && key.size() == 8 + 36 && key.substr(8) != first["draftId"]);
    QVERIFY(!first.contains("fromIdentityId") && !first.contains("inReplyToThreadId"));
  }

  // An edit while the save is in flight keeps the composer dirty and saves
  // again 5 s later on the answer's revision; an equal value is an edit too.
  Q_SLOT void editDuringTheSaveSavesAgain() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    auto gate = rig.transport->makeGate();
    // Only the first answer is held by the gate, which keeps the save in flight while the test
    // edits. The second answer comes back at once.
    rig.reply("drafts.upsert", upserted(1), gate);
    rig.reply("drafts.upsert", upserted(2, "synced"));
    c->setSubject("Plan");
    rig.advance(5s);
    QVERIFY(rig.waitFor("drafts.upsert", 1));
    QVERIFY(c->isSaveInFlight());
    QVERIFY(std::holds_alternative<composer_state::Saving>(c->state()));
    // The counter goes up per edit, not per changed text, so setting "Plan" over "Plan" must still
    // add one.
    const qint64 generation = c->editGeneration();
    c->setSubject("Plan");  // the same text: still an edit
    QCOMPARE(c->editGeneration(), generation + 1);
    gate->open();
    QVERIFY(waitUntil([&] { return !c->isSaveInFlight(); }));
    // The answer covers only what was sent, so the later edit keeps the draft dirty and no "saved"
    // message appears. The revision is taken all the same: without it the next save would name
    // base 0 again, which the core has already moved past.
    QVERIFY(c->isDirty());
    QCOMPARE(c->statusMessage(), std::nullopt);
    QCOMPARE(c->localRevision(), qint64(1));
    // The edit came at 5 s on the manual clock, which has not moved since, so the second save is
    // due at 10 s and must be absent at 9.999 s.
    rig.advance(4999ms);
    settle();
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(1));
    rig.advance(1ms);
    QVERIFY(rig.waitFor("drafts.upsert", 2));
    QCOMPARE(QString::fromStdString((rig.params("drafts.upsert", 1)["baseRevision"]).dump()), QString::fromStdString(json(1).dump()));
    QVERIFY(waitUntil([&] { return !c->isSaveInFlight(); }));
    QVERIFY(!c->isDirty());
    QCOMPARE(c->statusMessage(), text("Draft saved to your mail provider."));
  }

  // Three saves asked for at once make one request; the waiters return in order.
  Q_SLOT void concurrentSavesShareOneRequest() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    auto gate = rig.transport->makeGate();
    rig.reply("drafts.upsert", upserted(1), gate);
    c->setBody("text");
    std::vector<int> order;
    // The calls begin to run when made, before anyone waits for them. The first owns the request
    // and the other two queue behind it, hence two waiters and not three.
    auto first = c->saveDraft();
    auto second = c->saveDraft();
    auto third = c->saveDraft();
    QCOMPARE(c->saveWaiterCount(), 2);
    // Must come before the first finish(), which would otherwise wait for an answer that the gate
    // still holds back.
    gate->open();
    finish(std::move(first));
    finish(std::move(second));
    finish(std::move(third));
    settle();
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(1));
    QCOMPARE(c->saveWaiterCount(), 0);
    QVERIFY(!c->isDirty());
    // Clean and without an account: nothing is sent.
    finish(c->saveDraft());
    auto none = rig.newComposer(ComposerSeed::blank(""));
    none->setBody("x");
    finish(none->saveDraft());
    settle();
    // Still the one shared request: neither the clean composer nor the one without an account
    // added another.
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(1));
  }

  // The cause goes into the Failed state, while the status line shows a general sentence. The
  // draft stays dirty, so the text is still known to be unsaved.
  Q_SLOT void failedSaveLeavesTheDraftDirty() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    rig.failCore("drafts.upsert", "DRAFT_REVISION_CONFLICT", "the draft changed since revision 0");
    c->setBody("text");
    finish(c->saveDraft());
    QCOMPARE(c->state(),
             ComposerState(composer_state::Failed{pimo::test::kCoreFailureText}));
    QCOMPARE(c->statusMessage(), text("Draft could not be saved."));
    QVERIFY(c->isDirty() && !c->isSaveInFlight());
    // No retry is scheduled.
    rig.advance(60s);
    // 60 s is longer than both the 5 s pause and the 30 s deadline, so any timer left running
    // would have fired by now.
    settle();
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(1));
  }

  // Typing without a pause is saved every 30 s, then 5 s after the last edit.
  Q_SLOT void steadyTypingIsSavedByTheDeadline() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    for (int i = 1; i <= 3; ++i) rig.reply("drafts.upsert", upserted(i));
    std::vector<std::int64_t> savedAt;
    // Each round moves the clock, lets a due save go out and notes its time, and only then types.
    // The save at 30 s therefore carries "typed 29", and the edit made at 30 s starts the next
    // deadline. An edit every second means the 5 s pause never runs out inside this loop.
    for (int second = 0; second <= 64; ++second) {
      if (second > 0) rig.advance(1s);
      settle();
      if (rig.count("drafts.upsert") > savedAt.size()) savedAt.push_back(rig.clock.now().count() / 1000);
      c->setBody(QString("typed %1").arg(second));
    }
    // Ten silent seconds, from 64 to 74 s, leave room for the last save and would also reveal one
    // too many.
    for (int i = 0; i < 10; ++i) {
      rig.advance(1s);
      settle();
      if (rig.count("drafts.upsert") > savedAt.size()) savedAt.push_back(rig.clock.now().count() / 1000);
    }
    // The first edit at 0 s sets the deadline to 30, and the edit at 30 s sets the next to 60.
    // After the last edit at 64 s the pause ends at 69, well before the third deadline at 90.
    QCOMPARE(savedAt, (std::vector<std::int64_t>{30, 60, 69}));
    QVERIFY(waitUntil([&] { return !c->isDirty(); }));
    QCOMPARE(QString::fromStdString((rig.params("drafts.upsert", 2)["bodyText"]).dump()), QString::fromStdString(json("typed 64").dump()));
  }

  // The result says whether the window may close. A refusal also raises the flag for the prompt,
  // so the person learns why the window stayed open.
  Q_SLOT void saveBeforeClose() {
    Rig rig;
    // Sent: closes without a save.
    auto sent = rig.newComposer(ComposerSeed::blank("A"));
    sent->setBody("x");
    sent->setDidSend(true);
    QVERIFY(finish(sent->saveBeforeClose()));
    // No account: refused, the prompt shows and the window is raised.
    auto none = rig.newComposer(ComposerSeed::blank(""));
    QObject window;
    int raised = 0;
    none->setAttachedWindow(&window, [&] { ++raised; });
    QVERIFY(!finish(none->saveBeforeClose()));
    QCOMPARE(none->statusMessage(), text("Draft could not be saved."));
    QVERIFY(none->isCloseSaveFailurePresented());
    QCOMPARE(raised, 1);
    // Dirty and failing: false with the prompt; then a save that works.
    auto dirty = rig.newComposer(ComposerSeed::blank("A"));
    // The failure is scripted first and the success second, so the first attempt to close fails
    // and a repeat on the same composer works.
    rig.failCore("drafts.upsert", "STORAGE", "disk full");
    rig.reply("drafts.upsert", upserted(1));
    dirty->setBody("x");
    QVERIFY(!finish(dirty->saveBeforeClose()));
    QVERIFY(dirty->isCloseSaveFailurePresented());
    QVERIFY(finish(dirty->saveBeforeClose()));
    // The successful save must also take down the prompt left by the failed attempt.
    QVERIFY(!dirty->isCloseSaveFailurePresented() && !dirty->isDirty());
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(2));
  }

  // Edits while sending are kept but not counted; an edit after a failed
  // send makes the message a new one for the outbox.
  Q_SLOT void editsWhileSendingAndAfterAFailedSend() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    c->setState(composer_state::Sending{});
    c->setBody("kept");
    QCOMPARE(c->body(), QString("kept"));
    // The text is accepted, but the edit counter, the dirty flag and the autosave timer stay
    // untouched, so no save can start during the send.
    QVERIFY(!c->isDirty() && c->editGeneration() == 0 && !c->hasPendingAutosave());
    // Back to Editing first: while Sending, the edit below would not be counted.
    c->setState(composer_state::Editing{});
    const QString key = c->idempotencyKey();
    c->setFailedQueueId(QString("sq_9"));
    // The edit must both drop the failed queue entry and replace the key. With the old key,
    // changed text could pass for a repeat of the earlier send.
    c->setBody("changed");
    QCOMPARE(c->failedQueueId(), std::nullopt);
    QVERIFY(c->idempotencyKey() != key && c->idempotencyKey().startsWith("compose_"));
  }

  // The sending identity, as the account's identities and the reply's
  // address groups choose it.
  Q_SLOT void identityChoice() {
    // One case of the table. A null draft opens a reply from the groups, while an object reopens a
    // stored draft; json::object() is a draft that names no identity. A null from or message means
    // that none is expected. In groups the sender comes first and the To addresses second.
    struct Row {
      const char* name;
      json identities;
      json draft;  // null: a reply seed
      QList<QStringList> groups;
      const char* from;
      bool mustChoose;
      const char* message;
    };
    const char* uncertain = "The original receiving identity is uncertain. Choose a sending address.";
    const char* unavailable = "This draft’s sending address is unavailable. Choose another address explicitly.";
    const char* received = "Using the address that received this message.";
    // The first row has capitals and a trailing space, so addresses must match without regard to
    // either; its sender also wins over the alias in To. With two matches in To, neither is
    // certain: default "b" is preselected but must be confirmed. A restricted default is passed
    // over for the primary. A draft's own identity is never swapped silently: unusable or gone, it
    // stays selected and a choice is demanded.
    const Row rows[] = {
        {"own primary sender",
         {identity("me", {{"isPrimary", true}}), identity("alias", {{"addressKind", "personalAlias"}})},
         nullptr, {{"ME@pimo.test "}, {"alias@pimo.test"}, {}, {}}, "me", false, received},
        {"sender excluded from reply all: the To group",
         {identity("me", {{"excludeFromReplyAll", false}}), identity("b")},
         nullptr, {{"me@pimo.test"}, {"b@pimo.test"}, {}, {}}, "b", false, received},
        {"two in To: default preselected",
         {identity("a"), identity("b", {{"isDefaultCompose", true}})},
         nullptr, {{"x@pimo.test"}, {"a@pimo.test", "b@pimo.test"}, {}, {}}, "b", true, uncertain},
        {"receiving identity restricted",
         {identity("a", {{"sendStatus", "restricted"}}), identity("b", {{"isPrimary", true}})},
         nullptr, {{}, {}, {"a@pimo.test"}, {}}, "a", true,
         "The original recipient is receive-only or restricted. Choose a sending address."},
        {"no group matches",
         {identity("a", {{"isDefaultCompose", true}, {"sendStatus", "restricted"}}), identity("b", {{"isPrimary", true}})},
         nullptr, {}, "b", true, uncertain},
        {"kept identity unusable", {identity("a", {{"sendEnabled", false}}), identity("b")},
         {{"fromIdentityId", "a"}}, {}, "a", true, unavailable},
        {"vanished identity of a draft", {identity("b")}, {{"fromIdentityId", "gone"}}, {}, "gone", true, unavailable},
        {"kept identity usable", {identity("a"), identity("b", {{"isPrimary", true}})}, {{"fromIdentityId", "a"}}, {},
         "a", false, nullptr},
        {"no usable identity", {identity("a", {{"sendEnabled", false}})}, json::object(), {}, nullptr, false, nullptr},
    };
    for (const Row& row : rows) {
      Rig rig;
      ComposerPointer c;
      if (row.draft.is_null()) {
        ComposerSeed seed = ComposerSeed::blank("A");
        // A blank seed is not a reply, so the flag is set by hand along with the address groups.
        seed.isReply = true;
        seed.replyIdentityAddresses = row.groups;
        c = rig.newComposer(seed);
      } else {
        c = rig.reopened(storedDraft("d", row.draft));
      }
      rig.reply("account.identities.list", {{"identities", row.identities}});
      finish(c->loadIdentities());
      // QVERIFY2 prints the row's name, which tells the failing case apart in a loop.
      QVERIFY2(c->fromIdentityId() == text(row.from), row.name);
      QVERIFY2(c->requiresIdentitySelection() == row.mustChoose, row.name);
      QVERIFY2(c->identitySelectionMessage() == text(row.message), row.name);
    }
    // A failed load keeps what was there.
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    rig.failCore("account.identities.list", "NETWORK", "offline");
    finish(c->loadIdentities());
    QCOMPARE(c->identityError(), std::optional<QString>(pimo::test::kCoreFailureText));
    // With no list loaded, a choice is still demanded, so the message asks for a retry before
    // sending.
    QVERIFY(c->requiresIdentitySelection());
    QCOMPARE(c->identitySelectionMessage(), text("Sending addresses could not be loaded. Retry before sending."));
  }

  // The signature sits above the quote and moves with the identity; an
  // identity the person cannot send from is refused without a trace.
  Q_SLOT void signatureFollowsTheIdentity() {
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::reply("A", threadDetail("t1")));
    rig.reply("account.identities.list",
              {{"identities",
                {identity("a", {{"isPrimary", true}, {"signatureHtml", "<p>Ann</p><p>Pimo</p>"}}),
                 identity("b", {{"signatureHtml", "<b>Bob</b>"}}), identity("c", {{"signatureHtml", "  <br> "}}),
                 identity("off", {{"sendEnabled", false}})}}});
    finish(c->loadIdentities());
    // The quote brings its own leading blank line, so the expected bodies are simply the signature
    // block followed by this text. In the block, HTML paragraphs become separate lines and tags
    // are dropped.
    const QString quote = "\n\n> Line one\n> \n> Line three";
    QCOMPARE(c->fromIdentityId(), text("a"));
    QCOMPARE(c->body(), "\n\n-- \nAnn\nPimo" + quote);
    QVERIFY(c->isDirty());  // the signature is an edit: the new draft is saved
    QVERIFY(c->selectIdentity("b"));
    // Ann's block is replaced, not kept above Bob's: the old signature is found as it was inserted
    // and taken out.
    QCOMPARE(c->body(), "\n\n-- \nBob" + quote);
    const qint64 generation = c->editGeneration();
    QVERIFY(c->selectIdentity("b"));  // the same: no edit
    QCOMPARE(c->editGeneration(), generation);
    // One identity has sending switched off and the other is unknown. Both return false and leave
    // "b" selected.
    QVERIFY(!c->selectIdentity("off"));
    QVERIFY(!c->selectIdentity("nobody"));
    QCOMPARE(c->fromIdentityId(), text("b"));
    // A signature of white space only: no block, the HTML body cleared.
    c->setBodyHTML("<p>rich</p>");
    QVERIFY(c->selectIdentity("c"));
    // The separator goes together with the old signature, leaving the quote exactly as it began.
    QCOMPARE(c->body(), quote);
    QCOMPARE(c->bodyHTML(), QString());
    // An edited signature stays; the new block goes before the forward marker.
    auto forward = rig.newComposer(ComposerSeed::forwardedMessageBody("A", threadDetail("t2")));
    rig.reply("account.identities.list", {{"identities", {identity("a", {{"isPrimary", true}, {"signatureHtml", "Ann"}}),
                                                          identity("b", {{"signatureHtml", "Bob"}})}}});
    finish(forward->loadIdentities());
    QVERIFY(forward->body().startsWith("\n\n-- \nAnn\n\n---------- Forwarded message ----------"));
    // Once edited, the block no longer equals the signature of "a", so the switch cannot take it
    // for its own and remove it. Both blocks then remain, the person's text first.
    forward->setBody(QString(forward->body()).replace("-- \nAnn", "-- \nDr Ann"));
    QVERIFY(forward->selectIdentity("b"));
    QVERIFY(forward->body().startsWith("\n\n-- \nDr Ann\n\n-- \nBob\n\n---------- Forwarded message"));
    // A new message gets it at the end.
    auto blank = rig.newComposer(ComposerSeed::blank("A"));
    blank->setBody("Hello");
    // "b" is neither primary nor default, but as the only usable identity it is still chosen.
    rig.reply("account.identities.list", {{"identities", {identity("b", {{"signatureHtml", "Bob"}})}}});
    finish(blank->loadIdentities());
    QCOMPARE(blank->body(), QString("Hello\n\n-- \nBob"));
  }

  Q_SLOT void attachmentsUpToTheLimit() {
    QTemporaryDir dir;
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    // The sizes meet at the limit: big + ten is exactly the limit, and big + eleven is one byte
    // more.
    const QString big = makeFile(dir, "big.bin", kComposerAttachmentLimit - 10);
    const QString ten = makeFile(dir, "notes.txt", 10);
    const QString eleven = makeFile(dir, "README", 11);
    // One byte over: refused before any import.
    finish(c->attachFiles({QUrl::fromLocalFile(big), QUrl::fromLocalFile(eleven)}));
    QCOMPARE(c->state(), ComposerState(composer_state::Failed{"Attachments must total less than 25 MB."}));
    QCOMPARE(c->statusMessage(), text("Attachments must total less than 25 MB."));
    QCOMPARE(rig.count("drafts.importAttachment"), std::size_t(0));
    // Exactly the limit passes.
    rig.reply("drafts.importAttachment", imported("big.bin", "application/octet-stream", kComposerAttachmentLimit - 10));
    rig.reply("drafts.importAttachment", imported("notes.txt", "text/plain", 10));
    finish(c->attachFiles({QUrl::fromLocalFile(big), QUrl::fromLocalFile(ten)}));
    QVERIFY(std::holds_alternative<composer_state::Editing>(c->state()));
    QCOMPARE(c->statusMessage(), std::nullopt);
    QCOMPARE(c->attachments().size(), std::size_t(2));
    QVERIFY(c->isDirty());
    const json first = rig.params("drafts.importAttachment", 0);
    // The request carries the path, name and type only; the file's bytes are not part of it.
    QCOMPARE(jsonText(first), jsonText({{"sourcePath", big.toStdString()}, {"filename", "big.bin"},
                                        {"mimeType", "application/octet-stream"}}));
    QCOMPARE(QString::fromStdString((rig.params("drafts.importAttachment", 1)["mimeType"]).dump()), QString::fromStdString(json("text/plain").dump()));
    // The attachment refers to the stored blob by its digest and holds no base64 copy of the
    // content.
    const pimo::wire::SendAttachment record = c->attachments()[1];
    QCOMPARE(record.blobSha256, std::optional<std::string>(std::string(64, 'a')));
    QCOMPARE(record.contentBase64, std::nullopt);
    // The limit counts what is attached already.
    finish(c->attachFiles({QUrl::fromLocalFile(makeFile(dir, "one.txt", 1))}));
    QCOMPARE(c->state(), ComposerState(composer_state::Failed{"Attachments must total less than 25 MB."}));
    // Removing out of range does nothing and is no edit.
    const qint64 generation = c->editGeneration();
    // Index 2 is one past the end of the two attachments.
    c->removeAttachment(2);
    c->removeAttachment(-1);
    QCOMPARE(c->editGeneration(), generation);
    c->removeAttachment(0);
    QCOMPARE(c->attachments().size(), std::size_t(1));
    QCOMPARE(c->editGeneration(), generation + 1);
    // Still the two imports from before: the refused file was never sent, and removing an
    // attachment asks nothing of the core.
    QCOMPARE(rig.count("drafts.importAttachment"), std::size_t(2));
  }

  Q_SLOT void attachmentFailuresAttachNothing() {
    QTemporaryDir dir;
    Rig rig;
    auto c = rig.newComposer(ComposerSeed::blank("A"));
    // Three files, where the first import works and the second fails. The batch is all or nothing:
    // a.pdf was imported but is not attached, and the third file is never requested, which leaves
    // the count at 2.
    const QString a = makeFile(dir, "a.pdf", 3), b = makeFile(dir, "b.png", 3), third = makeFile(dir, "c", 3);
    rig.reply("drafts.importAttachment", imported("a.pdf", "application/pdf", 3));
    rig.failCore("drafts.importAttachment", "STORAGE", "the store is full");
    finish(c->attachFiles({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(third)}));
    QCOMPARE(c->state(), ComposerState(composer_state::Failed{pimo::test::kCoreFailureText}));
    // The status line puts the action before the core's text, while the Failed state holds that
    // text alone.
    QCOMPARE(c->statusMessage(), std::optional<QString>("Could not attach the dropped file: " + pimo::test::kCoreFailureText));
    QVERIFY(c->attachments().empty() && !c->isDirty());
    QCOMPARE(rig.count("drafts.importAttachment"), std::size_t(2));
    QCOMPARE(QString::fromStdString((rig.params("drafts.importAttachment", 1)["mimeType"]).dump()), QString::fromStdString(json("image/png").dump()));
    // A folder and a missing file: read failures, nothing imported.
    for (const QString& path : {dir.path(), dir.filePath("missing.txt")}) {
      finish(c->attachFiles({QUrl::fromLocalFile(path)}));
      // Only the beginning is compared, as the rest depends on why the path could not be read.
      QVERIFY(c->statusMessage()->startsWith("Could not attach the dropped file: "));
      QVERIFY(std::holds_alternative<composer_state::Failed>(c->state()));
    }
    // A file without extension is imported as octet-stream.
    rig.reply("drafts.importAttachment", imported("c", "application/octet-stream", 3));
    // The same composer works again after the failures. Its import is request 2, which also proves
    // that the folder and the missing file never reached the core.
    finish(c->attachFiles({QUrl::fromLocalFile(third)}));
    QCOMPARE(QString::fromStdString((rig.params("drafts.importAttachment", 2)["mimeType"]).dump()), QString::fromStdString(json("application/octet-stream").dump()));
    QCOMPARE(c->attachments().size(), std::size_t(1));
    QCOMPARE(rig.count("drafts.importAttachment"), std::size_t(3));
  }
};

// Registers the class with the test program. The moc include below is needed because a class with
// Q_OBJECT is defined in this .cpp and not in a header.
PIMO_APP_TEST(ComposerModelTest)
#include "composer_model_test.moc"
