// Fuzz target of the application's reading of what the core sends: every
// record of the wire registry (the replies' data and envelopes, the
// commands' parameters) decoded from any JSON, and an event of the core's
// event stream. The core is trusted, the mail and the servers behind its
// data are not. Any input reads without fault. A record that decodes
// equals itself, encodes to a text that decodes and encodes to the same
// text again, and reads the same straight from the text as through the
// parsed value; an event read straight from its text is the one the parsed
// route gives, and fails where that fails.
// The input's first line names the record (a name no record has picks one
// by its bytes); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/CoreEventText.h"
#include "PimoMac/wire/WireRegistry.h"

namespace {

using namespace pimo::wire;

void checkRecord(const RecordCodec& codec, std::string_view text) {
  if (codec.readsAsParsed(text) == false) std::abort();
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return;
  const auto encoded = codec.reencode(parsed);
  if (!encoded) return;
  const auto same = codec.equal(parsed, parsed);
  if (!same || !*same) std::abort();
  const std::string first = encoded->dump();
  const auto again = codec.reencode(nlohmann::json::parse(first, nullptr, false));
  if (!again || again->dump() != first) std::abort();
}

void checkEvent(std::string_view text) {
  const auto straight = decodeCoreEventText(text);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    if (straight) std::abort();
    return;
  }
  const auto decoded = decode<CoreEvent>(std::move(parsed));
  if (straight.has_value() != decoded.has_value()) std::abort();
  if (straight && !(*straight == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  const std::string_view name = input.substr(0, end);
  const std::string_view text = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  const RecordCodec* codec = recordByName(name);
  if (!codec) {
    const auto records = allRecords();
    std::size_t pick = 0;
    for (const char c : name) pick += static_cast<unsigned char>(c);
    codec = records[pick % records.size()];
  }
  checkRecord(*codec, text);
  checkEvent(text);
  return 0;
}
