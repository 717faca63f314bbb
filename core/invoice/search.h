// Searching the invoice library of a scope: by the full-text index ranked by
// relevance, or by structured filters alone newest first, one page at a row
// offset.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/invoice/records.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

namespace pimo::invoice::search {

struct Filters {
  std::vector<std::string> status;
  std::vector<std::string> provider_kind;
  std::vector<std::string> has_tag;  // every tag must be carried
  std::optional<std::int64_t> min_amount_minor;
  std::optional<std::int64_t> max_amount_minor;
  std::optional<std::int64_t> issued_after_ms;
  std::optional<std::int64_t> issued_before_ms;
  bool any() const;
  bool operator==(const Filters&) const = default;
};

// The "filters" value of a request (null when absent); the failure is the
// message the request is refused with.
std::expected<Filters, std::string> parse_filters(const nlohmann::json& value);

// The row offset a cursor names: 0 without a cursor or for a negative one;
// none for a text that is not a decimal integer of 64 bits.
std::optional<std::int64_t> cursor_as_offset(const std::optional<std::string>& cursor);

// A failed page: the text, and whether the user's match expression itself
// was refused by the full-text parser (not a store failure to retry).
struct QueryFailure {
  std::string text;
  bool invalid_expression = false;
};

using Page = std::vector<InvoiceSummaryRow>;

// The statement of one page, with text (the match expression first) or from
// the filters alone, and its bound values in order (the benchmark's floor
// runs them itself).
std::string page_sql(bool with_text, const Filters& filters);
void bind_page(db::Statement& stmt, std::optional<std::string_view> match_expression, std::string_view scope_id,
               const Filters& filters, std::int64_t limit, std::int64_t offset);

std::expected<Page, QueryFailure> query_page_fts(db::Connection& conn, std::string_view match_expression,
                                                 std::string_view scope_id, const Filters& filters,
                                                 std::int64_t limit, std::int64_t offset);
std::expected<Page, QueryFailure> query_page_filters_only(db::Connection& conn, std::string_view scope_id,
                                                          const Filters& filters, std::int64_t limit,
                                                          std::int64_t offset);

}  // namespace pimo::invoice::search
