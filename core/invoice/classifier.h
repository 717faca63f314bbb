// Classifier suggestions: invoice rules proposed for one invoice (the
// target) from the other invoices of its scope (the corpus) - tag invoices
// of one provider kind as most of them are tagged, give invoices of one
// issuer the status all of them have, and tag recurring amounts of one
// issuer as a subscription.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::classifier {

struct TargetRow {
  std::string invoice_id;
  std::string scope_id;
  std::string provider_kind;
  std::string currency;
  std::int64_t amount_total_minor = 0;
  std::optional<std::string> issuer;
};

struct CorpusRow {
  std::string provider_kind;
  std::string status;
  std::string currency;
  std::int64_t amount_total_minor = 0;
  std::optional<std::string> issuer;
  // The tags column read as a JSON array of strings; empty otherwise.
  std::vector<std::string> tags;
};

struct Suggestion {
  // Three (name, value) pairs for the reason text.
  std::vector<std::pair<std::string, nlohmann::json>> reason_vars;
  // {"match": ..., "action": ...} in the rule patch format.
  nlohmann::json rule_patch;
  std::string_view heuristic;
  std::string_view reason_key;
  std::int64_t supporting_invoice_count = 0;
  std::uint16_t confidence_bp = 0;

  // {"confidenceBp","heuristic","reasonI18nKey","reasonVars","rulePatch",
  // "supportingInvoiceCount"}, keys in ascending byte order.
  nlohmann::json to_json() const;
};

// The live invoice of that id; none when missing or deleted.
std::expected<std::optional<TargetRow>, std::string> load_target(db::Connection& conn, std::string_view invoice_id);
// The other live invoices of the scope, in the database's order.
std::expected<std::vector<CorpusRow>, std::string> load_corpus(db::Connection& conn, std::string_view scope_id,
                                                               std::string_view target_invoice_id);

// The issuer's key: its leading 2 to 4 CJK ideographs, else its first piece
// of 3 or more characters between white space, commas and full stops.
std::optional<std::string> issuer_key(std::string_view issuer);

std::optional<Suggestion> h1_provider_tag(const TargetRow& target, const std::vector<CorpusRow>& corpus);
std::optional<Suggestion> h2_issuer_status(const TargetRow& target, const std::vector<CorpusRow>& corpus);
std::optional<Suggestion> h3_issuer_amount(const TargetRow& target, const std::vector<CorpusRow>& corpus);

// The three heuristics in order, by confidence from high to low (ties keep
// the heuristic order), cut to `limit`.
std::vector<Suggestion> suggest(const TargetRow& target, const std::vector<CorpusRow>& corpus, std::size_t limit);

}  // namespace pimo::invoice::classifier
