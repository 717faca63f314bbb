/*
 * Keeps a row of thread controls in step with the mailbox, the intelligence state and the row's
 * own width by remaking all its buttons. Both the model binding and a change of width class end in
 * the same rebuild, which reads the current values and decides which controls exist and which are
 * enabled. Because buttons are short-lived, the shortcut, the menu's anchor and the keyboard focus
 * find them by object name instead of keeping pointers. Clicks are passed on to callbacks supplied
 * by the owner, except for the overflow button, which opens the menu here.
 */
#include "PimoMac/mail/ThreadToolbar.h"

#include <QtGui/QResizeEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QProgressBar>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PressHold.h"

namespace pimo::ui {

namespace {

// The values the row is drawn from. Thread and detail are only flags, because the controls depend
// on their presence: two different threads that are both loaded give equal states.
struct RowState {
  QString folder;
  bool hasThread = false;
  bool hasDetail = false;
  bool busy = false;
  ThreadIntelligenceState intelligence;
  OptionalAIProviderStatuses statuses;
  bool operator==(const RowState&) const = default;
};

}  // namespace

// Each limit belongs to the wider class: 479.5 is narrow, 480 is compact, 599 is still compact and
// 600 is regular.
ThreadToolbarWidth threadToolbarWidthClass(qreal width) {
  if (width < 480) return ThreadToolbarWidth::narrow;
  if (width < 600) return ThreadToolbarWidth::compact;
  return ThreadToolbarWidth::regular;
}

ThreadToolbar::ThreadToolbar(MailboxModel& mailbox, ThreadIntelligenceModel& intelligence, MailAttentionStore& attention,
                             ThreadToolbarActions actions, QWidget* parent)
    : QWidget(parent), mailbox_(mailbox), intelligence_(intelligence), attention_(attention),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("threadDetail.toolbar"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(2);
  // Ctrl+R is Reply's: inactive while Reply is disabled.
  auto* reply = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  // Window scope makes the key work wherever the focus is in the window, not just inside this row.
  reply->setContext(Qt::WindowShortcut);
  // The button is looked up at each key press, since a pointer captured here would dangle after
  // the next rebuild.
  connect(reply, &QShortcut::activated, this, [this] {
    if (auto* b = button(QStringLiteral("threadDetail.reply")); b && b->isEnabled()) b->click();
  });
  rebuild();
  bindView(
      this,
      [this] {
        return RowState{mailbox_.selectedFolder(), mailbox_.selectedThreadID().has_value(),
                        mailbox_.threadDetail().has_value(), mailbox_.isPerformingThreadAction(),
                        intelligence_.state(), intelligence_.providerStatuses()};
      },
      // A press on one of its buttons lands before they are replaced.
      [this](const RowState&) { applyUnlessPressed(this, [this] { rebuild(); }); });
}

// Remakes the row only when a class limit is crossed. Going from 700 to 610 stays regular and
// returns early; going on to 590 becomes compact and rebuilds.
void ThreadToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const auto cls = threadToolbarWidthClass(event->size().width());
  if (cls == widthClass_) return;
  widthClass_ = cls;
  rebuild();
}

// Null is an ordinary result, for example for the archive button in a narrow row, so callers must
// check it.
PimoToolbarButton* ThreadToolbar::button(const QString& id) const {
  for (const auto& b : buttons_)
    if (b && b->objectName() == id) return b.data();
  return nullptr;
}

QString ThreadToolbar::summarizeHelp() const { return pimo::ui::tr("Summarize on This Computer"); }

// A menu still open is closed first, so at most one is shown. The new one deletes itself on
// closing, and the guarded pointer then becomes null without any cleanup here.
ThreadOverflowMenu* ThreadToolbar::openMenu() {
  if (menu_) menu_->close();
  ThreadMenuActions menuActions = actions_.menu;
  // Set on a copy of the actions, so the flag describes this one opening and the stored actions
  // stay as the owner gave them.
  menuActions.isSummarizing = intelligence_.state().which == ThreadIntelligenceState::Case::generating;
  auto* menu = new ThreadOverflowMenu(mailbox_, attention_, std::move(menuActions), this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = menu;
  QWidget* anchor = button(QStringLiteral("threadDetail.overflow"));
  // If the overflow button is not found, the menu opens at the toolbar's own lower left corner.
  menu->popup(anchor ? anchor->mapToGlobal(anchor->rect().bottomLeft()) : mapToGlobal(QPoint(0, height())));
  return menu;
}

void ThreadToolbar::rebuild() {
  // Keep the focus on the control that had it, by name.
  QString focused;
  for (const auto& b : buttons_)
    if (b && b->hasFocus()) focused = b->objectName();
  while (QLayoutItem* item = row_->takeAt(0)) {
    // Deletion is deferred because the rebuild may be running inside a click of one of these
    // buttons. Spacers have no widget, so for them only the item is freed.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The old buttons stay alive until the event loop deletes them, so their guarded pointers are
  // not null yet. Without clearing the list, button() could return one that is about to vanish.
  buttons_.clear();
  // This is a plain pointer that does not notice the deletion, so it has to be reset by hand.
  progress_ = nullptr;

  const QString folder = mailbox_.selectedFolder();
  const bool hasThread = mailbox_.selectedThreadID().has_value();
  const bool hasDetail = mailbox_.threadDetail().has_value();
  const bool busy = mailbox_.isPerformingThreadAction();
  const bool narrow = widthClass_ == ThreadToolbarWidth::narrow;
  const bool regular = widthClass_ == ThreadToolbarWidth::regular;
  // Appends one button to the row and to the lookup list, so call order is the order on screen. An
  // empty callback is allowed and makes the click do nothing.
  auto add = [this](PimoToolbarButton::Label label, const char* id, bool enabled, std::function<void()> run) {
    auto* b = new PimoToolbarButton(std::move(label));
    b->setObjectName(QString::fromLatin1(id));
    b->setEnabled(enabled);
    connect(b, &QAbstractButton::clicked, this, [run = std::move(run)] {
      if (run) run();
    });
    row_->addWidget(b, 0, Qt::AlignVCenter);
    buttons_.push_back(b);
    return b;
  };
  auto start = [this](MailboxThreadAction action) {
    return [this, action] {
      if (actions_.menu.startThreadAction) actions_.menu.startThreadAction(action);
    };
  };
  if (!narrow) {
    // A folder that is neither archived nor inbox-like gets no folder button. The archived test
    // comes first and wins if both hold.
    if (isArchivedFolder(folder))
      add(MacToolbarIconLabel{pimo::ui::tr("Move to Inbox"), QStringLiteral("tray.and.arrow.down"), 36},
          "threadDetail.moveToInbox", hasThread && !busy, start(MailboxThreadAction::moveToInbox));
    else if (isInboxLikeFolder(folder))
      add(MacToolbarIconLabel{pimo::ui::tr("Archive"), QStringLiteral("archivebox"), 36}, "threadDetail.archive",
          hasThread && !busy, start(MailboxThreadAction::archive));
  }
  add(MacToolbarIconLabel{pimo::ui::tr("More Message Actions"), QStringLiteral("ellipsis.circle"), 34},
      "threadDetail.overflow", hasThread && !busy, [this] { openMenu(); });
  if (busy) {
    progress_ = new QProgressBar();
    progress_->setObjectName(QStringLiteral("threadDetail.actionProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    progress_->setAccessibleName(pimo::ui::tr("Working…"));
    row_->addWidget(progress_, 0, Qt::AlignVCenter);
  }
  // The fixed gap remains when the row is tight, while the stretch after it takes the spare width
  // and pushes the following controls to the right edge.
  row_->addSpacing(regular ? 16 : 8);
  row_->addStretch(1);
  if (!narrow) {
    const bool summarizing = intelligence_.state().which == ThreadIntelligenceState::Case::generating;
    // Needs a loaded detail, no generation in progress and provider statuses that have a value.
    // The reply controls below depend on the detail alone, so a running thread action does not
    // disable them.
    auto* s = add(MacToolbarActionLabel{pimo::ui::tr("Summarize"), QStringLiteral("sparkles"), regular, false},
                  "threadDetail.summarize",
                  hasDetail && !summarizing && intelligence_.providerStatuses().has_value(),
                  actions_.summarizeFromToolbar);
    s->setToolTip(summarizeHelp());
    s->setAccessibleDescription(summarizeHelp());
  }
  add(MacToolbarActionLabel{pimo::ui::tr("Reply"), QStringLiteral("arrowshape.turn.up.left"), regular, false},
      "threadDetail.reply", hasDetail, actions_.onReply);
  add(MacToolbarIconLabel{pimo::ui::tr("Reply All"), QStringLiteral("arrowshape.turn.up.left.2"), 34},
      "threadDetail.replyAll", hasDetail, actions_.onReplyAll);
  add(MacToolbarIconLabel{pimo::ui::tr("Forward"), QStringLiteral("arrowshape.turn.up.right"), 34},
      "threadDetail.forward", hasDetail, actions_.onForward);
  // Focus returns only if the new row has a control of that name and it is enabled. Summarize
  // loses it, for instance, when the row becomes narrow.
  if (!focused.isEmpty())
    if (auto* b = button(focused); b && b->isEnabled()) b->setFocus();
}

}  // namespace pimo::ui

#include "moc_ThreadToolbar.cpp"
