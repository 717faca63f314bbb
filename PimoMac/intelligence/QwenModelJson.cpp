/*
 * Parses JSON text more strictly than the library does by default and reads required members from
 * the result. Text goes through parseObject() first, and requiredText() and requiredInteger() then
 * pick members from the object it returns. Failures come back as messages in std::expected.
 */
#include "PimoMac/intelligence/QwenModelJson.h"

#include <limits>
#include <set>
#include <vector>

namespace pimo::ui::qwen_json {

namespace {

std::string quotedKey(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

std::expected<nlohmann::json, std::string> parseObject(std::string_view text) {
  // The parsed value would keep the last of a repeated member: the keys of
  // every object open at the moment are watched, and a repeat refuses the
  // text, as a syntax error does.
  struct RepeatedMember {};
  // One set of keys for each nested object, innermost last. Thus {"a":1,"b":{"a":2}} passes, as
  // the two "a" are in different sets, while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open;
  auto watch = [&open](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open.emplace_back();
    } else if (event == Event::object_end) {
      open.pop_back();
    } else if (event == Event::key && !open.back().insert(parsed.get_ref<const std::string&>()).second) {
      throw RepeatedMember{};
    }
    return true;
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::exception&) {  // a syntax error, or a number out of range
    return std::unexpected(std::string("the data is not valid JSON"));
  } catch (const RepeatedMember&) {
    return std::unexpected(std::string("the data is not valid JSON"));
  }
  // An array or a bare number is valid JSON too, but has no members to read.
  if (!document.is_object()) return std::unexpected(std::string("the data is not a JSON object"));
  return document;
}

std::expected<std::string, std::string> requiredText(const nlohmann::json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::unexpected("the key " + quotedKey(key) + " is missing");
  if (!member->is_string()) return std::unexpected("the value of " + quotedKey(key) + " is not a string");
  return member->get<std::string>();
}

std::expected<std::int64_t, std::string> requiredInteger(const nlohmann::json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::unexpected("the key " + quotedKey(key) + " is missing");
  // The library stores non-negative integers as unsigned, and is_number_integer() is true for them
  // as well, so this test must come first. 9223372036854775808 is refused here instead of turning
  // negative; -5 takes the branch below, and 3.0 is no integer at all.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected("the value of " + quotedKey(key) + " is out of range");
    return std::int64_t(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::unexpected("the value of " + quotedKey(key) + " is not an integer");
}

}  // namespace pimo::ui::qwen_json
