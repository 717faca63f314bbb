/*
 * Turns single database rows and small JSON values into the items that mail lists show, and checks
 * the exact text of each result. with_row supplies the rows by selecting literals, so no table or
 * schema is involved and each column's type can be chosen freely. The row mappers return either
 * JSON or an error that names the offending column, while the address and member helpers work on
 * plain values.
 */
#include "core/mail/thread_item.h"

#include <gtest/gtest.h>

#include "support/schema_support.h"

namespace pimo::mail {
namespace {

// The first row of a SELECT of literal values.
template <class F>
void with_row(const std::string& select, F check) {
  // The connection is declared before the statement and so is destroyed after it. The check runs
  // while the statement stands on its first row, and is skipped if preparing or stepping fails.
  auto db = test::open_memory_db();
  auto stmt = db.conn->prepare(select);
  ASSERT_TRUE(stmt) << stmt.error().text();
  auto row = stmt->step();
  ASSERT_TRUE(row && *row) << select;
  check(*stmt);
}

TEST(ThreadItemRecord, RowMapping) {
  struct Case {
    const char* values;  // columns 0..12
    const char* expected;  // JSON item, or the failure
  };
  // Flags are true only for 1, so a starred value of 2 gives false. Empty label pieces vanish, '
  // Work' keeps its space and NULL labels become an empty list. Text or NULL in the newsletter
  // column reads as false, but the same in a required column is an error. Failing columns have an
  // alias because the message quotes the result column's name.
  const Case cases[] = {
      {"'a', 't', 'Ann', 'ann@x', 'Hi', 'snip', '10:00', 1, 2, 0, ',INBOX,,IMPORTANT,', 1, 5",
       R"({"accountId":"a","hasAttachment":false,"isNewsletter":true,"labelIds":["INBOX","IMPORTANT"],"sender":"Ann","senderEmail":"ann@x","snippet":"snip","starred":false,"subject":"Hi","threadId":"t","timeLabel":"10:00","unread":true})"},
      {"'a', 't', '', '', '', '', '', 0, 1, 1, ' Work', 'x', 5",
       R"({"accountId":"a","hasAttachment":true,"isNewsletter":false,"labelIds":[" Work"],"sender":"","senderEmail":"","snippet":"","starred":true,"subject":"","threadId":"t","timeLabel":"","unread":false})"},
      {"'a', 't', 's', 'e', 'j', 'n', 'l', 0, 0, 0, NULL, NULL, 5",
       R"({"accountId":"a","hasAttachment":false,"isNewsletter":false,"labelIds":[],"sender":"s","senderEmail":"e","snippet":"n","starred":false,"subject":"j","threadId":"t","timeLabel":"l","unread":false})"},
      {"'a', 't', NULL AS sender, 'e', 'j', 'n', 'l', 0, 0, 0, '', 0, 5",
       "Invalid column type Null at index: 2, name: sender"},
      {"'a', 't', 's', 'e', 'j', 'n', 'l', 'one' AS unread, 0, 0, '', 0, 5",
       "Invalid column type Text at index: 7, name: unread"},
      {"'a', 't', 's', 'e', 'j', 'n', 'l', 0, 0, 0, '', 0, NULL AS internal_ts",
       "Invalid column type Null at index: 12, name: internal_ts"},
  };
  for (const auto& c : cases) {
    with_row(std::string("SELECT ") + c.values, [&](const db::Statement& row) {
      auto mapped = row_to_thread_item(row);
      EXPECT_EQ(mapped ? mapped->item.dump() : mapped.error(), c.expected) << c.values;
      if (mapped) {
        // The time and both ids are also handed over as plain fields; the time is not part of the
        // JSON item.
        EXPECT_EQ(mapped->internal_ts, 5);
        EXPECT_EQ(mapped->account_id, "a");
        EXPECT_EQ(mapped->thread_id, "t");
      }
    });
  }
}

TEST(ThreadItemRecord, AddressLists) {
  struct Case {
    const char* text;
    const char* json;
  };
  // An address without a display name serves as its own name. Only the outer quotes are removed,
  // so the spaces inside " Ann  E " survive, an escaped quote loses its backslash, and a surplus
  // ">" is ignored. Commas with nothing between them yield no entry.
  const Case cases[] = {
      {"Ann Example <ann@example.com>, bob@example.com",
       R"([{"email":"ann@example.com","name":"Ann Example"},{"email":"bob@example.com","name":"bob@example.com"}])"},
      {"\" Ann  E \" <ann@example.com>", R"([{"email":"ann@example.com","name":" Ann  E "}])"},
      {"<solo@example.com>>", R"([{"email":"solo@example.com","name":"solo@example.com"}])"},
      // A quoted display name with a comma is one address.
      {"\"Doe, Jane\" <j@example.com>", R"([{"email":"j@example.com","name":"Doe, Jane"}])"},
      {"\"Doe, Jane\" <j@example.com>, \"O\\\"Neil; Pat\" <p@example.com>,c@example.com",
       R"([{"email":"j@example.com","name":"Doe, Jane"},{"email":"p@example.com","name":"O\"Neil; Pat"},)"
       R"({"email":"c@example.com","name":"c@example.com"}])"},
      // An unclosed quote keeps the rest together rather than inventing addresses.
      {"\"Doe, Jane <j@example.com>", R"([{"email":"j@example.com","name":"Doe, Jane"}])"},
      {" , ,  ", "[]"},
      {"", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_list_to_json(c.text).dump(), c.json) << c.text;
}

TEST(ThreadItemRecord, RecipientsLabelAndAccountResolution) {
  EXPECT_EQ(recipients_label("a@x"), "a@x");
  // Array members that are not text are skipped without leaving a gap, so the 3 adds no extra
  // separator.
  EXPECT_EQ(recipients_label(nlohmann::json::array({"a@x", 3, "b@x"})), "a@x, b@x");
  EXPECT_EQ(recipients_label(7), "");
  // Text is returned as given, even when empty or padded with spaces; only a missing or non-text
  // id leads to the lookup of a registered account.
  EXPECT_EQ(resolve_account_id({{"accountId", ""}}), "");
  EXPECT_EQ(resolve_account_id({{"accountId", " acct "}}), " acct ");
  // No Gmail account is registered in this program.
  EXPECT_EQ(resolve_account_id({{"accountId", 4}}), "");
  EXPECT_EQ(resolve_account_id(nullptr), "");
}

TEST(NeighbouringReaders, SearchAndInvoiceRowsAndMembers) {
  with_row("SELECT 't', 'm', 's', 'n', 'f', 'ts', 7", [](const db::Statement& row) {
    EXPECT_EQ(search_row_to_json(row)->dump(),
              R"({"from":"f","internalTs":7,"messageId":"m","snippet":"n","subject":"s","threadId":"t","timestamp":"ts"})");
  });
  with_row("SELECT 't', 'm', 's', NULL AS snippet, 'f', 'ts', 7", [](const db::Statement& row) {
    // Column positions count from 0, so the fourth column is reported as index 3.
    EXPECT_EQ(search_row_to_json(row).error(), "Invalid column type Null at index: 3, name: snippet");
  });
  with_row("SELECT 'a', 'm', NULL", [](const db::Statement& row) {
    // A source row may lack a thread id, which becomes null, but a NULL message id fails the whole
    // row.
    EXPECT_EQ(invoice_source_row_to_json(row)->dump(), R"({"accountId":"a","messageId":"m","threadId":null})");
  });
  with_row("SELECT 'a', NULL AS message_id, 't'", [](const db::Statement& row) {
    EXPECT_FALSE(invoice_source_row_to_json(row));
  });
  // The first name decides as soon as it is present: its value 7 is not text, so the result is
  // empty and the second name is not tried. The second name counts only when the first is absent.
  EXPECT_EQ(member_text({{"accountId", 7}, {"account_id", "a1"}}, "accountId", "account_id"), std::nullopt);
  EXPECT_EQ(member_text({{"account_id", "a1"}}, "accountId", "account_id"), "a1");
  EXPECT_EQ(member_text({{"messageId", "m"}, {"message_id", "x"}}, "messageId", "message_id"), "m");
}

}  // namespace
}  // namespace pimo::mail
