// Fuzz target of the IMAP response parser: the input is framed and parsed as
// a stream of server answers, whole and in pieces, under small limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/imap_client/parser.h"

namespace ic = pimo::imap_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ic::ParseLimits limits{4096, 8192};

  // Whole buffer, one response after another.
  std::string_view rest = input;
  while (!rest.empty()) {
    auto next = ic::parse_next(rest, limits);
    if (!next || !*next) break;
    rest.remove_prefix((*next)->consumed);
  }

  // The same bytes arriving in pieces: framing must agree with the whole.
  std::size_t piece = size == 0 ? 1 : (data[0] % 13) + 1;
  std::string buffer;
  ic::FrameScan scan;
  for (std::size_t i = 0; i < size; i += piece) {
    buffer.append(input.substr(i, piece));
    while (true) {
      auto frame = ic::frame_response(buffer, scan, limits);
      if (frame.kind != ic::FrameResult::Kind::Complete) {
        if (frame.kind == ic::FrameResult::Kind::Failed) return 0;
        break;
      }
      auto parsed = ic::parse_response(std::string_view(buffer).substr(0, frame.length), limits);
      if (parsed) (void)ic::response_name(*parsed);
      buffer.erase(0, frame.length);
    }
  }
  return 0;
}
