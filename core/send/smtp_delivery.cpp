/*
 * Delivers one prepared message over SMTP and reports the result in the form the Outbox stores.
 * Checks and lookups come first: recipients, sizes, account, endpoint and password are settled
 * before the server is contacted, so a refusal there means that nothing was sent. Once the server
 * accepts the message the result is a success, and a Sent copy that fails to store over IMAP only
 * changes the stage and note of that success. Two tables map SMTP and Gmail failures to
 * DeliveryFailure, where `unknown` marks the cases in which the message may already be out. The
 * Sent access loader repeats the account, endpoint and password lookup for IMAP and opens no
 * connection.
 */
#include "core/send/smtp_delivery.h"

#include <exception>
#include <functional>

#include "core/account.h"
#include "core/background_sync.h"
#include "core/imap_client/draft_sent.h"
#include "core/logging.h"
#include "core/provider/adapter.h"
#include "core/provider/endpoints.h"
#include "core/runtime.h"
#include "core/send/preparation.h"

namespace pimo::send {

using errors::DomainCode;
using smtp_client::SmtpFailureKind;

// Only the two OutcomeUnknown kinds set `unknown`; every other kind is recorded as a definite
// failure. The error code alone does not tell them apart: NetworkBeforeSubmission and
// NetworkOutcomeUnknown both carry NetworkTimeout, so callers must look at the flag before they
// allow another send.
DeliveryFailure smtp_delivery_failure(const smtp_client::SmtpFailure& failure) {
  switch (failure.kind) {
    case SmtpFailureKind::NetworkBeforeSubmission:
      return {"SMTP failed before message submission began", false, DomainCode::NetworkTimeout};
    case SmtpFailureKind::ProtocolBeforeSubmission:
      return {"SMTP failed before message submission began", false, DomainCode::ProtocolSmtpRejected};
    case SmtpFailureKind::NetworkOutcomeUnknown:
      return {"SMTP delivery outcome is unknown after a network failure", true, DomainCode::NetworkTimeout};
    case SmtpFailureKind::AuthenticationRejected:
      return {"SMTP authentication was rejected", false, DomainCode::ProtocolSmtpAuth};
    case SmtpFailureKind::TransientRejection:
      return {"SMTP temporarily rejected the message", false, DomainCode::RateLimited};
    case SmtpFailureKind::PermanentRejection:
      return {"SMTP permanently rejected the message", false, DomainCode::ProtocolSmtpRejected};
    // The one kind that passes on the failure's own message instead of a fixed text.
    case SmtpFailureKind::MessageTooLarge: return {failure.message, false, DomainCode::ResourceAttachmentTooLarge};
    case SmtpFailureKind::ProtocolOutcomeUnknown:
      return {"SMTP delivery outcome is unknown after a protocol failure", true, DomainCode::ProtocolSmtpRejected};
    case SmtpFailureKind::PreparedMessageUnavailable:
      return {"Prepared message evidence is unavailable", false, DomainCode::Internal};
  }
  // Reached only by a value outside the listed kinds; it is reported like a prepared message that
  // could not be read.
  return {"Prepared message evidence is unavailable", false, DomainCode::Internal};
}

// Turns the numeric kind into an Outbox outcome. `after_upload` matters for kind 7 alone: with it
// set, the result is an unknown outcome, because the message had already been uploaded; without
// it, kind 7 gives the same definite failure as kind 5. Kind 6 is unknown in either case.
DeliveryFailure gmail_upload_failure(const GmailUploadFailureKind& failure) {
  // No kind means that the message could not be read, so nothing was uploaded and the failure is
  // definite.
  if (!failure.kind) return {"Prepared Gmail message evidence is unavailable", false, DomainCode::Internal};
  switch (*failure.kind) {
    case 0: return {"Gmail authentication was rejected", false, DomainCode::AuthTokenExpired};
    case 1: return {"Gmail authorization was rejected", false, DomainCode::AuthProviderDenied};
    case 2: return {"Gmail temporarily rate limited the send", false, DomainCode::RateLimited};
    case 3: return {"Gmail storage or sending quota is exhausted", false, DomainCode::ResourceQuotaExceeded};
    case 4: return {"Gmail is temporarily unavailable before message upload", false, DomainCode::NetworkTimeout};
    case 5: return {"Gmail rejected the resumable send request", false, DomainCode::AuthProviderDenied};
    case 6:
      return {"Gmail delivery outcome remains unknown after resumable-session recovery", true,
              DomainCode::NetworkTimeout};
    case 7:
      if (failure.after_upload)
        return {"Gmail returned an invalid delivery receipt after message upload", true, DomainCode::NetworkTimeout};
      return {"Gmail rejected the resumable send request", false, DomainCode::AuthProviderDenied};
    default: return {"Prepared Gmail message evidence is unavailable", false, DomainCode::Internal};
  }
}

namespace {

// Builds a failure with `unknown` set to false, so it fits only the steps before the message is
// handed to the server.
std::unexpected<DeliveryFailure> refuse(std::string_view message, DomainCode code) {
  return std::unexpected(DeliveryFailure{std::string(message), false, code});
}

// An SMTP endpoint of a preset: port 465 is implicit TLS, any other STARTTLS.
smtp_client::SmtpEndpoint preset_smtp_endpoint(const provider::ProviderEndpoints& endpoints) {
  return {endpoints.smtp_host, endpoints.smtp_port, endpoints.smtp_port != 465};
}

// Fills the request from an endpoint and a login without connecting. The Sent copy and
// load_imap_sent_access both use it, so they log in with the same settings.
imap_client::ImapConnectionRequest imap_request(const provider::ProviderEndpoints& endpoints, std::string login,
                                                std::string password) {
  imap_client::ImapConnectionRequest request;
  request.host = endpoints.imap_host;
  request.port = endpoints.imap_port;
  request.starttls = endpoints.imap_security == provider::ImapSecurity::StartTls;
  request.id = endpoints.requires_imap_id;
  request.login = std::move(login);
  request.secret = std::move(password);
  return request;
}

}  // namespace

// The order of the steps carries the meaning of the result: each return before
// send_prepared_message is a definite failure, its own error may be definite or unknown, and
// nothing after it returns a failure.
std::expected<SmtpDelivery, DeliveryFailure> send_via_smtp_auth_code(const SmtpDeliveryRequest& request,
                                                                    const SmtpDeliveryOptions& options) {
  // 1-3. Recipients and sizes.
  if (request.to.empty() && request.cc.empty() && request.bcc.empty())
    return refuse("Recipient is required.", DomainCode::ValidationFailed);
  // The Sent copy is measured before the submission too, so a copy that breaks the limits stops
  // the send while nothing has gone out yet.
  if (auto sizes = validate_smtp_message_sizes(request.submission.size_bytes, request.sent_copy.size_bytes); !sizes)
    return refuse(sizes.error(), DomainCode::ResourceAttachmentTooLarge);
  // 4-6. The account and its SMTP endpoint.
  const auto account = account::lookup_account(request.account_id);
  if (!account) return refuse("The sending account is unavailable", DomainCode::AuthProviderDenied);
  const auto kind = provider::from_wire(account->provider);
  if (!kind) return refuse("The sending provider is unsupported", DomainCode::AuthProviderDenied);
  smtp_client::SmtpEndpoint endpoint;
  // Kept beside the SMTP endpoint for the Sent copy. Both branches below either fill it or return,
  // which is what makes the later dereference valid.
  std::optional<provider::ProviderEndpoints> imap_endpoints;
  if (*kind != provider::ProviderKind::Custom) {
    const provider::ProviderAdapter* adapter = provider::adapter_for_kind(*kind);
    // A kind without an adapter and an adapter without endpoints for this identity both end up as
    // nullopt and share one refusal.
    auto endpoints = adapter ? adapter->endpoints_for_identity(account->identity) : std::nullopt;
    if (!endpoints) return refuse("The provider has no registered SMTP endpoint", DomainCode::AuthProviderDenied);
    endpoint = preset_smtp_endpoint(*endpoints);
    // Moved only after the SMTP endpoint has been built from the same object.
    imap_endpoints = std::move(endpoints);
  } else {
    if (!account->custom_endpoints || account->custom_endpoints->smtp_host.empty() ||
        account->custom_endpoints->smtp_port == 0)
      return refuse("The custom account has no stored SMTP endpoint", DomainCode::AuthProviderDenied);
    // A custom account's security mode comes from its stored setting; it is not derived from the
    // port as it is for a preset.
    if (!account->smtp_security)
      return refuse("The custom account has no stored SMTP security mode", DomainCode::AuthProviderDenied);
    auto custom = smtp_client::SmtpEndpoint::custom(account->custom_endpoints->smtp_host,
                                                    account->custom_endpoints->smtp_port, *account->smtp_security);
    if (!custom) return refuse("The custom account has an invalid SMTP security mode", DomainCode::AuthProviderDenied);
    endpoint = std::move(*custom);
    imap_endpoints = account->custom_endpoints;
  }
  // 7. The stored password.
  auto password = account::load_imap_password(request.account_id);
  // The result has two levels: an outer error means that the keyring could not be read, an empty
  // inner value that it holds no password for this account.
  if (!password) return refuse("The mail credential could not be read from the keyring", DomainCode::AuthProviderDenied);
  if (!*password) return refuse("The mail credential is missing from the keyring", DomainCode::AuthProviderDenied);
  // 8. The submission, without Bcc in the data; Bcc travels in the envelope.
  const smtp_client::PreparedMessage submission{request.submission.sha256, request.submission.size_bytes};
  auto submitted = smtp_client::send_prepared_message(endpoint, account->identity, **password, account->identity,
                                                      request.to, request.cc, request.bcc, submission,
                                                      options.connect, options.store);
  // From here the failure may be unknown, so it goes through the table and not through refuse.
  if (!submitted) return std::unexpected(smtp_delivery_failure(submitted.error()));
  // 9. The Sent copy, at once and on this thread; its failure never undoes
  // the delivery.
  SmtpDelivery delivered{request.message_id, "reconciled", std::nullopt, std::nullopt};
  // Collects the cause from both an error result and an exception; while it stays empty, the copy
  // counts as stored.
  std::string failure;
  // An exception leaving this block would make a delivered message look like a failed send, so it
  // is caught and turned into text.
  try {
    auto connection = imap_request(*imap_endpoints, account->identity, **password);
    const blob_store::StoredBlob source{request.sent_copy.sha256, request.sent_copy.size_bytes};
    const blob_store::StoreContext store = options.store ? *options.store : blob_store::default_context();
    // Captures by value, so the function object owns the request, blob and store context that it
    // passes to the append.
    std::function<boost::asio::awaitable<imap_client::ImapResult<void>>()> body = [connection, source, store] {
      return imap_client::append_sent_message(connection, source, store);
    };
    auto appended = runtime::run_blocking_future(std::move(body));
    if (!appended) failure = appended.error().display();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    logging::logger("pimo::send")
        .warn("sent copy could not be stored after delivery account_id={} error={}", request.account_id, failure);
    // The stage and note tell the Outbox that only the copy is outstanding. The code is
    // ProtocolImapFolderGone whatever went wrong, a connection failure included; the actual cause
    // is found only in the log line above.
    delivered.delivery_stage = "sent_copy_pending";
    delivered.note = std::string(kSentCopyPending);
    delivered.note_code = DomainCode::ProtocolImapFolderGone;
  } else {
    // The copy is on the server now: the account's next pass, which takes
    // the Sent mailbox too, runs at once so that the copy is listed there.
    (void)background_sync::wake_now(request.account_id);
  }
  return delivered;
}

// Uses the provider kind given by the caller, not the one stored with the account, to choose
// between custom and preset endpoints.
std::expected<ImapSentAccess, SentAccessFailure> load_imap_sent_access(std::string_view account_id,
                                                                        provider::ProviderKind kind) {
  const auto account = account::lookup_account(account_id);
  if (!account) return std::unexpected(SentAccessFailure{DomainCode::NotFound, "The sending account is no longer available"});
  std::optional<provider::ProviderEndpoints> endpoints;
  if (kind == provider::ProviderKind::Custom) {
    endpoints = account->custom_endpoints;
    // Checks the IMAP host and port, where the SMTP delivery checks the SMTP ones: an account can
    // pass one check and fail the other.
    if (!endpoints || endpoints->imap_host.empty() || endpoints->imap_port == 0)
      return std::unexpected(
          SentAccessFailure{DomainCode::ValidationFailed, "The custom account has no stored IMAP endpoint"});
  } else {
    const provider::ProviderAdapter* adapter = provider::adapter_for_kind(kind);
    if (adapter) endpoints = adapter->endpoints_for_identity(account->identity);
    if (!endpoints)
      return std::unexpected(
          SentAccessFailure{DomainCode::ValidationFailed, "The provider has no registered IMAP endpoint"});
  }
  auto password = account::load_imap_password(account_id);
  // As in the delivery, an unreadable keyring and a missing password get separate messages, though
  // both carry AuthProviderDenied.
  if (!password)
    return std::unexpected(SentAccessFailure{DomainCode::AuthProviderDenied, "The account credential could not be read"});
  if (!*password)
    return std::unexpected(SentAccessFailure{DomainCode::AuthProviderDenied,
                                             "The account credential is unavailable; reconnect the account"});
  return ImapSentAccess{account->identity, imap_request(*endpoints, account->identity, **password)};
}

}  // namespace pimo::send
