#include "core/invoice/rules.h"

namespace pimo::invoice::rules {

using record::defaulted;

// "defaulted" to no value: absent, null and a left-off trailing array value
// all give no predicate.
const record::Schema<RuleMatch>& record_schema(record::Tag<RuleMatch>) {
  static const auto& schema = *new record::Schema<RuleMatch>{"RuleMatch",
                                                {defaulted("providerKind", &RuleMatch::provider_kind),
                                                 defaulted("issuerContains", &RuleMatch::issuer_contains),
                                                 defaulted("buyerContains", &RuleMatch::buyer_contains),
                                                 defaulted("currency", &RuleMatch::currency),
                                                 defaulted("minAmountMinor", &RuleMatch::min_amount_minor),
                                                 defaulted("maxAmountMinor", &RuleMatch::max_amount_minor),
                                                 defaulted("hasTag", &RuleMatch::has_tag),
                                                 defaulted("notesContains", &RuleMatch::notes_contains)},
                                                record::strict};
  return schema;
}

record::Result<RuleMatch> RuleMatch::deserialize(const nlohmann::json& value) {
  return record::from_value<RuleMatch>(value);
}

}  // namespace pimo::invoice::rules
