/*
 * Supplies the non-template half of the JSON coding: error reporting, member lookup, the integer
 * rule, and a cursor that reads values straight from text. The header's templates call in here
 * along two routes. On the parsed route they look a member up, check its presence and, when a read
 * fails, build the error path from the inside out. On the text route one TextCursor moves forward
 * through the bytes, and its steps share a position, a nesting depth and a scratch buffer for
 * names. A false from the cursor carries no reason, since it covers both malformed text and text
 * left to the parsed route.
 */
#include "PimoMac/wire/WireCoding.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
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

// Goes by how the parser stored the number, not by how it was written. Strings, booleans, null and
// containers end in the default branch and give none.
std::optional<std::int64_t> integerFromJson(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto unsignedValue = value.get<std::uint64_t>();
      // Tested before the cast, so that 9223372036854775808, one above the signed maximum, gives
      // none instead of turning negative.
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

// For example, 1e3 equals its own truncation and gives 1000, while 4.5 truncates to 4 and gives
// none.
std::optional<std::int64_t> wholeNumber(double number) {
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // Strictly inside (-2^63, 2^63): every negative integer past the range
  // parses to a double, and those near it round to -2^63 itself. -2^63 as
  // an integer literal is an integer, not a double, and stays readable.
  if (number <= -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
  // The range test has to come first, because converting a double outside the target type's range
  // is undefined behaviour. The largest double that gets here is 2^63 - 1024.
  return static_cast<std::int64_t>(number);
}

// Called by each enclosing level as a failure returns, innermost first. "refreshTokenPresent"
// becomes "oauth.refreshTokenPresent", then "[0].oauth.refreshTokenPresent", then
// "accounts[0].oauth.refreshTokenPresent". No dot goes before a bracket or an empty path.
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

// readKey is written only when the second spelling is chosen, so the caller must set it to key
// beforehand. A null under key is still returned when the second spelling is absent, which lets
// the caller tell null from missing.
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
  // Casting const away is legal here because the object came in as non-const. Both overloads thus
  // share one lookup rule.
  return const_cast<nlohmann::json*>(findMember(std::as_const(object), key, alsoReadAs, readKey));
}

// Puts the key in the path itself, so readMember returns at once on false; calling prependKey as
// well would name the key twice.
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

// The object must already hold an object, as get_ptr gives a null pointer for any other form.
// Members sit in a vector, so the returned reference lasts only until an append to the same object
// reallocates it.
nlohmann::ordered_json& appendMember(nlohmann::ordered_json& object, std::string_view key) {
  auto& members = *object.get_ptr<nlohmann::ordered_json::object_t*>();
  members.emplace_back(std::string(key), nullptr);
  return members.back().second;
}

std::string dumpCompact(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- the text cursor ----

namespace {

// Containers open at once; deeper text is left to the parsed route.
constexpr int kTextDepthLimit = 128;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte
// of 0x80 or more), or 0: the same bytes the JSON parser takes.
std::size_t utf8Sequence(const char* at, const char* end) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
  const std::size_t left = static_cast<std::size_t>(end - at);
  const unsigned char lead = byte(0);
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text is
  // refused without reading past it.
  const auto tail = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < left && byte(i) >= low && byte(i) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1, 0x80, 0xBF) ? 2 : 0;
  // A second byte below 0xA0 would spell a code under U+0800, which has a shorter form. The 0x90
  // bound after 0xF0 does the same for codes under U+10000.
  if (lead == 0xE0) return tail(1, 0xA0, 0xBF) && tail(2, 0x80, 0xBF) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
    return tail(1, 0x80, 0xBF) && tail(2, 0x80, 0xBF) ? 3 : 0;
  // Stopping at 0x9F keeps out the surrogates U+D800 to U+DFFF.
  if (lead == 0xED) return tail(1, 0x80, 0x9F) && tail(2, 0x80, 0xBF) ? 3 : 0;
  if (lead == 0xF0) return tail(1, 0x90, 0xBF) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3)
    return tail(1, 0x80, 0xBF) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
  // Stopping at 0x8F keeps the code at or below U+10FFFF.
  if (lead == 0xF4) return tail(1, 0x80, 0x8F) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three bytes are enough because the code comes from four hex digits, at most 0xFFFF, with
// surrogates already refused. For 0xE9 the two-byte branch gives 0xC3 0xA9.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void TextCursor::whitespace() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

// Moves past whitespace for good, so after a peek the callers can use at_ directly. The unsigned
// cast keeps bytes of 0x80 and above from being negative and mistaken for -1.
int TextCursor::peek() {
  whitespace();
  return at_ == end_ ? -1 : static_cast<unsigned char>(*at_);
}

bool TextCursor::atEnd() { return peek() == -1; }

// With 128 containers open the next one is refused. The depth falls again only in close, so each
// opened container must be read to its end.
bool TextCursor::open(char bracket) {
  if (peek() != bracket || depth_ == kTextDepthLimit) return false;
  ++at_;
  ++depth_;
  return true;
}

TextCursor::Next TextCursor::close(char bracket) {
  if (peek() != bracket) return Next::fail;
  ++at_;
  --depth_;
  return Next::end;
}

TextCursor::Next TextCursor::firstMember(std::string_view& out) {
  if (peek() == '}') return close('}');
  return name(out) ? Next::value : Next::fail;
}

// After a comma a name is required, so {"a":1,} fails: name meets the brace where it needs a
// quote. Anything other than a comma must be the closing brace.
TextCursor::Next TextCursor::nextMember(std::string_view& out) {
  if (peek() != ',') return close('}');
  ++at_;
  return name(out) ? Next::value : Next::fail;
}

TextCursor::Next TextCursor::firstElement() { return peek() == ']' ? close(']') : Next::value; }

// Does not look beyond the comma. In [1,] it reports a value, and the step that then reads the
// element fails on the bracket.
TextCursor::Next TextCursor::nextElement() {
  if (peek() != ',') return close(']');
  ++at_;
  return Next::value;
}

// Takes the name and its colon, leaving the cursor before the value. The view points into the text
// or into scratch_, which a later name may overwrite, so a caller that keeps the name must copy
// it.
bool TextCursor::name(std::string_view& out) {
  if (peek() != '"') return false;
  // A name without escapes is a view of the text itself.
  const char* start = at_ + 1;
  const char* stop = start;
  while (stop != end_ && *stop != '"' && *stop != '\\' && static_cast<unsigned char>(*stop) >= 0x20 &&
         static_cast<unsigned char>(*stop) < 0x80)
    ++stop;
  if (stop != end_ && *stop == '"') {
    out = std::string_view(start, static_cast<std::size_t>(stop - start));
    at_ = stop + 1;
  } else {
    // The fast scan also stops at bytes of 0x80 and above, so non-ASCII names come this way too.
    // It moved only stop, so at_ is still on the opening quote, where stringInto must start.
    scratch_.clear();
    if (!stringInto(&scratch_)) return false;
    out = scratch_;
  }
  if (peek() != ':') return false;
  ++at_;
  return true;
}

// When it returns false only whitespace has been passed, so the caller can go on to read the value
// as another form. In "nullx" the four letters are taken and the following step fails on the x.
bool TextCursor::null() {
  if (peek() != 'n' || end_ - at_ < 4 || std::string_view(at_, 4) != "null") return false;
  at_ += 4;
  return true;
}

bool TextCursor::boolean(bool& out) {
  const int next = peek();
  if (next == 't' && end_ - at_ >= 4 && std::string_view(at_, 4) == "true") {
    at_ += 4;
    out = true;
    return true;
  }
  if (next == 'f' && end_ - at_ >= 5 && std::string_view(at_, 5) == "false") {
    at_ += 5;
    out = false;
    return true;
  }
  return false;
}

bool TextCursor::string(std::string& out) {
  if (peek() != '"') return false;
  // stringInto appends, so old content has to go first. After a failure out may hold part of the
  // string.
  out.clear();
  return stringInto(&out);
}

// From the opening quote; appends the unescaped text to out (when given).
bool TextCursor::stringInto(std::string* out) {
  ++at_;
  for (;;) {
    // Plain ASCII is gathered into a run and appended in one go; the run is empty when an escape
    // or a multi-byte character comes next.
    const char* run = at_;
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20 &&
           static_cast<unsigned char>(*at_) < 0x80)
      ++at_;
    if (out) out->append(run, static_cast<std::size_t>(at_ - run));
    if (at_ == end_) return false;
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c < 0x20) return false;  // a control character is never raw in JSON text
    if (c >= 0x80) {
      const std::size_t length = utf8Sequence(at_, end_);
      if (length == 0) return false;
      if (out) out->append(at_, length);
      at_ += length;
      continue;
    }
    // An escape.
    if (end_ - at_ < 2) return false;
    const char kind = at_[1];
    at_ += 2;
    char plain = 0;
    switch (kind) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        if (end_ - at_ < 4) return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hexDigit(at_[i]);
          if (digit < 0) return false;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;  // surrogates: the parsed route pairs them
        at_ += 4;
        if (out) appendUtf8(*out, code);
        // Resumes the outer loop and skips the append of plain below, which would add a stray zero
        // byte.
        continue;
      }
      default:
        return false;
    }
    if (out) *out += plain;
  }
}

// Checks JSON's number grammar by hand, then converts. Sets integer when whole is true and
// floating otherwise. A failure may leave the cursor inside the number, so callers pass the false
// up instead of trying another form.
bool TextCursor::scanNumber(bool& whole, std::int64_t& integer, double& floating) {
  const int first = peek();
  if (first != '-' && (first < '0' || first > '9')) return false;
  const char* start = at_;
  const bool negative = *at_ == '-';
  if (negative) ++at_;
  if (at_ == end_ || !isDigit(*at_)) return false;
  // Starts after the sign, so that count covers digits only.
  const char* digits = at_;
  if (*at_ == '0') {
    ++at_;
    if (at_ != end_ && isDigit(*at_)) return false;  // a leading zero ends the number: the text is not JSON
  } else {
    while (at_ != end_ && isDigit(*at_)) ++at_;
  }
  const std::size_t count = static_cast<std::size_t>(at_ - digits);
  whole = true;
  if (at_ != end_ && *at_ == '.') {
    whole = false;
    ++at_;
    if (at_ == end_ || !isDigit(*at_)) return false;
    while (at_ != end_ && isDigit(*at_)) ++at_;
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    whole = false;
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !isDigit(*at_)) return false;
    while (at_ != end_ && isDigit(*at_)) ++at_;
  }
  if (whole) {
    // Up to 18 digits are exact in 64 bits; longer integers, which the
    // parser may hold unsigned or as doubles, are left to it.
    if (count > 18) return false;
    std::int64_t value = 0;
    // Cannot overflow, as 18 digits stay below 10^18. For "-120" the value goes 1, 12, 120 and is
    // then negated.
    for (const char* d = digits; d != at_; ++d) value = value * 10 + (*d - '0');
    integer = negative ? -value : value;
    return true;
  }
  // Correctly rounded, as the parser's strtod; out of range (which the
  // parser refuses or rounds to zero) is left to it.
  const auto [end, error] = std::from_chars(start, at_, floating, std::chars_format::general);
  // The conversion must end exactly where the scan did, so both agree on the number's extent.
  return error == std::errc() && end == at_ && std::isfinite(floating);
}

bool TextCursor::integer(std::int64_t& out) {
  bool whole = false;
  double floating = 0;
  // A whole number lands directly in out. For 1e3 the scan gives 1000.0 instead, which wholeNumber
  // turns into 1000; 4.5 fails there.
  if (!scanNumber(whole, out, floating)) return false;
  if (whole) return true;
  const auto value = wholeNumber(floating);
  if (!value) return false;
  out = *value;
  return true;
}

bool TextCursor::number(double& out) {
  bool whole = false;
  std::int64_t integer = 0;
  if (!scanNumber(whole, integer, out)) return false;
  // Above 2^53 this rounds to the nearest double: 9007199254740993 becomes 9007199254740992.
  if (whole) out = static_cast<double>(integer);
  return true;
}

// Dropped values are still checked in full, so a malformed unlisted member fails the whole read.
// It recurses through the container readers, and the limit in open bounds how deep that goes.
bool TextCursor::skip() {
  switch (peek()) {
    case '"':
      return stringInto(nullptr);
    case '{':
      return readMembersText(*this, [this](std::string_view) { return skip(); });
    case '[':
      return readElementsText(*this, [this] { return skip(); });
    case 't':
    case 'f': {
      bool flag = false;
      return boolean(flag);
    }
    case 'n':
      return null();
    // Also reached at the end of the text and on stray punctuation, which scanNumber refuses
    // because neither a minus nor a digit comes first.
    default: {
      bool whole = false;
      std::int64_t integer = 0;
      double floating = 0;
      return scanNumber(whole, integer, floating);
    }
  }
}

}  // namespace detail

// Each line pairs with an extern declaration at the end of the header, which stops other units
// from compiling these routines implicitly. The two lists must match: an extern entry without its
// line here can leave callers with unresolved symbols.
PIMO_WIRE_MEMBER_INSTANTIATE(required, std::string);
PIMO_WIRE_MEMBER_INSTANTIATE(required, bool);
PIMO_WIRE_MEMBER_INSTANTIATE(required, std::int64_t);
PIMO_WIRE_MEMBER_INSTANTIATE(required, std::vector<std::string>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<std::string>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<bool>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<std::int64_t>);
PIMO_WIRE_MEMBER_INSTANTIATE(optional, std::optional<std::vector<std::string>>);
// Shares its member type with an optional entry above, but the kind is a template argument too, so
// these are separate functions; this kind's writeMember writes null for none.
PIMO_WIRE_MEMBER_INSTANTIATE(nullWhenAbsent, std::optional<std::string>);

}  // namespace pimo::wire
