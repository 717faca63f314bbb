// The model of one message being written: a new message, a reply, a forward,
// a mailto link, or a stored draft opened again.
//
//   auto composer = std::make_shared<ComposerModel>(repository, ComposerSeed::reply(accountID, detail), clock);
//   co_await composer->loadIdentities();      // the sending address and its signature
//   composer->setBody(text);                  // every assignment is an edit
//   ...                                       // the whole draft reaches the core 5 s later
//   bool mayClose = co_await composer->saveBeforeClose();
//
// Every assignment of the seven edited fields (To, Cc, Bcc, subject, body,
// HTML body, attachments) counts as an edit, an equal value too: the draft
// is saved 5 seconds after the last edit, and never later than 30 seconds
// after the first edit not yet saved, so a person who types without pausing
// loses at most those seconds. One "drafts.upsert" is in flight at a time;
// callers of saveDraft() meanwhile wait and are resumed in order. Every wait
// goes through the injected Clock. Operations never throw: outcomes are left
// in `state` and `statusMessage`.
//
// The composer is owned through std::shared_ptr (the composer centre's
// registry, a window) and is the AttachmentSink a forward hands its files to.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "PimoMac/mail/AttachmentSink.h"
#include "PimoMac/composer/ComposerRepository.h"
#include "PimoMac/composer/ComposerSeed.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/DraftRecords.h"
#include "PimoMac/wire/IdentityRecords.h"
#include "PimoMac/wire/OutboxRecords.h"

namespace pimo::ui {

namespace composer_state {
struct Editing {
  bool operator==(const Editing&) const = default;
};
struct Saving {
  bool operator==(const Saving&) const = default;
};
struct Sending {
  bool operator==(const Sending&) const = default;
};
struct Sent {
  bool operator==(const Sent&) const = default;
};
struct Scheduled {
  QDateTime at;
  bool operator==(const Scheduled&) const = default;
};
struct Failed {
  QString message;
  bool operator==(const Failed&) const = default;
};
}  // namespace composer_state

using ComposerState = std::variant<composer_state::Editing, composer_state::Saving, composer_state::Sending,
                                   composer_state::Sent, composer_state::Scheduled, composer_state::Failed>;
// "editing", "saving", "sending", "sent", "scheduled", "failed".
const char* composerStateName(const ComposerState& state);

using ComposerAttachments = std::vector<wire::SendAttachment>;
using ComposerIdentities = std::vector<wire::MailIdentity>;
using ComposerAddressGroups = QList<QStringList>;
using OptionalText = std::optional<QString>;
using OptionalDate = std::optional<QDateTime>;

// The whole autosave policy: the pause after the last edit, and the longest
// an unsaved edit waits while edits keep coming.
inline constexpr std::chrono::milliseconds kComposerAutosaveDelay{5000};
inline constexpr std::chrono::milliseconds kComposerAutosaveDeadline{30000};
// The most the attachments of one draft may total (25 MiB, that many is allowed).
inline constexpr std::int64_t kComposerAttachmentLimit = 25LL * 1024 * 1024;

// "compose_" and a new UUID, 36 lower-case characters.
QString newComposeIdempotencyKey();
// The id of a new draft: a new UUID, 36 lower-case characters.
QString newDraftId();

// What the composer finds before a message leaves: the warnings, and the
// message they were found in, in canonical form. Accepting the warnings
// holds for that exact message only.
struct ComposerSendReview {
  QString fingerprint;
  QStringList warnings;
  bool operator==(const ComposerSendReview&) const = default;
};
// Sends due at most this far ahead keep their window open, so they can be
// taken back; later ones close it at once.
inline constexpr std::chrono::seconds kComposerShortScheduleLimit{30};

// The body editor of a composer's window, as the composer asks it. Positions
// are those of the plain body: a paragraph break and an image are one
// character each.
class RichBodyEditing {
 public:
  // Whether an editor is there to ask.
  virtual bool hasEditor() const = 0;
  // Publishes the HTML that waits for its pause.
  virtual void flush() = 0;
  // Replaces `length` characters at `start` by `text` inside the formatted
  // document, the formatting around them kept, and publishes both bodies.
  virtual void replacePlainRange(qsizetype start, qsizetype length, const QString& text) = 0;

 protected:
  ~RichBodyEditing() = default;
};

class ComposerModel : public QObject, public AttachmentSink {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ComposerModel)
  // The seven edited fields: set them with setToText() ... setAttachments().
  PIMO_CONFINED_OBSERVABLE_STORE(QString, toText, ToText, storeToText)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, ccText, CcText, storeCcText)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, bccText, BccText, storeBccText)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, subject, Subject, storeSubject)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, body, Body, storeBody)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, bodyHTML, BodyHTML, storeBodyHTML)
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::ComposerAttachments, attachments, Attachments, storeAttachments)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ComposerIdentities, identities, Identities)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, identityError, IdentityError)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ComposerState, state, State)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, statusMessage, StatusMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalDate, lastSavedAt, LastSavedAt)
  PIMO_CONFINED_OBSERVABLE(QString, draftSyncState, DraftSyncState)
  PIMO_CONFINED_OBSERVABLE(bool, didSend, DidSend)
  PIMO_CONFINED_OBSERVABLE(bool, didDiscard, DidDiscard)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, scheduledQueueID, ScheduledQueueID)
  PIMO_CONFINED_OBSERVABLE(bool, isCloseSaveFailurePresented, IsCloseSaveFailurePresented)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, fromIdentityId, FromIdentityId)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ComposerAddressGroups, replyIdentityAddresses, ReplyIdentityAddresses)
  PIMO_CONFINED_OBSERVABLE(bool, isReply, IsReply)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, identitySelectionMessage, IdentitySelectionMessage)
  PIMO_CONFINED_OBSERVABLE(bool, requiresIdentitySelection, RequiresIdentitySelection)
  PIMO_CONFINED_OBSERVABLE(qint64, localRevision, LocalRevision)
  PIMO_CONFINED_OBSERVABLE(QString, idempotencyKey, IdempotencyKey)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, failedQueueId, FailedQueueId)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, deliveryUnknownQueueId, DeliveryUnknownQueueId)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, appliedSignatureBlock, AppliedSignatureBlock)
  PIMO_CONFINED_OBSERVABLE(bool, isDirty, IsDirty)
  PIMO_CONFINED_OBSERVABLE(qint64, editGeneration, EditGeneration)
  PIMO_CONFINED_OBSERVABLE(bool, isSaveInFlight, IsSaveInFlight)
  PIMO_CONFINED_OBSERVABLE(bool, isSendInFlight, IsSendInFlight)
  PIMO_CONFINED_OBSERVABLE(int, saveWaiterCount, SaveWaiterCount)

 public:
  // A new message from a seed; no core call, identities not loaded.
  ComposerModel(std::shared_ptr<ComposerRepository> repository, const ComposerSeed& seed, Clock& clock,
                QObject* parent = nullptr);
  // A stored draft opened again; no core call, identities not loaded.
  ComposerModel(std::shared_ptr<ComposerRepository> repository, const wire::ComposerDraft& draft, Clock& clock,
                QObject* parent = nullptr);
  ~ComposerModel() override;

  // Fixed at creation.
  const QUuid& id() const { return id_; }
  const QString& draftId() const { return draftId_; }
  const QString& accountId() const { return accountId_; }
  const OptionalText& threadId() const { return threadId_; }
  const OptionalText& inReplyToMessageId() const { return inReplyToMessageId_; }
  const OptionalText& inReplyToRFCMessageId() const { return inReplyToRFCMessageId_; }
  const OptionalText& sourceUnknownQueueId() const { return sourceUnknownQueueId_; }
  const OptionalText& conflictRole() const { return conflictRole_; }
  const OptionalText& conflictKind() const { return conflictKind_; }
  bool wasRestoredFromDraft() const { return wasRestoredFromDraft_; }
  const std::shared_ptr<ComposerRepository>& repository() const { return repository_; }
  // The clock the composer and its window's editor wait on.
  Clock& clock() const { return *clock_; }

  // The edited fields: store, then count the edit (equal values too).
  void setToText(const QString& value);
  void setCcText(const QString& value);
  void setBccText(const QString& value);
  void setSubject(const QString& value);
  void setBody(const QString& value);
  void setBodyHTML(const QString& value);
  void setAttachments(const ComposerAttachments& value);

  // Computed.
  QString windowTitle() const;
  bool canSend() const;
  QStringList invalidRecipients() const;
  OptionalText invalidRecipientsMessage() const;
  OptionalText conflictDescription() const;
  QString saveStatusText() const;
  static QString saveStatusText(const QString& syncState);

  // Sending identities and the signature block.
  Task<void> loadIdentities();
  // Whether the identity was taken (a usable identity of the list).
  bool selectIdentity(const QString& identityId);
  void applySignatureBlock();

  // Edits and saving.
  void markEdited();
  Task<void> saveDraft();
  // Whether the window may close (or the program quit) without losing the draft.
  Task<bool> saveBeforeClose();
  void presentCloseSaveFailure();
  // The close guard's window: the composer keeps it weakly and raises it
  // through `raise` when a save before closing fails.
  void setAttachedWindow(QObject* window, std::function<void()> raise);
  bool hasAttachedWindow() const { return !attachedWindow_.isNull(); }
  // The window's body editor, through its editing context: every save
  // first asks it for what it has not published yet (its HTML waits for a
  // pause), and a change of the sending identity edits a formatted body
  // inside its document. The composer keeps the owner weakly: once it is
  // gone nothing is asked.
  void setRichBodyEditing(QObject* owner, RichBodyEditing* editing);
  void flushBody();
  // Whether an autosave is waiting.
  bool hasPendingAutosave() const { return autosaveTask_ && !autosaveTask_.isFinished(); }

  // Throws the draft away: the core's copy is deleted (after a save on its
  // way) and `didDiscard` set; a failure leaves the composer as it was with
  // "Draft could not be discarded.".
  Task<void> discard();

  // Sending. sendReview() looks at the message as it stands, without side
  // effects. send() checks, reviews, saves a dirty draft and hands the
  // message to the outbox under `idempotencyKey` ("send.retry" of
  // `failedQueueId` when an earlier attempt left one): at once, or at
  // `scheduledAt`. Warnings pass only when `acknowledgedReviewFingerprint`
  // is the fingerprint of the message being sent. A second call while one
  // is in flight does nothing. A send due within 30 s keeps the composer
  // open in `scheduled` until 0.5 s after its time (on the wall clock, so a
  // suspended computer does not stretch the wait); cancelScheduledSend()
  // takes it back meanwhile.
  ComposerSendReview sendReview() const;
  Task<void> send(OptionalDate scheduledAt = std::nullopt, bool confirmingDuplicateRisk = false,
                  OptionalText acknowledgedReviewFingerprint = std::nullopt);
  Task<void> cancelScheduledSend();
  // The record "send.enqueue" sends.
  wire::SendEnqueueRequest makeEnqueueRequest(const OptionalDate& scheduledAt) const;
  // Whether the close of a near scheduled send is waiting.
  bool hasPendingScheduledClose() const { return scheduledCloseTask_ && !scheduledCloseTask_.isFinished(); }

  // Attachments: imported into the core's store one file at a time.
  Task<void> attachFiles(std::vector<QUrl> files) override;
  void removeAttachment(int position);

  // The record a save sends.
  wire::DraftUpsertRequest makeUpsertRequest() const;

 private:
  // The body editor to ask, when one is there.
  RichBodyEditing* richBody() const;
  void startAutosave();
  Task<void> runAutosave(std::chrono::milliseconds delay);
  Task<void> runSave();
  void finishSave();
  Task<void> deleteDraftAfterHandOff();
  Task<void> refreshDeliveryState();
  void scheduleCloseAfterScheduledSend(const QDateTime& at);
  Task<void> runScheduledClose(QDateTime due);
  void failSend(const QString& message);

  QUuid id_;
  QString draftId_;
  QString accountId_;
  OptionalText threadId_;
  OptionalText inReplyToMessageId_;
  OptionalText inReplyToRFCMessageId_;
  OptionalText sourceUnknownQueueId_;
  OptionalText conflictRole_;
  OptionalText conflictKind_;
  bool wasRestoredFromDraft_ = false;
  std::shared_ptr<ComposerRepository> repository_;
  Clock* clock_;
  QPointer<QObject> attachedWindow_;
  std::function<void()> raiseWindow_;
  QPointer<QObject> richBodyOwner_;
  RichBodyEditing* richBody_ = nullptr;
  std::vector<Completion<void>> saveWaiters_;
  TaskHandle autosaveTask_;
  TaskHandle scheduledCloseTask_;
  // When the oldest edit not yet saved must be saved by (monotonic).
  std::optional<std::chrono::milliseconds> saveDeadline_;
};

}  // namespace pimo::ui
