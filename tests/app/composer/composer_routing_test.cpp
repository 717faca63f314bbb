// The workspace's composer routing over a real composer centre (scripted
// transport): each opener registers the composer it answers, the inline
// reply of a conversation is reported with its outcome, a forward's sink is
// that composer, and without a centre nothing is made.
#include <QtTest/QTest>

#include <memory>
#include <optional>

#include "PimoMac/composer/ComposerCenterRouting.h"
#include "composer/composer_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::composer;

namespace composerroutingtest {

// A thread to Ada's mail with the person's own address and an alias among
// the recipients.
pimo::wire::MailThreadDetail addressedThread() {
  return threadDetail("t1", {{"toList", json::array({{{"email", "me@pimo.test"}}, {{"email", "bo@pimo.test"}}})},
                             {"ccList", json::array({{{"email", "Alias@pimo.test"}}, {{"email", "cy@pimo.test"}}})}});
}

}  // namespace composerroutingtest

using namespace composerroutingtest;

class ComposerRoutingTest : public QObject {
  Q_OBJECT

  Q_SLOT void openersRegisterWhatTheyAnswer() {
    Rig rig;
    ComposerCenterRouting routing(&rig.center);
    struct Row {
      const char* name;
      std::function<std::optional<QUuid>()> open;
      QString title, subject, to, cc;
    };
    const Row rows[] = {
        {"new", [&] { return routing.openNewMessage("A"); }, "New Message", "", "", ""},
        {"reply", [&] { return routing.openReply("A", addressedThread()); }, "Reply", "Re: Weekly report",
         "ada@pimo.test", ""},
        // The own addresses (any letter case) never become recipients.
        {"reply all",
         [&] { return routing.openReplyAll("A", addressedThread(), {"me@pimo.test", "alias@pimo.test"}); },
         "Reply", "Re: Weekly report", "ada@pimo.test", "bo@pimo.test, cy@pimo.test"},
        {"forward", [&] { return routing.openForward("A", addressedThread()); }, "Forward", "Fwd: Weekly report",
         "", ""},
    };
    for (const Row& row : rows) {
      const std::optional<QUuid> id = row.open();
      QVERIFY2(id, row.name);
      const ComposerPointer composer = rig.center.composer(*id);
      QVERIFY2(composer, row.name);
      QCOMPARE(composer->accountId(), QString("A"));
      QCOMPARE(composer->windowTitle(), row.title);
      QCOMPARE(composer->subject(), row.subject);
      QCOMPARE(composer->toText(), row.to);
      QCOMPARE(composer->ccText(), row.cc);
      // A forward's files go to the composer itself.
      QCOMPARE(routing.attachmentSink(*id), std::static_pointer_cast<AttachmentSink>(composer));
    }
    QCOMPARE(rig.center.activeComposers().size(), std::size_t(4));
    QCOMPARE(routing.attachmentSink(QUuid::createUuid()), nullptr);
    // Opening writes nothing to the core.
    QCOMPARE(rig.transport->sent().size(), std::size_t(0));
  }

  Q_SLOT void inlineReplyAndItsWindow() {
    Rig rig;
    ComposerCenterRouting routing(&rig.center);
    const QString key = mailThreadKey("A", "t1");
    QVERIFY(!routing.inlineReply(key));
    rig.reply("drafts.list", {{"drafts", json::array()}});
    rig.reply("account.identities.list", {{"identities", json::array()}});
    const ComposerPointer reply = finish(rig.center.startInlineReply("A", threadDetail("t1")));

    const auto open = routing.inlineReply(key);
    QVERIFY(open);
    QCOMPARE(open->id, reply->id());
    QVERIFY(!open->didSend && !open->didDiscard);
    QVERIFY(!routing.inlineReply(mailThreadKey("B", "t1")));

    routing.markReplyOpenedInWindow(reply->id());
    QCOMPARE(rig.center.repliesInWindows(), ComposerIDSet{reply->id()});
    // An unknown composer changes nothing.
    routing.markReplyOpenedInWindow(QUuid::createUuid());
    QCOMPARE(rig.center.repliesInWindows(), ComposerIDSet{reply->id()});

    reply->setDidSend(true);
    QVERIFY(routing.inlineReply(key)->didSend);
    reply->setDidSend(false);
    reply->setDidDiscard(true);
    QVERIFY(routing.inlineReply(key)->didDiscard);
  }

  Q_SLOT void withoutACentreNothingIsMade() {
    auto rig = std::make_unique<Rig>();
    ComposerCenterRouting routing(&rig->center);
    const QUuid id = *routing.openNewMessage("A");
    rig.reset();
    QVERIFY(!routing.openNewMessage("A"));
    QVERIFY(!routing.openReply("A", threadDetail("t1")));
    QVERIFY(!routing.openReplyAll("A", threadDetail("t1"), {}));
    QVERIFY(!routing.openForward("A", threadDetail("t1")));
    QVERIFY(!routing.inlineReply(mailThreadKey("A", "t1")));
    QCOMPARE(routing.attachmentSink(id), nullptr);
    routing.markReplyOpenedInWindow(id);
    // A centre not built yet is looked up again at the next call.
    ComposerCenterModel* later = nullptr;
    ComposerCenterRouting lookup([&later] { return later; });
    QVERIFY(!lookup.openNewMessage("A"));
    Rig built;
    later = &built.center;
    const std::optional<QUuid> made = lookup.openNewMessage("A");
    QVERIFY(made && built.center.composer(*made));
  }
};

PIMO_APP_TEST(ComposerRoutingTest)
#include "composer_routing_test.moc"
