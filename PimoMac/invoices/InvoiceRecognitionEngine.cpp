#include "PimoMac/invoices/InvoiceRecognitionEngine.h"

#include <QtCore/QLoggingCategory>

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "PimoMac/invoices/InvoiceRecognitionParts.h"

Q_LOGGING_CATEGORY(recognitionLog, "pimo.recognition", QtInfoMsg)

namespace pimo::ui::recognition {

namespace {

// Leptonica and poppler report damaged files on stderr; a damaged invoice is
// an ordinary input here. Their handlers are process-wide: set once, never
// per call.
void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    leptSetStderrHandler([](const char*) {});
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

// The file's bytes: a regular file of 1 to kMaxFileBytes bytes, read once
// (what was checked is what is read), through a descriptor that cannot
// block on a FIFO swapped in after the check.
std::optional<std::string> readDocument(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 1 || info.st_size > kMaxFileBytes) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    // One byte more than the file had: a file that grew since gives none.
    bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(opened.st_size, kMaxFileBytes)) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
  }
  ::close(fd);
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::min<std::int64_t>(info.st_size, kMaxFileBytes)))
    return std::nullopt;
  return bytes;
}

std::int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The process's one recogniser, made on first use and kept for the life of
// the process. `api` is null when its language data could not be loaded.
struct SharedRecognizer {
  std::mutex lock;
  bool made = false;
  std::unique_ptr<tesseract::TessBaseAPI> api;
};

SharedRecognizer& sharedRecognizer() {
  static auto* shared = new SharedRecognizer;
  return *shared;
}

// Called with the lock held. The dictionaries stay off (no correction of
// what the page says towards known words); tesseract's own messages go
// nowhere.
tesseract::TessBaseAPI* recognizerLocked(SharedRecognizer& shared) {
  if (!shared.made) {
    shared.made = true;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Before Init, which reports missing language data.
    api->SetVariable("debug_file", "/dev/null");
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
    const std::vector<std::string> values{"0", "0"};
    if (api->Init(nullptr, "chi_sim+eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0) {
      api->SetPageSegMode(tesseract::PSM_AUTO);
      shared.api = std::move(api);
    }
  }
  return shared.api.get();
}

// The recognised lines of the image that `setImage` hands to the
// recogniser, in reading order, joined by "\n"; none when there are none.
// The lock is held from the hand-over until the lines are read.
std::optional<std::string> recognize(const std::function<void(tesseract::TessBaseAPI&)>& setImage, int height) {
  SharedRecognizer& shared = sharedRecognizer();
  std::vector<RecognisedLine> lines;
  {
    const std::lock_guard guard(shared.lock);
    tesseract::TessBaseAPI* api = recognizerLocked(shared);
    if (!api) return std::nullopt;
    qCDebug(recognitionLog, "recognition start t_ms=%lld", static_cast<long long>(monotonicMs()));
    struct EndMark {
      tesseract::TessBaseAPI& api;
      ~EndMark() {
        api.Clear();
        qCDebug(recognitionLog, "recognition end t_ms=%lld", static_cast<long long>(monotonicMs()));
      }
    } end{*api};
    setImage(*api);
    // One thread: tesseract's OpenMP threads wait busily for each other, so
    // on a loaded computer a page took many times as long (past the
    // deadline), and alone it is no faster with them. No level of its
    // parallel regions is active, whatever their own thread counts.
    omp_set_max_active_levels(0);
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(kRecognitionDeadlineMs);
    if (api->Recognize(&monitor) != 0) return std::nullopt;
    const std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
      do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        lines.push_back({left, top, bottom - top, std::string(trimBlank(text.get()))});
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
  }
  const std::vector<std::string> ordered = linesInReadingOrder(std::move(lines), height);
  if (ordered.empty()) return std::nullopt;
  std::string out;
  for (const std::string& line : ordered) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

using PixPtr = std::unique_ptr<Pix, void (*)(Pix*)>;

PixPtr noPix() {
  return PixPtr(nullptr, [](Pix* pix) { pixDestroy(&pix); });
}

PixPtr ownPix(Pix* pix) {
  return PixPtr(pix, [](Pix* p) { pixDestroy(&p); });
}

// Whether decoding stopped because the image declares too much.
enum class Decoded { image, refused, unreadable };

// The image decoded at no more than kMaxDeclaredPixels pixels, then scaled
// down (never up) to kLongestSide. The pixels are read from the header
// before anything is decoded: a small file may declare gigabytes.
std::pair<Decoded, PixPtr> decodeImage(const std::string& bytes, ImageKind kind) {
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  std::uint64_t declared = 0;
  int reduction = 1;
  if (kind == ImageKind::gif) {
    // Leptonica reads a GIF's header by decoding all of it.
    const auto pixels = gifDeclaredPixels(bytes);
    if (!pixels) return {Decoded::unreadable, noPix()};
    declared = *pixels;
  } else {
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &width, &height, &bps, &spp, &colormap) != 0 || width <= 0 ||
        height <= 0)
      return {Decoded::unreadable, noPix()};
    if (kind == ImageKind::jpeg) {
      // libjpeg decodes at 1/2, 1/4 or 1/8 of the size for the asking.
      const int longest = std::max(width, height);
      while (reduction < 8 && (longest + reduction - 1) / reduction > kLongestSide) reduction *= 2;
    }
    const std::uint64_t w = (static_cast<std::uint64_t>(width) + reduction - 1) / reduction;
    const std::uint64_t h = (static_cast<std::uint64_t>(height) + reduction - 1) / reduction;
    declared = w * h;
  }
  if (declared > kMaxDeclaredPixels) return {Decoded::refused, noPix()};
  PixPtr pix = ownPix(kind == ImageKind::jpeg ? pixReadMemJpeg(data, bytes.size(), 0, reduction, nullptr, 0)
                                              : pixReadMem(data, bytes.size()));
  if (!pix) return {Decoded::unreadable, noPix()};
  const int width = pixGetWidth(pix.get());
  const int height = pixGetHeight(pix.get());
  if (width <= 0 || height <= 0) return {Decoded::unreadable, noPix()};
  if (std::max(width, height) > kLongestSide) {
    PixPtr scaled = ownPix(width >= height ? pixScaleToSize(pix.get(), kLongestSide, 0)
                                           : pixScaleToSize(pix.get(), 0, kLongestSide));
    if (!scaled) return {Decoded::unreadable, noPix()};
    pix = std::move(scaled);
  }
  return {Decoded::image, std::move(pix)};
}

// The page drawn on white paper at 72 × scale DPI, scale = min(2200 ÷ the
// longer side of its media box, 3), in grey; none above kMaxRenderPixels.
std::optional<std::pair<poppler::image, int>> renderPage(const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::media_box);
  const double width = box.width();
  const double height = box.height();
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
  const double scale = std::min(kLongestSide / std::max(width, height), kMaxRenderScale);
  const double pixelWidth = std::max(1.0, std::ceil(width * scale));
  const double pixelHeight = std::max(1.0, std::ceil(height * scale));
  if (pixelWidth * pixelHeight > static_cast<double>(kMaxRenderPixels)) return std::nullopt;
  poppler::page_renderer renderer;
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  const double dpi = 72.0 * scale;
  poppler::image image = renderer.render_page(&page, dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  // The crop box and the page's rotation may give another shape, never more
  // pixels than the media box.
  if (static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) > kMaxRenderPixels)
    return std::nullopt;
  return std::pair{std::move(image), static_cast<int>(std::lround(dpi))};
}

std::optional<std::string> recognizePix(Pix* pix) {
  return recognize([pix](tesseract::TessBaseAPI& api) { api.SetImage(pix); }, pixGetHeight(pix));
}

std::optional<std::string> recognizeRendered(const poppler::image& image, int dpi) {
  return recognize(
      [&](tesseract::TessBaseAPI& api) {
        api.SetImage(reinterpret_cast<const unsigned char*>(image.const_data()), image.width(), image.height(), 1,
                     image.bytes_per_row());
        api.SetSourceResolution(dpi);
      },
      image.height());
}

std::optional<std::string> readPdf(const std::string& bytes) {
  if (bytes.size() > static_cast<std::size_t>(kMaxFileBytes)) return std::nullopt;
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return std::nullopt;
  const int pages = document->pages();
  if (pages < 1 || pages > kMaxPdfPages) return std::nullopt;
  std::vector<std::string> texts;
  int attempts = 0;
  for (int index = 0; index < std::min(pages, kPagesRead); ++index) {
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    const poppler::byte_array layer = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    const std::string_view trimmed = trimBlank(std::string_view(layer.data(), layer.size()));
    if (nonBlankCount(trimmed, kUsableTextLayer) >= kUsableTextLayer) {
      texts.emplace_back(trimmed);
      continue;
    }
    // Attempts are counted whether or not they give an image or a text.
    if (attempts == kRecognisedPages) continue;
    ++attempts;
    const auto rendered = renderPage(*page);
    if (!rendered) continue;
    if (auto text = recognizeRendered(rendered->first, rendered->second); text && !text->empty())
      texts.push_back(std::move(*text));
  }
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  const std::string_view trimmed = trimBlank(joined);
  if (trimmed.empty()) return std::nullopt;
  return cutToGraphemes(trimmed, kMaxPdfGraphemes);
}

std::optional<std::string> recognizeBytes(const std::string& bytes) {
  if (const ImageKind kind = imageKindOf(bytes); kind != ImageKind::none) {
    auto [outcome, pix] = decodeImage(bytes, kind);
    if (outcome == Decoded::refused) return std::nullopt;
    // An image's text is kept as recognised: no trimming, no cut.
    if (outcome == Decoded::image) return recognizePix(pix.get());
  }
  return readPdf(bytes);
}

}  // namespace

std::optional<std::string> recognizeInvoiceDocument(const std::string& path) {
  try {
    quietLibraries();
    const std::optional<std::string> bytes = readDocument(path);
    if (!bytes) return std::nullopt;
    return recognizeBytes(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace pimo::ui::recognition

extern "C" char* pimo_text_recognition_read(const char* path) {
  if (!path) return nullptr;
  try {
    const std::optional<std::string> text = pimo::ui::recognition::recognizeInvoiceDocument(path);
    return text ? ::strdup(text->c_str()) : nullptr;
  } catch (...) {
    return nullptr;
  }
}
