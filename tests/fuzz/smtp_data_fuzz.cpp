// Fuzz target of the two readers of the SMTP submission: the dot-stuffing of
// message data and the SIZE line of an EHLO reply. Stuffing in pieces cut
// anywhere must equal stuffing whole, undoing it must give the input back,
// and no line of the result may be a lone "." (the data terminator).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/smtp_client.h"
#include "core/smtp_protocol.h"

namespace sp = pimo::smtp_protocol;
namespace sc = pimo::smtp_client;

namespace {

// Removes the dot that stuffing put before a line's first ".".
std::string unstuff(std::string_view data) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (line_start && data[i] == '.') {
      if (i + 1 >= data.size() || data[i + 1] != '.') std::abort();  // a lone leading dot survived
      ++i;
    }
    out.push_back(data[i]);
    line_start = data[i] == '\n' && i > 0 && data[i - 1] == '\r';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string whole;
  sp::DotStuffer once;
  once.encode(input, whole);

  const std::size_t piece = size == 0 ? 1 : (data[0] % 13) + 1;
  std::string pieces;
  sp::DotStuffer stuffer;
  for (std::size_t i = 0; i < size; i += piece) stuffer.encode(input.substr(i, piece), pieces);
  if (pieces != whole) std::abort();
  if (unstuff(whole) != input) std::abort();
  if (whole.find("\r\n.\r\n") != std::string::npos || whole.starts_with(".\r\n")) std::abort();

  // The same bytes as the lines of an EHLO reply.
  sp::Reply reply{250, {}};
  std::size_t pos = 0;
  while (pos <= size && reply.lines.size() < 64) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = size;
    reply.lines.emplace_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  const auto advertised = sc::read_size_advertisement(reply);
  if (advertised.kind == sc::SizeAdvertisement::Kind::Limit && advertised.limit == 0) std::abort();
  if (advertised.kind != sc::SizeAdvertisement::Kind::Limit && advertised.limit != 0) std::abort();
  return 0;
}
