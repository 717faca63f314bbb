// The PDF of the preview benchmarks: a report of scanned-looking pages (each
// a JPEG of about 290 KB: paper with lines of grey "text" and fine noise), so
// that 20 pages make about 5 MB, written with the tests' generator; and the
// peer those benchmarks print beside them, pdftoppm on page one; and the
// watch of a PDF view's first page painted.
//
//   const std::string pdf = bench::scannedReportPDF(20);
//   const double ms = bench::pdftoppmFirstPage("/tmp/report.pdf", "/tmp/page");  // -1 when it failed
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fixtures/pdf_writer.h"

extern char** environ;

namespace pimo::bench {

inline constexpr qsizetype kScannedPageBytes = 290'000;  // at most, per page

inline test::PdfPagePicture scannedPage(int page) {
  QImage image(1240, 1754, QImage::Format_RGB888);
  std::mt19937 random(page + 1);
  std::uniform_int_distribution<int> noise(-24, 24);
  for (int y = 0; y < image.height(); ++y) {
    uchar* row = image.scanLine(y);
    const bool ink = (y / 14) % 3 != 0 && y > 120 && y < 1640;
    for (int x = 0; x < image.width(); ++x) {
      const int base = ink && x > 110 && x < 1130 && (x / 9 + y / 14 + page) % 7 != 0 ? 90 : 236;
      const int v = std::clamp(base + noise(random), 0, 255);
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uchar(v);
    }
  }
  QByteArray best;
  for (int quality = 95; quality >= 20; quality -= 5) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    best = bytes;
    if (bytes.size() <= kScannedPageBytes) break;
  }
  return {image.width(), image.height(), best.toStdString()};
}

inline std::string scannedReportPDF(int pages) {
  std::vector<std::vector<std::string>> texts;
  std::vector<test::PdfPagePicture> pictures;
  for (int i = 0; i < pages; ++i) {
    texts.push_back({"Annual report, page " + std::to_string(i + 1)});
    pictures.push_back(scannedPage(i));
  }
  return test::make_pdf(texts, pictures);
}

// pdftoppm -f 1 -l 1 FILE OUT_PREFIX, in milliseconds; -1 when it failed.
inline double pdftoppmFirstPage(const std::string& file, const std::string& outPrefix) {
  const char* argv[] = {"pdftoppm", "-f", "1", "-l", "1", file.c_str(), outPrefix.c_str(), nullptr};
  QElapsedTimer timer;
  timer.start();
  pid_t child = 0;
  if (::posix_spawnp(&child, "pdftoppm", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The first paint of a PDF view's viewport after its renderer handed page
// one over (set rendered and size from QPdfPageRenderer::pageRendered;
// install it on the viewport).
class FirstPagePainted : public QObject {
 public:
  bool rendered = false, painted = false;
  QSize size;
  bool eventFilter(QObject*, QEvent* event) override {
    if (rendered && event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace pimo::bench
