// Attachment bytes: decoding a section while it streams in (the decoder
// made from the part's encoding on the first chunk, a header block left in
// front of the first chunk removed, the cause of a failure kept in the
// sink), the expected document format, the signature tests and the repair
// ladder.
#include <fstream>
#include <sstream>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/imap_client/attachment_decoding.h"
#include "core/mail/attachments.h"
#include "support/blob_fixture.h"

namespace {

using pimo::imap_client::FetchedAttachmentMetadata;
namespace attachments = pimo::mail::attachments;

// Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty string,
// which then fails the comparison.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Feeds each part chunk by chunk through one sink, as a fetch would, and compares the staged file
// with the expected bytes.
TEST(MailAttachments, DecodesChunksByThePartsEncodingAndKeepsTheCause) {
  // The default name and type expect no document format, so a header block is removed just in the
  // rows that name a PDF. As an example of state kept between chunks, aGVsbG gives hel and leaves
  // bG open; the next chunk's 8= completes bG8=, which is lo.
  struct Case {
    const char* name;
    std::string encoding;
    std::vector<std::string> chunks;
    // In the row about the writer's limit, the first five bytes fit into 8 and the second five
    // would make 10, so the failure comes on the second chunk.
    std::uint64_t limit;
    std::optional<std::string> decoded;  // none: the stream fails
    std::string detail;                  // part of the kept cause
    std::string filename = "a.bin";
    std::string mime_type = "application/octet-stream";
  } cases[] = {
      {"base64 split inside a quartet", "base64", {"aGVs", "bG8g", "d29y", "bGQ="}, 1000, "hello world", ""},
      {"base64 split mid-symbol", "BASE64", {"aGVsbG", "8=\r\n"}, 1000, "hello", ""},
      {"quoted-printable", "quoted-printable", {"caf=C3", "=A9 ok"}, 1000, "caf\xc3\xa9 ok", ""},
      {"no encoding passes bytes through", "7bit", {"plain ", "text"}, 1000, "plain text", ""},
      {"malformed base64", "base64", {"aGVs", "*!"}, 1000, std::nullopt, "invalid byte"},
      {"the writer's limit", "7bit", {"12345", "67890"}, 8, std::nullopt, ""},
      {"a header block in front of a pdf", "7bit", {"Content-Type: application/pdf\r\n\r\n%PDF-1.4", " x"}, 1000,
       "%PDF-1.4 x", "", "a.pdf", "application/pdf"},
      {"headers before base64 are removed before decoding", "base64",
       {"content-transfer-encoding: base64\n\nJVBERi0x", "LjQ="}, 1000, "%PDF-1.4", "", "a.pdf", "application/pdf"},
      {"an upper-case CONTENT- line is content", "7bit", {"CONTENT-TYPE: x\r\n\r\nbody"}, 1000,
       "CONTENT-TYPE: x\r\n\r\nbody", "", "a.pdf", "application/pdf"},
      {"only the first chunk is looked at", "7bit", {"%PDF-1.4\n", "Content-Type: x\r\n\r\n"}, 1000,
       "%PDF-1.4\nContent-Type: x\r\n\r\n", "", "a.pdf", "application/pdf"},
      {"no format expected: headers stay", "7bit", {"Content-Type: x\r\n\r\nbody"}, 1000,
       "Content-Type: x\r\n\r\nbody", ""},
      {"a header block without its end", "7bit", {"Content-Type: application/pdf\r\nX-More: y"}, 1000, std::nullopt,
       "nonconforming MIME attachment headers exceed one bounded chunk", "a.pdf", "application/pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pimo::test::BlobFixture blobs;
    auto staging = pimo::blob_store::StagingFile::create(blobs.ctx());
    ASSERT_TRUE(staging) << staging.error();
    // The limit counts what reaches the writer, which lies behind the decoder: chunks go through
    // the decoding sink, then the staging sink, then this writer into the staging file.
    pimo::blob_store::HashingLimitWriter writer(staging->fd(), c.limit);
    pimo::runtime::StagingSink out(writer, std::nullopt);
    // Made once per case and used for all its chunks, because the decoder and the kept cause live
    // in it.
    pimo::imap_client::AttachmentDecodingSink sink(out, c.filename, c.mime_type);
    FetchedAttachmentMetadata part{c.filename, c.mime_type, "2", c.encoding, 10};
    pimo::imap_client::ImapResult<void> result;
    for (const auto& chunk : c.chunks) {
      result = pimo::imap_client::decode_stream_chunk(sink, part, chunk);
      // Stops at the first failure, so that a later chunk cannot replace the result under test.
      if (!result) break;
    }
    if (!c.decoded) {
      ASSERT_FALSE(result);
      // The returned error is the same whatever went wrong; the actual cause has to be read from
      // the sink.
      EXPECT_EQ(result.error(), pimo::imap_client::ImapError::protocol("IMAP attachment stream could not be decoded"));
      ASSERT_TRUE(sink.failure_detail);
      // An empty detail is found in any string, so the limit row only asks that some cause was
      // kept.
      EXPECT_NE(sink.failure_detail->find(c.detail), std::string::npos) << *sink.failure_detail;
      continue;
    }
    ASSERT_TRUE(result) << *sink.failure_detail;
    // The file is compared only after finish has succeeded.
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(read_all(staging->path()), *c.decoded);
  }
}

using attachments::DocumentFormat;

// Name and type are both consulted, without regard to letter case. PDF wins when either of them
// says so: report.xml with application/pdf and scan.pdf with text/xml are both expected to be
// PDFs.
TEST(MailAttachments, ExpectedDocumentFormat) {
  struct Case {
    const char* filename;
    const char* mime_type;
    std::optional<DocumentFormat> expected;
  } cases[] = {
      {"Invoice.PDF", "application/octet-stream", DocumentFormat::Pdf},
      {"report.xml", "application/pdf", DocumentFormat::Pdf},
      {"scan.pdf", "text/xml", DocumentFormat::Pdf},
      {"a.txt", "application/ofd", DocumentFormat::Ofd},
      {"e.OFD", "application/octet-stream", DocumentFormat::Ofd},
      {"a.txt", "text/xml", DocumentFormat::Xml},
      {"data.xml", "application/octet-stream", DocumentFormat::Xml},
      {"photo", "image/png", DocumentFormat::Image},
      {"photo", "IMAGE/JPEG", DocumentFormat::Image},
      {"x.bin", "application/octet-stream", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filename) + " " + c.mime_type);
    EXPECT_EQ(attachments::expected_document_format(c.filename, c.mime_type), c.expected);
  }
}

// Checks the first bytes against the format that name and type promise; without a promised format,
// any bytes match.
TEST(MailAttachments, SignatureTests) {
  // Begins with the three bytes of the UTF-8 byte order mark and some blanks, both of which the
  // XML test has to skip before it looks for the opening bracket.
  const std::string xml_head = "\xEF\xBB\xBF   <?xml version=\"1.0\"?><a>";
  // For XML, quoted-printable residue is looked for in the first 512 bytes. In the row cut at the
  // window's end, the bracket and 510 letters put the equals sign at offset 511, the last one
  // inside, so 3D falls outside and the bytes still match. WebP needs twelve bytes: RIFF, four of
  // any value, then WEBP.
  struct Case {
    const char* name;
    const char* filename;
    std::string bytes;
    bool matches;
  } cases[] = {
      {"pdf of four bytes", "a.pdf", "%PDF", false},
      {"pdf of five bytes", "a.pdf", "%PDF-", true},
      {"pdf in base64", "a.pdf", "JVBERi0xLjQ=", false},
      {"ofd local file", "a.ofd", std::string("PK\x03\x04rest", 8), true},
      {"ofd empty zip", "a.ofd", std::string("PK\x05\x06", 4), true},
      {"ofd other", "a.ofd", "PK\x01\x02", false},
      {"xml after a mark and spaces", "a.xml", xml_head + "</a>", true},
      {"xml blank", "a.xml", "  \r\n", false},
      {"xml not starting with <", "a.xml", "x<a/>", false},
      {"xml with =3D in the window", "a.xml", xml_head + "a=3Db</a>", false},
      {"xml with =3d in the window", "a.xml", xml_head + "a=3db</a>", false},
      {"xml with a soft break", "a.xml", xml_head + "a=\r\nb</a>", false},
      {"xml with a bare soft break", "a.xml", xml_head + "a=\nb</a>", false},
      {"xml residue only after 512 bytes", "a.xml", xml_head + std::string(600, 'x') + "=3D</a>", true},
      {"xml residue cut at the window's end", "a.xml", "<" + std::string(510, 'x') + "=3D", true},
      {"jpeg of three bytes", "a.png", "\xFF\xD8\xFF", true},
      {"two bytes", "a.png", "\xFF\xD8", false},
      {"png", "a.png", std::string("\x89PNG\r\n\x1A\n", 8), true},
      {"gif", "a.png", "GIF89a", true},
      {"webp", "a.png", "RIFF1234WEBP", true},
      {"riff too short", "a.png", "RIFF1234WEB", false},
      {"no format", "a.bin", "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Images are promised by the type, the other formats here by the extension. Any known image
    // signature will do, so JPEG bytes match under a .png name.
    const std::string type = std::string_view(c.filename).ends_with(".png") ? "image/png" : "application/octet-stream";
    EXPECT_EQ(attachments::bytes_match_attachment(c.bytes, c.filename, type).matches, c.matches);
  }
}

// Breaks text into lines of width characters and ends them all with CRLF, the last one included.
// The width must be above zero, since the loop advances by it.
std::string wrapped(std::string text, std::size_t width) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += width) out += text.substr(at, width) + "\r\n";
  return out;
}

// Bytes that already match come back unchanged; otherwise the decodings that could explain them
// are tried, and a result counts only if it has the promised format.
TEST(MailAttachments, RepairLadder) {
  std::string pdf = "%PDF-1.7\n";
  for (int i = 0; i < 200; ++i) pdf.push_back(static_cast<char>(i));
  const std::string pdf_b64 = wrapped(pimo::base64url::encode_standard(pdf), 76);
  const std::string xml = "<?xml version=\"1.0\"?><invoice amount=\"12\">caf\xC3\xA9</invoice>";
  // The XML above in quoted-printable: equals signs as =3D, the accented letter as =C3=A9, and a
  // soft line break in the middle of the closing tag, which must vanish on decoding.
  const std::string xml_qp = "<?xml version=3D\"1.0\"?><invoice amount=3D\"12\">caf=C3=A9</invo=\r\nice>";
  // One letter of the PNG signature is changed. No transfer decoding can bring it back, so this
  // row has to end in the format error.
  const std::string png_damaged = std::string("\x89PNX\r\n\x1A\n", 8) + "rest";
  struct Case {
    const char* name;
    std::string bytes;
    // The recorded encoding may be absent, and the wrapped base64 and the XML are then still
    // repaired from their bytes. Without a promised format it is not applied at all: SGVsbG8=
    // stays as it is although base64 is recorded.
    std::optional<std::string> encoding;
    const char* filename;
    const char* mime_type;
    std::optional<std::string> repaired;  // none: the format failure
  } cases[] = {
      {"already right", pdf, std::nullopt, "a.pdf", "application/pdf", pdf},
      {"a MIME entity with its own encoding", "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" + pdf_b64,
       std::nullopt, "a.pdf", "application/pdf", pdf},
      {"recorded encoding, trimmed and folded", "X: y\n\n" + pdf_b64, " BASE64 ", "a.pdf", "application/pdf", pdf},
      {"wrapped base64 without a recorded encoding", pdf_b64, std::nullopt, "a.pdf", "application/octet-stream", pdf},
      {"quoted-printable xml", xml_qp, std::nullopt, "invoice.xml", "text/xml", xml},
      {"recorded quoted-printable", xml_qp, "quoted-printable", "invoice.xml", "text/xml", xml},
      {"damaged png", png_damaged, "base64", "p.png", "image/png", std::nullopt},
      {"no format: unchanged", "SGVsbG8=", "base64", "x.bin", "application/octet-stream", "SGVsbG8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> encoding;
    // The view points into the case's own string, which outlives the call.
    if (c.encoding) encoding = *c.encoding;
    auto result = attachments::normalize_imap_attachment_bytes(c.bytes, encoding, c.mime_type, c.filename);
    if (c.repaired) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.repaired);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "downloaded attachment bytes do not match the declared document format");
    }
  }
}

TEST(MailAttachments, TransferDecodingAndHeaderRemoval) {
  // The line break inside the base64 text is skipped, not treated as a bad symbol.
  EXPECT_EQ(attachments::decode_transfer_encoding("aGVs\r\nbG8=", "base64").value_or("?"), "hello");
  EXPECT_EQ(attachments::decode_transfer_encoding("caf=C3=A9", "Quoted-Printable").value_or("?"), "caf\xC3\xA9");
  // The asterisk is outside the base64 alphabet. The error starts with a fixed text and goes on
  // with the decoder's own reason, so the beginning alone is compared.
  auto bad = attachments::decode_transfer_encoding("a*b", "base64");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("could not decode attachment transfer encoding: ")) << bad.error();

  // The .pdf name is enough to expect a format when the type is empty. The header block may be in
  // lower case and end with bare line feeds.
  EXPECT_EQ(attachments::maybe_strip_nonconforming_mime_headers("content-type: x\n\n%PDF-", "a.pdf", "").value(),
            "%PDF-");
  // Too short to be a header line, so it is returned as content and not reported as an unfinished
  // header block.
  EXPECT_EQ(attachments::maybe_strip_nonconforming_mime_headers("Content", "a.pdf", "").value(), "Content");
}

}  // namespace
