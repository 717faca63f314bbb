// The application model against the real core through a burst of core
// events it cannot follow: a custom IMAP account at the test peers' Dovecot
// (ten single messages and a newer thread of three), the program's event
// path from the core's channel through the event pump and the stream to the
// mailbox, and a consumer that is held for the whole burst. The burst comes
// from another thread over the core's own handle, as changes of another
// window or of the background workers do.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "tools/inspect/MailboxInspector.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;

namespace mailboxeventscoretest {

constexpr int kSingles = 10;
constexpr int kBurstEvents = 10000;

qint64 arrivalOf(int n) {
  static const qint64 base = QDateTime::currentSecsSinceEpoch() - 20 * 900;
  return base + n * 900;
}

// Seed n (1-based): singles first, then a thread of three, the newest mail.
std::string seedText(int n, const std::string& to) {
  const std::string date = QDateTime::fromSecsSinceEpoch(arrivalOf(n), Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  std::string subject = "Burst single " + std::to_string(n);
  std::string headers = "Message-ID: <burst-" + std::to_string(n) + "@example.com>\r\n";
  if (n > kSingles) {
    const int k = n - kSingles - 1;
    subject = k == 0 ? "Burst thread" : "Re: Burst thread";
    headers = "Message-ID: <burst-thread-" + std::to_string(k) + "@example.com>\r\n";
    if (k > 0)
      headers += "In-Reply-To: <burst-thread-" + std::to_string(k - 1) +
                 "@example.com>\r\nReferences: <burst-thread-0@example.com>\r\n";
  }
  return "From: Ada Lovelace <ada@example.com>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\n" + headers + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

// The program's new-mail notifications, standing in for a slow consumer:
// every event costs it a millisecond, and once held, the next event keeps
// the GUI thread until release() (a GUI thread busy through a whole burst).
class SlowConsumer final : public MailNotificationHandling {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
    released_ = false;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    woken_.notify_all();
  }
  void handle(const pimo::wire::CoreEvent&, const MailAccountList&) override {
    handled.fetch_add(1);
    std::unique_lock lock(mutex_);
    if (held_) {
      held_ = false;
      woken_.wait(lock, [&] { return released_; });
    }
    lock.unlock();
    std::this_thread::sleep_for(1ms);
  }
  void setUnreadByAccount(const std::map<QString, std::int64_t>&) override {}
  void updateDockBadge() override {}

  std::atomic<int> handled{0};

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool held_ = false;
  bool released_ = false;
};

// What the person sees of the mailbox: its accounts, the folder counts, the
// list and the open thread's page.
ordered_json shownState(const MailboxModel& model) {
  ordered_json out = ordered_json::object();
  for (const char* name : {"accounts", "folderStatsByAccount", "threads", "selectedThreadID", "threadDetail",
                           "hasMoreThreadMessages", "nextThreadMessageOffset"})
    out[name] = *mailboxValue(model, name);
  return out;
}

bool finished(const TaskHandle& task) { return !task || task.isFinished(); }

// What of the mailbox is still on its way ("" once nothing is: no list,
// statistics, thread page, body or mark-as-read being loaded or sent).
std::string unsettled(const MailboxModel& model) {
  std::string out;
  const auto note = [&](bool busy, const char* what) {
    if (busy) out += std::string(out.empty() ? "" : ", ") + what;
  };
  note(model.isRefreshing(), "list");
  note(model.isLoadingDetail(), "thread page");
  note(!model.loadingMessageBodyIDs().empty(), "bodies");
  note(model.eventReloadTask.isRunning(), "event reload");
  note(model.supplementalLoadTask.isRunning(), "statistics and health");
  note(!finished(model.detailLoadTask()), "thread request");
  note(!finished(model.latestBodyLoadTask()), "newest body");
  note(!finished(model.autoReadTask()), "mark-as-read");
  return out;
}
bool settled(const MailboxModel& model) { return unsettled(model).empty(); }

// One command over the core's handle, on this (non-GUI) thread.
ordered_json command(const pimo::client::CoreHandle& core, const std::string& method, const ordered_json& params) {
  return ordered_json::parse(core.invoke(method, params.dump()).blockingWait().str());
}

}  // namespace mailboxeventscoretest

using namespace mailboxeventscoretest;

class MailboxEventsCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/burst-events-XXXXXX"};
  pimo::test::PeerUser user_;
  QString root_;
  std::string accountID_;

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    peers_ = startImapPeers();
    user_ = peers_->add_user("burst" + std::to_string(::getpid()));
    for (int n = 1; n <= kSingles + 3; ++n)
      appendToInbox(*peers_, user_, seedText(n, user_.email), arrivalOf(n));
    useTestStorage(data_.path(), "test.pimo.burst");
    root_ = data_.path() + "/io.tesmor.pimo";
    accountID_ = addSyncedAccount(*peers_, user_, root_);
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // A burst of 10,000 core events while the consumer is held: the mailbox
  // misses most of them, among them those of the changes to the open
  // thread and to other threads' read state, and still shows what a fresh
  // load of the same core shows.
  Q_SLOT void aBurstTheConsumerCannotFollowEndsAsAFreshLoad() {
    QtClock clock;
    auto consumer = std::make_shared<SlowConsumer>();
    MacAppModelDependencies dependencies;
    dependencies.clock = &clock;
    dependencies.storageRoot = root_;
    dependencies.mailNotificationController = consumer;
    MacAppModel app(std::move(dependencies));
    finishCoreTask(app.start());
    QVERIFY(std::holds_alternative<boot_phase::Ready>(app.bootPhase()));
    MailboxModel* mailbox = app.mailboxModel();
    QVERIFY(mailbox);
    const auto service = app.coreService();
    QVERIFY(service);

    // The boot focuses the newest thread and marks it read after a moment
    // (the mark waits for the server: many seconds on a loaded machine).
    const bool booted = pimo::test::waitUntil(
        [&] {
          return mailbox->threads().size() == std::size_t(kSingles + 1) && mailbox->selectedThreadID() &&
                 mailbox->threadDetail() && settled(*mailbox);
        },
        90000);
    QVERIFY2(booted, (unsettled(*mailbox) + " " + shownState(*mailbox).dump()).c_str());
    const std::vector<pimo::wire::MailThreadSummary> before = mailbox->threads();
    const std::string openThread = before.front().threadId;
    QCOMPARE(mailbox->selectedThreadID(), std::optional<QString>(QString::fromStdString(openThread)));
    QVERIFY(!before.front().starred);

    const pimo::client::CoreHandle core = service->core();
    const ordered_json identities = command(core, "account.identities.list", {{"accountId", accountID_}});
    QVERIFY2(identities["ok"] == true && !identities["data"]["identities"].empty(), identities.dump().c_str());
    const std::string identityID = identities["data"]["identities"][0]["identityId"];

    // The burst: the open thread starred and three other threads read, then
    // 10,000 changes of the default
    // sender, one event each, up to 32 in flight.
    consumer->hold();
    std::atomic<bool> burstDone = false;
    std::string burstFailure;
    std::thread burst([&] {
      auto mail = [&](const char* method, const std::string& thread) {
        const ordered_json reply = command(core, method, {{"accountId", accountID_}, {"threadId", thread}});
        if (reply["ok"] != true) burstFailure = reply.dump();
      };
      mail("mail.toggleStar", openThread);
      for (std::size_t i = 1; i <= 3; ++i) mail("mail.markRead", before[i].threadId);
      const std::string params = ordered_json{{"identityId", identityID}}.dump();
      std::deque<pimo::client::BridgeCall> inFlight;
      auto takeOne = [&] {
        const ordered_json reply = ordered_json::parse(inFlight.front().blockingWait().str());
        inFlight.pop_front();
        if (reply["ok"] != true) burstFailure = reply.dump();
      };
      for (int n = 0; n < kBurstEvents; ++n) {
        inFlight.push_back(core.invoke("account.identities.setDefaultCompose", params));
        if (inFlight.size() >= 32) takeOne();
      }
      while (!inFlight.empty()) takeOne();
      consumer->release();
      burstDone = true;
    });
    const bool ended = pimo::test::waitUntil([&] { return burstDone.load(); }, 150000);
    if (!ended) consumer->release();
    burst.join();
    QVERIFY2(ended, "the burst did not end");
    QVERIFY2(burstFailure.empty(), burstFailure.c_str());

    // A fresh load of the same core: the mailbox shows the same, once it has
    // taken what waited for it.
    QElapsedTimer waited;
    waited.start();
    ordered_json fresh, shown;
    do {
      QVERIFY2(pimo::test::waitUntil([&] { return settled(*mailbox); }, 60000), unsettled(*mailbox).c_str());
      pimo::client::CoreAPIClient client(service);
      MailboxModel freshModel{CoreMailRepository(client), CoreAccountRepository(client), nullptr, clock};
      finishCoreTask(freshModel.loadAccounts(true));
      QVERIFY2(pimo::test::waitUntil([&] { return settled(freshModel); }, 60000), unsettled(freshModel).c_str());
      fresh = shownState(freshModel);
      shown = shownState(*mailbox);
    } while (fresh != shown && waited.elapsed() < 45000 && (QTest::qWait(500), true));
    std::string differences;
    for (const auto& [name, value] : fresh.items())
      if (shown[name] != value) differences += name + ": shown " + shown[name].dump() + ", fresh " + value.dump() + "\n";
    QVERIFY2(differences.empty(), differences.c_str());
    QVERIFY(fresh["threads"][0]["starred"] == true);
    QVERIFY(fresh["threadDetail"]["messages"].back()["starred"] == true);
    // Most of the burst never reached the consumer.
    QVERIFY2(consumer->handled.load() < kBurstEvents / 2, std::to_string(consumer->handled.load()).c_str());

    finishCoreTask(app.prepareForTermination());
    finishCoreTask(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(MailboxEventsCoreTest)
#include "mailbox_events_core_test.moc"
