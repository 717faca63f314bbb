#include "core/invoice/extractor/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/imap_fakes.h"

namespace pimo::invoice::extractor {
namespace {

TEST(InvoiceExtractorRegistry, ElevenInTheirFixedOrder) {
  const std::vector<std::string_view> want = {"vat_cn_xml", "vat_cn_ofd", "vat_cn_e", "stripe",
                                              "amazon",     "apple",      "didi",     "meituan",
                                              "ctrip",      "profiled_receipt", "generic_pdf"};
  auto ids = [] {
    std::vector<std::string_view> out;
    for (const auto& e : registry::standard_registry()) out.push_back(e->id());
    return out;
  };
  EXPECT_EQ(ids(), want);
  EXPECT_EQ(ids(), ids());
  EXPECT_NE(registry::standard_registry().front(), registry::standard_registry().front());  // a new list each call
}

TEST(InvoiceExtractError, DisplayPrefixes) {
  struct Case {
    ExtractError error;
    std::string_view display;
  };
  const Case cases[] = {
      {ExtractError::invalid_input("needs email body or readable PDF text"),
       "invalid input: needs email body or readable PDF text"},
      {ExtractError::unsupported("not a VAT XML"), "unsupported: not a VAT XML"},
      {ExtractError::io("blob missing"), "io: blob missing"},
      {ExtractError::parse(""), "parse: "},
      {ExtractError::xml_entity("undefined entity `&nbsp;`"), "parse: XML entity decode: undefined entity `&nbsp;`"},
      {ExtractError::zip_entry("Doc_0/Content.xml", "ZIP read failed"),
       "parse: zip entry Doc_0/Content.xml: ZIP read failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(ExtractError::zip_entry("a", "b").kind(), ExtractError::Kind::Parse);
}

TEST(InvoiceExtractionDraft, Records) {
  EXPECT_EQ(DraftSource::file("a.pdf", "generic://unknown"), (DraftSource{DraftSource::FileUri{"file://a.pdf"}}));
  EXPECT_EQ(DraftSource::file(std::nullopt, "generic://unknown"), (DraftSource{DraftSource::FileUri{"generic://unknown"}}));
  EXPECT_EQ(reference_code(DocumentReference{ReversalOf{}}), 0);
  EXPECT_EQ(reference_code(DocumentReference{LabelledOrder{"didi_order", "1"}}), 4);
  ExtractionDraft missing;
  missing.amount_missing = true;
  EXPECT_EQ(missing.amount_total.minor, 0);
}

}  // namespace
}  // namespace pimo::invoice::extractor
