// Reports every stall of the GUI thread longer than a limit (100 ms), with
// what it was doing: the receiver's class and the type of the last event
// the thread began to deliver.
//
//   StallWatchdog watchdog;   // on the GUI thread, after the application
//   watchdog.start();         // debug builds, or PIMO_STALL_WATCHDOG=1
//
// A timer on the GUI thread beats every 25 ms; a thread of the watchdog's
// own looks every 25 ms and logs (category "pimo.stall") once per stall,
// when the beat has been silent past the limit, and once more with the
// stall's length when the thread answers again.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pimo::ui {

class StallWatchdog : public QObject {
  Q_OBJECT
 public:
  explicit StallWatchdog(std::chrono::milliseconds limit = std::chrono::milliseconds(100), QObject* parent = nullptr);
  ~StallWatchdog() override;

  // Whether this build or the environment asks for the watchdog.
  static bool wanted();
  void start();
  void stop();

  // Each report, as logged (tests listen here; any thread).
  void setReporter(std::function<void(const std::string&)> reporter);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch();
  void report(const std::string& text);
  static std::int64_t nowMs();

  std::chrono::milliseconds limit_;
  QTimer beat_;
  std::atomic<std::int64_t> lastBeatMs_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string running_;  // the last event begun, under mutex_
  std::function<void(const std::string&)> reporter_;
  std::thread watcher_;
};

}  // namespace pimo::ui
