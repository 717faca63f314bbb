// The application tests' harness: QTest classes registered by file, one
// program per area (tests/app/<area>/), each file run as its own CTest.
//
//   class TaskTest : public QObject { Q_OBJECT  Q_SLOT void cancelledSleepEndsAtOnce(); ... };
//   PIMO_APP_TEST(TaskTest)
//   #include "task_test.moc"
//
// The program runs offscreen (QT_QPA_PLATFORM=offscreen, 96 DPI, scale 1,
// Fusion); `PROGRAM NAME [QTest options]` runs the class of NAME_test.cpp.
#pragma once

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace pimo::test {

// Runs the event loop until nothing is left to do now: posted events (task
// resumptions, queued calls), deferred deletions. Timers that are not due
// stay pending. Used with ManualClock to make model tests deterministic.
void drainEvents();

// Runs the event loop until `condition` holds, at most `ms` milliseconds;
// whether it held.
bool waitUntil(const std::function<bool()>& condition, int ms = 10000);

using AppTestFactory = std::function<std::unique_ptr<QObject>()>;
int registerAppTest(const char* file, AppTestFactory factory);

}  // namespace pimo::test

#define PIMO_APP_TEST(Class)                                                    \
  namespace {                                                                   \
  [[maybe_unused]] const int pimoRegistered##Class =                            \
      ::pimo::test::registerAppTest(__FILE__, [] { return std::make_unique<Class>(); }); \
  }
