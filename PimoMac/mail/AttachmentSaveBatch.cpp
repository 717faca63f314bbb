/*
 * Holds the items of one save run and finds free file names for them. The item list is an
 * observable value: the constructor fills it with pending items, and each later state change
 * copies the list, alters one entry and sets the whole list again, which is how observers learn of
 * it.
 */
#include "PimoMac/mail/AttachmentSaveBatch.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include "PimoMac/mail/AttachmentFileNames.h"

namespace pimo::ui {

namespace {

// Any entry at the path, a dangling symbolic link too.
bool batchPathTaken(const QString& path) {
  struct stat entry {};
  return ::lstat(QFile::encodeName(path).constData(), &entry) == 0;
}

}  // namespace

AttachmentSaveBatch::AttachmentSaveBatch(const std::vector<wire::MailAttachment>& attachments, QString accountID,
                                         std::optional<QString> threadID, QUrl directory, QObject* parent)
    : QObject(parent), accountID_(std::move(accountID)), threadID_(std::move(threadID)), directory_(std::move(directory)) {
  AttachmentSaveItemList list;
  list.reserve(attachments.size());
  // The id equals the item's index, which is also what setItemState takes.
  for (std::size_t i = 0; i < attachments.size(); ++i) list.push_back(Item{int(i), attachments[i], State::pending()});
  setItems(list);
  setIsRunning(false);
  setCancelRequested(false);
}

std::vector<QUrl> AttachmentSaveBatch::savedFileURLs() const {
  std::vector<QUrl> urls;
  for (const auto& item : items())
    if (item.state.is(State::Case::saved)) urls.push_back(item.state.url());
  return urls;
}

qint64 AttachmentSaveBatch::failedCount() const {
  qint64 count = 0;
  for (const auto& item : items())
    if (item.state.is(State::Case::failed)) ++count;
  return count;
}

void AttachmentSaveBatch::setItemState(int index, State state) {
  auto list = items();
  // An index outside the list is ignored and no change is announced.
  if (index < 0 || std::size_t(index) >= list.size()) return;
  list[std::size_t(index)].state = std::move(state);
  setItems(list);
}

QUrl AttachmentSaveBatch::uniqueDestination(const QUrl& folder, const QString& filename) {
  const QString name = batchAttachmentFileName(filename);
  const QString dir = folder.toLocalFile();
  const QString first = dir + "/" + name;
  if (!batchPathTaken(first)) return QUrl::fromLocalFile(first);
  // Numbering starts at 2 because the plain name counts as the first. With "a.pdf" and "a (2).pdf"
  // present, the result is "a (3).pdf". Nothing is created here, so the file must be written
  // before the next name is asked for, or equal names get equal paths.
  for (qint64 n = 2;; ++n) {
    const QString path = dir + "/" + numberedFileName(name, n);
    if (!batchPathTaken(path)) return QUrl::fromLocalFile(path);
  }
}

}  // namespace pimo::ui

#include "moc_AttachmentSaveBatch.cpp"
