// Sending identities: the addresses an account may put in the From header.
// The records (identity sources, the identity row with its JSON form, the
// Gmail send-as entries), the store operations on the table
// account_identities, sender resolution and the Gmail send-as merge.
//
// Store operations take a pooled connection and run on the blocking pool;
// none opens a transaction unless it says so. Capability settings live in
// provider_meta under "pimoIdentity": "addressKind" ("personalAlias" when
// absent), "sendEnabled" (true when absent) and "verification".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_write_scope.h"
#include "core/environment.h"
#include "core/errors.h"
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
// The stored text ('gmail_send_as'), and its reading: exact, anything else
// reads as manual.
std::string_view stored_text(IdentitySource source);
IdentitySource source_from_stored(std::string_view text);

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

// ---- The identity row -------------------------------------------------------

struct Identity {
  std::string identity_id;
  std::string account_id;
  std::string email;
  std::optional<std::string> display_name;
  bool is_primary = false;
  bool is_default_compose = false;
  IdentitySource source = IdentitySource::manual;
  std::optional<std::string> reply_to;
  std::optional<std::string> signature_html;
  std::optional<nlohmann::json> provider_meta;  // absent: NULL or text that does not parse
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;

  // "accountAddress", "receiveOnly", "providerVerified", the stored
  // verification status, or "unverified".
  std::string send_status() const;
  // The effective address kind: the stored "addressKind" text, else
  // "personalAlias".
  std::string address_kind() const;
  // The stored "sendEnabled" (true for the primary and when absent).
  bool send_enabled() const;
  // The 16-key reply object.
  nlohmann::json to_json() const;
  bool operator==(const Identity&) const = default;
};

inline constexpr std::string_view kAddressKinds[] = {"group", "personalAlias", "sharedMailbox"};

enum class IdentityErrorKind : std::uint8_t {
  not_found,
  invalid_email,
  duplicate_email,
  primary_cannot_be_removed,
  reply_to_loop,
  invalid_capabilities,
  db,
};

struct IdentityError {
  IdentityErrorKind kind = IdentityErrorKind::db;
  std::string detail;  // invalid_email: the reason; db: the database text
  // "identity not found", "invalid email address: <detail>", ...
  std::string display() const;
  bool operator==(const IdentityError&) const = default;
};

template <class T>
using IdentityResult = std::expected<T, IdentityError>;

// "ident_" + epoch ms in lower-case hex + "_" + six hex digits of three
// secure random bytes.
std::string new_identity_id(const environment::Environment& env);
std::string new_identity_id();

// The checked, trimmed address, or the reason: "empty", "missing @",
// "invalid local part", "invalid domain". CR, LF and NUL are refused
// anywhere in the text (they would reach a message header).
std::expected<std::string, std::string> normalize_email(std::string_view text);

// ---- Reads ------------------------------------------------------------------

// One row of the twelve columns, in their order (identity_id, account_id,
// email, display_name, is_primary, is_default_compose, source, reply_to,
// signature_html, provider_meta, created_at_ms, updated_at_ms).
Identity row_to_identity(const db::Statement& row);

IdentityResult<std::optional<Identity>> get(db::Connection& conn, std::string_view identity_id);
IdentityResult<std::optional<Identity>> get_primary(db::Connection& conn, std::string_view account_id);
// Primary first, then oldest first.
IdentityResult<std::vector<Identity>> list_for_account(db::Connection& conn, std::string_view account_id);

// ---- Writes -----------------------------------------------------------------

// A text column of a patch: nothing keeps it, an empty optional clears it,
// a text sets it exactly.
using TextPatch = std::optional<std::optional<std::string>>;

struct IdentityPatch {
  std::optional<std::string> address_kind;
  TextPatch display_name;
  TextPatch reply_to;
  TextPatch signature_html;
  std::optional<bool> send_enabled;
};

// Inserts a non-primary identity; the address and a given reply-to are
// stored checked and trimmed.
IdentityResult<Identity> create(db::Connection& conn, std::string_view account_id, std::string_view email,
                                std::optional<std::string> display_name, std::optional<std::string> reply_to,
                                std::optional<std::string> signature_html, IdentitySource source,
                                const environment::Environment& env);
// Applies the patch in one write scope: a failed update changes nothing.
IdentityResult<Identity> update(db::Connection& conn, std::string_view identity_id, const IdentityPatch& patch,
                                const environment::Environment& env);
IdentityResult<void> remove(db::Connection& conn, std::string_view identity_id);
IdentityResult<Identity> set_default_compose(db::Connection& conn, std::string_view identity_id,
                                             const environment::Environment& env);
// The primary identity, created (and made the default compose identity)
// when the account has none.
IdentityResult<Identity> ensure_primary_identity(db::Connection& conn, std::string_view account_id,
                                                 std::string_view email, const std::optional<std::string>& display_name,
                                                 const std::optional<std::string>& signature_html,
                                                 const environment::Environment& env);
// Brings the primary's address and name in line with the account; a change
// of letter case alone is not written. None when there is no primary.
IdentityResult<std::optional<Identity>> sync_primary_identity_email(db::Connection& conn, std::string_view account_id,
                                                                    std::string_view email,
                                                                    const std::optional<std::string>& display_name,
                                                                    const environment::Environment& env);

// ---- Command support -----------------------------------------------------------

struct CapabilityPatch {
  std::optional<std::string> address_kind;
  std::optional<bool> send_enabled;
};
// "addressKind" and "sendEnabled" of a request: missing or null is not
// given; a value other than the three kinds or a boolean is refused.
IdentityResult<CapabilityPatch> capability_patch(const nlohmann::json& params);

errors::ErrorEnvelope identity_err_to_envelope(const IdentityError& error);

// ---- Sender resolution ---------------------------------------------------------

// The named identity (it must belong to the account), else the account's
// default compose identity, else its primary. Runs on the blocking pool.
boost::asio::awaitable<std::expected<Identity, std::string>> resolve_sender_identity(
    std::string account_id, std::optional<std::string> identity_id);
// The lookup itself, on a connection the caller holds.
std::expected<Identity, std::string> resolve_sender_identity_in(db::Connection& conn, std::string_view account_id,
                                                               const std::optional<std::string>& identity_id);

// Nothing when Gmail accepts the identity as From address (the primary and
// send-as identities), else the refusal message.
std::optional<std::string> gate_for_gmail(const Identity& identity);

// ---- Gmail send-as merge -----------------------------------------------------------

struct SendAsSyncReport {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t skipped = 0;
  nlohmann::json to_json() const;
  bool operator==(const SendAsSyncReport&) const = default;
};

// Merges the accepted, non-primary send-as entries into the account's
// identities in one transaction; failure texts begin with "begin tx: ",
// "prepare: ", "local query: ", "local row: ", "update existing alias: ",
// "insert alias: ", "delete stale alias: " or "commit: ".
std::expected<SendAsSyncReport, std::string> reconcile_gmail_send_as(db::Connection& conn,
                                                                    std::string_view account_id,
                                                                    const std::vector<GmailSendAsEntry>& entries,
                                                                    const environment::Environment& env);

}  // namespace pimo::account_identity
