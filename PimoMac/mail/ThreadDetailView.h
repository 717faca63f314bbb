// The reading pane: the right-hand column of the mail workspace. Above, a
// 52 px header bar that the thread toolbar fills; below, exactly one
// content state for the mailbox's selection, first that holds: several
// threads selected (without a search), a detail loading, a detail that
// failed, a search with nothing open or nothing selected, else the open
// conversation (a new ThreadConversationColumn for each thread key).
//
//   auto* pane = new ThreadDetailView(context);   // once per workspace view
//   pane->shownState();       // DetailContentState::conversation
//   pane->column()->card("m2");
//
// The pane's view state (the reading session, the pending translation and
// attachment-scroll requests, the attention store) lives as long as the
// pane. The reader requests of the workspace act only on the thread they
// were made for.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>
#include <optional>

#include "PimoMac/mail/AttachmentKind.h"
#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/ThreadDetailTexts.h"

class QDialog;
class QVBoxLayout;

namespace pimo::ui {

class LanguageListCachingBackend;
class MacColumnHeader;
class MailAttachmentPreviewModel;
class MailAttentionStore;
class MailBodyFindBar;
class MailBodyFindModel;
class MailReadingSession;
class MailTranslationCache;
class MessageCard;
class TranslationBackend;
class RawSourceSheet;
class SettingsNavigationModel;
class ReplyAreaState;
class ThreadConversationColumn;
class ThreadReplyArea;
class ThreadIntelligenceModel;
class ThreadToolbar;
class QwenModelDeliveryModel;
class UserDefaults;

class ThreadDetailView : public QWidget {
  Q_OBJECT
 public:
  explicit ThreadDetailView(const ReadingPaneContext& context, QWidget* parent = nullptr);
  ~ThreadDetailView() override;

  QString threadKey() const;
  bool isBatchSelection() const;
  DetailContentState shownState() const { return shown_; }
  QWidget* content() const { return content_; }
  // The open conversation, or null.
  ThreadConversationColumn* column() const;
  MacColumnHeader* headerBar() const { return headerBar_; }
  MailReadingSession& readingSession() { return *readingSession_; }
  bool isStartingInlineReply() const;
  std::optional<QString> inlineReplyError() const;
  // The open conversation's reply area, or null.
  ThreadReplyArea* replyArea() const;

  std::optional<QUuid> translationRequestID() const { return translationRequestID_; }
  std::optional<QString> translationRequestThreadKey() const { return translationRequestThreadKey_; }
  // "Translate Message": a new request for the open thread, handed to its
  // latest body; that body is downloaded when it is not there yet.
  void requestTranslation();
  // A body took up the request `id`: it is cleared while still pending.
  void translationRequestHandled(const QUuid& id);
  // The translations of this pane's bodies, and their translator (whose
  // language list is read once for the pane).
  MailTranslationCache& translationCache() const { return *translationCache_; }
  TranslationBackend& translationBackend() const;
  // Whether loaded bodies sit under the translation bar (they do; off only
  // to measure the pane without it), from the next conversation opened.
  void setWrapsBodiesForTranslation(bool wraps) { wrapsBodies_ = wraps; }
  QUuid attachmentScrollRequest() const { return attachmentScrollRequest_; }
  // A new request: the conversation scrolls to its attachments.
  void requestAttachmentScroll();

  // The model of the attachment preview sheet while it is on screen, else
  // null; closing the sheet clears it.
  MailAttachmentPreviewModel* attachmentPreview() const { return attachmentPreview_; }
  // A fresh preview model over the list at its start, its account and
  // thread fixed, shown in the window-modal sheet over the pane.
  void presentAttachmentPreview(PreviewAttachmentList list, QString accountID, std::optional<QString> threadID);

  // The header's row of thread actions (none without a mailbox).
  ThreadToolbar* toolbar() const { return toolbar_; }
  MailBodyFindModel& findModel() const { return *findModel_; }
  MailBodyFindBar* findBar() const { return findBar_; }
  ThreadIntelligenceModel& intelligence() const { return *intelligence_; }
  // The raw source sheet while the mailbox holds a raw source, else null.
  RawSourceSheet* rawSourceSheet() const;

  // Find over the loaded messages: the bodies of the open thread, the
  // previous query and match kept, the bar shown.
  void presentFind();
  // Starts the thread action and returns; the mailbox reports its outcome.
  void startThreadAction(MailboxThreadAction action);
  // Without a ready provider: the settings on the intelligence page;
  // otherwise a summary of the open thread.
  void summarizeFromToolbar();
  // A summary of the open thread, whatever the providers' state.
  void summarizeFromMenu();
  void exportMessageAsEML(const wire::MailMessage& message);
  void printMessage(const wire::MailMessage& message);

 private:
  void openIntelligenceSettings();
  void applyRawSource();
  void followFindSelection();
  void applyThreadBodyFind();
  void applyContent();
  void handleReaderRequest(const OptionalMailReaderRequest& request);
  // The pending request when it belongs to the open thread.
  std::optional<QUuid> pendingTranslationRequest() const;
  void applyTranslationRequest();

  // The pane's fields, in their order. Neighbours that have not been built
  // yet (settings navigation, intelligence, model delivery, the composer
  // centre, the find model) stay empty.
  std::function<void()> openSettings_;
  SettingsNavigationModel* settingsNavigation_ = nullptr;
  bool sceneIsActive_ = true;
  QPointer<MailboxModel> mailbox_;
  ThreadIntelligenceModel* intelligence_ = nullptr;
  QwenModelDeliveryModel* modelDelivery_ = nullptr;
  // The cards the find bar opened, folded again when it hides.
  std::vector<QPointer<MessageCard>> findOpenedCards_;
  QObject* composerCenter_ = nullptr;
  std::function<void(const QString&, const QVariant&)> openWindow_;
  std::function<void()> onReply_;
  std::function<void()> onReplyAll_;
  std::function<void()> onForward_;
  // Nothing offers unsubscribing or blocking a sender yet: no control sets
  // these and no dialog is built for them.
  std::optional<QUrl> pendingUnsubscribeURL_;
  std::optional<QString> pendingBlockSender_;
  std::unique_ptr<MailReadingSession> readingSession_;
  // isStartingInlineReply and inlineReplyError, shared by the reply area
  // of every thread the pane opens.
  ReplyAreaState* replyState_ = nullptr;
  MailAttachmentPreviewModel* attachmentPreview_ = nullptr;
  QPointer<QDialog> attachmentSheet_;
  std::unique_ptr<MailTranslationCache> translationCache_;
  std::unique_ptr<TranslationBackend> ownTranslationBackend_;
  LanguageListCachingBackend* translationBackend_ = nullptr;
  bool wrapsBodies_ = true;
  std::optional<QUuid> translationRequestID_;
  std::optional<QString> translationRequestThreadKey_;
  QUuid attachmentScrollRequest_ = QUuid::createUuid();
  MailBodyFindModel* findModel_ = nullptr;
  MailAttentionStore* attentionStore_ = nullptr;
  QBindable<OptionalMailReaderRequest> readerRequest_;

  Clock* clock_;
  UserDefaults* defaults_;
  QVBoxLayout* stack_;
  MacColumnHeader* headerBar_;
  ThreadToolbar* toolbar_ = nullptr;
  MailBodyFindBar* findBar_ = nullptr;
  QPointer<RawSourceSheet> rawSourceSheet_;
  QPointer<QWidget> threadBodyFind_;
  QWidget* content_ = nullptr;
  DetailContentState shown_ = DetailContentState::noSelection;
  QString shownKey_;
};

}  // namespace pimo::ui
