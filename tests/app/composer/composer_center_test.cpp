// The composer centre over a scripted transport: the registry, the inline
// reply of a conversation (reused, reopened from its draft, refused on a
// conflict, and the 24-entry room), and saving every composer before quit.
#include <QtTest/QTest>

#include <memory>
#include <optional>
#include <string>

#include "PimoMac/mail/MailboxModel.h"
#include "composer/composer_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::composer;

namespace composercentertest {

// The shape of a "drafts.list" reply, which the search for a conversation's existing draft reads.
json listed(json drafts) { return {{"drafts", std::move(drafts)}}; }
// A new or reopened inline reply also asks for the account's identities. An empty list answers
// that call without adding anything to the composer under test.
json noIdentities() { return {{"identities", json::array()}}; }

// The account is fixed to "A" because the tests start their inline replies there; a key names an
// account and a thread together.
QString keyOf(const std::string& threadID) { return mailThreadKey("A", QString::fromStdString(threadID)); }

}  // namespace composercentertest

using namespace composercentertest;

// The slots go from local work to work with the core. Opening and looking up composers sends
// nothing; starting an inline reply first looks for an open one, then lists the drafts, and asks
// for identities only when a composer has to be made; saving sends one upsert for each unsaved
// composer. Tests read the centre's registry and its map of inline replies side by side, since a
// composer that leaves one must also leave the other.
class ComposerCenterTest : public QObject {
  Q_OBJECT

  Q_SLOT void registryAndOpeners() {
    Rig rig;
    auto& center = rig.center;
    // The openers return an id and register the composer themselves, so the pointer is obtained by
    // a lookup.
    const QUuid id = center.openReply("A", threadDetail("t1"));
    const ComposerPointer reply = center.composer(id);
    QVERIFY(reply);
    QCOMPARE(reply->subject(), QString("Re: Weekly report"));
    // A composer has a draft id before it is first saved, so it can be found by that id although
    // nothing has been sent.
    QCOMPARE(center.composerForDraftID(reply->draftId()), reply);
    QCOMPARE(center.composer(QUuid::createUuid()), nullptr);
    const auto mailto = center.openMailto(QUrl("mailto:a@pimo.test?subject=Hi"), "A");
    QVERIFY(mailto && center.composer(*mailto)->toText() == QString("a@pimo.test"));
    // Another scheme gives no id and registers nothing. The four composers counted below are the
    // reply, the mailto message, the forward and the new message.
    QVERIFY(!center.openMailto(QUrl("https://pimo.test"), "A"));
    QCOMPARE(center.composer(center.openForward("A", threadDetail("t1")))->windowTitle(), QString("Forward"));
    QCOMPARE(center.composer(center.openNewMessage("A"))->windowTitle(), QString("New Message"));
    QCOMPARE(center.activeComposers().size(), std::size_t(4));
    // One composer under several keys goes from all of them.
    center.setInlineReplies({{keyOf("t1"), id}, {keyOf("t2"), id}, {keyOf("t3"), *mailto}});
    // The reply is also put in the set of those in windows, so that unregistering it has an entry
    // to clear there.
    center.markReplyOpenedInWindow(*reply);
    center.unregisterComposer(id);
    // "t1" and "t2" pointed to the removed composer and go together; "t3" belongs to the mailto
    // message and must survive.
    QCOMPARE(center.inlineReplies(), (InlineReplyMap{{keyOf("t3"), *mailto}}));
    QVERIFY(center.repliesInWindows().isEmpty());
    QCOMPARE(center.composer(id), nullptr);
    QCOMPARE(rig.transport->sent().size(), std::size_t(0));
  }

  Q_SLOT void inlineReplyIsReusedWithoutTheCore() {
    Rig rig;
    // Replies for one start only. The second start has to manage without the core, which the count
    // of 1 confirms.
    rig.reply("drafts.list", listed(json::array()));
    rig.reply("account.identities.list", noIdentities());
    const ComposerPointer first = finish(rig.center.startInlineReply("A", threadDetail("t1")));
    QCOMPARE(QString::fromStdString((rig.params("drafts.list", 0)).dump()), QString::fromStdString(json({{"accountId", "A"}}).dump()));
    QCOMPARE(rig.center.inlineReply(keyOf("t1")), first);
    QVERIFY(first->isReply() && first->threadId() == std::optional<QString>("t1"));
    const ComposerPointer again = finish(rig.center.startInlineReply("A", threadDetail("t1")));
    QCOMPARE(again, first);
    QCOMPARE(rig.count("drafts.list"), std::size_t(1));
    // A sent reply is replaced by a new one.
    first->setDidSend(true);
    rig.reply("drafts.list", listed(json::array()));
    rig.reply("account.identities.list", noIdentities());
    const ComposerPointer next = finish(rig.center.startInlineReply("A", threadDetail("t1")));
    QVERIFY(next != first);
    QCOMPARE(rig.center.composer(first->id()), nullptr);
  }

  Q_SLOT void inlineReplyFromStoredDrafts() {
    Rig rig;
    // The newest matching draft wins, the first of equals; other accounts and
    // threads do not count.
    rig.reply("drafts.list",
              listed({storedDraft("old", {{"inReplyToThreadId", "t1"}, {"updatedAtMs", 5}}),
                      storedDraft("new", {{"inReplyToThreadId", "t1"}, {"updatedAtMs", 9}, {"bodyText", "kept"}}),
                      storedDraft("equal", {{"inReplyToThreadId", "t1"}, {"updatedAtMs", 9}}),
                      storedDraft("other", {{"inReplyToThreadId", "t1"}, {"updatedAtMs", 99}, {"accountId", "B"}}),
                      storedDraft("elsewhere", {{"inReplyToThreadId", "t2"}, {"updatedAtMs", 99}})}));
    rig.reply("account.identities.list", noIdentities());
    const ComposerPointer reopened = finish(rig.center.startInlineReply("A", threadDetail("t1")));
    // The two drafts dated 99 are out by account and by thread. Of the remaining dates 5, 9 and 9,
    // the first 9 in list order is "new", so a later draft has to be strictly newer to win.
    QCOMPARE(reopened->draftId(), QString("new"));
    QCOMPARE(reopened->body(), QString("kept"));
    QVERIFY(reopened->wasRestoredFromDraft());

    // The draft already open in a window becomes the conversation's reply.
    Rig windowed;
    const ComposerPointer open = windowed.reopened(storedDraft("d9", {{"inReplyToThreadId", "t1"}}));
    QObject window;
    // The attached window is what makes this composer count as open in a window once it becomes
    // the inline reply. The callback has nothing to do here.
    open->setAttachedWindow(&window, [] {});
    windowed.center.registerComposer(open);
    // The listed draft and the open composer share the id "d9". Matching on it avoids a second
    // composer that would edit the same draft.
    windowed.reply("drafts.list", listed({storedDraft("d9", {{"inReplyToThreadId", "t1"}})}));
    QCOMPARE(finish(windowed.center.startInlineReply("A", threadDetail("t1"))), open);
    QVERIFY(windowed.center.repliesInWindows().contains(open->id()));
    // The composer already exists, so its identities are not asked for again.
    QCOMPARE(windowed.count("account.identities.list"), std::size_t(0));
  }

  Q_SLOT void conflictedDraftsRefuseAnInlineReply() {
    // Either sign is enough for a conflict: the sync state, or a conflict role on a draft that has
    // no such state set here.
    const json rows[] = {
        storedDraft("c", {{"inReplyToThreadId", "t1"}, {"syncState", "conflicted"}, {"updatedAtMs", 1}}),
        storedDraft("c", {{"inReplyToThreadId", "t1"}, {"conflictRole", "remote"}}),
    };
    for (const json& draft : rows) {
      Rig rig;
      // The draft without a conflict comes first and, in the first row, is newer by 50 to 1.
      // Choosing the newest draft before looking for conflicts would miss the older one and start
      // a reply.
      rig.reply("drafts.list", listed({storedDraft("n", {{"inReplyToThreadId", "t1"}, {"updatedAtMs", 50}}), draft}));
      auto task = rig.center.startInlineReply("A", threadDetail("t1"));
      QVERIFY(waitUntil([&] { return task.isFinished(); }));
      // The result is taken by hand because takeResult() throws what the task threw, and both the
      // kind of error and its text are checked.
      try {
        task.takeResult();
        QFAIL("a conflicted draft started a reply");
      } catch (const InlineReplyError& e) {
        QVERIFY(e == InlineReplyError::draftConflict());
        QCOMPARE(e.description(), QString("This conversation has a draft conflict. Review it in Drafts before "
                                          "starting another reply."));
      }
      // The refusal comes before anything is registered, so no half-made reply stays behind.
      QVERIFY(rig.center.activeComposers().empty() && rig.center.inlineReplies().isEmpty());
    }
    // A failed list reaches the caller unchanged.
    Rig rig;
    rig.failCore("drafts.list", "DB", "locked");
    auto task = rig.center.startInlineReply("A", threadDetail("t1"));
    QVERIFY(waitUntil([&] { return task.isFinished(); }));
    // The core's own error type comes through and is not turned into an InlineReplyError, so a
    // caller can tell a failed call from a conflict.
    QVERIFY_THROWS_EXCEPTION(pimo::wire::CoreAPIError, task.takeResult());
    QVERIFY(rig.center.activeComposers().empty());
  }

  // With 24 inline replies, one idle reply outside a window makes room;
  // when all are dirty or in windows nothing goes.
  Q_SLOT void inlineRepliesMakeRoom() {
    // The first run leaves nothing that may be removed; the second leaves exactly one candidate,
    // in the middle of the others.
    for (const bool allBusy : {true, false}) {
      Rig rig;
      InlineReplyMap replies;
      ComposerIDSet windows;
      QUuid idle;
      for (int i = 0; i < kInlineReplyLimit; ++i) {
        const ComposerPointer c = rig.newComposer(ComposerSeed::blank("A"));
        if (!allBusy && i == 7) {
          idle = c->id();  // clean, not in a window
        } else if (i % 2 == 0 || !allBusy) {
          // When all are busy, even entries are dirty and odd ones are clean but in a window, so
          // either reason alone must protect a reply. In the other run every entry except number 7
          // is dirty.
          c->setBody("dirty");
        } else {
          windows.insert(c->id());
        }
        rig.center.registerComposer(c);
        replies.insert(keyOf("t" + std::to_string(100 + i)), c->id());
      }
      rig.center.setInlineReplies(replies);
      rig.center.setRepliesInWindows(windows);
      rig.reply("drafts.list", listed(json::array()));
      rig.reply("account.identities.list", noIdentities());
      const ComposerPointer made = finish(rig.center.startInlineReply("A", threadDetail("new")));
      QCOMPARE(rig.center.inlineReply(keyOf("new")), made);
      // The limit gives way when nothing can be removed: the new reply is still made and the map
      // grows from 24 to 25. With one idle reply, one goes and one comes, and the size stays at
      // 24.
      QCOMPARE(rig.center.inlineReplies().size(), qsizetype(allBusy ? kInlineReplyLimit + 1 : kInlineReplyLimit));
      // The idle reply must leave the registry as well as the map, or it would live on with no
      // conversation leading to it.
      if (!allBusy) QCOMPARE(rig.center.composer(idle), nullptr);
    }
  }

  Q_SLOT void saveEveryComposerBeforeQuitting() {
    Rig rig;
    const ComposerPointer clean = rig.newComposer(ComposerSeed::blank("A"));
    rig.center.registerComposer(clean);
    QVERIFY(!rig.center.hasUnsavedComposers());
    // With nothing to save the answer is true and no request is made, so quitting need not wait
    // for the core.
    QVERIFY(finish(rig.center.saveComposersBeforeTermination()));
    QCOMPARE(rig.transport->sent().size(), std::size_t(0));

    const ComposerPointer dirty = rig.newComposer(ComposerSeed::blank("A"));
    const ComposerPointer failing = rig.newComposer(ComposerSeed::blank("A"));
    rig.center.registerComposer(dirty);
    rig.center.registerComposer(failing);
    dirty->setBody("one");
    failing->setBody("two");
    QVERIFY(rig.center.hasUnsavedComposers());
    // One save fails (whichever comes first); the walk goes on.
    rig.reply("drafts.upsert", upserted(1));
    rig.failCore("drafts.upsert", "STORAGE", "disk full");
    QVERIFY(!finish(rig.center.saveComposersBeforeTermination()));
    // The clean composer adds no request, so three registered composers make two upserts. One
    // failed save is enough to make the overall answer false.
    QCOMPARE(rig.count("drafts.upsert"), std::size_t(2));
    // One saved, one still unsaved and registered.
    QCOMPARE(int(dirty->isDirty()) + int(failing->isDirty()), 1);
    QVERIFY(rig.center.hasUnsavedComposers());
    // Saving does not close anything: all three stay registered, and the text of the failed one is
    // still there for another attempt.
    QCOMPARE(rig.center.activeComposers().size(), std::size_t(3));
  }
};

PIMO_APP_TEST(ComposerCenterTest)
#include "composer_center_test.moc"
