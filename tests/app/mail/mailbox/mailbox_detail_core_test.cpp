// The open thread, account health and older mail through `pimo-inspect
// mailbox` over the real core, with a custom IMAP account at the test peers'
// Dovecot: 25 older single messages and a newer thread of 21 messages.
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "harness/inspector_run.h"
#include "mail/mailbox/mailbox_inspect_fixtures.h"
#include "support/peers.h"

using nlohmann::ordered_json;
using pimo::test::InspectorRun;
using pimo::test::runMailboxInspector;

namespace mailboxdetailcoretest {

#define DETAIL_JSON_EQ(actual, expected)                                                          \
  do {                                                                                            \
    const ordered_json jsonActual = (actual), jsonExpected = (expected);                          \
    QVERIFY2(jsonActual == jsonExpected, (jsonActual.dump() + " != " + jsonExpected.dump()).c_str()); \
  } while (false)

// Seed n (1-based): singles 1..25 first, then the thread's 21 messages,
// a quarter of an hour apart, the last a few minutes ago.
qint64 arrivalOf(int n) {
  static const qint64 base = QDateTime::currentSecsSinceEpoch() - 50 * 900;
  return base + n * 900;
}

std::string seedText(int n, const std::string& to) {
  const std::string date = QDateTime::fromSecsSinceEpoch(arrivalOf(n), Qt::UTC).toString(Qt::RFC2822Date).toStdString();
  std::string subject, headers;
  if (n <= 25) {
    char text[32];
    std::snprintf(text, sizeof text, "M2 single %02d", n);
    subject = text;
    headers = "Message-ID: <m2-single-" + std::to_string(n) + "@example.com>\r\n";
  } else if (n == 26) {
    subject = "M2 long";
    headers = "Message-ID: <m2-long-0@example.com>\r\n";
  } else {
    const int k = n - 26;
    subject = "Re: M2 long";
    headers = "Message-ID: <m2-long-" + std::to_string(k) + "@example.com>\r\nIn-Reply-To: <m2-long-" +
              std::to_string(k - 1) + "@example.com>\r\nReferences: <m2-long-0@example.com>\r\n";
  }
  return "From: Ada Lovelace <ada@example.com>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\n" + headers + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

std::string threadKeyOf(const ordered_json& summary) {
  return summary["accountId"].get<std::string>() + "\x1f" + summary["threadId"].get<std::string>();
}

}  // namespace mailboxdetailcoretest

using namespace mailboxdetailcoretest;

class MailboxDetailCoreTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pimo::test::Peers> peers_;
  QTemporaryDir data_{QDir::tempPath() + "/m2-detail-XXXXXX"};
  pimo::test::PeerUser user_;
  std::string accountID_;

  void append(int n) { pimo::test::mailbox::appendToInbox(*peers_, user_, seedText(n, user_.email), arrivalOf(n)); }

  Q_SLOT void initTestCase() {
    QVERIFY(!qgetenv("PIMO_INSPECT").isEmpty());
    QVERIFY(data_.isValid());
    peers_ = pimo::test::mailbox::startImapPeers();
    user_ = peers_->add_user("mdet" + std::to_string(::getpid()));
    for (int n = 1; n <= 46; ++n) append(n);
    pimo::test::mailbox::useTestStorage(data_.path(), "test.pimo.detail");
    const QString root = data_.path() + "/io.tesmor.pimo";

    accountID_ = pimo::test::mailbox::addSyncedAccount(*peers_, user_, root);
    QVERIFY(!accountID_.empty());
  }

  Q_SLOT void cleanupTestCase() { peers_.reset(); }

  // The boot focuses the newest thread, the long one: its newest page, its
  // newest body, the mark-as-read after 600 ms. Scrolling starts nothing,
  // the explicit request fetches older mail first; the long thread's older
  // page then brings its root. Health of every account; a retry with
  // nothing to retry.
  Q_SLOT void theLongThreadAndOlderMail() {
    const std::string notListed = accountID_ + "\x1f" + "not-listed";
    // The mark-as-read waits for the server: several seconds on a busy machine.
    // The read flag's late event may reload the first page while older mail
    // is listed, which drops that page; the next reload lists it again.
    const InspectorRun run = runMailboxInspector({"--trace", "load", "true", "--", "wait", "6000", "--", "dump",
                                                  "threads", "threadDetail", "nextThreadMessageOffset",
                                                  "hasMoreThreadMessages", "nextThreadCursor", "threadResumeCursor",
                                                  "--", "load-more-row", QString::fromStdString(notListed), "--",
                                                  "load-more", "--", "wait-for", "threadCount", "20", "8000", "--", "dump", "threads",
                                                  "hasMoreThreads", "--",
                                                  "load-earlier", "--", "dump", "threadDetail",
                                                  "nextThreadMessageOffset", "hasMoreThreadMessages", "--", "wait",
                                                  "2500", "--", "refresh-health", "--", "dump", "receiveHealthState",
                                                  "accountActivities", "--", "retry-receive-failures"});
    QCOMPARE(run.status, 0);

    // The first sync kept the newest 20 messages: the long thread alone,
    // oldest first, with more to load.
    const ordered_json first = run.dump(0);
    QCOMPARE(first["threads"].size(), std::size_t(1));
    const ordered_json longRow = first["threads"][0];
    const std::string threadID = longRow["threadId"];
    const ordered_json detail = first["threadDetail"];
    QCOMPARE(detail["messages"].size(), std::size_t(20));
    for (std::size_t i = 1; i < 20; ++i)
      QVERIFY(detail["messages"][i - 1]["internalTs"].get<std::int64_t>() <
              detail["messages"][i]["internalTs"].get<std::int64_t>());
    DETAIL_JSON_EQ(first["nextThreadMessageOffset"], ordered_json(20));
    DETAIL_JSON_EQ(first["hasMoreThreadMessages"], ordered_json(true));
    // The row turned read (the older mail fetched below brings the unread
    // root into the thread).
    DETAIL_JSON_EQ(longRow["unread"], ordered_json(false));

    // The newest body by its message id, then the detail's body.
    const auto pages = run.sent("mail.getThread");
    QVERIFY(pages.size() >= 3);
    DETAIL_JSON_EQ(pages[0]["params"], ordered_json({{"accountId", accountID_}, {"threadId", threadID}, {"messageOffset", 0}}));
    DETAIL_JSON_EQ(pages[1]["params"], ordered_json({{"accountId", accountID_},
                                             {"threadId", threadID},
                                             {"messageId", detail["messages"][19]["messageId"]}}));
    QVERIFY2(detail["body"].get<std::string>().rfind("Body 46.", 0) == 0, detail["body"].dump().c_str());

    // Marked read once, at least 600 ms after the detail was asked for.
    const auto marks = run.sent("mail.markRead");
    QCOMPARE(marks.size(), std::size_t(1));
    DETAIL_JSON_EQ(marks[0]["params"], ordered_json({{"accountId", accountID_}, {"threadId", threadID}, {"sourceFolder", "inbox"}}));
    QVERIFY(marks[0]["ms"].get<std::int64_t>() >= pages[0]["ms"].get<std::int64_t>() + 600);

    // A row that is not the last one starts nothing; the explicit load
    // fetches older mail, then lists from the resume cursor's local part.
    const std::size_t rowAt = run.indexOf(run.ops("load-more-row")[0]);
    const std::size_t moreAt = run.indexOf(run.ops("load-more")[0]);
    const auto fetches = run.sent("mail.loadMore");
    QCOMPARE(fetches.size(), std::size_t(1));
    QVERIFY(run.indexOf(fetches[0]) > rowAt);
    DETAIL_JSON_EQ(fetches[0]["params"], ordered_json({{"accountId", accountID_}, {"folder", "inbox"}}));
    std::string resume = first["threadResumeCursor"].is_string() ? first["threadResumeCursor"].get<std::string>() : "";
    for (const std::string prefix : {"__remote__:", "__gmail__:"})
      if (resume.rfind(prefix, 0) == 0) resume = resume.substr(prefix.size());
    QVERIFY(!resume.empty());
    bool listed = false;
    for (const auto& list : run.sent("mail.listThreads")) {
      const std::size_t at = run.indexOf(list);
      QVERIFY(at < run.indexOf(run.ops("dump")[0]) || at > rowAt);
      if (at > rowAt && at < moreAt && list["params"].contains("cursor")) {
        DETAIL_JSON_EQ(list["params"]["cursor"], ordered_json(resume));
        listed = true;
      }
    }
    QVERIFY(listed);
    const ordered_json more = run.dump(1)["threads"];
    QCOMPARE(more.size(), std::size_t(20));
    firstKey_ = threadKeyOf(more[1]);
    secondKey_ = threadKeyOf(more[2]);
    DETAIL_JSON_EQ(more[0]["threadId"], ordered_json(threadID));
    QSet<QString> seen;
    for (std::size_t i = 0; i < more.size(); ++i) {
      seen.insert(QString::fromStdString(more[i]["threadId"]));
      if (i > 0) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "M2 single %02d", int(26 - i));
        DETAIL_JSON_EQ(more[i]["subject"], ordered_json(subject));
      }
    }
    QCOMPARE(seen.size(), 20);

    // The older page of the long thread: the root first, 21 in all.
    const ordered_json older = run.dump(2);
    QCOMPARE(older["threadDetail"]["messages"].size(), std::size_t(21));
    DETAIL_JSON_EQ(older["threadDetail"]["messages"][0]["subject"], ordered_json("M2 long"));
    DETAIL_JSON_EQ(older["nextThreadMessageOffset"], ordered_json(21));
    DETAIL_JSON_EQ(older["hasMoreThreadMessages"], ordered_json(false));

    // Health of every account; the retry finds nothing and sends nothing.
    const auto health = run.sent("account.health");
    QVERIFY(!health.empty());
    DETAIL_JSON_EQ(health.back()["params"], ordered_json::object());
    const ordered_json status = run.dump(3);
    DETAIL_JSON_EQ(status["receiveHealthState"], ordered_json("loaded"));
    QCOMPARE(status["accountActivities"].size(), std::size_t(1));
    const std::string summary = status["accountActivities"][0]["syncStatusSummary"];
    QVERIFY2(summary.rfind("Last successful sync: ", 0) == 0, summary.c_str());
    DETAIL_JSON_EQ(status["accountActivities"][0]["canRetrySync"], ordered_json(false));
    DETAIL_JSON_EQ(run.ops("retry-receive-failures")[0]["result"], ordered_json(false));
    QVERIFY(run.sent("mail.retryReceiveFailures").empty());
    QVERIFY(run.sent("mail.refresh").empty());

  }

  // Two unread threads focused one right after the other: only the second
  // is marked read.
  Q_SLOT void onlyTheSecondOfTwoFocusedThreadsIsMarkedRead() {
    QVERIFY(!firstKey_.empty() && !secondKey_.empty());
    const InspectorRun run = runMailboxInspector({"--trace", "load", "true", "--", "select-thread",
                                                  QString::fromStdString(firstKey_), "--", "select-thread",
                                                  QString::fromStdString(secondKey_), "--", "wait", "2500", "--",
                                                  "dump", "threads", "selectedThreadKey"});
    QCOMPARE(run.status, 0);
    DETAIL_JSON_EQ(run.dump(0)["selectedThreadKey"], ordered_json(secondKey_));
    const std::string second = secondKey_.substr(secondKey_.find('\x1f') + 1);
    const auto marks = run.sent("mail.markRead");
    QCOMPARE(marks.size(), std::size_t(1));
    DETAIL_JSON_EQ(marks[0]["params"]["threadId"], ordered_json(second));
    const ordered_json shown = run.dump(0)["threads"];
    for (const auto& row : shown)
      if (threadKeyOf(row) == firstKey_) DETAIL_JSON_EQ(row["unread"], ordered_json(true));
  }

  std::string firstKey_, secondKey_;
};

PIMO_APP_TEST(MailboxDetailCoreTest)
#include "mailbox_detail_core_test.moc"
