// What the mail core sends the application, as values: a generic JSON value,
// an event of the core's event stream, the error body of a failed command,
// the reply envelope of every command, and the error a command call ends
// with.
//
//   auto event = wire::decode<CoreEvent>(nlohmann::json::parse(text));
//   if (auto* id = std::get_if<std::string>(&event->payload["accountId"].value)) ...
//   auto count = wire::integerFrom(event->payload["count"]);   // whole and in range, or none
//
//   auto reply = wire::decode<CoreResponseEnvelope<ListThreadsResponse>>(std::move(parsed));
//   // a "data" that is not a ListThreadsResponse fails the whole envelope
//
// Every type here is a value: copies share nothing.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// One JSON value of any kind. Every JSON number is held as a double (an
// integer past 2^53 loses precision; integerFrom() reads one back). Equality
// is structural with IEEE numbers: 1 is not true, NaN is not NaN, 0 is -0.
// No hash and no ordering. Readers look into `value` with std::get_if. What
// no JSON text holds (nlohmann's binary and discarded values) is an
// unsupported JSON value: a `type` failure.
struct JSONValue {
  using Object = std::map<std::string, JSONValue>;
  using Array = std::vector<JSONValue>;
  struct Null {
    bool operator==(const Null&) const = default;
  };

  // The alternatives in the order string, number, bool, object, array, null.
  std::variant<std::string, double, bool, Object, Array, Null> value{Null{}};

  // Written out: clang takes a defaulted one for unusable while the class
  // is still being read (its member's initializer names the nested Null),
  // and then no std::optional<JSONValue> can be made in place.
  JSONValue() {}
  JSONValue(std::nullptr_t) {}
  JSONValue(std::string text) : value(std::move(text)) {}
  JSONValue(const char* text) : value(std::string(text)) {}
  JSONValue(bool flag) : value(flag) {}
  JSONValue(double number) : value(number) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  JSONValue(I number) : value(static_cast<double>(number)) {}
  JSONValue(Object members) : value(std::move(members)) {}
  JSONValue(Array elements) : value(std::move(elements)) {}

  bool operator==(const JSONValue& other) const { return value == other.value; }
};

// One event of the core: "event", "payload" (always an object), "meta".
struct CoreEvent {
  struct Metadata {
    std::int64_t serverTs = 0;  // epoch milliseconds
    PIMO_WIRE_FIELDS(Metadata, required("serverTs", &Self::serverTs))
  };

  std::string event{};
  std::map<std::string, JSONValue> payload{};
  Metadata meta{};
  PIMO_WIRE_FIELDS(CoreEvent, required("event", &Self::event), required("payload", &Self::payload),
                   required("meta", &Self::meta))
};

// The failure a reply reports. Only domainCode is required; an absent
// retryable is not false.
struct CoreErrorBody {
  std::string domainCode{};
  std::optional<std::string> providerCode{};
  std::optional<std::int64_t> httpOrProtoCode{};
  std::optional<bool> retryable{};
  std::optional<std::string> displayKey{};
  std::optional<std::string> debugMessage{};
  PIMO_WIRE_FIELDS(CoreErrorBody, required("domainCode", &Self::domainCode),
                   optional("providerCode", &Self::providerCode),
                   optional("httpOrProtoCode", &Self::httpOrProtoCode), optional("retryable", &Self::retryable),
                   optional("displayKey", &Self::displayKey), optional("debugMessage", &Self::debugMessage))
};

// The reply of one command. Decodes "ok", then "data" as T, then "error": a
// present "data" that is not a T fails the whole envelope, whatever "ok"
// says. Which combinations make a result is the command client's matter.
template <class T>
struct CoreResponseEnvelope {
  bool ok = false;
  std::optional<T> data{};
  std::optional<CoreErrorBody> error{};
  PIMO_WIRE_FIELDS(CoreResponseEnvelope, required("ok", &Self::ok), optional("data", &Self::data),
                   optional("error", &Self::error))
};

// The error a command call ends with.
class CoreAPIError {
 public:
  // The reply could not be decoded as an envelope; the whole reply text.
  struct InvalidResponse {
    std::string text;
    bool operator==(const InvalidResponse&) const = default;
  };
  // The core reported a failure ("ok" false).
  struct CoreError {
    CoreErrorBody body;
    bool operator==(const CoreError&) const = default;
  };
  // "ok" true without data.
  struct MissingResponseData {
    bool operator==(const MissingResponseData&) const = default;
  };

  static CoreAPIError invalidResponse(std::string text) { return CoreAPIError(InvalidResponse{std::move(text)}); }
  static CoreAPIError coreError(CoreErrorBody body) { return CoreAPIError(CoreError{std::move(body)}); }
  static CoreAPIError missingResponseData() { return CoreAPIError(MissingResponseData{}); }

  const std::variant<InvalidResponse, CoreError, MissingResponseData>& alternative() const { return alternative_; }

  // What a view shows a person: a localised sentence for the error's kind
  // (coreError: its domain code's; the other two: that the program
  // misunderstood itself), never a code or the core's own words.
  QString description() const;
  // What the log and a "Details" disclosure show: for invalidResponse the
  // English sentence and the first 200 characters (as a person sees them) of
  // the reply; for coreError "[DOMAIN_CODE] " and the first present of
  // debugMessage, displayKey and "Unknown core error"; for
  // missingResponseData an English sentence. Not localised.
  QString diagnostic() const;

  bool operator==(const CoreAPIError&) const = default;

 private:
  explicit CoreAPIError(std::variant<InvalidResponse, CoreError, MissingResponseData> alternative)
      : alternative_(std::move(alternative)) {}
  std::variant<InvalidResponse, CoreError, MissingResponseData> alternative_;
};

// Their coding is compiled once, in CoreEnvelope.cpp.
PIMO_WIRE_EXTERN(CoreEvent::Metadata);
PIMO_WIRE_EXTERN(CoreEvent);
PIMO_WIRE_EXTERN(CoreErrorBody);
// Every reply's envelope reads and writes its error member through this.
PIMO_WIRE_MEMBER_EXTERN(optional, std::optional<CoreErrorBody>);

}  // namespace pimo::wire
