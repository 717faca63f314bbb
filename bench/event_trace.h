// What the GUI thread did between two points of a benchmark, event by
// event: an application whose notify times each event it delivers from the
// event loop (not the ones sent inside another), with its receiver (or, for
// a queued call to a helper object, the helper's owner) and its type.
//
//   bench::TracingApplication app(argc, argv);
//   app.startTrace();  ...  app.stopTrace();
//   app.printTrace(stderr, 0.05);   // the events of at least 0.05 ms
//
// Diagnostic only: a benchmark prints it when PIMO_BENCH_TRACE is set.
#pragma once

#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace pimo::bench {

class TracingApplication : public QApplication {
 public:
  using QApplication::QApplication;

  struct Entry {
    double startMs = 0;
    double ms = 0;
    int type = 0;
    std::string receiver;
  };

  void startTrace() {
    entries_.clear();
    origin_ = std::chrono::steady_clock::now();
    tracing_ = true;
  }
  void stopTrace() { tracing_ = false; }
  const std::vector<Entry>& trace() const { return entries_; }

  void printTrace(std::FILE* out, double atLeastMs) const {
    for (const Entry& e : entries_)
      if (e.ms >= atLeastMs)
        std::fprintf(out, "    at %7.3f ms  %6.3f ms  event %4d  %s\n", e.startMs, e.ms, e.type, e.receiver.c_str());
  }

  bool notify(QObject* receiver, QEvent* event) override {
    if (!tracing_ || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    // Described before delivery: a receiver may delete itself in it.
    std::string name = describe(receiver);
    const int type = static_cast<int>(event->type());
    const auto start = std::chrono::steady_clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const auto end = std::chrono::steady_clock::now();
    --depth_;
    Entry e;
    e.startMs = std::chrono::duration<double, std::milli>(start - origin_).count();
    e.ms = std::chrono::duration<double, std::milli>(end - start).count();
    e.type = type;
    e.receiver = std::move(name);
    entries_.push_back(std::move(e));
    return handled;
  }

 private:
  static std::string describe(QObject* object) {
    std::string out;
    for (int level = 0; object && level < 3; ++level, object = object->parent()) {
      if (!out.empty()) out += " < ";
      out += object->metaObject()->className();
      if (!object->objectName().isEmpty()) out += "(" + object->objectName().toStdString() + ")";
      // A helper object without a name of its own: its place among its
      // owner's children tells which one.
      if (object->parent() && std::string(object->metaObject()->className()) == "QObject")
        out += "#" + std::to_string(object->parent()->children().indexOf(object));
      if (std::string(object->metaObject()->className()) != "QObject") break;
    }
    return out;
  }

  bool tracing_ = false;
  int depth_ = 0;
  std::chrono::steady_clock::time_point origin_;
  std::vector<Entry> entries_;
};

}  // namespace pimo::bench
