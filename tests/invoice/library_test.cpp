/*
 * Checks the invoice functions that turn raw text and JSON into checked values: party keys,
 * cursors, list and search filters, correction patches, and the flag masks and change events
 * worked out beside them. A test mostly holds a table of inputs with expected results, runs one
 * function over it and streams the input into the failure text, so that a broken row can be told
 * from the output. Refusals are compared by their full text, so rewording a message in the core
 * breaks rows here. The tests share no state and may run in any order.
 */
#include "core/invoice/library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/invoice/commands.h"
#include "core/invoice/search.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

// The failure text, or "" for a success.
template <class T>
std::string failure_of(const std::expected<T, std::string>& r) {
  // The check comes first because error() may not be called on an expected that holds a value.
  return r ? std::string() : r.error();
}

TEST(InvoiceLibrary, PartyKeys) {
  struct Case {
    std::string name, tax_id, key;
  };
  // A tax id wins over the name, so "Acme" and "Other name" with the id 911 share one key. Tax ids
  // lose all white space, wide and no-break spaces included, and go to upper case. Names are
  // trimmed, go to lower case and have each run of white space made one space. A tax id of blanks
  // counts as none, and the name is used instead.
  const Case cases[] = {
      {"Acme", " 91 1 ", "tax:911"},
      {"Other name", "911", "tax:911"},
      {"", "\t9131\u3000000ma\u00a0x ", "tax:9131000MAX"},
      {"", "stra\u00dfe", "tax:STRASSE"},  // full mapping: one letter becomes two
      {"Acme  Corp", "", "name:acme corp"},
      {"  acme\u2003corp\n", "   ", "name:acme corp"},
      {"\u00c9COLE \u0130", "", "name:\u00e9cole i\u0307"},
      {"北京百度网讯科技有限公司", "", "name:北京百度网讯科技有限公司"},
      {"", "", "unknown"},
      {"  ", " \u3000 ", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(library::party_key(c.name, c.tax_id), c.key) << c.name << "|" << c.tax_id;
}

TEST(InvoiceLibrary, UniqueNumberMatch) {
  struct Case {
    std::vector<std::string> candidates;
    std::string text;
    std::optional<std::string> match;
  };
  // A candidate matches a whole run of digits, not a part of one: 12345678 is not found in
  // x123456789. Two different candidates in the text give no match, while the same candidate
  // listed twice still counts as one. Numbers of 7 and of 21 digits are refused even when the text
  // equals them.
  const Case cases[] = {
      {{"12345678", "123456789"}, "No. 123456789 total", "123456789"},
      {{"12345678", "87654321"}, "12345678 and 87654321", std::nullopt},
      {{"12345678", "12345678"}, "number 12345678", "12345678"},
      {{"1234567"}, "1234567", std::nullopt},
      {{std::string(21, '1')}, std::string(21, '1'), std::nullopt},
      {{"12345678"}, "发票号码:12345678。", "12345678"},
      {{"12345678"}, "x123456789", std::nullopt},
      {{"1234abcd"}, "1234abcd", std::nullopt},
      {{}, "12345678", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(library::unique_number_match(c.candidates, c.text), c.match) << c.text;
}

TEST(InvoiceLibrary, CursorsAreReadAtTheirFirstColon) {
  using library::Cursor;
  struct Case {
    std::string text;
    std::optional<Cursor> cursor;
  };
  // The part before the first colon is the number and the rest is the id, so later colons stay in
  // the id. Both null and -1 read as no number, yet -7 is kept as a value. Twenty nines do not fit
  // 64 bits and refuse the cursor instead of being cut to the largest value.
  const Case cases[] = {
      {"1700:inv-a", Cursor{1700, "inv-a"}},
      {"null:inv-a", Cursor{std::nullopt, "inv-a"}},
      {"-1:inv-a", Cursor{std::nullopt, "inv-a"}},
      {"+5:inv:with:colons", Cursor{5, "inv:with:colons"}},
      {"-7:x", Cursor{-7, "x"}},
      {":inv-a", std::nullopt},
      {"5:", std::nullopt},
      {"5", std::nullopt},
      {"+:x", std::nullopt},
      {"-:x", std::nullopt},
      {"++5:x", std::nullopt},
      {"abc:x", std::nullopt},
      {"99999999999999999999:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(library::parse_cursor(c.text), c.cursor) << c.text;
  // Writing uses -1 for a missing number, which parse_cursor reads back as missing. A real number
  // of -1 could therefore not be told from none.
  EXPECT_EQ(library::cursor_text(std::nullopt, "inv-b"), "-1:inv-b");
}

TEST(InvoiceLibrary, ListRequestChecks) {
  struct Case {
    json request;
    std::string failure;  // empty: accepted
  };
  // Null stands for an absent text or numeric filter, but a boolean filter refuses it.
  // 18446744073709551615 is a JSON integer but exceeds the signed 64-bit range, so it gets the
  // same refusal as 2.5. Several rows sit just past a limit: page size 501 where 500 passes, 101
  // keys, a key of 1025 characters, a query of 513. Equal time bounds pass, and 6 after 5 does
  // not.
  const Case cases[] = {
      {json::object(), ""},
      {{{"scopeId", nullptr}, {"cursor", nullptr}, {"pageSize", nullptr}}, ""},
      {{{"pageSize", 500}, {"issuedAfterMs", 5}, {"issuedBeforeMs", 5}}, ""},
      {{{"accountId", ""}}, ""},
      {{{"scopeId", 1}}, "invoice text filters must be strings"},
      {{{"cursor", json::array()}}, "invoice text filters must be strings"},
      {{{"pageSize", 2.5}}, "invoice numeric filters must be integers"},
      {{{"issuedAfterMs", 18446744073709551615ull}}, "invoice numeric filters must be integers"},
      {{{"pageSize", "10"}}, "invoice numeric filters must be integers"},
      {{{"includeFacets", nullptr}}, "invoice boolean filters must be booleans"},
      {{{"needsReviewOnly", 1}}, "invoice boolean filters must be booleans"},
      {{{"issuerKeys", json::array({""})}}, "issuerKeys must contain at most 100 non-empty party keys"},
      {{{"buyerKeys", std::vector<std::string>(101, "k")}}, "buyerKeys must contain at most 100 non-empty party keys"},
      {{{"buyerKeys", json::array({std::string(1025, 'k')})}},
       "buyerKeys must contain at most 100 non-empty party keys"},
      {{{"issuerKeys", "tax:1"}}, "issuerKeys must contain at most 100 non-empty party keys"},
      {{{"scopeId", ""}}, "invalid invoice filter"},
      {{{"pageSize", 0}}, "invalid invoice filter"},
      {{{"pageSize", 501}}, "invalid invoice filter"},
      {{{"query", std::string(513, 'a')}}, "invalid invoice filter"},
      {{{"originalState", "READY"}}, "invalid invoice filter"},
      {{{"sourceKind", "email"}}, "invalid invoice filter"},
      {{{"issuedAfterMs", 6}, {"issuedBeforeMs", 5}}, "invalid invoice filter"},
      {{{"cursor", "abc"}}, "invalid invoice cursor"},
  };
  for (const auto& c : cases) {
    const auto parsed = library::parse_request(c.request);
    // The streamed text is evaluated only when the expectation fails, so parsed.error() is reached
    // only if the request was refused.
    if (c.failure.empty()) EXPECT_TRUE(parsed) << c.request.dump() << ": " << parsed.error();
    else EXPECT_EQ(failure_of(parsed), c.failure) << c.request.dump();
  }
  // The query is lowered beyond ASCII, key lists come back as JSON text with "[]" for an absent
  // one, and the page size defaults to 50.
  const auto f = library::parse_request({{"query", "ÄCME 北京"}, {"issuerKeys", {"tax:1", "name:a b"}}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->query, "äcme 北京");
  EXPECT_EQ(f->issuer_keys, R"(["tax:1","name:a b"])");
  EXPECT_EQ(f->buyer_keys, "[]");
  EXPECT_EQ(f->page_size, 50);
}

TEST(InvoiceSearch, FilterChecks) {
  struct Case {
    json filters;
    std::string failure;
  };
  // In these braces a list whose items are all pairs starting with a string becomes a JSON object,
  // and other lists become arrays. Null as a whole means no filters, but an array does not.
  // Entries are trimmed before they are checked, so "reviewed " passes and two blanks count as
  // empty; case is not forgiven.
  const Case cases[] = {
      {nullptr, ""},
      {{{"status", {"reviewed "}}, {"hasTag", {"a", " b"}}, {"minAmountMinor", 5}, {"maxAmountMinor", 5}}, ""},
      {json::array(), "filters must be an object"},
      {{{"x", 1}}, "filters.x is not supported"},
      {{{"status", {"Reviewed"}}},
       R"(filters.status value 'Reviewed' is not allowed (expected one of ["inbox", "reviewed", "pending_submit", "reimbursed", "archived", "void"]))"},
      {{{"status", "inbox"}}, "filters.status must be an array of strings"},
      {{{"hasTag", json::array()}}, "filters.hasTag must not be an empty array"},
      {{{"providerKind", {1}}}, "filters.providerKind entries must be strings"},
      {{{"hasTag", {"  "}}}, "filters.hasTag contains empty string"},
      {{{"issuedAfterMs", 1.5}}, "filters.issuedAfterMs must be an integer"},
      {{{"minAmountMinor", 6}, {"maxAmountMinor", 5}}, "minAmountMinor must be <= maxAmountMinor"},
      {{{"issuedAfterMs", 6}, {"issuedBeforeMs", 5}}, "issuedAfterMs must be <= issuedBeforeMs"},
  };
  for (const auto& c : cases) {
    const auto parsed = search::parse_filters(c.filters);
    if (c.failure.empty()) EXPECT_TRUE(parsed) << c.filters.dump() << ": " << parsed.error();
    else EXPECT_EQ(failure_of(parsed), c.failure) << c.filters.dump();
  }
  // The trimmed text is what the parsed filters hold, so later comparisons see "reviewed" and "b".
  const auto f = search::parse_filters({{"status", {"reviewed "}}, {"hasTag", {" b"}}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, std::vector<std::string>{"reviewed"});
  EXPECT_EQ(f->has_tag, std::vector<std::string>{"b"});
  EXPECT_TRUE(f->any());
  EXPECT_FALSE(search::parse_filters(nullptr)->any());

  // An absent cursor and a negative one both start at offset 0. Malformed or overflowing text
  // gives no offset at all, so a caller can tell it from the first page.
  EXPECT_EQ(search::cursor_as_offset(std::nullopt), 0);
  EXPECT_EQ(search::cursor_as_offset("100"), 100);
  EXPECT_EQ(search::cursor_as_offset("+7"), 7);
  EXPECT_EQ(search::cursor_as_offset("-3"), 0);
  for (const std::string bad : {"", "-", "+", "x1", "1x", "99999999999999999999"})
    EXPECT_EQ(search::cursor_as_offset(bad), std::nullopt) << bad;
}

TEST(InvoiceCorrections, PatchChecksAndFlagMasks) {
  struct Case {
    json patch;
    std::string failure;
  };
  // The JSON object keeps its keys sorted, so "bar" is reported although "foo" is written first. A
  // null status counts as absent and leaves the patch empty, whereas a null currency or total
  // amount is refused.
  const Case cases[] = {
      {{{"foo", 1}, {"bar", 2}}, "unknown invoice patch field: bar"},
      {{{"status", nullptr}}, "patch is empty"},
      {json::object(), "patch is empty"},
      {{{"status", 1}}, "status must be a string"},
      {{{"status", "Reviewed"}}, "invalid status value"},
      {{{"notes", 1}}, "notes must be a string or null"},
      {{{"tags", "a"}}, "tags must be an array or null"},
      {{{"tags", {"a", 1}}}, "tags must be an array of strings"},
      {{{"currency", nullptr}}, "currency must be a string"},
      {{{"currency", "US"}}, "currency must be a three-letter ISO code"},
      {{{"currency", "U5D"}}, "currency must be a three-letter ISO code"},
      {{{"amountTotalMinor", nullptr}}, "amountTotalMinor must be an integer"},
      {{{"amountTaxMinor", 1.5}}, "amountTaxMinor must be an integer or null"},
      {{{"taxRateBp", 10001}}, "taxRateBp must be between 0 and 10000"},
      {{{"taxRateBp", -1}}, "taxRateBp must be between 0 and 10000"},
      {{{"issuedAtMs", 0}}, "issuedAtMs must be positive"},
      {{{"issuer", 5}}, "issuer must be a string or null"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(commands::parse_patch(c.patch)), c.failure) << c.patch.dump();

  // Patched tells a value from an explicit null. An issuer of blanks becomes null, just like the
  // null issue time, and 10000 is the highest tax rate accepted. No status is given, yet
  // correcting these fields yields the effective status "inbox".
  auto p = commands::parse_patch({{"currency", " usd "}, {"issuer", "   "}, {"taxRateBp", 10000}, {"issuedAtMs", nullptr}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->currency, "USD");
  EXPECT_EQ(p->issuer, commands::Patched<std::string>::null());
  EXPECT_EQ(p->tax_rate_bp, commands::Patched<std::int64_t>::of(10000));
  EXPECT_EQ(p->issued_at_ms, commands::Patched<std::int64_t>::null());
  EXPECT_EQ(p->effective_status, "inbox");
  // Notes alone do not count as changed fields, so no effective status follows from them.
  p = commands::parse_patch({{"notes", ""}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->notes, commands::Patched<std::string>::of(""));
  EXPECT_FALSE(p->fields_changed);
  EXPECT_EQ(p->effective_status, std::nullopt);

  using commands::FlagMasks;
  struct Flags {
    std::string status;
    bool amount, fields;
    std::optional<FlagMasks> masks;
  };
  // A changed amount puts 32 in the first mask and changed fields put 4 in the second. The bit 2
  // goes to the first mask for "reviewed", and to the second for "inbox" with changed fields. So
  // reviewed with both changes gives 2 + 32 = 34 and 4, and inbox gives 32 and 2 + 4 = 6. When no
  // bit is left in either mask, as for an unchanged "void", the result is empty.
  const Flags flags[] = {
      {"reviewed", true, true, FlagMasks{34, 4}},   {"reviewed", false, false, FlagMasks{2, 0}},
      {"inbox", true, true, FlagMasks{32, 6}},      {"inbox", false, true, FlagMasks{0, 6}},
      {"archived", true, false, FlagMasks{32, 0}},  {"", false, false, std::nullopt},
      {"void", false, false, std::nullopt},
  };
  for (const auto& f : flags)
    EXPECT_EQ(commands::correction_flag_masks(f.status, f.amount, f.fields), f.masks) << f.status << f.amount << f.fields;

  // Bulk patches treat a null status as absent too, and an empty tag list is a value, stored as
  // the text "[]", not a null.
  EXPECT_EQ(failure_of(commands::parse_bulk_patch({{"status", nullptr}})), "patch is empty");
  EXPECT_EQ(commands::parse_bulk_patch({{"tags", json::array()}})->tags, commands::Patched<std::string>::of("[]"));
}

TEST(InvoiceCorrections, ManyChangedInvoicesAreAnnouncedPerScope) {
  // A short list passes through unchanged, even with the pair for "a" repeated.
  std::vector<std::pair<std::string, std::string>> few{{"personal", "a"}, {"personal", "a"}, {"work", "b"}};
  EXPECT_EQ(commands::bulk_events(few), few);
  std::vector<std::pair<std::string, std::string>> many;
  // Of the 65 pairs, 44 are personal and 21 are work. They shrink to one pair for each scope, with
  // no invoice id.
  for (int i = 0; i < 65; ++i) many.emplace_back(i % 3 == 2 ? "work" : "personal", "inv-" + std::to_string(i));
  EXPECT_EQ(commands::bulk_events(many),
            (std::vector<std::pair<std::string, std::string>>{{"personal", ""}, {"work", ""}}));
}

}  // namespace
}  // namespace pimo::invoice
