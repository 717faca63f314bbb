// Preparing the stored messages of a send and of a provider draft: recipient
// lists, the Message-ID, the payload hash, the size limits, the Sender and
// Bcc rules of SMTP delivery and the checks of a stored draft.
#include "core/send/preparation.h"

#include "core/drafts.h"
#include "core/send.h"
#include "support/accounts.h"
#include "support/blob_fixture.h"
#include "support/temp_dir.h"

namespace pimo::send {
namespace {

using json = nlohmann::json;
using test::BlobFixture;

// An entry can fail in two ways, and the order of the list decides which error the caller sees,
// because reading turns a value into pieces first and normalizing then checks them one at a time.
TEST(SendPreparation, RecipientValuesAreReadAndNormalized) {
  struct Case {
    const char* name;
    json value;
    std::vector<std::string> want;
  } cases[] = {
      {"text with empty pieces", "a@x.test, ,b@y.test,", {"a@x.test", "b@y.test"}},
      {"array with other types", json::array({"a@x.test", 3, " "}), {"a@x.test"}},
      {"number", 3, {}},
      {"null", nullptr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(string_or_array(&c.value), c.want) << c.name;
  // A null pointer, unlike the JSON null above, means there is no value at all; it also gives an
  // empty list.
  EXPECT_EQ(string_or_array(nullptr), std::vector<std::string>{});

  using Result = std::expected<std::vector<std::string>, std::string>;
  // A display name is stripped down to the bare address. CR LF inside an entry gets its own error,
  // since it could start a new header line. In the third row the second entry holds an LF, yet the
  // answer is the "invalid" error of the first: the first bad entry ends the work. An empty list
  // is no error here.
  struct Entry {
    std::vector<std::string> entries;
    Result want;
  } entries[] = {
      {{"Ann <ann@x.test>", " bob@y.test "}, Result(std::vector<std::string>{"ann@x.test", "bob@y.test"})},
      {{"a@x\r\nBcc: y@z"}, std::unexpected(std::string("Recipient contains unsupported control characters"))},
      {{"not an address", "a@x\nb"}, std::unexpected(std::string("Recipient address is invalid"))},
      {{}, Result(std::vector<std::string>{})},
  };
  for (const auto& e : entries) EXPECT_EQ(normalize_recipient_list(e.entries), e.want);
}

// The left part is "pimo." plus the queue id without its underscores, so "sq_17_7" becomes
// "sq177"; hyphens stay. If nothing is left, as with "___", the word "message" stands in. The
// right part is what follows the last @, trimmed and in lower case. A domain that is missing,
// empty or not ASCII becomes "pimo.local", so there is an id for every row.
TEST(SendPreparation, MessageIdsComeFromTheQueueIdAndTheSendersDomain) {
  struct Case {
    const char* queue_id;
    const char* sender;
    const char* want;
  } cases[] = {
      {"sq_17_7", "Ann@Example.COM", "pimo.sq177@example.com"},
      {"___", "a@x.test", "pimo.message@x.test"},
      {"sq-1", "a@ex\xc3\xa4mple.test", "pimo.sq-1@pimo.local"},
      {"sq1", "a@  Mail.Example.ORG  ", "pimo.sq1@mail.example.org"},
      {"sq1", "no-at-sign", "pimo.sq1@pimo.local"},
      {"sq1", "a@", "pimo.sq1@pimo.local"},
      {"sq1", "a@b@c.test", "pimo.sq1@c.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(outgoing_message_id(c.queue_id, c.sender), c.want) << c.queue_id << " " << c.sender;
}

// Two payloads that mean the same must hash the same, at each depth: the keys inside "meta" and
// inside the object in its array are in another order too.
TEST(SendPreparation, PayloadHashesIgnoreKeyOrderAndWhiteSpace) {
  const auto a = json::parse(R"({"subject":"Hi","to":["b@x.test"],"meta":{"z":1,"a":[{"y":2,"b":3}]}})");
  const auto b = json::parse(R"({ "meta" : { "a" : [ { "b" : 3, "y" : 2 } ], "z" : 1 }, "to" : ["b@x.test"], "subject" : "Hi" })");
  EXPECT_EQ(canonical_payload_hash(a), canonical_payload_hash(b));
  const std::string text = R"({"meta":{"a":[{"b":3,"y":2}],"z":1},"subject":"Hi","to":["b@x.test"]})";
  // This pins the exact hashed bytes: the version tag, one NUL, then the compact JSON with sorted
  // keys. The NUL is appended as a char because a C string literal would end at it. A change to
  // any of the three parts changes the hash of every payload.
  EXPECT_EQ(canonical_payload_hash(a), blob_store::sha256_hex(std::string("pimo-send-payload-v1") + '\0' + text));
  auto changed = a;
  changed["subject"] = "Hj";
  EXPECT_NE(canonical_payload_hash(changed), canonical_payload_hash(a));
}

TEST(SendPreparation, SizeLimits) {
  using Result = std::expected<void, std::string>;
  // A default-constructed expected<void> holds success.
  const Result ok;
  // The limit is 25 * 1024 * 1024 = 26214400 bytes and is inclusive: that size passes and one byte
  // more is refused, with both numbers in the error.
  EXPECT_EQ(validate_gmail_message_size(26'214'400), ok);
  EXPECT_EQ(validate_gmail_message_size(26'214'401),
            Result(std::unexpected(std::string("Encoded message size 26214401 bytes exceeds Gmail limit of 26214400 bytes"))));
  const Result too_large = std::unexpected(std::string("Encoded message exceeds Pimo's bounded SMTP limit of 41943040 bytes"));
  const Result empty = std::unexpected(std::string("Prepared SMTP message is empty"));
  // Both sizes must keep to 40 * 1024 * 1024 = 41943040 bytes, so one byte too many in either is
  // refused even when the other is 10. Zero is tested before the limit: {0, 41943041} answers
  // "empty", not "too large".
  struct Case {
    std::uint64_t submission, sent;
    Result want;
  } cases[] = {
      {41'943'040, 41'943'040, ok}, {41'943'041, 10, too_large}, {10, 41'943'041, too_large},
      {10, 0, empty},               {0, 41'943'041, empty},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_smtp_message_sizes(c.submission, c.sent), c.want) << c.submission;
}

// The value is trimmed and must then be a single ASCII token with one @ in it. Angle brackets are
// optional and come back as they were given, so a caller can't count on either form. No value, an
// empty one and one that fails the test all give nullopt rather than an error.
TEST(SendPreparation, OnlyAMessageIdFillsTheReferencesSlot) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::string> want;
  } cases[] = {
      {"root@pimo.test", "root@pimo.test"},
      {"  <root@pimo.test> ", "<root@pimo.test>"},
      {"18c3f2a9b7d4e501", std::nullopt},  // a Gmail thread id
      {"a@b@c", std::nullopt},
      {"a b@c", std::nullopt},
      {"<a@b> <c@d>", std::nullopt},
      {"caf\xc3\xa9@x.test", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(references_message_id(c.value), c.want) << c.value.value_or("(none)");
}

// Gives the tests a blob store with a fixed clock and two SMTP accounts, one with a usable address
// and one without. "acc_gmail" has no record here; the tests that use it pass false for SMTP, and
// preparing succeeds without one.
class SendPreparationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock must stand still because the Date header and the MIME boundary are both made from
    // it.
    fx_.now_ms = 1'700'000'000'000;
    test::use_accounts(root_.path(), {test::account_record("acc_smtp", "custom", "Owner@Pimo.test"),
                                      test::account_record("acc_broken", "custom", "not an address")});
  }
  // A blob that can't be read becomes "". A check that some text is absent would pass on that, so
  // it needs a check beside it that some text is present.
  std::string bytes(const PreparedMessage& m) { return blob_store::read(fx_.ctx(), m.sha256).value_or(""); }

  // The Bcc recipient is what makes the Gmail and SMTP results differ. The message id is given
  // without angle brackets.
  SendContent content() {
    SendContent c;
    c.to = {"bob@pimo.test"};
    c.bcc = {"carol@pimo.test"};
    c.subject = "Hello";
    c.text_body = "Hi";
    c.message_id = "pimo.sq1@pimo.test";
    return c;
  }

  test::TempDir root_;
  BlobFixture fx_;
};

TEST_F(SendPreparationStore, GmailKeepsOneMessageWithBccAndTheClocksBoundaries) {
  // The identity's fields are the address, the display name and the Reply-To, in that order.
  auto prepared = prepare_provider_mime_blobs("acc_gmail", false, {"owner@pimo.test", "Ann", std::nullopt}, content(),
                                              fx_.ctx());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->submission, prepared->sent_copy);
  const std::string text = bytes(prepared->sent_copy);
  EXPECT_NE(text.find("Bcc: carol@pimo.test\r\n"), std::string::npos);
  // 1700000000000 ms is 1700000000 s after the epoch, which is 22:13:20 UTC on 14 November 2023.
  // The boundary below carries the same clock value in milliseconds.
  EXPECT_NE(text.find("Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"), std::string::npos);
  EXPECT_NE(text.find("boundary=\"alt_1700000000000\""), std::string::npos);
  EXPECT_EQ(text.find("Sender:"), std::string::npos);
}

TEST_F(SendPreparationStore, SmtpSubmitsWithoutBccAndNamesTheAccountAsSender) {
  struct Case {
    const char* identity;
    std::optional<std::string> sender;
  } cases[] = {
      {"owner@pimo.test", std::nullopt},  // the account's address in other letter case
      {"Alias <alias@pimo.test>", "Owner@Pimo.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    auto prepared = prepare_provider_mime_blobs("acc_smtp", true, {c.identity, std::nullopt, "reply@pimo.test"},
                                                content(), fx_.ctx());
    ASSERT_TRUE(prepared) << prepared.error();
    const std::string sent = bytes(prepared->sent_copy);
    std::string submission = bytes(prepared->submission);
    EXPECT_EQ(submission.find("Bcc:"), std::string::npos);
    // Putting the Bcc line back before Subject must rebuild the sent copy byte for byte, so Date,
    // Message-ID and boundary have to be shared by both messages. If there were no Subject line,
    // insert would throw at npos.
    submission.insert(submission.find("Subject: "), "Bcc: carol@pimo.test\r\n");
    EXPECT_EQ(submission, sent) << "the two messages differ only in the Bcc line";
    const auto sender_line = sent.find("Sender: ");
    if (c.sender) {
      EXPECT_NE(sent.find("Sender: " + *c.sender + "\r\nReply-To: reply@pimo.test\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(sender_line, std::string::npos);
    }
  }
}

TEST_F(SendPreparationStore, RefusesBadIdentitiesAndAccounts) {
  struct Case {
    const char* name;
    std::string account;
    bool smtp;
    SendIdentity identity;
    std::string error;
  } cases[] = {
      {"address with LF", "acc_smtp", true, {"a@x.test\n", std::nullopt, std::nullopt},
       "The sending identity contains unsupported header characters"},
      {"name with CR", "acc_smtp", true, {"a@x.test", "A\rB", std::nullopt},
       "The sending identity contains unsupported header characters"},
      {"reply-to with NUL", "acc_smtp", true, {"a@x.test", std::nullopt, std::string("r@x.test\0", 9)},
       "The sending identity contains unsupported header characters"},
      {"no address", "acc_smtp", false, {"nobody", std::nullopt, std::nullopt},
       "The sending identity has an invalid email address"},
      {"bad reply-to", "acc_smtp", false, {"a@x.test", std::nullopt, "not a reply"}, "The Reply-To identity is invalid"},
      {"unknown account", "acc_none", true, {"a@x.test", std::nullopt, std::nullopt}, "account acc_none not found"},
      {"account without an address", "acc_broken", true, {"a@x.test", std::nullopt, std::nullopt},
       "The authenticated sender address is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_provider_mime_blobs(c.account, c.smtp, c.identity, content(), fx_.ctx());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.error);
  }
  // No refusal may leave a stored blob behind, whichever check caused it.
  EXPECT_EQ(fx_.query_int("SELECT COUNT(*) FROM attachment_blobs"), 0);
}

TEST_F(SendPreparationStore, AThreadIdThatIsNoMessageIdLeavesReferencesToTheReply) {
  // The first pair spells out its type so that the loop can deduce the element type; the second
  // brace list has none of its own. Each wanted line starts at "References: ", so a Gmail thread
  // id put before the parent would break the match.
  for (auto [thread, want] : {std::pair<const char*, const char*>{"18c3f2a9b7d4e501", "References: <p@pimo.test>\r\n"},
                              {"root@pimo.test", "References: <root@pimo.test> <p@pimo.test>\r\n"}}) {
    SendContent c = content();
    c.in_reply_to = "p@pimo.test";
    c.references = thread;
    auto prepared = prepare_provider_mime_blobs("acc_gmail", false, {"a@pimo.test", std::nullopt, std::nullopt}, c,
                                                fx_.ctx());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_NE(bytes(prepared->sent_copy).find(want), std::string::npos) << thread;
  }
}

TEST_F(SendPreparationStore, ADraftNeedsItsAccountMessageIdAndReadableLists) {
  // This draft is complete and is accepted as it stands, so each refusal further down comes from
  // the one field its case edits.
  drafts::DraftRecord draft;
  draft.account_id = "acc_gmail";
  draft.rfc_message_id = "<draft.1@pimo.test>";
  draft.recipients_to = {"Bob <bob@pimo.test>"};
  draft.recipients_bcc = {"carol@pimo.test"};
  draft.subject = "Draft";
  draft.body_text = "Text";
  draft.body_html = "<p>Text</p>";
  draft.in_reply_to_rfc_message_id = "parent@pimo.test";
  const SendIdentity identity{"owner@pimo.test", "Owner", std::nullopt};

  auto prepared = prepare_provider_draft_mime_blob(draft, identity, fx_.ctx());
  ASSERT_TRUE(prepared) << prepared.error();
  const std::string text = bytes(*prepared);
  // A draft keeps its Bcc line, and its own Message-ID is used without doubling the brackets. The
  // parent id alone fills both In-Reply-To and References.
  for (const char* line : {"To: bob@pimo.test\r\n", "Bcc: carol@pimo.test\r\n", "Message-ID: <draft.1@pimo.test>\r\n",
                           "In-Reply-To: <parent@pimo.test>\r\nReferences: <parent@pimo.test>\r\n",
                           "Content-Type: text/html; charset=UTF-8\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  // A blank Message-ID counts as none. The attachments text must be one whole JSON array of known
  // keys: empty text, trailing text, an object and an extra key "x" all get the same error.
  struct Case {
    const char* name;
    std::function<void(drafts::DraftRecord&)> edit;
    std::string error;
  } cases[] = {
      {"no account", [](auto& d) { d.account_id.reset(); }, "Draft has no selected account"},
      {"no Message-ID", [](auto& d) { d.rfc_message_id = " "; }, "Draft has no stable RFC Message-ID"},
      {"bad Cc", [](auto& d) { d.recipients_cc = {"x"}; }, "Recipient address is invalid"},
      {"empty attachments text", [](auto& d) { d.attachments_json = ""; }, "Draft attachments could not be decoded"},
      {"text after the array", [](auto& d) { d.attachments_json = "[] x"; }, "Draft attachments could not be decoded"},
      {"not an array", [](auto& d) { d.attachments_json = "{}"; }, "Draft attachments could not be decoded"},
      {"unknown key", [](auto& d) { d.attachments_json = R"([{"filename":"a","mimeType":"a/b","x":1}])"; },
       "Draft attachments could not be decoded"},
      {"subject with a header line", [](auto& d) { d.subject = "Hi\r\nBcc: x@evil.test"; },
       std::string(kUnsafeHeaderError)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh copy, or the edits would add up and an earlier one could cause the
    // error.
    drafts::DraftRecord edited = draft;
    c.edit(edited);
    auto refused = prepare_provider_draft_mime_blob(edited, identity, fx_.ctx());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // White space around and inside the array is fine, unlike the "x" after it above.
  drafts::DraftRecord spaced = draft;
  spaced.attachments_json = "  [ ]  ";
  EXPECT_TRUE(prepare_provider_draft_mime_blob(spaced, identity, fx_.ctx()));
}

}  // namespace
}  // namespace pimo::send
