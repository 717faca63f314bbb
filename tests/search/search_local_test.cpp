// The local search on a seeded store: the full-text words and the filters,
// the folders left out by default, the keyset pages with the full count on
// each, and the reply of a local page.
#include "core/handler_support.h"
#include "core/search_local.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base64url.h"
#include "core/mail/thread_list.h"
#include "support/store_fixture.h"

namespace pimo::search {
namespace {

using json = nlohmann::json;
using Ids = std::vector<std::string>;

// Punctuation is dropped inside a word, so O'Brien becomes OBrien, and the quotes turn OR, NOT and
// NEAR into plain words instead of full-text operators. A term left without a word adds no part.
// When nothing is left the expression is empty, and the search then runs without a text condition,
// as the "!!! ," case below shows.
TEST(SearchLocalMatch, WordsBecomeQuotedStrings) {
  struct Case {
    std::vector<std::string> terms;
    const char* want;
  } cases[] = {
      {{"hello,", "world!"}, "{sender subject snippet body} : (\"hello\" AND \"world\")"},
      {{"O'Brien", "re-send"}, "{sender subject snippet body} : (\"OBrien\" AND \"resend\")"},
      {{"quarterly", "OR"}, "{sender subject snippet body} : (\"quarterly\" AND \"OR\")"},
      {{"NOT", "NEAR(a", "b)*"}, "{sender subject snippet body} : (\"NOT\" AND \"NEARa\" AND \"b\")"},
      {{"snake_case", "caf\xc3\xa9", "\xe5\xa0\xb1\xe5\x91\x8a", "x\xff"},
       "{sender subject snippet body} : (\"snake_case\" AND \"caf\xc3\xa9\" AND \"\xe5\xa0\xb1\xe5\x91\x8a\" AND \"x\")"},
      {{"!!!", "\"", "--"}, ""},
      {{}, ""},
      // A quoted term keeps its words as one phrase.
      {{"quarterly report"}, "{sender subject snippet body} : (\"quarterly report\")"},
      {{"O'Brien\t re-send", "x"}, "{sender subject snippet body} : (\"OBrien resend\" AND \"x\")"},
      {{" caf\xc3\xa9\xe3\x80\x80!! NEAR "}, "{sender subject snippet body} : (\"caf\xc3\xa9 NEAR\")"},
      {{" !! "}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_match_expression(c.terms), c.want) << c.want;
}

class SearchLocalStore : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    // thread, folder, sender, sender_email, subject, snippet, unread, starred, attachment, ts
    thread("t01", "inbox", "Ann", "ann@pimo.test", "Quarterly invoice", "figures or totals", 1, 0, 1, day(1, 10));
    thread("t02", "INBOX", "Bob", "bob@pimo.test", "Lunch", "not today", 0, 1, 0, day(2, 9));
    thread("t03", "trash", "Ann", "ANN@pimo.test", "Old invoice", "thrown away", 0, 0, 0, day(3, 8));
    thread("t04", "spam", "Spammer", "x@spam.test", "Cheap invoice", "buy", 1, 0, 0, day(4, 7));
    // t05 and t06 share one time, which puts a tie into the ordering. Their addresses differ in
    // one character, so from:a_b would also find axb if "_" acted as a LIKE wildcard.
    thread("t05", "sent", "Me", "a_b@pimo.test", "Plan", "draft plan", 0, 0, 0, day(5, 6));
    thread("t06", "inbox", "Other", "axb@pimo.test", "Plan too", "other plan", 0, 0, 0, day(5, 6));
    thread("abc@mail.example.com", "inbox", "Ann Lee", "bob@pimo.test", "Invoice copy", nullptr, 0, 0, 0, day(6, 5));
    // Clears the sender and time in mail_threads alone; the full-text row written by thread()
    // keeps Ann Lee. The test of the display columns reads these NULLs.
    exec("UPDATE mail_threads SET sender = NULL, time_label = NULL WHERE thread_id = 'abc@mail.example.com'");
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, subject, internal_ts) "
         "VALUES ('other', 'inbox', 'o1', 'o1-m', 'Quarterly invoice', 1)");
    // The same subject under another account, in both tables: a statement that forgot the account
    // condition would return o1 for invoice.
    exec("INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) "
         "VALUES ('other', 'o1', '', 'Quarterly invoice', '', '')");
    message("t02", "me@pimo.test", "bob@pimo.test", "Label_9");
    message("t05", "carol@pimo.test", nullptr, "Work,INBOX");
    message("t06", "dan@pimo.test", nullptr, "Label_7");
    // Label_7 is the id on t06 and work its name, so label:Work reaches t06 through this table and
    // t05 through the id in its own comma-separated list.
    exec("INSERT INTO mail_labels (account_id, label_id, name, label_type) VALUES "
         "('acc', 'Label_7', 'work', 'user'), ('acc', 'Label_9', 'Home', 'user')");
  }

  static std::int64_t day(int d, int hour) {
    // The day is appended to a single zero, so d must be 1 to 9. The result is in milliseconds.
    return *parse_search_date("2024-03-0" + std::to_string(d)) + hour * 3'600'000LL;
  }
  // Writes the thread to the list table and to the full-text table, tied by account and thread id:
  // the folder, flags, address and time exist just in the first, the indexed words in the second.
  // A failed ASSERT ends this helper, not the test that called it.
  void thread(const std::string& id, const char* folder, const char* sender, const char* email, const char* subject,
              const char* snippet, int unread, int starred, int attachment, std::int64_t ts) {
    auto stmt = c().prepare(
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, snippet, "
        "time_label, unread, starred, has_attachment, internal_ts) VALUES ('acc', ?1, ?2, ?3, ?4, ?5, ?6, ?7, 'Mar', "
        "?8, ?9, ?10, ?11)");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_all(folder, id, id + "-m", sender, email, subject, snippet, unread, starred, attachment, ts);
    ASSERT_TRUE(stmt->run().has_value());
    auto fts = c().prepare(
        "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) "
        "VALUES ('acc', ?1, ?2, ?3, ?4, '')");
    ASSERT_TRUE(fts.has_value());
    fts->bind_all(id, sender, subject, snippet);
    ASSERT_TRUE(fts->run().has_value());
  }
  // The message id is derived from the thread id, so the helper serves one message per thread; a
  // second call would reuse the id. The listing totals test updates t02-msg by that name.
  void message(const std::string& thread_id, const char* to, const char* cc, const char* labels) {
    auto stmt = c().prepare(
        "INSERT INTO mail_messages (message_id, thread_id, account_id, recipients_to, recipients_cc, label_ids) "
        "VALUES (?1, ?2, 'acc', ?3, ?4, ?5)");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_all(thread_id + "-msg", thread_id, to, cc, labels);
    ASSERT_TRUE(stmt->run().has_value());
  }

  SearchRequest request(const std::string& query, std::uint64_t limit = 100) {
    SearchRequest r;
    r.account_id = "acc";
    r.query = query;
    // A query that fails to parse becomes empty filters without a report, so a typo in a case
    // shows up as unexpected ids rather than as a parse error.
    r.filters = parse_search_filters(query).value_or(SearchFilters{});
    r.limit = limit;
    return r;
  }
  static Ids ids(const LocalSearchResult& result) {
    Ids out;
    for (const auto& item : result.items) out.push_back(item["threadId"]);
    return out;
  }
};

TEST_F(SearchLocalStore, WordsAndFilters) {
  // Ids are expected newest first, and at equal times the greater thread id leads, hence t06
  // before t05. Without in: the trash and spam threads stay out but sent ones remain: invoice
  // gives two ids, and in:all adds t04 and t03. The day of after: is included and that of before:
  // is not, so 2024-03-02 to 2024-03-03 holds just t02.
  struct Case {
    const char* query;
    Ids want;
  } cases[] = {
      {"invoice", {"abc@mail.example.com", "t01"}},
      {"INVOICE quarterly", {"t01"}},
      {"quarterly OR", {"t01"}},  // "or" is a word of t01's snippet
      {"not", {"t02"}},
      {"NEAR", {}},
      {"example", {}},  // only in a thread id
      {"com", {}},
      {"invoice in:trash", {"t03"}},
      {"invoice in:all", {"abc@mail.example.com", "t04", "t03", "t01"}},
      {"in:anywhere is:unread", {"t04", "t01"}},
      {"in:Inbox", {"abc@mail.example.com", "t06", "t02", "t01"}},
      {"from:ANN", {"t01"}},          // the address, not the name "Ann Lee"
      {"from:ann in:all", {"t03", "t01"}},
      {"from:a_b", {"t05"}},          // "_" is no wildcard
      {"from:a%b", {}},
      {"to:BOB", {"t02"}},            // Cc
      {"to:carol", {"t05"}},
      {"label:Work", {"t06", "t05"}},  // an id Work, or a label named work
      {"label:home", {"t02"}},
      {"label:INBOX", {"t05"}},
      {"label:Label", {}},
      {"is:starred", {"t02"}},
      {"is:unstarred is:read has:no-attachment", {"abc@mail.example.com", "t06", "t05"}},
      {"has:attachment", {"t01"}},
      {"after:2024-03-02 before:2024-03-03", {"t02"}},
      {"after:2024-03-05", {"abc@mail.example.com", "t06", "t05"}},
      {"before:2024-03-02", {"t01"}},
      {"!!! ,", {"abc@mail.example.com", "t06", "t05", "t02", "t01"}},
      {"subject:plan", {"t06", "t05"}},
      {"subject:\"plan too\"", {"t06"}},
      {"\"or totals\"", {"t01"}},  // the words next to each other, in this order
      {"\"totals or\"", {}},
      {"\"invoice figures\"", {}},  // a subject and a snippet are no phrase
      {"\"quarterly invoice\" figures", {"t01"}},
  };
  for (const auto& c : cases) {
    // this-> is needed because the loop variable c hides the member of the same name.
    auto result = run_local_search(this->c(), request(c.query));
    ASSERT_TRUE(result.has_value()) << c.query << ": " << result.error();
    EXPECT_EQ(ids(*result), c.want) << c.query;
    // The total comes from a count statement of its own, so it is checked beside the ids of the
    // page.
    EXPECT_EQ(result->total, c.want.size()) << c.query;
    EXPECT_FALSE(result->next_cursor.has_value()) << c.query;
  }
}

// A plain folder or label listing takes its total from the list count
// cache: a row written behind the core's back (a connection without its
// hooks) shows only once a write through the core changed that list.
TEST_F(SearchLocalStore, PlainListingTotalsStayUntilTheirListChanges) {
  sqlite3* behind = nullptr;
  ASSERT_EQ(sqlite3_open(pool->path().c_str(), &behind), SQLITE_OK);
  struct Case {
    const char* query;
    const char* hidden;     // counted by the query
    const char* elsewhere;  // leaves its list alone
    const char* change;     // changes its list
  } cases[] = {
      {"in:trash",
       "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, internal_ts) "
       "VALUES ('acc', 'trash', 'h1', 'h1-m', 1)",
       "UPDATE mail_threads SET folder = 'archive' WHERE thread_id = 't06'",
       "UPDATE mail_threads SET folder = 'trash' WHERE thread_id = 't01'"},
      {"label:Work",
       "INSERT INTO mail_messages (message_id, thread_id, account_id, label_ids) VALUES ('h2', 't01', 'acc', 'Work')",
       "UPDATE mail_threads SET subject = 'Renamed', snippet = 'new' WHERE thread_id = 't02'",
       "UPDATE mail_messages SET label_ids = 'Work' WHERE message_id = 't02-msg'"},
      {"",
       "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, internal_ts) "
       "VALUES ('acc', 'inbox', 'h3', 'h3-m', 1)",
       "UPDATE send_queue SET status = status WHERE queue_id = 'none'",
       "UPDATE mail_threads SET folder = 'inbox' WHERE thread_id = 't03'"},
  };
  auto total = [this](const char* query) {
    auto result = run_local_search(c(), request(query));
    EXPECT_TRUE(result.has_value()) << query << ": " << result.error();
    return result ? result->total : 0;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    // Read anew in each round, since the changes of earlier rounds stay in the store. For in:trash
    // the total is 1 at first (t03), still 1 after the hidden h1 and the move of t06 to archive,
    // then 3 once t01 goes to trash, because the new count picks up h1 too.
    const auto before = total(k.query);
    ASSERT_EQ(sqlite3_exec(behind, k.hidden, nullptr, nullptr, nullptr), SQLITE_OK) << k.hidden;
    exec(k.elsewhere);
    EXPECT_EQ(total(k.query), before) << "counted again after: " << k.elsewhere;
    exec(k.change);
    // Read where no count is kept: what the statement gives now.
    auto tx = c().begin();
    ASSERT_TRUE(tx);
    const auto truth = total(k.query);
    ASSERT_TRUE(tx->commit());
    // If the change left the total as it was, the last check would pass even with a stale count,
    // so the two must differ first.
    EXPECT_NE(truth, before);
    EXPECT_EQ(total(k.query), truth) << "not counted again after: " << k.change;
  }
  sqlite3_close(behind);
}

// Free text beside filters that leave few threads: the match is narrowed to
// those threads, and the answer is the one the unnarrowed statements give,
// on either side of the limit, for ids without a phrase too, and page by
// page.
TEST_F(SearchLocalStore, FiltersThatLeaveFewThreadsNarrowTheMatch) {
  // The totals below rest on kMatchNarrowingThreads being 64: the loop then makes 70 threads, 3 at
  // ann.test and 67 at pimo.test, and the extra thread after it makes 71 with the word bulk.
  // Another value would change the expected 68, 70 and 71. Times rise by a millisecond, so bulk2
  // is newer than bulk1.
  for (int i = 0; i < kMatchNarrowingThreads + 6; ++i)
    thread("bulk" + std::to_string(i), "inbox", "Bulk", i < 3 ? "bulk@ann.test" : "bulk@pimo.test", "Bulk report",
           "weekly", 0, 0, 0, day(7, 0) + i);
  // An id without ASCII letters or digits has no phrase.
  thread("\xe7\xba\xbf", "inbox", "Ann", "ann@pimo.test", "Bulk report", "", 0, 0, 0, day(7, 0) - 1);
  // Narrowing shows in the bound values: the first value of the count statement differs from that
  // of the plain statements for the same request. An empty plan counts as not narrowed.
  auto narrowed = [&](const std::string& query) {
    auto planned = planned_local_search_statements(c(), request(query));
    EXPECT_TRUE(planned.has_value()) << query;
    auto plain = local_search_statements(request(query));
    return planned && *planned && plain && (*planned)->count_values.front() != plain->count_values.front();
  };
  // Runs the plain count and page statements directly, as the reference that the narrowed answer
  // must equal. The thread id is the one column read, since ids() needs no more.
  auto unnarrowed = [&](const std::string& query) {
    auto plain = local_search_statements(request(query));
    if (!plain) return LocalSearchResult{};
    LocalSearchResult out;
    auto count = c().prepare(plain->count_sql);
    mail::bind_values(*count, plain->count_values);
    EXPECT_TRUE(count->step().value_or(false)) << query;
    out.total = static_cast<std::uint64_t>(count->int64_at(0));
    auto page = c().prepare(plain->page_sql);
    mail::bind_values(*page, plain->page_values);
    while (page->step().value_or(false)) out.items.push_back(json{{"threadId", page->text_at(0)}});
    if (out.items.size() > 100) out.items.resize(100);
    return out;
  };
  // from:ann.test leaves three threads, so the match is narrowed. from:pimo.test leaves 73, above
  // the 64, so it is not. from:ann leaves five, but one is the id without a phrase, and leaving it
  // out of the match would lose a result. With from:nobody there is no thread to narrow to.
  struct Case {
    const char* query;
    bool narrowed;
    std::size_t total;
  } cases[] = {
      {"bulk from:ann.test", true, 3},
      {"report from:ann", false, 4},  // the id without a phrase
      {"report from:pimo.test", false, 68},
      {"bulk", false, 71},
      {"bulk weekly after:2024-03-07", false, 70},
      {"bulk from:nobody", false, 0},
      {"invoice is:unread from:ann", true, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    EXPECT_EQ(narrowed(k.query), k.narrowed);
    auto result = run_local_search(c(), request(k.query));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->total, k.total);
    const auto truth = unnarrowed(k.query);
    EXPECT_EQ(result->total, truth.total);
    EXPECT_EQ(ids(*result), ids(truth));
  }
  // Page by page through a narrowed match.
  Ids all;
  // Two per page over three matches: bulk2 and bulk1, then bulk0, with the total at 3 on both
  // pages. The bound of 10 ids ends the loop if a cursor kept repeating rows.
  std::optional<SearchCursor> cursor;
  do {
    auto r = request("bulk from:ann.test", 2);
    r.cursor = cursor;
    auto page = run_local_search(c(), r);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total, 3u);
    for (const auto& id : ids(*page)) all.push_back(id);
    cursor = page->next_cursor;
  } while (cursor && all.size() < 10);
  EXPECT_EQ(all, (Ids{"bulk2", "bulk1", "bulk0"}));
}

TEST_F(SearchLocalStore, NullDisplayColumnsReadAsEmptyText) {
  auto result = run_local_search(c(), request("copy"));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->items.size(), 1u);
  // The whole object is compared, so an added key fails as well. The NULL sender, snippet and time
  // label must come out as empty strings, not as null or as absent keys.
  EXPECT_EQ(result->items[0], (json{{"threadId", "abc@mail.example.com"},
                                    {"messageId", "abc@mail.example.com-m"},
                                    {"subject", "Invoice copy"},
                                    {"snippet", ""},
                                    {"from", ""},
                                    {"timestamp", ""},
                                    {"internalTs", day(6, 5)}}));
}

TEST_F(SearchLocalStore, KeysetPagesAtEqualTimes) {
  // t05 and t06 share their time: the thread id orders them.
  Ids all;
  std::optional<SearchCursor> cursor;
  int pages = 0;
  do {
    auto r = request("in:all");
    // Seven threads in pages of two give 2 + 2 + 2 + 1, four pages. The first page ends with t06,
    // so the cut falls between the two equal times: a position holding the time alone would skip
    // t05 or repeat t06.
    r.limit = 2;
    r.cursor = cursor;
    auto page = run_local_search(c(), r);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total, 7u);
    for (const auto& id : ids(*page)) all.push_back(id);
    cursor = page->next_cursor;
    if (cursor) {
      // The cursor is bound to its account and query, and its position names the last thread of
      // the page, after which the next page goes on.
      EXPECT_TRUE(cursor_belongs(*cursor, "acc", "in:all"));
      EXPECT_EQ(std::get<LocalSearchPosition>(cursor->position).before_thread_id, ids(*page).back());
    }
    ASSERT_LT(++pages, 10);
  } while (cursor);
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(all, (Ids{"abc@mail.example.com", "t06", "t05", "t04", "t03", "t02", "t01"}));

  // Exactly a page's worth: no cursor.
  auto exact = run_local_search(c(), request("subject:plan", 2));
  ASSERT_TRUE(exact.has_value());
  // subject:plan has two matches for a limit of two; a cursor here would lead to an empty page.
  EXPECT_FALSE(exact->next_cursor.has_value());

  auto r = request("in:all");
  // The account and query fit, so the kind of position is what is wrong: a cursor for Gmail paging
  // is refused instead of starting again from the top.
  r.cursor = make_cursor("acc", "in:all", GmailSearchPosition{"p"});
  EXPECT_EQ(run_local_search(c(), r).error(), "provider search cursor cannot be used for local pagination");
}

TEST_F(SearchLocalStore, TheReplyOfALocalPage) {
  // Of the two invoice matches one fits the page, so hasMore is true while the total stays 2.
  auto page = run_local_search(c(), request("invoice", 1));
  ASSERT_TRUE(page.has_value()) << page.error();
  const auto reply = local_response(*page, std::chrono::steady_clock::now(), "PROVIDER_SEARCH_UNSUPPORTED");
  ASSERT_TRUE(reply.ok);
  const json& data = *reply.data;
  EXPECT_EQ(data["hasMore"], true);
  EXPECT_EQ(data["items"].size(), 1u);
  // A copy, because tookMs depends on the clock and has to be removed before the exact comparison.
  json stats = data["stats"];
  EXPECT_GE(stats["tookMs"].get<std::int64_t>(), 0);
  stats.erase("tookMs");
  EXPECT_EQ(stats, (json{{"coverage", "localPartial"},
                         {"source", "local"},
                         {"total", 2},
                         {"totalIsEstimate", false},
                         {"warningCode", "PROVIDER_SEARCH_UNSUPPORTED"}}));
  auto cursor = decode_cursor(data["nextCursor"].get<std::string>());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(*cursor, *page->next_cursor);
  // Keys come out sorted.
  EXPECT_EQ(data.dump().rfind(R"({"hasMore":true,"items":)", 0), 0u) << data.dump();

  // The word not occurs in t02 alone, so this page is the last one, and nextCursor is then an
  // empty string, not a missing key.
  auto last = run_local_search(c(), request("not", 1));
  ASSERT_TRUE(last.has_value());
  const auto end = local_response(*last, std::chrono::steady_clock::now(), "LOCAL_SEARCH_ONLY");
  EXPECT_EQ((*end.data)["nextCursor"], "");
  EXPECT_EQ((*end.data)["hasMore"], false);
}

}  // namespace
}  // namespace pimo::search
