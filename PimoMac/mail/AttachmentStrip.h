// The attachments of the open conversation as a grid of cards under the
// messages: the kind symbol, the name and the size of each, a click that
// previews a PDF or picture (or opens anything else in its default
// application), "Save…" per card, "Save All…" with its block, and the status
// line of the last attachment operation.
//
//   auto* strip = new AttachmentStrip(mailbox);
//   strip->onPreview = [&](PreviewAttachmentList list, QString account, OptionalText thread) { ... };
//   strip->setAttachments(detail.attachments);
//
// The strip keeps no data of its own: it shows the list it is given and the
// mailbox model's attachment fields, and drives the mailbox model's
// operations. Every control is disabled while savingAttachmentID is set.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/mail/AttachmentKind.h"
#include "PimoMac/wire/MailRecords.h"

class QLabel;
class QListView;
class QPushButton;

namespace pimo::ui {

class AttachmentCardList;
class AttachmentSaveAllBlock;
class MailboxModel;

// "Save…" of one attachment: a non-blocking save panel that may create
// folders, its name the last path component of the file name (or
// "Attachment"); on OK the mailbox model saves it. The account defaults to
// the selected thread's (nothing happens without one), the thread likewise.
void presentAttachmentSavePanel(QWidget* parent, MailboxModel& mailbox, const wire::MailAttachment& attachment,
                                std::optional<QString> accountID = std::nullopt,
                                std::optional<QString> threadID = std::nullopt);
// The name the save panel suggests.
QString suggestedAttachmentSaveName(const wire::MailAttachment& attachment);

class AttachmentStrip : public QWidget {
  Q_OBJECT
 public:
  explicit AttachmentStrip(MailboxModel& mailbox, QWidget* parent = nullptr);
  ~AttachmentStrip() override;

  void setAttachments(std::vector<wire::MailAttachment> attachments);
  const std::vector<wire::MailAttachment>& attachments() const { return attachments_; }

  // The preview of the thread's attachments at the chosen one; the host
  // shows the preview sheet. Unset, previewable files open externally too.
  std::function<void(PreviewAttachmentList list, QString accountID, std::optional<QString> threadID)> onPreview;

  // A card's primary action (click, Space, Return).
  void activateAttachment(int index);
  // The card's context menu at a position of the grid's viewport.
  void showCardMenu(int index, const QPoint& globalPosition);

  QListView* cardGrid() const;
  AttachmentSaveAllBlock* saveAllBlock() const { return block_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void layoutGrid();

  QPointer<MailboxModel> mailbox_;
  std::vector<wire::MailAttachment> attachments_;
  QLabel* header_;
  QPushButton* saveAll_;
  AttachmentCardList* cards_;
  AttachmentSaveAllBlock* block_;
  QPushButton* revealSaved_;
  QLabel* status_;
};

}  // namespace pimo::ui
