// The "drafts." commands through the C bridge, on a storage root whose
// account store holds a Gmail account without tokens (its draft worker
// cannot start a pass, so operations stay as saved) and a Microsoft
// account. Rows are seeded and read with plain SQLite.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/blob_store.h"
#include "core/environment.h"
#include "support/bridge_client.h"
#include "support/files.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds one member of the account store object, such as `"g1":{...}`, without outer braces, so
// the caller adds those and the commas between members. The id is pasted in unescaped and must
// hold no quote or backslash.
std::string account_json(std::string_view id, std::string_view provider) {
  return "\"" + std::string(id) + R"(":{"account_id":")" + std::string(id) + R"(","provider":")" +
         std::string(provider) + R"(","identity":")" + std::string(id) +
         R"(@x.test","auth_type":"oauth","created_at_ms":1,"updated_at_ms":1})";
}

// Each test drives the core through `call`, `ok` and `save`, then looks at the result from two
// other sides: the tables, over its own SQLite connection, and the event queue, through the marker
// helper.
class DraftCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the core starts on the same directory.
    std::ofstream(root.path() / "account_store.json")
        << "{" << account_json("g1", "gmail") << "," << account_json("m1", "microsoft") << "}";
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    ASSERT_EQ(core->init_failure(), "");
    // The core makes its database on first use.
    ASSERT_EQ(call("drafts.list", json::object())["ok"], true);
    db = test::open_file_db(root.path() / "mail_cache.db");
  }

  // Returns the whole reply envelope, so a test can look at a refusal as well as at a success.
  json call(const std::string& method, const json& params) {
    return json::parse(test::invoke(core->core, method, params.dump()));
  }
  // For calls that must succeed. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value; after a refusal the test goes on with whatever "data" holds, null if the
  // reply has none.
  json ok(const std::string& method, const json& params) {
    auto reply = call(method, params);
    EXPECT_EQ(reply["ok"], true) << method << " " << params.dump() << ": " << reply.dump();
    return reply["data"];
  }
  // An empty `message` leaves the debug text unchecked.
  static void expect_error(const json& reply, std::string_view domain, std::string_view code, int http,
                           std::string_view message = {}) {
    // Must come first: a successful reply may have no "error", and reading a missing key of a
    // const json object is undefined. The ASSERT leaves this helper only, not the calling test.
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], domain) << reply.dump();
    EXPECT_EQ(reply["error"]["providerCode"], code) << reply.dump();
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], http) << reply.dump();
    if (!message.empty()) {
      EXPECT_EQ(reply["error"]["debugMessage"], message) << reply.dump();
    }
  }
  // Saves with working defaults; members of `extra` replace defaults of the same name whole, so a
  // "to" in `extra` does not add to the default recipient.
  json save(const std::string& draft_id, json extra = json::object()) {
    json params{{"draftId", draft_id}, {"accountId", "g1"}, {"to", {"a@x.test"}}, {"subject", "Hi"}};
    // A caller's `{}` arrives here as JSON null, not as an empty object, and `update` throws on
    // null.
    if (extra.is_object()) params.update(extra);
    return call("drafts.upsert", params);
  }

  // The accounts of the next "mail.draftsChanged" events, up to and
  // including a marker event sent now, which shows that nothing else was
  // emitted before it.
  std::vector<std::string> drafts_events_until_marker() {
    // The account "marker" is in no store, so this draft stays local but is still announced. It
    // also leaves a row in composer_drafts, which later row counts and lists have to allow for.
    ok("drafts.upsert", {{"draftId", "marker-" + std::to_string(markers_)}, {"accountId", "marker"}});
    ++markers_;
    std::vector<std::string> accounts;
    // The limit counts events of every kind, not just draft changes, and turns a missing marker
    // into a failure instead of an endless loop.
    for (int i = 0; i < 200; ++i) {
      test::PendingReply event;
      pimo_core_next_event(event.context(), test::PendingReply::callback, core->core);
      auto e = json::parse(event.wait());
      // Skipped events are used up: a later call does not see them again.
      if (e["event"] != "mail.draftsChanged") continue;
      const std::string account = e["payload"]["accountId"];
      // The marker is taken off the queue but not returned, so the next call starts right after
      // it.
      if (account == "marker") return accounts;
      accounts.push_back(account);
    }
    ADD_FAILURE() << "no marker event";
    return accounts;
  }

  std::string value(const std::string& sql) { return test::query_value(db.get(), sql); }
  // `std::stoll` throws if the text does not start with a number, which fails the test.
  std::int64_t number(const std::string& sql) { return std::stoll(value(sql)); }
  void exec(const std::string& sql) { ASSERT_EQ(test::exec_error(db.get(), sql), "") << sql; }

  // Members are destroyed in reverse order: first the test's connection, then the core, and last
  // the directory that both have files in.
  test::TempDir root;
  std::unique_ptr<test::CoreOnRoot> core;
  test::SqlitePtr db;
  int markers_ = 0;
};

// Follows one draft through its revisions: 1 after the first save, still 1 after the refusals, 4
// after three accepted saves and 44 after forty more.
TEST_F(DraftCommands, SaveQueuesOneProviderOperationAndRefusesStaleAutosaves) {
  // The number 5 among the recipients is dropped without an error; the two strings around it are
  // stored joined by a comma.
  auto saved = call("drafts.upsert", json::parse(R"({"draftId":"d1","accountId":"g1","to":["a@x.test",5,"b@x.test"],
                                                    "subject":"Hi"})"));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["data"]["draftId"], "d1");
  EXPECT_EQ(saved["data"]["localRevision"], 1);
  EXPECT_EQ(saved["data"]["syncState"], "queued");
  const std::int64_t wall = environment::now_millis();
  // The clock is read after the reply, so the two times differ by the length of the call; one
  // second leaves room for a slow machine.
  EXPECT_LE(std::abs(saved["data"]["updatedAtMs"].get<std::int64_t>() - wall), 1000);

  EXPECT_EQ(value("SELECT recipients_to FROM composer_drafts WHERE draft_id = 'd1'"), "a@x.test,b@x.test");
  EXPECT_EQ(value("SELECT provider_kind FROM composer_drafts WHERE draft_id = 'd1'"), "gmail");
  // The expected ID is derived from the draft ID alone, so it does not change from one revision to
  // the next.
  EXPECT_EQ(value("SELECT rfc_message_id FROM composer_drafts WHERE draft_id = 'd1'"),
            "<pimo.draft." + blob_store::tagged_digest_hex("pimo-draft-message-id-v1", {"d1"}) +
                "@drafts.pimo.invalid>");
  EXPECT_EQ(number("SELECT count(*) FROM draft_provider_ops WHERE draft_id = 'd1'"), 1);
  EXPECT_EQ(value("SELECT stage FROM draft_provider_ops WHERE draft_id = 'd1'"), "queued");
  // Draft, account, revision and action all enter the operation ID, so the save of revision 2 gets
  // another ID than this one.
  EXPECT_EQ(value("SELECT op_id FROM draft_provider_ops WHERE draft_id = 'd1'"),
            "draft-op-" + blob_store::tagged_digest_hex("pimo-draft-provider-op-v1", {"d1", "g1", "1", "upsert"}));
  // The exact text that is hashed: keys in sorted order, no blanks, recipients in their joined
  // form, missing texts as "" but missing references as null. A change to any byte of it changes
  // the hash.
  const std::string content =
      R"({"accountId":"g1","attachments":[],"bcc":"","bodyHtml":"","bodyText":"","cc":"","fromIdentityId":null,)"
      R"("inReplyToMessageId":null,"inReplyToRFCMessageId":null,"inReplyToThreadId":null,"subject":"Hi",)"
      R"("to":"a@x.test,b@x.test"})";
  EXPECT_EQ(value("SELECT content_hash FROM draft_provider_ops WHERE draft_id = 'd1'"),
            blob_store::tagged_digest_hex("pimo-draft-content-v1", {content}));
  // Besides checking for exactly one event, this empties the queue, so the check after the
  // refusals sees only what they emitted.
  EXPECT_EQ(drafts_events_until_marker(), std::vector<std::string>{"g1"});

  // Refusals write nothing and announce nothing.
  expect_error(save("d1", {{"baseRevision", 0}}), "VALIDATION_FAILED", "DRAFT_REVISION_CONFLICT", 409,
               "Draft changed since this save started; current revision is 1");
  // The form of the value is checked before it is compared: none of these equals the current
  // revision 1, yet the answer is 400 and not the 409 of a conflict.
  for (const json& base : {json(-1), json(1.5), json("3")}) {
    expect_error(save("d1", {{"baseRevision", base}}), "VALIDATION_FAILED", "DRAFT_BASE_REVISION_INVALID", 400,
                 "baseRevision must be a non-negative integer");
  }
  expect_error(save("", {}), "VALIDATION_FAILED", "DRAFT_ID_REQUIRED", 400, "draftId required");
  // Recipients are stored joined by commas, so this one would read back as two.
  expect_error(save("d2", {{"to", {"Doe, John <j@x.test>"}}}), "VALIDATION_FAILED", "DRAFT_RECIPIENT_INVALID", 400,
               "Recipients must be single addresses without commas or line breaks");
  // A line break inside an address could start a header line of its own in the message.
  expect_error(save("d2", {{"bcc", {"a@x.test\r\nBcc: all@x.test"}}}), "VALIDATION_FAILED", "DRAFT_RECIPIENT_INVALID",
               400);
  // An opening quote does not make the comma acceptable.
  expect_error(save("d2", {{"cc", {"\"Doe, John <j@x.test>"}}}), "VALIDATION_FAILED", "DRAFT_RECIPIENT_INVALID", 400);
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE draft_id = 'd2'"), 0);
  EXPECT_EQ(drafts_events_until_marker(), std::vector<std::string>{});

  // Null is no base revision; a current one is accepted.
  EXPECT_EQ(ok("drafts.upsert", {{"draftId", "d1"}, {"accountId", "g1"}, {"baseRevision", nullptr}})["localRevision"], 2);
  EXPECT_EQ(ok("drafts.upsert", {{"draftId", "d1"}, {"accountId", "g1"}, {"baseRevision", 2}})["localRevision"], 3);
  // Without a base revision the save is not compared with the current one at all.
  EXPECT_EQ(ok("drafts.upsert", {{"draftId", "d1"}, {"accountId", "g1"}})["localRevision"], 4);
  // Each save supersedes the operation still queued before it, so only the newest revision waits
  // for the provider. The inner query sorts because `group_concat` has no order of its own here.
  EXPECT_EQ(value("SELECT group_concat(stage || desired_local_revision, ',') FROM "
                  "(SELECT * FROM draft_provider_ops WHERE draft_id = 'd1' ORDER BY desired_local_revision)"),
            "superseded1,superseded2,superseded3,queued4");
  // Forty saves bring the draft to revision 44. Without trimming, 43 superseded operations would
  // be left; at most 32 finished ones may stay.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(save("d1")["ok"], true);
  EXPECT_LE(number("SELECT count(*) FROM draft_provider_ops WHERE draft_id = 'd1' AND stage IN "
                   "('superseded', 'succeeded')"),
            32);
  // Trimming must not touch the operation that is still waiting.
  EXPECT_EQ(number("SELECT desired_local_revision FROM draft_provider_ops WHERE stage = 'queued' "
                   "AND draft_id = 'd1'"),
            44);
}

// Three ways to have no draft provider: an account of another kind, an account that is not in the
// store, and no account at all.
TEST_F(DraftCommands, DraftsWithoutAProviderStayLocal) {
  for (const json& params : {json{{"draftId", "ms"}, {"accountId", "m1"}}, json{{"draftId", "unknown"}, {"accountId", "nobody"}},
                             json{{"draftId", "none"}}}) {
    auto saved = ok("drafts.upsert", params);
    EXPECT_EQ(saved["syncState"], "local_only") << params.dump();
  }
  EXPECT_EQ(number("SELECT count(*) FROM draft_provider_ops"), 0);
  EXPECT_EQ(value("SELECT count(*) FROM composer_drafts WHERE provider_kind IS NULL AND draft_id IN "
                  "('ms', 'unknown', 'none')"),
            "3");
  // Two events for three saves: the draft without an account announces nothing.
  EXPECT_EQ(drafts_events_until_marker(), (std::vector<std::string>{"m1", "nobody"}));
}

TEST_F(DraftCommands, ReadAndList) {
  ok("drafts.upsert", {{"draftId", "a"}, {"accountId", "g1"}, {"subject", "first"}, {"inReplyToRFCMessageId", " <p@x> "}});
  ok("drafts.upsert", {{"draftId", "b"}, {"accountId", "m1"}, {"to", "x@x.test"}, {"subject", 9}});
  // An empty account ID is kept apart from a missing one: the filter "" below finds this draft but
  // not the next.
  ok("drafts.upsert", {{"draftId", "c"}, {"accountId", ""}});
  // A single blank is a valid draft ID; only the empty string is refused.
  ok("drafts.upsert", {{"draftId", " "}});
  // Saves in quick succession can share a millisecond, so distinct times are set by hand. Newest
  // first then gives " " (40), "a" (30), "b" (20), "c" (10).
  exec("UPDATE composer_drafts SET updated_at_ms = CASE draft_id WHEN 'a' THEN 30 WHEN 'b' THEN 20 WHEN 'c' THEN 10 "
       "ELSE 40 END");

  auto got = ok("drafts.get", {{"draftId", "a"}})["draft"];
  // Pins the number of fields in the reply; adding or removing one means changing this count.
  EXPECT_EQ(got.size(), 30u);
  EXPECT_EQ(got["subject"], "first");
  // The value comes back without its blanks, and the reply spells the key with "Rfc" where the
  // request has "RFC".
  EXPECT_EQ(got["inReplyToRfcMessageId"], "<p@x>");
  EXPECT_EQ(got["recipientsTo"], json::array());
  // This field is a string holding JSON, whereas the recipients come back as a real array.
  EXPECT_EQ(got["attachmentsJson"], "[]");
  EXPECT_TRUE(got["providerDraftId"].is_null());
  EXPECT_EQ(got["syncState"], "queued");
  // A "to" that is no array stores no recipients; a subject that is no
  // string stores an empty one.
  auto b = ok("drafts.get", {{"draftId", "b"}})["draft"];
  EXPECT_EQ(b["recipientsTo"], json::array());
  EXPECT_EQ(b["subject"], "");
  expect_error(call("drafts.get", {{"draftId", "zzz"}}), "NOT_FOUND", "DRAFT_NOT_FOUND", 404, "No draft with that id");
  // A number is not converted to "7"; it counts as no ID.
  expect_error(call("drafts.get", {{"draftId", 7}}), "VALIDATION_FAILED", "DRAFT_ID_REQUIRED", 400);

  auto ids = [&](const json& params) {
    std::vector<std::string> out;
    // The reply needs a name: looping over a member of a temporary is valid only under the C++23
    // lifetime rules.
    const json listed = ok("drafts.list", params);
    for (const auto& d : listed["drafts"]) out.push_back(d["draftId"]);
    return out;
  };
  EXPECT_EQ(ids(json::object()), (std::vector<std::string>{" ", "a", "b", "c"}));
  EXPECT_EQ(ids({{"accountId", "g1"}}), std::vector<std::string>{"a"});
  EXPECT_EQ(ids({{"accountId", ""}}), std::vector<std::string>{"c"});
  EXPECT_EQ(ids({{"accountId", "empty"}}), std::vector<std::string>{});
  // An account ID that is no string means no filter, so all four drafts are listed.
  EXPECT_EQ(ids({{"accountId", 5}}).size(), 4u);
}

TEST_F(DraftCommands, Attachments) {
  auto with = [&](json attachment) {
    // `json::array` is spelled out because bare braces around a single json value may be taken as
    // a copy of it instead of an array.
    return save("att", {{"attachments", json::array({std::move(attachment)})}});
  };
  json hello{{"filename", "h.txt"}, {"mimeType", "text/plain"}, {"contentBase64", "aGVsbG8="}, {"sizeBytes", 5}};
  ASSERT_EQ(with(hello)["ok"], true);
  const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  // The row keeps only the digest in place of the content; the bytes themselves go to the blob
  // store.
  EXPECT_EQ(value("SELECT attachments_json FROM composer_drafts WHERE draft_id = 'att'"),
            R"([{"filename":"h.txt","mimeType":"text/plain","sizeBytes":5,"blobSha256":")" + digest + R"("}])");
  auto blob = blob_store::path_for(digest);
  ASSERT_TRUE(blob);
  EXPECT_EQ(test::read_file(*blob), "hello");

  json wrong_size = hello;
  // The Base64 text decodes to five bytes, so a declared size of 6 contradicts it.
  wrong_size["sizeBytes"] = 6;
  json unpadded = hello;
  unpadded["contentBase64"] = "aGVsbG8";
  // Without a declared size, the missing "=" is the only thing wrong with this attachment.
  unpadded.erase("sizeBytes");
  json extra = hello;
  extra["url"] = "https://x.test/h.txt";
  // The digest of the blob stored above, but in capitals: hashes are accepted in lower case only.
  json upper{{"filename", "h.txt"}, {"mimeType", "text/plain"}, {"blobSha256", "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824"}};
  const std::pair<json, const char*> refused[] = {
      {wrong_size, "Attachment size does not match its content"},
      {unpadded, "Attachment Base64 is invalid"},
      {extra, "Attachments must be a valid attachment array"},
      {upper, "Attachment blob hash is invalid"},
  };
  for (const auto& [attachment, message] : refused) {
    expect_error(with(attachment), "VALIDATION_FAILED", "DRAFT_ATTACHMENT_INVALID", 400, message);
  }
  // None of the four refused saves raised the revision.
  EXPECT_EQ(number("SELECT local_revision FROM composer_drafts WHERE draft_id = 'att'"), 1);

  // Files the user chose.
  const fs::path big = root.path() / "big.bin";
  test::write_file(big, "");
  // Grows the empty file to 30,000,000 bytes without writing them out.
  fs::resize_file(big, 30'000'000);
  expect_error(call("drafts.importAttachment", {{"sourcePath", big.string()}, {"filename", "big.bin"}}),
               "VALIDATION_FAILED", "DRAFT_ATTACHMENT_IMPORT_FAILED", 400, "Attachment exceeds the supported size limit");
  const fs::path small = root.path() / "note.txt";
  test::write_file(small, "hello");
  // Blanks around the path are removed, and the type is not derived from ".txt". The same five
  // bytes as before give the same digest.
  auto imported = ok("drafts.importAttachment", {{"sourcePath", "  " + small.string() + " "}, {"filename", "note.txt"}});
  EXPECT_EQ(imported, (json{{"filename", "note.txt"}, {"mimeType", "application/octet-stream"}, {"sizeBytes", 5},
                            {"blobSha256", digest}}));
  EXPECT_EQ(ok("drafts.importAttachment", {{"sourcePath", small.string()}, {"filename", "n"}, {"mimeType", 7}})["mimeType"],
            "application/octet-stream");
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so the time
  // limit below shows that the import does not wait.
  const fs::path fifo = root.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  expect_error(call("drafts.importAttachment", {{"sourcePath", fifo.string()}, {"filename", "pipe"}}),
               "VALIDATION_FAILED", "DRAFT_ATTACHMENT_IMPORT_FAILED", 400);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // An overlong path gets the same answer as a missing one, not an import failure.
  expect_error(call("drafts.importAttachment", {{"sourcePath", std::string(16'385, 'p')}, {"filename", "p"}}),
               "VALIDATION_FAILED", "DRAFT_ATTACHMENT_SOURCE_REQUIRED", 400, "Attachment source path is required");
  expect_error(call("drafts.importAttachment", {{"sourcePath", "  "}, {"filename", "p"}}), "VALIDATION_FAILED",
               "DRAFT_ATTACHMENT_SOURCE_REQUIRED", 400);
  expect_error(call("drafts.importAttachment", {{"sourcePath", small.string()}, {"filename", ""}}), "VALIDATION_FAILED",
               "DRAFT_ATTACHMENT_FILENAME_REQUIRED", 400, "Attachment filename is required");
  // A NUL cuts nothing short: the path names no other file, and nothing is
  // stored.
  const fs::path other = root.path() / "other.txt";
  test::write_file(other, "not the file that was named");
  // Built by count, since a string made from a literal would end at the NUL. `dump` escapes the
  // character, so it reaches the core inside the JSON text.
  const std::string nul(1, '\0');
  expect_error(call("drafts.importAttachment", {{"sourcePath", other.string() + nul + "/etc/shadow"}, {"filename", "o"}}),
               "VALIDATION_FAILED", "DRAFT_ATTACHMENT_IMPORT_FAILED", 400, "open attachment source: Invalid argument");
  expect_error(call("drafts.importAttachment", {{"sourcePath", other.string()}, {"filename", "o.txt" + nul + ".exe"}}),
               "VALIDATION_FAILED", "DRAFT_ATTACHMENT_FILENAME_INVALID", 400, "Attachment filename must not contain NUL");
  blob_store::Sha256 other_digest;
  const std::string other_bytes = "not the file that was named";
  other_digest.update(other_bytes.data(), other_bytes.size());
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    // `find` gives 0 only for a name that begins with the digest; any other position, or no match,
    // passes.
    EXPECT_NE(entry.path().filename().string().find(other_digest.hex()), 0u) << entry.path();
  }
}

TEST_F(DraftCommands, DeleteLeavesATombstoneForTheProvider) {
  // Brings the draft to revision 4, the number expected in the checks below.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(save("d1")["ok"], true);
  // No pass runs to fill these in. They make the draft one that the provider knows, so its delete
  // has to be passed on.
  exec("UPDATE composer_drafts SET provider_account_id = 'g1', provider_draft_id = 'r-17' WHERE draft_id = 'd1'");
  // Drops the events of the four saves, so only those of the deletes are counted later.
  drafts_events_until_marker();

  EXPECT_EQ(ok("drafts.delete", {{"draftId", "d1"}}), (json{{"draftId", "d1"}, {"deleted", true}}));
  EXPECT_EQ(value("SELECT sync_state FROM composer_drafts WHERE draft_id = 'd1'"), "delete_queued");
  EXPECT_EQ(value("SELECT deleted_at_ms IS NOT NULL FROM composer_drafts WHERE draft_id = 'd1'"), "1");
  EXPECT_EQ(value("SELECT stage FROM draft_provider_ops WHERE draft_id = 'd1' AND desired_local_revision = 4 "
                  "AND action = 'upsert'"),
            "superseded");
  // Reads as 1 row, stage "queued", revision 4, provider draft "r-17": the delete carries the last
  // saved revision and does not raise it.
  EXPECT_EQ(value("SELECT count(*) || stage || desired_local_revision || provider_draft_id FROM draft_provider_ops "
                  "WHERE draft_id = 'd1' AND action = 'delete'"),
            "1queued4r-17");
  // Deleting again succeeds and is announced again, hence two events below, but queues no second
  // operation.
  EXPECT_EQ(ok("drafts.delete", {{"draftId", "d1"}})["deleted"], true);
  EXPECT_EQ(number("SELECT count(*) FROM draft_provider_ops WHERE draft_id = 'd1' AND action = 'delete'"), 1);
  EXPECT_EQ(drafts_events_until_marker(), (std::vector<std::string>{"g1", "g1"}));

  expect_error(call("drafts.get", {{"draftId", "d1"}}), "NOT_FOUND", "DRAFT_NOT_FOUND", 404, "No draft with that id");
  const json listed = ok("drafts.list", json::object());
  for (const auto& d : listed["drafts"]) EXPECT_NE(d["draftId"], "d1");
  // The tombstone row is what lets a late autosave be refused here instead of bringing the draft
  // back.
  expect_error(save("d1"), "VALIDATION_FAILED", "DRAFT_DELETED", 409,
               "Draft was deleted at local revision 4; stale autosave was rejected");

  // A draft the provider never saw goes at once; an unknown one is no delete.
  ASSERT_EQ(call("drafts.upsert", {{"draftId", "local"}})["ok"], true);
  EXPECT_EQ(ok("drafts.delete", {{"draftId", "local"}})["deleted"], true);
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE draft_id = 'local'"), 0);
  // An unknown ID is not an error: the call succeeds and reports that nothing was deleted.
  EXPECT_EQ(ok("drafts.delete", {{"draftId", "missing"}})["deleted"], false);
  EXPECT_EQ(drafts_events_until_marker(), std::vector<std::string>{});
}

TEST_F(DraftCommands, ConflictResolution) {
  // Inserts only the local half of a conflict, at revision 1; the other half comes from
  // `seed_remote`. Arguments are pasted into the SQL and must hold no quotes.
  auto seed_pair = [&](const std::string& local, const std::string& group, const std::string& kind) {
    exec("INSERT INTO composer_drafts (draft_id, account_id, subject, created_at_ms, updated_at_ms, local_revision, "
         "provider_account_id, provider_draft_id, provider_kind, sync_state, conflict_group_id, conflict_role, "
         "conflict_kind) VALUES ('" + local + "', 'g1', 'Local', 1, 1, 1, 'g1', 'r-" + local + "', 'gmail', "
         "'conflicted', '" + group + "', 'local', '" + kind + "')");
  };
  // `checked` is the time of the last look at the provider, by which several remote rows of one
  // group can be told apart.
  auto seed_remote = [&](const std::string& id, const std::string& group, const std::string& subject, int checked) {
    exec("INSERT INTO composer_drafts (draft_id, account_id, subject, created_at_ms, updated_at_ms, sync_state, "
         "conflict_group_id, conflict_role, conflict_kind, provider_message_id, remote_content_hash, "
         "last_provider_checked_at_ms) VALUES ('" + id + "', 'g1', '" + subject + "', 1, 1, 'conflicted', '" + group +
         "', 'remote', 'content_changed', 'pm-" + id + "', 'h-" + id + "', " + std::to_string(checked) + ")");
  };
  seed_pair("L", "G", "content_changed");
  seed_remote("R", "G", "Remote", 5);
  // The remote content moves into the local draft, which keeps its ID and goes from revision 1 to
  // 2, while the remote row is removed. Blanks around the group ID are ignored.
  auto used = ok("drafts.resolveConflict", {{"draftId", "L"}, {"conflictGroupId", " G "}, {"resolution", "useRemote"}});
  EXPECT_EQ(used, (json{{"draftId", "L"}, {"removedDraftId", "R"}, {"resolution", "useRemote"}, {"localRevision", 2},
                        {"syncState", "synced"}}));
  EXPECT_EQ(value("SELECT subject FROM composer_drafts WHERE draft_id = 'L'"), "Remote");
  expect_error(call("drafts.resolveConflict", {{"draftId", "L"}, {"conflictGroupId", "G"}, {"resolution", "useRemote"}}),
               "VALIDATION_FAILED", "DRAFT_CONFLICT_STALE", 409,
               "The draft conflict changed before this decision was applied");

  // The provider's copy is gone, so there is no remote row to seed. Using the remote side then
  // means dropping the local draft, which is reported as the removed one.
  seed_pair("D", "remote-deleted-1", "remote_deleted");
  auto discarded =
      ok("drafts.resolveConflict", {{"draftId", "D"}, {"conflictGroupId", "remote-deleted-1"}, {"resolution", "useRemote"}});
  EXPECT_EQ(discarded["syncState"], "discarded");
  EXPECT_EQ(discarded["removedDraftId"], "D");
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE draft_id = 'D'"), 0);

  // The resolution word is case-sensitive and checked before the state of the conflict: this one
  // is already settled, yet the answer is not the 409 from above.
  expect_error(call("drafts.resolveConflict", {{"draftId", "L"}, {"conflictGroupId", "G"}, {"resolution", "KeepLocal"}}),
               "VALIDATION_FAILED", "DRAFT_CONFLICT_RESOLUTION_INVALID", 400, "resolution must be keepLocal or useRemote");
  // Both the group ID and the resolution are wrong here; the missing ID is reported first.
  expect_error(call("drafts.resolveConflict", {{"draftId", "L"}, {"conflictGroupId", "  "}, {"resolution", "KeepLocal"}}),
               "VALIDATION_FAILED", "DRAFT_CONFLICT_ID_REQUIRED", 400, "draftId and conflictGroupId are required");

  // Two remote rows (a second remote edit while the conflict was open).
  seed_pair("K", "G2", "content_changed");
  seed_remote("R1", "G2", "First", 5);
  seed_remote("R2", "G2", "Second", 9);
  auto kept = ok("drafts.resolveConflict", {{"draftId", "K"}, {"conflictGroupId", "G2"}, {"resolution", "keepLocal"}});
  // Only the remote row checked last is named (9 against 5), though both are removed.
  EXPECT_EQ(kept["removedDraftId"], "R2");
  EXPECT_EQ(kept["syncState"], "queued");
  EXPECT_EQ(number("SELECT count(*) FROM composer_drafts WHERE draft_id IN ('R1', 'R2')"), 0);
  // Not twelve: one queued operation, followed by its revision 2.
  EXPECT_EQ(value("SELECT count(*) || desired_local_revision FROM draft_provider_ops WHERE draft_id = 'K' "
                  "AND stage = 'queued'"),
            "12");
  // One event for each of the three applied decisions; the refused ones add none.
  EXPECT_EQ(drafts_events_until_marker(), (std::vector<std::string>{"g1", "g1", "g1"}));

  // A draft stopped as conflicted with no retained pair takes the next save.
  exec("UPDATE composer_drafts SET sync_state = 'conflicted' WHERE draft_id = 'K'");
  // Revision 3 follows the 2 that keeping the local version had set.
  auto resaved = save("K");
  ASSERT_EQ(resaved["ok"], true) << resaved.dump();
  EXPECT_EQ(resaved["data"]["localRevision"], 3);
  // A version of an open pair does not.
  seed_pair("P", "G3", "content_changed");
  expect_error(save("P"), "VALIDATION_FAILED", "DRAFT_CONFLICT_REQUIRES_RESOLUTION", 409,
               "Choose which retained draft version to keep before editing or sending");
}

}  // namespace
}  // namespace pimo
