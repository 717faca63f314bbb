// The "search.query" request: the query language's tokens and keys, the
// date parser, the order of the request checks and the cursor texts with
// their proof of belonging.
#include "core/search_query.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64url.h"

namespace pimo::search {
namespace {

using json = nlohmann::json;

// Streams the error only when the check fails, because gtest skips the message operands of a
// passing check, so error() is not read on a successful parse. After a failure it hands back empty
// filters, which lets the caller's loop go on to the remaining queries.
SearchFilters parsed_query_filters(const std::string& query) {
  auto parsed = parse_search_filters(query);
  EXPECT_TRUE(parsed.has_value()) << query << ": " << parsed.error();
  return parsed.value_or(SearchFilters{});
}

// Compares whole SearchFilters values, so a row also fails when the parser sets a field that the
// row does not mention. Keys match in any letter case, and when a key is repeated the last value
// stands: to:ann to:bob leaves only bob.
TEST(SearchQueryLanguage, TokensAndKeys) {
  struct Case {
    const char* query;
    SearchFilters want;
  };
  // Starts from default filters and lets the row set only what it expects. Whatever a row leaves
  // out is thereby expected to keep its default, for example an unset unread flag rather than
  // false.
  const auto with = [](auto set) {
    SearchFilters f;
    set(f);
    return f;
  };
  // An unknown value or an empty one does not fail the query: is:important, has:pdf and a bare
  // from: each stay whole as a search term. An unclosed quote runs to the end of the text, and a
  // lone pair of quotes yields no term at all. The ideographic space and the no-break space
  // separate tokens just as a tab does.
  const Case cases[] = {
      {"from:\"Acme Billing\" invoice", with([](SearchFilters& f) {
         // The quotes are removed and the blank between them does not split the token, so the
         // query yields two tokens: the from: pair and the term invoice.
         f.from = "Acme Billing";
         f.terms = {"invoice"};
       })},
      {"FROM:bob", with([](SearchFilters& f) { f.from = "bob"; })},
      {"from:", with([](SearchFilters& f) { f.terms = {"from:"}; })},
      {"is:UNREAD", with([](SearchFilters& f) { f.unread = true; })},
      {"is:read is:Starred is:unstarred", with([](SearchFilters& f) {
         // is:read stores false, which is distinct from leaving the flag unset. is:Starred first
         // sets starred to true and is:unstarred then overwrites it, so the later token decides.
         f.unread = false;
         f.starred = false;
       })},
      {"is:important", with([](SearchFilters& f) { f.terms = {"is:important"}; })},
      {"has:attachment", with([](SearchFilters& f) { f.has_attachment = true; })},
      {"has:NO-attachment has:pdf", with([](SearchFilters& f) {
         f.has_attachment = false;
         f.terms = {"has:pdf"};
       })},
      {"in:INBOX label:Work", with([](SearchFilters& f) {
         // The folder value is lowercased while the label keeps its spelling, so INBOX becomes
         // inbox but Work stays Work. in: and folder: fill the same field.
         f.folder = "inbox";
         f.label = "Work";
       })},
      {"folder:\"My Stuff\"", with([](SearchFilters& f) { f.folder = "my stuff"; })},
      {"note:urgent -draft (a|b)", with([](SearchFilters& f) { f.terms = {"note:urgent", "-draft", "(a|b)"}; })},
      {"subject:\"quarterly report", with([](SearchFilters& f) { f.subject = "quarterly report"; })},
      {"\"\"", SearchFilters{}},
      {"to:ann to:bob", with([](SearchFilters& f) { f.to = "bob"; })},
      {"a\tb\xe3\x80\x80" "c\xc2\xa0" "d", with([](SearchFilters& f) { f.terms = {"a", "b", "c", "d"}; })},
      // A quote may stand anywhere in a token and keeps white space inside.
      {"sub\"ject:a b\"c", with([](SearchFilters& f) { f.subject = "a bc"; })},
      // The value is trimmed; an empty one makes the token a term.
      {"from:\" \"", with([](SearchFilters& f) { f.terms = {"from: "}; })},
      {"after:2024-03-01 after:2024-04-01", with([](SearchFilters& f) {
         // Midnight UTC of the second date: 19,814 days after 1970-01-01 times 86,400,000 ms. The
         // repeated key has to replace the number and the raw text together, or the two would
         // describe different days.
         f.after = 1'711'929'600'000;
         f.after_raw = "2024-04-01";
       })},
      {"before:2024-1-5 x", with([](SearchFilters& f) {
         f.before = 1'704'412'800'000;
         // The raw text stays as typed, without zero padding, although the number is the same as
         // for 2024-01-05. Code that passes the raw form on cannot assume two-digit months and
         // days.
         f.before_raw = "2024-1-5";
         f.terms = {"x"};
       })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed_query_filters(c.query), c.want) << c.query;
  }

  // Unlike an unknown is: or has: value, a bad date rejects the whole query, even though the term
  // x before it is fine. The message repeats the value as given.
  EXPECT_EQ(parse_search_filters("x after:2024-02-30").error(),
            "after: expects a valid YYYY-MM-DD date, got 2024-02-30");
  // The key in the message is the lowercase one, whatever case the user typed.
  EXPECT_EQ(parse_search_filters("BEFORE:soon").error(), "before: expects a valid YYYY-MM-DD date, got soon");
}

// A date maps to the milliseconds of its midnight in UTC. Comparing optionals keeps 1970-01-01,
// which is a valid 0, apart from a rejected text, which is nullopt.
TEST(SearchQueryLanguage, Dates) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Each part may carry one plus sign and leading zeros, so four spellings of 2024-03-05 give
  // 19,787 days times 86,400,000 ms. The leap rule is the Gregorian one: 2000 divides by 400 and
  // has a 29 February, 1900 does not. A trailing blank, a missing or extra part, a second plus
  // sign and a hexadecimal month are all refused.
  const Case cases[] = {
      {"1970-01-01", 0},
      {"2024-03-05", 1'709'596'800'000},
      {"2024-3-05", 1'709'596'800'000},
      {"+2024-+03-+05", 1'709'596'800'000},
      {"0002024-003-005", 1'709'596'800'000},
      {"1969-12-31", -86'400'000},
      {"2024-02-29", 1'709'164'800'000},
      {"2000-02-29", 951'782'400'000},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-13-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-01", std::nullopt},
      {"2024-01-01-01", std::nullopt},
      {"2024--01", std::nullopt},
      {"-2024-01-01", std::nullopt},
      {"2024-01-01 ", std::nullopt},
      {"++2024-01-01", std::nullopt},
      {"2024-0x1-01", std::nullopt},
      // The largest year whose days fit and one past the 64-bit range.
      {"292278994-08-17", 9'223'372'036'828'800'000},
      {"292278994-08-18", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt},
      {"9223372036854775807-01-01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_search_date(c.text), c.ms) << c.text;
}

// Takes raw JSON rather than a cursor value, so the tests can build payloads with a wrong version,
// a missing member or an extra one. dump() sorts the member names, so these texts also show that
// decoding does not depend on the order that encode_cursor writes.
std::string cursor_text(const json& payload) { return base64url::encode(payload.dump()); }

// Builds a well-formed local cursor whose digest covers exactly the given account and query. The
// query is not trimmed here, so a caller has to pass the form that parse_request ends up with.
json local_payload(const std::string& account, const std::string& query) {
  return json{{"version", 2},
              {"accountId", account},
              {"querySha256", query_digest(account, query)},
              {"source", "local"},
              {"before_internal_ts", 5},
              {"before_thread_id", "t5"}};
}

// A row with two faults shows which check runs first: the account before the query, the size
// before control characters, and the date before the limit. Moving a check in parse_request
// changes the code that such a request gets.
TEST(SearchRequestValidation, ChecksInOrder) {
  // One byte over the limit of 4096. The row that adds a line feed stays too large even if that
  // trailing blank is trimmed off first.
  const std::string long_query(4097, 'a');
  struct Case {
    const char* name;
    json params;
    const char* code;
    std::string message;
  };
  // A request that is valid as it stands. Rows built from it change one member, so the expected
  // failure can come only from that member.
  const json base{{"accountId", "acc"}, {"query", "invoice"}, {"limit", 10}};
  const auto with = [&](const char* key, json value) {
    json p = base;
    p[key] = std::move(value);
    return p;
  };
  // The payload matches the account and query of the base request, so the appended padding sign is
  // the only reason for that row to fail.
  auto padded = local_payload("acc", "invoice");
  // A blank query is judged by Unicode white space, here an em space. The NUL row gives the string
  // length explicitly, since a plain literal would end at the NUL and leave just the letter a. A
  // limit has to be a JSON integer: 5.0 is refused although its value is whole.
  const Case cases[] = {
      {"no params", json(), "SEARCH_ACCOUNT_REQUIRED", "accountId is required; search never falls back to another account"},
      {"blank account before a bad query", json{{"accountId", " \t"}, {"query", 1}}, "SEARCH_ACCOUNT_REQUIRED",
       "accountId is required; search never falls back to another account"},
      {"numeric account", with("accountId", 7), "SEARCH_ACCOUNT_REQUIRED",
       "accountId is required; search never falls back to another account"},
      {"blank query", with("query", "  \xe2\x80\x83"), "SEARCH_QUERY_REQUIRED",
       "query must contain at least one non-whitespace character"},
      {"too large before a control character", with("query", long_query + "\n"), "SEARCH_QUERY_TOO_LARGE",
       "query exceeds 4096 UTF-8 bytes"},
      {"line feed", with("query", "a\nb"), "SEARCH_QUERY_INVALID", "query contains a forbidden control character"},
      {"carriage return", with("query", "a\rb"), "SEARCH_QUERY_INVALID", "query contains a forbidden control character"},
      {"NUL", with("query", std::string("a\0b", 3)), "SEARCH_QUERY_INVALID",
       "query contains a forbidden control character"},
      {"bad date before a bad limit", json{{"accountId", "acc"}, {"query", "after:2024-02-30"}}, "SEARCH_QUERY_INVALID",
       "after: expects a valid YYYY-MM-DD date, got 2024-02-30"},
      {"missing limit", json{{"accountId", "acc"}, {"query", "x"}}, "SEARCH_LIMIT_INVALID",
       "limit must be an integer between 1 and 100"},
      {"limit 0", with("limit", 0), "SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"},
      {"limit 101", with("limit", 101), "SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"},
      {"limit -1", with("limit", -1), "SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"},
      {"limit 5.0", with("limit", 5.0), "SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"},
      {"limit 2.5", with("limit", 2.5), "SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"},
      {"limit as text", with("limit", "10"), "SEARCH_LIMIT_INVALID", "limit must be an integer between 1 and 100"},
      {"cursor 17", with("cursor", 17), "SEARCH_CURSOR_INVALID", "cursor must be a string"},
      {"cursor false", with("cursor", false), "SEARCH_CURSOR_INVALID", "cursor must be a string"},
      {"padded cursor", with("cursor", cursor_text(padded) + "="), "SEARCH_CURSOR_INVALID",
       "search cursor is not valid Base64url"},
      {"cursor of the other alphabet", with("cursor", "ab+/"), "SEARCH_CURSOR_INVALID",
       "search cursor is not valid Base64url"},
      {"oversized cursor", with("cursor", std::string(8193, 'A')), "SEARCH_CURSOR_INVALID",
       "search cursor exceeds the maximum encoded size"},
      {"cursor of no JSON", with("cursor", base64url::encode("{\"version\":")), "SEARCH_CURSOR_INVALID",
       "search cursor payload is invalid"},
      {"version 1", with("cursor", cursor_text([&] {
                           auto p = local_payload("acc", "invoice");
                           // Account and query still match, so the version alone causes the
                           // failure. It counts as a mismatch and not as an invalid payload,
                           // because the JSON can be read.
                           p["version"] = 1;
                           return p;
                         }())),
       "SEARCH_CURSOR_MISMATCH", "search cursor does not belong to this account, query or source"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request(c.params);
    // Stops the test here, because reading error() from a successful result is undefined.
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), (RequestFailure{c.code, c.message})) << c.name;
  }
}

TEST(SearchRequestValidation, AcceptedRequests) {
  // Exactly the maximum. With two blanks in front and a three-byte ideographic space behind, the
  // raw text has 4101 bytes and is still accepted, so the size is measured after trimming.
  const std::string letters(4096, 'q');
  struct Case {
    const char* name;
    json params;
    // The trimmed text. White space inside the query survives, and a tab is allowed there although
    // line feeds and carriage returns are not.
    std::string query;
    // The rows include 1 and 100, the two ends of the accepted range.
    std::uint64_t limit;
    // A null cursor and an empty string both count as no cursor and so ask for the first page. The
    // row with a real cursor was digested for x while the request says x between blanks, so
    // belonging is judged on the trimmed query.
    bool cursor;
  } cases[] = {
      {"4096 bytes with surrounding blanks", json{{"accountId", " acc "}, {"query", "  " + letters + "\xe3\x80\x80"}, {"limit", 100}},
       letters, 100, false},
      {"a tab inside", json{{"accountId", "acc"}, {"query", "a\tb"}, {"limit", 1}}, "a\tb", 1, false},
      {"null cursor", json{{"accountId", "acc"}, {"query", "x"}, {"limit", 3}, {"cursor", nullptr}}, "x", 3, false},
      {"empty cursor", json{{"accountId", "acc"}, {"query", "x"}, {"limit", 3}, {"cursor", ""}}, "x", 3, false},
      {"two quotes only", json{{"accountId", "acc"}, {"query", "\"\""}, {"limit", 3}}, "\"\"", 3, false},
      {"a cursor of the trimmed query", json{{"accountId", "acc"}, {"query", " x "}, {"limit", 3},
                                             {"cursor", cursor_text(local_payload("acc", "x"))}},
       "x", 3, true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request(c.params);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    // The account is trimmed as well: the first row sends it with blanks on both sides.
    EXPECT_EQ(parsed->account_id, "acc") << c.name;
    EXPECT_EQ(parsed->query, c.query) << c.name;
    EXPECT_EQ(parsed->limit, c.limit) << c.name;
    EXPECT_EQ(parsed->cursor.has_value(), c.cursor) << c.name;
  }
}

TEST(SearchCursorTexts, BelongingAndDecoding) {
  // Sends the payload through the text form and requires it to decode. An expected false below
  // therefore means that the cursor was readable but refused by cursor_belongs, not that decoding
  // failed.
  const auto belongs = [](const json& payload, const std::string& account, const std::string& query) {
    auto cursor = decode_cursor(cursor_text(payload));
    EXPECT_TRUE(cursor.has_value()) << payload.dump() << ": " << cursor.error();
    return cursor && cursor_belongs(*cursor, account, query);
  };
  const json local = local_payload("acc", "Invoice");
  EXPECT_TRUE(belongs(local, "acc", "Invoice"));
  EXPECT_FALSE(belongs(local, "other", "Invoice"));
  EXPECT_FALSE(belongs(local, "acc", "invoice"));
  EXPECT_FALSE(belongs(local, "acc", "Invoices"));
  json extra = local;
  // Unknown members are ignored, so an additional one does not make a cursor invalid.
  extra["note"] = {1, 2};
  EXPECT_TRUE(belongs(extra, "acc", "Invoice"));
  json empty_thread = local;
  // An empty position value passes decoding and is refused only by the belonging check, which
  // therefore tests the position as well as the account and query.
  empty_thread["before_thread_id"] = "";
  EXPECT_FALSE(belongs(empty_thread, "acc", "Invoice"));

  json gmail{{"version", 2}, {"accountId", "acc"}, {"querySha256", query_digest("acc", "Invoice")},
             {"source", "gmail"}, {"page_token", "p2"}};
  EXPECT_TRUE(belongs(gmail, "acc", "Invoice"));
  gmail["page_token"] = "";
  EXPECT_FALSE(belongs(gmail, "acc", "Invoice"));

  json imap{{"version", 2}, {"accountId", "acc"}, {"querySha256", query_digest("acc", "Invoice")}, {"source", "imap"},
            {"mailbox_index", 1}, {"mailboxes_sha256", std::string(64, 'a')}};
  EXPECT_TRUE(belongs(imap, "acc", "Invoice"));  // before_uid and validity absent
  // An explicit null reads the same as an absent member.
  imap["before_uid"] = nullptr;
  imap["mailbox_uid_validity"] = 9;
  EXPECT_TRUE(belongs(imap, "acc", "Invoice"));
  auto decoded = decode_cursor(cursor_text(imap));
  ASSERT_TRUE(decoded.has_value());
  // The payload has no such member, and the flag then defaults to false.
  EXPECT_FALSE(std::get<ImapSearchPosition>(decoded->position).client_filtered_headers);
  // One character short of the 64 hexadecimal digits of a SHA-256. The length is tested when
  // belonging is checked, not while decoding.
  imap["mailboxes_sha256"] = std::string(63, 'a');
  EXPECT_FALSE(belongs(imap, "acc", "Invoice"));

  // These fail in decoding itself: an unknown source, a missing digest, a page token that is a
  // number, and an array in place of an object.
  for (const json& broken : {json{{"version", 2}, {"accountId", "acc"}, {"querySha256", "x"}, {"source", "remote"}},
                             json{{"version", 2}, {"accountId", "acc"}, {"source", "local"}},
                             json{{"version", 2}, {"accountId", "acc"}, {"querySha256", "x"}, {"source", "gmail"},
                                  {"page_token", 4}},
                             json::array({2, "acc"})}) {
    EXPECT_EQ(decode_cursor(cursor_text(broken)).error(), "search cursor payload is invalid") << broken.dump();
  }
  // The whole decoded text has to be one JSON value. Anything but white space after it is an
  // error, as the next line shows with a blank and a line feed.
  EXPECT_EQ(decode_cursor(base64url::encode(local.dump() + " x")).error(), "search cursor payload is invalid");
  EXPECT_TRUE(decode_cursor(base64url::encode(local.dump() + " \n")).has_value());

  // 8192 characters pass the size check (and then fail as a payload).
  EXPECT_EQ(decode_cursor(std::string(8192, 'A')).error(), "search cursor payload is invalid");
  // This length is also impossible for unpadded Base64url, since 8193 leaves one character over
  // after groups of four. Getting the size message shows that the size is checked before the text
  // is decoded.
  EXPECT_EQ(decode_cursor(std::string(8193, 'A')).error(), "search cursor exceeds the maximum encoded size");

  // Written and read back, with the members in their order.
  const auto written = make_cursor("acc", "Invoice", LocalSearchPosition{7, "t7"});
  auto text = encode_cursor(written);
  ASSERT_TRUE(text.has_value());
  // Compares the exact bytes. The members stand in the encoder's own order and not in the sorted
  // order that a plain json dump would give.
  EXPECT_EQ(*base64url::decode(*text),
            R"({"version":2,"accountId":"acc","querySha256":")" + query_digest("acc", "Invoice") +
                R"(","source":"local","before_internal_ts":7,"before_thread_id":"t7"})");
  EXPECT_EQ(decode_cursor(*text).value(), written);
  EXPECT_TRUE(cursor_belongs(written, "acc", "Invoice"));
  // 7000 bytes need at least 9334 Base64url characters, which is over the 8192 allowed.
  // make_cursor accepts such a position, and the limit is applied only on encoding.
  EXPECT_EQ(encode_cursor(make_cursor("acc", "q", GmailSearchPosition{std::string(7000, 'p')})).error(),
            "encode search cursor: the text exceeds the maximum encoded size");
}

TEST(SearchCursorTexts, QueryDigest) {
  // SHA-256 of "pimo-mail-search-v1\0acc\0invoice".
  EXPECT_EQ(query_digest("acc", "invoice"), "43ebbf3548876e15e32ed53111e77a4cdcbf4eeb60f714de61f8e07a473dbcdb");
  // Both pairs join to accinvoice, so only the separator between account and query keeps their
  // digests apart.
  EXPECT_NE(query_digest("acc", "invoice"), query_digest("ac", "cinvoice"));
  EXPECT_NE(query_digest("acc", "invoice"), query_digest("acc", "Invoice"));
}

}  // namespace
}  // namespace pimo::search
