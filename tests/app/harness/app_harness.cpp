/*
 * Collects test factories by name while static initializers run, for main to look up, and turns
 * the event loop for tests in two ways: until nothing is left to do, or until a condition holds.
 */
#include "harness/app_harness.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>

namespace pimo::test {

QMap<QString, AppTestFactory>& appTests() {
  // Local, so it exists at the first registration whatever order the files initialize in.
  static QMap<QString, AppTestFactory> tests;
  return tests;
}

int registerAppTest(const char* file, AppTestFactory factory) {
  QString name = QFileInfo(QString::fromUtf8(file)).fileName();
  // sizeof counts the terminating null: 10 - 1 = 9 characters go, and task_test.cpp registers as
  // "task".
  name.chop(int(sizeof("_test.cpp")) - 1);
  appTests().insert(name, std::move(factory));
  return appTests().size();
}

void drainEvents() {
  auto* dispatcher = QCoreApplication::eventDispatcher();
  for (int round = 0; round < 10000; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!dispatcher->processEvents(QEventLoop::AllEvents)) {
      // One more look: an event handled just now may have posted another.
      QCoreApplication::sendPostedEvents();
      if (!dispatcher->processEvents(QEventLoop::AllEvents)) return;
    }
  }
  qFatal("drainEvents: the event loop never ran dry");
}

bool waitUntil(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace pimo::test
