// OFD packages: the text of their text codes within the caps, and the OFD
// extractor with its body retry and completion from the text extractor.
#include <gtest/gtest.h>

#include "core/invoice/extractor/ofd.h"
#include "support/files.h"
#include "support/imap_fakes.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace pimo::invoice::extractor::ofd {
namespace {

using test::ZipMember;

// The body goes in as raw markup, so a caller can pass comments, CDATA, entities or broken tags.
// The ofd prefix is declared here; a body may use it freely.
std::string page(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content>" +
         std::string(body) + "</ofd:Content></ofd:Page>";
}

// Each text gets a text object of its own, so each should come back as one line. The texts are not
// escaped.
std::string codes(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += "<ofd:TextObject><ofd:TextCode X=\"0\">" + std::string(t) + "</ofd:TextCode></ofd:TextObject>";
  return out;
}

class InvoiceOfd : public ::testing::Test {
 protected:
  // Calls with the same name share one path, so packages that must exist side by side need
  // different names. The name also matters to the extractor, which takes the blob's hash from it.
  std::string package(const std::vector<ZipMember>& members, std::string name = "p.ofd") {
    auto path = dir_.path() / name;
    test::write_file(path, test::make_zip(members));
    return path.string();
  }
  // An unexpected success is recorded as a test failure and gives an empty string, because a
  // result that holds a value has no error to read.
  std::string error_of(const std::string& path) {
    auto t = unpack_to_text(path);
    EXPECT_FALSE(t);
    return t ? "" : t.error().display();
  }
  test::TempDir dir_;
};

TEST_F(InvoiceOfd, TextOfTheTextCodesInNameOrder) {
  // Member names are compared as text, so Page_10 comes before Page_2, and Pages before Tpls. The
  // lower-case content.xml is left out. Text codes are found by local name, whatever their prefix.
  // Entities and CDATA are resolved, inner spaces stay, and each code ends with a line break.
  auto path = package({{"OFD.xml", "<ofd:OFD/>"},
                       {"Doc_0/Pages/Page_2/Content.xml", page(codes({"第二页"}))},
                       {"Doc_0/Pages/Page_10/Content.xml", page(codes({"增值税", "电子普通发票"}))},
                       {"Doc_0/Tpls/Tpl_0/Content.xml", page(codes({"模板"}))},
                       {"Doc_0/Pages/Page_1/content.xml", page(codes({"小写的名字"}))},
                       {"Doc_0/Pages/Page_3/Content.xml",
                        page("<x:TextCode>其他前缀</x:TextCode><ofd:TextCode>A&amp;B</ofd:TextCode>"
                             "<ofd:TextCode><![CDATA[C<D]]></ofd:TextCode><TextCode> 空 格 </TextCode>")}});
  auto text = unpack_to_text(path);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "增值税\n电子普通发票\n第二页\nA&B\nC<D\n 空 格 \n模板\n");
}

TEST_F(InvoiceOfd, Failures) {
  // Members under __MACOSX do not count as pages, so this package has none.
  EXPECT_EQ(error_of(package({{"__MACOSX/Doc_0/Pages/Page_0/Content.xml", page(codes({"x"}))}})),
            "parse: no Content.xml in OFD");
  // XML predefines just five entities, and nbsp is not one of them.
  EXPECT_TRUE(error_of(package({{"Content.xml", page("<ofd:TextCode>&nbsp;</ofd:TextCode>")}}))
                  .starts_with("parse: XML entity: "));
  EXPECT_TRUE(error_of(package({{"Content.xml", page("<ofd:TextCode>x</ofd:Text>")}}))
                  .starts_with("parse: Content.xml parse failed: "));
  auto not_zip = dir_.path() / "plain.ofd";
  test::write_file(not_zip, "not a zip at all");
  EXPECT_TRUE(error_of(not_zip.string()).starts_with("parse: not a zip: "));
  EXPECT_TRUE(error_of((dir_.path() / "absent.ofd").string()).starts_with("io: "));
  // The declared size is checked before the member is read.
  std::string seven(7 * 1'048'576, 'a'), ten(10 * 1'048'576, 'b');
  // The cap applies to the sum: 7 MiB and 10 MiB each fit into 16 MiB, but together they do not.
  EXPECT_EQ(error_of(package({{"A/Content.xml", page("<!--" + seven + "-->")}, {"B/Content.xml", page("<!--" + ten + "-->")}})),
            "parse: OFD exceeds 16MB decompressed cap");
}

TEST_F(InvoiceOfd, OutputIsCutAtOneMebibyteWithoutReadingFurther) {
  // Each round adds 12 bytes, so the text ends at 700,008 bytes. One page fits into the mebibyte
  // and two do not, which puts the cut inside the second page.
  std::string big;
  while (big.size() < 700'000) big += "发票文字";
  // The third page is malformed: it is never read.
  auto path = package({{"P1/Content.xml", page(codes({big}))},
                       {"P2/Content.xml", page(codes({big}))},
                       {"P3/Content.xml", "<broken"}});
  auto text = unpack_to_text(path);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_LE(text->size(), kMaxTextBytes);
  EXPECT_GT(text->size(), kMaxTextBytes - 4);
  // The first page gives 700,008 bytes, a multiple of three, plus one line break. The rest of the
  // output is whole three-byte characters, so the remainder stays 1; a split character or a second
  // line break would change it.
  EXPECT_EQ(text->size() % 3, 1u);  // whole characters and the first line break
}

ExtractInput ofd_input(const std::string& path, std::string_view mime = "application/ofd") {
  ExtractInput in;
  in.mime = mime;
  in.blob_path = path;
  return in;
}

TEST_F(InvoiceOfd, Probes) {
  OfdExtractor x;
  ExtractInput in;
  struct Row {
    std::string_view mime;
    std::optional<std::string_view> filename;
    std::uint16_t score;
  };
  // A MIME type that matches exactly scores 9500 even beside a .pdf name. Otherwise an .ofd name
  // in upper or lower case gives 9200. A MIME type with a parameter is no exact match, so the
  // third row scores by its file name and the fourth, without one, scores 0.
  const Row rows[] = {{"application/x-ofd", "a.pdf", 9500},
                      {"application/octet-stream", "INVOICE.OFD", 9200},
                      {"application/ofd; name=a.ofd", "a.ofd", 9200},
                      {"application/ofd; name=a.ofd", std::nullopt, 0}};
  for (const auto& r : rows) {
    in.mime = r.mime;
    in.filename = r.filename;
    EXPECT_EQ(x.probe_cheap(in).score, r.score) << r.mime;
  }
  auto deep = [&](const std::string& path) {
    auto input = ofd_input(path);
    return test::run_io<ProbeResult>([&] { return x.probe_deep(input); }).score;
  };
  // The deep probe wants OFD.xml at the root of the package. The same name inside a folder scores
  // 0, and so does a file that cannot be opened, which is not reported as an error here.
  EXPECT_EQ(deep(package({{"OFD.xml", "<x/>"}}, "a.ofd")), 9900);
  EXPECT_EQ(deep(package({{"Doc/OFD.xml", "<x/>"}}, "b.ofd")), 0);
  EXPECT_EQ(deep((dir_.path() / "absent").string()), 0);
}

TEST_F(InvoiceOfd, ExtractWithBodyRetryAndCompletion) {
  OfdExtractor x;
  auto run = [&](const ExtractInput& in) { return test::run_io<ExtractResult>([&] { return x.extract(in); }); };
  const auto invoice = page(codes({"电子发票", "发票号码：24442000000012345678", "销售方名称：上海示例贸易有限公司 ",
                                   "价税合计（小写）¥113.00"}));
  // The file name has the length of a SHA-256 in hex, so that the draft can take the blob's hash
  // from the path.
  auto path = package({{"OFD.xml", "<x/>"}, {"Doc_0/Pages/Page_0/Content.xml", invoice}}, std::string(64, 'c'));
  auto in = ofd_input(path);
  in.filename = "invoice.ofd";
  // The mail body names the buyer's tax id and another seller.
  std::string_view body = "购买方 纳税人识别号：91110000MA01ABCD1X\n销售方名称：别的公司 \n价税合计 ¥999.00";
  // The body disagrees with the package on seller and total, and it alone has the buyer's tax id.
  // The draft must keep 113.00 and the package's seller, and fill in just the missing id.
  in.body_text = body;
  auto d = run(in);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->provider_kind, "vat_cn_ofd");
  EXPECT_EQ(d->amount_total.minor, 11300);
  EXPECT_EQ(d->issuer, "上海示例贸易有限公司");
  EXPECT_EQ(d->buyer_tax_id, "91110000MA01ABCD1X");
  EXPECT_EQ(d->invoice_number, "24442000000012345678");
  EXPECT_EQ(d->source, DraftSource::file("invoice.ofd", ""));
  // This is the file name, not a digest of the bytes.
  EXPECT_EQ(d->blob_sha256, std::string(64, 'c'));
  EXPECT_EQ(d->ocr_engine, std::nullopt);

  // No total in the package: the body completes it.
  auto no_total = package({{"Content.xml", page(codes({"发票号码：24442000000012345678"}))}}, "n.ofd");
  auto retry = ofd_input(no_total);
  retry.body_text = "价税合计 ¥50.00";
  auto d2 = run(retry);
  ASSERT_TRUE(d2) << d2.error().display();
  EXPECT_EQ(d2->amount_total.minor, 5000);
  // The same package without the body fails, which shows that the 50.00 came from the body.
  retry.body_text = std::nullopt;
  EXPECT_EQ(run(retry).error().display(), "parse: could not find invoice total amount");
  ExtractInput none;
  EXPECT_EQ(run(none).error().display(), "invalid input: ofd needs blob_path");
}

}  // namespace
}  // namespace pimo::invoice::extractor::ofd
