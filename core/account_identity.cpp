#include "core/account_identity.h"

namespace pimo::account_identity {

const record::Enumeration<IdentitySource>& record_enum(record::Tag<IdentitySource>) {
  static const auto& e = *new record::Enumeration<IdentitySource>{"IdentitySource",
                                                     {{IdentitySource::primary, "primary"},
                                                      {IdentitySource::manual, "manual"},
                                                      {IdentitySource::gmail_send_as, "gmailSendAs"},
                                                      {IdentitySource::imap_autodetect, "imapAutodetect"}}};
  return e;
}

std::string_view to_string(IdentitySource source) { return record::enum_text(source); }

// The optional strings are "defaulted" to no value so that the array form
// may leave them off at the end; null still reads as no value.
const record::Schema<GmailSendAsEntry>& record_schema(record::Tag<GmailSendAsEntry>) {
  static const auto& schema = *new record::Schema<GmailSendAsEntry>{
      "GmailSendAsEntry",
      {record::required("sendAsEmail", &GmailSendAsEntry::send_as_email),
       record::defaulted("displayName", &GmailSendAsEntry::display_name),
       record::defaulted("replyToAddress", &GmailSendAsEntry::reply_to_address),
       record::defaulted("signature", &GmailSendAsEntry::signature),
       record::defaulted("isPrimary", &GmailSendAsEntry::is_primary),
       record::defaulted("isDefault", &GmailSendAsEntry::is_default),
       record::defaulted("treatAsAlias", &GmailSendAsEntry::treat_as_alias),
       record::defaulted("verificationStatus", &GmailSendAsEntry::verification_status)}};
  return schema;
}

const record::Schema<GmailSendAsResponse>& record_schema(record::Tag<GmailSendAsResponse>) {
  static const auto& schema = *new record::Schema<GmailSendAsResponse>{
      "GmailSendAsResponse", {record::defaulted("sendAs", &GmailSendAsResponse::send_as)}};
  return schema;
}

record::Result<std::vector<GmailSendAsEntry>> decode_send_as_list_json(std::string_view text) {
  return record::read<std::vector<GmailSendAsEntry>>(text);
}

record::Result<GmailSendAsResponse> decode_send_as_response_json(std::string_view text) {
  return record::read<GmailSendAsResponse>(text);
}

}  // namespace pimo::account_identity
