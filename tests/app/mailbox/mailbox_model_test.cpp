// The mailbox model over a scripted transport and a manual clock: creation,
// the page reload and its statistics, core events, the account list,
// "Get New Mail", the selection, and the value types with their orderings.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "mailbox/mailbox_fixtures.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace mailboxtest {

// Routes "mail.refresh" by the account it names ("mail.refresh/A"), so a
// test gives each account its own reply whatever order the sends take.
class AccountRoutedTransport : public pimo::client::CoreTransport {
 public:
  // The scripted transport is shared with the rig, so replies and gates queued through the rig are
  // the ones this wrapper serves, and its log holds the rewritten method names.
  explicit AccountRoutedTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
  Task<QByteArray> send(std::string method, QByteArray params) override {
    // The name must be rewritten before the parameters are moved on in the next statement. A
    // request for D is logged and answered as "mail.refresh/D", while other methods keep their
    // names. The parameters go on unchanged, so tests can still compare them. A refresh without a
    // string accountId makes the JSON library throw here.
    if (method == "mail.refresh") method += "/" + json::parse(params.toStdString())["accountId"].get<std::string>();
    return inner_->send(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<ScriptedTransport> inner_;
};

json account(const std::string& id, const std::string& provider = "custom", const std::string& name = "") {
  json a = {{"accountId", id},       {"provider", provider},
            {"identity", id + "@pimo.test"}, {"authType", "password"},
            {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
            {"updatedAtMs", 0}};
  // An empty name leaves the key out altogether, so the account has no display name at all. Pass
  // spaces to get one that is present but blank.
  if (!name.empty()) a["displayName"] = name;
  return a;
}

// The subject follows from the thread id ("t1" gives "S t1"). Account and thread id together
// identify a row, so two accounts may use the same thread id.
json summary(const std::string& accountID, const std::string& threadID, bool unread = false, bool starred = false) {
  return {{"accountId", accountID}, {"threadId", threadID}, {"sender", "Ada"},    {"senderEmail", "ada@pimo.test"},
          {"subject", "S " + threadID}, {"snippet", ""},      {"timeLabel", "9:00"}, {"unread", unread},
          {"starred", starred},       {"hasAttachment", false}, {"labelIds", json::array()},
          {"isNewsletter", false}};
}

// The base page has no cursor, no hasMore and no error; a test adds them through the extra object,
// whose keys replace base keys of the same name.
json page(json items, json extra = json::object()) {
  json p = {{"accountId", "__all__"}, {"folder", "inbox"}, {"items", std::move(items)}};
  p.update(extra);
  return p;
}

// The optional fields, such as remoteUnreadTotal or displayName, stay absent unless they are
// passed as extras. That matters because folderCountsMerge treats an absent count differently from
// a number.
json stat(const std::string& folder, std::int64_t unread, std::int64_t total, json extra = json::object()) {
  json s = {{"folder", folder}, {"unread", unread}, {"total", total}};
  s.update(extra);
  return s;
}

// This is the reply to one account's statistics request. A reload asks account by account, so a
// test queues one of these for each account it expects to be asked.
json stats(const std::string& accountID, json items) { return {{"accountId", accountID}, {"items", std::move(items)}}; }

using pimo::test::mailbox::accountsOf;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::finish;
using pimo::test::mailbox::settle;
using pimo::test::mailbox::threadIDs;
using pimo::test::mailbox::threadsOf;
using pimo::test::mailbox::message;
using pimo::test::mailbox::threadReply;
using pimo::test::mailbox::waitUntil;

// The shared rig, the accounts' repository on by default, the transport
// optionally routed by account.
struct Rig : pimo::test::mailbox::Rig {
  // With routing on, the door wraps the scripted transport before the model gets it, and replies
  // to a refresh must then be queued under "mail.refresh/<id>". Without routing an empty door is
  // passed and the plain method name applies.
  explicit Rig(bool routed = false, bool withAccountRepository = true)
      : pimo::test::mailbox::Rig(routed ? Door([](std::shared_ptr<ScriptedTransport> scripted) {
                                   return std::shared_ptr<pimo::client::CoreTransport>(
                                       std::make_shared<AccountRoutedTransport>(std::move(scripted)));
                                 })
                                        : Door(),
                                 withAccountRepository) {}

  // A page and the statistics of each account, for one reload.
  void pageAndStats(const json& items, const std::vector<std::string>& accountIDs) {
    reply("mail.listThreads", page(items));
    // Replies to one method are handed out in the order they were queued, so the ids must be given
    // in the order the reload asks for them. Each account gets an inbox with 1 unread of 2.
    for (const auto& id : accountIDs) reply("mail.listFolderStats", stats(id, json::array({stat("inbox", 1, 2)})));
  }
};

// The same joined form serves for account and thread in the selection and for account and folder
// in the remote-history map, as in key("A", "inbox").
QString key(const char* accountID, const char* threadID) { return mailThreadKey(accountID, threadID); }

}  // namespace mailboxtest

using namespace mailboxtest;

// Qt Test runs the private slots one by one and feeds a slot from its _data partner where there is
// one. Slots that need a model build their own rig, so no state passes between tests. Time moves
// only when a test advances the manual clock, and a held reply arrives only when its gate opens,
// so the order of events is the test's to choose.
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
    // The request tags are set from the start, so a comparison of tags has a real value on both
    // sides even before the first load.
    QVERIFY(!m.mailboxRequestID().isNull() && !m.detailRequestID().isNull() && !m.searchRequestID().isNull());
    QVERIFY(!m.notificationNavigationID().isNull());
    QVERIFY(!m.detailLoadTask() && !m.searchTask.handle() && !m.eventReloadTask.handle());
    // A request put off to the event loop would not be in the log yet, so the loop gets its turn
    // before the log is found empty.
    settle();
    QVERIFY(rig.transport->sent().empty());
  }

  Q_SLOT void equalWritesDoNotNotify() {
    Rig rig;
    auto& m = *rig.model;
    QSignalSpy threads(&m, &MailboxModel::threadsChanged);
    QSignalSpy stats(&m, &MailboxModel::folderStatsByAccountChanged);
    QSignalSpy keys(&m, &MailboxModel::selectedThreadSelectionIDsChanged);
    QSignalSpy account(&m, &MailboxModel::selectedAccountIDChanged);
    // Each setter is called twice with equal values and must signal once. The value is compared by
    // content, not by identity.
    const auto list = threadsOf(json::array({summary("A", "t1"), summary("A", "t2")}));
    m.setThreads(list);
    m.setThreads(list);
    FolderStatsByAccount byAccount{{"A", {decoded<pimo::wire::MailFolderStat>(stat("inbox", 1, 2))}}};
    m.setFolderStatsByAccount(byAccount);
    m.setFolderStatsByAccount(byAccount);
    m.setSelectedThreadSelectionIDs({key("A", "t1"), key("A", "t2")});
    // The same two keys in another order: the selection is a set, so this counts as an equal
    // write.
    m.setSelectedThreadSelectionIDs({key("A", "t2"), key("A", "t1")});
    m.setSelectedAccountID(std::nullopt);  // none equals the initial none
    QCOMPARE(threads.count(), 1);
    QCOMPARE(stats.count(), 1);
    QCOMPARE(keys.count(), 1);
    QCOMPARE(account.count(), 0);
    // One flag on the second row is enough to make the lists differ. Comparing sizes or thread ids
    // alone would miss it and leave the view showing the row as read.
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
    m.setAccounts(accountsOf({account("A"), account("B")}));
    m.setThreads(threadsOf(json::array({summary("A", "old")})));
    auto firstPage = rig.transport->makeGate();
    auto firstStats = rig.transport->makeGate();
    // Replies are matched by order of request, so the held page and the held figures of 111 must
    // be queued ahead of the ones meant for the second reload.
    rig.reply("mail.listThreads", page(json::array({summary("A", "first")})), firstPage);
    rig.reply("mail.listThreads", page(json::array({summary("A", "second")})));
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 111, 111)})), firstStats);
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 5, 9)})));
    rig.reply("mail.listFolderStats", stats("B", json::array({stat("inbox", 1, 1)})));

    auto first = m.reloadThreads(true, false);
    // Both requests of the first reload must be out before the second starts. Otherwise the second
    // could take the gated replies and the roles would be swapped.
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1 && rig.count("mail.listFolderStats") == 1; }));
    QVERIFY(m.isRefreshing());
    auto second = m.reloadThreads(true, false);
    finish(std::move(second));
    QCOMPARE(threadIDs(m), QStringList{"second"});
    QCOMPARE(m.folderStatsByAccount().at("A").front().unread, 5);
    // The first reload is still held at this point, yet the flag is down: it follows the newest
    // reload and not the number still running.
    QVERIFY(!m.isRefreshing());
    QCOMPARE(m.loadState(), MailboxLoadState::loaded());

    // The stale page is let in first and the stale statistics after it, so each is tested against
    // state the second reload has already written. The list must stay "second" and the count 5,
    // not 111.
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
    auto firstPage = rig.transport->makeGate();
    auto secondPage = rig.transport->makeGate();
    rig.reply("mail.listThreads", page(json::array({summary("A", "first")})), firstPage);
    rig.reply("mail.listThreads", page(json::array({summary("A", "second")})), secondPage);
    // Empty statistics are enough here, as the inbox is shown and the test looks at the pages
    // alone.
    rig.reply("mail.listFolderStats", stats("A", json::array()));
    rig.reply("mail.listFolderStats", stats("A", json::array()));

    auto first = m.reloadThreads(true, false);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1; }));
    auto second = m.reloadThreads(true, false);
    // The newer request has to be in flight before the older page is released, or the older reload
    // would not yet be superseded when its page comes.
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 2; }));
    firstPage->open();
    settle();
    // The first reload has its own page now but must neither finish nor show it. The list still
    // reads "old" because the newer page is held.
    QVERIFY(!first.isFinished());
    QCOMPARE(threadIDs(m), QStringList{"old"});
    secondPage->open();
    // Awaiting the first reload, not the second, is the point: by the time it ends the list must
    // already read "second".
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
    // The third reload takes the gated page. The fourth, started below, takes the open one and
    // runs to its end, so "late" comes back when there is nothing newer left to wait for.
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 3; }));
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
    // Both reloads list the same single thread, so the second one finds the focused thread still
    // on its page and has no change of selection that would open it by itself.
    for (int i = 0; i < 2; ++i) {
      rig.reply("mail.listThreads", page(json::array({summary("A", "t")})));
      rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 1, 1)})));
    }
    auto firstDetail = rig.transport->makeGate();
    rig.reply("mail.getThread", threadReply("t", json::array({message("m01", 1)})), firstDetail);
    // The second reply holds two messages and the first one only one, so the size of the detail
    // tells which load was used.
    rig.reply("mail.getThread", threadReply("t", json::array({message("m01", 1), message("m02", 2)})));

    auto first = m.reloadThreads(true, false);
    // The second reload may start only after the first thread request is out, since that request
    // has to take the gated reply.
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread") == 1; }));
    QVERIFY(m.isLoadingDetail());
    finish(m.reloadThreads(true, false));
    // The old detail comes in after the new reload is done. It must not replace the two messages
    // with one, nor put the loading flag back up.
    firstDetail->open();
    finish(std::move(first));
    settle();
    QVERIFY(!m.isLoadingDetail());
    QVERIFY(m.threadDetail());
    QCOMPARE(m.threadDetail()->messages.size(), std::size_t(2));  // the second load's
    QCOMPARE(m.selectedThreadID(), std::optional<QString>("t"));
  }

  // Unread and starred are not folders for the core: both are sent as the inbox with a filter.
  // Archive and "imap:Work" go through by their own names. The combined mailbox sends a null
  // accountId and does not leave the key out. The texts are compared byte for byte, so the order
  // of keys counts too.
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
    // An empty column stands for all accounts. The setter is skipped so that the selection stays
    // absent and does not become an empty id.
    if (!selected.isEmpty()) m.setSelectedAccountID(selected);
    m.setSelectedFolder(folder);
    rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})));
    // The statistics list the folder, so the selection stays.
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 1, 2), stat("imap:Work", 0, 0)})));
    finish(m.reloadThreads(true, false));
    const auto sent = rig.sentOf("mail.listThreads");
    // Exactly one request also shows that the folder was not given up for the inbox, which would
    // have sent a second one.
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(sent[0].params, params);
  }

  Q_SLOT void replyFailuresKeepThePage_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    // This reply succeeds as a command and carries an empty list together with the error. The
    // error has to be looked at before the items, or the empty list would wipe the rows on screen.
    QTest::newRow("debugError") << ScriptedTransport::okReply(page(json::array(), {{"debugError", "x"}}))
                                << "The local mail cache could not be read: x";
    QTest::newRow("core error")
        << ScriptedTransport::errorReply({{"domainCode", "STORAGE"}, {"debugMessage", "disk gone"}})
        << "[STORAGE] disk gone";
  }
  Q_SLOT void replyFailuresKeepThePage() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    m.setThreads(threadsOf(json::array({summary("A", "shown")})));
    // A cursor and a hasMore flag are set beforehand, so the test can tell that a failed reload
    // leaves the paging position alone as well as the rows.
    m.setNextThreadCursor(QString("c1"));
    m.setHasMoreThreads(true);
    rig.transport->queueReply("mail.listThreads", reply);
    // The statistics succeed on purpose: the failed state must come from the page and must outlast
    // a good statistics reply.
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
    // This rig is made without the accounts' repository. The receive health is expected to stay
    // unknown even after a page that loads well.
    Rig rig(false, false);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    rig.reply("mail.listThreads",
              page(json::array({summary("A", "t1"), summary("B", "t2")}), {{"nextCursor", "n1"}, {"hasMore", false}}));
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("inbox", 3, 10, {{"remoteUnreadTotal", 3}})})));
    rig.reply("mail.listFolderStats", stats("B", json::array({stat("inbox", 2, 5, {{"remoteUnreadTotal", 1}})})));
    finish(m.reloadThreads(true, false));
    QCOMPARE(threadIDs(m), (QStringList{"t1", "t2"}));
    QCOMPARE(m.nextThreadCursor(), std::optional<QString>("n1"));
    // The page gives no resumeCursor, so the resume position falls back to nextCursor, "n1". The
    // second page below gives both, and then "r2" is taken over "n2".
    QCOMPARE(m.threadResumeCursor(), std::optional<QString>("n1"));
    // Combined mailbox, no remote-history entry yet: more can be fetched.
    QVERIFY(m.hasMoreThreads());
    // Nothing was focused before, so the first row takes the focus, and the multi-selection is set
    // to the same single key.
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));
    QCOMPARE(m.selectedThreadSelectionIDs(), TextSet{key("A", "t1")});
    QCOMPARE(m.receiveHealthState(), MailboxReceiveHealthState::unknown);
    // The inbox rows of both accounts become one: 3 + 2 = 5 unread, 10 + 5 = 15 in total, 3 + 1 =
    // 4 unread on the server.
    QCOMPARE(m.folderStats().size(), std::size_t(1));
    QCOMPARE(m.folderStats()[0].unread, 5);
    QCOMPARE(m.folderStats()[0].total, 15);
    QCOMPARE(m.folderStats()[0].remoteUnreadTotal, std::optional<std::int64_t>(4));
    QCOMPARE(m.unreadInboxCountsByAccount(), (std::map<QString, std::int64_t>{{"A", 3}, {"B", 2}}));

    // Both accounts explicitly without older mail: hasMore false stays false.
    m.setRemoteHasMoreByAccount({{key("A", "inbox"), false}, {key("B", "inbox"), false}});
    rig.reply("mail.listThreads",
              page(json::array({summary("A", "t1")}), {{"nextCursor", "n2"}, {"resumeCursor", "r2"}}));
    // A reports no inbox row and B reports no rows. Both must still appear in the unread counts
    // with 0, replacing the 3 and 2 of the first reload.
    rig.reply("mail.listFolderStats", stats("A", json::array({stat("archive", 0, 1)})));
    rig.reply("mail.listFolderStats", stats("B", json::array()));
    finish(m.reloadThreads(true, false));
    // The page has a next cursor but no hasMore. With both accounts marked as having no older
    // mail, the cursor alone does not make more threads available.
    QVERIFY(!m.hasMoreThreads());
    QCOMPARE(m.threadResumeCursor(), std::optional<QString>("r2"));
    // The focused thread is still on the page: it stays.
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));
    QCOMPARE(m.unreadInboxCountsByAccount(), (std::map<QString, std::int64_t>{{"A", 0}, {"B", 0}}));
  }

  // Both rows lack "imap:Archive". An empty list counts as a full answer in which the folder is
  // missing, not as figures that have yet to come.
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
    // The first page and statistics answer the reload of the missing folder. The set queued after
    // them answers the inbox reload that the model starts by itself.
    rig.reply("mail.listThreads", page(json::array({summary("A", "t1")})));
    rig.reply("mail.listFolderStats", stats("A", json::parse(rows.toStdString())));
    rig.pageAndStats(json::array({summary("A", "t9")}), {"A"});
    finish(m.reloadThreads(true, false));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    // Paging values of the folder just left must be gone at once, since a cursor taken there has
    // no meaning in the inbox.
    QVERIFY(!m.hasMoreThreads() && !m.nextThreadCursor());
    // One more reload follows, of the inbox.
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"t9"}; }));
    const auto sent = rig.sentOf("mail.listThreads");
    // Two requests and no third: the second reload shows the inbox, which is not an IMAP folder
    // that could be found missing, so the move cannot repeat itself.
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(sent[1].params, QByteArray(R"({"accountId":"A","folder":"inbox","limit":20})"));
  }

  Q_SLOT void noAccountsSendNothing() {
    Rig rig;
    auto& m = *rig.model;
    finish(m.reloadThreads(true, false));
    // The state goes back to idle and not to loaded, so a later loadAccounts, which runs only from
    // idle, is still possible.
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
    // The events come at 0, 10, … 90 ms and the loop ends at 100 ms. Each one starts the 300 ms
    // wait again, so the reload is due at 390 ms. A wait counted from the first event would fire
    // at 300 ms and fail the check at 389 ms.
    for (int i = 0; i < 10; ++i) {
      m.handleCoreEvent(event);
      // The model deals with the event before the clock moves, so its wait starts at the time of
      // that event and not 10 ms later.
      pimo::test::drainEvents();
      rig.clock.advance(10ms);
    }
    rig.clock.advance(289ms);  // 299 ms after the last
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(0));
    rig.clock.advance(1ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1; }));
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"t1"}; }));
    // The count is checked again after things have calmed down, because waiting for 1 would also
    // pass if a second reload were just about to start.
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));

    // With A shown, an event of B reloads nothing; one without an account does.
    m.setSelectedAccountID(QString("A"));
    m.handleCoreEvent(event);
    // 400 ms is well past the 300 ms wait, so a reload scheduled by mistake would have been sent
    // by now.
    rig.clock.advance(400ms);
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    // Statistics are queued for both accounts although A alone is shown: the counts are kept for
    // each account whatever mailbox is selected.
    rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B"});
    pimo::wire::CoreEvent counts;
    counts.event = "mail.inboxCountsChanged";
    m.handleCoreEvent(counts);
    rig.clock.advance(300ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 2; }));
  }

  Q_SLOT void syncStateEventsFollowActiveAccounts() {
    Rig rig;
    auto& m = *rig.model;  // no accounts: the reloads it schedules send nothing
    // Passing no state leaves the key out of the payload, which is not the same as sending an
    // empty or unknown one.
    auto syncState = [](const char* account, std::optional<const char*> state) {
      pimo::wire::CoreEvent event;
      event.event = "mail.syncStateChanged";
      event.payload["accountId"] = std::string(account);
      if (state) event.payload["state"] = std::string(*state);
      return event;
    };
    m.handleCoreEvent(syncState("A", "running"));
    m.handleCoreEvent(syncState("B", "running"));
    QCOMPARE(m.activeSyncAccountIDs(), (TextSet{"A", "B"}));
    m.handleCoreEvent(syncState("A", "idle"));
    // An event without a state says nothing about the sync, so B stays in the active set. Reading
    // it as finished would drop B too early.
    m.handleCoreEvent(syncState("B", std::nullopt));
    QCOMPARE(m.activeSyncAccountIDs(), TextSet{"B"});
    // An error ends the active sync just as idle does. If it did not, a failed account would be
    // shown as syncing without end.
    m.handleCoreEvent(syncState("B", "error"));
    QVERIFY(m.activeSyncAccountIDs().isEmpty());
    QVERIFY(m.eventReloadTask.handle());
    pimo::wire::CoreEvent other;
    other.event = "mail.somethingElse";
    // The earlier events left a reload waiting. It is cancelled first so that a handle found
    // afterwards could only come from the unknown event.
    m.eventReloadTask.cancel();
    m.handleCoreEvent(other);
    QVERIFY(!m.eventReloadTask.handle());
  }

  Q_SLOT void accountRemovalMovesTheSelection() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    m.setSelectedAccountID(QString("A"));
    m.setSelectedFolder("archive");
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    // The accounts come from a new account.list, not from deleting the id named in the event. The
    // list without A is therefore what moves the selection.
    rig.reply("account.list", {{"accounts", json::array({account("B")})}, {"total", 1}, {"duplicateConflicts", json::array()}});
    rig.pageAndStats(json::array({summary("B", "b1")}), {"B"});
    pimo::wire::CoreEvent removed;
    removed.event = "account.removed";
    removed.payload["accountId"] = std::string("A");
    m.handleCoreEvent(removed);
    QVERIFY(waitUntil([&] { return threadIDs(m) == QStringList{"b1"}; }));
    // A was selected, so the remaining account takes over, and the folder goes from "archive" back
    // to the inbox. The page request must already carry both new values.
    QCOMPARE(m.selectedAccountID(), std::optional<QString>("B"));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    QCOMPARE(rig.sentOf("mail.listThreads")[0].params, QByteArray(R"({"accountId":"B","folder":"inbox","limit":20})"));

    rig.reply("account.list", {{"accounts", json::array()}, {"total", 0}, {"duplicateConflicts", json::array()}});
    // The same event is sent again although A is already gone. It still fetches the list, and this
    // time the list is empty.
    m.handleCoreEvent(removed);
    QVERIFY(waitUntil([&] { return m.accounts().empty(); }));
    QVERIFY(waitUntil([&] { return m.threads().empty(); }));
    QVERIFY(!m.selectedAccountID());
    QVERIFY(m.folderStats().empty());
    QVERIFY(!m.selectedThreadKey());
    QCOMPARE(m.loadState(), MailboxLoadState::loaded());
    // The count stays at the one page loaded for B: with no accounts the rows, folder counts and
    // focus are cleared without asking the core for a page.
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
  }

  Q_SLOT void loadAccountsRunsOnlyFromIdle() {
    Rig rig;
    auto& m = *rig.model;
    rig.reply("account.list", {{"accounts", json::array({account("A")})}, {"total", 1}, {"duplicateConflicts", json::array()}});
    rig.pageAndStats(json::array({summary("A", "t1")}), {"A"});
    // A selection made before the first load does not survive it: the mailbox opens on all
    // accounts combined.
    m.setSelectedAccountID(QString("A"));
    finish(m.loadAccounts(false));
    QVERIFY(!m.selectedAccountID());
    QCOMPARE(threadIDs(m), QStringList{"t1"});
    QCOMPARE(rig.transport->sent().front().method, std::string("account.list"));
    QCOMPARE(rig.transport->sent().front().params, QByteArray("{}"));
    finish(m.loadAccounts(false));  // loaded: nothing more
    QCOMPARE(rig.count("account.list"), std::size_t(1));

    Rig failing;
    failing.transport->queueReply("account.list", ScriptedTransport::errorReply({{"domainCode", "DB"}, {"debugMessage", "locked"}}));
    finish(failing.model->loadAccounts(true));
    QCOMPARE(failing.model->loadState(), MailboxLoadState::failed("[DB] locked"));
    // A failed state is not idle either, so the second call sends nothing. No reply is queued for
    // it, and the count stays at 1.
    finish(failing.model->loadAccounts(true));
    QCOMPARE(failing.count("account.list"), std::size_t(1));

    Rig empty;
    empty.reply("account.list", {{"accounts", json::array()}, {"total", 0}, {"duplicateConflicts", json::array()}});
    // An empty account list is a successful result: the state becomes loaded, with no page to ask
    // for.
    finish(empty.model->loadAccounts(false));
    QCOMPARE(empty.model->loadState(), MailboxLoadState::loaded());
    QCOMPARE(empty.count("mail.listThreads"), std::size_t(0));
  }

  // Four accounts: three refreshes in flight; the fourth goes once the first
  // finished one has been taken in (after its reload).
  Q_SLOT void getNewMailRunsThreeAtATime() {
    // Routing is needed because four refreshes overlap: each account must meet its own gate
    // whatever order the requests go out in.
    Rig rig(true);
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B"), account("C"), account("D")}));
    // All four accounts get this reply with one new message, which makes the 4 in the final text.
    // The report names an account "x" that does not exist, and its message is counted all the
    // same.
    json ok = {{"reports", json::array({{{"accountId", "x"}, {"ok", true}, {"inboxAdded", 1}}})}};
    std::map<std::string, std::shared_ptr<pimo::test::ScriptedGate>> gates;
    for (const char* id : {"A", "B", "C", "D"}) {
      gates[id] = rig.transport->makeGate();
      rig.reply(std::string("mail.refresh/") + id, ok, gates[id]);
    }
    // A finished refresh brings a reload with it, and each reload uses one page and four
    // statistics replies. Five sets cover one reload for each of the four accounts and one more.
    for (int i = 0; i < 5; ++i) rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B", "C", "D"});
    auto run = m.fetchNewMail();
    QVERIFY(m.isFetchingNewMail());
    QCOMPARE(m.mailSyncStatusMessage(), std::optional<QString>("Checking for new mail…"));
    auto refreshes = [&] {
      std::size_t n = 0;
      // Searching backwards from position 0 tests for a prefix, so this counts refreshes of all
      // accounts and leaves out the other requests.
      for (auto& s : rig.transport->sent()) n += s.method.rfind("mail.refresh/", 0) == 0;
      return n;
    };
    QVERIFY(waitUntil([&] { return refreshes() == 3; }));
    // Reaching three does not prove a limit of three. A fourth request would have time to show
    // itself here, and D must still be waiting.
    settle();
    QCOMPARE(refreshes(), std::size_t(3));
    QCOMPARE(rig.count("mail.refresh/D"), std::size_t(0));
    // B is released and not A, so a free place must come from whichever refresh ends first and not
    // from the oldest one.
    gates["B"]->open();
    QVERIFY(waitUntil([&] { return rig.count("mail.refresh/D") == 1; }));
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));  // B's reload came first
    QCOMPARE(rig.sentOf("mail.refresh/D")[0].params, QByteArray(R"({"accountId":"D","bootstrap":false,"inboxOnly":false})"));
    for (const char* id : {"A", "C", "D"}) gates[id]->open();
    finish(std::move(run));
    QVERIFY(!m.isFetchingNewMail());
    QCOMPARE(m.mailSyncStatusMessage(), std::optional<QString>("4 new message(s) received."));
    QVERIFY(!m.mailSyncStatusIsError() && !m.mailSyncStatusIsRecovering() && !m.mailSyncStatusIsWarning());
  }

  // The two columns are the outcomes of A and B in one run. The expected text and flags follow
  // from both together, and the last column says whether the text goes away by itself after five
  // seconds.
  Q_SLOT void getNewMailOutcomes_data() {
    QTest::addColumn<QString>("a");  // "fail" for a failed command, else the reply
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<bool>("isRecovering");
    QTest::addColumn<bool>("clears");
    const QString none = R"({"reports":[{"accountId":"A","ok":true,"inboxAdded":0}]})";
    // One reply may hold several reports for an account. They are added up, 2 + 1 = 3, and not
    // replaced by the last one.
    const QString three = R"({"reports":[{"accountId":"B","ok":true,"inboxAdded":2},{"accountId":"B","ok":true,"inboxAdded":1}]})";
    // A count of -4 is raised to 0 before it is added, so it can neither lower another account's
    // number nor appear in the text.
    const QString negative = R"({"reports":[{"accountId":"B","ok":true,"inboxAdded":-4}]})";
    const QString auth = R"({"reports":[{"accountId":"B","ok":false,"recoveryCode":"authentication"}]})";
    const QString network = R"({"reports":[{"accountId":"B","ok":false,"recoveryCode":"network","retryable":true}]})";
    const QString warning = R"({"reports":[{"accountId":"B","ok":true,"warning":"folder x"}]})";
    QTest::newRow("nothing new") << none << none << "Mail is up to date." << false << false << true;
    QTest::newRow("three new") << none << three << "3 new message(s) received." << false << false << true;
    QTest::newRow("negative counts as 0") << none << negative << "Mail is up to date." << false << false << true;
    // Once one account needs the user, every failed account is named on a line of its own, in
    // account order. The failed command of A is listed here, though alone it would count as
    // recovering.
    QTest::newRow("failed command and authentication")
        << "fail" << auth
        << "Alpha: Pimo couldn't reach the mail server.\nBeta: Sign in again to resume mail syncing." << true << false
        << false;
    // A command that fails without a report is taken as something that passes, so it gives the
    // reconnecting text and sets the recovering flag and not the error flag.
    QTest::newRow("failed command alone")
        << "fail" << none << "Some accounts are reconnecting automatically. Available mail remains usable." << false
        << true << false;
    QTest::newRow("retryable network")
        << none << network << "Some accounts are reconnecting automatically. Available mail remains usable." << false
        << true << false;
    // The report is ok but carries a warning. Neither error nor recovering is set, and yet the
    // text stays, unlike that of a plain success.
    QTest::newRow("warning") << none << warning
                             << "Inbox is up to date, but some other folders need synchronization recovery." << false
                             << false << false;
  }
  Q_SLOT void getNewMailOutcomes() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, message);
    QFETCH(bool, isError);
    QFETCH(bool, isRecovering);
    QFETCH(bool, clears);
    Rig rig(true);
    auto& m = *rig.model;
    // Beta's name has a space and a line break around it. The failure text joins its lines with
    // line breaks, so the name must be trimmed to keep one account on one line.
    m.setAccounts(accountsOf({account("A", "custom", "Alpha"), account("B", "custom", " Beta\n")}));
    auto queue = [&](const char* id, const QString& reply) {
      // "fail" makes the send itself throw, so the model gets no report at all. The other rows
      // answer normally and may hold a report with ok set to false.
      if (reply == "fail")
        rig.transport->queueError(std::string("mail.refresh/") + id, std::make_exception_ptr(std::runtime_error("down")));
      else
        rig.reply(std::string("mail.refresh/") + id, json::parse(reply.toStdString()));
    };
    queue("A", a);
    queue("B", b);
    for (int i = 0; i < 3; ++i) rig.pageAndStats(json::array({summary("A", "t1")}), {"A", "B"});
    finish(m.fetchNewMail());
    QCOMPARE(m.mailSyncStatusMessage(), std::optional<QString>(message));
    QCOMPARE(m.mailSyncStatusIsError(), isError);
    QCOMPARE(m.mailSyncStatusIsRecovering(), isRecovering);
    QCOMPARE(m.mailSyncStatusIsWarning(), message.startsWith("Inbox is up to date"));
    // The set of failed accounts is filled for errors and for recovering ones. A warning is not a
    // failure and leaves it empty.
    QCOMPARE(m.mailSyncFailedAccountIDs().isEmpty(), !isError && !isRecovering);
    // The text must still be there at 4999 ms and, for the two plain success texts, be gone at
    // 5000 ms. Errors, recovery and warnings have to outlast that moment.
    rig.clock.advance(4999ms);
    settle();
    QVERIFY(m.mailSyncStatusMessage());
    rig.clock.advance(1ms);
    settle();
    QCOMPARE(!m.mailSyncStatusMessage().has_value(), clears);
  }

  Q_SLOT void getNewMailDoesNothingWhileBusy() {
    Rig rig(true);
    auto& m = *rig.model;
    finish(m.fetchNewMail());  // no account in scope
    QVERIFY(!m.mailSyncStatusMessage());
    m.setAccounts(accountsOf({account("A")}));
    // Loading further threads also blocks a fetch, since a reload would replace the list that is
    // being extended.
    m.setIsLoadingMoreThreads(true);
    finish(m.fetchNewMail());
    m.setIsLoadingMoreThreads(false);
    // The flag is set by hand to stand for a fetch already under way. A second call must return
    // without sending and without writing a status text over the running one.
    m.setIsFetchingNewMail(true);
    finish(m.fetchNewMail());
    settle();
    QVERIFY(rig.transport->sent().empty());
    QVERIFY(!m.mailSyncStatusMessage());
  }

  Q_SLOT void mailboxSwitches() {
    Rig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A"), account("B")}));
    m.setThreads(threadsOf(json::array({summary("A", "t1")})));
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    // The folder already shown: nothing changes, nothing is sent.
    finish(m.selectFolder("inbox"));
    // "Z" is not among the accounts, so the call is ignored and the current mailbox and focus stay
    // as they are.
    finish(m.selectAccount("Z"));
    finish(m.selectAllAccountsFolder("inbox"));
    settle();
    QVERIFY(rig.transport->sent().empty());
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));

    // Leftover paging values from the old mailbox: the new page brings neither cursor nor hasMore,
    // so the checks below fail if "old" is carried over.
    m.setNextThreadCursor(QString("old"));
    m.setHasMoreThreads(true);
    rig.pageAndStats(json::array({summary("B", "b1"), summary("B", "b2")}), {"A", "B"});
    finish(m.selectAccount("B"));
    QCOMPARE(m.selectedAccountID(), std::optional<QString>("B"));
    QCOMPARE(m.selectedFolder(), QString("inbox"));
    // The former focus A/t1 belongs to the mailbox just left, so the first row of the new page
    // takes its place.
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("B", "b1")));
    QVERIFY(!m.nextThreadCursor());
    QVERIFY(!m.hasMoreThreads());
    finish(m.selectAccount("B"));  // already shown
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    // An empty page has no row to focus, so the focus must be cleared and not left on B's thread.
    rig.pageAndStats(json::array(), {"A", "B"});
    finish(m.selectAllAccountsFolder("inbox"));
    QVERIFY(!m.selectedAccountID());
    QVERIFY(!m.selectedThreadKey());
    QCOMPARE(rig.sentOf("mail.listThreads")[1].params, QByteArray(R"({"accountId":null,"folder":"inbox","limit":20})"));
  }

  Q_SLOT void multiSelection() {
    Rig rig;
    auto& m = *rig.model;
    m.setThreads(threadsOf(json::array({summary("A", "t1", true), summary("A", "t2"), summary("B", "t3", false, true)})));
    // Only keys not on the page: the detail is reset.
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    // The second key has a thread id that is on the page but under another account. Matching by
    // thread id alone would wrongly select A's t1.
    finish(m.updateThreadSelection({key("A", "gone"), key("Z", "t1")}));
    QVERIFY(m.selectedThreadSelectionIDs().isEmpty());
    QVERIFY(!m.selectedThreadKey());

    finish(m.updateThreadSelection({key("A", "t1")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t1")));
    finish(m.updateThreadSelection({key("A", "t1"), key("B", "t3")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("B", "t3")));  // the added one
    // Each load of a detail takes a new request tag, so counting the changes of the tag counts the
    // loads.
    QSignalSpy detail(&m, &MailboxModel::detailRequestIDChanged);
    // t2 is the key that was not in the earlier selection, so it gets the focus although t3 comes
    // later on the page.
    finish(m.updateThreadSelection({key("A", "t1"), key("A", "t2"), key("B", "t3")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t2")));
    // Deselecting the focused thread among others keeps it, loads nothing.
    const int loads = detail.count();
    finish(m.updateThreadSelection({key("A", "t1"), key("B", "t3")}));
    QCOMPARE(m.selectedThreadKey(), std::optional<QString>(key("A", "t2")));
    QCOMPARE(detail.count(), loads);
    // The selections follow the order of the page and take their flags from its rows: t1 unread,
    // t3 starred. The focused t2 is not among them, as focus and multi-selection are now apart.
    const auto selections = m.selectedThreadSelections();
    QCOMPARE(selections.size(), std::size_t(2));
    QCOMPARE(selections[0], (MailThreadSelection{"A", "t1", true, false}));
    QCOMPARE(selections[1], (MailThreadSelection{"B", "t3", false, true}));
    QVERIFY(!m.batchLabelAccountID());  // two accounts
  }

  Q_SLOT void derivedValues() {
    Rig rig;
    auto& m = *rig.model;
    QVERIFY(!m.activeSelectionAccountID());
    QVERIFY(!m.selectedThreadIsUnread());
    m.setAccounts(accountsOf({account("G", "GMail"), account("I")}));
    // With nothing selected and nothing focused, the first account is the fallback. Once a thread
    // is focused below, its account is used instead.
    QCOMPARE(m.activeSelectionAccountID(), std::optional<QString>("G"));
    m.setThreads(threadsOf(json::array({summary("G", "t1", true), summary("I", "t2")})));
    m.setSelectedThreadSelectionIDs({key("G", "t1")});
    QCOMPARE(m.batchLabelAccountID(), std::optional<QString>("G"));
    m.setSelectedThreadSelectionIDs({key("I", "t2")});
    QVERIFY(!m.batchLabelAccountID());

    // The detail's labels count when the focused thread is not on the page.
    m.setSelectedThreadAccountID(QString("I"));
    m.setSelectedThreadID(QString("elsewhere"));
    QCOMPARE(m.activeSelectionAccountID(), std::optional<QString>("I"));
    pimo::wire::MailThreadDetail detail;
    // "Unread" with a capital and "starred" without both count, so label ids are compared without
    // regard to case.
    detail.labelIds = std::vector<std::string>{"Unread", "starred"};
    m.setThreadDetail(detail);
    QVERIFY(m.selectedThreadIsUnread() && m.selectedThreadIsStarred());
    // The summary wins over the detail.
    m.setSelectedThreadID(QString("t2"));
    QVERIFY(!m.selectedThreadIsUnread() && !m.selectedThreadIsStarred());

    m.setSearchText(" \n\t");
    QVERIFY(!m.hasSearchQuery());
    m.setSearchText(" x ");
    QVERIFY(m.hasSearchQuery());

    LabelsByAccount labels{{"G", {decoded<pimo::wire::MailLabel>(
                                     {{"accountId", "G"}, {"id", "L1"}, {"name", "Work"}, {"color", ""}, {"type", "user"}})}}};
    m.setLabelsByAccount(labels);
    m.setSelectedFolder("label:L1");
    QVERIFY(!m.selectedFolderTitle());  // all accounts
    m.setSelectedAccountID(QString("G"));
    QCOMPARE(m.selectedFolderTitle(), std::optional<QString>("Work"));
    // A label id the account does not have gives no title, and neither the raw id nor the previous
    // title is shown.
    m.setSelectedFolder("label:L2");
    QVERIFY(!m.selectedFolderTitle());
    m.setSelectedAccountID(QString("I"));
    m.setSelectedFolder("label:L1");
    QVERIFY(!m.selectedFolderTitle());  // an account without labels

    m.setSelectedFolder("imap:Work");
    // The display name is read from the selected account's folder statistics. The inbox has no row
    // there, so after the switch below there is none to show.
    m.setFolderStatsByAccount({{"I", {decoded<pimo::wire::MailFolderStat>(stat("imap:Work", 0, 0, {{"displayName", "Work"}}))}}});
    QCOMPARE(m.selectedFolderDisplayName(), std::optional<QString>("Work"));
    m.setSelectedFolder("inbox");
    QVERIFY(!m.selectedFolderDisplayName());
  }

  Q_SLOT void resetThreadDetailClearsTheFocus() {
    Rig rig;
    auto& m = *rig.model;
    // Every field the reset should clear is first given a value other than its default. Otherwise
    // a field the reset forgot would pass unnoticed.
    m.setSelectedThreadSelectionIDs({key("A", "t1")});
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t1"));
    m.setNotificationMessageID(QString("m1"));
    m.setThreadDetail(pimo::wire::MailThreadDetail{});
    m.setDetailErrorMessage(QString("x"));
    m.setIsLoadingDetail(true);
    m.setHasMoreThreadMessages(true);
    m.setNextThreadMessageOffset(20);
    m.setLoadingMessageBodyIDs({"m1"});
    m.setMessageBodyErrorByID({{"m1", "x"}});
    const QUuid before = m.detailRequestID();
    m.resetThreadDetail();
    QVERIFY(m.selectedThreadSelectionIDs().isEmpty() && !m.selectedThreadKey() && !m.notificationMessageID());
    QVERIFY(!m.threadDetail() && !m.detailErrorMessage() && !m.isLoadingDetail() && !m.hasMoreThreadMessages());
    QCOMPARE(m.nextThreadMessageOffset(), 0);
    QVERIFY(m.loadingMessageBodyIDs().isEmpty() && m.messageBodyErrorByID().empty());
    // The new tag is what makes a detail reply still on its way recognisable as out of date.
    // Without it such a reply could bring the cleared thread back.
    QVERIFY(m.detailRequestID() != before);
  }

  // Two paths lead to a sign-in: a sync in error whose text starts with "auth:", or certain draft
  // codes. Both apply to Gmail accounts only, and the rows try each condition with one part
  // missing.
  Q_SLOT void gmailSignIn_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QString>("draftError");
    QTest::addColumn<bool>("needs");
    // The leading space and the capitals in " AUTH:" must not hide the prefix.
    QTest::newRow("auth error") << "gmail" << "error" << " AUTH: token revoked" << "" << true;
    QTest::newRow("not in error") << "gmail" << "ok" << "auth: x" << "" << false;
    // An unavailable API or a domain policy cannot be mended by signing in again, so these texts
    // are exceptions although they start with "auth:".
    QTest::newRow("api unavailable") << "Gmail" << "error" << "auth: gmail_api_unavailable" << "" << false;
    // A draft code that asks for authorization outweighs the exception in the sync error. It is
    // recognised in lower case and with spaces around it.
    QTest::newRow("api unavailable, draft code") << "gmail" << "error" << "auth: GMAIL_API_UNAVAILABLE"
                                                 << " gmail_draft_authorization " << true;
    QTest::newRow("domain policy") << "gmail" << "error" << "auth: gmail_domain_policy_denied" << "" << false;
    // The draft code is enough by itself, with no sync status or sync error set.
    QTest::newRow("scope missing") << "gmail" << "" << "" << "GMAIL_REQUIRED_SCOPE_MISSING" << true;
    QTest::newRow("other draft code") << "gmail" << "" << "" << "GMAIL_DRAFT_RATE_LIMITED" << false;
    QTest::newRow("not gmail") << "custom" << "error" << "auth: x" << "GMAIL_DRAFT_AUTHENTICATION" << false;
  }
  Q_SLOT void gmailSignIn() {
    QFETCH(QString, provider);
    QFETCH(QString, status);
    QFETCH(QString, lastError);
    QFETCH(QString, draftError);
    QFETCH(bool, needs);
    MailAccountActivity activity{accountsOf({account("A", provider.toStdString())})[0], pimo::wire::AccountHealth{}};
    // Empty columns leave the field unset, so the rows also cover health data in which a value is
    // absent and not merely blank.
    if (!status.isEmpty()) activity.health->state.lastSyncStatus = status.toStdString();
    if (!lastError.isEmpty()) activity.health->state.lastSyncError = lastError.toStdString();
    if (!draftError.isEmpty()) activity.health->draftSyncError = draftError.toStdString();
    QCOMPARE(activity.needsGmailSignIn(), needs);
    // Without health data no sign-in is asked for, and this is checked in every row, including
    // those that needed one a moment before.
    activity.health.reset();
    QVERIFY(!activity.needsGmailSignIn());
  }

  Q_SLOT void selectionsAndScopes() {
    // Unknown and false are different values of a flag, so the two selections are unequal. The id
    // is made from account and thread alone, so it is the same for both.
    const MailThreadSelection absent{"A", "t", std::nullopt, std::nullopt};
    const MailThreadSelection unreadFalse{"A", "t", false, std::nullopt};
    QVERIFY(absent != unreadFalse);
    QCOMPARE(absent.id(), unreadFalse.id());
    QCOMPARE(absent.id(), QString("A") + QChar(0x1F) + "t");
    // The third entry repeats the first and is dropped, which leaves 2. Keying the set on the id
    // would leave 1.
    QSet<MailThreadSelection> set{absent, unreadFalse, absent};
    QCOMPARE(set.size(), 2);

    // These are an unknown name, an empty one, one in the wrong case, one without JSON quotes, and
    // one inside an array. None may fall back to a default scope.
    for (const char* bad : {R"("legacy")", R"("")", R"("AllAccounts")", R"(allAccounts)", R"(["allAccounts"])"})
      QVERIFY2(!decodeMailSearchScope(bad), bad);
    QCOMPARE(decodeMailSearchScope(R"("allAccounts")"), std::optional(MailSearchScope::allAccounts));
    QCOMPARE(encodeMailSearchScope(MailSearchScope::currentAccount), QByteArray(R"("currentAccount")"));
    QVERIFY(!mailSearchScopeFromRawValue("CurrentMailbox"));
    QCOMPARE(allMailSearchScopes().size(), std::size_t(3));
    QCOMPARE(mailSearchScopeTitle(MailSearchScope::currentMailbox), QString("Current Mailbox"));
    // The scope hashes like its raw text, so the hash does not depend on the order in which the
    // scopes are declared.
    QCOMPARE(qHash(MailSearchScope::allAccounts), qHash(QString("allAccounts")));

    QVERIFY(MailboxLoadState::failed("a") != MailboxLoadState::failed("b"));
    QCOMPARE(MailboxLoadState::loaded(), MailboxLoadState::loaded());
    // A failure with an empty text is still a failure. The kind of state is compared and not just
    // the text.
    QVERIFY(MailboxLoadState::failed("") != MailboxLoadState::loaded());

    // A key needs a separator with something on both sides of it. Missing separator, empty thread
    // and empty account are all refused.
    QVERIFY(!splitMailThreadKey("acct"));
    QVERIFY(!splitMailThreadKey(QString("acct") + QChar(0x1F)));
    QVERIFY(!splitMailThreadKey(QString(QChar(0x1F)) + "t"));
    // The split is made at the first separator: "a" is the account, and the rest, with its second
    // separator, stays whole as the thread id.
    const auto split = splitMailThreadKey(QString("a") + QChar(0x1F) + "b" + QChar(0x1F) + "c");
    QVERIFY(split && split->first == "a" && split->second == QString("b") + QChar(0x1F) + "c");

    // Moving to the inbox has no action name for the core, so the name is empty and a caller must
    // handle this action separately.
    QCOMPARE(MailboxBatchAction::of(MailboxBatchAction::Case::moveToInbox).coreActionName(), QString());
    QCOMPARE(MailboxBatchAction::applyLabel("L").coreActionName(), QString("applyLabel"));
    QCOMPARE(MailboxBatchAction::applyLabel("L").labelID(), std::optional<QString>("L"));
    QVERIFY(!MailboxBatchAction::of(MailboxBatchAction::Case::star).labelID());
    QVERIFY(MailboxBatchAction::applyLabel("L") != MailboxBatchAction::applyLabel("M"));
  }

  Q_SLOT void orderings() {
    // Text order: code points after NFC, not UTF-16 units.
    QVERIFY(pimo::textLess(QString(QChar(0xFFFD)), QString::fromUcs4(U"\U0001F600")));
    QVERIFY(!pimo::textLess(QString::fromUcs4(U"\U0001F600"), QString(QChar(0xFFFD))));
    QVERIFY(pimo::textLess("B", "a"));
    // An e with a combining accent and the single accented letter are the same text after NFC.
    // Neither may be less than the other, so both directions are checked.
    QVERIFY(!pimo::textLess(QString::fromUtf8("e\xCC\x81"), QString::fromUtf8("\xC3\xA9")));  // NFC equal
    QVERIFY(!pimo::textLess(QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("e\xCC\x81")));
    QVERIFY(pimo::textLess("ab", "abc"));

    const QDateTime at = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    // The earliest time goes first, so z/z leads by one second despite its late ids. Among equal
    // times the account decides and then the thread: a/b, a/z, b/a.
    std::vector<SnoozedMailReminder> reminders = {
        {"b", "a", at}, {"a", "z", at}, {"a", "b", at}, {"z", "z", at.addSecs(-1)}};
    std::stable_sort(reminders.begin(), reminders.end(), reminderComesBefore);
    QCOMPARE(reminders[0].id(), key("z", "z"));
    QCOMPARE(reminders[1].id(), key("a", "b"));
    QCOMPARE(reminders[2].id(), key("a", "z"));
    QCOMPARE(reminders[3].id(), key("b", "a"));

    auto hit = [](const char* account, const char* thread, std::int64_t ts) {
      ScopedMailSearchResult r;
      r.accountID = account;
      r.result.threadId = thread;
      r.result.internalTs = ts;
      return r;
    };
    // Search hits run the other way, newest first: 9 before the two of 5. Those two are given as
    // b, a and must come out as a, b, so the account settles the tie and not the input order.
    std::vector<ScopedMailSearchResult> hits = {hit("b", "t", 5), hit("a", "t", 5), hit("z", "t", 9)};
    std::stable_sort(hits.begin(), hits.end(), searchResultComesBefore);
    QCOMPARE(hits[0].accountID, QString("z"));
    QCOMPARE(hits[1].accountID, QString("a"));
    QCOMPARE(hits[2].accountID, QString("b"));

    auto attachment = [](std::optional<std::string> message, std::string name, std::optional<std::string> id) {
      pimo::wire::MailAttachment a;
      a.messageId = std::move(message);
      a.filename = std::move(name);
      a.attachmentId = std::move(id);
      return a;
    };
    // The message id decides before the file name, so z.pdf without a message id leads. Then m0
    // comes before m1. The two a.pdf rows of m1 differ in attachment id alone, and the one without
    // an id goes first.
    std::vector<pimo::wire::MailAttachment> attachments = {
        attachment("m1", "a.pdf", "2"), attachment("m1", "a.pdf", std::nullopt), attachment(std::nullopt, "z.pdf", "1"),
        attachment("m0", "b.pdf", "1")};
    std::stable_sort(attachments.begin(), attachments.end(), attachmentComesBefore);
    QCOMPARE(attachments[0].filename, std::string("z.pdf"));
    QCOMPARE(attachments[1].messageId, std::optional<std::string>("m0"));
    QVERIFY(!attachments[2].attachmentId);
    QCOMPARE(attachments[3].attachmentId, std::optional<std::string>("2"));

    // Messages run from oldest to newest, with the id settling equal times: z at 1, then a and b
    // at 2, which reads "zab".
    std::vector<pimo::wire::MailMessage> messages(3);
    messages[0].messageId = "b";
    messages[0].internalTs = 2;
    messages[1].messageId = "a";
    messages[1].internalTs = 2;
    messages[2].messageId = "z";
    messages[2].internalTs = 1;
    std::stable_sort(messages.begin(), messages.end(), messageComesBefore);
    QCOMPARE(messages[0].messageId + messages[1].messageId + messages[2].messageId, std::string("zab"));

    std::vector<pimo::wire::MailLabel> labels(4);
    labels[0].name = "inbox";
    labels[1].name = "Inbox";
    labels[2].name = "INBOX";
    labels[3].name = "Archive";
    // The ids record the input positions, so the expected "3012" can be read as Archive first and
    // then the three spellings of inbox as they were given. A comparison that minded case would
    // give 3210.
    for (int i = 0; i < 4; ++i) labels[i].id = std::to_string(i);
    std::stable_sort(labels.begin(), labels.end(), labelComesBefore);
    QCOMPARE(labels[0].id + labels[1].id + labels[2].id + labels[3].id, std::string("3012"));
  }

  Q_SLOT void folderCountsMerge_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("merged");
    QTest::newRow("sums") << R"({"folder":"inbox","unread":3,"total":10,"messageTotal":10,"remoteUnreadTotal":3})"
                          << R"({"folder":"inbox","unread":2,"total":5,"messageTotal":6,"remoteUnreadTotal":1})"
                          << R"({"folder":"inbox","unread":5,"total":15,"messageTotal":16,"remoteUnreadTotal":4})";
    // A remote count is merged only if both accounts have one. Showing 3 here would present one
    // account's figure as the sum of both.
    QTest::newRow("one without remote unread")
        << R"({"folder":"inbox","unread":1,"total":1,"remoteUnreadTotal":3})" << R"({"folder":"inbox","unread":0,"total":1})"
        << R"({"folder":"inbox","unread":1,"total":2})";
    // One account with an incomplete history makes the merged history incomplete, and the next row
    // shows the same when the other account says nothing.
    QTest::newRow("false among true")
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":true})"
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})"
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})";
    QTest::newRow("false with none")
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})" << R"({"folder":"inbox","unread":0,"total":0})"
        << R"({"folder":"inbox","unread":0,"total":0,"historyComplete":false})";
    // The first account has no display name, so the first one found is used, here from the second
    // account.
    QTest::newRow("first display name kept")
        << R"({"folder":"inbox","unread":0,"total":0})" << R"({"folder":"inbox","displayName":"In","unread":0,"total":0})"
        << R"({"folder":"inbox","displayName":"In","unread":0,"total":0})";
  }
  Q_SLOT void folderCountsMerge() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, merged);
    // Account C has no rows at all. It must add nothing and must not count as an account without a
    // remote figure, or the 4 in the first case would vanish.
    FolderStatsByAccount byAccount{
        {"A", {decoded<pimo::wire::MailFolderStat>(json::parse(a.toStdString()))}},
        {"B", {decoded<pimo::wire::MailFolderStat>(json::parse(b.toStdString()))}},
        {"C", {}}};
    const auto result = MailboxModel::mergedFolderStats(byAccount);
    QCOMPARE(result.size(), std::size_t(1));
    // Comparing the written text also shows that a value which could not be merged is left out and
    // not written as null or 0.
    QCOMPARE(QString::fromStdString(pimo::wire::toText(result[0])), merged);
  }

  Q_SLOT void accountTexts() {
    // The label is the trimmed display name, then the identity, then a fixed text. A value made of
    // blanks counts as missing at each step.
    QCOMPARE(displayLabel(accountsOf({account("A", "custom", "  Ada \n")})[0]), QString("Ada"));
    QCOMPARE(displayLabel(accountsOf({account("A", "custom", "  ")})[0]), QString("A@pimo.test"));
    auto nameless = accountsOf({account("A")})[0];
    nameless.identity = " ";
    QCOMPARE(displayLabel(nameless), QString("Mail account"));
    const auto ada = accountsOf({account("A", "custom", "Ada")})[0];
    // The codes are matched exactly: "Network" with a capital gets the general text, as do an
    // unlisted code and a missing one. A cancelled refresh reads the same as a broken connection.
    const std::pair<std::optional<std::string>, const char*> rows[] = {
        {"network", "Ada: The connection to the mail server was interrupted."},
        {"cancelled", "Ada: The connection to the mail server was interrupted."},
        {"authentication", "Ada: Sign in again to resume mail syncing."},
        {"rateLimited", "Ada: The mail server is temporarily limiting requests."},
        {"localStorage", "Ada: Pimo couldn't save the synchronized mail on this computer."},
        {"messageFormat", "Ada: One or more messages could not be processed safely."},
        {"providerChanged", "Ada: The mail server could not complete synchronization."},
        {"Network", "Ada: The mail server could not complete synchronization."},
        {std::nullopt, "Ada: The mail server could not complete synchronization."},
    };
    for (const auto& [code, text] : rows) {
      pimo::wire::MailRefreshReport report;
      report.recoveryCode = code;
      QCOMPARE(failureText(report, ada), QString(text));
    }
    QCOMPARE(MailRepositoryError::localCacheUnreadable("").description(),
             QString("The local mail cache could not be read: "));
    QVERIFY(MailRepositoryError::localCacheUnreadable("a") != MailRepositoryError::localCacheUnreadable("b"));
    QCOMPARE(MailRepositoryError::attachmentMetadataMissing().description(),
             QString("This attachment does not have enough provider metadata to download."));
  }

  Q_SLOT void supportedAndRemoteHistoryAccounts() {
    Rig rig;
    auto& m = *rig.model;
    // " Custom " is accepted despite its spaces and capital, while "exchange" is not a supported
    // provider and drops out of the scope list.
    m.setAccounts(accountsOf({account("G", "gmail"), account("X", "exchange"), account("I", " Custom ")}));
    QCOMPARE(m.supportedAccountIDsInScope(), (QStringList{"G", "I"}));
    // The unread view is a filter on the inbox, so its remote history is looked up under the
    // "inbox" keys. Looking for a key with "unread" would miss the false stored for G.
    m.setSelectedFolder("unread");
    m.setRemoteHasMoreByAccount({{key("G", "inbox"), false}, {key("I", "inbox"), true}});
    QCOMPARE(m.remoteHistoryAccountIDs(), QStringList{"I"});
    m.setSelectedAccountID(QString("G"));
    QVERIFY(m.remoteHistoryAccountIDs().isEmpty());
    QCOMPARE(m.accountsInScope().size(), std::size_t(1));
  }
};

PIMO_APP_TEST(MailboxModelTest)
#include "mailbox_model_test.moc"
