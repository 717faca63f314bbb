// The parsed query in the providers' languages: IMAP criteria, Gmail
// expressions, the negative controls, the header-search plan and its
// window, and when a failed IMAP page may be retried as a header search.
#include "core/search_compile.h"

#include <limits>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace pimo::search {
namespace {

using sync_types::SyncError;

// On a parse failure this records the query and returns empty filters, so a later mismatch for
// that query follows from the first.
SearchFilters compile_case_filters(const std::string& query) {
  auto parsed = parse_search_filters(query);
  EXPECT_TRUE(parsed.has_value()) << query;
  return parsed.value_or(SearchFilters{});
}

TEST(SearchCompile, ImapAndGmailForms) {
  struct Case {
    const char* query;
    const char* imap;  // criteria, or the failure text
    const char* gmail;
  };
  // The in: and has: filters add nothing to the IMAP text, so alone they give ALL. One non-ASCII
  // value puts CHARSET UTF-8 in front of the whole criteria. A label makes the IMAP side fail, so
  // checking the order of the parts takes two rows: one with a label for Gmail, one without for
  // IMAP, where nullptr skips the Gmail check.
  const Case cases[] = {
      {"from:ann subject:report", "FROM \"ann\" SUBJECT \"report\"", "from:\"ann\" subject:\"report\""},
      {"invoice from:ann", "TEXT \"invoice\" FROM \"ann\"", "\"invoice\" from:\"ann\""},
      {"a\\b", "TEXT \"a\\\\b\"", "\"a\\\\b\""},
      {"to:bob", "OR TO \"bob\" CC \"bob\"", "to:\"bob\""},
      {"caf\xc3\xa9 from:ann", "CHARSET UTF-8 TEXT \"caf\xc3\xa9\" FROM \"ann\"", "\"caf\xc3\xa9\" from:\"ann\""},
      {"subject:\xe5\xa0\xb1\xe5\x91\x8a", "CHARSET UTF-8 SUBJECT \"\xe5\xa0\xb1\xe5\x91\x8a\"",
       "subject:\"\xe5\xa0\xb1\xe5\x91\x8a\""},
      {"is:unread is:unstarred after:2024-03-05", "UNSEEN UNFLAGGED SINCE 5-Mar-2024",
       "is:unread -is:starred after:2024/03/05"},
      {"is:read is:starred before:2024-12-10", "SEEN FLAGGED BEFORE 10-Dec-2024", "is:read is:starred before:2024/12/10"},
      {"after:2024-3-05", "invalid IMAP search date", "after:2024/3/05"},
      {"label:Work", "standard IMAP cannot prove provider-wide label search", "label:\"Work\""},
      {"in:archive", "ALL", "in:anywhere -in:inbox -in:sent -in:drafts -in:spam -in:trash"},
      {"in:all x", "TEXT \"x\"", "\"x\" in:anywhere"},
      {"in:Anywhere", "ALL", "in:anywhere"},
      {"in:INBOX", "ALL", "in:inbox"},
      {"in:\"my folder\"", "ALL", "in:\"my folder\""},
      {"has:attachment", "ALL", "has:attachment"},
      {"has:no-attachment", "ALL", "-has:attachment"},
      {"\"\"", "ALL", ""},
      // Every part in its order.
      {"before:2024-02-01 is:starred label:L in:sent subject:s to:t from:f w has:attachment after:2024-01-01 is:unread",
       "standard IMAP cannot prove provider-wide label search",
       "\"w\" from:\"f\" to:\"t\" subject:\"s\" in:sent label:\"L\" is:unread is:starred has:attachment "
       "after:2024/01/01 before:2024/02/01"},
      {"before:2024-02-01 is:starred in:sent subject:s to:t from:f w after:2024-01-01 is:unread",
       "TEXT \"w\" FROM \"f\" OR TO \"t\" CC \"t\" SUBJECT \"s\" UNSEEN FLAGGED SINCE 1-Jan-2024 BEFORE 1-Feb-2024",
       nullptr},
  };
  for (const auto& c : cases) {
    const auto filters = compile_case_filters(c.query);
    const auto imap = compile_imap_query(filters);
    EXPECT_EQ(imap ? *imap : imap.error(), c.imap) << c.query;
    if (c.gmail) {
      EXPECT_EQ(compile_gmail_query(filters), c.gmail) << c.query;
    }
  }
  // A term can only hold a quote when built directly (the tokenizer drops
  // every quote).
  SearchFilters quoted;
  quoted.terms = {"say \"hi\"", "a\\b"};
  // Both languages need a backslash before an inner quote or backslash; without it the quote would
  // end the string early and the rest would be read as further search syntax.
  EXPECT_EQ(compile_imap_query(quoted).value(), "TEXT \"say \\\"hi\\\"\" TEXT \"a\\\\b\"");
  EXPECT_EQ(compile_gmail_query(quoted), "\"say \\\"hi\\\"\" \"a\\\\b\"");
}

// The day loses its leading zero and the year keeps four digits, so 0999-01-01 becomes 1-Jan-0999.
// A one-digit month, a missing or extra part, an empty year, month 00 or 13 and day 00 give the
// error, not a repaired date.
TEST(SearchCompile, ImapDates) {
  struct Case {
    const char* date;
    const char* want;
  } cases[] = {
      {"2024-03-05", "5-Mar-2024"}, {"2024-12-31", "31-Dec-2024"}, {"0999-01-01", "1-Jan-0999"},
      {"2024-3-05", "invalid IMAP search date"}, {"2024-13-05", "invalid IMAP search date"},
      {"2024-00-05", "invalid IMAP search date"}, {"2024-03", "invalid IMAP search date"},
      {"2024-03-05-1", "invalid IMAP search date"}, {"-03-05", "invalid IMAP search date"},
      {"2024-03-00", "invalid IMAP search date"},
  };
  for (const auto& c : cases) {
    const auto got = imap_search_date(c.date);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.date;
  }
}

// There is one control per kind of text filter, not per word: invoice report from:ann gives two,
// TEXT and FROM. The needle replaces the searched values, while flags and dates stay in place.
TEST(SearchCompile, NegativeControlsShareOneFreshNeedle) {
  const std::regex needle_form("pimo-search-negative-control-[0-9a-f]{32}");
  auto controls = compile_imap_negative_controls(compile_case_filters("invoice report from:ann is:unread after:2024-03-05"));
  ASSERT_TRUE(controls.has_value());
  ASSERT_EQ(controls->size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search((*controls)[0], m, needle_form)) << (*controls)[0];
  // Copied out because m is filled again by the second search below, and the copy then shows that
  // another call makes another needle.
  const std::string needle = m.str();
  EXPECT_EQ((*controls)[0], "TEXT \"" + needle + "\" UNSEEN SINCE 5-Mar-2024");
  EXPECT_EQ((*controls)[1], "FROM \"" + needle + "\" UNSEEN SINCE 5-Mar-2024");

  auto all = compile_imap_negative_controls(compile_case_filters("caf\xc3\xa9 to:b subject:c from:d"));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 4u);
  ASSERT_TRUE(std::regex_search((*all)[2], m, needle_form));
  const std::string q = "\"" + m.str() + "\"";
  // The needle is read from the third control, so comparing the whole list proves that the four
  // share it. No CHARSET appears, since the non-ASCII word is gone from the controls.
  EXPECT_EQ(*all, (std::vector<std::string>{"TEXT " + q, "FROM " + q, "OR TO " + q + " CC " + q, "SUBJECT " + q}));
  EXPECT_NE(m.str(), needle);

  // Without a text filter there is nothing to replace: the call succeeds with an empty list, which
  // is distinct from the error for a bad date.
  EXPECT_TRUE(compile_imap_negative_controls(compile_case_filters("is:unread")).value().empty());
  EXPECT_TRUE(compile_imap_negative_controls(compile_case_filters("in:inbox has:attachment")).value().empty());
  EXPECT_EQ(compile_imap_negative_controls(compile_case_filters("x after:2024-3-05")).error(), "invalid IMAP search date");
}

// The window runs from after: to before:, or to now without before:, and must be longer than zero
// and at most 366 days. From 2024-01-01 to 2025-02-04 is 366 + 31 + 3 = 400 days, so that row
// gives no plan although now is ten days in. With before:2024-06-01 it is 152 days, and now, 900
// days on, does not matter.
TEST(SearchCompile, HeaderPlanWindow) {
  const std::int64_t jan1 = *parse_search_date("2024-01-01");
  const std::int64_t day = 86'400'000;
  struct Case {
    const char* name;
    const char* query;
    std::int64_t now;
    bool plan;
  } cases[] = {
      {"sender within a year of now", "from:ann after:2024-01-01", jan1 + 100 * day, true},
      {"366 days exactly", "from:ann after:2024-01-01", jan1 + 366 * day, true},
      {"one millisecond more", "from:ann after:2024-01-01", jan1 + 366 * day + 1, false},
      {"now at the lower bound", "to:bob after:2024-01-01", jan1, false},
      {"before: ends the window", "subject:s after:2024-01-01 before:2024-06-01", jan1 + 900 * day, true},
      {"before: 400 days on", "from:ann after:2024-01-01 before:2025-02-04", jan1 + 10 * day, false},
      {"before: not after after:", "from:ann after:2024-01-01 before:2024-01-01", jan1 + 10 * day, false},
      {"a free-text word", "from:ann after:2024-01-01 invoice", jan1 + day, false},
      {"a label", "from:ann after:2024-01-01 label:Work", jan1 + day, false},
      {"no textual header filter", "is:unread after:2024-01-01", jan1 + day, false},
      {"no after:", "from:ann before:2024-06-01", jan1 + day, false},
      {"far past and far future", "from:ann after:1000-01-01", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one holds an error for bad input, the inner one is
    // empty when the query or window does not suit. The last row must pass the outer layer too,
    // though the int64 maximum minus a bound before 1970 does not fit the type.
    auto plan = imap_header_filter_plan(compile_case_filters(c.query), c.now);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->has_value(), c.plan) << c.name;
  }

  auto plan = imap_header_filter_plan(compile_case_filters("from:ann to:bob is:unread is:starred after:2024-01-01 before:2024-02-01"),
                                      jan1 + day);
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  // The values of from: and to: stay out of the server criteria and travel as separate fields,
  // while the flags and dates appear in both places. The upper end comes from before:, not from
  // now.
  EXPECT_EQ(**plan, (ImapHeaderFilterPlan{"UNSEEN FLAGGED SINCE 1-Jan-2024 BEFORE 1-Feb-2024", jan1,
                                          *parse_search_date("2024-02-01"), "ann", "bob", std::nullopt, true, true}));
  auto bare = imap_header_filter_plan(compile_case_filters("subject:s after:2024-1-01"), jan1 + day);
  EXPECT_EQ(bare.error(), "invalid IMAP search date");
}

TEST(SearchCompile, HeaderFallbackNeedsTheIgnoredCriterionFailure) {
  // The window is 31 + 29 = 60 days, so the eligible query passes the plan's conditions and the
  // failure alone decides the calls that use it.
  const std::int64_t now = *parse_search_date("2024-03-01");
  const auto eligible = compile_case_filters("from:ann after:2024-01-01");
  EXPECT_TRUE(can_use_imap_client_header_fallback(SyncError::other(std::string(kImapIgnoredCriterion)), eligible, now));
  // Both the kind and the exact text of the failure count: a different message is refused here,
  // and the right message under the parse kind below.
  EXPECT_FALSE(can_use_imap_client_header_fallback(SyncError::other("IMAP server ignored a textual search criterion."),
                                                   eligible, now));
  EXPECT_FALSE(can_use_imap_client_header_fallback(SyncError::parse(std::string(kImapIgnoredCriterion)), eligible, now));
  EXPECT_FALSE(can_use_imap_client_header_fallback(SyncError::network("x"), eligible, now));
  // The right failure is not enough: without after: there is no window, hence no header plan to
  // fall back on.
  EXPECT_FALSE(can_use_imap_client_header_fallback(SyncError::other(std::string(kImapIgnoredCriterion)),
                                                   compile_case_filters("from:ann"), now));
}

}  // namespace
}  // namespace pimo::search
