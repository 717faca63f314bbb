/*
 * Measures how long the GUI thread goes without running its event loop, and names the event it was
 * busy with. A timer there stores the time of each beat in an atomic, and an event filter writes
 * the last event begun into running_. A second thread compares the beat with the clock and reports
 * through the log and an optional callback. The mutex guards running_, stopping_ and the callback.
 */
#include "PimoMac/support/StallWatchdog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaEnum>
#include <QtCore/QThread>

namespace pimo::ui {

namespace {
Q_LOGGING_CATEGORY(stallLog, "pimo.stall")
constexpr std::chrono::milliseconds kBeat(25);
}  // namespace

StallWatchdog::StallWatchdog(std::chrono::milliseconds limit, QObject* parent) : QObject(parent), limit_(limit) {
  beat_.setInterval(kBeat);
  connect(&beat_, &QTimer::timeout, this, [this] { lastBeatMs_ = nowMs(); });
}

StallWatchdog::~StallWatchdog() { stop(); }

bool StallWatchdog::wanted() {
  // A set variable overrides the build type: 0 turns a debug build off, and text that is not a
  // number also reads as 0.
  if (qEnvironmentVariableIsSet("PIMO_STALL_WATCHDOG")) return qEnvironmentVariableIntValue("PIMO_STALL_WATCHDOG") != 0;
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

// A steady clock, so that changing the system time neither fakes nor hides a stall.
std::int64_t StallWatchdog::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StallWatchdog::setReporter(std::function<void(const std::string&)> reporter) {
  std::lock_guard lock(mutex_);
  reporter_ = std::move(reporter);
}

void StallWatchdog::start() {
  if (watcher_.joinable()) return;
  // Set before the thread exists: from the initial 0 its first look could see a huge silence.
  lastBeatMs_ = nowMs();
  beat_.start();
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  watcher_ = std::thread([this] { watch(); });
}

void StallWatchdog::stop() {
  if (!watcher_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Changed under the mutex, so the watcher cannot miss the wake-up between testing stopping_
    // and going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  beat_.stop();
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool StallWatchdog::eventFilter(QObject* watched, QEvent* event) {
  // The application's filter sees every event of every thread's objects:
  // only the GUI thread's count.
  if (QThread::currentThread() == thread()) {
    static const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
    const char* type = types.valueToKey(event->type());
    std::string running = watched ? watched->metaObject()->className() : "nothing";
    const QString name = watched ? watched->objectName() : QString();
    if (!name.isEmpty()) running += " \"" + name.toStdString() + "\"";
    running += type ? std::string(" ") + type : " event " + std::to_string(int(event->type()));
    std::lock_guard lock(mutex_);
    running_ = std::move(running);
  }
  // False lets the event go on to its receiver; the filter only observes.
  return false;
}

void StallWatchdog::report(const std::string& text) {
  qCWarning(stallLog, "%s", text.c_str());
  // Calls a copy outside the mutex, so a slow reporter does not block eventFilter() and may itself
  // call setReporter().
  std::function<void(const std::string&)> reporter;
  {
    std::lock_guard lock(mutex_);
    reporter = reporter_;
  }
  if (reporter) reporter(text);
}

void StallWatchdog::watch() {
  bool stalled = false;
  std::int64_t stallBeat = 0;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kBeat, [this] { return stopping_; });
    if (stopping_) break;
    const std::int64_t beat = lastBeatMs_;
    const std::int64_t silent = nowMs() - beat;
    // The beat itself may be one interval late without any stall.
    const bool overLimit = silent > (limit_ + kBeat).count();
    if (!stalled && overLimit) {
      stalled = true;
      // Remembers the last beat before the stall, which both marks its end and gives its length.
      // With a limit of 100, a last beat at 1000 is reported once the clock passes 1125; a next
      // beat at 1400 gives "after 400 ms".
      stallBeat = beat;
      const std::string text = "GUI thread stalled over " + std::to_string(limit_.count()) + " ms in " + running_;
      // report() takes this same mutex, which is not recursive.
      lock.unlock();
      report(text);
      lock.lock();
    } else if (stalled && beat != stallBeat) {
      stalled = false;
      const std::string text = "GUI thread answered again after " + std::to_string(beat - stallBeat) + " ms";
      lock.unlock();
      report(text);
      lock.lock();
    }
  }
}

}  // namespace pimo::ui

#include "moc_StallWatchdog.cpp"
