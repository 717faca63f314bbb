// The mailbox search against the real core on a temporary storage root, with
// a custom IMAP account at the test peers' Dovecot (messages seeded by
// APPEND): in this process over the core service, and through the search
// ops of `pimo-inspect mailbox`.
#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "support/peers.h"

using namespace pimo::ui;
using nlohmann::ordered_json;
using pimo::test::InspectorRun;
using pimo::test::runMailboxInspector;

namespace searchcoretest {

// The arguments are copied into locals first, so each is evaluated once. ordered_json keeps its
// keys in insertion order and compares them in that order, so equal members listed differently do
// not match. QVERIFY2 returns from the enclosing function on a mismatch, which therefore has to
// return void.
#define SEARCH_JSON_EQ(actual, expected)                                              \
  do {                                                                                \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);              \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

using pimo::test::waitUntil;

template <class T>
T finishAgainstCore(Task<T> task, int ms = 120000) {
  // There is no T to hand back from a task that has not finished, so a time-out ends the whole
  // test program instead of failing one slot.
  if (!waitUntil([&] { return task.isFinished(); }, ms)) qFatal("a task against the core did not finish");
  return task.takeResult();
}

// The n-th seed message: an hour after the one before, the last ones within
// the last few hours.
qint64 searchSeedArrival(int n) {
  // The base is fixed on the first call. A Date header and the internal date of the same message
  // are computed by separate calls and would drift apart if the current time were read again.
  static const qint64 base = QDateTime::currentSecsSinceEpoch() - 10 * 3600;
  // With the base ten hours back, n = 1 arrived nine hours ago and n = 3 seven hours ago, so a
  // higher n is the newer message.
  return base + n * 3600;
}

// Builds a complete plain text message with CRLF line ends and a blank line before the body. The
// number n goes into the date, the Message-ID and the body, so two seeds with different numbers
// never share an ID.
std::string searchSeedMessage(int n, const std::string& subject, const std::string& to) {
  const std::string date =
      QDateTime::fromSecsSinceEpoch(searchSeedArrival(n), Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  return std::string("From: Ada Lovelace <ada@example.com>\r\nTo: ") + to + "\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <m5-" + std::to_string(n) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

}  // namespace searchcoretest

using namespace searchcoretest;

// The slots depend on each other through root_ and accountID_: initTestCase fills the mailbox and
// the storage root, and the searches after it expect exactly that account and those three
// messages. Qt Test runs the slots in the order they are declared. A slot that creates a core
// service also shuts it down again before it returns.
class MailboxSearchCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  // The directory goes away with the test object, and with it the core's storage, which lies below
  // it.
  QTemporaryDir data_{QDir::tempPath() + "/m5-search-XXXXXX"};
  pimo::test::PeerUser user_;
  QString root_;
  // The id the core returned when the account was added; the searches through the core and through
  // the driver are checked against it.
  std::string accountID_;

  // Puts one seed message in the INBOX, trying up to ten times. Giving up is fatal, because a
  // missing seed would only show later as a wrong list of hits.
  void append(int n, const std::string& subject) {
    bool done = false;
    for (int attempt = 0; attempt < 10 && !done; ++attempt) {
      try {
        // The internal date equals the Date header, since both come from searchSeedArrival(n), so
        // sorting by either gives the same order. The empty flag list leaves the message unread.
        const nlohmann::json request = {{"cmd", "imap_append"},
                                        {"user", user_.name},
                                        {"folder", "INBOX"},
                                        {"message", searchSeedMessage(n, subject, user_.email)},
                                        {"flags", nlohmann::json::array()},
                                        {"internal_date", searchSeedArrival(n)}};
        done = peers_->command(request).has_value();
      } catch (const std::exception&) {
        // Only a thrown error waits a second before the next attempt; a reply without a value is
        // tried again at once.
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    if (!done) qFatal("a seed message was not appended");
  }

  Q_SLOT void initTestCase() {
    // Checked before the peers are started, so a missing inspector setting fails here and not in
    // the driver slots. When initTestCase fails, Qt Test skips the other slots.
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    pimo::test::Peers::Options options;
    options.google = false;
    auto started = pimo::test::Peers::start(options);
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    // The process id in the user name, and in the keychain namespace below, keeps runs that go on
    // at the same time apart.
    user_ = peers_->add_user("msearch" + std::to_string(::getpid()));
    // Messages 1 and 3 contain "M5c" and message 2 does not, so a search for "M5c" has two hits to
    // find, one to leave out, and an order to prove.
    append(1, "M5c quarterly invoice");
    append(2, "Unrelated note");
    append(3, "M5c reminder invoice");
    // The environment is set before the first core service is created, and root_ is a folder below
    // the same directory.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.search") + QByteArray::number(::getpid()));
    root_ = data_.path() + "/io.tesmor.pimo";

    auto service = pimo::client::PimoCoreService::create(root_);
    auto added = ordered_json::parse(finishAgainstCore(service->send(
                                 "account.add", QByteArray::fromStdString(peers_->custom_account(user_).dump())))
                                 .toStdString());
    QVERIFY2(added["ok"] == true, added.dump().c_str());
    accountID_ = added["data"]["accountId"];
    // The refresh takes in all folders, not just the inbox, and is waited for, so the seed
    // messages are known to the core before a slot searches for them.
    const ordered_json refresh = {{"accountId", accountID_}, {"bootstrap", true}, {"inboxOnly", false}};
    auto refreshed = ordered_json::parse(
        finishAgainstCore(service->send("mail.refresh", QByteArray::fromStdString(refresh.dump()))).toStdString());
    QVERIFY2(refreshed["ok"] == true, refreshed.dump().c_str());
    // Both steps are waited for in this order, so this service has finished with root_ before a
    // later slot creates another one on it.
    finishAgainstCore(service->prepareForTermination());
    finishAgainstCore(service->releaseAfterTermination());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Both matching subjects, newest first, with the notice the reply's
  // statistics call for.
  Q_SLOT void theModelSearchesTheCore() {
    auto service = pimo::client::PimoCoreService::create(root_);
    QtClock clock;
    pimo::client::CoreAPIClient client(service);
    MailboxModel model{CoreMailRepository(client), CoreAccountRepository(client), nullptr, clock};
    finishAgainstCore(model.loadAccounts(false));
    QCOMPARE(model.accounts().size(), std::size_t(1));
    // startSearch takes the text and would wait for the typing pause; scheduleSearch right after
    // it runs the search at once and gives a task to wait for.
    model.startSearch("M5c");
    finishAgainstCore(model.scheduleSearch());
    QVERIFY2(!model.searchErrorMessage(), qPrintable(model.searchErrorMessage().value_or("")));
    QVERIFY(!model.isSearching());
    QStringList subjects;
    for (const auto& hit : model.searchResults()) subjects.push_back(QString::fromStdString(hit.result.subject));
    // Message 3 arrived two hours after message 1 and therefore leads.
    QCOMPARE(subjects, (QStringList{"M5c reminder invoice", "M5c quarterly invoice"}));

    pimo::wire::SearchQueryRequest direct;
    direct.accountId = accountID_;
    // The text the model itself builds for "M5c" in the inbox. Asking the core for it directly
    // gives the statistics from which the expected notice is derived, so the check holds whatever
    // coverage the server reports.
    direct.query = "M5c folder:inbox";
    direct.limit = 50;
    auto reply = finishAgainstCore(client.request<pimo::wire::SearchQueryResponse>("search.query", direct));
    QCOMPARE(model.searchCoverageMessage(), remoteSearchNotice(reply.stats));
    finishAgainstCore(service->prepareForTermination());
    finishAgainstCore(service->releaseAfterTermination());
  }

  Q_SLOT void theDriverRewritesQueries() {
    // One inspector run carries all the operations, with "--" between them. Each gets its own
    // result line, in the order given here.
    const InspectorRun run = runMailboxInspector({"tokens", "FROM:Billing is:flagged \"a b", "--", "apply-filter",
                                                  "from", "team", "from:billing x from:support", "--", "apply-filter",
                                                  "after", "2024-05-01", "before:2024-05-01", "--", "apply-filter",
                                                  "subject", "a\tb", "x", "--", "toggle-flag", "unread", "is:unread x",
                                                  "--", "toggle-flag", "from", "x", "--", "remove-token", "1",
                                                  "a  b   c"});
    QCOMPARE(run.status, 0);
    // Collects the results of one operation by name, so at(1) is the second time that operation
    // ran, not the second line of the run.
    const auto results = [&](const char* op) {
      std::vector<ordered_json> out;
      for (const auto& line : run.ops(op)) out.push_back(line["result"]);
      return out;
    };
    ordered_json tokens = ordered_json::array();
    // The prefix is matched without regard to case, while the value keeps its own. A flag has a
    // value but no kind, and an unclosed quote takes the rest of the text as one token.
    tokens.push_back({{"id", 0}, {"text", "FROM:Billing"}, {"kind", "from"}, {"value", "Billing"}});
    tokens.push_back({{"id", 1}, {"text", "is:flagged"}, {"kind", nullptr}, {"value", "flagged"}});
    tokens.push_back({{"id", 2}, {"text", "\"a b"}, {"kind", nullptr}, {"value", "\"a b"}});
    SEARCH_JSON_EQ(results("tokens").at(0), tokens);
    const auto filters = results("apply-filter");
    // Both old from: terms are dropped and the new one goes to the end. An after: date equal to
    // the before: date, and a value with a tab in it, give null instead of a query.
    SEARCH_JSON_EQ(filters.at(0), ordered_json("x from:team"));
    SEARCH_JSON_EQ(filters.at(1), ordered_json());
    SEARCH_JSON_EQ(filters.at(2), ordered_json());
    const auto toggles = results("toggle-flag");
    // Toggling a flag the query already has removes it; "from" is no flag and gives null.
    SEARCH_JSON_EQ(toggles.at(0), ordered_json("x"));
    SEARCH_JSON_EQ(toggles.at(1), ordered_json());
    // Tokens count from 0, so 1 removes "b", and the remaining tokens are joined by single spaces.
    SEARCH_JSON_EQ(results("remove-token").at(0), ordered_json("a c"));
    QCOMPARE(runMailboxInspector({"set-scope", "everywhere"}).status, 64);
  }

  Q_SLOT void theDriverSearchesTheCore() {
    const QString gone = R"({"query":"x","scope":"currentAccount","accountID":"gone","name":"n","isPinned":false})";
    // The three edits are 100 ms apart, less than the typing pause, so the first two should not be
    // searched. Later operations build on the state left behind: the unread view stays selected
    // while "bill" is searched, first in that view and then in all accounts.
    const InspectorRun run = runMailboxInspector({"--trace", "load", "true", "--", "wait", "3000", "--", "start-search",
                                                  "M", "--", "wait", "100", "--", "start-search", "M5", "--", "wait",
                                                  "100", "--", "start-search", "M5c", "--",
                                                  "wait-for", "isSearching", "false", "60000", "--",
                                                  "dump", "searchResults", "isSearching", "searchErrorMessage", "--",
                                                  "select-all", "unread", "--", "start-search", "bill", "--",
                                                  "schedule-search", "--", "set-scope", "allAccounts", "--",
                                                  "start-search", "bill", "--", "schedule-search", "--", "dump",
                                                  "searchText", "--", "apply-saved-search", gone, "--", "dump",
                                                  "savedSearchError", "searchText", "searchScope", "selectedFolder",
                                                  "--", "download-coverage", "14", "--", "dump",
                                                  "isIndexingSearchBodies", "searchBodyIndexStatusMessage"});
    QCOMPARE(run.status, 0);
    // A thread reload while a query is active runs the search again, so
    // the core's own events may add searches of the same text.
    std::vector<std::string> queries;
    for (const auto& line : run.sent("search.query")) queries.push_back(line["params"]["query"]);
    QVERIFY(!queries.empty());
    const auto sentQuery = [&](const std::string& query) {
      return std::count(queries.begin(), queries.end(), query);
    };
    QVERIFY(sentQuery("bill folder:inbox is:unread") >= 1);
    QVERIFY(sentQuery("bill") >= 1);
    // The typing pause, unless a core event reloaded the page (and with it
    // ran the search of the text then typed) while the edits went on.
    const std::int64_t firstEdit = run.ops("start-search").at(0)["ms"];
    // Index 2 is the edit to "M5c"; the two "bill" edits come later and are not part of the typing
    // being timed.
    const std::int64_t lastEdit = run.ops("start-search").at(2)["ms"];
    bool reloadedMeanwhile = false;
    // A thread list request from 50 ms before the first edit to 300 ms after the last may have
    // brought a search forward, so one inside this window switches off the strict timing checks.
    for (const auto& list : run.sent("mail.listThreads"))
      reloadedMeanwhile |= list["ms"].get<std::int64_t>() >= firstEdit - 50 && list["ms"].get<std::int64_t>() <= lastEdit + 300;
    if (!reloadedMeanwhile) {
      const ordered_json first = run.sent("search.query").front();
      QCOMPARE(first["params"].dump(),
               ordered_json({{"accountId", accountID_}, {"query", "M5c folder:inbox"}, {"limit", 50}}).dump());
      // The search may leave no earlier than 250 ms after the last edit.
      QVERIFY2(first["ms"].get<std::int64_t>() >= lastEdit + 250,
               (first.dump() + " edit " + std::to_string(lastEdit)).c_str());
      QCOMPARE(sentQuery("M folder:inbox") + sentQuery("M5 folder:inbox"), 0);
      // The three expected texts together account for every query sent, so no other text reached
      // the core.
      QCOMPARE(std::size_t(sentQuery("M5c folder:inbox") + sentQuery("bill folder:inbox is:unread") + sentQuery("bill")),
               queries.size());
    } else {
      QVERIFY(sentQuery("M5c folder:inbox") >= 1);
    }

    const ordered_json found = run.ops("dump").at(0)["result"];
    SEARCH_JSON_EQ(found["isSearching"], ordered_json(false));
    // Either outcome of the single account is accepted, but not a mixture: hits without an error,
    // or an error without hits.
    if (found["searchErrorMessage"].is_null()) {
      QCOMPARE(found["searchResults"].size(), std::size_t(2));
      SEARCH_JSON_EQ(found["searchResults"][0]["accountID"], ordered_json(accountID_));
      SEARCH_JSON_EQ(found["searchResults"][0]["result"]["subject"], ordered_json("M5c reminder invoice"));
    } else {
      QVERIFY(found["searchResults"].empty());
    }

    // Dumps count in the order of the run: 0 the hits, 1 the search text, 2 the state after the
    // saved search, 3 the state after the coverage request.
    const ordered_json saved = run.ops("dump").at(2)["result"];
    SEARCH_JSON_EQ(saved["savedSearchError"],
                   ordered_json("The account for this search is no longer connected. Choose a different account or save a "
                        "new search."));
    // The refused saved search held the text "x" and the scope currentAccount; text, scope and
    // folder are still those set before it.
    SEARCH_JSON_EQ(saved["searchText"], ordered_json("bill"));
    SEARCH_JSON_EQ(saved["searchScope"], ordered_json("allAccounts"));
    SEARCH_JSON_EQ(saved["selectedFolder"], ordered_json("unread"));
    const ordered_json coverage = run.ops("dump").at(3)["result"];
    SEARCH_JSON_EQ(coverage["isIndexingSearchBodies"], ordered_json(false));
    // A range of 14 days is refused without a status line, and the check below shows that nothing
    // was sent to the core for it.
    SEARCH_JSON_EQ(coverage["searchBodyIndexStatusMessage"], ordered_json());
    QVERIFY(run.sent("search.indexBodyRange").empty());
  }
};

// The class with Q_OBJECT is defined in a .cpp, so the .moc include that follows has to stay, or
// its meta-object is missing at link time.
PIMO_APP_TEST(MailboxSearchCoreTest)
#include "mailbox_search_core_test.moc"
