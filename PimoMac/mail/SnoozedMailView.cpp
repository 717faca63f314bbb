/*
 * Shows the snoozed conversations as a scrolling list, or an empty state, and keeps one timed wait
 * for the next reminder. The mailbox's list and loading flag are followed together; a change goes
 * to showList(), which builds the body anew, and to followWakeDate(), which moves the wait.
 * Showing the view starts a load and arms the wait, and hiding it cancels and empties both handles
 * so that the next showing starts again. Refresh and restore run as tasks the view holds no handle
 * for.
 */
#include "PimoMac/mail/SnoozedMailView.h"

#include <QtCore/QLocale>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The colour channels go in as 0 to 255 and the alpha as a fraction, so opaque black gives
// rgba(0,0,0,1).
QString cssColor(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QLabel* textLine(const QString& text, int pixels, bool bold, bool secondary) {
  auto* label = new QLabel(text);
  // Subjects and senders come from mail; with QLabel's default format, text that looks like markup
  // would be drawn as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(text);
  QFont font = label->font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  label->setFont(font);
  // The colour is fixed in the style sheet at this point; showList() makes its labels anew and so
  // reads it again.
  if (secondary) label->setStyleSheet(QStringLiteral("color: %1").arg(cssColor(PimoPalette::secondaryText().color())));
  return label;
}

QFrame* divider(int leadingInset) {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setContentsMargins(leadingInset, 0, 0, 0);
  line->setStyleSheet(QStringLiteral("color: %1").arg(cssColor(PimoPalette::separator().color())));
  return line;
}

// The reminder's wait: true when the time came (or the wait ended early for
// another reason), false when cancelled.
Task<void> wakeAt(QPointer<MailboxModel> mailbox, Clock* clock, QDateTime due) {
  // The token of this very task, handed to the sleep so that cancelling through wake_ can end the
  // wait.
  const CancellationToken token = co_await currentTaskToken();
  co_await clock->sleepUntilWall(due, token);
  // The model may be deleted during the wait, so the guarded pointer is tested only now; a
  // cancelled wait must not start a load.
  if (token.isCancelled() || !mailbox) co_return;
  co_await mailbox->loadSnoozedMail();
}

// List and loading flag travel as one value because showList() needs both to tell an empty list
// from one still loading.
struct ListState {
  SnoozedMailPreviewList previews;
  bool loading = false;
  bool operator==(const ListState&) const = default;
};

}  // namespace

SnoozedMailView::SnoozedMailView(MailboxModel& mailbox, QWidget* parent) : QWidget(parent), mailbox_(&mailbox) {
  setObjectName(QStringLiteral("snoozed.view"));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(20, 20, 20, 20);
  QLabel* title = textLine(pimo::ui::tr("Remind Me"), 20, true, false);
  title->setObjectName(QStringLiteral("snoozed.title"));
  header->addWidget(title);
  header->addStretch(1);
  auto* spinner = new QProgressBar();
  spinner->setObjectName(QStringLiteral("snoozed.loading"));
  spinner->setAccessibleName(pimo::ui::tr("Loading"));
  // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(36, 6);
  spinner->setVisible(false);
  spinner_ = spinner;
  header->addWidget(spinner_);
  refresh_ = new QPushButton(pimo::ui::tr("Refresh"));
  refresh_->setObjectName(QStringLiteral("snoozed.refresh"));
  refresh_->setAccessibleName(pimo::ui::tr("Refresh"));
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (mailbox_) mailbox_->loadSnoozedMail();  // its own task, to its end
  });
  header->addWidget(refresh_);
  stack->addLayout(header);

  QLabel* note = textLine(
      pimo::ui::tr("Reminders are stored on this computer. They do not sync with your mail provider or other devices."),
      12, false, true);
  note->setObjectName(QStringLiteral("snoozed.note"));
  note->setWordWrap(true);
  note->setContentsMargins(20, 0, 20, 16);
  stack->addWidget(note);
  stack->addWidget(divider(0));
  body_ = new QVBoxLayout();
  body_->setContentsMargins(0, 0, 0, 0);
  stack->addLayout(body_, 1);

  // The reader below captures this guarded pointer; once the model is gone it gives an empty, not
  // loading state.
  QPointer<MailboxModel> model(mailbox_);
  followChanges(
      this,
      {model ? QUntypedBindable(model->bindableSnoozedMail()) : QUntypedBindable(),
       model ? QUntypedBindable(model->bindableIsLoadingSnoozedMail()) : QUntypedBindable()},
      [model] {
        ListState s;
        if (!model) return s;
        s.previews = model->snoozedMail();
        s.loading = model->isLoadingSnoozedMail();
        return s;
      },
      [this](const ListState& s) {
        showList(s.previews, s.loading);
        // The front entry's date is taken as the next one, so the model's list has to come in
        // order of wake date.
        followWakeDate(s.previews.empty() ? std::nullopt : std::optional(s.previews.front().reminder.wakeDate));
      });
}

SnoozedMailView::~SnoozedMailView() {
  load_.cancel();
  wake_.cancel();
}

// Looks the button up by the name showList() gave it, so the two prefixes must match. The pointer
// lasts only until the next showList().
QPushButton* SnoozedMailView::restoreButton(const QString& key) const {
  return findChild<QPushButton*>(QStringLiteral("snoozed.restore.") + key);
}

bool SnoozedMailView::showsEmptyState() const { return shown_ && shown_->objectName() == QLatin1String("snoozed.empty"); }

void SnoozedMailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A held load_ means this showing has already started its load; hideEvent() empties the handle
  // for the next one.
  if (!mailbox_ || load_) return;
  Task<void> load = mailbox_->loadSnoozedMail();
  load_ = load.handle();
  // firstWake_ survives hiding, so the wait for the last known reminder is armed without waiting
  // for the load to answer.
  followWakeDate(firstWake_);
}

void SnoozedMailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  load_.cancel();
  load_ = {};
  wake_.cancel();
  wake_ = {};
  // awaitedWakeDate() has to report no wait while hidden.
  awaited_.reset();
}

void SnoozedMailView::followWakeDate(std::optional<QDateTime> first) {
  // Noted even while hidden, so that showEvent() can arm the wait with the newest date.
  firstWake_ = first;
  if (!isVisible()) return;
  // The same date with a held wait, or still no date, changes nothing. A first reminder that moves
  // from 9:00 to 8:30 gets past this line and replaces the wait.
  if (awaited_ == first && (wake_ || !first)) return;
  wake_.cancel();
  wake_ = {};
  awaited_ = first;
  if (!first || !mailbox_) return;
  Task<void> wake = wakeAt(mailbox_, &mailbox_->clock(), *first);
  wake_ = wake.handle();
}

void SnoozedMailView::showList(const SnoozedMailPreviewList& previews, bool loading) {
  spinner_->setVisible(loading);
  // Deleting the widget also takes it out of body_ and destroys its rows and buttons, so the new
  // body is the only one in the layout.
  delete shown_;  // in a later turn than any click of its buttons
  shown_ = nullptr;
  // While a load runs, an empty list gets an empty scroll area instead, so that "No Reminders" is
  // not claimed before the answer is in.
  if (previews.empty() && !loading) {
    auto* empty = new QWidget();
    empty->setObjectName(QStringLiteral("snoozed.empty"));
    auto* centre = new QVBoxLayout(empty);
    centre->addWidget(new PimoStateView({.title = pimo::ui::tr("No Reminders"),
                                         .message = pimo::ui::tr("Snoozed messages will appear here until their reminder time."),
                                         .systemImage = QStringLiteral("clock")}),
                      0, Qt::AlignCenter);
    body_->addWidget(empty, 1);
    shown_ = empty;
    return;
  }
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("snoozed.list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget();
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QLocale locale;
  for (const SnoozedMailPreview& preview : previews) {
    auto* row = new QWidget();
    const QString key = preview.id();
    row->setObjectName(QStringLiteral("snoozed.row.") + key);
    const QString subject = preview.subject.value_or(pimo::ui::tr("Subject unavailable in local cache"));
    row->setAccessibleName(subject);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(20, 14, 20, 14);
    line->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(5);
    QLabel* title = textLine(subject, 13, true, false);
    title->setWordWrap(true);
    // Caps the wrapped subject at two lines plus 2 pixels: a line spacing of 16 gives 34. It must
    // follow textLine(), which sets the font that is measured here.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(title);
    texts->addWidget(textLine(preview.sender.value_or(preview.accountLabel), 12, false, true));
    texts->addWidget(textLine(abbreviatedDateTimeText(preview.reminder.wakeDate, locale), 11, false, true));
    line->addLayout(texts, 1);
    line->addSpacing(8);
    auto* restore = new QPushButton(pimo::ui::tr("Restore Now"));
    restore->setObjectName(QStringLiteral("snoozed.restore.") + key);
    restore->setAccessibleName(pimo::ui::tr("Restore Now"));
    restore->setAccessibleDescription(subject);
    // The handler holds its own copy of the preview, since the list passed in need not last as
    // long as the button.
    connect(restore, &QPushButton::clicked, this, [this, preview] {
      if (mailbox_) mailbox_->restoreSnoozedThread(preview);  // its own task, to its end
    });
    line->addWidget(restore);
    column->addWidget(row);
    column->addWidget(divider(20));
  }
  // Takes up the spare height, so a few rows stay at the top instead of spreading over the window.
  column->addStretch(1);
  scroll->setWidget(rows);
  body_->addWidget(scroll, 1);
  shown_ = scroll;
}

}  // namespace pimo::ui

#include "moc_SnoozedMailView.cpp"
