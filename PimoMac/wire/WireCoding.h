// The JSON coding of the records the application exchanges with the mail
// core: command parameters it writes, reply data it reads.
//
// A record is a plain struct whose fields are listed once, in key order:
//
//   struct MailAddress {
//     std::optional<std::string> name;
//     std::string email;
//     PIMO_WIRE_FIELDS(MailAddress, optional("name", &Self::name), required("email", &Self::email))
//   };
//
// and gets, from that table alone:
//
//   auto address = wire::decode<MailAddress>(json);    // std::expected<MailAddress, WireError>
//   nlohmann::ordered_json object = wire::encode(*address);  // members in the listed order
//   std::string text = wire::toText(*address);          // the same, compact
//   *address == other                                    // field by field
//
// Field kinds:
//   required(key, &Self::m)        present and not null, of m's JSON form
//   optional(key, &Self::m)        m is std::optional: absent and null read as
//                                  none; none is not written
//   optional(key, &Self::m, other) the same, and when `key` is absent or null
//                                  the member is read under `other` (a second
//                                  spelling a peer writes); written as `key`
//   nullWhenAbsent(key, &Self::m)  optional, but none is written as null (the
//                                  core tells null from a missing member)
//   twoLevel(key, &Self::m)        m is std::optional<Nullable<T>>: absent and
//                                  null read as the outer none; the inner none
//                                  (present, no value) is written as null
// A record without fields derives from FieldlessRecord: it decodes from any
// JSON value, encodes as {}, and any two are equal.
//
// Member types: std::string, bool, std::int64_t, std::vector<T>,
// std::map<std::string, T>, records, JSONValue (PimoMac/wire/CoreEnvelope.h) and
// std::optional of each. Members a record does not list are skipped.
//
// Integers: a JSON integer in the signed 64-bit range, or a number written
// with a fraction or an exponent whose value is whole and in that range (4.0,
// 1e3). 4.5, 9223372036854775808, -9223372036854775809 and "3" fail with
// `type`; nothing is wrapped or clamped.
//
// A failure names its kind and the path to the member that failed
// ("accounts[0].oauth.refreshTokenPresent"), never the value: parameters
// carry passwords. Nothing here logs.
//
// Reading from an rvalue (wire::decode<T>(std::move(json))) moves strings out
// of the parsed value instead of copying them.
//
// wire::readText<T>(text) reads the same value straight from JSON text, in
// one pass and without a parsed value in between: where it gives a value, it
// is the one decode<T>(nlohmann::json::parse(text)) gives. It gives none for
// every failure, and wherever it is not sure to agree with the parsed route
// it leaves the text to it: a number with a fraction or an exponent that
// does not convert exactly, an integer of 19 digits or more, a \u escape of a
// surrogate, a repeated name inside a record, a map or a generic object, a
// byte-order mark, nesting deeper than 128. A caller that gets none reads
// the text the parsed way, which gives the value or the failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/support/JsonTemplates.h"

namespace pimo::wire {

struct JSONValue;  // PimoMac/wire/CoreEnvelope.h

enum class WireErrorKind {
  missing,    // a required member is absent
  null,       // a required member (or a list element, a map value) is null
  type,       // a value of the wrong JSON form
  notObject,  // the top value of a record is not an object
  syntax,     // the text is not JSON (text entry points only)
};

struct WireError {
  WireErrorKind kind = WireErrorKind::type;
  // Keys and list positions from the top value to the failing one; "" for
  // the top value itself.
  std::string path{};
  bool operator==(const WireError&) const = default;
};

// "missing", "null", "type", "notObject", "syntax".
std::string_view kindName(WireErrorKind kind);
// {"kind":"missing","path":"limit"}
nlohmann::ordered_json errorJson(const WireError& error);

// The integer rule above, for one parsed value.
std::optional<std::int64_t> integerFromJson(const nlohmann::json& value);
// The same for a generic value: a number that is whole and in range.
std::optional<std::int64_t> integerFrom(const JSONValue& value);

// The inner level of a member optional at two levels: inside std::optional,
// none is "present without a value" and is written as null. Equality tells
// the three states (absent, null, a value) apart.
//
//   std::optional<Nullable<std::string>> id;  // absent
//   id = Nullable<std::string>{};              // null
//   id = Nullable<std::string>{"m1"};          // "m1"
template <class T>
using Nullable = std::optional<T>;

enum class Presence { required, optional, nullWhenAbsent, twoLevel };

template <Presence P, class R, class M>
struct Field {
  static constexpr Presence presence = P;
  std::string_view key{};
  M R::*member;
  std::string_view alsoReadAs{};  // read when `key` is absent or null; never written
};

template <class R, class M>
constexpr Field<Presence::required, R, M> required(std::string_view key, M R::*member) {
  return {key, member, {}};
}
template <class R, class M>
constexpr Field<Presence::optional, R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member,
                                                                  std::string_view alsoReadAs = {}) {
  return {key, member, alsoReadAs};
}
template <class R, class M>
constexpr Field<Presence::nullWhenAbsent, R, std::optional<M>> nullWhenAbsent(std::string_view key,
                                                                              std::optional<M> R::*member) {
  return {key, member, {}};
}
template <class R, class M>
constexpr Field<Presence::twoLevel, R, std::optional<Nullable<M>>> twoLevel(std::string_view key,
                                                                           std::optional<Nullable<M>> R::*member) {
  return {key, member, {}};
}

// A record's field table: its fields in order, each in a base of its own.
// Not a std::tuple: building one checks every constructor's constraints
// for every record of every header a unit includes, which cost the
// application's units seconds each.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Indices, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  constexpr explicit FieldSlots(F... fields) : FieldSlot<I, F>{fields}... {}
};
template <class... F>
struct FieldList : FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr std::size_t size = sizeof...(F);
  constexpr FieldList(F... fields) : FieldSlots<std::index_sequence_for<F...>, F...>(fields...) {}
};
// The field at index I of a table (fieldAt<I>(table)).
template <std::size_t I, class F>
constexpr const F& fieldAt(const FieldSlot<I, F>& slot) {
  return slot.field;
}

struct FieldlessRecord {
  bool operator==(const FieldlessRecord&) const = default;
};

// Inside a record (in any namespace): its field table and its field-by-field
// equality.
#define PIMO_WIRE_FIELDS(Type, ...)             \
  using Self = Type;                            \
  bool operator==(const Type&) const = default; \
  static constexpr auto wireFields() {          \
    using namespace ::pimo::wire;               \
    return FieldList{__VA_ARGS__};              \
  }

template <class T>
concept Fieldless = std::is_base_of_v<FieldlessRecord, T>;
template <class T>
concept FieldTable = requires { T::wireFields(); };
template <class T>
concept Record = Fieldless<T> || FieldTable<T>;

namespace detail {

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;
template <class T>
inline constexpr bool isMap = false;
template <class T>
inline constexpr bool isMap<std::map<std::string, T>> = true;

// The value of a double that is whole and inside (-2^63, 2^63), or none.
std::optional<std::int64_t> wholeNumber(double number);

// Path building happens only on the way out of a failure.
void prependKey(WireError& error, std::string_view key);
void prependIndex(WireError& error, std::size_t index);
inline bool fail(WireError& error, WireErrorKind kind) {
  error = WireError{kind, {}};
  return false;
}

bool readJSONValue(const nlohmann::json& json, JSONValue& out, WireError& error);
bool readJSONValue(nlohmann::json& json, JSONValue& out, WireError& error);  // moves strings out
void writeJSONValue(const JSONValue& value, nlohmann::ordered_json& out);

// J is nlohmann::json (strings are moved out) or const nlohmann::json.
template <class J, class T>
bool read(J& json, T& out, WireError& error);

// A record's field table, a constant: nothing builds it at run time.
template <class R>
inline constexpr auto fieldTable = R::wireFields();

// The member `key` of an object, or `alsoReadAs` when `key` is absent or null
// and the other is present (readKey: the one found); null when absent.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key, std::string_view alsoReadAs,
                                 std::string_view& readKey);
nlohmann::json* findMember(nlohmann::json& object, std::string_view key, std::string_view alsoReadAs,
                           std::string_view& readKey);
// False, with the failure, when a required member is absent or null.
bool requiredPresent(const nlohmann::json* value, std::string_view key, WireError& error);

// One member of a record, by its member type alone: every record with a
// member of that type and kind shares the routine.
template <Presence P, class J, class M>
bool readMember(J& object, std::string_view key, std::string_view alsoReadAs, M& member, WireError& error) {
  std::string_view readKey = key;
  J* value = findMember(object, key, alsoReadAs, readKey);
  if constexpr (P == Presence::required) {
    if (!requiredPresent(value, key, error)) return false;
    if (read(*value, member, error)) return true;
  } else {
    if (value == nullptr || value->is_null()) {
      member.reset();
      return true;
    }
    if constexpr (P == Presence::twoLevel) {
      if (read(*value, member.emplace().emplace(), error)) return true;
    } else {
      if (read(*value, member.emplace(), error)) return true;
    }
  }
  prependKey(error, readKey);
  return false;
}

template <class J, class R, std::size_t... I, class... F>
bool readFields(J& object, R& out, WireError& error, const FieldSlots<std::index_sequence<I...>, F...>& table) {
  return (readMember<F::presence>(object, fieldAt<I>(table).key, fieldAt<I>(table).alsoReadAs,
                                  out.*fieldAt<I>(table).member, error) &&
          ...);
}

template <class J, class R>
bool readFields(J& object, R& out, WireError& error) {
  if constexpr (Fieldless<R>) {
    return true;
  } else {
    return readFields(object, out, error, fieldTable<R>);
  }
}

template <class J, class T>
bool read(J& json, T& out, WireError& error) {
  constexpr bool move = !std::is_const_v<J>;
  if constexpr (isOptional<T>) {
    if (json.is_null()) {
      out.reset();
      return true;
    }
    return read(json, out.emplace(), error);
  } else if constexpr (std::is_same_v<T, JSONValue>) {
    return readJSONValue(json, out, error);
  } else if constexpr (Fieldless<T>) {
    return true;
  } else {
    if (json.is_null()) return fail(error, WireErrorKind::null);
    if constexpr (std::is_same_v<T, std::string>) {
      auto* text = json.template get_ptr<std::conditional_t<move, std::string*, const std::string*>>();
      if (text == nullptr) return fail(error, WireErrorKind::type);
      if constexpr (move)
        out = std::move(*text);
      else
        out = *text;
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!json.is_boolean()) return fail(error, WireErrorKind::type);
      out = json.template get<bool>();
      return true;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      const auto value = integerFromJson(json);
      if (!value) return fail(error, WireErrorKind::type);
      out = *value;
      return true;
    } else if constexpr (isVector<T>) {
      if (!json.is_array()) return fail(error, WireErrorKind::type);
      out.clear();
      out.resize(json.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (!read(json[i], out[i], error)) {
          prependIndex(error, i);
          return false;
        }
      }
      return true;
    } else if constexpr (isMap<T>) {
      if (!json.is_object()) return fail(error, WireErrorKind::type);
      out.clear();
      for (auto it = json.begin(); it != json.end(); ++it) {
        auto& value = out.try_emplace(out.end(), it.key())->second;
        if (!read(it.value(), value, error)) {
          prependKey(error, it.key());
          return false;
        }
      }
      return true;
    } else if constexpr (FieldTable<T>) {
      if (!json.is_object()) return fail(error, WireErrorKind::type);
      return readFields(json, out, error);
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this member type");
    }
  }
}

template <class T>
void write(const T& value, nlohmann::ordered_json& out);

// A new member, null, at the end of an object (keys are distinct by
// construction: no search).
nlohmann::ordered_json& appendMember(nlohmann::ordered_json& object, std::string_view key);

template <Presence P, class M>
void writeMember(const M& member, std::string_view key, nlohmann::ordered_json& object) {
  if constexpr (P == Presence::required) {
    write(member, appendMember(object, key));
  } else if constexpr (P == Presence::optional) {
    if (member) write(*member, appendMember(object, key));
  } else if constexpr (P == Presence::nullWhenAbsent) {
    auto& slot = appendMember(object, key);
    if (member) write(*member, slot);
  } else {
    if (member) {
      auto& slot = appendMember(object, key);
      if (*member) write(**member, slot);
    }
  }
}

template <class R, std::size_t... I, class... F>
void writeFields(const R& record, nlohmann::ordered_json& out, const FieldSlots<std::index_sequence<I...>, F...>& table) {
  out.get_ptr<nlohmann::ordered_json::object_t*>()->reserve(sizeof...(I));
  (writeMember<F::presence>(record.*fieldAt<I>(table).member, fieldAt<I>(table).key, out),
   ...);
}

template <class T>
void write(const T& value, nlohmann::ordered_json& out) {
  if constexpr (isOptional<T>) {
    if (value)
      write(*value, out);
    else
      out = nullptr;
  } else if constexpr (std::is_same_v<T, JSONValue>) {
    writeJSONValue(value, out);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_same_v<T, std::int64_t>) {
    out = value;
  } else if constexpr (isVector<T>) {
    out = nlohmann::ordered_json::array();
    auto& elements = *out.get_ptr<nlohmann::ordered_json::array_t*>();
    elements.resize(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) write(value[i], elements[i]);
  } else if constexpr (isMap<T>) {
    out = nlohmann::ordered_json::object();
    out.get_ptr<nlohmann::ordered_json::object_t*>()->reserve(value.size());
    for (const auto& [key, member] : value) write(member, appendMember(out, key));
  } else if constexpr (Fieldless<T>) {
    out = nlohmann::ordered_json::object();
  } else if constexpr (FieldTable<T>) {
    out = nlohmann::ordered_json::object();
    writeFields(value, out, fieldTable<T>);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

// ---- reading straight from text (readText) ----

// The bytes of one JSON text, read front to back. Every reading step skips
// the whitespace before it and answers false where the text is not JSON or
// where the step leaves the text to the parsed route (see readText).
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  enum class Next { value, end, fail };
  // '{' or '[' opened (false past the nesting limit). Then firstMember and
  // nextMember give each member's name (valid until the next step; the
  // member's value comes next) until the object ends; firstElement and
  // nextElement likewise say whether an element comes.
  bool open(char bracket);
  Next firstMember(std::string_view& name);
  Next nextMember(std::string_view& name);
  Next firstElement();
  Next nextElement();

  // The next byte after whitespace, or -1 at the end.
  int peek();
  // Takes a null when one comes next.
  bool null();
  bool string(std::string& out);
  bool boolean(bool& out);
  // The integer rule of the record decoder.
  bool integer(std::int64_t& out);
  // Any number, as a generic value holds it.
  bool number(double& out);
  // Any one value, checked and dropped.
  bool skip();
  // Only whitespace is left.
  bool atEnd();

 private:
  void whitespace();
  bool name(std::string_view& out);
  bool stringInto(std::string* out);
  // One number's text: whole (no fraction, no exponent) and short enough to
  // be exact in 64 bits, or a double that converts; false for anything else.
  bool scanNumber(bool& whole, std::int64_t& integer, double& floating);
  Next close(char bracket);

  const char* at_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;  // a name with escapes, unescaped
};

bool readJSONValueText(TextCursor& in, JSONValue& out);

template <class F>
bool readMembersText(TextCursor& in, F&& value) {
  if (!in.open('{')) return false;
  std::string_view name;
  for (auto next = in.firstMember(name);; next = in.nextMember(name)) {
    if (next == TextCursor::Next::end) return true;
    if (next == TextCursor::Next::fail || !value(name)) return false;
  }
}

template <class F>
bool readElementsText(TextCursor& in, F&& element) {
  if (!in.open('[')) return false;
  for (auto next = in.firstElement();; next = in.nextElement()) {
    if (next == TextCursor::Next::end) return true;
    if (next == TextCursor::Next::fail || !element()) return false;
  }
}

template <class T>
bool readValueText(TextCursor& in, T& out);

// A member's value that is not null.
template <Presence P, class M>
bool readPresentText(TextCursor& in, M& member) {
  if constexpr (P == Presence::required)
    return readValueText(in, member);
  else if constexpr (P == Presence::twoLevel)
    return readValueText(in, member.emplace().emplace());
  else
    return readValueText(in, member.emplace());
}

// A member the text does not hold, or holds as null: none for an optional
// one, a failure for a required one.
template <Presence P, class M>
bool absentMemberText(M& member) {
  if constexpr (P == Presence::required) {
    return false;
  } else {
    member.reset();
    return true;
  }
}

// The members of a record as they come. A member is read from its own name
// when that holds a value, else from its second spelling where the text has
// one, as findMember chooses: the second spelling is read as it comes and
// read over by a value of the first.
template <class R, std::size_t... I>
bool readRecordText(TextCursor& in, R& out, std::index_sequence<I...>) {
  constexpr const auto& table = fieldTable<R>;
  constexpr std::size_t count = sizeof...(I);
  std::array<bool, count> seen{};        // the member's own name came
  std::array<bool, count> valued{};      // ... with a value, not null
  std::array<bool, count> otherSeen{};   // its second spelling came
  std::array<bool, count> fromOther{};   // the member holds the second spelling's value
  // Calls field(std::integral_constant<index>) for the member at a run-time index.
  const auto withField = [](std::size_t index, auto&& field) {
    bool ok = false;
    (void)((index == I ? (ok = field(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return ok;
  };
  const bool read = readMembersText(in, [&](std::string_view name) {
    std::size_t which = count;
    (void)((name == fieldAt<I>(table).key ? (which = I, true) : false) || ...);
    if (which != count) {
      // A repeated name: the parsed value keeps the last, left to it.
      if (seen[which]) return false;
      seen[which] = true;
      return withField(which, [&](auto index) {
        constexpr std::size_t F = decltype(index)::value;
        constexpr Presence P = std::remove_cvref_t<decltype(fieldAt<F>(table))>::presence;
        auto& member = out.*fieldAt<F>(table).member;
        if (in.null()) return fromOther[F] || absentMemberText<P>(member);
        valued[F] = true;
        fromOther[F] = false;
        return readPresentText<P>(in, member);
      });
    }
    std::size_t other = count;
    (void)((!fieldAt<I>(table).alsoReadAs.empty() && name == fieldAt<I>(table).alsoReadAs ? (other = I, true)
                                                                                          : false) ||
           ...);
    if (other == count) return in.skip();
    if (otherSeen[other]) return false;
    otherSeen[other] = true;
    if (valued[other]) return in.skip();
    return withField(other, [&](auto index) {
      constexpr std::size_t F = decltype(index)::value;
      constexpr Presence P = std::remove_cvref_t<decltype(fieldAt<F>(table))>::presence;
      auto& member = out.*fieldAt<F>(table).member;
      fromOther[F] = true;
      if (in.null()) return absentMemberText<P>(member);
      return readPresentText<P>(in, member);
    });
  });
  return read &&
         ((seen[I] || fromOther[I] ||
           absentMemberText<std::remove_cvref_t<decltype(fieldAt<I>(table))>::presence>(
               out.*fieldAt<I>(table).member)) &&
          ...);
}

template <class T>
bool readValueText(TextCursor& in, T& out) {
  if constexpr (isOptional<T>) {
    if (in.null()) {
      out.reset();
      return true;
    }
    return readValueText(in, out.emplace());
  } else if constexpr (std::is_same_v<T, JSONValue>) {
    return readJSONValueText(in, out);
  } else if constexpr (Fieldless<T>) {
    return in.skip();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return in.string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return in.boolean(out);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return in.integer(out);
  } else if constexpr (isVector<T>) {
    out.clear();
    return readElementsText(in, [&] { return readValueText(in, out.emplace_back()); });
  } else if constexpr (isMap<T>) {
    out.clear();
    return readMembersText(in, [&](std::string_view name) {
      auto [slot, added] = out.try_emplace(std::string(name));
      return added && readValueText(in, slot->second);
    });
  } else if constexpr (FieldTable<T>) {
    return readRecordText(in, out, std::make_index_sequence<std::remove_cvref_t<decltype(fieldTable<T>)>::size>{});
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

template <class T>
inline constexpr bool isRecordLike = Record<T>;
template <class T>
inline constexpr bool isRecordLike<std::optional<T>> = Record<T>;

template <class J, class T>
std::expected<T, WireError> decodeTop(J& json) {
  T out{};
  WireError error{};
  if constexpr (isOptional<T>) {
    if (json.is_null()) return out;
    auto inner = decodeTop<J, typename T::value_type>(json);
    if (!inner) return std::unexpected(std::move(inner.error()));
    out = std::move(*inner);
    return out;
  } else {
    if constexpr (FieldTable<T> && !Fieldless<T>) {
      if (!json.is_object()) return std::unexpected(WireError{WireErrorKind::notObject, {}});
    }
    if (!read(json, out, error)) return std::unexpected(std::move(error));
    return out;
  }
}

std::string dumpCompact(const nlohmann::ordered_json& json);

}  // namespace detail

// Decodes a record (or a list, a map, a JSONValue, an optional record: an
// optional record reads null as none) from one parsed value.
template <class T>
std::expected<T, WireError> decode(const nlohmann::json& json) {
  return detail::decodeTop<const nlohmann::json, T>(json);
}
template <class T>
std::expected<T, WireError> decode(nlohmann::json&& json) {
  return detail::decodeTop<nlohmann::json, T>(json);
}

// The value of a JSON text read straight into T, or none (see above).
template <class T>
std::optional<T> readText(std::string_view text) {
  detail::TextCursor in(text);
  std::optional<T> out{std::in_place};
  if (!detail::readValueText(in, *out) || !in.atEnd()) return std::nullopt;
  return out;
}

template <class T>
nlohmann::ordered_json encode(const T& value) {
  nlohmann::ordered_json out;
  detail::write(value, out);
  return out;
}

// The encoded value as compact JSON text (UTF-8; invalid bytes in a string
// become U+FFFD).
template <class T>
std::string toText(const T& value) {
  return detail::dumpCompact(encode(value));
}

// A record's coding compiled once, in its family's source file, instead of
// in every unit that sends or reads the record: the family's header
// declares it (PIMO_WIRE_EXTERN(Type);, inside namespace pimo::wire, after
// the record) and its source file compiles it (PIMO_WIRE_INSTANTIATE(Type);).
// Records that hold the record reach it through these.
#define PIMO_WIRE_CODING_OF(prefix, Type)                                                                          \
  prefix template bool detail::read<nlohmann::json, Type>(nlohmann::json&, Type&, WireError&);                     \
  prefix template bool detail::read<const nlohmann::json, Type>(const nlohmann::json&, Type&, WireError&);         \
  prefix template void detail::write<Type>(const Type&, nlohmann::ordered_json&);                                  \
  prefix template std::expected<Type, WireError> detail::decodeTop<nlohmann::json, Type>(nlohmann::json&);         \
  prefix template std::expected<Type, WireError> detail::decodeTop<const nlohmann::json, Type>(const nlohmann::json&); \
  prefix template bool detail::readValueText<Type>(detail::TextCursor&, Type&)
#define PIMO_WIRE_EXTERN(Type) PIMO_WIRE_CODING_OF(extern, Type)
#define PIMO_WIRE_INSTANTIATE(Type) PIMO_WIRE_CODING_OF(, Type)

// The same for a member's coding, by its kind and type (a type without a
// comma): PIMO_WIRE_MEMBER_EXTERN(optional, std::optional<CoreErrorBody>);
#define PIMO_WIRE_MEMBER_CODING_OF(prefix, Kind, Type)                                                              \
  prefix template bool detail::readMember<Presence::Kind, nlohmann::json, Type>(nlohmann::json&, std::string_view, \
                                                                                std::string_view, Type&,            \
                                                                                WireError&);                        \
  prefix template bool detail::readMember<Presence::Kind, const nlohmann::json, Type>(                             \
      const nlohmann::json&, std::string_view, std::string_view, Type&, WireError&);                               \
  prefix template void detail::writeMember<Presence::Kind, Type>(const Type&, std::string_view,                    \
                                                                 nlohmann::ordered_json&);                         \
  prefix template bool detail::readPresentText<Presence::Kind, Type>(detail::TextCursor&, Type&)
#define PIMO_WIRE_MEMBER_EXTERN(Kind, Type) PIMO_WIRE_MEMBER_CODING_OF(extern, Kind, Type)
#define PIMO_WIRE_MEMBER_INSTANTIATE(Kind, Type) PIMO_WIRE_MEMBER_CODING_OF(, Kind, Type)

// The members most records have, compiled once in WireCoding.cpp.
PIMO_WIRE_MEMBER_EXTERN(required, std::string);
PIMO_WIRE_MEMBER_EXTERN(required, bool);
PIMO_WIRE_MEMBER_EXTERN(required, std::int64_t);
PIMO_WIRE_MEMBER_EXTERN(required, std::vector<std::string>);
PIMO_WIRE_MEMBER_EXTERN(optional, std::optional<std::string>);
PIMO_WIRE_MEMBER_EXTERN(optional, std::optional<bool>);
PIMO_WIRE_MEMBER_EXTERN(optional, std::optional<std::int64_t>);
PIMO_WIRE_MEMBER_EXTERN(optional, std::optional<std::vector<std::string>>);
PIMO_WIRE_MEMBER_EXTERN(nullWhenAbsent, std::optional<std::string>);

}  // namespace pimo::wire
