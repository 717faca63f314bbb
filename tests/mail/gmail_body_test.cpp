/*
 * Checks how a Gmail message answer is read and what is then taken from its tree of parts. Small
 * helpers build parts as JSON, which the record reader turns into payloads for the body text and
 * attachment collectors. The response tests start one step earlier: a scripted body hands chunks
 * to the reader, which enforces a size limit and then parses the joined text into a message. Most
 * tests are tables whose case names state the rule, and each failure prints that name.
 */
#include "core/gmail_body.h"

#include <gtest/gtest.h>

#include <deque>

#include <nlohmann/json.hpp>

#include "core/base64url.h"
#include "core/gmail_message_response.h"
#include "core/runtime.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// The encoder writes no padding, so cases that need padded or malformed data spell out their
// base64 by hand.
std::string b64(std::string_view text) { return base64url::encode(text); }

// Goes through JSON text so that the payload is built by the record reader and not by hand. A
// helper that returns a value cannot use ASSERT, so a failed read is recorded and an empty payload
// lets the remaining cases run.
GmailPayload payload(const json& value) {
  auto read = record::read<GmailPayload>(value.dump());
  EXPECT_TRUE(read) << read.error().message();
  return read ? *read : GmailPayload{};
}

// Leaves out body or parts altogether when they are not given. A default json() is null, which is
// how a part without children is told from one with an empty list.
json part(std::string mime, std::optional<std::string> data, json children = json()) {
  json p{{"mimeType", std::move(mime)}};
  // A braced list of pairs that start with strings becomes a JSON object, here one with the single
  // key data.
  if (data) p["body"] = {{"data", *data}};
  if (!children.is_null()) p["parts"] = std::move(children);
  return p;
}

TEST(GmailBodyText, FirstNonBlankPlainAndHtmlPartsInDocumentOrder) {
  struct Case {
    const char* name;
    json root;
    std::string plain;
    std::string html;
  };
  // Plain and HTML text are picked independently, and a kind that is not found stays empty. On the
  // hand-written data: YWI carries 18 bits, enough for the two bytes of "ab"; YQ carries 12,
  // enough for "a"; a lone Y has 6, less than one byte. The blank case shows that trimming only
  // decides whether a part counts, since " x \n" comes back with its spaces.
  const Case cases[] = {
      {"alternative gives both",
       part("multipart/alternative", std::nullopt,
            {part("text/plain", b64("hello")), part("text/html", b64("<p>hello</p>"))}),
       "hello", "<p>hello</p>"},
      {"a later plain part (a forwarded body) is ignored",
       part("multipart/mixed", std::nullopt,
            {part("text/plain", b64("first")), part("message/rfc822", std::nullopt, {part("text/plain", b64("second"))})}),
       "first", ""},
      {"the part comes before its children",
       part("text/plain", b64("root"), {part("text/plain", b64("child"))}), "root", ""},
      {"blank text is skipped and kept untrimmed otherwise",
       part("multipart/mixed", std::nullopt, {part("text/plain", b64("  \n ")), part("text/plain", b64(" x \n"))}),
       " x \n", ""},
      {"the type is compared case-sensitively", part("TEXT/PLAIN", b64("shout")), "", ""},
      {"a type with parameters still counts", part("text/html; charset=utf-8", b64("<b>x</b>")), "", "<b>x</b>"},
      {"invalid UTF-8 gives nothing", part("text/plain", b64("\xff\xfe")), "", ""},
      {"three characters get one pad", part("text/plain", std::string("YWI")), "ab", ""},
      {"two characters get two pads", part("text/plain", std::string("YQ")), "a", ""},
      {"a single character does not decode", part("text/plain", std::string("Y")), "", ""},
      {"padded data decodes as it is", part("text/plain", std::string("YQ==")), "a", ""},
      {"the url alphabet is rewritten", part("text/plain", b64("ok ~~~ \xe6\x97\xa5 >>>?")), "ok ~~~ \xe6\x97\xa5 >>>?", ""},
      {"a part without type is dropped", json{{"body", {{"data", b64("x")}}}}, "", ""},
  };
  for (const auto& c : cases) {
    // New strings for each case, so text from an earlier case cannot pass for a result.
    std::string plain, html;
    collect_gmail_body_text(payload(c.root), plain, html);
    EXPECT_EQ(plain, c.plain) << c.name;
    EXPECT_EQ(html, c.html) << c.name;
  }
}

// Called with an rvalue, the collector may move text out of the tree instead of copying it. The
// test fixes how far that goes: the parts remain, and only data that was decoded is emptied.
TEST(GmailBodyText, ATreeReadOnlyToBeStoredGivesItsDecodedDataUp) {
  json report = part("application/pdf", b64("%PDF"));
  report["filename"] = "r.pdf";
  // The two inner parts cover both spellings: aGk= is padded and gives "hi", while the HTML value
  // is unpadded and uses the - of the url alphabet.
  GmailPayload root = payload(part("multipart/mixed", std::nullopt,
                                   {part("multipart/alternative", std::nullopt,
                                         {part("text/plain", std::string("aGk=")), part("text/html", std::string("PGI-aTwvYj4"))}),
                                    part("text/plain", b64("later")), std::move(report)}));
  std::string plain, html;
  // std::move is only a cast here and the function works on root in place, which is why the tree
  // can still be inspected below.
  collect_gmail_body_text(std::move(root), plain, html);
  EXPECT_EQ(plain, "hi");
  EXPECT_EQ(html, "<b>i</b>");
  // The tree stays in place; only the data of the decoded parts was taken.
  const auto& alternative = (*root.parts)[0];
  // The body itself must still be present, because the test dereferences it before comparing the
  // emptied string.
  EXPECT_EQ((*alternative.parts)[0].body->data, "");
  EXPECT_EQ((*alternative.parts)[1].body->data, "");
  // Parts that were not decoded keep their data.
  EXPECT_EQ((*root.parts)[1].body->data, b64("later"));
  // An attachment is not body text, so its data has to survive for whatever reads the tree next.
  EXPECT_EQ((*root.parts)[2].body->data, b64("%PDF"));

  // Data that does not decode fills nothing.
  GmailPayload invalid = payload(part("text/plain", std::string("aGk*")));
  // plain still holds "hi" from the first call. It is emptied so that the check below shows that
  // the undecodable value, with a * from neither alphabet, wrote nothing.
  plain.clear();
  collect_gmail_body_text(std::move(invalid), plain, html);
  EXPECT_EQ(plain, "");
}

// Builds a part from only the fields given. An absent id and an empty id are different inputs, and
// so are an absent size and a size of 0; body is left out when both id and size are absent.
json attachment(std::optional<std::string> mime, std::optional<std::string> id, std::optional<std::int64_t> size,
                std::optional<std::string> filename = std::nullopt, std::optional<std::string> disposition = std::nullopt) {
  json p = json::object();
  if (mime) p["mimeType"] = *mime;
  if (filename) p["filename"] = *filename;
  json body = json::object();
  if (id) body["attachmentId"] = *id;
  if (size) body["size"] = *size;
  if (id || size) p["body"] = body;
  // The odd capitals make the lookup prove that header names are matched without regard to case.
  // json::array keeps the single header inside a list.
  if (disposition) p["headers"] = json::array({{{"name", "content-DISPOSITION"}, {"value", *disposition}}});
  return p;
}

TEST(GmailAttachments, NamesTypesIdsAndSizes) {
  struct Case {
    const char* name;
    json root;
    std::vector<FetchedAttachment> expected;
  };
  // A name comes from the part's filename, then filename*=, then filename=, and is generated only
  // when none of these gives one. In a%2x%41.pdf, %2x is not two hex digits and stays as it is,
  // while %41 becomes A. Named parts are listed even without an id; unnamed ones need a non-empty
  // id. An unnamed image of 24,575 bytes is dropped and one of 24,576 is kept, so the images in
  // the extension case are given 30,000 bytes to pass that bound.
  const Case cases[] = {
      {"file name trimmed", attachment("application/pdf", "g1", 10, "  report.pdf "),
       {{"report.pdf", "application/pdf", "g1", 10}}},
      {"a named part keeps an empty attachment id", attachment("text/plain", "", std::nullopt, "notes.txt"),
       {{"notes.txt", "text/plain", "", 0}}},
      {"no type: octet-stream", attachment(std::nullopt, std::nullopt, std::nullopt, "a.bin"),
       {{"a.bin", "application/octet-stream", std::nullopt, 0}}},
      {"RFC 2231 name, percent-decoded UTF-8",
       attachment("application/pdf", "g", 1, std::nullopt, "attachment; filename*=UTF-8''%E5%8F%91%E7%A5%A8.pdf"),
       {{"\xe5\x8f\x91\xe7\xa5\xa8.pdf", "application/pdf", "g", 1}}},
      {"RFC 2231 name with a stray percent and quotes",
       attachment("application/pdf", "g", 1, std::nullopt, "attachment; filename*=\"utf-8''a%2x%41.pdf\"; size=3"),
       {{"a%2xA.pdf", "application/pdf", "g", 1}}},
      {"capital key, quoted name with a semicolon",
       attachment("application/pdf", "g", 2, std::nullopt, "ATTACHMENT; FILENAME=\" a;b.pdf \"; size=9"),
       {{"a;b.pdf", "application/pdf", "g", 2}}},
      {"single-quoted name", attachment("application/pdf", "g", 2, std::nullopt, "inline; filename='x y.pdf'"),
       {{"x y.pdf", "application/pdf", "g", 2}}},
      {"bare name up to the semicolon",
       attachment("application/pdf", "g", 2, std::nullopt, "attachment; filename=plain.pdf ; creation-date=x"),
       {{"plain.pdf", "application/pdf", "g", 2}}},
      {"an unclosed quote names nothing: generated",
       attachment("application/pdf", "g", 2, std::nullopt, "attachment; filename=\"unclosed"),
       {{"attachment-1.pdf", "application/pdf", "g", 2}}},
      {"RFC 2231 without the quotes pair falls back to filename=",
       attachment("application/pdf", "g", 2, std::nullopt, "attachment; filename*=broken; filename=b.pdf"),
       {{"b.pdf", "application/pdf", "g", 2}}},
      {"children before their parent, one counter",
       json{{"mimeType", "multipart/mixed"},
            {"parts",
             {attachment("application/pdf", "a", 1),
              json{{"mimeType", "application/zip"},
                   {"body", {{"attachmentId", "z"}}},
                   {"parts", {attachment("image/png", "b", 100'000)}}},
              attachment("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "c", 3)}}},
       {{"attachment-1.pdf", "application/pdf", "a", 1},
        {"attachment-2.png", "image/png", "b", 100'000},
        {"attachment-3.zip", "application/zip", "z", 0},
        {"attachment-4.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "c", 3}}},
      {"small inline images are left out, bigger or unsized ones listed",
       json{{"mimeType", "multipart/related"},
            {"parts",
             {attachment("image/png", "s", 24'575), attachment("image/PNG", "l", 24'576),
              attachment("image/jpeg", "z", 0), attachment("image/gif", "n", std::nullopt)}}},
       {{"attachment-1.png", "image/PNG", "l", 24'576},
        {"attachment-2.jpg", "image/jpeg", "z", 0},
        {"attachment-3.gif", "image/gif", "n", 0}}},
      {"unnamed text and id-less parts give nothing; octet-stream is .bin",
       json{{"mimeType", "multipart/mixed"},
            {"parts",
             {attachment("text/calendar", "t", 10), attachment("application/pdf", std::nullopt, 10),
              attachment("application/pdf", "", 10), attachment("application/octet-stream", "o", 10)}}},
       {{"attachment-1.bin", "application/octet-stream", "o", 10}}},
      {"generated extensions",
       json{{"mimeType", "multipart/mixed"},
            {"parts",
             {attachment("application/x-zip-compressed", "1", 1), attachment("application/msword", "2", 1),
              attachment("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "3", 1),
              attachment("a/b", "4", 1), attachment("image/webp", "5", 30'000),
              attachment("image/x-icon", "6", 30'000), attachment("image/jpg", "7", 30'000),
              attachment("", "8", 1), attachment("audio/mpeg", "9", 1)}}},
       {{"attachment-1.zip", "application/x-zip-compressed", "1", 1},
        {"attachment-2.docx", "application/msword", "2", 1},
        {"attachment-3.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "3", 1},
        {"attachment-4.bin", "a/b", "4", 1},
        {"attachment-5.webp", "image/webp", "5", 30'000},
        {"attachment-6.img", "image/x-icon", "6", 30'000},
        {"attachment-7.jpg", "image/jpg", "7", 30'000},
        {"attachment-8.bin", "", "8", 1},
        {"attachment-9.bin", "audio/mpeg", "9", 1}}},
  };
  for (const auto& c : cases) {
    std::vector<FetchedAttachment> out;
    // The counter is shared by the whole tree and goes up before it is used, so the first
    // generated name ends in 1. Skipped parts take no number: the dropped small image leaves
    // attachment-1 to the next one.
    std::uint64_t counter = 0;
    collect_gmail_attachments(payload(c.root), out, counter);
    // Stops the test on a different count, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].filename, c.expected[i].filename) << c.name;
      EXPECT_EQ(out[i].mime_type, c.expected[i].mime_type) << c.name;
      // Compares optionals, so a missing id and an empty id do not count as equal.
      EXPECT_EQ(out[i].gmail_attachment_id, c.expected[i].gmail_attachment_id) << c.name;
      EXPECT_EQ(out[i].size_bytes, c.expected[i].size_bytes) << c.name;
    }
  }
}

TEST(GmailBodyDataBytes, UnpaddedFirstThenPaddedStandard) {
  // Here the result is raw bytes, so "\xfb\xff" is accepted although it is not UTF-8. The value
  // -_8 has the bits 111110 111111 111100, which give fb ff and two zero bits to spare. In YR==
  // the spare bits are 0001, not zero, so both attempts refuse it. Blank input gives no value, not
  // an empty string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  aGVsbG8 \n", "hello"},       // trimmed, unpadded base64url
      {"-_8", std::string("\xfb\xff")},  // url alphabet
      {"YQ==", "a"},                   // padding refused first, then accepted
      {"+/8=", std::string("\xfb\xff")},  // standard alphabet
      {"Y", std::nullopt},
      {"YR==", std::nullopt},  // trailing bits
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decode_gmail_body_data_bytes(text), expected) << text;
}

// A body handed out chunk by chunk, optionally failing after them.
struct ScriptedBody {
  std::optional<std::uint64_t> declared;
  std::deque<std::string> chunks;
  bool fail_at_end = false;
  // Shared by all copies of the body, so a test can read the count after handing a copy to the
  // reader.
  std::shared_ptr<int> reads = std::make_shared<int>(0);

  std::optional<std::uint64_t> declared_length() const { return declared; }
  // There are three outcomes: a chunk, an empty optional for the normal end, or an error for a
  // broken stream. The call that finds the end is counted as a read too.
  boost::asio::awaitable<BodyChunk> next_chunk() {
    ++*reads;
    if (chunks.empty()) {
      if (fail_at_end) co_return std::unexpected(BodyChunkFailure::Stream);
      co_return std::optional<std::string>();
    }
    std::string next = std::move(chunks.front());
    chunks.pop_front();
    co_return std::optional<std::string>(std::move(next));
  }
};

template <class B>
std::expected<GmailMessage, std::string> read_body(B body, std::uint64_t limit) {
  // The coroutine refers to body and limit in this function's frame. That works because
  // run_blocking_future returns only when the coroutine has finished. The body is moved out, so
  // run can be used once.
  auto run = [&]() -> boost::asio::awaitable<std::expected<GmailMessage, std::string>> {
    co_return co_await read_gmail_message_response(std::move(body), limit);
  };
  return runtime::run_blocking_future<std::expected<GmailMessage, std::string>>(run);
}

// Trailing spaces are legal around JSON, so they change the size but not the meaning. The size
// must not be below the length of the text, or resize would cut it off.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST(GmailMessageResponse, SizeLimitAndStream) {
  const std::string small = R"({"id":"m","threadId":"t"})";
  constexpr std::uint64_t kLimit = 64;

  // Declares 65 bytes against a limit of 64, although the text that would arrive has only 25. The
  // declaration alone must be enough to refuse it.
  ScriptedBody declared_over{kLimit + 1, {small}};
  auto reads = declared_over.reads;
  EXPECT_EQ(read_body(declared_over, kLimit).error(), kGmailMessageTooLarge);
  EXPECT_EQ(*reads, 0) << "nothing is read after an oversized declaration";

  // Exactly 64 bytes, both declared and received: the limit itself is still allowed.
  EXPECT_TRUE(read_body(ScriptedBody{kLimit, {padded(small, kLimit)}}, kLimit));
  // Chunks that add up to the limit, without a declaration; one more byte
  // passes it. The declared length is never compared with what arrived.
  EXPECT_TRUE(read_body(ScriptedBody{std::nullopt, {" ", padded(small, kLimit - 2), " "}}, kLimit));
  EXPECT_EQ(read_body(ScriptedBody{std::nullopt, {" ", padded(small, kLimit - 1), " "}}, kLimit).error(),
            kGmailMessageTooLarge);
  EXPECT_TRUE(read_body(ScriptedBody{3, {small}}, kLimit));
  // The chunks already form a complete message, yet a stream error at the end must win over
  // parsing it.
  EXPECT_EQ(read_body(ScriptedBody{std::nullopt, {small}, true}, kLimit).error(), kGmailMessageStreamFailed);

  // The shared client's buffered answers: a transfer stopped at its cap.
  http_client::Response capped;
  // The 25 bytes are valid JSON below the limit, so only the flag can cause the refusal.
  capped.body = small;
  capped.body_over_limit = true;
  EXPECT_EQ(read_body(BufferedMessageBody(capped), kLimit).error(), kGmailMessageTooLarge);
  http_client::Response declared;
  declared.headers = {{"content-length", "65"}};
  declared.body_over_limit = true;
  EXPECT_EQ(read_body(BufferedMessageBody(declared), kLimit).error(), kGmailMessageTooLarge);
  http_client::Response whole;
  whole.body = small;
  EXPECT_EQ(read_body(BufferedMessageBody(whole), kLimit)->id, "m");
}

TEST(GmailMessageResponse, DecodingRules) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // Only keys that the record names are checked for repeats: snippet twice is refused, historyId
  // twice is ignored. Sizes are signed 64-bit values, so 18446744073709551615 does not fit while
  // -1 does. Null counts as absent for optional fields, but a header must have its value.
  const Case cases[] = {
      {"empty body", "", false},
      {"whitespace around the object", " \n{\"id\":\"m\",\"threadId\":\"t\"}\r\n\t", true},
      {"trailing text", R"({"id":"m","threadId":"t"} x)", false},
      {"a second object", R"({"id":"m","threadId":"t"}{})", false},
      {"no id", R"({"threadId":"t"})", false},
      {"no thread id", R"({"id":"m"})", false},
      {"repeated named key", R"({"id":"m","threadId":"t","snippet":"a","snippet":"b"})", false},
      {"repeated unnamed key", R"({"id":"m","threadId":"t","historyId":"1","historyId":"2"})", true},
      {"null payload and labels", R"({"id":"m","threadId":"t","payload":null,"labelIds":null})", true},
      {"header without value", R"({"id":"m","threadId":"t","payload":{"headers":[{"name":"X"}]}})", false},
      {"fractional size", R"({"id":"m","threadId":"t","payload":{"body":{"size":1.5}}})", false},
      {"size past the signed range", R"({"id":"m","threadId":"t","payload":{"body":{"size":18446744073709551615}}})",
       false},
      {"negative size", R"({"id":"m","threadId":"t","payload":{"body":{"size":-1}}})", true},
  };
  for (const auto& c : cases) {
    auto read = read_body(ScriptedBody{std::nullopt, {c.body}}, kGmailMessageLimitBytes);
    EXPECT_EQ(read.has_value(), c.ok) << c.name;
    if (!read) {
      // Every refusal in this table gives the same error, whether the text is malformed or a
      // required field is missing.
      EXPECT_EQ(read.error(), kGmailMessageInvalidJson) << c.name;
    }
  }

  // The first cut falls between a key and its value, so no chunk can be parsed by itself and the
  // reader has to join them.
  auto nested = read_body(
      ScriptedBody{std::nullopt,
                   {R"({"id":"m","threadId":"t","payload":{"mimeType":"multipart/mixed","parts":[{"mimeType":)",
                    R"("multipart/alternative","headers":[{"name":"A","value":"1"}],"parts":[{"mimeType":"text/plain",)",
                    R"("body":{"data":"eA","size":-1}}]}]}})"}},
      kGmailMessageLimitBytes);
  ASSERT_TRUE(nested);
  // Goes down through two levels of optional parts. The ASSERT above must come first, since it
  // stops the test before a failed read is dereferenced.
  const auto& leaf = (*(*nested->payload->parts)[0].parts)[0];
  EXPECT_EQ(leaf.mime_type, "text/plain");
  EXPECT_EQ(leaf.body->data, "eA");
  // A negative size is passed on as it came, neither clamped nor dropped.
  EXPECT_EQ(leaf.body->size, -1);
  EXPECT_EQ((*(*nested->payload->parts)[0].headers)[0].value, "1");
  EXPECT_FALSE(nested->label_ids);
}

}  // namespace
}  // namespace pimo::mail
