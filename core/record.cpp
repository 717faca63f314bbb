/*
 * Reads and writes JSON, either as nlohmann values or straight to and from C++ objects described
 * by tables of fields. Reader is a pull parser over a string view: peek() names the next value,
 * and the read, begin and next calls consume it. The first failure stays in the reader, so callers
 * can pass false upwards and take the error at the end. SchemaBase and EnumerationBase drive a
 * Reader to fill values, and SchemaBase drives a Writer for the way back. Writer keeps a stack of
 * open levels to place commas and indentation, so its calls must nest like the document they
 * produce.
 */
#include "core/record.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace pimo::record {

// ---------------------------------------------------------------------------
// Texts

std::string Error::message() const {
  // Errors from a source other than text have no position, and their message ends after the text.
  if (!position_) return text_;
  return text_ + " at line " + std::to_string(position_->line) + " column " + std::to_string(position_->column);
}

// The wording depends on the count: two names give "`a` or `b`", while three give "one of `a`,
// `b`, `c`". An empty list gives "nothing", so the sentence around it stays readable.
std::string expected_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  switch (names.size()) {
    case 0:
      return "nothing";
    case 1:
      return quoted(names[0]);
    case 2:
      return quoted(names[0]) + " or " + quoted(names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
      }
      return out;
    }
  }
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  return "unknown field `" + std::string(key) + "`, expected " + expected_list(expected);
}
std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
  return "unknown variant `" + std::string(word) + "`, expected " + expected_list(expected);
}

namespace detail {

// Only the member that matches the class is filled in by parse_number, so the class must be tested
// before i or u is read.
std::string integer_found(const Number& n) {
  if (n.cls == Number::Class::negative_integer) return "integer `" + std::to_string(n.i) + "`";
  return "integer `" + std::to_string(n.u) + "`";
}

// Writes the value in fixed notation and adds ".0" when no point is present, so that 1e3 shows as
// `1000.0` and cannot be mistaken for an integer in the message. The buffer has room for the 309
// digits of the largest double.
std::string float_found(double f) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string text(buf, res.ec == std::errc() ? res.ptr : buf);
  if (text.find_first_of(".") == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

}  // namespace detail

namespace {


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which hex4 in parse_string turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Bytes that end the fast scan of a string: quote, backslash, control
// characters and the start of a multi-byte sequence.
struct StopTable {
  bool stop[256];
  constexpr StopTable() : stop() {
    for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
// Built at compile time. Index it with an unsigned char: a plain char may be signed, and bytes
// from 0x80 up would then give a negative index.
constexpr StopTable kStop;

}  // namespace

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view input, Source source)
    : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()), source_(source) {}

// Keeps the first error and ignores later ones, so a caller that fails again while unwinding
// cannot hide the cause. It returns false in both cases, which lets callers write "return
// fail(...)".
bool Reader::set_error(std::string text, const char* at) {
  if (failed_) return false;
  failed_ = true;
  std::optional<Position> pos;
  if (source_ == Source::text) {
    Position p{1, 0};
    // Lines and columns are worked out here by rescanning the input, so normal reading does not
    // have to track them. The column is the number of bytes since the last newline, not
    // characters.
    for (const char* s = begin_; s < at; ++s) {
      if (*s == '\n') {
        ++p.line;
        p.column = 0;
      } else {
        ++p.column;
      }
    }
    pos = p;
  }
  error_ = Error(std::move(text), pos);
  return false;
}

// Places the error after the last consumed byte. Code that wants the offending byte included in
// the column advances p_ first.
bool Reader::fail(std::string text) { return set_error(std::move(text), p_); }

bool Reader::fail_at_peek(std::string text) { return set_error(std::move(text), p_ < end_ ? p_ + 1 : end_); }

bool Reader::fail_invalid_value(std::string_view found, std::string_view wanted) {
  return fail("invalid value: " + std::string(found) + ", expected " + std::string(wanted));
}

// Builds the message for a value of the wrong kind by actually reading it, so `12` where a boolean
// is wanted gives "invalid type: integer `12`, expected a boolean". A malformed scalar therefore
// reports its own syntax error instead. Arrays and objects are named without being entered.
bool Reader::fail_invalid_type(std::string_view wanted) {
  if (failed_) return false;
  std::string found;
  switch (peek()) {
    case Kind::invalid:
      // peek() returns invalid both after a failure and for a byte that starts no value. Only the
      // second case still needs an error.
      if (failed_) return false;
      return fail_at_peek("expected value");
    case Kind::end:
      return fail_at_peek("EOF while parsing a value");
    case Kind::null:
      ++p_;
      if (!parse_literal("ull")) return false;
      found = "null";
      break;
    case Kind::boolean: {
      bool t = *p_ == 't';
      ++p_;
      if (!parse_literal(t ? "rue" : "alse")) return false;
      found = t ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::number: {
      Number n;
      if (!parse_number(n, true)) return false;
      found = n.cls == Number::Class::floating ? detail::float_found(n.f) : detail::integer_found(n);
      break;
    }
    case Kind::string: {
      std::string_view s;
      if (!parse_string(s)) return false;
      found = "string " + text::debug_quoted(s);
      break;
    }
    case Kind::array:
      found = "sequence";
      break;
    case Kind::object:
      found = "map";
      break;
  }
  return fail("invalid type: " + found + ", expected " + std::string(wanted));
}

// These four bytes are the whitespace that JSON allows; another one, such as a form feed, ends the
// skip and is treated as input.
void Reader::skip_ws() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
}

// Tells the kind of the next value from its first byte and leaves p_ on that byte, so it can be
// called repeatedly. It does consume leading whitespace and the colon owed after a key.
Kind Reader::peek() {
  if (failed_) return Kind::invalid;
  skip_ws();
  // next_key() stops right after the key, so the colon is checked when the value is first asked
  // for. Clearing the flag stops a second peek() from demanding another colon.
  if (colon_pending_) {
    if (p_ == end_) {
      fail_at_peek("EOF while parsing an object");
      return Kind::invalid;
    }
    if (*p_ != ':') {
      fail_at_peek("expected `:`");
      return Kind::invalid;
    }
    ++p_;
    colon_pending_ = false;
    skip_ws();
  }
  if (p_ == end_) return Kind::end;
  switch (*p_) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::number;
    // No error is set here; the caller adds one that fits what it was looking for.
    default: return Kind::invalid;
  }
}

// Matches the remainder of a word whose first letter the caller has consumed. It does not look
// beyond the word: in `truex` the literal succeeds and the x is left for the next call to reject.
bool Reader::parse_literal(std::string_view rest) {
  for (char c : rest) {
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ != c) {
      // Consuming the wrong byte makes the reported column include it.
      ++p_;
      return fail("expected ident");
    }
    ++p_;
  }
  return true;
}

// Validates one multi-byte UTF-8 sequence at s (s[0] >= 0x80) and moves past it.
bool Reader::utf8_at(const char*& s) {
  auto byte = [&](const char* q) { return static_cast<unsigned char>(*q); };
  const unsigned char c = byte(s);
  int len;
  std::uint32_t min;
  // The lead byte fixes the length and the smallest code point that needs that length.
  // Continuation bytes, 0xC0, 0xC1 and bytes above 0xF4 cannot start a valid sequence and go to
  // the error branch.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    p_ = s;
    return fail("invalid unicode code point");
  }
  // Must come before the continuation bytes are read, or a sequence cut off by the end of input
  // would be read past end_.
  if (end_ - s < len) {
    p_ = s;
    return fail("invalid unicode code point");
  }
  // Strips the length bits: 0x1F remains for two bytes, 0x0F for three and 0x07 for four. For C3
  // A9, 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9.
  std::uint32_t cp = c & (0xFF >> (len + 1));
  for (int i = 1; i < len; ++i) {
    const unsigned char d = byte(s + i);
    if ((d & 0xC0) != 0x80) {
      p_ = s;
      return fail("invalid unicode code point");
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 80 decodes to 0,
  // below the minimum of 0x800, and F4 90 80 80 decodes to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    p_ = s;
    return fail("invalid unicode code point");
  }
  s += len;
  return true;
}

// Expects p_ on the opening quote. A string without escapes is returned as a view into the input.
// One with escapes is a view into scratch_, which the next escaped string overwrites, so a caller
// that reads on must copy the result first.
bool Reader::parse_string(std::string_view& out) {
  ++p_;  // opening quote
  const char* start = p_;
  const char* s = p_;
  // Fast path: no escapes.
  for (;;) {
    while (s < end_ && !kStop.stop[static_cast<unsigned char>(*s)]) ++s;
    if (s == end_) {
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') {
      out = std::string_view(start, static_cast<std::size_t>(s - start));
      p_ = s + 1;
      return true;
    }
    // Leaves s on the backslash; the text before it goes to scratch_ and the slow loop starts with
    // the escape.
    if (c == '\\') break;
    if (c < 0x20) {
      p_ = s + 1;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (!utf8_at(s)) return false;
  }
  // Slow path: unescape into the scratch buffer.
  scratch_.assign(start, s);
  for (;;) {
    const char* run = s;
    while (s < end_ && !kStop.stop[static_cast<unsigned char>(*s)]) ++s;
    scratch_.append(run, s);
    if (s == end_) {
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') {
      out = scratch_;
      p_ = s + 1;
      return true;
    }
    if (c < 0x20) {
      p_ = s + 1;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // utf8_at() moves s past the sequence, so its start is remembered to copy the validated
      // bytes unchanged.
      const char* from = s;
      if (!utf8_at(s)) return false;
      scratch_.append(from, s);
      continue;
    }
    // Backslash.
    ++s;
    if (s == end_) {
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    const char e = *s++;
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Reads four hex digits into v and advances s past them. On failure it has set the error,
        // and the caller just returns.
        auto hex4 = [&](std::uint32_t& v) {
          if (end_ - s < 4) {
            p_ = end_;
            return fail("EOF while parsing a string");
          }
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(s[i]);
            if (h < 0) {
              p_ = s + i + 1;
              return fail("invalid escape");
            }
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          s += 4;
          return true;
        };
        std::uint32_t n1 = 0;
        if (!hex4(n1)) return false;
        // A low surrogate may only follow a high one, so it is refused as the first half of a
        // pair.
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
          p_ = s;
          return fail("lone leading surrogate in hex escape");
        }
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (s == end_) {
              p_ = end_;
              return fail("EOF while parsing a string");
            }
            if (*s != want) {
              p_ = s + 1;
              return fail("unexpected end of hex escape");
            }
            ++s;
          }
          std::uint32_t n2 = 0;
          if (!hex4(n2)) return false;
          if (n2 < 0xDC00 || n2 > 0xDFFF) {
            p_ = s;
            return fail("lone leading surrogate in hex escape");
          }
          text::append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        } else {
          text::append_utf8(scratch_, n1);
        }
        break;
      }
      default:
        p_ = s;
        return fail("invalid escape");
    }
  }
}

// Expects p_ on a minus sign or a digit. Integers that fit 64 bits keep their exact value; larger
// ones, and numbers with a fraction or exponent, become floating. With convert false the grammar
// is checked but f is not set and a floating value out of range is not reported.
bool Reader::parse_number(Number& out, bool convert) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail("EOF while parsing a value");
  bool overflow = false;
  std::uint64_t mag = 0;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail_at_peek("invalid number");
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) {
      const std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. After
      // 1844674407370955161 a 5 still fits and gives the 64-bit maximum, while a 6 sets the flag.
      // The remaining digits are still consumed.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      ++p_;
    }
  } else {
    ++p_;
    return fail("invalid number");
  }
  bool is_float = overflow;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_at_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  // The exact spelling is kept as a view into the input, and the floating conversion below works
  // from it.
  out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  if (!is_float && negative) {
    constexpr std::uint64_t kMinMag = std::uint64_t{1} << 63;
    if (mag <= kMinMag) {
      out.cls = Number::Class::negative_integer;
      // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is written
      // directly. One further down, -9223372036854775809, becomes floating.
      out.i = mag == kMinMag ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return true;
    }
    is_float = true;
  }
  if (!is_float) {
    out.cls = Number::Class::unsigned_integer;
    out.u = mag;
    return true;
  }
  out.cls = Number::Class::floating;
  if (!convert) return true;
  double d = 0;
  auto res = std::from_chars(out.text.data(), out.text.data() + out.text.size(), d);
  // from_chars reports overflow and underflow with the same code and leaves d untouched, so the
  // digits must be examined again.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow fails; underflow reads as zero. The decimal exponent of the
    // first significant digit tells them apart.
    const char* q = start + (negative ? 1 : 0);
    long long int_digits = 0;
    long long lead_zeros = 0;
    bool significant = false;
    while (q < p_ && is_digit(*q)) {
      if (*q != '0') significant = true;
      // Counting starts at the first nonzero digit, so a leading zero before the point does not
      // raise the exponent.
      if (significant) ++int_digits;
      ++q;
    }
    if (q < p_ && *q == '.') {
      ++q;
      while (q < p_ && is_digit(*q)) {
        if (!significant && *q == '0') ++lead_zeros;
        if (*q != '0') significant = true;
        ++q;
      }
    }
    long long exp = 0;
    if (q < p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = false;
      if (*q == '+' || *q == '-') neg = *q++ == '-';
      while (q < p_ && is_digit(*q)) {
        // Stops growing once the exponent has reached a billion, so a very long exponent cannot
        // overflow; the sign of the result is settled long before that.
        if (exp < 1'000'000'000LL) exp = exp * 10 + (*q - '0');
        ++q;
      }
      if (neg) exp = -exp;
    }
    // The power of ten of the first significant digit. For 123e400 it is 2 + 400 = 402, an
    // overflow. For 0.001e-330 there are two leading zeros, so it is -3 - 330 = -333, an
    // underflow.
    const long long e10 = (int_digits > 0 ? int_digits - 1 : -lead_zeros - 1) + exp;
    if (e10 > 0) return fail("number out of range");
    // Keeps the sign of a value that was too small to represent.
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return fail("invalid number");
  }
  out.f = d;
  return true;
}

// Copies the text, so the result survives later reads, unlike the view from read_string_view().
bool Reader::read_string(std::string& out) {
  std::string_view v;
  if (!read_string_view(v)) return false;
  out.assign(v);
  return true;
}

bool Reader::read_string_view(std::string_view& out) {
  if (peek() != Kind::string) return fail_invalid_type("a string");
  return parse_string(out);
}

bool Reader::read_bool(bool& out) {
  if (peek() != Kind::boolean) return fail_invalid_type("a boolean");
  // out is set from the first letter, before the remaining letters are checked, so it must not be
  // used when this returns false.
  out = *p_ == 't';
  ++p_;
  return parse_literal(out ? "rue" : "alse");
}

bool Reader::read_null() {
  if (peek() != Kind::null) return fail_invalid_type("null");
  ++p_;
  return parse_literal("ull");
}

// wanted completes the error message for a value of another kind; it does not restrict the number
// that is accepted.
bool Reader::read_number(Number& out, std::string_view wanted) {
  if (peek() != Kind::number) return fail_invalid_type(wanted);
  return parse_number(out, true);
}

// Expects p_ on an opening bracket. Limits nesting, which also bounds the recursion of
// skip_inner() and value_inner(). With a remaining depth of 3, two levels can be open and the
// third fails. The counter is restored on failure because that level was not opened.
bool Reader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_at_peek("recursion limit exceeded");
  }
  ++p_;
  // The flag on top says that the new container has had no item yet, so the first one needs no
  // comma before it.
  first_stack_.push_back(true);
  return true;
}

bool Reader::begin_object() {
  if (peek() != Kind::object) return fail_invalid_type("a map");
  return enter();
}

bool Reader::begin_array() {
  if (peek() != Kind::array) return fail_invalid_type("a sequence");
  return enter();
}

// Advances to the next key of the innermost object, or consumes its closing brace and sets more to
// false. After the brace the level is gone, so it must not be called again for that object.
bool Reader::next_key(std::string_view& key, bool& more) {
  if (failed_) return false;
  if (colon_pending_) {
    // The previous key's value was never read: keep the reader consistent.
    if (!skip_value()) return false;
  }
  skip_ws();
  if (p_ == end_) return fail_at_peek("EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    first_stack_.pop_back();
    leave();
    more = false;
    return true;
  }
  // The first key goes straight to the quote test, so `{,` fails with "key must be a string".
  if (first_stack_.back()) {
    first_stack_.back() = false;
  } else if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_at_peek("EOF while parsing a value");
    if (*p_ == '}') return fail_at_peek("trailing comma");
  } else {
    return fail_at_peek("expected `,` or `}`");
  }
  if (*p_ != '"') return fail_at_peek("key must be a string");
  if (!parse_string(key)) return false;
  colon_pending_ = true;
  more = true;
  return true;
}

// Advances to the next element or consumes the closing bracket. It does not read the element: the
// caller must consume one value before calling again, or that value is taken for a missing comma.
bool Reader::next_element(bool& more) {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_at_peek("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    first_stack_.pop_back();
    leave();
    more = false;
    return true;
  }
  if (first_stack_.back()) {
    first_stack_.back() = false;
  } else if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_at_peek("EOF while parsing a value");
    if (*p_ == ']') return fail_at_peek("trailing comma");
  } else {
    return fail_at_peek("expected `,` or `]`");
  }
  more = true;
  return true;
}

// Closes an array whose expected elements have been read. A further element is an error here,
// reported as trailing characters, while `[1,]` gets the more precise trailing comma message.
bool Reader::end_array() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_at_peek("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    first_stack_.pop_back();
    leave();
    return true;
  }
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') return fail_at_peek("trailing comma");
  }
  return fail_at_peek("trailing characters");
}

// Must follow the last read of a document; the read calls do not look at what comes after their
// value.
bool Reader::finish() {
  if (failed_) return false;
  skip_ws();
  if (p_ != end_) return fail_at_peek("trailing characters");
  return true;
}

// Consumes one value of whatever kind, with the same syntax and depth checks as a real read, so
// ignored parts of a document must still be well formed.
bool Reader::skip_inner() {
  switch (peek()) {
    case Kind::invalid:
      if (failed_) return false;
      return fail_at_peek("expected value");
    case Kind::end:
      return fail_at_peek("EOF while parsing a value");
    case Kind::null:
      ++p_;
      return parse_literal("ull");
    case Kind::boolean: {
      const bool t = *p_ == 't';
      ++p_;
      return parse_literal(t ? "rue" : "alse");
    }
    case Kind::number: {
      Number n;
      // Skips the conversion, so 1e999 passes here although read_number() would refuse it as out
      // of range.
      return parse_number(n, false);
    }
    case Kind::string: {
      std::string_view s;
      return parse_string(s);
    }
    case Kind::array: {
      if (!enter()) return false;
      for (;;) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) return true;
        if (!skip_inner()) return false;
      }
    }
    case Kind::object: {
      if (!enter()) return false;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!next_key(key, more)) return false;
        if (!more) return true;
        if (!skip_inner()) return false;
      }
    }
  }
  return false;
}

// Skips one value and can return its exact source text. The peek comes first so that start lies
// after the colon and whitespace: for `{"a": [1, 2] }` raw is `[1, 2]`.
bool Reader::skip_value(std::string_view* raw) {
  if (peek() == Kind::invalid && failed_) return false;
  const char* start = p_;
  if (!skip_inner()) return false;
  if (raw) *raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

// Builds a tree by recursion. On failure out may hold a partly built value. Numbers keep their
// class, so a large unsigned integer does not pass through a double.
bool Reader::value_inner(nlohmann::json& out) {
  switch (peek()) {
    case Kind::invalid:
      if (failed_) return false;
      return fail_at_peek("expected value");
    case Kind::end:
      return fail_at_peek("EOF while parsing a value");
    case Kind::null:
      ++p_;
      out = nullptr;
      return parse_literal("ull");
    case Kind::boolean: {
      const bool t = *p_ == 't';
      ++p_;
      out = t;
      return parse_literal(t ? "rue" : "alse");
    }
    case Kind::number: {
      Number n;
      if (!parse_number(n, true)) return false;
      switch (n.cls) {
        case Number::Class::unsigned_integer: out = n.u; break;
        case Number::Class::negative_integer: out = n.i; break;
        case Number::Class::floating: out = n.f; break;
      }
      return true;
    }
    case Kind::string: {
      std::string_view s;
      if (!parse_string(s)) return false;
      out = std::string(s);
      return true;
    }
    case Kind::array: {
      if (!enter()) return false;
      out = nlohmann::json::array();
      for (;;) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) return true;
        nlohmann::json element;
        if (!value_inner(element)) return false;
        out.push_back(std::move(element));
      }
    }
    case Kind::object: {
      if (!enter()) return false;
      out = nlohmann::json::object();
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!next_key(key, more)) return false;
        if (!more) return true;
        // The copy is needed because key may point into scratch_, which an escaped string inside
        // the element would overwrite.
        std::string k(key);
        nlohmann::json element;
        if (!value_inner(element)) return false;
        out[std::move(k)] = std::move(element);  // a repeated key replaces the earlier value
      }
    }
  }
  return false;
}

bool Reader::read_value(nlohmann::json& out) { return value_inner(out); }

// ---------------------------------------------------------------------------
// Writer

void append_quoted(std::string& out, std::string_view value) {
  // Bytes from 0x80 up are copied without a UTF-8 check; append_quoted_replacing() is the entry
  // for text that may be invalid.
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* s = value.data();
  const char* e = s + value.size();
  while (s < e) {
    const char* run = s;
    // Eight bytes at a time while none of them needs an escape (a control
    // character, a quote or a backslash): a long body is mostly that.
    while (e - s >= 8) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHigh = 0x8080808080808080u;
      std::uint64_t word;
      // memcpy loads the word without an alignment requirement. Byte order does not matter,
      // because the test only asks whether some byte needs an escape.
      std::memcpy(&word, s, sizeof word);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      // The high bit of a byte marks a hit. A newline gives 0x0A - 0x20 = 0xEA with the bit set,
      // while 'a' gives 0x41 without it. The XOR turns a quote or backslash into zero, which the
      // subtraction of one exposes. The ~ terms keep multi-byte text from being flagged.
      const std::uint64_t flagged = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                    ((backslash - kOnes) & ~backslash);
      // Borrows can also mark a neighbour of a real hit, so the word only says that one exists;
      // the byte loop below finds where.
      if ((flagged & kHigh) != 0) break;
      s += 8;
    }
    while (s < e && static_cast<unsigned char>(*s) >= 0x20 && *s != '"' && *s != '\\') ++s;
    out.append(run, s);
    if (s == e) break;
    const unsigned char c = static_cast<unsigned char>(*s++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

void append_quoted_replacing(std::string& out, std::string_view value) {
  if (text::is_valid_utf8(value)) {
    append_quoted(out, value);
    return;
  }
  // Invalid UTF-8 goes through nlohmann's replace handler, because its default handler would
  // throw.
  out += nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// Writes whatever separates a value from what precedes it. After a key that is nothing, since
// key() has already placed the comma and indentation, and a top-level value has no separator
// either.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (style_ == Style::indented) newline_indent();
}

// Needs an open object, since it reads the top level without a check, and must be followed by one
// value.
void Writer::key(std::string_view key) {
  Level& l = levels_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (style_ == Style::indented) newline_indent();
  append_quoted(out_, key);
  out_ += style_ == Style::indented ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, true});
}

void Writer::end_object() {
  const Level l = levels_.back();
  levels_.pop_back();
  // The level is popped first, so the brace is indented like the line that opened it. An empty
  // object stays `{}` even in the indented style.
  if (style_ == Style::indented && !l.empty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true});
}

void Writer::end_array() {
  const Level l = levels_.back();
  levels_.pop_back();
  if (style_ == Style::indented && !l.empty) newline_indent();
  out_ += ']';
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::string_replacing(std::string_view value) {
  before_value();
  append_quoted_replacing(out_, value);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  // to_chars writes no terminator, so the text is appended by its range. 24 bytes hold the 20
  // digits of the largest value.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::floating(double value) {
  // JSON has no infinity or NaN, so they are written as null and do not read back as numbers.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  if (numbers_ == Numbers::canonical) {
    // The fixed form of the largest double has 309 digits.
    char buf[400];
    // The canonical form has no exponent and no added ".0": 1.0 is written as 1 and 1e21 as a one
    // with 21 zeros. Reading it back may therefore give an integer.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out_.append(buf, res.ptr);
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out_ += text;
  // Keep it a floating-point number when read again.
  if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    // Discarded and binary values have no JSON form and are written as null.
    case T::discarded:
    case T::binary:
      null();
      return;
    case T::boolean:
      boolean(v.get<bool>());
      return;
    case T::number_integer:
      signed_integer(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      unsigned_integer(v.get<std::uint64_t>());
      return;
    case T::number_float:
      floating(v.get<double>());
      return;
    case T::string:
      string(v.get_ref<const std::string&>());
      return;
    case T::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      return;
    case T::object:
      begin_object();
      // nlohmann::json keeps object keys sorted by default, so the output does not depend on the
      // order in which they were inserted.
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(*it);
      }
      end_object();
      return;
  }
}

void write_canonical_json(const nlohmann::json& value, std::string& out) {
  Writer writer(out, Style::compact, Numbers::canonical);
  writer.value(value);
}

// ---------------------------------------------------------------------------
// Schemas

SchemaBase::SchemaBase(std::string_view name, std::vector<FieldBase> fields, Unknown unknown)
    : name_(name), fields_(std::move(fields)), unknown_(unknown) {
  if (fields_.size() > 128) std::abort();  // the reader tracks seen keys in 128 bits
  // keys_ runs parallel to fields_, so an index found in one is used in the other.
  for (const auto& f : fields_) keys_.push_back(f.key);
  expecting_ = "struct " + std::string(name_);
  length_text_ = expecting_ + " with " + std::to_string(fields_.size()) +
                 (fields_.size() == 1 ? " element" : " elements");
}

// Accepts an object with named fields or an array with the fields in declared order. On failure
// out may be partly filled.
bool SchemaBase::read(Reader& r, void* out) const {
  switch (r.peek()) {
    case Kind::object:
      return read_object(r, out);
    case Kind::array:
      return read_array(r, out);
    default:
      return r.fail_invalid_type(expecting_);
  }
}

bool SchemaBase::read_object(Reader& r, void* out) const {
  if (!r.begin_object()) return false;
  std::bitset<128> seen;
  const std::size_t n = fields_.size();
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!r.next_key(key, more)) return false;
    if (!more) break;
    // A linear search, which yields the index used for the seen bit as well as for the field.
    std::size_t idx = 0;
    while (idx < n && keys_[idx] != key) ++idx;
    if (idx == n) {
      if (unknown_ == Unknown::reject) return r.fail(unknown_field(key, keys_));
      if (!r.skip_value()) return false;
      continue;
    }
    // Checked before the value is read, so a repeated key cannot overwrite the first value.
    if (seen[idx]) return r.fail(duplicate_field(key));
    seen[idx] = true;
    if (!fields_[idx].read(r, out)) return false;
  }
  // Absent fields are settled after the closing brace. The first missing required field, in
  // declared order, is the one reported; an absent optional field leaves out as it was.
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    switch (fields_[i].presence) {
      case Presence::required:
        return r.fail(missing_field(fields_[i].key));
      case Presence::optional:
        break;
      case Presence::defaulted:
        fields_[i].apply_default(out);
        break;
    }
  }
  return true;
}

bool SchemaBase::read_array(Reader& r, void* out) const {
  if (!r.begin_array()) return false;
  const std::size_t n = fields_.size();
  for (std::size_t i = 0; i < n; ++i) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) {
      // Trailing defaulted fields may be left off.
      for (std::size_t j = i; j < n; ++j) {
        // An optional field cannot be left off in this form. With three fields, one element given,
        // the second defaulted and the third required, the second is filled and the third fails
        // with "invalid length 1".
        if (fields_[j].presence != Presence::defaulted)
          return r.fail("invalid length " + std::to_string(i) + ", expected " + length_text_);
        fields_[j].apply_default(out);
      }
      return true;
    }
    if (!fields_[i].read(r, out)) return false;
  }
  // A value source reports how many elements there were, so the surplus is skipped and counted:
  // two fields and four elements give "invalid length 4". A text source stops at the first surplus
  // element in end_array().
  if (r.source() == Reader::Source::value) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) return true;
    std::size_t total = n;
    while (more) {
      ++total;
      if (!r.skip_value() || !r.next_element(more)) return false;
    }
    return r.fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
  }
  return r.end_array();
}

void SchemaBase::write(Writer& w, const void* in) const {
  w.begin_object();
  write_fields(w, in);
  w.end_object();
}

// Writes into an object that the caller has already opened, so further keys can share it. An empty
// optional field is left out only when it is marked omit; otherwise its key is written and its
// write function handles the empty case.
void SchemaBase::write_fields(Writer& w, const void* in) const {
  for (const auto& f : fields_) {
    if (f.presence == Presence::optional && f.absent == Absent::omit && !f.has_value(in)) continue;
    w.key(f.key);
    f.write(w, in);
  }
}

// ---------------------------------------------------------------------------
// Enumerations

EnumerationBase::EnumerationBase(std::string_view name, std::vector<std::pair<std::int64_t, std::string_view>> values)
    : name_(name), expecting_("enum " + std::string(name)), values_(std::move(values)) {
  for (const auto& v : values_) words_.push_back(v.second);
}

// The first match wins here and in word(). If two words share a number, both can be read and the
// earlier one is written.
std::optional<std::int64_t> EnumerationBase::find(std::string_view word) const {
  for (const auto& [v, w] : values_)
    if (w == word) return v;
  return std::nullopt;
}

std::string_view EnumerationBase::word(std::int64_t value) const {
  for (const auto& [v, w] : values_)
    if (v == value) return w;
  // A number outside the table gives an empty view, not an error.
  return {};
}

// out changes only when the word is known, so a failed read leaves the caller's value alone.
bool EnumerationBase::read(Reader& r, std::int64_t& out) const {
  if (r.peek() != Kind::string) return r.fail_invalid_type(expecting_);
  std::string_view word;
  if (!r.read_string_view(word)) return false;
  if (auto v = find(word)) {
    out = *v;
    return true;
  }
  return r.fail(unknown_variant(word, words_));
}

// ---------------------------------------------------------------------------
// Entry points

std::string value_source_text(const nlohmann::json& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

Result<nlohmann::json> read_value(std::string_view text) {
  Reader r(text);
  nlohmann::json v;
  if (!r.read_value(v) || !r.finish()) return std::unexpected(r.error());
  return v;
}

// Drops the error, so a failed parse and the literal null look the same to the caller.
nlohmann::json detail::value_or_null(Result<nlohmann::json> parsed) {
  return parsed ? std::move(*parsed) : nlohmann::json();
}

// Views the bytes in place without copying them; invalid UTF-8 inside a string is caught while
// that string is parsed.
Result<nlohmann::json> read_value_bytes(std::span<const std::uint8_t> bytes) {
  return read_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string value_to_text(const nlohmann::json& v, Style style) {
  std::string out;
  Writer w(out, style);
  w.value(v);
  return out;
}

}  // namespace pimo::record
