// A conversation over the real core: a custom IMAP account at the test
// peers' Dovecot whose five messages of "Welcome to the team" reached the
// server at one moment, the mailbox model on the core in this process, the
// reading pane offscreen.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>

#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/mail/ThreadQuickReplyBar.h"
#include "PimoMac/mail/ThreadReplyArea.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "mail/mailbox/reading_pane_fixtures.h"
#include "support/peers.h"

using namespace pimo;
using namespace std::chrono_literals;

namespace conversationcoretest {

// The five of one conversation: Ann opens it, Bob, Carol and Dan answer,
// Eve has the last word, an hour apart by their Date headers.
const char* const kSpeakers[] = {"Ann Lee", "Bob Stone", "Carol King", "Dan Ford", "Eve Moss"};

std::string welcomeMessage(int n, const std::string& to, qint64 dated) {
  const std::string date = QDateTime::fromSecsSinceEpoch(dated, Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  const std::string first = "<v2-welcome-1@pimo.test>";
  std::string headers = "Message-ID: <v2-welcome-" + std::to_string(n) + "@pimo.test>\r\n";
  if (n > 1) {
    std::string chain = first;
    for (int k = 2; k < n; ++k) chain += " <v2-welcome-" + std::to_string(k) + "@pimo.test>";
    headers += "In-Reply-To: <v2-welcome-" + std::to_string(n - 1) + "@pimo.test>\r\nReferences: " + chain + "\r\n";
  }
  const std::string speaker = kSpeakers[n - 1];
  const std::string address = QString::fromStdString(speaker).section(' ', 0, 0).toLower().toStdString() + "@pimo.test";
  return "From: " + speaker + " <" + address + ">\r\nTo: " + to + "\r\nSubject: " +
         (n > 1 ? "Re: Welcome to the team" : "Welcome to the team") + "\r\nDate: " + date + "\r\n" + headers +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nWelcome note " + std::to_string(n) +
         ".\r\n";
}

// One of the other messages: a thread of its own each.
std::string notice(int n, const std::string& to, qint64 dated) {
  const std::string date = QDateTime::fromSecsSinceEpoch(dated, Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  return "From: Notices <notices@pimo.test>\r\nTo: " + to + "\r\nSubject: Notice " + std::to_string(n) +
         "\r\nDate: " + date + "\r\nMessage-ID: <v2-notice-" + std::to_string(n) +
         "@pimo.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nNotice.\r\n";
}

}  // namespace conversationcoretest

using namespace conversationcoretest;
using test::mailbox::OpenPane;

class ConversationCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/v2-conversation-XXXXXX"};

  Q_SLOT void initTestCase() {
    QVERIFY(data_.isValid());
    peers_ = test::mailbox::startImapPeers();
    test::mailbox::useTestStorage(data_.path(), "test.pimo.conversation");
    seed();
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // Eight other messages first (so that the five take the UIDs 9 to 13,
  // whose ids do not sort as numbers), then the five of "Welcome to the
  // team", all received by the server at one moment, and appended out of
  // their Date order.
  test::PeerUser welcomeUser_;
  QString welcomeRoot_;
  qint64 arrived_ = 0;
  void seed() {
    welcomeUser_ = peers_->add_user("v2w" + std::to_string(::getpid()));
    arrived_ = QDateTime::currentSecsSinceEpoch() - 2 * 3600;
    for (int n = 1; n <= 8; ++n)
      test::mailbox::appendToInbox(*peers_, welcomeUser_, notice(n, welcomeUser_.email, arrived_ - 86400),
                                   arrived_ - 86400 - n);
    const qint64 firstDate = arrived_ - 30 * 3600;
    for (int n : {3, 1, 4, 5, 2})
      test::mailbox::appendToInbox(*peers_, welcomeUser_, welcomeMessage(n, welcomeUser_.email, firstDate + n * 3600),
                                   arrived_);
    welcomeRoot_ = data_.path() + "/io.tesmor.pimo";
    QVERIFY(!test::mailbox::addSyncedAccount(*peers_, welcomeUser_, welcomeRoot_).empty());
  }

  static QStringList speakersOf(const ui::MailboxModel& mailbox) {
    QStringList out;
    for (const auto& m : mailbox.threadDetail()->messages) out << QString::fromStdString(m.sender);
    return out;
  }

  // The conversation runs in its Date order, whatever order the server
  // gave the five their UIDs in: the newest card alone is open and the
  // reply bar answers its sender. A reply that arrives while it is open
  // (the list takes it in) shows in the open conversation as its newest
  // card, without opening the thread again.
  Q_SLOT void oneArrivalTimeRunsInDateOrderAndTakesTheReplyIn() {
    auto service = client::PimoCoreService::create(welcomeRoot_);
    client::CoreAPIClient client(service);
    ui::ManualClock clock;
    {
      ui::MailboxModel mailbox{ui::CoreMailRepository(client), ui::CoreAccountRepository(client), nullptr, clock};
      test::mailbox::finishCoreTask(mailbox.loadAccounts(false));
      QVERIFY(test::waitUntil([&] { return mailbox.threadDetail() && !mailbox.isLoadingDetail(); }, 60000));
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      const QStringList speakers{kSpeakers[0], kSpeakers[1], kSpeakers[2], kSpeakers[3], kSpeakers[4]};
      QCOMPARE(speakersOf(mailbox), speakers);
      for (const auto& m : mailbox.threadDetail()->messages) QCOMPARE(m.internalTs, arrived_ * 1000);

      OpenPane open(mailbox, clock);
      ui::ThreadDetailView& pane = *open.pane;
      clock.advance(100ms);
      test::drainEvents();
      QStringList shown;
      QList<bool> expanded;
      for (ui::MessageCard* card : pane.column()->cards()) {
        shown << QString::fromStdString(card->inputs().message.sender);
        expanded << card->isExpanded();
      }
      QCOMPARE(shown, speakers);
      QCOMPARE(expanded, (QList<bool>{false, false, false, false, true}));
      const QString bar = pane.replyArea()->quickReplyBar()->accessibleName();
      QVERIFY2(bar.startsWith(QStringLiteral("Reply to Eve,")), qPrintable(bar));

      // Frank answers; the server has it, the list shows it.
      const std::string frank =
          "From: Frank Hall <frank@pimo.test>\r\nTo: " + welcomeUser_.email +
          "\r\nSubject: Re: Welcome to the team\r\nDate: " +
          QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toStdString() +
          "\r\nMessage-ID: <v2-welcome-6@pimo.test>\r\nIn-Reply-To: <v2-welcome-5@pimo.test>\r\n"
          "References: <v2-welcome-1@pimo.test> <v2-welcome-5@pimo.test>\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nSee you all on Monday.\r\n";
      test::mailbox::appendToInbox(*peers_, welcomeUser_, frank, arrived_ + 60);
      const std::string thread = mailbox.selectedThreadID().value_or(QString()).toStdString();
      auto listed = [&] {
        for (const auto& t : mailbox.threads())
          if (t.threadId == thread) return t.sender == "Frank Hall";
        return false;
      };
      test::mailbox::finishCoreTask(mailbox.fetchNewMail());
      QVERIFY(test::waitUntil(listed, 60000));
      // With the list, the open conversation: the reload that brought the
      // row in takes the reply into the detail before it ends.
      QVERIFY2(test::waitUntil([&] { return mailbox.threadDetail() && mailbox.threadDetail()->messages.size() == 6; },
                               10000),
               qPrintable(speakersOf(mailbox).join(", ")));
      QVERIFY(test::waitUntil([&] { return mailbox.loadingMessageBodyIDs().isEmpty(); }, 60000));
      test::drainEvents();
      QCOMPARE(speakersOf(mailbox), speakers + QStringList{"Frank Hall"});
      QCOMPARE(mailbox.selectedThreadID(), std::optional<QString>(QString::fromStdString(thread)));
      const auto cards = pane.column()->cards();
      QCOMPARE(cards.size(), 6);
      QCOMPARE(QString::fromStdString(cards.back()->inputs().message.sender), QStringLiteral("Frank Hall"));
      QVERIFY(cards.back()->isExpanded());
      QVERIFY(test::waitUntil([&] {
        return pane.replyArea()->quickReplyBar()->accessibleName().startsWith(QStringLiteral("Reply to Frank,"));
      }));
    }
    test::mailbox::finishCoreTask(service->prepareForTermination());
    test::mailbox::finishCoreTask(service->releaseAfterTermination());
  }
};

PIMO_APP_TEST(ConversationCoreTest)
#include "conversation_core_test.moc"
