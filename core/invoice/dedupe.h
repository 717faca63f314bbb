// Duplicates in the invoice library: groups of live invoices of one scope
// that share an issuer tax id, a total and a currency, and the three ways a
// user settles them: merge a secondary into a primary (the secondary goes
// to the trash, a marker line in the primary's notes records it), split a
// merge again, or dismiss invoices as no duplicates.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/handler_support_fwd.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::dedupe {

using Envelope = handler_support::CoreResponseEnvelope;

inline constexpr std::int64_t kMaxGroups = 50;
inline constexpr std::size_t kMaxDismissIds = 100;

struct CandidateRow {
  std::string invoice_id;
  std::string provider_kind;
  std::string currency;
  std::int64_t amount_total_minor = 0;
  std::int64_t system_flags = 0;
  std::optional<std::int64_t> issued_at_ms;
  std::optional<std::string> issuer, buyer, invoice_number;
  std::optional<std::int64_t> confidence;
  std::int64_t created_at_ms = 0;
};

struct CandidateGroup {
  std::optional<std::string> issuer_tax_id;  // none for the empty key text
  std::int64_t amount_minor = 0;
  std::string currency;
  std::int64_t count = 0;
  std::vector<CandidateRow> rows;

  // {"count","invoices","keyAmountMinor","keyCurrency","keyIssuerTaxId"}.
  nlohmann::json to_json() const;
};

// The fields a merge reads of one live invoice.
struct MergeRow {
  std::string scope_id;
  std::int64_t system_flags = 0;
  std::optional<std::string> issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code,
      external_ref;
  std::optional<std::int64_t> issued_at_ms, amount_tax_minor, amount_excl_tax_minor, tax_rate_bp;
  std::optional<std::string> notes;
};

struct MergeOutcome {
  std::string scope_id;
  std::string primary_id;
  std::string secondary_id;
  std::int64_t merged_at_ms = 0;
};

// "[merged from <secondary> @ <ms>]".
std::string merge_marker(std::string_view secondary_id, std::int64_t merged_at_ms);
// The notes without the marker lines of exactly that invoice id, trailing
// white space removed.
std::string strip_merged_marker(std::string_view notes, std::string_view invoice_id);

std::expected<std::vector<CandidateRow>, std::string> fetch_group_rows(db::Connection& conn, std::string_view scope_id,
                                                                       std::int64_t amount, std::string_view currency,
                                                                       std::string_view tax_id);
std::expected<std::optional<MergeRow>, std::string> fetch_merge_row(db::Connection& conn, std::string_view invoice_id);

// Store operations (a failure is the database's text or the operation's).
std::expected<std::vector<CandidateGroup>, std::string> list_candidate_groups(db::Connection& conn,
                                                                              std::string_view scope_id);
// None when either invoice is missing or in the trash; fails with "primary
// and secondary belong to different scopes".
std::expected<std::optional<MergeOutcome>, std::string> merge_pair(db::Connection& conn, std::string_view primary_id,
                                                                   std::string_view secondary_id, std::int64_t now_ms);
// Restores a trashed invoice and removes its markers from the live ones:
// (scope, id), or none when the invoice is not in the trash.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> split_merged(db::Connection& conn,
                                                                                            std::string_view invoice_id,
                                                                                            std::int64_t now_ms);
// (scope, id) of every live invoice marked, in request order.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> dismiss_candidates(
    db::Connection& conn, const std::vector<std::string>& invoice_ids, std::int64_t now_ms);

boost::asio::awaitable<Envelope> handle_list_candidates(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_merge(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_split(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_dismiss(const nlohmann::json& params);

}  // namespace pimo::invoice::dedupe
