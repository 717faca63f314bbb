// The store side of the invoice rules and their commands: list, write and
// delete a scope's rules, try a match on the scope's recent invoices, and
// propose rules for one invoice from the rest of its scope. Nothing here
// applies a rule's action.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handler_support_fwd.h"
#include "core/invoice/classifier.h"
#include "core/invoice/rules.h"

namespace pimo::invoice::rules {

using Envelope = handler_support::CoreResponseEnvelope;

// A simulation reads at most this many invoices and keeps at most this many
// match records.
inline constexpr std::int64_t kSimulationScanLimit = 1'000;
inline constexpr std::size_t kSimulationMatchLimit = 200;
inline constexpr std::int64_t kMaxSuggestions = 5;
inline constexpr std::int64_t kDefaultSuggestions = 3;

struct SimulationResult {
  nlohmann::json matches = nlohmann::json::array();
  std::int64_t matched_count = 0;
  std::int64_t total_scanned = 0;
};

// Store operations (a failure is the database's text).
// Enabled rules first, then by ascending priority, then the most recently
// changed.
std::expected<std::vector<RuleRow>, std::string> list_rules(db::Connection& conn, std::string_view scope_id);
// Inserts the rule or replaces the one with its id (its creation time kept);
// the row as stored.
std::expected<RuleRow, std::string> upsert_rule(db::Connection& conn, std::string_view rule_id,
                                                std::string_view scope_id, const RulePatch& patch, std::int64_t now_ms);
// The deleted rule's scope; none when there was no such rule.
std::expected<std::optional<std::string>, std::string> delete_rule(db::Connection& conn, std::string_view rule_id);
// Tests the match on the scope's newest live invoices in memory; the texts
// of the invoices never reach the SQL.
std::expected<SimulationResult, std::string> simulate_match(db::Connection& conn, std::string_view scope_id,
                                                            const RuleMatch& match);
// The suggestions for a live invoice, best first, at most `limit`; none when
// the invoice is missing or in the trash.
std::expected<std::optional<std::vector<classifier::Suggestion>>, std::string> suggest_rules(
    db::Connection& conn, std::string_view invoice_id, std::size_t limit);

boost::asio::awaitable<Envelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_upsert(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_delete(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_simulate(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_suggest(const nlohmann::json& params);

}  // namespace pimo::invoice::rules
