// The shared MIME header reader: the quick first-field lookup reads every
// header block as the full MIME parse does, so identities computed either
// way agree.
#include <array>

#include "core/mime_headers.h"
#include "core/text.h"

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
      if (raw && mh::decodes_to_itself(*raw) && want)
        EXPECT_EQ(pimo::text::collapse_unicode_white_space(*raw), pimo::text::collapse_unicode_white_space(*want));
    }
  }
}

}  // namespace
