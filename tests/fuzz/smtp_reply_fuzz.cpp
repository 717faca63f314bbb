// Fuzz target of the SMTP reply reader and the EHLO keywords: the input is
// read as a stream of replies, whole and in pieces; both readings must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/smtp_protocol.h"

namespace sp = pimo::smtp_protocol;

namespace {

// The replies of `input` read one after another, up to the first that is
// incomplete or malformed.
std::vector<sp::Reply> read_all(std::string_view input) {
  std::vector<sp::Reply> replies;
  while (!input.empty()) {
    auto parsed = sp::parse_reply(input);
    if (!parsed || !*parsed) break;
    if ((*parsed)->consumed == 0 || (*parsed)->consumed > input.size()) std::abort();
    (void)sp::parse_extensions((*parsed)->reply);
    input.remove_prefix((*parsed)->consumed);
    replies.push_back(std::move((*parsed)->reply));
  }
  return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto whole = read_all(input);

  // Bytes arriving in pieces give the same replies as long as the reading
  // succeeds.
  const std::size_t piece = size == 0 ? 1 : (data[0] % 7) + 1;
  std::string buffer;
  std::vector<sp::Reply> pieces;
  for (std::size_t i = 0; i < size; i += piece) {
    buffer.append(input.substr(i, piece));
    while (true) {
      auto parsed = sp::parse_reply(buffer);
      if (!parsed) return 0;
      if (!*parsed) break;
      buffer.erase(0, (*parsed)->consumed);
      pieces.push_back(std::move((*parsed)->reply));
    }
  }
  if (pieces.size() > whole.size()) std::abort();
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (!(pieces[i] == whole[i])) std::abort();
  return 0;
}
