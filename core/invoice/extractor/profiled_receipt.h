// Profiles of simple receipt providers: which sender domains and subject
// words identify a provider's mail, which words anchor the body, and which
// labels stand in front of the receipt number and the amount. The built-in
// profiles ship as one TOML document inside the core.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace pimo::invoice::extractor::profiled_receipt

namespace pimo::invoice {

// The built-in profiles, read and checked once per process on first use; the
// result (list or failure text) stays for the life of the process.
const std::expected<std::vector<extractor::profiled_receipt::ProviderProfile>, std::string>& provider_profiles();

}  // namespace pimo::invoice
