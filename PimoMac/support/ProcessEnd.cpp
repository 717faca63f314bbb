#include "PimoMac/support/ProcessEnd.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLatin1String>
#include <QtCore/QMessageLogContext>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

namespace pimo::ui {

namespace {

// Set before the handler is installed and never changed after.
QtMessageHandler gPreviousHandler = nullptr;
std::function<void()>* gEnd = nullptr;

// Who ends the process once the display is lost.
enum class Loss { none, noticedElsewhere, ending };
std::atomic<Loss> gLoss{Loss::none};
// How long a thread other than the GUI thread that met the broken
// connection (in an Xlib call) leaves the end to the GUI thread, which
// meets it in its event loop at once unless it is stuck.
constexpr std::chrono::seconds kGuiTakesOver{3};

bool onGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

[[noreturn]] void waitForTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void endProcess(const QMessageLogContext& context) {
  gPreviousHandler(QtWarningMsg, context,
                   QStringLiteral("pimo: the display connection is lost: the mail core ends, then the program"));
  (*gEnd)();
  std::fflush(nullptr);
  ::_exit(kDisplayLostStatus);
}

// Qt keeps a thread's own messages from reaching its handler again, so
// every call here is a thread's first notice. Only one thread ends the
// process; every other one that meets the broken connection would go on to
// exit() under it, and waits for the end instead.
void followMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  gPreviousHandler(type, context, message);
  if (!isDisplayLossMessage(type, message)) return;
  if (onGuiThread()) {
    Loss seen = gLoss.load();
    while (seen != Loss::ending && !gLoss.compare_exchange_weak(seen, Loss::ending)) {
    }
    if (seen == Loss::ending) waitForTheEnd();
    endProcess(context);
  }
  Loss expected = Loss::none;
  if (!gLoss.compare_exchange_strong(expected, Loss::noticedElsewhere)) waitForTheEnd();
  std::this_thread::sleep_for(kGuiTakesOver);
  expected = Loss::noticedElsewhere;
  if (!gLoss.compare_exchange_strong(expected, Loss::ending)) waitForTheEnd();
  endProcess(context);
}

// The quit signals' pipe, and the first signal caught; both set before any
// library's initialiser has run, so neither needs one.
int gQuitPipe[2] = {-1, -1};
volatile std::sig_atomic_t gQuitSignal = 0;

// Async-signal-safe: a note and one byte into the pipe, nothing else.
void onQuitSignal(int signal) {
  const int saved = errno;
  if (gQuitSignal == 0) gQuitSignal = signal;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gQuitPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void catchQuitSignals() {
  if (gQuitPipe[0] >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // followQuitSignals says so
  gQuitPipe[0] = ends[0];
  gQuitPipe[1] = ends[1];
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool quitSignalCaught() { return gQuitSignal != 0; }

void followQuitSignals(QObject* context, std::function<void()> onQuit) {
  catchQuitSignals();
  if (gQuitPipe[0] < 0) {
    qWarning("pimo: no quit signals: %s", std::strerror(errno));
    return;
  }
  auto* notifier = new QSocketNotifier(gQuitPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onQuit = std::move(onQuit)] {
    char drained[64];
    while (::read(gQuitPipe[0], drained, sizeof drained) > 0) {
    }
    onQuit();
  });
}

void releaseQuitSignals() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  if (gQuitSignal != 0) std::raise(gQuitSignal);
}

bool keepOpenSslThroughExit() { return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1; }

bool isDisplayLossMessage(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

void followDisplayLoss(std::function<void()> end) {
  if (gEnd != nullptr) return;  // once per process
  gEnd = new std::function<void()>(std::move(end));
  gPreviousHandler = qInstallMessageHandler(followMessage);
}

}  // namespace pimo::ui
