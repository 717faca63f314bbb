// The records of the invoice commands:
//
//   "invoices.list"            InvoicesListRequest          InvoicesListResponse
//   "invoices.get"             InvoicesGetRequest           InvoicesGetResponse
//   "invoices.update"          InvoiceUpdateRequest         InvoicesGetResponse
//                              InvoiceFieldsUpdateRequest   InvoicesGetResponse
//   "invoices.fetchOriginal"   InvoicesFetchOriginalRequest InvoicesFetchOriginalResponse
//   "invoices.scan"            InvoicesScanRequest          InvoicesScanResponse
//   "invoices.scanControl"     InvoicesScanControlRequest   InvoicesScanControlResponse
//   "invoices.scanStatus"      InvoicesScanStatusRequest    InvoicesScanStatusResponse
//   "invoices.settings.get"    InvoicesListRequest ({})     InvoiceArchiveResponse
//   "invoices.settings.update" InvoiceArchiveUpdate         InvoiceArchiveResponse
//   "invoices.manualAdd"       InvoiceManualAddRequest      InvoiceManualAddResponse
//   "invoices.export"          InvoiceExportRequest         InvoiceExportResponse
//
// Statuses, phases, actions and outcomes are plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/InvoiceRecords.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// One page of the library with its filters; every member is written only
// when set, so a request with nothing set is {}.
struct InvoicesListRequest {
  std::optional<std::string> scopeId{};  // the core lists "personal" without one
  std::optional<std::int64_t> pageSize{};
  std::optional<std::string> cursor{};  // the previous page's nextCursor
  std::optional<std::string> accountId{};
  std::optional<std::int64_t> issuedAfterMs{};
  std::optional<std::int64_t> issuedBeforeMs{};
  std::optional<std::string> originalState{};  // "all", "ready", "missing"
  std::optional<std::string> query{};
  std::optional<std::string> sourceKind{};  // "all", "mail", "manual"
  std::optional<std::vector<std::string>> issuerKeys{};  // InvoicePartyOption keys; [] is no restriction
  std::optional<std::vector<std::string>> buyerKeys{};
  std::optional<bool> needsReviewOnly{};
  std::optional<bool> includeFacets{};  // ask for the parties and the totals
  PIMO_WIRE_FIELDS(InvoicesListRequest, optional("scopeId", &Self::scopeId), optional("pageSize", &Self::pageSize),
                   optional("cursor", &Self::cursor), optional("accountId", &Self::accountId),
                   optional("issuedAfterMs", &Self::issuedAfterMs), optional("issuedBeforeMs", &Self::issuedBeforeMs),
                   optional("originalState", &Self::originalState), optional("query", &Self::query),
                   optional("sourceKind", &Self::sourceKind), optional("issuerKeys", &Self::issuerKeys),
                   optional("buyerKeys", &Self::buyerKeys), optional("needsReviewOnly", &Self::needsReviewOnly),
                   optional("includeFacets", &Self::includeFacets))
};

struct InvoicesListResponse {
  std::vector<InvoiceSummary> invoices{};
  std::optional<std::string> nextCursor{};  // none on the last page
  std::optional<std::vector<InvoicePartyOption>> issuers{};  // with includeFacets
  std::optional<std::vector<InvoicePartyOption>> buyers{};
  std::optional<InvoiceListTotals> totals{};
  PIMO_WIRE_FIELDS(InvoicesListResponse, required("invoices", &Self::invoices),
                   optional("nextCursor", &Self::nextCursor), optional("issuers", &Self::issuers),
                   optional("buyers", &Self::buyers), optional("totals", &Self::totals))
};

struct InvoicesGetRequest {
  std::string invoiceId{};
  PIMO_WIRE_FIELDS(InvoicesGetRequest, required("invoiceId", &Self::invoiceId))
};
struct InvoicesFetchOriginalRequest {
  std::string invoiceId{};
  PIMO_WIRE_FIELDS(InvoicesFetchOriginalRequest, required("invoiceId", &Self::invoiceId))
};

// The reply of "invoices.get" and "invoices.update".
struct InvoicesGetResponse {
  std::optional<InvoiceDetail> invoice{};
  PIMO_WIRE_FIELDS(InvoicesGetResponse, optional("invoice", &Self::invoice))
};

// Downloads the originals from the link in the invoice's source mail.
struct InvoicesFetchOriginalResponse {
  std::string invoiceId{};
  std::int64_t downloadedCount = 0;
  std::vector<std::string> formats{};
  PIMO_WIRE_FIELDS(InvoicesFetchOriginalResponse, required("invoiceId", &Self::invoiceId),
                   required("downloadedCount", &Self::downloadedCount), required("formats", &Self::formats))
};

// A scan run over the mail received in a window (none: the year up to now).
struct InvoicesScanRequest {
  std::optional<std::string> scopeId{};
  std::optional<std::vector<std::string>> accountIds{};  // none: every account
  std::optional<std::int64_t> receivedAfterMs{};
  std::optional<std::int64_t> receivedBeforeMs{};
  std::optional<std::string> timeZone{};  // IANA, the system's
  PIMO_WIRE_FIELDS(InvoicesScanRequest, optional("scopeId", &Self::scopeId),
                   optional("accountIds", &Self::accountIds), optional("receivedAfterMs", &Self::receivedAfterMs),
                   optional("receivedBeforeMs", &Self::receivedBeforeMs), optional("timeZone", &Self::timeZone))
};

struct InvoicesScanResponse {
  std::int64_t enqueued = 0;
  std::int64_t processed = 0;
  std::optional<std::string> runId{};
  std::optional<std::string> status{};
  PIMO_WIRE_FIELDS(InvoicesScanResponse, required("enqueued", &Self::enqueued),
                   required("processed", &Self::processed), optional("runId", &Self::runId),
                   optional("status", &Self::status))
};

// action "pause", "resume", "cancel", "retryFailedRanges",
// "retryFailedCandidates".
struct InvoicesScanControlRequest {
  std::string runId{};
  std::string action{};
  PIMO_WIRE_FIELDS(InvoicesScanControlRequest, required("runId", &Self::runId), required("action", &Self::action))
};

struct InvoicesScanControlResponse {
  std::string runId{};
  std::string status{};
  PIMO_WIRE_FIELDS(InvoicesScanControlResponse, required("runId", &Self::runId), required("status", &Self::status))
};

// None lets the core choose the run.
struct InvoicesScanStatusRequest {
  std::optional<std::string> runId{};
  PIMO_WIRE_FIELDS(InvoicesScanStatusRequest, optional("runId", &Self::runId))
};

// A candidate message whose processing failed; the last three are none once
// the message is no longer stored.
struct InvoicesFailedCandidateMessage {
  std::string accountId{};
  std::string messageId{};
  std::optional<std::string> threadId{};
  std::optional<std::string> sender{};
  std::optional<std::string> subject{};
  std::string failureClass{};  // "CANDIDATE_PROCESSING_FAILED"
  PIMO_WIRE_FIELDS(InvoicesFailedCandidateMessage, required("accountId", &Self::accountId),
                   required("messageId", &Self::messageId), optional("threadId", &Self::threadId),
                   optional("sender", &Self::sender), optional("subject", &Self::subject),
                   required("failureClass", &Self::failureClass))
};

// The progress of one scan run.
struct InvoicesScanStatusResponse {
  std::string runId{};
  std::string status{};  // "queued", "running", "paused", "completed", "completed_with_errors", ...
  std::string phase{};   // "enumerating", "processing"
  std::int64_t receivedAfterMs = 0;
  std::int64_t receivedBeforeMs = 0;
  std::int64_t totalShards = 0;
  std::int64_t completedShards = 0;
  std::int64_t examined = 0;
  std::int64_t candidates = 0;
  std::int64_t processed = 0;
  std::int64_t recognized = 0;
  std::int64_t failed = 0;
  std::int64_t failedShardCount = 0;
  std::int64_t failedMessageCount = 0;
  std::vector<InvoicesFailedCandidateMessage> failedCandidateMessages{};  // at most 100, newest first
  std::optional<std::string> lastErrorCode{};
  PIMO_WIRE_FIELDS(InvoicesScanStatusResponse, required("runId", &Self::runId), required("status", &Self::status),
                   required("phase", &Self::phase), required("receivedAfterMs", &Self::receivedAfterMs),
                   required("receivedBeforeMs", &Self::receivedBeforeMs), required("totalShards", &Self::totalShards),
                   required("completedShards", &Self::completedShards), required("examined", &Self::examined),
                   required("candidates", &Self::candidates), required("processed", &Self::processed),
                   required("recognized", &Self::recognized), required("failed", &Self::failed),
                   required("failedShardCount", &Self::failedShardCount),
                   required("failedMessageCount", &Self::failedMessageCount),
                   required("failedCandidateMessages", &Self::failedCandidateMessages),
                   optional("lastErrorCode", &Self::lastErrorCode))
};

// The change of an invoice's library status ("reviewed" when the user
// confirms it).
struct InvoiceStatusPatch {
  std::string status{};
  PIMO_WIRE_FIELDS(InvoiceStatusPatch, required("status", &Self::status))
};
struct InvoiceUpdateRequest {
  std::string invoiceId{};
  InvoiceStatusPatch patch{};
  PIMO_WIRE_FIELDS(InvoiceUpdateRequest, required("invoiceId", &Self::invoiceId), required("patch", &Self::patch))
};

// The corrected fields of an invoice: every editable field is written, a
// cleared one as null, so the core clears it. The correction form never sets
// the status.
struct InvoiceFieldsPatch {
  std::optional<std::string> status{};
  std::string currency{};
  std::int64_t amountTotalMinor = 0;
  std::optional<std::int64_t> amountTaxMinor{};
  std::optional<std::int64_t> amountExclTaxMinor{};
  std::optional<std::int64_t> taxRateBp{};
  std::optional<std::int64_t> issuedAtMs{};
  std::optional<std::string> issuer{};
  std::optional<std::string> issuerTaxId{};
  std::optional<std::string> buyer{};
  std::optional<std::string> buyerTaxId{};
  std::optional<std::string> invoiceNumber{};
  std::optional<std::string> invoiceCode{};
  std::optional<std::string> checkCode{};
  PIMO_WIRE_FIELDS(InvoiceFieldsPatch, optional("status", &Self::status), required("currency", &Self::currency),
                   required("amountTotalMinor", &Self::amountTotalMinor),
                   nullWhenAbsent("amountTaxMinor", &Self::amountTaxMinor),
                   nullWhenAbsent("amountExclTaxMinor", &Self::amountExclTaxMinor),
                   nullWhenAbsent("taxRateBp", &Self::taxRateBp), nullWhenAbsent("issuedAtMs", &Self::issuedAtMs),
                   nullWhenAbsent("issuer", &Self::issuer), nullWhenAbsent("issuerTaxId", &Self::issuerTaxId),
                   nullWhenAbsent("buyer", &Self::buyer), nullWhenAbsent("buyerTaxId", &Self::buyerTaxId),
                   nullWhenAbsent("invoiceNumber", &Self::invoiceNumber),
                   nullWhenAbsent("invoiceCode", &Self::invoiceCode), nullWhenAbsent("checkCode", &Self::checkCode))
};
struct InvoiceFieldsUpdateRequest {
  std::string invoiceId{};
  InvoiceFieldsPatch patch{};
  PIMO_WIRE_FIELDS(InvoiceFieldsUpdateRequest, required("invoiceId", &Self::invoiceId),
                   required("patch", &Self::patch))
};

// The automatic archive folder as the core keeps it; no folder: archiving is
// off.
// A scope's library preferences with its archive state (the archive keys are
// left out when the core could not read them).
struct InvoiceArchiveSettings {
  std::optional<std::string> scopeId{};
  std::optional<std::string> density{};               // "cozy", "comfortable", "compact"
  std::optional<std::string> reviewedRetainOnEdit{};  // "ask", "keep", "revert"
  std::optional<std::int64_t> exportMinConfidenceBp{};
  std::optional<std::int64_t> updatedAtMs{};
  std::optional<std::string> archiveFolder{};
  std::optional<std::int64_t> archivePendingCount{};  // documents still to copy
  std::optional<std::string> archiveError{};          // while archiving fails
  PIMO_WIRE_FIELDS(InvoiceArchiveSettings, optional("scopeId", &Self::scopeId), optional("density", &Self::density),
                   optional("reviewedRetainOnEdit", &Self::reviewedRetainOnEdit),
                   optional("exportMinConfidenceBp", &Self::exportMinConfidenceBp),
                   optional("updatedAtMs", &Self::updatedAtMs), optional("archiveFolder", &Self::archiveFolder),
                   optional("archivePendingCount", &Self::archivePendingCount),
                   optional("archiveError", &Self::archiveError))
};

// The reply of "invoices.settings.get" and "invoices.settings.update".
struct InvoiceArchiveResponse {
  InvoiceArchiveSettings settings{};
  PIMO_WIRE_FIELDS(InvoiceArchiveResponse, required("settings", &Self::settings))
};

// The folder is always written; null turns automatic archiving off.
struct InvoiceArchivePatch {
  std::optional<std::string> archiveFolder{};
  PIMO_WIRE_FIELDS(InvoiceArchivePatch, nullWhenAbsent("archiveFolder", &Self::archiveFolder))
};
struct InvoiceArchiveUpdate {
  InvoiceArchivePatch patch{};
  PIMO_WIRE_FIELDS(InvoiceArchiveUpdate, required("patch", &Self::patch))
};

// One file added to the library by hand: its bytes in standard Base64.
struct InvoiceManualAddRequest {
  std::optional<std::string> scopeId{};
  std::string fileB64{};
  std::string mime{};
  std::string filename{};
  std::optional<std::vector<std::string>> onlyFilenames{};  // an archive's members to import; none: all
  PIMO_WIRE_FIELDS(InvoiceManualAddRequest, optional("scopeId", &Self::scopeId), required("fileB64", &Self::fileB64),
                   required("mime", &Self::mime), required("filename", &Self::filename),
                   optional("onlyFilenames", &Self::onlyFilenames))
};

// One member of an imported archive.
struct InvoiceImportMember {
  std::string filename{};
  std::string outcome{};  // "inserted", "supplemented", "duplicate", "failed"
  std::optional<std::string> invoiceId{};
  std::optional<bool> needsReview{};
  std::optional<std::string> errorCode{};
  PIMO_WIRE_FIELDS(InvoiceImportMember, required("filename", &Self::filename), required("outcome", &Self::outcome),
                   optional("invoiceId", &Self::invoiceId), optional("needsReview", &Self::needsReview),
                   optional("errorCode", &Self::errorCode))
};

struct InvoiceManualAddResponse {
  std::optional<std::vector<std::string>> invoiceIds{};  // an archive's
  std::optional<std::string> invoiceId{};
  std::string outcome{};
  std::string providerKind{};
  std::int64_t confidenceBp = 0;
  std::optional<bool> needsReview{};
  std::optional<std::vector<InvoiceImportMember>> results{};  // one per archive member
  PIMO_WIRE_FIELDS(InvoiceManualAddResponse, optional("invoiceIds", &Self::invoiceIds),
                   optional("invoiceId", &Self::invoiceId), required("outcome", &Self::outcome),
                   required("providerKind", &Self::providerKind), required("confidenceBp", &Self::confidenceBp),
                   optional("needsReview", &Self::needsReview), optional("results", &Self::results))
};

// A package of invoices written into a folder.
struct InvoiceExportRequest {
  std::optional<std::string> scopeId{};
  std::string template_{};  // "reimbursement_zip"
  bool includeNeedsReview = false;
  std::vector<std::string> invoiceIds{};  // in order
  std::string destinationPath{};
  std::string stagingDirectory{};  // a fresh folder on the destination's volume
  PIMO_WIRE_FIELDS(InvoiceExportRequest, optional("scopeId", &Self::scopeId), required("template", &Self::template_),
                   required("includeNeedsReview", &Self::includeNeedsReview),
                   required("invoiceIds", &Self::invoiceIds), required("destinationPath", &Self::destinationPath),
                   required("stagingDirectory", &Self::stagingDirectory))
};

struct InvoiceExportResponse {
  std::string exportId{};
  std::string path{};
  std::int64_t count = 0;
  std::int64_t excludedNeedsReview = 0;
  std::int64_t originalFileCount = 0;
  std::int64_t missingOriginalCount = 0;
  PIMO_WIRE_FIELDS(InvoiceExportResponse, required("exportId", &Self::exportId), required("path", &Self::path),
                   required("count", &Self::count), required("excludedNeedsReview", &Self::excludedNeedsReview),
                   required("originalFileCount", &Self::originalFileCount),
                   required("missingOriginalCount", &Self::missingOriginalCount))
};

// Their coding is compiled once, in InvoiceCommands.cpp.
PIMO_WIRE_EXTERN(InvoicesListRequest);
PIMO_WIRE_EXTERN(InvoicesListResponse);
PIMO_WIRE_EXTERN(InvoicesGetRequest);
PIMO_WIRE_EXTERN(InvoicesGetResponse);
PIMO_WIRE_EXTERN(InvoicesFetchOriginalRequest);
PIMO_WIRE_EXTERN(InvoicesFetchOriginalResponse);
PIMO_WIRE_EXTERN(InvoicesScanRequest);
PIMO_WIRE_EXTERN(InvoicesScanResponse);
PIMO_WIRE_EXTERN(InvoicesScanControlRequest);
PIMO_WIRE_EXTERN(InvoicesScanControlResponse);
PIMO_WIRE_EXTERN(InvoicesScanStatusRequest);
PIMO_WIRE_EXTERN(InvoicesScanStatusResponse);
PIMO_WIRE_EXTERN(InvoicesFailedCandidateMessage);
PIMO_WIRE_EXTERN(InvoiceStatusPatch);
PIMO_WIRE_EXTERN(InvoiceUpdateRequest);
PIMO_WIRE_EXTERN(InvoiceFieldsPatch);
PIMO_WIRE_EXTERN(InvoiceFieldsUpdateRequest);
PIMO_WIRE_EXTERN(InvoiceArchiveSettings);
PIMO_WIRE_EXTERN(InvoiceArchiveResponse);
PIMO_WIRE_EXTERN(InvoiceArchivePatch);
PIMO_WIRE_EXTERN(InvoiceArchiveUpdate);
PIMO_WIRE_EXTERN(InvoiceManualAddRequest);
PIMO_WIRE_EXTERN(InvoiceImportMember);
PIMO_WIRE_EXTERN(InvoiceManualAddResponse);
PIMO_WIRE_EXTERN(InvoiceExportRequest);
PIMO_WIRE_EXTERN(InvoiceExportResponse);

}  // namespace pimo::wire
