/*
 * Builds the popup that tells the user how current the mail is, and runs the actions behind its
 * buttons. The constructor calls rebuild() once, which sets up a one-way flow: mailbox, Outbox,
 * category and state_ are reduced to a PopoverState, and the widgets are made anew from it. Button
 * handlers do not edit widgets; the account actions are coroutines that write state_ through
 * setState(), and the change comes back through that flow. runServerCheck() and
 * runAccountStatusAction() share one slot, statusActionAccountID, so one account action runs at a
 * time.
 */
#include "PimoMac/mail/MailStatusPopover.h"

#include <QtCore/QLocale>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/DraftsOutboxNavigation.h"
#include "PimoMac/mail/ThreadListTexts.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PressHold.h"

namespace pimo::ui {

namespace {

constexpr char kDraftsOutboxWindow[] = "drafts-outbox";

// Style sheet form of a colour. The alpha is written as a fraction from 0 to 1, so opaque black
// gives rgba(0,0,0,1).
QString cssColor(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QLabel* caption(const QString& text, const QColor& color, bool semibold = false) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // Texts passed in can come from account data; as plain text, any markup in them is shown
  // literally instead of being rendered.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(11);
  font.setBold(semibold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1").arg(cssColor(color)));
  label->setAccessibleName(text);
  return label;
}

QWidget* busyLine(const QString& text) {
  auto* row = new QWidget();
  row->setAccessibleName(text);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* spinner = new QProgressBar();
  // An equal minimum and maximum puts a QProgressBar in its indeterminate mode, which serves as
  // the spinner.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(24, 6);
  spinner->setAccessibleName(text);
  layout->addWidget(spinner);
  layout->addWidget(caption(text, PimoPalette::secondaryText().color()), 1);
  return row;
}

// The identifier becomes the object name, which present() and the focus restoring in rebuild() use
// to find a button again after it was replaced. It must therefore be unique within the popover and
// stay the same from one rebuild to the next.
QPushButton* smallButton(const QString& title, const QString& identifier) {
  auto* button = new QPushButton(title);
  button->setObjectName(identifier);
  button->setAccessibleName(title);
  QFont font = button->font();
  font.setPixelSize(11);
  button->setFont(font);
  return button;
}

// A card on the warning background with continuous 6 px corners.
class AttentionCard : public QWidget {
 public:
  AttentionCard() { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  // The colour is read from the palette at paint time, so a repaint picks up the current one
  // without rebuilding the card.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PimoPalette::warning().background.color());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

// Everything the popover shows, to rebuild it only when that changes.
struct PopoverState {
  // These defaults are also what a closed popover yields, so closing and opening count as changes
  // of the shown state.
  MailboxReceiveHealthState health = MailboxReceiveHealthState::unknown;
  std::optional<QString> coverage;
  std::vector<MailStatusAccountRow> rows;
  MailStatusOutboxLine outbox;
  bool operator==(const PopoverState&) const = default;
};

}  // namespace

// The members read from inputs_, since the parameter has already been moved from. With no clock in
// the inputs the mailbox's clock is used, so the mailbox must not be null in that case. Later code
// does allow for the mailbox going away, through the QPointer mailbox_.
MailStatusPopover::MailStatusPopover(MailStatusPopoverInputs inputs, QWidget* parent)
    : QFrame(parent, Qt::Popup),
      inputs_(std::move(inputs)),
      mailbox_(inputs_.mailbox),
      center_(inputs_.center),
      clock_(inputs_.clock ? inputs_.clock : &inputs_.mailbox->clock()) {
  setObjectName(QStringLiteral("mail.statusPopover"));
  setAccessibleName(pimo::ui::tr("Mail Status"));
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(kWidth);
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(16, 16, 16, 16);
  content_->setSpacing(12);
  // Needs content_, which the builder fills. One call is enough: it subscribes to the sources, and
  // later changes arrive by themselves.
  rebuild();
}

void MailStatusPopover::present(QWidget* anchor) {
  // Calling this while the popover is open moves and raises it but starts no second refresh.
  if (!presented_.value()) {
    presented_ = true;
    // Each opening refreshes once; the task ends with the popover.
    openingRefresh_.cancel();
    Task<void> refresh = refreshMailStatus();
    openingRefresh_ = refresh.handle();
  }
  adjustSize();
  if (anchor) {
    // Puts the right edge 8 px inside the anchor's right edge, but not left of the anchor's left
    // edge. For an anchor 500 wide at x 100 the popover starts at 100 + 500 - 370 - 8 = 222; for
    // one 300 wide the sum is 22, so the anchor's own 100 wins.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() - kWidth - 8, anchor->height()));
    move(QPoint(std::max(anchor->mapToGlobal(QPoint(0, 0)).x(), below.x()), below.y()));
  }
  show();
  raise();
  activateWindow();
  // Looked up by name at each call because a rebuild replaces the button, so a stored pointer
  // would dangle.
  if (auto* first = findChild<QPushButton*>(QStringLiteral("mail.status.checkAgain"))) first->setFocus(Qt::PopupFocusReason);
}

void MailStatusPopover::dismiss() {
  presented_ = false;
  hide();
}

// A Qt::Popup window also closes by itself on a click outside, without passing through dismiss().
// Resetting presented_ here covers both ways; otherwise the next present() would take the popover
// for open and skip its refresh. Only the refresh begun by opening is cancelled, not a running
// account action.
void MailStatusPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  openingRefresh_.cancel();
  presented_ = false;
}

void MailStatusPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QFrame::keyPressEvent(event);
}

// Edits a copy and assigns it once, so followers see all fields of a step change together and no
// half-finished state. For example, a result text and the release of the action slot arrive as one
// change.
void MailStatusPopover::setState(const std::function<void(MailStatusColumnState&)>& change) {
  MailStatusColumnState next = state_.value();
  change(next);
  state_ = next;
}

// Gives the account's activity as the mailbox has it now, or nullopt when the mailbox is gone or
// no longer lists the account. Button handlers call it at click time, so they act on current data
// and do nothing for a removed account.
std::optional<MailAccountActivity> MailStatusPopover::activityOf(const QString& accountID) const {
  if (!mailbox_) return std::nullopt;
  for (auto& activity : mailbox_->accountActivities())
    if (activity.id() == accountID) return activity;
  return std::nullopt;
}

// ---- operations ---------------------------------------------------------------------

Task<void> MailStatusPopover::refreshMailStatus() {
  // The popover, the mailbox or the center can be destroyed while this is suspended. Local
  // QPointers stay valid in the coroutine frame, whereas members must not be read until self has
  // been tested again.
  QPointer<MailStatusPopover> self(this);
  QPointer<MailboxModel> mailbox(mailbox_);
  QPointer<ComposerCenterModel> center(center_);
  if (mailbox) co_await mailbox->refreshAccountHealth();
  if (!self) co_return;
  if (center) co_await center->refreshOutboxOverview();
  if (!self) co_return;
  // Read after both awaits, so a reminder set or cleared in the meantime is respected.
  const std::optional<QString> attention = state_.value().statusAttentionAccountID;
  if (!attention) co_return;
  // The reminder is dropped only on proof that the account is well. If the account is not listed
  // or its health is not loaded, the reminder stays.
  if (const auto activity = activityOf(*attention); activity && activity->health && !needsAttention(*activity->health))
    setState([](MailStatusColumnState& s) { s.statusAttentionAccountID.reset(); });
}

// Takes the activity by value because the coroutine goes on after the caller's copy has ended.
Task<void> MailStatusPopover::runServerCheck(MailAccountActivity activity) {
  // No await lies between this test and taking the slot below, so on the GUI thread two quick
  // clicks cannot both get through. The slot covers all accounts: a check on one also blocks an
  // action on another.
  if (state_.value().statusActionAccountID) co_return;
  QPointer<MailStatusPopover> self(this);
  const QString id = activity.id();
  // The old message is cleared together with the change of account, or the previous account's
  // result would appear under this one.
  setState([&](MailStatusColumnState& s) {
    s.statusActionAccountID = id;
    s.serverCheckAccountID = id;
    s.serverCheckMessage.reset();
  });
  QString message;
  try {
    // A missing mailbox takes the same path as a failed request, so the user gets the failure text
    // and the slot is still released.
    if (!mailbox_) throw std::runtime_error("no mailbox");
    const wire::MailMutationsResponse response = co_await mailbox_->reconcileMutations(id);
    message = serverCheckResultText(response);
  } catch (...) {
    message = serverCheckFailureText();
  }
  if (!self) co_return;
  // serverCheckAccountID stays set, which keeps the result under its account until the next check
  // starts.
  setState([&](MailStatusColumnState& s) {
    s.serverCheckMessage = message;
    s.statusActionAccountID.reset();
  });
}

Task<void> MailStatusPopover::runAccountStatusAction(MailAccountActivity activity) {
  if (state_.value().statusActionAccountID) co_return;
  QPointer<MailStatusPopover> self(this);
  const QString id = activity.id();
  // The reminder is cleared at the start, whichever account it belonged to, and is decided afresh
  // at the end.
  setState([&](MailStatusColumnState& s) {
    s.statusActionAccountID = id;
    s.statusAttentionAccountID.reset();
  });
  // Must follow the same choice as the button title in mailStatusAccountRow(), which tests the
  // sign-in case first, so that the button does what it says.
  const AccountAction& action = activity.needsGmailSignIn() ? inputs_.reauthorizeAccount : inputs_.retryAccountSync;
  bool succeeded = false;
  // A callback that is not set, one that returns false and one that throws all leave succeeded
  // false, which ends in the reminder.
  if (action) {
    try {
      succeeded = co_await action(activity.account);
    } catch (...) {
      succeeded = false;
    }
  }
  if (!self) co_return;
  // The refresh comes before the verdict because an action can succeed while the account still has
  // a problem. The slot is still held here, so the account buttons stay disabled until the new
  // health is in.
  co_await refreshMailStatus();
  if (!self) co_return;
  const bool attention =
      stillNeedsAttention(succeeded, id, mailbox_ ? mailbox_->accountActivities() : std::vector<MailAccountActivity>{});
  setState([&](MailStatusColumnState& s) {
    if (attention) s.statusAttentionAccountID = id;
    s.statusActionAccountID.reset();
  });
}

void MailStatusPopover::performAttentionTaskAction(MailAttentionTask::Kind kind, const MailAccountActivity& activity) {
  using Kind = MailAttentionTask::Kind;
  switch (kind) {
    // The returned task is not awaited; its outcome reaches the screen through state_.
    case Kind::serverChanges: runServerCheck(activity); return;
    case Kind::drafts:
      // The request is placed before the window is opened, so the window can find which account to
      // show as it comes up.
      if (inputs_.draftsOutboxNavigation)
        inputs_.draftsOutboxNavigation->setRequest(DraftsOutboxNavigationRequest::make(activity.id()));
      if (inputs_.openWindow) inputs_.openWindow(QLatin1String(kDraftsOutboxWindow), QVariant());
      return;
    case Kind::authentication:
    case Kind::sync:
    case Kind::receive: {
      // The account's own settings, at the section of the problem.
      const char* anchor = kind == Kind::authentication ? "authentication" : kind == Kind::sync ? "sync" : "receive";
      openSettingsAt(inputs_.settingsNavigation, SettingsPane::accounts, QString::fromLatin1(anchor), activity.id(),
                     inputs_.openSettings);
      return;
    }
  }
}

// Closes the popover first, so it does not stay above the settings window. Kind and account make
// no difference here.
void MailStatusPopover::showAttentionTaskDetails(MailAttentionTask::Kind, const MailAccountActivity&) {
  dismiss();
  if (inputs_.openSettings) inputs_.openSettings();
}

// ---- the content ---------------------------------------------------------------------

void MailStatusPopover::rebuild() {
  // The function that computes the state captures these copies and not this. The QPointers let it
  // notice that a model has been destroyed.
  QPointer<MailboxModel> mailbox(mailbox_);
  QPointer<ComposerCenterModel> center(center_);
  QBindable<MailListCategory> category = inputs_.category;
  QBindable<MailStatusColumnState> state(&state_);
  QBindable<bool> presented(&presented_);
  std::vector<QUntypedBindable> sources = withBindablesOf(mailbox, {category, state, presented});
  for (QUntypedBindable source : withBindablesOf(center)) sources.push_back(source);
  Clock* clock = clock_;
  followChanges(
      this, sources,
      [=]() mutable {
        PopoverState s;
        // A closed popover follows nothing: it is built when it opens.
        if (!mailbox || !presented.value()) return s;
        s.health = mailbox->receiveHealthState();
        s.coverage = listStatusLine(
            ListStatusInputs::of(*mailbox, category.isValid() ? category.value() : MailListCategory::all));
        // Taken once per pass, so the reconnect texts of all accounts are measured from the same
        // moment.
        const QDateTime now = clock->wallNow();
        for (const MailAccountActivity& activity : mailbox->accountActivities())
          s.rows.push_back(mailStatusAccountRow(activity, state.value(), now));
        // Without a center both counts are passed as unknown, not as zero, which would claim an
        // empty Outbox.
        s.outbox = center ? mailStatusOutboxLine(center->activeOutboxItems(), center->failedOutboxItems())
                          : mailStatusOutboxLine(std::nullopt, std::nullopt);
        return s;
      },
      [this](const PopoverState& state) {
        // A press on one of its buttons lands before they are replaced.
        applyUnlessPressed(this, [this, s = state] {
          // The keyboard stays on the control it was on.
          QWidget* focused = QApplication::focusWidget();
          // The name is kept, not the pointer, since the focused widget is deleted just below. It
          // stays empty when the focus is outside the popover, and then no focus is moved at the
          // end.
          const QString focusName = focused && isAncestorOf(focused) ? focused->objectName() : QString();
          // takeAt() hands over the layout item, and deleting an item does not delete its widget,
          // so both are deleted.
          while (QLayoutItem* item = content_->takeAt(0)) {
            delete item->widget();  // after any press on it has ended
            delete item;
          }
          const QColor secondary = PimoPalette::secondaryText().color();
          const QColor warning = PimoPalette::warning().text.color();

          auto* header = new QHBoxLayout();
          auto* title = new QLabel(pimo::ui::tr("Mail Status"));
          title->setObjectName(QStringLiteral("mail.status.title"));
          QFont headline = title->font();
          headline.setPixelSize(13);
          headline.setBold(true);
          title->setFont(headline);
          header->addWidget(title);
          header->addStretch(1);
          auto* again = smallButton(pimo::ui::tr("Check Again"), QStringLiteral("mail.status.checkAgain"));
          again->setEnabled(s.health != MailboxReceiveHealthState::loading);
          connect(again, &QPushButton::clicked, this, [this] { refreshMailStatus(); });
          header->addWidget(again);
          // The row is wrapped in a widget because the clearing loop above deletes only widgets. A
          // bare layout added to content_ would have a null widget() and leave its buttons behind.
          // The footer is wrapped for the same reason.
          auto* headerRow = new QWidget();
          headerRow->setLayout(header);
          header->setContentsMargins(0, 0, 0, 0);
          content_->addWidget(headerRow);

          // Three outcomes: loading shows the spinner, loaded adds no line, and the remaining
          // states warn that the mail may be old.
          if (s.health == MailboxReceiveHealthState::loading) {
            content_->addWidget(busyLine(pimo::ui::tr("Checking account status…")));
          } else if (s.health != MailboxReceiveHealthState::loaded) {
            QLabel* line = caption(pimo::ui::tr("Account status is unavailable. Cached mail may be old."), warning);
            line->setObjectName(QStringLiteral("mail.status.unavailable"));
            content_->addWidget(line);
          }
          if (s.coverage) {
            QLabel* coverage = caption(*s.coverage, secondary);
            coverage->setObjectName(QStringLiteral("mail.status.coverage"));
            content_->addWidget(coverage);
          }

          auto* list = new QWidget();
          list->setObjectName(QStringLiteral("mail.status.accounts"));
          auto* rows = new QVBoxLayout(list);
          rows->setContentsMargins(0, 0, 0, 0);
          rows->setSpacing(12);
          for (const MailStatusAccountRow& row : s.rows) {
            auto* entry = new QWidget();
            entry->setObjectName(QStringLiteral("mail.status.account.") + row.accountID);
            entry->setAccessibleName(row.title);
            entry->setAccessibleDescription(row.address);
            entry->setToolTip(row.address);
            auto* column = new QVBoxLayout(entry);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(3);
            auto* name = new QLabel(row.title);
            QFont sub = name->font();
            sub.setPixelSize(12);
            sub.setBold(true);
            name->setFont(sub);
            name->setAccessibleName(row.title);
            column->addWidget(name);
            column->addWidget(caption(row.syncSummary, row.summaryIsWarning ? warning : secondary));
            if (row.reconnectText) column->addWidget(caption(*row.reconnectText, secondary));
            // The click handlers capture this copy, since row belongs to a state that is gone by
            // the time of a click.
            const QString id = row.accountID;
            for (const MailAttentionTask& task : row.tasks) {
              auto* card = new AttentionCard();
              card->setAccessibleName(MailAttentionTask::title(task.kind));
              auto* lines = new QVBoxLayout(card);
              lines->setContentsMargins(8, 8, 8, 8);
              lines->setSpacing(4);
              auto* top = new QHBoxLayout();
              top->addWidget(caption(MailAttentionTask::title(task.kind), PimoPalette::primaryText().color(), true), 1);
              // QLocale formats the number the user's way, so 1200 may get a group separator.
              top->addWidget(caption(QLocale().toString(static_cast<qlonglong>(task.count)), secondary));
              lines->addLayout(top);
              lines->addWidget(caption(MailAttentionTask::detail(task.kind), secondary));
              const QString raw = MailAttentionTask::rawValue(task.kind);
              // Account and kind together make the name unique, because one account can have
              // several cards.
              auto* review = smallButton(MailAttentionTask::actionTitle(task.kind),
                                         QStringLiteral("mail.status.review.") + id + QLatin1Char('.') + raw);
              review->setEnabled(!row.actionsDisabled);
              const MailAttentionTask::Kind kind = task.kind;
              connect(review, &QPushButton::clicked, this, [this, kind, id] {
                if (const auto activity = activityOf(id)) performAttentionTaskAction(kind, *activity);
              });
              lines->addWidget(review, 0, Qt::AlignLeft);
              // This button ignores actionsDisabled: it just opens the settings and does not need
              // the action slot.
              if (kind == MailAttentionTask::Kind::serverChanges) {
                auto* details = smallButton(pimo::ui::tr("View Details"),
                                            QStringLiteral("mail.status.details.") + id + QStringLiteral(".serverChanges"));
                connect(details, &QPushButton::clicked, this, [this, kind, id] {
                  if (const auto activity = activityOf(id)) showAttentionTaskDetails(kind, *activity);
                });
                lines->addWidget(details, 0, Qt::AlignLeft);
              }
              column->addWidget(card);
            }
            if (row.retryText) column->addWidget(caption(*row.retryText, secondary));
            if (row.serverCheckText) {
              QLabel* result = caption(*row.serverCheckText, secondary);
              result->setObjectName(QStringLiteral("mail.status.serverCheckResult.") + id);
              column->addWidget(result);
            }
            if (row.actionTitle) {
              auto* action = smallButton(*row.actionTitle, QStringLiteral("mail.status.accountAction.") + id);
              action->setEnabled(!row.actionsDisabled);
              connect(action, &QPushButton::clicked, this, [this, id] {
                if (const auto activity = activityOf(id)) runAccountStatusAction(*activity);
              });
              column->addWidget(action, 0, Qt::AlignLeft);
            }
            if (row.showsBusy) column->addWidget(busyLine(pimo::ui::tr("Working on this account…")));
            if (row.showsAttentionReminder)
              column->addWidget(
                  caption(pimo::ui::tr("This account still needs attention. Review its details in Settings."), warning));
            rows->addWidget(entry);
            auto* divider = new QFrame();
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1").arg(cssColor(PimoPalette::separator().color())));
            rows->addWidget(divider);
          }
          auto* scroll = new QScrollArea();
          scroll->setObjectName(QStringLiteral("mail.status.accountList"));
          scroll->setFrameShape(QFrame::NoFrame);
          // The list takes the width of the viewport, so long captions wrap. That is why the
          // horizontal bar can be off.
          scroll->setWidgetResizable(true);
          scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          scroll->setWidget(list);
          list->adjustSize();
          // The list is as tall as its content up to 260 px: a hint of 180 gives 180, while 400
          // gives 260 and scrolls.
          scroll->setFixedHeight(std::min(kAccountListHeight, list->sizeHint().height()));
          content_->addWidget(scroll);

          QLabel* outbox = caption(s.outbox.text, s.outbox.isWarning ? warning : secondary);
          outbox->setObjectName(QStringLiteral("mail.status.outbox"));
          content_->addWidget(outbox);

          auto* footer = new QHBoxLayout();
          footer->setContentsMargins(0, 0, 0, 0);
          auto* drafts = smallButton(pimo::ui::tr("Drafts and Outbox"), QStringLiteral("mail.status.draftsOutbox"));
          connect(drafts, &QPushButton::clicked, this, [this] {
            if (inputs_.openDraftsOutbox) inputs_.openDraftsOutbox();
          });
          footer->addWidget(drafts);
          footer->addStretch(1);
          auto* settings = smallButton(pimo::ui::tr("Open Settings"), QStringLiteral("mail.status.openSettings"));
          connect(settings, &QPushButton::clicked, this, [this] {
            if (inputs_.openSettings) inputs_.openSettings();
          });
          footer->addWidget(settings);
          auto* footerRow = new QWidget();
          footerRow->setLayout(footer);
          content_->addWidget(footerRow);
          // The new control with the old name gets the focus back, if it still exists and is
          // enabled. "Check Again", for one, is disabled while the status loads.
          if (!focusName.isEmpty())
            if (auto* again = findChild<QWidget*>(focusName); again && again->isEnabled()) again->setFocus();
          // A hidden popover needs no resizing here, as present() sizes it before showing it.
          if (isVisible()) adjustSize();
        });
      });
}

}  // namespace pimo::ui

#include "moc_MailStatusPopover.cpp"
