// pimo-core-cli: drives the C bridge from the command line for tests and
// support. Prints every text it receives, one per line.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "core/pimo_core.h"

namespace {

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string text;
};

void on_reply(void* context, char* text) {
  auto* w = static_cast<Waiter*>(context);
  std::lock_guard lock(w->mutex);
  w->text = text ? text : "";
  pimo_string_free(text);
  w->done = true;
  w->cv.notify_one();
}

std::string wait(Waiter& w) {
  std::unique_lock lock(w.mutex);
  w.cv.wait(lock, [&] { return w.done; });
  return w.text;
}

void print_owned(char* text) {
  std::cout << (text ? text : "") << std::endl;
  pimo_string_free(text);
}

int usage() {
  std::cerr << "usage: pimo-core-cli STORAGE_ROOT version|health|invoke METHOD [PARAMS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string root = argv[1];
  std::string command = argv[2];
  PimoCore* core = pimo_core_new(root.c_str());
  int rc = 0;
  if (command == "version") {
    print_owned(pimo_core_version(core));
  } else if (command == "health") {
    print_owned(pimo_core_version(core));
    Waiter w;
    pimo_core_invoke(&w, on_reply, core, "account.list", "{}");
    std::cout << wait(w) << std::endl;
  } else if (command == "invoke" && argc >= 4) {
    Waiter w;
    pimo_core_invoke(&w, on_reply, core, argv[3], argc >= 5 ? argv[4] : "{}");
    std::cout << wait(w) << std::endl;
  } else {
    rc = usage();
  }
  pimo_core_free(core);
  return rc;
}
