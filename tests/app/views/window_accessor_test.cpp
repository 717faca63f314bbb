// The window accessor: one `resolved` per window before any move or resize,
// the events of the window it is in and of no other, and the latest callback.
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <utility>
#include <vector>

#include "PimoMac/views/MacWindowAccessor.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

using Seen = std::vector<std::pair<QWidget*, MacWindowEvent>>;

// The callback keeps a bare pointer, so the `Seen` must outlive every window that can still
// report. The tests declare it before their windows, since locals are destroyed in reverse order.
MacWindowAccessor::Callback recordInto(Seen* seen) {
  return [seen](QWidget* window, MacWindowEvent event) { seen->emplace_back(window, event); };
}

// The window's own events reach the event loop before the test looks.
void settle() {
  drainEvents();
  QCoreApplication::processEvents();
  drainEvents();
}

// Each match adds 1, and both window and event must match, so a `moved` of another window counts
// as 0.
int countOf(const Seen& seen, QWidget* window, MacWindowEvent event) {
  int count = 0;
  for (const auto& [w, e] : seen) count += (w == window && e == event);
  return count;
}

}  // namespace

// QtTest runs private slots as test functions, and members of a class are private by default, so a
// slot put under `public:` would silently not run.
class WindowAccessorTest : public QObject {
  Q_OBJECT

  Q_SLOT void rawValuesRoundTrip() {
    struct Case {
      QString raw;
      std::optional<MacWindowEvent> event;
    };
    // The last three rows must give no event: matching is exact, so a capital letter, an empty
    // text or a trailing space is refused rather than tolerated.
    const Case cases[] = {
        {"resolved", MacWindowEvent::resolved},   {"becameKey", MacWindowEvent::becameKey},
        {"moved", MacWindowEvent::moved},         {"resized", MacWindowEvent::resized},
        {"screenChanged", MacWindowEvent::screenChanged},
        {"Resized", std::nullopt},                {"", std::nullopt},
        {"resized ", std::nullopt},
    };
    for (const Case& c : cases) {
      QCOMPARE(macWindowEventFromRaw(c.raw), c.event);
      // Only rows with an event are turned back into text; an empty optional must not be
      // dereferenced.
      if (c.event) QCOMPARE(rawValue(*c.event), c.raw);
    }
  }

  Q_SLOT void resolvedComesOnceBeforeMovesAndResizes() {
    Seen seen;
    QWidget window;
    window.resize(300, 200);  // pending before the first show: not reported
    // The window owns the accessor as its child and deletes it, so the test does not.
    auto* accessor = new MacWindowAccessor(recordInto(&seen), &window);
    QVERIFY(seen.empty());
    window.show();
    settle();
    QVERIFY(!seen.empty());
    QCOMPARE(seen.front(), std::make_pair(&window, MacWindowEvent::resolved));
    QCOMPARE(countOf(seen, &window, MacWindowEvent::resolved), 1);
    QVERIFY(!accessor->isVisible());
    // Cleared once only: the checks at the end of this test cover the move, the resize, the hiding
    // and the second show together.
    seen.clear();
    window.move(40, 60);
    settle();
    window.resize(420, 260);
    settle();
    // At least one rather than exactly one, because the platform may deliver several move events
    // for one call.
    QVERIFY(countOf(seen, &window, MacWindowEvent::moved) >= 1);
    QVERIFY(countOf(seen, &window, MacWindowEvent::resized) >= 1);
    // Hidden and shown again: still one window, no second `resolved`.
    window.hide();
    window.show();
    settle();
    QCOMPARE(countOf(seen, &window, MacWindowEvent::resolved), 0);
    for (const auto& [w, e] : seen) QVERIFY(e != MacWindowEvent::becameKey && e != MacWindowEvent::screenChanged);
  }

  Q_SLOT void placedInAShownWindowResolvesAtOnce() {
    Seen seen;
    QWidget window;
    window.show();
    settle();
    auto* inner = new QWidget(&window);
    new MacWindowAccessor(recordInto(&seen), inner);
    // No `settle()` comes before this check, so `resolved` must arrive while the accessor is being
    // constructed. It names the top-level window, not `inner`.
    QCOMPARE(seen, (Seen{{&window, MacWindowEvent::resolved}}));
  }

  Q_SLOT void movingIntoAnotherWindowStopsTheFirstWindowsEvents() {
    struct Case {
      const char* name;
      bool moveAncestor;  // reparent the accessor's parent rather than the accessor
    };
    const Case cases[] = {{"the accessor moves", false}, {"its parent moves", true}};
    for (const Case& c : cases) {
      Seen seen;
      QWidget first;
      QWidget second;
      // The extra widget between window and accessor lets the second case move the accessor
      // without touching its own parent.
      auto* holder = new QWidget(&first);
      auto* accessor = new MacWindowAccessor(recordInto(&seen), holder);
      first.show();
      second.show();
      settle();
      QVERIFY2(countOf(seen, &first, MacWindowEvent::resolved) == 1, c.name);
      if (c.moveAncestor)
        holder->setParent(&second);
      else
        accessor->setParent(&second);
      settle();
      QVERIFY2(accessor->observedWindow() == &second, c.name);
      QVERIFY2(countOf(seen, &second, MacWindowEvent::resolved) == 1, c.name);
      seen.clear();
      first.move(10, 10);
      first.resize(333, 222);
      settle();
      QVERIFY2(seen.empty(), c.name);
      // Moving the second window shows that the accessor still listens, so the silence above is
      // not that of a dead one.
      second.move(70, 30);
      settle();
      QVERIFY2(countOf(seen, &second, MacWindowEvent::moved) >= 1, c.name);
    }
  }

  Q_SLOT void removedFromItsWindowStopsAllEvents() {
    Seen seen;
    QWidget window;
    auto* accessor = new MacWindowAccessor(recordInto(&seen), &window);
    window.show();
    settle();
    // Without a parent the accessor belongs to the test, hence the `delete` at the end. The list
    // is cleared after this step, so only later events are judged.
    accessor->setParent(nullptr);
    seen.clear();
    window.move(90, 90);
    window.resize(250, 250);
    settle();
    QVERIFY(seen.empty());
    QCOMPARE(accessor->observedWindow(), nullptr);
    delete accessor;
  }

  Q_SLOT void aReplacedCallbackGetsTheEvents() {
    Seen before;
    Seen after;
    QWidget window;
    auto* accessor = new MacWindowAccessor(recordInto(&before), &window);
    window.show();
    settle();
    accessor->setOnWindowChange(recordInto(&after));
    // Emptied after the swap, because the first callback has already recorded the events of the
    // show.
    before.clear();
    window.move(15, 25);
    settle();
    QVERIFY(before.empty());
    QVERIFY(countOf(after, &window, MacWindowEvent::moved) >= 1);
  }
};

PIMO_APP_TEST(WindowAccessorTest)
#include "window_accessor_test.moc"
