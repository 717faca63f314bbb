// The open conversation in the reading pane: a scroll view (keeping the
// reader's place, MailReadingScrollView) over one column of, in order, the
// message header, a divider, the body-unavailable notice, the summary slot,
// "Load Earlier Messages", the message cards (or the thread's own body when
// the detail has no message records, under its translation bar with the
// scope "thread"), the attachments slot, the status line
// of the last thread action and the reply-area slot. Made anew for each
// thread key; it follows the mailbox for everything it shows.
//
//   auto* column = new ThreadConversationColumn(services, threadKey(mailbox));
//   column->card("m2")->toggle();
//   column->requestAttachmentScroll();
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtCore/QVariantAnimation>

#include <functional>
#include <optional>

#include "PimoMac/mail/AttachmentKind.h"
#include "PimoMac/views/MailReadingScrollView.h"
#include "PimoMac/wire/MailRecords.h"

class QLabel;
class QVBoxLayout;

namespace pimo::ui {

class AttachmentStrip;
class InlineMailTranslationBody;
class MailAttentionStore;
class MailTranslationCache;
class TranslationBackend;
class MailboxModel;
class MessageCard;
class MessageHeaderView;
class UserDefaults;

struct ConversationServices {
  MailboxModel* mailbox = nullptr;
  Clock* clock = nullptr;
  UserDefaults* defaults = nullptr;
  MailAttentionStore* attention = nullptr;
  MailReadingSession* session = nullptr;
  // "Open Account Settings" of the body-unavailable notice.
  std::function<void()> openSettings;
  // The export and print seams of the cards (absent until built).
  std::function<void(const wire::MailMessage&)> exportEML;
  std::function<void(const wire::MailMessage&)> printMessage;
  // The preview sheet of a PDF or picture card (the pane's); without it
  // those cards open in the default application too.
  std::function<void(PreviewAttachmentList list, QString accountID, std::optional<QString> threadID)>
      presentAttachmentPreview;
  // The pane's translator and cache for every body (none: bodies show
  // bare), and whom to tell that a body took up a translation request.
  TranslationBackend* translationBackend = nullptr;
  MailTranslationCache* translationCache = nullptr;
  std::function<void(QUuid)> onTranslationRequestHandled;
};

class ThreadConversationColumn : public MailReadingScrollView {
  Q_OBJECT
 public:
  ThreadConversationColumn(ConversationServices services, QString threadKey, QWidget* parent = nullptr);

  MessageHeaderView* header() const { return header_; }
  MessageCard* card(const QString& messageID) const;
  // The cards in their order.
  QList<MessageCard*> cards() const;
  // The slots the toolbar, attachments and reply issues fill.
  QWidget* summarySlot() const { return summarySlot_; }
  QWidget* attachmentsSlot() const { return attachments_; }
  // The attachment strip in that slot, made when the thread first has
  // attachments (none before, nor without a mailbox).
  AttachmentStrip* attachmentStrip() const { return strip_; }
  QWidget* replyAreaSlot() const { return replySlot_; }
  // Whether the reply area is (or is fading) in: none of the thread's
  // messages is downloading its body.
  bool isReplyAreaShown() const { return replyShown_; }

  // Scrolls to the attachments (animated).
  void requestAttachmentScroll();
  // The pane's pending translation request for this thread: handed to the
  // latest message (or to the thread's own body), none to the others.
  void setTranslationRequest(std::optional<QUuid> request);
  std::optional<QUuid> translationRequest() const { return translationRequest_; }
  // The thread's own body under its translation bar, or null.
  InlineMailTranslationBody* threadTranslationBody() const;
  // "Load Earlier Messages": the first card shown keeps its place on screen.
  void loadEarlierMessages();

 private:
  void apply();
  void applyNotice(const wire::MailThreadDetail& detail);
  void applyEarlierControl(bool hasMore, bool loading);
  void applyMessages(const wire::MailThreadDetail& detail);
  void applyThreadBody(const wire::MailThreadDetail& detail);
  void retryUnavailableBodies();
  void fadeReplyArea(bool shown);
  Task<void> runLoadEarlier();
  ConversationServices services_;
  QVBoxLayout* stack_;
  MessageHeaderView* header_;
  QWidget* notice_ = nullptr;
  QString noticeKey_;
  QWidget* summarySlot_;
  QWidget* earlier_;
  QWidget* messages_;
  QVBoxLayout* messageStack_;
  QHash<QString, QPointer<MessageCard>> cards_;
  QWidget* threadBody_ = nullptr;
  QPointer<QWidget> threadHTML_;
  QString threadBodyKey_;
  QString threadBodyDigest_;
  std::optional<QUuid> translationRequest_;
  QWidget* attachments_;
  AttachmentStrip* strip_ = nullptr;
  QLabel* status_;
  QWidget* replySlot_;
  bool replyShown_ = true;
  QPointer<QVariantAnimation> replyFade_;
  bool hasAppliedTarget_ = false;
};

}  // namespace pimo::ui
