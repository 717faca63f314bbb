/*
 * Checks how a fetched invoice original gets its file name and ids, and which platform links and
 * tokens are accepted. Tables of header values, URLs and JSON answers go straight to the
 * functions. The platform tests share a fixture that puts test domains into the environment first,
 * since host checks and built URLs depend on them.
 */
#include "core/invoice/remote_original/fetch.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/invoice/remote_original/platforms.h"

namespace pimo::invoice::remote_original {
namespace {

TEST(RemoteOriginalNames, ContentDispositionFileNames) {
  struct Case {
    std::string_view value;
    std::optional<std::string> name;
  };
  // A filename* with an unknown charset, a bad escape or a missing quote gives no name, even with
  // filename=plain.pdf behind it. A valid escape that decodes to invalid UTF-8, as %FF does, falls
  // back to the plain name. A lone % at the very end stays literal.
  const Case cases[] = {
      {"attachment; filename=\"a.pdf\"", "a.pdf"},
      {"attachment; FILENAME='b.pdf'", "b.pdf"},
      {"attachment; filename=c%20d.pdf", "c%20d.pdf"},
      {"attachment; filename*=UTF-8''%E5%8F%91%E7%A5%A8.pdf", "发票.pdf"},
      {"attachment; filename*=\"utf-8'zh'%E5%8F%91.pdf\"; filename=plain.pdf", "发.pdf"},
      {"attachment; filename*=gbk''%B7%A2%C6%B1.pdf", "发票.pdf"},
      {"attachment; filename*=nonsense''x.pdf; filename=plain.pdf", std::nullopt},
      {"attachment; filename*=UTF-8''%ZZ.pdf; filename=plain.pdf", std::nullopt},
      {"attachment; filename*=UTF-8'x.pdf; filename=plain.pdf", std::nullopt},
      {"attachment; filename*=UTF-8''%FF.pdf; filename=plain.pdf", "plain.pdf"},
      {"attachment; filename*=UTF-8''x.pdf%", "x.pdf%"},
      {"attachment; filename*=UTF-8''50%.pdf; filename=plain.pdf", std::nullopt},
      {"attachment; filename=\"a/b:c.pdf\"", "a-b-c.pdf"},
      {"attachment; filename=\"  \"", "invoice"},
      {"inline", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_disposition_filename(c.value), c.name) << c.value;
}

TEST(RemoteOriginalNames, NamesOfResponses) {
  const auto url = [](std::string_view text) { return *parse_absolute_url(text); };
  struct Case {
    std::string_view url;
    std::optional<std::string> disposition;
    std::string_view extension;
    std::string want;
  };
  // With .pdf this makes 204 characters; the cut at 180 takes the extension off and it is added
  // again, so the result has 184.
  const std::string long_name(200, 'x');
  const Case cases[] = {
      {"https://h.test/dl/x.pdf", std::nullopt, "pdf", "x.pdf"},
      {"https://h.test/dl/get", std::nullopt, "pdf", "invoice-original-3.pdf"},
      {"https://h.test/dl/get", "attachment; filename=INV.PDF", "pdf", "INV.PDF"},
      {"https://h.test/dl/get", "attachment; filename=notes.txt", "pdf", "notes.txt.pdf"},
      {"https://h.test/dl/%E5%8F%91.ofd", std::nullopt, "ofd", "%E5%8F%91.ofd"},
      {"https://h.test/dl/get", "attachment; filename=" + long_name + ".pdf", "pdf", std::string(180, 'x') + ".pdf"},
  };
  // The index 2 shows as 3 in the fallback name, so the argument counts from zero.
  for (const auto& c : cases)
    EXPECT_EQ(filename_for_response(url(c.url), c.disposition, c.extension, 2), c.want) << c.url;
  EXPECT_EQ(sanitize_filename(std::string(181, 'x')).size(), 180u);
  // The limit counts characters, not bytes: 179 x and one three-byte character are 180 characters
  // in 182 bytes, and the next character is dropped whole.
  EXPECT_EQ(sanitize_filename(std::string(179, 'x') + "发票"), std::string(179, 'x') + "发");
  EXPECT_EQ(url_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The message id goes in as the hex of its bytes, m as 6d and 1 as 31.
  EXPECT_EQ(remote_attachment_id("m1", "k", "s"), "remote:6d31:k:s");
}

class PlatformRules : public ::testing::Test {
 protected:
  // The final argument 1 of setenv replaces a value that is already set.
  void SetUp() override {
    ::setenv(std::string(kPlatformDomainsOverride).c_str(),
             R"({"nuonuo":"nuonuo.pimo.test","nuonuoStorage":"storage.nnstore.pimo.test","piaotong":"piaotong.pimo.test",
                 "piaotongScan":"scan.piaotong.pimo.test","piaotongInvoicing":"tp.piaotong.pimo.test"})",
             1);
  }
};

TEST_F(PlatformRules, PiaotongTokens) {
  const std::string t35(35, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> token;
  };
  // A fragment token wins over one in the path and ends at the next / or ?. On the tp host a path
  // token of 35 characters is cut to 32, while the m host and the fragment keep all 35. The
  // evilpiaotong host fails because the domain must start at a dot or at the host's beginning.
  const Case cases[] = {
      {"https://piaotong.pimo.test/x#/invoiceStatus/TOK?more=1", "TOK"},
      {"https://piaotong.pimo.test/tp/s/v/PATH#/invoiceStatus/FRAG/x", "FRAG"},
      {"https://piaotong.pimo.test/tp/s/v/PATH/rest", "PATH"},
      {"https://tp.piaotong.pimo.test/tp/s/v/" + t35, std::string(32, 'a')},
      {"https://m.piaotong.pimo.test/tp/s/v/" + t35, t35},
      {"https://tp.piaotong.pimo.test/x#/invoiceStatus/" + t35, t35},
      {"https://piaotong.pimo.test/tp/s/v/" + std::string(1025, 'b'), std::nullopt},
      {"https://piaotong.pimo.test/other", std::nullopt},
      {"https://evilpiaotong.pimo.test/tp/s/v/T", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(piaotong_lookup_token(*parse_absolute_url(c.url)), c.token) << c.url;
  EXPECT_EQ(piaotong_status_url("a b")->buffer(), "https://scan.piaotong.pimo.test/Aloe/tp/scan-invoice/getInvInfo.pt?lsh=a+b");
  EXPECT_EQ(piaotong_download_url("T", "PDF")->buffer(),
            "https://scan.piaotong.pimo.test/Aloe/tp/scan-invoice/getElectronicInvoice.pt?lsh=T&fileType=PDF");
  // Without a file type the parameter remains, with an empty value.
  EXPECT_EQ(piaotong_download_url("T", std::nullopt)->buffer(),
            "https://scan.piaotong.pimo.test/Aloe/tp/scan-invoice/getElectronicInvoice.pt?lsh=T&fileType=");
}

TEST_F(PlatformRules, NuonuoAnswerLinks) {
  // The ofd link is dropped for its foreign host and xmlUrl because it repeats url; a subdomain of
  // the nuonuo domain passes.
  const auto answer = nlohmann::json::parse(R"({"data":{"invoiceSimpleVo":{
      "url":"https://storage.nnstore.pimo.test/a.pdf","ofdDownloadUrl":"https://evil.pimo.test/a.ofd",
      "xmlUrl":"https://storage.nnstore.pimo.test/a.pdf","medicalInvociePdfUrl":"https://x.nuonuo.pimo.test/m.pdf"}}})");
  std::vector<std::string> got;
  for (const auto& u : nuonuo_document_urls(answer)) got.emplace_back(u.buffer());
  EXPECT_EQ(got, (std::vector<std::string>{"https://storage.nnstore.pimo.test/a.pdf", "https://x.nuonuo.pimo.test/m.pdf"}));
  EXPECT_TRUE(nuonuo_document_urls(nlohmann::json::parse(R"({"data":{}})")).empty());
  EXPECT_TRUE(nuonuo_document_urls(nlohmann::json::parse("[]")).empty());
}

}  // namespace
}  // namespace pimo::invoice::remote_original
