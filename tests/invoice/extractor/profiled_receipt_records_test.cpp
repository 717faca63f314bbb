/*
 * Checks how provider profiles are read from TOML and validated before receipts are matched
 * against them. The built-in document is loaded through the process-wide accessor and compared
 * with a table of expected values. The other tests start from one minimal document: they edit its
 * text to provoke reading errors, or change the parsed profile and hand it straight to the
 * validation. The last test joins both steps and shows that reading a document also runs the
 * validation. Error texts are compared in full, except for TOML syntax errors, so a change of
 * wording breaks these tests.
 */
#include "core/invoice/extractor/profiled_receipt.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pimo::invoice::extractor::profiled_receipt {
namespace {

using Strings = std::vector<std::string>;

TEST(ProviderProfiles, BuiltInDocumentLoadsEightProfilesInOrder) {
  EXPECT_TRUE(kBuiltinProfilesToml.starts_with("# "));
  const auto& loaded = invoice::provider_profiles();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(&loaded, &invoice::provider_profiles());  // read once per process
  const auto& p = *loaded;
  // A fatal check, because the indexes below go up to 7.
  ASSERT_EQ(p.size(), 8u);

  struct Want {
    const char* id;
    const char* kind;
    const char* issuer;
    const char* currency;
    bool allow_missing_amount;
    // Just the number of domains is compared, not their text.
    std::size_t domains;
  };
  const Want want[] = {
      {"openai", "openai", "OpenAI", "USD", false, 1},
      {"github", "github", "GitHub", "USD", false, 1},
      {"aliyun", "aliyun_invoice", "阿里云", "CNY", true, 2},
      {"jd", "jd_invoice", "京东", "CNY", true, 1},
      {"railway_12306", "railway_12306", "铁路12306", "CNY", true, 1},
      {"alipay", "alipay_receipt", "支付宝", "CNY", false, 1},
      {"wechat_pay", "wechat_pay_receipt", "微信支付", "CNY", false, 3},
      {"microsoft", "microsoft", "Microsoft", "USD", false, 1},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(p[i].id, want[i].id);
    EXPECT_EQ(p[i].provider_kind, want[i].kind) << want[i].id;
    EXPECT_EQ(p[i].issuer, want[i].issuer) << want[i].id;
    EXPECT_EQ(p[i].currency, want[i].currency) << want[i].id;
    EXPECT_EQ(p[i].allow_missing_amount, want[i].allow_missing_amount) << want[i].id;
    EXPECT_EQ(p[i].domains.size(), want[i].domains) << want[i].id;
  }
  // Lists keep their document order.
  EXPECT_EQ(p[0].subject_any, (Strings{"invoice", "receipt", "billing", "payment"}));
  EXPECT_EQ(p[0].number_labels, (Strings{"invoice number", "receipt number", "invoice", "receipt"}));
  EXPECT_EQ(p[2].amount_labels, (Strings{"价税合计", "发票金额", "开票金额", "合计金额", "total"}));
  // The second body word equals the profile's first domain, so it is taken from there instead of
  // being spelled out.
  EXPECT_EQ(p[3].body_any, (Strings{"京东", p[3].domains[0]}));
  EXPECT_EQ(p[4].number_labels, (Strings{"发票号码", "数电号码", "电子客票号", "票号"}));
  EXPECT_EQ(p[6].body_any, (Strings{"微信支付", "财付通", "wechat pay"}));
  EXPECT_EQ(p[7].number_labels, (Strings{"invoice number", "order number", "receipt number"}));
  EXPECT_EQ(p[7].amount_labels, (Strings{"total", "amount paid", "amount"}));
}

// Holds the required fields and none of the optional ones. The raw string begins with a line break
// and ends with one, so copies or further lines can be appended and still be valid TOML.
constexpr std::string_view kMinimal = R"(
[[providers]]
id = "acme"
provider_kind = "acme"
issuer = "ACME"
domains = ["acme.example"]
subject_any = ["receipt"]
currency = "usd"
)";

TEST(ProviderProfiles, ReadingDefaultsAndTypeErrors) {
  auto minimal = read_profiles(kMinimal);
  ASSERT_TRUE(minimal) << minimal.error();
  ASSERT_EQ(minimal->size(), 1u);
  // Optional lists that are absent come out empty, and the flag for a missing amount is off.
  EXPECT_TRUE((*minimal)[0].body_any.empty());
  EXPECT_TRUE((*minimal)[0].number_labels.empty());
  EXPECT_TRUE((*minimal)[0].amount_labels.empty());
  EXPECT_FALSE((*minimal)[0].allow_missing_amount);

  // The text to replace must occur in the document; otherwise find gives npos and replace throws
  // std::out_of_range. Only the first occurrence changes.
  auto replace = [](std::string_view doc, std::string_view from, std::string_view to) {
    std::string s(doc);
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string doc;
    const char* error;
  };
  // A line appended to the minimal document belongs to its last providers table, so the string
  // boolean becomes a field of that profile. In the last case the first profile is valid, yet the
  // whole document is refused: there is no partial result.
  const Case cases[] = {
      {"no currency", replace(kMinimal, "currency = \"usd\"\n", ""), "missing field `currency`"},
      {"string boolean", std::string(kMinimal) + "allow_missing_amount = \"true\"\n",
       "invalid type: string \"true\", expected a boolean"},
      {"domains not a list", replace(kMinimal, R"(["acme.example"])", R"("acme.example")"),
       "invalid type: string \"acme.example\", expected a sequence"},
      {"no providers", "title = \"x\"\n", "missing field `providers`"},
      {"second profile fails the document",
       std::string(kMinimal) + replace(kMinimal, "issuer = \"ACME\"\n", "").replace(0, 0, "\n"),
       "missing field `issuer`"},
  };
  for (const auto& c : cases) {
    auto r = read_profiles(c.doc);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  auto broken = read_profiles("[[providers]\nid = 1");
  ASSERT_FALSE(broken);
  // Only the position is checked, as the rest of the message is the parser's own wording.
  EXPECT_NE(broken.error().find("at line 1"), std::string::npos) << broken.error();
}

TEST(ProviderProfiles, ChecksInDocumentOrder) {
  // Parses anew on each call, so a change made for one case cannot reach another.
  auto base = [] {
    auto p = read_profiles(kMinimal);
    return p->front();
  };
  // Takes a change as a function and returns the altered copy, which lets a case break one rule
  // while the others still hold.
  auto with = [&](auto change) {
    ProviderProfile p = base();
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<ProviderProfile> profiles;
    const char* error;  // nullptr: passes
  };
  // Blank means white space of Unicode too, such as U+3000, and the message repeats the id as
  // written, so it can end in spaces. Ids are compared untrimmed: "acme " beside "acme" passes,
  // while the same id with another issuer is a duplicate. The lower-case "usd" of the base profile
  // is a valid currency.
  const Case cases[] = {
      {"valid", {base()}, nullptr},
      {"blank id", {with([](auto& p) { p.id = " \t\u3000"; })}, "invalid or duplicate provider profile:  \t\u3000"},
      {"blank issuer", {with([](auto& p) { p.issuer = "  "; })}, "invalid or duplicate provider profile: acme"},
      {"blank kind", {with([](auto& p) { p.provider_kind = ""; })}, "invalid or duplicate provider profile: acme"},
      {"no domains", {with([](auto& p) { p.domains.clear(); })}, "invalid or duplicate provider profile: acme"},
      {"no subject words", {with([](auto& p) { p.subject_any.clear(); })},
       "invalid or duplicate provider profile: acme"},
      {"duplicate id", {base(), with([](auto& p) { p.issuer = "Other"; })},
       "invalid or duplicate provider profile: acme"},
      {"ids compared as written", {base(), with([](auto& p) { p.id = "acme "; })}, nullptr},
      {"currency of two letters", {with([](auto& p) { p.currency = "US"; })}, "invalid currency for profile acme"},
      {"currency with a digit", {with([](auto& p) { p.currency = "US1"; })}, "invalid currency for profile acme"},
      {"leading dot", {with([](auto& p) { p.domains = {".acme.example"}; })}, "invalid domain for profile acme"},
      {"trailing dot", {with([](auto& p) { p.domains = {"acme.example."}; })}, "invalid domain for profile acme"},
      {"at sign", {with([](auto& p) { p.domains = {"billing@acme.example"}; })}, "invalid domain for profile acme"},
      {"empty domain", {with([](auto& p) { p.domains = {"acme.example", ""}; })}, "invalid domain for profile acme"},
      {"no-break space", {with([](auto& p) { p.domains = {"acme\u00a0example"}; })},
       "invalid domain for profile acme"},
      {"blank id before a bad currency", {with([](auto& p) {
         // Both fields are wrong, and the message must be the one about the id, which fixes the
         // order of the checks within a profile.
         p.id = " ";
         p.currency = "?";
       })},
       "invalid or duplicate provider profile:  "},
  };
  for (const auto& c : cases) {
    auto r = check_profiles(c.profiles);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      // Ends the test when a bad profile passes, since there would be no error to compare.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(ProviderProfiles, DuplicateIdInADocument) {
  // The second copy opens a new providers table, so the text is valid TOML with two profiles of
  // the same id. The error comes from the validation, not from the parser.
  auto r = read_profiles(std::string(kMinimal) + std::string(kMinimal));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid or duplicate provider profile: acme");
}

}  // namespace
}  // namespace pimo::invoice::extractor::profiled_receipt
