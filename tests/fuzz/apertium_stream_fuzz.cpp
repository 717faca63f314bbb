// Fuzz target of apertium's stream form: any reply reads without fault and
// never grows; a framed piece holds one NUL, at its end; and a framed piece
// read back as a reply is the piece without its NULs, so no mail text can
// turn into the stream's syntax.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "PimoMac/intelligence/ApertiumStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (pimo::ui::apertiumReplyText(input).size() > input.size()) std::abort();

  const std::string framed = pimo::ui::apertiumFramedPiece(input);
  if (framed.empty() || framed.back() != '\0' || std::count(framed.begin(), framed.end(), '\0') != 1) std::abort();
  std::string withoutNul(input);
  std::erase(withoutNul, '\0');
  if (pimo::ui::apertiumReplyText(std::string_view(framed).substr(0, framed.size() - 1)) != withoutNul) std::abort();
  return 0;
}
