/*
 * Answers a mail search from the SQLite store by turning the query into SQL text with bound
 * values, running it and shaping the reply. local_search_statements parses the query and builds
 * three statements from one shared list of conditions: a count, a page and, with free text, a
 * probe for threads that pass the other filters. planned_local_search_statements runs that probe
 * and may rebuild the statements with the full-text match narrowed to the threads found.
 * run_local_search then counts, reads one row more than the page holds and makes a cursor when
 * that row exists; local_response wraps the result. Throughout, the order of pushed values has to
 * follow the order of the placeholders.
 */
#include "core/search_local.h"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/db_list_changes.h"
#include "core/db_thread_fts.h"
#include "core/errors.h"
#include "core/handler_support.h"
#include "core/mail/thread_list.h"
#include "core/text_scan.h"

namespace pimo::search {

namespace {

// Letters, numbers and the marks that belong to letters: the characters
// the full-text tokenizer keeps inside a word.
bool is_word_character(gunichar cp) {
  // GLib classes the underscore as connector punctuation, which the switch would drop, so it is
  // let through first.
  if (cp == '_') return true;
  switch (g_unichar_type(cp)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The term without the characters that are no word characters (bytes
// that are not UTF-8 included).
std::string word_of(std::string_view term) {
  std::string out;
  const char* p = term.data();
  const char* end = term.data() + term.size();
  while (p < end) {
    const gunichar cp = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for a truncated one. Stepping one byte
    // instead of a whole character lets the scan resume at the next valid lead byte.
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2) || cp == 0) {
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (is_word_character(cp)) out.append(p, next);
    p = next;
  }
  return out;
}

// For example, 50%_a becomes %50\%\_a%: the outer percent signs match anywhere in the column, the
// escaped ones match literally. The backslash is escaped too, or it would swallow the character
// after it.
std::string like_pattern(std::string_view value) {
  std::string out = "%";
  for (const char c : value) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

// An empty list gives an empty string, which would leave a bare WHERE in the statement. The
// account condition keeps that from happening here.
std::string search_conditions_joined(const std::vector<std::string>& conditions) {
  std::string out;
  for (const auto& c : conditions) {
    if (!out.empty()) out += " AND ";
    out += c;
  }
  return out;
}

// SQLite's LIKE has no default escape character, so a pattern from like_pattern needs this clause
// after its placeholder; without it the backslashes would be matched as text.
constexpr std::string_view kLikeEscape = " ESCAPE '\\'";

}  // namespace

// The terms "quarterly report" and q3 give {sender subject snippet body} : ("quarterly report" AND
// "q3"). The quotes also make FTS5 read words such as AND or NOT as text and not as operators.
std::string local_match_expression(const std::vector<std::string>& terms) {
  std::string words;
  for (const auto& term : terms) {
    // A term holds white space only when the query quoted it: its words,
    // each cut to its word characters, stay one phrase (cut as a whole,
    // "quarterly report" would look for the one word quarterlyreport).
    std::string phrase;
    std::size_t from = 0;
    // The loop runs one step past the end and treats that position as a space of length 1, so the
    // last word is flushed by the same code as the others.
    for (std::size_t pos = 0; pos <= term.size();) {
      const std::size_t space = pos < term.size() ? text::unicode_white_space_length(term, pos) : 1;
      if (space == 0) {
        ++pos;
        continue;
      }
      // A piece made of punctuation alone comes back empty and adds neither a word nor a second
      // space to the phrase.
      const std::string word = word_of(std::string_view(term).substr(from, pos - from));
      if (!word.empty()) phrase += (phrase.empty() ? "" : " ") + word;
      pos += space;
      from = pos;
    }
    if (phrase.empty()) continue;
    if (!words.empty()) words += " AND ";
    // Only word characters and spaces remain, so no quote needs doubling.
    words += '"' + phrase + '"';
  }
  if (words.empty()) return words;
  return "{sender subject snippet body} : (" + words + ")";
}

// The column is pasted into the SQL, so it has to be a fixed name from the code and not request
// text; the value is bound. Condition and value are appended together to keep placeholders and
// parameters in step.
void push_like_filter(std::vector<std::string>& conditions, std::vector<mail::SqlValue>& parameters,
                      std::string_view column, std::string_view value) {
  conditions.push_back("LOWER(" + std::string(column) + ") LIKE LOWER(?)" + std::string(kLikeEscape));
  parameters.emplace_back(like_pattern(value));
}

// Each block appends a condition and exactly the values its placeholders take, in the same order.
// The match, when there is one, has to stay the first condition with a single value, because the
// candidates statement is made by cutting off the first entry of both lists.
std::expected<LocalSearchStatements, std::string> local_search_statements(
    const SearchRequest& request, const std::vector<std::string>* thread_phrases) {
  auto filters = parse_search_filters(request.query);
  if (!filters) return std::unexpected(std::move(filters.error()));

  std::vector<std::string> conditions;
  std::vector<mail::SqlValue> parameters;
  std::string source = "mail_threads AS mt";
  std::string match = local_match_expression(filters->terms);
  // The thread phrases go inside the match string, so the match remains one bound value. Without
  // free text they are ignored, since there is no match to narrow.
  if (!match.empty() && thread_phrases && !thread_phrases->empty()) {
    std::string threads;
    for (const auto& phrase : *thread_phrases) threads += (threads.empty() ? "" : " OR ") + phrase;
    match += " AND {thread_id} : (" + threads + ")";
  }
  if (!match.empty()) {
    source =
        "mail_threads_fts JOIN mail_threads AS mt ON mail_threads_fts.thread_id = mt.thread_id "
        "AND mail_threads_fts.account_id = mt.account_id";
    conditions.emplace_back("mail_threads_fts MATCH ?");
    parameters.emplace_back(match);
  }
  // Added unconditionally, so neither the full list nor the list without the match can be empty.
  conditions.emplace_back("mt.account_id = ?");
  parameters.emplace_back(request.account_id);
  if (filters->from) push_like_filter(conditions, parameters, "mt.sender_email", *filters->from);
  // A thread passes when one of its messages has the text among its To or Cc recipients. The
  // pattern is pushed twice, once for each placeholder.
  if (filters->to) {
    conditions.push_back(
        "EXISTS (SELECT 1 FROM mail_messages recipient WHERE recipient.account_id = mt.account_id "
        "AND recipient.thread_id = mt.thread_id AND (LOWER(recipient.recipients_to) LIKE LOWER(?)" +
        std::string(kLikeEscape) + " OR LOWER(recipient.recipients_cc) LIKE LOWER(?)" + std::string(kLikeEscape) +
        "))");
    parameters.emplace_back(like_pattern(*filters->to));
    parameters.emplace_back(like_pattern(*filters->to));
  }
  if (filters->subject) push_like_filter(conditions, parameters, "mt.subject", *filters->subject);
  // Without a folder filter, trash and spam are left out; in:all and in:anywhere add no condition
  // and so include them. A NULL folder compares as NULL and fails both of the conditions below.
  if (!filters->folder) {
    conditions.emplace_back("LOWER(mt.folder) NOT IN ('trash', 'spam')");
  } else if (*filters->folder != "all" && *filters->folder != "anywhere") {
    conditions.emplace_back("LOWER(mt.folder) = LOWER(?)");
    parameters.emplace_back(*filters->folder);
  }
  // Commas around both list and id make the comparison cover whole ids: 12 is found in ",7,12,"
  // but not in ",112,". The LEFT JOIN keeps messages whose labels have no mail_labels row, so a
  // raw id still matches. The value is bound first as an id, then as a name.
  if (filters->label) {
    conditions.emplace_back(
        "EXISTS (SELECT 1 FROM mail_messages labelled LEFT JOIN mail_labels label "
        "ON label.account_id = labelled.account_id "
        "AND instr(',' || COALESCE(labelled.label_ids, '') || ',', ',' || label.label_id || ',') > 0 "
        "WHERE labelled.account_id = mt.account_id AND labelled.thread_id = mt.thread_id "
        "AND (instr(',' || COALESCE(labelled.label_ids, '') || ',', ',' || ? || ',') > 0 "
        "OR LOWER(label.name) = LOWER(?)))");
    parameters.emplace_back(*filters->label);
    parameters.emplace_back(*filters->label);
  }
  // An unset filter adds nothing, which differs from false: is:read binds 0, while no is: filter
  // accepts both states.
  const auto flag = [&](const std::optional<bool>& value, const char* condition) {
    if (!value) return;
    conditions.emplace_back(condition);
    parameters.emplace_back(std::int64_t{*value ? 1 : 0});
  };
  flag(filters->unread, "mt.unread = ?");
  flag(filters->starred, "mt.starred = ?");
  flag(filters->has_attachment, "mt.has_attachment = ?");
  // The lower bound is inclusive and the upper one exclusive, so after:2024-03-01
  // before:2024-03-02 covers exactly one UTC day.
  if (filters->after) {
    conditions.emplace_back("mt.internal_ts >= ?");
    parameters.emplace_back(*filters->after);
  }
  if (filters->before) {
    conditions.emplace_back("mt.internal_ts < ?");
    parameters.emplace_back(*filters->before);
  }

  // The count is built before the cursor condition is appended, and its values are copied at this
  // point; built later, the total would shrink from page to page.
  LocalSearchStatements statements;
  statements.count_sql = "SELECT COUNT(*) FROM " + source + " WHERE " + search_conditions_joined(conditions);
  statements.count_values = parameters;
  if (!match.empty()) {
    // The conditions after the match, and their values after its own.
    statements.candidates_sql =
        "SELECT mt.thread_id FROM mail_threads AS mt WHERE " +
        search_conditions_joined(std::vector<std::string>(conditions.begin() + 1, conditions.end())) + " LIMIT ?";
    statements.candidates_values.assign(parameters.begin() + 1, parameters.end());
    statements.candidates_values.emplace_back(kMatchNarrowingThreads + 1);
  }
  // A count may be cached only for a listing without text, sender, recipient, subject, flag or
  // date filters. A label takes precedence over a folder, and its topics include messages because
  // its condition reads mail_messages.
  const bool plain = match.empty() && !filters->from && !filters->to && !filters->subject && !filters->unread &&
                     !filters->starred && !filters->has_attachment && !filters->after && !filters->before;
  if (plain && filters->label) {
    statements.count_topics = {std::string(db::kThreadsTopic), std::string(db::kMessagesTopic)};
  } else if (plain && filters->folder && *filters->folder != "all" && *filters->folder != "anywhere") {
    statements.count_topics = {db::folder_topic(*filters->folder)};
  } else if (plain) {
    statements.count_topics = {std::string(db::kThreadsTopic)};
  }
  if (request.cursor) {
    const auto* local = std::get_if<LocalSearchPosition>(&request.cursor->position);
    if (local == nullptr) return std::unexpected("provider search cursor cannot be used for local pagination");
    // Takes the rows that sort strictly after the boundary row. With a boundary of 1000 and t5, a
    // row at 999 qualifies, and at 1000 thread t4 does but t5 and t6 do not.
    conditions.emplace_back("(mt.internal_ts < ? OR (mt.internal_ts = ? AND mt.thread_id < ?))");
    parameters.emplace_back(local->before_internal_ts);
    parameters.emplace_back(local->before_internal_ts);
    parameters.emplace_back(local->before_thread_id);
  }
  // limit + 1 rows tell whether another page exists (saturating).
  constexpr auto kMaxRows = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  parameters.emplace_back(static_cast<std::int64_t>(request.limit >= kMaxRows ? kMaxRows : request.limit + 1));
  // The sort order has to agree with the cursor comparison above, or pages would repeat or skip
  // rows. The thread id breaks ties between equal timestamps.
  statements.page_sql =
      "SELECT mt.thread_id, mt.message_id, mt.subject, mt.snippet, mt.sender, mt.time_label, mt.internal_ts FROM " +
      source + " WHERE " + search_conditions_joined(conditions) + " ORDER BY mt.internal_ts DESC, mt.thread_id DESC LIMIT ?";
  statements.page_values = std::move(parameters);
  return statements;
}

// Builds the plain statements first, then reads the candidate thread ids. The outcome is the plain
// statements, a narrowed set, or nullopt when no thread can match.
std::expected<std::optional<LocalSearchStatements>, std::string> planned_local_search_statements(
    db::Connection& conn, const SearchRequest& request) {
  auto statements = local_search_statements(request);
  if (!statements) return std::unexpected(std::move(statements.error()));
  if (statements->candidates_sql.empty()) return std::move(*statements);
  auto candidates = conn.prepare_cached(statements->candidates_sql);
  if (!candidates) return std::unexpected("narrow mail search: " + candidates.error().text());
  mail::bind_values(*candidates, statements->candidates_values);
  std::vector<std::string> phrases;
  while (true) {
    auto row = candidates->step();
    if (!row) return std::unexpected("narrow mail search: " + row.error().text());
    if (!*row) break;
    auto phrase = db::thread_id_phrase(candidates->optional_text_at(0).value_or(std::string()));
    // With 64 phrases already held, this row is the 65th and shows that too many threads pass, so
    // the plain statements are used. The same happens when an id cannot be written as a phrase,
    // since leaving it out would lose its thread.
    if (!phrase || std::cmp_greater_equal(phrases.size(), kMatchNarrowingThreads)) return std::move(*statements);
    phrases.push_back(std::move(*phrase));
  }
  if (phrases.empty()) return std::nullopt;
  auto narrowed = local_search_statements(request, &phrases);
  if (!narrowed) return std::unexpected(std::move(narrowed.error()));
  return std::move(*narrowed);
}

// Any SQL error ends the search with a message that names the step, and no partial page is
// returned.
std::expected<LocalSearchResult, std::string> run_local_search(db::Connection& conn, const SearchRequest& request) {
  auto planned = planned_local_search_statements(conn, request);
  if (!planned) return std::unexpected(std::move(planned.error()));
  if (!*planned) return LocalSearchResult{};
  auto& statements = *planned;

  LocalSearchResult result;
  if (!statements->count_topics.empty()) {
    auto counts = mail::cached_count_row(conn, statements->count_sql, statements->count_values, 1,
                                         statements->count_topics);
    if (!counts) return std::unexpected(std::string("count mail search: the count statement failed"));
    // Clamped before the cast, because a negative number would turn into a huge unsigned total.
    result.total = static_cast<std::uint64_t>(std::max<std::int64_t>(counts->front(), 0));
  } else {
    auto count = conn.prepare_cached(statements->count_sql);
    if (!count) return std::unexpected("count mail search: " + count.error().text());
    mail::bind_values(*count, statements->count_values);
    auto row = count->step();
    if (!row) return std::unexpected("count mail search: " + row.error().text());
    if (!*row) return std::unexpected("count mail search: query returned no rows");
    result.total = static_cast<std::uint64_t>(std::max<std::int64_t>(count->int64_at(0), 0));
  }

  auto page = conn.prepare_cached(statements->page_sql);
  if (!page) return std::unexpected("prepare mail search: " + page.error().text());
  mail::bind_values(*page, statements->page_values);
  while (true) {
    auto row = page->step();
    if (!row) return std::unexpected("query mail search: " + row.error().text());
    if (!*row) break;
    // The timestamp goes into the next cursor, so a NULL or text value fails the page instead of
    // being coerced to a number. The type is checked before values are read, as SQLite leaves it
    // undefined after a conversion.
    if (sqlite3_column_type(page->handle(), 6) != SQLITE_INTEGER) {
      return std::unexpected("decode mail search row: internal_ts is not an integer");
    }
    // NULL display columns read as empty text: one incomplete row must not
    // hide every other match.
    const auto text = [&](int col) { return page->optional_text_at(col).value_or(std::string()); };
    result.items.push_back(nlohmann::json{{"threadId", text(0)},
                                          {"messageId", text(1)},
                                          {"subject", text(2)},
                                          {"snippet", text(3)},
                                          {"from", text(4)},
                                          {"timestamp", text(5)},
                                          {"internalTs", page->int64_at(6)}});
  }
  // The extra row only proves that another page exists. With limit 2 and rows A, B, C, the page is
  // A and B, the cursor points at B, and C opens the next page.
  if (result.items.size() > request.limit) {
    result.items.resize(static_cast<std::size_t>(request.limit));
    // Reached with a limit of 0, where the cut leaves no row to build a cursor from.
    if (result.items.empty()) return std::unexpected("search pagination produced no boundary row");
    const auto& last = result.items.back();
    const auto ts = last.find("internalTs");
    if (ts == last.end() || !ts->is_number_integer()) return std::unexpected("search boundary omitted internalTs");
    const auto thread = last.find("threadId");
    if (thread == last.end() || !thread->is_string()) return std::unexpected("search boundary omitted threadId");
    result.next_cursor = make_cursor(request.account_id, request.query,
                                     LocalSearchPosition{ts->get<std::int64_t>(), thread->get<std::string>()});
  }
  return result;
}

// Fractions are cut off, so 1999 microseconds give 1, and a negative span gives 0.
std::int64_t took_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::int64_t>(std::min<long long>(ms, std::numeric_limits<std::int64_t>::max()));
}

// On the last page nextCursor is an empty string and not null, and hasMore is derived from it, so
// the two cannot disagree.
handler_support::CoreResponseEnvelope local_response(const LocalSearchResult& result,
                                                     std::chrono::steady_clock::time_point start,
                                                     std::string_view warning_code) {
  std::string next;
  if (result.next_cursor) {
    auto text = encode_cursor(*result.next_cursor);
    if (!text) {
      return handler_support::failure(errors::DomainCode::Internal, "SEARCH_CURSOR_ENCODE_FAILED", 500,
                                      std::move(text.error()));
    }
    next = std::move(*text);
  }
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : result.items) items.push_back(item);
  const bool more = !next.empty();
  return handler_support::success(nlohmann::json{
      {"items", std::move(items)},
      {"nextCursor", std::move(next)},
      {"hasMore", more},
      {"stats",
       {{"total", result.total},
        {"tookMs", took_ms_since(start)},
        {"coverage", "localPartial"},
        {"source", "local"},
        {"totalIsEstimate", false},
        {"warningCode", std::string(warning_code)}}}});
}

}  // namespace pimo::search
