/*
 * Loads the selected attachment through a supplied coroutine and publishes its file URL, error and
 * loading state as properties. Each load takes a fresh request id and publishes its result only if
 * that id is still current after the wait. Finished files are cached by index, and following the
 * selection restarts the load on each change.
 */
#include "PimoMac/mail/MailAttachmentPreviewModel.h"

#include <algorithm>
#include <exception>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

MailAttachmentPreviewModel::MailAttachmentPreviewModel(std::vector<wire::MailAttachment> attachments,
                                                       MailAttachmentLoader loader, int requestedIndex,
                                                       std::optional<QString> accountID,
                                                       std::optional<QString> threadID, QObject* parent)
    : QObject(parent),
      id_(QUuid::createUuid()),
      accountID_(std::move(accountID)),
      threadID_(std::move(threadID)),
      attachments_(std::move(attachments)),
      loader_(std::move(loader)),
      requestID_(QUuid::createUuid()) {
  // An empty list gives 0, which keeps the clamp range valid; with three attachments a request for
  // 7 selects 2.
  const int last = std::max(0, int(attachments_.size()) - 1);
  setSelectedIndex(std::clamp(requestedIndex, 0, last));
  setIsLoading(false);
}

std::optional<wire::MailAttachment> MailAttachmentPreviewModel::selectedAttachment() {
  const int index = bindableSelectedIndex().value();
  if (index < 0 || std::size_t(index) >= attachments_.size()) return std::nullopt;
  return attachments_[std::size_t(index)];
}

Task<void> MailAttachmentPreviewModel::loadSelectedAttachment() {
  const QUuid request = QUuid::createUuid();
  requestID_ = request;
  const int index = selectedIndex();
  {
    PropertyUpdateGroup group;
    setUrl(std::nullopt);
    setError(std::nullopt);
  }
  const std::optional<wire::MailAttachment> attachment = selectedAttachment();
  if (!attachment) {
    setIsLoading(false);
    co_return;
  }
  if (const auto cached = loaded_.find(index); cached != loaded_.end()) {
    PropertyUpdateGroup group;
    setUrl(cached->second);
    setIsLoading(false);
    co_return;
  }
  setIsLoading(true);
  std::optional<QUrl> file;
  std::exception_ptr failure;
  try {
    file = co_await loader_(*attachment);
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch handler, and the token has to
    // be awaited before the failure is judged.
    failure = std::current_exception();
  }
  // A load of this model resumes only while the model lives (its context).
  const CancellationToken token = co_await currentTaskToken();
  // Checked before the failure, so an error caused by cancelling is never shown.
  if (token.isCancelled()) co_return;
  if (failure) {
    if (requestID_ != request) co_return;
    PropertyUpdateGroup group;
    setError(errorDescription(failure));
    setIsLoading(false);
    co_return;
  }
  // The index check covers a selection that moved without starting a new load.
  if (requestID_ != request || selectedIndex() != index) co_return;
  loaded_[index] = *file;
  PropertyUpdateGroup group;
  setUrl(*file);
  setIsLoading(false);
}

// The new id makes any pending result stale; the task itself is not stopped here.
void MailAttachmentPreviewModel::cancelLoading() {
  requestID_ = QUuid::createUuid();
  setIsLoading(false);
}

void MailAttachmentPreviewModel::restartLoad() {
  running_.cancel();
  running_ = loadSelectedAttachment().handle();
}

// Repeated calls do nothing. The closing restart loads the current selection, which has emitted no
// change.
void MailAttachmentPreviewModel::followSelection() {
  if (following_) return;
  following_ = connect(this, &MailAttachmentPreviewModel::selectedIndexChanged, this,
                       &MailAttachmentPreviewModel::restartLoad);
  restartLoad();
}

void MailAttachmentPreviewModel::stopFollowingSelection() {
  disconnect(following_);
  following_ = {};
  running_.cancel();
  running_ = {};
  cancelLoading();
}

}  // namespace pimo::ui

#include "moc_MailAttachmentPreviewModel.cpp"
