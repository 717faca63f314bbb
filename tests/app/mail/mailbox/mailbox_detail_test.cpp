// The mailbox model's open thread and older mail over a scripted transport
// (or a scripted core for the cancellable path) and a manual clock: the
// detail load and its races, older pages and bodies, and paging with the
// history import (the automatic mark-as-read, notification navigation and
// account health: mailbox_status_test.cpp).
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_detail_fixtures.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedCore;
using json = nlohmann::json;
using namespace pimo::test::mailbox;
using namespace mailboxdetailtest;

namespace mailboxdetailtest {

// The scripted core is answered with a complete reply text, so the data has to be wrapped as ok,
// data and error here, with "error" null on success.
std::string okEnvelope(const json& data) { return json{{"ok", true}, {"data", data}, {"error", nullptr}}.dump(); }

}  // namespace mailboxdetailtest

// Each slot builds its own model, so none depends on another having run. Inside a slot, though,
// the steps build on each other: scripted replies to one command are used up in the order they
// were queued, and request counts and parameter indexes run on from step to step. A step added in
// the middle shifts the absolute ones after it.
class MailboxDetailTest : public QObject {
  Q_OBJECT

  // --- The detail load ------------------------------------------------------------------

  // Through the real service over a scripted core: the detail takes the
  // registered path, so moving the focus cancels the request in the core.
  Q_SLOT void focusingAnotherThreadCancelsTheFirstLoad() {
    QTemporaryDir dir;
    auto core = std::make_shared<ScriptedCore>();
    // A cancel must leave the request held here. Otherwise there would be no late reply for "ta"
    // to deliver below, and the held count could not reach 2 once the first load is cancelled.
    core->setCancelAnswers(false);
    auto service = pimo::client::PimoCoreService::create(dir.filePath("root"), core);
    ManualClock clock;
    pimo::client::CoreAPIClient client(service);
    MailboxModel m(CoreMailRepository(client), std::nullopt, nullptr, clock);

    auto loadA = m.loadThreadDetail("A", "ta");
    // The request for "ta" has to be held before the second load starts, because held calls are
    // completed by command name and both loads use "mail.getThread". This order makes the first
    // completion below belong to "ta".
    QVERIFY(waitUntil([&] { return core->heldCount() == 1; }));
    auto loadB = m.loadThreadDetail("A", "tb");
    QVERIFY(waitUntil([&] { return core->heldCount() == 2; }));
    std::string cancelledID, firstID;
    // The first registered call is the one for "ta". Nothing waits for the cancel separately, so
    // it must already be among the calls when the second request is held.
    for (const auto& call : core->calls()) {
      if (call.entry == "invokeRegistered" && firstID.empty()) firstID = call.requestId;
      if (call.entry == "cancel") cancelledID = call.requestId;
    }
    QVERIFY(!firstID.empty());
    QCOMPARE(cancelledID, firstID);

    // A's late reply: B's load state stays.
    QVERIFY(core->completeHeld("mail.getThread", okEnvelope(threadReply("ta", messages(1, 2)))));
    finish(std::move(loadA));
    QVERIFY(!m.threadDetail());
    QVERIFY(m.isLoadingDetail());
    QVERIFY(!m.detailErrorMessage());
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("tb"));

    QVERIFY(core->completeHeld("mail.getThread", okEnvelope(threadReply("tb", messages(1, 3)))));
    finish(std::move(loadB));
    QCOMPARE(QString::fromStdString(m.threadDetail()->threadId), QString("tb"));
    QVERIFY(!m.isLoadingDetail() && !m.detailLoadTask());

    // Cancelling the caller itself ends the load without a message.
    auto loadC = m.loadThreadDetail("A", "tc");
    QVERIFY(waitUntil([&] { return core->heldCount() == 1; }));
    loadC.cancel();
    // The cancel for "tc" is told from the earlier one by its id differing from firstID. The reply
    // is released after it has been recorded, so the load ends as a cancelled one and not as a
    // plain success.
    QVERIFY(waitUntil([&] {
      for (const auto& call : core->calls())
        if (call.entry == "cancel" && call.requestId != firstID) return true;
      return false;
    }));
    QVERIFY(core->completeHeld("mail.getThread", okEnvelope(threadReply("tc", messages(1, 1)))));
    finish(std::move(loadC));
    QVERIFY(!m.isLoadingDetail());
    QVERIFY(!m.detailErrorMessage());
    // The successful reply for "tc" is not shown, and the detail of "tb" that was open before does
    // not come back either.
    QVERIFY(!m.threadDetail());
    (void)finish(service->prepareForTermination());
  }

  // Two kinds of failure reach the same message field. A reply that arrives but carries
  // "debugError" inside its thread gets the local cache wording in front, and a failed command
  // shows its own text unchanged.
  Q_SLOT void detailFailures() {
    Rig rig;
    auto& m = *rig.model;
    // The reply holds one message besides its "debugError", so the empty detail afterwards shows
    // that the error outweighs the content.
    rig.reply("mail.getThread", threadReply("t", messages(1, 1), {{"debugError", "x"}}));
    finish(m.loadThreadDetail("A", "t"));
    QCOMPARE(m.detailErrorMessage(), std::optional<QString>("The local mail cache could not be read: x"));
    QVERIFY(!m.threadDetail() && !m.isLoadingDetail());
    QCOMPARE_JSON(rig.params("mail.getThread", 0), json::parse(R"({"accountId":"A","threadId":"t","messageOffset":0})"));

    rig.fail("mail.getThread", "core gone");
    // The reload works without naming a thread because the failed load left "t" selected.
    finish(m.reloadSelectedThread());
    QCOMPARE(m.detailErrorMessage(), std::optional<QString>("core gone"));

    // A later success clears the text.
    rig.reply("mail.getThread", threadReply("t", messages(1, 2)));
    finish(m.reloadSelectedThread());
    QVERIFY(!m.detailErrorMessage());
    QCOMPARE(messageIDs(m), (QStringList{"m01", "m02"}));
    // The offset counts the messages loaded so far, which makes it the start of the next older
    // page: 2 here, 20 after a page of twenty.
    QCOMPARE(m.nextThreadMessageOffset(), 2);
    QVERIFY(!m.hasMoreThreadMessages());
  }

  // One rig serves threads "t", "u", "v" and "w" in turn. Later steps therefore note the request
  // count first and compare against it.
  Q_SLOT void olderPagesAndBodies() {
    Rig rig;
    auto& m = *rig.model;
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
    QCOMPARE(m.threadDetail(), before);
    QCOMPARE(m.nextThreadMessageOffset(), 20);
    QVERIFY(!m.hasMoreThreadMessages() && !m.isLoadingEarlierThreadMessages());
    finish(m.loadEarlierThreadMessages());  // nothing more to ask
    QCOMPARE(rig.count("mail.getThread"), std::size_t(2));

    // An older page arriving after the focus moved changes only its flag.
    rig.reply("mail.getThread", threadReply("t", messages(21, 40)));
    // Loading "t" afresh sets the flag for more messages again, which the empty page had cleared.
    // Without that, the request for the older page would return at once and the gate would hold
    // nothing.
    finish(m.loadThreadDetail("A", "t"));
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
    const auto shownU = m.threadDetail();
    older->open();
    finish(std::move(loading));
    QVERIFY(!m.isLoadingEarlierThreadMessages());
    QCOMPARE(m.threadDetail(), shownU);
    // The 2 are the messages of "u". The twenty that arrived late for "t" must not be added, or
    // the next older page of "u" would be asked from the wrong place.
    QCOMPARE(m.nextThreadMessageOffset(), 2);
    QVERIFY(!m.threadActionMessage());

    // Bodies: the newest is fetched at once with its id; two requests for
    // one older body send one command; an older body leaves the detail's
    // body as the newest message has it.
    json list = json::array({message("o1", 1, "metadataOnly"), message("o2", 2, "metadataOnly")});
    // The gate holds the body reply back so that "o2" can be seen among the loading ids. The page
    // reply is queued first and the body reply second, matching the order in which the model asks.
    auto newestBody = rig.transport->makeGate();
    rig.reply("mail.getThread", threadReply("v", list));
    rig.reply("mail.getThread", threadReply("v", json::array({message("o2", 2, "available", "newest text")})), newestBody);
    const std::size_t pagesSent = rig.count("mail.getThread");
    finish(m.loadThreadDetail("A", "v"));
    QVERIFY(m.loadingMessageBodyIDs().contains("o2"));
    // Two requests are due, the page and then the body of "o2". The load can finish before the
    // second one has been sent, so the test waits for the count before it reads the last
    // parameters.
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread") == pagesSent + 2; }));
    QCOMPARE_JSON(rig.params("mail.getThread", rig.count("mail.getThread") - 1),
             json::parse(R"({"accountId":"A","threadId":"v","messageId":"o2"})"));
    newestBody->open();
    QVERIFY(waitUntil([&] { return m.loadingMessageBodyIDs().isEmpty(); }));
    QCOMPARE(QString::fromStdString(m.threadDetail()->body), QString("newest text"));

    auto olderBody = rig.transport->makeGate();
    rig.reply("mail.getThread", threadReply("v", json::array({message("o1", 1, "available", "older text")})), olderBody);
    const std::size_t sentBefore = rig.count("mail.getThread");
    auto first = m.loadMessageBody("o1");
    auto second = m.loadMessageBody("o1");
    // The second request finishes while the first is still held at the gate, so it returns without
    // waiting for the body. A caller cannot take its end as a sign that the text is there.
    finish(std::move(second));
    olderBody->open();
    finish(std::move(first));
    QCOMPARE(rig.count("mail.getThread"), sentBefore + 1);
    QCOMPARE(QString::fromStdString(m.threadDetail()->body), QString("newest text"));
    QCOMPARE(messageIDs(m), (QStringList{"o1", "o2"}));
    QCOMPARE(m.threadDetail()->messages[0].bodyText, std::string("older text"));
    // The merged message is now "available", and that state is what stops another request.
    finish(m.loadMessageBody("o1"));  // available now: nothing is sent
    QCOMPARE(rig.count("mail.getThread"), sentBefore + 1);

    // A failed body fetch is kept under its id.
    rig.reply("mail.getThread", threadReply("w", json::array({message("p1", 1, "metadataOnly")})));
    // The page takes the first scripted answer and the automatic fetch of the newest body takes
    // this failure. The load itself succeeds, so the error turns up later under "p1" and has to be
    // waited for.
    rig.fail("mail.getThread", "no body");
    finish(m.loadThreadDetail("A", "w"));
    QVERIFY(waitUntil([&] { return m.messageBodyErrorByID().count("p1") == 1; }));
    QCOMPARE(m.messageBodyErrorByID().at("p1"), QString("no body"));
  }

  Q_SLOT void mergeKeepsOneOfEachInItsOrder() {
    // The loaded side has "b" and "c" with the same time, 2, to show that a tie keeps its order.
    // Its first attachment has an id, while the second is known just by message and file name.
    auto loaded = decoded<pimo::wire::MailThreadDetail>(threadReply(
        "t", json::array({message("b", 2), message("c", 2)}),
        {{"folder", "inbox"},
         {"remoteContentReviewReason", "junk"},
         {"labelIds", {"INBOX"}},
         {"attachments",
          json::array({{{"attachmentId", "z"}, {"messageId", "b"}, {"filename", "old.pdf"}},
                       {{"messageId", "c"}, {"filename", "a.txt"}}})}})["thread"]);
    // The reply lists "a" with time 5 before "b" with time 2, so its own order is not the one
    // wanted. It repeats "b" with new text and both attachments with changed fields, and adds a
    // file that names no message.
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
    // Four messages become three: "b" is replaced in place, "c" stays behind it, and "a" goes last
    // because 5 is later than 2. The last message then supplies the body of the whole detail.
    QCOMPARE(ids, (std::vector<std::string>{"b", "c", "a"}));
    QCOMPARE(merged.messages[0].bodyText, std::string("b again"));
    QCOMPARE(merged.body, std::string("newest"));
    QCOMPARE(merged.remoteContentReviewReason, std::optional<std::string>("junk"));  // the newest has none
    // Subject and folder stay as first loaded even though the reply says "other", while
    // "debugError" is taken from the reply.
    QCOMPARE(merged.subject, std::string("S t"));
    QCOMPARE(merged.folder, std::optional<std::string>("inbox"));
    QCOMPARE(merged.debugError, std::optional<std::string>("late"));
    std::vector<std::string> files;
    for (const auto& a : merged.attachments) files.push_back(a.filename);
    // Five entries become three. The shared id "z" lets "new.pdf" replace "old.pdf", and the two
    // "a.txt" entries of message "c" count as one although neither has an id. "loose.bin" comes
    // first although the reply lists it last.
    QCOMPARE(files, (std::vector<std::string>{"loose.bin", "new.pdf", "a.txt"}));
    QCOMPARE(merged.attachments[2].mimeType, std::optional<std::string>("text/plain"));
  }

  // --- Older mail ----------------------------------------------------------------------------

  Q_SLOT void listingCursor_data() {
    // The next cursor is tried before the resume cursor, a known prefix is cut off, and "0" is the
    // answer when neither gives anything. For example "__remote__:c7" with "r1" gives "c7", while
    // "__gmail__:" alone is empty after the cut and ends at "0".
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("resume");
    QTest::addColumn<QString>("cursor");
    // "-" stands for none.
    QTest::newRow("gmail prefix alone") << "__gmail__:" << "-" << "0";
    QTest::newRow("remote before resume") << "__remote__:c7" << "r1" << "c7";
    QTest::newRow("resume with gmail prefix") << "-" << "__gmail__:c3" << "c3";
    QTest::newRow("plain next") << "c1" << "__remote__:c2" << "c1";
    QTest::newRow("empty next") << "" << "c2" << "c2";
    QTest::newRow("nothing") << "-" << "-" << "0";
    QTest::newRow("prefix case matters") << "__Remote__:c1" << "-" << "__Remote__:c1";
  }
  Q_SLOT void listingCursor() {
    QFETCH(QString, next);
    QFETCH(QString, resume);
    QFETCH(QString, cursor);
    // An empty text must stay an empty cursor and not turn into none, because the "empty next" row
    // checks that an empty next cursor gives way to the resume cursor.
    auto value = [](const QString& text) { return text == "-" ? std::nullopt : std::optional<QString>(text); };
    QCOMPARE(localThreadCursor(value(next), value(resume)), cursor);
  }

  Q_SLOT void labelsAndTheLocalReadMark() {
    // Labels are matched without regard to case, and empty entries vanish: "INBOX,unread,,STARRED"
    // without UNREAD is "INBOX,STARRED". Adding a label that is there in another case leaves one
    // entry in the given spelling.
    QCOMPARE(editedLabelList("INBOX,unread,,STARRED", "UNREAD", false), QString("INBOX,STARRED"));
    QCOMPARE(editedLabelList("INBOX", "UNREAD", true), QString("INBOX,UNREAD"));
    QCOMPARE(editedLabelList("UnRead", "UNREAD", true), QString("UNREAD"));
    QCOMPARE(editedLabelList("", "STARRED", true), QString("STARRED"));

    Rig rig;
    auto& m = *rig.model;
    m.setThreads(threadsOf(json::array({summary("A", "t", true), summary("A", "u", true)})));
    m.applyLocalReadChange(false);  // nothing selected
    QVERIFY(m.threads()[0].unread);
    json list = json::array({message("m1", 1), message("m2", 2)});
    // A message keeps its labels as one comma-separated text and the thread keeps them as a list,
    // so the read mark has to be removed from both forms.
    list[0]["labelIds"] = "INBOX,unread";
    list[0]["unread"] = true;
    rig.reply("mail.getThread", threadReply("t", list, {{"labelIds", {"INBOX", "Unread"}}}));
    finish(m.loadThreadDetail("A", "t"));
    // Opening an unread thread starts the automatic mark-as-read. It is cancelled so that the
    // changes checked below come from the direct call alone.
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
    // The second rig has an empty list, so the row passed in cannot be its last one even though
    // more threads are announced.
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
    finish(m.loadMoreThreads(m.threads()[1]));
    // "starred" is no folder of its own in the request: it goes out as the inbox with a filter.
    // The plain cursor "c1" continues in the local store, so no provider command comes first.
    QCOMPARE_JSON(rig.params("mail.listThreads", 0),
             json::parse(R"({"accountId":"A","folder":"inbox","limit":20,"cursor":"c1","filter":"starred"})"));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2", "t3", "t4"}));
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("c2"));
    // This reply names no resume cursor, so the next cursor serves as both. The later page that
    // does name one gives "r3".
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
    QCOMPARE(selectedIDs({mailThreadKey("A", "t4"), mailThreadKey("A", "t1"), mailThreadKey("A", "t9")}),
             (QStringList{"t1", "t4"}));

    // A list written by someone else is indexed afresh.
    m.setThreads(threadsOf(json::array({summary("A", "t9")})));
    QCOMPARE(selectedIDs({mailThreadKey("A", "t1"), mailThreadKey("A", "t9")}), QStringList{"t9"});
    // The selected thread may be missing from the list. It has no summary until the next page
    // brings its row, so the summary must be looked up again after rows are appended.
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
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
    // The next cursor is now "__remote__:c3". The row passed in is the last one and the flag is
    // set, so it is the remote cursor that keeps this load from starting.
    const std::size_t sent = rig.transport->sent().size();
    finish(m.loadMoreThreads(m.threads().back()));
    QCOMPARE(rig.transport->sent().size(), sent);

    // A list failure keeps cursors and rows and offers the load again.
    m.setNextThreadCursor(QString("c4"));
    m.setHasMoreThreads(true);
    // A "debugError" in an otherwise normal page counts as a failure. The plain cursor "c4" set
    // above leads the explicit load to the store and not to a provider.
    rig.reply("mail.listThreads", page(json::array(), {{"debugError", "disk"}}));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE(m.loadMoreErrorMessage(), std::optional<QString>("The local mail cache could not be read: disk"));
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("c4"));
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads());
    QCOMPARE(threadIDs(m).size(), 2);

    // Busy, searching or nothing more: nothing starts.
    m.setSearchText("invoice");
    finish(m.loadMoreThreads(std::nullopt));
    m.setSearchText("");
    m.setHasMoreThreads(false);
    finish(m.loadMoreThreads(std::nullopt));
    // The three listings are those from "c1", "c2" and "c4". The search and the cleared flag added
    // none.
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(3));
  }

  Q_SLOT void loadingMoreFromProviders() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B"), account("X", "exchange")}));
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    m.setHasMoreThreads(true);
    m.setNextThreadCursor(QString("__remote__:c7"));
    m.setThreadResumeCursor(QString("r1"));

    // Both accounts fetch; one may retry, the other is done; the list uses
    // the local part of the next cursor.
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"ok", false}, {"hasMore", false}, {"retryable", true}, {"error", "busy"}});
    // B fails without being marked retryable and so counts as finished, while A also says
    // "hasMore" false but stays open because it may be retried.
    rig.reply("mail.loadMore", {{"accountId", "B"}, {"ok", false}, {"hasMore", false}});
    rig.reply("mail.listThreads", page(json::array({summary("B", "t2")}), {{"hasMore", false}}));
    for (const char* id : {"A", "B", "X"}) rig.reply("mail.listFolderStats", stats(id));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE_JSON(rig.params("mail.loadMore", 0), json::parse(R"({"accountId":"A","folder":"inbox"})"));
    QVERIFY(rig.params("mail.loadMore", 1)["accountId"] == "B");
    QVERIFY(rig.params("mail.listThreads", 0)["cursor"] == "c7");
    const QString keyA = mailThreadKey("A", "inbox"), keyB = mailThreadKey("B", "inbox");
    QCOMPARE(m.remoteHasMoreByAccount(), (RemoteHasMoreMap{{keyA, true}, {keyB, false}}));
    QCOMPARE(m.loadMoreErrorMessage(), std::optional<QString>("busy"));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2"}));
    // The listing itself said there is no more. A's open entry in the map outweighs that, so the
    // user can still ask again.
    QVERIFY(m.hasMoreThreads());  // A may still have older mail
    QVERIFY(!m.nextThreadCursor());

    // A reports no more: every entry false, the explicit load fetches
    // nothing and lists at once.
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"ok", true}, {"hasMore", false}});
    rig.reply("mail.listThreads", page(json::array()));
    for (const char* id : {"A", "B", "X"}) rig.reply("mail.listFolderStats", stats(id));
    finish(m.loadMoreThreads(std::nullopt));
    QCOMPARE(rig.count("mail.loadMore"), std::size_t(3));
    // The last page left no next cursor, so the resume cursor "r1" set at the start is used.
    QVERIFY(rig.params("mail.listThreads", 1)["cursor"] == "r1");
    QVERIFY(!m.hasMoreThreads());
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
    QCOMPARE(m.remoteHasMoreByAccount(), (RemoteHasMoreMap{{keyA, true}, {keyB, true}}));
    QCOMPARE(m.loadMoreErrorMessage(), std::optional<QString>("list down"));
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads());

    // Only Gmail accounts in scope: the history retry does nothing.
    Rig gmail;
    gmail.model->setAccounts(accountsOf({account("G", "gmail")}));
    finish(gmail.model->retryHistoryImport());
    QVERIFY(gmail.transport->sent().empty());
    // An account the model does not know is treated as non-Gmail.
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
    // Folder, rows and cursor are changed by hand while the page is held, as a change of folder
    // would leave them. The late page must touch none of them, and it asks for no folder counts.
    m.setSelectedFolder("archive");
    m.setThreads(threadsOf(json::array({summary("A", "a1")})));
    m.setNextThreadCursor(QString("a-cursor"));
    gate->open();
    finish(std::move(loading));
    QCOMPARE(threadIDs(m), QStringList{"a1"});
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("a-cursor"));
    QVERIFY(m.hasMoreThreads() && !m.isLoadingMoreThreads() && !m.loadMoreErrorMessage());
    QCOMPARE(rig.count("mail.listFolderStats"), std::size_t(0));

    // The provider fetch's entry stays under the folder it was made for,
    // even when a reload came in between.
    m.setNextThreadCursor(std::nullopt);
    // With no next cursor the explicit load turns to the provider first, and the gate holds that
    // fetch open.
    auto fetched = rig.transport->makeGate();
    rig.reply("mail.loadMore", {{"accountId", "A"}, {"ok", true}, {"hasMore", false}}, fetched);
    rig.reply("mail.listThreads", page(json::array({summary("A", "late")})));
    auto provider = m.loadMoreThreads(std::nullopt);
    // A new request id is what a reload leaves behind. The fetch result is still recorded, since
    // it tells something about the account and folder, but the rows stay as they are.
    m.setMailboxRequestID(QUuid::createUuid());
    fetched->open();
    finish(std::move(provider));
    QCOMPARE(m.remoteHasMoreByAccount(), (RemoteHasMoreMap{{mailThreadKey("A", "archive"), false}}));
    QCOMPARE(threadIDs(m), QStringList{"a1"});
    QVERIFY(!m.isLoadingMoreThreads());
  }
};

PIMO_APP_TEST(MailboxDetailTest)
#include "mailbox_detail_test.moc"
