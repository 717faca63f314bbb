// The pure parts of the Sent-copy proofs: the IMAP search criterion, the
// Message-ID match of a fetched header section, a Gmail metadata resource's
// exact match, the delivery receipt and the failure classes.
#include <gtest/gtest.h>

#include "core/imap_client/message_ids.h"
#include "core/send/gmail_delivery.h"
#include "core/send/reconciliation.h"

namespace pimo::send {
namespace {

using nlohmann::json;

// Inside an IMAP quoted string a quote or backslash has to be preceded by a backslash, or it would
// end the string early or alter the next character. The last row is the hard case: two backslashes
// and two quotes, four characters, must come out as eight. The angle brackets are added by the
// function, so the input is the bare canonical id.
TEST(SentSearchCriterion, EscapesQuotesAndBackslashesInsideTheQuotedString) {
  const struct {
    const char* canonical;
    const char* criterion;
  } rows[] = {
      {"a@b.test", R"(HEADER Message-ID "<a@b.test>")"},
      {R"(q"uo\te@b.test)", R"(HEADER Message-ID "<q\"uo\\te@b.test>")"},
      {R"(\\"")", R"(HEADER Message-ID "<\\\\\"\">")"},
  };
  for (const auto& r : rows) EXPECT_EQ(sent_search_criterion(r.canonical), r.criterion) << r.canonical;
}

// The comparison is on the whole canonical id, so a longer id that begins with the wanted one does
// not match. Only the first Message-ID header decides: in the row with two headers the second one
// is equal, yet the answer is false. A section without the header, or an empty one, is a plain
// mismatch.
TEST(SentHeaderMatch, ComparesTheFirstMessageIdInCanonicalForm) {
  // The wanted id goes through the canonical form too, because the function compares against that
  // form. The mixed case here and in the rows shows that neither side's spelling matters.
  const std::string id = imap_client::canonical_rfc_message_id("<Pimo.SQ1@Example.test>");
  const struct {
    const char* header;
    bool match;
  } rows[] = {
      {"Message-ID: <pimo.sq1@example.test>\r\n\r\n", true},
      {"message-id:   < PIMO.sq1@example.TEST >  \r\n\r\n", true},
      {"Message-ID:\r\n <pimo.sq1@example.test>\r\n\r\n", true},  // folded
      {"Message-ID: <pimo.sq1@example.test.other>\r\n\r\n", false},
      {"Message-ID: <other@example.test>\r\nMessage-ID: <pimo.sq1@example.test>\r\n\r\n", false},
      {"Subject: no id\r\n\r\n", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(sent_header_matches(r.header, id), r.match) << r.header;
}

// Three things must hold together: a text id on the resource, a SENT label in whatever case, and a
// first Message-ID header equal to the wanted id. Each false row breaks one of them or the shape
// of the JSON, and malformed input must give false, not an exception.
TEST(GmailSentExactMatch, NeedsTheSentLabelAndTheFirstMessageIdHeader) {
  const std::string id = "twin@pimo.test";
  // The helper fills in all members, so the rows for a missing label list or a missing id write
  // their object out by hand.
  auto resource = [](json labels, json headers) {
    return json{{"id", "m1"}, {"threadId", "t1"}, {"labelIds", labels}, {"payload", {{"headers", headers}}}};
  };
  // The value differs from the wanted id in case and brackets, so each row using it also depends
  // on canonicalisation.
  const json mid = json::array({{{"name", "Message-ID"}, {"value", "<TWIN@pimo.test>"}}});
  const struct {
    const char* name;
    json metadata;
    bool match;
  } rows[] = {
      {"sent copy", resource({"SENT"}, mid), true},
      {"label case", resource({"INBOX", "sent"}, mid), true},
      {"header name case", resource({"SENT"}, json::array({{{"name", "message-id"}, {"value", "<twin@pimo.test>"}}})),
       true},
      {"no SENT label", resource({"INBOX"}, mid), false},
      {"no labels", json{{"id", "m1"}, {"payload", {{"headers", mid}}}}, false},
      {"a later header would match",
       resource({"SENT"}, json::array({{{"name", "Message-Id"}, {"value", "<other@pimo.test>"}},
                                       {{"name", "Message-ID"}, {"value", "<twin@pimo.test>"}}})),
       false},
      {"empty id", resource({"SENT"}, json::array({{{"name", "Message-ID"}, {"value", "<>"}}})), false},
      {"no id member", json{{"labelIds", {"SENT"}}, {"payload", {{"headers", mid}}}}, false},
      {"header without value", resource({"SENT"}, json::array({{{"name", "Message-ID"}}})), false},
      {"not an object", json::array(), false},
  };
  for (const auto& r : rows) EXPECT_EQ(gmail_sent_exact_match(r.metadata, id), r.match) << r.name;
}

TEST(GmailSendReceipt, NeedsATextIdAndAtMostATextThreadId) {
  // A receipt with both ids hands them over unchanged; the label list plays no part in the result.
  auto full = read_gmail_send_receipt(json{{"id", "s1"}, {"threadId", "t1"}, {"labelIds", {"SENT"}}});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->provider_message_id, "s1");
  EXPECT_EQ(full->provider_thread_id, "t1");
  auto bare = read_gmail_send_receipt(json{{"id", "s2"}});
  ASSERT_TRUE(bare.has_value());
  // A missing thread id is accepted and stays empty, whereas a thread id of the wrong type, as in
  // the loop below, refuses the whole receipt.
  EXPECT_FALSE(bare->provider_thread_id.has_value());
  // The refused values are a missing id, a numeric id, a numeric thread id and two values that are
  // not objects.
  for (const json& refused : {json{{"threadId", "t1"}}, json{{"id", 7}}, json{{"id", "s3"}, {"threadId", 1}},
                              json::array(), json("s4")})
    EXPECT_FALSE(read_gmail_send_receipt(refused).has_value()) << refused.dump();
}

// Several classes share one outcome: 0 and 2 report an incomplete check, 1 and 7 refused access, 3
// to 5 a failed reconciliation. Only 6 is an internal error.
TEST(SentProofClass, GivesEachClassItsCodeAndFixedText) {
  using errors::DomainCode;
  const struct {
    std::uint8_t failure_class;
    DomainCode code;
    const char* message;
  } rows[] = {
      {0, DomainCode::NetworkTimeout, "The Sent mailbox could not be checked completely"},
      {1, DomainCode::AuthProviderDenied, "The provider rejected access to the Sent mailbox"},
      {2, DomainCode::NetworkTimeout, "The Sent mailbox could not be checked completely"},
      {3, DomainCode::ProtocolImapFolderGone, "The provider could not reconcile the Sent mailbox"},
      {4, DomainCode::ProtocolImapFolderGone, "The provider could not reconcile the Sent mailbox"},
      {5, DomainCode::ProtocolImapFolderGone, "The provider could not reconcile the Sent mailbox"},
      {6, DomainCode::Internal, "Pimo could not stage the Sent mailbox reconciliation evidence"},
      {7, DomainCode::AuthProviderDenied, "The provider rejected access to the Sent mailbox"},
  };
  for (const auto& r : rows) {
    const auto cls = sent_proof_class(r.failure_class);
    // The cast makes a failure print the class as a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(cls.code, r.code) << int(r.failure_class);
    EXPECT_EQ(cls.message, r.message) << int(r.failure_class);
  }
}

}  // namespace
}  // namespace pimo::send
