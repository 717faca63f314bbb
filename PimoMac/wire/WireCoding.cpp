#include "PimoMac/wire/WireCoding.h"

#include <cmath>
#include <limits>
#include <utility>

namespace pimo::wire {

std::string_view kindName(WireErrorKind kind) {
  switch (kind) {
    case WireErrorKind::missing:
      return "missing";
    case WireErrorKind::null:
      return "null";
    case WireErrorKind::type:
      return "type";
    case WireErrorKind::notObject:
      return "notObject";
    case WireErrorKind::syntax:
      return "syntax";
  }
  return "type";
}

nlohmann::ordered_json errorJson(const WireError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = kindName(error.kind);
  out["path"] = error.path;
  return out;
}

std::optional<std::int64_t> integerFromJson(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto unsignedValue = value.get<std::uint64_t>();
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(unsignedValue);
    }
    case json::value_t::number_float: {
      // nlohmann keeps 4.0, 1e3 and integers past the 64-bit range as
      // doubles; only a whole value inside [-2^63, 2^63) is an integer.
      return detail::wholeNumber(value.get<double>());
    }
    default:
      return std::nullopt;
  }
}

namespace detail {

std::optional<std::int64_t> wholeNumber(double number) {
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // Strictly inside (-2^63, 2^63): every negative integer past the range
  // parses to a double, and those near it round to -2^63 itself. -2^63 as
  // an integer literal is an integer, not a double, and stays readable.
  if (number <= -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

void prependKey(WireError& error, std::string_view key) {
  if (error.path.empty() || error.path.front() == '[')
    error.path.insert(0, key);
  else
    error.path.insert(0, std::string(key) + ".");
}

void prependIndex(WireError& error, std::size_t index) {
  const std::string position = "[" + std::to_string(index) + "]";
  if (error.path.empty() || error.path.front() == '[')
    error.path.insert(0, position);
  else
    error.path.insert(0, position + ".");
}

const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key, std::string_view alsoReadAs,
                                 std::string_view& readKey) {
  auto it = object.find(key);
  if ((it == object.end() || it->is_null()) && !alsoReadAs.empty()) {
    if (const auto other = object.find(alsoReadAs); other != object.end()) {
      readKey = alsoReadAs;
      return &*other;
    }
  }
  return it == object.end() ? nullptr : &*it;
}

nlohmann::json* findMember(nlohmann::json& object, std::string_view key, std::string_view alsoReadAs,
                           std::string_view& readKey) {
  return const_cast<nlohmann::json*>(findMember(std::as_const(object), key, alsoReadAs, readKey));
}

bool requiredPresent(const nlohmann::json* value, std::string_view key, WireError& error) {
  if (value == nullptr) {
    error = WireError{WireErrorKind::missing, std::string(key)};
    return false;
  }
  if (value->is_null()) {
    error = WireError{WireErrorKind::null, std::string(key)};
    return false;
  }
  return true;
}

nlohmann::ordered_json& appendMember(nlohmann::ordered_json& object, std::string_view key) {
  auto& members = *object.get_ptr<nlohmann::ordered_json::object_t*>();
  members.emplace_back(std::string(key), nullptr);
  return members.back().second;
}

std::string dumpCompact(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace detail

PIMO_WIRE_MEMBER_INSTANTIATE(required, std::string);
PIMO_WIRE_MEMBER_INSTANTIATE(required, bool);
PIMO_WIRE_MEMBER_INSTANTIATE(required, std::int64_t);
PIMO_WIRE_MEMBER_INSTANTIATE(required, std::vector<std::string>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<std::string>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<bool>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<std::int64_t>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<std::vector<std::string>>);
PIMO_WIRE_MEMBER_INSTANTIATE(nullWhenAbsent, std::optional<std::string>);

}  // namespace pimo::wire
