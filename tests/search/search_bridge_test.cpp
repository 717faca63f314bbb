// "search.query" through the C bridge against the peers: the request
// checks, a local search of an IMAP account on seeded rows, an IMAP search
// on Dovecot (and on Dovecot behind a relay that drops textual criteria),
// and a Gmail search on the Google fake.
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/environment.h"
#include "core/search_query.h"
#include "support/imap_bridge_account.h"
#include "support/imap_criteria_proxy.h"
#include "support/imap_rawlog.h"
#include "sync_gmail/gmail_pages_fixture.h"

namespace pimo::search {
namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;

// Gives the UTC calendar day `days` before the environment's clock, in the YYYY-MM-DD form that
// `after:` takes. With a clock at 2026-03-05T01:00Z, 2 gives 2026-03-03. The LL suffix keeps the
// product in 64 bits, and the ten characters plus the terminator fit in the 16 bytes.
std::string bridge_days_ago(int days) {
  const auto t = static_cast<std::time_t>(environment::now_millis() / 1000 - days * 86'400LL);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// Builds a cursor in the form a client would send back, so a test can pair a chosen position with
// an account and query that do match. What the bridge then refuses is the position alone.
std::string wire_cursor(const std::string& account, const std::string& query, SearchCursorPosition position) {
  return encode_cursor(make_cursor(account, query, std::move(position))).value();
}

// The stats without the time it took.
json stats_of(const json& reply) {
  // A copy, since the reply is const. Assert that the reply is ok before calling this: indexing a
  // const json value does not create a missing key.
  json stats = reply["data"]["stats"];
  EXPECT_TRUE(stats["tookMs"].is_number_integer()) << reply.dump();
  // The duration differs from run to run. With it gone, callers can compare the whole object, so
  // an unexpected extra key, such as a `warningCode`, fails the comparison as surely as a missing
  // one.
  stats.erase("tookMs");
  return stats;
}

// Collects one string field per item in reply order, so comparing the result checks order, count
// and duplicates at once. A value that is not a string, null included, throws in the conversion.
Strings field_of_items(const json& reply, const char* key) {
  Strings out;
  for (const auto& item : reply["data"]["items"]) out.push_back(item[key]);
  return out;
}

class SearchBridgeImap : public test::ImapBridgeAccountTest {
 protected:
  json search(const std::string& query, int limit, const std::string& cursor = "") {
    // An empty cursor leaves the key out instead of sending "". That lets the paging loops below
    // start with an empty string and feed each `nextCursor` straight back in.
    json params{{"accountId", account_}, {"query", query}, {"limit", limit}};
    if (!cursor.empty()) params["cursor"] = cursor;
    return call("search.query", params);
  }
  // Puts a message on the server only; no row is written to the local store here. Each message
  // carries the same Date header, so the orders expected by the tests follow from the order of the
  // appends, not from that header.
  void append(const std::string& from, const std::string& subject, const std::string& id) {
    auto uid = peers().imap_append(user_.name, "INBOX",
                                   "From: " + from + "\r\nTo: me@pimo.test\r\nSubject: " + subject +
                                       "\r\nMessage-ID: <" + id + ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n"
                                       "Body of " + subject + "\r\n");
    ASSERT_TRUE(uid.has_value());
  }
  // A thread with its full-text row and one message carrying `labels`.
  void seed(const std::string& thread, const std::string& folder, const std::string& email,
            const std::string& subject, const std::string& snippet, long long ts, const std::string& labels) {
    // The word NULL as the snippet stands for a real SQL NULL, so it goes in unquoted. The
    // full-text row gets an empty string in that case.
    const std::string snippet_sql = snippet == "NULL" ? "NULL" : "'" + snippet + "'";
    // The three rows are tied together by the thread id, and the message id is that id plus "-m".
    // The full-text row holds sender, subject and snippet with an empty body. The email address
    // goes into `mail_threads` alone, so a bare word cannot match it through the full-text row.
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, snippet, "
        "time_label, internal_ts) VALUES ('" + account_ + "', '" + folder + "', '" + thread + "', '" + thread +
        "-m', 'Someone', '" + email + "', '" + subject + "', " + snippet_sql + ", 'Mar 1', " + std::to_string(ts) +
        ");"
        "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) VALUES ('" + account_ +
        "', '" + thread + "', 'Someone', '" + subject + "', " + (snippet == "NULL" ? "''" : snippet_sql) + ", '');"
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES ('" +
        thread + "-m', '" + thread + "', '" + account_ + "', '" + folder + "', '" + labels + "', " +
        std::to_string(ts) + ")");
  }
  // Compares the status and both codes as well as the exact message text, so a change of wording
  // in the bridge also fails these tests.
  static void expect_error(const json& reply, const char* domain, const char* code, int status,
                           const std::string& message) {
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], domain) << reply.dump();
    EXPECT_EQ(reply["error"]["providerCode"], code) << reply.dump();
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], status) << reply.dump();
    EXPECT_EQ(reply["error"]["debugMessage"], message) << reply.dump();
  }
};

TEST_F(SearchBridgeImap, RequestChecks) {
  const std::string limit_text = "limit must be an integer between 1 and 100";
  // Exactly the largest accepted size. One more 'q' makes the 4097-byte case, so both sides of the
  // limit are covered.
  const std::string q4096(4096, 'q');
  // In these rows 5.0 is a JSON float and is refused although its value is whole, and 30 February
  // has the right shape but is no real day. The version 1 cursor names this account and carries
  // the digest of the same query, so neither of those explains its mismatch.
  struct Case {
    const char* name;
    json params;
    const char* code;
    std::string message;
  } cases[] = {
      {"limit 0", {{"query", "x"}, {"limit", 0}}, "SEARCH_LIMIT_INVALID", limit_text},
      {"limit 101", {{"query", "x"}, {"limit", 101}}, "SEARCH_LIMIT_INVALID", limit_text},
      {"limit 5.0", {{"query", "x"}, {"limit", 5.0}}, "SEARCH_LIMIT_INVALID", limit_text},
      {"line feed", {{"query", "a\nb"}, {"limit", 5}}, "SEARCH_QUERY_INVALID",
       "query contains a forbidden control character"},
      {"4097 bytes", {{"query", q4096 + "q"}, {"limit", 5}}, "SEARCH_QUERY_TOO_LARGE", "query exceeds 4096 UTF-8 bytes"},
      {"bad day", {{"query", "after:2024-02-30"}, {"limit", 5}}, "SEARCH_QUERY_INVALID",
       "after: expects a valid YYYY-MM-DD date, got 2024-02-30"},
      {"cursor 17", {{"query", "x"}, {"limit", 5}, {"cursor", 17}}, "SEARCH_CURSOR_INVALID", "cursor must be a string"},
      {"padded cursor", {{"query", "x"}, {"limit", 5}, {"cursor", "eyJ2IjoxfQ=="}}, "SEARCH_CURSOR_INVALID",
       "search cursor is not valid Base64url"},
      {"version 1",
       {{"query", "x"},
        {"limit", 5},
        {"cursor", base64url::encode(json{{"version", 1}, {"accountId", account_}, {"querySha256", query_digest(account_, "x")},
                                          {"source", "local"}, {"before_internal_ts", 1}, {"before_thread_id", "t"}}
                                         .dump())}},
       "SEARCH_CURSOR_MISMATCH", "search cursor does not belong to this account, query or source"},
  };
  for (auto& c : cases) {
    // The account is added to a copy of each row, so every case names an existing account and
    // fails on its own fault rather than on the account lookup.
    json params = c.params;
    params["accountId"] = account_;
    expect_error(call("search.query", params), "VALIDATION_FAILED", c.code, 400, c.message);
  }
  // 4096 bytes with blanks around pass the checks (and answer locally:
  // nothing of the account is stored and the server finds nothing).
  auto accepted = search("  " + q4096 + "  ", 5);
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  // The query and limit are valid here, so the request gets as far as the account. An unknown
  // account is reported as 404 under NOT_FOUND, apart from the 400 validation errors above.
  expect_error(call("search.query", {{"accountId", "no-such-account"}, {"query", "x"}, {"limit", 5}}), "NOT_FOUND",
               "SEARCH_ACCOUNT_NOT_FOUND", 404, "Search account no longer exists");
}

TEST_F(SearchBridgeImap, LabelsAreSearchedLocally) {
  // The rows are chosen for the cases below: t2 and t3 share a timestamp to force a tie, a_b and
  // axb differ only where an SQL LIKE underscore would match both, t4 and t5 lie in trash and
  // spam, and the last thread id itself contains words to search for.
  seed("t1", "inbox", "ann@pimo.test", "Quarterly report", "figures or totals", 5000, "Work");
  seed("t2", "inbox", "a_b@pimo.test", "Plan", "draft", 4000, "Work,INBOX");
  seed("t3", "inbox", "axb@pimo.test", "Plan too", "NULL", 4000, "Work");
  seed("t4", "trash", "ann@pimo.test", "Old report", "gone", 3000, "Work");
  seed("t5", "spam", "ann@pimo.test", "Cheap report", "buy", 2000, "Work");
  seed("zz@mail.example.com", "inbox", "eve@pimo.test", "Copy", "copy", 1000, "Work");

  auto first = search("label:Work", 10);
  ASSERT_EQ(first["ok"], true) << first.dump();
  // Six threads carry the label, but trash and spam are left out by default, which leaves 4. The
  // warning says why the server was not asked, and the count is exact because it comes from local
  // rows.
  EXPECT_EQ(stats_of(first), (json{{"coverage", "localPartial"},
                                   {"source", "local"},
                                   {"total", 4},
                                   {"totalIsEstimate", false},
                                   {"warningCode", "PROVIDER_SEARCH_UNSUPPORTED"}}));
  // Newest first. At the shared timestamp 4000 the higher thread id wins, so t3 comes before t2.
  EXPECT_EQ(field_of_items(first, "threadId"), (Strings{"t1", "t3", "t2", "zz@mail.example.com"}));
  EXPECT_EQ(first["data"]["items"][1]["snippet"], "");  // NULL in the store

  // One a page: every match once, the full count on each page.
  Strings walked;
  std::string cursor;
  int pages = 0;
  // With one item a page, a page boundary falls between t3 and t2, which have the same timestamp.
  // Continuing by time alone would repeat or skip one of them.
  do {
    auto page = search("label:Work", 1, cursor);
    ASSERT_EQ(page["ok"], true) << page.dump();
    EXPECT_EQ(page["data"]["stats"]["total"], 4);
    // Only the first page explains that the provider cannot run the query. Later pages continue
    // from a local cursor and say that the search is local.
    EXPECT_EQ(page["data"]["stats"]["warningCode"], pages == 0 ? "PROVIDER_SEARCH_UNSUPPORTED" : "LOCAL_SEARCH_ONLY");
    for (auto& id : field_of_items(page, "threadId")) walked.push_back(id);
    cursor = page["data"]["nextCursor"];
    EXPECT_EQ(page["data"]["hasMore"], !cursor.empty());
    // A cursor that stopped advancing would loop forever; this ends the test at the eighth page.
    // Four are expected.
    ASSERT_LT(++pages, 8);
  } while (!cursor.empty());
  EXPECT_EQ(walked, (Strings{"t1", "t3", "t2", "zz@mail.example.com"}));

  // A trailing OR is an ordinary word, found as "or" in the snippet of t1. "example" and "com"
  // occur only in a thread id, which is not searched. The underscore in a_b is literal, so axb
  // does not match. `in:all` brings trash and spam back, still newest first.
  struct Case {
    const char* query;
    Strings threads;
  } cases[] = {
      {"label:Work quarterly OR", {"t1"}},
      {"label:Work example", {}},
      {"label:Work com", {}},
      {"label:Work from:a_b", {"t2"}},
      {"label:Work in:all report", {"t1", "t4", "t5"}},
  };
  for (const auto& c : cases) {
    auto reply = search(c.query, 10);
    ASSERT_EQ(reply["ok"], true) << c.query << ": " << reply.dump();
    EXPECT_EQ(field_of_items(reply, "threadId"), c.threads) << c.query;
  }
  // A provider cursor cannot continue a query the server cannot answer.
  expect_error(search("label:Work", 1, wire_cursor(account_, "label:Work", GmailSearchPosition{"p"})),
               "VALIDATION_FAILED", "SEARCH_CURSOR_MISMATCH", 400,
               "search cursor cannot continue a query unsupported by this provider");
}

TEST_F(SearchBridgeImap, SearchesOnTheServer) {
  // Three of the five satisfy both terms. "Lunch" fails the word and Bob's message fails the
  // sender, so dropping either criterion would change the result.
  append("Ann <ann@pimo.test>", "Invoice one", "i1@pimo.test");
  append("Ann <ann@pimo.test>", "Lunch", "l1@pimo.test");
  append("Bob <bob@pimo.test>", "Invoice from Bob", "b1@pimo.test");
  append("Ann <ann@pimo.test>", "Invoice two", "i2@pimo.test");
  append("Ann <ann@pimo.test>", "Invoice three", "i3@pimo.test");
  test::ImapRawlog rawlog(peers());

  auto all = search("invoice from:ann", 10);
  ASSERT_EQ(all["ok"], true) << all.dump();
  // No `warningCode` key may be present when the server answers. The total is flagged as an
  // estimate even though it is 3 here.
  EXPECT_EQ(stats_of(all), (json{{"coverage", "providerComplete"}, {"source", "imap"}, {"total", 3},
                                 {"totalIsEstimate", true}}));
  // The engine's order: the newest page of UIDs, each page in UID order.
  EXPECT_EQ(field_of_items(all, "subject"), (Strings{"Invoice one", "Invoice two", "Invoice three"}));
  EXPECT_EQ(all["data"]["nextCursor"], "");
  EXPECT_EQ(all["data"]["hasMore"], false);

  // A control searches for text that no message holds, so a server that honours the criterion
  // finds nothing. Group 1 is the kind of criterion and group 2 the random part. The `re`
  // delimiter is needed because the pattern contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  const std::regex control(R"re(UID SEARCH (TEXT|FROM) "pimo-search-negative-control-([0-9a-f]{32})")re");
  std::set<std::string> kinds;
  std::set<std::string> needles;
  bool criteria = false;
  // The log is read before the next search is made. Commands of a further search could bring a
  // needle of their own and break the count of one below.
  for (const auto& line : rawlog.commands()) {
    std::smatch m;
    if (std::regex_search(line, m, control)) {
      kinds.insert(m[1].str());
      needles.insert(m[2].str());
    }
    // Both terms must travel in a single command, so that the server does the combining.
    criteria = criteria || line.find("UID SEARCH TEXT \"invoice\" FROM \"ann\"") != std::string::npos;
  }
  EXPECT_TRUE(criteria);
  // One control for each kind of criterion in the query: `invoice` becomes TEXT and `from:ann`
  // becomes FROM.
  EXPECT_EQ(kinds, (std::set<std::string>{"TEXT", "FROM"}));
  EXPECT_EQ(needles.size(), 1u);  // one needle for the page's controls

  auto first = search("invoice from:ann", 2);
  ASSERT_EQ(first["ok"], true) << first.dump();
  // The page takes the two highest matching UIDs but lists them in ascending order, so "two" comes
  // before "three" and the oldest match is left for the second page.
  EXPECT_EQ(field_of_items(first, "subject"), (Strings{"Invoice two", "Invoice three"}));
  EXPECT_EQ(first["data"]["hasMore"], true);
  const std::string cursor = first["data"]["nextCursor"];
  auto decoded = decode_cursor(cursor);
  ASSERT_TRUE(decoded.has_value());
  // This has to hold before the `std::get` below, which throws if the position is of another kind.
  ASSERT_EQ(decoded->source(), SearchCursorSource::imap);
  // The server proved that it applies the criteria, so the cursor must not switch the next page to
  // filtering headers on this side.
  EXPECT_FALSE(std::get<ImapSearchPosition>(decoded->position).client_filtered_headers);
  auto second = search("invoice from:ann", 2, cursor);
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(field_of_items(second, "subject"), (Strings{"Invoice one"}));
  EXPECT_EQ(second["data"]["stats"]["source"], "imap");

  // A folder the server does not have is not an error for the caller: the search still succeeds,
  // from the local store and with a warning.
  auto nowhere = search("in:nosuch invoice", 5);
  ASSERT_EQ(nowhere["ok"], true) << nowhere.dump();
  EXPECT_EQ(nowhere["data"]["stats"]["source"], "local");
  EXPECT_EQ(nowhere["data"]["stats"]["warningCode"], "REMOTE_SEARCH_UNAVAILABLE");

  expect_error(search("invoice", 2, wire_cursor(account_, "invoice", GmailSearchPosition{"p2"})), "VALIDATION_FAILED",
               "SEARCH_CURSOR_MISMATCH", 400, "search cursor belongs to a different provider");
}

// Dovecot behind a relay that turns every textual criterion into ALL.
class SearchBridgeIgnoringServer : public SearchBridgeImap {
 protected:
  // Starts the relay and returns its port in place of Dovecot's, so the account talks to the
  // server through it. The relay is given the directory of the peers' CA file and the server's TLS
  // port to connect to.
  int account_imap_port() override {
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    proxy_ = std::make_unique<test::ImapCriteriaProxy>(certs, peers().imap_tls_port());
    return proxy_->port();
  }
  // The order matters: the base teardown runs while the relay is still up, so whatever it does on
  // the account's connection still has a peer. Only then is the relay destroyed.
  void TearDown() override {
    SearchBridgeImap::TearDown();
    proxy_.reset();
  }
  std::unique_ptr<test::ImapCriteriaProxy> proxy_;
};

TEST(SearchCriteriaRelay, RewritesTextualCriteriaOnly) {
  // Each textual criterion and its argument collapse into one ALL, and an OR goes together with
  // both of its operands, hence four ALLs. Escaped quotes do not end an argument early, and UNSEEN
  // and the UID range stay.
  EXPECT_EQ(test::without_textual_criteria(
                "A1 UID SEARCH TEXT \"a \\\"b\\\"\" FROM \"ann\" OR TO \"x\" CC \"x\" SUBJECT \"s\" UNSEEN UID 1:9"),
            "A1 UID SEARCH ALL ALL ALL ALL UNSEEN UID 1:9");
  EXPECT_EQ(test::without_textual_criteria("A2 UID SEARCH SINCE 1-Jan-2024"), "A2 UID SEARCH SINCE 1-Jan-2024");
  // Only searches are rewritten. A LOGIN whose quoted argument happens to contain TEXT must reach
  // the server unchanged.
  EXPECT_EQ(test::without_textual_criteria("A3 LOGIN \"TEXT \\\"x\\\"\" y"), "A3 LOGIN \"TEXT \\\"x\\\"\" y");
}

TEST_F(SearchBridgeIgnoringServer, FallsBackOrSearchesHeadersHere) {
  // Bob's and Carol's messages lie between Ann's. Through the relay a sender search returns them
  // too, so they show up in the pages below unless they are filtered out on this side.
  append("Ann <ann@pimo.test>", "Invoice one", "i1@pimo.test");
  append("Bob <bob@pimo.test>", "Invoice from Bob", "b1@pimo.test");
  append("Ann <ann@pimo.test>", "Invoice two", "i2@pimo.test");
  append("Carol <carol@pimo.test>", "Hello", "c1@pimo.test");
  append("Ann <ann@pimo.test>", "Invoice three", "i3@pimo.test");

  // Once the controls expose the server, a word search cannot be settled from headers and falls
  // back to the local store. A sender could be checked in the headers, but that is done only
  // within a date range, so without one it falls back as well, with its own warning.
  struct Case {
    const char* query;
    const char* warning;
  } cases[] = {
      {"invoice", "REMOTE_SEARCH_UNRELIABLE"},
      {"from:ann", "REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE"},
  };
  for (const auto& c : cases) {
    auto reply = search(c.query, 5);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["data"]["stats"]["source"], "local") << c.query;
    EXPECT_EQ(reply["data"]["stats"]["warningCode"], c.warning) << c.query;
  }

  // Pages of ann's messages only, each cursor in header mode.
  const std::string query = "from:ann after:" + bridge_days_ago(30);
  Strings subjects;
  std::string cursor;
  int pages = 0;
  do {
    auto page = search(query, 2, cursor);
    ASSERT_EQ(page["ok"], true) << page.dump();
    EXPECT_EQ(page["data"]["stats"]["source"], "imap") << page.dump();
    EXPECT_EQ(page["data"]["stats"].contains("warningCode"), false);
    for (auto& s : field_of_items(page, "subject")) subjects.push_back(s);
    cursor = page["data"]["nextCursor"];
    if (!cursor.empty()) {
      auto decoded = decode_cursor(cursor);
      ASSERT_TRUE(decoded.has_value()) << page.dump();
      ASSERT_EQ(decoded->source(), SearchCursorSource::imap);
      // Reads the raw JSON of the cursor rather than the decoded structure, so the name of the
      // field on the wire is checked too. The mode has to travel in the cursor for the next page
      // to go on filtering.
      EXPECT_EQ(json::parse(*base64url::decode(cursor))["client_filtered_headers"], true);
    }
    // Stops the test at the sixth page if the cursor never runs out.
    ASSERT_LT(++pages, 6);
  } while (!cursor.empty());
  // Three matches cannot fit in one page of two. The exact number is left open because filtering
  // may leave a page short.
  EXPECT_GE(pages, 2);
  // Newest first across and within pages, unlike the server search, where each page is in
  // ascending UID order.
  EXPECT_EQ(subjects, (Strings{"Invoice three", "Invoice two", "Invoice one"}));
  // The header search asked the server for the date alone.
  bool dated = false;
  for (const auto& line : proxy_->searches()) dated = dated || line.find("UID SEARCH SINCE ") != std::string::npos;
  EXPECT_TRUE(dated);
}

class SearchBridgeGmail : public test::GmailPagesTest {
 protected:
  json search(const std::string& query, int limit, const std::string& cursor = "") {
    json params{{"accountId", account_id()}, {"query", query}, {"limit", limit}};
    if (!cursor.empty()) params["cursor"] = cursor;
    return call("search.query", params);
  }
  void add(const std::string& id, const std::string& from, const std::string& subject, std::int64_t at) {
    // The extra pair of braces around the message makes `messages` an array of one. Without it the
    // key and value pairs would turn into a single object. Every message gets a thread of its own,
    // named "t-" plus its id.
    gmail({{"cmd", "gmail_add_messages"},
           {"messages",
            {{{"id", id}, {"threadId", "t-" + id}, {"labelIds", {"INBOX"}}, {"internalDate", at},
              {"snippet", "about " + subject}, {"headers", {{"From", from}, {"Subject", subject}}}}}}});
  }
  // The q parameter of a list request, decoded.
  static std::string q_of(const test::GoogleRequest& request) {
    const auto at = request.query.find("q=");
    if (at == std::string::npos) return "";
    // In "maxResults=2&q=a+b&x=1" `at` is 13 and the next '&' is at 18, so 3 characters are taken:
    // "a+b". With no '&' after it, the length stays huge and `substr` cuts it at the end of the
    // string.
    std::string raw = request.query.substr(at + 2, request.query.find('&', at) - at - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Turns %22 into a quote and + into a blank, so "%22invoice%22+from%3A%22ann%22" becomes
      // "invoice" from:"ann" with its quotes. The bound leaves a '%' without two characters after
      // it as it is.
      if (raw[i] == '%' && i + 2 < raw.size()) {
        out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i] == '+' ? ' ' : raw[i]);
      }
    }
    return out;
  }
};

TEST_F(SearchBridgeGmail, SearchesAtGmailAndPagesWithItsToken) {
  // The times fall by one second from g1 to g3, so g1 is the newest and the ids already stand in
  // the expected order.
  add("g1", "Ann <ann@pimo.test>", "Invoice one", 1'765'000'003'000);
  add("g2", "Ann <ann@pimo.test>", "Invoice two", 1'765'000'002'000);
  add("g3", "Ann <ann@pimo.test>", "Invoice three", 1'765'000'001'000);
  // Ties the three hits to this exact Gmail query, the translation expected for `invoice
  // from:ann`.
  gmail({{"cmd", "gmail_query"}, {"q", "\"invoice\" from:\"ann\""}, {"ids", {"g1", "g2", "g3"}}});
  mark();

  auto first = search("invoice from:ann", 2);
  ASSERT_EQ(first["ok"], true) << first.dump();
  auto lists = list_requests();
  // Has to stop the test on failure, because the first element is read next. It also shows that
  // one page costs a single list request.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(q_of(lists[0]), "\"invoice\" from:\"ann\"");
  EXPECT_EQ(stats_of(first),
            (json{{"coverage", "providerComplete"}, {"source", "gmail"}, {"total", 3}, {"totalIsEstimate", true}}));
  EXPECT_EQ(field_of_items(first, "messageId"), (Strings{"g1", "g2"}));
  EXPECT_EQ(field_of_items(first, "subject"), (Strings{"Invoice one", "Invoice two"}));
  EXPECT_EQ(first["data"]["hasMore"], true);

  auto second = search("invoice from:ann", 2, first["data"]["nextCursor"]);
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(field_of_items(second, "messageId"), (Strings{"g3"}));
  EXPECT_EQ(second["data"]["nextCursor"], "");
  EXPECT_EQ(second["data"]["hasMore"], false);

  // An IMAP cursor does not continue a Gmail search.
  auto imap = encode_cursor(make_cursor(account_id(), "invoice from:ann",
                                        ImapSearchPosition{0, 5, 1, std::string(64, 'a'), false}))
                  .value();
  // The cursor was made for this very account and query, so the refusal can only come from its
  // IMAP position.
  auto refused = search("invoice from:ann", 2, imap);
  EXPECT_EQ(refused["error"]["providerCode"], "SEARCH_CURSOR_MISMATCH") << refused.dump();
  EXPECT_EQ(refused["error"]["debugMessage"], "search cursor belongs to a different provider");

  // The list fails: the first page answers locally (finding the stored
  // hits), a later page reports the failure.
  test::GoogleRule gone;
  // The rule names the list path and has to hold for both searches below, the one without a cursor
  // and the one with it.
  gone.method = "GET";
  gone.path = "/gmail/v1/users/me/messages";
  gone.status = 404;
  gone.times = -1;
  peers().google_rule(gone);
  auto fallback = search("invoice from:ann", 2);
  ASSERT_EQ(fallback["ok"], true) << fallback.dump();
  EXPECT_EQ(fallback["data"]["stats"]["source"], "local");
  EXPECT_EQ(fallback["data"]["stats"]["coverage"], "localPartial");
  EXPECT_EQ(fallback["data"]["stats"]["warningCode"], "REMOTE_SEARCH_UNAVAILABLE");
  // This uses the still unused token from the first page. Local rows could not continue where
  // Gmail's page ended, so there is no fallback: the caller gets a 409 and has to start again
  // without a cursor.
  auto later = search("invoice from:ann", 2, first["data"]["nextCursor"]);
  EXPECT_EQ(later["ok"], false) << later.dump();
  EXPECT_EQ(later["error"]["domainCode"], "VALIDATION_FAILED");
  EXPECT_EQ(later["error"]["providerCode"], "SEARCH_PROVIDER_CURSOR_EXPIRED");
  EXPECT_EQ(later["error"]["httpOrProtoCode"], 409);
  EXPECT_EQ(later["error"]["debugMessage"], "The provider search cursor expired; restart the search");
}

}  // namespace
}  // namespace pimo::search
