// The delivery of one prepared message through SMTP with the account's
// stored password (the authorisation code many providers issue), the Sent
// copy stored right after the server took the message, the tables that turn
// SMTP and Gmail upload failures into Outbox outcomes, and the IMAP access
// that Sent checks use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blob_store.h"
#include "core/errors.h"
#include "core/imap_client/opening.h"
#include "core/provider/provider_kind.h"
#include "core/send/message_writer.h"
#include "core/smtp_client.h"

namespace pimo::send {

// One failed delivery as the Outbox records it. `unknown`: the message may
// have reached the provider, so the item becomes "deliveryUnknown" and is
// never sent again on its own.
struct DeliveryFailure {
  std::string message;
  bool unknown = false;
  errors::DomainCode code = errors::DomainCode::Internal;
  bool operator==(const DeliveryFailure&) const = default;
};

// The SMTP submission's failure as an Outbox outcome.
DeliveryFailure smtp_delivery_failure(const smtp_client::SmtpFailure& failure);

// A failed Gmail upload: its kind (0-7, none for a message that could not be
// read) and whether the failing answer came after the message was uploaded.
struct GmailUploadFailureKind {
  std::optional<std::uint8_t> kind;
  bool after_upload = false;
};
DeliveryFailure gmail_upload_failure(const GmailUploadFailureKind& failure);

inline constexpr std::string_view kSentCopyPending = "Message delivered; saving the Sent copy is still pending";

// A message the SMTP server accepted.
struct SmtpDelivery {
  std::string provider_message_id;  // the item's Message-ID
  std::string delivery_stage;       // 'reconciled' or 'sent_copy_pending'
  std::optional<std::string> note;  // kSentCopyPending when the Sent copy is not stored
  std::optional<errors::DomainCode> note_code;
};

// Everything one SMTP delivery needs besides the account.
struct SmtpDeliveryRequest {
  std::string account_id;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  PreparedMessage submission;  // written without Bcc
  PreparedMessage sent_copy;   // with Bcc, filed in Sent
  std::string message_id;
};

// How the delivery reaches its servers; tests put scripted connections or
// another blob store here.
struct SmtpDeliveryOptions {
  smtp_client::ConnectOptions connect;
  const blob_store::StoreContext* store = nullptr;
};

// Checks the recipients and sizes, resolves the account's SMTP endpoint and
// password, submits the message and stores the Sent copy over IMAP on this
// same thread. Blocks its thread: run it on the blocking pool.
std::expected<SmtpDelivery, DeliveryFailure> send_via_smtp_auth_code(const SmtpDeliveryRequest& request,
                                                                    const SmtpDeliveryOptions& options = {});

// The IMAP login of an account for its Sent mailbox.
struct ImapSentAccess {
  std::string login;
  imap_client::ImapConnectionRequest connection;  // host, port, security, login and password
};
struct SentAccessFailure {
  errors::DomainCode code = errors::DomainCode::Internal;
  std::string message;
};
std::expected<ImapSentAccess, SentAccessFailure> load_imap_sent_access(std::string_view account_id,
                                                                        provider::ProviderKind kind);

}  // namespace pimo::send
