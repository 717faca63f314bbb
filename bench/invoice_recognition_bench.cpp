// The text recognition of invoice documents (PimoMac/invoices/
// InvoiceRecognitionEngine.h) beside the least work it can do, from one run,
// the three kinds of document measured in turn, each run of ours next to
// one of the floor:
//   (1) a 2-page image-only PDF (A4 pages scanned at 300 DPI, drawn here)
//       ours:  recognizeInvoiceDocument on the file
//       floor: per page, poppler-cpp's page_renderer at the same DPI and one
//              TessBaseAPI::Recognize of that image with the same settings
//       peer:  pdftoppm -r DPI -gray, then tesseract PAGE - -l chi_sim+eng
//   (2) a 2200-pixel PNG receipt
//       ours:  recognizeInvoiceDocument on the file
//       floor: leptonica's decode and one Recognize of it, same settings
//       peer:  tesseract IMAGE - -l chi_sim+eng
//   (3) a 16-page text-layer PDF
//       ours:  recognizeInvoiceDocument on the file
//       floor: poppler-cpp's page::text of the same pages, physical layout
//       peer:  pdftotext -layout FILE -
// Medians of kRuns; target: ours at most 1.2 times the floor for each.
#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/invoices/InvoiceRecognitionEngine.h"
#include "bench_stats.h"

extern char** environ;

namespace {

using pimo::ui::recognition::recognizeInvoiceDocument;

constexpr int kRuns = 3;

const QStringList kReceipt{"ACME Cloud Services",   "RECEIPT NO. R-2024-0042", "Date: March 1, 2024",
                           "发票号码 24442000000012345678", "Item  Compute hours   120.00", "Item  Storage   38.40",
                           "Tax  9.50",              "Total US$167.90"};

QImage receiptImage(QSize size, int pixels) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(pixels);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < kReceipt.size(); ++i) painter.drawText(pixels * 2, pixels * 3 + i * pixels * 2, kReceipt[i]);
  return image;
}

QByteArray pdfBytes(const std::function<void(QPdfWriter&, QPainter&, int)>& draw, int pages) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(300);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  for (int i = 0; i < pages; ++i) {
    if (i > 0) writer.newPage();
    draw(writer, painter, i);
  }
  painter.end();
  return out;
}

std::string save(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  QFile file(dir.filePath(QString::fromLatin1(name)));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
  return QFile::encodeName(file.fileName()).toStdString();
}

// The floor's recogniser: the module's settings.
tesseract::TessBaseAPI& floorRecognizer() {
  static tesseract::TessBaseAPI* api = [] {
    auto* made = new tesseract::TessBaseAPI;
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg", "debug_file"};
    const std::vector<std::string> values{"0", "0", "/dev/null"};
    if (made->Init(nullptr, "chi_sim+eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
      std::abort();
    made->SetPageSegMode(tesseract::PSM_AUTO);
    return made;
  }();
  return *api;
}

void floorRecognize(const std::function<void(tesseract::TessBaseAPI&)>& setImage) {
  tesseract::TessBaseAPI& api = floorRecognizer();
  setImage(api);
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(pimo::ui::recognition::kRecognitionDeadlineMs);
  api.Recognize(&monitor);
  delete[] api.GetUTF8Text();
  api.Clear();
}

double dpiOf(const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::media_box);
  return 72.0 * std::min(2200.0 / std::max(box.width(), box.height()), 3.0);
}

// Rendering and recognising every page, as the module does for pages
// without a text layer.
void floorScans(const std::string& path) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    poppler::page_renderer renderer;
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    const double dpi = dpiOf(*page);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    floorRecognize([&](tesseract::TessBaseAPI& api) {
      api.SetImage(reinterpret_cast<const unsigned char*>(image.const_data()), image.width(), image.height(), 1,
                   image.bytes_per_row());
      api.SetSourceResolution(static_cast<int>(std::lround(dpi)));
    });
  }
}

void floorImage(const std::string& path) {
  Pix* pix = pixRead(path.c_str());
  floorRecognize([&](tesseract::TessBaseAPI& api) { api.SetImage(pix); });
  pixDestroy(&pix);
}

void floorTextLayer(const std::string& path) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  std::size_t bytes = 0;
  for (int i = 0; i < std::min(doc->pages(), 16); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    bytes += page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8().size();
  }
  if (bytes == 0) std::abort();
}

// The milliseconds of a command line whose output goes nowhere; -1 when it
// fails.
double runPeer(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  QElapsedTimer timer;
  timer.start();
  pid_t child = 0;
  int status = -1;
  const bool spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double timed(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
  std::vector<double> ours, floor, peer;
};

void print(const char* what, const Figures& f, const char* floorName, const char* peerName) {
  const double ours = pimo::bench::median(f.ours), floor = pimo::bench::median(f.floor);
  const double peer = pimo::bench::median(f.peer);
  std::printf("%s\n", what);
  std::printf("  ours:  recognizeInvoiceDocument              %9.1f ms\n", ours);
  std::printf("  floor: %-36s  %9.1f ms\n", floorName, floor);
  std::printf("  ratio ours / floor                           %9.2f   (target <= 1.2)\n", floor > 0 ? ours / floor : 0);
  if (peer < 0 || f.peer.empty())
    std::printf("  peer:  %-36s  not measured (failed or missing)\n", peerName);
  else
    std::printf("  peer:  %-36s  %9.1f ms\n", peerName, peer);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QImage a4Scan = receiptImage({2480, 3508}, 60);
  const std::string scans = save(dir, "scans.pdf", pdfBytes([&](QPdfWriter&, QPainter& painter, int) {
    painter.drawImage(QRect(0, 0, 2480, 3508), a4Scan);
  }, 2));
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    receiptImage({1400, 2200}, 44).save(&buffer, "PNG");
  }
  const std::string receipt = save(dir, "receipt.png", png);
  const std::string layers = save(dir, "layers.pdf", pdfBytes([&](QPdfWriter&, QPainter& painter, int page) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSizeF(11);
    painter.setFont(font);
    for (int i = 0; i < kReceipt.size(); ++i)
      painter.drawText(200, 300 + i * 120, QStringLiteral("%1 (page %2)").arg(kReceipt[i]).arg(page + 1));
  }, 16));
  // The same DPI as the module's renders: scale = min(2200 / 842 pt, 3).
  const std::string dpi = std::to_string(static_cast<int>(std::lround(72.0 * 2200.0 / 842.0)));
  const std::string pagePrefix = QFile::encodeName(dir.filePath("page")).toStdString();

  // Warm: the recognisers' models load once, outside the figures.
  (void)recognizeInvoiceDocument(receipt);
  floorImage(receipt);

  Figures scanned, image, text;
  for (int run = 0; run < kRuns; ++run) {
    scanned.ours.push_back(timed([&] { (void)recognizeInvoiceDocument(scans); }));
    scanned.floor.push_back(timed([&] { floorScans(scans); }));
    image.ours.push_back(timed([&] { (void)recognizeInvoiceDocument(receipt); }));
    image.floor.push_back(timed([&] { floorImage(receipt); }));
    text.ours.push_back(timed([&] { (void)recognizeInvoiceDocument(layers); }));
    text.floor.push_back(timed([&] { floorTextLayer(layers); }));
  }
  for (int run = 0; run < kRuns; ++run) {
    double peer = runPeer({"pdftoppm", "-r", dpi, "-gray", "-png", scans, pagePrefix});
    for (const char* page : {"-1.png", "-2.png"})
      if (peer >= 0) {
        const double step = runPeer({"tesseract", pagePrefix + page, "-", "-l", "chi_sim+eng"});
        peer = step < 0 ? -1 : peer + step;
      }
    scanned.peer.push_back(peer);
    image.peer.push_back(runPeer({"tesseract", receipt, "-", "-l", "chi_sim+eng"}));
    text.peer.push_back(runPeer({"pdftotext", "-layout", layers, "-"}));
  }
  std::printf("\ninvoice text recognition, medians of %d runs\n", kRuns);
  print("(1) a 2-page image-only PDF, A4 scans at 300 DPI", scanned, "page_renderer + Recognize per page",
        "pdftoppm -r DPI -gray + tesseract");
  print("(2) a 2200-pixel PNG receipt", image, "leptonica decode + Recognize", "tesseract IMAGE - -l chi_sim+eng");
  print("(3) a 16-page text-layer PDF", text, "page::text of 16 pages", "pdftotext -layout");
  return 0;
}
