// Fuzz target of the application's decoding of the core's replies and
// events (wire::decode, wire::readText): the core is trusted, what it
// relays from servers and mail is not. Any input, parsed as JSON, decodes
// as a command's reply envelope (a thread list, a thread's detail) and as
// an event without fault; a decoded value encodes and decodes back to
// itself; and where the straight reading of the text gives a value, it is
// the one the parsed route gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/MailRecords.h"
#include "PimoMac/wire/WireCoding.h"

namespace {

using namespace pimo::wire;

template <class T>
void check(std::string_view text, const nlohmann::json& parsed) {
  const auto decoded = decode<T>(parsed);
  nlohmann::json copy = parsed;
  if (decode<T>(std::move(copy)) != decoded) std::abort();
  if (decoded) {
    const auto again = decode<T>(nlohmann::json::parse(encode(*decoded).dump()));
    if (!again || *again != *decoded) std::abort();
  }
  if (const auto straight = readText<T>(text)) {
    if (!decoded || *straight != *decoded) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    if (readText<CoreEvent>(text)) std::abort();
    return 0;
  }
  check<CoreResponseEnvelope<ListThreadsResponse>>(text, parsed);
  check<CoreResponseEnvelope<MailThreadDetail>>(text, parsed);
  check<CoreEvent>(text, parsed);
  return 0;
}
