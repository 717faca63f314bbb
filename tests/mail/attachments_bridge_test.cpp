// Attachments and inline images of a Gmail account through the C bridge
// against the Google fake: a Gmail account signed in with "account.add",
// attachment rows seeded with sqlite3 as a body fetch leaves them, the
// fake's attachment and full-message answers scripted per request.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "support/files.h"
#include "support/fake_environment.h"
#include "support/gmail_account.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// Fixture for the Gmail tests: a signed-in account, an emptied mail store, and helpers to seed
// rows, script answers for the Google fake and count the requests it saw. Rows go straight into
// the database, so a test can set up states such as a negative size or a link to a blob that is
// not on disk.
class AttachmentsBridge : public test::GmailAccountTest {
 protected:
  // The base fixture signs the account in. A fatal failure there only returns from the base SetUp,
  // so it is checked here before the tables are touched. Clearing them leaves the seeded rows as
  // the sole ones, which the later count of linked blobs over the whole table relies on.
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    if (HasFatalFailure()) return;
    sql("DELETE FROM mail_attachments; DELETE FROM mail_messages; DELETE FROM mail_threads;");
  }

  // Blobs sit two directory levels deep, taken from the first four digits of the digest: abcdef...
  // is found at blobs/ab/cd/abcdef..., with the full digest as file name.
  static std::filesystem::path blob_path(const std::string& sha) {
    return dir().path() / "root" / "blobs" / sha.substr(0, 2) / sha.substr(2, 2) / sha;
  }
  // Builds an SQL string literal, doubling single quotes inside the text: it's becomes 'it''s'.
  // Without that, a quote in a file name would end the literal early.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
      if (ch == '\'') out += "'";
      out.push_back(ch);
    }
    return out + "'";
  }

  // A message row and one attachment row of it.
  void seed(const std::string& message_id, const std::string& attachment_id, const std::string& gmail_attachment_id,
            const std::string& filename, const std::string& mime_type, std::int64_t size,
            const std::string& blob = "NULL") {
    // OR IGNORE lets a message that already has a row take a further attachment. All text values
    // go through quoted(), but blob is pasted in as raw SQL, so a caller passes either NULL or a
    // digest with its own quotes around it.
    sql("INSERT OR IGNORE INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) "
        "VALUES (" + quoted(message_id) + ", 't', " + quoted(account_id()) + ", 'inbox', 'INBOX', 100);"
        "INSERT INTO mail_attachments (attachment_id, message_id, account_id, thread_id, filename, mime_type, "
        "size_bytes, gmail_attachment_id, blob_sha256) VALUES (" + quoted(attachment_id) + ", " + quoted(message_id) +
        ", " + quoted(account_id()) + ", 't', " + quoted(filename) + ", " + quoted(mime_type) + ", " +
        std::to_string(size) + ", " + quoted(gmail_attachment_id) + ", " + blob + ")");
  }
  json get(const std::string& message_id, const std::string& attachment_id) {
    return call("mail.getAttachment",
                {{"accountId", account_id()}, {"messageId", message_id}, {"attachmentId", attachment_id}});
  }
  // Scripts one answer for a GET on path. The path is given percent-encoded, just as the request
  // is expected to carry it.
  void answer(const std::string& path, int status, json body, std::optional<std::string> query = std::nullopt,
              int times = 1) {
    test::GoogleRule rule;
    rule.method = "GET";
    rule.path = path;
    rule.status = status;
    // With a null body the rule keeps its default one; the error statuses are scripted that way.
    if (!body.is_null()) rule.body = std::move(body);
    rule.query = std::move(query);
    rule.times = times;
    peers().google_rule(rule);
  }
  // Counts by prefix over all requests recorded so far, so the numbers add up within a test. The
  // prefix of a message also takes in the attachment requests below it: messages/m%2Fi matches
  // messages/m%2Fi/attachments/att%2F2 too.
  std::size_t requests_under(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : peers().google_requests()) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // Checks the whole error shape. Leaving out the message does not skip that check: debugMessage
  // must then be JSON null.
  static void expect_error(const json& reply, const std::string& domain, const std::string& provider, int code,
                           std::optional<std::string> message) {
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    const json& error = reply["error"];
    EXPECT_EQ(error["domainCode"], domain) << reply.dump();
    EXPECT_EQ(error["providerCode"], provider) << reply.dump();
    EXPECT_EQ(error["httpOrProtoCode"], code) << reply.dump();
    if (message) {
      EXPECT_EQ(error["debugMessage"], *message) << reply.dump();
    } else {
      EXPECT_EQ(error["debugMessage"], nullptr) << reply.dump();
    }
  }
};

// Makes a body of exactly size bytes that passes the PDF signature test. The filler depends only
// on the position, so equal sizes give equal bytes and digests; the first filler letter, at offset
// 9, is j.
std::string pdf_of(std::size_t size) {
  std::string pdf = "%PDF-1.4\n";
  while (pdf.size() < size) pdf.push_back(static_cast<char>('a' + pdf.size() % 26));
  // Matters only for a size below the nine bytes of the header line, where the loop adds nothing
  // and the header itself is cut.
  pdf.resize(size);
  return pdf;
}

// Both ids hold characters that are reserved in a URL. The slash in m/1 must travel as %2F, or it
// would open a new path segment, and the plus in a+1 as %2B. The stored row still uses the plain
// ids.
TEST_F(AttachmentsBridge, DownloadsUnderEncodedIdsStoresPrivatelyAndLinksOnce) {
  const std::string pdf = pdf_of(12'345);
  seed("m/1", "m/1_att_0", "a+1", "report a.pdf", "application/pdf", 12'345);
  answer("/gmail/v1/users/me/messages/m%2F1/attachments/a%2B1", 200,
         {{"attachmentId", "a+1"}, {"size", 12'345}, {"data", base64url::encode(pdf)}});

  auto reply = get("m/1", "m/1_att_0");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  // The expected digest is taken from the decoded PDF, not from the Base64url text in the answer,
  // so the reply matches only if decoding came before hashing.
  const std::string sha = blob_store::sha256_hex(pdf);
  EXPECT_EQ(data, (json{{"filename", "report a.pdf"},
                        {"mimeType", "application/pdf"},
                        {"sha256", sha},
                        {"sizeBytes", 12'345},
                        {"url", "roziruvi://" + sha + "?type=application%2Fpdf&name=report%20a.pdf"}}));
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/m%2F1/attachments/a%2B1"), 1u);
  for (const auto& r : peers().google_requests()) {
    // The fake records other requests of the account as well; the bearer token is checked just on
    // those that fetch attachments.
    if (r.path.find("/attachments/") != std::string::npos) {
      EXPECT_EQ(r.headers.at("authorization"), "Bearer " + access_token());
    }
  }

  struct stat st {};
  // Fatal on failure, because st would hold no file mode to look at. The mask 0777 drops the file
  // type bits, and 0600 means that the owner alone may read and write.
  ASSERT_EQ(::stat(blob_path(sha).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Hashes the file again from disk, which shows that its name still describes its content.
  EXPECT_EQ(blob_store::sha256_hex(test::read_file(blob_path(sha))), sha);
  EXPECT_EQ(value("SELECT blob_sha256 FROM mail_attachments WHERE attachment_id = 'm/1_att_0'"), sha);

  // Stored and verified: the second call asks nothing.
  auto again = get("m/1", "m/1_att_0");
  EXPECT_EQ(again["data"], data);
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/m%2F1/attachments/"), 1u);
}

// Each failure has its own message id, so the scripted answers and the request counts cannot mix.
// Sizes are chosen so that a row fails for one reason and passes the checks that are not its
// subject.
TEST_F(AttachmentsBridge, RequestAndMetadataFailures) {
  // This is 100 * 1024 * 1024 + 1, one byte more than 100 MiB.
  seed("big", "big_att", "g1", "a.pdf", "application/pdf", 104'857'601);
  seed("neg", "neg_att", "g1", "a.pdf", "application/pdf", -1);
  seed("noid", "noid_att", "", "a.pdf", "application/pdf", 10);
  // The row promises five bytes while the scripted data decodes to the three bytes abc, so the
  // size comparison fails.
  seed("short", "short_att", "g1", "a.bin", "application/octet-stream", 5);
  // The scripted YWJjZA== would decode to abcd, exactly the four bytes promised here. The size is
  // therefore right, and the padding alone makes the answer invalid.
  seed("pad", "pad_att", "g1", "a.bin", "application/octet-stream", 4);
  seed("refused", "refused_att", "g1", "a.bin", "application/octet-stream", 4);
  seed("throttled", "throttled_att", "g1", "a.bin", "application/octet-stream", 4);
  seed("unwell", "unwell_att", "g1", "a.bin", "application/octet-stream", 4);
  // Three bytes are promised and three arrive, so the size check passes and the call gets as far
  // as the format check, where abc does not begin like a PDF.
  seed("wrongtype", "wrongtype_att", "g1", "a.pdf", "application/pdf", 3);
  answer("/gmail/v1/users/me/messages/short/attachments/g1", 200, {{"data", base64url::encode("abc")}});
  answer("/gmail/v1/users/me/messages/pad/attachments/g1", 200, {{"data", "YWJjZA=="}});
  answer("/gmail/v1/users/me/messages/refused/attachments/g1", 400, nullptr);
  answer("/gmail/v1/users/me/messages/throttled/attachments/g1", 429, nullptr);
  answer("/gmail/v1/users/me/messages/unwell/attachments/g1", 503, nullptr);
  answer("/gmail/v1/users/me/messages/wrongtype/attachments/g1", 200, {{"data", base64url::encode("abc")}});
  struct Case {
    const char* name;
    json params;
    const char* domain;
    const char* provider;
    int code;
    std::optional<std::string> message;
  };
  const std::string acc = account_id();
  // A number in place of a string counts as a missing key, whereas a blank attachment id is a
  // valid argument that finds no row. The three HTTP refusals share one provider code and differ
  // in the domain code: 400 is INTERNAL, 429 RATE_LIMITED and 503 NETWORK_TIMEOUT.
  const Case cases[] = {
      {"keys missing", {{"accountId", acc}, {"messageId", "big"}}, "VALIDATION_FAILED", "INVALID_ARGS", 400,
       "accountId, messageId, attachmentId are all required"},
      {"a number for a key", {{"accountId", 7}, {"messageId", "big"}, {"attachmentId", "big_att"}},
       "VALIDATION_FAILED", "INVALID_ARGS", 400, "accountId, messageId, attachmentId are all required"},
      {"no such row", {{"accountId", acc}, {"messageId", "big"}, {"attachmentId", " "}}, "NOT_FOUND",
       "ATTACHMENT_NOT_FOUND", 404, "attachment does not exist for this account and message"},
      {"above the limit", {{"accountId", acc}, {"messageId", "big"}, {"attachmentId", "big_att"}},
       "RESOURCE_ATTACHMENT_TOO_LARGE", "GMAIL_ATTACHMENT_TOO_LARGE", 413,
       "Gmail attachment exceeds the supported size limit"},
      {"negative size", {{"accountId", acc}, {"messageId", "neg"}, {"attachmentId", "neg_att"}}, "INTERNAL",
       "GMAIL_ATTACHMENT_METADATA_INVALID", 409, "Gmail attachment metadata contained a negative size"},
      {"no Gmail attachment id", {{"accountId", acc}, {"messageId", "noid"}, {"attachmentId", "noid_att"}},
       "INTERNAL", "MISSING_GMAIL_ATTACHMENT_ID", 500,
       "mail_attachments.gmail_attachment_id is empty for this account's row"},
      {"decoded size differs", {{"accountId", acc}, {"messageId", "short"}, {"attachmentId", "short_att"}},
       "INTERNAL", "GMAIL_ATTACHMENT_INCOMPLETE", 502, "Gmail media size did not match provider metadata"},
      {"padding in data", {{"accountId", acc}, {"messageId", "pad"}, {"attachmentId", "pad_att"}}, "INTERNAL",
       "GMAIL_ATTACHMENT_DECODE", 502, "Gmail media response contained invalid Base64url JSON data"},
      {"status 400", {{"accountId", acc}, {"messageId", "refused"}, {"attachmentId", "refused_att"}}, "INTERNAL",
       "GMAIL_READ_HTTP_REJECTED", 400, std::nullopt},
      {"status 429", {{"accountId", acc}, {"messageId", "throttled"}, {"attachmentId", "throttled_att"}},
       "RATE_LIMITED", "GMAIL_READ_HTTP_REJECTED", 429, std::nullopt},
      {"status 503", {{"accountId", acc}, {"messageId", "unwell"}, {"attachmentId", "unwell_att"}},
       "NETWORK_TIMEOUT", "GMAIL_READ_HTTP_REJECTED", 503, std::nullopt},
      {"bytes not of the declared format", {{"accountId", acc}, {"messageId", "wrongtype"}, {"attachmentId", "wrongtype_att"}},
       "INTERNAL", "ATTACHMENT_BLOB_VALIDATION_FAILED", 502,
       "downloaded attachment failed digest, size or format validation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(call("mail.getAttachment", c.params), c.domain, c.provider, c.code, c.message);
  }
  // Refused before any request; a failed download links nothing.
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/big/"), 0u);
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/neg/"), 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments WHERE blob_sha256 IS NOT NULL"), "0");
  const auto staging = dir().path() / "root" / "blobs" / ".incoming";
  // The staging directory need not exist. If it does, a file left in it would mean that a failed
  // download did not clean up after itself.
  if (std::filesystem::exists(staging)) {
    EXPECT_TRUE(std::filesystem::is_empty(staging));
  }
}

// A blob can be on disk, intact by its digest, and still be the wrong bytes for its row. The test
// first gets such a blob stored through a normal download, then links a PDF row to it and expects
// a repair from disk without a request.
TEST_F(AttachmentsBridge, RepairsAStoredBase64BlobAndRefetchesAMissingOne) {
  const std::string pdf = pdf_of(3'000);
  std::string b64 = base64url::encode_standard(pdf);
  std::string wrapped;
  // Lines of 76 characters, as mail carries base64. The 3,000 bytes become 4,000 characters on 53
  // lines, so with the line ends the text is 4,106 bytes long; substr shortens the last line by
  // itself.
  for (std::size_t at = 0; at < b64.size(); at += 76) wrapped += b64.substr(at, 76) + "\r\n";
  // The damaged blob: the base64 text itself, stored by an earlier download
  // of a row that promised no format.
  const std::string text_sha = blob_store::sha256_hex(wrapped);
  // The name x.bin with a generic type expects no document format, so the base64 text is accepted
  // and stored as it is.
  seed("carrier", "carrier_att", "g-car", "x.bin", "application/octet-stream",
       static_cast<std::int64_t>(wrapped.size()));
  // There are two layers here: the outer Base64url belongs to the Gmail answer and is removed by
  // the download, the inner base64 text is what ends up in the blob.
  answer("/gmail/v1/users/me/messages/carrier/attachments/g-car", 200, {{"data", base64url::encode(wrapped)}});
  ASSERT_EQ(get("carrier", "carrier_att")["data"]["sha256"], text_sha);
  // The recorded size is that of the base64 text, so digest and size agree with the damaged blob
  // and only the PDF format does not.
  seed("rep", "rep_att", "g-rep", "invoice.pdf", "application/pdf", static_cast<std::int64_t>(wrapped.size()),
       "'" + text_sha + "'");

  auto reply = get("rep", "rep_att");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::string sha = reply["data"]["sha256"];
  EXPECT_EQ(sha, blob_store::sha256_hex(pdf));
  EXPECT_EQ(reply["data"]["sizeBytes"], pdf.size());
  EXPECT_TRUE(test::read_file(blob_path(sha)).starts_with("%PDF-"));
  // Digest and size must change together. A row with the new digest and the old 4,106 bytes would
  // contradict its own blob.
  EXPECT_EQ(value("SELECT blob_sha256 || ' ' || size_bytes FROM mail_attachments WHERE attachment_id = 'rep_att'"),
            sha + " " + std::to_string(pdf.size()));
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/rep/"), 0u);

  // A row whose blob is gone is downloaded again.
  const std::string gone = std::string(64, 'e');
  seed("gone", "gone_att", "g-gone", "invoice.pdf", "application/pdf", static_cast<std::int64_t>(pdf.size()),
       "'" + gone + "'");
  answer("/gmail/v1/users/me/messages/gone/attachments/g-gone", 200, {{"data", base64url::encode(pdf)}});
  auto refetched = get("gone", "gone_att");
  ASSERT_EQ(refetched["ok"], true) << refetched.dump();
  // The downloaded PDF is the same one the repair produced, so both rows end at the same digest.
  EXPECT_EQ(refetched["data"]["sha256"], sha);
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/gone/"), 1u);
}

// A full message with two inline images (one as inline data, one as an
// attachment) and a part that is not an image.
json inline_message(const std::string& id) {
  // The Content-ID is sent in angle brackets, as mail headers write it, while callers may ask with
  // or without them.
  auto part = [](const std::string& type, const std::string& cid, json body) {
    return json{{"mimeType", type}, {"headers", {{{"name", "Content-ID"}, {"value", "<" + cid + ">"}}}}, {"body", body}};
  };
  return {{"id", id},
          {"threadId", "t"},
          {"payload",
           {{"mimeType", "multipart/related"},
            {"parts",
             {{{"mimeType", "text/html"}, {"body", {{"data", base64url::encode("<img src=cid:image001.png>")}}}},
              part("IMAGE/PNG", "image001.png", {{"data", base64url::encode("\x89PNG\r\n\x1A\n-one")}}),
              part("image/jpeg", "photo2@x", {{"attachmentId", "att/2"}, {"size", 7}}),
              part("application/octet-stream", "blob3@x", {{"data", base64url::encode("not an image")}})}}}}};
}

TEST_F(AttachmentsBridge, InlineImagesShareOneFullMessageRequest) {
  // The rule is limited to the query format=full and to one use, which is enough when both calls
  // share the download.
  answer("/gmail/v1/users/me/messages/m%2Fi", 200, inline_message("m/i"), "format=full");
  answer("/gmail/v1/users/me/messages/m%2Fi/attachments/att%2F2", 200, {{"data", base64url::encode("\xFF\xD8\xFFjpg")}});
  auto inline_call = [&](const std::string& cid) {
    return call("mail.getInlineImage", {{"accountId", account_id()}, {"messageId", "m/i"}, {"cid", cid}});
  };
  // The async policy gives each call its own thread, so the two can overlap; the default policy
  // might run them one after the other inside get(). The first cid also carries blanks, a cid:
  // prefix, brackets and other letter case, and must still find image001.png.
  auto first = std::async(std::launch::async, inline_call, " cid:<Image001.PNG> ");
  auto second = std::async(std::launch::async, inline_call, "photo2@x");
  const json one = first.get();
  const json two = second.get();
  ASSERT_EQ(one["ok"], true) << one.dump();
  ASSERT_EQ(two["ok"], true) << two.dump();
  const std::string png = "\x89PNG\r\n\x1A\n-one";
  // The type comes back in the spelling of the message, although IMAGE/PNG was recognised as an
  // image despite its capitals.
  EXPECT_EQ(one["data"], (json{{"mimeType", "IMAGE/PNG"}, {"sha256", blob_store::sha256_hex(png)}, {"sizeBytes", png.size()}}));
  EXPECT_EQ(two["data"]["sha256"], blob_store::sha256_hex("\xFF\xD8\xFFjpg"));
  EXPECT_EQ(two["data"]["mimeType"], "image/jpeg");
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/m%2Fi"), 2u);  // one full message, one attachment

  // A part that exists but is no image gives 415; a cid without a part gives 404.
  expect_error(inline_call("blob3@x"), "VALIDATION_FAILED", "INLINE_IMAGE_MIME_REJECTED", 415,
               "inline cid part is not an image");
  expect_error(inline_call("nothing@x"), "NOT_FOUND", "INLINE_IMAGE_NOT_FOUND", 404, "cid part not found");
  // Served from the cache.
  EXPECT_EQ(requests_under("/gmail/v1/users/me/messages/m%2Fi"), 2u);

  // One character over the bound. Below, 1,024 characters pass the argument check and fail at the
  // lookup instead, which fixes the limit from both sides; a cid of blanks is refused like an
  // empty one.
  const std::string long_cid(1'025, 'c');
  expect_error(inline_call(long_cid), "VALIDATION_FAILED", "INVALID_INLINE_IMAGE_ARGS", 400,
               "accountId, messageId, and a bounded cid are required");
  expect_error(inline_call("   "), "VALIDATION_FAILED", "INVALID_INLINE_IMAGE_ARGS", 400,
               "accountId, messageId, and a bounded cid are required");
  expect_error(inline_call(std::string(1'024, 'c')), "NOT_FOUND", "INLINE_IMAGE_NOT_FOUND", 404,
               "cid part not found");

  // A refused full message is not cached.
  answer("/gmail/v1/users/me/messages/gone", 404, nullptr, "format=full");
  // A message that Gmail does not find has the same codes as a missing cid; only debugMessage
  // tells them apart.
  expect_error(call("mail.getInlineImage", {{"accountId", account_id()}, {"messageId", "gone"}, {"cid", "a"}}),
               "NOT_FOUND", "INLINE_IMAGE_NOT_FOUND", 404, "gmail get message HTTP 404 Not Found");
}

// The cache keeps a message for 180 s on the environment's steady clock; a
// hit does not renew it.
TEST_F(AttachmentsBridge, InlineMessagesLiveThreeMinutesInTheCache) {
  test::FakeEnvironment env;
  // The clock function holds its own share of the offset, so the value lives as long as the
  // function does. It is atomic because the clock may be read from another thread than the one
  // that moves it.
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  // Real time plus an offset: the clock keeps running, and the test can jump ahead without
  // sleeping.
  env.set_steady_clock([offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); });
  answer("/gmail/v1/users/me/messages/cached", 200, inline_message("cached"), "format=full", 2);
  // This image is inline data within the message, so no attachment request adds to the count.
  auto get_image = [&] {
    return call("mail.getInlineImage", {{"accountId", account_id()}, {"messageId", "cached"}, {"cid", "image001.png"}});
  };
  auto full_requests = [&] { return requests_under("/gmail/v1/users/me/messages/cached"); };
  ASSERT_EQ(get_image()["ok"], true);
  EXPECT_EQ(full_requests(), 1u);
  offset->store(60);
  ASSERT_EQ(get_image()["ok"], true);
  EXPECT_EQ(full_requests(), 1u);
  // 181 s after the download but 121 s after the last hit. Had the hit at 60 renewed the entry, it
  // would have lasted until 240 and the count would stay at 1.
  offset->store(181);
  ASSERT_EQ(get_image()["ok"], true);
  EXPECT_EQ(full_requests(), 2u);
}

}  // namespace
}  // namespace pimo::mail
