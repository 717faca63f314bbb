#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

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

class ListModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ListModel)
  PIMO_OBSERVABLE(Rows, rows, Rows)
  PIMO_OBSERVABLE(bool, isLoading, IsLoading)
  PIMO_OBSERVABLE(QString, title, Title)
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
