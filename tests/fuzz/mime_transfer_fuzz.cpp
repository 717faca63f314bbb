// Fuzz target of the transfer-encoding decoder: the first byte picks the
// encoding and the chunk size, the rest is the encoded part. Fed whole or in
// chunks, the decoder must give the same bytes or the same refusal, and
// base64 never grows its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/mime_transfer.h"

namespace mt = pimo::mime_transfer;

namespace {

struct Outcome {
  std::string bytes;
  std::optional<std::string> error;
};

Outcome decode(std::string_view encoding, std::string_view input, std::size_t step) {
  mt::MimeTransferDecoder decoder(encoding);
  Outcome out;
  const mt::ByteWriter writer = [&out](std::string_view bytes) -> std::expected<void, std::string> {
    out.bytes.append(bytes);
    return {};
  };
  for (std::size_t i = 0; i < input.size(); i += step) {
    if (auto r = decoder.write_chunk(input.substr(i, step), writer); !r) {
      if (r.error().kind != mt::DecodeFailureKind::Malformed) std::abort();
      out.error = r.error().message;
      return out;
    }
  }
  if (auto r = decoder.finish(writer); !r) out.error = r.error().message;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kEncodings[] = {"base64", "quoted-printable", "7bit", " X-Base64 "};
  const std::string_view encoding = kEncodings[data[0] % 4];
  const std::size_t step = (data[0] >> 2) % 13 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome whole = decode(encoding, input, input.size() + 1);
  const Outcome pieces = decode(encoding, input, step);
  if (whole.error != pieces.error) std::abort();
  if (!whole.error && whole.bytes != pieces.bytes) std::abort();
  if (!whole.error && (data[0] % 4 == 0 || data[0] % 4 == 3) && whole.bytes.size() > input.size() / 4 * 3 + 2) std::abort();
  if (!whole.error && data[0] % 4 == 1 && whole.bytes.size() > input.size()) std::abort();
  return 0;
}
