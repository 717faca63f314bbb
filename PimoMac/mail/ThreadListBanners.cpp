// The thread list column's banners: the synchronisation status, the
// account health warning and the saved-search notice over the list, the
// undo-send banner, and the outbox overview refreshed while the window is
// active (ThreadListView.h).
#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/ThreadListParts.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PressHold.h"

namespace pimo::ui {

namespace {

// ---- the banners' state ------------------------------------------------------------------------

struct BannerState {
  std::optional<QString> syncMessage;
  bool isFetching = false;
  bool isLoadingMore = false;
  bool isError = false;
  bool isWarning = false;
  bool isRecovering = false;
  std::optional<QString> healthSummary;
  // Chosen along with the health summary; when set, the row offers a new sign-in instead of a
  // retry.
  std::optional<QString> gmailAccountID;
  std::optional<QString> savedSearchError;
  bool operator==(const BannerState&) const = default;
};

BannerState bannerStateOf(const MailboxModel& mailbox) {
  BannerState s;
  s.syncMessage = mailbox.mailSyncStatusMessage();
  s.isFetching = mailbox.isFetchingNewMail();
  s.isLoadingMore = mailbox.isLoadingMoreThreads();
  s.isError = mailbox.mailSyncStatusIsError();
  s.isWarning = mailbox.mailSyncStatusIsWarning();
  s.isRecovering = mailbox.mailSyncStatusIsRecovering();
  if (!s.syncMessage) {
    s.healthSummary = mailbox.syncHealthSummary();
    if (s.healthSummary)
      if (auto account = mailbox.firstAccountNeedingGmailSignIn()) s.gmailAccountID = account->id();
  }
  // The busy flags only enable a shown banner's buttons: with no banner
  // they change nothing, and a page loading rebuilds no banner.
  if (!s.syncMessage && !s.healthSummary) s.isFetching = s.isLoadingMore = false;
  // Read whatever the other fields hold: this notice can stand alone or below a status or health
  // row.
  s.savedSearchError = mailbox.savedSearchError();
  return s;
}

}  // namespace

// ---- banners -------------------------------------------------------------------------------------

QWidget* ThreadListView::buildBanners() {
  // Returns a holder without a parent for the caller to place. The rows are not built here but in
  // the apply step, which fills banners_ from the latest snapshot; without a mailbox the snapshot
  // is the default one and the holder ends up empty.
  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("mail.listBanners"));
  banners_ = new QVBoxLayout(holder);
  banners_->setContentsMargins(0, 0, 0, 0);
  banners_->setSpacing(0);
  QPointer<MailboxModel> mailbox(mailbox_);
  followChanges(
      holder, withBindablesOf(mailbox), [mailbox] { return mailbox ? bannerStateOf(*mailbox) : BannerState{}; },
      [this, mailbox, holder](const BannerState& state) {
        // A press on a banner's button lands before the banners change.
        applyUnlessPressed(holder, [this, mailbox, s = state] {
          // The rows are rebuilt from nothing at each change, so no pointer to a button or label
          // may be kept across changes.
          thread_list::clearLayout(banners_);
          QFont callout = font();
          callout.setPixelSize(12);
          // Returns the row's layout with the message already in it, so callers insert a symbol at
          // index 0 and append buttons at the end. It captures locals by reference and must not
          // outlive this step.
          auto addRow = [&](const char* identifier, const PimoColor& fill, const QColor& content,
                            const QString& message) -> QHBoxLayout* {
            auto* row = new thread_list::FilledRow(&fill);
            row->setObjectName(QLatin1String(identifier));
            row->setAccessibleName(message);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(12, 8, 12, 8);
            layout->setSpacing(8);
            banners_->addWidget(row);
            auto* text = new QLabel(message);
            text->setObjectName(QLatin1String(identifier) + QStringLiteral(".message"));
            text->setWordWrap(true);
            text->setFont(callout);
            // Without this QLabel guesses the format, and a message that looks like HTML would be
            // rendered as markup.
            text->setTextFormat(Qt::PlainText);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setStyleSheet(QStringLiteral("color: %1").arg(thread_list::cssColor(content)));
            // Limits the message to two wrapped lines: a line height of 15 px gives 15 * 2 + 2 =
            // 32 px, and longer text is cut off.
            text->setMaximumHeight(QFontMetrics(callout).height() * 2 + 2);
            layout->addWidget(text, 1);
            return layout;
          };
          const bool busy = s.isFetching || s.isLoadingMore;
          if (s.syncMessage) {
            const QColor content = s.isError     ? PimoPalette::error().foreground.color()
                                   : s.isWarning ? PimoPalette::warning().foreground.color()
                                                 : PimoPalette::secondaryText().color();
            const PimoColor& fill = s.isError        ? PimoPalette::error().background
                                    : s.isWarning    ? PimoPalette::warning().background
                                    : s.isRecovering ? PimoPalette::surface()
                                                     : PimoPalette::success().background;
            QHBoxLayout* row = addRow("mail.syncStatus", fill, content, *s.syncMessage);
            // A fetch puts a moving bar where the symbol would be; a range of 0 to 0 makes
            // QProgressBar show activity without a percentage.
            if (s.isFetching) {
              auto* spinner = new QProgressBar();
              spinner->setRange(0, 0);
              spinner->setTextVisible(false);
              spinner->setFixedSize(24, 6);
              row->insertWidget(0, spinner);
            } else {
              // Recovering is tested first for the symbol but last for the fill, so a state that
              // is both recovering and a warning shows the arrow on the warning fill.
              const QString symbol = s.isRecovering                ? QStringLiteral("arrow.clockwise")
                                     : (s.isError || s.isWarning) ? QStringLiteral("exclamationmark.triangle.fill")
                                                                  : QStringLiteral("checkmark.circle.fill");
              auto* icon = thread_list::symbolLabel(symbol, content);
              icon->setObjectName(QStringLiteral("mail.syncStatus.symbol"));
              icon->setAccessibleName(symbol);
              row->insertWidget(0, icon);
            }
            if (s.isError || s.isWarning) {
              auto* retry = new QPushButton(pimo::ui::tr("Try Again"));
              retry->setObjectName(QStringLiteral("mail.syncStatus.retry"));
              retry->setEnabled(!busy);
              // The guarded pointer is captured because the mailbox may be destroyed while the
              // button is still on screen.
              connect(retry, &QPushButton::clicked, this, [mailbox] {
                if (mailbox) mailbox->fetchNewMail();
              });
              row->addWidget(retry);
            }
          } else if (s.healthSummary) {
            QHBoxLayout* row = addRow("mail.syncHealthWarning", PimoPalette::warning().background,
                                      PimoPalette::warning().foreground.color(), *s.healthSummary);
            row->insertWidget(0, thread_list::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                             PimoPalette::warning().foreground.color()));
            QPushButton* button = nullptr;
            if (s.gmailAccountID) {
              button = new QPushButton(pimo::ui::tr("Sign In Again…"));
              button->setObjectName(QStringLiteral("mail.syncHealth.reauthorizeGmail"));
              // The click keeps the id, not the account record. The record is looked up afresh, so
              // the callback gets its present contents, and an account removed since then leaves
              // the click without effect.
              const QString accountID = *s.gmailAccountID;
              connect(button, &QPushButton::clicked, this, [this, mailbox, accountID] {
                if (!mailbox || !inputs_.reauthorizeAccount) return;
                for (const auto& account : mailbox->accounts())
                  if (QString::fromStdString(account.accountId) == accountID) {
                    inputs_.reauthorizeAccount(account);  // its answer is not used
                    return;
                  }
              });
            } else {
              button = new QPushButton(pimo::ui::tr("Retry"));
              button->setObjectName(QStringLiteral("mail.syncHealth.retry"));
              connect(button, &QPushButton::clicked, this, [mailbox] {
                if (mailbox) mailbox->fetchNewMail();
              });
            }
            // The busy flags survive in the snapshot when a health summary is shown, so they hold
            // back this button as well.
            button->setEnabled(!busy);
            row->addWidget(button);
          }
          if (s.savedSearchError) {
            auto* notice = new PimoNotice(QStringLiteral("Saved Search Unavailable"), *s.savedSearchError,
                                          PimoNoticeTone::warning);
            notice->setObjectName(QStringLiteral("mail.savedSearchNotice"));
            auto* inset = new QWidget();
            auto* layout = new QHBoxLayout(inset);
            layout->setContentsMargins(12, 4, 12, 4);
            layout->addWidget(notice);
            banners_->addWidget(inset);
          }
        });
      });
  return holder;
}

// ---- the undo-send banner and the outbox refresh ------------------------------------------------

namespace {

// The send the banner offers to take back, and whether an outbox action runs.
struct UndoSendState {
  std::optional<wire::OutboxItem> item;
  bool isActionRunning = false;
  // Two states are equal when the queue id, send time, cancel flag and action flag agree; other
  // parts of the item are left out. Moving a send from 1000 ms to 2000 ms is a change, and so
  // restarts the expiry.
  bool operator==(const UndoSendState& other) const {
    auto key = [](const UndoSendState& s) {
      return std::tuple(s.item.has_value(), s.item ? s.item->queueId : std::string(),
                        s.item ? s.item->scheduledAtMs : std::nullopt, s.item && s.item->canCancel, s.isActionRunning);
    };
    return key(*this) == key(other);
  }
};

}  // namespace

// Call this before the column is shown or an undo is tried: the outbox refresh and
// undoScheduledSend both do nothing until center_ is set.
QWidget* ThreadListView::buildUndoSendBanner() {
  // The centre is taken here, with the rest of what this file does with it.
  center_ = qobject_cast<ComposerCenterModel*>(inputs_.composerCenter);
  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("mail.undoSendBannerHolder"));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!center_) {
    holder->hide();
    return holder;
  }
  QPointer<ComposerCenterModel> center(center_);
  QBindable<quint64> tick(&undoSendTimeTick_);
  followChanges(
      holder, withBindablesOf(center, {tick}),
      [center, tick] {
        tick.value();  // a banner's send time came: the item is looked at again
        UndoSendState s;
        if (!center) return s;
        // At most one item is kept here, in spite of the plural name.
        s.item = center->scheduledOutboxItems();
        s.isActionRunning = center->actionQueueId().has_value();
        return s;
      },
      [this, holder, layout](const UndoSendState& state) {
        // A press on a banner's button lands before the banners change.
        applyUnlessPressed(holder, [this, holder, layout, s = state] {
          thread_list::clearLayout(layout);
          // Cancelled before the early return below, so that a sleep for an earlier item does not
          // outlast its banner; a state with a send time starts a new one.
          undoSendExpiry_.cancel();
          undoSendExpiry_ = {};
          holder->setVisible(s.item.has_value());
          if (!s.item) return;
          auto* row = new thread_list::FilledRow(&PimoPalette::accent(), 0.08);
          row->setObjectName(QStringLiteral("mail.undoSendBanner"));
          row->setAccessibleName(pimo::ui::tr("Sending soon"));
          auto* line = new QHBoxLayout(row);
          line->setContentsMargins(12, 8, 12, 8);
          line->setSpacing(10);
          QFont caption = font();
          caption.setPixelSize(11);
          auto* label = new QWidget();
          auto* labelLine = new QHBoxLayout(label);
          labelLine->setContentsMargins(0, 0, 0, 0);
          labelLine->setSpacing(6);
          labelLine->addWidget(
              thread_list::symbolLabel(QStringLiteral("clock.arrow.circlepath"), PimoPalette::secondaryText().color(), 13));
          auto* text = new QLabel(pimo::ui::tr("Sending soon"));
          text->setObjectName(QStringLiteral("mail.undoSend.message"));
          text->setFont(caption);
          labelLine->addWidget(text);
          line->addWidget(label);
          line->addStretch(1);
          auto* undo = new QPushButton(pimo::ui::tr("Undo Send"));
          undo->setObjectName(QStringLiteral("mail.undoSend"));
          undo->setAccessibleName(pimo::ui::tr("Undo Send"));
          // A running outbox action disables the button, whether it concerns this item or another.
          undo->setEnabled(!s.isActionRunning);
          // The item that decided the banner travels with the button.
          connect(undo, &QPushButton::clicked, this, [this, item = *s.item] { undoScheduledSend(item); });
          line->addWidget(undo);
          layout->addWidget(row);
          // The banner goes when the send's time comes, without waiting for the
          // next overview.
          if (s.item->scheduledAtMs) {
            // An item without a send time gets no sleep; its banner stays until the followed state
            // changes.
            QPointer<ThreadListView> self(this);
            // The lambda captures nothing and takes its values as parameters, because a coroutine
            // copies parameters into its frame, whereas captures would die with the lambda object
            // while the task still sleeps.
            auto expire = [](QPointer<ThreadListView> view, Clock* clock, QDateTime due) -> Task<void> {
              const CancellationToken token = co_await currentTaskToken();
              if (!co_await clock->sleepUntilWall(due, token)) co_return;
              // The view may be gone after the sleep. The new number means nothing in itself; the
              // change is what makes the followed state be read again.
              if (view) view->undoSendTimeTick_ = view->undoSendTimeTick_.value() + 1;
            };
            // The send time counts milliseconds since 1970 in UTC: 90000 is 00:01:30 on 1 January
            // 1970.
            Task<void> task = expire(self, clock_, QDateTime::fromMSecsSinceEpoch(*s.item->scheduledAtMs, Qt::UTC));
            undoSendExpiry_ = task.handle();
          }
        });
      });
  return holder;
}

Task<void> ThreadListView::undoScheduledSend(wire::OutboxItem item) {
  QPointer<ThreadListView> self(this);
  QPointer<ComposerCenterModel> center(center_);
  if (!center || !mailbox_) co_return;
  ComposerPointer composer = co_await center->undoSend(std::move(item), mailbox_->selectedAccountID());
  // Two things can end the work after the wait: the column may be destroyed, so self is tested
  // before inputs_ is touched, and a null composer leaves nothing to open.
  if (!self || !composer) co_return;
  if (inputs_.openComposer) inputs_.openComposer(composer->id());
}

// Brings the refresh in line with the column's state: it runs while there is a centre and the
// column is visible in the active window. Showing, hiding and window activation all end here, so
// it may be called more than once for the same state.
void ThreadListView::followWindowActivity() {
  const bool active = center_ && isVisible() && isActiveWindow();
  // When a refresh is held and still wanted, or neither, nothing is done. A show event followed by
  // an activation therefore starts one refresh and does not restart its interval.
  if (active == static_cast<bool>(outboxRefresh_)) return;
  outboxRefresh_.cancel();
  outboxRefresh_ = {};
  if (!active) return;
  Task<void> refresh = center_->scheduleOverviewRefresh(kOutboxRefreshInterval);
  outboxRefresh_ = refresh.handle();
}

// The window passes its activation on to every shown widget in it.
bool ThreadListView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) followWindowActivity();
  return handled;
}

// A column shown in a window that is already active gets no activation event, so showing has to
// start the refresh itself.
void ThreadListView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followWindowActivity();
}

// Hiding the column can leave the window active, so without this call the refresh would go on for
// a column that is not shown.
void ThreadListView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  followWindowActivity();
}

}  // namespace pimo::ui
