/*
 * Checks how search and body index cursors are read from JSON, written back and carried as
 * base64url text. Reading goes through record::read, where a fault in the JSON is reported with
 * its line and column. Encoding turns a cursor into text without padding; decoding checks the size
 * of the text, then its alphabet, then the record inside, and the first step that fails supplies
 * the error. Expected messages are compared in full, so a change of wording or of the order of
 * checks fails here.
 */
#include "core/search.h"

#include <gtest/gtest.h>

#include "core/base64url.h"

namespace pimo::search {
namespace {

// Folds the result into one string so that good and bad input fit the same table. message()
// carries the line and column.
std::string cursor_message(std::string_view json) {
  auto r = record::read<SearchCursor>(json);
  return r ? std::string("ok") : r.error().message();
}

// Columns show when a fault is noticed. A repeated accountId is refused at its second key, column
// 40, but a repeated source only at the closing brace, column 98. The unknown source and the
// negative mailbox_index are also reported at the closing brace, while a bad version is reported
// at its last digit.
TEST(SearchCursorRecord, CommonKeysAndThePositionThatSourceSelects) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"local","before_internal_ts":-3,)"
       R"("before_thread_id":"t","other":[1]})",
       "ok"},
      {R"({"version":1,"accountId":"a","querySha256":"q"})", "missing field `source` at line 1 column 47"},
      {R"({"version":1,"accountId":"a","source":"gmail","page_token":"p"})",
       "missing field `querySha256` at line 1 column 63"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"gmail"})",
       "missing field `page_token` at line 1 column 64"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"imap","mailboxes_sha256":"m"})",
       "missing field `mailbox_index` at line 1 column 86"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"imap","mailbox_index":0})",
       "missing field `mailboxes_sha256` at line 1 column 81"},
      {R"({"version":1,"accountId":"a","accountId":"b","querySha256":"q","source":"gmail","page_token":"p"})",
       "duplicate field `accountId` at line 1 column 40"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"gmail","source":"gmail","page_token":"p"})",
       "duplicate field `source` at line 1 column 98"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"Gmail","page_token":"p"})",
       "unknown variant `Gmail`, expected one of `local`, `gmail`, `imap` at line 1 column 81"},
      {R"({"version":256,"accountId":"a","querySha256":"q","source":"gmail","page_token":"p"})",
       "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":-1,"accountId":"a","querySha256":"q","source":"gmail","page_token":"p"})",
       "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"imap","mailbox_index":-1,)"
       R"("mailboxes_sha256":"m"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 105"},
      {R"([1,"a","q","gmail","p"])", "invalid type: sequence, expected struct SearchCursor at line 1 column 0"},
      {R"({"version":1,"accountId":"a","querySha256":"q","source":"gmail","page_token":"p"} 1)",
       "trailing characters at line 1 column 83"},
  };
  // The JSON is printed on a mismatch, because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(cursor_message(c.json), c.message) << c.json;

  // Position keys may come before source, and keys may come in a different order than they are
  // written. The optional keys left out here read as nullopt and false.
  auto imap = record::read<SearchCursor>(
      R"({"mailboxes_sha256":"m","source":"imap","mailbox_index":4,"version":1,"accountId":"a","querySha256":"q"})");
  // A failed read must end the test here, since the lines below dereference the result.
  ASSERT_TRUE(imap) << imap.error().message();
  ASSERT_EQ(imap->source(), SearchCursorSource::imap);
  // std::get throws if the variant holds another position, so the source is asserted first.
  const auto& p = std::get<ImapSearchPosition>(imap->position);
  EXPECT_EQ(p, (ImapSearchPosition{4, std::nullopt, std::nullopt, "m", false}));
}

TEST(SearchCursorRecord, WrittenAndEncodedCursorsReadBack) {
  const SearchCursor imap{1, "acc", "qq", ImapSearchPosition{2, 77, std::nullopt, "mm", true}};
  // The position's keys stand beside the common ones, not in a nested object, and an empty
  // optional is written as null instead of being left out.
  EXPECT_EQ(record::to_text(imap),
            R"({"version":1,"accountId":"acc","querySha256":"qq","source":"imap","mailbox_index":2,)"
            R"("before_uid":77,"mailbox_uid_validity":null,"mailboxes_sha256":"mm","client_filtered_headers":true})");
  // One cursor for each source. The Gmail token holds characters outside the base64url alphabet,
  // which must survive inside the encoded JSON.
  const SearchCursor cursors[] = {
      imap,
      {1, "acc", "qq", LocalSearchPosition{-1, "t"}},
      {1, "acc", "qq", GmailSearchPosition{"token/+="}},
  };
  for (const auto& c : cursors) {
    const std::string text = encode_search_cursor(c);
    // Padding would break the round trip, because the decoder refuses text that ends in it.
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = decode_search_cursor(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
  }
}

TEST(SearchCursorRecord, CursorTextLimits) {
  const std::string valid = encode_search_cursor({1, "a", "q", GmailSearchPosition{"p"}});
  ASSERT_TRUE(decode_search_cursor(valid));
  // Padded, too long (refused before decoding, so even valid characters fail),
  // not base64url, not a cursor.
  EXPECT_EQ(decode_search_cursor(base64url::encode(std::string(R"({"version":1})") ) + "==").error(),
            "search cursor is not valid base64url");
  // 8193 is 4 * 2048 + 1, a length that no base64 text can have, so the size message also proves
  // that the size is checked first.
  EXPECT_EQ(decode_search_cursor(std::string(8193, 'A')).error(), "search cursor exceeds the maximum encoded size");
  EXPECT_EQ(decode_body_index_cursor(std::string(8193, 'A')).error(),
            "body index cursor exceeds the maximum encoded size");
  EXPECT_EQ(decode_search_cursor("a.b").error(), "search cursor is not valid base64url");
  // This text decodes well, so the error comes from reading the record and is passed on unchanged.
  EXPECT_EQ(decode_search_cursor(base64url::encode("[]")).error(),
            "invalid type: sequence, expected struct SearchCursor at line 1 column 0");
  // A bare name is no JSON document, hence the same wording without a line and column.
  EXPECT_EQ(read_search_cursor_source("Gmail").error().message(),
            "unknown variant `Gmail`, expected one of `local`, `gmail`, `imap`");
  EXPECT_EQ(read_search_cursor_source("imap").value(), SearchCursorSource::imap);
}

TEST(BodyIndexCursorRecord, StableCompactPayloadAndReadingRules) {
  BodyIndexCursor payload{1, "a", "r", 0, std::nullopt, std::nullopt, "m", 0, 0, 0, 0};
  EXPECT_EQ(body_index_cursor_json(payload),
            R"({"version":1,"accountId":"a","rangeSha256":"r","mailboxIndex":0,"beforeUid":null,)"
            R"("mailboxUidValidity":null,"mailboxesSha256":"m","processedCandidates":0,"failedCandidates":0,)"
            R"("scopedBytes":0,"estimatedTransferBytes":0})");

  // Uses text() where cursor_message uses message(); the expected strings below therefore have no
  // position.
  auto message = [](std::string_view json) {
    auto r = record::read<BodyIndexCursor>(json);
    return r ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(message(R"({"version":1,"accountId":"a","rangeSha256":"r","mailboxIndex":0,"mailboxesSha256":"m",)"
                    R"("processedCandidates":0,"failedCandidates":0,"scopedBytes":0,"estimatedTransferBytes":0,"x":1})"),
            "ok");
  EXPECT_EQ(message(R"({"version":1,"accountId":"a","rangeSha256":"r","mailboxIndex":0,"mailboxesSha256":"m",)"
                    R"("processedCandidates":0,"failedCandidates":0,"estimatedTransferBytes":0})"),
            "missing field `scopedBytes`");
  // Unlike a search cursor, this record may also be an array, with the values in the order in
  // which they are written. All 11 must be there, even the two optional ones, which are null when
  // empty.
  EXPECT_EQ(message(R"([1,"a","r",0,5,6,"m",1,2,3,4])"), "ok");
  EXPECT_EQ(message(R"([1,"a","r",0,null,null,"m",1,2,3])"),
            "invalid length 10, expected struct BodyIndexCursor with 11 elements");
  // 4294967296 is 2^32, one more than a u32 holds. The range error wins although most required
  // keys are missing too, so values are checked before absences.
  EXPECT_EQ(message(R"({"version":1,"beforeUid":4294967296})"), "invalid value: integer `4294967296`, expected u32");

  // One optional is now set and the other stays empty, so the round trip covers both.
  payload.before_uid = 9;
  const SignedBodyIndexCursor signed_cursor{payload, "00ff"};
  const std::string text = encode_body_index_cursor(signed_cursor);
  auto back = decode_body_index_cursor(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, signed_cursor);
  // The inner object ends at character 13 of 14, so the column points into the nested payload, not
  // at the end of the text.
  EXPECT_EQ(decode_body_index_cursor(base64url::encode(R"({"payload":{}})")).error(),
            "missing field `version` at line 1 column 13");
}

}  // namespace
}  // namespace pimo::search
