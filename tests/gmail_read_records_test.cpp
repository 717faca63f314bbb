/*
 * Feeds JSON literals to the Gmail record readers and compares either the fields read or the exact
 * error text. Plain records go through `record::read` or a named reader, and `failure` reduces the
 * result to its text. The history response tests compare messages that include the position. The
 * last test adds the step before decoding: a coroutine collects a chunked body on an `io_context`,
 * and transport errors stay distinct from JSON errors.
 */
#include "core/gmail_read.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace pimo {
namespace {

using mail::GmailBody;
using mail::GmailHeader;
using mail::GmailMessage;
using mail::GmailPayload;

// Read failures: the message text without the position.
template <class T>
std::string failure(const record::Result<T>& r) {
  // A successful read gives a marker text instead of touching `error()`, which a result holding a
  // value does not have. A case that wrongly succeeds then shows up as a plain text mismatch.
  return r ? std::string("<read ok>") : r.error().text();
}

TEST(GmailMessageRecord, ReadsAFullMessageWithNestedPartsAndSkipsUnnamedKeys) {
  auto m = mail::read_gmail_message(R"({
    "id": "m1", "threadId": "t1", "historyId": "99", "sizeEstimate": 10,
    "snippet": "Hello", "internalDate": "1700000000000", "labelIds": ["INBOX", "UNREAD"],
    "payload": {"mimeType": "multipart/mixed", "partId": "", "headers": [{"name": "Subject", "value": "Hi"}],
      "body": {"size": 0},
      "parts": [
        {"mimeType": "text/plain", "headers": null, "body": {"data": "SGk", "size": 2}},
        {"mimeType": "application/pdf", "filename": "a.pdf", "body": {"attachmentId": "att1", "size": -1},
         "parts": null}
      ]}})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->id, "m1");
  EXPECT_EQ(m->thread_id, "t1");
  EXPECT_EQ(m->snippet, "Hello");
  EXPECT_EQ(m->internal_date, "1700000000000");
  EXPECT_EQ(m->label_ids, (std::vector<std::string>{"INBOX", "UNREAD"}));
  // Fatal check, because the next line dereferences the optional; a non-fatal one would go on into
  // an empty payload.
  ASSERT_TRUE(m->payload);
  const GmailPayload& top = *m->payload;
  EXPECT_EQ(top.headers, (std::vector<GmailHeader>{{"Subject", "Hi"}}));
  // The initialisers are positional: data, attachment id, size. A body object holding just a size
  // still counts as a body.
  EXPECT_EQ(top.body, (GmailBody{std::nullopt, std::nullopt, 0}));
  ASSERT_TRUE(top.parts);
  ASSERT_EQ(top.parts->size(), 2u);
  const auto& text = (*top.parts)[0];
  EXPECT_FALSE(text.headers);
  // The data is compared as it stood in the reply; reading the record does not decode it. The
  // `null` headers of this part read as no value.
  EXPECT_EQ(text.body, (GmailBody{"SGk", std::nullopt, 2}));
  const auto& pdf = (*top.parts)[1];
  EXPECT_EQ(pdf.filename, "a.pdf");
  EXPECT_EQ(pdf.mime_type, "application/pdf");
  // A size of -1 is accepted and kept, so the field is signed and the reader applies no lower
  // bound.
  EXPECT_EQ(pdf.body, (GmailBody{std::nullopt, "att1", -1}));
  EXPECT_FALSE(pdf.parts);
}

TEST(GmailMessageRecord, PartsWithoutOptionalKeysAndEmptyHeaderLists) {
  auto bare = record::read<GmailPayload>("{}");
  ASSERT_TRUE(bare);
  // Comparing with a default-constructed payload covers the whole struct at once: no payload key
  // is required, and a missing one leaves its default.
  EXPECT_EQ(*bare, GmailPayload{});
  auto empty = record::read<GmailPayload>(R"({"headers": []})");
  ASSERT_TRUE(empty);
  // An empty list is present but empty, which is distinct from a missing or `null` key. Code that
  // tests the optional alone will see `[]` as headers given.
  ASSERT_TRUE(empty->headers);
  EXPECT_TRUE(empty->headers->empty());
  auto no_body = record::read<GmailPayload>(R"({"body": null})");
  ASSERT_TRUE(no_body);
  EXPECT_FALSE(no_body->body);
}

TEST(GmailMessageRecord, FailuresFailTheWholeReply) {
  struct Case {
    const char* name;
    const char* json;
    const char* text;
  };
  // Unknown keys are skipped, so a misspelt key surfaces as the missing one: `Name` is passed over
  // and the error is about `name`. A repeated key is an error even when nested; the second value
  // does not replace the first. Numbers are not converted either: neither 12.5 nor "12" passes as
  // an i64.
  const Case cases[] = {
      {"no thread id", R"({"id": "m1"})", "missing field `threadId`"},
      {"numeric internal date", R"({"id": "m1", "threadId": "t", "internalDate": 1700000000000})",
       "invalid type: integer `1700000000000`, expected a string"},
      {"header keys are case-sensitive",
       R"({"id": "m", "threadId": "t", "payload": {"headers": [{"Name": "Subject", "Value": "x"}]}})",
       "missing field `name`"},
      {"header without value", R"({"id": "m", "threadId": "t", "payload": {"headers": [{"name": "Subject"}]}})",
       "missing field `value`"},
      {"fractional body size", R"({"id": "m", "threadId": "t", "payload": {"body": {"size": 12.5}}})",
       "invalid type: floating point `12.5`, expected i64"},
      {"string body size", R"({"id": "m", "threadId": "t", "payload": {"body": {"size": "12"}}})",
       "invalid type: string \"12\", expected i64"},
      {"object where a list is expected", R"({"id": "m", "threadId": "t", "labelIds": {}})",
       "invalid type: map, expected a sequence"},
      {"repeated key in a nested part",
       R"({"id": "m", "threadId": "t", "payload": {"parts": [{"filename": "a", "filename": "b"}]}})",
       "duplicate field `filename`"},
      {"repeated id", R"({"id": "m", "id": "n", "threadId": "t"})", "duplicate field `id`"},
      {"not an object", R"("m1")", "invalid type: string \"m1\", expected struct GmailMessage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(mail::read_gmail_message(c.json)), c.text) << c.name;
  }
}

TEST(GmailLabelRecord, ReadsLabelsWithAndWithoutColour) {
  auto plain = mail::labels::read_gmail_label(R"({"id": "Label_1", "name": "Work", "type": null})");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->id, "Label_1");
  EXPECT_EQ(plain->name, "Work");
  // `type` was given as `null` and `color` was left out; both end up without a value.
  EXPECT_FALSE(plain->type);
  EXPECT_FALSE(plain->color);
  auto coloured = mail::labels::read_gmail_label(
      R"({"id": "L2", "name": "Home", "type": "user", "color": {"backgroundColor": "#16a766", "textColor": "#fff"}})");
  ASSERT_TRUE(coloured);
  EXPECT_EQ(coloured->type, "user");
  ASSERT_TRUE(coloured->color);
  EXPECT_EQ(coloured->color->background_color, "#16a766");
  // `id` alone is not enough: `name` is required too, unlike `type` and `color`. A colour of the
  // wrong shape fails the label instead of being dropped.
  EXPECT_EQ(failure(mail::labels::read_gmail_label(R"({"id": "L3"})")), "missing field `name`");
  EXPECT_EQ(failure(mail::labels::read_gmail_label(R"({"id": "L3", "name": "x", "color": "red"})")),
            "invalid type: string \"red\", expected struct GmailLabelColor");
}

TEST(GmailMetadataMessageRecord, TextAndBytesGiveTheSameMessage) {
  const std::string body =
      R"({"id": "m1", "threadId": "t1", "labelIds": ["INBOX"], "payload": {"mimeType": "multipart/mixed",
      "headers": [{"name": "From", "value": "a@example.com"}],
      "parts": [{"filename": "x.pdf", "headers": null}]}})";
  auto from_text = sync_gmail::metadata::read_metadata_message(std::string_view(body));
  // A byte view over the storage of `body`, made without a copy, so both overloads read identical
  // input. `body` must stay alive and unchanged during the call.
  auto from_bytes = sync_gmail::metadata::read_metadata_message(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(from_text) << from_text.error().message();
  ASSERT_TRUE(from_bytes);
  // Whole messages are compared here, so the field checks below on `from_text` hold for
  // `from_bytes` as well.
  EXPECT_EQ(*from_text, *from_bytes);
  ASSERT_TRUE(from_text->payload);
  EXPECT_EQ(from_text->payload->headers,
            (std::vector<sync_gmail::metadata::MetadataHeader>{{"From", "a@example.com"}}));
  ASSERT_TRUE(from_text->payload->parts);
  EXPECT_EQ((*from_text->payload->parts)[0].filename, "x.pdf");
  EXPECT_EQ(failure(sync_gmail::metadata::read_metadata_message(std::string_view(R"({"id": "m1"})"))),
            "missing field `threadId`");
}

TEST(GmailMessageRefRecord, ObjectAndArrayForms) {
  using sync_gmail::metadata::GmailMessageRef;
  struct Case {
    const char* json;
    const char* id;  // nullptr: fails with `text`
    const char* text;
  };
  // In the array form the value is taken by position, so `["a"]` gives id "a". The record has one
  // element: `[]` is too short, and in `["a", "b"]` the reader finds "b" where the array should
  // close and reports trailing characters. Objects are more lenient: extra keys, nested ones
  // included, are skipped, and the order of keys does not matter.
  const Case cases[] = {
      {R"({"id": "a", "threadId": "b"})", "a", nullptr},
      {R"(["a"])", "a", nullptr},
      {R"({"threadId": "b", "extra": {"x": [1, 2]}, "id": "c"})", "c", nullptr},
      {"{}", nullptr, "missing field `id`"},
      {R"({"threadId": "b"})", nullptr, "missing field `id`"},
      {R"({"id": "a", "id": "b"})", nullptr, "duplicate field `id`"},
      {R"({"id": 5})", nullptr, "invalid type: integer `5`, expected a string"},
      {"[]", nullptr, "invalid length 0, expected struct GmailMessageRef with 1 element"},
      {R"(["a", "b"])", nullptr, "trailing characters"},
      {"7", nullptr, "invalid type: integer `7`, expected struct GmailMessageRef"},
  };
  for (const auto& c : cases) {
    auto r = record::read<GmailMessageRef>(c.json);
    // A null `id` marks a row that must fail. `text` is null in the successful rows, so it may be
    // used in the other branch only.
    if (c.id) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().message();
      EXPECT_EQ(r->id, c.id);
    } else {
      EXPECT_EQ(failure(r), c.text) << c.json;
    }
  }
}

TEST(GmailMessageReferenceLists, OneBadElementFailsTheWholePage) {
  // The second element has no `threadId` and still reads, so `id` is the one key these references
  // need.
  auto sent = record::read<std::vector<send::GmailMessageReference>>(R"([{"id": "a", "threadId": "b"}, {"id": "c"}])");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0].id, "a");
  EXPECT_EQ((*sent)[1].id, "c");
  // The good first element is not returned on its own: the caller gets an error and no partial
  // list. The record type used for emptying the trash follows the same rule.
  EXPECT_EQ(failure(record::read<std::vector<send::GmailMessageReference>>(R"([{"id": "a"}, {"threadId": "b"}])")),
            "missing field `id`");
  EXPECT_EQ(failure(record::read<std::vector<mail::empty_trash::GmailMessageID>>(R"([{"id": "a"}, {"threadId": "b"}])")),
            "missing field `id`");
}

TEST(GmailMessageMetadataRecord, PayloadHeadersOfTheSentCheck) {
  using send::GmailMessageMetadata;
  using send::GmailMetadataHeader;
  auto with_id = record::read<GmailMessageMetadata>(
      R"({"id": "m", "payload": {"headers": [{"name": "Message-ID", "value": "<a@b>"}]}})");
  ASSERT_TRUE(with_id);
  ASSERT_TRUE(with_id->payload);
  EXPECT_EQ(with_id->payload->headers, (std::vector<GmailMetadataHeader>{{"Message-ID", "<a@b>"}}));
  // `null` for the payload means no payload, while `{}` below gives a payload with an empty header
  // list.
  auto null_payload = record::read<GmailMessageMetadata>(R"({"payload": null})");
  ASSERT_TRUE(null_payload);
  EXPECT_FALSE(null_payload->payload);
  auto empty_payload = record::read<GmailMessageMetadata>(R"({"payload": {}})");
  ASSERT_TRUE(empty_payload);
  ASSERT_TRUE(empty_payload->payload);
  EXPECT_TRUE(empty_payload->payload->headers.empty());
  // The array form may be empty here because the header list has a default. `GmailMessageRef`
  // rejects `[]`, since its `id` has none.
  auto array_form = record::read<send::GmailMetadataPayload>("[]");
  ASSERT_TRUE(array_form) << array_form.error().message();
  EXPECT_TRUE(array_form->headers.empty());
  // Missing headers default to an empty list, but an explicit `null` is an error: this field is a
  // plain list, not an optional one as in `GmailPayload`.
  EXPECT_EQ(failure(record::read<GmailMessageMetadata>(R"({"payload": {"headers": null}})")),
            "invalid type: null, expected a sequence");
}

TEST(GmailHistoryRecord, ReadsOnlyTheMessageReferencesOfEachChange) {
  auto r = record::read<sync_gmail::metadata::GmailHistoryRecord>(
      R"({"id": "123", "messages": [{"id": "m0", "threadId": "t0"}],
          "labelsAdded": [{"message": {"id": "m1", "threadId": "t1"}, "labelIds": ["UNREAD"]}],
          "messagesAdded": null})");
  ASSERT_TRUE(r) << r.error().message();
  // `messagesAdded` was `null` and the other two keys were missing; a consumer sees no difference
  // between them.
  EXPECT_FALSE(r->messages_added);
  EXPECT_FALSE(r->messages_deleted);
  EXPECT_FALSE(r->labels_removed);
  ASSERT_TRUE(r->labels_added);
  ASSERT_EQ(r->labels_added->size(), 1u);
  EXPECT_EQ((*r->labels_added)[0].message.id, "m1");
  // A change entry must hold a message, and that message must hold an `id`; a `threadId` does not
  // stand in for it. One faulty entry fails the whole history record.
  EXPECT_EQ(failure(record::read<sync_gmail::metadata::GmailHistoryRecord>(R"({"messagesDeleted": [{}]})")),
            "missing field `message`");
  EXPECT_EQ(failure(record::read<sync_gmail::metadata::GmailHistoryRecord>(
                R"({"messagesDeleted": [{"message": {"threadId": "t"}}]})")),
            "missing field `id`");
}

TEST(GmailHistoryResponse, DecodesPages) {
  using sync_gmail::decode_history_response;
  // A page without `history` and `nextPageToken` is valid: both stay empty and the history id is
  // still available.
  auto last = decode_history_response(R"({"historyId": "500"})");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->history_id, "500");
  EXPECT_FALSE(last->history);
  EXPECT_FALSE(last->next_page_token);

  auto page = decode_history_response(
      R"({"history": [{"id": "1", "messagesAdded": [{"message": {"id": "a", "threadId": "t", "labelIds": []}}]},
                      {"id": "2", "messagesDeleted": [{"message": {"id": "b"}}]}],
          "unexpected": {"nested": [1, {"x": null}]}, "historyId": "501", "nextPageToken": "tok"})");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_TRUE(page->history);
  ASSERT_EQ(page->history->size(), 2u);
  EXPECT_EQ((*(*page->history)[0].messages_added)[0].message.id, "a");
  EXPECT_EQ((*(*page->history)[1].messages_deleted)[0].message.id, "b");
  EXPECT_EQ(page->next_page_token, "tok");

  auto null_history = decode_history_response(R"({"history": null, "nextPageToken": null})");
  ASSERT_TRUE(null_history);
  EXPECT_FALSE(null_history->history);

  // Positions are history id, history, next page token. All three must be there, with `null`
  // standing for an absent token; `["7"]` fails with a length error in the test below. The empty
  // list yields a present, empty history.
  auto array_form = decode_history_response(R"(["7", [], null])");
  ASSERT_TRUE(array_form) << array_form.error().message();
  EXPECT_EQ(array_form->history_id, "7");
  ASSERT_TRUE(array_form->history);
  EXPECT_TRUE(array_form->history->empty());
}

TEST(GmailHistoryResponse, DecodeFailures) {
  struct Case {
    const char* json;
    const char* message;  // with position
  };
  // Columns count from 1 and usually name the last character consumed. In `{"historyId": 5}` the 5
  // is character 15, and the repeated `history` key ends at character 25. A map in place of a list
  // is reported before its brace is consumed, hence column 12 although the brace is character 13.
  // Empty input gives column 0.
  const Case cases[] = {
      {R"({"history": [], "history": []})", "duplicate field `history` at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"historyId": 5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"("x")", "invalid type: string \"x\", expected struct GmailHistoryResponse at line 1 column 3"},
      {R"(["7"])", "invalid length 1, expected struct GmailHistoryResponse with 3 elements at line 1 column 5"},
      {R"({"historyId": "1"} {})", "trailing characters at line 1 column 20"},
      {R"({"history": {}})", "invalid type: map, expected a sequence at line 1 column 12"},
  };
  for (const auto& c : cases) {
    // `message()` includes the position, unlike the `text()` used by `failure`, so a change in how
    // the parser consumes input shows up here.
    auto r = sync_gmail::decode_history_response(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.message) << c.json;
  }
}

// A response whose body arrives in chunks on the executor, or breaks off.
struct ChunkedResponse {
  std::vector<std::string> chunks;
  bool breaks_off = false;

  boost::asio::awaitable<std::expected<std::string, std::string>> read_body() {
    std::string body;
    for (const auto& chunk : chunks) {
      // Posting to the coroutine's own executor suspends before every chunk, so the caller has to
      // cope with a body that is not ready at once.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      body += chunk;
    }
    // The break comes after the chunks were collected; the partial body is dropped and the error
    // alone is returned.
    if (breaks_off) co_return std::unexpected(std::string("connection reset while reading the body"));
    co_return body;
  }
};

TEST(GmailHistoryResponse, ReadsTheBodyToItsEndBeforeDecoding) {
  auto run = [](ChunkedResponse response) {
    boost::asio::io_context io;
    // The lambda refers to `response`, which lives in this call's frame. That holds because
    // `io.run()` returns once the coroutine has finished. Calling `get()` before `run()` would
    // block forever, as this thread is the one that drives the work.
    auto future = boost::asio::co_spawn(
        io, [&]() { return sync_gmail::read_history_response(response); }, boost::asio::use_future);
    io.run();
    return future.get();
  };
  // The split falls inside the key `history`, so neither chunk is valid JSON by itself; the read
  // succeeds only if the chunks are joined first.
  auto page = run({{R"({"historyId": "9", "hist)", R"(ory": [{"labelsRemoved": [{"message": {"id": "z"}}]}]})"}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->history_id, "9");
  EXPECT_EQ((*(*page->history)[0].labels_removed)[0].message.id, "z");

  // The collected text lacks its closing brace, so decoding it would give a JSON error. Kind
  // `http` with the reader's own message shows that the transport error is returned instead.
  auto broken = run({{R"({"historyId": "9")"}, true});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (sync_gmail::HistoryReadError{sync_gmail::HistoryReadError::Kind::http,
                                                          "connection reset while reading the body"}));

  // The body arrives whole but does not decode: the kind is `json`, and the message keeps the
  // decoder's position.
  auto bad = run({{R"({"history": 1})"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, sync_gmail::HistoryReadError::Kind::json);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a sequence at line 1 column 13");
}

}  // namespace
}  // namespace pimo
