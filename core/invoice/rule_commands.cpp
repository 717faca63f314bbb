/*
 * Turns JSON requests about invoice rules into database work and answers with envelopes. The
 * functions that take a connection run the SQL and hand a failure back as text. The coroutines
 * after them check parameters, then give db::spawn_db a closure holding its own inputs and wait
 * for the result; the listing leaves these steps to the scopes helper. An upsert or delete sends
 * its change event only after the database step has succeeded.
 */
#include "core/invoice/rule_commands.h"

#include <utility>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/scopes.h"

namespace pimo::invoice::rules {
namespace {

using nlohmann::json;

// A missing value becomes an explicit JSON null, so the key stays in the record.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

Envelope not_found(std::string message) {
  return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404, std::move(message));
}

}  // namespace

std::expected<std::vector<RuleRow>, std::string> list_rules(db::Connection& conn, std::string_view scope_id) {
  // Equal priorities are listed by latest change, whereas apply_scope_rules settles them by
  // creation time and id, so this listing does not show the order in which they run.
  static const std::string sql = "SELECT " + std::string(kRuleColumns) +
                                 " FROM invoice_rules WHERE scope_id = ?1 ORDER BY enabled DESC, priority ASC,"
                                 " updated_at_ms DESC";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id);
  return db::map_rows<RuleRow>(*stmt, map_rule_row);
}

std::expected<RuleRow, std::string> upsert_rule(db::Connection& conn, std::string_view rule_id,
                                                std::string_view scope_id, const RulePatch& patch,
                                                std::int64_t now_ms) {
  // ?7 fills both times on insert, while the conflict branch leaves created_at_ms out. It does
  // replace scope_id, so writing an existing id under another scope moves the rule.
  auto written = conn.execute(
      "INSERT INTO invoice_rules (rule_id, scope_id, priority, match_json, action_json, enabled, created_at_ms,"
      " updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) ON CONFLICT(rule_id) DO UPDATE SET"
      " scope_id = excluded.scope_id, priority = excluded.priority, match_json = excluded.match_json,"
      " action_json = excluded.action_json, enabled = excluded.enabled, updated_at_ms = excluded.updated_at_ms",
      rule_id, scope_id, patch.priority, patch.match_json, patch.action_json, patch.enabled ? 1 : 0, now_ms);
  if (!written) return std::unexpected(written.error().text());
  // Read back because the conflict branch may have kept a created_at_ms older than now_ms, and
  // callers get the stored values.
  auto stored = fetch_one(conn, rule_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string("upserted row disappeared"));
  return std::move(**stored);
}

std::expected<std::optional<std::string>, std::string> delete_rule(db::Connection& conn, std::string_view rule_id) {
  // Read before the delete, since the scope goes with the row and handle_delete needs it for its
  // event.
  auto existing = fetch_one(conn, rule_id);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::optional<std::string>{};
  if (auto r = conn.execute("DELETE FROM invoice_rules WHERE rule_id = ?1", rule_id); !r)
    return std::unexpected(r.error().text());
  return std::optional<std::string>((*existing)->scope_id);
}

std::expected<SimulationResult, std::string> simulate_match(db::Connection& conn, std::string_view scope_id,
                                                            const RuleMatch& match) {
  // Undated invoices sort last (IS NULL is 0 for a dated row, 1 for an undated one), so the limit
  // cuts them off first. invoice_id settles equal dates and keeps the scanned set repeatable.
  auto stmt = conn.prepare_cached(
      "SELECT invoice_id, provider_kind, currency, amount_total_minor, issuer, buyer, issued_at_ms, tags, notes"
      " FROM invoices WHERE scope_id = ?1 AND deleted_at_ms IS NULL"
      " ORDER BY issued_at_ms IS NULL ASC, issued_at_ms DESC, invoice_id DESC LIMIT ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id).bind(2, kSimulationScanLimit);
  SimulationResult result;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    std::string invoice_id;
    std::optional<std::int64_t> issued_at_ms;
    RuleCandidate c;
    // The reads follow the order of the SELECT list, so a column added or moved there must change
    // here too.
    db::ColumnReader read(*stmt);
    read(invoice_id), read(c.provider_kind), read(c.currency), read(c.amount_total_minor), read(c.issuer);
    read(c.buyer), read(issued_at_ms), read(c.tags), read(c.notes);
    if (read.failure()) return std::unexpected(*read.failure());
    ++result.total_scanned;
    if (!matches_predicate(c, match)) continue;
    ++result.matched_count;
    // Past the limit the loop still counts but stores nothing: 1000 rows with 350 matches give 200
    // records, a matched_count of 350 and a total_scanned of 1000.
    if (result.matches.size() >= kSimulationMatchLimit) continue;
    result.matches.push_back({{"invoiceId", invoice_id},
                              {"providerKind", c.provider_kind},
                              {"currency", c.currency},
                              {"amountTotalMinor", c.amount_total_minor},
                              {"issuer", opt(c.issuer)},
                              {"buyer", opt(c.buyer)},
                              {"issuedAtMs", opt(issued_at_ms)}});
  }
  return result;
}

// Keeps three results apart: the error for a database failure, an empty optional for no usable
// target, otherwise the list. The target is loaded first because its scope decides which corpus is
// read.
std::expected<std::optional<std::vector<classifier::Suggestion>>, std::string> suggest_rules(
    db::Connection& conn, std::string_view invoice_id, std::size_t limit) {
  using Out = std::optional<std::vector<classifier::Suggestion>>;
  auto target = classifier::load_target(conn, invoice_id);
  if (!target) return std::unexpected(target.error());
  if (!*target) return Out{};
  auto corpus = classifier::load_corpus(conn, (*target)->scope_id, (*target)->invoice_id);
  if (!corpus) return std::unexpected(corpus.error());
  return Out(classifier::suggest(**target, *corpus, limit));
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> handle_list(const json& params) {
  const scopes::ScopeListing listing = [](db::Connection& c, const std::string& scope) {
    return scopes::json_rows(list_rules(c, scope));
  };
  co_return co_await scopes::answer_scope_listing(params, "rules", listing);
}

// The patch replaces the whole rule: a priority or enabled left out is written with RulePatch's
// default, not kept from the stored row. Without a string ruleId a new id is made; without a
// string scopeId the scope is kSeedScope.
boost::asio::awaitable<Envelope> handle_upsert(const json& params) {
  const json* patch_value = handler_support::field(params, "patch");
  if (!patch_value || !patch_value->is_object()) co_return commands::invalid_args("patch must be an object");
  auto patch = parse_patch(*patch_value);
  if (!patch) co_return commands::invalid_args(std::move(patch.error()));
  std::string scope(scopes::kSeedScope);
  if (const json* v = handler_support::field(params, "scopeId"); v && v->is_string()) scope = v->get<std::string>();
  std::string rule_id;
  if (const json* v = handler_support::field(params, "ruleId"); v && v->is_string()) rule_id = v->get<std::string>();
  else rule_id = new_rule_id();
  // now_ms is called inside the closure, so the stored time is that of the write, not of the
  // request.
  auto op = [rule_id, scope, p = std::move(*patch)](db::Connection& c) {
    return upsert_rule(c, rule_id, scope, p, commands::now_ms());
  };
  auto row = co_await db::spawn_db(std::move(op));
  if (!row) co_return commands::db_error(std::move(row.error()));
  events::emit_rules_changed(row->scope_id);
  co_return handler_support::success(json{{"rule", row->to_json()}});
}

boost::asio::awaitable<Envelope> handle_delete(const json& params) {
  const json* v = handler_support::field(params, "ruleId");
  if (!v || !v->is_string()) co_return commands::invalid_args("ruleId is required");
  std::string rule_id = v->get<std::string>();
  if (rule_id.empty()) co_return commands::invalid_args("ruleId must be non-empty");
  auto op = [rule_id](db::Connection& c) { return delete_rule(c, rule_id); };
  auto scope = co_await db::spawn_db(std::move(op));
  if (!scope) co_return commands::db_error(std::move(scope.error()));
  // delete_rule gives no scope for an unknown id, so deleting the same rule twice answers 404 the
  // second time and sends no event.
  if (!*scope) co_return not_found("rule " + rule_id + " not found");
  events::emit_rules_changed(**scope);
  co_return handler_support::success(json{{"ruleId", rule_id}});
}

boost::asio::awaitable<Envelope> handle_simulate(const json& params) {
  const json* match_value = handler_support::field(params, "match");
  if (!match_value || !match_value->is_object()) co_return commands::invalid_args("match must be an object");
  auto match = RuleMatch::deserialize(*match_value);
  if (!match) co_return commands::invalid_args("match: " + match.error().text());
  // An empty object deserializes without error but has no predicates, and matches_predicate would
  // accept any invoice for it; validate refuses it here.
  if (auto valid = match->validate(); !valid) co_return commands::invalid_args(std::move(valid.error()));
  std::string scope;
  if (auto refused = scopes::read_scope_param(params, scope)) co_return std::move(*refused);
  auto op = [scope, m = std::move(*match)](db::Connection& c) { return simulate_match(c, scope, m); };
  auto result = co_await db::spawn_db(std::move(op));
  if (!result) co_return commands::db_error(std::move(result.error()));
  // Worked out before the list is moved into the answer. 350 matches with 200 records give true,
  // 200 with 200 give false. The scan limit plays no part in it.
  const bool capped = static_cast<std::int64_t>(result->matches.size()) < result->matched_count;
  co_return handler_support::success(json{{"matches", std::move(result->matches)},
                                          {"matchedCount", result->matched_count},
                                          {"totalScanned", result->total_scanned},
                                          {"capped", capped}});
}

boost::asio::awaitable<Envelope> handle_suggest(const json& params) {
  std::string invoice_id;
  if (auto refused = commands::check_invoice_id(params, invoice_id)) co_return std::move(*refused);
  std::int64_t limit = kDefaultSuggestions;
  if (const json* v = handler_support::field(params, "maxSuggestions"); v && !v->is_null()) {
    // The type test comes first because reading a string as a number would throw. 1 to 5 pass,
    // while 0, 6, 2.0 and "2" are refused. The literal 5 repeats kMaxSuggestions and has to change
    // with it.
    const bool in_range = v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > 5) &&
                          v->get<std::int64_t>() >= 1 && v->get<std::int64_t>() <= kMaxSuggestions;
    if (!in_range)
      co_return commands::invalid_args("maxSuggestions must be between 1 and " + std::to_string(kMaxSuggestions));
    limit = v->get<std::int64_t>();
  }
  auto op = [invoice_id, limit](db::Connection& c) {
    return suggest_rules(c, invoice_id, static_cast<std::size_t>(limit));
  };
  auto suggestions = co_await db::spawn_db(std::move(op));
  if (!suggestions) co_return commands::db_error(std::move(suggestions.error()));
  // Only a missing or trashed invoice answers 404; a live one without suggestions succeeds with an
  // empty array.
  if (!*suggestions) co_return not_found("invoice not found or soft-deleted");
  json out = json::array();
  for (const auto& s : **suggestions) out.push_back(s.to_json());
  co_return handler_support::success(json{{"backend", "heuristic"}, {"suggestions", std::move(out)}});
}

}  // namespace pimo::invoice::rules
