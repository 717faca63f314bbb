// Fuzz target of the OFD package text: any file is read or refused; the
// text stays within 1 MiB and is valid UTF-8. The package is read from a
// file (the reader takes a path), one per process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/invoice/extractor/ofd.h"
#include "core/text.h"

namespace ofd = pimo::invoice::extractor::ofd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/pimo-ofd-fuzz-" + std::to_string(::getpid());
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (auto text = ofd::unpack_to_text(path)) {
    if (text->size() > ofd::kMaxTextBytes || !pimo::text::is_valid_utf8(*text)) std::abort();
  }
  return 0;
}
