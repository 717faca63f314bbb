// The floor of the application's start: what any Qt program pays to show an
// empty 1280 x 800 main window. Logs its first paint as `pimo` does
// ("pimo.perf: first-paint t_ms=...", with QT_LOGGING_RULES="pimo.perf.debug=true").
//
//   app_start_floor [--core STORAGE_ROOT]
//
// With --core it also does, on a worker thread, the mail core's own share of
// a boot on that storage root, exactly as the boot needs it: create the core,
// then one "account.list". It logs "core-work ms=N" (those two steps alone),
// then prepares the core for termination (not counted) and logs "core-done".
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "PimoMac/support/ProcessClock.h"
#include "core/pimo_core.h"

Q_LOGGING_CATEGORY(floorPerf, "pimo.perf", QtInfoMsg)

namespace {

class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      qCDebug(floorPerf, "first-paint t_ms=%lld", pimo::ui::millisecondsSinceProcessStart());
    }
    return false;
  }

 private:
  bool seen_ = false;
};

struct Reply {
  std::mutex mutex;
  std::condition_variable done;
  bool arrived = false;
};

void onReply(void* context, char* text) {
  auto* reply = static_cast<Reply*>(context);
  pimo_string_free(text);
  std::lock_guard lock(reply->mutex);
  reply->arrived = true;
  reply->done.notify_all();
}

// The core's share of a boot: creation (database opening and migrations)
// and the bootstrap's "account.list".
void coreWork(std::string root) {
  const auto start = std::chrono::steady_clock::now();
  PimoCore* core = pimo_core_new(root.c_str());
  Reply reply;
  pimo_core_invoke(&reply, &onReply, core, "account.list", "{}");
  {
    std::unique_lock lock(reply.mutex);
    reply.done.wait(lock, [&] { return reply.arrived; });
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  qCDebug(floorPerf, "core-work ms=%lld", static_cast<long long>(elapsed.count()));
  pimo_string_free(pimo_core_prepare_for_termination(core));
  qCDebug(floorPerf, "core-done");
}

}  // namespace

int main(int argc, char** argv) {
  std::string coreRoot;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--core") == 0) coreRoot = argv[i + 1];
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Floor"));
  auto* content = new QWidget();
  FirstPaint watch;
  content->installEventFilter(&watch);
  window.setCentralWidget(content);
  window.resize(1280, 800);
  window.show();
  std::thread worker;
  if (!coreRoot.empty()) worker = std::thread(coreWork, coreRoot);
  const int status = app.exec();
  if (worker.joinable()) worker.join();
  return status;
}
