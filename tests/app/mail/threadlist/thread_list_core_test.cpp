// The thread list column over the real core: a temporary storage root with a
// custom IMAP account at the test peers' Dovecot holding 25 messages, the
// mailbox model on the core service in this process, every command it sends
// recorded on the way; and a search typed into its search bar.
#include <QtCore/QDateTime>
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/mail/ThreadListSearchBar.h"
#include "PimoMac/mail/ThreadListSearchResults.h"
#include "PimoMac/mail/ThreadListCommands.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/mail/SearchResultItemModel.h"
#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using namespace pimo::ui;
using json = nlohmann::json;
using pimo::test::waitUntil;

namespace threadlistcoretest {

constexpr int kMessages = 25;

// A quarter of an hour apart, the newest a few minutes ago.
qint64 arrival(int n) {
  static const qint64 base = QDateTime::currentSecsSinceEpoch() - (kMessages + 2) * 900;
  return base + n * 900;
}

std::string seedMessage(int n, const std::string& to) {
  char subject[32];
  std::snprintf(subject, sizeof subject, "List note %02d", n);
  const std::string date = QDateTime::fromSecsSinceEpoch(arrival(n), Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  return std::string("From: Ann Sender <ann@example.com>\r\nTo: ") + to + "\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <list-" + std::to_string(n) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe body of note " +
         std::to_string(n) + ".\r\n";
}

// The core service with every command it is sent written down.
class TracingTransport : public pimo::client::CoreTransport {
 public:
  explicit TracingTransport(std::shared_ptr<pimo::client::CoreTransport> inner) : inner_(std::move(inner)) {}
  // Noted on the test's thread: the client starts the task from its pool.
  Task<QByteArray> send(std::string method, QByteArray params) override {
    sent.emplace_back(method, json::parse(params.toStdString(), nullptr, false));
    co_return co_await inner_->send(std::move(method), std::move(params));
  }
  std::vector<json> paramsOf(const std::string& method, std::size_t from = 0) const {
    std::vector<json> found;
    for (std::size_t i = from; i < sent.size(); ++i)
      if (sent[i].first == method) found.push_back(sent[i].second);
    return found;
  }
  std::vector<std::pair<std::string, json>> sent;

 private:
  std::shared_ptr<pimo::client::CoreTransport> inner_;
};

// The mailbox model on the core service of a storage root, every command
// recorded, and the inputs of a column over it; the core is released when
// it goes (after the column, declared later).
struct CoreColumn {
  std::shared_ptr<pimo::client::PimoCoreService> service;
  std::shared_ptr<TracingTransport> trace = std::make_shared<TracingTransport>(service);
  QtClock clock;
  pimo::client::CoreAPIClient client{trace};
  MailboxModel model{CoreMailRepository(client), CoreAccountRepository(client), nullptr, clock};
  QTemporaryDir settings;
  UserDefaults defaults{settings.filePath("d.conf")};
  QProperty<MailListCategory> category{MailListCategory::all};
  QProperty<bool> searchShown{false};

  explicit CoreColumn(const QString& root) : service(pimo::client::PimoCoreService::create(root)) {}
  ~CoreColumn() {
    pimo::test::mailbox::finishCoreTask(service->prepareForTermination());
    pimo::test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
  ThreadListViewInputs inputs() {
    ThreadListViewInputs in;
    in.mailbox = &model;
    in.clock = &clock;
    in.category = QBindable<MailListCategory>(&category);
    in.isSearchBarShown = QBindable<bool>(&searchShown);
    in.defaults = &defaults;
    return in;
  }
};

}  // namespace threadlistcoretest

using namespace threadlistcoretest;

class ThreadListCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/threadlist-core-XXXXXX"};
  QString root_;
  pimo::test::PeerUser user_;

  // The subjects in the server's INBOX, as Dovecot stores them.
  QString serverInbox() {
    const auto reply = peers_->command(
        {{"cmd", "imap_sync_doveadm"}, {"args", {"fetch", "-u", user_.name, "hdr.subject", "mailbox", "INBOX"}}});
    if (!reply) qFatal("doveadm fetch: %s", reply.error().c_str());
    return QString::fromStdString(reply->value("output", ""));
  }

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("tlist" + std::to_string(::getpid()));
    const pimo::test::PeerUser& user = user_;
    for (int n = 1; n <= kMessages; ++n)
      pimo::test::mailbox::appendToInbox(*peers_, user, seedMessage(n, user.email), arrival(n));
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.threadlist");
    root_ = data_.path() + "/io.tesmor.pimo";
    QVERIFY(!pimo::test::mailbox::addSyncedAccount(*peers_, user, root_).empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // 20 rows newest first, named as a screen reader reads them, the server's
  // 25 in the summary, scrolling through the middle asks nothing, and the
  // footer at the end imports the older 5.
  Q_SLOT void theFirstPageTheMiddleAndTheEnd() {
    CoreColumn core(root_);
    MailboxModel& model = core.model;
    const std::shared_ptr<TracingTransport>& trace = core.trace;
    {
      ThreadListView view(core.inputs());
      view.resize(390, 800);
      view.show();
      pimo::test::mailbox::finishCoreTask(model.loadAccounts(false));
      ThreadListItemModel& rows = *view.rows();
      QVERIFY(waitUntil([&] { return rows.hasRevealedAllRows() && rows.shownThreadCount() == 20; }, 10000));
      for (int row = 0; row < 20; ++row) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "List note %02d", kMessages - row);
        QCOMPARE(rows.threadAt(row)->subject, std::string(subject));
      }
      // The preview is the core's snippet of the message (before its body
      // is fetched, the core's stand-in).
      QCOMPARE(rows.index(0).data(Qt::AccessibleTextRole).toString(),
               QStringLiteral("Ann Sender, List note 25, ") + QString::fromStdString(rows.threadAt(0)->snippet));
      QVERIFY(!rows.threadAt(0)->snippet.empty());
      QCOMPARE(view.titleLabel()->text(), QStringLiteral("All Inboxes"));
      // The first sync holds the newest 20 here; the server's 25 show in the
      // summary until the rest is imported.
      const bool counted = waitUntil(
          [&] { return view.subtitleLabel()->toolTip().contains(QLatin1String("20 of 25 messages loaded")); }, 60000);
      QVERIFY2(counted, qPrintable(view.subtitleLabel()->text() + " / " + view.subtitleLabel()->toolTip()));
      QVERIFY(model.hasMoreThreads());

      // Through the middle nothing is asked.
      const std::size_t before = trace->sent.size();
      QScrollBar* bar = view.listView()->verticalScrollBar();
      QVERIFY(bar->maximum() > bar->pageStep());
      for (int value = 0; value < bar->maximum() - bar->pageStep(); value += bar->pageStep() / 2) {
        bar->setValue(value);
        QApplication::processEvents();
      }
      QTest::qWait(200);
      QCOMPARE(trace->paramsOf("mail.listThreads", before).size(), std::size_t(0));

      // At the end the next page is the server's history: row paging covers
      // stored mail only, so the last row asks nothing and the footer offers
      // the import; pressing it brings the older 5 as appended rows.
      bar->setValue(bar->maximum());
      QApplication::processEvents();
      QTest::qWait(200);
      QCOMPARE(trace->paramsOf("mail.listThreads", before).size(), std::size_t(0));
      QCOMPARE(trace->paramsOf("mail.loadMore", before).size(), std::size_t(0));
      auto* more = view.findChild<QAbstractButton*>(QStringLiteral("mail.pagination.loadMore"));
      QVERIFY(more);
      QCOMPARE(more->accessibleName(), QStringLiteral("Continue Importing Older Mail"));
      int inserted = 0;
      int resets = 0;
      QObject::connect(&rows, &QAbstractItemModel::rowsInserted, &rows, [&] { ++inserted; });
      QObject::connect(&rows, &QAbstractItemModel::modelReset, &rows, [&] { ++resets; });
      const std::size_t atEnd = trace->sent.size();
      more->click();
      QVERIFY(waitUntil([&] { return rows.shownThreadCount() == kMessages; }, 60000));
      const auto imports = trace->paramsOf("mail.loadMore", atEnd);
      QCOMPARE(imports.size(), std::size_t(1));
      QCOMPARE(imports[0].value("folder", ""), std::string("inbox"));
      QCOMPARE(trace->paramsOf("mail.listThreads", atEnd).size(), std::size_t(1));
      QVERIFY(inserted >= 1);
      QCOMPARE(resets, 0);
      for (int row = 20; row < kMessages; ++row) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "List note %02d", kMessages - row);
        QCOMPARE(rows.threadAt(row)->subject, std::string(subject));
      }
      QVERIFY(waitUntil([&] { return view.subtitleLabel()->text() == QLatin1String("25 conversations"); }, 10000));
      // Nothing older is left: the footer says so and offers the recheck.
      QVERIFY(waitUntil([&] { return view.findChild<QWidget*>(QStringLiteral("mail.pagination.complete")) != nullptr; },
                        30000));
      QCOMPARE(view.findChild<QWidget*>(QStringLiteral("mail.pagination.complete"))->accessibleName(),
               QStringLiteral("No more messages are currently available from this mail server."));
      QVERIFY(view.findChild<QAbstractButton*>(QStringLiteral("mail.pagination.retryHistory")));
      QVERIFY(!model.hasMoreThreads());
    }
  }

  // Typing a subject word into the search bar: one "search.query" for the
  // typed text after the pause, and the hits of the seeded messages listed.
  Q_SLOT void typingSearchesTheCore() {
    CoreColumn core(root_);
    MailboxModel& model = core.model;
    const std::shared_ptr<TracingTransport>& trace = core.trace;
    {
      ThreadListView view(core.inputs());
      view.resize(390, 800);
      view.show();
      pimo::test::mailbox::finishCoreTask(model.loadAccounts(false));
      QVERIFY(waitUntil([&] { return view.rows()->shownThreadCount() > 0; }, 10000));
      view.searchMailAction()->trigger();
      QApplication::processEvents();
      QVERIFY(view.searchBar()->isVisible());
      const std::size_t before = trace->sent.size();
      QTest::keyClicks(view.searchBar()->field()->lineEdit(), "note");
      QVERIFY(waitUntil([&] { return !model.searchResults().empty() && !model.isSearching(); }, 30000));
      const auto queries = trace->paramsOf("search.query", before);
      QCOMPARE(queries.size(), std::size_t(1));
      QCOMPARE(queries[0].value("query", ""), std::string("note folder:inbox"));
      QCOMPARE(view.titleLabel()->text(), QStringLiteral("Search"));
      SearchResultItemModel& hits = *view.searchResults()->hits();
      QVERIFY(waitUntil([&] { return hits.rowCount() == int(model.searchResults().size()); }, 5000));
      QVERIFY(hits.rowCount() > 0);
      for (int row = 0; row < hits.rowCount(); ++row)
        QVERIFY(QString::fromStdString(hits.hitAt(row)->result.subject).startsWith("List note "));
      // The page follows the results on the view's own turn, not with them.
      QVERIFY(waitUntil([&] { return view.searchResults()->isVisible(); }, 5000));
    }
  }

  // The row menu's "Archive" moves the message out of INBOX on the server;
  // the header's "Undo Archive" brings it back there.
  Q_SLOT void rowArchiveAndUndoOnTheServer() {
    CoreColumn core(root_);
    MailboxModel& model = core.model;
    {
      ThreadListView view(core.inputs());
      auto* commands = new ThreadListCommands(view);
      view.resize(480, 800);
      view.show();
      pimo::test::mailbox::finishCoreTask(model.loadAccounts(false));
      QVERIFY(waitUntil([&] { return view.rows()->shownThreadCount() > 1; }, 10000));
      const pimo::wire::MailThreadSummary thread = *view.rows()->threadAt(1);
      const QString subject = QString::fromStdString(thread.subject);
      QVERIFY(serverInbox().contains(subject));
      Q_EMIT view.rowContextMenuRequested(thread);
      QMenu* menu = commands->shownRowMenu();
      QVERIFY(menu);
      for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Archive")) action->trigger();
      QVERIFY(waitUntil([&] { return model.pendingSingleUndo().has_value() && !model.isPerformingThreadAction(); },
                        30000));
      QVERIFY(waitUntil([&] { return !serverInbox().contains(subject); }, 30000));
      QVERIFY(waitUntil([&] { return commands->undoButton()->isVisible(); }, 5000));
      QCOMPARE(commands->undoButton()->text(), QStringLiteral("Undo Archive"));
      commands->undoButton()->click();
      QVERIFY(waitUntil([&] { return !model.pendingSingleUndo().has_value() && !model.isPerformingThreadAction(); },
                        30000));
      QVERIFY(waitUntil([&] { return serverInbox().contains(subject); }, 30000));
      QVERIFY(waitUntil([&] { return view.rows()->rowOfKey(mailThreadKey(QString::fromStdString(thread.accountId),
                                                                         QString::fromStdString(thread.threadId))) >= 0; },
                        10000));
    }
  }
};

PIMO_APP_TEST(ThreadListCoreTest)
#include "thread_list_core_test.moc"
