// The mailbox search over a scripted transport and a manual clock: the
// scoped query, the typing pause, the merge of the accounts' replies, further
// pages, saved searches and the search coverage download.
#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QThread>
#include <QtCore/QTimeZone>
#include <QtTest/QTest>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "mail/mailbox/search_fixtures.h"
#include "support/ScriptedTransport.h"

using namespace pimo::ui;
using pimo::test::ScriptedTransport;
using json = nlohmann::json;
using namespace std::chrono_literals;

// JSON values compared as their text (QTest prints it on a mismatch).
#define COMPARE_JSON(actual, expected) \
  QCOMPARE(QString::fromStdString(json(actual).dump()), QString::fromStdString(json(expected).dump()))

namespace searchtest {

using pimo::test::search::SearchRoutedTransport;
using pimo::test::search::searchReply;

json account(const std::string& id) {
  return {{"accountId", id},       {"provider", "custom"},
          {"identity", id + "@pimo.test"}, {"authType", "password"},
          {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
          {"updatedAtMs", 0}};
}

json hit(const std::string& threadID, std::int64_t ts, const std::string& messageID = "") {
  return pimo::test::search::searchHit(threadID, ts, messageID);
}

// One reply to "search.indexBodyRange". The totals only repeat the numbers of this step, so a
// progress line that adds up over several steps shows that the model does the adding. The reply is
// complete exactly when no more is to come.
json coverageStep(std::int64_t processed, std::int64_t fetched, std::int64_t failed, bool hasMore,
                  const std::string& next) {
  return {{"processed", processed}, {"fetched", fetched}, {"alreadyAvailable", 0}, {"failed", failed},
          {"failedTotal", failed},  {"processedTotal", processed}, {"estimatedTransferBytes", 0},
          {"nextCursor", next},     {"hasMore", hasMore},       {"complete", !hasMore}};
}

std::vector<pimo::wire::MailAccount> accountsOf(std::initializer_list<const char*> ids) {
  std::vector<pimo::wire::MailAccount> out;
  // The decoded value is used without a check, so the JSON made by account() has to stay decodable
  // as a MailAccount.
  for (const char* id : ids) out.push_back(*pimo::wire::decode<pimo::wire::MailAccount>(account(id)));
  return out;
}

using pimo::test::waitUntil;

template <class T>
T finish(Task<T> task) {
  // Stops the test program on a time-out, as there is no result to return.
  if (!waitUntil([&] { return task.isFinished(); })) qFatal("a model task did not finish");
  return task.takeResult();
}

// Gives work that should not happen a chance to happen, before a test checks that it did not. It
// spends at least 40 ms of real time in 20 rounds of event handling; the manual clock does not
// move, so a pending typing pause stays pending.
void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  pimo::test::drainEvents();
}

QString key(const char* accountID, const char* threadID) { return mailThreadKey(accountID, threadID); }

// A model over scripted replies and a clock that moves only when a test advances it. The replies
// have to be queued before the request that takes them. The model is declared last, so it is
// destroyed before the clock and the transport.
struct Rig {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  ManualClock clock;
  std::unique_ptr<MailboxModel> model;

  explicit Rig(std::initializer_list<const char*> accounts = {"A", "B"}) {
    // With this wrapper the scripted method names carry the account, as in "search.query/A", so
    // each account has its own queue of replies and its own count of requests.
    pimo::client::CoreAPIClient client(std::make_shared<SearchRoutedTransport>(transport));
    // There is no account repository here; the accounts are set directly below.
    model = std::make_unique<MailboxModel>(CoreMailRepository(client), std::nullopt, nullptr, clock);
    model->setAccounts(accountsOf(accounts));
  }
  MailboxModel& m() { return *model; }

  // The parameters of the requests for one method in the order they were sent, so index 1 is the
  // second request.
  std::vector<json> paramsOf(const std::string& method) const {
    std::vector<json> out;
    for (auto& s : transport->sent())
      if (s.method == method) out.push_back(json::parse(s.params.toStdString()));
    return out;
  }
  std::size_t count(const std::string& method) const { return paramsOf(method).size(); }
  // Counts the searches of all accounts together by the common prefix: one search over A and B
  // adds 2.
  std::size_t searches() const {
    std::size_t n = 0;
    for (auto& s : transport->sent())
      if (s.method.rfind("search.query/", 0) == 0) ++n;
    return n;
  }
  // Replies queued for the same method are used one after the other. A gate holds its reply back
  // until the test opens it, while the request itself already counts as sent.
  void reply(const std::string& method, const json& data, std::shared_ptr<pimo::test::ScriptedGate> gate = {}) {
    transport->queueReply(method, ScriptedTransport::okReply(data), std::move(gate));
  }
  void fail(const std::string& method, const char* message, std::shared_ptr<pimo::test::ScriptedGate> gate = {}) {
    transport->queueError(method, std::make_exception_ptr(std::runtime_error(message)), std::move(gate));
  }
  // Runs a search of the text at once and waits for it.
  void search(const QString& text) {
    // This only sets the text and starts the typing pause; scheduleSearch then takes the place of
    // the pause, so no second search follows when the clock moves on.
    model->startSearch(text);
    finish(model->scheduleSearch());
  }
};

// Gives the hits as "account/thread" in list order, which checks merging and sorting in one
// comparison.
QStringList hitIDs(const MailboxModel& m) {
  QStringList ids;
  for (const auto& r : m.searchResults()) ids.push_back(r.accountID + "/" + QString::fromStdString(r.result.threadId));
  return ids;
}

}  // namespace searchtest

using namespace searchtest;

// Each test that needs a model builds its own Rig, so no state passes from one to the next and the
// slots can run alone. Slots ending in _data only supply the rows for the slot of the same name.
class MailboxSearchTest : public QObject {
  Q_OBJECT

  Q_SLOT void scopedQuery_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("sent");
    const int mailbox = int(MailSearchScope::currentMailbox);
    // Unread and starred are views of the inbox, so they become the inbox folder plus a flag.
    QTest::newRow("unread view") << "bill" << mailbox << "unread" << "bill folder:inbox is:unread";
    QTest::newRow("starred view") << "bill" << mailbox << "starred" << "bill folder:inbox is:starred";
    // A label is not tied to one folder, so the folder term is widened to folder:anywhere.
    QTest::newRow("label view") << "bill" << mailbox << "label:Work" << "bill label:Work folder:anywhere";
    QTest::newRow("folder") << " bill\n" << mailbox << "sent" << "bill folder:sent";
    // A folder: term typed by the user does not stop the model from adding the one of the open
    // folder.
    QTest::newRow("query names a folder") << "folder:archive x" << mailbox << "inbox"
                                          << "folder:archive x folder:inbox";
    // The whole folder name is put in quotes, or the part after the space would read as a search
    // word of its own.
    QTest::newRow("folder name with a space") << "bill" << mailbox << "imap:My Stuff" << "bill folder:\"imap:My Stuff\"";
    // Outside the current mailbox scope the folder plays no part and only the trimmed text is
    // sent.
    QTest::newRow("all accounts") << "bill" << int(MailSearchScope::allAccounts) << "sent" << "bill";
    QTest::newRow("current account") << "bill " << int(MailSearchScope::currentAccount) << "unread" << "bill";
    // Blank text gives an empty query, not a bare folder term that would match the whole folder.
    QTest::newRow("blank") << " \n " << mailbox << "sent" << "";
  }
  Q_SLOT void scopedQuery() {
    QFETCH(QString, query);
    QFETCH(int, scope);
    QFETCH(QString, folder);
    QFETCH(QString, sent);
    QCOMPARE(searchQueryForScope(query, MailSearchScope(scope), folder), sent);
  }

  Q_SLOT void blankQueryClearsWithoutACommand() {
    Rig rig;
    auto& m = rig.m();
    // Old hits and an old error are put in place first, so the checks below show that they are
    // cleared and were not just empty from the start.
    m.setSearchResults({ScopedMailSearchResult{"A", *pimo::wire::decode<pimo::wire::MailSearchResult>(hit("t", 1))}});
    m.setSearchErrorMessage(QString("old"));
    for (const QString& text : {QString("   "), QString("\n \n")}) {
      m.startSearch(text);
      QVERIFY(m.searchResults().empty());
      QVERIFY(!m.isSearching() && !m.searchErrorMessage());
      // The text is kept exactly as typed, blanks included; only the query counts as empty.
      QCOMPARE(m.searchText(), text);
    }
    // One second is well past the 250 ms pause, so a search left waiting would show up here.
    rig.clock.advance(1s);
    settle();
    QCOMPARE(rig.searches(), std::size_t(0));
  }

  // Three edits 100 ms apart: one "search.query" per account for the last
  // text, 250 ms after the last edit.
  Q_SLOT void typingPausesBeforeSearching() {
    Rig rig;
    auto& m = rig.m();
    m.startSearch("b");
    rig.clock.advance(100ms);
    m.startSearch("bi");
    rig.clock.advance(100ms);
    m.startSearch("bill");
    QVERIFY(m.isSearching());
    rig.reply("search.query/A", searchReply(json::array()));
    rig.reply("search.query/B", searchReply(json::array()));
    // The last edit came at 200 ms, so the search is due at 450 ms. This step stops at 449 ms, and
    // the 1 ms after the check reaches the limit exactly.
    rig.clock.advance(249ms);
    settle();
    QCOMPARE(rig.searches(), std::size_t(0));
    rig.clock.advance(1ms);
    QVERIFY(waitUntil([&] { return !m.isSearching(); }));
    QCOMPARE(rig.count("search.query/A"), std::size_t(1));
    QCOMPARE(rig.count("search.query/B"), std::size_t(1));
    COMPARE_JSON(rig.paramsOf("search.query/A")[0], (json{{"accountId", "A"}, {"query", "bill folder:inbox"}, {"limit", 50}}));
  }

  Q_SLOT void scheduleSearchRunsAtOnceAndOnlyOnce() {
    Rig rig;
    auto& m = rig.m();
    rig.reply("search.query/A", searchReply(json::array()));
    rig.reply("search.query/B", searchReply(json::array()));
    m.startSearch("bill");
    finish(m.scheduleSearch());
    QCOMPARE(rig.searches(), std::size_t(2));
    QVERIFY(!m.isSearching());
    // If scheduleSearch had left the typing pause running, it would end here and send the same two
    // searches again.
    rig.clock.advance(1s);
    settle();
    QCOMPARE(rig.searches(), std::size_t(2));
  }

  Q_SLOT void scopeDecidesTheAccounts() {
    Rig rig;
    auto& m = rig.m();
    // With no account selected, the current account scope falls back to all accounts instead of
    // searching none.
    m.setSearchScope(MailSearchScope::currentAccount);
    QCOMPARE(m.searchAccountIDs(), (QStringList{"A", "B"}));  // no account selected
    m.setSelectedAccountID(QString("B"));
    QCOMPARE(m.searchAccountIDs(), QStringList{"B"});
    m.setSearchScope(MailSearchScope::allAccounts);
    QCOMPARE(m.searchAccountIDs(), (QStringList{"A", "B"}));

    // The same scope again changes nothing; another one with an empty text
    // only clears.
    const QUuid tag = m.searchRequestID();
    m.setSearchScope(MailSearchScope::allAccounts);
    QCOMPARE(m.searchRequestID(), tag);
    // A hit is listed so that the change of scope has something to clear; the text is empty, so no
    // search may start.
    m.setSearchResults({ScopedMailSearchResult{"A", *pimo::wire::decode<pimo::wire::MailSearchResult>(hit("t", 1))}});
    m.setSearchScope(MailSearchScope::currentMailbox);
    QVERIFY(m.searchResults().empty() && !m.isSearching());
    rig.clock.advance(1s);
    settle();
    QCOMPARE(rig.searches(), std::size_t(0));
  }

  // Equal internalTs list "A" before "B" whatever reply comes first; the
  // newest hit leads.
  Q_SLOT void mergedHitsDoNotDependOnArrivalOrder_data() {
    QTest::addColumn<bool>("bFirst");
    QTest::newRow("A answers first") << false;
    QTest::newRow("B answers first") << true;
  }
  Q_SLOT void mergedHitsDoNotDependOnArrivalOrder() {
    QFETCH(bool, bFirst);
    Rig rig;
    auto& m = rig.m();
    auto gateA = rig.transport->makeGate();
    auto gateB = rig.transport->makeGate();
    rig.reply("search.query/A", searchReply(json::array({hit("a1", 100), hit("a2", 50)})), gateA);
    rig.reply("search.query/B", searchReply(json::array({hit("b1", 100), hit("b2", 200)})), gateB);
    m.startSearch("x");
    auto run = m.scheduleSearch();
    // Both requests have to be out before a gate opens, or the test would not control which reply
    // comes first.
    QVERIFY(waitUntil([&] { return rig.searches() == 2; }));
    (bFirst ? gateB : gateA)->open();
    // Lets the first reply be handled while the other is held back. The search goes on until both
    // accounts have answered.
    settle();
    QVERIFY(m.isSearching());
    (bFirst ? gateA : gateB)->open();
    finish(std::move(run));
    // Sorted by time: b2 at 200, then a1 and b1 level at 100 and placed in account order, then a2
    // at 50.
    QCOMPARE(hitIDs(m), (QStringList{"B/b2", "A/a1", "B/b1", "A/a2"}));
    QVERIFY(!m.searchErrorMessage() && !m.searchCoverageMessage());
  }

  // Two hits of one thread in one account's first page: the views key rows
  // by id, so the newer one alone is listed.
  Q_SLOT void firstPageListsAThreadOnce() {
    Rig rig({"A"});
    auto& m = rig.m();
    // Thread "t" comes twice, at 10 and at 30, with "u" at 20 between. Keeping the newer hit puts
    // "t" in front of "u"; keeping the first one found would turn the order round.
    rig.reply("search.query/A", searchReply(json::array({hit("t", 10, "old"), hit("u", 20), hit("t", 30, "new")})));
    rig.search("x");
    QCOMPARE(hitIDs(m), (QStringList{"A/t", "A/u"}));
    QCOMPARE(m.searchResults().front().result.messageId, std::string("new"));
  }

  // Tells apart the two places a problem can show: the error message when no account could be
  // searched, and the coverage line when at least one could.
  Q_SLOT void outcomesOfTheAccounts_data() {
    QTest::addColumn<QByteArray>("replyA");  // JSON, or "fail:" and a message
    QTest::addColumn<QByteArray>("replyB");  // "" for a one-account mailbox
    QTest::addColumn<int>("hits");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("coverage");
    QTest::addColumn<QStringList>("coverageAccounts");
    const auto empty = QByteArray::fromStdString(searchReply(json::array()).dump());
    const auto oneHit = QByteArray::fromStdString(searchReply(json::array({hit("t", 1)})).dump());
    const auto unavailable =
        QByteArray::fromStdString(searchReply(json::array({hit("u", 2)}), "localPartial", "REMOTE_SEARCH_UNAVAILABLE").dump());
    // A reply that succeeds and even brings a hit, but reports an error in its statistics.
    auto debugError = searchReply(json::array({hit("d", 3)}));
    debugError["stats"]["debugError"] = "index locked";
    const auto unreliable =
        QByteArray::fromStdString(searchReply(json::array(), "full", "REMOTE_SEARCH_UNRELIABLE").dump());
    const auto partial = QByteArray::fromStdString(searchReply(json::array(), "localPartial").dump());
    const auto headers = QByteArray::fromStdString(
        searchReply(json::array(), "localPartial", "REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE").dump());
    const QString cache = "The local mail cache could not be read: ";
    const QString some = "Some accounts could not be searched. Their results may be incomplete.";
    QTest::newRow("one fails, one finds nothing") << QByteArray("fail:down") << empty << 0 << QString() << some
                                                  << QStringList{};
    // The prefix about the local cache stands in front of the message only when the whole search
    // failed.
    QTest::newRow("the only account fails") << QByteArray("fail:down") << QByteArray() << 0 << cache + "down"
                                            << QString() << QStringList{};
    // Both accounts give the same message, and it is shown once.
    QTest::newRow("both fail") << QByteArray("fail:first") << QByteArray("fail:first") << 0 << cache + "first"
                               << QString() << QStringList{};
    QTest::newRow("one fails, one finds") << QByteArray("fail:down") << oneHit << 1 << QString() << some
                                          << QStringList{};
    // The one hit counted here is that of B; the hit in the failed reply of A is dropped.
    QTest::newRow("a debug error is a failure") << QByteArray::fromStdString(debugError.dump()) << oneHit << 1
                                                << QString() << some << QStringList{};
    QTest::newRow("the only account's debug error reads once")
        << QByteArray::fromStdString(debugError.dump()) << QByteArray() << 0 << cache + "index locked" << QString()
        << QStringList{};
    // The notice is joined into one line, but the hits of both accounts stay, which makes 2.
    QTest::newRow("equal notices make one line")
        << unavailable << unavailable << 2 << QString()
        << "Remote search is unavailable. Showing downloaded mail only." << QStringList{};
    // Two different notices stand on separate lines in alphabetical order, "Showing" before
    // "This". The code in the second reply chooses a more exact text than its coverage alone would
    // give.
    QTest::newRow("notices sorted, coverage by code")
        << partial << headers << 0 << QString()
        << "Showing downloaded mail only. Remote messages may be missing.\nThis mail server cannot search headers "
           "reliably. Add a recent after:YYYY-MM-DD filter to search remote headers. Showing downloaded mail only."
        << QStringList{};
    // The need for a coverage download follows from the code, not from the coverage value, so A is
    // listed although no notice is shown.
    QTest::newRow("unreliable server needs coverage, full coverage shows no notice")
        << unreliable << empty << 0 << QString() << QString() << QStringList{"A"};
  }
  Q_SLOT void outcomesOfTheAccounts() {
    QFETCH(QByteArray, replyA);
    QFETCH(QByteArray, replyB);
    QFETCH(int, hits);
    QFETCH(QString, error);
    QFETCH(QString, coverage);
    QFETCH(QStringList, coverageAccounts);
    // An empty replyB stands for a mailbox with account A only. That is different from an account
    // that answers without hits, which has a reply with an empty list.
    std::unique_ptr<Rig> rigPtr = replyB.isEmpty() ? std::make_unique<Rig>(std::initializer_list<const char*>{"A"})
                                                   : std::make_unique<Rig>();
    Rig& rig = *rigPtr;
    auto script = [&](const std::string& method, const QByteArray& reply) {
      // What follows the five characters of "fail:" is the text of the error.
      if (reply.startsWith("fail:"))
        rig.fail(method, reply.mid(5).constData());
      else
        rig.reply(method, json::parse(reply.toStdString()));
    };
    script("search.query/A", replyA);
    if (!replyB.isEmpty()) script("search.query/B", replyB);
    rig.search("x");
    auto& m = rig.m();
    QCOMPARE(int(m.searchResults().size()), hits);
    QCOMPARE(m.searchErrorMessage().value_or(QString()), error);
    QCOMPARE(m.searchCoverageMessage().value_or(QString()), coverage);
    // A set has no fixed order; the comparison with a list works because no row expects more than
    // one account.
    QStringList needing = m.searchBodyIndexAccountIDs().values();
    QCOMPARE(needing, coverageAccounts);
    QVERIFY(!m.isSearching());
  }

  // A reply that comes after the folder or the scope changed is dropped;
  // isSearching is what the newer state set.
  Q_SLOT void lateRepliesAreDropped() {
    // Two rounds with a held reply: first the scope changes while the request is out, then the
    // folder does. Each time the old task still has to finish, but without touching the hits or
    // the searching state of the search that replaced it.
    Rig rig({"A"});
    auto& m = rig.m();
    auto gate = rig.transport->makeGate();
    rig.reply("search.query/A", searchReply(json::array({hit("old", 1)})), gate);
    m.startSearch("x");
    auto run = m.scheduleSearch();
    QVERIFY(waitUntil([&] { return rig.searches() == 1; }));
    m.setSearchScope(MailSearchScope::allAccounts);  // a new search, waiting for its pause
    QVERIFY(m.isSearching());
    gate->open();
    // The replaced search ends here with a hit in hand. It may neither list it nor report the end
    // of searching, since the new search is still in its pause.
    finish(std::move(run));
    QVERIFY(m.searchResults().empty());
    QVERIFY(m.isSearching());

    rig.reply("search.query/A", searchReply(json::array({hit("new", 2)})));
    rig.clock.advance(250ms);
    QVERIFY(waitUntil([&] { return !m.isSearching(); }));
    QCOMPARE(hitIDs(m), QStringList{"A/new"});
    // The second request is the one made for all accounts, so it carries the bare text without a
    // folder.
    COMPARE_JSON(rig.paramsOf("search.query/A")[1]["query"], json("x"));

    // The folder changes under a running search (current mailbox scope).
    m.setSearchScope(MailSearchScope::currentMailbox);
    auto late = rig.transport->makeGate();
    rig.reply("search.query/A", searchReply(json::array({hit("late", 3)})), late);
    // Started at once, without its typing pause, so that a request is on its way when the folder
    // changes.
    auto again = m.scheduleSearch();
    QVERIFY(waitUntil([&] { return rig.searches() == 3; }));
    m.setSelectedFolder("sent");
    late->open();
    finish(std::move(again));
    // The hits of the last finished search stay listed until the new one answers; the late hit
    // does not replace them.
    QCOMPARE(hitIDs(m), QStringList{"A/new"});
    QVERIFY(m.isSearching());
  }

  Q_SLOT void selectionFollowsTheHits_data() {
    QTest::addColumn<QString>("selectedThread");
    QTest::addColumn<bool>("withHits");
    QTest::addColumn<QStringList>("selectionAfter");
    // A selected thread among the hits stays selected, although "t1" is newer and leads the list.
    QTest::newRow("the selected thread is a hit") << "t2" << true << QStringList{key("A", "t2")};
    QTest::newRow("otherwise the first hit opens") << "gone" << true << QStringList{key("A", "t1")};
    // With no hits the selection is emptied too, so the detail does not go on showing a thread
    // that is not in the list.
    QTest::newRow("no hits clear the detail") << "t2" << false << QStringList{};
  }
  Q_SLOT void selectionFollowsTheHits() {
    QFETCH(QString, selectedThread);
    QFETCH(bool, withHits);
    QFETCH(QStringList, selectionAfter);
    Rig rig({"A"});
    auto& m = rig.m();
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(selectedThread);
    m.setSelectedThreadSelectionIDs({key("A", selectedThread.toUtf8().constData())});
    rig.reply("search.query/A", searchReply(withHits ? json::array({hit("t1", 9), hit("t2", 5)}) : json::array()));
    // Opening a hit asks for its thread. A scripted failure answers that request, since this test
    // looks only at the selection.
    rig.transport->queueError("mail.getThread", std::make_exception_ptr(std::runtime_error("not scripted")));
    rig.search("x");
    settle();
    QStringList selection = m.selectedThreadSelectionIDs().values();
    QCOMPARE(selection, selectionAfter);
    if (!withHits) QVERIFY(!m.selectedThreadID() && !m.threadDetail());
    if (selectedThread == "t2" && withHits) QCOMPARE(m.selectedThreadID(), std::optional<QString>("t2"));
  }

  Q_SLOT void furtherPages() {
    Rig rig;
    auto& m = rig.m();
    // Both first pages report more to come, each with its own cursor; the cursors are kept by
    // account and sent back with the next page.
    rig.reply("search.query/A", searchReply(json::array({hit("a1", 90), hit("a2", 50)}), "full", {}, true, "ca1"));
    rig.reply("search.query/B", searchReply(json::array({hit("b1", 70)}), "full", {}, true, "cb1"));
    rig.transport->queueError("mail.getThread", std::make_exception_ptr(std::runtime_error("not scripted")));
    rig.search("x");
    QCOMPARE(hitIDs(m), (QStringList{"A/a1", "B/b1", "A/a2"}));
    QVERIFY(m.hasMoreSearchResults());

    // A row that is not the last one asks for nothing.
    finish(m.loadMoreSearchResults(m.searchResults().front()));
    // Still the two requests of the first page. Only the last row, or a call without a row, asks
    // for more.
    QCOMPARE(rig.searches(), std::size_t(2));

    // The last row: A brings a newer hit of a listed thread and ends, B fails.
    auto gateA = rig.transport->makeGate();
    // The a2 at 95 replaces the one listed at 50 and moves to the top, since a further page is
    // merged and not just appended. The reply has no cursor, so A is finished after it.
    rig.reply("search.query/A", searchReply(json::array({hit("a2", 95), hit("a3", 10)}), "localPartial"), gateA);
    rig.fail("search.query/B", "busy");
    auto more = m.loadMoreSearchResults(m.searchResults().back());
    QVERIFY(waitUntil([&] { return rig.searches() == 4; }));
    QVERIFY(m.isLoadingMoreSearchResults());
    finish(m.loadMoreSearchResults(std::nullopt));  // one page at a time
    QCOMPARE(rig.searches(), std::size_t(4));
    // The failure of B is handled here while the page of A is still held back.
    settle();
    gateA->open();
    finish(std::move(more));
    // The times are now 95, 90, 70 and 10, with a2 listed once.
    QCOMPARE(hitIDs(m), (QStringList{"A/a2", "A/a1", "B/b1", "A/a3"}));
    COMPARE_JSON(rig.paramsOf("search.query/A")[1]["cursor"], json("ca1"));
    QCOMPARE(m.searchErrorMessage(), std::optional<QString>("busy"));
    QCOMPARE(m.searchCoverageMessage(),
             std::optional<QString>("Showing downloaded mail only. Remote messages may be missing."));
    // A failed page leaves its account open: B keeps its cursor and can be asked again, while A
    // has ended.
    QCOMPARE(m.searchAccountsWithMore(), TextSet{"B"});
    QVERIFY(m.hasMoreSearchResults() && !m.isLoadingMoreSearchResults());

    // B is asked again from the cursor it kept; failures show in arrival order.
    rig.fail("search.query/B", "still busy");
    finish(m.loadMoreSearchResults(std::nullopt));
    // Index 2 is the third request to B: the first page, the page that failed, and this repeat
    // from the same cursor.
    COMPARE_JSON(rig.paramsOf("search.query/B")[2]["cursor"], json("cb1"));
    // Each further page starts with a new error text, so the earlier "busy" is gone.
    QCOMPARE(m.searchErrorMessage(), std::optional<QString>("still busy"));
  }

  Q_SLOT void furtherPageFailuresKeepArrivalOrder() {
    Rig rig;
    auto& m = rig.m();
    rig.reply("search.query/A", searchReply(json::array({hit("a1", 9)}), "full", {}, true, "ca"));
    rig.reply("search.query/B", searchReply(json::array({hit("b1", 8)}), "full", {}, true, "cb"));
    // The first hit is opened after the search, and this answers the request for its thread.
    rig.transport->queueError("mail.getThread", std::make_exception_ptr(std::runtime_error("not scripted")));
    rig.search("x");
    auto gateA = rig.transport->makeGate();
    auto gateB = rig.transport->makeGate();
    rig.fail("search.query/A", "A down", gateA);
    rig.fail("search.query/B", "B down", gateB);
    auto more = m.loadMoreSearchResults(std::nullopt);
    QVERIFY(waitUntil([&] { return rig.searches() == 4; }));
    // B fails first although A comes first in the account order, so the order of the lines below
    // can only come from the arrival.
    gateB->open();
    settle();
    gateA->open();
    finish(std::move(more));
    QCOMPARE(m.searchErrorMessage(), std::optional<QString>("B down\nA down"));
    // Neither failed page moved its cursor, so a further attempt asks for the same page again.
    QCOMPARE(m.searchNextCursorByAccount(), (TextByText{{"A", "ca"}, {"B", "cb"}}));
  }

  Q_SLOT void savedSearches() {
    {  // "legacy" keeps the mailbox and the scope
      Rig rig;
      auto& m = rig.m();
      m.setSelectedAccountID(QString("B"));
      m.setSelectedFolder("sent");
      m.setSearchScope(MailSearchScope::currentAccount);
      rig.reply("search.query/B", searchReply(json::array()));
      // The saved search has no scope, so its account "A" and its folder "inbox" are ignored and
      // only the text is taken over.
      finish(m.applySavedSearch(SavedMailSearch{"bill", std::nullopt, QString("A"), QString("inbox"), QString("n"), false}));
      QCOMPARE(m.selectedAccountID(), std::optional<QString>("B"));
      QCOMPARE(m.selectedFolder(), QString("sent"));
      QCOMPARE(m.searchScope(), MailSearchScope::currentAccount);
      COMPARE_JSON(rig.paramsOf("search.query/B").at(0)["query"], json("bill"));
    }
    {  // a removed account: the message and nothing else
      Rig rig;
      auto& m = rig.m();
      m.setSelectedFolder("sent");
      m.startSearch("kept");
      const QUuid tag = m.searchRequestID();
      // Both scopes need the saved account, and the check for it comes before anything is changed.
      // The unchanged request ID shows that no new search was started.
      for (MailSearchScope scope : {MailSearchScope::currentAccount, MailSearchScope::currentMailbox}) {
        finish(m.applySavedSearch(SavedMailSearch{"bill", scope, QString("gone"), std::nullopt, QString("n"), false}));
        QCOMPARE(m.savedSearchError(),
                 std::optional<QString>("The account for this search is no longer connected. Choose a different "
                                        "account or save a new search."));
        QCOMPARE(m.searchText(), QString("kept"));
        QCOMPARE(m.searchRequestID(), tag);
        QCOMPARE(m.selectedFolder(), QString("sent"));
        QVERIFY(!m.selectedAccountID());
      }
      // A current account search that names no account is refused as well; it does not fall back
      // to the selected account.
      finish(m.applySavedSearch(SavedMailSearch{"bill", MailSearchScope::currentAccount, std::nullopt, std::nullopt, QString("n"), false}));
      QVERIFY(m.savedSearchError());
    }
    {  // current mailbox with an account and a folder: account, folder, search
      Rig rig;
      auto& m = rig.m();
      const json stats = {{"accountId", "A"}, {"items", json::array()}};
      // Selecting the account and then the folder can each reload the mailbox, so two sets of
      // replies are queued, with the folder statistics of both accounts in each.
      for (int reload = 0; reload < 2; ++reload) {
        rig.reply("mail.listThreads", {{"accountId", "A"}, {"folder", "inbox"}, {"items", json::array()}});
        rig.reply("mail.listFolderStats", stats);
        rig.reply("mail.listFolderStats", {{"accountId", "B"}, {"items", json::array()}});
      }
      rig.reply("search.query/A", searchReply(json::array()));
      // An old error is set first, to show that a saved search that can be applied clears it.
      m.setSavedSearchError(QString("old"));
      finish(m.applySavedSearch(SavedMailSearch{"bill", MailSearchScope::currentMailbox, QString("A"), QString("archive"), QString("n"), true}));
      QVERIFY(!m.savedSearchError());
      QCOMPARE(m.selectedAccountID(), std::optional<QString>("A"));
      QCOMPARE(m.selectedFolder(), QString("archive"));
      QCOMPARE(m.searchText(), QString("bill"));
      // The account has to be selected before the search starts; otherwise the request would go to
      // B as well.
      QCOMPARE(rig.count("search.query/B"), std::size_t(0));
      COMPARE_JSON(rig.paramsOf("search.query/A").at(0)["query"], json("bill folder:archive"));
    }
  }

  // --- Coverage download ------------------------------------------------------

  Q_SLOT void coverageRefusals() {
    // Goes through the refusals one at a time, each with the other conditions as far as possible
    // met: no account in need, a range that is not offered, blank text, and a download already
    // under way.
    Rig rig;
    auto& m = rig.m();
    m.setSearchText("bill");
    m.downloadSearchCoverage(7);  // no account needs coverage
    QVERIFY(!m.isIndexingSearchBodies());
    m.setSearchBodyIndexAccountIDs({"A"});
    // An account now needs coverage and there is a text, so only the range of 14 days can be the
    // reason for the refusal; the other tests start downloads with 7 and 30.
    m.downloadSearchCoverage(14);
    QVERIFY(!m.isIndexingSearchBodies());
    m.setSearchText("  ");
    m.downloadSearchCoverage(7);
    QVERIFY(!m.isIndexingSearchBodies());
    m.setSearchText("bill");
    // The flag is set by hand to stand for a running download. The status line has to stay empty,
    // as a second start would write its first line at once.
    m.setIsIndexingSearchBodies(true);  // one runs
    m.downloadSearchCoverage(30);
    QVERIFY(!m.searchBodyIndexStatusMessage());
    settle();
    QCOMPARE(rig.count("search.indexBodyRange/A"), std::size_t(0));
  }

  // Follows one download from start to end: account A in three steps, each continuing from the
  // cursor of the step before, then B in one step, then the search again with the new coverage.
  Q_SLOT void coverageWalksTheAccountsAndSearchesAgain() {
    Rig rig;
    auto& m = rig.m();
    m.setSearchText("bill");
    m.setSearchBodyIndexAccountIDs({"B", "A"});
    const QUuid tag = m.searchRequestID();
    rig.reply("search.indexBodyRange/A", coverageStep(5, 5, 0, true, "c1"));
    rig.reply("search.indexBodyRange/A", coverageStep(5, 4, 0, true, "c2"));
    rig.reply("search.indexBodyRange/A", coverageStep(2, 2, 0, false, ""));
    rig.reply("search.indexBodyRange/B", coverageStep(0, 0, 0, false, ""));
    rig.reply("search.query/A", searchReply(json::array({hit("t", 1)})));
    rig.reply("search.query/B", searchReply(json::array()));
    rig.transport->queueError("mail.getThread", std::make_exception_ptr(std::runtime_error("not scripted")));
    QStringList lines;
    // Records each change of the status line, since the intermediate lines are gone by the time
    // the download is over.
    QObject::connect(&m, &MailboxModel::searchBodyIndexStatusMessageChanged, &m,
                     [&] { lines.push_back(m.searchBodyIndexStatusMessage().value_or("-")); });
    m.downloadSearchCoverage(7);
    QVERIFY(m.isIndexingSearchBodies());
    // The download belongs to the current query and must not start a new request of its own; a new
    // query ends it, as coverageEndsEarly shows.
    QCOMPARE(m.searchRequestID(), tag);
    QVERIFY(waitUntil([&] { return rig.searches() == 2 && !m.isSearching(); }));
    // The numbers add up over the steps: 5, then 5 + 5 = 10, then 12 checked; 5, 9 and 11
    // downloaded. The step of B adds nothing, so its line would be the same as the one before and
    // no change is recorded.
    QCOMPARE(lines, (QStringList{"Preparing search coverage…",
                                 "Preparing search coverage… 5 messages checked, 5 downloaded.",
                                 "Preparing search coverage… 10 messages checked, 9 downloaded.",
                                 "Preparing search coverage… 12 messages checked, 11 downloaded.",
                                 "Search coverage ready for the selected 7-day range. 11 messages downloaded."}));
    QVERIFY(m.isSearchBodyIndexComplete() && !m.isIndexingSearchBodies() && !m.searchBodyIndexErrorMessage());
    const auto steps = rig.paramsOf("search.indexBodyRange/A");
    QCOMPARE(steps.size(), std::size_t(3));
    // The first step has no cursor at all, not an empty one.
    QVERIFY(!steps[0].contains("cursor"));
    COMPARE_JSON(steps[1]["cursor"], json("c1"));
    COMPARE_JSON(steps[2]["cursor"], json("c2"));
    COMPARE_JSON(steps[0]["limit"], json(5));
    // The manual clock's day is 2026-01-05 in UTC; the range is that of the
    // local day.
    const QDate today = rig.clock.wallNow().toLocalTime().date();
    // Seven days include today, so the range starts six days back and ends before tomorrow. A
    // local day of 2026-01-05 gives 2025-12-30 and 2026-01-06.
    COMPARE_JSON(steps[0]["afterDate"], json(today.addDays(-6).toString("yyyy-MM-dd").toStdString()));
    COMPARE_JSON(steps[0]["beforeDate"], json(today.addDays(1).toString("yyyy-MM-dd").toStdString()));
    QCOMPARE(rig.count("search.indexBodyRange/B"), std::size_t(1));
    QCOMPARE(hitIDs(m), QStringList{"A/t"});
    // The search that ran again keeps the coverage result.
    QCOMPARE(m.searchBodyIndexStatusMessage(),
             std::optional<QString>("Search coverage ready for the selected 7-day range. 11 messages downloaded."));
  }

  Q_SLOT void coverageFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("repeated cursor") << 0;
    QTest::newRow("bodies unavailable") << 1;
    QTest::newRow("one error recorded once") << 2;
  }
  Q_SLOT void coverageFailures() {
    QFETCH(int, kind);
    Rig rig;
    auto& m = rig.m();
    m.setSearchText("bill");
    m.setSearchBodyIndexAccountIDs({"A", "B"});
    QString error, status;
    if (kind == 0) {
      rig.reply("search.indexBodyRange/A", coverageStep(5, 5, 0, true, "c1"));
      // The second step returns the cursor it was asked with. Following it would repeat the same
      // step for ever, so the model gives up on A and goes on to B, which makes 5 + 3 = 8
      // downloaded.
      rig.reply("search.indexBodyRange/A", coverageStep(0, 0, 0, true, "c1"));
      rig.reply("search.indexBodyRange/B", coverageStep(3, 3, 0, false, ""));
      error = "Search coverage did not advance. Try again or choose a shorter range.";
      status = "8 messages downloaded; 0 could not be downloaded.";
    } else if (kind == 1) {
      // Three messages were looked at, one downloaded and two failed. With the one of B that is 2
      // downloaded and 2 not, and the failures of one account do not end the download.
      rig.reply("search.indexBodyRange/A", coverageStep(3, 1, 2, false, ""));
      rig.reply("search.indexBodyRange/B", coverageStep(1, 1, 0, false, ""));
      error = "Search coverage finished with 2 messages unavailable. Run it again to retry.";
      status = "2 messages downloaded; 2 could not be downloaded.";
    } else {
      // Both accounts fail with the same text, which is shown once and not once for each.
      rig.fail("search.indexBodyRange/A", "offline");
      rig.fail("search.indexBodyRange/B", "offline");
      error = "offline";
      status = "0 messages downloaded; 0 could not be downloaded.";
    }
    rig.reply("search.query/A", searchReply(json::array()));
    rig.reply("search.query/B", searchReply(json::array()));
    m.downloadSearchCoverage(30);
    // The search runs again after a failed download too, because part of the coverage may have
    // been gained.
    QVERIFY(waitUntil([&] { return rig.searches() == 2 && !m.isSearching(); }));
    QCOMPARE(rig.count("search.indexBodyRange/B"), std::size_t(1));
    QCOMPARE(m.searchBodyIndexErrorMessage(), std::optional<QString>(error));
    QCOMPARE(m.searchBodyIndexStatusMessage(), std::optional<QString>(status));
    // A download with an error ends without being marked complete, even if some accounts went
    // through.
    QVERIFY(!m.isSearchBodyIndexComplete() && !m.isIndexingSearchBodies());
  }

  // Stopped, moved on by a new query, and re-run by a thread reload.
  Q_SLOT void coverageEndsEarly_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("stop") << 0;
    QTest::newRow("new query") << 1;
    QTest::newRow("search re-run without a new query") << 2;
  }
  Q_SLOT void coverageEndsEarly() {
    QFETCH(int, how);
    Rig rig;
    auto& m = rig.m();
    m.setSearchText("bill");
    m.setSearchBodyIndexAccountIDs({"A", "B"});
    // Three steps of 5 and 5, then one of 2 and 1, make 17 checked and 16 downloaded. The fifth
    // step is held back, so each way of ending meets the download while it waits for a reply.
    for (int i = 1; i <= 3; ++i) rig.reply("search.indexBodyRange/A", coverageStep(5, 5, 0, true, "c" + std::to_string(i)));
    rig.reply("search.indexBodyRange/A", coverageStep(2, 1, 0, true, "c4"));
    auto gate = rig.transport->makeGate();
    rig.reply("search.indexBodyRange/A", coverageStep(5, 5, 0, true, "c5"), gate);
    m.downloadSearchCoverage(7);
    QVERIFY(waitUntil([&] { return rig.count("search.indexBodyRange/A") == 5; }));
    settle();
    const auto progress = m.searchBodyIndexStatusMessage();
    QCOMPARE(progress, std::optional<QString>("Preparing search coverage… 17 messages checked, 16 downloaded."));
    if (how == 0) {
      // Stopping leaves a line with the number reached, while a new query, the next case, removes
      // the line because it belonged to the old text.
      m.bodyIndexTask.cancel();
    } else if (how == 1) {
      m.startSearch("other");
    } else {
      rig.reply("search.query/A", searchReply(json::array()));
      rig.reply("search.query/B", searchReply(json::array()));
      // Runs the search again without startSearch, as a reload of the threads does. The download
      // still ends, but the query is the same and the last progress line stays.
      finish(m.scheduleSearch());
    }
    // The held step arrives only after the download was ended. Its 5 messages are not counted: the
    // lines checked below still say 17.
    gate->open();
    QVERIFY(waitUntil([&] { return !m.isIndexingSearchBodies(); }));
    settle();
    // B comes after A, so a request for it would mean that the download had gone on.
    QCOMPARE(rig.count("search.indexBodyRange/B"), std::size_t(0));
    QVERIFY(!m.isSearchBodyIndexComplete() && !m.searchBodyIndexErrorMessage());
    if (how == 0)
      QCOMPARE(m.searchBodyIndexStatusMessage(),
               std::optional<QString>("Search coverage paused after 17 messages. Run it again to resume safely."));
    if (how == 1) QVERIFY(!m.searchBodyIndexStatusMessage());
    if (how == 2) QCOMPARE(m.searchBodyIndexStatusMessage(), progress);
  }

  Q_SLOT void coverageDateRange() {
    const QLocale before;
    // The dates go to the core as text, so they have to be the same under any default locale; a
    // foreign one is set while they are made.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QDateTime now = QDateTime(QDate(2024, 3, 10), QTime(12, 0));  // local time
    const auto thirty = searchDateRange(30, now);
    const auto seven = searchDateRange(7, now);
    // Set back before the first check, because a failing QVERIFY returns at once and would leave
    // the foreign locale to the tests that follow.
    QLocale::setDefault(before);
    QVERIFY(thirty && seven);
    // Thirty days include the day itself, so the start is 29 days back: ten days lead from 10
    // March to 29 February, and 19 more to 10 February.
    QCOMPARE(thirty->first, QString("2024-02-10"));  // 2024 is a leap year
    QCOMPARE(thirty->second, QString("2024-03-11"));
    QCOMPARE(QDate::fromString(thirty->first, "yyyy-MM-dd").daysTo(QDate(2024, 3, 10)), 29);
    QCOMPARE(seven->first, QString("2024-03-04"));
    // An invalid time gives no range instead of one made from an empty date.
    QVERIFY(!searchDateRange(7, QDateTime()));
  }
};

PIMO_APP_TEST(MailboxSearchTest)
#include "mailbox_search_test.moc"
