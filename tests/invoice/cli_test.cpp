// The invoice family of pimo-core-cli, run as a separate program.
#include <gtest/gtest.h>

#include "core/storage_paths.h"
#include "support/files.h"
#include "support/imap_cli.h"
#include "support/peers.h"
#include "fixtures/pdf_writer.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;
using test::ZipMember;

// GoogleTest builds a new fixture for each test, so tests share no directories. Calls within one
// test do share `root_`: each is a separate run of the program, and what one call leaves for the
// next, such as the database, passes through the disk.
class InvoiceCli : public ::testing::Test {
 protected:
  // Hands back the whole answer without judging it. Tests call it directly when they need more
  // than the result or the error message, as the remote download test does for `lastFailure`.
  json run(const std::string& operation, const json& request) {
    return test::run_cli_json("invoice", operation, request, root_.path() / "root");
  }
  // The answer's result, failing the test when the operation failed.
  json result(const std::string& operation, const json& request) {
    auto answer = run(operation, request);
    // An answer without `ok` counts as failed here. The check is EXPECT because an ASSERT cannot
    // be used in a function that returns a value; the caller then gets null, and its own
    // comparison reports the mismatch too.
    EXPECT_EQ(answer.value("ok", false), true) << operation << " " << request.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }
  // The failure text of an operation that must fail.
  std::string failure(const std::string& operation, const json& request) {
    auto answer = run(operation, request);
    // The default is the reverse of the one in `result`: an answer without `ok` reads as a
    // success, so a malformed answer fails this helper as well.
    EXPECT_EQ(answer.value("ok", true), false) << operation << " " << request.dump() << ": " << answer.dump();
    // An answer without an error gives the empty string, which cannot equal any of the messages
    // the tests expect.
    return answer.contains("error") ? answer["error"].value("message", "") : "";
  }
  // Inputs are kept apart from the storage root. The table loops pass the same name for each of
  // their cases, so a second write must replace the earlier content.
  std::string file(const std::string& name, std::string_view bytes) {
    auto path = files_.path() / name;
    test::write_file(path, bytes);
    return path.string();
  }

  test::TempDir root_;
  test::TempDir files_;
};

// Nothing but the 9-byte signature line, so it is recognised as a PDF by its leading bytes but has
// no pages. Its size also serves as the expected `sizeBytes` in the unpack test.
const std::string kPdf = "%PDF-1.4\n";

TEST_F(InvoiceCli, Money) {
  // Amounts come back in minor units: 12.34 with two decimal places becomes 1234.
  EXPECT_EQ(result("money", {{"amount", "12.34"}, {"currency", "CNY"}}), (json{{"minor", 1234}, {"currency", "CNY"}}));
  // Exponents are accepted: 1.2e3 is 1200, which is 120000 in minor units.
  EXPECT_EQ(result("money", {{"amount", "1.2e3"}, {"currency", "CNY"}})["minor"], 120000);
  EXPECT_EQ(result("money", {{"amount", "12"}, {"currency", "usd"}})["currency"], "USD");
  // Digits beyond the currency's precision are refused, not rounded, so 12.345 USD fails where
  // 12.34 would pass.
  EXPECT_EQ(failure("money", {{"amount", "12.345"}, {"currency", "USD"}}),
            "USD allows 2 decimal places, the amount has 3");
  EXPECT_EQ(failure("money", {{"amount", "1"}, {"currency", "C1Y"}}), "invalid currency code `C1Y`");
  EXPECT_EQ(failure("money", {{"amount", ""}, {"currency", "CNY"}}), "Invalid decimal: empty.");
}

// 30-day windows newest first, the oldest ending at the start.
TEST_F(InvoiceCli, ShardRanges) {
  // One day in milliseconds: 24 * 60 * 60 * 1000.
  constexpr std::int64_t day = 86'400'000;
  const std::int64_t start = 1'700'000'000'000;
  struct Case {
    std::int64_t start, end;
    json windows;
  };
  // Windows are cut backwards from the end. For 61 days that gives days 31 to 61, then 1 to 31,
  // then a one-day remainder from 0 to 1; neighbours share their boundary value. An empty range
  // and a reversed one both give an empty list, not a failure.
  const Case cases[] = {
      {start, start + 30 * day, json::array({json::array({start, start + 30 * day})})},
      {start, start + 61 * day,
       json::array({json::array({start + 31 * day, start + 61 * day}), json::array({start + day, start + 31 * day}),
                    json::array({start, start + day})})},
      {start, start, json::array()},
      {start + 1, start, json::array()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result("shardRanges", {{"start", c.start}, {"end", c.end}}), (json{{"windows", c.windows}}))
        << c.start << " " << c.end;
  // A fractional number is refused, not truncated to a whole millisecond.
  EXPECT_EQ(failure("shardRanges", {{"start", 1.5}, {"end", 2}}), "start and end must be integer epoch milliseconds");
}

TEST_F(InvoiceCli, Format) {
  struct Case {
    std::string name;
    std::string bytes;
    // Held as json so that a case can expect null, the answer for content that is not recognised.
    json format;
    std::string mime;
  };
  // Near misses sit beside the accepted forms: a PDF needs the dash after `%PDF`, `OFD.xml` must
  // lie at the top of the archive, and of the two XML roots only `Data` counts. The doctype case
  // has that accepted root and is still turned down because of its declaration.
  const Case cases[] = {
      {"pdf", "%PDF-1", "pdf", "application/pdf"},
      {"pdf mark alone", "%PDF", nullptr, "application/octet-stream"},
      {"ofd", test::make_zip({{"OFD.xml", "<OFD/>"}}), "ofd", "application/ofd"},
      {"ofd.xml in a folder", test::make_zip({{"Doc/OFD.xml", "<OFD/>"}}), nullptr, "application/octet-stream"},
      {"response root", "<response><invoice/></response>", nullptr, "application/octet-stream"},
      {"Data root", "<Data><invoice/></Data>", "xml", "application/xml"},
      {"doctype", "<!DOCTYPE Data><Data><invoice/></Data>", nullptr, "application/octet-stream"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image", "image/jpeg"},
  };
  // The file is called `doc` in each case and has no extension, so the format can come only from
  // the bytes.
  for (const auto& c : cases)
    EXPECT_EQ(result("format", {{"path", file("doc", c.bytes)}}), (json{{"format", c.format}, {"mime", c.mime}}))
        << c.name;
  // An unreadable path is a failed operation, unlike unknown content, which is a successful answer
  // with a null format.
  EXPECT_EQ(failure("format", {{"path", (files_.path() / "missing").string()}}), "original unavailable");
}

TEST_F(InvoiceCli, Unpack) {
  struct Case {
    std::string name;
    std::vector<ZipMember> members;
    std::string error;
  };
  std::vector<ZipMember> many;
  // 100 directories and 29 PDFs make 129 entries. Most of them hold no data, so the case shows
  // that directory entries count towards the limit as well.
  for (int i = 0; i < 100; ++i) many.push_back({"d" + std::to_string(i) + "/", "", ZipMember::Kind::directory});
  for (int i = 0; i < 29; ++i) many.push_back({std::to_string(i) + ".pdf", kPdf});
  std::string big = kPdf;
  // Padding after the signature keeps the member recognisable as a PDF. Four such members come to
  // 68 MiB unpacked, so this case is about their sum.
  big.resize(17 * 1024 * 1024, ' ');
  // Apart from the text-only archive, the members are named and filled as PDFs, so the expected
  // error can come only from the one property each case names: the path, the kind, the count, the
  // total size or the encryption flag.
  const Case cases[] = {
      {"parent step", {{"../a.pdf", kPdf}}, "unsafe ZIP member"},
      {"backslash parent step", {{"..\\a.pdf", kPdf}}, "unsafe ZIP member"},
      {"symbolic link", {{"a.pdf", kPdf, ZipMember::Kind::symlink}}, "unsafe ZIP member"},
      {"too many entries", many, "ZIP contains too many entries"},
      {"four 17 MiB members", {{"1.pdf", big}, {"2.pdf", big}, {"3.pdf", big}, {"4.pdf", big}},
       "ZIP decompressed size exceeds limit"},
      {"only text", {{"a.txt", "x"}}, "ZIP contains no supported originals"},
      {"encrypted", {{"a.pdf", kPdf, ZipMember::Kind::file, true}}, "invalid ZIP entry"},
  };
  // One bad member fails the whole archive; no partial list of the others is returned.
  for (const auto& c : cases) EXPECT_EQ(failure("unpack", {{"path", file("a.zip", test::make_zip(c.members))}}), c.error) << c.name;
  // An OFD is itself a ZIP, so this puts an archive inside the archive. It must be listed as one
  // member and not be opened up into its own entries.
  const auto ofd = test::make_zip({{"OFD.xml", "<OFD/>"}});
  // Members are listed in archive order, with their folder kept in the name. `sizeBytes` is the
  // unpacked size, 9 for the PDF. The array comparison is sensitive to that order.
  EXPECT_EQ(result("unpack", {{"path", file("b.zip", test::make_zip({{"x/inv.pdf", kPdf}, {"inv.ofd", ofd}}))}}),
            (json{{"members", json::array({{{"name", "x/inv.pdf"}, {"format", "pdf"}, {"sizeBytes", kPdf.size()}},
                                           {{"name", "inv.ofd"}, {"format", "ofd"}, {"sizeBytes", ofd.size()}}})}}));
}

TEST_F(InvoiceCli, DecodeXml) {
  const std::string gbk = "<?xml version=\"1.0\" encoding=\"GBK\"?><a>\xB7\xA2\xC6\xB1</a>";
  // The content is converted to UTF-8, but the declaration is passed through as written, so the
  // returned text still says GBK.
  EXPECT_EQ(result("decodeXml", {{"path", file("gbk.xml", gbk)}})["text"],
            "<?xml version=\"1.0\" encoding=\"GBK\"?><a>发票</a>");
  // The same bytes under an encoding name that does not exist: decoding must fail and not fall
  // back to another encoding.
  const std::string unknown = "<?xml version=\"1.0\" encoding=\"x-made-up\"?><a>\xB7\xA2\xC6\xB1</a>";
  EXPECT_EQ(failure("decodeXml", {{"path", file("u.xml", unknown)}}), "invalid XML encoding or size");
}

TEST_F(InvoiceCli, Registry) {
  // JSON arrays compare in order, so adding, removing or moving an extractor means changing this
  // list too.
  EXPECT_EQ(result("registry", json::object())["extractors"],
            json::array({"vat_cn_xml", "vat_cn_ofd", "vat_cn_e", "stripe", "amazon", "apple", "didi", "meituan",
                         "ctrip", "profiled_receipt", "generic_pdf"}));
}

TEST_F(InvoiceCli, ExtractWithTheTextLayer) {
  // The name on disk differs from the `filename` in the request on purpose: the draft's source
  // below must be built from `r.pdf`, not from the path.
  const auto pdf = file(std::string(64, 'a'), test::make_pdf({{"Invoice No. INV-2024-0042", "Total US$1,234.50"}}));
  const json request = {{"path", pdf}, {"mime", "application/pdf"}, {"filename", "r.pdf"}, {"subject", "Your receipt"}};
  // Both commands run in one process, separated by `--`, because the registration does not outlive
  // it: the plain `extract` further down finds no text in the same PDF. Each command prints one
  // line.
  auto lines = test::run_cli_lines((root_.path() / "root").string(),
                                   {"register-text-layer", "--", "invoice", "extract", request.dump()});
  // Must be fatal, since `lines[1]` is read below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "true");
  auto answer = json::parse(lines[1])["result"];
  EXPECT_EQ(answer["outcome"], "extracted") << answer.dump();
  const auto& draft = answer["draft"];
  EXPECT_EQ(draft["providerKind"], "generic_pdf");
  // The thousands separator and the `US$` prefix are both understood: US$1,234.50 becomes 123450
  // minor units of USD.
  EXPECT_EQ(draft["amountTotal"], (json{{"minor", 123450}, {"currency", "USD"}}));
  EXPECT_EQ(draft["invoiceNumber"], "INV-2024-0042");
  EXPECT_EQ(draft["ocrEngine"], "apple_pdfkit_vision");
  EXPECT_EQ(draft["source"], "file://r.pdf");
  EXPECT_EQ(draft["isReversal"], false);
  // Without the text layer the PDF has no text: no extractor qualifies,
  // and the forced one fails.
  EXPECT_EQ(result("extract", request), (json{{"outcome", "no_match"}}));
  // Naming the provider skips the choice of extractor, so the outcome changes from `no_match` to
  // `failed`. The operation itself still succeeds in both cases, which is why `result` is used and
  // not `failure`.
  auto forced = request;
  forced["forcedProvider"] = "generic_pdf";
  EXPECT_EQ(result("extract", forced), (json{{"outcome", "failed"},
                                              {"error", "invalid input: generic_pdf needs body or readable PDF text"},
                                              {"extractor", "generic_pdf"}}));
  // Extraction also works from a body alone, without a file; text that no extractor recognises is
  // again `no_match`.
  EXPECT_EQ(result("extract", {{"mime", "text/plain"}, {"bodyText", "nothing to see here at all"}}),
            (json{{"outcome", "no_match"}}));
}

// Receipt bodies through the standard pipeline, each from a sender of its
// vendor: the extractor the probes choose, and the draft or the failure.
TEST_F(InvoiceCli, ReceiptBodiesThroughThePipeline) {
  struct Case {
    const char* name;
    json request;
    json expected;  // the fields of the answer (and of its draft) compared
  };
  const std::string order = "123456789012345678";
  // The two Amazon failures pin the order of the checks: with neither amount nor order number the
  // amount is reported, so it is looked for first. In the Apple case the body says $4.99 and the
  // refund turns it into -499. The profiled provider reports its own name, `github`, not that of
  // the extractor `profiled_receipt`.
  const Case cases[] = {
      {"didi",
       {{"mime", "text/plain"}, {"senderDomain", "didichuxing.com"}, {"subject", "滴滴出行行程单"},
        {"bodyText", "订单号 " + order + " 行程 12km 合计 ¥23.50"}},
       {{"outcome", "extracted"},
        {"draft",
         {{"providerKind", "didi"}, {"issuer", "滴滴出行"}, {"amountTotal", {{"minor", 2350}, {"currency", "CNY"}}},
          {"reference", {{"kind", "didi_order"}, {"orderNumber", order}}}, {"confidenceBp", 8000},
          {"source", "didi://order/" + order}, {"isReversal", false}}}}},
      {"amazon without an order number",
       {{"mime", "text/plain"}, {"senderDomain", "amazon.com"}, {"subject", "Your Amazon.com order"},
        {"bodyText", "Your order total: $12.00 at Amazon.com"}},
       {{"outcome", "failed"}, {"extractor", "amazon"}, {"error", "parse: amazon order id not found"}}},
      {"amazon without order number or amount",
       {{"mime", "text/plain"}, {"senderDomain", "amazon.com"}, {"subject", "Your Amazon.com order"},
        {"bodyText", "Thanks for shopping at Amazon.com"}},
       {{"outcome", "failed"}, {"extractor", "amazon"}, {"error", "parse: could not find amount"}}},
      {"apple refund",
       {{"mime", "text/plain"}, {"senderDomain", "apple.com"}, {"subject", "Your refund from Apple"},
        {"bodyText", "App Store Order ID: ML12345678 Document No. 0123456789ABCDEF Total $4.99"}},
       {{"outcome", "extracted"},
        {"draft",
         {{"providerKind", "apple"}, {"amountTotal", {{"minor", -499}, {"currency", "USD"}}}, {"isReversal", true}}}}},
      {"github, a profiled provider",
       {{"mime", "text/plain"}, {"senderDomain", "github.com"}, {"subject", "[GitHub] Payment receipt"},
        {"bodyText", "GitHub\nInvoice number: INV-20240001\nTotal $20.00"}},
       {{"outcome", "extracted"},
        {"draft",
         {{"providerKind", "github"}, {"invoiceNumber", "INV-20240001"},
          {"amountTotal", {{"minor", 2000}, {"currency", "USD"}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json got = result("extract", c.request);
    // Only the listed fields are compared, so a draft may carry others. A field that is absent
    // reads as null and shows up as a mismatch instead of throwing.
    for (const auto& [key, want] : c.expected.items()) {
      if (key != "draft") {
        EXPECT_EQ(got.value(key, json()), want) << got.dump();
        continue;
      }
      // Fatal because `got` is const, and indexing a const json object with an absent key is
      // undefined behaviour. It also ends the test, so later cases do not run.
      ASSERT_TRUE(got.contains("draft")) << got.dump();
      for (const auto& [field, value] : want.items()) EXPECT_EQ(got["draft"].value(field, json()), value) << field;
    }
  }
}

TEST_F(InvoiceCli, RulePatchAndMatch) {
  const json add = {{"addTags", {"a"}}};
  EXPECT_EQ(failure("rulePatch", {{"patch", {{"match", json::object()}, {"action", add}}}}),
            "match must declare at least one predicate");
  EXPECT_EQ(failure("rulePatch", {{"patch", {{"match", {{"issuerContains", "x"}}}, {"action", json::object()}}}}),
            "action must declare at least one operation");
  // 10001 is the first value above the accepted range.
  EXPECT_EQ(failure("rulePatch", {{"patch", {{"match", {{"issuerContains", "x"}}}, {"action", add}, {"priority", 10001}}}}),
            "priority must be an integer in [0, 10000]");
  // Only the start of the message is compared, up to where the field name begins.
  EXPECT_TRUE(failure("rulePatch", {{"patch", {{"match", {{"issuer", "x"}}}, {"action", add}}}})
                  .starts_with("patch.match: unknown field `"));
  EXPECT_EQ(failure("rulePatch",
                    {{"patch", {{"match", {{"minAmountMinor", 5}, {"maxAmountMinor", 4}}}, {"action", add}}}}),
            "minAmountMinor must be <= maxAmountMinor");
  // A null `setNotes` counts as an operation, so the action is not empty, and the null is kept in
  // the answer. Priority 100 and enabled true are the defaults filled in for fields the patch
  // leaves out.
  EXPECT_EQ(result("rulePatch", {{"patch", {{"match", {{"issuerContains", "x"}}}, {"action", {{"setNotes", nullptr}}}}}}),
            (json{{"match", {{"issuerContains", "x"}}}, {"action", {{"setNotes", nullptr}}}, {"priority", 100},
                  {"enabled", true}}));
  // A repeated key is refused, not taken last.
  auto lines = test::run_cli_lines(
      (root_.path() / "root").string(),
      {"invoice", "rulePatch",
       R"({"patch":{"match":{"issuerContains":"a","issuerContains":"b"},"action":{"addTags":["t"]}}})"});
  // The request above is raw text because a json object holds each key once and could not carry
  // the duplicate. The check is fatal since `back()` needs at least one line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(json::parse(lines.back())["error"]["message"], "patch.match: duplicate field `issuerContains`");

  // `tags` is a string holding a JSON array, the same form as the `tags` column filled in the
  // suggestion test, not an array itself.
  const json candidate = {{"providerKind", "DIDI"}, {"currency", "CNY"}, {"amountTotalMinor", 500},
                          {"issuer", "滴滴出行"}, {"tags", R"(["Travel"])"}};
  // Provider kinds and tags match without regard to case: `didi` against `DIDI`, `travel` against
  // `Travel`.
  EXPECT_EQ(result("ruleMatch", {{"match", {{"providerKind", {"didi"}}, {"hasTag", {"travel"}}}}, {"candidate", candidate}}),
            (json{{"matches", true}}));
  // The amount of 500 is one below the minimum. Not matching is a normal answer, while an empty
  // match, below, is refused as it is for a patch.
  EXPECT_EQ(result("ruleMatch", {{"match", {{"minAmountMinor", 501}}}, {"candidate", candidate}}),
            (json{{"matches", false}}));
  EXPECT_EQ(failure("ruleMatch", {{"match", json::object()}, {"candidate", candidate}}),
            "match must declare at least one predicate");
}

TEST_F(InvoiceCli, SuggestOverASeededLibrary) {
  // The core creates its database on the storage root; the test then writes
  // the library rows itself.
  ASSERT_EQ(result("suggest", {{"invoiceId", "none"}, {"limit", 5}}), (json{{"suggestions", json::array()}}));
  // The path is worked out from the same root that the program is given, so both sides use one
  // file. Opening it has to wait for the first operation, which creates the tables.
  auto db = test::open_file_db(storage_paths::paths_below(root_.path() / "root").mail_db_path);
  // `tags` goes into the statement as SQL, so callers pass either NULL or a literal with its own
  // quotes. The other text values are quoted here.
  auto insert = [&](const std::string& id, const std::string& kind, const std::string& issuer, const std::string& status,
                    std::int64_t amount, const std::string& tags) {
    const std::string sql =
        "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issuer, currency, amount_total_minor, "
        "status, tags, created_at_ms, updated_at_ms) VALUES ('" + id + "', 'personal', 'manual', '" + kind + "', '" +
        issuer + "', 'CNY', " + std::to_string(amount) + ", '" + status + "', " + tags + ", 1, 1)";
    // Inside a lambda a fatal failure leaves only the lambda; the test itself goes on.
    ASSERT_TRUE(test::exec_sql(db.get(), sql)) << sql;
  };
  insert("t", "didi", "Didi Chuxing", "inbox", 100, "NULL");
  // The peers share the target's provider but each has a different issuer, so only the provider
  // heuristic can apply. Two of the five carry the tag, which is enough for a suggestion.
  for (int i = 0; i < 5; ++i) insert("p" + std::to_string(i), "didi", "x" + std::to_string(i), "inbox", 100,
                                     i < 2 ? "'[\"travel\"]'" : "NULL");
  auto only_h1 = result("suggest", {{"invoiceId", "t"}, {"limit", 5}})["suggestions"];
  ASSERT_EQ(only_h1.size(), 1u) << only_h1.dump();
  EXPECT_EQ(only_h1[0]["heuristic"], "provider_tag");
  EXPECT_EQ(only_h1[0]["confidenceBp"], 7000);
  EXPECT_EQ(only_h1[0]["rulePatch"], (json{{"action", {{"addTags", {"travel"}}}},
                                           {"match", {{"providerKind", {"didi"}}}}}));
  // Three invoices of the issuer with the target's amount, all reviewed.
  for (int i = 0; i < 3; ++i) insert("d" + std::to_string(i), "meituan", "Didi Food", "reviewed", 100, "NULL");
  // The new rows have another provider, so the five provider peers and their suggestion stay as
  // they were. Their issuer `Didi Food` shares only its first word with the target's `Didi
  // Chuxing`, so issuers are not compared as whole strings.
  auto all = result("suggest", {{"invoiceId", "t"}, {"limit", 5}})["suggestions"];
  // Suggestions come highest confidence first: 7800, 7200, 7000.
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[0]["heuristic"], "issuer_status");  // 3 peers: 7800
  EXPECT_EQ(all[0]["confidenceBp"], 7800);
  EXPECT_EQ(all[1]["heuristic"], "issuer_amount_subscription");  // 7200
  EXPECT_EQ(all[2]["heuristic"], "provider_tag");  // 7000
  EXPECT_EQ(result("suggest", {{"invoiceId", "t"}, {"limit", 1}})["suggestions"].size(), 1u);
}

// The linked-file operations against the fake issuer platforms.
class InvoiceCliRemote : public InvoiceCli {
 protected:
  // The variables are set in the test process because the program, started later, inherits them.
  // They point it at the fake platform and let TLS accept that platform's certificate authority. A
  // fatal failure in here keeps the test body from running.
  void SetUp() override {
    auto started = test::Peers::start({.imap = false, .smtp = false, .keyring = false, .google = false, .issuer = true});
    ASSERT_TRUE(started) << started.error();
    peers_ = std::move(*started);
    ::setenv("SSL_CERT_FILE", peers_->ca_bundle().c_str(), 1);
    ::setenv("PIMO_TEST_INVOICE_PLATFORM_DOMAINS", peers_->issuer_domains().c_str(), 1);
    ::setenv("PIMO_TEST_INVOICE_PLATFORM_CONNECT_TO", peers_->issuer_connect_to().c_str(), 1);
  }
  // Held for the whole test, since the addresses and the certificate file placed in the
  // environment belong to these peers.
  std::unique_ptr<test::Peers> peers_;
};

TEST_F(InvoiceCliRemote, DetectLinksAndRemoteDownload) {
  const std::string html = R"(<a href="https://nuonuo.pimo.test/invoice/x.pdf">下载发票</a>)";
  // Only the https link becomes a candidate. The http one, on the same host and with a similar
  // path, is left out.
  EXPECT_EQ(result("detectLinks", {{"text", html + " http://nuonuo.pimo.test/invoice/y.pdf"}}),
            (json{{"candidates",
                   {{{"url", "https://nuonuo.pimo.test/invoice/x.pdf"}, {"host", "nuonuo.pimo.test"}, {"provider", "诺诺网"}}}}}));
  // The first core operation creates the database; the messages are then written directly.
  EXPECT_EQ(failure("remoteDownload", {{"accountId", "a1"}, {"messageId", "m1"}}), "no message m1");
  auto db = test::open_file_db(storage_paths::paths_below(root_.path() / "root").mail_db_path);
  // The second body is wrapped in `std::string` so that both pairs have one type, which the braced
  // list needs. Its link asks the fake platform for a 404.
  for (const auto& [id, body] : {std::pair{"m1", html}, std::pair{"m2", std::string("发票 https://nuonuo.pimo.test/status/404")}}) {
    // Each message needs a row in both tables, so one string carries two statements. The body is
    // placed between single quotes, which works because the HTML uses double quotes only.
    const std::string sql = "INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('a1', 'INBOX', 't" +
                            std::string(id) + "', '" + id + "'); INSERT INTO mail_messages (account_id, message_id, thread_id, "
                            "body_html) VALUES ('a1', '" + id + "', 't" + id + "', '" + body + "')";
    ASSERT_TRUE(test::exec_sql(db.get(), sql)) << sql;
  }
  EXPECT_EQ(result("remoteDownload", {{"accountId", "a1"}, {"messageId", "m1"}}), (json{{"storedCount", 1}}));
  // Called through `run` because the whole error object is compared, including `lastFailure`,
  // which `failure` would drop.
  auto expired = run("remoteDownload", {{"accountId", "a1"}, {"messageId", "m2"}});
  EXPECT_EQ(expired.value("ok", true), false);
  EXPECT_EQ(expired["error"], (json{{"message", "LINK_EXPIRED"}, {"lastFailure", "invoice provider returned HTTP 404"}}));
  // The failure is also stored: the task row for `m2` is left in the blocked state, read here
  // through the test's own connection.
  EXPECT_EQ(test::query_value(db.get(), "SELECT state FROM invoice_original_tasks WHERE message_id = 'm2'"), "blocked");
}

}  // namespace
}  // namespace pimo::invoice
