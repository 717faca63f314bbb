#include "PimoMac/mail/ThreadReplyArea.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <memory>
#include <tuple>
#include <utility>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/InlineReplyView.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadQuickReplyBar.h"
#include "PimoMac/mail/ThreadDetailTexts.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/AppTypography.h"

namespace pimo::ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// A reply that is written in a composer window rather than here.
bool belongsInWindow(const ComposerModel& composer, const ComposerCenterModel& center) {
  return center.repliesInWindows().contains(composer.id()) || !composer.bodyHTML().isEmpty() ||
         !composer.attachments().empty();
}

// The start of an inline reply. It holds the pane's state, the mailbox and
// the centre weakly: the area that began it may be gone when it ends.
Task<void> inlineReplyStartTask(QPointer<ComposerCenterModel> center, QPointer<MailboxModel> mailbox,
                                QPointer<ReplyAreaState> state, OpenWindowAction openWindow, QString accountID,
                                wire::MailThreadDetail detail) {
  std::optional<QString> failure;
  try {
    ComposerPointer reply = co_await center->startInlineReply(accountID, detail);
    // A reopened draft with HTML text or attachments is written in its
    // window, wherever the user has gone meanwhile.
    if (center && reply && (!reply->bodyHTML().isEmpty() || !reply->attachments().empty()))
      ThreadReplyArea::openReplyInWindow(*reply, *center, openWindow);
  } catch (const InlineReplyError& error) {
    failure = error.description();
  } catch (const TaskAbandoned&) {
    // The centre went away: nothing to report.
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  // Reported only while the same thread is still open.
  if (failure && state && mailbox && mailbox->selectedThreadAccountID() == accountID) {
    const auto open = mailbox->threadDetail();
    if (open && open->threadId == detail.threadId) state->setInlineReplyError(failure);
  }
  if (state) state->setIsStartingInlineReply(false);
}

// After a send or an undo of the inline reply.
Task<void> refreshOutboxOverview(QPointer<ComposerCenterModel> center) {
  if (center) co_await center->refreshOutboxOverview();
}

}  // namespace

struct ThreadReplyArea::Shown {
  // The inline reply shown, else the bar.
  std::optional<QUuid> reply;
  // The thread's inline reply, shown or not: its changes are watched.
  std::optional<QUuid> watched;
  QString accountAddress;
  QString senderName;
  QString senderEmail;
  bool canReply = false;
  std::optional<QString> error;
  bool operator==(const Shown&) const = default;
};

ThreadReplyArea::ThreadReplyArea(ReplyAreaServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), mailbox_(services_.mailbox), center_(services_.center) {
  Q_ASSERT(services_.state);
  setObjectName(QStringLiteral("threadDetail.replyAreaContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Index 0: the inline reply or the bar.
  error_ = new TokenLabel(QString(), PimoPalette::error().foreground, appFontOfSize(11, QFont::Normal), this);
  error_->setObjectName(QStringLiteral("threadDetail.inlineReplyError"));
  // The failure's own text, never interpreted.
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  error_->hide();
  column->addWidget(error_);
  // Followed by change signals, never by a binding: the centre and the
  // mailbox write several of these inside one update group.
  std::vector<QUntypedBindable> sources = {QBindable<int>(&composerRevision_),
                                           services_.state->bindableIsStartingInlineReply(),
                                           services_.state->bindableInlineReplyError()};
  if (center_) {
    sources.push_back(center_->bindableInlineReplies());
    sources.push_back(center_->bindableRepliesInWindows());
  }
  if (mailbox_) {
    sources.push_back(mailbox_->bindableThreadDetail());
    sources.push_back(mailbox_->bindableSelectedThreadAccountID());
    sources.push_back(mailbox_->bindableSelectedAccountID());
    sources.push_back(mailbox_->bindableAccounts());
  }
  followChanges(this, sources, [this] { return evaluate(); }, [this](const Shown& shown) { apply(shown); });
}

void ThreadReplyArea::watchComposer(const std::shared_ptr<ComposerModel>& composer) {
  const QUuid id = composer ? composer->id() : QUuid();
  if (id == watchedID_ && (composerWatch_ || !composer)) return;
  delete composerWatch_.data();
  watchedID_ = id;
  if (!composer) return;
  composerWatch_ = followChanges(
      this, {composer->bindableBodyHTML(), composer->bindableAttachments(), composer->bindableDidDiscard()},
      [c = std::weak_ptr<ComposerModel>(composer)] {
        const auto held = c.lock();
        return held ? std::tuple(held->bodyHTML(), held->attachments().size(), held->didDiscard())
                    : std::tuple(QString(), std::size_t(0), true);
      },
      [this](const auto&) { composerRevision_ = composerRevision_.value() + 1; });
}

ThreadReplyArea::~ThreadReplyArea() = default;

InlineReplyView* ThreadReplyArea::inlineReply() const { return inline_.data(); }

ThreadQuickReplyBar* ThreadReplyArea::quickReplyBar() const { return bar_.data(); }

ThreadReplyArea::Shown ThreadReplyArea::evaluate() const {
  Shown shown;
  ReplyAreaState& state = *services_.state;
  shown.error = state.inlineReplyError();
  if (!mailbox_) return shown;
  const auto detail = mailbox_->threadDetail();
  const auto account = mailbox_->selectedThreadAccountID();
  shown.accountAddress = selectedThreadAccountIdentity(*mailbox_).value_or(QString());
  if (detail) {
    shown.senderEmail = text(detail->senderEmail);
    shown.senderName = detail->sender.empty() ? shown.senderEmail : text(detail->sender);
    // The user's own message is answered to its recipients: the first of
    // them names the reply.
    const bool own = !shown.accountAddress.isEmpty() &&
                     shown.senderEmail.trimmed().compare(shown.accountAddress.trimmed(), Qt::CaseInsensitive) == 0;
    if (own && detail->toList && !detail->toList->empty()) {
      const wire::MailAddress& first = detail->toList->front();
      shown.senderEmail = text(first.email);
      shown.senderName = first.name && !first.name->empty() ? text(*first.name) : shown.senderEmail;
    }
  }
  shown.canReply = mailbox_->activeSelectionAccountID().has_value() && !state.isStartingInlineReply();
  if (center_ && account && detail) {
    const ComposerPointer reply = center_->inlineReply(mailThreadKey(*account, text(detail->threadId)));
    if (reply) shown.watched = reply->id();
    if (reply && !belongsInWindow(*reply, *center_) && !reply->didDiscard()) shown.reply = reply->id();
  }
  return shown;
}

void ThreadReplyArea::apply(const Shown& shown) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  watchComposer(shown.watched && center_ ? center_->composer(*shown.watched) : nullptr);
  if (shown.reply) {
    delete bar_.data();
    if (!inline_ || inlineID_ != *shown.reply) {
      delete inline_.data();
      const ComposerPointer reply = center_ ? center_->composer(*shown.reply) : nullptr;
      if (reply) {
        QPointer<ComposerCenterModel> center = center_;
        std::weak_ptr<ComposerModel> weak = reply;
        const QUuid id = reply->id();
        InlineReplyView::Actions actions;
        actions.onOpenComposeWindow = [center, weak, open = services_.openWindow] {
          if (const auto composer = weak.lock(); composer && center) openReplyInWindow(*composer, *center, open);
        };
        actions.onOutboxChanged = [center] { return refreshOutboxOverview(center); };
        actions.onDone = [center, id] {
          if (center) center->unregisterComposer(id);
        };
        auto* view = new InlineReplyView(reply, shown.accountAddress, std::move(actions), this);
        column->insertWidget(0, view);
        inline_ = view;
        inlineID_ = id;
      }
    }
  } else {
    delete inline_.data();
    inlineID_ = QUuid();
    ThreadQuickReplyInputs inputs{.senderName = shown.senderName,
                                  .senderEmail = shown.senderEmail,
                                  .canReply = shown.canReply,
                                  .onReply = [this] { reply(); },
                                  .onReplyAll = services_.onReplyAll,
                                  .onForward = services_.onForward};
    if (bar_) {
      bar_->setInputs(std::move(inputs));
    } else {
      auto* bar = new ThreadQuickReplyBar(std::move(inputs), this);
      column->insertWidget(0, bar);
      bar_ = bar;
    }
  }
  error_->setText(shown.error.value_or(QString()));
  setVisibleIfChanged(error_, shown.error.has_value());
}

void ThreadReplyArea::reply() {
  const auto account = mailbox_ ? mailbox_->selectedThreadAccountID() : std::nullopt;
  const auto detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
  // Without a centre (or an account) the workspace's Reply opens a window.
  if (!center_ || !account) {
    if (services_.onReply) services_.onReply();
    return;
  }
  if (!detail) return;
  startInlineReply(*center_, mailThreadKey(*account, text(detail->threadId)), *account, *detail);
}

void ThreadReplyArea::startInlineReply(ComposerCenterModel& center, const QString& key, const QString& accountID,
                                       const wire::MailThreadDetail& detail) {
  ReplyAreaState& state = *services_.state;
  if (state.isStartingInlineReply()) return;
  // A reply already in its window, or one that needs the window, opens
  // there again; whether it was discarded does not matter here.
  if (const ComposerPointer reply = center.inlineReply(key); reply && belongsInWindow(*reply, center)) {
    openReplyInWindow(*reply, center, services_.openWindow);
    return;
  }
  {
    PropertyUpdateGroup group;
    state.setIsStartingInlineReply(true);
    state.setInlineReplyError(std::nullopt);
  }
  // Detached: the pane keeps no handle on it and never cancels it.
  Task<void> start = inlineReplyStartTask(QPointer<ComposerCenterModel>(&center), mailbox_,
                                          QPointer<ReplyAreaState>(&state), services_.openWindow, accountID, detail);
  (void)start;
}

void ThreadReplyArea::openReplyInWindow(const ComposerModel& composer, ComposerCenterModel& center,
                                        const OpenWindowAction& openWindow) {
  center.markReplyOpenedInWindow(composer);
  if (openWindow) openWindow(QStringLiteral("composer"), QVariant::fromValue(composer.id()));
}

}  // namespace pimo::ui

#include "moc_ThreadReplyArea.cpp"
