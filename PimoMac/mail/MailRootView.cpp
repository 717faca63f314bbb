/*
 * Arranges the mail window's columns and keeps its sheets and menu commands in step with the
 * state. Setters only change properties; bindings notice the change and call the method that acts
 * on it. currentStructure() condenses what shapes the columns into one value, and rebuild() either
 * fills in placeholders for a later stage or builds the whole tree again. The first show starts a
 * walk through the stages, so the columns appear one after another. Coroutines hold a guarded
 * pointer to the view and test it after a wait, since the view may be gone by then.
 */
#include "PimoMac/mail/MailRootView.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>

#include <chrono>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/ProcessClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"

namespace pimo::ui {

using namespace std::chrono_literals;

MailRootView::MailRootView(MailRootViewServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), mailbox_(services_.mailbox), clock_(services_.clock) {
  // Both services are required; the coroutines use the clock without testing it.
  Q_ASSERT(mailbox_ && clock_);
  setObjectName(QStringLiteral("mail.workspace"));
  setAccessibleName(QStringLiteral("mail.workspace"));
  setAttribute(Qt::WA_StyledBackground, false);
  // The state gets its starting values before the bindings below read it.
  setIsSidebarVisible(true);
  setWorkspace(MacWorkspace::mail);
  setListCategory(MailListCategory::all);
  setPresentationStage(InitialPresentationStage::initial);
  setWorkspaceLayout(workspaceLayoutFor(width()));
  // Must exist before the structure is bound, because rebuild() raises it without a check.
  trafficLights_ = new MacWindowTrafficLights(this);
  trafficLights_->move(MacWindowTrafficLights::kLeading, MacWindowTrafficLights::kTop);

  bindView(this, [this] { return currentStructure(); }, [this](const Structure& s) { rebuild(s); });
  // The accessible value says whether the sidebar column shows.
  bindView(
      this,
      [this] {
        // Both values are read into locals first. With a direct && the sidebar flag would go
        // unread outside the wide layout, and the binding would not follow it.
        const bool wide = workspaceLayout() == WorkspaceLayout::wide;
        const bool visible = isSidebarVisible();
        return wide && visible;
      },
      [this](bool visible) {
        setAccessibleDescription(visible ? QStringLiteral("sidebar-visible") : QStringLiteral("sidebar-hidden"));
      });
  bindView(
      this,
      [this]() -> std::optional<MailTriageState> {
        if (!mailbox_) return std::nullopt;
        return triageActionsState(*mailbox_, workspace(), listCategory());
      },
      [this](const std::optional<MailTriageState>& state) {
        // triageActions() builds the bundle from this stored state, so it is set before
        // publishing.
        triageState_ = state;
        publishTriageActions();
      });
  bindView(this, [this] { return isShowingCompactSidebar(); }, [this](bool shown) { syncCompactSidebarSheet(shown); });
  bindView(this, [this] { return isShowingAccountSetup(); }, [this](bool shown) { syncAccountSetupSheet(shown); });
  bindView(this, [this] { return unavailableMessage(); },
           [this](const std::optional<QString>& message) { syncUnavailableAlert(message); });
  bindView(this, [this] { return isShowingQuickActions(); }, [this](bool shown) { syncQuickActionsSheet(shown); });
  bindView(this, [this] { return notificationTarget(); },
           [this](const OptionalMailNotificationTarget& target) { syncNotificationSheet(target); });
  // The quick-action bundle of the menus follows what Find can do.
  bindView(
      this,
      [this] {
        // The conversation is read even outside the mail workspace, so the binding keeps following
        // it there.
        const bool mail = workspace() == MacWorkspace::mail;
        const bool detail = mailbox_ && mailbox_->threadDetail().has_value();
        return mail && detail;
      },
      [this](bool) { publishQuickActionCommands(); });
  watchModelChanges();
  watchWorkspaceForRestore();
}

MailRootView::~MailRootView() {
  // The menus stop offering what this view can no longer do.
  if (publishedTo_) {
    // The bundles hold closures made by this view, and the window's values can outlive it.
    publishedTo_->triageActions = std::nullopt;
    publishedTo_->quickActionCommands = std::nullopt;
  }
  // Deleted here, while the members of this object still exist; what the base class cleans up as
  // children goes after them. Null is fine for delete.
  delete travellingToggle_.data();
  delete quickActionsSheet_.data();
  delete notificationSheet_.data();
  delete compactSidebarSheet_.data();
  delete accountSetupSheet_.data();
  delete unavailableAlert_.data();
  delete invoiceView_.data();
}

UserDefaults& MailRootView::defaults() const {
  // Without a store of its own the view uses the user's standard defaults.
  return services_.defaults ? *services_.defaults : UserDefaults::standard();
}

MailRootView::Structure MailRootView::currentStructure() const {
  Structure s;
  s.layout = workspaceLayout();
  s.workspace = workspace();
  s.stage = presentationStage();
  s.sidebarVisible = isSidebarVisible();
  // Only the compact mail layout uses the flag; it is read in every layout,
  // so the binding over the structure keeps its sources.
  const bool readerPresented = isReaderPresented();
  // In the other layouts the flag is folded to false, so opening the reader there gives an equal
  // structure and no reason to rebuild.
  s.readerPresented = s.layout == WorkspaceLayout::compact && readerPresented;
  return s;
}

// ---- change handlers ---------------------------------------------------------------

void MailRootView::watchModelChanges() {
  // Folder or account: the compact sheet and the compact reader close.
  bindView(
      this,
      [this] {
        // Folder and account are watched as one pair, so a change of both needs only one reaction.
        return mailbox_ ? std::pair(mailbox_->selectedFolder(), mailbox_->selectedAccountID())
                        : std::pair(QString(), std::optional<QString>());
      },
      [this, first = true](const auto&) mutable {
        // The binding's first call brings the starting value, which is not a change. The flag
        // lives in the lambda itself, hence the mutable.
        if (std::exchange(first, false)) return;
        setIsShowingCompactSidebar(false);
        setIsReaderPresented(false);
      });
  // Workspace or category: the compact sheet closes.
  bindView(
      this, [this] { return std::pair(workspace(), listCategory()); },
      [this, first = true](const auto& value) mutable {
        // Skips the starting value here as well.
        if (std::exchange(first, false)) return;
        setIsShowingCompactSidebar(false);
        // Entering the invoices workspace closes the list's search and
        // makes the library's first load (once).
        if (value.first == MacWorkspace::invoices) {
          setIsSearchPresented(false);
          if (services_.invoices) Task<void> started = services_.invoices->loadArchiveSettings();
        }
      });
  // The open conversation changed: the host hears of it once things settle.
  bindView(
      this,
      [this]() -> std::optional<std::string> {
        const auto detail = mailbox_ ? mailbox_->threadDetail() : std::nullopt;
        return detail ? std::optional<std::string>(detail->threadId) : std::nullopt;
      },
      [this, first = true](const std::optional<std::string>& id) mutable {
        // Recorded on the first call too; only the notice to the host is left out then.
        openThreadID_ = id;
        if (std::exchange(first, false)) return;
        // Before the last stage nothing is reported here, because the staged walk tells the host
        // itself when it ends.
        if (presentationStage() == InitialPresentationStage::complete) settleAfterConversationChange();
      });
}

Task<void> MailRootView::settleAfterConversationChange() {
  // The guard lives in the coroutine's frame and so outlasts the view. It has to be tested before
  // a member is used again, clock_ included.
  QPointer<MailRootView> self(this);
  co_await nextTurn();
  if (!self) co_return;
  (void)co_await clock_->sleepFor(16ms);
  if (!self) co_return;
  if (services_.onPresentationSettled) services_.onPresentationSettled();
}

// ---- staged presentation --------------------------------------------------------------

void MailRootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The constructor may run before the view sits in a window, so the bundles are published again
  // whenever it is shown.
  publishTriageActions();
  publishQuickActionCommands();
  if (stagesStarted_) return;
  // Set before the walk starts, so a later show event does not begin a second one.
  stagesStarted_ = true;
  runStagedPresentation();
}

Task<void> MailRootView::runStagedPresentation() {
  // A cancelled wait walks on, but the view may be gone after any wait:
  // the guard ends the walk with it.
  QPointer<MailRootView> self(this);
  // The walk begins only from the first stage and never moves a view back that is already further
  // on.
  if (presentationStage() != InitialPresentationStage::initial) co_return;
  if (!mailbox_ || mailbox_->accounts().empty()) co_return;
  for (InitialPresentationStage next : {InitialPresentationStage::listReady, InitialPresentationStage::sidebarReady,
                                        InitialPresentationStage::complete}) {
    // Control goes back to the event loop before the next stage, so the columns made so far can be
    // painted before more are built.
    co_await nextTurn();
    if (!self) co_return;
    (void)co_await clock_->sleepFor(16ms);
    if (!self) co_return;
    // Setting the stage is enough: the structure binding sees it and calls rebuild(), which can
    // swap the placeholders in place.
    setPresentationStage(next);
  }
  // One more pause after the last stage, so the host is told after the final columns have had
  // their turn in the event loop.
  co_await nextTurn();
  if (!self) co_return;
  (void)co_await clock_->sleepFor(16ms);
  if (!self) co_return;
  if (services_.onPresentationSettled) services_.onPresentationSettled();
}

// ---- layout -----------------------------------------------------------------------------

void MailRootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout depends on the width alone, so crossing a threshold here changes the structure and
  // leads to a rebuild.
  setWorkspaceLayout(workspaceLayoutFor(event->size().width()));
  // No layout manages the column tree, so its geometry has to follow the window by hand.
  if (columns_) columns_->setGeometry(rect());
  trafficLights_->raise();
}

void MailRootView::rebuild(const Structure& structure) {
  if (advanceStageInPlace(structure)) return;
  // Worked out before built_ is overwritten. The very first build has nothing to compare with and
  // counts as no change.
  const bool sidebarChanged = built_ && built_->sidebarVisible != structure.sidebarVisible;
  built_ = structure;
  // The invoice workspace outlives the tree, with its drawer and sheets.
  if (invoiceView_) {
    invoiceView_->hide();
    // Moved out of the tree before the tree is deleted, which would otherwise destroy it along
    // with its open drawer and sheets.
    invoiceView_->setParent(this);
  }
  delete columns_;
  // The splitter went with the tree. Clearing the pointer keeps restoreSplit() and
  // advanceStageInPlace() from using it; buildMailSplit() sets it again.
  splitter_ = nullptr;
  const bool compactMail = structure.layout == WorkspaceLayout::compact && structure.workspace == MacWorkspace::mail;
  QWidget* tree = nullptr;
  if (compactMail) {
    // The compact layout shows one column at a time. The reader waits for the last stage: if it is
    // asked for earlier, the list stands in until then.
    if (structure.readerPresented && structure.stage == InitialPresentationStage::complete) {
      tree = compactReadingPane();
    } else if (structure.stage > InitialPresentationStage::initial) {
      tree = listColumn(structure.layout);
    } else {
      tree = listPlaceholder();
    }
  } else {
    tree = new QWidget();
    auto* row = new QHBoxLayout(tree);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Null means this structure has no sidebar, and the split or the invoices take the whole row.
    if (QWidget* sidebar = buildSidebarSlot(structure)) row->addWidget(sidebar);
    if (structure.workspace == MacWorkspace::invoices) {
      row->addWidget(invoiceWorkspace(structure.layout), 1);
    } else {
      row->addWidget(buildMailSplit(structure), 1);
    }
  }
  // Placed by hand, not by a layout: the columns' minimum widths must never
  // keep the window from shrinking into a narrower layout.
  columns_ = tree;
  columns_->setParent(this);
  columns_->setGeometry(rect());
  columns_->show();
  // The new tree was added last and lies on top, so the window buttons have to be raised again.
  trafficLights_->raise();
  // Runs after the tree is in place, since the animation looks for its toggles there. The request
  // is cleared either way, so it cannot animate some later, unrelated rebuild.
  if (sidebarChanged && pendingSidebarAnimation_) animateSidebar(*pendingSidebarAnimation_);
  pendingSidebarAnimation_.reset();
}

// A later stage of the first presentation, nothing else changed, in the
// split of the wide or medium mail layout: the columns built by the earlier
// stages stay, and only the placeholders give way to the columns of this
// stage. Anything else builds the tree again.
bool MailRootView::advanceStageInPlace(const Structure& structure) {
  // A pending sidebar animation needs a fresh tree, because it works on a slot built for it.
  if (!built_ || !columns_ || !splitter_ || pendingSidebarAnimation_) return false;
  if (structure.workspace != MacWorkspace::mail || structure.layout == WorkspaceLayout::compact) return false;
  Structure sameStage = structure;
  // Makes the stages equal, so the comparison below answers whether anything other than the stage
  // has changed.
  sameStage.stage = built_->stage;
  if (!(sameStage == *built_) || structure.stage <= built_->stage) return false;
  const InitialPresentationStage previous = built_->stage;
  built_ = structure;
  WorkspaceSplitter* split = splitter_;
  const auto place = [split](int index, QWidget* column) {
    // The splitter gives up the widget it replaces, so it is deleted here. The new column takes
    // over its geometry and visibility, which keeps the divider where it was.
    delete split->replaceWidget(index, column);
    // The stretch lives in the column's size policy.
    split->setStretchFactor(index, index == 0 ? 0 : 1);
  };
  // Measured against the previous stage and not the one just before, so a jump from initial to
  // complete still fills all the slots on the way.
  if (previous < InitialPresentationStage::listReady) place(0, listColumn(structure.layout));
  if (previous < InitialPresentationStage::sidebarReady && structure.stage >= InitialPresentationStage::sidebarReady &&
      animatedSidebar_ && columns_->layout()) {
    QWidget* placeholder = animatedSidebar_;
    QWidget* sidebar = sidebarColumn();
    // The layout returns the old layout item, not the widget; both have to be deleted, one here
    // and one on the next line.
    delete columns_->layout()->replaceWidget(placeholder, sidebar);
    delete placeholder;
    // A new child comes last among its siblings, and so would the sidebar in
    // what a screen reader walks: it goes back before the split it leads.
    sidebar->stackUnder(split);
    sidebar->show();
    // Later animations must resize the real sidebar and not the deleted placeholder.
    animatedSidebar_ = sidebar;
  }
  if (structure.stage == InitialPresentationStage::complete) place(1, readingPaneColumn());
  trafficLights_->raise();
  return true;
}

QWidget* MailRootView::buildSidebarSlot(const Structure& structure) {
  const bool shown = structure.layout == WorkspaceLayout::wide && structure.sidebarVisible;
  // The comparison is true only if the optional holds false; an empty one does not match. A
  // sidebar that is being hidden is thus built once more, so there is something to slide out.
  const bool leaving = !shown && structure.layout == WorkspaceLayout::wide && pendingSidebarAnimation_ == false;
  if (!shown && !leaving) return nullptr;
  QWidget* slot = structure.stage >= InitialPresentationStage::sidebarReady ? sidebarColumn() : sidebarPlaceholder();
  animatedSidebar_ = slot;
  return slot;
}

QWidget* MailRootView::buildMailSplit(const Structure& structure) {
  auto* split = new WorkspaceSplitter(Qt::Horizontal);
  split->setObjectName(QStringLiteral("mail.split"));
  // Dragging the divider stops at a column's minimum width instead of folding the column away.
  split->setChildrenCollapsible(false);
  split->setHandleWidth(kDividerWidth);
  QWidget* list = structure.stage >= InitialPresentationStage::listReady ? listColumn(structure.layout)
                                                                         : listPlaceholder();
  QWidget* reader =
      structure.stage == InitialPresentationStage::complete ? readingPaneColumn() : readingPanePlaceholder();
  split->addWidget(list);
  split->addWidget(reader);
  // Extra width goes to the reader; the list keeps its own when the window grows.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  splitter_ = split;
  // Needs both columns in the splitter and splitter_ set, as the saved state describes the sizes
  // of existing children.
  restoreSplit();
  QPointer<WorkspaceSplitter> watched(split);
  connect(split, &QSplitter::splitterMoved, this, [this, watched] {
    // Stored under the key that restoreSplit() reads, so the divider's place survives rebuilds as
    // well as restarts.
    if (watched) defaults().setData(QString::fromLatin1(kMailListDetailSplitKey), watched->saveState());
  });
  return split;
}

void MailRootView::restoreSplit() {
  if (!splitter_) return;
  const QByteArray saved = defaults().data(QString::fromLatin1(kMailListDetailSplitKey));
  // Data that the splitter refuses is treated like none, and the default sizes below apply.
  if (!saved.isEmpty() && splitter_->restoreState(saved)) return;
  // The view may still be narrower than both columns together; the total is then raised so that
  // the reader's share does not fall below its minimum.
  const int total = std::max(width(), kListMinimumWidth + kReaderMinimumWidth);
  splitter_->setSizes({kListMinimumWidth, total - kListMinimumWidth});
}

// ---- the sidebar's spring ------------------------------------------------------------------

bool MailRootView::isSidebarAnimating() const {
  return sidebarAnimation_ && sidebarAnimation_->state() == QAbstractAnimation::Running;
}

void MailRootView::setSidebarVisible(bool visible, bool animated) {
  // Leaves early so that no animation request is recorded without a rebuild to use it up.
  if (visible == isSidebarVisible()) return;
  const bool motion = animated && AppMotion::softSpring().durationMs() > 0 && workspaceLayout() == WorkspaceLayout::wide;
  // Recorded before the property changes, because the rebuild that the change sets off reads it.
  // Hiding with motion runs like this: the request holds false, buildSidebarSlot() still makes a
  // sidebar, animateSidebar(false) narrows it to 0, and the slot is deleted at the end.
  if (motion) pendingSidebarAnimation_ = visible;
  setIsSidebarVisible(visible);
}

void MailRootView::animateSidebar(bool entering) {
  QWidget* slot = animatedSidebar_;
  if (!slot) return;
  // A running animation that is deleted does not emit finished, so its travelling toggle would
  // stay behind; both are removed here.
  delete sidebarAnimation_.data();
  delete travellingToggle_.data();
  const AppMotion::Motion& spring = AppMotion::softSpring();
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(spring.durationMs());
  animation->setEasingCurve(spring.curve());
  animation->setStartValue(entering ? 0.0 : 1.0);
  animation->setEndValue(entering ? 1.0 : 0.0);
  // One toggle travels between its two places with the sidebar; the two
  // placed toggles wait hidden until it arrives.
  std::vector<QPointer<QWidget>> placed;
  // Kept as guarded pointers, since a rebuild during the motion can delete the toggles.
  for (auto* toggle : columns_->findChildren<MacSidebarToggleButton*>()) {
    placed.emplace_back(toggle);
    toggle->hide();
  }
  // Only a picture of the toggle: no name, no clicks, so nothing presses it.
  auto* travelling = new MacSidebarToggleButton(QString(), this);
  travelling->setFocusPolicy(Qt::NoFocus);
  travelling->setObjectName(QStringLiteral("mail.sidebarToggle.travelling"));
  travelling->setAttribute(Qt::WA_TransparentForMouseEvents);
  travelling->show();
  travellingToggle_ = travelling;
  QPointer<QWidget> target(slot);
  QPointer<QWidget> mover(travelling);
  // One value from 0 to 1 drives both movements: at 0.5 the sidebar has half its width and the
  // toggle is halfway between its two places.
  auto step = [target, mover](const QVariant& value) {
    const qreal shown = value.toReal();
    if (target) target->setFixedWidth(static_cast<int>(kSidebarWidth * shown));
    if (mover) mover->move(static_cast<int>(kHiddenTogglePlace + (kShownTogglePlace - kHiddenTogglePlace) * shown), kToggleTop);
  };
  // Applied before the animation starts, so an entering sidebar is not seen at full width for a
  // moment.
  step(animation->startValue());
  connect(animation, &QVariantAnimation::valueChanged, this, step);
  connect(animation, &QVariantAnimation::finished, this, [target, mover, placed, entering] {
    delete mover.data();
    for (const QPointer<QWidget>& toggle : placed)
      if (toggle) toggle->show();
    // A rebuild may have deleted the slot in the meantime; the toggles are still shown again
    // first.
    if (!target) return;
    // An entering sidebar ends at its exact width whatever the last step gave. A leaving one
    // existed only for the motion and is removed.
    if (entering) target->setFixedWidth(kSidebarWidth); else target->deleteLater();
  });
  sidebarAnimation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- the menu bundle ---------------------------------------------------------------------------

std::vector<wire::MailThreadSummary> MailRootView::currentVisibleThreads() const {
  return mailbox_ ? visibleThreads(mailbox_->threads(), listCategory()) : std::vector<wire::MailThreadSummary>{};
}

MailTriageActions MailRootView::triageActions() const {
  MailTriageActions actions;
  // Before the binding has delivered a state, the default one stands in.
  const MailTriageState state = triageState_.value_or(MailTriageState{});
  actions.canNavigate = state.canNavigate;
  actions.canActOnSelection = state.canActOnSelection;
  actions.selectionIsUnread = state.selectionIsUnread;
  actions.selectionCount = state.selectionCount;
  actions.undoTitle = state.undoTitle;
  // The menus can hold the bundle longer than the view lives, so the closures check this pointer.
  // The cast is needed because stepping changes the view.
  QPointer<MailRootView> self(const_cast<MailRootView*>(this));
  actions.selectNext = [self] {
    if (self) self->selectAdjacentThread(1);
  };
  actions.selectPrevious = [self] {
    if (self) self->selectAdjacentThread(-1);
  };
  QPointer<MailboxModel> mailbox(mailbox_);
  // Copied into the closures, so they act on the selection as it was at publishing. The triage
  // binding publishes a new bundle when the state changes.
  const qint64 count = state.selectionCount;
  const bool unread = state.selectionIsUnread;
  actions.archive = [mailbox, count] {
    if (!mailbox) return;
    // None or one selected means the single-thread action; from two on, the batch action covers
    // the selection.
    if (count < 2) {
      mailbox->performThreadAction(MailboxThreadAction::archive);
    } else {
      mailbox->performBatchAction(MailboxBatchAction::of(MailboxBatchAction::Case::archive));
    }
  };
  actions.toggleRead = [mailbox, count, unread] {
    if (!mailbox) return;
    if (count < 2) {
      mailbox->performThreadAction(MailboxThreadAction::toggleRead);
    } else {
      // An unread selection is marked read, and a read one unread.
      mailbox->performBatchAction(MailboxBatchAction::of(unread ? MailboxBatchAction::Case::markRead
                                                                : MailboxBatchAction::Case::markUnread));
    }
  };
  actions.undo = [mailbox] {
    if (!mailbox) return;
    // A pending single undo goes first; the batch undo is used only without one.
    if (mailbox->pendingSingleUndo()) {
      mailbox->undoLastAction();
    } else {
      mailbox->undoBatchAction();
    }
  };
  return actions;
}

void MailRootView::publishTriageActions() {
  QWidget* host = window();
  if (host == this && !parentWidget()) return;  // not in a window yet
  FocusedValues& values = FocusedValues::of(this);
  // Remembered so that the destructor clears the very place that was filled, without asking for
  // the window again.
  publishedTo_ = &values;
  values.triageActions = triageActions();
}

// ---- stepping and reader requests -------------------------------------------------------------

Task<void> MailRootView::selectAdjacentThread(int step) {
  QPointer<MailRootView> self(this);
  // Stepping works on the visible list of the mail workspace, so it does nothing in the invoices
  // or while a search query is set.
  if (workspace() != MacWorkspace::mail || !mailbox_ || mailbox_->hasSearchQuery()) co_return;
  const auto rows = currentVisibleThreads();
  // The index counts in the keys made from these rows, so it is also the place in rows. No
  // neighbour in that direction gives no index.
  const auto index = adjacentThreadIndex(mailbox_->selectedThreadKey(), threadSelectionKeys(rows), step);
  if (!index) co_return;
  // Copied out, so the thread handed to the selection is independent of the list.
  const wire::MailThreadSummary target = rows[static_cast<std::size_t>(*index)];
  co_await mailbox_->selectThread(target);
  if (!self) co_return;
  // Waits for the selection, so in the compact layout the reader opens on the new conversation.
  setIsReaderPresented(true);
}

void MailRootView::sendReaderRequest(MailReaderRequest::Action action) {
  if (!mailbox_ || !mailbox_->threadDetail() || workspace() == MacWorkspace::invoices) return;
  // Comes before the request, so the compact layout switches to the reading pane that is to handle
  // it.
  setIsReaderPresented(true);
  setReaderRequest(MailReaderRequest::make(
      readerRequestThreadKey(mailbox_->selectedThreadAccountID(), mailbox_->selectedThreadID()), action));
}

// ---- the first painted list ----------------------------------------------------------------------

void MailRootView::watchListPaint(QWidget* column) {
  // Once the first full paint has been logged, new columns need no filter.
  if (!loggedWorkspacePaint_) column->installEventFilter(this);
}

bool MailRootView::eventFilter(QObject* watched, QEvent* event) {
  // Paints of an unfinished window do not count: the last stage must be reached and the mailbox
  // loaded. Until then the filter stays and waits for the next paint.
  if (event->type() == QEvent::Paint && !loggedWorkspacePaint_ &&
      presentationStage() == InitialPresentationStage::complete && mailbox_ &&
      mailbox_->loadState().is(MailboxLoadState::Case::loaded)) {
    loggedWorkspacePaint_ = true;
    // Removes the filter from this column only; for others that still have one, the flag stops a
    // second log line.
    watched->removeEventFilter(this);
    qCDebug(pimoPerf, "workspace-painted t_ms=%lld", millisecondsSinceProcessStart());
  }
  // The event is passed on, so watching does not hold back the column's painting.
  return QWidget::eventFilter(watched, event);
}

}  // namespace pimo::ui

#include "moc_MailRootView.cpp"
