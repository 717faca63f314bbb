// The command table's rows of mail, search and synchronisation.
#include "PimoMac/client/CatalogueRows.h"

namespace pimo::client {

namespace {

// The seven thread changes share one pair; the method names the change.
constexpr CatalogueRow threadActionRow(std::string_view method) {
  // Calls rowOf directly, past the check that row makes against a command entry. The method text
  // and the two record names are therefore plain literals that the compiler does not compare with
  // anything: the names must be kept equal to the types in the template arguments by hand. The
  // path is still derived from the method, as for the other rows.
  return catalogue_rows::rowOf<wire::MailThreadMutationRequest, wire::MailMutationResponse>(
      method, "MailThreadMutationRequest", "MailMutationResponse");
}

}  // namespace

// The span refers to static storage and may be kept after the call.
std::span<const CatalogueRow> mailCatalogueRows() {
  // Two kinds of row mix here: macro rows take their method from a command entry, while the thread
  // changes spell it out. mailRetryHistory uses the records of mailLoadMore, and
  // mailRetryMutations and mailReconcileMutations share one pair, so in these cases only the
  // method tells the commands apart.
  static constexpr CatalogueRow rows[] = {
      PIMO_CATALOGUE_ROW(mailListThreads, ListThreadsRequest, ListThreadsResponse),
      PIMO_CATALOGUE_ROW(mailLoadMore, MailLoadMoreRequest, MailLoadMoreResponse),
      PIMO_CATALOGUE_ROW(mailRetryHistory, MailLoadMoreRequest, MailLoadMoreResponse),
      PIMO_CATALOGUE_ROW(mailGetThread, GetThreadRequest, GetThreadResponse),
      PIMO_CATALOGUE_ROW(mailListFolderStats, ListFolderStatsRequest, ListFolderStatsResponse),
      PIMO_CATALOGUE_ROW(mailListLabels, MailListLabelsRequest, MailListLabelsResponse),
      PIMO_CATALOGUE_ROW(mailCreateLabel, MailCreateLabelRequest, MailCreateLabelResponse),
      PIMO_CATALOGUE_ROW(mailDeleteLabel, MailDeleteLabelRequest, MailDeleteLabelResponse),
      threadActionRow("mail.markRead"),
      threadActionRow("mail.markUnread"),
      threadActionRow("mail.toggleStar"),
      threadActionRow("mail.moveToInbox"),
      threadActionRow("mail.archive"),
      threadActionRow("mail.trash"),
      threadActionRow("mail.spam"),
      PIMO_CATALOGUE_ROW(mailBatchModify, MailBatchModifyRequest, MailBatchModifyResponse),
      PIMO_CATALOGUE_ROW(mailEmptyTrash, MailEmptyTrashRequest, MailEmptyTrashResponse),
      PIMO_CATALOGUE_ROW(mailGetAttachment, GetAttachmentRequest, GetAttachmentResponse),
      PIMO_CATALOGUE_ROW(mailGetInlineImage, MailGetInlineImageRequest, MailGetInlineImageResponse),
      PIMO_CATALOGUE_ROW(mailExportRaw, MailExportRawRequest, MailExportRawResponse),
      PIMO_CATALOGUE_ROW(mailRefresh, MailRefreshRequest, MailRefreshResponse),
      PIMO_CATALOGUE_ROW(mailRetryReceiveFailures, MailRetryReceiveFailuresRequest,
                         MailRetryReceiveFailuresResponse),
      PIMO_CATALOGUE_ROW(mailRetryMutations, MailMutationsRequest, MailMutationsResponse),
      PIMO_CATALOGUE_ROW(mailReconcileMutations, MailMutationsRequest, MailMutationsResponse),
      PIMO_CATALOGUE_ROW(searchQuery, SearchQueryRequest, SearchQueryResponse),
      PIMO_CATALOGUE_ROW(searchIndexBodyRange, SearchIndexBodyRangeRequest, SearchIndexBodyRangeResponse),
      PIMO_CATALOGUE_ROW(syncResumeAfterSystemRecovery, SyncResumeAfterSystemRecoveryRequest,
                         SyncResumeAfterSystemRecoveryResponse),
  };
  return rows;
}

}  // namespace pimo::client
