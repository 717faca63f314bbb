// What the reading pane decides from the mailbox alone: which content state
// it shows, the thread's reading key, the notice for bodies that could not
// be downloaded, each message's body state and the header's recipients.
//
//   switch (detailContentState(mailbox)) { case DetailContentState::batch: ... }
//   auto reason = bodyUnavailableReason(*mailbox.threadDetail());
//   reason.message;   // "Reconnect this account to download message bodies."
//
// Pure functions of their arguments (the mailbox's current fields).
#pragma once

#include <QtCore/QString>

#include <optional>

#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

class MailboxModel;

// The content states of the pane, highest precedence first.
enum class DetailContentState { batch, loading, unavailable, searchPlaceholder, noSelection, conversation };

// "account:thread" of the selection (a missing part counts as empty).
QString threadKey(const MailboxModel& mailbox);
// Two or more threads selected while no search query is entered.
bool isBatchSelection(const MailboxModel& mailbox);
DetailContentState detailContentState(const MailboxModel& mailbox);
// The selected thread's summary in the list, for "Try again".
std::optional<wire::MailThreadSummary> detailRetryTarget(const MailboxModel& mailbox);
// The address (identity) of the first account whose id is the selected
// thread's account; none without such an account.
std::optional<QString> selectedThreadAccountIdentity(const MailboxModel& mailbox);

// The thread-level notice over bodies whose state is "unavailable".
struct BodyUnavailableReason {
  QString message;
  bool offersAccountSettings = false;
  bool offersRetry = false;
  bool operator==(const BodyUnavailableReason&) const = default;
};
// A message's state is exactly "unavailable".
bool hasUnavailableBody(const wire::MailThreadDetail& detail);
// The highest-ranked failure code of the unavailable messages decides.
BodyUnavailableReason bodyUnavailableReason(const wire::MailThreadDetail& detail);

// The body area of one message, first that holds.
enum class MessageBodyState { downloading, metadataOnly, notDownloaded, loaded };
MessageBodyState messageBodyState(const wire::MailMessage& message, bool isLoadingBody);

// The header's recipients: "toList" names (else addresses), else the last
// message's "recipientsTo" as stored, else "Recipients unavailable".
QString recipientSummary(const wire::MailThreadDetail& detail);

// The name a message or a thread shows: the sender, else the address.
QString displayName(const std::string& sender, const std::string& senderEmail);

}  // namespace pimo::ui
