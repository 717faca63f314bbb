// Attachments and raw message source, labels, trash and sender identities.
//
// Content never crosses the command protocol: the core keeps it in its blob
// store and answers with its SHA-256, which the attachment exporter copies to
// a file. Temporary copies (previews, inline images, raw sources, forwarded
// attachments) live under the private temporary root, owner-only.
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QProcess>

#include <algorithm>
#include <functional>
#include <mutex>

#include <sys/stat.h>

#include "PimoMac/mail/AttachmentSaveBatch.h"
#include "PimoMac/mail/AttachmentSink.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/wire/IdentityRecords.h"

namespace pimo::ui {

namespace {

// Equals 10 * 1024 * 1024 bytes. loadInlineImage accepts an image of exactly this size and rejects
// one that is a single byte larger.
constexpr qint64 kMaxInlineImageBytes = 10'485'760;
// Markers stored in savingAttachmentID when the running operation has no single attachment ID of
// its own: one for raw message source, one for a whole batch. They keep the slot occupied, so the
// operations that test it refuse to start meanwhile.
const char* const kRawMarker = "__raw__";
const char* const kAllMarker = "__all__";

// Guards the opener slot below. As a function-local static it is constructed on first use, so it
// is ready even if an opener is set during static initialization.
std::mutex& attachmentOpenerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the one process-wide opener, so hold attachmentOpenerMutex while reading
// or replacing it. The default starts xdg-open as a detached process and does not wait for the
// viewer to close.
AttachmentOpener& attachmentOpenerSlot() {
  static AttachmentOpener opener = [](const QUrl& file) {
    QProcess::startDetached(QStringLiteral("xdg-open"), {file.toLocalFile()});
  };
  return opener;
}

// Uses powers of 1000 with one decimal in the default locale, so 1500000 bytes reads as 1.5 MB in
// English.
QString attachmentByteCount(qint64 bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// A fresh random name part for each staging file or forward folder, so operations that overlap
// never write to the same path.
QString attachmentNewUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The selection still shows the thread an operation started for: the
// account present and equal, the thread ids equal (two absent ones too).
bool attachmentSelectionMatches(const MailboxModel& model, const QString& accountID,
                                const std::optional<QString>& threadID) {
  const auto account = model.selectedThreadAccountID();
  return account && *account == accountID && model.selectedThreadID() == threadID;
}

QString attachmentMissingMetadataText() { return MailRepositoryError::attachmentMetadataMissing().description(); }

// Runs the export through the model's exporter (none: nothing can be saved).
Task<qint64> attachmentExport(std::shared_ptr<AttachmentExporting> exporter, QString sha256, QString path,
                              bool replaceExisting) {
  if (!exporter) throw AttachmentExportError::notSaved();
  const QUrl destination = QUrl::fromLocalFile(path);
  co_return co_await exporter->exportBlob(std::move(sha256), destination, replaceExisting);
}

// An export of a temporary copy: the file ends owner-only (0600).
Task<qint64> attachmentExportPrivate(std::shared_ptr<AttachmentExporting> exporter, QString sha256, QString path) {
  const qint64 written = co_await attachmentExport(std::move(exporter), std::move(sha256), path, true);
  // The file must already exist for chmod to act on it, so this step follows the export. It runs
  // on the file pool with its own copy of the path, and QFile::encodeName supplies the byte form
  // that the system call takes.
  auto restrict = [path] { ::chmod(QFile::encodeName(path).constData(), 0600); };
  co_await offload(WorkPool::fileOps, restrict);
  co_return written;
}

// The name may contain a slash to ask for a nested folder, as attachmentPreviewFile does with one
// subfolder per digest.
Task<QString> attachmentPrivateFolder(QString name) {
  auto make = [name] { return privateTemporaryFolder(name); };
  co_return co_await offload(WorkPool::fileOps, make);
}

Task<QString> attachmentPrivateRoot() {
  auto make = [] { return privateTemporaryRoot(); };
  co_return co_await offload(WorkPool::fileOps, make);
}

Task<void> attachmentRemove(QString path) {
  auto remove = [path] { removePrivateItem(path); };
  co_await offload(WorkPool::fileOps, remove);
}

// A missing ID would be sent as an empty string, so callers check attachmentHasIDs before they
// build a request.
wire::GetAttachmentRequest attachmentRequest(const QString& accountID, const wire::MailAttachment& attachment) {
  return wire::GetAttachmentRequest{accountID.toStdString(), attachment.messageId.value_or(""),
                                    attachment.attachmentId.value_or("")};
}

// Tests presence only: an optional that holds an empty string passes. Callers rely on a true
// result before they dereference either ID.
bool attachmentHasIDs(const wire::MailAttachment& attachment) {
  return attachment.attachmentId && attachment.messageId;
}

}  // namespace

void setAttachmentOpener(AttachmentOpener opener) {
  std::lock_guard lock(attachmentOpenerMutex());
  attachmentOpenerSlot() = std::move(opener);
}

// Copies the opener under the lock and calls it after the lock is released. The mutex is not
// recursive, so an opener that itself called setAttachmentOpener would otherwise deadlock. An
// empty opener makes the call do nothing.
void openWithDefaultApplication(const QUrl& file) {
  AttachmentOpener opener;
  {
    std::lock_guard lock(attachmentOpenerMutex());
    opener = attachmentOpenerSlot();
  }
  if (opener) opener(file);
}

// ---------------------------------------------------------------------------
// One attachment, the preview copy, inline images, raw source

Task<void> MailboxModel::saveAttachment(wire::MailAttachment attachment, QUrl destination,
                                        std::optional<QString> accountID, std::optional<QString> threadID) {
  // savingAttachmentID is the busy flag shared by saving, opening, raw export and raw loading. It
  // is set before the first co_await, so a second call that arrives while this one is suspended
  // returns here without a message.
  if (savingAttachmentID()) co_return;
  // An account passed by the caller wins over the selection. The thread below falls back
  // independently, so passing only an account still pairs it with the currently selected thread.
  const std::optional<QString> account = accountID ? accountID : selectedThreadAccountID();
  if (!account || !attachmentHasIDs(attachment)) {
    setAttachmentStatusMessage(attachmentMissingMetadataText());
    co_return;
  }
  const std::optional<QString> thread = threadID ? threadID : selectedThreadID();
  setSavingAttachmentID(QString::fromStdString(*attachment.attachmentId));
  // The status line belongs to the thread on screen, so an old message is cleared only when this
  // save is for that thread.
  if (attachmentSelectionMatches(*this, *account, thread)) setAttachmentStatusMessage(std::nullopt);
  std::optional<QString> outcome;
  bool saved = false;
  try {
    const wire::GetAttachmentRequest request = attachmentRequest(*account, attachment);
    const auto reply = co_await client().request<wire::GetAttachmentResponse>("mail.getAttachment", request);
    const QString sha256 = QString::fromStdString(reply.sha256);
    const QString path = destination.toLocalFile();
    const qint64 written = co_await attachmentExport(attachmentExporter_, sha256, path, true);
    outcome = format(pimo::ui::tr("Saved %@ (%@)."), QString::fromStdString(reply.filename), attachmentByteCount(written));
    saved = true;
  } catch (...) {
    outcome = errorDescription(std::current_exception());
  }
  // The user may have moved to another thread during the request and export. The file stays saved
  // in that case, but neither its URL nor the outcome text is published under the other thread.
  if (attachmentSelectionMatches(*this, *account, thread)) {
    if (saved) setLastSavedAttachmentURL(destination);
    setAttachmentStatusMessage(outcome);
  }
  // Every exception above was turned into outcome text, so success and failure both arrive here
  // and release the busy flag. An early return added after the flag is set would block all later
  // attachment operations.
  setSavingAttachmentID(std::nullopt);
}

Task<void> MailboxModel::openAttachment(wire::MailAttachment attachment) {
  if (savingAttachmentID()) co_return;
  const std::optional<QString> account = selectedThreadAccountID();
  if (!account || !attachmentHasIDs(attachment)) {
    setAttachmentStatusMessage(attachmentMissingMetadataText());
    co_return;
  }
  setSavingAttachmentID(QString::fromStdString(*attachment.attachmentId));
  setAttachmentStatusMessage(std::nullopt);
  // Remembered before the first suspension, so the check after the download compares against the
  // thread the user clicked in, not the one selected by then.
  const std::optional<QString> thread = selectedThreadID();
  std::optional<QUrl> file;
  std::optional<QString> failure;
  try {
    file = co_await attachmentPreviewFile(attachment, *account);
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (failure) {
    setAttachmentStatusMessage(failure);
  } else if (attachmentSelectionMatches(*this, *account, thread)) {
    // Reached only when the download succeeded, so file holds a value. If the selection has
    // changed meanwhile, the copy is left unopened rather than popping up over an unrelated
    // thread.
    openWithDefaultApplication(*file);
    setAttachmentStatusMessage(pimo::ui::tr("Attachment opened."));
  }
  setSavingAttachmentID(std::nullopt);
}

// Downloads the attachment into a private copy and returns its URL. The copy is not deleted here,
// because openAttachment hands it to another program that may read it at any later time.
Task<QUrl> MailboxModel::attachmentPreviewFile(wire::MailAttachment attachment, QString accountID) {
  if (!attachmentHasIDs(attachment)) throw MailRepositoryError::attachmentMetadataMissing();
  const wire::GetAttachmentRequest request = attachmentRequest(accountID, attachment);
  const auto reply = co_await client().request<wire::GetAttachmentResponse>("mail.getAttachment", request);
  // Account, message, attachment and content hash together name the folder. Previewing the same
  // content again reuses the same path and overwrites the file, while two attachments that share a
  // filename stay apart. Hashing the key gives 64 hex digits, so characters in the IDs cannot
  // affect the path.
  const QString key = accountID + ":" + QString::fromStdString(*attachment.messageId) + ":" +
                      QString::fromStdString(*attachment.attachmentId) + ":" + QString::fromStdString(reply.sha256);
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
  const QString previewFolderName = QStringLiteral("PimoAttachmentPreviews/") + digest;
  const QString folder = co_await attachmentPrivateFolder(previewFolderName);
  // The filename in the reply takes precedence; the one from the message metadata is used only
  // when the reply has none.
  const QString name = reply.filename.empty() ? QString::fromStdString(attachment.filename)
                                              : QString::fromStdString(reply.filename);
  const QString path = folder + "/" + sanitizedAttachmentFilename(name, 0);
  const QString sha256 = QString::fromStdString(reply.sha256);
  co_await attachmentExportPrivate(attachmentExporter_, sha256, path);
  co_return QUrl::fromLocalFile(path);
}

// Fetches the image through a short-lived staging file and returns its bytes with the MIME type.
// Unlike the save and open methods it reports problems by throwing and does not touch the status
// message or the busy flag.
Task<MailInlineImage> MailboxModel::loadInlineImage(QString messageID, QString contentID) {
  const std::optional<QString> account = selectedThreadAccountID();
  if (!account) throw MailRepositoryError::attachmentMetadataMissing();
  const wire::MailGetInlineImageRequest request{account->toStdString(), messageID.toStdString(), contentID.toStdString()};
  const auto reply = co_await client().request<wire::MailGetInlineImageResponse>("mail.getInlineImage", request);
  const QString inlineFolderName = QStringLiteral("PimoInlineMailImages");
  const QString folder = co_await attachmentPrivateFolder(inlineFolderName);
  const QString sha256 = QString::fromStdString(reply.sha256);
  const QString staging = folder + "/" + attachmentNewUuid();
  qint64 written = 0;
  std::exception_ptr failure;
  try {
    written = co_await attachmentExportPrivate(attachmentExporter_, sha256, staging);
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is kept, the staging
    // file is removed after the handler, and the error is then rethrown unchanged.
    failure = std::current_exception();
  }
  if (failure) {
    co_await attachmentRemove(staging);
    std::rethrow_exception(failure);
  }
  const bool typeAccepted = QString::fromStdString(reply.mimeType).toLower().startsWith("image/");
  // The exported size must match the size announced in the reply and lie between 1 and 10485760
  // bytes. The type is lower-cased first, so "Image/PNG" passes while "text/html" is refused. A
  // rejected file is removed before the throw.
  if (written != reply.sizeBytes || written < 1 || written > kMaxInlineImageBytes || !typeAccepted) {
    co_await attachmentRemove(staging);
    throw AttachmentExportError::failed(pimo::ui::tr("The inline message image could not be verified."));
  }
  // Read and removed in one step on the pool; none when it cannot be read.
  auto readAndRemove = [staging]() -> std::optional<QByteArray> {
    QFile file(staging);
    std::optional<QByteArray> bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    file.close();
    removePrivateItem(staging);
    return bytes;
  };
  const std::optional<QByteArray> bytes = co_await offload(WorkPool::fileOps, readAndRemove);
  if (!bytes) throw AttachmentExportError::failed(pimo::ui::tr("The inline message image could not be read."));
  // Checks the read as well as the export: readAll returns fewer bytes, or none, when reading
  // fails, and since written is at least 1 an empty result is caught here too.
  if (bytes->size() != written)
    throw AttachmentExportError::failed(pimo::ui::tr("The inline message image could not be verified."));
  co_return MailInlineImage{*bytes, QString::fromStdString(reply.mimeType)};
}

// Writes the source to a destination the user chose, so it uses the plain export without the
// owner-only step that temporary copies get. Without a selected account it returns silently.
Task<void> MailboxModel::exportRawMessage(QString messageID, QUrl destination) {
  if (savingAttachmentID()) co_return;
  const std::optional<QString> account = selectedThreadAccountID();
  if (!account) co_return;
  setSavingAttachmentID(QString::fromLatin1(kRawMarker));
  setAttachmentStatusMessage(std::nullopt);
  QString outcome;
  try {
    const wire::MailExportRawRequest request{account->toStdString(), messageID.toStdString()};
    const auto reply = co_await client().request<wire::MailExportRawResponse>("mail.exportRaw", request);
    const QString sha256 = QString::fromStdString(reply.sha256);
    const QString path = destination.toLocalFile();
    const qint64 written = co_await attachmentExport(attachmentExporter_, sha256, path, true);
    outcome = format(pimo::ui::tr("Exported raw message source (%@)."), attachmentByteCount(written));
  } catch (...) {
    outcome = errorDescription(std::current_exception());
  }
  setAttachmentStatusMessage(outcome);
  setSavingAttachmentID(std::nullopt);
}

Task<void> MailboxModel::loadRawSource(QString messageID) {
  if (savingAttachmentID()) co_return;
  const std::optional<QString> account = selectedThreadAccountID();
  if (!account) co_return;
  setSavingAttachmentID(QString::fromLatin1(kRawMarker));
  setAttachmentStatusMessage(std::nullopt);
  // Stays empty until the private root is known, which lets the cleanup below tell whether there
  // is a path to remove.
  QString staging;
  std::optional<QString> text;
  std::optional<QString> failure;
  try {
    const wire::MailExportRawRequest request{account->toStdString(), messageID.toStdString()};
    const auto reply = co_await client().request<wire::MailExportRawResponse>("mail.exportRaw", request);
    const QString root = co_await attachmentPrivateRoot();
    staging = root + "/pimo-raw-" + attachmentNewUuid() + ".eml";
    const QString sha256 = QString::fromStdString(reply.sha256);
    co_await attachmentExportPrivate(attachmentExporter_, sha256, staging);
    // Invalid UTF-8 sequences become U+FFFD; decoding never fails.
    auto readAndRemove = [staging]() -> std::optional<QString> {
      QFile file(staging);
      std::optional<QString> decoded;
      if (file.open(QIODevice::ReadOnly)) decoded = QString::fromUtf8(file.readAll());
      file.close();
      removePrivateItem(staging);
      return decoded;
    };
    text = co_await offload(WorkPool::fileOps, readAndRemove);
    // An unreadable file comes back as an absent value, which differs from an empty string: an
    // empty message source counts as a successful load.
    if (!text) failure = pimo::ui::tr("The raw message source could not be read.");
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (failure) {
    // Covers an export that failed partway. After a failed read the lambda has already removed the
    // file, so this removal can run a second time for the same path.
    if (!staging.isEmpty()) co_await attachmentRemove(staging);
    setAttachmentStatusMessage(failure);
  } else {
    // Text and message ID are published together and only on success. After a failure the
    // previously loaded source and its ID remain in place.
    setRawSourceText(text);
    setRawSourceMessageID(messageID);
  }
  setSavingAttachmentID(std::nullopt);
}

// ---------------------------------------------------------------------------
// Saving all attachments

Task<void> MailboxModel::saveAllAttachments(std::shared_ptr<AttachmentSaveBatch> batch, bool retryFailedOnly) {
  // Works through the batch one file at a time and records each result in the batch, so one failed
  // file does not end the run. This check looks only at the batch; retryFailedAttachmentSaves
  // tests savingAttachmentID itself before it calls.
  if (!batch || batch->isRunning()) co_return;
  setSavingAttachmentID(QString::fromLatin1(kAllMarker));
  batch->setIsRunning(true);
  batch->setCancelRequested(false);
  const CancellationToken token = co_await currentTaskToken();
  // A stop can come from the batch's cancel request or from cancellation of the surrounding task.
  // It is polled between steps, so an export that has already begun runs to its end and is
  // recorded by its own result.
  const auto stopped = [&] { return batch->cancelRequested() || token.isCancelled(); };
  const std::size_t count = batch->items().size();
  for (std::size_t i = 0; i < count; ++i) {
    // Copied, because the item's state in the batch is changed while this iteration is suspended
    // and resumed.
    const AttachmentSaveItem item = batch->items()[i];
    // On a retry, items already saved are left alone. With states saved, failed, saved, only index
    // 1 is requested again.
    if (retryFailedOnly && !item.state.is(AttachmentSaveState::Case::failed)) continue;
    if (stopped()) break;
    batch->setItemState(int(i), AttachmentSaveState::saving());
    if (!attachmentHasIDs(item.attachment)) {
      batch->setItemState(int(i), AttachmentSaveState::failed(attachmentMissingMetadataText()));
      continue;
    }
    std::optional<wire::GetAttachmentResponse> reply;
    const wire::GetAttachmentRequest request = attachmentRequest(batch->accountID(), item.attachment);
    try {
      reply = co_await client().request<wire::GetAttachmentResponse>("mail.getAttachment", request);
    } catch (...) {
      batch->setItemState(int(i), AttachmentSaveState::failed(errorDescription(std::current_exception())));
      continue;
    }
    // The stop may have been requested while the reply was pending. The item is already marked as
    // saving, so it needs a final state here; the next item to be processed then ends the loop.
    if (stopped()) {
      batch->setItemState(int(i), AttachmentSaveState::failed(pimo::ui::tr("Saving was cancelled.")));
      continue;
    }
    // The destination depends on the filename in the reply, so it cannot be chosen before the
    // request completes.
    const QUrl target =
        AttachmentSaveBatch::uniqueDestination(batch->directory(), QString::fromStdString(reply->filename));
    std::optional<QString> failure;
    const QString sha256 = QString::fromStdString(reply->sha256);
    const QString path = target.toLocalFile();
    try {
      // Passes false for replaceExisting, unlike saveAttachment, where the user picked the exact
      // destination. The names here are generated, so an existing file must not be overwritten.
      co_await attachmentExport(attachmentExporter_, sha256, path, false);
    } catch (...) {
      failure = errorDescription(std::current_exception());
    }
    batch->setItemState(int(i), failure ? AttachmentSaveState::failed(*failure) : AttachmentSaveState::saved(target));
  }
  // Gives items never reached a final state, which also makes them eligible for a retry. If five
  // files are saved and the stop is noticed after the reply for index 2, that item is marked
  // cancelled, and 3 and 4, still pending, are marked here.
  if (stopped()) {
    for (std::size_t i = 0; i < count; ++i)
      if (batch->items()[i].state.is(AttachmentSaveState::Case::pending))
        batch->setItemState(int(i), AttachmentSaveState::failed(pimo::ui::tr("Saving stopped before this file.")));
  }
  // The summary is shown only while the batch's own thread is selected; the batch keeps the
  // individual results either way.
  if (attachmentSelectionMatches(*this, batch->accountID(), batch->threadID())) {
    setAttachmentStatusMessage(format(pimo::ui::tr("%lld saved, %lld failed."), qint64(batch->savedFileURLs().size()),
                                      batch->failedCount()));
  }
  batch->setIsRunning(false);
  setSavingAttachmentID(std::nullopt);
}

Task<void> MailboxModel::retryFailedAttachmentSaves() {
  auto batch = attachmentBatch();
  if (!batch || savingAttachmentID()) co_return;
  co_await saveAllAttachments(batch, true);
}

// ---------------------------------------------------------------------------
// Labels, trash and sender identities

Task<void> MailboxModel::loadMissingLabels() {
  setIsLoadingLabels(true);
  // Ends the load however the loop below ends (a cancelled task included).
  struct EndOfLoad {
    // The model can be destroyed while the coroutine is suspended. QPointer then becomes null, and
    // the destructor leaves the dead object alone.
    QPointer<MailboxModel> model;
    ~EndOfLoad() {
      if (!model) return;
      model->setIsLoadingLabels(false);
      // Counts finished loads, not successful ones: it also rises when every request failed or
      // there was nothing to ask for.
      model->setLabelLoadsEnded(model->labelLoadsEnded() + 1);
    }
  } end{this};
  // The account IDs are copied out first, because the account list may change while a request
  // below is suspended. The provider comparison ignores case, so "Gmail" and "gmail" both count.
  std::vector<QString> gmail;
  for (const auto& account : accounts())
    if (QString::fromStdString(account.provider).compare("gmail", Qt::CaseInsensitive) == 0)
      gmail.push_back(QString::fromStdString(account.accountId));
  for (const QString& accountID : gmail) {
    // An existing entry counts as loaded even when its list is empty, so an account without user
    // labels is not asked again.
    if (labelsByAccount().contains(accountID)) continue;
    std::optional<wire::MailListLabelsResponse> reply;
    const wire::MailListLabelsRequest request{accountID.toStdString()};
    try {
      reply = co_await client().request<wire::MailListLabelsResponse>("mail.listLabels", request);
    } catch (...) {
      continue;  // asked again at the next supplemental load
    }
    std::vector<wire::MailLabel> user;
    for (const auto& label : reply->labels)
      if (label.type == "user") user.push_back(label);
    // Read again after the request rather than before it, so label changes made for other accounts
    // during the wait are not overwritten by an old copy.
    auto labels = labelsByAccount();
    labels[accountID] = std::move(user);
    setLabelsByAccount(labels);
  }
}

Task<bool> MailboxModel::createLabel(QString name, QString accountID) {
  // A name of only spaces counts as empty. That case and a label operation already in progress
  // both return false without setting a message.
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty() || isManagingLabels()) co_return false;
  setIsManagingLabels(true);
  setLabelActionMessage(std::nullopt);
  try {
    wire::MailCreateLabelRequest request;
    request.accountId = accountID.toStdString();
    request.name = trimmed.toStdString();
    const auto reply = co_await client().request<wire::MailCreateLabelResponse>("mail.createLabel", request);
    auto all = labelsByAccount();
    auto list = all.contains(accountID) ? all[accountID] : std::vector<wire::MailLabel>{};
    // Drops any entry with the returned ID before adding the new one, so a reply that names a
    // label already in the list replaces it instead of duplicating it.
    std::erase_if(list, [&](const wire::MailLabel& label) { return label.id == reply.id; });
    // Marked "user" to match the entries loadMissingLabels keeps, since it stores no other label
    // type.
    list.push_back(wire::MailLabel{reply.accountId, reply.id, reply.name, reply.color, "user"});
    std::stable_sort(list.begin(), list.end(), labelComesBefore);
    all[accountID] = std::move(list);
    setLabelsByAccount(all);
    setLabelActionMessage(pimo::ui::tr("Label created."));
  } catch (...) {
    setLabelActionMessage(errorDescription(std::current_exception()));
    setIsManagingLabels(false);
    co_return false;
  }
  setIsManagingLabels(false);
  co_return true;
}

Task<bool> MailboxModel::deleteLabel(QString labelID, QString accountID) {
  if (isManagingLabels()) co_return false;
  setIsManagingLabels(true);
  setLabelActionMessage(std::nullopt);
  try {
    const wire::MailDeleteLabelRequest request{accountID.toStdString(), labelID.toStdString()};
    co_await client().request<wire::MailDeleteLabelResponse>("mail.deleteLabel", request);
  } catch (...) {
    setLabelActionMessage(errorDescription(std::current_exception()));
    setIsManagingLabels(false);
    co_return false;
  }
  // The cached list changes only after the request succeeded. find is used instead of operator[],
  // because inserting an empty entry would make loadMissingLabels treat this account as loaded.
  auto all = labelsByAccount();
  if (auto found = all.find(accountID); found != all.end()) {
    std::erase_if(found->second, [&](const wire::MailLabel& label) { return label.id == labelID.toStdString(); });
    setLabelsByAccount(all);
  }
  setLabelActionMessage(pimo::ui::tr("Label deleted."));
  // If the deleted label was the open folder, the view would point at something that no longer
  // exists. For example, deleting ID "7" while "label:7" is selected for the same account moves
  // the view to the inbox and reloads it.
  if (selectedAccountID() == accountID && selectedFolder() == QStringLiteral("label:") + labelID) {
    setSelectedFolder(QStringLiteral("inbox"));
    resetThreadDetail();
    co_await reloadThreads(true, false);
  }
  setIsManagingLabels(false);
  co_return true;
}

Task<bool> MailboxModel::emptyTrash(QString accountID) {
  // Holds the account being emptied and doubles as the busy flag, so one run blocks another even
  // for a different account. It stays set until the thread list has been reloaded.
  if (emptyingTrashAccountID()) co_return false;
  setEmptyingTrashAccountID(accountID);
  setTrashActionMessage(std::nullopt);
  std::optional<wire::MailEmptyTrashResponse> reply;
  const wire::MailEmptyTrashRequest request{accountID.toStdString()};
  try {
    reply = co_await client().request<wire::MailEmptyTrashResponse>("mail.emptyTrash", request);
  } catch (...) {
    setTrashActionMessage(errorDescription(std::current_exception()));
    setEmptyingTrashAccountID(std::nullopt);
    co_return false;
  }
  setTrashActionMessage(
      format(pimo::ui::tr("Trash emptied. %lld provider messages permanently deleted."), qint64(reply->remoteDeleted)));
  // The open thread may be among the deleted messages, so its detail is cleared before the list is
  // reloaded.
  resetThreadDetail();
  co_await reloadThreads(true, false);
  setEmptyingTrashAccountID(std::nullopt);
  co_return true;
}

// Collects the user's own addresses for Reply All to leave out. Failure is returned as an absent
// value and never as an empty list, so the caller can tell that it must not go on.
Task<std::optional<QStringList>> MailboxModel::loadSendingIdentities(QString accountID) {
  setThreadActionMessage(std::nullopt);
  QStringList addresses;
  bool loaded = false;
  const wire::AccountIdentitiesListRequest request{accountID.toStdString()};
  try {
    const auto reply = co_await client().request<wire::AccountIdentitiesListResponse>("account.identities.list", request);
    loaded = true;
    for (const auto& identity : reply.identities) {
      // An explicit excludeFromReplyAll decides alone, in either direction. Without it, an
      // identity counts as the user's own if it is primary, has no kind, or is "personal"; a
      // non-primary one of another kind is skipped.
      const bool own = identity.excludeFromReplyAll
                           ? *identity.excludeFromReplyAll
                           : (identity.isPrimary || !identity.addressKind || *identity.addressKind == "personal");
      if (!own) continue;
      // Trimmed and lower-cased before the duplicate check, so spellings that differ only in case
      // or surrounding spaces yield one entry.
      const QString address = QString::fromStdString(identity.email).trimmed().toLower();
      if (address.isEmpty() || addresses.contains(address)) continue;
      addresses.push_back(address);
    }
  } catch (...) {
    loaded = false;
  }
  // An empty result is treated like a failed request: with no known own address, Reply All could
  // write to the user. Addresses gathered before an exception are discarded too.
  if (!loaded || addresses.isEmpty()) {
    setThreadActionMessage(pimo::ui::tr(
        "Sender identities could not be loaded. Reply All was not opened to avoid addressing one of your aliases."));
    co_return std::optional<QStringList>();
  }
  co_return addresses;
}

// Downloads the attachments into a new private folder, passes them to the sink in one call, then
// removes the folder. The forwarded message is already open by then, so errors become a thread
// message instead of being thrown.
Task<void> MailboxModel::forwardAttachments(std::vector<wire::MailAttachment> attachments, QString accountID,
                                            std::shared_ptr<AttachmentSink> sink) {
  if (attachments.empty()) co_return;
  const auto forwardFailed = [this](const std::exception_ptr& error) {
    setThreadActionMessage(format(pimo::ui::tr("Forwarded message opened, but attachments could not be added: %@"),
                                  errorDescription(error)));
  };
  QString folder;
  try {
    const QString forwardFolderName = QStringLiteral("pimo-forward-") + attachmentNewUuid();
    folder = co_await attachmentPrivateFolder(forwardFolderName);
  } catch (...) {
    forwardFailed(std::current_exception());
    co_return;
  }
  std::vector<QUrl> files;
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      const auto& attachment = attachments[i];
      // Attachments without IDs cannot be requested and are left out without an error. The index
      // still advances, so the number given to the filename helper is the position in the original
      // list.
      if (!attachmentHasIDs(attachment)) continue;
      const wire::GetAttachmentRequest request = attachmentRequest(accountID, attachment);
      const auto reply = co_await client().request<wire::GetAttachmentResponse>("mail.getAttachment", request);
      const QString path =
          folder + "/" + sanitizedAttachmentFilename(QString::fromStdString(reply.filename), int(i));
      const QString sha256 = QString::fromStdString(reply.sha256);
      co_await attachmentExportPrivate(attachmentExporter_, sha256, path);
      files.push_back(QUrl::fromLocalFile(path));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // All or nothing: if the second of three downloads fails, the first file is deleted with the
  // folder and the sink receives none of them.
  if (failure) {
    co_await attachmentRemove(folder);
    forwardFailed(failure);
    co_return;
  }
  std::exception_ptr attachFailure;
  try {
    // The files exist only until this call completes, so the sink must have read or copied them by
    // the time its task finishes. With no sink, the downloads are simply removed.
    if (sink) co_await sink->attachFiles(files);
  } catch (...) {
    attachFailure = std::current_exception();
  }
  // Runs whether attaching succeeded or failed, and before the error is reported, so no forwarded
  // copy outlives this method.
  co_await attachmentRemove(folder);
  if (attachFailure) forwardFailed(attachFailure);
}

}  // namespace pimo::ui
