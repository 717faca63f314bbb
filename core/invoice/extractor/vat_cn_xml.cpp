#include "core/invoice/extractor/vat_cn_xml.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/invoice/documents.h"
#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::invoice::extractor::vat_cn_xml {
namespace {

constexpr std::string_view kInvoiceNumber[] = {"InvoiceNumber", "EIid", "InvoiceNo", "InvoiceNum"};
constexpr std::string_view kTotal[] = {"TotalTax-includedAmount", "TotalTaxIncludedAmount", "TotalAmountWithTax", "TotalAmount",
                             "AmountWithTax"};
constexpr std::string_view kSellerName[] = {"SellerName", "SalesName", "IssuerName"};
constexpr std::string_view kSellerTaxId[] = {"SellerIdNum", "SellerTaxId", "SalesTaxNo", "IssuerTaxId"};
constexpr std::string_view kBuyerName[] = {"BuyerName", "PurchaserName"};
constexpr std::string_view kBuyerTaxId[] = {"BuyerIdNum", "BuyerTaxId", "PurchaserTaxNo"};
constexpr std::string_view kIssueDate[] = {"IssueTime", "IssueDate", "InvoiceDate", "RequestTime"};
constexpr std::string_view kTaxAmount[] = {"TotalTaxAm", "TotalTaxAmount", "TaxAmount"};
constexpr std::string_view kAmountWithoutTax[] = {"TotalAmWithoutTax", "TotalAmountWithoutTax", "AmountWithoutTax"};
constexpr std::string_view kReversedNumber[] = {"OriginalInvoiceNumber", "OriginalInvoiceNum", "OriInvoiceNumber"};
constexpr std::string_view kInvoiceCode[] = {"InvoiceCode"};
constexpr std::string_view kCheckCode[] = {"CheckCode", "InvoiceCheckCode"};
constexpr std::string_view kTaxRate[] = {"TaxRate"};

void store(XmlFieldMap& map, const std::string& element, std::string_view value) {
  auto trimmed = text::trim_unicode(value);
  if (!trimmed.empty()) map[element].emplace_back(trimmed);
}

template <class Int>
std::optional<Int> read_int(std::string_view s, bool allow_minus) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  else if (!allow_minus && !s.empty() && s[0] == '-') return std::nullopt;
  if (s.empty() || s[0] == '+') return std::nullopt;
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool red_letter(const XmlFieldMap& map) {
  for (const auto& [name, texts] : map)
    for (const auto& t : texts) {
      std::string compact;
      for (std::size_t pos = 0; pos < t.size();) {
        if (auto n = text::unicode_white_space_length(t, pos)) pos += n;
        else compact += t[pos++];
      }
      if (compact == "红字" || compact.find("红字发票") != std::string::npos) return true;
    }
  return false;
}

ExtractResult mail_fallback(const ExtractInput& input, ExtractError remembered) {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) return std::unexpected(std::move(remembered));
  auto source = DraftSource::file(input.filename ? input.filename : input.blob_path, "");
  auto draft = vat_cn_electronic::parse_text_fields(*body, "vat_cn_email_fallback", std::move(source));
  if (!draft) return draft;
  draft->confidence_bp = static_cast<std::uint16_t>(std::min(9000, draft->confidence_bp + 1000));
  draft->ocr_engine = "email_body_fallback";
  draft->blob_sha256 = document_text::blob_sha256_from_path(input.blob_path);
  return draft;
}

ExtractResult extract_xml(const ExtractInput& input) {
  if (!input.blob_path) return std::unexpected(ExtractError::invalid_input("invoice XML needs blob_path"));
  auto map = parse_invoice_xml(std::string(*input.blob_path));
  if (!map) return mail_fallback(input, std::move(map.error()));
  auto total = first_amount(*map, kTotal);
  if (!total) return mail_fallback(input, ExtractError::parse("invoice XML has no tax-included total"));
  ExtractionDraft d;
  d.provider_kind = std::string(kId);
  d.locale = "zh-CN";
  d.ocr_engine = "structured_xml";
  d.invoice_number = first_text(*map, kInvoiceNumber);
  d.issuer = first_text(*map, kSellerName);
  d.issuer_tax_id = first_text(*map, kSellerTaxId);
  d.buyer = first_text(*map, kBuyerName);
  d.buyer_tax_id = first_text(*map, kBuyerTaxId);
  if (auto date = first_text(*map, kIssueDate)) d.issued_at_ms = parse_xml_issue_date(*date);
  d.amount_tax = first_amount(*map, kTaxAmount);
  d.amount_excl_tax = first_amount(*map, kAmountWithoutTax);
  d.amount_total = *total;
  bool red = red_letter(*map);
  if (red && d.amount_total.minor > 0) d.amount_total.minor = -d.amount_total.minor;
  if (red || d.amount_total.minor < 0) {
    d.is_reversal = true;
    if (auto reversed = first_text(*map, kReversedNumber)) d.reference = ReversalOf{d.issuer_tax_id, *reversed};
  }
  d.invoice_code = first_text(*map, kInvoiceCode);
  d.check_code = first_text(*map, kCheckCode);
  if (auto rate = first_text(*map, kTaxRate)) d.tax_rate_bp = parse_tax_rate_bp(*rate);
  int confidence = 8000;
  for (bool found : {d.invoice_number.has_value(), d.issued_at_ms.has_value(), d.issuer.has_value(),
                     d.issuer_tax_id.has_value(), d.buyer.has_value(), d.buyer_tax_id.has_value(),
                     d.amount_tax.has_value(), d.amount_excl_tax.has_value()})
    if (found) confidence += 250;
  d.confidence_bp = static_cast<std::uint16_t>(std::min(9900, confidence));
  d.source = DraftSource::file(input.filename ? input.filename : input.blob_path, "");
  d.blob_sha256 = document_text::blob_sha256_from_path(input.blob_path);
  return d;
}

}  // namespace

std::expected<XmlFieldMap, ExtractError> parse_invoice_xml(const std::filesystem::path& path) {
  auto bytes = documents::read_bounded(path, kMaxXmlBytes);
  if (!bytes) return std::unexpected(ExtractError::io(bytes.error()));
  return parse_invoice_xml_bytes(*bytes);
}

std::expected<XmlFieldMap, ExtractError> parse_invoice_xml_bytes(std::string_view bytes) {
  auto decoded = documents::decode_xml_text(bytes);
  if (!decoded) return std::unexpected(ExtractError::parse(decoded.error()));
  XmlFieldMap map;
  std::optional<std::string> current;
  std::optional<ExtractError> failure;
  auto visit = [&](const documents::XmlEvent& e) {
    using Kind = documents::XmlEvent::Kind;
    switch (e.kind) {
      case Kind::start: {
        auto local = documents::local_name(e.name);
        if (text::is_valid_utf8(local)) current = std::string(local);
        else current.reset();
        break;
      }
      case Kind::end: current.reset(); break;
      case Kind::empty: break;
      case Kind::text: {
        if (!current) break;
        if (e.cdata) {
          if (!text::is_valid_utf8(e.raw_text)) {
            failure = ExtractError::parse("XML CDATA: invalid utf-8");
            return false;
          }
          store(map, *current, e.raw_text);
          break;
        }
        auto value = documents::decode_xml_entities(e.raw_text);
        if (!value) {
          failure = ExtractError::xml_entity(value.error().message());
          return false;
        }
        store(map, *current, *value);
        break;
      }
    }
    return true;
  };
  auto walked = documents::walk_xml(*decoded, visit);
  if (failure) return std::unexpected(std::move(*failure));
  if (!walked) return std::unexpected(ExtractError::parse("electronic invoice XML parse failed: " + walked.error()));
  return map;
}

std::optional<std::string> first_text(const XmlFieldMap& map, NameList names) {
  for (auto name : names) {
    auto it = map.find(std::string(name));
    if (it != map.end() && !it->second.empty()) return it->second.front();
  }
  return std::nullopt;
}

std::optional<money::Money> first_amount(const XmlFieldMap& map, NameList names) {
  auto t = first_text(map, names);
  if (!t) return std::nullopt;
  std::string_view s = text::trim_unicode(*t);
  for (;;) {
    if (s.starts_with("¥")) s.remove_prefix(std::string_view("¥").size());
    else if (s.starts_with("￥")) s.remove_prefix(std::string_view("￥").size());
    else break;
  }
  std::string number;
  for (char c : s)
    if (c != ',') number += c;
  auto value = money::Money::from_decimal_str(number, money::Currency(money::CurrencyCode::CNY));
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::int64_t> parse_xml_issue_date(std::string_view raw) {
  std::string_view t = text::trim_unicode(raw);
  if (auto cut = t.find_first_of("T \t"); cut != std::string_view::npos) t = t.substr(0, cut);
  std::string s(t);
  replace_all(s, "年", "-");
  replace_all(s, "月", "-");
  replace_all(s, "日", "");
  std::vector<std::string_view> pieces;
  std::string_view rest = s;
  for (;;) {
    auto at = rest.find('-');
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  if (pieces.size() < 3) return std::nullopt;
  auto year = read_int<std::int32_t>(pieces[0], true);
  auto month = read_int<std::uint32_t>(pieces[1], false);
  auto day = read_int<std::uint32_t>(pieces[2], false);
  if (!year || !month || !day) return std::nullopt;
  return document_text::epoch_ms_at_utc8_midnight(*year, *month, *day);
}

std::optional<std::int32_t> parse_tax_rate_bp(std::string_view raw) {
  std::string_view t = text::trim_unicode(raw);
  std::string_view number = t;
  while (number.ends_with('%')) number.remove_suffix(1);
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  bool percent = t.find('%') != std::string_view::npos || value > 1;
  double bp = std::round(value * (percent ? 100.0 : 10000.0));
  if (bp > std::numeric_limits<std::int32_t>::max() || bp < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(bp);
}

ProbeResult VatCnXmlExtractor::probe_cheap(const ExtractInput& input) const {
  auto mime = text::ascii_lower(input.mime);
  if (mime == "text/xml" || mime == "application/xml") return {"structured_invoice_xml", 10000};
  if (input.filename && text::ascii_lower(*input.filename).ends_with(".xml")) return {"structured_invoice_xml", 10000};
  return ProbeResult::no_match();
}

boost::asio::awaitable<ProbeResult> VatCnXmlExtractor::probe_deep(const ExtractInput& input) const {
  if (!input.blob_path) co_return ProbeResult::no_match();
  auto map = parse_invoice_xml(std::string(*input.blob_path));
  if (!map) co_return ProbeResult::no_match();
  if (first_text(*map, kInvoiceNumber) && first_text(*map, kTotal))
    co_return ProbeResult{"xml_has_invoice_number_and_total", 10000};
  co_return ProbeResult::no_match();
}

boost::asio::awaitable<ExtractResult> VatCnXmlExtractor::extract(const ExtractInput& input) const {
  co_return extract_xml(input);
}

}  // namespace pimo::invoice::extractor::vat_cn_xml
