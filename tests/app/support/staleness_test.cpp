/*
 * Shows two ways to keep an outdated search reply from being shown, both timed by a clock that the
 * test moves by hand. With a slot, starting a search cancels the one before it; with a tag, both
 * searches run to their end and the older one drops its reply. Each test advances the clock and
 * then drains the events, so that the woken coroutines have run before it looks at the results.
 */
#include <QtTest/QTest>

#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/Staleness.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// A model-like search: the slot keeps one search, the tag drops stale replies.
class Search : public QObject {
 public:
  explicit Search(ManualClock& clock) : clock_(clock) {}
  void run(QString query, std::chrono::milliseconds replyAfter) {
    // The coroutine takes its parameters by value, so its frame keeps its own query after run()
    // has returned.
    slot_.start([&] { return search(query, replyAfter); });
  }
  void reload(QString query, std::chrono::milliseconds replyAfter) { searchWithoutSlot(query, replyAfter); }
  QStringList shown;
  int cancelled = 0;
  TaskSlot slot_;

 private:
  Task<void> search(QString query, std::chrono::milliseconds replyAfter) {
    CancellationToken token = co_await currentTaskToken();
    // A false result means the token was cancelled during the sleep, so the query is not shown.
    if (!co_await clock_.sleepFor(replyAfter, token)) {
      ++cancelled;
      co_return;
    }
    shown.append(query);
  }
  Task<void> searchWithoutSlot(QString query, std::chrono::milliseconds replyAfter) {
    // The tag is taken before the wait; taken after it, it would be the newest one and nothing
    // would ever count as stale.
    const auto tag = tag_.next();
    co_await clock_.sleepFor(replyAfter);
    if (!tag_.isCurrent(tag)) co_return;  // a newer request was made
    shown.append(query);
  }
  ManualClock& clock_;
  RequestTag tag_;
};

}  // namespace

class StalenessTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void aSlotCancelsTheTaskItReplaces() {
    ManualClock clock;
    Search search(clock);
    search.run(QStringLiteral("a"), 100ms);
    search.run(QStringLiteral("ab"), 100ms);
    QVERIFY(search.slot_.isRunning());
    clock.advance(100ms);
    drainEvents();
    QCOMPARE(search.shown, QStringList{QStringLiteral("ab")});
    QCOMPARE(search.cancelled, 1);
    QVERIFY(!search.slot_.isRunning());
    search.run(QStringLiteral("abc"), 100ms);
    search.slot_.cancel();
    // The clock has not moved here, so the count of 2 shows that cancelling ends the sleep by
    // itself.
    drainEvents();
    QCOMPARE(search.cancelled, 2);

    // A released task runs on: the next start no longer cancels it.
    search.run(QStringLiteral("released"), 100ms);
    const TaskHandle released = search.slot_.release();
    QVERIFY(released && !released.isCancelled());
    QVERIFY(!search.slot_.handle());
    search.run(QStringLiteral("next"), 100ms);
    clock.advance(100ms);
    drainEvents();
    QCOMPARE(search.shown, (QStringList{QStringLiteral("ab"), QStringLiteral("released"), QStringLiteral("next")}));
    QCOMPARE(search.cancelled, 2);
  }

  Q_SLOT void aReplyForAnOlderTagIsDropped() {
    ManualClock clock;
    Search search(clock);
    // The older request answers last, the newer first; only the newer shows.
    search.reload(QStringLiteral("old"), 200ms);
    search.reload(QStringLiteral("new"), 100ms);
    // Both sleeps end within the 300 ms: "new" at 100 ms and "old" at 200 ms, when its tag is no
    // longer current.
    clock.advance(300ms);
    drainEvents();
    QCOMPARE(search.shown, QStringList{QStringLiteral("new")});

    RequestTag tag;
    const auto first = tag.next();
    QVERIFY(tag.isCurrent(first));
    // Makes the last tag stale without a new request being made.
    tag.invalidate();
    QVERIFY(!tag.isCurrent(first));
  }
};

PIMO_APP_TEST(StalenessTest)
#include "staleness_test.moc"
