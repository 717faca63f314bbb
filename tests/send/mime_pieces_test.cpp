// The pieces outgoing messages are written from: header words, folding, the
// Date, the transfer encoding of text parts and the buffered sink.
#include "core/send/mime_pieces.h"

#include "core/base64url.h"

namespace pimo::send {
namespace {

// Every line of a header field or body, CR LF removed; fails on a bare LF.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string_view::npos) << "unterminated line in " << text;
    // Leaves after the failed check, as there is no next line start to go on from; the unfinished
    // tail is not in the result.
    if (end == std::string_view::npos) break;
    lines.emplace_back(text.substr(start, end - start));
    EXPECT_EQ(lines.back().find('\n'), std::string::npos) << "bare LF in " << lines.back();
    start = end + 2;
  }
  return lines;
}

// The text of encoded words, decoded (adjacent words joined).
std::string decode_words(std::string_view folded) {
  // Whatever stands outside encoded words is dropped, so a field name, folds and the blanks
  // between words do not reach the result. The 10 added to pos is the length of "=?UTF-8?B?".
  std::string out;
  std::size_t pos = 0;
  while ((pos = folded.find("=?UTF-8?B?", pos)) != std::string_view::npos) {
    const std::size_t end = folded.find("?=", pos + 10);
    auto bytes = base64url::decode_standard(folded.substr(pos + 10, end - pos - 10));
    EXPECT_TRUE(bytes);
    // An undecodable word has already failed the check above; it adds nothing here, so that the
    // remaining words are still read.
    out += bytes.value_or("");
    pos = end + 2;
  }
  return out;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MimePieces, HeaderWordsAreAsciiOrEncodedWordsOfAtMost75Characters) {
  EXPECT_EQ(header_word("Hello, world"), "Hello, world");
  EXPECT_EQ(header_word("\xe4\xbd\xa0\xe5\xa5\xbd"), "=?UTF-8?B?5L2g5aW9?=");  // one short word, as it always was

  const std::string chinese = repeated("\xe4\xb8\xad", 200);  // 200 characters, 600 bytes
  const auto words = encoded_words(chinese);
  // One word for 600 bytes would break the length limit, so a single word here would make the loop
  // below check too little.
  EXPECT_GT(words.size(), 1u);
  for (const auto& word : words) {
    EXPECT_LE(word.size(), kMaxEncodedWord);
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?="));
    // Each word holds whole characters.
    auto bytes = base64url::decode_standard(word.substr(10, word.size() - 12));
    ASSERT_TRUE(bytes);
    // Each character has three bytes, so any other remainder means one was cut. The 12 taken off
    // above are the opening's 10 characters and the closing 2.
    EXPECT_EQ(bytes->size() % 3, 0u);
  }
  EXPECT_EQ(decode_words(header_word(chinese)), chinese);

  // Mixed widths: 4-byte characters are never cut either.
  const std::string emoji = repeated("a\xf0\x9f\x98\x80", 30);
  EXPECT_EQ(decode_words(header_word(emoji)), emoji);
  for (const auto& word : encoded_words(emoji)) {
    auto bytes = base64url::decode_standard(word.substr(10, word.size() - 12));
    ASSERT_TRUE(bytes);
    // UTF-8 continuation bytes have the form 10xxxxxx, so 0x98 & 0xC0 gives 0x80. A word that
    // began with one would have cut the emoji before it.
    EXPECT_TRUE(bytes->empty() || (static_cast<unsigned char>(bytes->front()) & 0xC0) != 0x80);
  }
}

TEST(MimePieces, FieldsFoldOnlyWhenTheyMust) {
  struct Case {
    const char* name;
    std::string field;
    // Cases left empty produce more than one line, and their exact fold points are left open. In
    // the 998-octet case, "Subject: " takes 9 and the value 989, the most that stays on one line.
    std::string want;  // empty: checked by the line rules below
  } cases[] = {
      {"short subject", text_field("Subject", "Hello"), "Subject: Hello\r\n"},
      {"empty subject", text_field("Subject", ""), "Subject: \r\n"},
      {"998-octet line kept", text_field("Subject", std::string(989, 'a')), "Subject: " + std::string(989, 'a') + "\r\n"},
      {"long ASCII subject folds at blanks", text_field("Subject", repeated("word ", 300)), ""},
      {"unbreakable ASCII becomes encoded words", text_field("Subject", std::string(1200, 'x')), ""},
      {"empty To list", address_list_field("To", {}), "To: \r\n"},
      {"short list on one line", address_list_field("To", std::vector<std::string>{"a@x.test", "b@y.test"}),
       "To: a@x.test, b@y.test\r\n"},
      {"long list", address_list_field("To", std::vector<std::string>(40, "someone.long@example.test")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.want.empty()) {
      EXPECT_EQ(c.field, c.want);
      continue;
    }
    const auto lines = lines_of(c.field);
    // Stops a case that did not fold at all from passing the loop below without a continuation
    // line being checked.
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), kMaxLineOctets);
      if (i > 0) {
        // A continuation line must start with a blank; otherwise a reader takes it for a new
        // header field.
        EXPECT_TRUE(lines[i].front() == ' ') << lines[i];
      }
    }
  }
  // Unfolding gives back the value.
  auto unfold = [](std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Removes only the CR LF and keeps the blank after it. The comparison with the original
      // therefore also shows that folding reuses blanks of the value and adds none. The second
      // step past the LF comes from the loop itself.
      if (text.compare(i, 2, "\r\n") == 0) {
        ++i;
        continue;
      }
      out += text[i];
    }
    return out;
  };
  EXPECT_EQ(unfold(text_field("Subject", repeated("word ", 300))), "Subject: " + repeated("word ", 300));
  const std::vector<std::string> many(40, "someone.long@example.test");
  std::string joined;
  for (const auto& a : many) joined += (joined.empty() ? "" : ", ") + a;
  EXPECT_EQ(unfold(address_list_field("Cc", many)), "Cc: " + joined);
  // Address lists keep to the fold width, whereas the text fields above are only held to the octet
  // limit.
  for (const auto& line : lines_of(address_list_field("Cc", many))) EXPECT_LE(line.size(), kFoldWidth);
  const std::string x1200(1200, 'x');
  // With no blank to fold at, the value turns into encoded words, so it is decoded here and not
  // unfolded.
  EXPECT_EQ(decode_words(text_field("Subject", x1200)), x1200);
}

TEST(MimePieces, DisplayNamesAndParametersAreQuotedWhenTheyHoldSpecials) {
  // A comma, angle bracket, quote, backslash or dot brings quotes, and a blank alone does not.
  // Inside the quotes, quote and backslash get a backslash. Non-ASCII names become encoded words
  // without quotes, because readers do not decode them inside a quoted string. An empty name gives
  // the same field as none.
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"Ann", "From: Ann <a@x.test>\r\n"},
      {"Ann Lee", "From: Ann Lee <a@x.test>\r\n"},
      {"Doe, John <x>", "From: \"Doe, John <x>\" <a@x.test>\r\n"},
      {"Say \"hi\" \\o/", "From: \"Say \\\"hi\\\" \\\\o/\" <a@x.test>\r\n"},
      {"J. Doe", "From: \"J. Doe\" <a@x.test>\r\n"},
      {"\xe5\xbc\xa0\xe4\xb8\x89", "From: =?UTF-8?B?5byg5LiJ?= <a@x.test>\r\n"},
      {"", "From: a@x.test\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_field("a@x.test", c.name), c.want) << c.name;
  EXPECT_EQ(from_field("a@x.test", std::nullopt), "From: a@x.test\r\n");

  EXPECT_EQ(quoted_parameter("report.pdf", 20), "\"report.pdf\"");
  EXPECT_EQ(quoted_parameter("a \"b\" c\\d.txt", 20), "\"a \\\"b\\\" c\\\\d.txt\"");
  // Unlike a display name, a parameter keeps its quotes around the encoded word.
  EXPECT_EQ(quoted_parameter("\xe6\x8a\xa5\xe5\x91\x8a.pdf", 20), "\"=?UTF-8?B?5oql5ZGKLnBkZg==?=\"");
  // A name too long for its line becomes folded encoded words.
  const std::string long_name(1000, 'n');
  // The second argument is the room already taken on the line: 40 plus a name of 1000 characters
  // passes the limit, so the plain quoted form is not possible.
  const std::string folded = quoted_parameter(long_name, 40);
  // lines_of wants every line ended, and the parameter comes without a line end, so one is added.
  // The 40 counts what stands before the value.
  for (const auto& line : lines_of(folded + "\r\n")) EXPECT_LE(line.size() + 40, kMaxLineOctets);
  EXPECT_EQ(decode_words(folded), long_name);
}

TEST(MimePieces, DatesAreEnglishUtcWithoutLeadingZeroDays) {
  // Times are rounded down to the second, also before 1970: -1 ms is 23:59:59 of the day before,
  // where division toward zero would give midnight. Years 0000 to 9999 are accepted, and one
  // millisecond outside either end gives no date. The smallest 64-bit value must be refused as
  // well, without overflowing on the way.
  struct Case {
    std::int64_t ms;
    std::optional<std::string> want;
  } cases[] = {
      {1'700'000'000'000, "Tue, 14 Nov 2023 22:13:20 +0000"},
      {0, "Thu, 1 Jan 1970 00:00:00 +0000"},
      {-1, "Wed, 31 Dec 1969 23:59:59 +0000"},
      {951'782'400'999, "Tue, 29 Feb 2000 00:00:00 +0000"},
      {-62'167'219'200'000, "Sat, 1 Jan 0000 00:00:00 +0000"},
      {253'402'300'799'999, "Fri, 31 Dec 9999 23:59:59 +0000"},
      {253'402'300'800'000, std::nullopt},
      {-62'167'219'200'001, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc5322_date(c.ms), c.want) << c.ms;
}

TEST(MimePieces, MessageIdsAreBracketedOnce) {
  EXPECT_EQ(message_id_header_value("pimo.sq177@example.com"), "<pimo.sq177@example.com>");
  // Outer blanks go first, so brackets already there are recognised and not doubled.
  EXPECT_EQ(message_id_header_value("  <a@b.test>  "), "<a@b.test>");
  EXPECT_EQ(message_id_header_value(" a@b.test "), "<a@b.test>");
}

TEST(MimePieces, TextBodiesTravel7bitOnlyWhenNothingCanBreakThePart) {
  // A text part can sit inside both multiparts at once, so a line that matches either delimiter
  // would end it too early.
  const std::string_view boundaries[] = {"alt_1", "mixed_2"};
  const std::string line998(998, 'a');
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because the NUL case needs its length of 3 given; a
    // pointer would end at the NUL and test just "a".
    std::string body;
    bool seven_bit;
  } cases[] = {
      {"empty", "", true},
      {"plain lines", "Hi\r\nthere\r\n", true},
      {"998-character lines", line998 + "\r\n" + line998, true},
      {"999 characters", std::string(999, 'a'), false},
      {"bare LF", "Hi\nthere", false},
      {"bare CR", "Hi\rthere", false},
      {"CR at the end", "Hi\r", false},
      {"NUL", std::string("a\0b", 3), false},
      {"non-ASCII", "caf\xc3\xa9", false},
      {"delimiter of the alternative", "a\r\n--alt_1\r\nb", false},
      {"closing delimiter of the mixed", "--mixed_2--", false},
      {"other dashes", "--alt\r\n-- signature\r\n--mixed_", true},
  };
  // "--alt" and "--mixed_" are only the beginnings of the delimiters and so do not force base64,
  // nor does a signature line.
  for (const auto& c : cases) EXPECT_EQ(fits_7bit(c.body, boundaries), c.seven_bit) << c.name;
}

TEST(MimePieces, TheSinkBuffersCountsAndRefusesPastItsLimit) {
  std::string drained;
  int drains = 0;
  // The drain callback counts its calls, so the test sees when bytes leave the buffer and not only
  // which ones.
  MimeSink sink(200'000, [&](std::string_view bytes) -> std::expected<void, std::string> {
    drained += bytes;
    ++drains;
    return {};
  });
  ASSERT_TRUE(sink.write("head\r\n"));
  std::string bytes;
  // 7 is odd, so the low byte runs through all 256 values, including NUL, CR and LF.
  for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>(i * 7);
  ASSERT_TRUE(sink.write_base64_lines(bytes));
  ASSERT_TRUE(sink.flush());
  // Both writes stayed in the buffer until flush: 6 bytes of head, 1754 lines of 78 and a last one
  // of 34 make 136852.
  EXPECT_EQ(drains, 1);
  EXPECT_EQ(sink.written(), drained.size());
  const auto lines = lines_of(drained);
  // One head line plus the base64 lines, 57 bytes each and rounded up: 100000 / 57 gives 1755.
  ASSERT_EQ(lines.size(), 1 + (100'000 + 56) / 57);
  std::string decoded;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // A full line is 57 bytes as 76 characters. The last holds 100000 % 57 = 22 bytes, which pad
    // to 8 quartets, 32 characters.
    EXPECT_EQ(lines[i].size(), i + 1 < lines.size() ? 76u : (100'000 % 57 + 2) / 3 * 4);
    decoded += base64url::decode_standard(lines[i]).value_or("?");
  }
  EXPECT_EQ(decoded, bytes);

  // The limit covers the total and not a single write: 200000 alone would fit, but not on top of
  // the 136852 already taken.
  auto over = sink.write(std::string(200'000, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "generated blob exceeds the supported size limit");
  EXPECT_EQ(sink.written(), drained.size()) << "nothing of a refused write is taken";

  MimeSink failing(1000, [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No space left on device"));
  });
  // Succeeds although the drain always fails, because the byte is only buffered. The error comes
  // out at flush with the drain's own text, so a caller that skips flush would miss it.
  ASSERT_TRUE(failing.write("x"));
  auto flushed = failing.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), "No space left on device");
}

TEST(MimePieces, ASideConsumerSeesEveryByteInOrder) {
  // Declared before the worker and the sink, and so destroyed after them; both callbacks hold
  // references to these strings.
  std::string drained, side;
  SideWorker worker;
  MimeSink sink(
      1 << 30,
      [&](std::string_view bytes) -> std::expected<void, std::string> {
        drained += bytes;
        return {};
      },
      worker, [&](std::string_view bytes) { side += bytes; });
  // More than three times the buffer, so this write cannot wait in it whole. The 5 extra bytes
  // keep it from being an exact multiple.
  std::string large(3 * MimeSink::kSinkBuffer + 5, 'L');
  std::string bytes;
  for (int i = 0; i < 700'000; ++i) bytes += static_cast<char>(i * 13);
  ASSERT_TRUE(sink.write("head"));
  ASSERT_TRUE(sink.write_base64_lines(bytes));
  ASSERT_TRUE(sink.write(large));
  ASSERT_TRUE(sink.write_base64_lines(bytes));
  // side is read right after this without other waiting, so flush may return only once the side
  // consumer has had all bytes.
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(side, drained);
  EXPECT_EQ(drained.size(), sink.written());
  EXPECT_NE(drained.find("head"), std::string::npos);
}

TEST(MimePieces, HeaderSafetyRefusesOnlyNulCrAndLf) {
  // Tab, other control characters and UTF-8 pass, since none of them can end a header line;
  // whether a value needs encoding is settled elsewhere.
  EXPECT_TRUE(header_value_is_safe("Tab\tand \x01 and \xe4\xb8\xad"));
  // The NUL case gives its length, as a view made from the bare literal would stop before the NUL
  // and hold only "a".
  for (std::string_view bad : {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(header_value_is_safe(bad));
  }
}

}  // namespace
}  // namespace pimo::send
