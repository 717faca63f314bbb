#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <vector>

#include "PimoMac/support/BindView.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Observable.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

struct Row {
  QString id;
  QString subject;
  bool operator==(const Row&) const = default;
};
using Rows = QList<Row>;

// A record that counts its copies.
struct Counted {
  static inline int copies = 0;
  int value = 0;
  Counted(int v) : value(v) {}
  Counted(const Counted& other) : value(other.value) { ++copies; }
  Counted(Counted&&) = default;
  Counted& operator=(const Counted& other) {
    value = other.value;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) = default;
  bool operator==(const Counted& other) const { return value == other.value; }
};
using CountedList = std::vector<Counted>;

// 1, 2, ... n, made without a copy.
CountedList counted(int n) {
  CountedList list;
  list.reserve(n);
  for (int i = 1; i <= n; ++i) list.emplace_back(i);
  return list;
}

class ListModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ListModel)
  PIMO_OBSERVABLE(Rows, rows, Rows)
  PIMO_OBSERVABLE(bool, isLoading, IsLoading)
  PIMO_OBSERVABLE(QString, title, Title)
  PIMO_CONFINED_SHARED_OBSERVABLE(CountedList, records, Records)
};

class ObservableTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void anEqualWriteEmitsNothingAnUnequalOneOnce() {
    ListModel model;
    QSignalSpy changed(&model, &ListModel::rowsChanged);
    const Rows rows{{QStringLiteral("1"), QStringLiteral("Hello")}, {QStringLiteral("2"), QStringLiteral("Re: Hello")}};
    model.setRows(rows);
    QCOMPARE(changed.count(), 1);
    model.setRows(Rows{{QStringLiteral("1"), QStringLiteral("Hello")}, {QStringLiteral("2"), QStringLiteral("Re: Hello")}});
    QCOMPARE(changed.count(), 1);  // an equal list: nothing
    Rows edited = rows;
    edited[1].subject = QStringLiteral("Re: Hello!");
    model.setRows(edited);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.rows(), edited);
    // The Qt property is there too, with its notify signal.
    const QMetaProperty property = model.metaObject()->property(model.metaObject()->indexOfProperty("rows"));
    QVERIFY(property.isBindable());
    QVERIFY(property.hasNotifySignal());
  }

  Q_SLOT void anUpdateGroupShowsSeveralWritesAtOnce() {
    ListModel model;
    model.setIsLoading(true);
    QList<std::pair<bool, QString>> seen;
    QPropertyNotifier watch = model.bindableTitle().addNotifier([&] { seen.append({model.isLoading(), model.title()}); });
    {
      PropertyUpdateGroup group;
      model.setIsLoading(false);
      model.setTitle(QStringLiteral("Inbox"));
    }
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first(), (std::pair<bool, QString>{false, QStringLiteral("Inbox")}));
  }

  Q_SLOT void bindViewAppliesAtMostOncePerTurn() {
    ListModel model;
    QObject view;
    QList<QString> applied;
    bindView(&view, [&model] { return model.title() + QLatin1Char('/') + (model.isLoading() ? QStringLiteral("loading") : QString()); },
             [&applied](const QString& text) { applied.append(text); });
    QCOMPARE(applied, QList<QString>{QStringLiteral("/")});  // once at once
    model.setTitle(QStringLiteral("Inbox"));
    model.setIsLoading(true);
    model.setTitle(QStringLiteral("Archive"));
    QCOMPARE(applied.size(), 1);  // not inside the writes
    drainEvents();
    QCOMPARE(applied, (QList<QString>{QStringLiteral("/"), QStringLiteral("Archive/loading")}));
    // A change and its undo within one turn apply nothing.
    model.setIsLoading(false);
    model.setIsLoading(true);
    drainEvents();
    QCOMPARE(applied.size(), 2);
  }

  // A view over several properties written in one update group, and a
  // bindable of its own: it computes once, in the next turn, from the
  // group's values, never while the group delivers its notifications.
  Q_SLOT void followChangesAppliesOnceAfterAnUpdateGroup() {
    ListModel model;
    QProperty<int> unread{0};
    QList<QString> applied;
    int computed = 0;
    {
      QObject view;
      followChanges(
          &view, withBindablesOf(&model, {QBindable<int>(&unread)}),
          [&] {
            ++computed;
            return model.title() + QLatin1Char('/') + (model.isLoading() ? QStringLiteral("loading") : QString()) +
                   QLatin1Char('/') + QString::number(unread.value());
          },
          [&applied](const QString& text) { applied.append(text); });
      QCOMPARE(applied, QList<QString>{QStringLiteral("//0")});  // once at once
      {
        PropertyUpdateGroup group;
        model.setTitle(QStringLiteral("Inbox"));
        model.setIsLoading(true);
        model.setRows(Rows{{QStringLiteral("1"), QStringLiteral("Hello")}});
      }
      unread = 3;
      QCOMPARE(computed, 1);  // nothing inside the writes
      drainEvents();
      QCOMPARE(applied, (QList<QString>{QStringLiteral("//0"), QStringLiteral("Inbox/loading/3")}));
      // A change and its undo within one turn compute again and apply nothing.
      model.setIsLoading(false);
      model.setIsLoading(true);
      drainEvents();
      QCOMPARE(applied.size(), 2);
    }
    model.setTitle(QStringLiteral("gone"));
    drainEvents();
    QCOMPARE(applied.size(), 2);  // the follower ended with its owner
  }

  // A shared list: a write moves it in, a binding reads it without a copy
  // and depends on it exactly, an equal list written again changes
  // nothing, and a value read before a write keeps what it held.
  Q_SLOT void aSharedListIsReadWithoutCopies() {
    ListModel model;
    QSignalSpy changed(&model, &ListModel::recordsChanged);
    Counted::copies = 0;
    CountedList written = counted(3);
    model.setRecords(std::move(written));
    QCOMPARE(Counted::copies, 0);
    QCOMPARE(changed.count(), 1);
    QObject view;
    int computed = 0;
    QList<int> applied;
    bindView(
        &view,
        [&] {
          ++computed;
          const SharedValue<CountedList> records = model.sharedRecords();
          return records->empty() ? 0 : records->back().value;
        },
        [&](int last) { applied.append(last); });
    QCOMPARE(Counted::copies, 0);
    QCOMPARE(applied, QList<int>{3});
    const SharedValue<CountedList> before = model.sharedRecords();
    QVERIFY(before.sharesWith(model.sharedRecords()));
    // Another property is no dependency.
    model.setTitle(QStringLiteral("Inbox"));
    drainEvents();
    QCOMPARE(computed, 1);
    // An equal list: nothing.
    model.setRecords(counted(3));
    drainEvents();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(computed, 1);
    QVERIFY(before.sharesWith(model.sharedRecords()));
    // Another list: once, and what was read before stays as it was.
    model.setRecords(counted(4));
    drainEvents();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(applied, (QList<int>{3, 4}));
    QCOMPARE(before->size(), std::size_t(3));
    QCOMPARE(Counted::copies, 0);
    // The plain read is a copy, for whoever keeps the list.
    QCOMPARE(model.records().size(), std::size_t(4));
    QCOMPARE(Counted::copies, 4);
    const QMetaProperty property = model.metaObject()->property(model.metaObject()->indexOfProperty("records"));
    QVERIFY(property.isBindable());
    QVERIFY(property.hasNotifySignal());
  }

  Q_SLOT void aBindingEndsWithItsOwner() {
    ListModel model;
    int applied = 0;
    {
      QObject view;
      bindView(&view, [&model] { return model.title(); }, [&applied](const QString&) { ++applied; });
      model.setTitle(QStringLiteral("a"));
    }
    drainEvents();
    model.setTitle(QStringLiteral("b"));
    drainEvents();
    QCOMPARE(applied, 1);
  }
};

PIMO_APP_TEST(ObservableTest)
#include "observable_test.moc"
