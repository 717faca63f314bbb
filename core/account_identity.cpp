/*
 * Holds the parts of sending identities that need no database: text forms, JSON rendering, address
 * checks, request parsing and error mapping. Provider settings are read on demand from the row's
 * JSON meta, so the kind, switch and status an identity reports are derived at each call and never
 * cached. Rendering an identity runs those derivations and puts their results beside the stored
 * columns. Errors travel as a kind plus a detail text, which is turned into a plain sentence or a
 * reply envelope at the end. The tables and schemas are built once, on first use, and shared by
 * later callers.
 */
#include "core/account_identity.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/text.h"

namespace pimo::account_identity {

using nlohmann::json;

const record::Enumeration<IdentitySource>& record_enum(record::Tag<IdentitySource>) {
  // The object is allocated and never freed on purpose: the reference stays valid even while other
  // static objects are destroyed at process exit. The schemas below use the same pattern.
  static const auto& e = *new record::Enumeration<IdentitySource>{"IdentitySource",
                                                     {{IdentitySource::primary, "primary"},
                                                      {IdentitySource::manual, "manual"},
                                                      {IdentitySource::gmail_send_as, "gmailSendAs"},
                                                      {IdentitySource::imap_autodetect, "imapAutodetect"}}};
  return e;
}

std::string_view to_string(IdentitySource source) { return record::enum_text(source); }

// Differs from to_string, which gives the JSON word: gmail_send_as is "gmail_send_as" here and
// "gmailSendAs" there. Text written with one must not be read as the other.
std::string_view stored_text(IdentitySource source) {
  switch (source) {
    case IdentitySource::primary:
      return "primary";
    case IdentitySource::gmail_send_as:
      return "gmail_send_as";
    case IdentitySource::imap_autodetect:
      return "imap_autodetect";
    case IdentitySource::manual:
      // Leaves the switch for the shared return, so a value outside the enumeration is also stored
      // as "manual". With no default label, compilers can warn when a new source is not handled.
      break;
  }
  return "manual";
}

// Reverses stored_text for all four sources. The match is exact, so the JSON word "gmailSendAs"
// reads as manual; a new source needs a line here as well as in stored_text.
IdentitySource source_from_stored(std::string_view text) {
  if (text == "primary") return IdentitySource::primary;
  if (text == "gmail_send_as") return IdentitySource::gmail_send_as;
  if (text == "imap_autodetect") return IdentitySource::imap_autodetect;
  return IdentitySource::manual;
}

// The optional strings are "defaulted" to no value so that the array form
// may leave them off at the end; null still reads as no value.
const record::Schema<GmailSendAsEntry>& record_schema(record::Tag<GmailSendAsEntry>) {
  // The order of the fields is also their position in the array form, so moving one changes how
  // arrays are read. The required address stands first because only trailing fields may be left
  // off.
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

// Takes the bare array; a body wrapped in "sendAs" goes through the response reader below.
record::Result<std::vector<GmailSendAsEntry>> decode_send_as_list_json(std::string_view text) {
  return record::read<std::vector<GmailSendAsEntry>>(text);
}

record::Result<GmailSendAsResponse> decode_send_as_response_json(std::string_view text) {
  return record::read<GmailSendAsResponse>(text);
}

// ---- The identity row -------------------------------------------------------

namespace {

// The "pimoIdentity" object of the meta, or nullptr.
const json* settings_of(const std::optional<json>& meta) {
  if (!meta || !meta->is_object()) return nullptr;
  auto it = meta->find("pimoIdentity");
  if (it == meta->end() || !it->is_object()) return nullptr;
  // Points into the caller's meta, so the result is good only while that JSON value lives and is
  // not changed.
  return &*it;
}

// Accepts nullptr and non-objects and answers nullptr for them, so lookups can be nested without a
// check at each level.
const json* member(const json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

json text_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// Whether any character is Unicode white space: the collapsed form differs,
// or an ASCII space stands between two words.
bool has_white_space(std::string_view text) {
  return text.find(' ') != std::string_view::npos || text::collapse_unicode_white_space(text) != text;
}

}  // namespace

std::string Identity::address_kind() const {
  const json* kind = member(settings_of(provider_meta), "addressKind");
  // The stored text is returned as it stands, without comparing it to kAddressKinds. A value that
  // is not a string counts as absent.
  return kind && kind->is_string() ? kind->get<std::string>() : std::string("personalAlias");
}

bool Identity::send_enabled() const {
  // Decided before the meta is read: a stored "sendEnabled" of false has no effect on the primary.
  if (is_primary) return true;
  const json* enabled = member(settings_of(provider_meta), "sendEnabled");
  return enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
}

// The first matching rule wins, so the order matters. A send-as identity with "sendEnabled" false
// is "receiveOnly", not "providerVerified"; a manual one with a verification status of "pending"
// answers "pending".
std::string Identity::send_status() const {
  if (is_primary) return "accountAddress";
  // A short cut: without a meta every lookup below finds nothing, and the later steps would give
  // the same answer.
  if (!provider_meta) return source == IdentitySource::gmail_send_as ? "providerVerified" : "unverified";
  const json* settings = settings_of(provider_meta);
  const json* enabled = member(settings, "sendEnabled");
  if (enabled && enabled->is_boolean() && !enabled->get<bool>()) return "receiveOnly";
  if (source == IdentitySource::gmail_send_as) return "providerVerified";
  const json* status = member(member(settings, "verification"), "status");
  // Passed through unchanged, so callers may see words other than the fixed ones in this method.
  if (status && status->is_string()) return status->get<std::string>();
  return "unverified";
}

// Optional columns are rendered as null rather than left out, so the reply has the same keys for
// every identity. An address is left out of reply-all when it is the primary or a personal alias;
// "group" and "sharedMailbox" give false there.
json Identity::to_json() const {
  const std::string kind = address_kind();
  return json{{"identityId", identity_id},
              {"accountId", account_id},
              {"email", email},
              {"displayName", text_or_null(display_name)},
              {"isPrimary", is_primary},
              {"isDefaultCompose", is_default_compose},
              {"source", std::string(to_string(source))},
              {"replyTo", text_or_null(reply_to)},
              {"signatureHtml", text_or_null(signature_html)},
              {"providerMeta", provider_meta ? *provider_meta : json(nullptr)},
              {"createdAtMs", created_at_ms},
              {"updatedAtMs", updated_at_ms},
              {"addressKind", kind},
              {"sendEnabled", send_enabled()},
              {"sendStatus", send_status()},
              {"excludeFromReplyAll", is_primary || kind == "personalAlias"}};
}

std::string IdentityError::display() const {
  switch (kind) {
    case IdentityErrorKind::not_found:
      return "identity not found";
    case IdentityErrorKind::invalid_email:
      return "invalid email address: " + detail;
    case IdentityErrorKind::duplicate_email:
      return "this email is already an identity on the account";
    case IdentityErrorKind::primary_cannot_be_removed:
      return "primary identity cannot be removed";
    case IdentityErrorKind::reply_to_loop:
      return "reply_to must not equal the identity's own email";
    case IdentityErrorKind::invalid_capabilities:
      return "invalid identity capabilities";
    case IdentityErrorKind::db:
      break;
  }
  return "db error: " + detail;
}

std::string new_identity_id(const environment::Environment& env) {
  // A clock before the epoch counts as 0; a negative value cast to unsigned would print as a huge
  // hex number.
  const std::int64_t ms = std::max<std::int64_t>(env.wall_ms(), 0);
  std::array<std::uint8_t, 3> random{};
  if (!env.fill_secure(random)) {
    // No secure bytes: the ids stay unique through the unique key, and a
    // clash is refused by the insert.
    const std::uint64_t fallback = env.next_random();
    // Takes the three lowest bytes, lowest first: a fallback ending in 0x123456 gives 56, 34, 12
    // and the id ends in "_563412".
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(fallback >> (8 * i));
  }
  // The longest id has 6 + 16 + 1 + 6 characters and the closing NUL, 30 bytes in all, so it is
  // never cut short.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "ident_%llx_%02x%02x%02x", static_cast<unsigned long long>(ms), random[0],
                random[1], random[2]);
  return buffer;
}

std::string new_identity_id() { return new_identity_id(*environment::process_default()); }

// Outer white space is dropped, while white space beside the "@" or inside a half is refused. Raw
// halves " a" and "b.c " pass and give the trimmed text; "a " before the "@" fails as its end
// moves when trimmed. Letter case is kept. When both halves are bad, the local part is the one
// reported.
std::expected<std::string, std::string> normalize_email(std::string_view raw) {
  const std::string_view trimmed = text::trim_unicode(raw);
  if (trimmed.empty()) return std::unexpected("empty");
  if (trimmed.find('@') == std::string_view::npos) return std::unexpected("missing @");
  // The last "@" of the trimmed text is the last of the raw text: trimming
  // removes white space only. The raw halves are checked for the bytes that
  // could end a header line, trailing ones included.
  const auto at = raw.rfind('@');
  const std::string_view raw_local = raw.substr(0, at), raw_domain = raw.substr(at + 1);
  auto unsafe = [](std::string_view part) { return text::holds_line_break_or_nul(part); };
  const std::string_view local = text::trim_unicode(raw_local), domain = text::trim_unicode(raw_domain);
  // Only the leading white space belongs to the trimming of the local part.
  const bool local_spaced = local.data() + local.size() != raw_local.data() + raw_local.size() ||
                            has_white_space(local);
  if (unsafe(raw_local) || local.empty() || local_spaced) return std::unexpected("invalid local part");
  // Mirror of the local part: white space may trail the domain but not lead it, so a moved start
  // means a space right after the "@".
  const bool domain_spaced = domain.data() != raw_domain.data() || has_white_space(domain);
  if (unsafe(raw_domain) || domain.empty() || domain_spaced || domain.find('.') == std::string_view::npos) {
    return std::unexpected("invalid domain");
  }
  return std::string(trimmed);
}

// Only the invalid address and database kinds carry the detail into the message; the others use
// fixed text. A duplicate is a validation failure by domain code but answers 409, not 400.
errors::ErrorEnvelope identity_err_to_envelope(const IdentityError& error) {
  using errors::DomainCode;
  switch (error.kind) {
    case IdentityErrorKind::not_found:
      return errors::build_error(DomainCode::NotFound, "IDENTITY_NOT_FOUND", 404, "Identity not found.");
    case IdentityErrorKind::invalid_email:
      return errors::build_error(DomainCode::ValidationFailed, "INVALID_EMAIL", 400,
                                 "Invalid email address: " + error.detail);
    case IdentityErrorKind::duplicate_email:
      return errors::build_error(DomainCode::ValidationFailed, "DUPLICATE_EMAIL", 409,
                                 "This email is already registered as an identity on the account.");
    case IdentityErrorKind::primary_cannot_be_removed:
      return errors::build_error(DomainCode::ValidationFailed, "PRIMARY_IDENTITY_CANNOT_BE_REMOVED", 400,
                                 "Primary identity cannot be removed.");
    case IdentityErrorKind::reply_to_loop:
      return errors::build_error(DomainCode::ValidationFailed, "REPLY_TO_LOOP", 400,
                                 "reply_to must not equal the identity's own email.");
    case IdentityErrorKind::invalid_capabilities:
      return errors::build_error(DomainCode::ValidationFailed, "INVALID_IDENTITY_CAPABILITIES", 400,
                                 "Choose a valid address type and a sending-enabled identity.");
    case IdentityErrorKind::db:
      break;
  }
  return errors::build_error(DomainCode::LocalDbLocked, "IDENTITY_DB_ERROR", 500, error.detail);
}

IdentityResult<CapabilityPatch> capability_patch(const json& params) {
  CapabilityPatch patch;
  const IdentityError refused{IdentityErrorKind::invalid_capabilities, {}};
  // Params that are not an object mean that nothing was given, not that the request is bad.
  if (!params.is_object()) return patch;
  if (auto it = params.find("addressKind"); it != params.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(refused);
    const auto& kind = it->get_ref<const std::string&>();
    // The comparison is exact, letter case included. {"addressKind": "group", "sendEnabled": null}
    // sets only the kind; {"sendEnabled": "true"} is refused because text is not a boolean.
    if (std::find(std::begin(kAddressKinds), std::end(kAddressKinds), kind) == std::end(kAddressKinds)) {
      return std::unexpected(refused);
    }
    patch.address_kind = kind;
  }
  if (auto it = params.find("sendEnabled"); it != params.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(refused);
    patch.send_enabled = it->get<bool>();
  }
  return patch;
}

// Judges by origin alone: the stored "sendEnabled" and verification status are not consulted here.
std::optional<std::string> gate_for_gmail(const Identity& identity) {
  if (identity.is_primary || identity.source == IdentitySource::gmail_send_as) return std::nullopt;
  return "Gmail rejects a From header that isn't a configured Send-As alias. Add '" + identity.email +
         "' under Settings \u2192 Accounts \u2192 Send mail as in Gmail, then re-sync identities.";
}

// Zero counts are written too, so a merge that changed nothing still reports all its keys.
json SendAsSyncReport::to_json() const {
  return json{{"added", added}, {"updated", updated}, {"removed", removed}, {"skipped", skipped}};
}

}  // namespace pimo::account_identity
