// The mailbox model against the real core on a temporary storage root, with
// a custom IMAP account at the test peers' Dovecot (messages seeded by
// APPEND): in this process over the core service, and through
// `pimo-inspect mailbox` as people and the later tests drive it.
#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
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
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using namespace pimo::ui;
using nlohmann::ordered_json;
using pimo::test::InspectorRun;
using pimo::test::runMailboxInspector;

namespace mailboxcoretest {

using pimo::test::waitUntil;

template <class T>
T finish(Task<T> task, int ms = 120000) {
  if (!waitUntil([&] { return task.isFinished(); }, ms)) qFatal("a task against the core did not finish");
  return task.takeResult();
}

// When the n-th seed message arrived: a quarter of an hour after the one
// before, the last ones a few minutes ago (inside the first sync's window).
qint64 seedArrival(int n) {
  static const qint64 base = QDateTime::currentSecsSinceEpoch() - 40 * 900;
  return base + n * 900;
}

// One message of the seed.
std::string seedMessage(int n, const std::string& to) {
  const std::string date =
      QDateTime::fromSecsSinceEpoch(seedArrival(n), Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  char subject[32];
  std::snprintf(subject, sizeof subject, "M1 message %02d", n);
  return std::string("From: Ada Lovelace <ada@example.com>\r\nTo: ") + to + "\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <m1-" + std::to_string(n) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

struct Line {
  ordered_json value;
  bool has(const char* key) const { return value.contains(key); }
};

// The lines a run of `pimo-inspect mailbox ARGS` printed, and its status.
}  // namespace mailboxcoretest

using namespace mailboxcoretest;

class MailboxCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/m1-mailbox-XXXXXX"};
  pimo::test::PeerUser user_;
  QString root_;
  std::string accountID_;
  int appended_ = 0;

  void append(int n) {
    // The arrival time orders the list: a quarter of an hour apart.
    pimo::test::mailbox::appendToInbox(*peers_, user_, seedMessage(n, user_.email), seedArrival(n));
    ++appended_;
  }

  static ordered_json lastDump(const InspectorRun& run) {
    auto dumps = run.ops("dump");
    return dumps.empty() ? ordered_json() : dumps.back()["result"];
  }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    pimo::test::Peers::Options options;
    options.google = false;
    auto started = pimo::test::Peers::start(options);
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    peers_ = std::move(*started);
    peers_->export_environment();
    user_ = peers_->add_user("mbox" + std::to_string(::getpid()));
    for (int n = 1; n <= 25; ++n) append(n);
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.mailbox") + QByteArray::number(::getpid()));
    root_ = data_.path() + "/io.tesmor.pimo";

    // The account and its first sync, through the core service.
    auto service = pimo::client::PimoCoreService::create(root_);
    QCOMPARE(service->storageRoot(), root_);
    auto added = ordered_json::parse(finish(service->send("account.add", QByteArray::fromStdString(
                                                                       peers_->custom_account(user_).dump())))
                                 .toStdString());
    QVERIFY2(added["ok"] == true, added.dump().c_str());
    accountID_ = added["data"]["accountId"];
    const ordered_json refresh = {{"accountId", accountID_}, {"bootstrap", true}, {"inboxOnly", false}};
    auto refreshed =
        ordered_json::parse(finish(service->send("mail.refresh", QByteArray::fromStdString(refresh.dump()))).toStdString());
    QVERIFY2(refreshed["ok"] == true, refreshed.dump().c_str());
    finish(service->prepareForTermination());
    finish(service->releaseAfterTermination());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // The boot's load over the real core: the newest page of the combined
  // mailbox, its first thread focused, the folder counts after it.
  Q_SLOT void theFirstPageOverTheCore() {
    auto service = pimo::client::PimoCoreService::create(root_);
    QtClock clock;
    pimo::client::CoreAPIClient client(service);
    MailboxModel model{CoreMailRepository(client), CoreAccountRepository(client), nullptr, clock};
    finish(model.loadAccounts(false));
    QCOMPARE(model.loadState(), MailboxLoadState::loaded());
    QCOMPARE(model.accounts().size(), std::size_t(1));
    const auto threads = model.threads();
    QCOMPARE(threads.size(), std::size_t(20));
    QCOMPARE(threads.front().subject, std::string("M1 message 25"));
    QCOMPARE(threads.back().subject, std::string("M1 message 06"));
    QVERIFY(model.hasMoreThreads());
    QCOMPARE(model.selectedThreadKey(),
             std::optional(mailThreadKey(QString::fromStdString(accountID_), QString::fromStdString(threads[0].threadId))));
    QVERIFY(waitUntil([&] { return !model.folderStats().empty(); }, 60000));
    const auto stats = model.folderStats();
    auto inbox = std::find_if(stats.begin(), stats.end(), [](const auto& row) { return row.folder == "inbox"; });
    QVERIFY(inbox != stats.end());
    QCOMPARE(inbox->unread, 20);
    QCOMPARE(model.unreadInboxCountsByAccount().at(QString::fromStdString(accountID_)), 20);

    // "unread" lists the same unread threads, through the filter.
    finish(model.selectAllAccountsFolder("unread"));
    QCOMPARE(model.threads().size(), std::size_t(20));
    QCOMPARE(model.selectedFolder(), QString("unread"));
    finish(service->prepareForTermination());
    finish(service->releaseAfterTermination());
  }

  Q_SLOT void theDriverLoadsAndReloads() {
    QStringList args = {"--trace", "load", "false", "--", "wait", "1500", "--", "dump"};
    for (int i = 0; i < 10; ++i) args += {"--", "event", "mail.threadsChanged", "{}"};
    args += {"--", "wait", "800", "--", "select-all", "unread", "--", "dump", "threads", "selectedFolder"};
    args += {"--", "dump", "nope"};
    const InspectorRun wrong = runMailboxInspector(args);
    QCOMPARE(wrong.status, 64);
    QVERIFY(wrong.lines.empty());
    args.removeLast();
    args.removeLast();
    args.removeLast();
    const InspectorRun run = runMailboxInspector(args);
    QCOMPARE(run.status, 0);

    // The boot's two commands, in order, with their exact parameters.
    QVERIFY(run.lines.size() > 2);
    JSON_EQ(run.lines[0]["sent"], ordered_json("account.list"));
    JSON_EQ(run.lines[0]["params"], ordered_json::object());
    const auto lists = run.sent("mail.listThreads");
    QVERIFY(!lists.empty());
    QCOMPARE(lists[0]["params"].dump(), std::string(R"({"accountId":null,"folder":"inbox","limit":20})"));
    const ordered_json first = run.ops("dump")[0]["result"];
    QCOMPARE(first["threads"].size(), std::size_t(20));
    JSON_EQ(first["threads"][0]["subject"], ordered_json("M1 message 25"));
    JSON_EQ(first["hasMoreThreads"], ordered_json(true));
    JSON_EQ(first["loadState"], ordered_json("loaded"));
    JSON_EQ(first["selectedThreadKey"],
             ordered_json(accountID_ + "\x1f" + first["threads"][0]["threadId"].get<std::string>()));
    bool inboxCounted = false;
    // 19 once the focused thread's automatic mark-as-read (600 ms after it
    // opened) has come back from the server, 20 before.
    for (const auto& row : first["folderStats"])
      inboxCounted |= row["folder"] == "inbox" && (row["unread"] == 19 || row["unread"] == 20);
    QVERIFY2(inboxCounted, first["folderStats"].dump().c_str());
    JSON_EQ(first["remoteHasMoreByAccount"], ordered_json::object());

    // Ten synthetic events: one reload, at least 300 ms after the last
    // (the core's own events may add one of theirs to the count).
    const auto events = run.ops("event");
    QCOMPARE(events.size(), std::size_t(10));
    const std::int64_t firstEvent = events.front()["ms"], lastEvent = events.back()["ms"];
    const std::int64_t selected = run.ops("select-all")[0]["ms"];
    bool coreEvents = false;
    for (const auto& line : run.lines)
      if (line.contains("event") && line["ms"].get<std::int64_t>() >= firstEvent &&
          line["ms"].get<std::int64_t>() <= selected)
        coreEvents = true;
    int reloads = 0;
    for (const auto& list : lists) {
      const std::int64_t at = list["ms"];
      if (at < firstEvent || list["params"].contains("filter")) continue;
      if (reloads++ == 0) QVERIFY2(at >= lastEvent + 300, list.dump().c_str());
    }
    QVERIFY(reloads >= 1);
    if (!coreEvents) QCOMPARE(reloads, 1);

    // "unread" goes out as the inbox with its filter.
    QCOMPARE(lists.back()["params"].dump(),
             std::string(R"({"accountId":null,"folder":"inbox","limit":20,"filter":"unread"})"));
    JSON_EQ(lastDump(run)["selectedFolder"], ordered_json("unread"));
  }

  // Three more messages: "Get New Mail" refreshes the account once, shows
  // them on top and clears its success line 5 s later.
  Q_SLOT void theDriverGetsNewMail() {
    for (int n = 26; n <= 28; ++n) append(n);
    const InspectorRun run = runMailboxInspector({"--trace", "load", "true", "--", "fetch-new-mail", "--", "dump",
                                                  "threads", "mailSyncStatusMessage", "isFetchingNewMail", "--", "wait",
                                                  "5300", "--", "dump", "mailSyncStatusMessage"});
    QCOMPARE(run.status, 0);
    const auto refreshes = run.sent("mail.refresh");
    QCOMPARE(refreshes.size(), std::size_t(1));
    QCOMPARE(refreshes[0]["params"].dump(),
             ordered_json({{"accountId", accountID_}, {"bootstrap", false}, {"inboxOnly", false}}).dump());
    const ordered_json after = run.ops("dump")[0]["result"];
    JSON_EQ(after["threads"][0]["subject"], ordered_json("M1 message 28"));
    JSON_EQ(after["threads"][1]["subject"], ordered_json("M1 message 27"));
    JSON_EQ(after["threads"][2]["subject"], ordered_json("M1 message 26"));
    JSON_EQ(after["mailSyncStatusMessage"], ordered_json("3 new messages received."));
    JSON_EQ(after["isFetchingNewMail"], ordered_json(false));
    JSON_EQ(lastDump(run)["mailSyncStatusMessage"], ordered_json());
  }
};

PIMO_APP_TEST(MailboxCoreTest)
#include "mailbox_core_test.moc"
