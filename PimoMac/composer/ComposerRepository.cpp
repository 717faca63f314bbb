/*
 * Turns each composer request into one command on the mail core's typed client and hands back the
 * task that command returns. Arguments are moved or passed into the command's request record, the
 * shared client_ goes along, and the reply record comes out of the task untouched. None of the
 * methods is a coroutine itself, so nothing here runs after a reply arrives. Callers such as
 * ComposerModel do the awaiting, catch the errors and decide what happens next.
 */
#include "PimoMac/composer/ComposerRepository.h"

#include "PimoMac/client/CoreCommandCatalogue.h"

namespace pimo::ui {

namespace commands = client::commands;

Task<wire::DraftListResponse> CoreComposerRepository::listDrafts(std::optional<std::string> accountId) {
  // An unset account stays unset in the request, so it remains distinct from an empty account id.
  return commands::draftsList(client_, {.accountId = std::move(accountId)});
}

Task<wire::DraftGetResponse> CoreComposerRepository::getDraft(std::string draftId) {
  return commands::draftsGet(client_, {.draftId = std::move(draftId)});
}

Task<wire::DraftUpsertResponse> CoreComposerRepository::upsertDraft(wire::DraftUpsertRequest request) {
  return commands::draftsUpsert(client_, request);
}

Task<wire::DraftDeleteResponse> CoreComposerRepository::deleteDraft(std::string draftId) {
  return commands::draftsDelete(client_, {.draftId = std::move(draftId)});
}

Task<wire::DraftImportAttachmentResponse> CoreComposerRepository::importAttachment(std::string sourcePath,
                                                                                  std::string filename,
                                                                                  std::string mimeType) {
  // Three strings in a row are easy to swap at a call site; the named fields tie each one to its
  // place here. C++20 wants designated initializers in the order the record declares its fields,
  // so this order follows the wire record.
  return commands::draftsImportAttachment(
      client_, {.sourcePath = std::move(sourcePath), .filename = std::move(filename), .mimeType = std::move(mimeType)});
}

Task<wire::DraftResolveConflictResponse> CoreComposerRepository::resolveConflict(std::string draftId,
                                                                                std::string conflictGroupId,
                                                                                std::string resolution) {
  return commands::draftsResolveConflict(client_, {.draftId = std::move(draftId),
                                                   .conflictGroupId = std::move(conflictGroupId),
                                                   .resolution = std::move(resolution)});
}

Task<wire::SendEnqueueResponse> CoreComposerRepository::enqueueSend(wire::SendEnqueueRequest request) {
  return commands::sendEnqueue(client_, request);
}

// Gives the same reply type as enqueueSend, so ComposerModel::send can take either result into one
// variable.
Task<wire::SendEnqueueResponse> CoreComposerRepository::retrySend(std::string queueId) {
  return commands::sendRetry(client_, {.queueId = std::move(queueId)});
}

Task<wire::OutboxUndoResponse> CoreComposerRepository::undoSend(std::string queueId, std::string draftId) {
  return commands::sendUndo(client_, {.queueId = std::move(queueId), .draftId = std::move(draftId)});
}

Task<wire::OutboxCancelResponse> CoreComposerRepository::cancelSend(std::string queueId) {
  return commands::sendCancel(client_, {.queueId = std::move(queueId)});
}

Task<wire::OutboxListResponse> CoreComposerRepository::listOutbox(std::optional<std::string> accountId,
                                                                  std::optional<std::string> status) {
  // Both filters are optional; the model's refreshDeliveryState passes an account with no status
  // and picks its item from the list itself.
  return commands::sendList(client_, {.accountId = std::move(accountId), .status = std::move(status)});
}

Task<wire::OutboxReconcileResponse> CoreComposerRepository::reconcileSend(std::string queueId) {
  return commands::sendReconcile(client_, {.queueId = std::move(queueId)});
}

Task<wire::OutboxResolveUnknownResponse> CoreComposerRepository::resolveUnknownSend(std::string queueId,
                                                                                   std::string decision) {
  return commands::sendResolveUnknown(client_, {.queueId = std::move(queueId), .decision = std::move(decision)});
}

Task<wire::AccountIdentitiesListResponse> CoreComposerRepository::listIdentities(std::string accountId) {
  return commands::identitiesList(client_, {.accountId = std::move(accountId)});
}

}  // namespace pimo::ui
