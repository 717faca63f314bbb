#include "core/invoice/extractor/profiled_receipt.h"

#include <cstdint>
#include <sstream>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/invoice/root_case.h"

namespace pimo::invoice::extractor::profiled_receipt {

const std::string_view kBuiltinProfilesToml = R"toml(# A profile applies only when the sender domain matches (exactly or as its root
# domain) and the subject carries one of its words. Providers with unique
# identifiers, refunds or line items keep dedicated extractors.

[[providers]]
id = "openai"
provider_kind = "openai"
issuer = "OpenAI"
domains = ["openai.com"]
subject_any = ["invoice", "receipt", "billing", "payment"]
body_any = ["openai"]
number_labels = ["invoice number", "receipt number", "invoice", "receipt"]
amount_labels = ["total", "amount paid", "amount"]
currency = "USD"

[[providers]]
id = "github"
provider_kind = "github"
issuer = "GitHub"
domains = ["github.com"]
subject_any = ["invoice", "receipt", "billing", "payment"]
body_any = ["github"]
number_labels = ["invoice number", "receipt number", "invoice", "receipt"]
amount_labels = ["total", "amount paid", "amount"]
currency = "USD"

[[providers]]
id = "aliyun"
provider_kind = "aliyun_invoice"
issuer = "阿里云"
domains = ["aliyun.com", "alibabacloud.com"]
subject_any = ["发票", "开票", "invoice", "receipt", "billing"]
body_any = ["阿里云", "aliyun", "alibaba cloud"]
number_labels = ["发票号码", "数电号码", "invoice number", "receipt number"]
amount_labels = ["价税合计", "发票金额", "开票金额", "合计金额", "total"]
currency = "CNY"
allow_missing_amount = true

[[providers]]
id = "jd"
provider_kind = "jd_invoice"
issuer = "京东"
domains = ["jd.com"]
subject_any = ["发票", "开票", "电子凭证", "invoice", "receipt"]
body_any = ["京东", "jd.com"]
number_labels = ["发票号码", "数电号码", "订单号", "invoice number"]
amount_labels = ["价税合计", "发票金额", "开票金额", "实付金额", "合计"]
currency = "CNY"
allow_missing_amount = true

[[providers]]
id = "railway_12306"
provider_kind = "railway_12306"
issuer = "铁路12306"
domains = ["12306.cn"]
subject_any = ["发票", "电子凭证", "报销凭证", "invoice", "receipt"]
body_any = ["12306", "中国铁路", "铁路"]
number_labels = ["发票号码", "数电号码", "电子客票号", "票号"]
amount_labels = ["价税合计", "票价", "金额", "合计"]
currency = "CNY"
allow_missing_amount = true

[[providers]]
id = "alipay"
provider_kind = "alipay_receipt"
issuer = "支付宝"
domains = ["alipay.com"]
subject_any = ["收据", "账单", "缴费", "回执", "receipt", "payment"]
body_any = ["支付宝", "alipay"]
number_labels = ["交易号", "订单号", "流水号", "receipt number"]
amount_labels = ["实付金额", "支付金额", "交易金额", "合计"]
currency = "CNY"

[[providers]]
id = "wechat_pay"
provider_kind = "wechat_pay_receipt"
issuer = "微信支付"
domains = ["tenpay.com", "weixin.qq.com", "wechat.com"]
subject_any = ["收据", "账单", "缴费", "回执", "receipt", "payment"]
body_any = ["微信支付", "财付通", "wechat pay"]
number_labels = ["交易单号", "商户单号", "订单号", "流水号"]
amount_labels = ["支付金额", "实付金额", "交易金额", "合计"]
currency = "CNY"

[[providers]]
id = "microsoft"
provider_kind = "microsoft"
issuer = "Microsoft"
domains = ["microsoft.com"]
subject_any = ["invoice", "receipt", "billing", "payment"]
body_any = ["microsoft"]
number_labels = ["invoice number", "order number", "receipt number"]
amount_labels = ["total", "amount paid", "amount"]
currency = "USD"
)toml";

using record::defaulted;
using record::required;

const record::Schema<ProviderProfile>& record_schema(record::Tag<ProviderProfile>) {
  using P = ProviderProfile;
  static const auto& schema = *new record::Schema<P>{"ProviderProfile",
                                        {required("id", &P::id),
                                         required("provider_kind", &P::provider_kind),
                                         required("issuer", &P::issuer),
                                         required("domains", &P::domains),
                                         required("subject_any", &P::subject_any),
                                         defaulted("body_any", &P::body_any),
                                         defaulted("number_labels", &P::number_labels),
                                         defaulted("amount_labels", &P::amount_labels),
                                         required("currency", &P::currency),
                                         defaulted("allow_missing_amount", &P::allow_missing_amount)}};
  return schema;
}

namespace {

// The document: only "providers" is read.
struct ProfileDocument {
  std::vector<ProviderProfile> providers;
};

const record::Schema<ProfileDocument>& record_schema(record::Tag<ProfileDocument>) {
  static const auto& schema = *new record::Schema<ProfileDocument>{"ProfileDocument",
                                                      {required("providers", &ProfileDocument::providers)}};
  return schema;
}

// TOML values as JSON values, so that the profiles go through the same record
// reader (and its texts) as every other record.
nlohmann::json to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = to_json(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : *array) out.push_back(to_json(value));
    return out;
  }
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* i = node.as_integer()) return i->get();
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* b = node.as_boolean()) return b->get();
  // Dates and times: their TOML text.
  std::ostringstream text;
  node.visit([&text](const auto& value) { text << value; });
  return text.str();
}

// Decodes the UTF-8 code point at `i` and advances past it; a malformed
// sequence counts as one byte that is no white space.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return extra == 0 ? lead : 0xFFFD;
  }
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// The Unicode White_Space set.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty after trimming white space.
bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!is_white_space(next_code_point(s, i))) return false;
  }
  return true;
}

bool contains_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (is_white_space(next_code_point(s, i))) return true;
  }
  return false;
}

// An ISO 4217 code as the money type accepts it: exactly three ASCII letters
// in any case.
bool is_iso4217(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool valid_domain(std::string_view domain) {
  return !domain.empty() && domain.find('@') == std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.' && !contains_white_space(domain);
}

}  // namespace

std::expected<void, std::string> check_profiles(const std::vector<ProviderProfile>& profiles) {
  std::unordered_set<std::string> seen;
  for (const auto& p : profiles) {
    if (blank(p.id) || blank(p.provider_kind) || blank(p.issuer) || p.domains.empty() || p.subject_any.empty() ||
        !seen.insert(p.id).second) {
      return std::unexpected("invalid or duplicate provider profile: " + p.id);
    }
    if (!is_iso4217(p.currency)) return std::unexpected("invalid currency for profile " + p.id);
    for (const auto& domain : p.domains) {
      if (!valid_domain(domain)) return std::unexpected("invalid domain for profile " + p.id);
    }
  }
  return {};
}

std::expected<std::vector<ProviderProfile>, std::string> read_profiles(std::string_view toml_text) {
  toml::table table;
  try {
    table = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    std::ostringstream text;
    text << e.description() << " at line " << e.source().begin.line << " column " << e.source().begin.column;
    return std::unexpected(text.str());
  }
  auto document = record::from_value<ProfileDocument>(to_json(table));
  if (!document) return std::unexpected(document.error().message());
  if (auto checked = check_profiles(document->providers); !checked) return std::unexpected(checked.error());
  return std::move(document->providers);
}

std::expected<std::vector<ProviderProfile>, std::string> load_profiles() { return read_profiles(kBuiltinProfilesToml); }

namespace {

bool folded_any(const std::vector<std::string>& words, std::string_view text) {
  if (words.empty()) return true;
  auto folded = root_case::root_lower(text);
  for (const auto& w : words)
    if (folded.find(root_case::root_lower(w)) != std::string::npos) return true;
  return false;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Skips white space and the given single characters (UTF-8 texts) at the front.
std::string_view skip_leading(std::string_view s, std::initializer_list<std::string_view> chars) {
  for (;;) {
    std::size_t i = 0;
    if (!s.empty() && is_white_space(next_code_point(s, i))) {
      s.remove_prefix(i);
      continue;
    }
    bool skipped = false;
    for (auto c : chars) {
      if (s.starts_with(c)) {
        s.remove_prefix(c.size());
        skipped = true;
        break;
      }
    }
    if (!skipped) return s;
  }
}

std::optional<std::string> labelled_number(const ProviderProfile& p, std::string_view text) {
  for (const auto& label : p.number_labels) {
    auto after = text_after_label(text, label);
    if (!after) continue;
    auto rest = skip_leading(*after, {":", "：", "#", "【", "["});
    std::string number;
    for (char c : rest) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                c == '_';
      if (!ok || number.size() == 64) break;
      number += c;
    }
    if (number.size() > 3) return number;
  }
  return regex_common::find_receipt_number(text);
}

std::optional<money::Money> labelled_amount(const ProviderProfile& p, std::string_view text,
                                            const money::Currency& currency) {
  static const regex_common::FixedPattern amount("(\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(\\d{1,4}))?", "valid regex");
  for (const auto& label : p.amount_labels) {
    auto after = text_after_label(text, label);
    if (!after) continue;
    auto rest = skip_leading(*after, {":", "：", "¥", "￥", "$"});
    regex_common::Groups g;
    if (!regex_common::find(amount.get(), rest, 0, g)) continue;
    std::string decimal;
    const std::string_view whole = *regex_common::group_text(g, 1);
    for (char c : whole)
      if (c != ',') decimal += c;
    if (auto frac = regex_common::group_text(g, 2)) decimal.append(".").append(*frac);
    if (auto m = money::Money::from_decimal_str(decimal, currency)) return *m;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> text_after_label(std::string_view text, std::string_view label) {
  if (auto at = text.find(label); at != std::string_view::npos) return text.substr(at + label.size());
  if (!is_ascii(label)) return std::nullopt;
  auto lower = text::ascii_lower(text);
  auto at = lower.find(text::ascii_lower(label));
  if (at == std::string::npos) return std::nullopt;
  // ASCII lower-casing keeps every byte in place.
  return text.substr(at + label.size());
}

const ProviderProfile* matching_profile(const ExtractInput& input) {
  auto subject = document_text::mail_subject(input);
  if (!input.sender_domain || !subject) return nullptr;
  const auto& profiles = invoice::provider_profiles();
  if (!profiles) {
    logging::logger("pimo::invoice").warn("provider profiles disabled error={}", profiles.error());
    return nullptr;
  }
  auto trimmed = text::trim_unicode(*input.sender_domain);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  auto domain = text::ascii_lower(trimmed);
  auto folded_subject = root_case::root_lower(*subject);
  for (const auto& p : *profiles) {
    for (const auto& raw : p.domains) {
      auto d = text::ascii_lower(raw);
      bool hit = domain == d || (domain.size() > d.size() && domain.ends_with(d) &&
                                 domain[domain.size() - d.size() - 1] == '.');
      if (!hit) continue;
      for (const auto& w : p.subject_any)
        if (folded_subject.find(root_case::root_lower(w)) != std::string::npos) return &p;
      break;  // only the first matching domain's subject test counts
    }
  }
  return nullptr;
}

ProbeResult ProfiledReceiptExtractor::probe_cheap(const ExtractInput& input) const {
  if (matching_profile(input)) return {"trusted_profile_domain_and_subject", 8200};
  return ProbeResult::no_match();
}

boost::asio::awaitable<ProbeResult> ProfiledReceiptExtractor::probe_deep(const ExtractInput& input) const {
  const auto* p = matching_profile(input);
  if (!p) co_return ProbeResult::no_match();
  auto doc = document_text::extract_document_text(input);
  if (!doc || !folded_any(p->body_any, doc->text)) co_return ProbeResult::no_match();
  co_return ProbeResult{"profile_body_anchor", 8600};
}

boost::asio::awaitable<ExtractResult> ProfiledReceiptExtractor::extract(const ExtractInput& input) const {
  const auto* p = matching_profile(input);
  if (!p) co_return std::unexpected(ExtractError::unsupported("no provider profile matched"));
  auto doc = document_text::extract_document_text(input);
  if (!doc) co_return std::unexpected(ExtractError::invalid_input("profiled receipt needs body or readable PDF text"));
  if (!folded_any(p->body_any, doc->text)) co_return std::unexpected(ExtractError::parse("provider body anchor missing"));
  auto source = DraftSource::file(input.filename, "provider-profile://" + p->id);
  auto engine = doc->engine ? std::optional<std::string>(std::string(*doc->engine)) : std::nullopt;
  auto blob = document_text::blob_sha256_from_path(input.blob_path);
  const std::string_view text = doc->text;
  if (p->currency == "CNY" && (text.find("发票号码") != std::string_view::npos ||
                               text.find("数电号码") != std::string_view::npos ||
                               text.find("价税合计") != std::string_view::npos)) {
    if (auto vat = vat_cn_electronic::parse_text_fields(text, p->provider_kind, source)) {
      if (!vat->issuer) vat->issuer = p->issuer;
      vat->ocr_engine = engine;
      vat->blob_sha256 = blob;
      co_return std::move(*vat);
    }
  }
  auto currency = money::Currency::from_iso4217(p->currency);
  auto number = labelled_number(*p, text);
  std::optional<money::Money> amount;
  if (currency) amount = labelled_amount(*p, text, *currency);
  if (!amount)
    amount = text::ascii_iequals(p->currency, "CNY") ? regex_common::parse_cny_amount(text)
                                                      : regex_common::parse_amount(text);
  if (!amount && !(p->allow_missing_amount && number))
    co_return std::unexpected(ExtractError::parse("profiled receipt amount missing"));
  if (!currency) co_return std::unexpected(ExtractError::parse("profile currency invalid"));
  ExtractionDraft d;
  d.provider_kind = p->provider_kind;
  d.issuer = p->issuer;
  d.locale = p->currency == "CNY" ? "zh-CN" : "en-US";
  d.invoice_number = number;
  d.amount_total = amount ? *amount : money::Money{0, *currency};
  d.amount_missing = !amount;
  d.confidence_bp = amount ? 7200 : 6200;
  d.ocr_engine = engine;
  d.blob_sha256 = blob;
  d.source = std::move(source);
  co_return d;
}

}  // namespace pimo::invoice::extractor::profiled_receipt

namespace pimo::invoice {

const std::expected<std::vector<extractor::profiled_receipt::ProviderProfile>, std::string>& provider_profiles() {
  static const auto profiles = extractor::profiled_receipt::load_profiles();
  return profiles;
}

}  // namespace pimo::invoice
