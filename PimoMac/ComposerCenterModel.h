// The one owner of everything being written: every open composer (in a
// window or inline under a conversation) and the inline reply of each
// conversation.
//
//   ComposerCenterModel center(std::make_shared<CoreComposerRepository>(client), clock);
//   QUuid id = center.registerComposer(center.makeComposer(ComposerSeed::reply(accountID, detail)));
//   scenes.openWindow("composer", id);                   // the window looks it up with composer(id)
//   auto reply = co_await center.startInlineReply(accountID, detail);   // may throw InlineReplyError
//   bool saved = co_await center.saveComposersBeforeTermination();
//
// Every opener (a new message, reply, reply all or forward of the workspace,
// a mailto link, a stored draft, an undone send) makes its composer with
// makeComposer(), so it shares the centre's repository and clock, and
// inserts it with registerComposer(). composer(forDraftID:) finds the
// composer that already holds a draft, so a draft is never open twice.
// The inline-reply key is mailThreadKey(accountID, threadID): the account
// id, U+001F and the thread id.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PimoMac/ComposerModel.h"
#include "PimoMac/ComposerRepository.h"
#include "PimoMac/ComposerSeed.h"
#include "PimoMac/CoreEnvelope.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

// Why an inline reply cannot start.
class InlineReplyError : public std::exception {
 public:
  enum class Case { draftConflict };
  static InlineReplyError draftConflict() { return InlineReplyError(Case::draftConflict); }
  Case which() const { return case_; }
  QString description() const;
  const char* what() const noexcept override { return "draftConflict"; }
  // std::exception has no equality of its own to default to.
  bool operator==(const InlineReplyError& other) const { return case_ == other.case_; }

 private:
  explicit InlineReplyError(Case which) : case_(which) {}
  Case case_;
};

using ComposerPointer = std::shared_ptr<ComposerModel>;
using InlineReplyMap = QMap<QString, QUuid>;
using ComposerIDSet = QSet<QUuid>;

// Inline replies kept before an idle one is let go.
inline constexpr int kInlineReplyLimit = 24;

class ComposerCenterModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ComposerCenterModel)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::InlineReplyMap, inlineReplies, InlineReplies)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ComposerIDSet, repliesInWindows, RepliesInWindows)

 public:
  ComposerCenterModel(std::shared_ptr<ComposerRepository> repository, Clock& clock, QObject* parent = nullptr);
  ~ComposerCenterModel() override;

  const std::shared_ptr<ComposerRepository>& repository() const { return repository_; }
  Clock& clock() const { return *clock_; }

  // New composers over the centre's repository and clock (not yet registered).
  ComposerPointer makeComposer(const ComposerSeed& seed) const;
  ComposerPointer makeComposer(const wire::ComposerDraft& draft) const;

  // The registry.
  const std::map<QUuid, ComposerPointer>& activeComposers() const { return activeComposers_; }
  ComposerPointer composer(const QUuid& id) const;
  ComposerPointer composerForDraftID(const QString& draftID) const;
  QUuid registerComposer(ComposerPointer composer);
  void unregisterComposer(const QUuid& id);
  // Its window went away: saves the composer when it holds unsaved edits,
  // then forgets it. A composer whose save fails stays registered, so the
  // save before quitting tries again.
  Task<void> closeComposer(QUuid id);

  // Openers of a composer window: each makes and registers the composer and
  // answers its id, which the caller opens as the "composer" window.
  QUuid openNewMessage(const QString& accountID);
  QUuid openReply(const QString& accountID, const wire::MailThreadDetail& thread);
  QUuid openReplyAll(const QString& accountID, const QStringList& ownAddresses, const wire::MailThreadDetail& thread);
  QUuid openForward(const QString& accountID, const wire::MailThreadDetail& thread);
  // None when the URL is not a mailto link.
  std::optional<QUuid> openMailto(const QUrl& url, const QString& accountID);

  // Inline replies, by the key mailThreadKey(accountID, threadID).
  ComposerPointer inlineReply(const QString& key) const;
  void markReplyOpenedInWindow(const ComposerModel& composer);
  // Reuses or makes the conversation's inline reply; throws the core
  // client's error of "drafts.list" or InlineReplyError::draftConflict.
  Task<ComposerPointer> startInlineReply(QString accountID, wire::MailThreadDetail thread);

  // Termination.
  bool hasUnsavedComposers() const;
  // True when every composer that needed it was saved.
  Task<bool> saveComposersBeforeTermination();

  // Every core event, after the mailbox's.
  void handleCoreEvent(const wire::CoreEvent& event);

 private:
  std::shared_ptr<ComposerRepository> repository_;
  Clock* clock_;
  std::map<QUuid, ComposerPointer> activeComposers_;
};

}  // namespace pimo::ui
