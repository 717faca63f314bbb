/*
 * Translates parsed search filters into the search languages of IMAP servers and Gmail. The full
 * IMAP query, its negative controls and the header filter plan share imap_flag_and_date_criteria,
 * so flags and dates mean the same in each. Search words and header values are quoted through
 * quote_search_literal before they enter a query. The header plan leaves from, to and subject out
 * of the server's criteria and carries them as values, and the fallback check asks whether such a
 * plan exists for a failed search.
 */
#include "core/search_compile.h"

#include <array>
#include <cstdint>
#include <span>

#include "core/environment.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::search {

namespace {

// IMAP dates use these English names whatever the locale; month 1 is at index 0.
constexpr std::array<std::string_view, 12> kImapMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// In UTF-8 each byte of a non-ASCII character is 0x80 or above. The cast matters where char is
// signed: 0xC3 would be negative there and the test would miss it.
bool holds_non_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// IMAP reads search keys side by side as AND, so a space between them is enough to combine them.
std::string joined_with_spaces(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

// OR takes exactly the two keys that follow it, so no parentheses are needed even when more
// criteria come after. A "to" filter therefore also finds Cc recipients.
std::string imap_recipient_criterion(const std::string& quoted) { return "OR TO " + quoted + " CC " + quoted; }

// A folder value Gmail would split at white space or cut at a quote.
bool gmail_folder_needs_quotes(std::string_view folder) {
  if (folder.find('"') != std::string_view::npos) return true;
  // Tests by offset, not by single characters, because Unicode white space may take several bytes,
  // as U+3000 does in UTF-8.
  for (std::size_t pos = 0; pos < folder.size(); ++pos) {
    if (text::unicode_white_space_length(folder, pos) > 0) return true;
  }
  return false;
}

std::string gmail_date(std::string_view raw) {
  std::string out(raw);
  for (char& c : out) {
    if (c == '-') c = '/';
  }
  return out;
}

}  // namespace

std::string quote_search_literal(std::string_view text) { return text::backslash_quoted(text); }

// Works on the text alone: 2024-03-05 is cut at its two hyphens, "03" selects Mar, "05" loses its
// zero, and the result is 5-Mar-2024.
std::expected<std::string, std::string> imap_search_date(std::string_view date) {
  const auto fail = [] { return std::unexpected(std::string(kInvalidImapDate)); };
  const std::size_t first = date.find('-');
  if (first == std::string_view::npos) return fail();
  const std::size_t second = date.find('-', first + 1);
  // Exactly two hyphens are required; a third one is refused.
  if (second == std::string_view::npos || date.find('-', second + 1) != std::string_view::npos) return fail();
  const std::string_view year = date.substr(0, first);
  const std::string_view month = date.substr(first + 1, second - first - 1);
  std::string_view day = date.substr(second + 1);
  if (year.empty() || month.empty() || day.empty()) return fail();
  // Lets "00" and "13" to "19" through, which the range check on month_number then refuses before
  // the value is used as an index.
  if (month.size() != 2 || month[0] < '0' || month[0] > '1' || month[1] < '0' || month[1] > '9') return fail();
  const int month_number = (month[0] - '0') * 10 + (month[1] - '0');
  if (month_number < 1 || month_number > 12) return fail();
  while (day.starts_with('0')) day.remove_prefix(1);
  // A day made up of zeros has nothing left after stripping and is refused.
  if (day.empty()) return fail();
  return std::string(day) + "-" + std::string(kImapMonths[static_cast<std::size_t>(month_number - 1)]) + "-" +
         std::string(year);
}

// Each flag has three states: unset adds nothing, true and false add opposite keys. Dates come
// from the raw texts, since SINCE and BEFORE compare whole days and take no time.
std::expected<std::vector<std::string>, std::string> imap_flag_and_date_criteria(const SearchFilters& filters) {
  std::vector<std::string> criteria;
  if (filters.unread) criteria.emplace_back(*filters.unread ? "UNSEEN" : "SEEN");
  if (filters.starred) criteria.emplace_back(*filters.starred ? "FLAGGED" : "UNFLAGGED");
  if (filters.after_raw) {
    auto date = imap_search_date(*filters.after_raw);
    if (!date) return std::unexpected(std::move(date.error()));
    criteria.push_back("SINCE " + *date);
  }
  if (filters.before_raw) {
    auto date = imap_search_date(*filters.before_raw);
    if (!date) return std::unexpected(std::move(date.error()));
    criteria.push_back("BEFORE " + *date);
  }
  return criteria;
}

std::expected<std::string, std::string> compile_imap_query(const SearchFilters& filters) {
  // Refused at once, because leaving the label out would widen the search without telling the
  // user.
  if (filters.label) return std::unexpected(std::string(kImapLabelUnsupported));
  std::vector<std::string> criteria;
  bool non_ascii = false;
  for (const auto& term : filters.terms) {
    criteria.push_back("TEXT " + quote_search_literal(term));
    non_ascii = non_ascii || holds_non_ascii(term);
  }
  if (filters.from) {
    criteria.push_back("FROM " + quote_search_literal(*filters.from));
    non_ascii = non_ascii || holds_non_ascii(*filters.from);
  }
  if (filters.to) {
    criteria.push_back(imap_recipient_criterion(quote_search_literal(*filters.to)));
    non_ascii = non_ascii || holds_non_ascii(*filters.to);
  }
  if (filters.subject) {
    criteria.push_back("SUBJECT " + quote_search_literal(*filters.subject));
    non_ascii = non_ascii || holds_non_ascii(*filters.subject);
  }
  auto flags = imap_flag_and_date_criteria(filters);
  if (!flags) return std::unexpected(std::move(flags.error()));
  criteria.insert(criteria.end(), flags->begin(), flags->end());
  // SEARCH needs at least one key, so empty filters ask for ALL.
  if (criteria.empty()) return std::string("ALL");
  std::string joined = joined_with_spaces(criteria);
  // CHARSET has to stand before the first key. It is added only when a term or header value holds
  // a non-ASCII byte, so plain ASCII searches go out without it.
  return non_ascii ? "CHARSET UTF-8 " + joined : joined;
}

// Builds searches for a random word that should occur in no message, so a server that applies the
// criterion should find nothing. Filters with two terms, a sender and unread set give two
// controls: TEXT with UNSEEN and FROM with UNSEEN. Without text criteria the list is empty.
std::expected<std::vector<std::string>, std::string> compile_imap_negative_controls(const SearchFilters& filters) {
  std::array<std::uint8_t, 16> random{};
  // 16 random bytes become 32 hex digits after the prefix. If they cannot be had, the call fails
  // instead of searching with a predictable word.
  if (!environment::process_default()->fill_secure(random)) {
    return std::unexpected("search negative control: no secure random bytes");
  }
  const std::string needle =
      std::string(kNegativeControlPrefix) +
      text::hex_lower(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  auto flags = imap_flag_and_date_criteria(filters);
  if (!flags) return std::unexpected(std::move(flags.error()));
  const std::string quoted = quote_search_literal(needle);
  std::vector<std::string> kinds;
  if (!filters.terms.empty()) kinds.push_back("TEXT " + quoted);
  if (filters.from) kinds.push_back("FROM " + quoted);
  if (filters.to) kinds.push_back(imap_recipient_criterion(quoted));
  if (filters.subject) kinds.push_back("SUBJECT " + quoted);
  std::vector<std::string> controls;
  for (auto& kind : kinds) {
    std::vector<std::string> parts{std::move(kind)};
    // The same flags and dates as in the real query, so a control differs from it in the searched
    // text.
    parts.insert(parts.end(), flags->begin(), flags->end());
    controls.push_back(joined_with_spaces(parts));
  }
  return controls;
}

// An empty optional means that the filters do not suit header filtering; an error means that a
// date could not be converted.
std::expected<std::optional<ImapHeaderFilterPlan>, std::string> imap_header_filter_plan(const SearchFilters& filters,
                                                                                      std::int64_t now_ms) {
  const std::optional<ImapHeaderFilterPlan> none;
  // Free terms may match the body, which headers cannot decide, and a window needs a start.
  if (!filters.terms.empty() || filters.label || !filters.after) return none;
  if (!filters.from && !filters.to && !filters.subject) return none;
  // An open end is measured up to now_ms for the window test, but plan.before below stays unset.
  const std::int64_t end = filters.before.value_or(now_ms);
  const std::int64_t after = *filters.after;
  if (after >= end) return none;
  // end > after, so the difference is positive; compute it without overflow.
  if (static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(after) >
      static_cast<std::uint64_t>(kHeaderPlanMaxWindowMs)) {
    return none;
  }
  auto flags = imap_flag_and_date_criteria(filters);
  if (!flags) return std::unexpected(std::move(flags.error()));
  ImapHeaderFilterPlan plan;
  plan.server_criteria = flags->empty() ? std::string("ALL") : joined_with_spaces(*flags);
  plan.after = after;
  plan.before = filters.before;
  plan.from = filters.from;
  plan.to = filters.to;
  plan.subject = filters.subject;
  plan.unread = filters.unread;
  plan.starred = filters.starred;
  return plan;
}

// The plan is an optional inside an expected, so both layers are tested; a date error counts as no
// fallback, like unsuitable filters.
bool can_use_imap_client_header_fallback(const sync_types::SyncError& failure, const SearchFilters& filters,
                                         std::int64_t now_ms) {
  if (failure.kind() != sync_types::SyncError::Kind::Other || failure.payload() != kImapIgnoredCriterion) {
    return false;
  }
  const auto plan = imap_header_filter_plan(filters, now_ms);
  return plan.has_value() && plan->has_value();
}

// Reads the clock for callers that do not pass a time of their own.
bool can_use_imap_client_header_fallback(const sync_types::SyncError& failure, const SearchFilters& filters) {
  return can_use_imap_client_header_fallback(failure, filters, environment::now_millis());
}

// Unlike the IMAP form, this accepts a label and a folder and cannot fail; empty filters give an
// empty string.
std::string compile_gmail_query(const SearchFilters& filters) {
  std::vector<std::string> parts;
  for (const auto& term : filters.terms) parts.push_back(quote_search_literal(term));
  if (filters.from) parts.push_back("from:" + quote_search_literal(*filters.from));
  if (filters.to) parts.push_back("to:" + quote_search_literal(*filters.to));
  if (filters.subject) parts.push_back("subject:" + quote_search_literal(*filters.subject));
  if (filters.folder) {
    const std::string& folder = *filters.folder;
    // Archive is expressed as everything minus the listed folders.
    if (folder == "archive") {
      for (const char* part : {"in:anywhere", "-in:inbox", "-in:sent", "-in:drafts", "-in:spam", "-in:trash"}) {
        parts.emplace_back(part);
      }
    } else if (folder == "all" || folder == "anywhere") {
      parts.emplace_back("in:anywhere");
    } else {
      // A plain name stays bare, as in in:inbox; quotes are added where white space or a quote
      // would break the value.
      parts.push_back("in:" + (gmail_folder_needs_quotes(folder) ? quote_search_literal(folder) : folder));
    }
  }
  if (filters.label) parts.push_back("label:" + quote_search_literal(*filters.label));
  if (filters.unread) parts.emplace_back(*filters.unread ? "is:unread" : "is:read");
  if (filters.starred) parts.emplace_back(*filters.starred ? "is:starred" : "-is:starred");
  if (filters.has_attachment) parts.emplace_back(*filters.has_attachment ? "has:attachment" : "-has:attachment");
  // Gmail gets slashes, so 2024-03-05 becomes after:2024/03/05.
  if (filters.after_raw) parts.push_back("after:" + gmail_date(*filters.after_raw));
  if (filters.before_raw) parts.push_back("before:" + gmail_date(*filters.before_raw));
  return joined_with_spaces(parts);
}

}  // namespace pimo::search
