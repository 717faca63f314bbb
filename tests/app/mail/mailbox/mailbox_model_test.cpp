// The mailbox model over a scripted transport and a manual clock: creation,
// the page reload and its statistics, core events, the account list and the
// mailbox switches ("Get New Mail", the selection and the value types:
// mailbox_selection_test.cpp).
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_model_rig.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace mailboxtest;

// Drives a MailboxModel through scripted replies and a hand-moved clock, then compares its state,
// its signals and the requests it sent. A case queues its replies by method name first, then
// starts a reload, a mailbox switch or a core event, and waits with finish, settle or waitUntil
// before it checks the result. Replies to the same method are handed out in the order they were
// queued, so the order of the reply lines is part of the script. Gates hold a reply back until
// open(), which fixes the order in which overlapping reloads complete. Cases share no state, since
// every model lives in a Rig local to its slot.
class MailboxModelTest : public QObject {
  Q_OBJECT

  Q_SLOT void freshModelHoldsTheInitialValuesAndSendsNothing() {
    Rig rig;
    auto& m = *rig.model;
    QVERIFY(!m.selectedAccountID());
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    QCOMPARE(m.loadState(), MailboxLoadState::idle());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unknown);
    QCOMPARE(m.searchScope(), MailSearchScope::currentMailbox);
    QVERIFY(m.accounts().empty() && m.threads().empty() && m.folderStats().empty());
    QVERIFY(m.folderStatsByAccount().empty() && m.labelsByAccount().empty() && m.remoteHasMoreByAccount().empty());
    QVERIFY(m.selectedThreadSelectionIDs().isEmpty() && m.activeSyncAccountIDs().isEmpty());
    QVERIFY(m.accountHealthByID().empty() && m.searchResults().empty() && m.pendingBatchUndo().empty());
    QVERIFY(!m.threadDetail() && !m.mailSyncStatusMessage() && !m.pendingSingleUndo() && !m.attachmentBatch());
    // The ids are non-null before any request has been made, unlike the optional values above,
    // which start empty.
    QVERIFY(!m.mailboxRequestID().isNull() && !m.detailRequestID().isNull() && !m.searchRequestID().isNull());
    QVERIFY(!m.notificationNavigationID().isNull());
    QVERIFY(!m.detailLoadTask() && !m.searchTask.handle() && !m.eventReloadTask.handle());
    // Queued work gets its turn first; a request posted during construction would otherwise go out
    // after the check and be missed.
    settle();
    QVERIFY(rig.transport->sent().empty());
  }

  // Signal spies count the notifications: writing a value equal to the one held emits nothing, a
  // real difference emits once.
  Q_SLOT void equalWritesDoNotNotify() {
    Rig rig;
    auto& m = *rig.model;
    QSignalSpy threads(&m, &MailboxModel::threadsChanged);
    QSignalSpy stats(&m, &MailboxModel::folderStatsByAccountChanged);
    QSignalSpy keys(&m, &MailboxModel::selectedThreadSelectionIDsChanged);
    QSignalSpy account(&m, &MailboxModel::selectedAccountIDChanged);
    const auto list = threadsOf(json::array({summary("A", "t1"), summary("A", "t2")}));
    m.setThreads(list);
    m.setThreads(list);
    FolderStatsByAccount byAccount{{"A", {decoded<pimo::wire::MailFolderStat>(stat("inbox", 1, 2))}}};
    m.setFolderStatsByAccount(byAccount);
    m.setFolderStatsByAccount(byAccount);
    // The same two keys follow in the other order. The selection is a set, so the second write
    // counts as equal.
    m.setSelectedThreadSelectionIDs({key("A", "t1"), key("A", "t2")});
    m.setSelectedThreadSelectionIDs({key("A", "t2"), key("A", "t1")});
    m.setSelectedAccountID(std::nullopt);  // none equals the initial none
    QCOMPARE(threads.count(), 1);
    QCOMPARE(stats.count(), 1);
    QCOMPARE(keys.count(), 1);
    QCOMPARE(account.count(), 0);
    // One flag of the second row differs while the ids and the length stay the same, so comparing
    // thread ids alone would miss this change.
    auto changed = list;
    changed[1].unread = true;
    m.setThreads(changed);
    QCOMPARE(threads.count(), 2);
  }

  // Two reloads, the first one's page held until the second has applied:
  // only the second page is written, and the first one's statistics stop.
  Q_SLOT void aStaleReloadWritesNothing() {
    Rig rig;
    auto& m = *rig.model;
    // With two accounts a complete statistics pass sends two requests; the count at the end relies
    // on this.
    m.setAccounts(accountsOf({account("A"), account("B")}));
    m.setThreads(threadsOf(json::array({summary("A", "old")})));
    // The first reload gets separate gates for its page and its statistics, so both can be
    // released after the second reload has ended.
    auto firstPage = rig.transport->makeGate();
    auto firstStats = rig.transport->makeGate();
    rig.reply("mail.listThreads", page(json::array({summary("A", "first")})), firstPage);
    rig.reply("mail.listThreads", page(json::array({summary("A", "second")})));
    // The 111 differs from the 5 that the second reload brings, so a late write of this reply
    // would show in the checks below.
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 111, 111)})), firstStats);
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 5, 9)})));
    rig.reply("mail.listFolderStats", stats("B", json::array({stat("inbox", 1, 1)})));

    auto first = m.reloadThreads(true, false);
    // The first reload must have taken both gated replies before the second one starts, or the
    // second could be handed them and the roles would swap. The wait also shows that the
    // statistics are requested while the page is still out.
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1 && rig.count("mail.listFolderStats") == 1; }));
    QVERIFY(m.isRefreshing());
    auto second = m.reloadThreads(true, false);
    finish(std::move(second));
    QCOMPARE(threadIDs(m), QStringList{"second"});
    QCOMPARE(m.folderStatsByAccount().at("A").front().unread, 5);
    QVERIFY(!m.isRefreshing());
    QCOMPARE(m.loadState(), MailboxLoadState::loaded());

    // The first reload can end with its statistics reply still held, so finish comes before that
    // gate opens, and settle, not finish, covers the late statistics.
    firstPage->open();
    finish(std::move(first));
    firstStats->open();
    settle();
    QCOMPARE(threadIDs(m), QStringList{"second"});
    QCOMPARE(m.folderStatsByAccount().at("A").front().unread, 5);
    QVERIFY(!m.isRefreshing());
    // The first reload's statistics asked no further account once stale.
    QCOMPARE(rig.count("mail.listFolderStats"), std::size_t(3));
  }

  // A reload taken over by a newer one (an event's, say) before its page came
  // ends only once the newer page is in: whoever awaited it (a batch
  // action, an undo) reads the newest list, never the one before it.
  Q_SLOT void aSupersededReloadEndsWithTheNewerPage() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setThreads(threadsOf(json::array({summary("A", "old")})));
    // Both pages are gated, which gives a moment when the older page has come and the newer one
    // has not.
    auto firstPage = rig.transport->makeGate();
    auto secondPage = rig.transport->makeGate();
    rig.reply("mail.listThreads", page(json::array({summary("A", "first")})), firstPage);
    rig.reply("mail.listThreads", page(json::array({summary("A", "second")})), secondPage);
    rig.reply("mail.listFolderStats", stats("A", json::array()));
    rig.reply("mail.listFolderStats", stats("A", json::array()));

    auto first = m.reloadThreads(true, false);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1; }));
    auto second = m.reloadThreads(true, false);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 2; }));
    firstPage->open();
    settle();
    // The first page has been delivered by now, yet its reload neither writes it nor ends, so the
    // list still shows "old".
    QVERIFY(!first.isFinished());
    QCOMPARE(threadIDs(m), QStringList{"old"});
    secondPage->open();
    // The first reload is awaited before the second on purpose: at the moment it ends, the list
    // must already hold the newer page.
    finish(std::move(first));
    QCOMPARE(threadIDs(m), QStringList{"second"});
    finish(std::move(second));

    // A page that comes after the newer one was applied ends at once.
    auto late = rig.transport->makeGate();
    rig.reply("mail.listThreads", page(json::array({summary("A", "late")})), late);
    rig.reply("mail.listThreads", page(json::array({summary("A", "newest")})));
    rig.reply("mail.listFolderStats", stats("A", json::array()));
    rig.reply("mail.listFolderStats", stats("A", json::array()));
    auto third = m.reloadThreads(true, false);
    // Three counts the two requests made above. The gated reply has to be taken by this reload
    // before the next one starts.
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 3; }));
    // The newer reload runs to its end while the older one still waits for its page, the reverse
    // of the order above.
    finish(m.reloadThreads(true, false));
    QCOMPARE(threadIDs(m), QStringList{"newest"});
    late->open();
    finish(std::move(third));
    QCOMPARE(threadIDs(m), QStringList{"newest"});
  }

  // A reload started while the first one's thread is still opening opens
  // that thread again: its new detail tag leaves the first load's reply
  // unused, and the thread must not stay loading with nothing shown.
  Q_SLOT void aReloadReopensTheThreadItLeftOpening() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // Both reloads get the same page, so the second finds the thread still listed and has to open
    // it again all the same.
    for (int i = 0; i < 2; ++i) {
      rig.reply("mail.listThreads", page(json::array({summary("A", "t")})));
      rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 1, 1)})));
    }
    auto firstDetail = rig.transport->makeGate();
    // This detail has one message and the next one has two, so the message count tells which load
    // was applied.
    rig.reply("mail.getThread", threadReply("t", json::array({message("m01", 1)})), firstDetail);
    rig.reply("mail.getThread", threadReply("t", json::array({message("m01", 1), message("m02", 2)})));

    auto first = m.reloadThreads(true, false);
    // No thread was known before, so this request shows that the first page is applied and its
    // thread is being opened.
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread") == 1; }));
    QVERIFY(m.isLoadingDetail());
    // The second reload has to finish while the first detail is still held; it may not depend on
    // the older load coming back.
    finish(m.reloadThreads(true, false));
    firstDetail->open();
    finish(std::move(first));
    settle();
    QVERIFY(!m.isLoadingDetail());
    QVERIFY(m.threadDetail());
    QCOMPARE(m.threadDetail()->messages.size(), std::size_t(2));  // the second load's
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("t"));
  }

  // Rows hold the exact bytes of the request, so key order, spacing and the null for "no account"
  // count too. "unread" and "starred" go out as a filter on the inbox, while "archive" and
  // "imap:Work" are sent as the folder itself.
  Q_SLOT void pageRequestParameters_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("params");
    QTest::newRow("combined inbox") << QString() << "inbox" << QByteArray(R"({"accountId":null,"folder":"inbox","limit":20})");
    QTest::newRow("unread") << QString() << "unread"
                            << QByteArray(R"({"accountId":null,"folder":"inbox","limit":20,"filter":"unread"})");
    QTest::newRow("starred") << "A" << "starred"
                             << QByteArray(R"({"accountId":"A","folder":"inbox","limit":20,"filter":"starred"})");
    QTest::newRow("imap folder") << "A" << "imap:Work"
                                 << QByteArray(R"({"accountId":"A","folder":"imap:Work","limit":20})");
    QTest::newRow("archive") << QString() << "archive" << QByteArray(R"({"accountId":null,"folder":"archive","limit":20})");
  }
  Q_SLOT void pageRequestParameters() {
    QFETCH(QString, selected);
    QFETCH(QString, folder);
    QFETCH(QByteArray, params);
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // Rows without an account keep the model's initial state, the combined mailbox, and expect a
    // null accountId.
    if (!selected.isEmpty()) m.setSelectedAccountID(selected);
    m.setSelectedFolder(folder);
    rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})));
    // The statistics list the folder, so the selection stays.
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 1, 2), stat("imap:Work", 0, 0)})));
    finish(m.reloadThreads(true, false));
    const auto sent = rig.sentOf("mail.listThreads");
    // QCOMPARE leaves the slot on a mismatch, so sent[0] is read only when exactly one request
    // went out.
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(sent[0].params, params);
  }

  // A page can fail in two ways here: a successful reply that carries debugError beside an empty
  // items list, and an error reply. The first must not be taken for an empty mailbox.
  Q_SLOT void replyFailuresKeepThePage_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("debugError") << ScriptedTransport::okReply(page(json::array(), {{"debugError", "x"}}))
                                << "The local mail cache could not be read: x";
    QTest::newRow("core error")
        << ScriptedTransport::errorReply({{"domainCode", "STORAGE"}, {"debugMessage", "disk gone"}})
        << pimo::test::kCoreFailureText;
  }
  Q_SLOT void replyFailuresKeepThePage() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    // A thread, a cursor and the "more" flag stand for a page shown earlier. The failed reload
    // must leave these three alone and report itself through loadState and receiveHealthState.
    m.setThreads(threadsOf(json::array({summary("A", "shown")})));
    m.setNextThreadCursor(QString("c1"));
    m.setHasMoreThreads(true);
    rig.transport->queueReply("mail.listThreads", reply);
    // The statistics are requested without waiting for the page, so they need a reply even though
    // the page fails.
    rig.reply("mail.listFolderStats", stats("A", json::array()));
    finish(m.reloadThreads(true, false));
    QCOMPARE(m.loadState(), MailboxLoadState::failed(text));
    QCOMPARE(threadIDs(m), QStringList{"shown"});
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("c1"));
    QVERIFY(m.hasMoreThreads());
    QVERIFY(!m.isRefreshing());
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unavailable);
  }

  Q_SLOT void appliedPageSetsCursorsAndFocus() {
    Rig rig(false, false);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    rig.reply("mail.listThreads",
              page(json::array({summary("A", "t1"), summary("B", "t2")}), {{"nextCursor", "n1"}, {"hasMore", false}}));
    // The two accounts are summed into one inbox row: unread 3 + 2 = 5, total 10 + 5 = 15,
    // remoteUnreadTotal 3 + 1 = 4.
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 3, 10, {{"remoteUnreadTotal", 3}})})));
    rig.reply("mail.listFolderStats", stats("B", json::array({stat("inbox", 2, 5, {{"remoteUnreadTotal", 1}})})));
    finish(m.reloadThreads(true, false));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2"}));
    // The reply has no resumeCursor, so nextCursor serves for both. The second page below sends
    // "r2" as well and shows that the two are kept apart.
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("n1"));
    QCOMPARE(m.threadResumeCursor(), std::optional<QString>("n1"));
    // Combined mailbox, no remote-history entry yet: more can be fetched.
    QVERIFY(m.hasMoreThreads());
    // Nothing was focused before, so the first row of the page takes the focus and becomes the
    // whole selection.
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));
    QCOMPARE(m.selectedThreadSelectionIDs(), TextSet{key("A", "t1")});
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unknown);
    QCOMPARE(m.folderStats().size(), std::size_t(1));
    QCOMPARE(m.folderStats()[0].unread, 5);
    QCOMPARE(m.folderStats()[0].total, 15);
    QCOMPARE(m.folderStats()[0].remoteUnreadTotal, std::optional<std::int64_t>(4));
    QCOMPARE(m.unreadInboxCountsByAccount(), (std::map<QString, std::int64_t>{{"A", 3}, {"B", 2}}));

    // Both accounts explicitly without older mail: hasMore false stays false.
    m.setRemoteHasMoreByAccount({{key("A", "inbox"), false}, {key("B", "inbox"), false}});
    // This page carries no hasMore of its own, so the false expected below goes with the two
    // entries just set.
    rig.reply("mail.listThreads",
              page(json::array({summary("A", "t1")}), {{"nextCursor", "n2"}, {"resumeCursor", "r2"}}));
    // A lists no inbox and B lists nothing, yet both keep an entry in the inbox counts. A missing
    // inbox row counts as 0 and does not leave the earlier 3 or 2 standing.
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("archive", 0, 1)})));
    rig.reply("mail.listFolderStats", stats("B", json::array()));
    finish(m.reloadThreads(true, false));
    QVERIFY(!m.hasMoreThreads());
    QCOMPARE(m.threadResumeCursor(), std::optional<QString>("r2"));
    // The focused thread is still on the page: it stays.
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));
    QCOMPARE(m.unreadInboxCountsByAccount(), (std::map<QString, std::int64_t>{{"A", 0}, {"B", 0}}));
  }

  // Both replies leave "imap:Archive" out. An empty list counts as a missing folder too, not as
  // statistics still to come.
  Q_SLOT void aMissingImapFolderMovesToTheInbox_data() {
    QTest::addColumn<QString>("rows");
    QTest::newRow("folder not listed") << R"([{"folder":"inbox","unread":0,"total":1}])";
    QTest::newRow("empty list") << "[]";
  }
  Q_SLOT void aMissingImapFolderMovesToTheInbox() {
    QFETCH(QString, rows);
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setSelectedAccountID(QString("A"));
    m.setSelectedFolder("imap:Archive");
    rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})));
    rig.reply("mail.listFolderStats", stats("A", json::parse(rows.toStdString())));
    // The second reload is started by the model and not by the test, so its replies are queued
    // before the first one runs.
    rig.pageAndStats(json::array({summary("A", "t9")}), {"A"});
    finish(m.reloadThreads(true, false));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    QVERIFY(!m.hasMoreThreads() && !m.nextThreadCursor());
    // One more reload follows, of the inbox.
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"t9"}; }));
    const auto sent = rig.sentOf("mail.listThreads");
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(sent[1].params, QByteArray(R"({"accountId":"A","folder":"inbox","limit":20})"));
  }

  // With no accounts the reload ends before any request, and the state stays idle instead of
  // turning to loaded.
  Q_SLOT void noAccountsSendNothing() {
    Rig rig;
    auto& m = *rig.model;
    finish(m.reloadThreads(true, false));
    QCOMPARE(m.loadState(), MailboxLoadState::idle());
    QVERIFY(rig.transport->sent().empty());
  }

  Q_SLOT void aBurstOfEventsReloadsOnce() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B"});
    pimo::wire::CoreEvent event;
    event.event = "mail.threadsChanged";
    event.payload["accountId"] = std::string("B");
    // The events fall at 0, 10, ... 90 ms and the loop ends at 100 ms. Each event has to restart
    // the wait: one counted from the first event would run out at 300 ms, inside the 289 ms step
    // below that ends at 389, and the check for zero requests would fail.
    for (int i = 0; i < 10; ++i) {
      m.handleCoreEvent(event);
      // The event gets its turn before the clock moves, so that the wait it starts includes the
      // step that follows.
      pimo::test::drainEvents();
      rig.clock.advance(10ms);
    }
    rig.clock.advance(289ms);  // 299 ms after the last
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(0));
    rig.clock.advance(1ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1; }));
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"t1"}; }));
    // A second reload left over from the burst would get its chance to appear here, before the
    // count is checked.
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));

    // With A shown, an event of B reloads nothing; one without an account does.
    m.setSelectedAccountID(QString("A"));
    m.handleCoreEvent(event);
    // 400 ms is well past the 300 ms wait, so an unchanged count means the event was ignored and
    // not merely delayed.
    rig.clock.advance(400ms);
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B"});
    pimo::wire::CoreEvent counts;
    counts.event = "mail.inboxCountsChanged";
    m.handleCoreEvent(counts);
    rig.clock.advance(300ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 2; }));
  }

  Q_SLOT void anEventWhileAPageIsOutReloadsAfterThatPage() {
    // At start the sync's first state changes come while the first page is
    // out: that page is shown, and the event's reload follows it.
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    auto held = rig.transport->makeGate();
    rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})), held);
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 1, 2)})));
    auto first = m.reloadThreads(false, false);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1; }));
    pimo::wire::CoreEvent event;
    event.event = "mail.syncStateChanged";
    event.payload["accountId"] = std::string("A");
    event.payload["state"] = std::string("running");
    m.handleCoreEvent(event);
    // Twice the 300 ms wait passes with the page still held. Time alone must not send the second
    // request.
    rig.clock.advance(300ms);
    settle();
    rig.clock.advance(300ms);
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    // The list is recorded at every change, because the final state would be "t2" even if "t1" had
    // never been shown.
    std::vector<QStringList> shown;
    const auto recording =
        QObject::connect(&m, &MailboxModel::threadsChanged, &m, [&] { shown.push_back(threadIDs(m)); });
    // These replies are queued before the gate opens, since the follow-up reload may ask for them
    // as soon as the first page is in.
    rig.pageAndStats(json::array({summary("A", "t2")}), {"A"});
    held->open();
    finish(std::move(first));
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"t2"}; }));
    settle();
    // The vector is declared after the rig and so destroyed before it; a signal sent during the
    // model's teardown would otherwise write to a dead vector.
    QObject::disconnect(recording);
    QCOMPARE(shown, (std::vector<QStringList>{{"t1"}, {"t2"}}));
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(2));
  }

  Q_SLOT void syncStateEventsFollowActiveAccounts() {
    Rig rig;
    auto& m = *rig.model;  // no accounts: the reloads it schedules send nothing
    auto syncState = [](const char* account, std::optional<const char*> state) {
      pimo::wire::CoreEvent event;
      event.event = "mail.syncStateChanged";
      event.payload["accountId"] = std::string(account);
      // Without a state the key is left out of the payload altogether, which is a different case
      // from an unfamiliar state text.
      if (state) event.payload["state"] = std::string(*state);
      return event;
    };
    m.handleCoreEvent(syncState("A", "running"));
    m.handleCoreEvent(syncState("B", "running"));
    QCOMPARE(m.activeSyncAccountIDs(), (TextSet{"A", "B"}));
    m.handleCoreEvent(syncState("A", "idle"));
    // An event that names no state leaves the set as it is: B stays active until the "error" event
    // below takes it out.
    m.handleCoreEvent(syncState("B", std::nullopt));
    QCOMPARE(m.activeSyncAccountIDs(), TextSet{"B"});
    m.handleCoreEvent(syncState("B", "error"));
    QVERIFY(m.activeSyncAccountIDs().isEmpty());
    QVERIFY(m.eventReloadTask.handle());
    pimo::wire::CoreEvent other;
    other.event = "mail.somethingElse";
    // The reload pending from the events above is cancelled first, so a handle seen afterwards
    // could come only from the unrelated event.
    m.eventReloadTask.cancel();
    m.handleCoreEvent(other);
    QVERIFY(!m.eventReloadTask.handle());
  }

  Q_SLOT void accountRemovalMovesTheSelection() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    m.setSelectedAccountID(QString("A"));
    // Starting outside the inbox makes the return to it visible once the account is gone.
    m.setSelectedFolder("archive");
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    // The event makes the model ask for the account list again; this reply leaves B as the one
    // account it can move to.
    rig.reply("account.list", {{"accounts", json::array({account("B")})}, {"total", 1}, {"duplicateConflicts", json::array()}});
    rig.pageAndStats(json::array({summary("B", "b1")}), {"B"});
    pimo::wire::CoreEvent removed;
    removed.event = "account.removed";
    removed.payload["accountId"] = std::string("A");
    m.handleCoreEvent(removed);
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"b1"}; }));
    QCOMPARE(m.selectedAccountID(), std::optional<QString>("B"));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    QCOMPARE(rig.sentOf("mail.listThreads")[0].params, QByteArray(R"({"accountId":"B","folder":"inbox","limit":20})"));

    // The same event comes again, now answered with an empty list. Threads, statistics and
    // selection are cleared, and the state is loaded, unlike the idle of a plain reload without
    // accounts.
    rig.reply("account.list", {{"accounts", json::array()}, {"total", 0}, {"duplicateConflicts", json::array()}});
    m.handleCoreEvent(removed);
    QVERIFY(waitUntil([&] { return m.accounts().empty(); }));
    QVERIFY(waitUntil([&] { return m.threads().empty(); }));
    QVERIFY(!m.selectedAccountID());
    QVERIFY(m.folderStats().empty());
    QVERIFY(!m.selectedThreadKey());
    QCOMPARE(m.loadState(), MailboxLoadState::loaded());
    // This is still the one request made for B, as an empty account list asks for no page.
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
  }

  Q_SLOT void loadAccountsRunsOnlyFromIdle() {
    Rig rig;
    auto& m = *rig.model;
    rig.reply("account.list", {{"accounts", json::array({account("A")})}, {"total", 1}, {"duplicateConflicts", json::array()}});
    rig.pageAndStats(json::array({summary("A", "t1")}), {"A"});
    // A selection made beforehand is dropped by the first load, even though A is in the list that
    // arrives.
    m.setSelectedAccountID(QString("A"));
    finish(m.loadAccounts(false));
    QVERIFY(!m.selectedAccountID());
    QCOMPARE(threadIDs(m), QStringList{"t1"});
    // The account list goes out before the page request, which depends on knowing the accounts.
    QCOMPARE(rig.transport->sent().front().method, std::string("account.list"));
    QCOMPARE(rig.transport->sent().front().params, QByteArray("{}"));
    finish(m.loadAccounts(false));  // loaded: nothing more
    QCOMPARE(rig.count("account.list"), std::size_t(1));

    Rig failing;
    failing.transport->queueReply("account.list", ScriptedTransport::errorReply({{"domainCode", "DB"}, {"debugMessage", "locked"}}));
    finish(failing.model->loadAccounts(true));
    QCOMPARE(failing.model->loadState(), MailboxLoadState::failed(pimo::test::kCoreFailureText));
    // A failure leaves the idle state as well, so calling again does not retry: the count stays at
    // one.
    finish(failing.model->loadAccounts(true));
    QCOMPARE(failing.count("account.list"), std::size_t(1));

    // A successful reply with no accounts ends as loaded, neither idle nor failed.
    Rig empty;
    empty.reply("account.list", {{"accounts", json::array()}, {"total", 0}, {"duplicateConflicts", json::array()}});
    finish(empty.model->loadAccounts(false));
    QCOMPARE(empty.model->loadState(), MailboxLoadState::loaded());
    QCOMPARE(empty.count("mail.listThreads"), std::size_t(0));
  }

  Q_SLOT void mailboxSwitches() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    // The account and the thread id are set separately and together form the key checked below.
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    // The folder already shown: nothing changes, nothing is sent.
    finish(m.selectFolder("inbox"));
    // "Z" is not in the account list, so this call is ignored just like the two that name what is
    // already shown.
    finish(m.selectAccount("Z"));
    finish(m.selectAllAccountsFolder("inbox"));
    settle();
    QVERIFY(rig.transport->sent().empty());
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));

    // A cursor belongs to the list it came from, so the switch must drop it. The new page brings
    // no cursor of its own, and a value found afterwards would be the old one.
    m.setNextThreadCursor(QString("old"));
    m.setHasMoreThreads(true);
    rig.pageAndStats(json::array({summary("B", "b1"), summary("B", "b2")}), {"A", "B"});
    finish(m.selectAccount("B"));
    QCOMPARE(m.selectedAccountID(), std::optional<QString>("B"));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("B", "b1")));
    QVERIFY(!m.nextThreadCursor());
    QVERIFY(!m.hasMoreThreads());
    finish(m.selectAccount("B"));  // already shown
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    // An empty page leaves no row to focus, so the selected thread has to be cleared and not kept
    // from B.
    rig.pageAndStats(json::array(), {"A", "B"});
    finish(m.selectAllAccountsFolder("inbox"));
    QVERIFY(!m.selectedAccountID());
    QVERIFY(!m.selectedThreadKey());
    // Index 1 is this switch's request, because selecting B a second time sent nothing.
    QCOMPARE(rig.sentOf("mail.listThreads")[1].params, QByteArray(R"({"accountId":null,"folder":"inbox","limit":20})"));
  }
};

// The class is defined in a .cpp file, so the moc output included below has to supply its
// meta-object code; without it the slots could not be found by name.
PIMO_APP_TEST(MailboxModelTest)
#include "mailbox_model_test.moc"
