// The raw source sheet's first paint: a 30 MB raw message (headers and a
// base64 attachment, 76-character lines) from constructing the sheet to the
// end of the first paint of its source box, beside the floor in the same
// run: QPlainTextEdit::setPlainText of the same text alone, shown, to the end
// of its first paint (offscreen platform, fixed 96 DPI). No other program's
// sheet can be timed in this process, so no peer figure.
//
//   raw_source_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <chrono>
#include <vector>

#include "PimoMac/mail/RawSourceSheet.h"
#include "bench_stats.h"
#include "offscreen_app.h"

using namespace pimo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr qsizetype kBytes = 30 * 1024 * 1024;

QApplication& application() { return bench::offscreenApplication("raw_source_bench"); }

const QString& rawMessage() {
  static const QString text = [] {
    QString out = QStringLiteral(
        "Received: from mx.pimo.test by imap.pimo.test\r\nMessage-ID: <bench-raw@pimo.test>\r\n"
        "From: Ada <ada@pimo.test>\r\nTo: bob@pimo.test\r\nSubject: Figures\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/octet-stream; name=figures.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    out.reserve(kBytes + 128);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString line(76, QChar(u'A'));
    for (qsizetype n = 0; out.size() < kBytes; ++n) {
      for (int i = 0; i < 76; ++i) line[i] = QLatin1Char(alphabet[(n * 31 + i * 7) % 64]);
      out += line;
      out += QStringLiteral("\r\n");
    }
    return out;
  }();
  return text;
}

class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

double untilPainted(PaintWatch& watch, Steady::time_point start) {
  while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void BM_Ours_RawSourceSheetFirstPaint(benchmark::State& state) {
  application();
  const QString& text = rawMessage();
  std::vector<double> samples;
  for (auto _ : state) {
    PaintWatch watch;
    const auto start = Steady::now();
    ui::RawSourceSheet sheet(text, QStringLiteral("bench-raw"), {});
    sheet.sourceBox()->viewport()->installEventFilter(&watch);
    sheet.show();
    samples.push_back(untilPainted(watch, start));
  }
  state.counters["first_paint_ms"] = bench::median(samples);
}

void BM_Floor_SetPlainTextFirstPaint(benchmark::State& state) {
  application();
  const QString& text = rawMessage();
  std::vector<double> samples;
  for (auto _ : state) {
    PaintWatch watch;
    const auto start = Steady::now();
    QPlainTextEdit edit;
    edit.resize(792, 450);
    edit.viewport()->installEventFilter(&watch);
    edit.setPlainText(text);
    edit.show();
    samples.push_back(untilPainted(watch, start));
  }
  state.counters["first_paint_ms"] = bench::median(samples);
}

}  // namespace

BENCHMARK(BM_Ours_RawSourceSheetFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Floor_SetPlainTextFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);
