// Fuzz target of the Gmail data scanner (libFuzzer). Built only by
// tools/fuzz.sh (clang, -DPIMO_FUZZ=ON); not part of the normal test run.
//
// The first input byte picks where the rest is split into two slices. The
// scanner must never crash, never give more than three bytes for four
// characters fed, and must reach the same verdict, and for an accepted
// answer the same bytes, whether an answer that names only one of the keys
// comes whole or split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/mail/gmail_data_stream.h"

namespace {

using pimo::mail::gmail_data_stream::GmailBase64urlJsonDecoder;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  bool failed = false;
  bool complete = false;
  std::string bytes;
  bool operator==(const Outcome&) const = default;
};

Outcome scan(std::string_view first, std::string_view second) {
  GmailBase64urlJsonDecoder decoder;
  Outcome out;
  std::size_t fed = 0;
  for (std::string_view slice : {first, second}) {
    if (slice.empty()) continue;
    auto decoded = decoder.feed(slice);
    if (!decoded) {
      out.failed = true;
      return out;
    }
    fed += slice.size();
    out.bytes += *decoded;
    check(out.bytes.size() <= fed / 4 * 3 + 2);
  }
  out.complete = decoder.complete();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = static_cast<std::size_t>(data[0]) % (input.size() + 1);
  const Outcome whole = scan(input, {});
  const Outcome split = scan(input.substr(0, cut), input.substr(cut));
  // With both keys the one that completes first in a split answer may be
  // "raw"; whole, "data" wins.
  const bool both_keys = input.find("\"data\"") != std::string_view::npos &&
                         input.find("\"raw\"") != std::string_view::npos;
  // A refused answer may have given bytes before the fault, as many as its
  // slicing let through; only the verdict must agree then.
  if (!both_keys) {
    check(whole.failed == split.failed);
    if (!whole.failed) check(whole == split);
  }
  return 0;
}
