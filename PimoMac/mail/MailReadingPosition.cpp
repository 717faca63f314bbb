/*
 * Turns a reading position into JSON and back, and offers both directions as a codec. Encoding
 * cannot fail and gives one form for equal positions; decoding checks member by member and stops
 * at the first problem with its kind and path. The codec builds on these two functions: it
 * normalizes a value by decoding and encoding it, and compares two values by their decoded
 * entries, not their text.
 */
#include "PimoMac/mail/MailReadingPosition.h"

#include <cmath>
#include <cstdint>

namespace pimo::ui {

namespace {

using wire::WireError;
using wire::WireErrorKind;

constexpr char kOffset[] = "offset";
constexpr char kExpanded[] = "expanded";

// The member, or the error of a required member that is absent or null.
const nlohmann::json* requiredMember(const nlohmann::json& object, const char* key, WireError& error) {
  const auto it = object.find(key);
  if (it == object.end()) {
    error = WireError{WireErrorKind::missing, key};
    return nullptr;
  }
  if (it->is_null()) {
    error = WireError{WireErrorKind::null, key};
    return nullptr;
  }
  return &*it;
}

}  // namespace

nlohmann::ordered_json encodeReadingPosition(const MailReadingPositionEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A whole offset that a double holds exactly is written as an integer.
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  const double offset = entry.offset;
  // 120.0 is written as 120 and 120.5 stays 120.5; a negative zero comes out as plain 0. The limit
  // also keeps the cast within the range of the integer type, and the finite test must hold before
  // the cast is made.
  if (std::isfinite(offset) && std::trunc(offset) == offset && std::fabs(offset) <= kExactIntegers)
    out[kOffset] = static_cast<std::int64_t>(offset);
  else
    out[kOffset] = offset;
  nlohmann::ordered_json expanded = nlohmann::ordered_json::object();
  // The map is walked in key order and ordered_json keeps the order of insertion, so equal flags
  // give equal text.
  for (const auto& [key, open] : entry.expanded) expanded[key] = open;
  out[kExpanded] = std::move(expanded);
  return out;
}

// The offset is checked first: if both members are wrong, the error names the offset.
std::expected<MailReadingPositionEntry, WireError> decodeReadingPosition(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(WireError{WireErrorKind::notObject, {}});
  WireError error;
  MailReadingPositionEntry entry;
  const nlohmann::json* offset = requiredMember(json, kOffset, error);
  if (!offset) return std::unexpected(error);
  // Integers pass too, which the encoder needs, since it writes whole offsets that way.
  if (!offset->is_number()) return std::unexpected(WireError{WireErrorKind::type, kOffset});
  entry.offset = offset->get<double>();
  const nlohmann::json* expanded = requiredMember(json, kExpanded, error);
  if (!expanded) return std::unexpected(error);
  if (!expanded->is_object()) return std::unexpected(WireError{WireErrorKind::type, kExpanded});
  for (auto it = expanded->begin(); it != expanded->end(); ++it) {
    // Names the exact flag, so a string stored for "m1" is reported at "expanded.m1".
    const std::string path = std::string(kExpanded) + "." + it.key();
    if (it->is_null()) return std::unexpected(WireError{WireErrorKind::null, path});
    if (!it->is_boolean()) return std::unexpected(WireError{WireErrorKind::type, path});
    entry.expanded[it.key()] = it->get<bool>();
  }
  return entry;
}

const wire::RecordCodec& mailReadingPositionCodec() {
  static constexpr wire::RecordCodec codec{
      "MailReadingSession.Entry",
      [](const nlohmann::json& value) -> std::expected<nlohmann::ordered_json, WireError> {
        // Normalizes by a round trip: {"expanded":{},"offset":120.0,"x":1} comes back as
        // {"offset":120,"expanded":{}}.
        auto decoded = decodeReadingPosition(value);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return encodeReadingPosition(*decoded);
      },
      [](const nlohmann::json& first, const nlohmann::json& second) -> std::expected<bool, WireError> {
        // Compares decoded values, so 120 and 120.0 are equal and unknown members do not count. If
        // both sides are broken, the first one's error is returned.
        auto a = decodeReadingPosition(first);
        if (!a) return std::unexpected(std::move(a.error()));
        auto b = decodeReadingPosition(second);
        if (!b) return std::unexpected(std::move(b.error()));
        return *a == *b;
      },
      // The saved entry has no text reader of its own: its text takes the
      // parsed route.
      [](std::string_view) -> std::optional<bool> { return std::nullopt; }};
  return codec;
}

}  // namespace pimo::ui
