/*
 * Runs MimeTransferDecoder over short encoded inputs cut at different chunk sizes, checking either
 * the decoded bytes or the exact failure message and kind. Input goes through write_chunk piece by
 * piece and decoded bytes come out through a ByteWriter callback; finish then settles what was
 * left pending. Further tests make the callback itself fail, and send a long line-wrapped base64
 * body through the same path.
 */
#include "core/mime_transfer.h"

#include <gtest/gtest.h>

namespace pimo::mime_transfer {
namespace {

// After a failure, output still holds whatever was written before it, so it is a full result only
// when error is empty.
struct Outcome {
  std::string output;
  std::optional<DecodeError> error;
};

// Decodes `input` cut into chunks of `step` bytes.
Outcome decode(std::string_view encoding, std::string_view input, std::size_t step) {
  MimeTransferDecoder decoder(encoding);
  Outcome out;
  // Appending copies the bytes, so the view need not outlive the callback.
  const ByteWriter writer = [&](std::string_view bytes) -> std::expected<void, std::string> {
    out.output.append(bytes);
    return {};
  };
  for (std::size_t i = 0; i < input.size(); i += step) {
    // The first failure ends the run without calling finish, so a later error can't replace it.
    if (auto r = decoder.write_chunk(input.substr(i, step), writer); !r) {
      out.error = r.error();
      return out;
    }
  }
  // Needed even for empty input: only here can an unpadded tail such as "YWI" be completed, or a
  // dangling "=" be refused.
  if (auto r = decoder.finish(writer); !r) out.error = r.error();
  return out;
}

struct Case {
  // Case and surrounding blanks don't matter, as " BASE64 " shows; "" and "8bit" pass bytes
  // through unchanged.
  const char* encoding;
  std::string input;
  std::string want;   // decoded bytes on success
  std::string error;  // failure text; empty for success
};

TEST(MimeTransferDecoder, DecodesOrRefusesAtEveryChunkBoundary) {
  // Unpadded base64 tails are accepted only if their unused bits are zero. "YWI" gives "ab", but
  // in "YWJ" the J is 9 (001001), whose low two bits are left over as 01, so it is refused. A
  // single leftover symbol, as in "YWJjZ", carries six bits and can't make a byte.
  const std::vector<Case> cases = {
      {"base64", "aGVsbG8gd29ybGQ=", "hello world", ""},
      {" BASE64 ", "aGVs\r\nbG8g\r\nd29y\r\nbGQh", "hello world!", ""},
      {"x-base64", "YQ==", "a", ""},
      {"base64", "YWI", "ab", ""},
      {"base64", "", "", ""},
      {"base64", "aGVs*G8=", "", "base64 attachment contains an invalid byte"},
      {"base64", "a===", "", "base64 attachment quartet is invalid"},
      {"base64", "YQ=a", "", "base64 attachment quartet is invalid"},
      {"base64", "YQ==YQ==", "", "base64 attachment contains bytes after padding"},
      {"base64", "YWJjZ", "", "base64 attachment ended with an invalid tail"},
      {"base64", "YQ=", "", "base64 attachment ended with an invalid tail"},
      {"base64", "SGVs\fbG8=\f", "Hello", ""},
      {"base64", "SGVs\vbG8=", "", "base64 attachment contains an invalid byte"},
      {"base64", "SGVsbG8", "Hello", ""},
      {"base64", "SGVsbG8=\r\n  \r\n", "Hello", ""},
      {"base64", "QR==", "", "base64 attachment quartet is invalid"},
      {"base64", "YWJ=", "", "base64 attachment quartet is invalid"},
      {"base64", "QR", "", "base64 attachment tail is invalid"},
      {"base64", "YWJ", "", "base64 attachment tail is invalid"},
      {"base64", "SGV-", "", "base64 attachment contains an invalid byte"},
      {"quoted-printable", "caf=C3=A9 =3D ok", "caf\xc3\xa9 = ok", ""},
      {"Quoted-Printable", "long=\r\nline=\nend=  \r\nx", "longlineendx", ""},
      {"x-quoted-printable", "soft at end=", "", "quoted-printable attachment ended inside an escape"},
      {"quoted-printable", "bad =ZZ", "", "quoted-printable attachment has an invalid escape"},
      {"quoted-printable", "bad =4", "", "quoted-printable attachment ended inside an escape"},
      {"quoted-printable", "bad =\rx", "", "quoted-printable attachment has an invalid soft break"},
      {"quoted-printable", "bad = x", "", "quoted-printable attachment has an invalid escape"},
      {"quoted-printable", "=3d=3D", "==", ""},
      {"quoted-printable", "cut =\r", "", "quoted-printable attachment ended inside an escape"},
      {"quoted-printable", "cut = \t", "", "quoted-printable attachment ended inside an escape"},
      {"quoted-printable", "trailing blanks \r\nkept", "trailing blanks \r\nkept", ""},
      {"", "=ZZ raw \x80 bytes", "=ZZ raw \x80 bytes", ""},
      {"8bit", "YQ==", "YQ==", ""},
  };
  for (const Case& c : cases) {
    // Step 1 splits every escape, quartet and CRLF, so the decoder must carry its state between
    // calls; the largest step passes the input whole.
    for (std::size_t step = 1; step <= c.input.size() + 1; ++step) {
      SCOPED_TRACE(std::string(c.encoding) + " / " + c.input + " / step " + std::to_string(step));
      const Outcome out = decode(c.encoding, c.input, step);
      if (c.error.empty()) {
        ASSERT_FALSE(out.error) << out.error->message;
        EXPECT_EQ(out.output, c.want);
      } else {
        // Output is not compared here, since bytes ahead of the bad part may already have been
        // written.
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->message, c.error);
        EXPECT_EQ(out.error->kind, DecodeFailureKind::Malformed);
      }
    }
  }
}

TEST(MimeTransferDecoder, WriterFailuresAreToldApartFromMalformedInput) {
  const ByteWriter refuse = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("disk full"));
  };
  MimeTransferDecoder identity("7bit");
  auto raw = identity.write_chunk("abc", refuse);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, DecodeFailureKind::Write);
  EXPECT_EQ(raw.error().message, "write attachment: disk full");

  MimeTransferDecoder base64("base64");
  // A complete quartet is needed to reach the writer inside write_chunk.
  auto decoded = base64.write_chunk("YWJj", refuse);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, DecodeFailureKind::Write);
  EXPECT_EQ(decoded.error().message, "write decoded attachment: disk full");

  MimeTransferDecoder tail("base64");
  const ByteWriter accept = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  // Two symbols make no quartet, so the byte "a" is still pending and the refusing writer meets it
  // in finish.
  ASSERT_TRUE(tail.write_chunk("YQ", accept));
  auto finished = tail.finish(refuse);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind, DecodeFailureKind::Write);
  EXPECT_EQ(finished.error().message, "write decoded attachment tail: disk full");
}

TEST(MimeTransferDecoder, LargeBase64RoundTrip) {
  std::string bytes;
  // 131 is odd, so the low byte runs through all 256 values before repeating.
  for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 131) & 0xFF));
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Without the unsigned casts, a byte such as 0xFF could sign-extend where char is signed and
    // spoil the neighbouring bits.
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    encoded.push_back(kAlphabet[(v >> 18) & 63]);
    encoded.push_back(kAlphabet[(v >> 12) & 63]);
    encoded.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    encoded.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
    // Each full line takes 76 symbols plus CRLF, 78 in all, so the remainder is 76 exactly when a
    // line fills.
    if (encoded.size() % 78 == 76) encoded += "\r\n";
  }
  const Outcome out = decode("base64", encoded, 65'536);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.output, bytes);
}

}  // namespace
}  // namespace pimo::mime_transfer
