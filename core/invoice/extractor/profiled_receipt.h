// Profiles of simple receipt providers: which sender domains and subject
// words identify a provider's mail, which words anchor the body, and which
// labels stand in front of the receipt number and the amount. The built-in
// profiles ship as one TOML document inside the core.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/invoice/extractor/interface.h"
#include "core/record.h"

namespace pimo::invoice::extractor::profiled_receipt {

struct ProviderProfile {
  std::string id;
  std::string provider_kind;
  std::string issuer;
  // Sender domains: a sender matches on the exact domain or below it.
  std::vector<std::string> domains;
  // At least one must occur in the subject.
  std::vector<std::string> subject_any;
  std::vector<std::string> body_any;
  std::vector<std::string> number_labels;
  std::vector<std::string> amount_labels;
  // ISO 4217 code of the amounts.
  std::string currency;
  bool allow_missing_amount = false;
  bool operator==(const ProviderProfile&) const = default;
};
const record::Schema<ProviderProfile>& record_schema(record::Tag<ProviderProfile>);

// The built-in profile document.
extern const std::string_view kBuiltinProfilesToml;

// Parses a profile document, reads its "providers" tables and checks them in
// document order. The failure is the first TOML, reading or check failure.
std::expected<std::vector<ProviderProfile>, std::string> read_profiles(std::string_view toml_text);

// Checks read profiles in order; the first failure ends the check:
// "invalid or duplicate provider profile: <id>", "invalid currency for
// profile <id>" or "invalid domain for profile <id>".
std::expected<void, std::string> check_profiles(const std::vector<ProviderProfile>& profiles);

// Reads the built-in document.
std::expected<std::vector<ProviderProfile>, std::string> load_profiles();

inline constexpr std::string_view kId = "profiled_receipt";

// The first built-in profile whose domain matches the sender domain
// (trimmed, trailing dots dropped, lower-cased; exactly or as a subdomain)
// and whose subject words hold for the subject (Unicode lower-cased); none
// without a sender domain or subject, or when the profiles did not load.
const ProviderProfile* matching_profile(const ExtractInput& input);
// The text after the first occurrence of the label as written, else (for a
// pure ASCII label) after its first ASCII-case-insensitive occurrence.
std::optional<std::string_view> text_after_label(std::string_view text, std::string_view label);

// Receipts of the profiled providers: the mail body or the document text
// read by the profile's labels.
class ProfiledReceiptExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::profiled_receipt

namespace pimo::invoice {

// The built-in profiles, read and checked once per process on first use; the
// result (list or failure text) stays for the life of the process.
const std::expected<std::vector<extractor::profiled_receipt::ProviderProfile>, std::string>& provider_profiles();

}  // namespace pimo::invoice
