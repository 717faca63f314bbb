#include "core/mail/thread_list_cursor.h"

#include <gtest/gtest.h>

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
  const ThreadListKeysetCursor cursor{2, {{-5, "a", "t1"}, {9, "b\"", "t2"}}};
  const std::string text = write_thread_list_cursor(cursor);
  EXPECT_EQ(text,
            R"({"version":2,"positions":[{"internalTs":-5,"accountId":"a","threadId":"t1"},)"
            R"({"internalTs":9,"accountId":"b\"","threadId":"t2"}]})");
  auto back = read_thread_list_cursor(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cursor);
}

}  // namespace
}  // namespace pimo::mail
