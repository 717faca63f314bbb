// The raw source of a Gmail message exported through the C bridge against
// the Google fake: the format=raw request on the escaped provider id, the
// stored blob, and the answers to refusals and bad data.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/storage_paths.h"
#include "support/gmail_account.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// Drives mail.exportRaw from the bridge call to the stored blob. Each test seeds a message row,
// scripts the Google fake's answer for that message's path, then calls the export and checks the
// reply. The success case also compares the blob's bytes and the recorded request, while the
// failure cases compare the error envelope. Seeding and scripting have to come before the call,
// which reads both.
class GmailRawExportBridge : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // DELETE would run on a half-built fixture.
    if (HasFatalFailure()) return;
    sql("DELETE FROM mail_messages; DELETE FROM mail_threads;");
  }
  // gmail_id_sql is pasted in as an SQL expression, so a caller passes NULL or a literal with its
  // own quotes, while message_id is quoted here.
  void seed(const std::string& message_id, const std::string& gmail_id_sql) {
    sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, "
        "gmail_message_id) VALUES ('" + message_id + "', 't', '" + account_id() + "', 'inbox', 'INBOX', 100, " +
        gmail_id_sql + ")");
  }
  // The id must arrive already percent-encoded, because the fake sees the path in its escaped
  // form.
  void answer(const std::string& encoded_id, int status, json body, std::map<std::string, std::string> headers = {}) {
    test::GoogleRule rule;
    rule.headers = std::move(headers);
    rule.method = "GET";
    rule.path = "/gmail/v1/users/me/messages/" + encoded_id;
    rule.status = status;
    rule.body = std::move(body);
    peers().google_rule(rule);
  }
  json export_raw(const std::string& id) {
    return call("mail.exportRaw", {{"accountId", account_id()}, {"messageId", id}});
  }
  // Binary mode keeps the CRLF pairs intact. A file that cannot be opened reads as an empty
  // string, which then fails the comparison with the source.
  static std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(GmailRawExportBridge, StoresTheDecodedSourceFetchedByTheProviderId) {
  std::string source = "From: a@example.com\r\nSubject: raw\r\n\r\n";
  // Multibyte characters and CRLF ends over about 29 kB would show any text conversion or
  // truncated write.
  for (int i = 0; i < 2000; ++i) source += "line " + std::to_string(i) + " \xE2\x9C\x93\r\n";
  seed("local 1", "'m/1+x'");
  answer("m%2F1%2Bx", 200, {{"id", "m/1+x"}, {"threadId", "t"}, {"raw", base64url::encode(source)}});

  // The outer spaces are trimmed before the lookup and the inner one is kept, then becomes "_" in
  // the file name.
  auto reply = export_raw(" local 1 ");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const auto& data = reply["data"];
  EXPECT_EQ(data, (json{{"filename", "message-local_1.eml"},
                        {"mimeType", "message/rfc822"},
                        {"sha256", blob_store::sha256_hex(source)},
                        {"sizeBytes", source.size()}}));
  EXPECT_EQ(file_bytes(blob_store::fanout_path(storage_paths::blob_root(), data["sha256"].get<std::string>())), source);

  std::vector<test::GoogleRequest> seen;
  for (auto& r : peers().google_requests()) {
    if (r.path.starts_with("/gmail/v1/users/me/messages/")) seen.push_back(std::move(r));
  }
  // Exactly one message read is allowed, and the fatal check also protects the indexing below.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/gmail/v1/users/me/messages/m%2F1%2Bx");
  EXPECT_EQ(seen[0].query, "format=raw");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + access_token());
}

TEST_F(GmailRawExportBridge, RefusalsAndBadAnswers) {
  seed("plain", "NULL");
  // A refused request keeps its HTTP status as the code, whereas a 200 whose body fails gets 502
  // or 413. "YQ" decodes to one valid byte, so only the declared Content-Length can cause the size
  // refusal.
  struct Case {
    const char* name;
    int status;
    json body;
    std::string domain, provider;
    int code;
    std::optional<std::string> message;
    std::map<std::string, std::string> headers = {};
  } cases[] = {
      {"not found", 404, json::object(), "NOT_FOUND", "GMAIL_READ_HTTP_REJECTED", 404, std::nullopt},
      {"rate limited", 429, json::object(), "RATE_LIMITED", "GMAIL_READ_HTTP_REJECTED", 429, std::nullopt},
      {"server failure", 503, json::object(), "NETWORK_TIMEOUT", "GMAIL_READ_HTTP_REJECTED", 503, std::nullopt},
      {"refused", 403, json::object(), "AUTH_PROVIDER_DENIED", "GMAIL_READ_HTTP_REJECTED", 403, std::nullopt},
      {"not base64url", 200, {{"raw", "ab$d"}}, "INTERNAL", "GMAIL_RAW_DECODE", 502,
       "Gmail media response contained invalid Base64url JSON data"},
      {"nothing decoded", 200, {{"raw", ""}}, "INTERNAL", "GMAIL_RAW_DECODE", 502,
       "Gmail media response contained invalid Base64url JSON data"},
      {"answer past its limit", 200, {{"raw", "YQ"}}, "RESOURCE_ATTACHMENT_TOO_LARGE", "RAW_SOURCE_TOO_LARGE", 413,
       "Gmail media response exceeded the supported size limit", {{"Content-Length", "139875670"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case answers on the same path, so the previous rule has to go first.
    peers().reset();
    answer("plain", c.status, c.body, c.headers);
    auto reply = export_raw("plain");
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], c.domain);
    EXPECT_EQ(reply["error"]["providerCode"], c.provider);
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], c.code);
    // A missing debugMessage and a null one both count as no message.
    EXPECT_EQ(reply["error"].value("debugMessage", json(nullptr)), c.message ? json(*c.message) : json(nullptr));
  }
  // Failed exports may leave the staging directory behind, but no partial file in it.
  const auto incoming = storage_paths::blob_root() / ".incoming";
  if (std::filesystem::exists(incoming)) {
    EXPECT_TRUE(std::filesystem::is_empty(incoming));
  }
}

}  // namespace
}  // namespace pimo::mail
