// The request and response records of the mailbox reading commands:
//
//   "mail.listThreads"     ListThreadsRequest        ListThreadsResponse
//   "mail.getThread"       GetThreadRequest          GetThreadResponse
//   "mail.listFolderStats" ListFolderStatsRequest    ListFolderStatsResponse
//   "mail.listLabels"      MailListLabelsRequest     MailListLabelsResponse
//   "mail.getAttachment"   GetAttachmentRequest      GetAttachmentResponse
//   "mail.getInlineImage"  MailGetInlineImageRequest MailGetInlineImageResponse
//   "mail.exportRaw"       MailExportRawRequest      MailExportRawResponse
//
// The content replies name content in the core's blob store by its SHA-256
// digest (hexadecimal); GetAttachmentResponse.url is the blob reference
// "roziruvi://DIGEST?type=MIME&name=FILENAME", both percent-encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/MailRecords.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// "accountId" is always written: null asks for every account together (the
// reply then says "__all__"), while a missing member lets the core choose
// one account.
struct ListThreadsRequest {
  std::optional<std::string> accountId{};
  std::string folder{};  // "inbox", "sent", "drafts", "archive", "spam", "trash"
  std::int64_t limit = 0;  // the application asks for 20; the core serves at most 50
  std::optional<std::string> cursor{};  // nextCursor of the previous page
  std::optional<std::string> filter{};  // "unread" or "starred"
  PIMO_WIRE_FIELDS(ListThreadsRequest, nullWhenAbsent("accountId", &Self::accountId),
                   required("folder", &Self::folder), required("limit", &Self::limit),
                   optional("cursor", &Self::cursor), optional("filter", &Self::filter))
};

struct ListThreadsResponse {
  std::string accountId{};  // "__all__" for the combined view
  std::string folder{};
  std::vector<MailThreadSummary> items{};
  std::optional<std::string> nextCursor{};
  std::optional<std::string> resumeCursor{};
  std::optional<std::int64_t> totalCount{};
  std::optional<std::int64_t> unreadCount{};
  std::optional<bool> hasMore{};
  std::optional<bool> fromCache{};
  std::optional<std::string> debugError{};
  PIMO_WIRE_FIELDS(ListThreadsResponse, required("accountId", &Self::accountId), required("folder", &Self::folder),
                   required("items", &Self::items), optional("nextCursor", &Self::nextCursor),
                   optional("resumeCursor", &Self::resumeCursor), optional("totalCount", &Self::totalCount),
                   optional("unreadCount", &Self::unreadCount), optional("hasMore", &Self::hasMore),
                   optional("fromCache", &Self::fromCache), optional("debugError", &Self::debugError))
};

struct GetThreadRequest {
  std::string accountId{};
  std::string threadId{};
  std::optional<std::string> messageId{};  // only this message of the thread
  std::optional<std::int64_t> messageOffset{};  // messages skipped, newest first
  PIMO_WIRE_FIELDS(GetThreadRequest, required("accountId", &Self::accountId), required("threadId", &Self::threadId),
                   optional("messageId", &Self::messageId), optional("messageOffset", &Self::messageOffset))
};

struct GetThreadResponse {
  MailThreadDetail thread{};
  PIMO_WIRE_FIELDS(GetThreadResponse, required("thread", &Self::thread))
};

struct ListFolderStatsRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(ListFolderStatsRequest, required("accountId", &Self::accountId))
};

struct MailListLabelsRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(MailListLabelsRequest, required("accountId", &Self::accountId))
};

struct ListFolderStatsResponse {
  std::string accountId{};
  std::vector<MailFolderStat> items{};
  std::optional<std::string> debugError{};
  PIMO_WIRE_FIELDS(ListFolderStatsResponse, required("accountId", &Self::accountId), required("items", &Self::items),
                   optional("debugError", &Self::debugError))
};

// Labels by type (descending), then name.
struct MailListLabelsResponse {
  std::vector<MailLabel> labels{};
  std::optional<std::vector<std::string>> debugFetchErrors{};
  PIMO_WIRE_FIELDS(MailListLabelsResponse, required("labels", &Self::labels),
                   optional("debugFetchErrors", &Self::debugFetchErrors))
};

struct GetAttachmentRequest {
  std::string accountId{};
  std::string messageId{};
  std::string attachmentId{};
  PIMO_WIRE_FIELDS(GetAttachmentRequest, required("accountId", &Self::accountId),
                   required("messageId", &Self::messageId), required("attachmentId", &Self::attachmentId))
};

struct MailGetInlineImageRequest {
  std::string accountId{};
  std::string messageId{};
  std::string cid{};  // the content id the message's HTML refers to
  PIMO_WIRE_FIELDS(MailGetInlineImageRequest, required("accountId", &Self::accountId),
                   required("messageId", &Self::messageId), required("cid", &Self::cid))
};

struct MailExportRawRequest {
  std::string accountId{};
  std::string messageId{};
  PIMO_WIRE_FIELDS(MailExportRawRequest, required("accountId", &Self::accountId),
                   required("messageId", &Self::messageId))
};

struct GetAttachmentResponse {
  std::string url{};  // the blob reference
  std::string sha256{};
  std::string filename{};
  std::string mimeType{};
  std::int64_t sizeBytes = 0;
  PIMO_WIRE_FIELDS(GetAttachmentResponse, required("url", &Self::url), required("sha256", &Self::sha256),
                   required("filename", &Self::filename), required("mimeType", &Self::mimeType),
                   required("sizeBytes", &Self::sizeBytes))
};

struct MailGetInlineImageResponse {
  std::string sha256{};
  std::string mimeType{};
  std::int64_t sizeBytes = 0;
  PIMO_WIRE_FIELDS(MailGetInlineImageResponse, required("sha256", &Self::sha256),
                   required("mimeType", &Self::mimeType), required("sizeBytes", &Self::sizeBytes))
};

struct MailExportRawResponse {
  std::string sha256{};
  std::string filename{};  // "message-ID.eml"
  std::string mimeType{};  // "message/rfc822"
  std::int64_t sizeBytes = 0;
  PIMO_WIRE_FIELDS(MailExportRawResponse, required("sha256", &Self::sha256), required("filename", &Self::filename),
                   required("mimeType", &Self::mimeType), required("sizeBytes", &Self::sizeBytes))
};

// Their coding is compiled once, in MailReadingCommands.cpp.
PIMO_WIRE_EXTERN(ListThreadsRequest);
PIMO_WIRE_EXTERN(ListThreadsResponse);
PIMO_WIRE_EXTERN(GetThreadRequest);
PIMO_WIRE_EXTERN(GetThreadResponse);
PIMO_WIRE_EXTERN(ListFolderStatsRequest);
PIMO_WIRE_EXTERN(MailListLabelsRequest);
PIMO_WIRE_EXTERN(ListFolderStatsResponse);
PIMO_WIRE_EXTERN(MailListLabelsResponse);
PIMO_WIRE_EXTERN(GetAttachmentRequest);
PIMO_WIRE_EXTERN(MailGetInlineImageRequest);
PIMO_WIRE_EXTERN(MailExportRawRequest);
PIMO_WIRE_EXTERN(GetAttachmentResponse);
PIMO_WIRE_EXTERN(MailGetInlineImageResponse);
PIMO_WIRE_EXTERN(MailExportRawResponse);

}  // namespace pimo::wire
