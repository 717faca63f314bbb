// The conversation's header in the reading pane: the subject, the badges
// ("%lld Attachments" shortcut, "VIP", "Conversation Muted" with "Unmute
// Conversation"), and the sender row with its avatar, name and address, the
// recipients as the details button, and the time.
//
//   auto* header = new MessageHeaderView(attention);
//   header->setInputs({.detail = d, .accountID = "a1", .details = details});
//   header->onAttachmentShortcut = [=] { requestAttachmentScroll(); };
#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/mail/MailHeaderDetails.h"

class QLabel;
class QPushButton;

namespace pimo::ui {

class MailAttentionStore;
class MailHeaderDetailsButton;

struct MessageHeaderInputs {
  wire::MailThreadDetail detail;
  std::optional<QString> accountID;
  MailHeaderDetails details;
};

class MessageHeaderView : public QWidget {
  Q_OBJECT
 public:
  explicit MessageHeaderView(MailAttentionStore* attention, QWidget* parent = nullptr);
  void setInputs(const MessageHeaderInputs& inputs);

  std::function<void()> onAttachmentShortcut;
  std::function<void(const wire::MailMessage&)> showRawSource;

  bool showsVIP() const;
  bool showsMuted() const;
  QLabel* subjectLabel() const { return subject_; }
  QPushButton* attachmentShortcut() const { return attachments_; }
  MailHeaderDetailsButton* detailsButton() const { return details_; }
  QLabel* timeLabel() const { return time_; }
  // Removes the thread from the account's muted conversations.
  void unmute();

 private:
  void apply();
  MailAttentionStore* attention_;
  MessageHeaderInputs inputs_;
  QLabel* subject_;
  QPushButton* attachments_;
  QWidget* vip_;
  QWidget* muted_;
  QWidget* avatarSlot_;
  QLabel* name_;
  QLabel* address_;
  QWidget* detailsRow_;
  MailHeaderDetailsButton* details_ = nullptr;
  QString detailsSummary_;
  QLabel* time_;
};

}  // namespace pimo::ui
