/*
 * Checks the text form of the account store in memory, without touching a file:
 * read_account_store() turns JSON into records by id, and write_account_store() turns records back
 * into JSON. The first test covers what the reader accepts and the exact message and position it
 * gives when it refuses. The second feeds parsed records through the writer and the reader again,
 * so it depends on both. A refresh token survives reading but not writing, which is the one
 * difference expected after the round trip.
 */
#include "core/account.h"

#include <gtest/gtest.h>

namespace pimo::account {
namespace {

// Success gives "ok", so a text that is wrongly accepted shows up as a plain mismatch with the
// expected message.
std::string store_message(std::string_view text) {
  auto r = read_account_store(text);
  return r ? std::string("ok") : r.error().message();
}

// One entry with the required keys; `extra` is spliced in before the closing brace.
std::string entry(std::string_view id, std::string_view extra = "") {
  return "\"" + std::string(id) + "\":{\"account_id\":\"" + std::string(id) +
         "\",\"provider\":\"custom\",\"identity\":\"me@example.com\",\"auth_type\":\"password\","
         "\"created_at_ms\":1,\"updated_at_ms\":2" +
         std::string(extra) + "}";
}

// One bad entry makes the whole read fail, so a caller does not get a partial set of accounts.
TEST(AccountStoreRecord, ReadsEntriesAndRefusesTheWholeFileOnABadOne) {
  auto empty = read_account_store(" {} ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto plain = read_account_store("{" + entry("a") + "}");
  ASSERT_TRUE(plain) << plain.error().message();
  // Refers into `plain`, which has to outlive it.
  const AccountRecord& a = plain->at("a");
  // The key is absent from the entry, so the flag falls back to false; an absent port stays empty.
  EXPECT_FALSE(a.refresh_token_present);
  EXPECT_FALSE(a.imap_port);
  EXPECT_EQ(a.created_at_ms, 1);

  auto null_port = read_account_store("{" + entry("a", R"(,"imap_port":null,"smtp_port":465)") + "}");
  ASSERT_TRUE(null_port);
  // An explicit null reads the same as a missing key.
  EXPECT_FALSE(null_port->at("a").imap_port);
  EXPECT_EQ(null_port->at("a").smtp_port, 465);

  // The later of two entries under one id wins.
  auto twice = read_account_store("{" + entry("a", R"(,"display_name":"first")") + "," +
                                  entry("a", R"(,"display_name":"second")") + "}");
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->at("a").display_name, "second");

  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1 and name the last character read. In the final case "{" is column 1, the
  // 129 characters of entry("a") end at 130, the comma is 131 and the brace that exposes it is
  // 132. The missing field is noticed at the closing brace of its entry, and a duplicate at the
  // end of the second key. 65536 is one above the u16 maximum. "[]" gives column 0 because its
  // type is refused before anything is consumed.
  const Case cases[] = {
      {R"({"a":{"account_id":"a","provider":"gmail","identity":"i","auth_type":"oauth","updated_at_ms":2}})",
       "missing field `created_at_ms` at line 1 column 95"},
      {"{" + entry("a", R"(,"imap_port":"993")") + "}",
       "invalid type: string \"993\", expected u16 at line 1 column 147"},
      {"{" + entry("a", R"(,"imap_port":65536)") + "}",
       "invalid value: integer `65536`, expected u16 at line 1 column 147"},
      {"{" + entry("a", R"(,"smtp_port":-1)") + "}", "invalid value: integer `-1`, expected u16 at line 1 column 144"},
      {"{" + entry("a", R"(,"expires_at_ms":1.5)") + "}",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 149"},
      {"{" + entry("a", R"(,"scope":"x","scope":"y")") + "}", "duplicate field `scope` at line 1 column 149"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"{" + entry("a") + ",}", "trailing comma at line 1 column 132"},
  };
  for (const auto& c : cases) EXPECT_EQ(store_message(c.text), c.message) << c.text;
}

TEST(AccountStoreRecord, WrittenBackIndentedInDeclaredOrderWithoutTheRefreshToken) {
  // The keys come in another order than they are written, and unknown_key holds nested values that
  // the reader has to skip as a whole. The negative time shows that timestamps are signed.
  auto store = read_account_store(
      R"({"a1":{"identity":"me@example.com","account_id":"a1","provider":"gmail","auth_type":"oauth",)"
      R"("refresh_token":"secret","created_at_ms":1,"updated_at_ms":-2,"imap_port":993,)"
      R"("unknown_key":[1,{"x":2}],"requires_imap_id":true,"display_name":"Me \"Myself\""}})");
  ASSERT_TRUE(store) << store.error().message();
  // The token stays in memory for the caller to move into the credential store...
  EXPECT_EQ(store->at("a1").refresh_token, "secret");
  // ...and never reaches the file.
  EXPECT_EQ(write_account_store(*store),
            "{\n"
            "  \"a1\": {\n"
            "    \"account_id\": \"a1\",\n"
            "    \"provider\": \"gmail\",\n"
            "    \"identity\": \"me@example.com\",\n"
            "    \"auth_type\": \"oauth\",\n"
            "    \"display_name\": \"Me \\\"Myself\\\"\",\n"
            "    \"avatar_url\": null,\n"
            "    \"email_verified\": null,\n"
            "    \"access_token_preview\": null,\n"
            "    \"refresh_token\": null,\n"
            "    \"refresh_token_present\": false,\n"
            "    \"scope\": null,\n"
            "    \"token_type\": null,\n"
            "    \"expires_at_ms\": null,\n"
            "    \"created_at_ms\": 1,\n"
            "    \"updated_at_ms\": -2,\n"
            "    \"duplicate_owner_selected_at_ms\": null,\n"
            "    \"imap_host\": null,\n"
            "    \"imap_port\": 993,\n"
            "    \"imap_security\": null,\n"
            "    \"smtp_host\": null,\n"
            "    \"smtp_port\": null,\n"
            "    \"smtp_security\": null,\n"
            "    \"requires_imap_id\": true\n"
            "  }\n"
            "}");
  auto again = read_account_store(write_account_store(*store));
  ASSERT_TRUE(again);
  // Only the token is cleared before the records are compared as a whole, so another compared
  // field that was lost or changed on the way would fail the test.
  AccountRecord expected = store->at("a1");
  expected.refresh_token.reset();
  EXPECT_EQ(again->at("a1"), expected);
}

}  // namespace
}  // namespace pimo::account
