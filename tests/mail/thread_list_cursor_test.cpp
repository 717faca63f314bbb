/*
 * Checks a thread-list cursor from its JSON text to the SQL it becomes. The record tests read and
 * write the bare JSON. The page position tests start from a whole request, whose cursor is a plain
 * offset or "k2." plus base64url of that JSON, then advance the position past the rows shown and
 * append it to a query. Version 2 and one position per account hold throughout.
 */
#include "core/mail/thread_list_cursor.h"

#include <gtest/gtest.h>

#include "core/base64url.h"

namespace pimo::mail {
namespace {

std::string message(std::string_view text) {
  auto r = read_thread_list_cursor(text);
  return r ? std::string("ok") : r.error().message();
}

TEST(ThreadListCursorRecord, StrictCursorAndPositions) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1 and mark the last character read when the error was found: `"x"` fills
  // columns 29 to 31 in the first row, and 256 ends at column 14 in the second. Only shape and
  // types are judged here, so an empty position list passes, though a request carrying one is
  // refused as invalid.
  const Case cases[] = {
      {R"({"version":1,"positions":[],"x":1})",
       "unknown field `x`, expected `version` or `positions` at line 1 column 31"},
      {R"({"version":256,"positions":[]})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":2,"positions":null})", "invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"version":2})", "missing field `positions` at line 1 column 13"},
      {R"({"positions":[],"version":2,"version":2})", "duplicate field `version` at line 1 column 37"},
      {R"({"version":2,"positions":[{"internalTs":-5,"accountId":"a","threadId":"t"}]})", "ok"},
      {R"({"version":2,"positions":[{"internalTs":-5,"accountId":"a"}]})",
       "missing field `threadId` at line 1 column 59"},
      {R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":"t","note":1}]})",
       "unknown field `note`, expected one of `internalTs`, `accountId`, `threadId` at line 1 column 79"},
      {R"({"version":2,"positions":[{"internalTs":null,"accountId":"a","threadId":"t"}]})",
       "invalid type: null, expected i64 at line 1 column 44"},
      {R"({"version":2,"positions":[[1,"a","t"]]})", "ok"},
      {R"({"version":2,"positions":[[1,"a"]]})",
       "invalid length 2, expected struct ThreadListAccountPosition with 3 elements at line 1 column 33"},
      {R"([2,[]])", "ok"},
      {"7", "invalid type: integer `7`, expected struct ThreadListKeysetCursor at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text), c.message) << c.text;
}

TEST(ThreadListCursorRecord, WrittenCompactInDeclaredOrder) {
  // A negative time and a quote inside an id must both survive: -5 stays a bare number and the
  // quote is escaped.
  const ThreadListKeysetCursor cursor{2, {{-5, "a", "t1"}, {9, "b\"", "t2"}}};
  const std::string text = write_thread_list_cursor(cursor);
  EXPECT_EQ(text,
            R"({"version":2,"positions":[{"internalTs":-5,"accountId":"a","threadId":"t1"},)"
            R"({"internalTs":9,"accountId":"b\"","threadId":"t2"}]})");
  auto back = read_thread_list_cursor(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cursor);
}

// "k2." + base64url of a JSON text, for cursors the encoder would not write.
std::string k2(std::string_view json) { return "k2." + base64url::encode(json); }

// Folds error, offset and keyset into one string for the table below. The keyset is tested before
// the offset is printed, because a position has an offset field in both forms. Times are left out,
// so the table does not check them.
std::string position_text(const nlohmann::json& request) {
  auto p = parse_thread_list_page_position(request);
  if (!p) return p.error();
  if (!p->keyset) return "offset " + std::to_string(p->offset);
  std::string out = "keyset";
  for (const auto& pos : p->keyset->positions) out += " " + pos.account_id + "/" + pos.thread_id;
  return out;
}

TEST(ThreadListPagePosition, RequestsRead) {
  // Sixty-five positions, a0 to a64, break only the rule on their number. The ids differ, so no
  // account repeats, and the JSON is about 3,270 bytes, below the 4097 that fail on size.
  const std::string long_ids = [] {
    std::string positions;
    for (int i = 0; i < 65; ++i) {
      if (i) positions += ",";
      positions += R"({"internalTs":1,"accountId":"a)" + std::to_string(i) + R"(","threadId":"t"})";
    }
    return R"({"version":2,"positions":[)" + positions + "]}";
  }();
  struct Case {
    nlohmann::json request;
    std::string expected;
  };
  // A non-negative integer `offset` wins, so the bad cursor beside 30 goes unreported, while -1
  // and 2.5 are passed over and cursor 12 counts. Offsets are capped at 500000, even for the
  // largest unsigned 64-bit value; one more is a format error. For keysets, "malformed" means the
  // record does not read; "invalid" means it reads but breaks a rule, such as version 1, no
  // positions, an empty id, a control character or a repeated account.
  const Case cases[] = {
      {nlohmann::json::object(), "offset 0"},
      {nullptr, "offset 0"},
      {{{"cursor", 7}}, "offset 0"},
      {{{"cursor", "__remote__:"}}, "offset 0"},
      {{{"cursor", "__gmail__:"}}, "offset 0"},
      {{{"cursor", "25"}}, "offset 25"},
      {{{"cursor", "+25"}}, "offset 25"},
      {{{"cursor", "__remote__:25"}}, "offset 25"},
      {{{"cursor", "999999999"}}, "offset 500000"},
      {{{"cursor", "18446744073709551615"}}, "offset 500000"},
      {{{"cursor", "18446744073709551616"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", "-5"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", "25abc"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", " 25"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", "+"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", "-"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", "++1"}}, "mail thread cursor has an unsupported format"},
      {{{"offset", 30}, {"cursor", "k2.bad"}}, "offset 30"},
      {{{"offset", 900000}}, "offset 500000"},
      {{{"offset", -1}, {"cursor", "12"}}, "offset 12"},
      {{{"offset", 2.5}, {"cursor", "12"}}, "offset 12"},
      {{{"cursor", "k2."}}, "mail thread cursor is outside the size limit"},
      {{{"cursor", "k2." + std::string(8193, 'A')}}, "mail thread cursor is outside the size limit"},
      {{{"cursor", "k2.e30="}}, "mail thread cursor is not valid base64url"},
      {{{"cursor", "k2.e+0"}}, "mail thread cursor is not valid base64url"},
      {{{"cursor", k2(std::string(4097, ' '))}}, "mail thread cursor payload is outside the size limit"},
      {{{"cursor", k2("{}")}}, "mail thread cursor payload is malformed"},
      {{{"cursor", k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":"t"}],"x":1})")}},
       "mail thread cursor payload is malformed"},
      {{{"cursor", k2(R"({"version":2,"version":2,"positions":[]})")}}, "mail thread cursor payload is malformed"},
      {{{"cursor", k2(R"({"version":1,"positions":[{"internalTs":1,"accountId":"a","threadId":"t"}]})")}},
       "mail thread cursor payload is invalid"},
      {{{"cursor", k2(R"({"version":2,"positions":[]})")}}, "mail thread cursor payload is invalid"},
      {{{"cursor", k2(long_ids)}}, "mail thread cursor payload is invalid"},
      {{{"cursor", k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":""}]})")}},
       "mail thread cursor payload is invalid"},
      {{{"cursor", k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":"t\tx"}]})")}},
       "mail thread cursor payload is invalid"},
      {{{"cursor", k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":"t\u0085"}]})")}},
       "mail thread cursor payload is invalid"},
      {{{"cursor", k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":")" + std::string(1025, 'a') +
                         R"(","threadId":"t"}]})")}},
       "mail thread cursor payload is invalid"},
      {{{"cursor", k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":"t"},)"
                      R"({"internalTs":2,"accountId":"a","threadId":"u"}]})")}},
       "mail thread cursor payload is invalid"},
      {{{"cursor", "__remote__:" + k2(R"({"version":2,"positions":[{"internalTs":1,"accountId":"a","threadId":"t"}]})")}},
       "keyset a/t"},
  };
  // Some cursors run to thousands of characters, so a failure prints just the first 120 bytes of
  // the request.
  for (const auto& c : cases) EXPECT_EQ(position_text(c.request), c.expected) << c.request.dump().substr(0, 120);
}

TEST(ThreadListPagePosition, EncodeParsesBackAndRespectsTheSizeLimit) {
  const ThreadListKeysetCursor cursor{2, {{-7, "acct-a", "t-1"}, {1700000000000, "acct-b", "t \u00e9"}}};
  auto text = encode_thread_list_cursor(cursor);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("k2."));
  auto parsed = parse_thread_list_page_position({{"cursor", *text}});
  ASSERT_TRUE(parsed && parsed->keyset);
  EXPECT_EQ(*parsed->keyset, cursor);

  // Sixty-four positions of nearly 150 bytes each make over 9,000 bytes of JSON, so encoding fails
  // on size instead of giving a cursor that parsing would refuse.
  ThreadListKeysetCursor big{2, {}};
  for (int i = 0; i < 64; ++i) big.positions.push_back({1, std::string(100, 'a') + std::to_string(i), "t"});
  EXPECT_EQ(encode_thread_list_cursor(big).error(), "mail thread cursor payload is outside the size limit");
}

TEST(ThreadListPagePosition, AdvanceKeepsOnePositionPerAccountSorted) {
  // Row keys go account, thread, time, while positions go time, account, thread. B has two rows,
  // and its last one, b2 at 7, becomes its position; the result is sorted by account, so A comes
  // first although B's row was newer.
  const std::vector<ThreadListRowKey> rows = {{"B", "b1", 9}, {"A", "a1", 8}, {"B", "b2", 7}};
  auto from_offset = advance_thread_list_cursor({}, rows);
  ASSERT_TRUE(from_offset);
  EXPECT_EQ(from_offset->version, 2);
  EXPECT_EQ(from_offset->positions,
            (std::vector<ThreadListAccountPosition>{{8, "A", "a1"}, {7, "B", "b2"}}));

  // A and C have no row on this page and keep their places; B is new and is inserted between them.
  ThreadListPagePosition keyset{0, ThreadListKeysetCursor{2, {{5, "A", "a9"}, {4, "C", "c9"}}}};
  auto next = advance_thread_list_cursor(keyset, {{"B", "b5", 3}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->positions,
            (std::vector<ThreadListAccountPosition>{{5, "A", "a9"}, {3, "B", "b5"}, {4, "C", "c9"}}));

  // With no rows and no earlier keyset there is nothing to point at, so no cursor results. With a
  // keyset, an empty page leaves the positions as they were.
  EXPECT_FALSE(advance_thread_list_cursor({}, {}));
  EXPECT_EQ(advance_thread_list_cursor(keyset, {})->positions, keyset.keyset->positions);
}

TEST(ThreadListPagePosition, PaginationTailNumbersItsValuesAfterTheExistingOnes) {
  std::string sql = "WHERE x";
  std::vector<SqlValue> values{std::string("acct")};
  append_thread_list_pagination(sql, values, ThreadListPagePosition{40, std::nullopt}, 21);
  EXPECT_EQ(sql, "WHERE x ORDER BY t.internal_ts DESC, t.account_id ASC, t.thread_id ASC\n LIMIT ?2 OFFSET ?3");
  EXPECT_EQ(values, (std::vector<SqlValue>{std::string("acct"), std::int64_t{21}, std::int64_t{40}}));

  sql = "WHERE x";
  values = {std::string("inbox")};
  // Each account takes three numbers after the existing value: A gets ?2 to ?4, C gets ?5 to ?7,
  // and the limit is ?8. Numbered placeholders let one value serve several comparisons. Accounts
  // absent from the cursor pass through NOT IN, since none of their rows has been passed yet.
  ThreadListPagePosition keyset{0, ThreadListKeysetCursor{2, {{5, "A", "a9"}, {4, "C", "c9"}}}};
  append_thread_list_pagination(sql, values, keyset, 51);
  EXPECT_EQ(sql,
            "WHERE x AND (\n      t.account_id NOT IN (?2, ?5)\n"
            "      OR (t.account_id = ?2 AND (t.internal_ts < ?3 OR (t.internal_ts = ?3 AND t.thread_id > ?4)))\n"
            "        OR (t.account_id = ?5 AND (t.internal_ts < ?6 OR (t.internal_ts = ?6 AND t.thread_id > ?7)))\n"
            "    )\n    ORDER BY t.internal_ts DESC, t.account_id ASC, t.thread_id ASC\n    LIMIT ?8");
  EXPECT_EQ(values, (std::vector<SqlValue>{std::string("inbox"), std::string("A"), std::int64_t{5}, std::string("a9"),
                                           std::string("C"), std::int64_t{4}, std::string("c9"), std::int64_t{51}}));
}

}  // namespace
}  // namespace pimo::mail
