// The composer family's one door to the mail core: fourteen operations, one
// per command the composer centre and the composers send.
//
//   auto repository = std::make_shared<CoreComposerRepository>(client);
//   auto saved = co_await repository->upsertDraft(request);
//
// CoreComposerRepository forwards each to the typed command client with the
// command's records and nothing of its own: no cache, no retry, no queue.
// Errors pass through unchanged (a core failure is the client's
// wire::CoreAPIError, shown as "[DOMAIN] debugMessage").
#pragma once

#include <optional>
#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/DraftRecords.h"
#include "PimoMac/wire/IdentityRecords.h"
#include "PimoMac/wire/OutboxRecords.h"

namespace pimo::ui {

// The interface ComposerModel's sending code talks to, which keeps that code independent of the
// client type. Each operation returns a Task, so a result or an exception reaches the caller at
// co_await. Arguments come by value: an implementation can move them on, and the caller's own
// strings need not outlive the call.
class ComposerRepository {
 public:
  // Virtual so that destroying an implementation through a pointer to this interface runs its own
  // destructor.
  virtual ~ComposerRepository() = default;

  // Drafts.
  virtual Task<wire::DraftListResponse> listDrafts(std::optional<std::string> accountId) = 0;
  virtual Task<wire::DraftGetResponse> getDraft(std::string draftId) = 0;
  virtual Task<wire::DraftUpsertResponse> upsertDraft(wire::DraftUpsertRequest request) = 0;
  // Also called after a send has been handed to the outbox, where the model ignores a failure
  // because the message no longer depends on the draft.
  virtual Task<wire::DraftDeleteResponse> deleteDraft(std::string draftId) = 0;
  virtual Task<wire::DraftImportAttachmentResponse> importAttachment(std::string sourcePath, std::string filename,
                                                                    std::string mimeType) = 0;
  virtual Task<wire::DraftResolveConflictResponse> resolveConflict(std::string draftId, std::string conflictGroupId,
                                                                  std::string resolution) = 0;
  // The outbox.
  virtual Task<wire::SendEnqueueResponse> enqueueSend(wire::SendEnqueueRequest request) = 0;
  // Works from the queue id alone: no message content is passed, so later edits in the composer
  // are not sent along.
  virtual Task<wire::SendEnqueueResponse> retrySend(std::string queueId) = 0;
  // draftId names the draft the message should come back as. ComposerModel passes a newly made id,
  // then adopts the id in the reply.
  virtual Task<wire::OutboxUndoResponse> undoSend(std::string queueId, std::string draftId) = 0;
  virtual Task<wire::OutboxCancelResponse> cancelSend(std::string queueId) = 0;
  virtual Task<wire::OutboxListResponse> listOutbox(std::optional<std::string> accountId,
                                                    std::optional<std::string> status) = 0;
  virtual Task<wire::OutboxReconcileResponse> reconcileSend(std::string queueId) = 0;
  virtual Task<wire::OutboxResolveUnknownResponse> resolveUnknownSend(std::string queueId, std::string decision) = 0;
  // Sending identities.
  virtual Task<wire::AccountIdentitiesListResponse> listIdentities(std::string accountId) = 0;
};

// Holds no state besides the client, so calls do not affect one another through fields of this
// object.
class CoreComposerRepository : public ComposerRepository {
 public:
  // Takes the client by value and moves it in, so the caller can hand over a temporary or keep its
  // own copy.
  explicit CoreComposerRepository(client::CoreAPIClient client) : client_(std::move(client)) {}
  // The reference points into this repository and is valid no longer than the repository itself.
  const client::CoreAPIClient& client() const { return client_; }

  Task<wire::DraftListResponse> listDrafts(std::optional<std::string> accountId) override;
  Task<wire::DraftGetResponse> getDraft(std::string draftId) override;
  Task<wire::DraftUpsertResponse> upsertDraft(wire::DraftUpsertRequest request) override;
  Task<wire::DraftDeleteResponse> deleteDraft(std::string draftId) override;
  Task<wire::DraftImportAttachmentResponse> importAttachment(std::string sourcePath, std::string filename,
                                                            std::string mimeType) override;
  Task<wire::DraftResolveConflictResponse> resolveConflict(std::string draftId, std::string conflictGroupId,
                                                          std::string resolution) override;
  Task<wire::SendEnqueueResponse> enqueueSend(wire::SendEnqueueRequest request) override;
  Task<wire::SendEnqueueResponse> retrySend(std::string queueId) override;
  Task<wire::OutboxUndoResponse> undoSend(std::string queueId, std::string draftId) override;
  Task<wire::OutboxCancelResponse> cancelSend(std::string queueId) override;
  Task<wire::OutboxListResponse> listOutbox(std::optional<std::string> accountId,
                                            std::optional<std::string> status) override;
  Task<wire::OutboxReconcileResponse> reconcileSend(std::string queueId) override;
  Task<wire::OutboxResolveUnknownResponse> resolveUnknownSend(std::string queueId, std::string decision) override;
  Task<wire::AccountIdentitiesListResponse> listIdentities(std::string accountId) override;

 private:
  client::CoreAPIClient client_;
};

}  // namespace pimo::ui
