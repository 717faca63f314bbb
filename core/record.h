// JSON records: one reader and one writer for every record the core reads or
// writes (command parameters and results, stored files, provider payloads).
//
// The reader is a pull tokenizer of our own working in one pass over the input;
// records are read straight from their declared field lists, with fixed error
// texts ("missing field `x` at line 1 column 2"). Generic JSON values are
// nlohmann::json (objects sorted by key, written in byte order).
//
// Declaring a record (header beside the module it serves):
//
//   struct Position {
//     std::int64_t internal_ts = 0;
//     std::string account_id;
//     std::optional<std::string> note;
//     std::vector<std::string> tags;
//     bool pinned = false;
//   };
//   const record::Schema<Position>& record_schema(record::Tag<Position>);
//
// and in the .cpp (the function is found by argument-dependent lookup, so it
// must live in the record's own namespace):
//
//   const record::Schema<Position>& record_schema(record::Tag<Position>) {
//     // Never destroyed: a worker may still read it while the process exits.
//     static const auto& schema = *new record::Schema<Position>{
//         "Position",                          // name used in error texts
//         {record::required("internalTs", &Position::internal_ts),
//          record::required("accountId", &Position::account_id),
//          record::optional("note", &Position::note),      // absent/null -> nullopt,
//                                                           // written as null
//          record::optional("note2", &Position::note, record::omit_when_absent),
//          record::defaulted("tags", &Position::tags),      // absent -> {}
//          record::defaulted("pinned", &Position::pinned, true)},  // absent -> true
//         record::strict};                     // unknown keys fail; default: skipped
//     return schema;
//   }
//
// Every record is also accepted in array form: [field values in field order];
// trailing defaulted fields may be left off.
//
// Enumerations are closed word lists, declared the same way:
//
//   enum class Source { local, gmail };
//   const record::Enumeration<Source>& record_enum(record::Tag<Source>);
//   ... static const auto& e = *new record::Enumeration<Source>{"Source",
//                                                  {{Source::local, "local"}, {Source::gmail, "gmail"}}};
//
// Field kinds: std::string, bool, std::uint8_t/16/32/64, std::int64_t (and the
// other fixed-width integers), std::vector<X>, std::optional<X>,
// std::map<std::string, X> (a JSON object; a repeated key replaces the earlier
// value), nlohmann::json (any value), declared records and enumerations.
//
// Reading and writing:
//
//   record::Result<Position> p = record::read<Position>(text);   // whole input
//   if (!p) log(p.error().message());   // "... at line L column C"
//   record::read<std::map<std::string, Position>>(text);        // a map of records
//   record::read_optional<Position>("null");                    // -> nullopt
//   record::from_value<Position>(json_value);                   // no position in texts
//   std::string out = record::to_text(*p);                      // compact, field order
//   record::write(out, *p, record::Style::indented);            // append, 2 spaces
//   nlohmann::json v = record::to_value(*p);                    // keys in byte order
//
// A record with rules the field list cannot say gets a codec of its own:
// specialise record::Codec<T> with `static bool read(Reader&, T&)` and
// `static void write(Writer&, const T&)` and drive the Reader's pull interface
// (peek, begin_object/next_key, begin_array/next_element, skip_value, fail...).
// Every Reader operation returns false once it has failed; the first error is
// kept and no later call changes it.
#pragma once

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pimo::record {

// ---------------------------------------------------------------------------
// Errors

struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  bool operator==(const Position&) const = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, std::optional<Position> position = std::nullopt)
      : text_(std::move(text)), position_(position) {}

  // The failure text without the position ("missing field `id`").
  const std::string& text() const { return text_; }
  // Where the reader stopped; absent for reads from a parsed value.
  const std::optional<Position>& position() const { return position_; }
  // "missing field `id` at line 1 column 2", or the text alone without position.
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
  std::optional<Position> position_;
};

template <class T>
using Result = std::expected<T, Error>;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);

// The standard texts, for codecs of their own.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected);

// ---------------------------------------------------------------------------
// Reader: the pull tokenizer.

enum class Kind : std::uint8_t { end, object, array, string, number, boolean, null, invalid };

// One JSON number, classified as the reader met it.
struct Number {
  enum class Class : std::uint8_t { unsigned_integer, negative_integer, floating };
  Class cls = Class::unsigned_integer;
  std::uint64_t u = 0;  // unsigned_integer
  std::int64_t i = 0;   // negative_integer
  double f = 0;         // floating
  std::string_view text;
};

class Reader {
 public:
  // Where the input came from: text (errors carry line and column) or a
  // parsed value written out again (errors carry no position).
  enum class Source : std::uint8_t { text, value };

  explicit Reader(std::string_view input, Source source = Source::text);

  // --- error state
  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  Source source() const { return source_; }
  // Records the error at the reader's current position; returns false.
  bool fail(std::string text);
  // Records the error at the position just after the next byte (syntax errors
  // about the byte the reader looked at); returns false.
  bool fail_at_peek(std::string text);
  // "invalid type: <found>, expected <wanted>": describes the value ahead
  // (scalars are read for their text, arrays and objects are not entered).
  // At the end of the input or before a byte that starts no value it reports
  // "EOF while parsing a value" or "expected value" instead.
  bool fail_invalid_type(std::string_view wanted);
  // "invalid value: <found>, expected <wanted>" at the current position.
  bool fail_invalid_value(std::string_view found, std::string_view wanted);

  // --- tokens
  // Skips whitespace and tells what comes next without consuming it
  // (Kind::invalid once the reader has failed).
  Kind peek();
  // Strings: the wrong type fails with "invalid type: ..., expected a string".
  bool read_string(std::string& out);
  // As read_string; the view stays valid until the next read.
  bool read_string_view(std::string_view& out);
  bool read_bool(bool& out);
  // Consumes a null (peek() == Kind::null).
  bool read_null();
  // Any number; a non-number fails with `wanted` as the wanted text.
  bool read_number(Number& out, std::string_view wanted);
  template <std::integral I>
  bool read_integer(I& out);
  // Parses and discards one value; `raw`, when given, receives its text.
  bool skip_value(std::string_view* raw = nullptr);
  // Reads one value of any kind.
  bool read_value(nlohmann::json& out);

  // Objects: begin_object() consumes "{"; next_key() yields the keys one by
  // one (more = false once "}" is consumed); after a key, read its value.
  bool begin_object();
  bool next_key(std::string_view& key, bool& more);
  // Arrays: begin_array() consumes "["; next_element() says whether a value
  // follows (more = false once "]" is consumed).
  bool begin_array();
  bool next_element(bool& more);
  // After the last wanted element: expects "]" ("trailing characters" for more).
  bool end_array();

  // After the outermost value: only whitespace may follow.
  bool finish();

  // Offset of the next unread byte (for codecs that slice the input).
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  bool set_error(std::string text, const char* at);
  bool parse_string(std::string_view& out);
  bool parse_number(Number& out, bool convert);
  bool parse_literal(std::string_view rest);
  bool enter();
  void leave() { ++remaining_depth_; }
  bool skip_inner();
  bool value_inner(nlohmann::json& out);
  bool utf8_at(const char*& s);
  void skip_ws();

  const char* begin_;
  const char* p_;
  const char* end_;
  Source source_;
  int remaining_depth_ = 128;
  bool failed_ = false;
  bool colon_pending_ = false;     // a key was read; its ":" comes before the value
  std::vector<bool> first_stack_;  // per open array/object: no entry read yet
  std::string scratch_;
  Error error_;
};

// ---------------------------------------------------------------------------
// Writer: appends to one growing buffer.

enum class Style : std::uint8_t { compact, indented };
// How a floating-point number is written: `typed` keeps it a floating-point
// number when read again (1.0, 1e+21); `canonical` writes the shortest plain
// decimal that reads back to the same double, never with an exponent, and an
// integral value without a fraction (1, 1000000000000000000000).
enum class Numbers : std::uint8_t { typed, canonical };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact, Numbers numbers = Numbers::typed)
      : out_(out), style_(style), numbers_(numbers) {}

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();
  void string(std::string_view value);
  // A string of unknown origin, in append_quoted_replacing's form.
  void string_replacing(std::string_view value);
  void boolean(bool value);
  void null();
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void floating(double value);  // non-finite values are written as null
  // A generic value, object keys in ascending byte order.
  void value(const nlohmann::json& value);

  Style style() const { return style_; }

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Style style_;
  Numbers numbers_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Escapes one string with its quotation marks (the writer's string form).
void append_quoted(std::string& out, std::string_view value);
// The same for text of unknown origin (a stored column): UTF-8 as
// append_quoted writes it, other text as nlohmann's dump() writes it with
// error_handler_t::replace (each byte that is not UTF-8 as U+FFFD). The reply
// writer's string form, so a reply written ahead is the text it would write.
void append_quoted_replacing(std::string& out, std::string_view value);

// Appends the canonical text of a JSON value: no white space, object members
// in ascending byte order of their UTF-8 keys, strings in the writer's
// escaped form, numbers by the `Numbers::canonical` rule. Content hashes are
// taken over this text and stored for ever, so it must never change.
void write_canonical_json(const nlohmann::json& value, std::string& out);

// ---------------------------------------------------------------------------
// Declarations

template <class T>
struct Tag {};

enum class Unknown : std::uint8_t { skip, reject };
inline constexpr Unknown strict = Unknown::reject;

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class Absent : std::uint8_t { write_null, omit };
inline constexpr Absent omit_when_absent = Absent::omit;

template <class T, class Enable = void>
struct Codec;

// Erased description of one field; built by required/optional/defaulted.
struct FieldBase {
  std::string_view key;
  Presence presence = Presence::required;
  Absent absent = Absent::write_null;
  std::function<bool(Reader&, void*)> read;         // reads the value into the member
  std::function<void(Writer&, const void*)> write;  // writes the member's value
  std::function<void(void*)> apply_default;         // defaulted fields
  std::function<bool(const void*)> has_value;       // optional fields
};

template <class T>
struct Field : FieldBase {};

class SchemaBase {
 public:
  SchemaBase(std::string_view name, std::vector<FieldBase> fields, Unknown unknown);

  std::string_view name() const { return name_; }
  const std::vector<FieldBase>& fields() const { return fields_; }
  Unknown unknown() const { return unknown_; }
  // "struct Name"
  const std::string& expecting() const { return expecting_; }

  bool read(Reader& r, void* out) const;
  void write(Writer& w, const void* in) const;
  // The keys and values alone, into an object the caller has begun (for
  // codecs that merge a record's fields into a larger object).
  void write_fields(Writer& w, const void* in) const;

 private:
  bool read_object(Reader& r, void* out) const;
  bool read_array(Reader& r, void* out) const;

  std::string_view name_;
  std::vector<FieldBase> fields_;
  std::vector<std::string_view> keys_;
  Unknown unknown_;
  std::string expecting_;
  std::string length_text_;  // "struct Name with N elements"
};

template <class T>
class Schema : public SchemaBase {
 public:
  Schema(std::string_view name, std::initializer_list<Field<T>> fields, Unknown unknown = Unknown::skip)
      : SchemaBase(name, std::vector<FieldBase>(fields.begin(), fields.end()), unknown) {}
};

template <class T, class M>
Field<T> required(std::string_view key, M T::*member) {
  Field<T> f;
  f.key = key;
  f.presence = Presence::required;
  f.read = [member](Reader& r, void* obj) { return Codec<M>::read(r, static_cast<T*>(obj)->*member); };
  f.write = [member](Writer& w, const void* obj) { Codec<M>::write(w, static_cast<const T*>(obj)->*member); };
  return f;
}

template <class T, class M>
Field<T> optional(std::string_view key, std::optional<M> T::*member, Absent absent = Absent::write_null) {
  Field<T> f;
  f.key = key;
  f.presence = Presence::optional;
  f.absent = absent;
  f.read = [member](Reader& r, void* obj) {
    return Codec<std::optional<M>>::read(r, static_cast<T*>(obj)->*member);
  };
  f.write = [member](Writer& w, const void* obj) {
    Codec<std::optional<M>>::write(w, static_cast<const T*>(obj)->*member);
  };
  f.has_value = [member](const void* obj) { return (static_cast<const T*>(obj)->*member).has_value(); };
  return f;
}

template <class T, class M, class D = M>
Field<T> defaulted(std::string_view key, M T::*member, D default_value = D{}) {
  Field<T> f;
  f.key = key;
  f.presence = Presence::defaulted;
  f.read = [member](Reader& r, void* obj) { return Codec<M>::read(r, static_cast<T*>(obj)->*member); };
  f.write = [member](Writer& w, const void* obj) { Codec<M>::write(w, static_cast<const T*>(obj)->*member); };
  f.apply_default = [member, d = M(std::move(default_value))](void* obj) { static_cast<T*>(obj)->*member = d; };
  return f;
}

class EnumerationBase {
 public:
  EnumerationBase(std::string_view name, std::vector<std::pair<std::int64_t, std::string_view>> values);

  std::string_view name() const { return name_; }
  // "enum Name"
  const std::string& expecting() const { return expecting_; }
  std::optional<std::int64_t> find(std::string_view word) const;
  std::string_view word(std::int64_t value) const;  // empty for an unlisted value
  std::span<const std::string_view> words() const { return words_; }

  bool read(Reader& r, std::int64_t& out) const;

 private:
  std::string_view name_;
  std::string expecting_;
  std::vector<std::pair<std::int64_t, std::string_view>> values_;
  std::vector<std::string_view> words_;
};

template <class E>
class Enumeration : public EnumerationBase {
 public:
  Enumeration(std::string_view name, std::initializer_list<std::pair<E, std::string_view>> values)
      : EnumerationBase(name, convert(values)) {}

 private:
  static std::vector<std::pair<std::int64_t, std::string_view>> convert(
      std::initializer_list<std::pair<E, std::string_view>> values) {
    std::vector<std::pair<std::int64_t, std::string_view>> out;
    for (const auto& [v, w] : values) out.emplace_back(static_cast<std::int64_t>(v), w);
    return out;
  }
};

template <class T>
concept Described = requires { { record_schema(Tag<T>{}) } -> std::convertible_to<const SchemaBase&>; };

template <class E>
concept Enumerated =
    std::is_enum_v<E> && requires { { record_enum(Tag<E>{}) } -> std::convertible_to<const EnumerationBase&>; };

// The listed word of an enumeration value.
template <Enumerated E>
std::string_view enum_text(E value) {
  return record_enum(Tag<E>{}).word(static_cast<std::int64_t>(value));
}

// The value of a word; an unlisted word fails with "unknown variant `w`, expected ...".
template <Enumerated E>
Result<E> parse_enum(std::string_view word) {
  const EnumerationBase& e = record_enum(Tag<E>{});
  if (auto v = e.find(word)) return static_cast<E>(*v);
  return std::unexpected(Error(unknown_variant(word, e.words())));
}

// ---------------------------------------------------------------------------
// Codecs

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Codec<I> {
  static bool read(Reader& r, I& out) { return r.read_integer(out); }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

template <>
struct Codec<nlohmann::json> {
  static bool read(Reader& r, nlohmann::json& out) { return r.read_value(out); }
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

template <class X>
struct Codec<std::optional<X>> {
  static bool read(Reader& r, std::optional<X>& out) {
    if (r.peek() == Kind::null) {
      out.reset();
      return r.read_null();
    }
    X value{};
    if (!Codec<X>::read(r, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(Writer& w, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static bool read(Reader& r, std::vector<X>& out) {
    if (r.peek() != Kind::array) return r.fail_invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    for (;;) {
      bool more = false;
      if (!r.next_element(more)) return false;
      if (!more) return true;
      X value{};
      if (!Codec<X>::read(r, value)) return false;
      out.push_back(std::move(value));
    }
  }
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& x : v) Codec<X>::write(w, x);
    w.end_array();
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static bool read(Reader& r, std::map<std::string, X>& out) {
    if (r.peek() != Kind::object) return r.fail_invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!r.next_key(key, more)) return false;
      if (!more) return true;
      std::string k(key);
      X value{};
      if (!Codec<X>::read(r, value)) return false;
      out.insert_or_assign(std::move(k), std::move(value));
    }
  }
  static void write(Writer& w, const std::map<std::string, X>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
};

template <Described T>
struct Codec<T> {
  static bool read(Reader& r, T& out) { return record_schema(Tag<T>{}).read(r, &out); }
  static void write(Writer& w, const T& v) { record_schema(Tag<T>{}).write(w, &v); }
};

template <Enumerated E>
struct Codec<E> {
  static bool read(Reader& r, E& out) {
    std::int64_t v = 0;
    if (!record_enum(Tag<E>{}).read(r, v)) return false;
    out = static_cast<E>(v);
    return true;
  }
  static void write(Writer& w, E v) { w.string(record_enum(Tag<E>{}).word(static_cast<std::int64_t>(v))); }
};

// ---------------------------------------------------------------------------
// Reader integers

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<I>) return sizeof(I) == 8 ? "u64" : "u32";
  else return sizeof(I) == 8 ? "i64" : "i32";
}
std::string integer_found(const Number& n);
std::string float_found(double f);
}  // namespace detail

template <std::integral I>
bool Reader::read_integer(I& out) {
  constexpr std::string_view wanted = detail::integer_name<I>();
  Number n;
  if (!read_number(n, wanted)) return false;
  switch (n.cls) {
    case Number::Class::floating:
      return fail("invalid type: " + detail::float_found(n.f) + ", expected " + std::string(wanted));
    case Number::Class::unsigned_integer:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return fail_invalid_value(detail::integer_found(n), wanted);
      out = static_cast<I>(n.u);
      return true;
    case Number::Class::negative_integer:
      if constexpr (std::is_unsigned_v<I>) {
        if (n.i < 0) return fail_invalid_value(detail::integer_found(n), wanted);
        out = 0;  // "-0"
        return true;
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return fail_invalid_value(detail::integer_found(n), wanted);
        out = static_cast<I>(n.i);
        return true;
      }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Entry points

namespace detail {
template <class T>
Result<T> read_with(Reader& r) {
  T value{};
  if (!Codec<T>::read(r, value) || !r.finish()) return std::unexpected(r.error());
  return value;
}
}  // namespace detail

// Reads exactly one value (whitespace around it at most) as T.
template <class T>
Result<T> read(std::string_view text) {
  Reader r(text);
  return detail::read_with<T>(r);
}

template <class T>
Result<T> read_bytes(std::span<const std::uint8_t> bytes) {
  return read<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The literal null gives no record.
template <class T>
Result<std::optional<T>> read_optional(std::string_view text) {
  return read<std::optional<T>>(text);
}

// Writes `v` into a buffer (compact) and reads it back under the record rules.
std::string value_source_text(const nlohmann::json& v);

// Reads T from an already parsed value; errors carry no position.
template <class T>
Result<T> from_value(const nlohmann::json& v) {
  std::string text = value_source_text(v);
  Reader r(text, Reader::Source::value);
  return detail::read_with<T>(r);
}

Result<nlohmann::json> read_value(std::string_view text);
Result<nlohmann::json> read_value_bytes(std::span<const std::uint8_t> bytes);

template <class T>
void write(std::string& out, const T& v, Style style = Style::compact) {
  Writer w(out, style);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Style style = Style::compact) {
  std::string out;
  write(out, v, style);
  return out;
}

namespace detail {
// The value read, or null when reading failed.
nlohmann::json value_or_null(Result<nlohmann::json> parsed);
}  // namespace detail

// The record as a JSON object value (an nlohmann::json; the type is deduced
// so that this header needs only its declaration): written again, its keys
// come out in ascending byte order.
template <class T>
auto to_value(const T& v) {
  return detail::value_or_null(read_value(to_text(v)));
}

// A generic value as text, object keys in ascending byte order.
std::string value_to_text(const nlohmann::json& v, Style style = Style::compact);

}  // namespace pimo::record
