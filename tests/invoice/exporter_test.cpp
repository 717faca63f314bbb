// The pure texts of the invoice export and the archive folder: CSV fields,
// package and archive names made from mail, dates, amounts and the PDF's
// text reduction.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/invoice/archive.h"
#include "core/invoice/exporter.h"

namespace pimo::invoice {
namespace {

TEST(InvoiceExportTexts, CsvFieldsAreQuotedAndNeverRunAsFormulas) {
  // An apostrophe goes before a field whose first character is =, +, -, @, tab, carriage return or
  // a full-width = or @. Quoting comes after that and looks at the rest: "=HYPERLINK(..." holds
  // quotes, so it is wrapped with the apostrophe inside the quotes. "a=b" stays as it is, since
  // only the first character counts.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Acme Ltd", "Acme Ltd"},
      {" spaced ", " spaced "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1+2", "'=1+2"},
      {"=HYPERLINK(\"http://x/\"&A1)", "\"'=HYPERLINK(\"\"http://x/\"\"&A1)\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"＝1", "'＝1"},
      {"＠x", "'＠x"},
      {"a=b", "a=b"},
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(exporter::csv_escape(text), field) << text;
}

TEST(InvoiceExportTexts, PackageAndArchiveNamesStayInsideTheirFolder) {
  // Each character takes three bytes, so the 900 bytes exceed both the character limits and the
  // byte limit.
  const std::string cjk300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "发";
    return s;
  }();
  struct Case {
    std::string name, package, archive;
  };
  // The package name turns separators into dashes and then trims outer dots and spaces:
  // "../../etc/x.pdf" becomes "..-..-etc-x.pdf", then "-..-etc-x.pdf". The archive name keeps just
  // the last path component and drops the U+202E direction mark, which the package name keeps. The
  // literal "a\x01\x7f" "b" is split because the b would otherwise be read as part of the hex
  // escape.
  const Case cases[] = {
      {"../../etc/x.pdf", "-..-etc-x.pdf", "x.pdf"},
      {"..", "未命名", "invoice"},
      {"a/../../b", "a-..-..-b", "b"},
      {"C:\\x", "C--x", "x"},
      {"\u202Egpj.exe", "\u202Egpj.exe", "gpj.exe"},
      {"=?utf-8?b?5Y+R56Wo?=", "=?utf-8?b?5Y+R56Wo?=", "=?utf-8?b?5Y+R56Wo?="},
      {"a\x01\x7f" "b", "ab", "ab"},
      {"  .hidden.  ", "hidden", "  .hidden.  "},
      {"", "未命名", "invoice"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exporter::sanitize_path_component(c.name), c.package) << c.name;
    EXPECT_EQ(archive::safe_component(c.name), c.archive) << c.name;
  }
  // Long names: 80 characters in a package, 120 characters and at most 140
  // bytes in the archive, never a split character.
  const std::string package = exporter::sanitize_path_component(cjk300);
  const std::string folder = archive::safe_component(cjk300);
  EXPECT_EQ(package.size(), 80u * 3);
  // The byte cap decides here: 46 characters take 138 bytes, and a 47th would make 141.
  EXPECT_EQ(folder.size(), 46u * 3);
  for (const auto& name : {package, folder, exporter::sanitize_path_component("../../../etc/passwd")}) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name, "..");
  }
}

TEST(InvoiceExportTexts, OriginalNamesDatesAndAmounts) {
  using exporter::canonical_original_filename;
  EXPECT_EQ(canonical_original_filename("scan.PDF", "pdf", "application/pdf"), "scan.PDF");
  EXPECT_EQ(canonical_original_filename("invoice", "pdf", "application/pdf"), "invoice.pdf");
  // An undecoded encoded word is no usable name, so the default name takes its place, as it does
  // for a blank one.
  EXPECT_EQ(canonical_original_filename("=?utf-8?b?x?=", "pdf", "application/pdf"), "发票原件.pdf");
  EXPECT_EQ(canonical_original_filename("photo", "image", "IMAGE/PNG"), "photo.png");
  EXPECT_EQ(canonical_original_filename("photo", "image", "image/heic"), "photo");
  EXPECT_EQ(canonical_original_filename("  ", "xml", "application/xml"), "发票原件.xml");
  // The second argument is put between stem and extension; without an extension the name ends in
  // .bin.
  EXPECT_EQ(archive::document_file_name("../../etc/x.pdf", "ab"), "x-ab.pdf");
  EXPECT_EQ(archive::document_file_name("...", "ab"), "invoice-ab.bin");
  EXPECT_EQ(archive::document_file_name(std::nullopt, "ab"), "invoice-ab.bin");

  // 2024-05-01 20:00 UTC is the next day at UTC+8; before 1970 counts down.
  EXPECT_EQ(exporter::date_label(1'714'593'600'000), "2024-05-02");
  EXPECT_EQ(exporter::date_label(1'714'564'800'000), "2024-05-01");
  // One millisecond before midnight at UTC+8: a division that rounds towards zero would give
  // 1970-01-01.
  EXPECT_EQ(exporter::date_label(-28'800'001), "1969-12-31");
  EXPECT_EQ(exporter::date_label(std::nullopt), "-");

  // JPY and KRW have no decimal places. INT64_MIN has no positive counterpart in 64 bits, so
  // negating it first would overflow.
  const std::pair<std::pair<std::int64_t, std::string>, std::string> amounts[] = {
      {{12'345, "CNY"}, "123.45"}, {{-1'234, "CNY"}, "-12.34"}, {{5, "USD"}, "0.05"},
      {{1'200, "JPY"}, "1200"},    {{-7, "KRW"}, "-7"},         {{INT64_MIN, "EUR"}, "-92233720368547758.08"},
  };
  for (const auto& [in, text] : amounts) EXPECT_EQ(exporter::amount_text(in.first, in.second), text) << in.first;

  // One question mark stands for each character, not for each of its three bytes.
  EXPECT_EQ(exporter::ascii_safe("北京 Ltd…"), "?? Ltd?");
  EXPECT_EQ(exporter::pdf_string_literal("a(b)\\c\n"), "(a\\(b\\)\\\\c\\n)");
}

}  // namespace
}  // namespace pimo::invoice
