// Fuzz target of the JSON reader every file of the local model pack goes
// through (the manifest, the signed envelope, the delivery configuration,
// "config.json"). Any input reads without fault. Where the JSON library reads
// the input as an object, the reader accepts it exactly when no object in it,
// at any depth, repeats a member, as the core's own tokenizer counts the
// members (where it reads the input too); an accepted object is the one the
// library reads, and its text reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "PimoMac/intelligence/QwenModelJson.h"
#include "core/record.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether any object of the value ahead repeats a member; none when the
// tokenizer refuses the text.
std::optional<bool> repeats(pimo::record::Reader& reader) {
  using pimo::record::Kind;
  switch (reader.peek()) {
    case Kind::object: {
      if (!reader.begin_object()) return std::nullopt;
      std::set<std::string> keys;
      bool repeated = false;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!reader.next_key(key, more)) return std::nullopt;
        if (!more) return repeated;
        repeated = !keys.emplace(key).second || repeated;
        const auto inner = repeats(reader);
        if (!inner) return std::nullopt;
        repeated = repeated || *inner;
      }
    }
    case Kind::array: {
      if (!reader.begin_array()) return std::nullopt;
      bool repeated = false;
      for (;;) {
        bool more = false;
        if (!reader.next_element(more)) return std::nullopt;
        if (!more) return repeated;
        const auto inner = repeats(reader);
        if (!inner) return std::nullopt;
        repeated = repeated || *inner;
      }
    }
    default:
      if (!reader.skip_value()) return std::nullopt;
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto object = pimo::ui::qwen_json::parseObject(input);

  const nlohmann::json library = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
  if (library.is_discarded() || !library.is_object()) {
    check(!object);
    return 0;
  }
  pimo::record::Reader reader(input);
  const auto repeated = repeats(reader);
  if (repeated && reader.finish()) check(object.has_value() == !*repeated);
  if (object) {
    check(*object == library);
    const auto again = pimo::ui::qwen_json::parseObject(object->dump());
    check(again && *again == *object);
  }
  return 0;
}
