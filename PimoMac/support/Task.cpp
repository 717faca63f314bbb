/*
 * Carries a task's resumption from whichever thread ends its wait to the thread of its context
 * object. resumeSuspension() checks and posts, and runSuspension() checks again on arrival before
 * it enters the frame; contextDestroyed() ends a task whose context goes first. The mutex in
 * TaskCore guards this state, but frames are resumed and destroyed outside it, because their code
 * locks it again.
 */
#include "PimoMac/support/Task.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QLoggingCategory>

namespace pimo::ui {

const char* TaskAbandoned::what() const noexcept { return "the task's context object was destroyed"; }

// False for an empty handle too, so a loop polling one would never end.
bool TaskHandle::isFinished() const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  return core_->finished;
}

namespace detail {

namespace {

Q_LOGGING_CATEGORY(taskLog, "pimo.task")

void runSuspension(const std::shared_ptr<TaskCore>& core, std::uint64_t suspension) {
  std::coroutine_handle<> frame;
  {
    std::lock_guard lock(core->mutex);
    // The state may have changed while the call was queued, for instance when the context's
    // destruction ended the frame.
    if (!core->frame || core->contextGone || !core->resumePosted || core->suspension != suspension) return;
    core->suspended = false;
    core->resumePosted = false;
    frame = core->frame;
  }
  frame.resume();
}

void contextDestroyed(const std::shared_ptr<TaskCore>& core) {
  std::coroutine_handle<> frame;
  {
    std::lock_guard lock(core->mutex);
    core->contextGone = true;
    // A resumption already posted still counts as suspended here, so its frame is destroyed and
    // the late call finds none.
    if (core->suspended && core->frame) frame = core->frame;
  }
  // A suspended frame never resumes; a running one ends at its next wait.
  if (frame) frame.destroy();
}

}  // namespace

TaskCore::~TaskCore() {
  // Runs when the last holder lets go, so an error stays quiet while a handle could still lead to
  // it.
  if (error && !errorTaken) logUntakenError(error);
}

void resumeSuspension(const std::shared_ptr<TaskCore>& core, std::uint64_t suspension) {
  {
    std::lock_guard lock(core->mutex);
    // Makes a second resume() harmless: it finds resumePosted set or, once the task waits again,
    // suspension 4 where it names 3.
    if (!core->frame || core->contextGone || !core->suspended || core->resumePosted ||
        core->suspension != suspension)
      return;
    core->resumePosted = true;
    if (core->context) {
      // Under the mutex: the context cannot finish its destruction meanwhile,
      // and a destroyed receiver drops the posted call.
      auto run = [core, suspension] { runSuspension(core, suspension); };
      QMetaObject::invokeMethod(core->context, run, Qt::QueuedConnection);
      return;
    }
  }
  // No context: here and now, outside the mutex.
  runSuspension(core, suspension);
}

void watchContext(const std::shared_ptr<TaskCore>& core) {
  if (!core->context) return;
  auto destroyed = [core] { contextDestroyed(core); };
  // With no receiver object, the lambda runs directly in the thread destroying the context. It
  // holds the core until the promise's destructor disconnects it.
  core->contextWatch = QObject::connect(core->context, &QObject::destroyed, destroyed);
}

void wakeApplicationThread() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread())) dispatcher->wakeUp();
}

QObject* defaultContext() {
  QObject* app = QCoreApplication::instance();
  if (!app) qFatal("a Task without a context object needs a QCoreApplication");
  return app;
}

void logUntakenError(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to reach the exception's type and message through an exception_ptr.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qCWarning(taskLog, "a detached task ended with an exception nobody took: %s", e.what());
  } catch (...) {
    qCWarning(taskLog, "a detached task ended with an exception nobody took");
  }
}

}  // namespace detail
}  // namespace pimo::ui
