// The Gmail drafts calls and the resumable upload against the Google fake,
// and the provider draft queue on seeded rows, through "pimo-core-cli ROOT
// gmail-drafts ..." and "draft-queue ...": what goes on the wire (the fake's
// request log), what the fake holds afterwards, and the answers.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/gmail_account.h"
#include "support/imap_cli.h"

namespace pimo {
namespace {

using json = nlohmann::json;
using test::GoogleRequest;

// Also serves as a prefix for the log filter: it covers updates, which add "/" and the id, but not
// sends, which go to a messages path.
constexpr const char* kUploadPath = "/upload/gmail/v1/users/me/drafts";

// The operations of a test run on the same root, so a blob stored by one upload can be named by
// its hash in the next, and a claim made by one queue step is seen by the following ones.
class GmailDraftsCli : public test::GmailAccountTest {
 protected:
  // The mark is taken after the base set-up, so the requests made by that set-up do not count in
  // the exact numbers the tests check.
  void SetUp() override {
    GmailAccountTest::SetUp();
    if (HasFatalFailure()) return;
    mark_ = peers().google_requests().size();
  }

  std::filesystem::path root() const { return dir().path() / "root"; }

  // Takes the request by value because the account id is added to it. The queue helper passes its
  // request on unchanged, so claims and recoveries name the account themselves.
  json drafts(const std::string& operation, json request) {
    request["accountId"] = account_id();
    return test::run_cli_json("gmail-drafts", operation, request, root());
  }
  json queue(const std::string& operation, const json& request) {
    return test::run_cli_json("draft-queue", operation, request, root());
  }
  json fake(const json& command) {
    auto done = peers().command(command);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    return done.value_or(json());
  }

  // The requests since the test began on paths starting with `prefix`.
  std::vector<GoogleRequest> requests(const std::string& prefix) {
    std::vector<GoogleRequest> out;
    auto all = peers().google_requests();
    for (std::size_t i = mark_; i < all.size(); ++i) {
      if (all[i].path.starts_with(prefix)) out.push_back(std::move(all[i]));
    }
    return out;
  }
  std::vector<GoogleRequest> media_requests() {
    std::vector<GoogleRequest> out;
    for (auto& r : requests(kUploadPath)) {
      // The upload_id separates requests on an open session from the PUT that initiates an update,
      // which has only uploadType. Probes without a body are sent the same way and are included in
      // the counts.
      if (r.method == "PUT" && r.query.find("upload_id=") != std::string::npos) out.push_back(std::move(r));
    }
    return out;
  }

  // A message source of exactly `size` bytes, written to a file.
  std::string message_file(std::size_t size, const std::string& name = "draft.eml") {
    std::string raw = "Message-ID: <pimo.draft.1@drafts.pimo.invalid>\r\nSubject: Upload\r\n\r\n";
    while (raw.size() < size) raw += static_cast<char>('a' + raw.size() % 26);
    raw.resize(size);
    // Kept for comparison with what the fake holds; a later call overwrites it.
    source_ = raw;
    const auto path = dir().path() / name;
    std::ofstream(path, std::ios::binary) << raw;
    return path.string();
  }
  json upload(const std::string& target = "create", json extra = json::object()) {
    extra["target"] = target;
    // A new file is written only when no stored blob is named. With a hash, source_ keeps the text
    // of the earlier upload, which is still the right one to compare with.
    if (!extra.contains("blobSha256")) extra["sourcePath"] = message_file(1'000);
    return drafts("upload", extra);
  }
  std::vector<json> stored_drafts() { return fake({{"cmd", "gmail_drafts"}})["drafts"].get<std::vector<json>>(); }

  void rule(test::GoogleRule r) { peers().google_rule(r); }

  std::string source_;
  std::size_t mark_ = 0;
};

TEST_F(GmailDraftsCli, UploadCreateInitiatesThenStreamsTheFileOnce) {
  auto answer = upload();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  auto uploads = requests(kUploadPath);
  // Exactly one initiation and one media request, so an undisturbed upload neither probes nor
  // splits the file.
  ASSERT_EQ(uploads.size(), 2U);
  auto& init = uploads[0];
  // The initiation announces the type and length of the message and carries only JSON; the message
  // itself follows in the second request. Reading a missing header through [] gives an empty text,
  // so it fails the comparison and does not crash.
  EXPECT_EQ(init.method, "POST");
  EXPECT_EQ(init.query, "uploadType=resumable");
  EXPECT_EQ(init.headers["x-upload-content-type"], "message/rfc822");
  EXPECT_EQ(init.headers["x-upload-content-length"], "1000");
  EXPECT_EQ(init.headers["content-type"], "application/json");
  EXPECT_EQ(json::parse(init.body), json::parse(R"({"message":{}})"));
  EXPECT_TRUE(init.headers["authorization"].starts_with("Bearer "));
  auto& media = uploads[1];
  EXPECT_EQ(media.method, "PUT");
  EXPECT_EQ(media.headers["content-length"], "1000");
  EXPECT_EQ(media.headers["content-type"], "message/rfc822");
  // Counted instead of read, because [] would insert the header. Its absence means the whole file
  // was sent in one piece.
  EXPECT_EQ(media.headers.count("content-range"), 0U);
  EXPECT_EQ(media.body_length, 1'000);
  auto held = stored_drafts();
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(held[0]["raw"], source_);
  EXPECT_EQ(answer["result"]["id"], held[0]["id"]);
  EXPECT_EQ(answer["result"]["message"]["id"], held[0]["messageId"]);
  // A SHA-256 digest has 32 bytes, hence 64 hex digits.
  EXPECT_EQ(answer["blobSha256"].get<std::string>().size(), 64U);

  // The same blob replaces the draft through its id, and goes out as a
  // sent message.
  auto updated = upload("update", {{"draftId", held[0]["id"]},
                                   {"blobSha256", answer["blobSha256"]},
                                   {"sizeBytes", 1'000},
                                   {"threadId", held[0]["threadId"]}});
  ASSERT_EQ(updated["ok"], true) << updated.dump();
  EXPECT_EQ(updated["result"]["id"], held[0]["id"]);
  // Replacing keeps the draft id but gives the draft a new message id, so a stored message id goes
  // stale with each update.
  EXPECT_NE(updated["result"]["message"]["id"], held[0]["messageId"]);
  auto sent = upload("send", {{"blobSha256", answer["blobSha256"]}, {"sizeBytes", 1'000}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(fake({{"cmd", "gmail_drafts"}})["sent"][0]["raw"], source_);
  // The shorter prefix is needed to include the send. Three uploads make two requests each: 0 and
  // 1 are the create, 2 and 3 the update, 4 and 5 the send, so the initiations are at 0, 2 and 4.
  auto inits = requests("/upload/gmail/v1/users/me/");
  ASSERT_GE(inits.size(), 6U);
  EXPECT_EQ(inits[2].method, "PUT");
  EXPECT_EQ(inits[2].path, std::string(kUploadPath) + "/" + held[0]["id"].get<std::string>());
  EXPECT_EQ(json::parse(inits[2].body)["message"]["threadId"], held[0]["threadId"]);
  EXPECT_EQ(inits[4].path, "/upload/gmail/v1/users/me/messages/send");
}

TEST_F(GmailDraftsCli, UploadContinuesFromTheCommittedByteAfterAnInterruption) {
  // The fake keeps the first 100 of the 1000 bytes and then breaks off, so 900 bytes remain.
  // Ranges include their last byte, which is why the rest is 100-999.
  fake({{"cmd", "gmail_upload_fault"}, {"kind", "commit"}, {"bytes", 100}});
  auto answer = upload();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  auto media = media_requests();
  ASSERT_EQ(media.size(), 2U);
  EXPECT_EQ(media[1].headers["content-range"], "bytes 100-999/1000");
  EXPECT_EQ(media[1].headers["content-length"], "900");
  auto held = stored_drafts();
  ASSERT_EQ(held.size(), 1U);
  // Comparing the full source shows that no byte was lost or doubled where the two parts meet.
  EXPECT_EQ(held[0]["raw"], source_);
}

TEST_F(GmailDraftsCli, AnAnswerWithoutRangeRestartsAtTheFirstByte) {
  fake({{"cmd", "gmail_upload_fault"}, {"kind", "commit"}, {"bytes", 0}});
  auto answer = upload();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  auto media = media_requests();
  ASSERT_EQ(media.size(), 2U);
  // With nothing committed, the second request is again a plain upload of the whole file, without
  // a range and with the full length.
  EXPECT_EQ(media[1].headers.count("content-range"), 0U);
  EXPECT_EQ(media[1].headers["content-length"], "1000");
  EXPECT_EQ(stored_drafts().at(0)["raw"], source_);
}

TEST_F(GmailDraftsCli, A503OnTheMediaRequestIsProbedAndRecovered) {
  test::GoogleRule r;
  r.method = "PUT";
  r.path = kUploadPath;
  // Only requests on the open session match, so the initiation goes through and the failure hits
  // the message body.
  r.query = "upload_id=";
  r.status = 503;
  rule(r);
  auto answer = upload();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  auto media = media_requests();
  ASSERT_EQ(media.size(), 3U);
  EXPECT_EQ(media[1].headers["content-range"], "bytes */1000");
  EXPECT_EQ(media[1].body_length, 0);
  EXPECT_EQ(media[2].headers["content-length"], "1000");
  EXPECT_EQ(stored_drafts().size(), 1U);
}

TEST_F(GmailDraftsCli, AStoredDraftWhoseAnswerIsLostIsAnUnknownOutcome) {
  fake({{"cmd", "gmail_upload_fault"}, {"kind", "drop_after_create"}});
  auto answer = upload();
  ASSERT_EQ(answer["ok"], false) << answer.dump();
  // The status is null because no HTTP answer came back. afterUpload is true since the bytes had
  // left, and that tells the caller that the draft may exist and must be proven before any new
  // create.
  EXPECT_EQ(answer["failure"], json::parse(R"({"code":"GMAIL_UPLOAD_OUTCOME_UNKNOWN","status":null,"class":6,
                                              "afterUpload":true})"));
  // Held by the provider all the same; never sent a second time.
  EXPECT_EQ(stored_drafts().size(), 1U);
  // The media request once; after it only probes (libcurl may send a
  // bodiless probe again on a fresh connection).
  auto media = media_requests();
  ASSERT_GE(media.size(), 2U);
  EXPECT_EQ(media[0].body_length, 1'000);
  for (std::size_t i = 1; i < media.size(); ++i) EXPECT_EQ(media[i].headers["content-range"], "bytes */1000") << i;
}

TEST_F(GmailDraftsCli, UnusableSessionsAndSourcesSendNoMessageByte) {
  // The port is what follows the last colon of the fake's origin. The bad addresses below use this
  // real port, so they are refused for their scheme or host and not because nothing listens there.
  const auto port = peers().google_origin().substr(peers().google_origin().rfind(':') + 1);
  struct Case {
    const char* name;
    int status;
    std::map<std::string, std::string> headers;
    std::optional<std::string> reason;
    json failure;
  };
  // afterUpload is false in each row: the failure comes before the message is sent, so no draft
  // can have been stored. A 200 is no success by itself, as the first three rows fail on the
  // session address.
  const std::vector<Case> cases = {
      {"plain http", 200, {{"Location", "http://127.0.0.1:" + port + "/upload?upload_id=x"}}, std::nullopt,
       {{"code", "GMAIL_UPLOAD_LOCATION_UNTRUSTED"}, {"status", 200}, {"class", 7}, {"afterUpload", false}}},
      {"another host", 200, {{"Location", "https://127.0.0.2:" + port + "/upload?upload_id=x"}}, std::nullopt,
       {{"code", "GMAIL_UPLOAD_LOCATION_UNTRUSTED"}, {"status", 200}, {"class", 7}, {"afterUpload", false}}},
      {"no Location", 200, {}, std::nullopt,
       {{"code", "GMAIL_UPLOAD_LOCATION_MISSING"}, {"status", 200}, {"class", 7}, {"afterUpload", false}}},
      {"storage quota", 403, {}, std::string("storageQuotaExceeded"),
       {{"code", "GMAIL_UPLOAD_INIT_QUOTA_EXCEEDED"}, {"status", 403}, {"class", 3}, {"afterUpload", false}}},
      {"unavailable", 503, {}, std::nullopt,
       {{"code", "GMAIL_UPLOAD_INIT_TRANSIENT"}, {"status", 503}, {"class", 4}, {"afterUpload", false}}},
  };
  for (const auto& k : cases) {
    test::GoogleRule r;
    r.method = "POST";
    r.path = kUploadPath;
    r.status = k.status;
    r.headers = k.headers;
    r.reason = k.reason;
    // A successful initiation gets a readable JSON body, so that only the Location header can be
    // the cause of the failure.
    if (k.status == 200) r.body = json::object();
    rule(r);
    auto answer = upload();
    EXPECT_EQ(answer["failure"], k.failure) << k.name << ": " << answer.dump();
  }
  // Checked once after the loop, which covers all five cases.
  EXPECT_TRUE(media_requests().empty());

  // A blob replaced by a symbolic link (to a file of the same content) is
  // refused before any request.
  auto first = upload();
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string sha = first["blobSha256"];
  std::filesystem::path blob;
  // The blob's file name is its hash, so it can be found without knowing the directory layout
  // under the root.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
    if (e.path().filename() == sha) blob = e.path();
  }
  // Must hold before the file is removed and the link is put in its place.
  ASSERT_FALSE(blob.empty());
  // The copy lies outside the root and has the same bytes, so a check of the content alone would
  // pass. The refusal therefore rests on the link itself.
  const auto copy = dir().path() / "copy.eml";
  std::filesystem::copy_file(blob, copy);
  std::filesystem::remove(blob);
  std::filesystem::create_symlink(copy, blob);
  const auto before = requests(kUploadPath).size();
  // The blob is named by its hash, so the helper supplies no new source file that could bring the
  // blob back.
  auto refused = upload("create", {{"blobSha256", sha}, {"sizeBytes", 1'000}});
  EXPECT_EQ(refused["failure"], json::parse(R"({"code":"GMAIL_UPLOAD_BLOB_UNAVAILABLE","status":null,"class":8,
                                               "afterUpload":false})"))
      << refused.dump();
  EXPECT_EQ(requests(kUploadPath).size(), before);
}

TEST_F(GmailDraftsCli, ListGetAndDeleteOnTheWireAndTheirFailures) {
  // The mixed case of this id matters: the search further down asks in lower case and must still
  // find the draft.
  const std::string raw = "Message-ID: <Other.Client@Example.Test>\r\nSubject: elsewhere\r\n\r\nbody\r\n";
  auto added = fake({{"cmd", "gmail_draft_add"}, {"raw", raw}});
  fake({{"cmd", "gmail_draft_add"}, {"raw", "Message-ID: <second@example.test>\r\n\r\nx"}});
  const std::string id = added["draft"]["id"];

  // A page size of 0 is raised to 1 before it goes on the wire. With two drafts held, the first
  // page has one of them and a token, and the second page ends the list with a null token.
  auto page = drafts("list", {{"pageSize", 0}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  EXPECT_EQ(page["page"]["drafts"].size(), 1U);
  EXPECT_EQ(requests("/gmail/v1/users/me/drafts").back().query, "maxResults=1");
  auto next = drafts("list", {{"pageSize", 1}, {"pageToken", page["page"]["nextPageToken"]}});
  ASSERT_EQ(next["ok"], true) << next.dump();
  EXPECT_TRUE(next["page"]["nextPageToken"].is_null());
  auto found = drafts("list", {{"pageSize", 20}, {"query", "rfc822msgid:<other.client@example.test>"}});
  ASSERT_EQ(found["page"]["drafts"].size(), 1U) << found.dump();
  EXPECT_EQ(found["page"]["drafts"][0]["id"], id);
  // The colon, the angle brackets and the at sign of the search term are all percent-encoded, as
  // %3A, %3C, %3E and %40.
  EXPECT_EQ(requests("/gmail/v1/users/me/drafts").back().query,
            "maxResults=20&q=rfc822msgid%3A%3Cother.client%40example.test%3E");

  auto got = drafts("get", {{"draftId", id}});
  ASSERT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["draft"]["message"]["id"], added["draft"]["messageId"]);
  EXPECT_FALSE(got["draft"]["message"]["raw"].get<std::string>().empty());
  EXPECT_EQ(requests("/gmail/v1/users/me/drafts").back().query, "format=raw");

  // The slash has to be encoded, or the id would be split into two path segments and address
  // another resource. The draft does not exist, so the answer also shows the not-found code.
  auto odd = drafts("get", {{"draftId", "a/b c"}});
  EXPECT_EQ(odd["failure"]["code"], "GMAIL_DRAFT_NOT_FOUND");
  EXPECT_EQ(requests("/gmail/v1/users/me/drafts").back().path, "/gmail/v1/users/me/drafts/a%2Fb%20c");

  ASSERT_EQ(drafts("delete", {{"draftId", id}})["ok"], true);
  EXPECT_EQ(requests("/gmail/v1/users/me/drafts").back().method, "DELETE");
  // Two drafts were added and one deleted, so one is left.
  EXPECT_EQ(stored_drafts().size(), 1U);

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    int status;
    std::optional<std::string> reason;
    std::string operation;
    json failure;
  };
  // The same status does not mean the same thing for each operation: a 503 is retryable for a
  // delete but not for a list, and a 409 gives a different code for each.
  const std::vector<Case> cases = {
      {"list quota", "GET", "/gmail/v1/users/me/drafts", 403, "quotaExceeded", "list",
       {{"code", "GMAIL_DRAFT_QUOTA_EXCEEDED"}, {"status", 403}, {"class", 3}, {"retryable", false}}},
      {"list conflict", "GET", "/gmail/v1/users/me/drafts", 409, std::nullopt, "list",
       {{"code", "GMAIL_DRAFT_LIST_INVALID"}, {"status", 409}, {"class", 5}, {"retryable", false}}},
      {"list unavailable", "GET", "/gmail/v1/users/me/drafts", 503, std::nullopt, "list",
       {{"code", "GMAIL_DRAFT_PROVIDER_TRANSIENT"}, {"status", 503}, {"class", 6}, {"retryable", false}}},
      {"delete unavailable", "DELETE", "/gmail/v1/users/me/drafts/*", 503, std::nullopt, "delete",
       {{"code", "GMAIL_DRAFT_PROVIDER_TRANSIENT"}, {"status", 503}, {"class", 6}, {"retryable", true}}},
      {"delete conflict", "DELETE", "/gmail/v1/users/me/drafts/*", 409, std::nullopt, "delete",
       {{"code", "GMAIL_DRAFT_DELETE_REJECTED"}, {"status", 409}, {"class", 5}, {"retryable", false}}},
  };
  for (const auto& k : cases) {
    test::GoogleRule r;
    r.method = k.method;
    r.path = k.path;
    r.status = k.status;
    r.reason = k.reason;
    rule(r);
    // The id "r1" need not exist, since the rule answers before the fake looks for a draft.
    auto answer = k.operation == "list" ? drafts("list", {{"pageSize", 5}}) : drafts("delete", {{"draftId", "r1"}});
    EXPECT_EQ(answer["failure"], k.failure) << k.name << ": " << answer.dump();
  }
  // A 2xx list answer that is not the page record.
  test::GoogleRule trailing;
  trailing.method = "GET";
  trailing.path = "/gmail/v1/users/me/drafts";
  // The text starts with a valid page, so a parser that stopped at its end would accept it. The
  // failure keeps status 200 but has class 8, where the rejected 409 above has class 5.
  trailing.body = "{\"drafts\":[]} and more";
  rule(trailing);
  EXPECT_EQ(drafts("list", {{"pageSize", 5}})["failure"],
            json::parse(R"({"code":"GMAIL_DRAFT_LIST_INVALID","status":200,"class":8,"retryable":false})"));
}

TEST_F(GmailDraftsCli, QueueStepsOnSeededRows) {
  const std::string a = account_id();
  // Inserts a Gmail draft at the given local revision. The values are pasted into the SQL, so ids
  // must not hold quotes.
  auto seed_draft = [&](const std::string& id, int revision, const std::string& state, bool tombstone = false) {
    sql("INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms, local_revision, sync_state, "
        "provider_kind, rfc_message_id, deleted_at_ms) VALUES ('" +
        id + "', '" + a + "', 1, 1, " + std::to_string(revision) + ", '" + state + "', 'gmail', '<" + id + "@x>', " +
        (tombstone ? "5" : "NULL") + ")");
  };
  // The created argument sets the age that claims are ordered by. Additional columns and values
  // must match in number and each start with a comma, because they are appended to the fixed
  // lists.
  auto seed_op = [&](const std::string& op, const std::string& draft, int revision, const std::string& stage,
                     int created, const std::string& extra_columns = "", const std::string& extra_values = "") {
    sql("INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
        "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind" +
        extra_columns + ") VALUES ('" + op + "', '" + draft + "', '" + a + "', 'upsert', " + std::to_string(revision) +
        ", 'c', '<m@x>', '" + stage + "', " + std::to_string(created) + ", 1, 'gmail'" + extra_values + ")");
  };
  // The creation times run against the expected order of claims: the queued operation is the
  // oldest and the unknown one the newest. Age alone would therefore give the wrong result.
  for (const char* d : {"q", "p", "u"}) seed_draft(d, 1, "queued");
  seed_draft("imap", 1, "queued");
  seed_op("op-q", "q", 1, "queued", 10);
  seed_op("op-p", "p", 1, "prepared", 20);
  seed_op("op-u", "u", 1, "outcome_unknown", 30);
  // The helper writes only Gmail drafts, so the kind is changed afterwards. The operation of this
  // draft has creation time 1, the oldest of all, yet the Gmail claims must pass over it.
  sql("UPDATE composer_drafts SET provider_kind = 'qq' WHERE draft_id = 'imap'");
  sql("INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
      "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) VALUES ('op-imap', 'imap', '" +
      a + "', 'upsert', 1, 'c', '<m@x>', 'queued', 1, 1, 'qq')");
  const std::int64_t now = 1'700'000'000'000;
  // The time is passed in, so leases can be tested without waiting.
  auto claimed = [&](std::int64_t at) { return queue("claim", {{"accountId", a}, {"nowMs", at}}); };
  auto first = claimed(now);
  ASSERT_EQ(first["ok"], true) << first.dump();
  // An unknown outcome goes first, then a prepared write, then a queued one. Each claim moves the
  // operation on, here from outcome_unknown to reconciling, so the next claim cannot return it
  // again.
  EXPECT_EQ(first["op"]["opId"], "op-u");
  EXPECT_EQ(first["op"]["stage"], "reconciling");
  EXPECT_EQ(first["op"]["providerKind"], "gmail");
  EXPECT_EQ(claimed(now)["op"]["opId"], "op-p");
  ASSERT_EQ(queue("submit", {{"opId", "op-p"}})["ok"], true);
  // The first submit changed the stage, so a second is refused. This keeps one prepared write from
  // being sent twice.
  EXPECT_EQ(queue("submit", {{"opId", "op-p"}}),
            json::parse(R"({"ok":false,"error":"draft provider operation is no longer submit-ready"})"));
  auto third = claimed(now);
  EXPECT_EQ(third["op"]["opId"], "op-q");
  EXPECT_EQ(third["op"]["stage"], "preparing");
  // The three Gmail operations are all claimed or submitted and their leases still run, so nothing
  // is left to hand out.
  EXPECT_TRUE(claimed(now)["op"].is_null());
  EXPECT_EQ(value("SELECT stage FROM draft_provider_ops WHERE op_id = 'op-imap'"), "queued");
  // The prepared snapshot of the claimed preparation, then a retry.
  const json prepared{{"opId", "op-q"},        {"blobSha256", std::string(64, 'b')}, {"sizeBytes", 3},
                      {"targetRawHash", "h"}, {"targetThreadId", "t1"},             {"providerDraftId", "r-q"}};
  ASSERT_EQ(queue("prepared", prepared)["ok"], true);
  // The snapshot is accepted only while the operation is being prepared. The first call ended that
  // stage, so a late second result cannot overwrite it.
  EXPECT_EQ(queue("prepared", prepared),
            json::parse(R"({"ok":false,"error":"draft provider operation changed while preparing"})"));
  ASSERT_EQ(queue("stage", {{"opId", "op-q"},
                            {"stage", "prepared"},
                            {"delayMs", 60'000},
                            {"code", "GMAIL_DRAFT_PROVIDER_TRANSIENT"},
                            {"terminal", false}})["ok"],
            true);
  // The retry keeps the snapshot: the size and the provider id are still there, so the message
  // need not be built again. As the failure is not terminal, the draft itself stays queued.
  EXPECT_EQ(value("SELECT stage || '|' || raw_message_size_bytes || '|' || provider_draft_id || '|' || "
                  "last_failure_code FROM draft_provider_ops WHERE op_id = 'op-q'"),
            "prepared|3|r-q|GMAIL_DRAFT_PROVIDER_TRANSIENT");
  EXPECT_EQ(queue("snapshot", {{"draftId", "q"}})["draft"]["syncState"], "queued");
  EXPECT_TRUE(queue("snapshot", {{"draftId", "none"}})["draft"].is_null());
  // The leases run out (the submission's runs on the wall clock): the
  // writes are unknown, and the older unknown one is claimed to be proven
  // before anything else.
  const std::int64_t tomorrow =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      86'400'000;
  // Both op-p and op-u are now unknown, and op-p is the older, created at 20 against 30. The still
  // older op-q waits, because it is only prepared.
  EXPECT_EQ(claimed(tomorrow)["op"]["opId"], "op-p");
  EXPECT_EQ(value("SELECT stage FROM draft_provider_ops WHERE op_id = 'op-q'"), "prepared");
  EXPECT_EQ(value("SELECT stage || '|' || last_failure_code FROM draft_provider_ops WHERE op_id = 'op-p'"),
            "reconciling|GMAIL_DRAFT_PROCESS_INTERRUPTED");
  // A proof that was cut off goes back to unknown, to be claimed again later, and does not count
  // as an answer.
  EXPECT_EQ(value("SELECT stage || '|' || last_failure_code FROM draft_provider_ops WHERE op_id = 'op-u'"),
            "outcome_unknown|GMAIL_DRAFT_PROCESS_INTERRUPTED");

  // The completion of revision 5 while the draft is at 6.
  seed_draft("d56", 6, "queued");
  seed_op("op-5", "d56", 5, "provider_submitting", 40, ", raw_message_blob_sha256, raw_message_size_bytes",
          ", '" + std::string(64, 'a') + "', 3");
  ASSERT_EQ(queue("complete-upsert", {{"opId", "op-5"}, {"providerDraftId", "r5"}, {"providerMessageId", "m5"},
                                      {"nowMs", now}})["ok"],
            true);
  EXPECT_EQ(value("SELECT sync_state FROM composer_drafts WHERE draft_id = 'd56'"), "queued");
  // quote() turns NULL into the text "NULL"; without it the joined result would itself be NULL. It
  // shows that the reference to the blob is dropped on success.
  EXPECT_EQ(value("SELECT stage || '|' || quote(raw_message_blob_sha256) FROM draft_provider_ops WHERE op_id = 'op-5'"),
            "succeeded|NULL");
  // The draft has no deletion time, so a completed delete is refused and cannot remove a draft the
  // user still has.
  EXPECT_EQ(queue("complete-delete", {{"draftId", "d56"}}),
            json::parse(R"({"ok":false,"error":"provider delete completion found no local tombstone"})"));

  // Authentication failures: one verification per window, then the resume.
  seed_draft("auth", 2, "permanent_failure");
  seed_draft("auth-before", 1, "permanent_failure");
  seed_op("op-auth", "auth", 2, "permanent_failure", 50, ", last_failure_code", ", 'GMAIL_DRAFT_AUTHENTICATION'");
  seed_op("op-before", "auth-before", 1, "permanent_failure", 60, ", last_failure_code",
          ", 'GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE'");
  const json recovery{{"accountId", a}, {"kind", "gmail"}, {"nowMs", now}};
  // Both failed operations are counted at the first call. A second call 119 seconds later finds
  // none, so repeated passes do not start a new check each time.
  EXPECT_EQ(queue("access-recovery", recovery)["count"], 2);
  json soon = recovery;
  soon["nowMs"] = now + 119'000;
  EXPECT_EQ(queue("access-recovery", soon)["count"], 0);
  EXPECT_EQ(queue("resume", recovery)["count"], 2);
  // This write may have reached Gmail before the authentication failed, so it has to be proven
  // first. The other one failed before its write, so it goes straight back to prepared, and its
  // draft to queued.
  EXPECT_EQ(value("SELECT stage FROM draft_provider_ops WHERE op_id = 'op-auth'"), "outcome_unknown");
  EXPECT_EQ(value("SELECT sync_state FROM composer_drafts WHERE draft_id = 'auth'"), "outcome_unknown");
  EXPECT_EQ(value("SELECT stage FROM draft_provider_ops WHERE op_id = 'op-before'"), "prepared");
  EXPECT_EQ(value("SELECT sync_state FROM composer_drafts WHERE draft_id = 'auth-before'"), "queued");
}

}  // namespace
}  // namespace pimo
