// Threads, messages, labels and folder counters as the mailbox reading
// commands carry them (MailReadingCommands.h): a thread as a row of the
// thread list, a thread opened for reading with its messages, addresses and
// attachments, a label of an account, the counters of one folder. Named
// values ("bodyState", "bodyFailureCode", "remoteContentReviewReason", a
// label's "type") are plain text.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// One row of a thread list.
struct MailThreadSummary {
  std::string accountId{};
  std::string threadId{};
  std::string sender{};
  std::string senderEmail{};
  std::string subject{};
  std::string snippet{};
  std::string timeLabel{};  // formatted by the core
  bool unread = false;
  bool starred = false;
  bool hasAttachment = false;
  std::vector<std::string> labelIds{};  // MailLabel ids
  bool isNewsletter = false;
  PIMO_WIRE_FIELDS(MailThreadSummary, required("accountId", &Self::accountId), required("threadId", &Self::threadId),
                   required("sender", &Self::sender), required("senderEmail", &Self::senderEmail),
                   required("subject", &Self::subject), required("snippet", &Self::snippet),
                   required("timeLabel", &Self::timeLabel), required("unread", &Self::unread),
                   required("starred", &Self::starred), required("hasAttachment", &Self::hasAttachment),
                   required("labelIds", &Self::labelIds), required("isNewsletter", &Self::isNewsletter))
};

struct MailAddress {
  std::optional<std::string> name{};
  std::string email{};
  PIMO_WIRE_FIELDS(MailAddress, optional("name", &Self::name), required("email", &Self::email))
};

struct MailAttachment {
  std::optional<std::string> attachmentId{};  // what "mail.getAttachment" takes
  std::optional<std::string> messageId{};
  std::string filename{};
  std::optional<std::string> mimeType{};
  std::optional<std::int64_t> sizeBytes{};
  std::optional<std::string> sizeLabel{};
  std::optional<std::string> gmailAttachmentId{};
  PIMO_WIRE_FIELDS(MailAttachment, optional("attachmentId", &Self::attachmentId),
                   optional("messageId", &Self::messageId), required("filename", &Self::filename),
                   optional("mimeType", &Self::mimeType), optional("sizeBytes", &Self::sizeBytes),
                   optional("sizeLabel", &Self::sizeLabel), optional("gmailAttachmentId", &Self::gmailAttachmentId))
};

// A message's "internalTs" (MailMessage, MailSearchResult) in epoch
// milliseconds: the core writes milliseconds from 10,000,000,000 up and
// seconds below. Every reader of the field goes through here, so the thread
// list and the search list agree on a message's time. Seconds past the 64-bit
// range of milliseconds (only a hostile value) stop at its end.
constexpr std::int64_t messageTimeMs(std::int64_t internalTs) {
  constexpr std::int64_t kFirstMilliseconds = 10'000'000'000;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (internalTs >= kFirstMilliseconds) return internalTs;
  if (internalTs < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return internalTs * 1000;
}

// One message of a thread. labelIds is ONE comma-separated text here, unlike
// the thread records' lists. internalTs as the core wrote it: messageTimeMs()
// reads it.
struct MailMessage {
  std::string messageId{};  // the local store's id
  std::string sender{};
  std::string senderEmail{};
  std::string recipientsTo{};
  std::string recipientsCc{};
  std::string subject{};
  std::string bodyText{};
  std::string bodyHtml{};
  std::optional<std::string> remoteContentReviewReason{};  // "junk", "authenticationConcern"
  std::optional<std::string> bodyState{};                  // "available", "metadataOnly", "unavailable"
  std::optional<std::string> bodyFailureCode{};            // with bodyState "unavailable"
  std::optional<bool> bodyFailureRetryable{};
  std::string snippet{};
  std::string gmailMessageId{};  // "" when none
  std::string rfcMessageId{};    // "" when none
  std::string inReplyTo{};
  std::string referenceIds{};
  std::string labelIds{};
  bool unread = false;
  bool starred = false;
  bool hasAttachment = false;
  std::int64_t internalTs = 0;
  // The Date header's moment (epoch milliseconds) where the core read one:
  // what orders messages of one arrival time.
  std::optional<std::int64_t> dateTs{};
  std::string listUnsubscribe{};
  std::string listId{};
  bool isNewsletter = false;
  std::optional<std::vector<std::string>> deliveryAddresses{};
  PIMO_WIRE_FIELDS(MailMessage, required("messageId", &Self::messageId), required("sender", &Self::sender),
                   required("senderEmail", &Self::senderEmail), required("recipientsTo", &Self::recipientsTo),
                   required("recipientsCc", &Self::recipientsCc), required("subject", &Self::subject),
                   required("bodyText", &Self::bodyText), required("bodyHtml", &Self::bodyHtml),
                   optional("remoteContentReviewReason", &Self::remoteContentReviewReason),
                   optional("bodyState", &Self::bodyState), optional("bodyFailureCode", &Self::bodyFailureCode),
                   optional("bodyFailureRetryable", &Self::bodyFailureRetryable), required("snippet", &Self::snippet),
                   required("gmailMessageId", &Self::gmailMessageId), required("rfcMessageId", &Self::rfcMessageId),
                   required("inReplyTo", &Self::inReplyTo), required("referenceIds", &Self::referenceIds),
                   required("labelIds", &Self::labelIds), required("unread", &Self::unread),
                   required("starred", &Self::starred), required("hasAttachment", &Self::hasAttachment),
                   required("internalTs", &Self::internalTs), optional("dateTs", &Self::dateTs),
                   required("listUnsubscribe", &Self::listUnsubscribe), required("listId", &Self::listId),
                   required("isNewsletter", &Self::isNewsletter), optional("deliveryAddresses", &Self::deliveryAddresses))
};

// A thread opened for reading; messages newest first.
struct MailThreadDetail {
  std::string threadId{};
  std::string subject{};
  std::string sender{};
  std::string senderEmail{};
  std::string participantLabel{};
  std::string timeLabel{};
  std::string body{};
  std::optional<std::string> bodyHtml{};
  std::optional<std::string> remoteContentReviewReason{};
  std::vector<MailAttachment> attachments{};
  std::vector<MailMessage> messages{};
  std::optional<std::vector<MailAddress>> toList{};
  std::optional<std::vector<MailAddress>> ccList{};
  std::optional<std::vector<MailAddress>> bccList{};
  std::optional<std::vector<std::string>> labelIds{};
  std::optional<std::string> debugError{};
  std::optional<std::string> folder{};  // as ListThreadsRequest.folder: "inbox", ...
  PIMO_WIRE_FIELDS(MailThreadDetail, required("threadId", &Self::threadId), required("subject", &Self::subject),
                   required("sender", &Self::sender), required("senderEmail", &Self::senderEmail),
                   required("participantLabel", &Self::participantLabel), required("timeLabel", &Self::timeLabel),
                   required("body", &Self::body), optional("bodyHtml", &Self::bodyHtml),
                   optional("remoteContentReviewReason", &Self::remoteContentReviewReason),
                   required("attachments", &Self::attachments), required("messages", &Self::messages),
                   optional("toList", &Self::toList), optional("ccList", &Self::ccList),
                   optional("bccList", &Self::bccList), optional("labelIds", &Self::labelIds),
                   optional("debugError", &Self::debugError), optional("folder", &Self::folder))
};

// One label of an account; type "user" marks one the user made.
struct MailLabel {
  std::string accountId{};
  std::string id{};
  std::string name{};
  std::string color{};
  std::string type{};
  PIMO_WIRE_FIELDS(MailLabel, required("accountId", &Self::accountId), required("id", &Self::id),
                   required("name", &Self::name), required("color", &Self::color), required("type", &Self::type))
};

// The counters of one folder.
struct MailFolderStat {
  std::string folder{};
  std::optional<std::string> displayName{};
  std::int64_t unread = 0;
  std::int64_t total = 0;
  std::optional<std::int64_t> messageTotal{};  // held locally
  std::optional<std::int64_t> remoteMessageTotal{};
  std::optional<std::int64_t> remoteUnreadTotal{};
  std::optional<bool> historyComplete{};
  PIMO_WIRE_FIELDS(MailFolderStat, required("folder", &Self::folder), optional("displayName", &Self::displayName),
                   required("unread", &Self::unread), required("total", &Self::total),
                   optional("messageTotal", &Self::messageTotal),
                   optional("remoteMessageTotal", &Self::remoteMessageTotal),
                   optional("remoteUnreadTotal", &Self::remoteUnreadTotal),
                   optional("historyComplete", &Self::historyComplete))
};

// Their coding is compiled once, in MailRecords.cpp.
PIMO_WIRE_EXTERN(MailThreadSummary);
PIMO_WIRE_EXTERN(MailAddress);
PIMO_WIRE_EXTERN(MailAttachment);
PIMO_WIRE_EXTERN(MailMessage);
PIMO_WIRE_EXTERN(MailThreadDetail);
PIMO_WIRE_EXTERN(MailLabel);
PIMO_WIRE_EXTERN(MailFolderStat);

}  // namespace pimo::wire
