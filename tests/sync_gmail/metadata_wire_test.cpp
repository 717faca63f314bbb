// The metadata resource text, the strict metadata record and the batch wire
// format: request bodies, boundaries and the reading of batch answers.
#include "core/sync_gmail/metadata.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pimo {
namespace {

using namespace sync_gmail::metadata;
using sync_types::SyncError;

// Exact query text expected after the id. The order and spelling of the header names count,
// because the tests compare whole strings. It is a string_view, so each use wraps it in
// std::string before joining it with +.
constexpr std::string_view kHeaders =
    "?format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Subject"
    "&metadataHeaders=Date&metadataHeaders=Message-ID&metadataHeaders=In-Reply-To&metadataHeaders=References"
    "&metadataHeaders=List-Unsubscribe&metadataHeaders=List-ID&metadataHeaders=Authentication-Results";

TEST(GmailMetadataResource, PercentEncodesTheIdBeforeTheFixedQuery) {
  // An id made only of letters and digits passes through unchanged, so the result is just path, id
  // and query.
  EXPECT_EQ(gmail_metadata_request_resource("18c0ffee"), "users/me/messages/18c0ffee" + std::string(kHeaders));
  EXPECT_EQ(gmail_metadata_request_resource("a/b+c"), "users/me/messages/a%2Fb%2Bc" + std::string(kHeaders));
  // Letters, digits and the marks - . _ ~ stay as they are. A space becomes %20, not a plus sign,
  // and ? becomes %3F so that it cannot start the query early.
  EXPECT_EQ(gmail_metadata_request_resource("A-z.0_~ ?"), "users/me/messages/A-z.0_~%20%3F" + std::string(kHeaders));
  // A dot segment would address another resource: its dots are escaped.
  EXPECT_EQ(gmail_metadata_request_resource(".."), "users/me/messages/%2E%2E" + std::string(kHeaders));
  EXPECT_EQ(gmail_metadata_request_resource("."), "users/me/messages/%2E" + std::string(kHeaders));
  // Only an id that consists wholly of one or two dots is escaped; dots inside a longer id stay.
  EXPECT_EQ(gmail_metadata_request_resource("a..b"), "users/me/messages/a..b" + std::string(kHeaders));
  // The percent sign is itself escaped, so an id that looks encoded already is still taken
  // literally: %2F is sent as %252F and decodes back to the same id.
  EXPECT_EQ(gmail_metadata_request_resource("%2F"), "users/me/messages/%252F" + std::string(kHeaders));
}

TEST(GmailMetadataRecord, DecodesStrictly) {
  // The accepted bodies show what is tolerated: unknown keys at the top level and inside the
  // payload, null labels and trailing blanks. The refused ones each break one rule: a missing
  // threadId, a repeated key, text after the object, a number as id, a label that is not a string,
  // and a header without a value.
  const struct {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"id":"m","threadId":"t","labelIds":null,"extra":{"x":[1]}})", true},
      {R"({"id":"m","threadId":"t","payload":{"headers":[{"name":"From","value":"a"}],"parts":[{"filename":"x"}]}})",
       true},
      {R"({"id":"m","threadId":"t"}  )", true},
      {R"({"id":"m"})", false},
      {R"({"id":"m","id":"n","threadId":"t"})", false},
      {R"({"id":"m","threadId":"t"} x)", false},
      {R"({"id":7,"threadId":"t"})", false},
      {R"({"id":"m","threadId":"t","labelIds":["INBOX",3]})", false},
      {R"({"id":"m","threadId":"t","payload":{"headers":[{"name":"From"}]}})", false},
  };
  for (const auto& c : cases) {
    auto got = read_metadata_message(std::string_view(c.body));
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
  }
  // A null labelIds and an absent payload both read as an empty optional, not as an error or an
  // empty list.
  auto record = read_metadata_message(std::string_view(R"({"id":"m","threadId":"t","labelIds":null})"));
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->label_ids.has_value());
  EXPECT_FALSE(record->payload.has_value());
}

TEST(GmailBatchBody, OneIdGivesExactlyOnePart) {
  // The slash shows that the batch body encodes ids the same way as the single resource text: a/b
  // becomes a%2Fb.
  const std::vector<std::string> ids{"a/b"};
  auto body = build_gmail_metadata_batch_body(ids, "B");
  ASSERT_TRUE(body.has_value());
  // The text is compared byte for byte. The first blank line ends the part's own headers, the
  // second ends the nested GET request, which has no body, and the closing delimiter follows at
  // once. The Content-ID number is the position of the id in the list, starting at 0.
  EXPECT_EQ(*body, "--B\r\nContent-Type: application/http\r\nContent-ID: <pimo-0>\r\n\r\n"
                   "GET /gmail/v1/users/me/messages/a%2Fb" + std::string(kHeaders) +
                       " HTTP/1.1\r\nAccept: application/json\r\n\r\n--B--\r\n");
}

TEST(GmailBatchBody, RefusesBadSizesAndIds) {
  const SyncError range = SyncError::other("Gmail metadata batch size is outside the supported range");
  const SyncError invalid = SyncError::parse("Gmail metadata batch contains an invalid message identity");
  // Accepted sizes run from 1 to 50 ids, and an id from 1 to 1024 bytes. Line breaks, NUL, DEL and
  // the two-byte control character U+0085 are refused, while other non-ASCII text such as an
  // accented letter passes. One bad id among good ones refuses the whole batch. The NUL case gives
  // its length, 3, because a plain literal would be cut at the NUL.
  const struct {
    std::vector<std::string> ids;
    std::optional<SyncError> error;
  } cases[] = {
      {{}, range},
      {std::vector<std::string>(51, "x"), range},
      {std::vector<std::string>(50, "x"), std::nullopt},
      {{"ok", ""}, invalid},
      {{std::string(1'025, 'a')}, invalid},
      {{std::string(1'024, 'a')}, std::nullopt},
      {{"a\nb"}, invalid},
      {{"a\rb"}, invalid},
      {{std::string("a\0b", 3)}, invalid},
      {{"ok", "a\r\nX: y", "ok"}, invalid},
      {{"a/b", "..", "%2F", " a b "}, std::nullopt},
      {{"a\x7f"}, invalid},
      {{"a\xc2\x85"}, invalid},
      {{"caf\xc3\xa9"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = build_gmail_metadata_batch_body(c.ids, "B");
    // The builder refuses exactly the bodies holding an id that is not sendable.
    if (!c.ids.empty() && c.ids.size() <= kMaxBatchIds) {
      // Empty and oversized lists are kept out of this check: they are refused for their size even
      // though all_of holds for them, as with 51 copies of "x".
      EXPECT_EQ(std::ranges::all_of(c.ids, [](const std::string& id) { return sendable_message_id(id); }),
                !c.error.has_value());
    }
    if (c.error) {
      EXPECT_EQ(body.error(), *c.error) << c.ids.size();
    } else {
      EXPECT_TRUE(body.has_value()) << c.ids.size();
    }
  }
}

TEST(GmailBatchBoundary, ReadsTheFirstUsableBoundaryParameter) {
  // Media type and parameter name match in any letter case, and blanks around them and around the
  // equals sign are dropped. A parameter without a value, such as flag, is skipped, and b3 wins
  // over the later b4. Quotes are removed before the value is judged, so a quoted empty value or
  // one with a space is invalid rather than missing.
  const struct {
    const char* content_type;
    std::expected<std::string, SyncError> expected;
  } cases[] = {
      {"multipart/mixed; boundary=batch_1", "batch_1"},
      {"Multipart/Mixed ; charset=UTF-8; boundary=\"batch_2\"", "batch_2"},
      {"multipart/mixed; flag; BOUNDARY = b3 ; boundary=b4", "b3"},
      {"application/json; charset=UTF-8", std::unexpected(SyncError::parse("metadata batch response is not multipart"))},
      {"multipart/mixed; charset=UTF-8", std::unexpected(SyncError::parse("metadata batch response has no boundary"))},
      {"multipart/mixed; boundary=\"a b\"",
       std::unexpected(SyncError::parse("metadata batch response has an invalid boundary"))},
      {"multipart/mixed; boundary=\"\"",
       std::unexpected(SyncError::parse("metadata batch response has an invalid boundary"))},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gmail_batch_boundary(c.content_type), c.expected) << c.content_type;
  // The longest accepted boundary is 200 characters; 201 is refused.
  EXPECT_FALSE(parse_gmail_batch_boundary("multipart/mixed; boundary=" + std::string(201, 'b')).has_value());
  EXPECT_TRUE(parse_gmail_batch_boundary("multipart/mixed; boundary=" + std::string(200, 'b')).has_value());
}

// One part of an answer: position, nested status, extra nested headers and
// body.
std::string part(const std::string& content_id, int status, const std::string& body,
                 const std::string& headers = {}) {
  // The content id is inserted as given, so the caller supplies the angle brackets and may add
  // blanks. Extra headers must end with their own line break, because the next one written here is
  // the blank line that closes the nested head.
  return "--B\r\nContent-Type: application/http\r\nContent-ID: " + content_id + "\r\n\r\nHTTP/1.1 " +
         std::to_string(status) + " X\r\nContent-Type: application/json\r\n" + headers + "\r\n" + body + "\r\n";
}

// Builds the smallest record the strict reader accepts: for "a" it is an object with id "a" and
// threadId "t-a". The id is not JSON-escaped, so it must hold no quotes or backslashes.
std::string message(const std::string& id) { return R"({"id":")" + id + R"(","threadId":"t-)" + id + R"("})"; }

TEST(GmailBatchAnswer, ReadsEveryCaseOfTheWireFormat) {
  // The position in a response content id indexes this list, so <response-pimo-1> has to carry the
  // message with id "b".
  const std::vector<std::string> ids{"a", "b", "c"};
  const std::string closing = "--B--\r\n";
  const std::string ok0 = part("<response-pimo-0>", 200, message("a"));
  const std::string ok1 = part("<response-pimo-1>", 200, message("b"));
  const std::string ok2 = part("<response-pimo-2>", 200, message("c"));
  auto fails = [](const char* text) { return std::optional<SyncError>(SyncError::parse(text)); };
  // Failing cases mostly keep parts 0 and 1 valid and spoil only the third, so the expected error
  // can be traced to one defect. Such a defect refuses the whole answer. A status of 70000 does
  // not fit in 16 bits and counts as no status. The stray 0xff byte sits between the last part and
  // the closing delimiter, outside every message, and still the answer is refused as not UTF-8.
  const struct {
    const char* name;
    std::string body;
    std::optional<SyncError> error;
  } cases[] = {
      {"in order", ok0 + ok1 + ok2 + closing, std::nullopt},
      {"reordered", ok2 + ok0 + ok1 + closing, std::nullopt},
      {"preamble and epilogue", "preamble\r\n" + ok0 + ok1 + ok2 + closing + "epilogue", std::nullopt},
      {"extra line breaks", ok0 + "\r\n\r\n" + ok1 + ok2 + closing, std::nullopt},
      {"plus sign and case", part(" <response-pimo-+0> ", 200, message("a")) + ok1 +
                                 "--B\r\ncontent-id: <response-pimo-2>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" + message("c") +
                                 "\r\n" + closing,
       std::nullopt},
      {"missing part", ok0 + ok1 + closing, fails("metadata batch response is incomplete")},
      {"no closing delimiter", ok0 + ok1 + ok2, fails("metadata batch response is incomplete")},
      {"position out of range", ok0 + ok1 + part("<response-pimo-3>", 200, message("c")) + closing,
       fails("metadata batch response has an invalid content identity")},
      {"duplicate position", ok0 + ok1 + part("<response-pimo-1>", 200, message("b")) + closing,
       fails("metadata batch response has an invalid content identity")},
      {"no content id", ok0 + ok1 + "--B\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}\r\n" + closing,
       fails("metadata batch part has no valid content identity")},
      {"other content id", ok0 + ok1 + part("<pimo-2>", 200, message("c")) + closing,
       fails("metadata batch part has no valid content identity")},
      {"no nested response", ok0 + ok1 + "--B\r\nContent-ID: <response-pimo-2>\r\n" + closing,
       fails("metadata batch part has no nested response")},
      {"nested head unfinished", ok0 + ok1 + "--B\r\nContent-ID: <response-pimo-2>\r\n\r\nHTTP/1.1 200 OK\r\n" + closing,
       fails("metadata batch nested response is incomplete")},
      {"no status", ok0 + ok1 + "--B\r\nContent-ID: <response-pimo-2>\r\n\r\nHTTP/1.1\r\n\r\n{}\r\n" + closing,
       fails("metadata batch nested response has no status")},
      {"status past 16 bits", ok0 + ok1 + "--B\r\nContent-ID: <response-pimo-2>\r\n\r\nHTTP/1.1 70000 X\r\n\r\n{}\r\n" +
                                  closing,
       fails("metadata batch nested response has no status")},
      {"invalid JSON", ok0 + ok1 + part("<response-pimo-2>", 200, R"({"id":"c")") + closing,
       fails("metadata batch message is invalid JSON")},
      {"wrong id", ok0 + ok1 + part("<response-pimo-2>", 200, message("x")) + closing,
       fails("metadata batch response identity does not match its request")},
      {"not UTF-8", ok0 + ok1 + part("<response-pimo-2>", 200, message("c")) + "\xff" + closing,
       fails("metadata batch response is not UTF-8")},
  };
  for (const auto& c : cases) {
    auto answer = parse_gmail_metadata_batch_response(c.body, "B", ids);
    if (c.error) {
      // This has to be an assertion that stops the test, since error() may not be read from a
      // result that holds a value.
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful answer.
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().debug_message();
    ASSERT_EQ(answer->outcomes.size(), 3u) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(answer->outcomes[i].has_value()) << c.name << " " << i;
      // Outcomes follow the order of the requested ids, not of the parts: in the reordered case
      // the part for "c" arrives first but lands in slot 2.
      EXPECT_EQ(answer->outcomes[i]->id, ids[i]) << c.name;
    }
  }
}

TEST(GmailBatchAnswer, PartFailuresFillTheirSlotsAndTheLargestWaitIsKept) {
  const std::vector<std::string> ids{"a", "b", "c", "d", "e", "f", "g"};
  // Retry-After counts here for 429 and 503 but not for 404 or 401. The waits of 10 and 20 seconds
  // therefore give 20, and the two 99s are ignored.
  const std::string body = part("<response-pimo-0>", 429, "{}", "Retry-After: 10\r\n") +
                           part("<response-pimo-1>", 503, "{}", "retry-after: 20\r\n") +
                           part("<response-pimo-2>", 404, "{}", "Retry-After: 99\r\n") +
                           part("<response-pimo-3>", 401, "{}", "Retry-After: 99\r\n") +
                           part("<response-pimo-4>", 403, "{}") + part("<response-pimo-5>", 408, "{}") +
                           part("<response-pimo-6>", 302, "{}") + "--B--\r\n";
  // A nested error status leaves the answer as a whole successful, unlike a malformed part; the
  // "{}" bodies are not reported as bad messages.
  auto answer = parse_gmail_metadata_batch_response(body, "B", ids);
  ASSERT_TRUE(answer.has_value()) << answer.error().debug_message();
  // Listed by position, so expected[i] belongs to the part with content id number i.
  const std::vector<SyncError> expected{SyncError::rate_limited(),          SyncError::network("HTTP 503"),
                                        SyncError::history_gone(),          SyncError::auth_denied("HTTP 401"),
                                        SyncError::auth_denied("HTTP 403"), SyncError::network("HTTP 408"),
                                        SyncError::other("HTTP 302")};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_FALSE(answer->outcomes[i].has_value()) << i;
    EXPECT_EQ(answer->outcomes[i].error(), expected[i]) << i;
  }
  ASSERT_TRUE(answer->server_wait.has_value());
  EXPECT_EQ(*answer->server_wait, std::chrono::seconds(20));
}

}  // namespace
}  // namespace pimo
