// One run that saves every attachment of a thread into a folder: an item per
// attachment with its state, and the running and stop flags the view binds.
//
//   auto batch = std::make_shared<AttachmentSaveBatch>(attachments, account, thread, folder);
//   mailbox.setAttachmentBatch(batch);
//   co_await mailbox.saveAllAttachments(batch, false);
//   batch->setCancelRequested(true);   // the view's stop
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <vector>

#include "PimoMac/support/Observable.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

// Where one attachment of a batch stands.
class AttachmentSaveState {
 public:
  enum class Case { pending, saving, saved, failed };
  static AttachmentSaveState pending() { return {Case::pending, {}, {}}; }
  static AttachmentSaveState saving() { return {Case::saving, {}, {}}; }
  static AttachmentSaveState saved(QUrl url) { return {Case::saved, std::move(url), {}}; }
  static AttachmentSaveState failed(QString message) { return {Case::failed, {}, std::move(message)}; }
  AttachmentSaveState() = default;
  Case which() const { return case_; }
  bool is(Case c) const { return case_ == c; }
  const QUrl& url() const { return url_; }              // saved
  const QString& message() const { return message_; }  // failed
  bool operator==(const AttachmentSaveState&) const = default;

 private:
  AttachmentSaveState(Case c, QUrl url, QString message)
      : case_(c), url_(std::move(url)), message_(std::move(message)) {}
  Case case_ = Case::pending;
  QUrl url_;
  QString message_;
};

struct AttachmentSaveItem {
  int id = 0;  // the attachment's position in the list the batch was made from
  wire::MailAttachment attachment;
  AttachmentSaveState state;
  bool operator==(const AttachmentSaveItem&) const = default;
};

using AttachmentSaveItemList = std::vector<AttachmentSaveItem>;

class AttachmentSaveBatch : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(AttachmentSaveBatch)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::AttachmentSaveItemList, items, Items)
  PIMO_CONFINED_OBSERVABLE(bool, isRunning, IsRunning)
  PIMO_CONFINED_OBSERVABLE(bool, cancelRequested, CancelRequested)

 public:
  using Item = AttachmentSaveItem;
  using State = AttachmentSaveState;

  AttachmentSaveBatch(const std::vector<wire::MailAttachment>& attachments, QString accountID,
                      std::optional<QString> threadID, QUrl directory, QObject* parent = nullptr);

  const QString& accountID() const { return accountID_; }
  const std::optional<QString>& threadID() const { return threadID_; }
  const QUrl& directory() const { return directory_; }

  // The files of the saved items, in item order.
  std::vector<QUrl> savedFileURLs() const;
  qint64 failedCount() const;
  // Sets one item's state (a change of items).
  void setItemState(int index, State state);

  // A file in the folder that does not exist yet: the name with "/", ":" and
  // NUL made "_", trimmed ("attachment" when nothing, "." or ".." is left),
  // then "name (2).ext", "name (3).ext", …
  static QUrl uniqueDestination(const QUrl& folder, const QString& filename);

 private:
  QString accountID_;
  std::optional<QString> threadID_;
  QUrl directory_;
};

}  // namespace pimo::ui
