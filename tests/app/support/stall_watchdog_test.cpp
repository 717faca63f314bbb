/*
 * Blocks the GUI thread with a slow event and checks that the watchdog reports the stall, naming
 * the receiver and the event, and then reports its end. The reports are collected under a mutex,
 * so the reporter may append from another thread than the one that counts them.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <mutex>
#include <string>
#include <vector>

#include "PimoMac/support/StallWatchdog.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

// A receiver whose one event blocks the GUI thread.
class SlowReceiver : public QObject {
  Q_OBJECT
 public:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    // Well over the 100 ms that the expected report names as its limit.
    QThread::msleep(400);
    return true;
  }
};

}  // namespace

class StallWatchdogTest : public QObject {
  Q_OBJECT

  Q_SLOT void aStallIsReportedWithWhatRanAndItsEnd() {
    StallWatchdog watchdog;
    std::mutex mutex;
    std::vector<std::string> reports;
    watchdog.setReporter([&](const std::string& text) {
      std::lock_guard lock(mutex);
      reports.push_back(text);
    });
    watchdog.start();
    auto count = [&] {
      std::lock_guard lock(mutex);
      return reports.size();
    };
    // An event loop that answers: nothing to report.
    QTest::qWait(300);
    QCOMPARE(count(), std::size_t{0});

    SlowReceiver slow;
    slow.setObjectName(QStringLiteral("thread-list"));
    // Posting only queues the event; the stall begins when the wait below turns the event loop.
    QCoreApplication::postEvent(&slow, new QEvent(QEvent::User));
    QTRY_COMPARE_WITH_TIMEOUT(count(), std::size_t{2}, 20000);
    watchdog.stop();
    // Held to the end of the test, so count() must not be called after this: it would lock the
    // same mutex again.
    std::lock_guard lock(mutex);
    QVERIFY2(reports[0].find("stalled over 100 ms in ") != std::string::npos &&
                 reports[0].find("SlowReceiver \"thread-list\" User") != std::string::npos,
             reports[0].c_str());
    QVERIFY2(reports[1].find("answered again after") != std::string::npos, reports[1].c_str());
  }
};

PIMO_APP_TEST(StallWatchdogTest)
#include "stall_watchdog_test.moc"
