// Typing in the composer's body: keystroke to the end of the next paint of
// the editor's viewport, in RichTextComposerView bound to a ComposerModel,
// beside the floor: a bare QTextEdit with the same document, images, keys
// and paints (offscreen platform, fixed 96 DPI, one run).
//
//   composer_typing_bench [--benchmark_filter=...]
//
// The body holds 10,000 words, alone or with three 2000×1500 images; 300
// keys are typed at its end and 300 in its middle. Each case reports p50_ms
// and p95_ms over its keystrokes. Beside them, the publication of the
// body's HTML after the pause (the document's HTML with its images as
// cached data URLs) against one QTextDocument::toHtml of the same document
// with its images encoded once. No other program's editor can be timed in
// this process, so no peer is measured.
#include <benchmark/benchmark.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/composer/ComposerRepository.h"
#include "PimoMac/composer/ComposerSeed.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/views/RichTextComposerView.h"
#include "PimoMac/views/RichTextEditingContext.h"
#include "bench_stats.h"

using namespace pimo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kWords = 10'000;
constexpr int kKeys = 300;
constexpr int kImages = 3;

QApplication& application() {
  static int argc = 1;
  static char name[] = "composer_typing_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A core that is never reached: the manual clock never runs the autosave.
class IdleTransport : public client::CoreTransport {
 public:
  ui::Task<QByteArray> send(std::string, QByteArray) override { co_return QByteArray(); }
};

QString body() {
  static const char* const words[] = {"budget", "meeting", "Thursday", "figures", "draft", "quarter",
                                      "review", "venue",   "please",   "agenda",  "notes", "follow"};
  QString text;
  text.reserve(kWords * 8);
  for (int i = 0; i < kWords; ++i) {
    text += QLatin1String(words[i % 12]);
    text += (i + 1) % 120 == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
  }
  return text;
}

QImage picture(int seed) {
  QImage image(2000, 1500, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), QColor::fromHsv(seed * 90, 80, 230));
  for (int y = 0; y < 1500; y += 50) painter.fillRect(0, y, 2000, 10, QColor::fromHsv(seed * 90 + 30, 160, 140));
  return image;
}

// The image positions: after paragraphs a quarter, half and three quarters in.
std::vector<int> imagePositions(QTextDocument& document) {
  std::vector<int> out;
  for (int k = 1; k <= kImages; ++k) {
    const QTextBlock block = document.findBlockByNumber(document.blockCount() * k / (kImages + 1));
    out.push_back(block.position());
  }
  return out;
}

// One keystroke typed at `position`, timed to the end of the viewport's
// next paint.
class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

double keystroke(QTextEdit& editor, PaintWatch& watch, int position) {
  QTextCursor cursor = editor.textCursor();
  cursor.setPosition(position);
  editor.setTextCursor(cursor);
  QCoreApplication::processEvents();
  watch.painted = false;
  const auto start = Steady::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(&editor, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(&editor, &release);
  while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void report(benchmark::State& state, const std::vector<double>& samples) {
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  state.counters["p50_ms"] = bench::median(sorted);
  state.counters["p95_ms"] = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
}

// The editor under test: ours bound to a composer, or the bare floor.
struct Editor {
  ui::ManualClock clock;
  std::shared_ptr<ui::ComposerModel> composer;
  ui::RichTextEditingContext context;
  std::unique_ptr<QTextEdit> widget;
  ui::RichTextComposerView* ours = nullptr;
  std::vector<QImage> images;
  PaintWatch watch;

  Editor(bool bound, bool withImages) {
    application();
    if (bound) {
      auto repository = std::make_shared<ui::CoreComposerRepository>(
          client::CoreAPIClient(std::make_shared<IdleTransport>()));
      composer = std::make_shared<ui::ComposerModel>(repository, ui::ComposerSeed::blank("A"), clock);
      composer->setBody(body());
      ours = new ui::RichTextComposerView(&context, composer.get());
      widget.reset(ours);
    } else {
      widget = std::make_unique<QTextEdit>();
      widget->setAcceptRichText(true);
      widget->document()->setDocumentMargin(12);
      widget->setPlainText(body());
    }
    if (withImages) {
      for (int k = 0; k < kImages; ++k) images.push_back(picture(k));
      const std::vector<int> positions = imagePositions(*widget->document());
      for (int k = kImages - 1; k >= 0; --k) {
        QTextCursor cursor(widget->document());
        cursor.setPosition(positions[static_cast<std::size_t>(k)]);
        widget->setTextCursor(cursor);
        if (ours) {
          ours->insertImage(images[static_cast<std::size_t>(k)]);
        } else {
          const QString name = QStringLiteral("floor-image:%1").arg(k);
          widget->document()->addResource(QTextDocument::ImageResource, QUrl(name), images[static_cast<std::size_t>(k)]);
          QTextImageFormat format;
          format.setName(name);
          format.setWidth(640);
          format.setHeight(480);
          cursor.insertImage(format);
          cursor.insertText(QStringLiteral("\n"));
        }
      }
    }
    widget->resize(760, 480);
    widget->show();
    widget->setFocus();
    widget->viewport()->installEventFilter(&watch);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (ours) ours->flush();
  }

  int position(bool middle) const {
    const int end = widget->document()->characterCount() - 1;
    return middle ? end / 2 : end;
  }
};

void typing(benchmark::State& state, bool bound) {
  const bool withImages = state.range(0) != 0;
  const bool middle = state.range(1) != 0;
  Editor editor(bound, withImages);
  std::vector<double> samples;
  for (auto _ : state) {
    const double ms = keystroke(*editor.widget, editor.watch, editor.position(middle));
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  report(state, samples);
}

void Floor_keystroke(benchmark::State& state) { typing(state, false); }
void Ours_keystroke(benchmark::State& state) { typing(state, true); }

QString pngDataURL(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// The floor of a publication: one toHtml, each image encoded once.
void Floor_publish(benchmark::State& state) {
  Editor editor(false, state.range(0) != 0);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Steady::now();
    QString html = editor.widget->document()->toHtml();
    for (int k = 0; k < static_cast<int>(editor.images.size()); ++k)
      html.replace(QStringLiteral("src=\"floor-image:%1\"").arg(k),
                   QStringLiteral("src=\"") + pngDataURL(editor.images[static_cast<std::size_t>(k)]) + u'"');
    benchmark::DoNotOptimize(html);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  report(state, samples);
}

// Ours: the paused publication after one keystroke (the images' data URLs
// made once, on the first publication, and kept).
void Ours_publish(benchmark::State& state) {
  Editor editor(true, state.range(0) != 0);
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    keystroke(*editor.widget, editor.watch, editor.position(false));
    state.ResumeTiming();
    const auto start = Steady::now();
    editor.ours->flush();
    benchmark::DoNotOptimize(editor.composer->bodyHTML());
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  report(state, samples);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"images", "middle"});
  for (int images : {0, 1})
    for (int middle : {0, 1}) b->Args({images, middle});
}

}  // namespace

BENCHMARK(Floor_keystroke)->Apply(Cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kKeys);
BENCHMARK(Ours_keystroke)->Apply(Cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kKeys);
BENCHMARK(Floor_publish)->ArgName("images")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(Ours_publish)->ArgName("images")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
