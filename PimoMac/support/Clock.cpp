/*
 * Suspends tasks until a duration has passed or a wall-clock moment has come. The awaiter owns a
 * shared SleepOp and hands it to the clock; timer and cancellation both call finish(), and the
 * first to set done wins. QtClock's timers and list hold weak references, so a sleep ends with its
 * awaiter. Wall sleeps pass through armWall() again after every timer and every wake-up.
 */
#include "PimoMac/support/Clock.h"

#include "PimoMac/support/Offload.h"

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include <algorithm>

namespace pimo::ui {

SleepAwaiter::SleepAwaiter(Clock& clock, std::chrono::milliseconds duration, CancellationToken token)
    : clock_(&clock), wall_(false), duration_(duration), token_(std::move(token)) {
  // Cancellation is tested before the duration: a cancelled token with 0 ms gives false, a live
  // one with 0 ms gives true.
  if (token_.isCancelled()) {
    immediate_ = true;
    immediateResult_ = false;
  } else if (duration_.count() <= 0) {
    immediate_ = true;
  }
}

SleepAwaiter::SleepAwaiter(Clock& clock, QDateTime wallDeadline, CancellationToken token)
    : clock_(&clock), wall_(true), wallDeadline_(wallDeadline.toUTC()), token_(std::move(token)) {
  if (token_.isCancelled()) {
    immediate_ = true;
    immediateResult_ = false;
  } else if (wallDeadline_ <= clock.wallNow()) {
    immediate_ = true;
  }
}

// With done set, a timer or cancellation that still fires cannot resume the destroyed frame. op_
// is null after a move or after await_resume().
SleepAwaiter::~SleepAwaiter() {
  // The frame went away while asleep: the clock drops the sleep.
  if (op_) op_->done.store(true);
}

void SleepAwaiter::await_suspend(Resumer resumer) {
  op_ = std::make_shared<detail::SleepOp>();
  op_->resumer = resumer;
  op_->wall = wall_;
  // The deadline counts from the suspension, not from the construction: now() at 5000 ms with a
  // duration of 300 ms gives 5300.
  op_->due = clock_->now() + duration_;
  op_->wallDue = wallDeadline_;
  std::weak_ptr<detail::SleepOp> weak = op_;
  cancelWatch_ = token_.onCancel([weak] {
    if (auto op = weak.lock()) op->finish(false);
  });
  // onCancel runs its callback on the spot if the token was cancelled since the constructor
  // looked; the sleep is then already finished and needs no timer.
  if (!op_->done.load()) clock_->schedule(op_);
}

bool SleepAwaiter::await_resume() noexcept {
  // Unregisters first, which waits for a cancel callback still running on another thread before
  // op_ is read and dropped.
  cancelWatch_.reset();
  // Without an op_ the coroutine never suspended, so the constructor's answer counts.
  if (!op_) return immediateResult_;
  bool elapsed = op_->elapsed;
  op_.reset();
  return elapsed;
}

QtClock::QtClock(QObject* parent) : QObject(parent) {}

std::chrono::milliseconds QtClock::now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
}

QDateTime QtClock::wallNow() const { return QDateTime::currentDateTimeUtc(); }

void QtClock::followSystemSleep() {
  if (followingSleep_) return;
  followingSleep_ = true;
  Task<void> subscription = subscribeToSystemSleep();
  (void)subscription;
}

Task<void> QtClock::subscribeToSystemSleep() {
  const QString login = QStringLiteral("org.freedesktop.login1");
  // The first use of the system bus connects to it and waits for its
  // answer: on a pool thread.
  auto connectBus = [] { return QDBusConnection::systemBus(); };
  QDBusConnection bus = co_await offload(WorkPool::fileOps, connectBus);
  if (!bus.isConnected()) co_return;
  // The empty service name matches any sender, so onPrepareForSleep() compares the sender with
  // loginOwner_.
  bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
              QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(QDBusMessage)));
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  ask << login;
  const Completion<QDBusMessage> answered;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [answered, watcher] {
    answered.complete(watcher->reply());
    watcher->deleteLater();
  });
  const QDBusMessage reply = co_await answered.wait();
  // On an error reply loginOwner_ stays empty, and onPrepareForSleep() ignores every signal.
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    loginOwner_ = reply.arguments().first().toString();
}

void QtClock::onPrepareForSleep(const QDBusMessage& message) {
  if (loginOwner_.isEmpty() || message.service() != loginOwner_) return;
  const QList<QVariant> arguments = message.arguments();
  // true: going to sleep; false: the computer has resumed.
  if (arguments.size() == 1 && !arguments.first().toBool()) systemResumed();
}

void QtClock::systemResumed() {
  std::erase_if(wallSleeps_, [](const std::weak_ptr<detail::SleepOp>& weak) {
    auto op = weak.lock();
    return !op || op->done.load();
  });
  // Works on a copy, since armWall() can finish a sleep, and a wall sleep scheduled meanwhile
  // would grow wallSleeps_ under the loop.
  auto pending = wallSleeps_;
  for (const auto& weak : pending)
    if (auto op = weak.lock()) armWall(op);
  Q_EMIT resumedFromSleep();
}

void QtClock::schedule(std::shared_ptr<detail::SleepOp> op) {
  // Timers must start on the clock's own thread, and wallSleeps_ has no lock. The queued call
  // holds op strongly until it runs.
  if (QThread::currentThread() != thread()) {
    auto arm = [this, op] { schedule(op); };
    QMetaObject::invokeMethod(this, arm, Qt::QueuedConnection);
    return;
  }
  if (op->wall) {
    wallSleeps_.push_back(op);
    armWall(op);
    return;
  }
  // A deadline that passed while the call was queued gives 0, not a negative interval: due 5300 at
  // now() 5350 fires at once.
  const auto remaining = std::max<std::int64_t>(0, (op->due - now()).count());
  std::weak_ptr<detail::SleepOp> weak = op;
  QTimer::singleShot(std::chrono::milliseconds(remaining), Qt::PreciseTimer, this, [weak] {
    if (auto due = weak.lock()) due->finish(true);
  });
}

void QtClock::armWall(const std::shared_ptr<detail::SleepOp>& op) {
  // Timers run on monotonic time, which stands still while the computer
  // sleeps: wait at most an hour at a time and look at the wall clock again.
  constexpr std::int64_t kMaxStepMs = 60 * 60 * 1000;
  // Measured afresh at each step, so a changed wall clock is taken into account. With 150 minutes
  // left the timers run 60, 60 and 30 minutes, and the next look finds nothing left and finishes.
  const std::int64_t remaining = wallNow().msecsTo(op->wallDue);
  if (remaining <= 0) {
    op->finish(true);
    return;
  }
  std::weak_ptr<detail::SleepOp> weak = op;
  // If a wake-up re-arms a sleep whose armed was 1, it becomes 2; the older timer still carries 1
  // and does nothing when it fires.
  const std::uint64_t arming = ++op->armed;  // an earlier timer of this sleep stands down
  QTimer::singleShot(std::chrono::milliseconds(std::min(remaining, kMaxStepMs)), Qt::PreciseTimer, this,
                     [this, weak, arming] {
                       if (auto due = weak.lock(); due && !due->done.load() && due->armed == arming) armWall(due);
                     });
}

}  // namespace pimo::ui

#include "moc_Clock.cpp"
