// The tables that turn SMTP and Gmail upload failures into Outbox outcomes,
// and the checks an SMTP delivery makes before it connects.
#include <gtest/gtest.h>

#include "core/send/smtp_delivery.h"

namespace pimo {
namespace smtp_delivery_test {

using errors::DomainCode;
using send::DeliveryFailure;
using Kind = smtp_client::SmtpFailureKind;

// The flag in the middle of each expected value marks an unknown outcome. It is true for just the
// two OutcomeUnknown kinds, where the server may already hold the message; a wrong false there
// could lead to a second delivery.
TEST(SmtpDeliveryFailure, EveryKindHasItsOutcome) {
  const struct {
    Kind kind;
    DeliveryFailure expected;
  } cases[] = {
      {Kind::NetworkBeforeSubmission, {"SMTP failed before message submission began", false, DomainCode::NetworkTimeout}},
      {Kind::ProtocolBeforeSubmission,
       {"SMTP failed before message submission began", false, DomainCode::ProtocolSmtpRejected}},
      {Kind::NetworkOutcomeUnknown,
       {"SMTP delivery outcome is unknown after a network failure", true, DomainCode::NetworkTimeout}},
      {Kind::AuthenticationRejected, {"SMTP authentication was rejected", false, DomainCode::ProtocolSmtpAuth}},
      {Kind::TransientRejection, {"SMTP temporarily rejected the message", false, DomainCode::RateLimited}},
      {Kind::PermanentRejection, {"SMTP permanently rejected the message", false, DomainCode::ProtocolSmtpRejected}},
      {Kind::MessageTooLarge, {"the client's own text", false, DomainCode::ResourceAttachmentTooLarge}},
      {Kind::ProtocolOutcomeUnknown,
       {"SMTP delivery outcome is unknown after a protocol failure", true, DomainCode::ProtocolSmtpRejected}},
      {Kind::PreparedMessageUnavailable, {"Prepared message evidence is unavailable", false, DomainCode::Internal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // The same client text goes in for every kind, but only MessageTooLarge lets it through,
    // because that text can name the actual size and limit. The other kinds replace it with fixed
    // wording.
    EXPECT_EQ(send::smtp_delivery_failure({"the client's own text", c.kind}), c.expected);
  }
}

// Kind 7 is the one that depends on after_upload: once the message is uploaded, a bad receipt
// leaves the outcome unknown, while before that it is an ordinary rejection.
TEST(GmailUploadFailure, EveryKindHasItsOutcome) {
  const struct {
    // No kind at all and a number outside the table, here 9, must both end in the internal error
    // and not in an unknown delivery.
    std::optional<std::uint8_t> kind;
    bool after_upload;
    DeliveryFailure expected;
  } cases[] = {
      {0, false, {"Gmail authentication was rejected", false, DomainCode::AuthTokenExpired}},
      {1, false, {"Gmail authorization was rejected", false, DomainCode::AuthProviderDenied}},
      {2, false, {"Gmail temporarily rate limited the send", false, DomainCode::RateLimited}},
      {3, false, {"Gmail storage or sending quota is exhausted", false, DomainCode::ResourceQuotaExceeded}},
      {4, false, {"Gmail is temporarily unavailable before message upload", false, DomainCode::NetworkTimeout}},
      {5, false, {"Gmail rejected the resumable send request", false, DomainCode::AuthProviderDenied}},
      {6, false,
       {"Gmail delivery outcome remains unknown after resumable-session recovery", true, DomainCode::NetworkTimeout}},
      {7, true, {"Gmail returned an invalid delivery receipt after message upload", true, DomainCode::NetworkTimeout}},
      {7, false, {"Gmail rejected the resumable send request", false, DomainCode::AuthProviderDenied}},
      {std::nullopt, false, {"Prepared Gmail message evidence is unavailable", false, DomainCode::Internal}},
      {9, false, {"Prepared Gmail message evidence is unavailable", false, DomainCode::Internal}},
  };
  for (const auto& c : cases) {
    // std::to_string promotes the small integer to int, so the trace shows its digits.
    SCOPED_TRACE(c.kind ? std::to_string(*c.kind) : "none");
    EXPECT_EQ(send::gmail_upload_failure({c.kind, c.after_upload}), c.expected);
  }
}

// The account in the request does not exist, so the order of checks is visible: a row expecting a
// recipient or size error would report the unavailable account if that were looked up first. No
// row gets as far as a connection.
TEST(SmtpDelivery, ChecksRecipientsAndSizesBeforeTheAccount) {
  // The hash is only a filler of 64 characters. The checks under test work from the size stated
  // beside it, so no message content is needed.
  const send::PreparedMessage small{std::string(64, 'a'), 100, ""};
  const send::PreparedMessage empty{std::string(64, 'a'), 0, ""};
  // One byte above the limit of 41943040, the smallest size that must be refused.
  const send::PreparedMessage huge{std::string(64, 'a'), 41'943'041, ""};
  const struct {
    const char* name;
    std::vector<std::string> cc;
    // The two messages have separate sizes and both are checked. In the size rows the submission
    // is acceptable and the Sent copy alone causes the refusal.
    send::PreparedMessage submission, sent_copy;
    DeliveryFailure expected;
  } cases[] = {
      {"no recipient", {}, small, small, {"Recipient is required.", false, DomainCode::ValidationFailed}},
      {"an empty Sent copy", {"bob@pimo.test"}, small, empty,
       {"Prepared SMTP message is empty", false, DomainCode::ResourceAttachmentTooLarge}},
      {"a Sent copy above the bound", {"bob@pimo.test"}, small, huge,
       {"Encoded message exceeds Pimo's bounded SMTP limit of 41943040 bytes", false,
        DomainCode::ResourceAttachmentTooLarge}},
      // Cc alone passes the recipient check; the account is the next step.
      {"Cc as the only recipient", {"bob@pimo.test"}, small, small,
       {"The sending account is unavailable", false, DomainCode::AuthProviderDenied}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other recipient lists are empty, so cc alone decides whether there is a recipient.
    send::SmtpDeliveryRequest request{"no-such-account", {}, c.cc, {}, c.submission, c.sent_copy, "pimo.x@pimo.test"};
    auto result = send::send_via_smtp_auth_code(request);
    // The error may be read only when there is no value, so the test has to stop here otherwise.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

}  // namespace smtp_delivery_test
}  // namespace pimo
