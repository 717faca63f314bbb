// The match part of an invoice rule: optional predicates on the provider
// kind, issuer, buyer, currency, amount range, tags and notes. Read from the
// already parsed parameters of the rule commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::invoice::rules {

// A strict record: an unnamed key fails. Absent or null gives no predicate.
struct RuleMatch {
  std::optional<std::vector<std::string>> provider_kind;
  std::optional<std::string> issuer_contains;
  std::optional<std::string> buyer_contains;
  std::optional<std::vector<std::string>> currency;
  std::optional<std::int64_t> min_amount_minor;
  std::optional<std::int64_t> max_amount_minor;
  std::optional<std::vector<std::string>> has_tag;
  std::optional<std::string> notes_contains;

  bool operator==(const RuleMatch&) const = default;

  // Reads a match from a JSON value (an object, or an array in field order).
  static record::Result<RuleMatch> deserialize(const nlohmann::json& value);
};
const record::Schema<RuleMatch>& record_schema(record::Tag<RuleMatch>);

}  // namespace pimo::invoice::rules
