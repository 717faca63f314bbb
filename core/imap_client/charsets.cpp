/*
 * Converts bytes to UTF-8 according to a charset label. The label is trimmed, lowercased and
 * looked up in one table, whose entry selects a UTF-8 check, a built-in single-byte mapping, a
 * refusal or an iconv conversion. Both public functions normalise the label in the same way and
 * share the table, so they agree on which labels exist. Failure is an empty optional, and partly
 * converted text is not returned. The table is built on first use and then only read, while an
 * iconv descriptor belongs to a single call, so conversions share no state.
 */
#include "core/imap_client/charsets.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include "core/text.h"

namespace pimo::imap_client {
namespace {

// The decoders behind the labels.
enum class Decoder : std::uint8_t { Utf8, Windows1252, UserDefined, Replacement, Iconv };

// What a label resolves to. The name is null for the built-in decoders and otherwise points to a
// string literal, so copying an entry into the table copies a pointer that stays valid.
struct Encoding {
  Decoder decoder;
  const char* iconv_name;  // Iconv only
};

// One encoding with its labels, used just while the table is being filled. The initializer_list
// does not own its strings; the map makes its own std::string keys from them.
struct LabelGroup {
  Encoding encoding;
  std::initializer_list<const char*> labels;
};

// Gives the shared map from label to encoding. Keys have to be written in lower case here, because
// both lookups lowercase the label first and an upper-case key would never match.
const std::unordered_map<std::string, Encoding>& label_table() {
  // The map is built once, on the first call, under the language's thread-safe initialisation of
  // local statics. It is held by pointer and not destroyed, so lookups during program exit still
  // find it.
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string, Encoding>();
    auto iconv = [](const char* name) { return Encoding{Decoder::Iconv, name}; };
    const LabelGroup groups[] = {
        {{Decoder::Utf8, nullptr},
         {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {iconv("IBM866"), {"866", "cp866", "csibm866", "ibm866"}},
        {iconv("ISO-8859-2"),
         {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
          "latin2"}},
        {iconv("ISO-8859-3"),
         {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
          "latin3"}},
        {iconv("ISO-8859-4"),
         {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
          "latin4"}},
        {iconv("ISO-8859-5"),
         {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
          "iso_8859-5:1988"}},
        {iconv("ISO-8859-6"),
         {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
          "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
        {iconv("ISO-8859-7"),
         {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
          "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {iconv("ISO-8859-8"),
         {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
          "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual", "csiso88598i", "iso-8859-8-i", "logical"}},
        {iconv("ISO-8859-10"),
         {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {iconv("ISO-8859-13"), {"iso-8859-13", "iso8859-13", "iso885913"}},
        {iconv("ISO-8859-14"), {"iso-8859-14", "iso8859-14", "iso885914"}},
        {iconv("ISO-8859-15"), {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {iconv("ISO-8859-16"), {"iso-8859-16"}},
        {iconv("KOI8-R"), {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {iconv("KOI8-U"), {"koi8-ru", "koi8-u"}},
        {iconv("MACINTOSH"), {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {iconv("CP874"), {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {iconv("CP1250"), {"cp1250", "windows-1250", "x-cp1250"}},
        {iconv("CP1251"), {"cp1251", "windows-1251", "x-cp1251"}},
        {{Decoder::Windows1252, nullptr},
         {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
          "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
          "x-cp1252"}},
        {iconv("CP1253"), {"cp1253", "windows-1253", "x-cp1253"}},
        {iconv("CP1254"),
         {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
          "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
        {iconv("CP1255"), {"cp1255", "windows-1255", "x-cp1255"}},
        {iconv("CP1256"), {"cp1256", "windows-1256", "x-cp1256"}},
        {iconv("CP1257"), {"cp1257", "windows-1257", "x-cp1257"}},
        {iconv("CP1258"), {"cp1258", "windows-1258", "x-cp1258"}},
        {iconv("MAC-CYRILLIC"), {"x-mac-cyrillic", "x-mac-ukrainian"}},
        // The GBK decoder of the standard is the GB18030 decoder.
        {iconv("GB18030"),
         {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk",
          "gb18030"}},
        {iconv("BIG5-HKSCS"), {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {iconv("EUC-JP"), {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {iconv("ISO-2022-JP"), {"csiso2022jp", "iso-2022-jp"}},
        {iconv("CP932"),
         {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
        {iconv("CP949"),
         {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
          "ksc5601", "ksc_5601", "windows-949"}},
        {{Decoder::Replacement, nullptr},
         {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {iconv("UTF-16BE"), {"unicodefffe", "utf-16be"}},
        {iconv("UTF-16LE"),
         {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {{Decoder::UserDefined, nullptr}, {"x-user-defined"}},
    };
    // emplace keeps an existing entry, so if a label were listed in two groups, the earlier group
    // would win.
    for (const auto& g : groups)
      for (const char* label : g.labels) m->emplace(label, g.encoding);
    return m;
  }();
  return *table;
}


// windows-1252 as the standard defines it: the five unassigned bytes of
// 0x80-0x9F map to the C1 controls of the same value.
std::string decode_windows_1252(std::string_view bytes) {
  // Indexed by byte minus 0x80: byte 0x80 takes entry 0, U+20AC, and byte 0x81 takes entry 1, the
  // control U+0081.
  static constexpr std::array<std::uint16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Just a hint to save reallocations. U+20AC needs three UTF-8 bytes, so the string may still
  // grow past it.
  out.reserve(bytes.size() * 2);
  // Bytes outside 0x80-0x9F are their own code point, for example 0xE9 gives U+00E9. The loop
  // variable is unsigned, as a signed char would make high bytes negative and miss the range test.
  // Every byte has a mapping, so this decoder has no failure case.
  for (unsigned char c : bytes) text::append_utf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  return out;
}

// ASCII stays as it is and the upper half moves to the private use range U+F780-U+F7FF: 0x80 gives
// 0xF780, and 0xFF gives 0xF780 + 0x7F = 0xF7FF. No input is malformed here.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) text::append_utf8(out, c < 0x80 ? c : 0xF780u + (c - 0x80u));
  return out;
}

// Runs one conversion with a growing output buffer. Gives none when iconv lacks the converter or
// the bytes do not convert completely.
std::optional<std::string> decode_iconv(const char* name, std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Ten input bytes start with 56 bytes of output. The constant part leaves room even for empty
  // input, so the data pointer always has space behind it.
  std::string out(bytes.size() * 4 + 16, '\0');
  // iconv takes a non-const pointer to its input but does not write through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t done = 0;
  bool ok = true;
  while (true) {
    // Recomputed on each round from the offset, because a resize may move the buffer and leave an
    // older pointer dangling.
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    // iconv advances the input pointer and count itself, so the next round resumes where this one
    // stopped. With no input left, including empty input from the start, the call with null input
    // flushes the converter.
    std::size_t r = in_left > 0 ? ::iconv(cd, &in, &in_left, &dst, &dst_left) : ::iconv(cd, nullptr, nullptr, &dst, &dst_left);
    done = out.size() - dst_left;
    // Any other value is a count of irreversible conversions and not an error.
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush the shift state once the input is consumed.
        char* tail = out.data() + done;
        std::size_t tail_left = out.size() - done;
        if (::iconv(cd, nullptr, nullptr, &tail, &tail_left) == static_cast<std::size_t>(-1)) ok = false;
        done = out.size() - tail_left;
        break;
      }
      continue;
    }
    // Output is full, yet what was converted so far is kept: 56 bytes become 112 and the loop goes
    // on. errno is read before another library call could change it.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // Leaves through break rather than return, so that the descriptor is closed below.
    ok = false;  // EILSEQ or an incomplete sequence at the end
    break;
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  // Cuts off the unused zero bytes behind the converted text.
  out.resize(done);
  return out;
}

}  // namespace

// The label decides the decoder alone; the bytes are not inspected to guess a charset.
std::optional<std::string> decode_with_charset_label(std::string_view label, std::string_view bytes) {
  std::string key = text::ascii_lower(text::trim_unicode(label));
  const auto& table = label_table();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  switch (it->second.decoder) {
    case Decoder::Utf8:
      // UTF-8 input is checked and then copied unchanged, so a leading byte-order mark stays in
      // the result.
      if (!text::is_valid_utf8(bytes)) return std::nullopt;
      return std::string(bytes);
    case Decoder::Windows1252: return decode_windows_1252(bytes);
    case Decoder::UserDefined: return decode_user_defined(bytes);
    case Decoder::Replacement: return std::nullopt;
    case Decoder::Iconv: return decode_iconv(it->second.iconv_name, bytes);
  }
  // Each enumerator returns above; this covers a value outside the enumeration.
  return std::nullopt;
}

// True does not promise that decoding succeeds: malformed bytes or a converter missing from the
// system's iconv still give none.
bool is_known_charset_label(std::string_view label) {
  return label_table().contains(text::ascii_lower(text::trim_unicode(label)));
}

}  // namespace pimo::imap_client
