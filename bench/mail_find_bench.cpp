// Find in the loaded messages, where the pane works on every keystroke: 50
// message bodies of 50 KB text, each shown as a find text (every card open,
// the worst case), in a 760 × 900 scroll view. One keystroke is the model's
// query change (matches over all bodies, the selection) and the repaint of
// the visible rows with their highlights. The floor, in the same run:
// QString::indexOf(query, Qt::CaseInsensitive) over the same texts counting
// the matches, and the repaint of the same rows as plain QTextEdits without
// highlights. Typing the 6-letter query "invoic" letter by letter; each case
// reports the mean and median keystroke and the longest GUI-thread stall
// while typing, after one untimed first search (its stall, which includes
// finishing the rows' lazy layout, is cold_stall_ms).
// No other program's find can be timed in this process, so no peer figure.
//
//   mail_find_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "PimoMac/mail/MailBodyFind.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailFindText.h"
#include "bench_stats.h"
#include "offscreen_app.h"
#include "typed_query.h"

using namespace pimo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kBodies = 50;
constexpr int kBodyBytes = 50 * 1024;
const QString kQuery = QStringLiteral("invoic");

QApplication& application() { return bench::offscreenApplication("mail_find_bench"); }

QString bodyText(int seed) {
  static const char* const words[] = {"budget", "meeting", "Invoice", "figures", "draft", "quarter", "invoiced",
                                      "review", "venue",   "please",  "agenda",  "notes", "follow",  "INVOICE"};
  QString text;
  text.reserve(kBodyBytes + 16);
  for (int i = seed; text.size() < kBodyBytes; ++i) {
    text += QLatin1String(words[(i * 5) % 14]);
    text += (i + 1) % 90 == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
  }
  return text;
}

const std::vector<QString>& texts() {
  static const std::vector<QString> all = [] {
    std::vector<QString> out;
    for (int i = 0; i < kBodies; ++i) out.push_back(bodyText(i));
    return out;
  }();
  return all;
}

// The scroll view of the rows, and a paint of what it shows.
struct Column {
  QScrollArea area;
  QWidget* content = new QWidget();
  QVBoxLayout* stack = new QVBoxLayout(content);
  QImage frame{760, 900, QImage::Format_ARGB32_Premultiplied};
  Column() {
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(760, 900);
    stack->setSpacing(16);
  }
  // Shown with every row laid out, as the floor's are: laying out the text
  // shown is no part of a keystroke.
  void show() {
    area.show();
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    paint();
  }
  void paint() {
    QPainter painter(&frame);
    area.viewport()->render(&painter);
  }
};

using Result = bench::TypedQuery;

template <typename Key>
Result typeQuery(Key&& keystroke) {
  return bench::typeQuery(kQuery, keystroke);
}

void report(benchmark::State& state, const std::vector<double>& keys, qint64 stall, qint64 matches) {
  double sum = 0;
  for (double k : keys) sum += k;
  state.counters["key_mean_ms"] = keys.empty() ? 0 : sum / keys.size();
  state.counters["key_p50_ms"] = bench::median(keys);
  state.counters["stall_ms"] = static_cast<double>(stall);
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_Ours_FindKeystroke(benchmark::State& state) {
  application();
  ui::MailBodyFindModel model;
  ui::MailBodyFindBodies bodies;
  for (int i = 0; i < kBodies; ++i) bodies.push_back({QString("m%1").arg(i), texts()[i]});
  model.setBodies(bodies);
  model.setIsPresented(true);
  Column column;
  for (int i = 0; i < kBodies; ++i) column.stack->addWidget(new ui::MailFindText(texts()[i], QString("m%1").arg(i), model));
  column.show();
  std::vector<double> keys, matching;
  qint64 stall = 0;
  // The first search after opening also finishes the rows' lazy layout:
  // reported alone, then left out of the steady figures.
  const Result cold = typeQuery([&](const QString& q) {
    model.setQuery(q);
    QCoreApplication::processEvents();
    column.paint();
  });
  state.counters["cold_stall_ms"] = static_cast<double>(cold.stall);
  for (auto _ : state) {
    model.setQuery(QString());
    QCoreApplication::processEvents();
    const Result r = typeQuery([&](const QString& q) {
      const auto start = Steady::now();
      model.setQuery(q);
      matching.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
      QCoreApplication::processEvents();  // the rows' highlights follow
      column.paint();
    });
    keys.insert(keys.end(), r.keys.begin(), r.keys.end());
    stall = std::max(stall, r.stall);
  }
  report(state, keys, stall, model.matches().size());
  state.counters["match_p50_ms"] = bench::median(matching);

}

void BM_Floor_IndexOfAndPlainPaint(benchmark::State& state) {
  application();
  Column column;
  for (int i = 0; i < kBodies; ++i) {
    auto* edit = new QTextEdit();
    edit->setReadOnly(true);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setFont(ui::appFontOfSize(15, QFont::Normal));
    edit->setPlainText(texts()[i]);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->document()->setTextWidth(760);
    edit->setFixedHeight(static_cast<int>(edit->document()->size().height()));
    column.stack->addWidget(edit);
  }
  column.show();
  std::vector<double> keys;
  qint64 stall = 0, matches = 0;
  auto keystroke = [&](const QString& q) {
    qint64 found = 0;
    for (const QString& text : texts())
      for (qsizetype at = text.indexOf(q, 0, Qt::CaseInsensitive); at >= 0;
           at = text.indexOf(q, at + q.size(), Qt::CaseInsensitive))
        ++found;
    matches = found;
    benchmark::DoNotOptimize(found);
    column.paint();
  };
  state.counters["cold_stall_ms"] = static_cast<double>(typeQuery(keystroke).stall);
  for (auto _ : state) {
    const Result r = typeQuery(keystroke);
    keys.insert(keys.end(), r.keys.begin(), r.keys.end());
    stall = std::max(stall, r.stall);
  }
  report(state, keys, stall, matches);
}

}  // namespace

BENCHMARK(BM_Ours_FindKeystroke)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Floor_IndexOfAndPlainPaint)->Unit(benchmark::kMillisecond)->Iterations(5);
