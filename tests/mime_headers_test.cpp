// The shared MIME header reader: the quick first-field lookup reads header
// blocks as the full MIME parse does, and the named-field reader gives the
// full parse's fields on every block, odd ones included.
#include <array>

#include "core/header_fields.h"
#include "core/mime_headers.h"
#include "core/text.h"
#include "support/header_blocks.h"

namespace mh = pimo::mime_headers;

namespace {

TEST(MimeHeaders, QuickLookupAgreesWithTheFullParse) {
  constexpr std::array<std::string_view, 4> names = {"Subject", "From", "Message-ID", "X-Missing"};
  const char* blocks[] = {
      "Subject: plain\r\nFrom: a@b\r\n\r\nbody",
      "subject:    folded\r\n \t  over\r\n\tthree lines\r\nFROM: x\r\n\r\n",
      "Subject: =?UTF-8?B?5Lit5paH?= =?UTF-8?Q?_and?= more\r\n\r\n",
      "Subject: =?iso-8859-1?q?caf=E9?=\r\nFrom: =?gb2312?B?1tDOxA==?= <a@b>\r\n\r\n",
      "Subject: caf\xE9 raw Latin-1\r\n\r\n",
      "Subject: \xE4\xB8\xAD raw UTF-8\r\n\r\n",
      "Subject: first\r\nSubject: second\r\nMessage-ID:   \r\n\r\n",
      "Subject: lf only\nFrom: y\n\nSubject: body\n",
      "Subject : spaced name\r\n\r\n",
      "Subject: no blank line at the end",
      "",
      "not a header line\r\nSubject: later\r\n\r\n",
  };
  for (const char* block : blocks) {
    SCOPED_TRACE(block);
    auto quick = mh::first_header_values(block, names);
    auto full = mh::parse_header_fields(block);
    if (!full) {
      // Nothing the parser accepts (an empty block): no field is found.
      for (const auto& v : quick) EXPECT_EQ(v, std::nullopt);
      continue;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::optional<std::string> want;
      for (const auto& f : *full)
        if (strcasecmp(f.name.c_str(), std::string(names[i]).c_str()) == 0) {
          want = f.value;
          break;
        }
      EXPECT_EQ(quick[i], want) << names[i];
      // Values that skip the decoder keep the decoded value's words.
      auto raw = mh::first_header_raw_values(block, names)[i];
      if (raw && mh::decodes_to_itself(*raw) && want) {
        EXPECT_EQ(pimo::text::collapse_unicode_white_space(*raw), pimo::text::collapse_unicode_white_space(*want));
      }
    }
  }
}

// The named fields of the quick split, where it is taken, are the full
// parse's fields of those names, names and decoded values byte for byte;
// where it is not (odd blocks), they come from the full parse itself.
TEST(MimeHeaders, NamedFieldsAgreeWithTheFullParse) {
  constexpr std::array<std::string_view, 9> names = {"Subject",    "From", "To", "Cc", "Message-ID",
                                                     "References", "Date", "X-\xC3\xA9t\xC3\xA9", "X-Missing"};
  auto check = [&](std::string_view block, bool plain) {
    SCOPED_TRACE(pimo::text::debug_quoted(block.substr(0, 200)));
    EXPECT_EQ(pimo::header_fields::split_header_fields(block).plain, plain);
    auto quick = mh::parse_named_header_fields(block, names);
    auto full = mh::parse_header_fields(block);
    ASSERT_EQ(quick.has_value(), full.has_value());
    if (!quick) return;
    EXPECT_EQ(quick->split_here, plain);
    std::vector<std::pair<std::string, std::string>> want, got;
    for (const auto& f : *full)
      for (auto name : names)
        if (pimo::text::ascii_iequals(f.name, name)) want.emplace_back(f.name, f.value);
    for (const auto& f : quick->fields) got.emplace_back(f.name, f.value);
    EXPECT_EQ(got, want);
  };
  for (const auto& c : pimo::test::written_header_blocks()) check(c.bytes, c.plain);
  for (const auto& block : pimo::test::generated_plain_header_blocks(200)) check(block, true);
}

// The moment of a Date value: the RFC 5322 form with and without its day
// name and seconds, zone offsets and the obsolete zone names; none for text
// that names no date.
TEST(MimeHeaders, DateValuesReadAsTheirMoment) {
  const struct {
    const char* value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"Tue, 22 Dec 2026 12:00:00 +0000", 1'797'940'800'000},
      {"22 Dec 2026 12:00:00 +0000", 1'797'940'800'000},
      {"Tue, 22 Dec 2026 13:30:00 +0130", 1'797'940'800'000},
      {"Tue, 22 Dec 2026 07:00:00 -0500", 1'797'940'800'000},
      {"Tue, 22 Dec 2026 07:00:00 EST", 1'797'940'800'000},
      {"  Tue, 22 Dec 2026 12:00 GMT (a comment)", 1'797'940'800'000},
      {"Tue, 22 Dec 2026 13:00:00 +0000", 1'797'944'400'000},
      {"", std::nullopt},
      {"not a date", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::header_date_ms(c.value), c.ms) << c.value;
}

}  // namespace
