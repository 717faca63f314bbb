/*
 * Reads, checks and evaluates invoice rules, where a match of predicates guards an action on
 * status, tags and notes. A patch is split into raw texts, its parts are read and validated, and
 * match and action are written out again as the JSON to be stored. Applying rules parses that JSON
 * again and runs it over a working copy of the invoice, so later rules see what earlier ones
 * changed. Simulation uses the same matches_predicate and so agrees on what a single rule matches.
 */
#include "core/invoice/rules.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/invoice/records.h"
#include "core/text.h"
#include "core/invoice/root_case.h"

namespace pimo::invoice::rules {

using record::defaulted;

// "defaulted" to no value: absent, null and a left-off trailing array value
// all give no predicate.
const record::Schema<RuleMatch>& record_schema(record::Tag<RuleMatch>) {
  // Allocated once and never freed, so no destructor runs at exit.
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

namespace pimo::record {

// The action's own reader: "setNotes" keeps null apart from absent, which
// the field list cannot say.
template <>
struct Codec<invoice::rules::RuleAction> {
  // The order matters, because read tells the keys apart by index: 0, 1 and 3 have their own
  // branches and what remains is read as removeTags. A new key needs its own branch.
  static constexpr std::array<std::string_view, 4> kKeys = {"setStatus", "addTags", "removeTags", "setNotes"};

  // Fills out key by key, so after a failure it may hold part of the action. Absent keys leave
  // their fields untouched; unknown and repeated keys fail.
  static bool read(Reader& r, invoice::rules::RuleAction& out) {
    if (r.peek() != Kind::object) return r.fail_invalid_type("struct RuleAction");
    if (!r.begin_object()) return false;
    std::bitset<kKeys.size()> seen;
    while (true) {
      std::string_view key_view;
      bool more = false;
      if (!r.next_key(key_view, more)) return false;
      if (!more) return true;
      const std::string key(key_view);
      std::size_t index = kKeys.size();
      for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i] == key) index = i;
      if (index == kKeys.size()) return r.fail(unknown_field(key, kKeys));
      if (seen[index]) return r.fail(duplicate_field(key));
      // Marked before the value is read, so a null counts too: {"setStatus":null,"setStatus":"x"}
      // fails as a duplicate.
      seen[index] = true;
      const bool null = r.peek() == Kind::null;
      // A null sets set_notes without a text, which clears the notes when the rule is applied. An
      // absent key leaves set_notes unset and the notes alone.
      if (index == 3) {
        invoice::rules::NotesChange change;
        if (null ? !r.read_null() : !Codec<std::optional<std::string>>::read(r, change.text)) return false;
        out.set_notes = std::move(change);
        continue;
      }
      // For the other keys null means the same as absent, but it must still be consumed before the
      // next key can be read.
      if (null) {
        if (!r.read_null()) return false;
        continue;
      }
      bool ok = false;
      if (index == 0) ok = Codec<std::optional<std::string>>::read(r, out.set_status);
      else if (index == 1) ok = Codec<std::optional<std::vector<std::string>>>::read(r, out.add_tags);
      else ok = Codec<std::optional<std::vector<std::string>>>::read(r, out.remove_tags);
      if (!ok) return false;
    }
  }
};

}  // namespace pimo::record

namespace pimo::invoice::rules {
namespace {

// Trimming serves the test only: " EUR " passes and keeps its spaces, while a blank string is
// refused.
std::expected<void, std::string> check_strings(std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return std::unexpected(std::string(key) + " must not be an empty array");
  for (const auto& v : values)
    if (text::trim_unicode(v).empty()) return std::unexpected(std::string(key) + " contains empty string");
  return {};
}

bool ascii_equal_any(std::string_view value, const std::vector<std::string>& options) {
  for (const auto& o : options)
    if (text::ascii_iequals(value, o)) return true;
  return false;
}

// An absent text never matches, not even an empty needle. Both sides are lower-cased alike, so
// "TRAVEL" is found in "City Travel", but "STRASSE" is not found in "Straße", because lower-casing
// keeps the "ß".
bool contains_folded(const std::optional<std::string>& haystack, const std::string& needle) {
  if (!haystack) return false;
  return root_case::root_lower(*haystack).find(root_case::root_lower(needle)) != std::string::npos;
}

// Broken JSON does not throw: it parses to a discarded value, which is not an array. One element
// of another type spoils the whole list, so ["a",1] gives none, while [] gives an empty list.
std::optional<std::vector<std::string>> tag_list(const std::optional<std::string>& tags) {
  if (!tags) return std::nullopt;
  auto value = nlohmann::json::parse(*tags, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : value) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A patch's own keys: their raw value texts.
struct PatchParts {
  std::optional<std::string> match;
  std::optional<std::string> action;
  std::optional<std::string> priority;
  std::optional<std::string> enabled;
};

// Keeps raw texts so that the readers of match and action see the JSON as given, repeated keys
// included; a parsed nlohmann object would have dropped the repeats.
std::expected<PatchParts, std::string> split_patch(std::string_view text) {
  record::Reader r(text);
  if (r.peek() != record::Kind::object) return std::unexpected(std::string("patch must be an object"));
  PatchParts parts;
  auto fail = [&]() { return std::unexpected("patch: " + r.error().text()); };
  if (!r.begin_object()) return fail();
  while (true) {
    std::string_view key_view;
    bool more = false;
    if (!r.next_key(key_view, more)) return fail();
    if (!more) break;
    const std::string key(key_view);
    // Other keys get no slot: their values are skipped without an error, even when the key
    // repeats.
    std::optional<std::string>* slot = key == "match"      ? &parts.match
                                       : key == "action"   ? &parts.action
                                       : key == "priority" ? &parts.priority
                                       : key == "enabled"  ? &parts.enabled
                                                           : nullptr;
    if (slot != nullptr && slot->has_value()) return std::unexpected(record::duplicate_field(key));
    std::string_view raw;
    if (!r.skip_value(&raw)) return fail();
    if (slot != nullptr) *slot = std::string(raw);
  }
  if (!r.finish()) return fail();
  return parts;
}

}  // namespace

// A match without predicates would accept any candidate, hence the first test. Equal bounds are
// allowed: 500 and 500 match exactly 500. An empty list is refused because no candidate could
// satisfy it for providerKind or currency, while for hasTag any readable tag list would.
std::expected<void, std::string> RuleMatch::validate() const {
  if (!provider_kind && !issuer_contains && !buyer_contains && !currency && !min_amount_minor &&
      !max_amount_minor && !has_tag && !notes_contains)
    return std::unexpected(std::string("match must declare at least one predicate"));
  if (min_amount_minor && max_amount_minor && *min_amount_minor > *max_amount_minor)
    return std::unexpected(std::string("minAmountMinor must be <= maxAmountMinor"));
  if (provider_kind)
    if (auto ok = check_strings("providerKind", *provider_kind); !ok) return ok;
  if (currency)
    if (auto ok = check_strings("currency", *currency); !ok) return ok;
  if (has_tag)
    if (auto ok = check_strings("hasTag", *has_tag); !ok) return ok;
  return {};
}

// Unset predicates are left out rather than written as null. nlohmann's default object sorts its
// keys, so the text does not depend on the order in which the caller gave them.
nlohmann::json RuleMatch::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  if (provider_kind) out["providerKind"] = *provider_kind;
  if (issuer_contains) out["issuerContains"] = *issuer_contains;
  if (buyer_contains) out["buyerContains"] = *buyer_contains;
  if (currency) out["currency"] = *currency;
  if (min_amount_minor) out["minAmountMinor"] = *min_amount_minor;
  if (max_amount_minor) out["maxAmountMinor"] = *max_amount_minor;
  if (has_tag) out["hasTag"] = *has_tag;
  if (notes_contains) out["notesContains"] = *notes_contains;
  return out;
}

nlohmann::json RuleAction::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  if (set_status) out["setStatus"] = *set_status;
  if (add_tags) out["addTags"] = *add_tags;
  if (remove_tags) out["removeTags"] = *remove_tags;
  // Mirrors the reader: null stands for notes to clear, a missing key for notes to leave alone.
  if (set_notes) out["setNotes"] = set_notes->text ? nlohmann::json(*set_notes->text) : nlohmann::json(nullptr);
  return out;
}

std::expected<RulePatch, std::string> parse_patch(std::string_view patch_text) {
  using Fail = std::unexpected<std::string>;
  auto parts = split_patch(patch_text);
  if (!parts) return Fail(parts.error());
  if (!parts->match) return Fail("patch.match is required");
  if (!parts->action) return Fail("patch.action is required");
  RulePatch patch;
  auto match = record::read<RuleMatch>(*parts->match);
  if (!match) return Fail("patch.match: " + match.error().text());
  patch.match = std::move(*match);
  if (auto valid = patch.match.validate(); !valid) return Fail(valid.error());
  auto action = record::read<RuleAction>(*parts->action);
  if (!action) return Fail("patch.action: " + action.error().text());
  patch.action = std::move(*action);
  const auto& a = patch.action;
  // {"setNotes":null} counts as an operation here, while {"setStatus":null} was read as absent and
  // leaves nothing to do.
  if (!a.set_status && !a.add_tags && !a.remove_tags && !a.set_notes)
    return Fail("action must declare at least one operation");
  if (a.set_status && !parse_status(*a.set_status)) return Fail("setStatus: '" + *a.set_status + "' is not a valid status");
  if (a.add_tags)
    if (auto ok = check_strings("addTags", *a.add_tags); !ok) return Fail(ok.error());
  if (a.remove_tags)
    if (auto ok = check_strings("removeTags", *a.remove_tags); !ok) return Fail(ok.error());
  if (parts->priority) {
    // Never throws: a number past the double range reads as discarded.
    auto value = nlohmann::json::parse(*parts->priority, nullptr, false);
    if (!value.is_null()) {
      if (!value.is_number_integer()) return Fail("priority must be an integer in [0, 10000]");
      // 0 and 10000 pass, 10001 and -1 fail, and 5.0 has already failed as a floating value. The
      // unsigned read keeps 18446744073709551615 large, where a signed one would give -1.
      const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
      if (negative || value.get<std::uint64_t>() > 10'000) return Fail("priority must be an integer in [0, 10000]");
      patch.priority = value.get<std::int64_t>();
    }
  }
  if (parts->enabled) {
    auto value = nlohmann::json::parse(*parts->enabled, nullptr, false);
    if (!value.is_null()) {
      if (!value.is_boolean()) return Fail("enabled must be a boolean");
      patch.enabled = value.get<bool>();
    }
  }
  // Made from the parsed values, not the caller's text, so null predicates and odd spacing are not
  // stored.
  patch.match_json = patch.match.to_json().dump();
  patch.action_json = a.to_json().dump();
  return patch;
}

std::expected<RulePatch, std::string> parse_patch(const nlohmann::json& patch) {
  // A parsed object holds each key once: the text path sees no repeats.
  if (!patch.is_object()) return std::unexpected(std::string("patch must be an object"));
  // Going back through text gives both entry points the same checks.
  return parse_patch(std::string_view(patch.dump()));
}

std::string new_rule_id() { return new_prefixed_id("rl"); }

nlohmann::json RuleRow::to_json() const {
  // Stored text that does not parse is shown as null, so one damaged rule does not fail a whole
  // listing.
  auto stored = [](const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
  };
  return {{"ruleId", rule_id},           {"scopeId", scope_id},        {"priority", priority},
          {"enabled", enabled},          {"match", stored(match_json)}, {"action", stored(action_json)},
          {"createdAtMs", created_at_ms}, {"updatedAtMs", updated_at_ms}};
}

// The reads must keep the column order of kRuleColumns, which the rule queries select. enabled is
// stored as a number, and anything but 0 means on.
std::expected<RuleRow, std::string> map_rule_row(const db::Statement& row) {
  db::ColumnReader read(row);
  RuleRow out;
  std::int64_t enabled = 1;
  read(out.rule_id);
  read(out.scope_id);
  read(out.priority);
  read(out.match_json);
  read(out.action_json);
  read(enabled);
  read(out.created_at_ms);
  read(out.updated_at_ms);
  if (read.failure()) return std::unexpected(*read.failure());
  out.enabled = enabled != 0;
  return out;
}

std::expected<std::optional<RuleRow>, std::string> fetch_one(db::Connection& conn, std::string_view rule_id) {
  static const std::string sql = "SELECT " + std::string(kRuleColumns) + " FROM invoice_rules WHERE rule_id = ?1";
  auto row = db::first_row(conn, sql, rule_id, "");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<RuleRow>{};
  auto mapped = map_rule_row(**row);
  if (!mapped) return std::unexpected(mapped.error());
  return std::optional<RuleRow>(std::move(*mapped));
}

// Predicates that are set must all hold; unset ones are passed over. One hit is enough for
// providerKind and currency, but hasTag needs all its tags: ["eu","travel"] against ["Travel"]
// fails on "eu". Both bounds are inclusive. Case folding and JSON parsing come after the cheaper
// comparisons.
bool matches_predicate(const RuleCandidate& candidate, const RuleMatch& match) {
  if (match.provider_kind && !ascii_equal_any(candidate.provider_kind, *match.provider_kind)) return false;
  if (match.currency && !ascii_equal_any(candidate.currency, *match.currency)) return false;
  if (match.min_amount_minor && candidate.amount_total_minor < *match.min_amount_minor) return false;
  if (match.max_amount_minor && candidate.amount_total_minor > *match.max_amount_minor) return false;
  if (match.issuer_contains && !contains_folded(candidate.issuer, *match.issuer_contains)) return false;
  if (match.buyer_contains && !contains_folded(candidate.buyer, *match.buyer_contains)) return false;
  if (match.notes_contains && !contains_folded(candidate.notes, *match.notes_contains)) return false;
  if (match.has_tag) {
    auto tags = tag_list(candidate.tags);
    if (!tags) return false;
    for (const auto& wanted : *match.has_tag)
      if (!ascii_equal_any(wanted, *tags)) return false;
  }
  return true;
}

// Runs the rules in the order given, so the caller must sort them. Tag changes add up, while
// status and notes go to the first matching rule that sets them. A tag added by one rule can make
// a later rule's hasTag hold.
RuleOutcome apply_rules(const std::vector<RuleRow>& rules, RuleCandidate candidate, std::string status) {
  RuleOutcome out;
  const std::string status_before = status;
  const std::optional<std::string> tags_before = candidate.tags, notes_before = candidate.notes;
  bool status_set = false, notes_set = false;
  for (const auto& rule : rules) {
    if (!rule.enabled) continue;
    // A rule whose stored match or action cannot be read is skipped, and the others still run.
    auto match = record::read<RuleMatch>(rule.match_json);
    auto action = record::read<RuleAction>(rule.action_json);
    if (!match || !action || !matches_predicate(candidate, *match)) continue;
    if (action->add_tags || action->remove_tags) {
      auto tags = tag_list(candidate.tags).value_or(std::vector<std::string>{});
      // Adding comes before removing, so a tag named in both ends up removed: ["a"] plus ["b","a"]
      // minus ["a"] gives ["b"]. The comparison is exact, so "EU" is added beside "eu", though
      // hasTag treats them alike.
      for (const auto& tag : action->add_tags.value_or(std::vector<std::string>{}))
        if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(tag);
      for (const auto& tag : action->remove_tags.value_or(std::vector<std::string>{})) std::erase(tags, tag);
      candidate.tags = tags.empty() ? std::optional<std::string>{} : nlohmann::json(tags).dump();
    }
    // A void invoice keeps its status, though a rule may set void. A status that parse_status
    // refuses does not use up the turn, so a later rule can still set one.
    if (action->set_status && !status_set && status != "void" && parse_status(*action->set_status)) {
      status = *action->set_status;
      status_set = true;
    }
    // Clearing counts as setting, so a later rule cannot fill in notes that an earlier one
    // cleared.
    if (action->set_notes && !notes_set) {
      candidate.notes = action->set_notes->text;
      notes_set = true;
    }
  }
  out.status = std::move(status);
  out.tags = std::move(candidate.tags);
  out.notes = std::move(candidate.notes);
  // Compared with the starting values, so changes that cancel out count as none: on an untagged
  // invoice, a tag added by one rule and removed by the next leaves this false.
  out.changed = out.status != status_before || out.tags != tags_before || out.notes != notes_before;
  return out;
}

// True means the invoice was updated. False means it was left alone: its kUserCorrected flag is
// set, its scope has no enabled rules, or they changed nothing. A missing invoice is an error, not
// false.
std::expected<bool, std::string> apply_scope_rules(db::Connection& conn, std::string_view invoice_id,
                                                   std::int64_t now_ms) {
  auto read = conn.prepare_cached(
      "SELECT scope_id, provider_kind, currency, amount_total_minor, issuer, buyer, notes, tags, status, system_flags "
      "FROM invoices WHERE invoice_id = ?1");
  if (!read) return std::unexpected(read.error().text());
  read->bind(1, invoice_id);
  auto row = read->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string("invoice not found"));
  const std::string scope = read->text_at(0);
  // Filled by position, so the SELECT list and the field order of RuleCandidate must stay in step.
  RuleCandidate candidate{read->text_at(1),          read->text_at(2),          read->int64_at(3),
                          read->optional_text_at(4), read->optional_text_at(5), read->optional_text_at(6),
                          read->optional_text_at(7)};
  std::string status = read->text_at(8);
  const std::int64_t flags = read->int64_at(9);
  read->reset();
  if ((flags & system_flags::kUserCorrected) != 0) return false;

  // The order decides the outcome, as the first rule to set status or notes wins. Priority 10 runs
  // before 20; rule_id is unique and settles what creation time leaves equal.
  static const std::string sql = "SELECT " + std::string(kRuleColumns) +
                                 " FROM invoice_rules WHERE scope_id = ?1 AND enabled = 1 "
                                 "ORDER BY priority, created_at_ms, rule_id";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope);
  std::vector<RuleRow> rules;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    auto mapped = map_rule_row(*stmt);
    if (!mapped) return std::unexpected(mapped.error());
    rules.push_back(std::move(*mapped));
  }
  stmt->reset();
  if (rules.empty()) return false;
  const auto outcome = apply_rules(rules, std::move(candidate), std::move(status));
  // Leaves updated_at_ms as it was when the rules have no effect.
  if (!outcome.changed) return false;
  auto written = conn.execute(
      "UPDATE invoices SET status = ?2, tags = ?3, notes = ?4, updated_at_ms = ?5 WHERE invoice_id = ?1", invoice_id,
      outcome.status, outcome.tags, outcome.notes, now_ms);
  if (!written) return std::unexpected(written.error().text());
  return true;
}

}  // namespace pimo::invoice::rules
