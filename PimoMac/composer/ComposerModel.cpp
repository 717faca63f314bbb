/*
 * Holds one draft in memory, follows its edits and moves it to and from a ComposerRepository. Each
 * edit goes through markEdited(), which marks the draft dirty and arms a cancellable autosave;
 * that leads to saveDraft() and then runSave(), where edits arriving meanwhile are told apart by
 * editGeneration. The coroutines run on a model that can be destroyed while they wait, so they
 * hold a weak pointer and test it after waiting, before touching a member again. loadIdentities()
 * and selectIdentity() settle the sending address, and applySignatureBlock() then edits the body
 * to match. canSend() combines all of this state into one answer.
 */
#include "PimoMac/composer/ComposerModel.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QSet>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

using namespace std::chrono_literals;

namespace {

QString lowerUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

OptionalText qOptional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return q(*text);
}
std::optional<std::string> sOptional(const OptionalText& text) {
  if (!text) return std::nullopt;
  return s(*text);
}

// Recipient lists become one comma-separated text, the form the fields are edited in;
// recipientsOf() splits such a text again for a request.
QString joined(const QStringList& addresses) { return addresses.join(QStringLiteral(", ")); }
QString joined(const std::vector<std::string>& addresses) {
  QStringList list;
  for (const auto& address : addresses) list.push_back(q(address));
  return joined(list);
}

std::vector<std::string> recipientsOf(const QString& text) {
  std::vector<std::string> out;
  for (const QString& piece : parseRecipients(text)) out.push_back(s(piece));
  return out;
}

// Only a false flag or the exact status "restricted" bars an identity; any other status leaves it
// usable.
bool isUsable(const wire::MailIdentity& identity) {
  return identity.sendEnabled != false && identity.sendStatus != std::optional<std::string>("restricted");
}

// An explicit excludeFromReplyAll decides alone, even against isPrimary. Without it, an address
// counts as one's own when it is primary, has no kind, or is a "personalAlias".
bool isOwnAddress(const wire::MailIdentity& identity) {
  if (identity.excludeFromReplyAll) return *identity.excludeFromReplyAll;
  return identity.isPrimary || !identity.addressKind || *identity.addressKind == "personalAlias";
}

QDateTime fromEpochMs(std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// Parses without exceptions: malformed JSON, or JSON of another shape, gives an empty list, so a
// stored draft still opens with its text.
ComposerAttachments attachmentsFromJson(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return {};
  auto list = wire::decode<ComposerAttachments>(std::move(parsed));
  return list ? std::move(*list) : ComposerAttachments{};
}

// What one file to attach is, read off the GUI thread.
struct FileFacts {
  QString path;
  QString name;
  // Stays 0 when `problem` is set.
  std::int64_t size = 0;
  std::optional<QString> problem;  // the read failed, or it is not a regular file
};

// Touches the disk, so attachFiles() runs it on a worker. It uses nothing but the URL it is given
// and reports trouble in `problem` instead of throwing.
FileFacts factsOf(const QUrl& url) {
  FileFacts facts;
  facts.path = url.isLocalFile() ? url.toLocalFile() : url.path();
  const QFileInfo info(facts.path);
  facts.name = info.fileName();
  if (!info.exists()) {
    facts.problem = format(tr("The file “%@” couldn’t be opened because there is no such file."), facts.name);
  } else if (!info.isFile()) {
    // Reached by something that exists but is no plain file, a folder for example.
    facts.problem =
        format(tr("The file “%@” couldn’t be opened because it isn’t a regular file."), facts.name);
  } else {
    facts.size = info.size();
  }
  return facts;
}

}  // namespace

// The table is indexed by the variant's position, so its order must match the alternatives of
// ComposerState: Scheduled is alternative 4 and gives "scheduled". A new alternative needs its
// name at the same place.
const char* composerStateName(const ComposerState& state) {
  static constexpr const char* names[] = {"editing", "saving", "sending", "sent", "scheduled", "failed"};
  return names[state.index()];
}

QString newComposeIdempotencyKey() { return QStringLiteral("compose_") + lowerUuid(); }

QString newDraftId() { return lowerUuid(); }

ComposerModel::ComposerModel(std::shared_ptr<ComposerRepository> repository, const ComposerSeed& seed, Clock& clock,
                             QObject* parent)
    : QObject(parent),
      id_(QUuid::createUuid()),
      draftId_(newDraftId()),
      accountId_(seed.accountId),
      threadId_(seed.threadId),
      inReplyToMessageId_(seed.inReplyToMessageId),
      inReplyToRFCMessageId_(seed.inReplyToRFCMessageId),
      repository_(std::move(repository)),
      clock_(&clock) {
  // The store functions are used here, not the setters: filling in the seed is no edit, so the new
  // composer is not dirty and no autosave starts.
  storeToText(joined(seed.to));
  storeCcText(joined(seed.cc));
  storeBccText(joined(seed.bcc));
  storeSubject(seed.subject);
  storeBody(seed.body);
  setReplyIdentityAddresses(seed.replyIdentityAddresses);
  setIsReply(seed.isReply);
  setIdempotencyKey(newComposeIdempotencyKey());
  setDraftSyncState(QStringLiteral("local_only"));
}

ComposerModel::ComposerModel(std::shared_ptr<ComposerRepository> repository, const wire::ComposerDraft& draft,
                             Clock& clock, QObject* parent)
    : QObject(parent),
      id_(QUuid::createUuid()),
      draftId_(q(draft.draftId)),
      accountId_(draft.accountId ? q(*draft.accountId) : QString()),
      threadId_(qOptional(draft.inReplyToThreadId)),
      inReplyToMessageId_(qOptional(draft.inReplyToMessageId)),
      inReplyToRFCMessageId_(qOptional(draft.inReplyToRFCMessageId)),
      sourceUnknownQueueId_(qOptional(draft.sourceUnknownQueueId)),
      conflictRole_(qOptional(draft.conflictRole)),
      conflictKind_(qOptional(draft.conflictKind)),
      wasRestoredFromDraft_(true),
      repository_(std::move(repository)),
      clock_(&clock) {
  // Stored without counting edits, as for a seed; otherwise merely opening a draft would save it
  // again.
  storeToText(joined(draft.recipientsTo));
  storeCcText(joined(draft.recipientsCc));
  storeBccText(joined(draft.recipientsBcc));
  storeSubject(q(draft.subject));
  storeBody(q(draft.bodyText));
  storeBodyHTML(q(draft.bodyHtml));
  storeAttachments(attachmentsFromJson(draft.attachmentsJson));
  setFromIdentityId(qOptional(draft.fromIdentityId));
  // The next save sends this as its base revision, so it must be the one the draft was stored
  // with.
  setLocalRevision(draft.localRevision);
  // A key stored with the draft is kept, so sending after reopening goes out under the same key as
  // before; only a draft without one gets a new key.
  setIdempotencyKey(draft.sendIdempotencyKey ? q(*draft.sendIdempotencyKey) : newComposeIdempotencyKey());
  setLastSavedAt(fromEpochMs(draft.updatedAtMs));
  setDraftSyncState(q(draft.syncState));
}

ComposerModel::~ComposerModel() {
  // Stops the two timed waits. A save already under way is not cancelled: it finds its weak
  // pointer null when the reply comes and leaves.
  autosaveTask_.cancel();
  scheduledCloseTask_.cancel();
}

// ---- Edited fields -------------------------------------------------------------------

void ComposerModel::setToText(const QString& value) {
  storeToText(value);
  markEdited();
}
void ComposerModel::setCcText(const QString& value) {
  storeCcText(value);
  markEdited();
}
void ComposerModel::setBccText(const QString& value) {
  storeBccText(value);
  markEdited();
}
void ComposerModel::setSubject(const QString& value) {
  storeSubject(value);
  markEdited();
}
void ComposerModel::setBody(const QString& value) {
  storeBody(value);
  markEdited();
}
void ComposerModel::setBodyHTML(const QString& value) {
  storeBodyHTML(value);
  markEdited();
}
void ComposerModel::setAttachments(const ComposerAttachments& value) {
  storeAttachments(value);
  markEdited();
}

// ---- Computed values -----------------------------------------------------------------

QString ComposerModel::windowTitle() const {
  // The subject is tested before the reply ids, so a message that has a thread id but the subject
  // "Fwd: Plans" is titled as a forward. Case and leading blanks do not matter.
  const QString lowered = subject().trimmed().toLower();
  if (lowered.startsWith(QLatin1String("fwd:")) || lowered.startsWith(QLatin1String("fw:")))
    return pimo::ui::tr("Forward");
  if (threadId_ || inReplyToMessageId_ || inReplyToRFCMessageId_) return pimo::ui::tr("Reply");
  return pimo::ui::tr("New Message");
}

bool ComposerModel::canSend() const {
  // Every property is read before the first answer, so a binding over this
  // value has the same dependencies whatever it answers. Qt 6.4 keeps a
  // binding's dependencies beyond the first four in a vector; one that
  // grows while a property it depends on is notifying its observers (the
  // To text becoming a valid address) moves the observer being notified,
  // and the notification then runs through freed memory.
  const QString syncState = draftSyncState();
  // The single | reads both properties; || would skip the second one when the first is true and so
  // change the binding's dependencies. The same holds for `queued` below.
  const bool finished = didSend() | didDiscard();
  const QString to = toText(), cc = ccText(), bcc = bccText();
  const bool choosing = requiresIdentitySelection();
  const OptionalText from = fromIdentityId();
  const auto list = identities();
  const bool sending = std::holds_alternative<composer_state::Sending>(state());
  const bool inFlight = isSendInFlight();
  const bool queued = scheduledQueueID().has_value() | deliveryUnknownQueueId().has_value();

  // A draft with any conflict role is read-only, whatever its sync state says.
  if (conflictRole_) return false;
  if (syncState == QLatin1String("conflicted")) return false;
  if (finished) return false;
  // One recipient in any of the three fields is enough, so a message with only Bcc passes.
  if (parseRecipients(to).isEmpty() && parseRecipients(cc).isEmpty() && parseRecipients(bcc).isEmpty()) return false;
  if (!invalidRecipients().isEmpty()) return false;
  if (accountId_.isEmpty()) return false;
  if (choosing) return false;
  // No chosen identity is no obstacle by itself; it blocks only together with
  // requiresIdentitySelection. A chosen one must be in the loaded list and usable, so a reopened
  // draft that names an identity cannot be sent before loadIdentities() has filled the list.
  if (from) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const wire::MailIdentity& identity) { return q(identity.identityId) == *from; });
    if (found == list.end() || !isUsable(*found)) return false;
  }
  if (sending || inFlight) return false;
  return !queued;
}

QStringList ComposerModel::invalidRecipients() const {
  QStringList out;
  // Goes through To, Cc and Bcc in that order, and an address written twice is listed twice.
  for (const QString& field : {toText(), ccText(), bccText()})
    for (const QString& piece : parseRecipients(field))
      if (!isValidMailAddress(piece)) out.push_back(piece);
  return out;
}

OptionalText ComposerModel::invalidRecipientsMessage() const {
  const QStringList invalid = invalidRecipients();
  if (invalid.isEmpty()) return std::nullopt;
  return format(pimo::ui::tr("Check these recipient addresses: %@"), invalid.join(QStringLiteral(", ")));
}

OptionalText ComposerModel::conflictDescription() const {
  const QString readOnly =
      pimo::ui::tr("This draft has a synchronization conflict and is read-only until it is resolved.");
  // Without a role the sync state alone tells of a conflict, which a save can bring about while
  // the composer is open.
  if (!conflictRole_) {
    if (draftSyncState() == QLatin1String("conflicted")) return readOnly;
    return std::nullopt;
  }
  if (*conflictRole_ == QLatin1String("remote"))
    return pimo::ui::tr("Mail provider version — review it alongside the retained version from this computer.");
  if (*conflictRole_ == QLatin1String("local")) {
    // The kind matters only for the local version; a missing or unfamiliar kind falls through to
    // the general sentence.
    if (conflictKind_ == QStringLiteral("remote_deleted"))
      return pimo::ui::tr(
          "This draft was deleted from the mail provider after you changed it on this computer. Choose whether to "
          "restore or discard it.");
    if (conflictKind_ == QStringLiteral("mailbox_generation_changed"))
      return pimo::ui::tr(
          "The mail provider reset its Drafts mailbox, so Pimo can no longer verify the old remote copy. Check "
          "another client before creating a new provider copy or discarding this computer’s copy.");
    return pimo::ui::tr("This computer’s version — review it alongside the retained mail provider version.");
  }
  // An unfamiliar role still reads as a conflict, in line with canSend(), which refuses every
  // role.
  return readOnly;
}

QString ComposerModel::saveStatusText() const { return saveStatusText(draftSyncState()); }

QString ComposerModel::saveStatusText(const QString& syncState) {
  if (syncState == QLatin1String("queued")) return pimo::ui::tr("Draft saved. Syncing with your mail provider…");
  if (syncState == QLatin1String("synced")) return pimo::ui::tr("Draft saved to your mail provider.");
  if (syncState == QLatin1String("outcome_unknown"))
    return pimo::ui::tr("Draft saved on this computer. Provider sync is being checked.");
  if (syncState == QLatin1String("conflicted"))
    return pimo::ui::tr("Draft saved on this computer. Another version needs review.");
  if (syncState == QLatin1String("permanent_failure"))
    return pimo::ui::tr("Draft saved on this computer. Provider sync failed.");
  // Covers "local_only" and any state not named above: it claims no more than the local copy.
  return pimo::ui::tr("Draft saved on this computer.");
}

// ---- Identities and the signature ----------------------------------------------------

Task<void> ComposerModel::loadIdentities() {
  QPointer<ComposerModel> self(this);
  if (accountId_.isEmpty()) co_return;
  // The local shared pointer keeps the repository alive until the call ends, even if the composer
  // goes first. The error is kept in a local for the same reason: no member may be touched before
  // `self` is tested.
  auto repository = repository_;
  std::optional<wire::AccountIdentitiesListResponse> reply;
  QString failure;
  try {
    reply = co_await repository->listIdentities(s(accountId_));
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  if (!reply) {
    PropertyUpdateGroup group;
    setIdentityError(failure);
    // Blocks canSend() until a later load succeeds or selectIdentity() takes an address.
    setRequiresIdentitySelection(true);
    setIdentitySelectionMessage(pimo::ui::tr("Sending addresses could not be loaded. Retry before sending."));
    co_return;
  }
  // `matches` and `chosen` below point into this list, so it has to stay unchanged until the end
  // of the function.
  const ComposerIdentities list = std::move(reply->identities);
  {
    PropertyUpdateGroup group;
    setIdentities(list);
    setIdentityError(std::nullopt);
    setRequiresIdentitySelection(false);
    setIdentitySelectionMessage(std::nullopt);
  }
  const QString unavailable =
      pimo::ui::tr("This draft’s sending address is unavailable. Choose another address explicitly.");
  // An identity already set is kept when it is in the list, and the body is left alone. If it is
  // there but unusable, or gone from a reopened draft's account, the user must choose; it is never
  // silently replaced in a reopened draft.
  if (const OptionalText from = fromIdentityId()) {
    const auto kept = std::find_if(list.begin(), list.end(),
                                   [&](const wire::MailIdentity& identity) { return q(identity.identityId) == *from; });
    if (kept != list.end()) {
      if (!isUsable(*kept)) {
        setRequiresIdentitySelection(true);
        setIdentitySelectionMessage(unavailable);
      }
      co_return;
    }
    if (wasRestoredFromDraft_) {
      setRequiresIdentitySelection(true);
      setIdentitySelectionMessage(unavailable);
      co_return;
    }
  }
  if (isReply()) {
    const ComposerAddressGroups groups = replyIdentityAddresses();
    std::vector<const wire::MailIdentity*> matches;
    // Groups are tried in order, and the first one that matches any identity ends the search. The
    // first group accepts only one's own addresses; later groups accept any identity whose address
    // is listed.
    for (qsizetype index = 0; index < groups.size() && matches.empty(); ++index) {
      QSet<QString> addresses;
      for (const QString& address : groups[index]) addresses.insert(address.trimmed().toLower());
      for (const auto& identity : list) {
        if (!addresses.contains(q(identity.email).toLower())) continue;
        if (index == 0 && !isOwnAddress(identity)) continue;
        matches.push_back(&identity);
      }
    }
    // Only a single match is conclusive. If the first group holds two of the account's own
    // addresses, both match and the reply goes on to the uncertain case.
    if (matches.size() == 1) {
      const wire::MailIdentity& chosen = *matches.front();
      // Set even when the identity cannot send, so the receiving address is shown;
      // requiresIdentitySelection then keeps the message from leaving.
      setFromIdentityId(q(chosen.identityId));
      if (isUsable(chosen)) {
        setIdentitySelectionMessage(pimo::ui::tr("Using the address that received this message."));
      } else {
        setRequiresIdentitySelection(true);
        setIdentitySelectionMessage(
            pimo::ui::tr("The original recipient is receive-only or restricted. Choose a sending address."));
      }
      applySignatureBlock();
      co_return;
    }
    // No return here: the rules below still fill in a likely address, but sending stays blocked
    // until selectIdentity() confirms one, which may be that same address.
    setRequiresIdentitySelection(true);
    setIdentitySelectionMessage(pimo::ui::tr("The original receiving identity is uncertain. Choose a sending address."));
  }
  const wire::MailIdentity* chosen = nullptr;
  // Tries the usable identities by falling rank: the default for composing, then the primary, then
  // the first in the list. With a restricted default and a usable primary, rule 0 finds nothing
  // and rule 1 picks the primary.
  for (auto rule : {0, 1, 2}) {
    for (const auto& identity : list) {
      if (!isUsable(identity)) continue;
      if ((rule == 0 && identity.isDefaultCompose) || (rule == 1 && identity.isPrimary) || rule == 2) {
        chosen = &identity;
        break;
      }
    }
    if (chosen) break;
  }
  setFromIdentityId(chosen ? OptionalText(q(chosen->identityId)) : std::nullopt);
  // A reopened draft keeps its body as it was stored; inserting a block here would change text
  // already written.
  if (!wasRestoredFromDraft_) applySignatureBlock();
}

// Refuses an unknown or unusable identity and then changes nothing, so an earlier demand to choose
// stays in force.
bool ComposerModel::selectIdentity(const QString& identityId) {
  const auto list = identities();
  const auto found = std::find_if(list.begin(), list.end(), [&](const wire::MailIdentity& identity) {
    return q(identity.identityId) == identityId && isUsable(identity);
  });
  if (found == list.end()) return false;
  {
    PropertyUpdateGroup group;
    setRequiresIdentitySelection(false);
    setIdentitySelectionMessage(std::nullopt);
    setIdentityError(std::nullopt);
  }
  // Confirming the address already set only lifts the demand to choose; the body is not touched
  // and no edit is counted.
  if (fromIdentityId() == identityId) return true;
  setFromIdentityId(identityId);
  applySignatureBlock();
  // The identity is not one of the edited fields, and a formatted body may need no signature
  // change, so the edit is counted here to get the new address saved.
  markEdited();
  return true;
}

void ComposerModel::applySignatureBlock() {
  // A formatted body is edited inside the window's document: the old block
  // out, the new one in, the formatting around them kept. A plain body (or
  // one without its window) is edited as text and loses its HTML.
  flushBody();
  RichBodyEditing* rich = bodyHTML().isEmpty() ? nullptr : richBody();
  if (const OptionalText applied = appliedSignatureBlock()) {
    // The old block is found by its exact text. One the user has altered is not found and stays in
    // the body as ordinary text.
    const QString current = body();
    const qsizetype at = current.indexOf(*applied);
    if (at >= 0) {
      if (rich)
        rich->replacePlainRange(at, applied->size(), QString());
      else
        setBody(QString(current).remove(at, applied->size()));
    }
    setAppliedSignatureBlock(std::nullopt);
  }
  // Text edits would leave the HTML out of step with the body, so it is dropped. This goes through
  // the setter and counts as an edit even when the HTML was already empty.
  if (!rich) setBodyHTML(QString());
  const OptionalText from = fromIdentityId();
  if (!from) return;
  const auto list = identities();
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const wire::MailIdentity& identity) { return q(identity.identityId) == *from; });
  if (found == list.end() || !found->signatureHtml) return;
  const QString signature = htmlToPlainText(q(*found->signatureHtml));
  if (signature.isEmpty()) return;
  // Also remembered as appliedSignatureBlock, line breaks included, so the next change of identity
  // can remove exactly what was inserted.
  const QString block = QStringLiteral("\n\n-- \n") + signature;
  setAppliedSignatureBlock(block);
  // Read again because the removal above may have shifted positions.
  QString text = body();
  // The block goes above quoted text, else above a forwarded message, else at the end. With
  // signature "Ann", the body "Hi\n\n> old" is split at position 2 and becomes "Hi\n\n--
  // \nAnn\n\n> old".
  qsizetype at = text.indexOf(QStringLiteral("\n\n> "));
  if (at < 0) at = text.indexOf(QStringLiteral("\n\n---------- Forwarded message ----------"));
  if (at < 0) at = text.size();
  if (rich) {
    rich->replacePlainRange(at, 0, block);
    return;
  }
  text.insert(at, block);
  setBody(text);
}

// ---- Edits and saving ----------------------------------------------------------------

void ComposerModel::markEdited() {
  // During a send the edit is not counted, so the state stays Sending and no autosave starts.
  if (std::holds_alternative<composer_state::Sending>(state())) return;
  // The failed attempt belonged to the message as it was. A changed message drops it and takes a
  // new key, so the next send is a fresh one and not a retry.
  if (failedQueueId()) {
    setFailedQueueId(std::nullopt);
    setIdempotencyKey(newComposeIdempotencyKey());
  }
  {
    PropertyUpdateGroup group;
    setEditGeneration(editGeneration() + 1);
    setIsDirty(true);
    setState(composer_state::Editing{});
    setStatusMessage(std::nullopt);
  }
  // Only the first unsaved edit sets the deadline; later ones must not push it back. runSave()
  // clears it.
  if (!saveDeadline_) saveDeadline_ = clock_->now() + kComposerAutosaveDeadline;
  startAutosave();
}

// Needs saveDeadline_ to be set, which markEdited() does just before calling.
void ComposerModel::startAutosave() {
  autosaveTask_.cancel();
  const auto untilDeadline = std::max(std::chrono::milliseconds(0), *saveDeadline_ - clock_->now());
  // The wait is the usual pause or what is left until the deadline, whichever is shorter. With the
  // first unsaved edit at 0 s and another at 27 s, the deadline is 30 s and the wait 3 s, not 5. A
  // deadline already past gives 0.
  Task<void> task = runAutosave(std::min(kComposerAutosaveDelay, untilDeadline));
  autosaveTask_ = task.handle();
}

Task<void> ComposerModel::runAutosave(std::chrono::milliseconds delay) {
  const CancellationToken token = co_await currentTaskToken();
  // False means the wait was cancelled by a newer edit, a save, a discard or the destructor;
  // nothing is saved then.
  if (!co_await clock_->sleepFor(delay, token)) co_return;
  // The save runs on its own: the next edit cancels this task, never a save.
  Task<void> save = saveDraft();
  (void)save;
}

wire::DraftUpsertRequest ComposerModel::makeUpsertRequest() const {
  wire::DraftUpsertRequest request;
  request.draftId = s(draftId_);
  // The revision this draft was last known to have; runSave() takes over the new one from the
  // reply.
  request.baseRevision = localRevision();
  request.accountId = s(accountId_);
  request.fromIdentityId = sOptional(fromIdentityId());
  request.sendIdempotencyKey = s(idempotencyKey());
  request.sourceUnknownQueueId = sOptional(sourceUnknownQueueId_);
  request.inReplyToThreadId = sOptional(threadId_);
  request.inReplyToMessageId = sOptional(inReplyToMessageId_);
  request.inReplyToRFCMessageId = sOptional(inReplyToRFCMessageId_);
  request.to = recipientsOf(toText());
  request.cc = recipientsOf(ccText());
  request.bcc = recipientsOf(bccText());
  request.subject = s(subject());
  request.bodyText = s(body());
  request.bodyHtml = s(bodyHTML());
  request.attachments = attachments();
  return request;
}

Task<void> ComposerModel::saveDraft() {
  QPointer<ComposerModel> self(this);
  if (accountId_.isEmpty()) co_return;
  // Comes before the isDirty() test: HTML the editor still holds back becomes an edit here, and
  // would otherwise be missed by a draft that looks saved.
  flushBody();
  if (isSaveInFlight()) {
    Completion<void> waiter;
    saveWaiters_.push_back(waiter);
    setSaveWaiterCount(static_cast<int>(saveWaiters_.size()));
    co_await waiter.wait();
    if (!self) co_return;
    // The finished save may have failed or may predate the newest edits, so a draft still dirty is
    // saved again. Of several waiters, one starts that save and the others wait for it.
    if (isDirty()) co_await saveDraft();
    co_return;
  }
  if (!isDirty()) co_return;
  co_await runSave();
}

Task<void> ComposerModel::runSave() {
  QPointer<ComposerModel> self(this);
  flushBody();
  // This save covers what the waiting autosave was for. An edit during the request arms a new one.
  autosaveTask_.cancel();
  setIsSaveInFlight(true);
  // Taken together with the request's content, before the wait, to tell later whether that content
  // is still the latest.
  const qint64 generation = editGeneration();
  wire::DraftUpsertRequest request = makeUpsertRequest();
  // Edits from now on start the next deadline.
  saveDeadline_.reset();
  setState(composer_state::Saving{});
  auto repository = repository_;
  std::optional<wire::DraftUpsertResponse> reply;
  QString failure;
  try {
    reply = co_await repository->upsertDraft(std::move(request));
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  {
    PropertyUpdateGroup group;
    if (reply) {
      if (reply->localRevision != localRevision()) setLocalRevision(reply->localRevision);
      setDraftSyncState(q(reply->syncState));
      setLastSavedAt(fromEpochMs(reply->updatedAtMs));
      setState(composer_state::Editing{});
      // If the request was made at generation 7 and an edit during the wait made it 8, the reply
      // covers only 7: the draft stays dirty and the autosave armed by that edit stores the rest.
      if (editGeneration() == generation) {
        setIsDirty(false);
        setStatusMessage(saveStatusText());
      } else {
        setStatusMessage(std::nullopt);
      }
    } else {
      // The text exists only here after a failure, so it stays dirty; a later edit or call of
      // saveDraft() tries again.
      setIsDirty(true);
      setState(composer_state::Failed{failure});
      setStatusMessage(pimo::ui::tr("Draft could not be saved."));
    }
  }
  finishSave();
}

void ComposerModel::finishSave() {
  // Cleared before the waiters are resumed, since a resumed one may start its own save at once.
  setIsSaveInFlight(false);
  std::vector<Completion<void>> waiters;
  // Swapped out first: a resumed waiter may wait again and add itself to saveWaiters_, which must
  // not change the list being walked.
  waiters.swap(saveWaiters_);
  setSaveWaiterCount(0);
  for (const auto& waiter : waiters) waiter.complete();
}

Task<bool> ComposerModel::saveBeforeClose() {
  QPointer<ComposerModel> self(this);
  if (didSend() || didDiscard()) co_return true;
  // saveDraft() returns at once without an account, so the loop below would never end for a dirty
  // draft.
  if (accountId_.isEmpty()) {
    setStatusMessage(pimo::ui::tr("Draft could not be saved."));
    presentCloseSaveFailure();
    co_return false;
  }
  // Repeats because edits can arrive while a save is on its way; it ends with everything stored or
  // with the first failure seen.
  while (isDirty() || isSaveInFlight()) {
    co_await saveDraft();
    if (!self) co_return false;
    if (std::holds_alternative<composer_state::Failed>(state())) {
      presentCloseSaveFailure();
      co_return false;
    }
  }
  setIsCloseSaveFailurePresented(false);
  co_return true;
}

void ComposerModel::presentCloseSaveFailure() {
  setIsCloseSaveFailurePresented(true);
  // The window is held weakly, so `raise` is not called once the window is gone.
  if (attachedWindow_ && raiseWindow_) raiseWindow_();
}

void ComposerModel::setRichBodyEditing(QObject* owner, RichBodyEditing* editing) {
  richBodyOwner_ = owner;
  richBody_ = editing;
}

RichBodyEditing* ComposerModel::richBody() const {
  // The owner is tested first: `richBody_` is a plain pointer and may be used only while its owner
  // lives. The editing object must therefore last as long as the owner passed with it.
  return richBodyOwner_ && richBody_ && richBody_->hasEditor() ? richBody_ : nullptr;
}

void ComposerModel::flushBody() {
  if (RichBodyEditing* editing = richBody()) editing->flush();
}

void ComposerModel::setAttachedWindow(QObject* window, std::function<void()> raise) {
  attachedWindow_ = window;
  raiseWindow_ = std::move(raise);
}

Task<void> ComposerModel::discard() {
  QPointer<ComposerModel> self(this);
  autosaveTask_.cancel();
  // An upsert on its way could otherwise arrive after the deletion and store the draft again.
  if (isSaveInFlight()) {
    co_await saveDraft();
    if (!self) co_return;
  }
  auto repository = repository_;
  std::optional<QString> failure;
  try {
    co_await repository->deleteDraft(s(draftId_));
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  PropertyUpdateGroup group;
  if (failure) {
    setState(composer_state::Failed{*failure});
    setStatusMessage(pimo::ui::tr("Draft could not be discarded."));
    co_return;
  }
  // The revision and the sync state described the stored copy, which no longer exists.
  if (localRevision() != 0) setLocalRevision(0);
  setDraftSyncState(QStringLiteral("local_only"));
  setIsDirty(false);
  // From here canSend() answers false and saveBeforeClose() lets the window close without saving.
  setDidDiscard(true);
}

// ---- Attachments ---------------------------------------------------------------------

Task<void> ComposerModel::attachFiles(std::vector<QUrl> files) {
  QPointer<ComposerModel> self(this);
  if (files.empty()) co_return;
  std::int64_t total = 0;
  // An attachment without a known size counts as 0.
  for (const auto& attachment : attachments()) total += attachment.sizeBytes.value_or(0);
  // Captures a copy of the URLs and not the composer, so the worker shares nothing with the GUI
  // thread.
  auto readFacts = [files] {
    std::vector<FileFacts> facts;
    for (const QUrl& url : files) facts.push_back(factsOf(url));
    return facts;
  };
  const std::vector<FileFacts> facts = co_await offload(WorkPool::fileOps, std::move(readFacts));
  if (!self) co_return;
  auto fail = [this](const QString& description) {
    PropertyUpdateGroup group;
    setState(composer_state::Failed{description});
    setStatusMessage(format(pimo::ui::tr("Could not attach the dropped file: %@"), description));
  };
  // All files are checked before any is imported: one unreadable file, or a total over the limit,
  // attaches none of them.
  for (const FileFacts& file : facts) {
    if (file.problem) {
      fail(*file.problem);
      co_return;
    }
    total += file.size;
  }
  // Exactly the limit passes: 20 MiB already attached and 5 MiB more make 26214400 bytes and are
  // accepted, one byte more is refused.
  if (total > kComposerAttachmentLimit) {
    const QString text = pimo::ui::tr("Attachments must total less than 25 MB.");
    PropertyUpdateGroup group;
    setState(composer_state::Failed{text});
    setStatusMessage(text);
    co_return;
  }
  const QMimeDatabase types;
  auto repository = repository_;
  ComposerAttachments imported;
  for (const FileFacts& file : facts) {
    // Judged by the file name's extension alone, so the file is not opened on this thread.
    const QMimeType type = types.mimeTypeForFile(file.name, QMimeDatabase::MatchExtension);
    const QString mime = type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
    std::optional<wire::DraftImportAttachmentResponse> reply;
    QString failure;
    try {
      reply = co_await repository->importAttachment(s(file.path), s(file.name), s(mime));
    } catch (...) {
      failure = errorDescription(std::current_exception());
    }
    if (!self) co_return;
    // One failed import gives up the whole batch; files imported before it are not added to the
    // draft.
    if (!reply) {
      fail(failure);
      co_return;
    }
    wire::SendAttachment attachment;
    // The record is built from the core's answer, and the hash names the content it stored; the
    // draft does not refer to the file's path.
    attachment.filename = reply->filename;
    attachment.mimeType = reply->mimeType;
    attachment.sizeBytes = reply->sizeBytes;
    attachment.blobSha256 = reply->blobSha256;
    imported.push_back(std::move(attachment));
  }
  // Read again after the waits, so attachments added or removed meanwhile are respected. The batch
  // is appended in one step and counts as one edit.
  ComposerAttachments all = attachments();
  all.insert(all.end(), imported.begin(), imported.end());
  setAttachments(all);
  PropertyUpdateGroup group;
  setState(composer_state::Editing{});
  setStatusMessage(std::nullopt);
}

void ComposerModel::removeAttachment(int position) {
  ComposerAttachments all = attachments();
  // A position outside the list is ignored and counts as no edit.
  if (position < 0 || position >= static_cast<int>(all.size())) return;
  all.erase(all.begin() + position);
  setAttachments(all);
}

}  // namespace pimo::ui

#include "moc_ComposerModel.cpp"
