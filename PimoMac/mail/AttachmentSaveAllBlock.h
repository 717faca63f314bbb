// "Save All…" of the attachment strip and the block that follows one run:
// the progress while it runs, a row per attachment with its state or failure
// text, "Stop Saving", the summary, "Retry Failed Attachments" and "Show
// Saved Files".
//
//   auto* block = new AttachmentSaveAllBlock(mailbox);
//   block->chooseFolderAndSaveAll(attachments, this);   // folder dialog, then the run
//   block->saveAllInto(attachments, folder);            // the run alone (tests)
//
// The batch lives in the mailbox model (attachmentBatch); the block shows it
// while its account and thread are the selected ones.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <optional>
#include <vector>

#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace pimo::ui {

class AttachmentSaveBatch;
class MailboxModel;

class AttachmentSaveAllBlock : public QWidget {
  Q_OBJECT
 public:
  explicit AttachmentSaveAllBlock(MailboxModel& mailbox, QWidget* parent = nullptr);

  // Opens the folder dialog (non-blocking, may create folders); on a chosen
  // folder the run starts over the given attachments.
  void chooseFolderAndSaveAll(const std::vector<wire::MailAttachment>& attachments, QWidget* dialogParent);
  // A fresh batch over the attachments into the folder, run at once; nothing
  // when no thread account is selected or another attachment operation runs.
  Task<void> saveAllInto(std::vector<wire::MailAttachment> attachments, QUrl folder);

  // The controls, for keyboard order and tests.
  QPushButton* stopButton() const { return stop_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* revealButton() const { return reveal_; }
  QLabel* progressCaption() const { return caption_; }
  QListWidget* rows() const { return rows_; }
  // The shown batch, or null.
  AttachmentSaveBatch* shownBatch() const;

 private:
  QPointer<MailboxModel> mailbox_;
  QProgressBar* bar_;
  QLabel* caption_;
  QListWidget* rows_;
  QPushButton* retry_;
  QPushButton* stop_;
  QPushButton* reveal_;
  TaskHandle running_;
};

}  // namespace pimo::ui
