// The floor of the application's start: what any Qt program pays to show a
// 1280 x 800 main window of the kind `pimo` shows, an empty one under a menu
// bar with the same menus (its texts make the program load its fonts, and
// Fusion's menu bar reads its extension button's icon as Qt reads it). Logs
// its first paint as `pimo` does ("pimo.perf: first-paint t_ms=...", with
// QT_LOGGING_RULES="pimo.perf.debug=true").
//
//   app_start_floor [--core STORAGE_ROOT [--first-page]]
//
// With --core it also does, on a worker thread, the mail core's own share of
// a boot on that storage root, exactly as the boot needs it: load the core's
// library (the program does not link it, as `pimo` does not, so the window
// paints before it loads), create the core, then one "account.list". It logs
// "core-work ms=N" (those three steps alone), then prepares the core for
// termination (not counted) and logs "core-done".
// With --first-page the worker then sends "mail.listThreads"
// {"accountId":null,"folder":"inbox","limit":20} and decodes its reply, and
// the window logs its first paint after that reply
// ("first-page-paint t_ms=N", from the process's start).
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaObject>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "PimoMac/support/ProcessClock.h"
#include "core/pimo_core.h"

Q_LOGGING_CATEGORY(floorPerf, "pimo.perf", QtInfoMsg)

namespace {

class FirstPaint : public QObject {
 public:
  // The next paint is the first after the first page arrived.
  void awaitPageForPaint() { pageArrived_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    if (!seen_) {
      seen_ = true;
      qCDebug(floorPerf, "first-paint t_ms=%lld", pimo::ui::millisecondsSinceProcessStart());
    }
    if (pageArrived_ && !pagePainted_) {
      pagePainted_ = true;
      qCDebug(floorPerf, "first-page-paint t_ms=%lld", pimo::ui::millisecondsSinceProcessStart());
    }
    return false;
  }

 private:
  bool seen_ = false;
  bool pageArrived_ = false;
  bool pagePainted_ = false;
};

struct Reply {
  std::mutex mutex;
  std::condition_variable done;
  bool arrived = false;
  std::string text;
};

// The core's entries this program uses, from its library.
struct Core {
  decltype(&pimo_core_new) create = nullptr;
  decltype(&pimo_core_invoke) invoke = nullptr;
  decltype(&pimo_core_prepare_for_termination) prepare = nullptr;
  decltype(&pimo_string_free) release = nullptr;
};
Core gCore;

void loadCore() {
  void* library = dlopen("libpimo_core.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "app_start_floor: %s\n", dlerror());
    std::exit(1);
  }
  gCore.create = reinterpret_cast<decltype(gCore.create)>(dlsym(library, "pimo_core_new"));
  gCore.invoke = reinterpret_cast<decltype(gCore.invoke)>(dlsym(library, "pimo_core_invoke"));
  gCore.prepare = reinterpret_cast<decltype(gCore.prepare)>(dlsym(library, "pimo_core_prepare_for_termination"));
  gCore.release = reinterpret_cast<decltype(gCore.release)>(dlsym(library, "pimo_string_free"));
}

void onReply(void* context, char* text) {
  auto* reply = static_cast<Reply*>(context);
  std::string copy = text ? text : "";
  gCore.release(text);
  std::lock_guard lock(reply->mutex);
  reply->text = std::move(copy);
  reply->arrived = true;
  reply->done.notify_all();
}

// One command, awaited; its reply text.
std::string invokeAndWait(PimoCore* core, const char* method, const char* params) {
  Reply reply;
  gCore.invoke(&reply, &onReply, core, method, params);
  std::unique_lock lock(reply.mutex);
  reply.done.wait(lock, [&] { return reply.arrived; });
  return std::move(reply.text);
}

// The core's share of a boot: its library loaded, creation (database
// opening and migrations) and the bootstrap's "account.list"; with `page`,
// the first page of the inbox decoded, then `page` called.
void coreWork(std::string root, std::function<void()> page) {
  const auto start = std::chrono::steady_clock::now();
  loadCore();
  PimoCore* core = gCore.create(root.c_str());
  (void)invokeAndWait(core, "account.list", "{}");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  qCDebug(floorPerf, "core-work ms=%lld", static_cast<long long>(elapsed.count()));
  if (page) {
    const std::string text =
        invokeAndWait(core, "mail.listThreads", R"({"accountId":null,"folder":"inbox","limit":20})");
    const auto decoded = nlohmann::json::parse(text, nullptr, false);
    if (decoded.is_discarded() || !decoded.value("ok", false)) qCWarning(floorPerf, "first page failed: %s", text.c_str());
    page();
  }
  gCore.release(gCore.prepare(core));
  qCDebug(floorPerf, "core-done");
}

}  // namespace

int main(int argc, char** argv) {
  std::string coreRoot;
  bool firstPage = false;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--core") == 0) coreRoot = argv[i + 1];
    if (std::strcmp(argv[i], "--first-page") == 0) firstPage = true;
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Floor"));
  auto* content = new QWidget();
  FirstPaint watch;
  content->installEventFilter(&watch);
  window.setCentralWidget(content);
  for (const char* title : {"Pimo", "File", "Edit", "Mailbox"})
    window.menuBar()->addMenu(QString::fromLatin1(title))->addAction(QStringLiteral("Close"));
  // The content gets its size; the menu bar sits above it (as in `pimo`).
  window.resize(1280, 800 + window.menuBar()->sizeHint().height());
  window.show();
  std::thread worker;
  std::function<void()> page;
  if (firstPage)
    page = [content, &watch] {
      // The page is decoded; the window shows it with its next paint.
      QMetaObject::invokeMethod(content, [content, &watch] {
        watch.awaitPageForPaint();
        content->update();
      });
    };
  if (!coreRoot.empty()) worker = std::thread(coreWork, coreRoot, page);
  const int status = app.exec();
  if (worker.joinable()) worker.join();
  return status;
}
