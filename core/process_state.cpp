/*
 * Keeps the hash seed, the cursor key and the text-recognition callback in function-local statics,
 * so that all callers in the process share one of each. SeededHash draws on the seed, and
 * recognised text passes through lossy_utf8 before it is returned.
 */
#include "core/process_state.h"

#include <cstdlib>
#include <random>

#include <openssl/rand.h>

namespace pimo::process_state {
namespace {

std::uint64_t os_random_u64() {
  std::uint64_t v = 0;
  // RAND_bytes answers 1 only on success; otherwise two 32-bit draws from random_device make up
  // the value.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
    std::random_device rd;
    v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }
  return v;
}

SetOnce<RecognizeFn>& recognizer() {
  // Never deleted, so no destructor runs at exit while another thread may still use the cell.
  static SetOnce<RecognizeFn>* cell = new SetOnce<RecognizeFn>();
  return *cell;
}

}  // namespace

std::uint64_t per_process_seed() {
  static const std::uint64_t seed = os_random_u64();
  return seed;
}

std::size_t SeededHash::operator()(std::string_view text) const noexcept {
  // FNV-1a over the seed and the text, finished with a 64-bit mix.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ per_process_seed();
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

const std::array<std::uint8_t, 32>& body_index_cursor_key() {
  static const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
      // Fills the 32 bytes from four 64-bit draws, low byte first.
      for (std::size_t i = 0; i < k.size(); i += 8) {
        auto v = os_random_u64();
        for (std::size_t j = 0; j < 8; ++j) k[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
      }
    }
    return k;
  }();
  return key;
}

bool register_text_recognition(RecognizeFn fn) {
  if (fn == nullptr) return false;
  return recognizer().set(fn);
}

bool text_recognition_available() { return recognizer().is_set(); }

std::optional<std::string> recognize_document_text(const std::filesystem::path& path) {
  // Copies the pointer out, so the callback runs without the cell's lock and calls may overlap.
  auto fn = recognizer().get();
  if (!fn) return std::nullopt;
  char* text = (*fn)(path.c_str());
  if (text == nullptr) return std::nullopt;
  std::string out = lossy_utf8(text);
  std::free(text);
  return out;
}

std::string lossy_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    // Stray continuation bytes, 0xC0, 0xC1 and anything from 0xF5 up cannot start a sequence; each
    // is replaced singly.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 yields 0, below 0x800. A sequence cut by the
    // end of input leaves k below len.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the broken start; scanning resumes after the
      // bytes that did belong to it.
      out += kReplacement;
      i += std::max<std::size_t>(1, k);
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace pimo::process_state
