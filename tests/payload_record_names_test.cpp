// Read failures name the record: these names reach logs and error bodies.
#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_identity.h"
#include "core/composer_attachments.h"
#include "core/gmail_drafts.h"
#include "core/gmail_read.h"
#include "core/invoice/archive.h"
#include "core/invoice/extractor/profiled_receipt.h"
#include "core/invoice/rules.h"
#include "core/provider_acceptance.h"

namespace pimo {
namespace {

// Holds what the two failed reads of one record type reported, or "<read ok>" where a read
// succeeded.
struct Names {
  std::string wrong_type;  // read from the text 1
  std::string too_short;   // read from the text []
};

// Both texts are valid JSON, so the failure comes from matching the value to T and not from
// parsing. The number has the wrong type altogether, while the empty array has an accepted type
// but lacks its first required element.
template <class T>
Names names_of() {
  auto a = record::read<T>("1");
  auto b = record::read<T>("[]");
  // The placeholder can't equal an expected error message, so a read that succeeds unexpectedly
  // shows up as a plain mismatch in the comparison below.
  return {a ? "<read ok>" : a.error().text(), b ? "<read ok>" : b.error().text()};
}

TEST(PayloadRecordNames, WrongTypeAndTooShortArrayNameTheRecord) {
  struct Case {
    Names got;
    const char* name;
    int fields;  // 0: an empty array reads (every field may be left off)
  };
  // The reads run while this table is built, before the first expectation. The names carry no
  // namespace: mail::GmailHeader is expected as "GmailHeader". The number is the field count that
  // the message must state, so adding a field to a record can mean changing its row here.
  const Case cases[] = {
      {names_of<mail::GmailMessage>(), "GmailMessage", 6},
      {names_of<mail::GmailPayload>(), "GmailPayload", 5},
      {names_of<mail::GmailHeader>(), "GmailHeader", 2},
      {names_of<mail::GmailBody>(), "GmailBody", 3},
      {names_of<mail::labels::GmailLabel>(), "GmailLabel", 4},
      {names_of<mail::labels::GmailLabelColor>(), "GmailLabelColor", 1},
      {names_of<mail::empty_trash::GmailMessageID>(), "GmailMessageID", 1},
      {names_of<sync_gmail::metadata::GmailMetadataMessage>(), "GmailMetadataMessage", 6},
      {names_of<sync_gmail::metadata::MetadataPayload>(), "MetadataPayload", 3},
      {names_of<sync_gmail::metadata::MetadataHeader>(), "MetadataHeader", 2},
      {names_of<sync_gmail::metadata::GmailMessageRef>(), "GmailMessageRef", 1},
      {names_of<sync_gmail::metadata::GmailHistoryMessageEntry>(), "GmailHistoryMessageEntry", 1},
      {names_of<sync_gmail::metadata::GmailHistoryRecord>(), "GmailHistoryRecord", 4},
      {names_of<sync_gmail::GmailHistoryResponse>(), "GmailHistoryResponse", 3},
      {names_of<send::GmailMetadataHeader>(), "GmailMetadataHeader", 2},
      {names_of<send::GmailMetadataPayload>(), "GmailMetadataPayload", 0},
      {names_of<send::GmailMessageMetadata>(), "GmailMessageMetadata", 1},
      {names_of<send::GmailMessageReference>(), "GmailMessageReference", 1},
      {names_of<gmail_drafts::GmailDraftMessage>(), "GmailDraftMessage", 4},
      {names_of<gmail_drafts::GmailDraftResource>(), "GmailDraftResource", 2},
      {names_of<gmail_drafts::GoogleErrorEnvelope>(), "GoogleErrorEnvelope", 1},
      {names_of<gmail_drafts::GoogleError>(), "GoogleError", 0},
      {names_of<gmail_drafts::GoogleErrorDetail>(), "GoogleErrorDetail", 1},
      {names_of<account::GoogleApiErrorEnvelope>(), "GoogleApiErrorEnvelope", 1},
      {names_of<account::GoogleApiErrorBody>(), "GoogleApiErrorBody", 0},
      {names_of<account::GoogleApiErrorDetail>(), "GoogleApiErrorDetail", 1},
      {names_of<account_identity::GmailSendAsEntry>(), "GmailSendAsEntry", 8},
      {names_of<account_identity::GmailSendAsResponse>(), "GmailSendAsResponse", 0},
      {names_of<composer_attachments::ComposerAttachment>(), "ComposerAttachment", 5},
      {names_of<provider_acceptance::SoakPolicyRequest>(), "SoakPolicyRequest", 0},
      {names_of<invoice::rules::RuleMatch>(), "RuleMatch", 0},
      {names_of<invoice::archive::Folder>(), "Folder", 2},
      {names_of<invoice::extractor::profiled_receipt::ProviderProfile>(), "ProviderProfile", 10},
  };
  for (const auto& c : cases) {
    const std::string record = std::string("struct ") + c.name;
    // For GmailHeader the whole text must be "invalid type: integer `1`, expected struct
    // GmailHeader".
    EXPECT_EQ(c.got.wrong_type, "invalid type: integer `1`, expected " + record);
    // With no required field, the empty array is a complete record, and only the wrong-type
    // message can name it.
    if (c.fields == 0) {
      EXPECT_EQ(c.got.too_short, "<read ok>") << c.name;
    } else {
      // GmailHeader with 2 gives "invalid length 0, expected struct GmailHeader with 2 elements";
      // GmailBody with 3 reads the same way, but a count of 1 must use the singular "1 element".
      EXPECT_EQ(c.got.too_short, "invalid length 0, expected " + record + " with " + std::to_string(c.fields) +
                                     (c.fields == 1 ? " element" : " elements"));
    }
  }
}

}  // namespace
}  // namespace pimo
