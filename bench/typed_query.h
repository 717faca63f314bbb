// Typing a query letter by letter in a views benchmark: each keystroke
// (its first 1, 2, ... letters handed to keystroke) timed on its own, the
// event loop run between keystrokes, and the GUI thread's longest stall
// over the whole query.
//
//   const bench::TypedQuery typed = bench::typeQuery(QStringLiteral("invoic"), [&](const QString& q) { ... });
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

#include <chrono>
#include <vector>

#include "bench_stats.h"
#include "gui_stall.h"

namespace pimo::bench {

struct TypedQuery {
  std::vector<double> keys;  // ms each
  qint64 stall = 0;
};

template <typename Key>
TypedQuery typeQuery(const QString& query, Key&& keystroke) {
  TypedQuery result;
  StallWatch watch;
  watch.start();
  for (qsizetype n = 1; n <= query.size(); ++n) {
    const auto start = std::chrono::steady_clock::now();
    keystroke(query.left(n));
    result.keys.push_back(msSince(start));
    QCoreApplication::processEvents();
  }
  watch.stop();
  result.stall = watch.longest;
  return result;
}

}  // namespace pimo::bench
