// Fuzz target of the application's straight reading of records from JSON
// text (wire::readText, libFuzzer). Built only by tools/fuzz.sh (clang,
// -DPIMO_FUZZ=ON); not part of the normal test run.
//
// Every input is read as a few records that hold every member kind but the
// generic value (tests/app/wire/wire_text_records.h), straight and through nlohmann's parse and the record
// decoder. The straight reading must never crash or leak, and whatever it
// gives must be what the parsed route gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireCoding.h"
#include "tests/app/wire/wire_text_records.h"

namespace {

using namespace pimo::wire;

using Sample = pimo::test::wiretext::Sample<std::map<std::string, std::int64_t>>;
using pimo::test::wiretext::Anything;
using pimo::test::wiretext::Part;

// A reply's envelope, with the sample as its data.
struct Envelope {
  bool ok = false;
  std::optional<Sample> data;
  std::optional<std::map<std::string, std::string>> error;
  PIMO_WIRE_FIELDS(Envelope, required("ok", &Self::ok), optional("data", &Self::data), optional("error", &Self::error))
};

template <class T>
void readsAsParsed(std::string_view text) {
  const auto straight = readText<T>(text);
  if (!straight) return;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  const auto decoded = decode<T>(std::move(parsed));
  if (!decoded || !(*decoded == *straight)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readsAsParsed<Envelope>(text);
  readsAsParsed<Sample>(text);
  readsAsParsed<std::vector<Part>>(text);
  readsAsParsed<std::map<std::string, std::optional<std::int64_t>>>(text);
  readsAsParsed<std::optional<Anything>>(text);
  return 0;
}
