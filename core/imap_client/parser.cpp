/*
 * Turns raw IMAP response bytes into owned records in two passes. frame_response finds where one
 * response ends, scanning line by line and skipping literals, with its progress kept in a
 * FrameScan so a growing buffer is not scanned again. parse_response then walks that span with a
 * Cursor, where each grammar function consumes its own bytes and leaves the position ready for the
 * next. Grammar errors travel as a thrown Failure and become a ClientFailure at the parse_response
 * boundary. The records copy their text, so the buffer may change once parsing has returned.
 */
#include "core/imap_client/parser.h"

#include <charconv>
#include <cstring>

#include "core/text.h"

namespace pimo::imap_client {

// The envelope is held by shared_ptr, so a defaulted comparison would compare addresses and two
// equal trees parsed separately would differ. Here two null envelopes match, one null and one
// present do not, and two present ones are compared by content. A field added to BodyStructure
// must be added here too.
bool BodyStructure::operator==(const BodyStructure& o) const {
  bool envelopes = (!envelope && !o.envelope) || (envelope && o.envelope && *envelope == *o.envelope);
  return kind == o.kind && type == o.type && subtype == o.subtype && parameters == o.parameters &&
         fields == o.fields && lines == o.lines && envelopes && children == o.children && extension == o.extension;
}

namespace {

constexpr std::string_view kUnexpected = "encountered unexpected parsed response: ";
// Bounds the recursion of both skip_value and body, so input made of opening parentheses fails
// instead of using up the stack. Depth counts from 0: 64 still passes and 65 fails.
constexpr int kMaxDepth = 64;

// ASCII only and independent of the locale; bytes of UTF-8 text pass through unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// Thrown inside the parser only; parse_response turns it into a value.
struct Failure {
  std::string detail;
};

// A forward-only reader over borrowed bytes. It holds a view of the input and a reference to the
// limits, so both must outlive it. A method that fails throws Failure and may leave the position
// in mid-token, which is harmless only because nothing resumes parsing after a failure.
class Cursor {
 public:
  Cursor(std::string_view s, const ParseLimits& limits) : s_(s), limits_(limits) {}

  std::size_t pos() const { return p_; }
  bool at_end() const { return p_ >= s_.size(); }
  // Gives NUL at the end of input, so eat and expect fail there without a bounds check of their
  // own. This holds because no caller looks for NUL.
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool at_crlf() const { return p_ + 1 < s_.size() && s_[p_] == '\r' && s_[p_ + 1] == '\n'; }

  // The byte offset is where the cursor stands when the check fails, which can be past the start
  // of the token. Being noreturn lets string() end on a call to it without a return value.
  [[noreturn]] void fail(std::string_view what) const {
    throw Failure{std::string(kUnexpected) + "malformed " + std::string(what) + " at byte " + std::to_string(p_)};
  }

  bool eat(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  void expect(char c, std::string_view what) {
    if (!eat(c)) fail(what);
  }
  void sp(std::string_view what) { expect(' ', what); }
  void crlf(std::string_view what) {
    if (!at_crlf()) fail(what);
    p_ += 2;
  }
  // Tolerates blanks some servers leave before the line end.
  void end_of_line(std::string_view what) {
    while (peek() == ' ') ++p_;
    crlf(what);
  }

  static bool atom_char(char c) {
    // The cast makes bytes from 0x80 up compare as large values whether char is signed or not, so
    // they are refused along with controls, blank and DEL.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    switch (c) {
      // Leaving out ']' lets a name inside a response code, such as ALERT in "[ALERT]", stop at
      // the bracket. '[' is accepted, so fetch_item has to stop at it by itself.
      case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']': return false;
      default: return true;
    }
  }

  std::string_view atom(std::string_view what) {
    auto start = p_;
    while (p_ < s_.size() && atom_char(s_[p_])) ++p_;
    if (p_ == start) fail(what);
    return s_.substr(start, p_ - start);
  }

  // A flag or attribute: "\Seen", "\*", "$Forwarded", "Keyword".
  std::string_view flag(std::string_view what) {
    auto start = p_;
    if (eat('\\')) {
      // '*' is not an atom character, so "\*" needs its own exit before the general scan.
      if (eat('*')) return s_.substr(start, 2);
    }
    while (p_ < s_.size() && atom_char(s_[p_])) ++p_;
    if (p_ == start || (p_ == start + 1 && s_[start] == '\\')) fail(what);
    return s_.substr(start, p_ - start);
  }

  // Reads an unsigned decimal no greater than max; at least one digit is needed and leading zeros
  // are accepted.
  std::uint64_t digits(std::string_view what, std::uint64_t max) {
    auto start = p_;
    std::uint64_t v = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
      auto d = static_cast<std::uint64_t>(s_[p_] - '0');
      // Tests before multiplying, so v cannot wrap. With max 4294967295 and v 429496729, the digit
      // 5 gives (max - 5) / 10 = 429496729 and passes, while 6 gives 429496728 and fails.
      if (v > (max - d) / 10) {
        throw Failure{std::string(kUnexpected) + std::string(what) + " out of range at byte " + std::to_string(start)};
      }
      v = v * 10 + d;
      ++p_;
    }
    if (p_ == start) fail(what);
    return v;
  }
  std::uint32_t number32(std::string_view what) { return static_cast<std::uint32_t>(digits(what, 0xffffffffULL)); }
  // A number that may not be 0 (a UIDVALIDITY: 0 would read as "none known").
  std::uint32_t nz_number32(std::string_view what) {
    auto start = p_;
    auto v = number32(what);
    if (v == 0) {
      throw Failure{std::string(kUnexpected) + std::string(what) + " is zero at byte " + std::to_string(start)};
    }
    return v;
  }
  std::uint64_t number63(std::string_view what) { return digits(what, 0x7fffffffffffffffULL); }

  static bool quoted_special(char c) { return c == '"' || c == '\\' || c == '\r' || c == '\n'; }

  // Returns the text without its quotes and escapes. For "a\"b" it copies a, takes the quote after
  // the backslash as plain text, copies b, and stops at the closing quote.
  std::string quoted(std::string_view what) {
    expect('"', what);
    std::string out;
    while (true) {
      // Copies the run up to the next quote, backslash or line break at once
      // (a plain scan: find_first_of looks each byte up in the set).
      auto stop = p_;
      while (stop < s_.size() && !quoted_special(s_[stop])) ++stop;
      if (stop == s_.size()) fail(what);
      out.append(s_.substr(p_, stop - p_));
      p_ = stop;
      char c = s_[p_++];
      if (c == '"') return out;
      // An unescaped line break cannot be part of a quoted string, so a missing closing quote
      // fails here rather than swallowing the following line.
      if (c == '\r' || c == '\n') fail(what);
      if (p_ >= s_.size()) fail(what);
      out += s_[p_++];
    }
  }

  // Reads a literal such as {5}, CRLF, hello, and returns the five bytes untouched, line breaks
  // and NULs included. The '~' before the brace and the '+' after the count are both optional.
  std::string literal(std::string_view what) {
    eat('~');  // literal8
    expect('{', what);
    auto n = digits(what, 0xffffffffffffffffULL);
    eat('+');
    expect('}', what);
    crlf(what);
    // The limit is checked before the copy, so the announced size alone never causes a large
    // allocation.
    if (n > limits_.max_literal) {
      throw Failure{std::string(kUnexpected) + "literal of " + std::to_string(n) + " bytes exceeds the limit of " +
                    std::to_string(limits_.max_literal)};
    }
    // Written as a subtraction because p_ + n could wrap for a huge n; p_ never exceeds the size
    // at this point.
    if (n > s_.size() - p_) fail(what);
    std::string out(s_.substr(p_, n));
    p_ += n;
    return out;
  }

  // Only looks; callers move on by 3 themselves. The byte after the word must not be an atom
  // character, so NILS is not taken for NIL, and case does not matter.
  bool at_nil() const {
    return p_ + 3 <= s_.size() && upper(s_[p_]) == 'N' && upper(s_[p_ + 1]) == 'I' && upper(s_[p_ + 2]) == 'L' &&
           (p_ + 3 == s_.size() || !atom_char(s_[p_ + 3]));
  }

  std::string string(std::string_view what) {
    char c = peek();
    if (c == '"') return quoted(what);
    if (c == '{' || c == '~') return literal(what);
    fail(what);
  }

  NString nstring(std::string_view what) {
    if (at_nil()) {
      p_ += 3;
      return std::nullopt;
    }
    return string(what);
  }

  // astring: an atom (']' allowed) or a string.
  std::string astring(std::string_view what) {
    // NIL gets no special treatment here, so a mailbox with that name is read as the text NIL and
    // not as a missing value.
    char c = peek();
    if (c == '"' || c == '{' || c == '~') return string(what);
    auto start = p_;
    while (p_ < s_.size() && (atom_char(s_[p_]) || s_[p_] == ']')) ++p_;
    if (p_ == start) fail(what);
    return std::string(s_.substr(start, p_ - start));
  }

  // The rest of the line, CRLF consumed.
  std::string_view rest_of_line() {
    auto end = s_.find("\r\n", p_);
    if (end == std::string_view::npos) fail("line end");
    auto out = s_.substr(p_, end - p_);
    p_ = end + 2;
    return out;
  }

  // Stops on the delimiter without consuming it, so the caller must still step over it.
  std::string_view upto(char c, std::string_view what) {
    auto end = s_.find(c, p_);
    if (end == std::string_view::npos) fail(what);
    auto out = s_.substr(p_, end - p_);
    p_ = end;
    return out;
  }

  // Skips one value of an unknown FETCH item or extension.
  void skip_value(int depth) {
    // Each nested list passes depth + 1, which makes this the guard for unknown data that the
    // grammar functions do not bound themselves.
    if (depth > kMaxDepth) fail("nesting");
    char c = peek();
    if (c == '(') {
      ++p_;
      while (!eat(')')) {
        // Without this check a list cut off before its ')' would be reported as a malformed value
        // instead of an unfinished list.
        if (at_end() || at_crlf()) fail("list");
        if (peek() == ' ') {
          ++p_;
          continue;
        }
        skip_value(depth + 1);
      }
      return;
    }
    if (c == '"' || c == '{' || c == '~') {
      (void)string("value");
      return;
    }
    auto start = p_;
    while (p_ < s_.size() && (atom_char(s_[p_]) || s_[p_] == '\\' || s_[p_] == '[' || s_[p_] == ']' ||
                              s_[p_] == '<' || s_[p_] == '>'))
      ++p_;
    // At least one byte must be consumed, otherwise the list loop above would call this again at
    // the same position for ever.
    if (p_ == start) fail("value");
  }

  std::string_view source() const { return s_; }
  // Does no bounds check, so callers may only step over bytes they have already seen, such as a
  // NIL found by at_nil or a character returned by peek.
  void advance(std::size_t n) { p_ += n; }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  const ParseLimits& limits_;
};

std::vector<std::string> flag_list(Cursor& c, std::string_view what) {
  std::vector<std::string> out;
  c.expect('(', what);
  while (!c.eat(')')) {
    // Each pass adds one entry, so a non-empty list means a separator is due. "()" gives an empty
    // list, and a blank before the closing parenthesis fails.
    if (!out.empty()) c.sp(what);
    out.emplace_back(c.flag(what));
  }
  return out;
}

std::vector<std::string> words_to_end(Cursor& c, std::string_view what) {
  std::vector<std::string> out;
  while (c.eat(' ')) {
    // Accepts a single blank before the line end instead of failing on an empty atom.
    if (c.at_crlf()) break;
    out.emplace_back(c.atom(what));
  }
  c.crlf(what);
  return out;
}

// ---- Response codes and status responses ------------------------------------

ResponseCode response_code(Cursor& c) {
  ResponseCode code;
  code.name = upper_copy(c.atom("response code"));
  auto text_start = c.pos();
  // Takes everything up to the first ']', so the raw text of an unknown code is kept without being
  // interpreted.
  auto raw = c.upto(']', "response code");
  code.text = std::string(raw.starts_with(' ') ? raw.substr(1) : raw);
  // Reads the known codes from their text.
  ParseLimits small;
  // The added CRLF gives the inner cursor the line end that the CAPABILITY loop stops on. Both
  // body and small have to live as long as k, which only refers to them.
  std::string body = code.text + "\r\n";
  Cursor k(body, small);
  auto n = code.name;
  // Offsets inside this block count from the start of the code's text, not of the response, so the
  // handler adds where that text begins.
  try {
    if (n == "UIDVALIDITY") {
      code.number = k.nz_number32(n);
    } else if (n == "UIDNEXT" || n == "UNSEEN") {
      code.number = k.number32(n);
    } else if (n == "HIGHESTMODSEQ") {
      code.number = k.number63(n);
    } else if (n == "PERMANENTFLAGS") {
      code.list = flag_list(k, n);
    } else if (n == "CAPABILITY") {
      while (!k.at_crlf()) {
        if (!code.list.empty()) k.sp(n);
        code.list.emplace_back(k.atom(n));
      }
    } else if (n == "APPENDUID") {
      code.number = k.number32(n);
      k.sp(n);
      // Commas and colons are atom characters, so a whole UID set is one atom. "COPYUID 7 3,5:6
      // 10:12" gives number 7, uid_set "3,5:6" and uid_set2 "10:12"; the sets stay as text and are
      // not expanded.
      code.uid_set = std::string(k.atom(n));
    } else if (n == "COPYUID") {
      code.number = k.number32(n);
      k.sp(n);
      code.uid_set = std::string(k.atom(n));
      k.sp(n);
      code.uid_set2 = std::string(k.atom(n));
    }
  } catch (const Failure& f) {
    // Report the position within the whole response.
    throw Failure{f.detail + " (response code at byte " + std::to_string(text_start) + ")"};
  }
  c.expect(']', "response code");
  return code;
}

// Returns none for any other word, which lets untagged() go on to try the data names and makes
// response() reject a tagged line.
std::optional<Status> status_word(std::string_view w) {
  if (text::ascii_iequals(w, "OK")) return Status::Ok;
  if (text::ascii_iequals(w, "NO")) return Status::No;
  if (text::ascii_iequals(w, "BAD")) return Status::Bad;
  if (text::ascii_iequals(w, "PREAUTH")) return Status::Preauth;
  if (text::ascii_iequals(w, "BYE")) return Status::Bye;
  return std::nullopt;
}

// Handles a line that ends right after the status word, one that ends after the response code, and
// one with text. Text opening with '[' is always read as a response code.
void resp_text(Cursor& c, StatusResponse& r) {
  if (c.at_crlf()) {
    c.crlf("status response");
    return;
  }
  c.sp("status response");
  if (c.eat('[')) {
    r.code = response_code(c);
    if (c.at_crlf()) {
      c.crlf("status response");
      return;
    }
    c.sp("status response");
  }
  r.text = std::string(c.rest_of_line());
}

// ---- FETCH ------------------------------------------------------------------

std::vector<Address> address_list(Cursor& c) {
  std::vector<Address> out;
  // NIL and "()" both give an empty list, so the record does not tell them apart.
  if (c.at_nil()) {
    c.advance(3);
    return out;
  }
  c.expect('(', "address list");
  while (!c.eat(')')) {
    // The blank between two addresses is optional, so both ")(" and ") (" are accepted.
    c.eat(' ');
    c.expect('(', "address");
    Address a;
    a.name = c.nstring("address");
    c.sp("address");
    a.adl = c.nstring("address");
    c.sp("address");
    a.mailbox = c.nstring("address");
    c.sp("address");
    a.host = c.nstring("address");
    c.expect(')', "address");
    out.push_back(std::move(a));
  }
  return out;
}

Envelope envelope(Cursor& c) {
  Envelope e;
  c.expect('(', "envelope");
  e.date = c.nstring("envelope date");
  c.sp("envelope");
  e.subject = c.nstring("envelope subject");
  // The order of these pointers is the order of the fields on the wire. Changing it would still
  // parse, but would put addresses in the wrong fields.
  for (auto* list : {&e.from, &e.sender, &e.reply_to, &e.to, &e.cc, &e.bcc}) {
    c.sp("envelope");
    *list = address_list(c);
  }
  c.sp("envelope");
  e.in_reply_to = c.nstring("envelope in-reply-to");
  c.sp("envelope");
  e.message_id = c.nstring("envelope message-id");
  c.expect(')', "envelope");
  return e;
}

std::vector<BodyParameter> body_parameters(Cursor& c) {
  std::vector<BodyParameter> out;
  if (c.at_nil()) {
    c.advance(3);
    return out;
  }
  c.expect('(', "body parameters");
  while (!c.eat(')')) {
    if (!out.empty()) c.sp("body parameters");
    BodyParameter p;
    p.name = c.string("body parameter");
    c.sp("body parameters");
    p.value = c.string("body parameter");
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<ContentDisposition> disposition(Cursor& c) {
  if (c.at_nil()) {
    c.advance(3);
    return std::nullopt;
  }
  c.expect('(', "body disposition");
  ContentDisposition d;
  d.type = c.string("body disposition");
  c.sp("body disposition");
  d.parameters = body_parameters(c);
  c.expect(')', "body disposition");
  return d;
}

// Accepts a parenthesised list, a single string or NIL; a single string becomes a list of one and
// NIL an empty list.
std::vector<std::string> languages(Cursor& c) {
  std::vector<std::string> out;
  if (c.peek() == '(') {
    c.advance(1);
    while (!c.eat(')')) {
      if (!out.empty()) c.sp("body language");
      out.push_back(c.string("body language"));
    }
    return out;
  }
  if (auto s = c.nstring("body language")) out.push_back(std::move(*s));
  return out;
}

// Disposition, language, location and further extensions, each optional.
void extension_tail(Cursor& c, BodyExtension& ext, int depth) {
  // The fields are known only by their position, so each is read only if a blank follows the one
  // before. A server may stop after any of them, and the caller then checks the closing
  // parenthesis.
  if (c.peek() != ' ') return;
  c.advance(1);
  ext.disposition = disposition(c);
  if (c.peek() != ' ') return;
  c.advance(1);
  ext.language = languages(c);
  if (c.peek() != ' ') return;
  c.advance(1);
  ext.location = c.nstring("body location");
  while (c.eat(' ')) c.skip_value(depth + 1);
}

BodyStructure body(Cursor& c, int depth);

// Entered from body() with the opening parenthesis already consumed, and consumes the matching
// closing one itself.
BodyStructure multipart(Cursor& c, int depth) {
  BodyStructure b;
  b.kind = BodyStructure::Kind::Multipart;
  b.type = "MULTIPART";
  while (c.peek() == '(') {
    b.children.push_back(body(c, depth + 1));
    c.eat(' ');  // some servers separate the parts with a blank
  }
  if (b.children.empty()) c.fail("multipart body");
  b.subtype = c.string("multipart subtype");
  // Unlike a single part, a multipart has its parameters in the optional tail and no MD5 field, so
  // the tail starts directly at the disposition.
  if (c.eat(' ')) {
    b.parameters = body_parameters(c);
    extension_tail(c, b.extension, depth);
  }
  c.expect(')', "multipart body");
  return b;
}

BodyStructure body(Cursor& c, int depth) {
  if (depth > kMaxDepth) c.fail("body nesting");
  c.expect('(', "body");
  // A second '(' means the first thing inside is a child part; a single part starts with its type
  // as a string.
  if (c.peek() == '(') return multipart(c, depth);
  BodyStructure b;
  b.type = c.string("body type");
  c.sp("body");
  b.subtype = c.string("body subtype");
  c.sp("body");
  b.parameters = body_parameters(c);
  c.sp("body");
  b.fields.id = c.nstring("body id");
  c.sp("body");
  b.fields.description = c.nstring("body description");
  c.sp("body");
  b.fields.encoding = c.string("body encoding");
  c.sp("body");
  b.fields.octets = c.number32("body octets");
  // The type decides which fields follow the octet count: text adds a line count, while an
  // embedded message adds an envelope, its own body and then a line count.
  if (text::ascii_iequals(b.type, "TEXT")) {
    b.kind = BodyStructure::Kind::Text;
    c.sp("text body");
    b.lines = c.number32("body lines");
  } else if (text::ascii_iequals(b.type, "MESSAGE") && (text::ascii_iequals(b.subtype, "RFC822") || text::ascii_iequals(b.subtype, "GLOBAL")) &&
             c.peek() == ' ') {
    b.kind = BodyStructure::Kind::Message;
    c.sp("message body");
    // The envelope has to be read before the inner body, as on the wire. The inner body becomes
    // the only child, one level deeper.
    b.envelope = std::make_shared<Envelope>(envelope(c));
    c.sp("message body");
    b.children.push_back(body(c, depth + 1));
    c.sp("message body");
    b.lines = c.number32("body lines");
  } else {
    // Also reached by a MESSAGE part with nothing after its octets, which is accepted without an
    // envelope or child.
    b.kind = BodyStructure::Kind::Basic;
  }
  if (c.eat(' ')) {
    b.extension.md5 = c.nstring("body md5");
    extension_tail(c, b.extension, depth);
  }
  c.expect(')', "body");
  return b;
}

void fetch_item(Cursor& c, FetchData& f) {
  auto start = c.pos();
  auto src = c.source();
  // The name is scanned by hand because atom() would run on through '['. For "BODY[1.2]" this
  // yields BODY and leaves the cursor on the bracket.
  std::size_t e = start;
  while (e < src.size() && Cursor::atom_char(src[e]) && src[e] != '[') ++e;
  auto name = src.substr(start, e - start);
  if (name.empty()) c.fail("FETCH item");
  c.advance(name.size());
  // Without the bracket, BODY falls through to the later branch and is read as a body structure.
  if ((text::ascii_iequals(name, "BODY") || text::ascii_iequals(name, "BINARY") || text::ascii_iequals(name, "BODY.PEEK")) && c.peek() == '[') {
    c.advance(1);
    BodySection s;
    s.section = std::string(c.upto(']', "body section"));
    c.advance(1);
    // A partial fetch carries its start offset, so "BODY[]<100>" sets origin to 100; without it
    // origin stays none.
    if (c.eat('<')) {
      s.origin = c.number32("body origin");
      c.expect('>', "body origin");
    }
    c.sp("body section");
    // The section may be a literal, a quoted string or NIL; NIL leaves data none, which differs
    // from an empty section.
    s.data = c.nstring("body section data");
    f.bodies.push_back(std::move(s));
    return;
  }
  c.sp("FETCH item");
  if (text::ascii_iequals(name, "UID")) {
    f.uid = c.number32("UID");
  } else if (text::ascii_iequals(name, "FLAGS")) {
    f.flags = flag_list(c, "FLAGS");
  } else if (text::ascii_iequals(name, "INTERNALDATE")) {
    f.internal_date = c.quoted("INTERNALDATE");
  } else if (text::ascii_iequals(name, "RFC822.SIZE")) {
    f.rfc822_size = c.number32("RFC822.SIZE");
  } else if (text::ascii_iequals(name, "MODSEQ")) {
    c.expect('(', "MODSEQ");
    f.modseq = c.number63("MODSEQ");
    c.expect(')', "MODSEQ");
  } else if (text::ascii_iequals(name, "ENVELOPE")) {
    f.envelope = envelope(c);
  } else if (text::ascii_iequals(name, "BODYSTRUCTURE") || text::ascii_iequals(name, "BODY")) {
    f.body_structure = body(c, 0);
  } else if (text::ascii_iequals(name, "RFC822")) {
    f.rfc822 = c.nstring("RFC822");
  } else if (text::ascii_iequals(name, "RFC822.HEADER")) {
    f.rfc822_header = c.nstring("RFC822.HEADER");
  } else if (text::ascii_iequals(name, "RFC822.TEXT")) {
    f.rfc822_text = c.nstring("RFC822.TEXT");
  } else {
    // An unknown item has its value stepped over, so one extra attribute does not cost the rest of
    // the FETCH.
    c.skip_value(0);
  }
}

FetchData fetch(Cursor& c, std::uint32_t seq) {
  FetchData f;
  f.seq = seq;
  c.expect('(', "FETCH");
  // A flag is needed because fetch_item may skip an unknown item and leave no trace in the record
  // to show that a separator is due.
  bool first = true;
  while (!c.eat(')')) {
    if (!first) c.sp("FETCH");
    first = false;
    fetch_item(c, f);
  }
  c.end_of_line("FETCH");
  return f;
}

// ---- Other untagged data --------------------------------------------------------

ListData list(Cursor& c, bool lsub) {
  ListData l;
  l.lsub = lsub;
  c.sp("LIST");
  l.attributes = flag_list(c, "LIST attributes");
  c.sp("LIST");
  if (c.at_nil()) {
    c.advance(3);
  } else {
    auto d = c.quoted("LIST delimiter");
    // The length is checked after unescaping, so a backslash delimiter, sent as two characters
    // inside the quotes, counts as one.
    if (d.size() != 1) c.fail("LIST delimiter");
    l.delimiter = d[0];
  }
  c.sp("LIST");
  l.name = c.astring("LIST name");
  // LIST-EXTENDED data is not used.
  while (c.eat(' ')) {
    if (c.at_crlf()) break;
    c.skip_value(0);
  }
  c.crlf("LIST");
  return l;
}

StatusData status_data(Cursor& c) {
  StatusData s;
  c.sp("STATUS");
  s.mailbox = c.astring("STATUS mailbox");
  c.sp("STATUS");
  c.expect('(', "STATUS");
  bool first = true;
  while (!c.eat(')')) {
    if (!first) c.sp("STATUS");
    first = false;
    auto item = c.atom("STATUS item");
    c.sp("STATUS");
    if (text::ascii_iequals(item, "MESSAGES")) s.messages = c.number32("STATUS MESSAGES");
    else if (text::ascii_iequals(item, "UNSEEN")) s.unseen = c.number32("STATUS UNSEEN");
    else if (text::ascii_iequals(item, "UIDNEXT")) s.uid_next = c.number32("STATUS UIDNEXT");
    else if (text::ascii_iequals(item, "UIDVALIDITY")) s.uid_validity = c.nz_number32("STATUS UIDVALIDITY");
    else if (text::ascii_iequals(item, "RECENT")) s.recent = c.number32("STATUS RECENT");
    else if (text::ascii_iequals(item, "HIGHESTMODSEQ")) s.highest_modseq = c.number63("STATUS HIGHESTMODSEQ");
    else c.number63("STATUS item");
  }
  c.end_of_line("STATUS");
  return s;
}

// A bare SEARCH line gives an empty result and not a failure. Numbers keep the order sent, and a
// "(MODSEQ n)" group is accepted among them.
SearchData search(Cursor& c) {
  SearchData s;
  while (c.eat(' ')) {
    if (c.at_crlf()) break;
    if (c.eat('(')) {
      auto word = c.atom("SEARCH MODSEQ");
      if (!text::ascii_iequals(word, "MODSEQ")) c.fail("SEARCH MODSEQ");
      c.sp("SEARCH MODSEQ");
      s.modseq = c.number63("SEARCH MODSEQ");
      c.expect(')', "SEARCH MODSEQ");
      continue;
    }
    s.numbers.push_back(c.number32("SEARCH number"));
  }
  c.crlf("SEARCH");
  return s;
}

VanishedData vanished(Cursor& c) {
  VanishedData v;
  c.sp("VANISHED");
  if (c.eat('(')) {
    auto word = c.atom("VANISHED");
    if (!text::ascii_iequals(word, "EARLIER")) c.fail("VANISHED");
    c.expect(')', "VANISHED");
    c.sp("VANISHED");
    v.earlier = true;
  }
  while (true) {
    UidRange r;
    r.first = c.number32("VANISHED UID");
    // A single UID is stored as a range of one, so "41,43:45" becomes 41 to 41 and 43 to 45.
    r.last = r.first;
    if (c.eat(':')) r.last = c.number32("VANISHED UID");
    if (r.first == 0 || r.last == 0) c.fail("VANISHED UID");
    // Range ends may arrive in either order; swapping keeps first <= last, so "9:5" is stored as 5
    // to 9.
    if (r.first > r.last) std::swap(r.first, r.last);
    v.ranges.push_back(r);
    if (!c.eat(',')) break;
  }
  c.end_of_line("VANISHED");
  return v;
}

IdData id(Cursor& c) {
  IdData d;
  c.sp("ID");
  // "ID NIL" leaves fields none, while "ID ()" gives a present but empty list.
  if (c.at_nil()) {
    c.advance(3);
  } else {
    c.expect('(', "ID");
    std::vector<std::pair<std::string, NString>> fields;
    while (!c.eat(')')) {
      if (!fields.empty()) c.sp("ID");
      auto key = c.string("ID field");
      c.sp("ID");
      fields.emplace_back(std::move(key), c.nstring("ID value"));
    }
    d.fields = std::move(fields);
  }
  c.end_of_line("ID");
  return d;
}

Response untagged(Cursor& c) {
  // A leading digit marks message data, where the number comes before the keyword, as in "12
  // EXISTS"; its meaning, a count or a sequence number, depends on that keyword.
  if (c.peek() >= '0' && c.peek() <= '9') {
    auto n = c.number32("message number");
    c.sp("message data");
    auto word = c.atom("message data");
    if (text::ascii_iequals(word, "EXISTS")) {
      c.end_of_line("EXISTS");
      return ExistsData{n};
    }
    if (text::ascii_iequals(word, "RECENT")) {
      c.end_of_line("RECENT");
      return RecentData{n};
    }
    if (text::ascii_iequals(word, "EXPUNGE")) {
      c.end_of_line("EXPUNGE");
      return ExpungeData{n};
    }
    if (text::ascii_iequals(word, "FETCH")) {
      c.sp("FETCH");
      return fetch(c, n);
    }
    // Unknown message data keeps its keyword and the rest of the line, but not the number.
    return OtherData{upper_copy(word), std::string(c.rest_of_line())};
  }
  auto word = c.atom("untagged response");
  if (auto st = status_word(word)) {
    StatusResponse r;
    r.status = *st;
    resp_text(c, r);
    return r;
  }
  if (text::ascii_iequals(word, "CAPABILITY")) return CapabilityData{words_to_end(c, "CAPABILITY")};
  if (text::ascii_iequals(word, "ENABLED")) return EnabledData{words_to_end(c, "ENABLED")};
  if (text::ascii_iequals(word, "FLAGS")) {
    c.sp("FLAGS");
    FlagsData f{flag_list(c, "FLAGS")};
    c.end_of_line("FLAGS");
    return f;
  }
  if (text::ascii_iequals(word, "LIST")) return list(c, false);
  if (text::ascii_iequals(word, "LSUB")) return list(c, true);
  if (text::ascii_iequals(word, "STATUS")) return status_data(c);
  if (text::ascii_iequals(word, "SEARCH")) return search(c);
  if (text::ascii_iequals(word, "VANISHED")) return vanished(c);
  if (text::ascii_iequals(word, "ID")) return id(c);
  OtherData other{upper_copy(word), {}};
  if (c.eat(' ')) other.raw = std::string(c.rest_of_line());
  else c.crlf("untagged response");
  return other;
}

// The first byte selects the form: '+' for a continuation, '*' for untagged data, anything else
// for a tagged completion.
Response response(Cursor& c) {
  if (c.eat('+')) {
    Continuation k;
    if (c.eat(' ')) k.text = std::string(c.rest_of_line());
    else c.crlf("continuation");
    return k;
  }
  if (c.eat('*')) {
    c.sp("untagged response");
    return untagged(c);
  }
  StatusResponse r;
  try {
    r.tag = std::string(c.atom("tag"));
    c.sp("tagged response");
    auto st = status_word(c.atom("status"));
    // Caught by the handler just below, which gives a malformed tagged line this same text and
    // drops the byte offset.
    if (!st) throw Failure{"unable to parse status response"};
    r.status = *st;
    resp_text(c, r);
  } catch (const Failure& f) {
    if (f.detail.starts_with(kUnexpected) && f.detail.find("literal of") != std::string::npos) throw;
    throw Failure{"unable to parse status response"};
  }
  return r;
}

}  // namespace

// Resumes at scan.scanned, so buffer must start at the same response as in the last call and may
// only have grown. For "* 1 FETCH (BODY[] {5}", CRLF, "hello)", CRLF, it counts 23 line bytes,
// skips 5, counts 3 more and returns a length of 31.
FrameResult frame_response(std::string_view buffer, FrameScan& scan, const ParseLimits& limits) {
  FrameResult out;
  std::size_t p = scan.scanned;
  while (true) {
    // Literal bytes are stepped over without being looked at, so line breaks inside them do not
    // end the response. If the buffer runs out first, the remainder is kept in literal_left for
    // the next call.
    if (scan.literal_left > 0) {
      auto take = std::min(scan.literal_left, buffer.size() - p);
      p += take;
      scan.literal_left -= take;
      if (scan.literal_left > 0) {
        scan.scanned = p;
        return out;
      }
    }
    auto nl = buffer.find('\n', p);
    std::size_t end = nl == std::string_view::npos ? buffer.size() : nl + 1;
    // Only bytes not seen before are added, and the count runs on across literals, so the limit
    // covers all line bytes of the response together.
    scan.line_bytes += end - p;
    if (scan.line_bytes > limits.max_line) {
      out.kind = FrameResult::Kind::Failed;
      out.failure = std::string(kUnexpected) + "response line exceeds " + std::to_string(limits.max_line) + " bytes";
      return out;
    }
    // Everything so far has been scanned and counted; the next call searches only the new bytes.
    if (nl == std::string_view::npos) {
      scan.scanned = buffer.size();
      return out;
    }
    // A line ends here; does it announce a literal?
    std::size_t line_end = nl;  // index of '\n'
    // Looks backwards from the newline in the whole buffer, so an announcement split between two
    // reads, such as "{5" and then the rest, is still recognised.
    if (line_end >= 1 && buffer[line_end - 1] == '\r' && line_end >= 2 && buffer[line_end - 2] == '}') {
      std::size_t q = line_end - 2;
      std::size_t digits_end = q;
      if (q > 0 && buffer[q - 1] == '+') --q, digits_end = q;
      std::size_t d = digits_end;
      while (d > 0 && buffer[d - 1] >= '0' && buffer[d - 1] <= '9') --d;
      // Needs at least one digit with '{' directly before it, so "{}" or "x5}" at the end of a
      // line counts as ordinary text and ends the response.
      if (d < digits_end && d > 0 && buffer[d - 1] == '{') {
        std::uint64_t n = 0;
        bool overflow = false;
        for (std::size_t i = d; i < digits_end; ++i) {
          auto digit = static_cast<std::uint64_t>(buffer[i] - '0');
          if (n > (UINT64_MAX - digit) / 10) {
            overflow = true;
            break;
          }
          n = n * 10 + digit;
        }
        // Fails on the announced size, before any byte of the literal has to arrive. On overflow n
        // is not the real number, so the message quotes the digits as sent.
        if (overflow || n > limits.max_literal) {
          out.kind = FrameResult::Kind::Failed;
          out.failure = std::string(kUnexpected) + "literal of " +
                        (overflow ? std::string(buffer.substr(d, digits_end - d)) : std::to_string(n)) +
                        " bytes exceeds the limit of " + std::to_string(limits.max_literal);
          return out;
        }
        p = nl + 1;
        scan.literal_left = static_cast<std::size_t>(n);
        // The line goes on after the literal, so the loop skips its bytes and then looks for the
        // next newline; a size of 0 goes straight to that search.
        continue;
      }
    }
    out.kind = FrameResult::Kind::Complete;
    out.length = nl + 1;
    // Clears the state for the next response, which the caller must place at buffer[0] by dropping
    // the returned length first.
    scan.reset();
    return out;
  }
}

ClientResult<Response> parse_response(std::string_view bytes, const ParseLimits& limits) {
  Cursor c(bytes, limits);
  try {
    auto r = response(c);
    // Bytes left after the record mean that framing and grammar disagree about where the response
    // ends, so this fails rather than dropping them silently.
    if (!c.at_end()) c.fail("response end");
    return r;
  } catch (const Failure& f) {
    return std::unexpected(ClientFailure::parse(f.detail));
  }
}

ClientResult<std::optional<Parsed>> parse_next(std::string_view buffer, const ParseLimits& limits) {
  // The scan state is new on each call, so an incomplete response is scanned from its start again;
  // callers that read in small pieces can keep a FrameScan and call frame_response directly.
  FrameScan scan;
  auto frame = frame_response(buffer, scan, limits);
  // An incomplete response is a success holding no value, so callers can tell "read more" from a
  // real failure.
  if (frame.kind == FrameResult::Kind::NeedMore) return std::optional<Parsed>{};
  if (frame.kind == FrameResult::Kind::Failed) return std::unexpected(ClientFailure::parse(frame.failure));
  auto r = parse_response(buffer.substr(0, frame.length), limits);
  if (!r) return std::unexpected(r.error());
  return std::optional<Parsed>(Parsed{std::move(*r), frame.length});
}

std::string_view response_name(const Response& response) {
  // Indexed by the variant's alternative, so the order and number of names must match the Response
  // type; adding an alternative there means adding its name at the same place here.
  static constexpr std::string_view names[] = {"status", "continuation", "CAPABILITY", "ENABLED", "EXISTS",
                                               "RECENT", "EXPUNGE", "VANISHED", "FLAGS", "FETCH",
                                               "LIST", "STATUS", "SEARCH", "ID", "other"};
  return names[response.index()];
}

}  // namespace pimo::imap_client
