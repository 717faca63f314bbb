/*
 * Passes requests to open or find composers on to the ComposerCenterModel, which owns them. Every
 * call fetches the centre afresh and gives an empty answer, or does nothing, when it is gone.
 * Callers receive ids and small values, except for attachments, where they receive the composer
 * itself as a sink.
 */
#include "PimoMac/composer/ComposerCenterRouting.h"

namespace pimo::ui {

// The guarded pointer turns null when the centre is destroyed, so this object may outlive it; a
// plain captured pointer would dangle.
ComposerCenterRouting::ComposerCenterRouting(ComposerCenterModel* center)
    : center_([guarded = QPointer<ComposerCenterModel>(center)] { return guarded.data(); }) {}

std::optional<QUuid> ComposerCenterRouting::openNewMessage(const QString& accountID) {
  ComposerCenterModel* centre = center();
  if (!centre) return std::nullopt;
  return centre->openNewMessage(accountID);
}

std::optional<QUuid> ComposerCenterRouting::openReply(const QString& accountID, const wire::MailThreadDetail& thread) {
  ComposerCenterModel* centre = center();
  if (!centre) return std::nullopt;
  return centre->openReply(accountID, thread);
}

std::optional<QUuid> ComposerCenterRouting::openReplyAll(const QString& accountID, const wire::MailThreadDetail& thread,
                                                         const QStringList& ownAddresses) {
  ComposerCenterModel* centre = center();
  if (!centre) return std::nullopt;
  // The centre takes the own addresses before the thread, the reverse of this method's order.
  return centre->openReplyAll(accountID, ownAddresses, thread);
}

std::optional<QUuid> ComposerCenterRouting::openForward(const QString& accountID,
                                                        const wire::MailThreadDetail& thread) {
  ComposerCenterModel* centre = center();
  if (!centre) return std::nullopt;
  return centre->openForward(accountID, thread);
}

std::optional<MailComposerRouting::InlineReply> ComposerCenterRouting::inlineReply(const QString& threadKey) const {
  ComposerCenterModel* centre = center();
  if (!centre) return std::nullopt;
  const ComposerPointer composer = centre->inlineReply(threadKey);
  if (!composer) return std::nullopt;
  // A copy taken at this moment: later sending or discarding shows only when the caller asks
  // again.
  return InlineReply{composer->id(), composer->didSend(), composer->didDiscard()};
}

void ComposerCenterRouting::markReplyOpenedInWindow(const QUuid& composerID) {
  ComposerCenterModel* centre = center();
  if (!centre) return;
  // An id with no composer in the centre is ignored.
  if (const ComposerPointer composer = centre->composer(composerID)) centre->markReplyOpenedInWindow(*composer);
}

std::shared_ptr<AttachmentSink> ComposerCenterRouting::attachmentSink(const QUuid& composerID) {
  ComposerCenterModel* centre = center();
  if (!centre) return nullptr;
  // The caller shares ownership of the composer through the sink.
  return centre->composer(composerID);
}

}  // namespace pimo::ui
