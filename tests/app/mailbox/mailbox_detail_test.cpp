// The mailbox model's open thread, account health and older mail over a
// scripted transport (or a scripted core for the cancellable path) and a
// manual clock: the detail load and its races, older pages and bodies, the
// automatic mark-as-read, notification navigation, the health rules and
// refresh, the receive-failure retry, and paging with the history import.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "mailbox/mailbox_fixtures.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedCore;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace pimo::test::mailbox;

namespace mailboxdetailtest {

// Messages first..last (ids "mNN", internalTs NN), oldest first.
json messages(int first, int last, const std::string& bodyState = "available") {
  // The explicit array matters for an empty range (last below first): a default json value would
  // stay null instead of becoming an empty list. For example, messages(1, 3) gives m01, m02 and
  // m03 with times 1, 2 and 3.
  json list = json::array();
  for (int n = first; n <= last; ++n) {
    // Two digits keep the ids the same width up to 99, so their text order matches their time
    // order. The buffer holds the letter, the digits and the terminator, and snprintf cuts a
    // longer text rather than writing past the end.
    char id[8];
    std::snprintf(id, sizeof id, "m%02d", n);
    list.push_back(message(id, n, bodyState));
  }
  return list;
}

// Wraps the given rows as the account.health reply. The cleanup part is fixed at available and
// idle, so a test that uses this varies only the account rows.
json healthReply(json rows) {
  return {{"accounts", std::move(rows)},
          {"cleanup", {{"available", true}, {"pendingTaskCount", 0}, {"failedTaskCount", 0}, {"pendingSteps", json::array()}}}};
}

// Gives an empty list both when no detail is open and when the open detail has no messages, so a
// test that cares about the difference has to check threadDetail() itself.
QStringList messageIDs(const MailboxModel& model) {
  QStringList ids;
  if (auto detail = model.threadDetail())
    for (const auto& m : detail->messages) ids.push_back(QString::fromStdString(m.messageId));
  return ids;
}

// Objects are dumped with their keys sorted, so the key order in an expected literal does not
// matter. Array order does, and so does the number form: 1 and 1.0 give different text.
QString jsonText(const json& value) { return QString::fromStdString(value.dump()); }

// JSON values compared by their text (QTest cannot print them).
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))

// The scripted core hands raw reply text to the real service, so the envelope has to be written
// here. The tests built on Rig pass the bare data instead.
std::string okEnvelope(const json& data) { return json{{"ok", true}, {"data", data}, {"error", nullptr}}.dump(); }

}  // namespace mailboxdetailtest

using namespace mailboxdetailtest;

// The slots build their own rig or core, so no model state passes from one test to the next.
// Replies are scripted per command and used up in order, which is why they are queued before the
// call, or before the clock step, that sends the request. The slots ending in _data supply the
// rows for the test of the same name.
class MailboxDetailTest : public QObject {
  Q_OBJECT

  // --- The detail load ------------------------------------------------------------------

  // Through the real service over a scripted core: the detail takes the
  // registered path, so moving the focus cancels the request in the core.
  Q_SLOT void focusingAnotherThreadCancelsTheFirstLoad() {
    // Declared before the service, so the directory outlives it; the service is also shut down
    // explicitly at the end of the test, while its root still exists.
    QTemporaryDir dir;
    auto core = std::make_shared<ScriptedCore>();
    // A cancel is then only recorded and the request stays held until completeHeld answers it.
    // Without this there would be no late reply for ta to test.
    core->setCancelAnswers(false);
    auto service = pimo::client::PimoCoreService::create(dir.filePath("root"), core);
    ManualClock clock;
    pimo::client::CoreAPIClient client(service);
    MailboxModel m(CoreMailRepository(client), std::nullopt, nullptr, clock);

    auto loadA = m.loadThreadDetail("A", "ta");
    // The first request has to be in the core before the focus moves; otherwise there might be
    // nothing to cancel there yet.
    QVERIFY(waitUntil([&] { return core->heldCount() == 1; }));
    auto loadB = m.loadThreadDetail("A", "tb");
    QVERIFY(waitUntil([&] { return core->heldCount() == 2; }));
    // The first registered call belongs to ta, since tb was started only after ta's request was
    // held. The last cancel seen is kept, so a cancel of tb after that of ta would make the
    // comparison below fail.
    std::string cancelledID, firstID;
    for (const auto& call : core->calls()) {
      if (call.entry == "invokeRegistered" && firstID.empty()) firstID = call.requestId;
      if (call.entry == "cancel") cancelledID = call.requestId;
    }
    QVERIFY(!firstID.empty());
    QCOMPARE(cancelledID, firstID);

    // A's late reply: B's load state stays.
    QVERIFY(core->completeHeld("mail.getThread", okEnvelope(threadReply("ta", messages(1, 2)))));
    // Running ta's load to its end first means its late reply has been dealt with before the
    // checks. Checked earlier, they would pass simply because nothing had arrived.
    finish(std::move(loadA));
    QVERIFY(!m.threadDetail());
    QVERIFY(m.isLoadingDetail());
    QVERIFY(!m.detailErrorMessage());
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("tb"));

    // Only tb's request is still held, so the command name is enough to pick it.
    QVERIFY(core->completeHeld("mail.getThread", okEnvelope(threadReply("tb", messages(1, 3)))));
    finish(std::move(loadB));
    QCOMPARE(QString::fromStdString(m.threadDetail()->threadId), QString("tb"));
    QVERIFY(!m.isLoadingDetail() && !m.detailLoadTask());

    // Cancelling the caller itself ends the load without a message.
    auto loadC = m.loadThreadDetail("A", "tc");
    // The two earlier requests have been answered, so a held count of one means that tc's request
    // is out.
    QVERIFY(waitUntil([&] { return core->heldCount() == 1; }));
    loadC.cancel();
    // The cancel of ta's request is still in the recorded calls, so it is excluded by its id. tb
    // was answered without being cancelled, which leaves tc as the one this can find.
    QVERIFY(waitUntil([&] {
      for (const auto& call : core->calls())
        if (call.entry == "cancel" && call.requestId != firstID) return true;
      return false;
    }));
    // This reply is a valid thread, so the missing detail below shows that a cancelled load drops
    // its result. tb's detail, shown before, is not brought back either.
    QVERIFY(core->completeHeld("mail.getThread", okEnvelope(threadReply("tc", messages(1, 1)))));
    finish(std::move(loadC));
    QVERIFY(!m.isLoadingDetail());
    QVERIFY(!m.detailErrorMessage());
    QVERIFY(!m.threadDetail());
    (void)finish(service->prepareForTermination());
  }

  // Covers both ways a load can fail: a reply that arrives but carries debugError, which gets the
  // cache sentence as a prefix, and a request that fails outright, whose own text is shown
  // unchanged.
  Q_SLOT void detailFailures() {
    Rig rig;
    auto& m = *rig.model;
    // The reply also holds a readable message, yet no detail is shown afterwards: debugError
    // outweighs the content that comes with it.
    rig.reply("mail.getThread", threadReply("t", messages(1, 1), {{"debugError", "x"}}));
    finish(m.loadThreadDetail("A", "t"));
    QCOMPARE(m.detailErrorMessage(), std::optional<QString>("The local mail cache could not be read: x"));
    QVERIFY(!m.threadDetail() && !m.isLoadingDetail());
    QCOMPARE_JSON(rig.params("mail.getThread", 0), json::parse(R"({"accountId":"A","threadId":"t","messageOffset":0})"));

    rig.fail("mail.getThread", "core gone");
    // The reload takes no ids, so it depends on the failed load having left account A and thread t
    // selected.
    finish(m.reloadSelectedThread());
    QCOMPARE(m.detailErrorMessage(), std::optional<QString>("core gone"));

    // A later success clears the text.
    rig.reply("mail.getThread", threadReply("t", messages(1, 2)));
    finish(m.reloadSelectedThread());
    QVERIFY(!m.detailErrorMessage());
    QCOMPARE(messageIDs(m), (QStringList{"m01", "m02"}));
    // The next offset is the number of messages received so far. Two messages are fewer than the
    // twenty of a full page, so the thread counts as complete.
    QCOMPARE(m.nextThreadMessageOffset(), 2);
    QVERIFY(!m.hasMoreThreadMessages());
  }

  Q_SLOT void olderPagesAndBodies() {
    Rig rig;
    auto& m = *rig.model;
    // Twenty messages make a full page, which is what leaves the thread open for older ones; the
    // short pages elsewhere in these tests turn the flag off.
    rig.reply("mail.getThread", threadReply("t", messages(1, 20)));
    finish(m.loadThreadDetail("A", "t"));
    QVERIFY(m.hasMoreThreadMessages());
    QCOMPARE(m.nextThreadMessageOffset(), 20);
    QVERIFY(!m.latestBodyLoadTask());  // the newest body is there

    // An older page without messages: nothing changes but the flag.
    const auto before = m.threadDetail();
    rig.reply("mail.getThread", threadReply("t", json::array()));
    finish(m.loadEarlierThreadMessages());
    QVERIFY(rig.params("mail.getThread", 1)["messageOffset"] == 20);
    // The whole detail is compared, so a changed body, label or attachment would show up here as
    // well as a changed message list.
    QCOMPARE(m.threadDetail(), before);
    QCOMPARE(m.nextThreadMessageOffset(), 20);
    QVERIFY(!m.hasMoreThreadMessages() && !m.isLoadingEarlierThreadMessages());
    finish(m.loadEarlierThreadMessages());  // nothing more to ask
    QCOMPARE(rig.count("mail.getThread"), std::size_t(2));

    // An older page arriving after the focus moved changes only its flag.
    rig.reply("mail.getThread", threadReply("t", messages(21, 40)));
    // Loading t again also resets the flag that the empty page turned off. Without that, the next
    // request for earlier messages would send nothing, as just shown.
    finish(m.loadThreadDetail("A", "t"));
    // A reply queued with a gate is held until open() is called, which lets the test change the
    // focus while the request is out.
    auto older = rig.transport->makeGate();
    rig.reply("mail.getThread", threadReply("t", messages(1, 20)), older);
    const std::size_t pagesBefore = rig.count("mail.getThread");
    auto loading = m.loadEarlierThreadMessages();
    QVERIFY(m.isLoadingEarlierThreadMessages());
    // Requests are encoded on a pool: the older page has to be out before
    // the next load asks, or that load would take its held reply.
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread") == pagesBefore + 1; }));
    rig.reply("mail.getThread", threadReply("u", messages(50, 51)));
    finish(m.loadThreadDetail("A", "u"));
    // Taken while the older page is still held, so the comparison after the gate opens shows
    // whether the late page touched u.
    const auto shownU = m.threadDetail();
    older->open();
    finish(std::move(loading));
    QVERIFY(!m.isLoadingEarlierThreadMessages());
    QCOMPARE(m.threadDetail(), shownU);
    // Thread u has two messages of its own. Counting the twenty of the late page as well would
    // have given 22, and the next request for u would have skipped messages.
    QCOMPARE(m.nextThreadMessageOffset(), 2);
    QVERIFY(!m.threadActionMessage());

    // Bodies: the newest is fetched at once with its id; two requests for
    // one older body send one command; an older body leaves the detail's
    // body as the newest message has it.
    json list = json::array({message("o1", 1, "metadataOnly"), message("o2", 2, "metadataOnly")});
    // With the body held back, o2 can be seen in the set of loading ids; an immediate answer might
    // clear it before the check.
    auto newestBody = rig.transport->makeGate();
    // The page and the body travel over the same command, so the order of these two replies
    // decides which request gets which. The page has to be queued first.
    rig.reply("mail.getThread", threadReply("v", list));
    rig.reply("mail.getThread", threadReply("v", json::array({message("o2", 2, "available", "newest text")})), newestBody);
    const std::size_t pagesSent = rig.count("mail.getThread");
    // This ends while the body is still held, so a detail load does not wait for the newest body.
    // That is why the checks on the body below poll.
    finish(m.loadThreadDetail("A", "v"));
    QVERIFY(m.loadingMessageBodyIDs().contains("o2"));
    // Two requests: the page and the body fetch that it starts by itself. The second one carries a
    // messageId where the first carries a messageOffset.
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread") == pagesSent + 2; }));
    QCOMPARE_JSON(rig.params("mail.getThread", rig.count("mail.getThread") - 1),
             json::parse(R"({"accountId":"A","threadId":"v","messageId":"o2"})"));
    newestBody->open();
    // An empty set means the fetch has ended, so the body can be read without racing the reply.
    QVERIFY(waitUntil([&] { return m.loadingMessageBodyIDs().isEmpty(); }));
    QCOMPARE(QString::fromStdString(m.threadDetail()->body), QString("newest text"));

    auto olderBody = rig.transport->makeGate();
    rig.reply("mail.getThread", threadReply("v", json::array({message("o1", 1, "available", "older text")})), olderBody);
    const std::size_t sentBefore = rig.count("mail.getThread");
    // The second call ends while the gate is still closed: it neither sends a command nor waits
    // for the first. If it joined the first call, finishing it before open() would never succeed.
    auto first = m.loadMessageBody("o1");
    auto second = m.loadMessageBody("o1");
    finish(std::move(second));
    olderBody->open();
    finish(std::move(first));
    QCOMPARE(rig.count("mail.getThread"), sentBefore + 1);
    // The older text is stored with its own message only; the body of the detail keeps following
    // the newest message, o2.
    QCOMPARE(QString::fromStdString(m.threadDetail()->body), QString("newest text"));
    QCOMPARE(messageIDs(m), (QStringList{"o1", "o2"}));
    QCOMPARE(m.threadDetail()->messages[0].bodyText, std::string("older text"));
    finish(m.loadMessageBody("o1"));  // available now: nothing is sent
    QCOMPARE(rig.count("mail.getThread"), sentBefore + 1);

    // A failed body fetch is kept under its id.
    rig.reply("mail.getThread", threadReply("w", json::array({message("p1", 1, "metadataOnly")})));
    // This failure is for the body fetch that the page starts on its own, as p1 is the newest
    // message and has metadata only. The detail load itself succeeds.
    rig.fail("mail.getThread", "no body");
    finish(m.loadThreadDetail("A", "w"));
    QVERIFY(waitUntil([&] { return m.messageBodyErrorByID().count("p1") == 1; }));
    QCOMPARE(m.messageBodyErrorByID().at("p1"), QString("no body"));
  }

  // Merges a later reply into a loaded detail by hand, without a transport. The thread's own
  // fields come from the loaded side, while messages and attachments that appear on both sides
  // take the reply's version.
  Q_SLOT void mergeKeepsOneOfEachInItsOrder() {
    // The fixture wraps the thread in a reply object, hence the ["thread"] at the end. Messages b
    // and c share time 2, so their order in the result cannot come from the time alone.
    auto loaded = decoded<pimo::wire::MailThreadDetail>(threadReply(
        "t", json::array({message("b", 2), message("c", 2)}),
        {{"folder", "inbox"},
         {"remoteContentReviewReason", "junk"},
         {"labelIds", {"INBOX"}},
         {"attachments",
          json::array({{{"attachmentId", "z"}, {"messageId", "b"}, {"filename", "old.pdf"}},
                       {{"messageId", "c"}, {"filename", "a.txt"}}})}})["thread"]);
    // Message a is new and b is a repeat with a body. The list is not in time order: a, at time 5,
    // comes before b at time 2, so simply appending it would be visible.
    auto reply = decoded<pimo::wire::MailThreadDetail>(threadReply(
        "t", json::array({message("a", 5, "available", "newest"), message("b", 2, "available", "b again")}),
        {{"subject", "other"},
         {"debugError", "late"},
         {"attachments",
          json::array({{{"attachmentId", "z"}, {"messageId", "b"}, {"filename", "new.pdf"}},
                       {{"messageId", "c"}, {"filename", "a.txt"}, {"mimeType", "text/plain"}},
                       {{"filename", "loose.bin"}}})}})["thread"]);
    const auto merged = MailboxModel::mergeThreadDetail(loaded, reply);
    std::vector<std::string> ids;
    for (const auto& m : merged.messages) ids.push_back(m.messageId);
    // Three messages and not four: the two versions of b count as one, and a goes last because 5
    // is later than 2, although its id sorts first.
    QCOMPARE(ids, (std::vector<std::string>{"b", "c", "a"}));
    QCOMPARE(merged.messages[0].bodyText, std::string("b again"));
    // The body follows the newest message of the merged list, which is a.
    QCOMPARE(merged.body, std::string("newest"));
    QCOMPARE(merged.remoteContentReviewReason, std::optional<std::string>("junk"));  // the newest has none
    // The reply's subject "other" is ignored, and the folder stays because the reply names none.
    // The debugError is the exception and is taken from the reply.
    QCOMPARE(merged.subject, std::string("S t"));
    QCOMPARE(merged.folder, std::optional<std::string>("inbox"));
    QCOMPARE(merged.debugError, std::optional<std::string>("late"));
    std::vector<std::string> files;
    for (const auto& a : merged.attachments) files.push_back(a.filename);
    // Five attachments go in and three come out. The two with id z are one file, now named
    // new.pdf, and a.txt in message c is recognised without an id. loose.bin has neither an id nor
    // a message and is kept as a file of its own.
    QCOMPARE(files, (std::vector<std::string>{"loose.bin", "new.pdf", "a.txt"}));
    QCOMPARE(merged.attachments[2].mimeType, std::optional<std::string>("text/plain"));
  }

  // --- The automatic mark-as-read -----------------------------------------------------------

  Q_SLOT void autoRead_data() {
    // The pending count matters only when the server was not updated: above zero the change is
    // waiting for a retry, at zero nobody will retry it and the text asks for attention.
    QTest::addColumn<bool>("remoteOk");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("text");
    QTest::newRow("server updated") << true << 0 << QString();
    QTest::newRow("queued") << false << 1
                            << "Marked as read on this computer. Pimo will retry the server update automatically.";
    QTest::newRow("needs attention") << false << 0
                                     << "Marked as read on this computer, but the server update needs attention.";
  }
  Q_SLOT void autoRead() {
    QFETCH(bool, remoteOk);
    QFETCH(int, pending);
    QFETCH(QString, text);
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // The unread folder is a view of the inbox, so the command checked below has to name inbox as
    // its source folder.
    m.setSelectedFolder("unread");
    m.setThreads(threadsOf(json::array({summary("A", "t", true)})));
    rig.reply("mail.getThread", threadReply("t", messages(1, 1)));
    finish(m.loadThreadDetail("A", "t"));
    // The delay is 600 ms on the manual clock: nothing may be sent at 599, and the one further
    // millisecond below sends the command.
    rig.clock.advance(599ms);
    // Lets work that is already due run. Without it the zero count would hold even if a command
    // had been started too early.
    settle();
    QCOMPARE(rig.count("mail.markRead"), std::size_t(0));
    // Both replies have to be queued before the clock moves, because the last millisecond is what
    // sends the command.
    rig.reply("mail.markRead", mutation(remoteOk, pending));
    rig.reply("mail.listFolderStats", stats("A"));
    rig.clock.advance(1ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.listFolderStats") == 1; }));
    QCOMPARE_JSON(rig.params("mail.markRead", 0),
             json::parse(R"({"accountId":"A","threadId":"t","sourceFolder":"inbox"})"));
    // The request being counted does not mean that its reply was stored. Waiting for the stats
    // themselves puts the checks below after the last step of the chain.
    QVERIFY(waitUntil([&] { return !m.folderStatsByAccount().empty(); }));
    // The row becomes read in all three cases: a failed server update does not undo the local
    // change.
    QVERIFY(!m.threads()[0].unread);
    // A missing message and an empty one look the same here, so the "server updated" row accepts
    // either.
    QCOMPARE(m.threadActionMessage().value_or(QString()), text);
    // The label list ends up present but empty, which is not the same as having no list.
    QCOMPARE(m.threadDetail()->labelIds, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  }

  // A mark-as-read belongs to the thread in focus, and the test moves the focus at two points:
  // before the delay has passed, and while the command is already out.
  Q_SLOT void autoReadOnlyForTheThreadStillFocused() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setThreads(threadsOf(json::array({summary("A", "t", true), summary("A", "u", true), summary("A", "r")})));
    rig.reply("mail.getThread", threadReply("t", messages(1, 1)));
    finish(m.loadThreadDetail("A", "t"));
    // Half of t's 600 ms pass before the focus moves to r. The 1000 ms that follow would bring the
    // total well past t's due time, so a count of zero shows that its timer ended with its focus.
    rig.clock.advance(300ms);
    rig.reply("mail.getThread", threadReply("r", messages(1, 1)));
    finish(m.loadThreadDetail("A", "r"));  // read already: nothing scheduled
    rig.clock.advance(1000ms);
    settle();
    QCOMPARE(rig.count("mail.markRead"), std::size_t(0));

    // The focus moves while the mark-as-read is out: the row stays unread.
    rig.reply("mail.getThread", threadReply("u", messages(1, 1)));
    finish(m.loadThreadDetail("A", "u"));
    // The command for u is sent but its reply is held, so the focus can move between the two.
    auto marked = rig.transport->makeGate();
    rig.reply("mail.markRead", mutation(true, 0), marked);
    rig.clock.advance(600ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.markRead") == 1; }));
    // The clock does not move again after this, so returning to the unread t cannot bring a second
    // mark-as-read due and blur the counts.
    rig.reply("mail.getThread", threadReply("t", messages(1, 1)));
    finish(m.loadThreadDetail("A", "t"));
    marked->open();
    settle();
    // Row 1 is u. The server accepted the change, but the reply came too late to alter the row or
    // to ask for new folder stats.
    QVERIFY(m.threads()[1].unread);
    QCOMPARE(rig.count("mail.listFolderStats"), std::size_t(0));
  }

  // --- Notification navigation --------------------------------------------------------------

  Q_SLOT void notificationNavigation() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setSelectedAccountID(QString("A"));
    // Kept to tell the two outcomes apart: a refused navigation leaves this id as it is, an
    // accepted one replaces it.
    const QUuid navigation = m.notificationNavigationID();

    // The account is not known to the model, so the call returns false before a request is sent or
    // the selection is touched.
    QVERIFY(!finish(m.openNotificationMessage("gone", "t", "m03")));
    QVERIFY(rig.transport->sent().empty());
    QCOMPARE(m.notificationNavigationID(), navigation);
    QVERIFY(!m.selectedThreadID());

    // Two older pages back: m03 is on the third page.
    rig.reply("mail.getThread", threadReply("t", messages(26, 45)));
    rig.reply("mail.getThread", threadReply("t", messages(6, 25)));
    rig.reply("mail.getThread", threadReply("t", messages(1, 5), {{"folder", "inbox"}}));
    // The load starts with the newest page and keeps asking while pages are full: 26 to 45, then 6
    // to 25, then 1 to 5 with m03 in it. That makes 20 + 20 + 5 = 45 messages, all kept in the
    // open detail.
    QVERIFY(finish(m.openNotificationMessage("A", "t", "m03")));
    QCOMPARE(rig.count("mail.getThread"), std::size_t(3));
    QCOMPARE(m.notificationMessageID(), std::optional<QString>("m03"));
    QVERIFY(m.notificationNavigationID() != navigation);
    // The selection is replaced by the opened thread alone, keyed by account and thread.
    QCOMPARE(m.selectedThreadSelectionIDs(), TextSet{mailThreadKey("A", "t")});
    QCOMPARE(messageIDs(m).size(), 45);

    // Never loaded: false without the message id.
    rig.reply("mail.getThread", threadReply("t", messages(2, 3)));
    // Two messages are a short page, so the search ends after one request. The id m03 left by the
    // navigation before is cleared as well.
    QVERIFY(!finish(m.openNotificationMessage("A", "t", "m99")));
    QVERIFY(!m.notificationMessageID());

    // The thread lives in another folder: the list reloads there and keeps
    // the thread open.
    rig.reply("mail.getThread", threadReply("t", messages(1, 2), {{"folder", "archive"}}));
    rig.reply("mail.listThreads", page(json::array({summary("A", "x")}), {{"folder", "archive"}}));
    rig.reply("mail.listFolderStats", stats("A"));
    QVERIFY(finish(m.openNotificationMessage("A", "t", "m02")));
    QCOMPARE(m.selectedFolder(), QString("archive"));
    // This is the first list request of the test, so the navigations before it, which stayed in
    // the folder, did not reload the list.
    QVERIFY(rig.params("mail.listThreads", 0)["folder"] == "archive");
    // The reloaded archive page holds only x. The thread stays open although its row is not in the
    // list.
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("t"));
    QCOMPARE(m.notificationMessageID(), std::optional<QString>("m02"));
  }

  // --- Account health ------------------------------------------------------------------------

  Q_SLOT void healthRules_data() {
    // The overrides travel as JSON text, because a test column needs a type that the Qt
    // meta-object system knows; healthRules parses them back.
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("attention");
    QTest::addColumn<bool>("canRetry");
    QTest::addColumn<QString>("summary");
    auto row = [](const char* name, json overrides, bool transient, bool attention, bool retry, QString text) {
      QTest::newRow(name) << QByteArray::fromStdString(overrides.dump()) << transient << attention << retry << text;
    };
    // A paused account outranks its error: the same "auth:" text with sync on is the row below
    // that needs attention.
    row("sync off", {{"profile", {{"syncEnabled", false}}}, {"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: x"}}}},
        false, false, false, "Mail sync paused");
    // The category at the start of the error is matched without regard to case. A transient error
    // offers a retry but does not ask for attention.
    row("network in capitals", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "NETWORK: x"}}}}, true, false,
        true, "Connection interrupted. Pimo will reconnect automatically.");
    row("rate limited in capitals", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "RATE LIMITED"}}}}, true,
        false, true, "Waiting for the mail server. Recovery is automatic.");
    row("storage", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "db: locked"}}}}, true, false, true,
        "Local mail storage is temporarily unavailable. Pimo will retry automatically.");
    // The credential code inside the text wins over the "network:" category in front of it, so the
    // summary speaks of credential access and not of the connection.
    row("credential store", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "network: CREDENTIAL_STORE_UNAVAILABLE"}}}},
        true, false, true, "Waiting for secure credential access. Recovery is automatic.");
    // Waiting does not cure a refused sign-in, so this error asks for attention and offers no
    // retry.
    row("auth never transient", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: expired"}}}}, false,
        true, false, "Mail is not fully up to date");
    // The last sync may be ok and folders still need recovery. This case asks for attention and
    // can be retried at once, unlike the auth error above.
    row("folder recovery", {{"mailboxSyncFailureCount", 2}, {"state", {{"lastSyncStatus", "ok"}}}}, false, true, true,
        "Mail is not fully up to date");
    // Pending work is expected to finish by itself, so these counters change neither the attention
    // flag nor the summary.
    row("pending counters only", {{"pendingModifyCount", 3}, {"pendingReceiveFailureCount", 2}}, false, false, false,
        "No completed sync yet");
    row("failed change", {{"failedModifyCount", 1}}, false, true, false, "Some mail actions or drafts are not synced");
    // Draft codes are compared with their exact case, unlike the sync error text: the same code in
    // lower case, in the next row, is no longer known as transient and asks for attention.
    row("transient draft code", {{"draftSyncError", "GMAIL_DRAFT_RATE_LIMITED"}}, false, false, false,
        "Draft sync will retry automatically. Local drafts are saved.");
    row("draft code in lower case", {{"draftSyncError", "gmail_draft_rate_limited"}}, false, true, false,
        "Some mail actions or drafts are not synced");
    // The summary compares the status with its exact case, so "OK" does not count as ok here even
    // with both times set. hasCompletedSync, tested further down, does accept the capitals.
    row("ok in capitals", {{"state", {{"lastSyncStatus", "OK"}, {"lastSyncStartedMs", 10}, {"lastSyncCompletedMs", 20}}}},
        false, false, false, "No completed sync yet");
    // A rebuild counts as a sync in progress.
    row("running", {{"state", {{"lastSyncStatus", "rebuilding"}}}}, false, false, false, "Synchronizing mail…");
    row("cancelled", {{"state", {{"lastSyncStatus", "cancelled"}}}}, false, false, false,
        "Sync interrupted. It will continue automatically.");
    // The sync is known to have succeeded but not when, so the text says that instead of showing a
    // date made from zero.
    row("ok without time", {{"state", {{"lastSyncStatus", "ok"}}}}, false, false, false, "Sync completion time unavailable");
  }
  Q_SLOT void healthRules() {
    QFETCH(QByteArray, overrides);
    QFETCH(bool, transient);
    QFETCH(bool, attention);
    QFETCH(bool, canRetry);
    QFETCH(QString, summary);
    // The overrides are laid over a full default row, so a data row names only the fields that
    // matter to it.
    const auto health = decoded<pimo::wire::AccountHealth>(healthRow("A", json::parse(overrides.toStdString())));
    QCOMPARE(hasTransientError(health), transient);
    QCOMPARE(needsAttention(health), attention);
    MailAccountActivity activity{decoded<pimo::wire::MailAccount>(account("A")), health};
    QCOMPARE(activity.canRetrySync(), canRetry);
    QCOMPARE(activity.syncStatusSummary(), summary);
  }

  Q_SLOT void healthTextsWithTimes() {
    // The time is passed in, so the result does not depend on the machine's clock. The fifth of
    // January also keeps the year at 2026 in every time zone, which the check for "2026" below
    // relies on.
    const auto now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    auto activityWith = [](json overrides) {
      return MailAccountActivity{decoded<pimo::wire::MailAccount>(account("A")),
                                 decoded<pimo::wire::AccountHealth>(healthRow("A", std::move(overrides)))};
    };
    const json transient = {{"lastSyncStatus", "error"}, {"lastSyncError", "network: reset"}};
    json past = transient, later = transient;
    // One second before now means the attempt is already due; one hour after gives the text with
    // the next time. Only the fixed start of that text is compared, as the rest depends on how the
    // time is formatted.
    past["nextRetryAtMs"] = now.toMSecsSinceEpoch() - 1000;
    later["nextRetryAtMs"] = now.toMSecsSinceEpoch() + 3600000;
    QCOMPARE(activityWith({{"state", past}}).reconnectStatusText(now), std::optional<QString>("Reconnecting this account…"));
    QVERIFY(activityWith({{"state", later}}).reconnectStatusText(now)->startsWith("Next automatic attempt: "));
    // The retry time of 1 ms is long past, but an auth error is not transient, so no reconnect
    // text is given.
    QVERIFY(!activityWith({{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: x"}, {"nextRetryAtMs", 1}}}})
                 .reconnectStatusText(now));
    // No health row at all is different from a row with nothing in it: the summary then says that
    // the status is unavailable.
    const MailAccountActivity unknown{decoded<pimo::wire::MailAccount>(account("A")), std::nullopt};
    QVERIFY(!unknown.reconnectStatusText(now));
    QCOMPARE(unknown.syncStatusSummary(), QString("Account status unavailable"));
    const auto done = activityWith({{"state", {{"lastSyncStatus", "ok"}, {"lastSyncCompletedMs", now.toMSecsSinceEpoch()}}}});
    QVERIFY(done.syncStatusSummary().startsWith("Last successful sync: "));
    QVERIFY(done.syncStatusSummary().contains("2026"));

    pimo::wire::AccountSyncState state;
    state.lastSyncStatus = "OK";
    state.lastSyncStartedMs = 100;
    state.lastSyncCompletedMs = 200;
    // The second argument is the earliest start that counts, and it is inclusive: a sync started
    // at 100 satisfies 100 but not 101. That keeps an older sync from passing as proof of recovery
    // from a later failure.
    QVERIFY(hasCompletedSync(state, 100));
    QVERIFY(!hasCompletedSync(state, 101));
    // A completion before the start (99 against 100) belongs to an earlier run, so the current one
    // is not complete whatever limit is given.
    state.lastSyncCompletedMs = 99;
    QVERIFY(!hasCompletedSync(state, 0));

    auto errorText = [](const char* error, json names) {
      json overrides = {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", error}}}};
      // update() replaces whole top-level fields. The names passed in do not touch "state", so the
      // error text stays in place.
      overrides.update(names);
      return syncErrorText(decoded<pimo::wire::AccountHealth>(healthRow("A", overrides)));
    };
    // The display name is trimmed and preferred over the identity. Without a display name the
    // identity is used, and a blank identity falls back to "Mail account".
    QCOMPARE(errorText("Rate Limited: slow", {{"displayName", " Work "}}),
             QString("Work: The mail server is temporarily limiting requests."));
    QCOMPARE(errorText("parse: x", json::object()), QString("A@pimo.test: One or more messages could not be processed safely."));
    // The policy code within the auth error selects its own sentence in place of the general
    // request to sign in again.
    QCOMPARE(errorText("auth: GMAIL_DOMAIN_POLICY_DENIED", {{"identity", " "}}),
             QString("Mail account: Your Google Workspace administrator blocks Gmail access for Pimo."));
    // The category has to end as a word: "rate limited" alone or before a colon matches, but "rate
    // limitedness" does not and gets the general sentence.
    QCOMPARE(errorText("rate limitedness", json::object()),
             QString("A@pimo.test: The mail server could not complete synchronization."));
  }

  // Runs one model through a series of refreshes, so the later steps depend on the rows the
  // earlier ones stored. The rig built with true can send the account commands; the plain one at
  // the end sends nothing and its health stays unknown.
  Q_SLOT void healthRefresh() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));

    // An account missing from the reply: unavailable, the rest stored.
    rig.reply("account.health", healthReply(json::array({healthRow("A", {{"state", {{"lastSyncStatus", "running"}}}})})));
    // The reply says that A is running and does not mention B. A is therefore added to the active
    // set and B stays in it, since no row says that its sync has ended.
    m.setActiveSyncAccountIDs({"B"});
    finish(m.refreshAccountHealth());
    // With no account selected the request carries no accountId and asks for all of them.
    QCOMPARE_JSON(rig.params("account.health", 0), json::object());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unavailable);
    QCOMPARE(m.accountHealthByID().size(), std::size_t(1));
    QCOMPARE(m.activeSyncAccountIDs(), (TextSet{"A", "B"}));
    QVERIFY(m.accountActivities()[0].health == std::nullopt);  // not loaded: no health shown
    QVERIFY(m.isSyncingMailboxInScope());

    // Before the health is loaded every stored row counts for the summary.
    auto folders = healthRow("A", {{"mailboxSyncFailureCount", 1}, {"state", {{"lastSyncStatus", "ok"}}}});
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>());  // A's row needs no attention, but counts nothing
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(folders)}});
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("1 mailbox folder(s) need synchronization recovery."));

    // All accounts: both rows, the running set follows them, recovered
    // failures clear the status line.
    m.setMailSyncFailedAccountIDs({"A"});
    m.setMailSyncFailureStartedMs({{"A", 1000}});
    m.setMailSyncStatusIsError(true);
    m.setMailSyncStatusMessage(QString("A failed"));
    rig.reply("account.health",
              healthReply(json::array(
                  {healthRow("A", {{"mailboxSyncFailureCount", 2},
                                   {"state", {{"lastSyncStatus", "ok"}, {"lastSyncStartedMs", 2000}, {"lastSyncCompletedMs", 3000}}}}),
                   healthRow("B", {{"mailboxSyncFailureCount", -4}, {"pendingReceiveFailureCount", 1},
                                   {"blockedReceiveFailureCount", 2}, {"state", {{"lastSyncStatus", "ok"}}}})})));
    finish(m.refreshAccountHealth());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::loaded);
    QCOMPARE(m.activeSyncAccountIDs(), TextSet{});
    QVERIFY(m.mailSyncFailedAccountIDs().isEmpty());
    QVERIFY(!m.mailSyncStatusMessage() && !m.mailSyncStatusIsError());
    QVERIFY(m.mailSyncFailureStartedMs().empty());
    // The negative folder count of B is taken as zero: the sum is 2, not 2 - 4 = -2.
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("2 mailbox folder(s) need synchronization recovery."));
    QCOMPARE(m.pendingReceiveFailuresInScope(), 1);
    QCOMPARE(m.blockedReceiveFailuresInScope(), 2);

    // One account: its row is replaced, the other kept.
    m.setSelectedAccountID(QString("B"));
    rig.reply("account.health", healthReply(json::array({healthRow("B", {{"blockedReceiveFailureCount", 3}})})));
    finish(m.refreshAccountHealth());
    // Index 2 is the third health request, the first made with an account selected.
    QCOMPARE_JSON(rig.params("account.health", 2), json::parse(R"({"accountId":"B"})"));
    QCOMPARE(m.accountHealthByID().at("B").blockedReceiveFailureCount, 3);
    QCOMPARE(m.accountHealthByID().at("A").mailboxSyncFailureCount, 2);
    // The summary covers only the selected B, so A's two folders are left out of it although their
    // row is still stored.
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("3 message(s) are waiting for safe recovery."));
    m.setSelectedAccountID(std::nullopt);
    auto errorRow = healthRow("A", {{"state", {{"lastSyncStatus", "error"}, {"lastSyncError", "auth: expired"}}}});
    // The rows are set as a whole map, so a copy is changed and written back to keep B's row.
    auto health = m.accountHealthByID();
    health["A"] = decoded<pimo::wire::AccountHealth>(errorRow);
    m.setAccountHealthByID(health);
    // With both accounts in scope again, A's sign-in error comes before the three messages waiting
    // for B.
    QCOMPARE(m.syncHealthSummary(), std::optional<QString>("A@pimo.test: Sign in again to resume mail syncing."));

    // An all-accounts reply arriving after one account was selected is dropped.
    auto gate = rig.transport->makeGate();
    // The held reply has no rows. If it were applied, the stored ones would be lost or the state
    // would change, so both are checked below.
    rig.reply("account.health", healthReply(json::array()), gate);
    auto refresh = m.refreshAccountHealth();
    m.setSelectedAccountID(QString("A"));
    gate->open();
    finish(std::move(refresh));
    // A dropped reply does not settle the state either: it stays at loading until another refresh
    // ends.
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::loading);
    QCOMPARE(m.accountHealthByID().size(), std::size_t(2));

    // A failed request: unavailable, rows kept.
    rig.fail("account.health", "down");
    finish(m.refreshAccountHealth());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unavailable);
    QCOMPARE(m.accountHealthByID().size(), std::size_t(2));

    // No account at all: any reply is loaded.
    Rig empty(true);
    // With no accounts there is no row that could be missing, so even an empty reply counts as
    // complete.
    empty.reply("account.health", healthReply(json::array()));
    finish(empty.model->refreshAccountHealth());
    QCOMPARE(empty.model->receiveHealthState(), MailboxReceiveHealthState::loaded);
    QVERIFY(!empty.model->syncHealthSummary());
    QVERIFY(!finish(empty.model->retryReceiveFailures()));

    Rig none;
    finish(none.model->refreshAccountHealth());
    QCOMPARE(none.model->receiveHealthState(), MailboxReceiveHealthState::unknown);
    QVERIFY(none.transport->sent().empty());
  }

  // An account has recovered only when its health shows a completed sync that started no earlier
  // than the failed one.
  Q_SLOT void stillFailingSync() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(healthRow(
                                     "A", {{"state", {{"lastSyncStatus", "ok"}, {"lastSyncStartedMs", 500},
                                                      {"lastSyncCompletedMs", 600}}}}))}});
    QVERIFY(m.isStillFailingSync("A"));  // no start time: not recovered
    // The limit is inclusive: the stored sync started at 500, so a failure from 500 is over while
    // one from 501 is not.
    QVERIFY(!m.isStillFailingSync("A", {{"A", 500}}));
    QVERIFY(m.isStillFailingSync("A", {{"A", 501}}));
    // B has no health row, so there is nothing to prove a recovery, even with a start time of 0.
    QVERIFY(m.isStillFailingSync("B", {{"B", 0}}));
    // When no map is passed, the start times kept in the model are used; 400 is before 500, so A
    // has recovered.
    m.setMailSyncFailureStartedMs({{"A", 400}});
    QVERIFY(!m.isStillFailingSync("A"));
  }

  // The retry runs in steps: reset the failures of each affected account, sync the accounts where
  // that worked, then load the list, stats and health again. The scripted replies follow that
  // order.
  Q_SLOT void receiveFailureRetry() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B"), account("C")}));
    m.setReceiveHealthState(MailboxReceiveHealthState::loaded);
    // A has a pending failure and B a blocked one; both kinds make an account part of the retry. C
    // has neither and is not asked.
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(healthRow("A", {{"pendingReceiveFailureCount", 1}}))},
                            {"B", decoded<pimo::wire::AccountHealth>(healthRow("B", {{"blockedReceiveFailureCount", 1}}))},
                            {"C", decoded<pimo::wire::AccountHealth>(healthRow("C"))}});
    // The first reply goes to A, so its reset fails while B's succeeds. One failing account does
    // not stop the next.
    rig.fail("mail.retryReceiveFailures", "locked");
    rig.reply("mail.retryReceiveFailures", {{"accountId", "B"}, {"resetCount", 1}, {"pendingCount", 0}, {"blockedCount", 0}});
    rig.reply("mail.refresh", {{"reports", json::array({{{"accountId", "B"}, {"ok", true}}})}});
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "C"}) rig.reply("mail.listFolderStats", stats(id));
    rig.reply("account.health", healthReply(json::array({healthRow("A"), healthRow("B"), healthRow("C")})));
    QVERIFY(!finish(m.retryReceiveFailures()));
    // The one account is A. The health read at the end shows no failures for it, but its failed
    // reset still counts against this run.
    QCOMPARE(m.receiveFailureActionMessage(), std::optional<QString>("1 account(s) still need message recovery."));
    QVERIFY(!m.isRetryingReceiveFailures());
    QVERIFY(rig.params("mail.retryReceiveFailures", 0)["accountId"] == "A");
    // Only B is synced, since A was never reset. It is a full sync of an existing account: neither
    // a bootstrap nor the inbox alone.
    QCOMPARE_JSON(rig.params("mail.refresh", 0), json::parse(R"({"accountId":"B","bootstrap":false,"inboxOnly":false})"));

    // Now nothing is left to retry: false, nothing sent.
    const std::size_t sent = rig.transport->sent().size();
    // The health read by the run above shows no failures for A, B or C, so there is no account to
    // ask. False here means that nothing was recovered, not that an error occurred.
    QVERIFY(!finish(m.retryReceiveFailures()));
    QCOMPARE(rig.transport->sent().size(), sent);

    // Every account recovered.
    m.setAccountHealthByID({{"A", decoded<pimo::wire::AccountHealth>(healthRow("A", {{"pendingReceiveFailureCount", 1}}))}});
    rig.reply("mail.retryReceiveFailures", {{"accountId", "A"}, {"resetCount", 1}, {"pendingCount", 0}, {"blockedCount", 0}});
    rig.reply("mail.refresh", {{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}});
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "C"}) rig.reply("mail.listFolderStats", stats(id));
    rig.reply("account.health", healthReply(json::array({healthRow("A"), healthRow("B"), healthRow("C")})));
    QVERIFY(finish(m.retryReceiveFailures()));
    QCOMPARE(m.receiveFailureActionMessage(), std::optional<QString>("Missing messages recovered."));
  }

  // Checks when a first sync counts as failed and with what text. The function under test reports
  // by throwing, and textOf turns a return without an exception into "none".
  Q_SLOT void initialSyncFailures() {
    auto textOf = [](json reply) -> QString {
      try {
        initialSyncFailureError(decoded<pimo::wire::MailRefreshResponse>(reply));
      } catch (const AccountRepositoryError& e) {
        return e.description();
      }
      return "none";
    };
    QCOMPARE(textOf({{"reports", json::array({{{"accountId", "A"}, {"ok", true}}})}}), QString("none"));
    // When debugErrors is present it is used in place of the reports, so an empty list gives no
    // error even beside a failed report.
    QCOMPARE(textOf({{"reports", json::array({{{"accountId", "A"}, {"ok", false}}})}, {"debugErrors", json::array()}}),
             QString("none"));
    QCOMPARE(textOf({{"reports", json::array()}, {"debugErrors", {"a", "b"}}}), QString("a\nb"));
    // Without debugErrors, each failed report adds a line: its own error text, or a sentence
    // naming the account when it has none.
    QCOMPARE(textOf({{"reports", json::array({{{"accountId", "A"}, {"ok", false}},
                                              {{"accountId", "B"}, {"ok", false}, {"error", "boom"}}})}}),
             QString("Initial mailbox sync failed for A.\nboom"));
    QCOMPARE(AccountRepositoryError::unavailable().description(),
             QString("Account management is unavailable for this repository."));
    QCOMPARE(AccountRepositoryError::invalidAuthorizationURL("x:y").description(),
             QString("The mail provider returned an invalid authorization URL: x:y"));
    // The provider id is trimmed and compared without regard to case, so stray spaces, a newline
    // or capitals do not change the answer.
    QVERIFY(isUnsupportedProviderID(" Exchange"));
    QVERIFY(!isUnsupportedProviderID(" ICloud\n"));
  }

  Q_SLOT void reconcileMutations() {
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    auto unknown = m.reconcileMutations("B");
    // Waits without taking the result, because the error is kept in the future and thrown by
    // takeResult(), which has to happen inside the checking macro.
    QVERIFY(waitUntil([&] { return unknown.isFinished(); }));
    QVERIFY_THROWS_EXCEPTION(AccountRepositoryError, unknown.takeResult());
    const json counts = {{"accountId", "A"}, {"refreshed", true}, {"confirmed", 2}, {"retryable", 0},
                         {"pendingCount", 1}, {"conflictedCount", 0}, {"failedCount", 0}};
    rig.reply("mail.reconcileMutations", counts);
    rig.reply("account.health", healthReply(json::array({healthRow("A")})));
    const auto reply = finish(m.reconcileMutations("A"));
    QCOMPARE(reply.confirmed, 2);
    // A successful reconcile reads the account health again, so the counters shown are not those
    // from before it.
    QCOMPARE(rig.count("account.health"), std::size_t(1));
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::loaded);

    Rig bare;
    bare.model->setAccounts(accountsOf({account("A")}));
    // The account is known this time, so the error comes from the plain rig, which has no support
    // for the account commands.
    auto without = bare.model->reconcileMutations("A");
    QVERIFY(waitUntil([&] { return without.isFinished(); }));
    QVERIFY_THROWS_EXCEPTION(AccountRepositoryError, without.takeResult());
  }

  // --- Older mail ----------------------------------------------------------------------------

  Q_SLOT void listingCursor_data() {
    // The cursor for the local list comes from the next cursor if it has one, else from the resume
    // cursor, else it is "0", the start. A provider prefix is cut off first.
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("resume");
    QTest::addColumn<QString>("cursor");
    // "-" stands for none.
    QTest::newRow("gmail prefix alone") << "__gmail__:" << "-" << "0";
    QTest::newRow("remote before resume") << "__remote__:c7" << "r1" << "c7";
    QTest::newRow("resume with gmail prefix") << "-" << "__gmail__:c3" << "c3";
    QTest::newRow("plain next") << "c1" << "__remote__:c2" << "c1";
    // An empty cursor counts as none, so the resume cursor c2 is used.
    QTest::newRow("empty next") << "" << "c2" << "c2";
    QTest::newRow("nothing") << "-" << "-" << "0";
    // The prefix is matched with its exact case; written differently it is treated as part of the
    // cursor and passed on whole.
    QTest::newRow("prefix case matters") << "__Remote__:c1" << "-" << "__Remote__:c1";
  }
  Q_SLOT void listingCursor() {
    QFETCH(QString, next);
    QFETCH(QString, resume);
    QFETCH(QString, cursor);
    // A marker for none is needed because an empty text is a case of its own here, tested by the
    // "empty next" row.
    auto value = [](const QString& text) { return text == "-" ? std::nullopt : std::optional<QString>(text); };
    QCOMPARE(localThreadCursor(value(next), value(resume)), cursor);
  }

  Q_SLOT void labelsAndTheLocalReadMark() {
    // Labels are matched without regard to case, and empty entries between commas are dropped when
    // the list is written back.
    QCOMPARE(editedLabelList("INBOX,unread,,STARRED", "UNREAD", false), QString("INBOX,STARRED"));
    QCOMPARE(editedLabelList("INBOX", "UNREAD", true), QString("INBOX,UNREAD"));
    // Adding a label that is there in another spelling replaces it, so the list never holds the
    // same label twice.
    QCOMPARE(editedLabelList("UnRead", "UNREAD", true), QString("UNREAD"));
    QCOMPARE(editedLabelList("", "STARRED", true), QString("STARRED"));

    Rig rig;
    auto& m = *rig.model;
    m.setThreads(threadsOf(json::array({summary("A", "t", true), summary("A", "u", true)})));
    m.applyLocalReadChange(false);  // nothing selected
    QVERIFY(m.threads()[0].unread);
    json list = json::array({message("m1", 1), message("m2", 2)});
    // A message keeps its labels as one comma-separated text while the thread has a real list, so
    // the read change has to edit two forms of the same thing.
    list[0]["labelIds"] = "INBOX,unread";
    list[0]["unread"] = true;
    rig.reply("mail.getThread", threadReply("t", list, {{"labelIds", {"INBOX", "Unread"}}}));
    finish(m.loadThreadDetail("A", "t"));
    // Stops the automatic mark-as-read scheduled by opening the unread t, so the changes checked
    // below come from the local call alone.
    m.autoReadTask().cancel();
    m.applyLocalReadChange(false);
    QVERIFY(!m.threads()[0].unread && m.threads()[1].unread);
    QCOMPARE(m.threadDetail()->messages[0].labelIds, std::string("INBOX"));
    QVERIFY(!m.threadDetail()->messages[0].unread);
    QCOMPARE(m.threadDetail()->labelIds, std::optional<std::vector<std::string>>(std::vector<std::string>{"INBOX"}));
  }

  Q_SLOT void loadingMoreLocally() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setSelectedAccountID(QString("A"));
    m.setSelectedFolder("starred");
    m.setThreads(threadsOf(json::array({summary("A", "t1"), summary("A", "t2")})));
    m.setNextThreadCursor(QString("c1"));
    m.setHasMoreThreads(true);

    // Rows that are not the last, or an empty list, start nothing.
    finish(m.loadMoreThreads(m.threads()[0]));
    Rig empty;
    empty.model->setHasMoreThreads(true);
    finish(empty.model->loadMoreThreads(threadsOf(json::array({summary("A", "t1")}))[0]));
    QVERIFY(rig.transport->sent().empty() && empty.transport->sent().empty());

    // The last row pages through the store; a repeated thread is appended
    // once and keeps its place.
    rig.reply("mail.listThreads",
              page(json::array({summary("A", "t2"), summary("A", "t3"), summary("A", "t3"), summary("A", "t4")}),
                   {{"nextCursor", "c2"}, {"hasMore", true}}));
    rig.reply("mail.listFolderStats", stats("A"));
    // t2 is the last row. The page repeats t2 from the list and t3 within itself, and each is kept
    // once, in its first place.
    finish(m.loadMoreThreads(m.threads()[1]));
    // The starred view is the inbox with a filter, so the folder sent is inbox and the view goes
    // into the filter.
    QCOMPARE_JSON(rig.params("mail.listThreads", 0),
             json::parse(R"({"accountId":"A","folder":"inbox","limit":20,"cursor":"c1","filter":"starred"})"));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2", "t3", "t4"}));
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("c2"));
    // The reply gives no resume cursor, so the next cursor is used for it. The later page that
    // does name one, r3, keeps its own.
    QCOMPARE(m.threadResumeCursor(), std::optional<QString>("c2"));
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads());
    QCOMPARE(rig.count("mail.listFolderStats"), std::size_t(1));
    // The selection finds appended threads by key, in list order.
    auto selectedIDs = [&](QSet<QString> keys) {
      m.setSelectedThreadSelectionIDs(keys);
      QStringList ids;
      for (const auto& selection : m.selectedThreadSelections()) ids.push_back(selection.threadID);
      return ids;
    };
    // The keys come from an unordered set, so the order t1, t4 has to come from the list. t9 has
    // no row and is left out.
    QCOMPARE(selectedIDs({mailThreadKey("A", "t4"), mailThreadKey("A", "t1"), mailThreadKey("A", "t9")}),
             (QStringList{"t1", "t4"}));

    // A list written by someone else is indexed afresh.
    m.setThreads(threadsOf(json::array({summary("A", "t9")})));
    // t1 was in the earlier list only. An index left over from that list would still find it, or
    // point at the wrong row.
    QCOMPARE(selectedIDs({mailThreadKey("A", "t1"), mailThreadKey("A", "t9")}), QStringList{"t9"});
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    // The thread can be selected without having a row, and then has no summary. The page loaded
    // next brings the row, and the summary with it.
    QVERIFY(!m.selectedThreadSummary());
    rig.reply("mail.listThreads", page(json::array({summary("A", "t9"), summary("A", "t1")}),
                                       {{"nextCursor", "__remote__:c3"}, {"resumeCursor", "r3"}}));
    rig.reply("mail.listFolderStats", stats("A"));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE(threadIDs(m), (QStringList{"t9", "t1"}));
    QCOMPARE(m.selectedThreadSummary()->threadId, std::string("t1"));
    QCOMPARE(selectedIDs({mailThreadKey("A", "t1"), mailThreadKey("A", "t9")}), (QStringList{"t9", "t1"}));
    QCOMPARE(m.threadResumeCursor(), std::optional<QString>("r3"));
    QVERIFY(!m.hasMoreThreads());  // one account shown, no "hasMore"

    // Scrolling never fetches from the provider.
    m.setHasMoreThreads(true);
    const std::size_t sent = rig.transport->sent().size();
    // The next cursor is now a __remote__ one. A row passed by scrolling does not act on it; only
    // the explicit load, called with no row, goes to the provider.
    finish(m.loadMoreThreads(m.threads().back()));
    QCOMPARE(rig.transport->sent().size(), sent);

    // A list failure keeps cursors and rows and offers the load again.
    m.setNextThreadCursor(QString("c4"));
    m.setHasMoreThreads(true);
    rig.reply("mail.listThreads", page(json::array(), {{"debugError", "disk"}}));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE(m.loadMoreErrorMessage(), std::optional<QString>("The local mail cache could not be read: disk"));
    // Keeping c4 lets the next attempt ask for the same page. Moving the cursor on after a failure
    // would skip it.
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("c4"));
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads());
    QCOMPARE(threadIDs(m).size(), 2);

    // Busy, searching or nothing more: nothing starts.
    m.setSearchText("invoice");
    finish(m.loadMoreThreads(std::nullopt));
    m.setSearchText("");
    m.setHasMoreThreads(false);
    finish(m.loadMoreThreads(std::nullopt));
    // Two pages and the failed one; the calls made while searching and with nothing more to load
    // added none.
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(3));
  }

  Q_SLOT void loadingMoreFromProviders() {
    Rig rig;
    auto& m = *rig.model;
    // X uses a provider that is not supported, so it gets no loadMore request and no entry in the
    // map, though its folder stats are still asked for.
    m.setAccounts(accountsOf({account("A"), account("B"), account("X", "exchange")}));
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    m.setHasMoreThreads(true);
    m.setNextThreadCursor(QString("__remote__:c7"));
    m.setThreadResumeCursor(QString("r1"));

    // Both accounts fetch; one may retry, the other is done; the list uses
    // the local part of the next cursor.
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"ok", false}, {"hasMore", false}, {"retryable", true}, {"error", "busy"}});
    // B fails without being marked retryable, so it counts as finished. A fails as well but may be
    // retried, which keeps it eligible.
    rig.reply("mail.loadMore", {{"accountId", "B"}, {"ok", false}, {"hasMore", false}});
    rig.reply("mail.listThreads", page(json::array({summary("B", "t2")}), {{"hasMore", false}}));
    for (const char* id : {"A", "B", "X"}) rig.reply("mail.listFolderStats", stats(id));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE_JSON(rig.params("mail.loadMore", 0), json::parse(R"({"accountId":"A","folder":"inbox"})"));
    QVERIFY(rig.params("mail.loadMore", 1)["accountId"] == "B");
    QVERIFY(rig.params("mail.listThreads", 0)["cursor"] == "c7");
    // Entries are kept per account and folder, so being done with the inbox says nothing about
    // another folder.
    const QString keyA = mailThreadKey("A", "inbox"), keyB = mailThreadKey("B", "inbox");
    QCOMPARE(m.remoteHasMoreByAccount(), (RemoteHasMoreMap{{keyA, true}, {keyB, false}}));
    QCOMPARE(m.loadMoreErrorMessage(), std::optional<QString>("busy"));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2"}));
    QVERIFY(m.hasMoreThreads());  // A may still have older mail
    // The page named no next cursor, so there is none now; the resume cursor r1 is still there and
    // is used by the next load.
    QVERIFY(!m.nextThreadCursor());

    // A reports no more: every entry false, the explicit load fetches
    // nothing and lists at once.
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"ok", true}, {"hasMore", false}});
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "X"}) rig.reply("mail.listFolderStats", stats(id));
    finish(m.loadMoreThreads(std::nullopt));
    // Three in all: A and B in the first round and only A in this one, as B's entry was already
    // false.
    QCOMPARE(rig.count("mail.loadMore"), std::size_t(3));
    QVERIFY(rig.params("mail.listThreads", 1)["cursor"] == "r1");
    QVERIFY(!m.hasMoreThreads());
    // Offers the load again by hand. With both entries false, the count of loadMore stays at 3 and
    // only the list is asked.
    m.setHasMoreThreads(true);
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "X"}) rig.reply("mail.listFolderStats", stats(id));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE(rig.count("mail.loadMore"), std::size_t(3));
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(3));

    // The history retry marks the non-Gmail accounts again; a failed call
    // keeps an account eligible; the list failure's text wins.
    rig.fail("mail.retryHistory", "A down");
    rig.fail("mail.retryHistory", "B down");
    rig.fail("mail.listThreads", "list down");
    finish(m.retryHistoryImport());
    QCOMPARE_JSON(rig.params("mail.retryHistory", 0), json::parse(R"({"accountId":"A","folder":"inbox"})"));
    QCOMPARE(rig.count("mail.retryHistory"), std::size_t(2));  // X is not a supported provider
    QVERIFY(rig.params("mail.listThreads", 3)["cursor"] == "r1");
    // B was finished before. The retry opens both accounts again, and the failed calls do not
    // close them.
    QCOMPARE(m.remoteHasMoreByAccount(), (RemoteHasMoreMap{{keyA, true}, {keyB, true}}));
    // Both provider calls failed too, with their own texts, but the failure of the list is the one
    // shown.
    QCOMPARE(m.loadMoreErrorMessage(), std::optional<QString>("list down"));
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads());

    // Only Gmail accounts in scope: the history retry does nothing.
    Rig gmail;
    gmail.model->setAccounts(accountsOf({account("G", "gmail")}));
    finish(gmail.model->retryHistoryImport());
    QVERIFY(gmail.transport->sent().empty());
    // An account the model does not know counts as non-Gmail, so code that relies on this has to
    // check first that the account exists.
    QVERIFY(gmail.model->isNonGmailAccount("unknown"));
    QVERIFY(!gmail.model->isNonGmailAccount("G"));
  }

  // A page that arrives after the folder changed is dropped whole.
  Q_SLOT void aStalePageIsDropped() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    m.setHasMoreThreads(true);
    m.setNextThreadCursor(QString("c1"));
    auto gate = rig.transport->makeGate();
    rig.reply("mail.listThreads", page(json::array({summary("A", "old")}), {{"nextCursor", "c9"}}), gate);
    auto loading = m.loadMoreThreads(std::nullopt);
    QVERIFY(m.isLoadingMoreThreads());
    // Plays the part of a folder change while the page is out: the new folder has its own rows and
    // cursor, which the late page with c9 must not overwrite.
    m.setSelectedFolder("archive");
    m.setThreads(threadsOf(json::array({summary("A", "a1")})));
    m.setNextThreadCursor(QString("a-cursor"));
    gate->open();
    finish(std::move(loading));
    QCOMPARE(threadIDs(m), QStringList{"a1"});
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("a-cursor"));
    // hasMoreThreads keeps the value set before the load; the dropped page clears only the loading
    // flag and leaves no error.
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads() && !m.loadMoreErrorMessage());
    QCOMPARE(rig.count("mail.listFolderStats"), std::size_t(0));

    // The provider fetch's entry stays under the folder it was made for,
    // even when a reload came in between.
    m.setNextThreadCursor(std::nullopt);
    auto fetched = rig.transport->makeGate();
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"ok", true}, {"hasMore", false}}, fetched);
    rig.reply("mail.listThreads", page(json::array({summary("A", "late")})));
    auto provider = m.loadMoreThreads(std::nullopt);
    // A new request id is what a reload leaves behind: the folder is the same, but results for the
    // old id are out of date.
    m.setMailboxRequestID(QUuid::createUuid());
    fetched->open();
    finish(std::move(provider));
    // The provider's answer about the archive is still true after a reload, so it is recorded,
    // while the row "late" is not added to the list.
    QCOMPARE(m.remoteHasMoreByAccount(), (RemoteHasMoreMap{{mailThreadKey("A", "archive"), false}}));
    QCOMPARE(threadIDs(m), QStringList{"a1"});
    QVERIFY(!m.isLoadingMoreThreads());
  }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header; without it the meta-object code would be missing at link time.
PIMO_APP_TEST(MailboxDetailTest)
#include "mailbox_detail_test.moc"
