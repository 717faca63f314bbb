// Attachments and raw message source, labels, trash and sender identities.
//
// Interim bodies: nothing is loaded or written.
#include "PimoMac/MailboxModel.h"

#include <stdexcept>

namespace pimo::ui {

QString sanitizedAttachmentFilename(const QString& filename, int) { return filename; }

Task<void> MailboxModel::loadMissingLabels() { co_return; }
Task<bool> MailboxModel::createLabel(QString, QString) { co_return false; }
Task<bool> MailboxModel::deleteLabel(QString, QString) { co_return false; }
Task<bool> MailboxModel::emptyTrash(QString) { co_return false; }
// The result is an optional that holds no list at all, which differs from one holding an empty
// list: has_value() is false, and value() on it would throw.
Task<std::optional<QStringList>> MailboxModel::loadSendingIdentities(QString) {
  co_return std::optional<QStringList>();
}
Task<void> MailboxModel::forwardAttachments(std::vector<wire::MailAttachment>, QString,
                                            std::shared_ptr<AttachmentSink>) {
  co_return;
}

Task<void> MailboxModel::saveAttachment(wire::MailAttachment, QUrl, std::optional<QString>, std::optional<QString>) {
  co_return;
}
Task<void> MailboxModel::openAttachment(wire::MailAttachment) { co_return; }
// The co_return below the throw is never reached, yet its keyword makes this function a coroutine.
// So the exception goes to the promise behind the returned Task instead of leaving the call
// directly, and callers meet it the way Task reports it.
Task<QUrl> MailboxModel::attachmentPreviewFile(wire::MailAttachment, QString) {
  throw MailRepositoryError::attachmentMetadataMissing();
  co_return QUrl();
}
// As in attachmentPreviewFile(), the unreachable co_return matters: without it this would be a
// plain function and the error would be thrown at the call itself.
Task<MailInlineImage> MailboxModel::loadInlineImage(QString, QString) {
  throw MailRepositoryError::attachmentMetadataMissing();
  co_return MailInlineImage{};
}
Task<void> MailboxModel::exportRawMessage(QString, QUrl) { co_return; }
Task<void> MailboxModel::loadRawSource(QString) { co_return; }
Task<void> MailboxModel::saveAllAttachments(std::shared_ptr<AttachmentSaveBatch>, bool) { co_return; }
Task<void> MailboxModel::retryFailedAttachmentSaves() { co_return; }

}  // namespace pimo::ui
