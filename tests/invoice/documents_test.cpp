/*
 * Checks how the bytes of an invoice original are recognised, read, unpacked and decoded. Content
 * decides the format, and the unpacker keeps the members of a ZIP whose content is a supported
 * one, after checking entry count, sizes and member names. The XML tests cover the steps from raw
 * bytes to text, from text to a stream of events, and from raw values to decoded ones. Failures
 * come back as results with fixed messages, which the tests compare word for word. The tests share
 * a few small byte samples, and one swaps the free-space query of the environment for its own.
 */
#include "core/invoice/documents.h"

#include <gtest/gtest.h>

#include "core/environment.h"
#include "support/fake_environment.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace pimo::invoice::documents {
namespace {

using test::make_zip;
using test::ZipMember;

// These samples hold little more than the opening mark, which is all that recognition needs here;
// neither is a complete document.
const std::string kPdf = "%PDF-1.7\n%fixture\n";
const std::string kJpeg = "\xFF\xD8\xFF\xE0JFIF";

// Pads the sample with "x" up to the exact size, so the opening mark stays valid and size is the
// one thing under test. A size below the 18 bytes of the sample would cut it short.
std::string pdf_of_size(std::size_t size) {
  std::string bytes = kPdf;
  bytes.resize(size, 'x');
  return bytes;
}

std::string ofd_package() { return make_zip({{"OFD.xml", "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org\"/>"}}); }

// An empty result means the bytes are no supported original. For XML, being well formed is not
// enough: an invoice element must be present, with any prefix ignored, and error replies, web
// pages and documents with a DOCTYPE are turned away.
TEST(InvoiceDocumentFormat, ByContent) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string_view> want;
  };
  const std::string invoice_xml = "<Data><Invoice><Fphm>123</Fphm></Invoice></Data>";
  // The PNG and RIFF samples give their length explicitly. The RIFF ones contain NUL bytes, and
  // without the length the string would end at the first of them, before the WEBP or WAVE tag. The
  // two error rows differ in content: an empty error element refuses the document, while one
  // holding text does not.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"pdf with one byte after the mark", "%PDF-1", "pdf"},
      {"pdf mark alone", "%PDF", std::nullopt},
      {"png", std::string("\x89PNG\r\n\x1a\n", 8) + "data", "image"},
      {"jpeg", kJpeg, "image"},
      {"gif", "GIF89a....", "image"},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image"},
      {"riff without webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {"ofd package", ofd_package(), "ofd"},
      {"OFD.xml only in a folder", make_zip({{"Doc/OFD.xml", "<x/>"}}), std::nullopt},
      {"ofd.xml in another case", make_zip({{"ofd.xml", "<x/>"}}), std::nullopt},
      {"PK but not a zip", "PK\x03\x04garbage", std::nullopt},
      {"xml invoice below Data", invoice_xml, "xml"},
      {"xml with prefixed names", "<a:Data xmlns:a=\"u\"><a:EInvoice>1</a:EInvoice></a:Data>", "xml"},
      {"root response around an invoice", "<response><invoice>1</invoice></response>", std::nullopt},
      {"root error", "<Error><Invoice/></Error>", std::nullopt},
      {"empty error element inside", "<Data><Invoice/><error/></Data>", std::nullopt},
      {"error element with content inside", "<Data><Invoice/><error>x</error></Data>", "xml"},
      {"html page", "<html><body><invoice/></body></html>", std::nullopt},
      {"script inside", "<Data><invoice/><script>x</script></Data>", std::nullopt},
      {"no invoice element", "<Data><Amount>1</Amount></Data>", std::nullopt},
      {"second top-level element", "<Data><invoice/></Data><Data/>", std::nullopt},
      {"unclosed element", "<Data><invoice></Data>", std::nullopt},
      {"doctype", "<!DOCTYPE Data [<!ENTITY x \"y\">]><Data><invoice>&x;</invoice></Data>", std::nullopt},
      {"comments, PIs and entities passed over",
       "<?xml version=\"1.0\"?><!-- c --><Data><?pi x?><invoice>&amp;<![CDATA[<x>]]></invoice></Data>", "xml"},
      {"plain text", "hello", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(documents::format(c.bytes), c.want) << c.name;
}

// The limit itself is still accepted. One byte more gives no format at all, even though the PDF
// mark at the start is intact.
TEST(InvoiceDocumentFormat, RefusesInputAboveTheLimit) {
  EXPECT_EQ(documents::format(pdf_of_size(kMaxDocumentBytes)), "pdf");
  EXPECT_EQ(documents::format(pdf_of_size(kMaxDocumentBytes + 1)), std::nullopt);
}

// For "image" the format does not settle the type, so the first bytes choose between PNG, GIF,
// WebP and JPEG. "RIFF" alone is enough for WebP here, because telling it from other RIFF files is
// the task of the format check. An unknown format falls back to the general binary type.
TEST(InvoiceDocumentMime, ByFormatAndBytes) {
  struct Case {
    std::string_view format;
    std::string bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"pdf", kPdf, "application/pdf"},
      {"ofd", "PK", "application/ofd"},
      {"xml", "<a/>", "application/xml"},
      {"image", "\x89PNG", "image/png"},
      {"image", "GIF8", "image/gif"},
      {"image", "RIFF", "image/webp"},
      {"image", kJpeg, "image/jpeg"},
      {"zip", "PK", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime(c.format, c.bytes), c.want) << c.format << " " << c.bytes;
}

// A file of exactly 100 bytes passes a limit of 100, and one of 101 is refused, not cut to fit.
// Too large, missing and unreadable each have their own message.
TEST(InvoiceDocumentReadBounded, LimitIsInclusive) {
  test::TempDir dir;
  test::write_file(dir.path() / "exact", std::string(100, 'a'));
  test::write_file(dir.path() / "over", std::string(101, 'a'));
  auto exact = read_bounded(dir.path() / "exact", 100);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 100u);
  EXPECT_EQ(read_bounded(dir.path() / "over", 100).error(), "original exceeds size limit");
  EXPECT_EQ(read_bounded(dir.path() / "missing", 100).error(), "original unavailable");
  EXPECT_EQ(read_bounded(dir.path(), 100).error(), "original read failed");  // a folder opens but cannot be read
}

TEST(InvoiceDocumentUnpack, Failures) {
  struct Case {
    std::string name;
    std::vector<ZipMember> members;
    std::string want;
  };
  // Folders count towards the entry limit. If they were skipped before counting, 29 files would
  // remain and this archive would unpack.
  std::vector<ZipMember> many;
  for (int i = 0; i < 100; ++i) many.push_back({"d" + std::to_string(i) + "/", "", ZipMember::Kind::directory});
  for (int i = 0; i < 29; ++i) many.push_back({"f" + std::to_string(i) + ".pdf", kPdf});
  // Each member of 17 MiB is below the 20 MiB allowed for one member, so the row with four of
  // them, 68 MiB together, can fail on the total alone.
  const std::string big = pdf_of_size(17 * 1024 * 1024);
  // The first row puts a good PDF ahead of the bad name: one refused member fails the whole
  // archive, and the good one is not handed back. Backslashes count as separators too, so
  // Windows-style paths are caught on every platform.
  const Case cases[] = {
      {"parent step", {{"ok.pdf", kPdf}, {"../a.pdf", kPdf}}, "unsafe ZIP member"},
      {"backslash parent step", {{"..\\a.pdf", kPdf}}, "unsafe ZIP member"},
      {"climbing in the middle", {{"a\\..\\..\\b.pdf", kPdf}}, "unsafe ZIP member"},
      {"absolute", {{"/etc/a.pdf", kPdf}}, "unsafe ZIP member"},
      {"drive letter", {{"C:a.pdf", kPdf}}, "unsafe ZIP member"},
      {"symbolic link", {{"link.pdf", kPdf, ZipMember::Kind::symlink}}, "unsafe ZIP member"},
      {"129 entries, 100 of them folders", many, "ZIP contains too many entries"},
      {"four 17 MiB members", {{"1.pdf", big}, {"2.pdf", big}, {"3.pdf", big}, {"4.pdf", big}},
       "ZIP decompressed size exceeds limit"},
      {"member above 20 MiB", {{"big.pdf", pdf_of_size(kMaxDocumentBytes + 1)}}, "ZIP member exceeds size limit"},
      {"only text", {{"readme.txt", "hello"}}, "ZIP contains no supported originals"},
      {"a nested zip that is no ofd", {{"inner.zip", make_zip({{"a.pdf", kPdf}})}},
       "ZIP contains no supported originals"},
      {"encrypted member", {{"secret.pdf", kPdf, ZipMember::Kind::file, true}}, "invalid ZIP entry"},
  };
  for (const auto& c : cases) {
    auto got = unpack_zip(make_zip(c.members));
    // The assertion ends the test before error() is read from a result that holds a value.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
  EXPECT_EQ(unpack_zip("not a zip at all").error(), "invalid ZIP");
}

// Member names as the archive's directory holds them: a NUL is refused
// (libzip itself shows it as a space), a name without the UTF-8 flag from a
// Chinese system reads as GB 18030, and bytes that are neither become
// U+FFFD; every name that comes out is valid UTF-8.
TEST(InvoiceDocumentUnpack, MemberNamesAreReadFromTheDirectoryAsText) {
  // Each placeholder has the same number of bytes as the raw name that replaces it, for example
  // "XXXX" for two GBK characters of two bytes each. The swap therefore moves nothing and the
  // offsets stored in the archive stay right. A new row must keep the lengths equal.
  struct Case {
    const char* name;
    std::string placeholder;
    std::string raw;
    std::optional<std::string> want;  // the member's name; none: "unsafe ZIP member"
  };
  const Case cases[] = {
      {"NUL inside the name", "x#.pdf", std::string("x\0.pdf", 6), std::nullopt},
      {"GBK without the flag", "XXXX.pdf", "\xB7\xA2\xC6\xB1.pdf", "\xE5\x8F\x91\xE7\xA5\xA8.pdf"},
      {"UTF-8 without the flag", "XXXXXX.pdf", "\xE5\x8F\x91\xE7\xA5\xA8.pdf", "\xE5\x8F\x91\xE7\xA5\xA8.pdf"},
      {"neither", "XX.pdf", "\xFF\x80.pdf", "\xEF\xBF\xBD\xEF\xBF\xBD.pdf"},
      {"GBK climbing out", "XXXX/../../a.pdf", "\xB7\xA2\xC6\xB1/../../a.pdf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive = test::with_raw_name(make_zip({{"ok.pdf", kPdf}, {c.placeholder, kPdf}}), c.placeholder, c.raw);
    const auto names = zip_raw_member_names(archive);
    ASSERT_TRUE(names);
    // At this level the names are still the stored bytes, undecoded, each with its UTF-8 flag.
    // Even the name with the NUL is returned whole; refusing it is left to the unpacking step.
    EXPECT_EQ(*names, (std::vector<RawMemberName>{{"ok.pdf", false}, {c.raw, false}}));
    auto got = unpack_zip(archive);
    // The path check has to hold for names that need decoding as well: the GBK name with two
    // parent steps after one folder is refused like a plain one.
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "unsafe ZIP member");
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[1].name, *c.want);
  }
  // With the UTF-8 flag set, GB 18030 is not tried, so the same kind of bytes that decode in the
  // table above turn into one U+FFFD each.
  EXPECT_EQ(member_display_name({"\xB7\xA2.pdf", true}), "\xEF\xBF\xBD\xEF\xBF\xBD.pdf");  // flagged UTF-8 but not
  EXPECT_FALSE(zip_raw_member_names("PK\x05\x06 short"));
  auto astray = make_zip({{"a.pdf", kPdf}});
  // The end record of a ZIP without a comment is 22 bytes long and keeps the directory's offset at
  // byte 16, low byte first. The new value reads as 0xFFFFFFF0, far beyond this small archive, and
  // has to give a failure, not a read outside the buffer.
  astray.replace(astray.size() - 22 + 16, 4, "\xF0\xFF\xFF\xFF");  // the directory's offset past the end
  EXPECT_FALSE(zip_raw_member_names(astray));
}

// Folders and unsupported members are left out without an error as long as something supported
// remains. Names come back as stored: "./docs/../e.ofd" is accepted because it does not climb
// above the root, and it is not shortened to "e.ofd".
TEST(InvoiceDocumentUnpack, KeepsSupportedMembersInArchiveOrder) {
  const auto ofd = ofd_package();
  auto got = unpack_zip(make_zip({{"docs/", "", ZipMember::Kind::directory},
                                  {"docs/invoice.pdf", kPdf},
                                  {"notes.txt", "x"},
                                  {"./docs/../e.ofd", ofd},
                                  {"scan.jpg", kJpeg}}));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0], (UnpackedDocument{"docs/invoice.pdf", kPdf, "pdf"}));
  EXPECT_EQ((*got)[1], (UnpackedDocument{"./docs/../e.ofd", ofd, "ofd"}));
  EXPECT_EQ((*got)[2].format, "image");
}

TEST(InvoiceDocumentUnpack, MemberNames) {
  struct Case {
    std::string_view name;
    bool safe;
  };
  // A parent step is allowed while the path stays at or below its start: "a/../b.pdf" goes one
  // down and one up, "a/../../b" goes one up too many. A colon is refused right after a single
  // first letter, where it reads as a drive, so "a:b.pdf" fails and "ab:c.pdf" passes. The
  // explicit length keeps the NUL inside the name.
  const Case cases[] = {
      {"a.pdf", true},       {"a/b/c.pdf", true},   {"a/../b.pdf", true}, {"./a.pdf", true},
      {"../a.pdf", false},   {"a/../../b", false},  {"..\\a", false},     {"a\\..\\..\\b", false},
      {"/a", false},         {"\\a", false},        {"C:x", false},       {"c:/x", false},
      {std::string_view("a\0b", 3), false},        {"a:b.pdf", false}, {"ab:c.pdf", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_member_name(c.name), c.safe) << c.name;
}

TEST(InvoiceDocumentReserveSpace, MeasuresTheNearestExistingAncestor) {
  test::TempDir dir;
  std::filesystem::path asked;
  // Free space is set to the reserve plus 1000 bytes, so a request for 1000 just fits and one for
  // 1001 does not.
  std::optional<std::uint64_t> available = kSpaceReserveBytes + 1000;
  test::FakeEnvironment fake;
  fake.change([&](environment::Environment& env) {
    // The lambda captures by reference, so the test sees which path was asked about, and the later
    // reset of the value takes effect without installing the function again.
    env.volume.available_bytes = [&](const std::filesystem::path& p) {
      asked = p;
      return available;
    };
  });
  EXPECT_TRUE(reserve_space(dir.path() / "not" / "yet" / "file.pdf", 1000));
  // Neither the file nor its two parent folders exist, so the question has to go up to the
  // temporary folder, the first path that does.
  EXPECT_EQ(asked, dir.path());
  EXPECT_EQ(reserve_space(dir.path(), 1001).error(), "INVOICE_DISK_SPACE_LOW");
  // Adding the reserve to the largest 64-bit value would wrap round to a small number and seem to
  // fit. The request must be refused all the same.
  EXPECT_EQ(reserve_space(dir.path(), std::numeric_limits<std::uint64_t>::max()).error(), "INVOICE_DISK_SPACE_LOW");
  available.reset();
  // Unknown free space is a failure with its own message; it is treated neither as plenty nor as
  // zero.
  EXPECT_EQ(reserve_space(dir.path(), 1).error(), "storage unavailable");
}

// Writes each code unit as two bytes and adds no byte order mark, so the callers put one in front.
// The braces build a string of exactly two characters; with parentheses the first value would be
// taken as a repeat count.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// A byte order mark chooses the encoding and is removed from the result. Without one the declared
// label decides, and it stays in the text as written even though the text is now UTF-8. Bytes that
// do not fit the encoding are an error here, unlike member names, where they are replaced.
TEST(InvoiceDocumentXmlText, ByMarkOrDeclaration) {
  // "发票" in GBK.
  const std::string gbk_word = "\xB7\xA2\xC6\xB1";
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> want;  // none: "invalid XML encoding or size"
  };
  // In the last row 300 spaces push the declaration out of the part that is searched. The text is
  // then read as UTF-8, and the GBK bytes make it fail.
  const Case cases[] = {
      {"plain utf-8", "<a>发票</a>", "<a>发票</a>"},
      {"utf-8 mark removed", "\xEF\xBB\xBF<a/>", "<a/>"},
      {"utf-16le mark", "\xFF\xFE" + utf16(u"<a>发票</a>", false), "<a>发票</a>"},
      {"utf-16be mark", "\xFE\xFF" + utf16(u"<a>发票</a>", true), "<a>发票</a>"},
      {"gbk declared", "<?xml version=\"1.0\" encoding=\"GBK\"?><a>" + gbk_word + "</a>",
       "<?xml version=\"1.0\" encoding=\"GBK\"?><a>发票</a>"},
      {"single quotes and spaces", "<?xml encoding = 'gb2312' ?><a>" + gbk_word + "</a>",
       "<?xml encoding = 'gb2312' ?><a>发票</a>"},
      {"unknown label reads as utf-8", "<?xml encoding=\"x-unknown\"?><a>ok</a>",
       "<?xml encoding=\"x-unknown\"?><a>ok</a>"},
      {"unknown label with gbk bytes", "<?xml encoding=\"x-unknown\"?><a>" + gbk_word + "</a>", std::nullopt},
      {"malformed utf-8", "<a>\xC3</a>", std::nullopt},
      {"declared label past 256 bytes is not seen", std::string(300, ' ') + "<?xml encoding=\"gbk\"?>" + gbk_word,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_xml_text(c.bytes);
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), "invalid XML encoding or size") << c.name;
    }
  }
  // Input above the limit gets a message of its own, separate from the one for a wrong encoding.
  EXPECT_EQ(decode_xml_text(std::string(kMaxDocumentBytes + 1, ' ')).error(), "XML exceeds size limit");
}

// A self-closed element gives a single "empty" event with no "end" after it, while an opened and
// closed one gives both, even with nothing inside. Code that tracks depth must therefore not count
// the "empty" ones.
TEST(InvoiceDocumentXml, EventsInDocumentOrder) {
  std::vector<std::string> seen;
  auto walked = walk_xml("<r a=\"1&amp;2\"><x/><y>t<![CDATA[c]]></y><z></z></r>", [&](const XmlEvent& e) {
    switch (e.kind) {
      case XmlEvent::Kind::start: seen.push_back("start " + std::string(e.name)); break;
      case XmlEvent::Kind::empty: seen.push_back("empty " + std::string(e.name)); break;
      case XmlEvent::Kind::end: seen.push_back("end " + std::string(e.name)); break;
      case XmlEvent::Kind::text: seen.push_back((e.cdata ? "cdata " : "text ") + std::string(e.raw_text)); break;
    }
    // Attribute values arrive undecoded, so "&amp;" is still there; a consumer has to run them
    // through the entity decoder itself.
    if (e.name == "r" && e.kind == XmlEvent::Kind::start) {
      EXPECT_EQ(e.attributes.size(), 1u);
      EXPECT_EQ(e.attributes.at(0).raw_value, "1&amp;2");
    }
    return true;
  });
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"start r", "empty x", "start y", "text t", "cdata c", "end y", "start z",
                                            "end z", "end r"}));
  // Any DOCTYPE stops the walk, so no entity definition is read and no outside file is opened.
  EXPECT_EQ(walk_xml("<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", [](const XmlEvent&) { return true; }).error(),
            "XML document type declaration refused");
  EXPECT_TRUE(walk_xml("<a></b>", [](const XmlEvent&) { return true; }).error().starts_with("XML syntax error: "));
}

// A walker that called itself for each level would need 200,000 frames here and could overflow the
// call stack. The invoice element sits at the innermost level, so the walk has to get all the way
// down to answer "xml".
TEST(InvoiceDocumentXml, DeepNestingNeedsNoStack) {
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "<a>";
  deep += "<invoice/>";
  for (int i = 0; i < 200'000; ++i) deep += "</a>";
  EXPECT_EQ(documents::format(deep), "xml");
}

TEST(InvoiceDocumentXml, EntityTable) {
  struct Case {
    std::string_view raw;
    std::optional<std::string> want;
    std::string error;
  };
  // The two number forms give the same kind of result: decimal 21457 is U+53D1, the first
  // character, and hex 7968 the second. Just the five names XML predefines are known, so the HTML
  // name "nbsp" is an error. Zero, surrogates such as D800, values above 10FFFF and stray letters
  // are refused as well.
  const Case cases[] = {
      {"a &amp; b &lt;&gt;&quot;&apos;", "a & b <>\"'", ""},
      {"&#21457;&#x7968;", "发票", ""},
      {"no entities", "no entities", ""},
      {"&nbsp;", std::nullopt, "undefined entity `&nbsp;`"},
      {"&#xD800;", std::nullopt, "invalid character reference `&#xD800;`"},
      {"&#0;", std::nullopt, "invalid character reference `&#0;`"},
      {"&#x110000;", std::nullopt, "invalid character reference `&#x110000;`"},
      {"&#12a;", std::nullopt, "invalid character reference `&#12a;`"},
  };
  for (const auto& c : cases) {
    auto got = decode_xml_entities(c.raw);
    if (c.want) {
      ASSERT_TRUE(got) << c.raw;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.raw;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // A bare ampersand is an error and is not passed through as text.
  EXPECT_FALSE(decode_xml_entities("a & b"));
}

}  // namespace
}  // namespace pimo::invoice::documents
