// Records of sending identities: the closed set of identity sources, and the
// Gmail send-as entries from which the identities of the source
// "gmailSendAs" are derived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace pimo::account_identity {

// Where a sending identity comes from; the words are the JSON form.
enum class IdentitySource : std::uint8_t {
  primary,         // "primary": the account's own address
  manual,          // "manual": added by the user
  gmail_send_as,   // "gmailSendAs": taken from the Gmail send-as list
  imap_autodetect  // "imapAutodetect": found by discovery for IMAP accounts
};
const record::Enumeration<IdentitySource>& record_enum(record::Tag<IdentitySource>);

// The word of a source ("gmailSendAs").
std::string_view to_string(IdentitySource source);

// One send-as address of a Gmail account. Unnamed keys are skipped; the
// three booleans may be absent (false) but not null.
struct GmailSendAsEntry {
  std::string send_as_email;
  std::optional<std::string> display_name;
  std::optional<std::string> reply_to_address;
  std::optional<std::string> signature;
  bool is_primary = false;
  bool is_default = false;
  bool treat_as_alias = false;
  // The provider's verification word, unchanged.
  std::optional<std::string> verification_status;
  bool operator==(const GmailSendAsEntry&) const = default;
};
const record::Schema<GmailSendAsEntry>& record_schema(record::Tag<GmailSendAsEntry>);

// The send-as reply: {"sendAs": [...]}; a missing "sendAs" is an empty list.
struct GmailSendAsResponse {
  std::vector<GmailSendAsEntry> send_as;
  bool operator==(const GmailSendAsResponse&) const = default;
};
const record::Schema<GmailSendAsResponse>& record_schema(record::Tag<GmailSendAsResponse>);

// Reads a JSON array of send-as entries, in reply order; one bad entry fails
// the whole list.
record::Result<std::vector<GmailSendAsEntry>> decode_send_as_list_json(std::string_view text);
// Reads the whole send-as reply body.
record::Result<GmailSendAsResponse> decode_send_as_response_json(std::string_view text);

}  // namespace pimo::account_identity
