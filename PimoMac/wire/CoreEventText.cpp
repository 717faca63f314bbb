#include "PimoMac/wire/CoreEventText.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace pimo::wire {

namespace {

using nlohmann::json;

// The parser's events: the top-level "payload" object into a JSONValue,
// everything else into a parsed value (with {} where that payload was).
class EventReader {
 public:
  bool null() { return value(nullptr); }
  bool boolean(bool flag) { return value(flag); }
  bool number_integer(json::number_integer_t number) { return value(number); }
  bool number_unsigned(json::number_unsigned_t number) { return value(number); }
  bool number_float(json::number_float_t number, const json::string_t&) { return value(number); }
  bool string(json::string_t& text) { return value(std::move(text)); }
  bool binary(json::binary_t&) { return false; }  // no JSON text holds one

  bool start_object(std::size_t) {
    if (!payload_.empty()) return open(JSONValue(JSONValue::Object{}));
    if (dom_.size() == 1 && dom_.back()->is_object() && topKey_ == "payload") {
      // The payload is read into its own value; the envelope keeps {}.
      place(json::object());
      payloadValue_ = JSONValue(JSONValue::Object{});
      payload_.push_back(&payloadValue_);
      diverted_ = true;
      return true;
    }
    json* made = place(json::object());
    dom_.push_back(made);
    return true;
  }
  bool key(json::string_t& name) {
    if (!payload_.empty()) {
      key_ = std::move(name);
      return true;
    }
    if (dom_.size() == 1) topKey_ = name;
    element_ = &(*dom_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!payload_.empty()) return open(JSONValue(JSONValue::Array{}));
    json* made = place(json::array());
    dom_.push_back(made);
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json root;
  JSONValue payloadValue_;
  bool diverted_ = false;  // the envelope's last "payload" was an object

 private:
  template <class V>
  bool value(V&& v) {
    if (!payload_.empty()) {
      add(JSONValue(std::forward<V>(v)));
      return true;
    }
    place(json(std::forward<V>(v)));
    return true;
  }
  // A value of the envelope where the parser stands; its address.
  json* place(json v) {
    if (dom_.empty()) {
      root = std::move(v);
      return &root;
    }
    if (dom_.back()->is_array()) {
      dom_.back()->push_back(std::move(v));
      return &dom_.back()->back();
    }
    if (dom_.size() == 1 && topKey_ == "payload") diverted_ = false;
    *element_ = std::move(v);
    return element_;
  }
  // A value inside the payload; its address.
  JSONValue* add(JSONValue v) {
    JSONValue& parent = *payload_.back();
    if (auto* array = std::get_if<JSONValue::Array>(&parent.value)) {
      array->push_back(std::move(v));
      return &array->back();
    }
    auto& members = std::get<JSONValue::Object>(parent.value);
    // A repeated name keeps its last value, as the parsed value would.
    return &members.insert_or_assign(std::move(key_), std::move(v)).first->second;
  }
  bool open(JSONValue container) {
    payload_.push_back(add(std::move(container)));
    return true;
  }
  bool close() {
    if (!payload_.empty()) {
      payload_.pop_back();
      return true;
    }
    dom_.pop_back();
    return true;
  }

  std::vector<json*> dom_;
  json* element_ = nullptr;
  std::string topKey_;
  std::vector<JSONValue*> payload_;
  std::string key_;
};

}  // namespace

std::optional<CoreEvent> decodeCoreEventText(std::string_view text) {
  EventReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  auto event = decode<CoreEvent>(std::move(reader.root));
  if (!event) return std::nullopt;
  if (reader.diverted_) event->payload = std::move(std::get<JSONValue::Object>(reader.payloadValue_.value));
  return std::move(*event);
}

}  // namespace pimo::wire
