// Every command the application sends the mail core, as typed entries over
// CoreAPIClient, and the table of them.
//
//   auto accounts = co_await commands::accountList(client, {});
//   auto changed = co_await commands::threadAction(client, commands::ThreadAction::archive, request);
//   auto resumed = co_await commands::syncResumeAfterSystemRecovery(client, {});   // an optional record
//
// An entry ties one method name to its request and response records; the
// seven thread actions share one pair and take the action. The records are
// encoded and decoded whole (PimoMac/wire/). "mail.getThread",
// "search.query" and "search.indexBodyRange" take the registered,
// cancellable path: the transport chooses it by the method name alone.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/DraftRecords.h"
#include "PimoMac/wire/IdentityRecords.h"
#include "PimoMac/wire/InvoiceCommands.h"
#include "PimoMac/wire/MailChangeCommands.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/OutboxRecords.h"
#include "PimoMac/wire/SearchRecords.h"

namespace pimo::client {

enum class CommandPath { plain, registered };

// A call made from text (inspection, tests): the parameter text the
// application sent and the response record encoded again.
struct CommandExchange {
  std::string sent;
  std::string data;
};

// Parameters that do not decode as the row's request record.
class CommandParamsError : public std::exception {
 public:
  explicit CommandParamsError(wire::WireError error) : error_(std::move(error)) {}
  const wire::WireError& error() const { return error_; }
  const char* what() const noexcept override { return "the parameters are not the request record"; }

 private:
  wire::WireError error_;
};

// One (method, request record, response record, path) row, with the row's
// own coding for callers that hold text rather than records.
struct CatalogueRow {
  std::string_view method;
  std::string_view request;
  std::string_view response;
  CommandPath path;
  // Parameters decoded as the request record and encoded as the client does.
  std::expected<std::string, wire::WireError> (*encodeParamsText)(const nlohmann::json& params);
  // A reply read as the client reads it: the data encoded again, or the error.
  std::variant<std::string, wire::CoreAPIError> (*readReplyText)(const QByteArray& reply);
};

// Sends a command given as text through the client with the row's records:
// the parameters must decode as its request record (CommandParamsError).
ui::Task<CommandExchange> sendAsText(const CatalogueRow& row, CoreAPIClient client, std::string method,
                                     nlohmann::json params);

// Every row, in the order of the command families.
std::span<const CatalogueRow> commandCatalogue();
// "plain" or "registered".
std::string_view pathName(CommandPath path);

template <class Request, class Response>
struct Command {
  using RequestType = Request;
  using ResponseType = Response;
  std::string_view method;
  ui::Task<Response> operator()(const CoreAPIClient& client, Request params) const {
    return client.request<Response>(std::string(method), std::move(params));
  }
};

namespace commands {

// Accounts.
inline constexpr Command<wire::AccountListRequest, wire::AccountListResponse> accountList{"account.list"};
inline constexpr Command<wire::AccountAddRequest, wire::AccountAddResponse> accountAdd{"account.add"};
inline constexpr Command<wire::AccountOAuthStartRequest, wire::AccountOAuthStartResponse> accountOAuthStart{
    "account.oauthStart"};
inline constexpr Command<wire::AccountUpdateRequest, wire::AccountUpdateResponse> accountUpdate{"account.update"};
inline constexpr Command<wire::AccountSetDefaultRequest, wire::AccountSetDefaultResponse> accountSetDefault{
    "account.setDefault"};
inline constexpr Command<wire::AccountRemoveRequest, wire::AccountRemoveResponse> accountRemove{"account.remove"};
inline constexpr Command<wire::AccountResolveDuplicateRequest, wire::AccountResolveDuplicateResponse>
    accountResolveDuplicate{"account.resolveDuplicate"};
inline constexpr Command<wire::AccountRetryCleanupRequest, wire::AccountRetryCleanupResponse> accountRetryCleanup{
    "account.retryCleanup"};
inline constexpr Command<wire::AccountRebuildCacheRequest, wire::AccountRebuildCacheResponse> accountRebuildCache{
    "account.rebuildCache"};
inline constexpr Command<wire::AccountHealthRequest, wire::AccountHealthResponse> accountHealth{"account.health"};

// Sending identities.
inline constexpr Command<wire::AccountIdentitiesListRequest, wire::AccountIdentitiesListResponse> identitiesList{
    "account.identities.list"};
inline constexpr Command<wire::AccountIdentityCreateRequest, wire::AccountIdentityCreateResponse> identityCreate{
    "account.identities.create"};
inline constexpr Command<wire::AccountIdentityUpdateRequest, wire::AccountIdentityUpdateResponse> identityUpdate{
    "account.identities.update"};
inline constexpr Command<wire::AccountIdentityRemoveRequest, wire::AccountIdentityRemoveResponse> identityRemove{
    "account.identities.remove"};
inline constexpr Command<wire::AccountIdentitySetDefaultComposeRequest, wire::AccountIdentitySetDefaultComposeResponse>
    identitySetDefaultCompose{"account.identities.setDefaultCompose"};
inline constexpr Command<wire::AccountIdentityDiscoverRequest, wire::AccountIdentityDiscoverResponse>
    identitiesDiscover{"account.identities.discover"};
inline constexpr Command<wire::AccountIdentityVerifyRequest, wire::AccountIdentityVerifyResponse>
    identityVerifySending{"account.identities.verifySending"};
inline constexpr Command<wire::AccountIdentitySyncGmailSendAsRequest, wire::AccountIdentitySyncGmailSendAsResponse>
    identitiesSyncGmailSendAs{"account.identities.syncGmailSendAs"};
inline constexpr Command<wire::AccountIdentityTencentAdminRequest, wire::AccountIdentityTencentAdminResponse>
    identitiesTencentAdmin{"account.identities.tencentAdmin"};

// Mail and synchronisation.
inline constexpr Command<wire::ListThreadsRequest, wire::ListThreadsResponse> mailListThreads{"mail.listThreads"};
inline constexpr Command<wire::MailLoadMoreRequest, wire::MailLoadMoreResponse> mailLoadMore{"mail.loadMore"};
inline constexpr Command<wire::MailLoadMoreRequest, wire::MailLoadMoreResponse> mailRetryHistory{
    "mail.retryHistory"};
inline constexpr Command<wire::GetThreadRequest, wire::GetThreadResponse> mailGetThread{"mail.getThread"};
inline constexpr Command<wire::ListFolderStatsRequest, wire::ListFolderStatsResponse> mailListFolderStats{
    "mail.listFolderStats"};
inline constexpr Command<wire::MailListLabelsRequest, wire::MailListLabelsResponse> mailListLabels{
    "mail.listLabels"};
inline constexpr Command<wire::MailCreateLabelRequest, wire::MailCreateLabelResponse> mailCreateLabel{
    "mail.createLabel"};
inline constexpr Command<wire::MailDeleteLabelRequest, wire::MailDeleteLabelResponse> mailDeleteLabel{
    "mail.deleteLabel"};
inline constexpr Command<wire::MailBatchModifyRequest, wire::MailBatchModifyResponse> mailBatchModify{
    "mail.batchModify"};
inline constexpr Command<wire::MailEmptyTrashRequest, wire::MailEmptyTrashResponse> mailEmptyTrash{
    "mail.emptyTrash"};
inline constexpr Command<wire::GetAttachmentRequest, wire::GetAttachmentResponse> mailGetAttachment{
    "mail.getAttachment"};
inline constexpr Command<wire::MailGetInlineImageRequest, wire::MailGetInlineImageResponse> mailGetInlineImage{
    "mail.getInlineImage"};
inline constexpr Command<wire::MailExportRawRequest, wire::MailExportRawResponse> mailExportRaw{"mail.exportRaw"};
inline constexpr Command<wire::MailRefreshRequest, wire::MailRefreshResponse> mailRefresh{"mail.refresh"};
inline constexpr Command<wire::MailRetryReceiveFailuresRequest, wire::MailRetryReceiveFailuresResponse>
    mailRetryReceiveFailures{"mail.retryReceiveFailures"};
inline constexpr Command<wire::MailMutationsRequest, wire::MailMutationsResponse> mailRetryMutations{
    "mail.retryMutations"};
inline constexpr Command<wire::MailMutationsRequest, wire::MailMutationsResponse> mailReconcileMutations{
    "mail.reconcileMutations"};
inline constexpr Command<wire::SearchQueryRequest, wire::SearchQueryResponse> searchQuery{"search.query"};
inline constexpr Command<wire::SearchIndexBodyRangeRequest, wire::SearchIndexBodyRangeResponse> searchIndexBodyRange{
    "search.indexBodyRange"};
// Its data may be a record or nothing; "ok" without data still fails.
inline constexpr Command<wire::SyncResumeAfterSystemRecoveryRequest,
                         std::optional<wire::SyncResumeAfterSystemRecoveryResponse>>
    syncResumeAfterSystemRecovery{"sync.resumeAfterSystemRecovery"};

// Drafts and the outbox.
inline constexpr Command<wire::DraftListRequest, wire::DraftListResponse> draftsList{"drafts.list"};
inline constexpr Command<wire::DraftGetRequest, wire::DraftGetResponse> draftsGet{"drafts.get"};
inline constexpr Command<wire::DraftUpsertRequest, wire::DraftUpsertResponse> draftsUpsert{"drafts.upsert"};
inline constexpr Command<wire::DraftImportAttachmentRequest, wire::DraftImportAttachmentResponse>
    draftsImportAttachment{"drafts.importAttachment"};
inline constexpr Command<wire::DraftResolveConflictRequest, wire::DraftResolveConflictResponse> draftsResolveConflict{
    "drafts.resolveConflict"};
inline constexpr Command<wire::DraftDeleteRequest, wire::DraftDeleteResponse> draftsDelete{"drafts.delete"};
inline constexpr Command<wire::SendEnqueueRequest, wire::SendEnqueueResponse> sendEnqueue{"send.enqueue"};
inline constexpr Command<wire::OutboxRetryRequest, wire::SendEnqueueResponse> sendRetry{"send.retry"};
inline constexpr Command<wire::OutboxListRequest, wire::OutboxListResponse> sendList{"send.list"};
inline constexpr Command<wire::OutboxUndoRequest, wire::OutboxUndoResponse> sendUndo{"send.undo"};
inline constexpr Command<wire::OutboxCancelRequest, wire::OutboxCancelResponse> sendCancel{"send.cancel"};
inline constexpr Command<wire::OutboxReconcileRequest, wire::OutboxReconcileResponse> sendReconcile{"send.reconcile"};
inline constexpr Command<wire::OutboxResolveUnknownRequest, wire::OutboxResolveUnknownResponse> sendResolveUnknown{
    "send.resolveUnknown"};

// Invoices. "invoices.update" is sent with either request record;
// "invoices.settings.get" with an InvoicesListRequest whose fields are all
// absent.
inline constexpr Command<wire::InvoicesListRequest, wire::InvoicesListResponse> invoicesList{"invoices.list"};
inline constexpr Command<wire::InvoicesGetRequest, wire::InvoicesGetResponse> invoicesGet{"invoices.get"};
inline constexpr Command<wire::InvoiceUpdateRequest, wire::InvoicesGetResponse> invoicesUpdateReview{
    "invoices.update"};
inline constexpr Command<wire::InvoiceFieldsUpdateRequest, wire::InvoicesGetResponse> invoicesUpdateFields{
    "invoices.update"};
inline constexpr Command<wire::InvoicesFetchOriginalRequest, wire::InvoicesFetchOriginalResponse>
    invoicesFetchOriginal{"invoices.fetchOriginal"};
inline constexpr Command<wire::InvoiceManualAddRequest, wire::InvoiceManualAddResponse> invoicesManualAdd{
    "invoices.manualAdd"};
inline constexpr Command<wire::InvoiceExportRequest, wire::InvoiceExportResponse> invoicesExport{"invoices.export"};
inline constexpr Command<wire::InvoicesListRequest, wire::InvoiceArchiveResponse> invoicesSettingsGet{
    "invoices.settings.get"};
inline constexpr Command<wire::InvoiceArchiveUpdate, wire::InvoiceArchiveResponse> invoicesSettingsUpdate{
    "invoices.settings.update"};
inline constexpr Command<wire::InvoicesScanRequest, wire::InvoicesScanResponse> invoicesScan{"invoices.scan"};
inline constexpr Command<wire::InvoicesScanStatusRequest, wire::InvoicesScanStatusResponse> invoicesScanStatus{
    "invoices.scanStatus"};
inline constexpr Command<wire::InvoicesScanControlRequest, wire::InvoicesScanControlResponse> invoicesScanControl{
    "invoices.scanControl"};

// The seven changes of one thread: one pair, the method names the change.
enum class ThreadAction { markRead, markUnread, toggleStar, moveToInbox, archive, trash, spam };
// "mail.markRead", ...
std::string_view threadActionMethod(ThreadAction action);
inline ui::Task<wire::MailMutationResponse> threadAction(const CoreAPIClient& client, ThreadAction action,
                                                         const wire::MailThreadMutationRequest& params) {
  return client.request<wire::MailMutationResponse>(std::string(threadActionMethod(action)), params);
}

}  // namespace commands

}  // namespace pimo::client
