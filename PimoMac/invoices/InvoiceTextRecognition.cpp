#include "PimoMac/invoices/InvoiceTextRecognition.h"

#include <QtCore/QFile>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace pimo::ui {

namespace {

constexpr const char* kLibraryName = "libpimo_text_recognition.so";

using Read = char* (*)(const char* path);

std::string libraryToLoad() {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (const char* chosen = std::getenv("PIMO_TEXT_RECOGNITION_MODULE"); chosen && *chosen) return chosen;
#endif
  return kLibraryName;
}

// The library's entry, or null when it does not load (nothing is logged:
// the core then keeps the text it has).
Read load() {
  const std::string name = libraryToLoad();
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return reinterpret_cast<Read>(dlsym(handle, "pimo_text_recognition_read"));
}

std::once_flag gLoadOnce;
Read gRead = nullptr;

}  // namespace

std::optional<QString> recognizeDocumentText(const QString& path) {
  std::call_once(gLoadOnce, [] { gRead = load(); });
  if (!gRead || path.isEmpty()) return std::nullopt;
  const QByteArray bytes = QFile::encodeName(path);
  const std::unique_ptr<char, decltype(&std::free)> text(gRead(bytes.constData()), &std::free);
  if (!text) return std::nullopt;
  return QString::fromUtf8(text.get());
}

}  // namespace pimo::ui
