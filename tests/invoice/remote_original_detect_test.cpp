/*
 * Checks the way from mail text or an issuer's page to a ranked list of download links, one stage
 * at a time: parsing and resolving addresses, matching hosts to platforms, judging a link by its
 * address and the words around it, and searching an invoice's messages in a store. The platform
 * hosts come from an environment variable that both fixtures set before each of their tests, which
 * replaces the real hosts with names under pimo.test. The tests on whole messages and pages then
 * show the same ranking and acceptance rules that the earlier tables pin down.
 */
#include "core/invoice/remote_original/detect.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "core/invoice/remote_original/platforms.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace pimo::invoice::remote_original {
namespace {

// The test names of the platforms, as the fake issuer platform serves them.
constexpr const char* kTestDomains = R"({"nuonuo":"nuonuo.pimo.test","nuonuoEinvoice":"nnfp.nuonuo.pimo.test",
  "nuonuoStorage":"storage.nnstore.pimo.test","fapiaotong":"fapiaotong.pimo.test","baiwang":"baiwang.pimo.test",
  "piaotong":"piaotong.pimo.test","piaotongScan":"scan.piaotong.pimo.test","piaotongInvoicing":"tp.piaotong.pimo.test",
  "piaodiandian":"piaodiandian.pimo.test","keruyun":"keruyun.pimo.test","keruyunInvoice":"invoice.keruyun.pimo.test"})";

// The environment belongs to the whole process, so the override is written again before each test;
// a test may change or remove it without affecting the next one of this fixture.
class RemoteLinks : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(std::string(kPlatformDomainsOverride).c_str(), kTestDomains, 1); }
};

// Returns a value, so it cannot use ASSERT: a text that does not parse is reported and an empty
// Url is returned, and the calling test goes on.
Url url(std::string_view text) {
  auto u = parse_absolute_url(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : Url();
}

// Copies the addresses out in list order, so comparisons check the ranking as well as the set.
std::vector<std::string> urls_of(const std::vector<RemoteCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.emplace_back(c.url.buffer());
  return out;
}

TEST_F(RemoteLinks, OverridesReplaceOnlyNamedHosts) {
  ::setenv(std::string(kPlatformDomainsOverride).c_str(), R"({"nuonuo":"Nuonuo.Pimo.Test","baiwang":7})", 1);
  // A named host is lower-cased, while an entry that is not a string is ignored and leaves the
  // built-in host in place. The hosts follow the variable at the time of the call, as the change
  // after unsetenv shows.
  EXPECT_EQ(platform_hosts().nuonuo, "nuonuo.pimo.test");
  EXPECT_EQ(platform_hosts().baiwang, "baiwang.com");
  ::unsetenv(std::string(kPlatformDomainsOverride).c_str());
  EXPECT_EQ(platform_hosts().nuonuo, "jss.com.cn");
}

TEST_F(RemoteLinks, ParsedLikeABrowser) {
  struct Case {
    std::string_view text;
    // No value means that the text must be refused.
    std::optional<std::string_view> want;
  };
  // Scheme and host are lower-cased, but path, query and fragment keep their case. The default
  // port 443 is dropped and 8443 stays, an empty path becomes "/", and a %20 that is already
  // encoded is not encoded again. A relative path is refused here because there is no base to
  // resolve it against.
  const Case cases[] = {
      {"HTTPS://NuoNuo.PIMO.test/a?B=C#F", "https://nuonuo.pimo.test/a?B=C#F"},
      {"https://nuonuo.pimo.test:443/x", "https://nuonuo.pimo.test/x"},
      {"https://nuonuo.pimo.test", "https://nuonuo.pimo.test/"},
      {"https://nuonuo.pimo.test:8443/x", "https://nuonuo.pimo.test:8443/x"},
      // Raw text a browser would encode before sending it.
      {"https://nuonuo.pimo.test/下载/发票 1.pdf?名=值",
       "https://nuonuo.pimo.test/%E4%B8%8B%E8%BD%BD/%E5%8F%91%E7%A5%A8%201.pdf?%E5%90%8D=%E5%80%BC"},
      {"https://nuonuo.pimo.test/a%20b|c{d}", "https://nuonuo.pimo.test/a%20b%7Cc%7Bd%7D"},
      {"https://[bad/x", std::nullopt},
      {"/relative/x.pdf", std::nullopt},
      {"https:///nohost", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_absolute_url(c.text);
    EXPECT_EQ(got ? std::optional<std::string_view>(got->buffer()) : std::nullopt, c.want) << c.text;
  }
  // The last segment of the base is dropped first: /a/b/page gives /a/b/, ".." leads to /a/, and
  // b/y.pdf is added to that.
  auto resolved = parse_url_against("../b/y.pdf?q=1", url("https://nuonuo.pimo.test/a/b/page"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->buffer(), "https://nuonuo.pimo.test/a/b/y.pdf?q=1");
  // A relative reference gets the same encoding of raw text as an absolute one.
  resolved = parse_url_against("下载 y.pdf", url("https://nuonuo.pimo.test/a/b/page"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->buffer(), "https://nuonuo.pimo.test/a/b/%E4%B8%8B%E8%BD%BD%20y.pdf");
  // The host check still holds for what was encoded.
  EXPECT_EQ(platform_for_url(url("https://evil.test/发票?u=https://nuonuo.pimo.test/")), std::nullopt);
}

// A link of a message or a page that still does not parse is logged with the
// parser's reason instead of passing silently.
TEST_F(RemoteLinks, ALinkThatDoesNotParseIsLoggedWithItsReason) {
  // The capture has to exist before the links are parsed to see their log lines.
  test::LogCapture capture;
  // The "[" opens an IPv6 address that is never closed, so the host cannot be parsed. The message
  // path and the page path are each given such a link, which makes the two lines counted below.
  EXPECT_TRUE(detect_candidates("<a href=\"https://[nuonuo.pimo.test/x.pdf\">发票</a>").empty());
  const auto page = url("https://nuonuo.pimo.test/a/page");
  EXPECT_TRUE(discovered_links("<a href=\"https://[x/y.pdf\">下载</a>", page).empty());
  const auto lines = capture.matching(std::string(kLinksLogTarget), "invoice link skipped");
  // ASSERT, because the next checks index into lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].message.find("link=\"https://[nuonuo.pimo.test/x.pdf\""), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[0].message.find("reason="), std::string::npos) << lines[0].message;
}

// RFC 3986 5.4's examples against its base, and references Boost.URL's own
// resolve read past its buffer on.
TEST(RemoteReferences, ResolveAsTheRfcSays) {
  const auto base = boost::urls::parse_uri("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"g", "http://a/b/c/g"},           {"./g", "http://a/b/c/g"},          {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},              {"//g", "http://g"},                {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},       {"#s", "http://a/b/c/d;p?q#s"},     {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},   {";x", "http://a/b/c/;x"},          {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},            {"./", "http://a/b/c/"},            {"..", "http://a/b/"},
      {"../", "http://a/b/"},            {"../g", "http://a/b/g"},           {"../..", "http://a/"},
      {"../../g", "http://a/g"},         {"../../../g", "http://a/g"},       {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},           {"g.", "http://a/b/c/g."},          {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},        {"g/./h", "http://a/b/c/g/h"},      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},  {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"../ziqfiles?#a/f.zip", "http://a/b/ziqfiles?#a/f.zip"},
  };
  for (const auto& [ref, want] : cases) {
    auto parsed = boost::urls::parse_relative_ref(ref);
    ASSERT_TRUE(parsed) << ref;
    EXPECT_EQ(resolve_reference(*base, *parsed), want) << ref;
  }
  // The slash after "#" belongs to the fragment, and the empty query keeps its "?". Only
  // ../ziqfiles takes part in the path, which gives /a/ziqfiles.
  auto found = parse_url_against("../ziqfiles?#a/f.zip", url("https://nuonuo.pimo.test/a/b/page"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->buffer(), "https://nuonuo.pimo.test/a/ziqfiles?#a/f.zip");
}

TEST_F(RemoteLinks, PlatformsByHost) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> platform;
  };
  // A subdomain matches at a dot: a.b.nuonuo.pimo.test belongs to nuonuo.pimo.test, while
  // evilnuonuo.pimo.test merely ends in the same letters. Plain http, any user info (even just a
  // password) and a port other than 443 rule a link out. Fapiaotong takes its bare host and "www"
  // but not the subdomain dl. The storage host is no platform of its own.
  const Case cases[] = {
      {"https://nuonuo.pimo.test/x", kNuonuo},
      {"https://a.b.nuonuo.pimo.test/x", kNuonuo},
      {"https://evilnuonuo.pimo.test/x", std::nullopt},
      {"http://nuonuo.pimo.test/x", std::nullopt},
      {"https://u@nuonuo.pimo.test/x", std::nullopt},
      {"https://u:p@nuonuo.pimo.test/x", std::nullopt},
      {"https://:p@nuonuo.pimo.test/x", std::nullopt},
      {"https://nuonuo.pimo.test:8443/x", std::nullopt},
      {"https://nuonuo.pimo.test:443/x", kNuonuo},
      {"https://fapiaotong.pimo.test/x", kFapiaotong},
      {"https://www.fapiaotong.pimo.test/x", kFapiaotong},
      {"https://dl.fapiaotong.pimo.test/x", std::nullopt},
      {"https://x.baiwang.pimo.test/x", kBaiwang},
      {"https://piaotong.pimo.test/x", kPiaotong},
      {"https://m.piaodiandian.pimo.test/x", kPiaodiandian},
      {"https://invoice.keruyun.pimo.test/x", kKeruyun},
      {"https://storage.nnstore.pimo.test/x", std::nullopt},
      {"https://other.pimo.test/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_for_url(url(c.url)), c.platform) << c.url;
}

TEST_F(RemoteLinks, TrustedHostsWhileFollowing) {
  struct Case {
    std::string_view platform;
    std::string_view url;
    bool trusted;
  };
  // A download may lead to hosts that platform_for_url does not know, such as the storage host,
  // which has to match exactly: a subdomain of it is refused. Baiwang may also lead to another
  // platform's host. Fapiaotong is narrower and stays on its own hosts. An empty platform name
  // follows the general rule.
  const Case cases[] = {
      {kNuonuo, "https://storage.nnstore.pimo.test/f.pdf", true},
      {kNuonuo, "https://a.storage.nnstore.pimo.test/f.pdf", false},
      {kNuonuo, "http://storage.nnstore.pimo.test/f.pdf", false},
      {kNuonuo, "https://storage.nnstore.pimo.test:8443/f.pdf", false},
      {kNuonuo, "https://localhost/x.pdf", false},
      {"", "https://storage.nnstore.pimo.test/f.pdf", true},
      {kFapiaotong, "https://storage.nnstore.pimo.test/f.pdf", false},
      {kFapiaotong, "https://baiwang.pimo.test/f.pdf", false},
      {kFapiaotong, "https://www.fapiaotong.pimo.test/f.pdf", true},
      {kBaiwang, "https://keruyun.pimo.test/f.pdf", true},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_download_for(c.platform, url(c.url)), c.trusted) << c.platform << c.url;
}

TEST_F(RemoteLinks, FapiaotongDocumentLinks) {
  struct Case {
    std::string_view url;
    bool document;
  };
  // There are two shapes: the controller path with an xml value, and the pdf, ofd or xml download
  // path with a request value. The controller path is matched without regard to case, but the
  // query key is not, so XML=abc fails. An empty value fails as well.
  const Case cases[] = {
      {"https://fapiaotong.pimo.test/Download/DownloadController/Download?xml=abc", true},
      {"https://fapiaotong.pimo.test/download/downloadcontroller/download?XML=abc", false},
      {"https://fapiaotong.pimo.test/download/downloadcontroller/download?xml=", false},
      {"https://fapiaotong.pimo.test/dzfp-web/pdf/download?request=r1", true},
      {"https://fapiaotong.pimo.test/download/ofd/download?request=r1", true},
      {"https://fapiaotong.pimo.test/download/xml/download?request=", false},
      {"https://fapiaotong.pimo.test/download/xml/other?request=r1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_fapiaotong_document_url(url(c.url)), c.document) << c.url;
}

TEST_F(RemoteLinks, DocumentPriority) {
  struct Case {
    std::string_view url;
    int priority;
  };
  // Lower ranks come first: 0 for PDF, 1 for OFD, 2 for ZIP or XML, 3 for the rest. The format may
  // come from an extension, a whole path segment or a query value, and the best one counts:
  // a.xml?format=pdf ranks 0. "apdf" is neither a segment nor an extension that matches, and
  // "type" is not a key that is looked at, so both rank 3.
  const Case cases[] = {
      {"https://h.test/a/B.PDF", 0},     {"https://h.test/pdf/get", 0},          {"https://h.test/a?FileType=OFD", 1},
      {"https://h.test/a.ofd", 1},       {"https://h.test/a.xml?format=pdf", 0}, {"https://h.test/a.zip", 2},
      {"https://h.test/a/xml", 2},       {"https://h.test/apdf", 3},             {"https://h.test/a?type=pdf", 3},
      {"https://h.test/a.html", 3},
      // An empty query before a fragment: no pairs (Boost.URL's own params() read past the buffer here).
      {"https://h.test/a?#format=pdf", 3}, {"https://h.test/a/f.zip?#a", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(document_priority(url(c.url)), c.priority) << c.url;
}

TEST_F(RemoteLinks, PlatformRulesInContext) {
  struct Case {
    std::string_view url;
    std::string_view context;
    bool accepted;
  };
  // Each platform has its own rule. For Nuonuo a signal word may stand in the context or, in any
  // case, in the address, so INVOICE is enough beside "hello". Piaodiandian goes by the path
  // alone: "下载发票" does not help a link outside /invoice/. Keruyun accepts /s/ links and its
  // invoice host without any words. Fapiaotong takes its document links and ignores the context.
  const Case cases[] = {
      {"https://nuonuo.pimo.test/a/x", "请下载", true},
      {"https://nuonuo.pimo.test/a/x", "hello", false},
      {"https://nuonuo.pimo.test/INVOICE/x", "hello", true},
      {"https://nnfp.nuonuo.pimo.test/scan", "hello", true},
      {"https://baiwang.pimo.test/s?Token=1", "", true},
      {"https://baiwang.pimo.test/s", "", false},
      {"https://piaodiandian.pimo.test/invoice/a.pdf", "", true},
      {"https://piaodiandian.pimo.test/a.pdf", "下载发票", false},
      {"https://keruyun.pimo.test/s/abc", "", true},
      {"https://invoice.keruyun.pimo.test/abc", "", true},
      {"https://keruyun.pimo.test/abc", "", false},
      {"https://piaotong.pimo.test/x", "电子发票", true},
      {"https://piaotong.pimo.test/x", "none", false},
      {"https://piaotong.pimo.test/tp/s/v/T1", "none", true},
      {"https://piaotong.pimo.test/x?r=/invoiceStatus/T", "none", true},
      {"https://piaotong.pimo.test/x?LSH=1", "none", true},
      {"https://fapiaotong.pimo.test/dzfp-web/pdf/download?request=1", "", true},
      {"https://fapiaotong.pimo.test/other?request=1", "发票", false},
  };
  for (const auto& c : cases) {
    auto got = candidate_from_url(url(c.url), c.context);
    EXPECT_EQ(got.has_value(), c.accepted) << c.url << " in " << c.context;
    // A candidate keeps the address it was made from, so judging a link must not rewrite it.
    if (got) {
      EXPECT_EQ(got->url.buffer(), url(c.url).buffer());
    }
  }
}

TEST_F(RemoteLinks, DetectsCandidatesInMailText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string> want;
  };
  // Results are sorted by document rank, and equal ranks keep their order in the text: b.pdf moves
  // ahead of a.ofd, but 2.pdf stays before 1.pdf. JSON's "\/" and HTML's "&amp;" are undone before
  // parsing, and closing punctuation such as ");" is cut off. An address found both in an anchor
  // and as bare text is listed once. A relative link is dropped because a message has no base
  // address.
  const Case cases[] = {
      {"anchor", R"(<a href="https://nuonuo.pimo.test/invoice/x.pdf">下载发票</a>)",
       {"https://nuonuo.pimo.test/invoice/x.pdf"}},
      {"plain http", R"(<a href="http://nuonuo.pimo.test/invoice/x.pdf">下载发票</a>)", {}},
      {"port", R"(<a href="https://nuonuo.pimo.test:8443/invoice/x.pdf">下载发票</a>)", {}},
      {"user info", R"(<a href="https://me@nuonuo.pimo.test/invoice/x.pdf">下载发票</a>)", {}},
      {"look-alike host", R"(<a href="https://evilnuonuo.pimo.test/invoice/x.pdf">下载发票</a>)", {}},
      {"pdf first", "发票 https://nuonuo.pimo.test/invoice/a.ofd and https://nuonuo.pimo.test/invoice/b.pdf",
       {"https://nuonuo.pimo.test/invoice/b.pdf", "https://nuonuo.pimo.test/invoice/a.ofd"}},
      {"two pdfs keep order", "https://nuonuo.pimo.test/invoice/2.pdf https://nuonuo.pimo.test/invoice/1.pdf",
       {"https://nuonuo.pimo.test/invoice/2.pdf", "https://nuonuo.pimo.test/invoice/1.pdf"}},
      {"json escaped", R"({"u":"https:\/\/nuonuo.pimo.test\/invoice\/y.ofd&amp;a=1"})",
       {"https://nuonuo.pimo.test/invoice/y.ofd&a=1"}},
      {"trailing punctuation", "发票 (see https://piaotong.pimo.test/x/T);", {"https://piaotong.pimo.test/x/T"}},
      {"anchor and bare once", R"(<a href="https://nuonuo.pimo.test/invoice/x.pdf">x</a> https://nuonuo.pimo.test/invoice/x.pdf)",
       {"https://nuonuo.pimo.test/invoice/x.pdf"}},
      {"relative anchor skipped", R"(<a href="/invoice/x.pdf">下载发票</a>)", {}},
      {"anchor text with tags", R"(<A HREF='https://keruyun.pimo.test/q'><b>查</b><i>看</i>发票</A>)",
       {"https://keruyun.pimo.test/q"}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls_of(detect_candidates(c.text)), c.want) << c.name;

  // The single form returns one candidate with its host and platform, or nothing when the text has
  // no usable link.
  auto first = detect_candidate(R"(<a href="https://nuonuo.pimo.test/invoice/x.pdf">下载发票</a>)");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host, "nuonuo.pimo.test");
  EXPECT_EQ(first->provider, kNuonuo);
  EXPECT_FALSE(detect_candidate("no links here"));
}

TEST_F(RemoteLinks, AnchorContextIsTheAnchorText) {
  // Bare: the whole text holds a signal word; anchored: only the anchor text counts.
  EXPECT_EQ(urls_of(detect_candidates(R"(发票 <a href="https://piaotong.pimo.test/q">here</a>)")).size(), 1u);
  EXPECT_TRUE(detect_candidates(R"(发票 <a href="https://piaotong.pimo.test/q">here</a>x)").size() == 1);
  // Now neither the anchor text "here" nor the rest of the text holds a signal word, and the path
  // /q has no rule of its own, so nothing is left.
  EXPECT_TRUE(detect_candidates(R"(<a href="https://piaotong.pimo.test/q">here</a>)").empty());
}

TEST_F(RemoteLinks, DiscoversDocumentLinksOnPages) {
  const auto page = url("https://nuonuo.pimo.test/invoice/page");
  // Relative links are resolved against the page, so files/a.ofd becomes /invoice/files/a.ofd and
  // its second mention is a duplicate. /about has neither a document form nor a download word, and
  // localhost is not an accepted host. /dl/1 is kept for its anchor text alone, which is found
  // inside the span.
  const std::string html = R"(
    <a href="files/a.ofd">OFD</a> <a href="https://nuonuo.pimo.test/get?format=pdf">x</a>
    <a href="/about">about</a> <a href="/dl/1"><span>下载</span></a>
    <a href="https://storage.nnstore.pimo.test/s/f.pdf">pdf</a> <a href="https://localhost/x.pdf">pdf</a>
    <a href="files/a.ofd">again</a>)";
  std::vector<std::string> got;
  for (const auto& u : discovered_links(html, page)) got.emplace_back(u.buffer());
  // PDF links come first in page order, then the OFD link, then the link of unknown format,
  // although the OFD link stands first on the page.
  EXPECT_EQ(got, (std::vector<std::string>{"https://nuonuo.pimo.test/get?format=pdf",
                                           "https://storage.nnstore.pimo.test/s/f.pdf",
                                           "https://nuonuo.pimo.test/invoice/files/a.ofd",
                                           "https://nuonuo.pimo.test/dl/1"}));
  // A Fapiaotong page may lead only to Fapiaotong hosts.
  const auto fpt = url("https://fapiaotong.pimo.test/view");
  const std::string fpt_html = R"(<a href="https://storage.nnstore.pimo.test/f.pdf">pdf</a>
    <a href="/dzfp-web/pdf/download?request=R">get</a>)";
  got.clear();
  for (const auto& u : discovered_links(fpt_html, fpt)) got.emplace_back(u.buffer());
  EXPECT_EQ(got, (std::vector<std::string>{"https://fapiaotong.pimo.test/dzfp-web/pdf/download?request=R"}));
  // The page the link fuzzer crashed on.
  got.clear();
  for (const auto& u : discovered_links(R"(<A HREF="../ziqfiles?#a/f.zip">zip</a>)", url("https://nuonuo.pimo.test/a/b/page")))
    got.emplace_back(u.buffer());
  EXPECT_EQ(got, (std::vector<std::string>{"https://nuonuo.pimo.test/a/ziqfiles?#a/f.zip"}));
}

// Puts messages and invoice sources into a store so that the search for a link can be run from an
// invoice id.
class SourceWithLink : public test::StoreTest {
 protected:
  void SetUp() override {
    ::setenv(std::string(kPlatformDomainsOverride).c_str(), kTestDomains, 1);
    // The base sets up the store, so it must run before exec. The invoice row goes in next because
    // each source added later names inv-1.
    test::StoreTest::SetUp();
    exec("INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, currency, amount_total_minor, status, "
         "created_at_ms, updated_at_ms) VALUES ('inv-1', 'personal', 'email', 'imap', 'CNY', 100, 'inbox', 1, 1)");
  }
  // The arguments become part of the SQL text as they are, so they must not contain a single
  // quote. The link HTML uses double quotes for that reason.
  void message(std::string_view account, std::string_view id, std::string_view html, std::string_view text) {
    exec("INSERT INTO mail_messages (account_id, message_id, thread_id, body_html, body_text) VALUES ('" +
         std::string(account) + "','" + std::string(id) + "','t','" + std::string(html) + "','" + std::string(text) +
         "')");
  }
  // seen becomes first_seen_at_ms, which lets a test give sources an age that differs from the
  // order they are inserted in.
  void source(std::string_view id, std::string_view account, std::string_view message, int seen) {
    exec("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key, "
         "first_seen_at_ms, updated_at_ms) VALUES ('" +
         std::string(id) + "','inv-1','" + std::string(account) + "','imap','" + std::string(message) + "'," +
         std::to_string(seen) + ",0)");
  }
};

constexpr std::string_view kLinkHtml = R"(<a href="https://nuonuo.pimo.test/invoice/x.pdf">下载发票</a>)";

TEST_F(SourceWithLink, ReferenceFirstThenRecordedSources) {
  // Three messages, of which only m-new has a link: m-ref has empty bodies, and m-old has HTML
  // without a link and a blank text.
  message("a1", "m-ref", "", "");
  message("a1", "m-old", "<p>nothing</p>", "   ");
  message("a1", "m-new", "", "https://baiwang.pimo.test/invoice/1.pdf");
  source("s2", "a1", "m-new", 20);
  source("s1", "a1", "m-old", 10);
  // The reference names m-ref, which has no link, so the search goes on to the recorded sources
  // and passes over m-old as well. The keys are in snake case here and in camel case in the next
  // test; both are read.
  auto found = source_with_link(c(), "inv-1", R"({"kind":"email.body","account_id":"a1","message_id":"m-ref"})");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  // The source returned is the message in which the link was found, not the one the reference
  // named.
  EXPECT_EQ((*found)->source, (EmailSource{"a1", "m-new"}));
  EXPECT_EQ((*found)->candidate.provider, kBaiwang);
  // Without a reference the recorded sources alone lead to the same link. The metadata names the
  // provider and the host but not the address.
  auto meta = candidate_metadata(c(), "inv-1", std::nullopt);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, (nlohmann::json{{"provider", "百望云"}, {"host", "baiwang.pimo.test"}}));
}

TEST_F(SourceWithLink, ReferenceMessageWinsAndOversizedBodiesAreSkipped) {
  message("a1", "m-ref", std::string(kLinkHtml), "");
  source("s1", "a1", "m-ref", 10);
  auto found = source_with_link(c(), "inv-1", R"({"kind":"email_attachment","accountId":"a1","messageId":"m-ref"})");
  // Two levels are checked: the outer one says whether the search could run, the inner one whether
  // it found a link.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->source.message_id, "m-ref");

  // The HTML with the link stays in place. A text body of kLinkBodyLimit characters is enough to
  // have the whole message passed over.
  exec("UPDATE mail_messages SET body_text = '" + std::string(kLinkBodyLimit, 'x') + "' WHERE message_id = 'm-ref'");
  found = source_with_link(c(), "inv-1", std::nullopt);
  // Finding nothing is a successful search with an empty result, not an error.
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  // A reference that is not JSON, has another kind or holds a number as its account id does not
  // fail the call. The recorded sources are still there to search, but their one message is over
  // the limit, so the result is empty.
  for (const char* ref : {"not json", R"({"kind":"other","accountId":"a1","messageId":"m-ref"})",
                          R"({"kind":"email.body","accountId":1,"messageId":"m-ref"})"}) {
    auto again = source_with_link(c(), "inv-1", std::string(ref));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << ref;
  }
}

}  // namespace
}  // namespace pimo::invoice::remote_original
