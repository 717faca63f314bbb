// The reply area at the end of an open conversation: the inline reply of
// the thread when the composer centre holds one that can still be written
// here, else the quick reply bar, and under either the line of a failed
// start. Made with each conversation column; what it shows is worked out
// again from the centre and the mailbox at every change.
//
//   ReplyAreaState state;                       // the pane's, outlives the areas
//   auto* area = new ThreadReplyArea({.mailbox = &mailbox, .center = center, .state = &state,
//                                     .openWindow = openWindow, .onReply = reply, ...});
//   area->startInlineReply(*center, mailThreadKey("a1", "t9"), "a1", detail);   // the bar's Reply
//
// A reply with HTML text or attachments, or one already in a window, is
// written in a composer window: the area opens that window for it
// ("composer", its id) instead of showing it inline.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/support/Observable.h"
#include "PimoMac/wire/MailRecords.h"

class QLabel;

namespace pimo::ui {

class ComposerCenterModel;
class ComposerModel;
class InlineReplyView;
class MailboxModel;
class ThreadQuickReplyBar;

using OpenWindowAction = std::function<void(const QString& id, const QVariant& value)>;

// The pane's state of starting inline replies: one start at a time for the
// whole pane, and the error of the last failed start on the open thread.
class ReplyAreaState : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ReplyAreaState)
  PIMO_OBSERVABLE(bool, isStartingInlineReply, IsStartingInlineReply)
  PIMO_OBSERVABLE(std::optional<QString>, inlineReplyError, InlineReplyError)
 public:
  using QObject::QObject;
};

struct ReplyAreaServices {
  MailboxModel* mailbox = nullptr;
  // None: the bar's Reply is the workspace's.
  ComposerCenterModel* center = nullptr;
  ReplyAreaState* state = nullptr;
  OpenWindowAction openWindow;
  // The workspace's reply actions (composer windows).
  std::function<void()> onReply;
  std::function<void()> onReplyAll;
  std::function<void()> onForward;
};

class ThreadReplyArea : public QWidget {
  Q_OBJECT
 public:
  explicit ThreadReplyArea(ReplyAreaServices services, QWidget* parent = nullptr);
  ~ThreadReplyArea() override;

  // The bar's Reply with a composer centre: the thread's reply opens in its
  // window when it belongs there, else a start runs (refused while one
  // runs). The start ends on its own, also when the area is gone.
  void startInlineReply(ComposerCenterModel& center, const QString& key, const QString& accountID,
                        const wire::MailThreadDetail& detail);
  // Marks the reply as opened in a window, then opens its "composer" window.
  static void openReplyInWindow(const ComposerModel& composer, ComposerCenterModel& center,
                                const OpenWindowAction& openWindow);

  // What shows now (null when not shown).
  InlineReplyView* inlineReply() const;
  ThreadQuickReplyBar* quickReplyBar() const;
  QLabel* errorLine() const { return error_; }

 private:
  struct Shown;
  Shown evaluate() const;
  void apply(const Shown& shown);
  void reply();
  void watchComposer(const std::shared_ptr<ComposerModel>& composer);

  ReplyAreaServices services_;
  // Bumped when the watched composer's HTML, attachments or discarding change.
  QProperty<int> composerRevision_{0};
  QPointer<QObject> composerWatch_;
  QUuid watchedID_;
  QPointer<MailboxModel> mailbox_;
  QPointer<ComposerCenterModel> center_;
  QPointer<InlineReplyView> inline_;
  QUuid inlineID_;
  QPointer<ThreadQuickReplyBar> bar_;
  QLabel* error_;
};

}  // namespace pimo::ui
