// Invoice rules: when an invoice of a scope meets every condition of a
// rule's match, the rule's action (status, tags, notes) applies to it. The
// match and action records, the patch a rule is written in with its checks,
// the rule id, the stored row and its JSON form, and the test of a match
// against an invoice.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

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

  // "match must declare at least one predicate", "minAmountMinor must be
  // <= maxAmountMinor", "<key> must not be an empty array", "<key> contains
  // empty string" (providerKind, currency, hasTag in that order).
  std::expected<void, std::string> validate() const;
  // Compact JSON of the present keys, in ascending byte order.
  nlohmann::json to_json() const;
};
const record::Schema<RuleMatch>& record_schema(record::Tag<RuleMatch>);

// Three states of the notes: leave alone (absent), clear (null), set.
struct NotesChange {
  std::optional<std::string> text;  // none clears the notes
  bool operator==(const NotesChange&) const = default;
};

// A strict record like the match; null counts as absent except for
// "setNotes".
struct RuleAction {
  std::optional<std::string> set_status;
  std::optional<std::vector<std::string>> add_tags;
  std::optional<std::vector<std::string>> remove_tags;
  std::optional<NotesChange> set_notes;

  bool operator==(const RuleAction&) const = default;
  // The present keys ("setNotes" null written as null), byte order.
  nlohmann::json to_json() const;
};

struct RulePatch {
  RuleMatch match;
  RuleAction action;
  std::string match_json;
  std::string action_json;
  std::int64_t priority = 100;
  bool enabled = true;
  bool operator==(const RulePatch&) const = default;
};

// Reads a patch from its JSON text, keys checked strictly: a key given twice
// in the match or the action (or a patch key given twice) fails with
// "duplicate field `key`". Failures in order: "patch.match is required",
// "patch.action is required", "patch.match: " + the reader's message, the
// match's check, "patch.action: " + the reader's message, "action must
// declare at least one operation", "setStatus: '<v>' is not a valid
// status", the tag checks, "priority must be an integer in [0, 10000]",
// "enabled must be a boolean".
std::expected<RulePatch, std::string> parse_patch(std::string_view patch_text);
// The same for an already parsed object.
std::expected<RulePatch, std::string> parse_patch(const nlohmann::json& patch);

// "rl-", epoch milliseconds, "-", 8 lower-case hexadecimal digits.
std::string new_rule_id();

// One stored rule; columns in the order every rule query reads them:
// rule_id, scope_id, priority, match_json, action_json, enabled,
// created_at_ms, updated_at_ms.
struct RuleRow {
  std::string rule_id;
  std::string scope_id;
  std::string match_json;
  std::string action_json;
  std::int64_t priority = 100;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool enabled = true;
  bool operator==(const RuleRow&) const = default;

  // {"action","createdAtMs","enabled","match","priority","ruleId","scopeId",
  // "updatedAtMs"}; a stored text that cannot be read shows as null.
  nlohmann::json to_json() const;
};

inline constexpr std::string_view kRuleColumns =
    "rule_id, scope_id, priority, match_json, action_json, enabled, created_at_ms, updated_at_ms";

// A row standing on a statement of the columns above; a column of the
// wrong type fails with the database's text.
std::expected<RuleRow, std::string> map_rule_row(const db::Statement& row);
// The rule of that id, none when there is no such rule.
std::expected<std::optional<RuleRow>, std::string> fetch_one(db::Connection& conn, std::string_view rule_id);

// The facts of one invoice a match is tested against.
struct RuleCandidate {
  std::string provider_kind;
  std::string currency;
  std::int64_t amount_total_minor = 0;
  std::optional<std::string> issuer;
  std::optional<std::string> buyer;
  std::optional<std::string> notes;
  std::optional<std::string> tags;  // a JSON array of strings, as stored
};

bool matches_predicate(const RuleCandidate& candidate, const RuleMatch& match);

// What the rules of a scope make of one invoice.
struct RuleOutcome {
  std::string status;
  std::optional<std::string> tags;   // JSON array text, as stored
  std::optional<std::string> notes;
  bool changed = false;
  bool operator==(const RuleOutcome&) const = default;
};
// Applies `rules` (already in their order: priority, lowest value first,
// then age and id) to an invoice of `status`: each enabled rule whose match
// holds for the invoice as the rules before it left it adds and removes its
// tags; the status and the notes are set by the first matching rule that
// sets them, so a rule of higher priority is never overruled by a lower
// one. A void invoice keeps its status. A stored rule whose match or action
// does not read is passed over.
RuleOutcome apply_rules(const std::vector<RuleRow>& rules, RuleCandidate candidate, std::string status);

// The enabled rules of the invoice's scope applied to it in the caller's
// transaction, its columns written when they changed; an invoice a person
// has corrected is left alone. Answers whether anything changed.
std::expected<bool, std::string> apply_scope_rules(db::Connection& conn, std::string_view invoice_id,
                                                   std::int64_t now_ms);

}  // namespace pimo::invoice::rules
