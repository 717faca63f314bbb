/*
 * Fixes the behaviour of the record reader and writer through three small records and one
 * enumeration declared here. Each type is tied to its JSON form by a record_schema or record_enum
 * overload, which the generic read, from_value and to_text calls rely on. The reader tests turn
 * results into plain messages and compare them with tables of exact texts and positions. The
 * writer tests cover declared order for records, byte order for object values, escaping, and the
 * canonical form used for hashing.
 */
#include "core/record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pimo::record_test {
namespace record = pimo::record;

// Covers the field rules in one record: required, optional and defaulted. The member initializer
// of enabled is false while the schema default is true, so a test can tell which of the two was
// applied.
struct Sample {
  std::string name;
  bool flag = false;
  std::uint16_t port = 0;
  std::int64_t ts = 0;
  std::optional<std::string> note;
  bool enabled = false;
  std::vector<std::string> tags;
  bool operator==(const Sample&) const = default;
};

// Overload resolution on the Tag type picks the schema for a record. The static is built on the
// first call and the returned reference stays valid afterwards. The order of the list matters: it
// is the order of the array form, of written keys, and of the search for a missing field.
const record::Schema<Sample>& record_schema(record::Tag<Sample>) {
  static const record::Schema<Sample> schema{"Sample",
                                             {record::required("name", &Sample::name),
                                              record::required("flag", &Sample::flag),
                                              record::required("port", &Sample::port),
                                              record::required("ts", &Sample::ts),
                                              record::optional("note", &Sample::note),
                                              record::defaulted("enabled", &Sample::enabled, true),
                                              record::defaulted("tags", &Sample::tags)}};
  return schema;
}

// The narrow integer types give the range checks for u8 and u32 something to fail on.
struct Pair {
  std::uint8_t version = 0;
  std::vector<std::uint32_t> items;
};

// The strict flag turns an unknown key into an error; without it, as in Sample, unknown keys are
// skipped.
const record::Schema<Pair>& record_schema(record::Tag<Pair>) {
  static const record::Schema<Pair> schema{
      "Pair", {record::required("version", &Pair::version), record::required("items", &Pair::items)},
      record::strict};
  return schema;
}

enum class Color { red, green, blue };

// The words are the JSON spelling of each value, and their order here is the order in which the
// unknown-variant error lists them.
const record::Enumeration<Color>& record_enum(record::Tag<Color>) {
  static const record::Enumeration<Color> e{"Color",
                                            {{Color::red, "red"}, {Color::green, "green"}, {Color::blue, "blue"}}};
  return e;
}

// Here extra takes a JSON value of whatever shape, which lets the tests nest arrays inside a known
// field.
struct Holder {
  Color color = Color::red;
  nlohmann::json extra;
  std::optional<std::string> label;
};

// With omit_when_absent, an empty label leaves its key out of the output, whereas the plain
// optional note in Sample is written as null.
const record::Schema<Holder>& record_schema(record::Tag<Holder>) {
  static const record::Schema<Holder> schema{"Holder",
                                             {record::required("color", &Holder::color),
                                              record::defaulted("extra", &Holder::extra),
                                              record::optional("label", &Holder::label, record::omit_when_absent)}};
  return schema;
}

// Folds success into the word "ok", so one table can hold accepted and rejected inputs side by
// side. For failures, message() adds the position to the reason.
template <class T>
std::string message_of(std::string_view text) {
  auto r = record::read<T>(text);
  return r ? std::string("ok") : r.error().message();
}

// Same folding for reading without a schema, which leaves syntax, number range and nesting as the
// causes of failure.
std::string value_message(std::string_view text) {
  auto r = record::read_value(text);
  return r ? std::string("ok") : r.error().message();
}

TEST(RecordReader, SyntaxErrorsHaveTheirFixedTextsAndPositions) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Columns count bytes from 1 and name the offending byte or, when input ends early, the last
  // byte read; empty text therefore gives column 0. In `{"a":1 "b":2}` the quote found in place of
  // a comma is byte 8. Malformed UTF-8 differs: the position is the last good byte, so a bad third
  // byte gives column 2. A cut-off word such as `tru` is an EOF, while `trux` is a wrong word.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"]", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 1"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 1"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_message(c.text), c.message) << c.text;
}

TEST(RecordReader, ValuesKeepNumberClassesAndReplaceRepeatedKeys) {
  // The second "b" replaces the first and the keys come out sorted. The escapes, including the
  // surrogate pair for one emoji, decode to characters and are written back as raw UTF-8, and the
  // slash stays unescaped.
  auto v = record::read_value(R"({"b":1,"a":[-2,3.5,18446744073709551615,"\u00fc\ud83d\ude00/"],"b":{"z":null}})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(record::value_to_text(*v), R"({"a":[-2,3.5,18446744073709551615,"ü😀/"],"b":{"z":null}})");
  EXPECT_TRUE((*v)["a"][0].is_number_integer());
  EXPECT_TRUE((*v)["a"][1].is_number_float());
  // The value 2^64 - 1 does not fit a signed 64-bit integer. is_number_integer is true for signed
  // and unsigned values alike, so this stricter check is needed to show the class.
  EXPECT_TRUE((*v)["a"][2].is_number_unsigned());
  // A number with an integer part too long for 64 bits is a floating-point number.
  auto big = record::read_value("18446744073709551616");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->is_number_float());
  // Underflow reads as zero.
  auto tiny = record::read_value("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->get<double>(), 0.0);
}

TEST(RecordReader, NestingStopsAtTheRecursionLimit) {
  // 127 open levels are accepted and the 128th opening bracket fails, which is why the error below
  // sits at column 128.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(record::read_value(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(value_message(deep), "recursion limit exceeded at line 1 column 128");
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "{\"a\":";
    return s + "1" + std::string(128, '}');
  }();
  // Each `{"a":` takes 5 bytes, so the 128th brace is byte 127 * 5 + 1 = 636.
  EXPECT_EQ(value_message(deep_objects), "recursion limit exceeded at line 1 column 636");
  // The record's own object is one level; skipped values count as well.
  const std::string in_record = "{\"color\":\"red\",\"skipped\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(message_of<Holder>(in_record), "recursion limit exceeded at line 1 column 152");
  // 126 arrays plus the record's own object make 127 levels, the deepest nesting that passes.
  const std::string fits = "{\"color\":\"red\",\"extra\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(message_of<Holder>(fits), "ok");
}

TEST(RecordReader, RecordFieldRulesAndTheirTexts) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Positions depend on when the fault is known. A missing field is reported at the closing brace,
  // a repeated one at the end of its second key, and a bad scalar at its last byte: `65536` ends
  // at column 36. A whole number written as `1.0` is still refused for an integer field. Keys are
  // case-sensitive, so "Name" counts as unknown and is skipped. In the array form, the defaulted
  // fields at the end may be left out, but three elements stop short of the required ts.
  const Case cases[] = {
      {R"({"name":"n","flag":true,"port":1,"ts":2})", "ok"},
      {R"({"name":"n","flag":true,"port":1})", "missing field `ts` at line 1 column 33"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"n","flag":true,"port":65535,"ts":2})", "ok"},
      {R"({"name":"n","flag":true,"port":65536,"ts":2})",
       "invalid value: integer `65536`, expected u16 at line 1 column 36"},
      {R"({"name":"n","flag":true,"port":-1,"ts":2})", "invalid value: integer `-1`, expected u16 at line 1 column 33"},
      {R"({"name":"n","flag":true,"port":1.0,"ts":2})",
       "invalid type: floating point `1.0`, expected u16 at line 1 column 34"},
      {R"({"name":"n","flag":true,"port":"993","ts":2})",
       "invalid type: string \"993\", expected u16 at line 1 column 36"},
      {R"({"name":"n","flag":null,"port":1,"ts":2})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"name":"n","flag":true,"port":1,"ts":2,"enabled":null})",
       "invalid type: null, expected a boolean at line 1 column 54"},
      {R"({"name":"n","flag":true,"port":1,"ts":2,"tags":null})",
       "invalid type: null, expected a sequence at line 1 column 51"},
      {R"({"name":"n","flag":true,"port":1,"ts":2,"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 49"},
      {R"({"name":{},"flag":true,"port":1,"ts":2})", "invalid type: map, expected a string at line 1 column 8"},
      {R"({"name":"n","flag":true,"port":1,"ts":2,"note":null})", "ok"},
      {R"({"name":"n","flag":true,"port":1,"ts":2,"note":5})",
       "invalid type: integer `5`, expected a string at line 1 column 48"},
      {R"({"name":"n","flag":true,"port":1,"ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 57"},
      {R"({"name":"n","flag":true,"port":1,"ts":-9223372036854775808})", "ok"},
      {R"({"name":"n","flag":true,"port":1,"ts":2,"other":{"deep":[1,{"x":null}]},"Name":1})", "ok"},
      {"1", "invalid type: integer `1`, expected struct Sample at line 1 column 1"},
      {"\"x\\ty\"", "invalid type: string \"x\\ty\", expected struct Sample at line 1 column 6"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {R"(["n",true,1,2,null,false,["t"]])", "ok"},
      {R"(["n",true,1])", "invalid length 3, expected struct Sample with 7 elements at line 1 column 12"},
      {"[]", "invalid length 0, expected struct Sample with 7 elements at line 1 column 2"},
      {R"(["n",true,1,2,null])", "ok"},
      {R"(["n",true,1,2,null,true,[],9])", "trailing characters at line 1 column 28"},
      {R"(["n",true,1,2,null,true,[],])", "trailing comma at line 1 column 28"},
      {R"({"name":"n","flag":true,"port":1,"ts":2} x)", "trailing characters at line 1 column 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<Sample>(c.text), c.message) << c.text;
}

TEST(RecordReader, DefaultsAndTheArrayFormGiveTheSameRecord) {
  auto from_object = record::read<Sample>(R"({"name":"n","flag":true,"port":7,"ts":-3})");
  ASSERT_TRUE(from_object);
  // The expected enabled is true although the input omits it and the struct initializer says
  // false: the schema default is applied to absent fields.
  EXPECT_EQ(*from_object, (Sample{"n", true, 7, -3, std::nullopt, true, {}}));
  // Five elements end at note, so enabled and tags take the same defaults as in the object form.
  auto from_array = record::read<Sample>(R"(["n",true,7,-3,null])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, *from_object);
  // Whitespace is allowed around the whole text as well as between elements.
  auto full = record::read<Sample>(" [\"n\", true, 7, -3, \"x\", false, [\"a\", \"b\"]]\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Sample{"n", true, 7, -3, "x", false, {"a", "b"}}));
}

TEST(RecordReader, StrictRecordsRejectUnknownKeys) {
  EXPECT_EQ(message_of<Pair>(R"({"version":1,"items":[],"x":1})"),
            "unknown field `x`, expected `version` or `items` at line 1 column 27");
  EXPECT_EQ(message_of<Pair>(R"({"version":256,"items":[]})"),
            "invalid value: integer `256`, expected u8 at line 1 column 14");
  // The number is 2^32, one above the largest u32, so the range check applies to elements inside a
  // vector as well as to direct fields.
  EXPECT_EQ(message_of<Pair>(R"({"version":1,"items":[4294967296]})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 32");
  // Both fields of Pair are required, so an array must hold two elements; there is no defaulted
  // tail to leave out.
  EXPECT_EQ(message_of<Pair>("[1]"), "invalid length 1, expected struct Pair with 2 elements at line 1 column 3");
  // The unknown key fails before its value is looked at.
  EXPECT_EQ(message_of<Pair>(R"({"zz" 1})"), "unknown field `zz`, expected `version` or `items` at line 1 column 5");
}

TEST(RecordReader, EnumerationsCompareWordsExactly) {
  EXPECT_EQ(message_of<Holder>(R"({"color":"green"})"), "ok");
  EXPECT_EQ(message_of<Holder>(R"({"color":"Green"})"),
            "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 16");
  EXPECT_EQ(message_of<Holder>(R"({"color":1})"), "invalid type: integer `1`, expected enum Color at line 1 column 10");
  EXPECT_EQ(record::parse_enum<Color>("blue").value(), Color::blue);
  // parse_enum takes the bare word rather than JSON text, so its error has no line and column.
  EXPECT_EQ(record::parse_enum<Color>("x").error().message(), "unknown variant `x`, expected one of `red`, `green`, `blue`");
  EXPECT_EQ(record::enum_text(Color::green), "green");

  // The wording depends on the length of the list: one name stands alone, two are joined by "or",
  // and the three colours above use "one of" with commas.
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  EXPECT_EQ(record::expected_list(one), "`a`");
  EXPECT_EQ(record::expected_list(two), "`a` or `b`");
}

TEST(RecordReader, ReadingFromAParsedValue) {
  auto v = record::read_value(R"(["n",true,1,2,null,true,[],9])");
  ASSERT_TRUE(v);
  auto too_long = record::from_value<Sample>(*v);
  ASSERT_FALSE(too_long);
  // Eight elements for seven fields give a different message than the same array read as text,
  // which reports trailing characters. A parsed value has no source text, so position() is empty.
  EXPECT_EQ(too_long.error().message(), "invalid length 8, expected fewer elements in array");
  EXPECT_FALSE(too_long.error().position());

  // Here flag, port and ts are all absent; the error names flag, the first of them in schema
  // order.
  auto missing = record::from_value<Sample>(nlohmann::json{{"name", "n"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `flag`");

  auto ok = record::from_value<Sample>(nlohmann::json{{"name", "n"}, {"flag", false}, {"port", 3}, {"ts", -1}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ts, -1);
  EXPECT_EQ(record::from_value<Sample>(nlohmann::json{{"name", "n"}, {"flag", false}, {"port", 1.5}, {"ts", 0}})
                .error()
                .message(),
            "invalid type: floating point `1.5`, expected u16");

  // Like a required read, this gives a result, but with an optional inside: null is a success
  // without a record, not an error.
  auto none = record::read_optional<Sample>(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(RecordWriter, CompactAndIndentedInFieldOrder) {
  const Sample s{"n\t\"q\"", true, 993, -5, std::nullopt, false, {"a", "b"}};
  // Fields equal to their type's zero value are still written, and an absent note becomes null, so
  // the output always shows all seven keys.
  EXPECT_EQ(record::to_text(s),
            R"({"name":"n\t\"q\"","flag":true,"port":993,"ts":-5,"note":null,"enabled":false,"tags":["a","b"]})");
  EXPECT_EQ(record::to_text(s, record::Style::indented),
            "{\n"
            "  \"name\": \"n\\t\\\"q\\\"\",\n"
            "  \"flag\": true,\n"
            "  \"port\": 993,\n"
            "  \"ts\": -5,\n"
            "  \"note\": null,\n"
            "  \"enabled\": false,\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ]\n"
            "}");
  // An empty array or map stays on one line as `[]` or `{}` even in the indented style.
  const std::map<std::string, Pair> empty_items{{"k", Pair{1, {}}}};
  EXPECT_EQ(record::to_text(empty_items, record::Style::indented),
            "{\n  \"k\": {\n    \"version\": 1,\n    \"items\": []\n  }\n}");
  EXPECT_EQ(record::to_text(std::map<std::string, Pair>{}, record::Style::indented), "{}");

  // Omitted when absent; present otherwise.
  EXPECT_EQ(record::to_text(Holder{Color::blue, nullptr, std::nullopt}), R"({"color":"blue","extra":null})");
  // The record's own keys keep declared order, while the keys inside extra are sorted: `b` was
  // given first but `a` is written first.
  EXPECT_EQ(record::to_text(Holder{Color::blue, {{"b", 1}, {"a", 2}}, "x"}),
            R"({"color":"blue","extra":{"a":2,"b":1},"label":"x"})");
}

TEST(RecordWriter, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  record::append_quoted(out, "tab\there \"q\" back\\slash \b\f\n\r \x01\x1f\x7f ü/");
  EXPECT_EQ(out, "\"tab\\there \\\"q\\\" back\\\\slash \\b\\f\\n\\r \\u0001\\u001f\x7f ü/\"");
  // What is written reads back to the same string.
  auto back = record::read<std::string>(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "tab\there \"q\" back\\slash \b\f\n\r \x01\x1f\x7f ü/");
}

// Long runs are scanned a word at a time: a character that needs an escape
// is found at every offset within and across words, next to bytes from 0x80
// up, as the JSON library writes it.
TEST(RecordWriter, EscapesAreFoundAtEveryOffsetOfALongText) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL as a one-character string; built from a plain char pointer, the
  // string would end at the NUL and be empty.
  const std::string needing[] = {"\"", "\\", "\n", "\0"s, "\x1f", "\x01"};
  // These include the direct neighbours of the quote (! and #) and of the backslash ([ and ]), so
  // a comparison that is off by one shows up. Characters of two to four bytes put bytes with the
  // high bit set next to the escape.
  const std::string beside[] = {"a", "\x7f", " ", "!", "#", "[", "]", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const std::string& escaped : needing) {
    for (const std::string& filler : beside) {
      for (int before = 0; before < 20; ++before) {
        std::string text;
        // One of the 20 pieces is the character to escape. With a three-byte filler, before = 3
        // puts it at byte 9, so fillers of different widths reach different alignments.
        for (int i = 0; i < 20; ++i) text += i == before ? escaped : filler;
        std::string out;
        record::append_quoted(out, text);
        EXPECT_EQ(out, nlohmann::json(text).dump()) << text;
      }
    }
  }
}

TEST(RecordWriter, ValuesAndRecordObjectsListKeysInByteOrder) {
  auto v = record::read_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(record::value_to_text(*v), R"({"a":2,"b":3})");
  EXPECT_EQ(record::value_to_text(*v, record::Style::indented), "{\n  \"a\": 2,\n  \"b\": 3\n}");

  // Declared order draftId, accountId; as an object value accountId comes first.
  struct Draft {
    std::string draft_id;
    std::string account_id;
  };
  static const record::Schema<Draft> schema{
      "Draft", {record::required("draftId", &Draft::draft_id), record::required("accountId", &Draft::account_id)}};
  std::string direct;
  record::Writer w(direct);
  const Draft draft{"d", "a"};
  schema.write(w, &draft);
  EXPECT_EQ(direct, R"({"draftId":"d","accountId":"a"})");
  auto as_value = record::read_value(direct);
  ASSERT_TRUE(as_value);
  EXPECT_EQ(record::value_to_text(*as_value), R"({"accountId":"a","draftId":"d"})");

  // Floating-point values stay floating-point.
  EXPECT_EQ(record::value_to_text(nlohmann::json::array({1.0, 0.5, -0.0, 1e300})), "[1.0,0.5,-0.0,1e+300]");
  // JSON has no form for NaN, so it is written as null and does not read back as a number.
  EXPECT_EQ(record::value_to_text(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(RecordWriter, CanonicalTextIsFixedByteForByte) {
  // Content hashes are stored for ever: these texts may never change.
  struct Case {
    const char* input;
    const char* canonical;
  };
  // Keys sort by byte, so "B" (0x42) comes before "a" (0x61). Unlike value_to_text, this form
  // drops the `.0` of whole doubles and writes no exponent: 1e21 becomes a 1 with 21 zeros, and
  // 1.5e-7 becomes 0.00000015.
  const Case cases[] = {
      {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {R"([{"z":[3,1],"y":{"d":null,"c":true}},"x"])", R"([{"y":{"c":true,"d":null},"z":[3,1]},"x"])"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"("tab\t unit\u001f slash/ \u00e9 quote\" back\\")", "\"tab\\t unit\\u001f slash/ \u00e9 quote\\\" back\\\\\""},
      {"[1.0,-2.0,0.5,1e21,1.5e-7,123456789.125,-0.25]",
       "[1,-2,0.5,1000000000000000000000,0.00000015,123456789.125,-0.25]"},
      {"[0,-9223372036854775808,18446744073709551615]", "[0,-9223372036854775808,18446744073709551615]"},
      {"[false,true,null]", "[false,true,null]"},
  };
  for (const auto& c : cases) {
    const auto value = nlohmann::json::parse(c.input);
    // The text already in out must survive, which shows that write_canonical_json appends to its
    // output rather than replacing it.
    std::string out = "prefix:";
    record::write_canonical_json(value, out);
    EXPECT_EQ(out, std::string("prefix:") + c.canonical) << c.input;
  }
  // The shortest decimal that reads back to the same double.
  std::string third;
  // In binary floating point, 0.1 + 0.2 is not the double nearest to 0.3, so printing `0.3` would
  // read back as a different value; all 17 digits are needed here.
  record::write_canonical_json(nlohmann::json(0.1 + 0.2), third);
  EXPECT_EQ(third, "0.30000000000000004");
  EXPECT_EQ(std::stod(third), 0.1 + 0.2);
}

}  // namespace pimo::record_test
