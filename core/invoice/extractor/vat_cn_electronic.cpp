#include "core/invoice/extractor/vat_cn_electronic.h"

#include <array>
#include <charconv>

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::invoice::extractor::vat_cn_electronic {
namespace {

using regex_common::FixedPattern;
using regex_common::Groups;

// The total pattern in verbose form:
//   (?x) (?: 价\s*税\s*合\s*计 | 合\s*计\s*金\s*额 | 开\s*票\s*金\s*额 | 开\s*具\s*金\s*额 | 发\s*票\s*金\s*额 )
//   [\s\S]*?            # stuff between the label and amount
//   (?:小\s*写)?        # optional 小写 label
//   [\s\S]*?
//   (?P<sign>-|负)?     # optional negative marker
//   \s*[¥￥]?\s* (?P<whole>\d{1,3}(?:,\d{3})+|\d+) (?:\.(?P<frac>\d{1,2}))?
constexpr std::array<std::string_view, 12> kFixedTexts = {
    R"re((?:价\s*税\s*合\s*计|合\s*计\s*金\s*额|开\s*票\s*金\s*额|开\s*具\s*金\s*额|发\s*票\s*金\s*额)[\s\S]*?(?:小\s*写)?[\s\S]*?(?P<sign>-|负)?\s*[¥￥]?\s*(?P<whole>\d{1,3}(?:,\d{3})+|\d+)(?:\.(?P<frac>\d{1,2}))?)re",
    R"re(开\s*票\s*日\s*期[：:\s]*(\d{4})\s*(?:年|[-/.])\s*(\d{1,2})\s*(?:月|[-/.])\s*(\d{1,2})\s*日?)re",
    R"re(校\s*验\s*码[：:\s]*((?:\d[\s]*){15,24}))re",
    R"re((?:发\s*票\s*开\s*具\s*方|开\s*票\s*方)\s*[：:]\s*([^\n\r|]{1,80}?)(?:\s{2,}|[\n\r|]|$))re",
    R"re(发\s*票\s*代\s*码[：:\s]*(\d{10,12}))re",
    R"re(发\s*票\s*号\s*码[：:]\s*开\s*票\s*日\s*期[：:]\s*(?P<number>\d{8,20})\s+(?P<year>\d{4})\s*(?:年|[-/.])\s*(?P<month>\d{1,2})\s*(?:月|[-/.])\s*(?P<day>\d{1,2})\s*日?)re",
    R"re(发\s*票\s*抬\s*头\s*[：:]\s*([^\n\r]{1,80}?)(?:\s{2,}|[\n\r]|$))re",
    R"re((?:发\s*票\s*号\s*码|数\s*电\s*号\s*码)[：:\s]*(\d{8,20}))re",
    R"re((?:购\s*方\s*名\s*称|购买方名称)\s*[：:]\s*([^\n\r|]{1,80}?)(?:\s{2,}|[\n\r|]|$))re",
    R"re((?:销\s*方\s*名\s*称|销售方名称)\s*[：:]\s*([^\n\r|]{1,80}?)(?:\s{2,}|[\n\r|]|$))re",
    R"re(来自\s*[【\[]([^】\]\r\n]{2,80})[】\]]\s*开具的发票)re",
    R"re(原\s*发\s*票\s*号\s*码[：:\s]*(\d{8,20}))re",
};

// The party templates; "{}" stands for the party label.
constexpr std::string_view kVerticalTemplate =
    R"re(名\s*称[：:][ \t]*(?:\r?\n[ \t]*)?([^\n\r]{1,80}?)[ \t\r\n]+{}\s*信\s*息)re";
constexpr std::string_view kBlockTemplate = R"re({}[\s\S]{0,80}?名\s*称[：:\s]*([^\n\r]{1,80}?)(?:\s{2,}|纳\s*税|$))re";
constexpr std::string_view kTableTemplate =
    R"re((?m)(?:^|[\r\n|]|\s{2,}){}[ \t]+([^\n\r|：:]{1,80}?)(?:[ \t]{2,}|[\n\r|]|$))re";
constexpr std::string_view kTaxIdTemplate = R"re({}[\s\S]{0,80}?纳\s*税\s*人\s*识\s*别\s*号[：:\s]*([A-Z0-9]{15,20}))re";
constexpr std::string_view kBuyerLabel = R"re(购\s*买\s*方)re";
constexpr std::string_view kSellerLabel = R"re(销\s*售\s*方)re";
constexpr std::string_view kTableBuyerLabel = R"re((?:购\s*方\s*名\s*称|购买方名称))re";
constexpr std::string_view kTableSellerLabel = R"re((?:销\s*方\s*名\s*称|销售方名称))re";

std::string fill(std::string_view templ, std::string_view label) {
  std::string out(templ);
  auto at = out.find("{}");
  out.replace(at, 2, label);
  return out;
}

// Every pattern of the parser, each compiled once per process. The party
// patterns are filled from their templates once, not on each use.
struct Patterns {
  FixedPattern total{kFixedTexts[0], "re"};
  FixedPattern issue_date{kFixedTexts[1], "re"};
  FixedPattern check_code{kFixedTexts[2], "re"};
  FixedPattern issuer{kFixedTexts[3], "re"};
  FixedPattern invoice_code{kFixedTexts[4], "re"};
  FixedPattern paired_header{kFixedTexts[5], "paired invoice header regex"};
  FixedPattern invoice_title{kFixedTexts[6], "re"};
  FixedPattern invoice_number{kFixedTexts[7], "re"};
  FixedPattern buyer_name{kFixedTexts[8], "re"};
  FixedPattern seller_name{kFixedTexts[9], "re"};
  FixedPattern notification_seller{kFixedTexts[10], "re"};
  FixedPattern reversed_number{kFixedTexts[11], "re"};
  FixedPattern vertical_buyer{fill(kVerticalTemplate, kBuyerLabel), "name before vertical party regex"};
  FixedPattern vertical_seller{fill(kVerticalTemplate, kSellerLabel), "name before vertical party regex"};
  FixedPattern block_buyer{fill(kBlockTemplate, kBuyerLabel), "re"};
  FixedPattern block_seller{fill(kBlockTemplate, kSellerLabel), "re"};
  FixedPattern table_buyer{fill(kTableTemplate, kTableBuyerLabel), "party table regex"};
  FixedPattern table_seller{fill(kTableTemplate, kTableSellerLabel), "party table regex"};
  FixedPattern tax_id_buyer{fill(kTaxIdTemplate, kBuyerLabel), "re"};
  FixedPattern tax_id_seller{fill(kTaxIdTemplate, kSellerLabel), "re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::int64_t to_int(std::string_view digits) {
  std::int64_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

std::string without_white_space(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t pos = 0; pos < line.size();) {
    if (auto n = text::unicode_white_space_length(line, pos)) {
      pos += n;
      continue;
    }
    out += line[pos++];
  }
  return out;
}

// A line about red-letter invoices that is no explanatory sentence.
bool has_red_letter_line(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kExplanatory = {"如果", "若",     "开错",   "有误",
                                                                   "需开具", "如何", "什么是", "可以"};
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto compact = without_white_space(line);
    if (compact.find("红字") != std::string::npos || compact.find("红冲") != std::string::npos) {
      bool explanatory = false;
      for (auto w : kExplanatory)
        if (compact.find(w) != std::string::npos) explanatory = true;
      if (!explanatory) return true;
    }
    pos = end + 1;
  }
  return false;
}

std::optional<std::string> first_of(std::initializer_list<const FixedPattern*> list, std::string_view text) {
  for (const auto* p : list)
    if (auto v = non_empty(first_capture(p->get(), text))) return v;
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> fixed_pattern_texts() { return kFixedTexts; }

std::optional<std::string> first_capture(const re2::RE2& re, std::string_view text) {
  Groups g;
  if (!regex_common::find(re, text, 0, g)) return std::nullopt;
  auto v = regex_common::group_text(g, 1);
  if (!v) return std::nullopt;
  return std::string(text::trim_unicode(*v));
}

std::optional<std::string> parse_invoice_number(std::string_view text) {
  const auto& p = patterns();
  if (auto v = first_capture(p.invoice_number.get(), text)) return v;
  static const int number = p.paired_header.group("number");
  Groups g;
  if (regex_common::find(p.paired_header.get(), text, 0, g))
    if (auto v = regex_common::group_text(g, number)) return std::string(*v);
  return std::nullopt;
}

std::optional<std::int64_t> parse_issue_date(std::string_view text) {
  const auto& p = patterns();
  Groups g;
  if (regex_common::find(p.issue_date.get(), text, 0, g))
    return document_text::epoch_ms_at_utc8_midnight(to_int(*regex_common::group_text(g, 1)),
                                                    to_int(*regex_common::group_text(g, 2)),
                                                    to_int(*regex_common::group_text(g, 3)));
  static const int year = p.paired_header.group("year"), month = p.paired_header.group("month"),
                   day = p.paired_header.group("day");
  if (regex_common::find(p.paired_header.get(), text, 0, g))
    return document_text::epoch_ms_at_utc8_midnight(to_int(*regex_common::group_text(g, year)),
                                                    to_int(*regex_common::group_text(g, month)),
                                                    to_int(*regex_common::group_text(g, day)));
  return std::nullopt;
}

std::optional<std::string> parse_buyer(std::string_view text) {
  const auto& p = patterns();
  return first_of({&p.vertical_buyer, &p.block_buyer, &p.invoice_title, &p.buyer_name, &p.table_buyer}, text);
}

ExtractResult parse_text_fields(std::string_view text, std::string_view provider_kind, DraftSource source) {
  const auto& p = patterns();
  static const int sign = p.total.group("sign"), whole = p.total.group("whole"), frac = p.total.group("frac");
  Groups g;
  if (!regex_common::find(p.total.get(), text, 0, g))
    return std::unexpected(ExtractError::parse("could not find invoice total amount"));
  const std::string_view whole_text = *regex_common::group_text(g, whole);
  std::string number;
  for (char c : whole_text)
    if (c != ',') number += c;
  if (auto f = regex_common::group_text(g, frac)) number.append(".").append(*f);
  auto total = money::Money::from_decimal_str(number, money::Currency(money::CurrencyCode::CNY));
  if (!total) return std::unexpected(ExtractError::parse("could not find invoice total amount"));

  ExtractionDraft d;
  d.amount_total = *total;
  bool red_letter = regex_common::group_text(g, sign).has_value() || has_red_letter_line(text);
  if (red_letter) {
    if (d.amount_total.minor > 0) d.amount_total.minor = -d.amount_total.minor;
    d.is_reversal = true;
  }
  d.invoice_number = non_empty(parse_invoice_number(text));
  d.invoice_code = non_empty(first_capture(p.invoice_code.get(), text));
  d.issued_at_ms = parse_issue_date(text);
  d.buyer = parse_buyer(text);
  d.buyer_tax_id = non_empty(first_capture(p.tax_id_buyer.get(), text));
  d.issuer = first_of({&p.vertical_seller, &p.block_seller, &p.issuer, &p.seller_name, &p.table_seller}, text);
  d.issuer_tax_id = non_empty(first_capture(p.tax_id_seller.get(), text));
  if (auto code = first_capture(p.check_code.get(), text)) {
    std::string digits;
    for (char c : *code)
      if (c >= '0' && c <= '9') digits += c;
    d.check_code = non_empty(std::move(digits));
  }
  if (red_letter)
    if (auto reversed = non_empty(first_capture(p.reversed_number.get(), text)))
      d.reference = ReversalOf{d.issuer_tax_id, *reversed};
  int found = 0;
  for (bool f : {d.invoice_number.has_value(), d.invoice_code.has_value(), d.issued_at_ms.has_value(),
                 d.issuer.has_value(), d.issuer_tax_id.has_value(), d.buyer.has_value(), d.buyer_tax_id.has_value(),
                 d.check_code.has_value()})
    found += f ? 1 : 0;
  d.confidence_bp = static_cast<std::uint16_t>(std::min(9000, 5000 + 500 * found));
  d.provider_kind = std::string(provider_kind);
  d.locale = "zh-CN";
  d.source = std::move(source);
  return d;
}

ProbeResult VatCnElectronicExtractor::probe_cheap(const ExtractInput& input) const {
  if (input.filename) {
    auto lower = text::ascii_lower(*input.filename);
    if (input.filename->find("发票") != std::string_view::npos || lower.find("fapiao") != std::string::npos ||
        lower.find("vat") != std::string::npos)
      return {"filename_contains_fapiao", 9200};
  }
  if (auto subject = document_text::mail_subject(input)) {
    for (std::string_view w : {"发票", "开票通知", "电子发票"})
      if (subject->find(w) != std::string_view::npos) return {"subject_contains_fapiao", 8000};
  }
  if (document_text::is_pdf_or_image(input)) return {"document_requires_content_probe", 5000};
  return ProbeResult::no_match();
}

boost::asio::awaitable<ProbeResult> VatCnElectronicExtractor::probe_deep(const ExtractInput& input) const {
  auto doc = document_text::extract_document_text(input);
  if (!doc) co_return ProbeResult::no_match();
  bool anchor = regex_common::contains(patterns().invoice_code.get(), doc->text) ||
                parse_invoice_number(doc->text).has_value();
  bool total_label = false;
  for (std::string_view label :
       {"价税合计", "价 税 合 计", "合计金额", "合 计 金 额", "开票金额", "开 票 金 额", "发票金额", "发 票 金 额"})
    if (doc->text.find(label) != std::string::npos) total_label = true;
  if (anchor && total_label) co_return ProbeResult{"body_has_invoice_code_and_total", 9800};
  if (anchor || total_label) co_return ProbeResult{"body_has_one_cn_anchor", 8500};
  co_return ProbeResult::no_match();
}

boost::asio::awaitable<ExtractResult> VatCnElectronicExtractor::extract(const ExtractInput& input) const {
  co_return extract_now(input);
}

ExtractResult VatCnElectronicExtractor::extract_now(const ExtractInput& input) const {
  auto doc = document_text::extract_document_text(input);
  if (!doc) return std::unexpected(ExtractError::invalid_input("vat_cn_e needs email body or readable PDF text"));
  auto source = DraftSource::file(input.filename, "vat-cn-e://unknown");
  std::string parsed = doc->text;
  auto subject = document_text::mail_subject(input);
  if (subject && !subject->empty()) parsed.append("\n").append(*subject);
  auto draft = parse_text_fields(parsed, kId, source);
  const auto& p = patterns();
  if (draft) {
    if (doc->engine) draft->ocr_engine = std::string(*doc->engine);
    if (!draft->issuer && subject) draft->issuer = non_empty(first_capture(p.notification_seller.get(), *subject));
    return draft;
  }
  if (!vendor_domains::sender_is(input.sender_domain, vendor_domains::Platform::baiwang)) return draft;
  auto number = non_empty(parse_invoice_number(parsed));
  std::optional<std::string> seller;
  if (subject) seller = non_empty(first_capture(p.notification_seller.get(), *subject));
  if (!number || !seller) return draft;
  ExtractionDraft d;
  d.provider_kind = "baiwang_notification";
  d.locale = "zh-CN";
  d.invoice_number = std::move(number);
  d.issuer = std::move(seller);
  d.buyer = parse_buyer(parsed);
  d.issued_at_ms = parse_issue_date(parsed);
  d.invoice_code = non_empty(first_capture(p.invoice_code.get(), parsed));
  d.amount_total = money::Money{0, money::Currency(money::CurrencyCode::CNY)};
  d.amount_missing = true;
  d.confidence_bp = 6500;
  d.source = std::move(source);
  return d;
}

}  // namespace pimo::invoice::extractor::vat_cn_electronic
