/*
 * Shows one of two bars in the same place: a toolbar of list commands, or a bar of batch actions
 * for selected conversations. One followed snapshot of the mailbox (ToolbarState) drives the
 * enabled states, tool tips and symbols, and it also makes both menus rebuild. Clicks go out
 * through the callbacks in inputs_ or straight to the mailbox model. The result comes back as a
 * new snapshot, so no button changes its own state. The widgets, the menus and the Drafts and
 * Outbox action must exist before that following is set up, because its apply step touches them.
 */
#include "PimoMac/mail/ThreadListToolbar.h"

#include <QtGui/QAction>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStackedLayout>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

using Batch = MailboxBatchAction;

// Passing the bar to the layout's constructor installs the layout on it, so buttons added to the
// row become children of the bar.
QHBoxLayout* barLayout(QWidget* bar) {
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  return row;
}

// The button has no parent yet; the caller's addWidget gives it one. Batch buttons pass no
// identifier and so get no object name here.
PimoToolbarButton* iconButton(const QString& title, const QString& symbol, const char* identifier = nullptr) {
  auto* button = new PimoToolbarButton(MacToolbarIconLabel{title, symbol, 34});
  if (identifier) button->setObjectName(QLatin1String(identifier));
  return button;
}

QAction* addEntry(QMenu* menu, const QString& title, const QString& symbol, const char* identifier = nullptr) {
  QAction* action = menu->addAction(title);
  // The icon is drawn in the text colour of this moment, so a new colour reaches the menu with its
  // next rebuild. With an empty symbol the entry stays without an icon.
  if (!symbol.isEmpty()) action->setIcon(SymbolIcon::named(symbol).icon(PimoPalette::primaryText().color()));
  if (identifier) action->setObjectName(QLatin1String(identifier));
  return action;
}

// What the two menus and the enabled states are built from.
struct ToolbarState {
  // False also when the model is gone, which leaves New Message and Get New Mail disabled.
  bool hasAccountForNewMessage = false;
  bool canFetch = false;
  bool isBusyLoading = false;  // fetching new mail or loading more threads
  std::optional<QString> selectedAccountID;
  bool isPerformingAction = false;
  // The apply step doesn't read this field or the label fields below, since the rebuild methods
  // ask the mailbox again. They are here so that a change in them makes two snapshots differ.
  bool offersImportOlder = false;
  QString statusSymbol;
  std::optional<QString> labelAccountID;
  std::vector<std::pair<QString, QString>> labels;  // id, name
  // The defaulted comparison takes in a newly added field by itself.
  bool operator==(const ToolbarState&) const = default;
};

}  // namespace

// The mailbox pointer is read from inputs_, not from the moved-from parameter. This relies on
// inputs_ being declared before mailbox_ in the class.
ThreadListToolbar::ThreadListToolbar(ThreadListToolbarInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), mailbox_(inputs_.mailbox) {
  setObjectName(QStringLiteral("mail.toolbarArea"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  // Both bars are built without a parent and are adopted by the stack's widget here.
  stack_->addWidget(buildToolbar());
  stack_->addWidget(buildBatchBar());
  stack_->setCurrentWidget(toolbar_);

  // Made before the following below, because rebuildMoreMenu puts this action into the menu.
  draftsOutbox_ = new QAction(pimo::ui::tr("Drafts and Outbox"), this);
  draftsOutbox_->setObjectName(QStringLiteral("mail.draftsOutbox"));
  draftsOutbox_->setIcon(SymbolIcon::named(QStringLiteral("tray.and.arrow.up")).icon(PimoPalette::primaryText().color()));
  draftsOutbox_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O));
  draftsOutbox_->setShortcutContext(Qt::WindowShortcut);
  connect(draftsOutbox_, &QAction::triggered, this, [this] {
    if (inputs_.openDraftsOutbox) inputs_.openDraftsOutbox();
  });
  // A Qt action's shortcut works through the widgets the action was added to. Adding it to the
  // toolbar itself keeps the shortcut independent of the menu's content.
  addAction(draftsOutbox_);

  // The guarded pointer is captured instead of this, so a snapshot can still be computed after the
  // model is destroyed.
  QPointer<MailboxModel> mailbox(mailbox_);
  QBindable<QString> symbol = inputs_.statusSymbol;
  followChanges(
      this, withBindablesOf(mailbox, {symbol}),
      [mailbox, symbol] {
        ToolbarState s;
        // Read before the model check, so the status symbol stays right even without a model.
        s.statusSymbol = symbol.isValid() ? symbol.value() : QString();
        if (!mailbox) return s;
        s.hasAccountForNewMessage = mailbox->activeSelectionAccountID().has_value();
        s.isBusyLoading = mailbox->isFetchingNewMail() || mailbox->isLoadingMoreThreads();
        // Needs at least one account and no running load. With two accounts and older threads
        // still loading, isBusyLoading is true and canFetch is false.
        s.canFetch = !mailbox->accounts().empty() && !s.isBusyLoading;
        s.selectedAccountID = mailbox->selectedAccountID();
        s.isPerformingAction = mailbox->isPerformingThreadAction();
        s.offersImportOlder = mailbox->hasMoreThreads() && !mailbox->hasSearchQuery();
        s.labelAccountID = mailbox->batchLabelAccountID();
        if (s.labelAccountID) {
          // The map is held in a local because the iterator found points into it during the loop.
          const LabelsByAccount labels = mailbox->labelsByAccount();
          if (const auto found = labels.find(*s.labelAccountID); found != labels.end())
            for (const auto& label : found->second)
              s.labels.emplace_back(QString::fromStdString(label.id), QString::fromStdString(label.name));
        }
        return s;
      },
      [this](const ToolbarState& s) {
        newMessage_->setEnabled(s.hasAccountForNewMessage);
        // Null in the medium width layout, where buildToolbar makes neither this button nor the
        // status button.
        if (fetchNew_) {
          fetchNew_->setEnabled(s.canFetch);
          fetchNew_->setToolTip(s.selectedAccountID ? pimo::ui::tr("Get New Mail")
                                                    : pimo::ui::tr("Get New Mail for All Accounts"));
        }
        // Passes the same 34 as iconButton, as the call for the More button does; the three have
        // to be changed together.
        if (status_) status_->setLabel(MacToolbarIconLabel{pimo::ui::tr("Mail Status"), s.statusSymbol, 34});
        // The medium layout has no status button, so the More button carries the warning in its
        // place. There "exclamationmark.circle" replaces the ellipsis, while "questionmark.circle"
        // leaves the ellipsis and shows only on the menu's status entry.
        const bool warn = inputs_.isMediumWidthLayout && s.statusSymbol == QLatin1String("exclamationmark.circle");
        more_->setLabel(MacToolbarIconLabel{pimo::ui::tr("More Mail Actions"),
                                            warn ? s.statusSymbol : QStringLiteral("ellipsis"), 34});
        // The bar follows the model's flag only: an ignored call leaves it as it is.
        batchBar_->setEnabled(!s.isPerformingAction);
        // Both rebuilds run for any changed field; each has its own rule for a menu that is open
        // at that moment.
        rebuildMoreMenu();
        rebuildBatchMenu();
      });
}

QWidget* ThreadListToolbar::buildToolbar() {
  toolbar_ = new QWidget();
  toolbar_->setObjectName(QStringLiteral("mail.listToolbar"));
  QHBoxLayout* row = barLayout(toolbar_);
  newMessage_ = iconButton(pimo::ui::tr("New Message"), QStringLiteral("square.and.pencil"), "mail.newMessage");
  connect(newMessage_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.newMessage) inputs_.newMessage();
  });
  row->addWidget(newMessage_);
  // In the medium layout fetchNew_ and status_ stay null, and their commands are found in the More
  // menu instead. Code using the two accessors has to allow for null.
  if (!inputs_.isMediumWidthLayout) {
    fetchNew_ = iconButton(pimo::ui::tr("Get New Mail"), QStringLiteral("arrow.clockwise"), "mail.fetchNew");
    connect(fetchNew_, &QAbstractButton::clicked, this, [this] {
      if (mailbox_) mailbox_->fetchNewMail();
    });
    row->addWidget(fetchNew_);
    status_ = iconButton(pimo::ui::tr("Mail Status"), QStringLiteral("questionmark.circle"), "mail.status");
    connect(status_, &QAbstractButton::clicked, this, [this] {
      if (inputs_.presentStatus) inputs_.presentStatus();
    });
    row->addWidget(status_);
  }
  search_ = iconButton(pimo::ui::tr("Search Mail"), QStringLiteral("magnifyingglass"), "mail.listSearchToggle");
  connect(search_, &QAbstractButton::clicked, this, [this] {
    // Goes through the column's own action, so a click and the shortcut take the same path. The
    // action is held as a plain pointer and has to outlive this toolbar.
    if (inputs_.searchMail) inputs_.searchMail->trigger();
  });
  row->addWidget(search_);
  more_ = iconButton(pimo::ui::tr("More Mail Actions"), QStringLiteral("ellipsis"), "mail.more");
  // The menu is created empty; rebuildMoreMenu fills it when the first snapshot is applied and
  // again after each closing.
  moreMenu_ = menuOf(more_, [this] { rebuildMoreMenu(); });
  moreMenu_->setObjectName(QStringLiteral("mail.more.menu"));
  row->addWidget(more_);
  return toolbar_;
}

QWidget* ThreadListToolbar::buildBatchBar() {
  batchBar_ = new QWidget();
  batchBar_->setObjectName(QStringLiteral("mail.batchActions"));
  batchBar_->setAccessibleName(pimo::ui::tr("Selected Conversations"));
  QHBoxLayout* row = barLayout(batchBar_);
  archiveSelected_ = iconButton(pimo::ui::tr("Archive Selected"), QStringLiteral("archivebox"));
  // Archive and delete take the same route as the batch menu's entries, through
  // performBatchAction.
  connect(archiveSelected_, &QAbstractButton::clicked, this,
          [this] { performBatchAction(Batch::of(Batch::Case::archive)); });
  row->addWidget(archiveSelected_);
  deleteSelected_ = iconButton(pimo::ui::tr("Delete Selected"), QStringLiteral("trash"));
  connect(deleteSelected_, &QAbstractButton::clicked, this,
          [this] { performBatchAction(Batch::of(Batch::Case::trash)); });
  row->addWidget(deleteSelected_);
  moreSelected_ = iconButton(pimo::ui::tr("More Selected Actions"), QStringLiteral("ellipsis"));
  moreSelected_->setToolTip(QString());
  batchMenu_ = menuOf(moreSelected_, [this] { rebuildBatchMenu(); });
  row->addWidget(moreSelected_);
  return batchBar_;
}

// The button's menu under it, named as the button; once closed it is
// rebuilt from the state (an open menu keeps its entries).
QMenu* ThreadListToolbar::menuOf(QAbstractButton* button, std::function<void()> rebuild) {
  auto* menu = new QMenu(button);
  // The name is copied once, so the button must already have its accessible name when it is passed
  // in.
  menu->setAccessibleName(button->accessibleName());
  connect(button, &QAbstractButton::clicked, this,
          [menu, button] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
  // aboutToHide arrives while the menu is still visible, so a direct call would run into the
  // open-menu branch of the rebuild. The queued call runs after the menu has closed and the chosen
  // entry has been handled, and only then are the old entries deleted.
  connect(menu, &QMenu::aboutToHide, this,
          [this, rebuild] { QMetaObject::invokeMethod(this, rebuild, Qt::QueuedConnection); });
  return menu;
}

// Switches pages and nothing else; whether the batch bar is due is the caller's decision.
void ThreadListToolbar::showBatchBar(bool shown) { stack_->setCurrentWidget(shown ? batchBar_ : toolbar_); }

// Read from the stack itself, so there is no second flag to keep in step.
bool ThreadListToolbar::showsBatchBar() const { return stack_->currentWidget() == batchBar_; }

void ThreadListToolbar::rebuildMoreMenu() {
  if (!mailbox_) return;
  MailboxModel& mailbox = *mailbox_;
  const bool busy = mailbox.isFetchingNewMail() || mailbox.isLoadingMoreThreads();
  if (moreMenu_->isVisible()) {
    // An open menu keeps its entries (a person may be on one); their
    // states follow, the rest waits for the next opening.
    for (QAction* action : moreMenu_->actions()) {
      // Entries are recognised by object name. The two names here must match the identifiers given
      // to addEntry below, or the states of an open menu stop following.
      if (action->objectName() == QLatin1String("mail.fetchNew.menu"))
        action->setEnabled(!mailbox.accounts().empty() && !busy);
      else if (action->objectName() == QLatin1String("mail.importOlder.menu"))
        action->setEnabled(!busy);
    }
    return;
  }
  // QMenu::clear deletes the actions the menu owns. draftsOutbox_ belongs to the toolbar, so it
  // survives and is added again below.
  moreMenu_->clear();
  if (inputs_.isMediumWidthLayout) {
    const QString symbol = inputs_.statusSymbol.isValid() ? inputs_.statusSymbol.value() : QString();
    QAction* status = addEntry(moreMenu_, pimo::ui::tr("Mail Status"), symbol, "mail.status.menu");
    status->setData(symbol);
    // Connections to menu entries need no clean-up, since they end when clear deletes the entry.
    connect(status, &QAction::triggered, this, [this] {
      if (inputs_.presentStatus) inputs_.presentStatus();
    });
    moreMenu_->addSeparator();
  }
  moreMenu_->addAction(draftsOutbox_);
  QAction* fetch = addEntry(moreMenu_, pimo::ui::tr("Get New Mail"), QStringLiteral("arrow.clockwise"),
                            "mail.fetchNew.menu");
  fetch->setEnabled(!mailbox.accounts().empty() && !busy);
  connect(fetch, &QAction::triggered, this, [this] {
    if (mailbox_) mailbox_->fetchNewMail();
  });
  // The same condition as offersImportOlder in the snapshot. If one changes the other must too, or
  // the menu won't be rebuilt when the entry should come or go.
  if (mailbox.hasMoreThreads() && !mailbox.hasSearchQuery()) {
    QAction* older = addEntry(moreMenu_, pimo::ui::tr("Continue Importing Older Mail"),
                              QStringLiteral("clock.arrow.circlepath"), "mail.importOlder.menu");
    older->setEnabled(!busy);
    connect(older, &QAction::triggered, this, [this] {
      // The model is checked again at the time of the click, as the entry can outlive it.
      if (mailbox_) mailbox_->loadMoreThreads(std::nullopt);
    });
  }
  moreMenu_->addSeparator();
  QAction* add = addEntry(moreMenu_, pimo::ui::tr("Add Account"), QStringLiteral("person.badge.plus"), "mail.addAccount");
  connect(add, &QAction::triggered, this, [this] {
    if (inputs_.addAccount) inputs_.addAccount();
  });
}

void ThreadListToolbar::rebuildBatchMenu() {
  // An open menu keeps its entries; the next opening shows the new ones.
  if (!mailbox_ || batchMenu_->isVisible()) return;
  batchMenu_->clear();
  // The action is captured by value, because the signal fires long after this method has returned.
  auto entry = [this](const QString& title, const char* symbol, MailboxBatchAction action) {
    QAction* item = addEntry(batchMenu_, title, QLatin1String(symbol));
    connect(item, &QAction::triggered, this, [this, action] { performBatchAction(action); });
  };
  entry(pimo::ui::tr("Mark as Read"), "envelope.open", Batch::of(Batch::Case::markRead));
  entry(pimo::ui::tr("Mark as Unread"), "envelope.badge", Batch::of(Batch::Case::markUnread));
  entry(pimo::ui::tr("Add Star"), "star", Batch::of(Batch::Case::star));
  entry(pimo::ui::tr("Remove Star"), "star.slash", Batch::of(Batch::Case::unstar));
  batchMenu_->addSeparator();
  entry(pimo::ui::tr("Move to Inbox"), "tray.and.arrow.down", Batch::of(Batch::Case::moveToInbox));
  entry(pimo::ui::tr("Mark as Junk"), "exclamationmark.octagon", Batch::of(Batch::Case::spam));
  // The label part is added only for one known account that has labels. Both early returns come
  // before the separator, so the menu doesn't end in a bare line.
  const std::optional<QString> account = mailbox_->batchLabelAccountID();
  if (!account) return;
  const LabelsByAccount labels = mailbox_->labelsByAccount();
  const auto found = labels.find(*account);
  if (found == labels.end() || found->second.empty()) return;
  batchMenu_->addSeparator();
  for (const wire::MailLabel& label : found->second) {
    // The label's stored name, not a text of ours.
    QMenu* sub = batchMenu_->addMenu(QString::fromStdString(label.name));
    // The id is copied into the two handlers, because the label map is a local that is gone before
    // either entry can be chosen.
    const QString id = QString::fromStdString(label.id);
    QAction* apply = sub->addAction(pimo::ui::tr("Apply Label"));
    connect(apply, &QAction::triggered, this, [this, id] { performBatchAction(Batch::applyLabel(id)); });
    QAction* remove = sub->addAction(pimo::ui::tr("Remove Label"));
    connect(remove, &QAction::triggered, this, [this, id] { performBatchAction(Batch::removeLabel(id)); });
  }
}

// The model's task runs to its end on its own (nothing keeps or waits for it).
void ThreadListToolbar::performBatchAction(MailboxBatchAction action) {
  if (mailbox_) mailbox_->performBatchAction(std::move(action));
}

}  // namespace pimo::ui

#include "moc_ThreadListToolbar.cpp"
