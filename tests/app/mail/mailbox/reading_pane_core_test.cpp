// The reading pane over the real core: a custom IMAP account at the test
// peers' Dovecot with a thread of three messages, the mailbox model on the
// core in this process, the pane offscreen.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/ThreadToolbar.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "mail/mailbox/reading_pane_fixtures.h"
#include "support/peers.h"

using namespace pimo;
using namespace std::chrono_literals;

namespace readingpanecoretest {

// The core's transport, every method it is sent noted.
class NotingTransport : public client::CoreTransport {
 public:
  // Shares ownership with the test, which keeps its own pointer to the service for the termination
  // calls that do not go through a transport.
  explicit NotingTransport(std::shared_ptr<client::CoreTransport> inner) : inner_(std::move(inner)) {}
  // Noted on the test's thread: the client starts the task from its pool.
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    // Copies both values before the next line moves them away. The entry is added before the reply
    // is awaited, so a call still under way is already counted.
    sent.emplace_back(method, params);
    co_return co_await inner_->send(std::move(method), std::move(params));
  }
  // Method name and raw JSON parameters, in the order sent. A test remembers the size before an
  // action and reads from that index on, so the traffic of the boot stays out of its counts.
  std::vector<std::pair<std::string, QByteArray>> sent;

 private:
  std::shared_ptr<client::CoreTransport> inner_;
};

// Builds message n of the chain as raw mail text with CRLF line ends. Message 1 starts the thread
// and has no reply headers; message 3 gets In-Reply-To v2-chain-2 and References v2-chain-1, so
// both replies point back into the same thread.
std::string chainMessage(int n, const std::string& to, qint64 at) {
  // Formatted in UTC, so the header does not depend on the time zone of the machine.
  const std::string date = QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  std::string headers = "Message-ID: <v2-chain-" + std::to_string(n) + "@pimo.test>\r\n";
  if (n > 1)
    headers += "In-Reply-To: <v2-chain-" + std::to_string(n - 1) + "@pimo.test>\r\nReferences: <v2-chain-1@pimo.test>\r\n";
  // Message-ID stands between other headers on purpose: the export test looks for it with a CRLF
  // on both sides, in a header block cut off before the blank line. As first or last header it
  // would not be found there.
  return "From: Ada Lovelace <ada@pimo.test>\r\nTo: " + to + "\r\nSubject: " + (n > 1 ? "Re: V2 chain" : "V2 chain") +
         "\r\nDate: " + date + "\r\n" + headers +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nChain body " + std::to_string(n) + ".\r\n";
}

using test::mailbox::OpenPane;

}  // namespace readingpanecoretest

using namespace readingpanecoretest;

// The tests share one account and one store on disk, and QtTest runs the slots in the order they
// are declared, so the order matters. The first test may load the body of message 1 but leaves
// message 2 alone, because the second test needs that body not downloaded. The archiving test
// takes the thread out of the inbox and therefore has to come last. Each test creates its own
// service over root_ and releases it at its end, before the next one opens the same directory.
class ReadingPaneCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::Peers> peers_;
  // Qt replaces the XXXXXX with random characters and deletes the directory together with this
  // object.
  QTemporaryDir data_{QDir::tempPath() + "/v2-reader-XXXXXX"};
  test::PeerUser user_;
  QString root_;

  // Runs once before the tests. A failure here makes QtTest skip them, as there would be no thread
  // to open.
  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    peers_ = test::mailbox::startImapPeers();
    // The process id in the name keeps runs at the same time from sharing a mailbox.
    user_ = peers_->add_user("v2r" + std::to_string(::getpid()));
    // The messages are dated base + 600, + 1200 and + 1800 seconds. The newest is thus two and a
    // half hours old: all lie in the past and their order is fixed.
    const qint64 base = QDateTime::currentSecsSinceEpoch() - 3 * 3600;
    for (int n = 1; n <= 3; ++n)
      test::mailbox::appendToInbox(*peers_, user_, chainMessage(n, user_.email, base + n * 600), base + n * 600);
    test::mailbox::useTestStorage(data_.path(), "test.pimo.reader");
    root_ = data_.path() + "/io.tesmor.pimo";
    QVERIFY(!test::mailbox::addSyncedAccount(*peers_, user_, root_).empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // The boot opens the thread: the third card open, the first two folded;
  // opening the first asks the core for its body only when it is not
  // stored, and shows its text.
  Q_SLOT void opensTheThreadAndItsCards() {
    auto service = client::PimoCoreService::create(root_);
    auto transport = std::make_shared<NotingTransport>(service);
    client::CoreAPIClient client(transport);
    ui::ManualClock clock;
    {
      // The mailbox and the pane live in this inner block, so they are gone before the service is
      // asked to terminate below, while the client and the clock they refer to still exist.
      ui::MailboxModel mailbox{ui::CoreMailRepository(client), ui::CoreAccountRepository(client), nullptr, clock};
      test::mailbox::finishCoreTask(mailbox.loadAccounts(false));
      // Two waits, because the bodies load apart from the thread itself. Without the second, a
      // body request of the boot could be sent after the count is taken below and pass for one
      // caused by the card.
      QVERIFY(test::waitUntil([&] { return mailbox.threadDetail() && !mailbox.isLoadingDetail(); }, 60000));
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      QCOMPARE(mailbox.threadDetail()->messages.size(), std::size_t(3));

      OpenPane open(mailbox, clock);
      ui::ThreadDetailView& pane = *open.pane;
      // The manual clock stands still until it is advanced, so work the pane has due within 100 ms
      // runs only now.
      clock.advance(100ms);
      test::drainEvents();
      ui::ThreadConversationColumn* column = pane.column();
      QVERIFY(column);
      const auto cards = column->cards();
      QCOMPARE(cards.size(), 3);
      QVERIFY(!cards[0]->isExpanded());
      QVERIFY(!cards[1]->isExpanded());
      QVERIFY(cards[2]->isExpanded());
      // A copy, since opening a card can make the model replace its thread detail.
      const auto messages = mailbox.threadDetail()->messages;
      const QString first = QString::fromStdString(messages[0].messageId);
      const QString newest = QString::fromStdString(messages[2].messageId);
      auto* newestBody = pane.findChild<QLabel*>("message." + newest + ".plainBody");
      QVERIFY(newestBody);
      QVERIFY2(newestBody->text().contains("Chain body 3."), qPrintable(newestBody->text()));

      // Read before the card opens, as loading the body may change the state. A missing state
      // counts as not stored.
      const bool stored = messages[0].bodyState == std::optional<std::string>("available");
      const std::size_t before = transport->sent.size();
      cards[0]->toggle();
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      test::drainEvents();
      std::vector<nlohmann::json> asked;
      for (std::size_t i = before; i < transport->sent.size(); ++i)
        if (transport->sent[i].first == "mail.getThread")
          asked.push_back(nlohmann::json::parse(transport->sent[i].second.toStdString()));
      // Either case is right, depending on whether the sync had already stored this body. A stored
      // body must cost no request, a missing one exactly one, naming the first message.
      if (stored) {
        QCOMPARE(asked.size(), std::size_t(0));
      } else {
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(asked[0].value("messageId", std::string())), first);
      }
      // The label is looked up again on each try, because it may be created only some time after
      // the body has arrived.
      QVERIFY(test::waitUntil([&] { return pane.findChild<QLabel*>("message." + first + ".plainBody") != nullptr; }));
      QVERIFY(pane.findChild<QLabel*>("message." + first + ".plainBody")->text().contains("Chain body 1."));
    }
    test::mailbox::finishCoreTask(service->prepareForTermination());
    test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }

  // A folded card whose body is not downloaded yet shows no stand-in text
  // (the core keeps the subject there, which the thread's header shows);
  // once its body is known, folded again, it shows the body's first text.
  Q_SLOT void foldedCardsShowTheBodysFirstText() {
    auto service = client::PimoCoreService::create(root_);
    client::CoreAPIClient client(service);
    ui::ManualClock clock;
    {
      ui::MailboxModel mailbox{ui::CoreMailRepository(client), ui::CoreAccountRepository(client), nullptr, clock};
      test::mailbox::finishCoreTask(mailbox.loadAccounts(false));
      QVERIFY(test::waitUntil([&] { return mailbox.threadDetail() && !mailbox.isLoadingDetail(); }, 60000));
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      OpenPane open(mailbox, clock);
      clock.advance(100ms);
      test::drainEvents();
      // The column may make its cards anew as the thread changes.
      const auto card = [&] { return open.pane->column()->cards().value(1); };
      // The count is checked before card() is first used: value(1) gives a null pointer for a list
      // with fewer than two cards.
      QCOMPARE(open.pane->column()->cards().size(), 3);
      const wire::MailMessage middle = mailbox.threadDetail()->messages[1];
      // The precondition of this test. With the body already stored, the folded card would have
      // its text from the start and the check for the subject would prove nothing.
      QCOMPARE(middle.bodyState, std::optional<std::string>("metadataOnly"));
      // Collects the texts on display only: isVisible is false for a label inside a hidden parent,
      // so the folded parts of the card do not count.
      const auto shown = [&] {
        QStringList texts;
        for (QLabel* label : card()->findChildren<QLabel*>())
          if (label->isVisible()) texts << label->text();
        return texts;
      };
      QVERIFY(!card()->isExpanded());
      // Compares whole label texts with the subject of message 2.
      QVERIFY2(!shown().contains(QStringLiteral("Re: V2 chain")), qPrintable(shown().join(" | ")));
      // The first toggle unfolds the card and has the body loaded, the second folds it again, now
      // with a body to take the text from.
      card()->toggle();
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      test::drainEvents();
      card()->toggle();
      test::drainEvents();
      QVERIFY(!card()->isExpanded());
      QVERIFY2(shown().contains(QStringLiteral("Chain body 2.")), qPrintable(shown().join(" | ")));
    }
    test::mailbox::finishCoreTask(service->prepareForTermination());
    test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }

  // "Export as EML…" to a chosen file writes the message as the server has
  // it; Archive in the toolbar sends "mail.archive" from the thread's folder
  // and the thread leaves the inbox.
  Q_SLOT void exportsAndArchivesThroughThePane() {
    auto service = client::PimoCoreService::create(root_);
    auto transport = std::make_shared<NotingTransport>(service);
    client::CoreAPIClient client(transport);
    ui::ManualClock clock;
    {
      ui::MailboxModel mailbox{ui::CoreMailRepository(client), ui::CoreAccountRepository(client),
                             std::make_shared<ui::CoreAttachmentExporter>(), clock};
      test::mailbox::finishCoreTask(mailbox.loadAccounts(false));
      QVERIFY(test::waitUntil([&] { return mailbox.threadDetail() && !mailbox.isLoadingDetail(); }, 60000));
      OpenPane open(mailbox, clock);
      ui::ThreadDetailView& pane = *open.pane;
      QTemporaryDir& config = open.config;

      // A copy of the newest message, number 3, whose Message-ID and body are looked for in the
      // file below.
      const auto message = mailbox.threadDetail()->messages.back();
      pane.exportMessageAsEML(message);
      test::drainEvents();
      auto* panel = pane.window()->findChild<QFileDialog*>("message.exportPanel");
      QVERIFY(panel);
      QCOMPARE(panel->selectedFiles().value(0).section('/', -1),
               "message-" + QString::fromStdString(message.messageId) + ".eml");
      // The proposed name in a folder of the test's.
      const QString path = config.filePath("message-" + QString::fromStdString(message.messageId) + ".eml");
      panel->setDirectory(config.path());
      static_cast<QDialog*>(panel)->accept();  // QFileDialog::accept, which selects the file
      // Any status ends the wait; the check after it tells a finished export from another outcome.
      QVERIFY(test::waitUntil([&] { return mailbox.attachmentStatusMessage().has_value(); }, 60000));
      QVERIFY2(mailbox.attachmentStatusMessage()->startsWith("Exported raw message source ("),
               qPrintable(*mailbox.attachmentStatusMessage()));
      QFile written(path);
      QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(QDir(config.path()).entryList().join(", ")));
      const QByteArray raw = written.readAll();
      const QByteArray headers = raw.left(raw.indexOf("\r\n\r\n"));
      QVERIFY(headers.contains("\r\nMessage-ID: <v2-chain-3@pimo.test>\r\n"));
      QVERIFY(raw.contains("Chain body 3."));

      // Taken before the click, since the selection may move once the thread is archived.
      const std::string thread = mailbox.selectedThreadID().value_or(QString()).toStdString();
      const std::size_t before = transport->sent.size();
      ui::PimoToolbarButton* archive = pane.toolbar()->button("threadDetail.archive");
      QVERIFY(archive && archive->isEnabled());
      archive->click();
      QVERIFY(test::waitUntil([&] { return !mailbox.isPerformingThreadAction(); }, 60000));
      std::vector<nlohmann::json> asked;
      for (std::size_t i = before; i < transport->sent.size(); ++i)
        if (transport->sent[i].first == "mail.archive")
          asked.push_back(nlohmann::json::parse(transport->sent[i].second.toStdString()));
      QCOMPARE(asked.size(), std::size_t(1));
      QCOMPARE(asked[0].value("threadId", std::string()), thread);
      QCOMPARE(asked[0].value("sourceFolder", std::string()), std::string("inbox"));
      // The row may leave the list later than the action ends, so the list is polled until no row
      // carries the thread's id. An empty list passes too.
      QVERIFY(test::waitUntil([&] {
        for (const auto& t : mailbox.threads())
          if (t.threadId == thread) return false;
        return true;
      }, 60000));
    }
    test::mailbox::finishCoreTask(service->prepareForTermination());
    test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(ReadingPaneCoreTest)
#include "reading_pane_core_test.moc"
