// The GUI thread's longest stall while a benchmark runs: the longest gap
// between the ticks of a 1 ms precise timer.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <algorithm>

namespace pimo::bench {

struct StallWatch {
  QTimer tick;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  StallWatch() {
    clock.start();
    tick.setInterval(1);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
  }
  void start() {
    last = clock.elapsed();
    tick.start();
  }
  void stop() { tick.stop(); }
};

}  // namespace pimo::bench
