/*
 * Supplies raw header blocks for checking header readers: a written list in which each block
 * carries its expected plain flag, and a generated series meant to be plain throughout. Neither
 * function depends on outside state, so the same call gives the same bytes and a failing block can
 * be found again by its index.
 */
#include "support/header_blocks.h"

#include <cstdint>
#include <string_view>

namespace pimo::test {

std::vector<HeaderBlockCase> written_header_blocks() {
  using std::string_literals::operator""s;
  // The NUL case needs its s suffix: converted from an ordinary literal, the string would end at
  // the \0 and lose the fields after it.
  return {
      {"Subject: plain\r\nFrom: a@b\r\n\r\nbody", true},
      {"subject:    folded\r\n \t  over\r\n\tthree lines\r\nFROM: x\r\n\r\n", true},
      {"Subject: =?UTF-8?B?5Lit5paH?= =?UTF-8?Q?_and?= more\r\nTo: =?utf-8?q?caf=C3=A9?= <c@d>, \"x, y\" <e@f>\r\n\r\n",
       true},
      {"Subject: =?iso-8859-1?q?caf=E9?=\r\nFrom: =?gb2312?B?1tDOxA==?= <a@b>\r\n\r\n", true},
      {"Subject: broken =?UTF-8?B?not base64?= and =?x?\r\n\r\n", true},
      {"Subject: caf\xE9 raw Latin-1\r\nFrom: \xE4\xB8\xAD <a@b>\r\n\r\n", true},
      {"Subject: first\r\nSubject: second\r\nMessage-ID:   \r\nmessage-id: <x@y>\r\n\r\n", true},
      {"Subject: lf only\nFrom: y\n\nSubject: body\n", true},
      {"Subject : spaced name\r\nFrom\t: tabbed name\r\n\r\n", true},
      {"Subject: a\r\n   \r\n\t\r\nFrom: b\r\n\r\n", true},
      {"X-\xE9t\xE9: eight-bit name\r\nSubject: after it\r\n\r\n", true},
      {"Subject: a control\x01 byte and DEL\x7F in a value\r\n\r\n", true},
      {"Subject: " + std::string(6000, 'x') + "\r\nFrom: long line\r\n\r\n", true},
      // A control byte or DEL in a name: the full parse drops that field.
      {"X\x01Y: c\r\nSubject: after a control byte\r\nFrom: b\r\n\r\n", false},
      {"Subject: s\r\nX\x7FY: c\r\nFrom: after DEL\r\n\r\n", false},
      {"Subject: s\r\nX\x1F: c\r\nFrom: b\r\n\r\n", false},
      {"Subject\x0B: vertical tab\r\nFrom: b\r\n\r\n", false},
      // Lines that start no field: the full parse reads on past them.
      {"Subject: s\r\nnot a header\r\nFrom: read past it\r\n\r\n", false},
      {"Subject: s\r\nX Y: inner blank\r\nFrom: b\r\n\r\n", false},
      {"Subject: s\r\n: empty name\r\nFrom: b\r\n\r\n", false},
      {"not a header line\r\nSubject: later\r\n\r\n", false},
      {" folded first line\r\nSubject: s\r\n\r\n", false},
      {"From someone Mon Dec  7 10:00:00 2026\r\nSubject: s\r\n\r\n", false},
      // Stopped by the end of the bytes, no field, NUL, lone CR.
      {"Subject: no empty line\r\nFrom: b", false},
      {"Subject: no empty line\r\n", false},
      {"", false},
      {"\r\nSubject: in the body\r\n", false},
      {"Subject: a\0b\r\nFrom: after NUL\r\n\r\n"s, false},
      {"Subject: lone\rCR\r\nFrom: b\r\n\r\n", false},
      {"Subject: s\r\n\r\r\nFrom: after a CR line\r\n\r\n", false},
  };
}

std::vector<std::string> generated_plain_header_blocks(std::size_t count) {
  // The seed must not be zero, because the shifts and XORs below would then yield zero forever.
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  // Gives 0 to n - 1, so n must not be zero. Each call advances the state: adding, removing or
  // reordering calls changes the blocks that follow.
  auto below = [&state](std::size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % n);
  };
  // Eight-bit bytes and punctuation are allowed in names, but no control byte, DEL, inner blank or
  // empty name, since the written list marks those as not plain.
  static constexpr std::string_view kNames[] = {
      "Subject", "subject", "From", "FROM", "To", "Cc", "Message-ID", "Message-Id", "Date", "References",
      "In-Reply-To", "X-Mailer", "Received", "X-\xC3\xA9t\xC3\xA9", "X-Odd!#$%&'*+-.^_`|~", "Content-Type"};
  // The control byte in one of these words is harmless to plainness because words go into values
  // only. The empty word leaves blanks side by side or at the end of a line.
  static constexpr std::string_view kWords[] = {
      "plain",     "two  spaces", "tab\there",         "=?UTF-8?B?5Lit5paH?=",  "=?utf-8?q?caf=C3=A9?=",
      "=?ISO-8859-1?Q?Andr=E9?=",  "=?gb2312?B?1tDOxA==?=", "=?UTF-8?B?broken", "=?",  "?=",
      "caf\xE9",   "\xE4\xB8\xAD\xE6\x96\x87", "<id@example.com>", "\"Last, First\" <a@b.example>", "a=b",
      "Mon, 7 Dec 2026 10:00:00 +0000", "(comment)", "x\x01y", ""};
  std::vector<std::string> blocks;
  blocks.reserve(count);
  for (std::size_t b = 0; b < count; ++b) {
    // About one block in four uses bare LF, and the choice holds for the whole block, body
    // included.
    const std::string_view eol = below(4) == 0 ? "\n" : "\r\n";
    std::string block;
    const std::size_t fields = 1 + below(9);
    for (std::size_t f = 0; f < fields; ++f) {
      block += kNames[below(std::size(kNames))];
      block += below(5) == 0 ? " :" : ":";
      // Zero words leave an empty value; the highest count is 4.
      const std::size_t words = below(5);
      for (std::size_t w = 0; w < words; ++w) {
        // One separator in six is a fold. Its line break is followed by a space or tab, so even a
        // fold before an empty word gives a continuation line and not the empty line that ends the
        // headers.
        switch (below(6)) {
          case 0: block += std::string(eol) + (below(2) ? " " : "\t"); break;  // a fold
          case 1: block += "  "; break;
          default: block += " "; break;
        }
        block += kWords[below(std::size(kWords))];
      }
      if (below(8) == 0) block += " \t";
      block += eol;
    }
    // This empty line ends the headers. The Subject after it belongs to the body, and a reader
    // that runs too far would pick it up as another field.
    block += eol;
    block += "Subject: in the body" + std::string(eol);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace pimo::test
