/*
 * Pins the text forms of a draft without touching a database: the JSON a draft record is written
 * as and read from, the attachment list, the recipient texts, and the ids and hashes derived from
 * them. Two builders supply the baselines: local_draft() gives a record, saved_content() gives the
 * content of a save, and content_of() turns the first shape into the second. Expected JSON and
 * digests are spelled out in full, so a changed key, order or null shows up as a failed
 * comparison.
 */
#include "core/drafts.h"

#include <gtest/gtest.h>

#include "core/composer_attachments.h"

namespace pimo {
namespace {

using composer_attachments::ComposerAttachment;
using drafts::DraftRecord;

// Sets only what a draft kept on this device has; the account, provider and conflict fields stay
// absent and must come out as null. The bodies are not empty, so a test comparing this record with
// saved_content() has to clear them first.
DraftRecord local_draft() {
  DraftRecord d;
  d.draft_id = "d1";
  d.subject = "Hi";
  d.body_text = "Hello";
  d.body_html = "<p>Hello</p>";
  d.created_at_ms = 1700000000000;
  d.updated_at_ms = 1700000000500;
  d.local_revision = 1;
  d.sync_state = "local_only";
  return d;
}

TEST(DraftRecord, WrittenAsAnObjectValueWithEveryKeyInByteOrder) {
  DraftRecord d = local_draft();
  d.recipients_cc = {"a@example.com", "b@example.com"};
  d.in_reply_to_rfc_message_id = "<m@example.com>";
  // The attachments appear as the string "[]", not as a nested array, while the recipient lists
  // are real arrays. Absent optionals are written as null, so the set of keys does not depend on
  // the draft.
  const std::string text = record::value_to_text(drafts::to_json_object(d));
  EXPECT_EQ(text,
            R"({"accountId":null,"attachmentsJson":"[]","bodyHtml":"<p>Hello</p>","bodyText":"Hello",)"
            R"("conflictGroupId":null,"conflictKind":null,"conflictRole":null,"createdAtMs":1700000000000,)"
            R"("deletedAtMs":null,"draftId":"d1","fromIdentityId":null,"inReplyToMessageId":null,)"
            R"("inReplyToRfcMessageId":"<m@example.com>","inReplyToThreadId":null,"lastProviderCheckedAtMs":null,)"
            R"("lastSyncedLocalRevision":null,"localRevision":1,"providerAccountId":null,"providerDraftId":null,)"
            R"("providerMessageId":null,"recipientsBcc":[],"recipientsCc":["a@example.com","b@example.com"],)"
            R"("recipientsTo":[],"remoteContentHash":null,"rfcMessageId":null,"sendIdempotencyKey":null,)"
            R"("sourceUnknownQueueId":null,"subject":"Hi","syncState":"local_only","updatedAtMs":1700000000500})");
  EXPECT_EQ(drafts::to_json_object(d).size(), 30u);
  // Only the Rfc spelling is written. The reader takes both spellings, so writing the other one as
  // well would give two sources for one field.
  EXPECT_EQ(text.find("inReplyToRFCMessageId"), std::string::npos);
}

TEST(DraftRecord, ReadsBackAndAcceptsBothSpellingsOfTheAnsweredMessageId) {
  DraftRecord d = local_draft();
  d.account_id = "acc";
  d.provider_draft_id = "r1";
  d.last_synced_local_revision = 1;
  // A negative time shows that the value is carried as a signed number and comes back unchanged.
  d.deleted_at_ms = -5;
  d.in_reply_to_rfc_message_id = "<own@example.com>";
  nlohmann::json object = drafts::to_json_object(d);
  auto same = drafts::read_draft_record(object);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, d);

  struct Case {
    const char* name;
    std::optional<std::string> own;      // "inReplyToRfcMessageId"
    std::optional<std::string> upsert;   // "inReplyToRFCMessageId"
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"draft spelling", "<a@x>", std::nullopt, "<a@x>"},
      {"upsert spelling", std::nullopt, "<b@x>", "<b@x>"},
      {"both: the draft spelling wins", "<a@x>", "<b@x>", "<a@x>"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    nlohmann::json v = object;
    v.erase("inReplyToRfcMessageId");
    if (c.own) v["inReplyToRfcMessageId"] = *c.own;
    if (c.upsert) v["inReplyToRFCMessageId"] = *c.upsert;
    auto from_value = drafts::read_draft_record(v);
    ASSERT_TRUE(from_value) << c.name << ": " << from_value.error().message();
    EXPECT_EQ(from_value->in_reply_to_rfc_message_id, c.want) << c.name;
    // The explicit string_view selects the overload that parses text, since a std::string could
    // also convert to a JSON string value. The dumped string dies at the end of this statement, so
    // the record must own its texts.
    auto from_text = drafts::read_draft_record(std::string_view(v.dump()));
    ASSERT_TRUE(from_text) << c.name;
    EXPECT_EQ(from_text->in_reply_to_rfc_message_id, c.want) << c.name;
  }
  nlohmann::json broken = object;
  // Unlike the answered message id, whose absence simply reads as no value, the sync state is
  // required, and the error names the missing key.
  broken.erase("syncState");
  auto missing = drafts::read_draft_record(broken);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `syncState`");
}

TEST(DraftRecord, RequestParameterUnderEitherSpelling) {
  using nlohmann::json;
  auto value_of = [](const json& params) {
    // The lookup returns a pointer to the value inside the parameters, or null when there is none.
    // Dumping it shows the raw value: the blanks around " <a@x> " are still there, so trimming is
    // left to the caller.
    const json* v = drafts::in_reply_to_rfc_message_id_param(params);
    return v ? v->dump() : std::string("none");
  };
  EXPECT_EQ(value_of(json{{"inReplyToRFCMessageId", " <a@x> "}}), R"(" <a@x> ")");
  EXPECT_EQ(value_of(json{{"inReplyToRfcMessageId", "<b@x>"}}), R"("<b@x>")");
  // The precedence is the reverse of the record reader's: with both keys present, request
  // parameters prefer the RFC spelling, a stored record the Rfc one.
  EXPECT_EQ(value_of(json{{"inReplyToRFCMessageId", "<a@x>"}, {"inReplyToRfcMessageId", "<b@x>"}}), R"("<a@x>")");
  // A null under the preferred spelling counts as absent and lets the other spelling answer.
  // Parameters that are not an object at all, as in the last check, give no value instead of an
  // error.
  EXPECT_EQ(value_of(json{{"inReplyToRFCMessageId", nullptr}, {"inReplyToRfcMessageId", "<b@x>"}}), R"("<b@x>")");
  EXPECT_EQ(value_of(json{{"draftId", "d"}}), "none");
  EXPECT_EQ(value_of(json(nullptr)), "none");
}

TEST(ComposerAttachments, CanonicalListIsCompactAndOmitsAbsentContentKeys) {
  const std::vector<ComposerAttachment> two = {
      {"a.txt", "text/plain", 3, "YWJj", std::nullopt},
      {"b \"q\".pdf", "application/pdf", std::nullopt, std::nullopt,
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
  };
  // An unknown size is written as null, but an absent content key is left out entirely. The member
  // order is fixed and not alphabetical: filename, mimeType, sizeBytes, then whichever content key
  // is present.
  EXPECT_EQ(composer_attachments::canonical_json(two),
            R"([{"filename":"a.txt","mimeType":"text/plain","sizeBytes":3,"contentBase64":"YWJj"},)"
            R"({"filename":"b \"q\".pdf","mimeType":"application/pdf","sizeBytes":null,)"
            R"("blobSha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}])");
  EXPECT_EQ(composer_attachments::canonical_json({}), "[]");

  // Equal lists give the same bytes, whatever key order they were read in.
  auto reordered = composer_attachments::read_attachment_list(std::string_view(
      R"([ {"contentBase64": "YWJj", "sizeBytes": 3, "mimeType": "text/plain", "filename": "a.txt"},
           {"blobSha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            "mimeType": "application/pdf", "filename": "b \"q\".pdf", "sizeBytes": null} ])"));
  ASSERT_TRUE(reordered) << reordered.error().message();
  EXPECT_EQ(*reordered, two);
  EXPECT_EQ(composer_attachments::canonical_json(*reordered), composer_attachments::canonical_json(two));
}

TEST(ComposerAttachments, StrictReading) {
  struct Case {
    const char* json;
    const char* text;
  };
  // Each input breaks one rule and must fail with the exact text. The repeated filename can only
  // be caught while parsing text, because a parsed JSON object holds one value per key.
  const Case cases[] = {
      {R"([{"filename": "a", "mimeType": "text/plain", "sizeBytes": 1, "inline": true}])",
       "unknown field `inline`, expected one of `filename`, `mimeType`, `sizeBytes`, `contentBase64`, `blobSha256`"},
      {R"([{"mimeType": "text/plain"}])", "missing field `filename`"},
      {R"([{"filename": "a", "mimeType": "text/plain", "sizeBytes": 1.5}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"filename": "a", "filename": "b", "mimeType": "x"}])", "duplicate field `filename`"},
      {R"({"filename": "a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto text = composer_attachments::read_attachment_list(std::string_view(c.json));
    ASSERT_FALSE(text) << c.json;
    EXPECT_EQ(text.error().text(), c.text) << c.json;
  }
  // The overload for already parsed values must apply the same unknown-field rule as the text
  // reader, even though the size here is a valid null.
  auto from_value = composer_attachments::read_attachment_list(
      nlohmann::json::parse(R"([{"filename": "a", "mimeType": "x", "sizeBytes": null, "note": ""}])"));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().message(),
            "unknown field `note`, expected one of `filename`, `mimeType`, `sizeBytes`, `contentBase64`, `blobSha256`");
}

TEST(DraftRecord, StoredRecipientTextsSplitAtCommasOutsideQuotesAndTrimmed) {
  struct Case {
    const char* stored;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {" a@x.test ,,, b@x.test,", {"a@x.test", "b@x.test"}},
      {"", {}},
      {",  ,\t", {}},
      {"\u3000c@x.test\u00a0", {"c@x.test"}},
      {"one", {"one"}},
      {R"("Doe, Jane" <jane@pimo.test>,b@x.test)", {R"("Doe, Jane" <jane@pimo.test>)", "b@x.test"}},
      {R"("a,b,c" <x@x.test>, "d" <y@x.test>)", {R"("a,b,c" <x@x.test>)", R"("d" <y@x.test>)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(drafts::split_recipients(c.stored), c.want) << c.stored;
  // Joining puts a bare comma between entries. Splitting and joining again therefore normalises a
  // loosely typed list to one spelling, which matters because the hashed content holds the joined
  // text.
  EXPECT_EQ(drafts::join_recipients({"a@x.test", "b@x.test"}), "a@x.test,b@x.test");
  EXPECT_EQ(drafts::join_recipients({}), "");
}

drafts::DraftContent saved_content() {
  drafts::DraftContent c;
  c.account_id = "g1";
  c.recipients_to = "a@x.test,b@x.test";
  c.subject = "Hi";
  return c;
}

// The identifiers are stored for ever and compared with what other devices
// and the providers hold: the digests below are fixed.
TEST(DraftIdentifiers, GoldenValues) {
  // The hashed object has its own short keys, such as "to" and "cc", and uses the RFC spelling.
  // Attachments go in as a parsed array, not as the stored string. Renaming a key here changes the
  // hash of drafts that are already stored.
  EXPECT_EQ(record::value_to_text(drafts::content_hash_object(saved_content())),
            R"({"accountId":"g1","attachments":[],"bcc":"","bodyHtml":"","bodyText":"","cc":"",)"
            R"("fromIdentityId":null,"inReplyToMessageId":null,"inReplyToRFCMessageId":null,)"
            R"("inReplyToThreadId":null,"subject":"Hi","to":"a@x.test,b@x.test"})");
  EXPECT_EQ(drafts::content_hash(saved_content()), "4f86d7673aa22a31b7e000c4b395e6ec77ec9c5ec64a777112141bb56b187be3");

  drafts::DraftContent rich = saved_content();
  // Covers what the plain content leaves out: a null account beside a set identity, non-ASCII
  // letters, a tab and another control character, and an attachment whose members are not in
  // canonical order.
  rich.account_id.reset();
  rich.from_identity_id = "id-1";
  rich.in_reply_to_rfc_message_id = "<m@x>";
  rich.subject = "Gr\u00fc\u00dfe\t\x1f";
  rich.body_html = "<p>\u00e9</p>";
  rich.attachments_json =
      R"([{"sizeBytes":5,"mimeType":"text/plain","filename":"h.txt",)"
      R"("blobSha256":"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"}])";
  EXPECT_EQ(drafts::content_hash(rich), "c65c03759acaf6a38608b3bfb28b9fd7c10eacf29ee3c6893008981dd1a075ed");

  EXPECT_EQ(drafts::rfc_message_id_for_draft("d1"),
            "<pimo.draft.934db3636e937ee099170cb9658ecd05441359b839682c0e75cc83368fee54dd@drafts.pimo.invalid>");
  // The draft, account, revision and action all go into the operation id. An upsert and a delete
  // for the same revision thus get different ids and can stand side by side.
  EXPECT_EQ(drafts::provider_operation_id("d1", "g1", 1, "upsert"),
            "draft-op-2fb5d7c3c223fdada18c09f98eb89d48703bfb555656e2f4a54254865164e466");
  EXPECT_EQ(drafts::provider_operation_id("d1", "g1", 1, "delete"),
            "draft-op-0c68226bdc8525dad36a4d491024eadb12d438803f612df4432636f28ab5f03c");
}

TEST(DraftIdentifiers, WhatTheContentHashCovers) {
  const std::string base = drafts::content_hash(saved_content());
  const std::string two_blobs_a =
      R"([{"filename":"a","mimeType":"x/y","sizeBytes":1,"blobSha256":"aa"},)"
      R"({"filename":"b","mimeType":"x/y","sizeBytes":1,"blobSha256":"bb"}])";
  const std::string two_blobs_a_reordered_members =
      R"([{"blobSha256":"aa","sizeBytes":1,"mimeType":"x/y","filename":"a"},)"
      R"({"filename":"b","mimeType":"x/y","sizeBytes":1,"blobSha256":"bb"}])";
  const std::string two_blobs_swapped =
      R"([{"filename":"b","mimeType":"x/y","sizeBytes":1,"blobSha256":"bb"},)"
      R"({"filename":"a","mimeType":"x/y","sizeBytes":1,"blobSha256":"aa"}])";
  // Changes nothing but the attachment text, so a difference between two results can come only
  // from the list.
  auto with_attachments = [](std::string text) {
    auto c = saved_content();
    c.attachments_json = std::move(text);
    return drafts::content_hash(c);
  };
  EXPECT_EQ(with_attachments(two_blobs_a), with_attachments(two_blobs_a_reordered_members));
  // Member order inside an attachment does not matter, but the order of the attachments does: a
  // then b hashes differently from b then a.
  EXPECT_NE(with_attachments(two_blobs_a), with_attachments(two_blobs_swapped));
  // Attachment text that cannot be read hashes like an empty list; it does not make the hash fail.
  EXPECT_EQ(with_attachments("not json ["), base);
  EXPECT_EQ(with_attachments("[]"), base);

  auto changed = saved_content();
  changed.recipients_cc = "c@x.test";
  EXPECT_NE(drafts::content_hash(changed), base);
  // Starts again from the baseline so that this comparison differs in the account alone and not
  // also in the cc.
  changed = saved_content();
  changed.account_id = "g2";
  EXPECT_NE(drafts::content_hash(changed), base);

  // A record hashes like the save it came from; the send key and the draft
  // id are not content.
  DraftRecord stored = local_draft();
  stored.account_id = "g1";
  stored.subject = "Hi";
  stored.body_text.clear();
  stored.body_html.clear();
  stored.recipients_to = {"a@x.test", "b@x.test"};
  stored.send_idempotency_key = "send-1";
  EXPECT_EQ(drafts::content_hash(drafts::content_of(stored)), base);
  stored.draft_id = "other";
  stored.send_idempotency_key = "send-2";
  EXPECT_EQ(drafts::content_hash(drafts::content_of(stored)), base);
  EXPECT_NE(drafts::rfc_message_id_for_draft("other"), drafts::rfc_message_id_for_draft("d1"));

  EXPECT_NE(drafts::provider_operation_id("d1", "g2", 1, "upsert"), drafts::provider_operation_id("d1", "g1", 1, "upsert"));
  EXPECT_NE(drafts::provider_operation_id("d1", "g1", 2, "upsert"), drafts::provider_operation_id("d1", "g1", 1, "upsert"));
}

}  // namespace
}  // namespace pimo
