// Fuzz target of the local model pack's outside input: the model manifest
// and the signed envelope that carries it. Any input reads without fault;
// a manifest that decodes encodes and decodes back to itself; the manifest
// rules either throw their own error or give an index whose every path is
// relative and stays inside the pack; the verifier, with no trusted key,
// only ever throws its own error; and strict base64 gives exactly three
// bytes per four letters less the fill.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelSignature.h"

namespace {

bool staysInside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "." || component == ".." || (!component.empty() && component.front() == '.')) return false;
    start = end + 1;
  }
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace pimo::ui;

  if (const auto manifest = QwenModelManifest::decode(input)) {
    const auto again = QwenModelManifest::decode(manifest->encode());
    if (!again || *again != *manifest) std::abort();
    try {
      validateMetadata(*manifest);
      for (const auto& [path, record] : validatedFileRecords(manifest->files))
        if (!staysInside(path) || record.sizeBytes < 0 || record.path != path) std::abort();
    } catch (const QwenModelStoreError&) {
    }
  }

  try {
    (void)QwenModelSignatureVerifier({}).verify(input, std::nullopt);
    std::abort();  // nothing verifies without a trusted key
  } catch (const QwenModelSignatureError&) {
  }

  if (const auto bytes = strictBase64Decode(input)) {
    const std::size_t fill = input.ends_with("==") ? 2 : input.ends_with("=") ? 1 : 0;
    if (bytes->size() != input.size() / 4 * 3 - fill) std::abort();
  }
  return 0;
}
