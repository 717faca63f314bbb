// ComposerModel's end of life: the review before sending, sending now or
// later, retrying, and taking a scheduled send back.
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

using namespace std::chrono_literals;

namespace {

std::string s(const QString& text) { return text.toStdString(); }
std::optional<std::string> sOptional(const OptionalText& text) {
  if (!text) return std::nullopt;
  return s(*text);
}
std::vector<std::string> recipientsOf(const QString& text) {
  std::vector<std::string> out;
  for (const QString& piece : parseRecipients(text)) out.push_back(s(piece));
  return out;
}

// One "filename:hash" line per attachment for the review fingerprint, so replacing a file by
// another of the same name still changes it when the hashes differ. A missing hash counts as
// empty.
QString attachmentLines(const ComposerAttachments& attachments) {
  QStringList lines;
  for (const auto& attachment : attachments)
    lines.push_back(QString::fromStdString(attachment.filename) + QLatin1Char(':') +
                    QString::fromStdString(attachment.blobSha256.value_or(std::string())));
  return lines.join(QLatin1Char('\n'));
}

// The text of the body a reader wrote: quoted lines left out, nothing below
// a signature delimiter or a forwarded message.
QString ownText(const QString& body) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
  QStringList kept;
  for (const QString& line : body.split(lineBreaks)) {
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && (line[from] == u' ' || line[from] == u'\t')) ++from;
    while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t')) --to;
    const QStringView trimmed = QStringView(line).sliced(from, to - from);
    // Trimming lets the usual "-- " delimiter match "--". For the lines "Hi", "> see attachment",
    // "-- " and "enclosed" the result is "Hi": the quote is skipped and everything from the
    // delimiter on is dropped.
    if (trimmed == u"--" || trimmed.startsWith(u"---------- Forwarded message")) break;
    if (trimmed.startsWith(u'>')) continue;
    kept.push_back(line);
  }
  return kept.join(QLatin1Char('\n'));
}

bool mentionsAttachment(const QString& body) {
  // Word boundaries keep "reattach" from matching. The Chinese words stand outside them because
  // Chinese runs words together and, with Unicode properties on, its characters count as word
  // characters, so a boundary would often be missing.
  static const QRegularExpression mention(
      QStringLiteral("\\b(attach(?:ed|ment|ments)?|enclosed)\\b|附件|随附|附上"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return mention.match(ownText(body)).hasMatch();
}

QString scheduledText(const QDateTime& at) {
  return format(tr("Scheduled for %@."), QLocale().toString(at.toLocalTime(), QLocale::ShortFormat));
}

}  // namespace

// ---- The review ----------------------------------------------------------------------

ComposerSendReview ComposerModel::sendReview() const {
  ComposerSendReview review;
  // A JSON array keeps the field borders: subject "ab" with body "c" and subject "a" with body
  // "bc" give different fingerprints, where plain joining would not.
  const nlohmann::json fields = nlohmann::json::array({
      s(accountId_), s(fromIdentityId().value_or(QString())), s(toText()), s(ccText()), s(bccText()), s(subject()),
      s(body()), s(bodyHTML()), s(attachmentLines(attachments()))});
  try {
    review.fingerprint = QString::fromStdString(fields.dump());
  } catch (const nlohmann::json::exception&) {
    review.fingerprint.clear();
  }
  // A retry sends what the outbox already holds: nothing to point out.
  if (failedQueueId()) return review;
  if (subject().trimmed().isEmpty()) review.warnings.push_back(tr("This message has no subject."));
  if (attachments().empty() && mentionsAttachment(body()))
    review.warnings.push_back(tr("You mentioned an attachment, but no files are attached."));
  if (const OptionalText from = fromIdentityId()) {
    const auto list = identities();
    const auto found = std::find_if(list.begin(), list.end(), [&](const wire::MailIdentity& identity) {
      return QString::fromStdString(identity.identityId) == *from;
    });
    if (found != list.end() && (found->sendStatus == std::optional<std::string>("unverified") ||
                                found->sendStatus == std::optional<std::string>("awaitingDelivery")))
      review.warnings.push_back(tr("This sending address has not been verified. The mail provider may reject it or replace the From address."));
  }
  return review;
}

// ---- Sending ---------------------------------------------------------------------------

wire::SendEnqueueRequest ComposerModel::makeEnqueueRequest(const OptionalDate& scheduledAt) const {
  wire::SendEnqueueRequest request;
  request.accountId = s(accountId_);
  request.threadId = sOptional(threadId_);
  request.fromIdentityId = sOptional(fromIdentityId());
  request.to = recipientsOf(toText());
  request.cc = recipientsOf(ccText());
  request.bcc = recipientsOf(bccText());
  request.subject = s(subject());
  request.body = s(body());
  if (!bodyHTML().isEmpty()) request.bodyHtml = s(bodyHTML());
  request.inReplyTo = sOptional(inReplyToRFCMessageId_);
  // refreshDeliveryState looks for this same key in the outbox when a send ends in an error.
  request.idempotencyKey = s(idempotencyKey());
  if (scheduledAt) request.scheduledAtMs = scheduledAt->toMSecsSinceEpoch();
  request.attachments = attachments();
  return request;
}

void ComposerModel::failSend(const QString& message) { setState(composer_state::Failed{message}); }

Task<void> ComposerModel::send(OptionalDate scheduledAt, bool confirmingDuplicateRisk,
                               OptionalText acknowledgedReviewFingerprint) {
  // QPointer turns null when the model is destroyed, so it is checked after each suspension before
  // a member is touched.
  QPointer<ComposerModel> self(this);
  if (isSendInFlight() || didSend() || didDiscard()) co_return;
  if (deliveryUnknownQueueId()) {
    failSend(tr("Check Sent before sending this draft again."));
    co_return;
  }
  if (sourceUnknownQueueId_ && !confirmingDuplicateRisk) {
    failSend(tr("Confirm the duplicate-delivery risk before sending."));
    co_return;
  }
  if (!canSend()) {
    failSend(identitySelectionMessage().value_or(tr("Add at least one recipient before sending.")));
    co_return;
  }
  // What the editor has not published yet is part of the message reviewed.
  flushBody();
  const ComposerSendReview review = sendReview();
  // An unset acknowledgement differs from any fingerprint, so a first send with warnings stops
  // here and shows them. To go on, the caller sends again with the fingerprint of the review that
  // was shown; an edit in between changes the fingerprint, and remaining warnings come up once
  // more.
  if (!review.warnings.isEmpty() && acknowledgedReviewFingerprint != review.fingerprint) {
    failSend(review.warnings.join(QStringLiteral("\n\n")));
    co_return;
  }
  // Set before the first suspension: the only guard against a second send.
  setIsSendInFlight(true);
  autosaveTask_.cancel();
  if (isDirty()) {
    co_await saveDraft();
    if (!self) co_return;
    // A failed save is read from the state. While the model lives, an early exit from here on must
    // clear the in-flight flag, or later sends would return at the first check.
    if (std::holds_alternative<composer_state::Failed>(state())) {
      setIsSendInFlight(false);
      co_return;
    }
  }
  // The body can change while the save is suspended. Flushing again brings such edits into the
  // second fingerprint, so text that was not reviewed stops the send.
  flushBody();
  if (sendReview().fingerprint != review.fingerprint) {
    failSend(tr("The message changed while saving. Review it and send again."));
    setIsSendInFlight(false);
    co_return;
  }
  {
    PropertyUpdateGroup group;
    setState(composer_state::Sending{});
    setStatusMessage(failedQueueId() ? tr("Retrying from Outbox…") : tr("Sending…"));
  }

  // A local copy in the coroutine frame, so the call does not lean on a member of a model that may
  // be destroyed meanwhile.
  auto repository = repository_;
  std::optional<wire::SendEnqueueResponse> reply;
  QString failure;
  // Fixed before the await: the reply has to be judged by the path taken, and refreshDeliveryState
  // can change failedQueueId.
  const OptionalText retrying = failedQueueId();
  try {
    if (retrying)
      reply = co_await repository->retrySend(s(*retrying));
    else
      reply = co_await repository->enqueueSend(makeEnqueueRequest(scheduledAt));
  } catch (...) {
    // C++ does not allow co_await inside a handler, so the text is kept and the delivery check
    // runs afterwards.
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;

  if (!reply) {
    // An error does not prove that the outbox lacks the message. This looks before the status text
    // is chosen; a matching item can make the next send a retry or block it as unknown.
    co_await refreshDeliveryState();
    if (!self) co_return;
    PropertyUpdateGroup group;
    setState(composer_state::Failed{failure});
    if (deliveryUnknownQueueId())
      setStatusMessage(tr("Delivery is unknown. Check Sent in Outbox before sending again."));
    else if (failedQueueId())
      setStatusMessage(tr("Send failed. The message is available in Outbox for retry."));
    else
      setStatusMessage(tr("Send failed. Your draft is still saved on this computer."));
    setIsSendInFlight(false);
    co_return;
  }

  std::optional<std::int64_t> dueMs;
  // A retry is not treated as scheduled, even if its reply says "queued". For a new item the
  // core's time wins over the requested one; queued with neither time falls through to the
  // "already in Outbox" text below.
  if (!retrying && reply->status == "queued") {
    dueMs = reply->scheduledAtMs;
    if (!dueMs && scheduledAt) dueMs = scheduledAt->toMSecsSinceEpoch();
  }
  // The draft goes only after the outbox has accepted the message; deleting it earlier would lose
  // the message if the enqueue failed.
  co_await deleteDraftAfterHandOff();
  if (!self) co_return;
  PropertyUpdateGroup group;
  if (dueMs) {
    const QDateTime due = QDateTime::fromMSecsSinceEpoch(*dueMs, Qt::UTC);
    setScheduledQueueID(QString::fromStdString(reply->queueId));
    setState(composer_state::Scheduled{due});
    setStatusMessage(scheduledText(due));
    scheduleCloseAfterScheduledSend(due);
    setIsSendInFlight(false);
    co_return;
  }
  setState(composer_state::Sent{});
  setStatusMessage(!retrying && reply->status == "queued" ? tr("Message is already in Outbox for delivery.")
                                                          : tr("Message sent."));
  setDidSend(true);
  setIsSendInFlight(false);
}

Task<void> ComposerModel::deleteDraftAfterHandOff() {
  QPointer<ComposerModel> self(this);
  auto repository = repository_;
  try {
    co_await repository->deleteDraft(s(draftId_));
  } catch (...) {
    // The outbox holds the message; a draft left behind is only clutter.
    co_return;
  }
  if (!self) co_return;
  PropertyUpdateGroup group;
  if (localRevision() != 0) setLocalRevision(0);
  setDraftSyncState(QStringLiteral("local_only"));
  setIsDirty(false);
}

// Finds this message in the account's outbox by its idempotency key and stops at the first match.
// A "queued" or "failed" item sets failedQueueId, so the next send calls retrySend for it instead
// of enqueuing a second copy. Another status, no match or a failed listing leaves the ids as they
// were.
Task<void> ComposerModel::refreshDeliveryState() {
  QPointer<ComposerModel> self(this);
  auto repository = repository_;
  std::optional<wire::OutboxListResponse> listed;
  try {
    listed = co_await repository->listOutbox(s(accountId_), std::nullopt);
  } catch (...) {
    co_return;
  }
  if (!self) co_return;
  const std::string key = s(idempotencyKey());
  for (const auto& item : listed->items) {
    if (item.idempotencyKey != key) continue;
    if (item.status == "deliveryUnknown")
      setDeliveryUnknownQueueId(QString::fromStdString(item.queueId));
    else if (item.status == "failed" || item.status == "queued")
      setFailedQueueId(QString::fromStdString(item.queueId));
    co_return;
  }
}

// A send beyond the limit counts as done at once; a nearer one waits until just after its time.
// With the time 3 seconds away the close comes after 3.5 seconds, and a time already past gives
// half a second.
void ComposerModel::scheduleCloseAfterScheduledSend(const QDateTime& at) {
  scheduledCloseTask_.cancel();
  const QDateTime now = clock_->wallNow();
  if (now.msecsTo(at) > std::chrono::milliseconds(kComposerShortScheduleLimit).count()) {
    setDidSend(true);
    return;
  }
  // max(seconds until the time + 0.5, 0.5), on the wall clock.
  const QDateTime due = std::max(at, now).addMSecs(500);
  Task<void> task = runScheduledClose(due);
  scheduledCloseTask_ = task.handle();
}

Task<void> ComposerModel::runScheduledClose(QDateTime due) {
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await clock_->sleepUntilWall(due, token)) co_return;
  // cancelScheduledSend clears this id when the message comes back, so an unset id means there is
  // nothing left to close.
  if (!scheduledQueueID()) co_return;
  PropertyUpdateGroup group;
  setScheduledQueueID(std::nullopt);
  setState(composer_state::Sent{});
  setStatusMessage(tr("Message handed to Outbox for delivery."));
  setDidSend(true);
}

Task<void> ComposerModel::cancelScheduledSend() {
  QPointer<ComposerModel> self(this);
  const OptionalText queueID = scheduledQueueID();
  if (!queueID) co_return;
  auto repository = repository_;
  std::optional<wire::OutboxUndoResponse> reply;
  // The message comes back as a draft of a new id: the id of the draft
  // deleted at the hand-off stays taken while the core still removes that
  // draft's copy from the provider's Drafts (one the draft pass had saved
  // there, or was saving).
  try {
    reply = co_await repository->undoSend(s(*queueID), s(newDraftId()));
  } catch (...) {
  }
  if (!self) co_return;
  // On failure this method leaves the queue id, the state and the close timer alone, so the
  // message still counts as scheduled.
  if (!reply) {
    setStatusMessage(tr("The scheduled message could not be cancelled."));
    co_return;
  }
  scheduledCloseTask_.cancel();
  draftId_ = QString::fromStdString(reply->draftId);
  PropertyUpdateGroup group;
  setScheduledQueueID(std::nullopt);
  if (localRevision() != 1) setLocalRevision(1);
  setDraftSyncState(QStringLiteral("local_only"));
  // The restored message takes its key from the reply. With the old one, refreshDeliveryState
  // could match it to the outbox item that was just undone.
  setIdempotencyKey(QString::fromStdString(reply->sendIdempotencyKey));
  setState(composer_state::Editing{});
  setIsDirty(false);
  setStatusMessage(tr("Scheduled send cancelled. The message is editable again."));
}

}  // namespace pimo::ui
