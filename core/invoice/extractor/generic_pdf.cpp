#include "core/invoice/extractor/generic_pdf.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"

namespace pimo::invoice::extractor::generic_pdf {
namespace {

constexpr ProbeResult kGenericHint{"mime_or_filename_or_subject_generic_hint", 5000};

std::optional<std::string> labelled_number(std::string_view text) {
  static const regex_common::FixedPattern label(
      R"re((?i)\b(?:invoice|receipt|bill)(?:\s+(?:number|no\.?))?\s*[#:：]?\s*([A-Z0-9][A-Z0-9._/-]{2,63}))re",
      "invoice label regex");
  regex_common::Groups g;
  if (!regex_common::find(label.get(), text, 0, g)) return std::nullopt;
  auto v = *regex_common::group_text(g, 1);
  if (v.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool has_generic_invoice_word(std::string_view text) {
  return document_text::contains_any_folded(
      {"invoice", "receipt", "bill", "发票", "账单", "收据", "开票", "报销凭证", "电子凭证"}, text);
}

ProbeResult GenericPdfExtractor::probe_cheap(const ExtractInput& input) const {
  bool document = document_text::is_pdf_or_image(input);
  if (auto subject = document_text::mail_subject(input))
    return document || has_generic_invoice_word(*subject) ? kGenericHint : ProbeResult::no_match();
  return document ? kGenericHint : ProbeResult::no_match();
}

boost::asio::awaitable<ProbeResult> GenericPdfExtractor::probe_deep(const ExtractInput& input) const {
  auto doc = document_text::extract_document_text(input);
  if (!doc) co_return ProbeResult::no_match();
  auto subject = document_text::mail_subject(input);
  if (!has_generic_invoice_word(doc->text) && !(subject && has_generic_invoice_word(*subject)))
    co_return ProbeResult::no_match();
  if (regex_common::parse_amount(doc->text)) co_return ProbeResult{"body_shaped_with_amount", 6500};
  co_return ProbeResult{"body_weak_generic_signal", 5200};
}

boost::asio::awaitable<ExtractResult> GenericPdfExtractor::extract(const ExtractInput& input) const {
  auto doc = document_text::extract_document_text(input);
  if (!doc) co_return std::unexpected(ExtractError::invalid_input("generic_pdf needs body or readable PDF text"));
  auto amount = regex_common::parse_amount(doc->text);
  if (!amount) co_return std::unexpected(ExtractError::parse("no recognisable amount"));
  auto subject = document_text::mail_subject(input);
  ExtractionDraft d;
  d.invoice_number = labelled_number(doc->text);
  if (!d.invoice_number) d.invoice_number = regex_common::find_receipt_number(doc->text);
  if (!d.invoice_number && subject) d.invoice_number = regex_common::find_receipt_number(*subject);
  if (input.mail && input.mail->from) d.issuer = *input.mail->from;
  else if (input.sender_domain) d.issuer = std::string(*input.sender_domain);
  int confidence = d.invoice_number ? 6500 : 6000;
  if (!d.issuer) confidence -= 500;
  if (subject) confidence += 250;
  d.provider_kind = std::string(kId);
  d.amount_total = *amount;
  if (doc->engine) d.ocr_engine = std::string(*doc->engine);
  d.blob_sha256 = document_text::blob_sha256_from_path(input.blob_path);
  d.confidence_bp = static_cast<std::uint16_t>(confidence);
  d.source = DraftSource::file(input.filename, "generic://unknown");
  co_return d;
}

}  // namespace pimo::invoice::extractor::generic_pdf
