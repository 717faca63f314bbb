#include "PimoMac/wire/CoreEventText.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

namespace {

using nlohmann::json;

// The parser's events straight into the event: "event" a text, "payload"
// an object read into its JSONValue, "meta" an object whose "serverTs" is
// an integer (by the integer rule of the record decoder); any other name is
// skipped with its value. A repeated name counts by its last value, as in
// a parsed value.
class EventReader {
 public:
  bool null() { return scalar(JSONValue(nullptr), std::nullopt); }
  bool boolean(bool flag) { return scalar(JSONValue(flag), std::nullopt); }
  bool number_integer(json::number_integer_t number) { return scalar(JSONValue(number), number); }
  bool number_unsigned(json::number_unsigned_t number) {
    std::optional<std::int64_t> whole;
    if (number <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      whole = static_cast<std::int64_t>(number);
    return scalar(JSONValue(number), whole);
  }
  bool number_float(json::number_float_t number, const json::string_t&) {
    return scalar(JSONValue(number), detail::wholeNumber(number));
  }
  bool string(json::string_t& text) {
    if (depth_ == 1 && field_ == Field::event) {
      event.event = std::move(text);
      eventOk_ = true;
      return true;
    }
    return scalar(JSONValue(std::move(text)), std::nullopt);
  }
  bool binary(json::binary_t&) { return false; }  // no JSON text holds one

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    if (depth_ == 1) {
      field_ = name == "event" ? Field::event : name == "payload" ? Field::payload : name == "meta" ? Field::meta
                                                                                                  : Field::other;
    } else if (!payload_.empty()) {
      key_ = std::move(name);
    } else if (depth_ == 2 && field_ == Field::meta) {
      timeKey_ = name == "serverTs";
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool complete() const { return rootIsObject_ && eventOk_ && payloadOk_ && metaOk_; }
  void takePayload() { event.payload = std::move(std::get<JSONValue::Object>(payloadValue_.value)); }

  CoreEvent event;

 private:
  enum class Field { other, event, payload, meta };

  // A value that is no container, where the parser stands.
  bool scalar(JSONValue&& value, std::optional<std::int64_t> whole) {
    if (!payload_.empty()) {
      add(std::move(value));
    } else if (depth_ == 1) {
      fieldIsWrong();
    } else if (depth_ == 2 && field_ == Field::meta && timeKey_) {
      timeOk_ = whole.has_value();
      if (whole) event.meta.serverTs = *whole;
    }
    return true;
  }
  void fieldIsWrong() {
    if (field_ == Field::event) eventOk_ = false;
    if (field_ == Field::payload) payloadOk_ = false;
    if (field_ == Field::meta) metaOk_ = false;
  }
  bool open(bool object) {
    if (depth_ == 0) {
      rootIsObject_ = object;
    } else if (!payload_.empty()) {
      payload_.push_back(add(object ? JSONValue(JSONValue::Object{}) : JSONValue(JSONValue::Array{})));
    } else if (depth_ == 1) {
      if (object && field_ == Field::payload) {
        payloadValue_ = JSONValue(JSONValue::Object{});
        payload_.push_back(&payloadValue_);
        payloadOk_ = true;
      } else if (object && field_ == Field::meta) {
        timeOk_ = false;
        timeKey_ = false;
      } else {
        fieldIsWrong();
      }
    } else if (depth_ == 2 && field_ == Field::meta && timeKey_) {
      timeOk_ = false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (!payload_.empty()) {
      payload_.pop_back();
    } else if (depth_ == 1 && field_ == Field::meta) {
      metaOk_ = timeOk_;
    }
    return true;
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

  std::size_t depth_ = 0;  // containers open
  bool rootIsObject_ = false;
  Field field_ = Field::other;  // of the envelope's name last read
  bool eventOk_ = false;
  bool payloadOk_ = false;
  bool metaOk_ = false;
  bool timeKey_ = false;  // inside "meta": the name last read is "serverTs"
  bool timeOk_ = false;   // the "meta" being read has an integer "serverTs"
  JSONValue payloadValue_;
  std::vector<JSONValue*> payload_;  // open containers of the payload
  std::string key_;
};

}  // namespace

std::optional<CoreEvent> decodeCoreEventText(std::string_view text) {
  EventReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader) || !reader.complete()) return std::nullopt;
  reader.takePayload();
  return std::move(reader.event);
}

}  // namespace pimo::wire
