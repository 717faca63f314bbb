#include "PimoMac/mail/MailPlainText.h"

#include <QtCore/QHash>
#include <QtCore/QStringView>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pimo::ui {

namespace {

// ---- characters ---------------------------------------------------------------------------------

// A code unit as the case-insensitive patterns compare it: ASCII letters in
// lower case, and the two letters outside ASCII whose case folding is an
// ASCII letter (long s, the Kelvin sign).
constexpr char16_t fold(char16_t c) {
  if (c < 0x80) return static_cast<unsigned>(c - u'A') < 26u ? static_cast<char16_t>(c + 32) : c;
  if (c == 0x017F) return u's';
  if (c == 0x212A) return u'k';
  return c;
}

bool isNameStart(char16_t c) {
  const char16_t f = fold(c);
  return f >= u'a' && f <= u'z';
}

bool isNameChar(char16_t c) { return isNameStart(c) || (c >= u'0' && c <= u'9'); }

// \s of the patterns: tab, line feed, form feed, carriage return and the
// separators (Z).
bool isPatternSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
  return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// \w of the patterns: letters, marks, decimal digits, connectors and the two
// zero-width joiners.
bool isWordScalar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c == 0x200C || c == 0x200D) return true;
  if ((U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

char32_t scalarAt(QStringView text, qsizetype at) {
  const char16_t c = text[at].unicode();
  if (QChar::isHighSurrogate(c) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1].unicode())) {
    return QChar::surrogateToUcs4(c, text[at + 1].unicode());
  }
  return c;
}

// The scalar that ends just before `end`.
char32_t scalarBefore(QStringView text, qsizetype end) {
  const char16_t c = text[end - 1].unicode();
  if (QChar::isLowSurrogate(c) && end >= 2 && QChar::isHighSurrogate(text[end - 2].unicode())) {
    return QChar::surrogateToUcs4(text[end - 2].unicode(), c);
  }
  return c;
}

// Whether text holds `word` (lower-case ASCII) at `at`, ignoring case.
bool foldedAt(QStringView text, qsizetype at, std::u16string_view word) {
  if (at + static_cast<qsizetype>(word.size()) > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (fold(text[at + static_cast<qsizetype>(i)].unicode()) != word[i]) return false;
  }
  return true;
}

qsizetype skipSpaces(QStringView text, qsizetype at) {
  while (at < text.size() && isPatternSpace(text[at].unicode())) ++at;
  return at;
}

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

// ---- eight code units at a time ------------------------------------------------------------------

// The compiler's vector extension (SSE2 on x86-64, NEON on ARM): the
// searches for the next "<", ">" or "&" and the scans over a tag's inside
// test eight units at once, and single units only where a test held. A
// comparison answers a lane of all ones where it holds.
using Units8 = std::uint16_t __attribute__((vector_size(16)));
using Lanes8 = std::int16_t __attribute__((vector_size(16)));

Units8 unitsAt(const char16_t* at) {
  Units8 units;
  std::memcpy(&units, at, sizeof units);
  return units;
}

bool anyLane(Lanes8 lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first position in [from, to) where `test` (of eight units, answering
// their lanes) holds, or -1; the last few units are tested one by one, each
// as eight copies of itself.
template <class Test>
qsizetype findFirst(const char16_t* units, qsizetype from, qsizetype to, Test test) {
  qsizetype at = from;
  for (; at + 8 <= to; at += 8) {
    const Lanes8 lanes = test(unitsAt(units + at));
    if (!anyLane(lanes)) continue;
    for (int lane = 0;; ++lane) {
      if (lanes[lane] != 0) return at + lane;
    }
  }
  for (; at < to; ++at) {
    if (test(Units8{} + static_cast<std::uint16_t>(units[at]))[0] != 0) return at;
  }
  return -1;
}

// The first `unit` at or after `from` (not negative), or -1.
qsizetype findUnit(QStringView text, char16_t unit, qsizetype from) {
  const auto wanted = static_cast<std::uint16_t>(unit);
  return findFirst(text.utf16(), from, text.size(), [wanted](Units8 units) { return units == wanted; });
}

// The first "<" or ">" at or after `from`, or -1.
qsizetype findAngle(QStringView text, qsizetype from) {
  return findFirst(text.utf16(), from, text.size(), [](Units8 units) { return (units == u'<') | (units == u'>'); });
}

// The first `needle` at or after a position, for queries whose positions
// only grow: each part of the text is searched once.
class ForwardFinder {
 public:
  ForwardFinder(QStringView text, QStringView needle) : text_(text), needle_(needle) {}
  qsizetype from(qsizetype at) {
    if (searched_ && at >= lastFrom_ && (found_ < 0 || at <= found_)) return found_;
    searched_ = true;
    lastFrom_ = at;
    if (at > text_.size())
      found_ = -1;
    else if (needle_.size() == 1)
      found_ = findUnit(text_, needle_.front().unicode(), at);  // the vectorised search of one character
    else
      found_ = text_.indexOf(needle_, at);
    return found_;
  }

 private:
  QStringView text_;
  QStringView needle_;
  bool searched_ = false;
  qsizetype lastFrom_ = 0;
  qsizetype found_ = -1;
};

// The first "</" at or after `at`, by the vectorised search for "<".
qsizetype closingStartFrom(QStringView text, qsizetype at) {
  const qsizetype last = text.size() - 1;
  for (qsizetype c = findUnit(text, u'<', at); c >= 0 && c < last; c = findUnit(text, u'<', c + 1)) {
    if (text[c + 1] == u'/') return c;
  }
  return -1;
}

// The end of a closing tag "</name" + blanks + ">" whose name, compared
// without regard to case, is folded; -1 when the text there is none.
qsizetype closingTagEnd(QStringView text, qsizetype at, std::u16string_view folded) {
  if (!foldedAt(text, at + 2, folded)) return -1;
  const qsizetype after = skipSpaces(text, at + 2 + static_cast<qsizetype>(folded.size()));
  return after < text.size() && text[after] == u'>' ? after + 1 : -1;
}

// ---- step 1: scripts, styles, the head and comments -----------------------------------------------

struct BlockCloser {
  std::u16string_view name;
  qsizetype lastFrom = -1;
  qsizetype foundStart = -1;
  qsizetype foundEnd = -1;
  bool exhausted = false;

  // The first closing tag of the block's name at or after `at`: start and end.
  std::pair<qsizetype, qsizetype> from(QStringView text, qsizetype at) {
    if (lastFrom >= 0 && at >= lastFrom && (exhausted || at <= foundStart)) {
      return exhausted ? std::pair<qsizetype, qsizetype>{-1, -1} : std::pair{foundStart, foundEnd};
    }
    lastFrom = at;
    for (qsizetype c = closingStartFrom(text, at); c >= 0; c = closingStartFrom(text, c + 2)) {
      const qsizetype end = closingTagEnd(text, c, name);
      if (end >= 0) {
        foundStart = c;
        foundEnd = end;
        exhausted = false;
        return {c, end};
      }
    }
    exhausted = true;
    return {-1, -1};
  }
};

QString withoutBlocks(const QString& html) {
  const QStringView text(html);
  static constexpr std::array<std::u16string_view, 3> kNames{u"script", u"style", u"head"};
  std::array<BlockCloser, 3> closers{BlockCloser{kNames[0]}, BlockCloser{kNames[1]}, BlockCloser{kNames[2]}};
  ForwardFinder tagEnds(text, u">");
  ForwardFinder commentEnds(text, u"-->");
  QString out;
  qsizetype copied = 0;
  for (qsizetype p = findUnit(text, u'<', 0); p >= 0; p = findUnit(text, u'<', p)) {
    qsizetype end = -1;
    // Only a tag whose name starts with s or h can be one of the blocks.
    const char16_t first = p + 1 < text.size() ? fold(text[p + 1].unicode()) : u'\0';
    for (size_t i = 0; (first == u's' || first == u'h') && i < kNames.size(); ++i) {
      if (!foldedAt(text, p + 1, kNames[i])) continue;
      const qsizetype gt = tagEnds.from(p + 1 + static_cast<qsizetype>(kNames[i].size()));
      if (gt >= 0) end = closers[i].from(text, gt + 1).second;
      break;  // the three names differ in their first two letters
    }
    if (end < 0 && p + 3 < text.size() && text[p + 1] == u'!' && text[p + 2] == u'-' && text[p + 3] == u'-') {
      const qsizetype close = commentEnds.from(p + 4);
      if (close >= 0) end = close + 3;
    }
    if (end < 0) {
      ++p;
      continue;
    }
    if (out.isNull()) out.reserve(html.size());
    out += text.mid(copied, p - copied);
    out += u' ';
    copied = p = end;
  }
  if (copied == 0) return html;
  out += text.mid(copied);
  return out;
}

// ---- step 2: hidden elements ---------------------------------------------------------------------

// One place in a start tag that makes its element hidden: the word hidden,
// an aria-hidden of "true", or a quoted style value that hides. `end` is
// where the marker's text ends.
struct HiddenMarker {
  qsizetype start;
  qsizetype end;
  qsizetype tagEnd = -2;  // the first ">" at or after end; -2 until asked
};

// Whether display:none or visibility:hidden (blanks around the colon)
// starts at `at`. Neither holds a quote, so inside a quoted value it ends
// before the closing quote.
bool hidesAt(QStringView text, qsizetype at) {
  const char16_t c = text[at].unicode() | 0x20;  // D and V alone fold to d and v
  std::u16string_view property;
  std::u16string_view value;
  if (c == u'd') {
    property = u"display";
    value = u"none";
  } else if (c == u'v') {
    property = u"visibility";
    value = u"hidden";
  } else {
    return false;
  }
  if (!foldedAt(text, at, property)) return false;
  qsizetype next = skipSpaces(text, at + static_cast<qsizetype>(property.size()));
  if (next >= text.size() || text[next] != u':') return false;
  return foldedAt(text, skipSpaces(text, next + 1), value);
}

// Whether a marker can start with these two code units: "hi" (hidden), "ar"
// (aria-hidden) or "st" (style) in either case, the long s folding to s.
// (An ASCII letter or'd with 0x20 is its lower case; nothing else becomes
// a letter but the lower case of another one.)
constexpr bool mayStartMarker(char16_t c, char16_t next) {
  const char16_t second = next | 0x20;
  if (c >= 0x80) return c == 0x017F && second == u't';
  const char16_t first = c | 0x20;
  return (first == u'h' && second == u'i') || (first == u'a' && second == u'r') || (first == u's' && second == u't');
}

// The marker that starts at `at`, if one does.
std::optional<HiddenMarker> hiddenMarkerAt(QStringView text, qsizetype at) {
  const char16_t c = fold(text[at].unicode());
  if (c == u'h') {
    if (!foldedAt(text, at, u"hidden") || at == 0 || isWordScalar(scalarBefore(text, at))) return std::nullopt;
    const qsizetype end = at + 6;
    if (end >= text.size()) return std::nullopt;
    const char16_t next = text[end].unicode();
    if (isPatternSpace(next) || next == u'=' || next == u'>') return HiddenMarker{at, end};
    return std::nullopt;
  }
  if (c == u'a') {
    if (!foldedAt(text, at, u"aria-hidden")) return std::nullopt;
    qsizetype next = skipSpaces(text, at + 11);
    if (next >= text.size() || text[next] != u'=') return std::nullopt;
    next = skipSpaces(text, next + 1);
    if (next >= text.size() || !isQuote(text[next].unicode()) || !foldedAt(text, next + 1, u"true")) return std::nullopt;
    next += 5;
    if (next >= text.size() || !isQuote(text[next].unicode())) return std::nullopt;
    return HiddenMarker{at, next + 1};
  }
  if (c == u's') {
    if (!foldedAt(text, at, u"style")) return std::nullopt;
    qsizetype next = skipSpaces(text, at + 5);
    if (next >= text.size() || text[next] != u'=') return std::nullopt;
    next = skipSpaces(text, next + 1);
    if (next >= text.size() || !isQuote(text[next].unicode())) return std::nullopt;
    // The closing quote, and display or visibility before it.
    const auto quoteOrProperty = [](Units8 units) {
      const Units8 lower = units | 0x20;
      return (units == u'"') | (units == u'\'') | (lower == u'd') | (lower == u'v');
    };
    bool hides = false;
    qsizetype close = next + 1;
    for (;; ++close) {
      close = findFirst(text.utf16(), close, text.size(), quoteOrProperty);
      if (close < 0) return std::nullopt;
      if (isQuote(text[close].unicode())) break;
      if (!hides) hides = hidesAt(text, close);
    }
    if (!hides) return std::nullopt;
    return HiddenMarker{at, close + 1};
  }
  return std::nullopt;
}

// The last marker that starts in a start tag's [from, to), to its ">".
std::optional<HiddenMarker> lastHiddenMarker(QStringView text, qsizetype from, qsizetype to) {
  const char16_t* const units = text.utf16();
  std::optional<HiddenMarker> last;
  const auto test = [&](qsizetype at) {
    if (auto marker = hiddenMarkerAt(text, at)) last = marker;
  };
  qsizetype at = from;
  for (; at + 8 <= to; at += 8) {  // the second units up to the ">"
    const Units8 here = unitsAt(units + at);
    const Units8 first = here | 0x20;
    const Units8 second = unitsAt(units + at + 1) | 0x20;
    const Lanes8 lanes = ((first == u'h') & (second == u'i')) | ((first == u'a') & (second == u'r')) |
                         (((first == u's') | (here == 0x017F)) & (second == u't'));
    if (!anyLane(lanes)) continue;
    for (int lane = 0; lane < 8; ++lane) {
      if (lanes[lane] != 0) test(at + lane);
    }
  }
  for (; at < to; ++at) {
    if (mayStartMarker(units[at], units[at + 1])) test(at);
  }
  return last;
}

// Every closing tag of the text by its name compared without regard to
// case: start and end, in order. The names are views into the text.
struct ClosingTag {
  qsizetype start;
  qsizetype end;
};
struct TagName {
  const QChar* at;
  qsizetype size;
};
struct TagNameHash {
  size_t operator()(const TagName& name) const noexcept {
    size_t hash = 1469598103934665603ull;
    for (qsizetype i = 0; i < name.size; ++i) hash = (hash ^ fold(name.at[i].unicode())) * 1099511628211ull;
    return hash;
  }
};
struct TagNameEqual {
  bool operator()(const TagName& a, const TagName& b) const noexcept {
    if (a.size != b.size) return false;
    for (qsizetype i = 0; i < a.size; ++i) {
      if (fold(a.at[i].unicode()) != fold(b.at[i].unicode())) return false;
    }
    return true;
  }
};
using ClosingTags = std::unordered_map<TagName, std::vector<ClosingTag>, TagNameHash, TagNameEqual>;

ClosingTags closingTagsOf(QStringView text) {
  ClosingTags tags;
  for (qsizetype c = closingStartFrom(text, 0); c >= 0; c = closingStartFrom(text, c + 2)) {
    qsizetype end = c + 2;
    if (end >= text.size() || !isNameStart(text[end].unicode())) continue;
    while (end < text.size() && isNameChar(text[end].unicode())) ++end;
    const qsizetype after = skipSpaces(text, end);
    if (after < text.size() && text[after] == u'>') tags[TagName{text.data() + c + 2, end - c - 2}].push_back({c, after + 1});
  }
  return tags;
}

QString withoutHiddenElements(const QString& html) {
  const QStringView text(html);
  ForwardFinder tagEnds(text, u">");
  std::optional<ClosingTags> closings;  // built when first needed
  std::vector<HiddenMarker> markers;    // of the tags' insides scanned so far, in order
  qsizetype scanned = 0;                // markers are known before this position
  QString out;
  qsizetype copied = 0;

  // The end of the first closing tag of the name at [p + 1, nameEnd) after
  // a start tag that ends at gt; -1 when there is none.
  const auto closingAfter = [&](qsizetype p, qsizetype nameEnd, qsizetype gt) -> qsizetype {
    if (!closings) closings = closingTagsOf(text);
    const auto found = closings->find(TagName{text.data() + p + 1, nameEnd - p - 1});
    if (found == closings->end()) return -1;
    const auto at = std::lower_bound(found->second.begin(), found->second.end(), gt + 1,
                                     [](const ClosingTag& tag, qsizetype from) { return tag.start < from; });
    return at == found->second.end() ? -1 : at->end;
  };

  for (qsizetype p = findUnit(text, u'<', 0); p >= 0; p = findUnit(text, u'<', p)) {
    if (p + 1 >= text.size() || !isNameStart(text[p + 1].unicode())) {
      ++p;
      continue;
    }
    qsizetype nameEnd = p + 2;
    while (nameEnd < text.size() && isNameChar(text[nameEnd].unicode())) ++nameEnd;
    if (nameEnd < text.size() && isWordScalar(scalarAt(text, nameEnd))) {
      p = nameEnd;
      continue;
    }
    const qsizetype gt = tagEnds.from(nameEnd);
    if (gt < 0) break;  // no ">" after here: no start tag can end
    if (!markers.empty() && markers.back().start < nameEnd) markers.clear();
    const char16_t* const units = text.utf16();
    for (qsizetype at = std::max(scanned, nameEnd); at < gt; ++at) {
      if (!mayStartMarker(units[at], units[at + 1])) continue;  // at + 1 <= gt
      if (auto marker = hiddenMarkerAt(text, at)) markers.push_back(*marker);
    }
    scanned = std::max(scanned, gt);

    // The rightmost marker first, as the patterns' backtracking takes them;
    // a marker further left is tried only when its tag ends earlier.
    qsizetype end = -1;
    qsizetype failedTagEnd = -1;
    for (auto marker = markers.rbegin(); marker != markers.rend() && marker->start >= nameEnd; ++marker) {
      if (marker->tagEnd == -2) marker->tagEnd = marker->end <= gt ? gt : findUnit(text, u'>', marker->end);
      const qsizetype tagEnd = marker->tagEnd;
      if (tagEnd < 0 || (failedTagEnd >= 0 && tagEnd >= failedTagEnd)) continue;
      end = closingAfter(p, nameEnd, tagEnd);
      if (end >= 0 || tagEnd == gt) break;
      failedTagEnd = tagEnd;
    }
    if (end < 0) {
      p = nameEnd;
      continue;
    }
    if (out.isNull()) out.reserve(html.size());
    out += text.mid(copied, p - copied);
    out += u' ';
    copied = p = end;
    markers.clear();
    scanned = end;
  }
  if (copied == 0) return html;
  out += text.mid(copied);
  return out;
}

// ---- step 4: character references ------------------------------------------------------------------

// The named references: HTML 4.01's, with a few of HTML 5's spaces and
// invisible characters. Every space reads as a plain blank; the soft hyphen,
// the direction marks and the zero-width characters as nothing.
const QHash<QString, QString>& namedReferences() {
  static const QHash<QString, QString> table = [] {
    QHash<QString, QString> t;
    const auto put = [&t](const char* name, char32_t scalar) {
      t.insert(QString::fromLatin1(name), QString::fromUcs4(&scalar, 1));
    };
    // ISO 8859-1, U+00A0 to U+00FF in order.
    static constexpr std::array<const char*, 96> kLatin1{
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
        "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
        "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
        "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
        "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
        "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
        "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
        "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
        "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
        "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    for (size_t i = 0; i < kLatin1.size(); ++i) put(kLatin1[i], static_cast<char32_t>(0xA0 + i));
    // Greek capitals (U+0391..U+03A9, no U+03A2) and small letters.
    static constexpr std::array<std::pair<const char*, char32_t>, 24> kGreekCapitals{{
        {"Alpha", 0x391}, {"Beta", 0x392},    {"Gamma", 0x393}, {"Delta", 0x394}, {"Epsilon", 0x395},
        {"Zeta", 0x396},  {"Eta", 0x397},     {"Theta", 0x398}, {"Iota", 0x399},  {"Kappa", 0x39A},
        {"Lambda", 0x39B}, {"Mu", 0x39C},     {"Nu", 0x39D},    {"Xi", 0x39E},    {"Omicron", 0x39F},
        {"Pi", 0x3A0},    {"Rho", 0x3A1},     {"Sigma", 0x3A3}, {"Tau", 0x3A4},   {"Upsilon", 0x3A5},
        {"Phi", 0x3A6},   {"Chi", 0x3A7},     {"Psi", 0x3A8},   {"Omega", 0x3A9},
    }};
    for (const auto& [name, scalar] : kGreekCapitals) {
      put(name, scalar);
      // The small letter has the same name in lower case, 32 places on.
      QString small = QString::fromLatin1(name);
      small[0] = small[0].toLower();
      const char32_t lower = scalar + 0x20;
      t.insert(small, QString::fromUcs4(&lower, 1));
    }
    static constexpr std::pair<const char*, char32_t> kOthers[] = {
        // Markup-significant and Latin Extended.
        {"quot", 0x22},      {"amp", 0x26},       {"lt", 0x3C},        {"gt", 0x3E},        {"OElig", 0x152},
        {"oelig", 0x153},    {"Scaron", 0x160},   {"scaron", 0x161},   {"Yuml", 0x178},     {"fnof", 0x192},
        {"circ", 0x2C6},     {"tilde", 0x2DC},    {"sigmaf", 0x3C2},   {"thetasym", 0x3D1}, {"upsih", 0x3D2},
        {"piv", 0x3D6},
        // General punctuation.
        {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009},  {"zwnj", 0x200C},    {"zwj", 0x200D},
        {"lrm", 0x200E},     {"rlm", 0x200F},     {"ndash", 0x2013},   {"mdash", 0x2014},   {"lsquo", 0x2018},
        {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},
        {"dagger", 0x2020},  {"Dagger", 0x2021},  {"bull", 0x2022},    {"hellip", 0x2026},  {"permil", 0x2030},
        {"prime", 0x2032},   {"Prime", 0x2033},   {"lsaquo", 0x2039},  {"rsaquo", 0x203A},  {"oline", 0x203E},
        {"frasl", 0x2044},   {"euro", 0x20AC},
        // Letter-like symbols and arrows.
        {"image", 0x2111},   {"weierp", 0x2118},  {"real", 0x211C},    {"trade", 0x2122},   {"alefsym", 0x2135},
        {"larr", 0x2190},    {"uarr", 0x2191},    {"rarr", 0x2192},    {"darr", 0x2193},    {"harr", 0x2194},
        {"crarr", 0x21B5},   {"lArr", 0x21D0},    {"uArr", 0x21D1},    {"rArr", 0x21D2},    {"dArr", 0x21D3},
        {"hArr", 0x21D4},
        // Mathematical operators.
        {"forall", 0x2200},  {"part", 0x2202},    {"exist", 0x2203},   {"empty", 0x2205},   {"nabla", 0x2207},
        {"isin", 0x2208},    {"notin", 0x2209},   {"ni", 0x220B},      {"prod", 0x220F},    {"sum", 0x2211},
        {"minus", 0x2212},   {"lowast", 0x2217},  {"radic", 0x221A},   {"prop", 0x221D},    {"infin", 0x221E},
        {"ang", 0x2220},     {"and", 0x2227},     {"or", 0x2228},      {"cap", 0x2229},     {"cup", 0x222A},
        {"int", 0x222B},     {"there4", 0x2234},  {"sim", 0x223C},     {"cong", 0x2245},    {"asymp", 0x2248},
        {"ne", 0x2260},      {"equiv", 0x2261},   {"le", 0x2264},      {"ge", 0x2265},      {"sub", 0x2282},
        {"sup", 0x2283},     {"nsub", 0x2284},    {"sube", 0x2286},    {"supe", 0x2287},    {"oplus", 0x2295},
        {"otimes", 0x2297},  {"perp", 0x22A5},    {"sdot", 0x22C5},
        // Miscellaneous technical and shapes.
        {"lceil", 0x2308},   {"rceil", 0x2309},   {"lfloor", 0x230A},  {"rfloor", 0x230B},  {"lang", 0x2329},
        {"rang", 0x232A},    {"loz", 0x25CA},     {"spades", 0x2660},  {"clubs", 0x2663},   {"hearts", 0x2665},
        {"diams", 0x2666},
        // Beyond HTML 4.01.
        {"apos", 0x27},      {"hairsp", 0x200A},  {"numsp", 0x2007},   {"puncsp", 0x2008},  {"ZeroWidthSpace", 0x200B},
        {"NoBreak", 0x2060}, {"NegativeMediumSpace", 0x200B},
    };
    for (const auto& [name, scalar] : kOthers) put(name, scalar);
    // Spaces as a plain blank; invisible ones as nothing.
    for (const char* name : {"nbsp", "ensp", "emsp", "thinsp", "hairsp", "numsp", "puncsp"}) {
      t.insert(QString::fromLatin1(name), QStringLiteral(" "));
    }
    for (const char* name : {"shy", "lrm", "rlm", "ZeroWidthSpace", "NoBreak", "NegativeMediumSpace"}) {
      t.insert(QString::fromLatin1(name), QString());
    }
    return t;
  }();
  return table;
}

// What a reference stands for, in place: nothing, or one scalar in one or
// two code units.
struct Replacement {
  std::array<char16_t, 2> units{};
  std::uint8_t size = 0;
};

Replacement replacementOf(QStringView text) {
  Replacement replacement;
  for (const QChar c : text) replacement.units[replacement.size++] = c.unicode();
  return replacement;
}

// The same table looked up by a view of the text, without a copy.
const std::unordered_map<std::u16string_view, Replacement>& namedReferenceViews() {
  // The names the views point into, never moved (reserved to size); made
  // before the table, so gone after it.
  static std::vector<std::u16string> keys;
  static const std::unordered_map<std::u16string_view, Replacement> table = [] {
    std::vector<std::u16string>* storage = &keys;
    const auto& names = namedReferences();
    storage->reserve(static_cast<size_t>(names.size()));
    std::unordered_map<std::u16string_view, Replacement> views;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
      storage->emplace_back(reinterpret_cast<const char16_t*>(it.key().utf16()), static_cast<size_t>(it.key().size()));
      views.emplace(std::u16string_view(storage->back()), replacementOf(it.value()));
    }
    return views;
  }();
  return table;
}

bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The reference at `at` (an ampersand): its end just after the semicolon and
// its replacement; none when the text there is no reference we decode.
std::optional<std::pair<qsizetype, Replacement>> referenceAt(QStringView text, qsizetype at) {
  const qsizetype n = text.size();
  qsizetype i = at + 1;
  if (i >= n) return std::nullopt;
  if (text[i] == u'#') {
    ++i;
    int base = 10;
    if (i < n && (text[i] == u'x' || text[i] == u'X') && i + 1 < n && isHexDigit(text[i + 1].unicode())) {
      base = 16;
      ++i;
    }
    const qsizetype digits = i;
    std::uint64_t value = 0;
    bool fits = true;
    while (i < n && (base == 16 ? isHexDigit(text[i].unicode()) : isDigit(text[i].unicode()))) {
      const char16_t c = text[i].unicode();
      const unsigned digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
      if (fits) {
        value = value * static_cast<unsigned>(base) + digit;
        if (value > 0xFFFFFFFFull) fits = false;
      }
      ++i;
    }
    if (i == digits || i >= n || text[i] != u';') return std::nullopt;
    if (!fits || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    const auto scalar = static_cast<char32_t>(value);
    if (scalar > 0xFFFF) return std::pair{i + 1, Replacement{{QChar::highSurrogate(scalar), QChar::lowSurrogate(scalar)}, 2}};
    return std::pair{i + 1, Replacement{{static_cast<char16_t>(scalar), u'\0'}, 1}};
  }
  if (!isAsciiLetter(text[i].unicode())) return std::nullopt;
  const qsizetype start = i;
  while (i < n && (isAsciiLetter(text[i].unicode()) || isDigit(text[i].unicode()))) ++i;
  if (i - start < 2 || i >= n || text[i] != u';') return std::nullopt;
  const auto& names = namedReferenceViews();
  const auto found = names.find(std::u16string_view(text.utf16() + start, static_cast<size_t>(i - start)));
  if (found == names.end()) return std::nullopt;
  return std::pair{i + 1, found->second};
}

// Writes text with its references decoded (step 4) at `put`; answers where
// the writing ended. A reference is never shorter than what it stands for,
// so the decoded text takes at most the room of the text.
char16_t* putDecoded(char16_t* put, QStringView text) {
  const char16_t* const units = text.utf16();
  qsizetype copied = 0;
  const auto copy = [&](qsizetype to) {
    std::copy(units + copied, units + to, put);
    put += to - copied;
  };
  for (qsizetype p = findUnit(text, u'&', 0); p >= 0; p = findUnit(text, u'&', p)) {
    const auto reference = referenceAt(text, p);
    if (!reference) {
      ++p;
      continue;
    }
    copy(p);
    const Replacement& replacement = reference->second;
    put = std::copy(replacement.units.begin(), replacement.units.begin() + replacement.size, put);
    copied = p = reference->first;
  }
  copy(text.size());
  return put;
}

// ---- step 3 with step 4: every other tag, then the references --------------------------------------

// Writes step 4's text into `out`, given the room of the html: the html
// between the tags with its references decoded, and a blank for each tag.
class DecodedWriter {
 public:
  DecodedWriter(QStringView html, QString& out) : html_(html), ampersands_(html, u"&"), out_(out) {
    out.resize(html.size());
    begin_ = put_ = reinterpret_cast<char16_t*>(out.data());
  }
  // The html in [from, to): copied as it is unless a reference may start in it.
  void text(qsizetype from, qsizetype to) {
    const qsizetype amp = ampersands_.from(from);
    if (amp < 0 || amp >= to) put_ = std::copy(html_.utf16() + from, html_.utf16() + to, put_);
    else put_ = putDecoded(put_, html_.mid(from, to - from));
  }
  void blank() { *put_++ = u' '; }
  qsizetype written() const { return put_ - begin_; }
  // What was written after the first `written` units is taken back.
  void takeBack(qsizetype written) { put_ = begin_ + written; }
  void finish() { out_.truncate(written()); }

 private:
  QStringView html_;
  ForwardFinder ampersands_;
  QString& out_;
  char16_t* begin_;
  char16_t* put_;
};

// Step 3 and step 4 in one pass: a tag's blank ends any reference, so the
// references of step 3's result are those of the text between the tags.
// `out` is a buffer to write into (its room is kept). A tag is at least two
// units and becomes one, so the result takes at most the room of the html.
QString tagsAsBlanksDecoded(const QString& html, QString out) {
  const QStringView text(html);
  ForwardFinder tagEnds(text, u">");
  DecodedWriter writer(text, out);
  qsizetype copied = 0;
  for (qsizetype p = findUnit(text, u'<', 0); p >= 0; p = findUnit(text, u'<', p)) {
    if (p + 1 >= text.size() || text[p + 1] == u'>') {
      ++p;
      continue;
    }
    const qsizetype gt = tagEnds.from(p + 1);
    if (gt < 0) break;
    writer.text(copied, p);
    writer.blank();
    copied = p = gt + 1;
  }
  writer.text(copied, text.size());
  writer.finish();
  return out;
}

// ---- steps 1 to 4 in one pass ----------------------------------------------------------------------

// Steps 1 to 4 in one pass over html whose tags hold no "<" (the tag from a
// "<" to the next ">" holds no other "<", and no hiding style value runs
// past that ">"): there every "<" of the html is met once, in order, and
// every step's reading of it is decided where it stands.
//   - A block (step 1) is taken as step 1 takes it: step 1 reads the html
//     itself, and the blank it leaves is text to the later steps.
//   - Each other tag becomes a blank and the text between the tags is
//     decoded, as in tagsAsBlanksDecoded.
//   - A start tag that hides stays open, its element written out as if it
//     were not hidden, until the first closing tag of its name: then what
//     was written from its start is taken back for one blank, and the
//     elements opened inside it are closed with it. The blocks inside were
//     already dropped, so the closing tag is the first one that step 2 meets
//     in step 1's text. An element that never closes keeps what was written.
// Answers false, with `out` of no use, at the first tag that holds a "<" (a
// block or a hidden element could start inside it and change where it
// ends); the steps one after the other then read it.
struct OpenHidden {
  qsizetype written;              // the output's length before the start tag
  std::vector<size_t>* sameName;  // the open elements of its name, by index
};

bool blocksHiddenTagsDecodedInOnePass(const QString& html, QString& out) {
  const QStringView text(html);
  const qsizetype n = text.size();
  const char16_t* const units = text.utf16();
  static constexpr std::array<std::u16string_view, 3> kNames{u"script", u"style", u"head"};
  std::array<BlockCloser, 3> closers{BlockCloser{kNames[0]}, BlockCloser{kNames[1]}, BlockCloser{kNames[2]}};
  ForwardFinder commentEnds(text, u"-->");
  std::vector<OpenHidden> open;
  std::unordered_map<TagName, std::vector<size_t>, TagNameHash, TagNameEqual> openByName;
  DecodedWriter writer(text, out);
  qsizetype copied = 0;  // the html before this is written
  // The text up to a tag or block at `at`, then the tag or block, up to `end`, as one blank.
  const auto blank = [&](qsizetype at, qsizetype end) {
    writer.text(copied, at);
    writer.blank();
    copied = end;
  };
  qsizetype p = findUnit(text, u'<', 0);
  while (p >= 0) {
    // Step 1: the three names differ in their first two letters.
    const char16_t first = p + 1 < n ? fold(units[p + 1]) : u'\0';
    const char16_t second = p + 2 < n ? fold(units[p + 2]) : u'\0';
    qsizetype blockEnd = -1;
    int block = -1;  // an index of kNames
    if (first == u's' && second == u'c') block = 0;
    if (first == u's' && second == u't') block = 1;
    if (first == u'h' && second == u'e') block = 2;
    if (block >= 0) {
      const auto name = kNames[static_cast<size_t>(block)];
      const qsizetype gt = foldedAt(text, p + 1, name) ? findUnit(text, u'>', p + 1 + static_cast<qsizetype>(name.size())) : -1;
      if (gt >= 0) blockEnd = closers[static_cast<size_t>(block)].from(text, gt + 1).second;
    } else if (first == u'!' && p + 3 < n && units[p + 2] == u'-' && units[p + 3] == u'-') {
      const qsizetype close = commentEnds.from(p + 4);
      if (close >= 0) blockEnd = close + 3;
    }
    if (blockEnd >= 0) {
      blank(p, blockEnd);
      p = findUnit(text, u'<', blockEnd);
      continue;
    }
    if (p + 1 >= n) break;
    if (units[p + 1] == u'>') {  // "<>" is text
      p = findUnit(text, u'<', p + 2);
      continue;
    }
    const qsizetype gt = findAngle(text, p + 1);
    if (gt < 0) break;  // no tag ends after here: the rest is text
    if (units[gt] == u'<') {
      if (findUnit(text, u'>', gt) < 0) break;
      return false;
    }
    const qsizetype next = findUnit(text, u'<', gt + 1);

    if (units[p + 1] == u'/' && !open.empty() && p + 2 < gt && isNameStart(units[p + 2])) {
      // A closing tag: it ends the first open element of its name.
      qsizetype nameEnd = p + 3;
      while (nameEnd < gt && isNameChar(units[nameEnd])) ++nameEnd;
      const auto found = skipSpaces(text, nameEnd) == gt ? openByName.find(TagName{text.data() + p + 2, nameEnd - p - 2})
                                                         : openByName.end();
      if (found != openByName.end() && !found->second.empty()) {
        const size_t element = found->second.front();
        writer.takeBack(open[element].written);
        for (size_t k = open.size(); k > element; --k) open[k - 1].sameName->pop_back();
        open.resize(element);
        writer.blank();
        copied = gt + 1;
        p = next;
        continue;
      }
    } else if (isNameStart(units[p + 1])) {
      // A start tag (its name ends at a word boundary) that hides opens.
      qsizetype nameEnd = p + 2;
      while (nameEnd < gt && isNameChar(units[nameEnd])) ++nameEnd;
      if (!isWordScalar(scalarAt(text, nameEnd))) {
        // Only the last marker counts when it ends inside the tag.
        const std::optional<HiddenMarker> marker = lastHiddenMarker(text, nameEnd, gt);
        if (marker && marker->end > gt) return false;
        if (marker) {
          writer.text(copied, p);
          copied = p;
          std::vector<size_t>& sameName = openByName[TagName{text.data() + p + 1, nameEnd - p - 1}];
          sameName.push_back(open.size());
          open.push_back({writer.written(), &sameName});
        }
      }
    }
    blank(p, gt + 1);
    p = next;
  }
  writer.text(copied, n);
  writer.finish();
  return true;
}

// ---- step 5 and 6: invisible characters and blanks -------------------------------------------------

bool isLetterOrMark(char32_t c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }
bool isEmoji(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI) != 0; }

constexpr char32_t kZWNJ = 0x200C;
constexpr char32_t kZWJ = 0x200D;

// The scalars just before a position of the text as step 5 reads them: the
// one right before, and the last one that is not a variation selector.
struct Behind {
  bool any = false;
  char32_t last = 0;
  bool anyVisible = false;  // a scalar other than U+FE0E/U+FE0F
  char32_t lastVisible = 0;
  void see(char32_t c) {
    any = true;
    last = c;
    if (c != 0xFE0E && c != 0xFE0F) {
      anyVisible = true;
      lastVisible = c;
    }
  }
};

// Whether the joiner at [at, at + 1) of text stays: between two letters, or
// after an emoji (variation selectors skipped) and before another.
bool joinerStays(const Behind& behind, const char16_t* text, qsizetype n, qsizetype at, char32_t joiner) {
  const bool hasAfter = at + 1 < n;
  const char32_t after = hasAfter ? scalarAt(QStringView(text, n), at + 1) : 0;
  if (behind.any && hasAfter && isLetterOrMark(behind.last) && isLetterOrMark(after)) return true;
  if (joiner != kZWJ || !behind.anyVisible) return false;
  return isEmoji(behind.lastVisible) && hasAfter && isEmoji(after);
}

// Steps 5 and 6 in place: every scalar is read before anything is written
// over it, and what the joiners look back at is kept aside.
QString readableScalars(QString decoded) {
  const qsizetype n = decoded.size();
  char16_t* const begin = reinterpret_cast<char16_t*>(decoded.data());
  char16_t* put = begin;
  bool blank = false;
  Behind behind;
  const auto keep = [&](char32_t c) {
    if (blank && put != begin) *put++ = u' ';
    blank = false;
    if (c > 0xFFFF) {
      *put++ = QChar::highSurrogate(c);
      *put++ = QChar::lowSurrogate(c);
    } else {
      *put++ = static_cast<char16_t>(c);
    }
  };
  for (qsizetype at = 0; at < n;) {
    const char16_t unit = begin[at];
    if (unit < 0x80) {
      ++at;
      if (unit > 0x20 && unit < 0x7F) {
        // A run of printable ASCII is copied as it is.
        keep(unit);
        char16_t last = unit;
        while (at < n && begin[at] > 0x20 && begin[at] < 0x7F) {
          last = begin[at++];
          *put++ = last;
        }
        behind.see(last);
        continue;
      }
      behind.see(unit);
      if (unit == 0x20 || (unit >= 0x09 && unit <= 0x0D)) blank = true;
      continue;  // other controls go
    }
    const char32_t c = scalarAt(QStringView(begin, n), at);
    const qsizetype width = c > 0xFFFF ? 2 : 1;
    const std::uint32_t mask = U_GET_GC_MASK(c);
    if ((mask & (U_GC_Z_MASK | U_GC_C_MASK)) == 0 && c != 0x034F) {
      keep(c);
    } else if (c == kZWNJ || c == kZWJ) {
      if (joinerStays(behind, begin, n, at, c)) keep(c);
    } else if (c == 0x034F) {
      // the combining grapheme joiner goes
    } else if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      blank = true;
    } else if ((mask & (U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_CC_MASK | U_GC_CF_MASK)) == 0) {
      keep(c);  // unassigned, private use and the like stay
    }
    behind.see(c);
    at += width;
  }
  decoded.truncate(put - begin);
  return decoded;
}

}  // namespace

QString decodeHTMLEntities(const QString& input) {
  if (!input.contains(u'&')) return input;
  QString out(input.size(), Qt::Uninitialized);
  char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
  out.truncate(putDecoded(begin, input) - begin);
  return out;
}

QString plainTextFromMailHTML(const QString& html) {
  QString decoded;
  if (blocksHiddenTagsDecodedInOnePass(html, decoded)) return readableScalars(std::move(decoded));
  QString withoutCut = withoutBlocks(html);
  const QString visible = withoutHiddenElements(withoutCut);
  // The steps one after the other; step 3 writes into the one pass's room.
  return readableScalars(tagsAsBlanksDecoded(visible, std::move(decoded)));
}

QString readableMessageText(const QString& plainText, const std::optional<QString>& html) {
  const QString trimmed = plainText.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  return plainTextFromMailHTML(html.value_or(QString()));
}

QString plainBodyDisplayText(const QString& plainText) {
  QString text = plainText;
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  text.truncate(end);
  return text;
}

}  // namespace pimo::ui
