// The parsed query in the providers' own languages: IMAP UID SEARCH
// criteria with the negative controls that prove a server applies a
// textual criterion, the plan of a header search filtered on this side
// for a server that does not, and the Gmail search expression. Pure
// functions: the time of the header plan is a parameter.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/search_query.h"
#include "core/sync_types.h"

namespace pimo::search {

inline constexpr std::string_view kImapLabelUnsupported = "standard IMAP cannot prove provider-wide label search";
inline constexpr std::string_view kInvalidImapDate = "invalid IMAP search date";
inline constexpr std::string_view kImapIgnoredCriterion = "IMAP server ignored a textual search criterion";
inline constexpr std::string_view kNegativeControlPrefix = "pimo-search-negative-control-";
// The widest window of a header search: 366 days.
inline constexpr std::int64_t kHeaderPlanMaxWindowMs = 31'622'400'000;

// A header search: the server is asked only for the flag and date
// criteria, and the textual filters are tested on the fetched headers.
struct ImapHeaderFilterPlan {
  std::string server_criteria;  // flag and date criteria, or "ALL"
  std::int64_t after = 0;
  std::optional<std::int64_t> before;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<bool> unread;
  std::optional<bool> starred;
  bool operator==(const ImapHeaderFilterPlan&) const = default;
};

// "\"...\"" with backslash and double quote escaped by a backslash.
std::string quote_search_literal(std::string_view text);

std::expected<std::string, std::string> compile_imap_query(const SearchFilters& filters);
// UNSEEN/SEEN, FLAGGED/UNFLAGGED, SINCE d, BEFORE d, in that order.
std::expected<std::vector<std::string>, std::string> imap_flag_and_date_criteria(const SearchFilters& filters);
// "2024-03-05" -> "5-Mar-2024"; a month that is not two digits fails.
std::expected<std::string, std::string> imap_search_date(std::string_view date);
// One control per textual criterion kind present, each with a fresh
// random needle that no message can contain.
std::expected<std::vector<std::string>, std::string> compile_imap_negative_controls(const SearchFilters& filters);
// The plan, none when the filters do not qualify, or a failure of the
// flag and date criteria.
std::expected<std::optional<ImapHeaderFilterPlan>, std::string> imap_header_filter_plan(const SearchFilters& filters,
                                                                                      std::int64_t now_ms);
// Whether a failed normal search may be retried as a header search.
bool can_use_imap_client_header_fallback(const sync_types::SyncError& failure, const SearchFilters& filters,
                                         std::int64_t now_ms);
// The same at the wall clock's now.
bool can_use_imap_client_header_fallback(const sync_types::SyncError& failure, const SearchFilters& filters);

std::string compile_gmail_query(const SearchFilters& filters);

}  // namespace pimo::search
