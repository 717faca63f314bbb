/*
 * Shows either the Send button with its Send Later menu or, while a send is scheduled, an Undo
 * button in their place. A binding reads four conditions from the model and hands them to
 * showState, which alone sets labels, visibility and dimming. Clicks don't send anything here:
 * they work out a time, or none for "at once", and pass it to the owner's callbacks. The two
 * coroutines run a send or its cancellation on the model and then an optional refresh.
 */
#include "PimoMac/views/ComposerSendControls.h"

#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <tuple>

#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

// keep sits in the coroutine's frame and holds the model alive across both waits, even if the
// window lets go of it; it must own the same object that model refers to. The refresh starts only
// once send has finished, and is skipped when the function is empty.
Task<void> sendThenRefresh(ComposerModel& model, std::shared_ptr<ComposerModel> keep, std::optional<QDateTime> at,
                           bool confirmingDuplicateRisk, std::optional<QString> acknowledging,
                           std::function<Task<void>()> refresh) {
  co_await model.send(std::move(at), confirmingDuplicateRisk, std::move(acknowledging));
  if (refresh) co_await refresh();
  (void)keep;
}

// Follows the same lifetime rule as sendThenRefresh: keep must own model until the refresh is
// done.
Task<void> undoThenRefresh(ComposerModel& model, std::shared_ptr<ComposerModel> keep,
                           std::function<Task<void>()> refresh) {
  co_await model.cancelScheduledSend();
  if (refresh) co_await refresh();
  (void)keep;
}

namespace {

// The accent plate under the group.
class Plate : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, PimoPalette::accent().color());
  }
};

QFont semibold(int px) {
  QFont font;
  font.setPixelSize(px);
  font.setWeight(QFont::DemiBold);
  return font;
}

// Sets the same colour for the disabled group too, so the style doesn't grey the text; dimming is
// left to the group's opacity effect.
void onAccent(QWidget* widget) {
  QPalette palette = widget->palette();
  const QColor text = PimoPalette::inverseText().color();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::WindowText, text);
  }
  widget->setPalette(palette);
}

}  // namespace

// Turns a wall-clock time on a day into an instant in the zone. A time that occurs twice gives the
// earlier instant, a time skipped by a clock change gives the moment of the change, and nullopt
// means neither was found.
std::optional<QDateTime> ComposerSendControls::atTimeOnDay(const QDate& day, QTime time, const QTimeZone& zone) {
  const QDateTime wanted(day, time, Qt::UTC);  // the wall-clock reading, not an instant
  // The instants whose reading in the zone is `time` on that day, earliest first.
  std::optional<QDateTime> first;
  // Noon of the day before, the day itself and the day after give the offsets on both sides of a
  // nearby clock change; the standard and daylight offsets are tried as well. Duplicates among
  // them do no harm.
  const QDateTime around = QDateTime(day, QTime(12, 0), Qt::UTC);
  for (const int offset : {zone.offsetFromUtc(around.addDays(-1)), zone.offsetFromUtc(around),
                           zone.offsetFromUtc(around.addDays(1)), zone.standardTimeOffset(around),
                           zone.standardTimeOffset(around) + zone.daylightTimeOffset(around)}) {
    // Wall time minus offset is the instant: 09:00 at +2 h (7200 s) is 07:00 UTC.
    const QDateTime instant = wanted.addSecs(-offset);
    const QDateTime reading = instant.toTimeZone(zone);
    // An offset not in force at that instant reads back as another time and is dropped.
    if (reading.date() != day || reading.time() != time) continue;
    // When clocks go back from +2 h to +1 h at 03:00, 02:30 is both 00:30 and 01:30 UTC; 00:30 is
    // kept.
    if (!first || instant < *first) first = instant;
  }
  if (first) return first->toTimeZone(zone);
  // The time falls in a gap: the first existing moment after it is the
  // transition that skipped it.
  const QTimeZone::OffsetData skip = zone.nextTransition(QDateTime(day, QTime(0, 0), Qt::UTC).addDays(-1));
  // The search starts a day before UTC midnight, so it also catches a change early in the local
  // day of a zone ahead of UTC. A zone with no later change gives an invalid time.
  if (skip.atUtc.isValid()) {
    const QDateTime after = skip.atUtc.toTimeZone(zone);
    // When clocks jump from 02:00 to 03:00, 02:30 never occurs; the change reads 03:00, which is
    // on the day and later than asked, so it is returned. A change on another day or before the
    // time is no answer.
    if (after.date() == day && after.time() > time) return after;
  }
  return std::nullopt;
}

// "Next day" is counted on the zone's calendar: 23:30 UTC on the 1st is already the 2nd at +2 h,
// so the result falls on the 3rd. If no such time is found, it is one day from now.
QDateTime ComposerSendControls::nextDayAt(const QDateTime& now, QTime time, const QTimeZone& zone) {
  return atTimeOnDay(now.toTimeZone(zone).date().addDays(1), time, zone).value_or(now.addDays(1));
}

ComposerSendControls::ComposerSendControls(std::shared_ptr<ComposerModel> model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("composer.sendControls"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  group_ = new Plate(this);
  group_->setObjectName(QStringLiteral("composer.sendGroup"));
  // The effect fades the plate with its text and icons as one. showState casts it back to this
  // type, so the group must keep it.
  auto* opacity = new QGraphicsOpacityEffect(group_);
  opacity->setOpacity(1.0);
  group_->setGraphicsEffect(opacity);
  auto* groupRow = new QHBoxLayout(group_);
  groupRow->setContentsMargins(0, 0, 0, 0);
  groupRow->setSpacing(0);

  send_ = new QPushButton(group_);
  send_->setObjectName(QStringLiteral("composer.send"));
  send_->setFlat(true);
  send_->setFont(semibold(12));
  send_->setMinimumHeight(36);
  send_->setIcon(SymbolIcon::named(QStringLiteral("paperplane.fill")).icon(PimoPalette::inverseText().color(), 14));
  send_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 12px; background: transparent; }"));
  onAccent(send_);
  // requestSend is called without a check, unlike scheduleSend and undoSend, so the owner must
  // supply it.
  connect(send_, &QPushButton::clicked, this, [this] {
    // Retrying sends what the outbox holds, at once; a first send waits
    // its undo window.
    if (model_->failedQueueId())
      actions_.requestSend(std::nullopt);
    else
      actions_.requestSend(now().addSecs(kUndoWindowSeconds));
  });
  groupRow->addWidget(send_);

  separator_ = new QWidget(group_);
  separator_->setObjectName(QStringLiteral("composer.sendSeparator"));
  separator_->setFixedSize(1, 20);
  separator_->setAutoFillBackground(true);
  QPalette line = separator_->palette();
  line.setColor(QPalette::Window, PimoPalette::inverseText().color(0.24));
  separator_->setPalette(line);
  groupRow->addWidget(separator_, 0, Qt::AlignVCenter);

  sendLater_ = new QToolButton(group_);
  sendLater_->setObjectName(QStringLiteral("composer.sendLater"));
  sendLater_->setToolTip(tr("Send Later"));
  sendLater_->setAccessibleName(tr("Send Later"));
  sendLater_->setIcon(SymbolIcon::named(QStringLiteral("chevron.down")).icon(PimoPalette::inverseText().color(), 10));
  sendLater_->setFixedSize(34, 36);
  sendLater_->setAutoRaise(true);
  sendLater_->setPopupMode(QToolButton::InstantPopup);
  // Hides the style's own menu arrow, since the chevron icon already plays that part.
  sendLater_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                           "QToolButton::menu-indicator { image: none; width: 0; }"));
  sendLaterMenu_ = new QMenu(sendLater_);
  sendLaterMenu_->setObjectName(QStringLiteral("composer.sendLaterMenu"));
  QAction* immediately = sendLaterMenu_->addAction(tr("Send Immediately"));
  QAction* inAnHour = sendLaterMenu_->addAction(tr("Send in 1 Hour"));
  QAction* tomorrow = sendLaterMenu_->addAction(tr("Send Tomorrow at 9:00"));
  sendLaterMenu_->addSeparator();
  QAction* schedule = sendLaterMenu_->addAction(tr("Schedule Send…"));
  // No time means at once, without the undo window that the main button adds to a first send.
  connect(immediately, &QAction::triggered, this, [this] { actions_.requestSend(std::nullopt); });
  // The clock is read when the action is chosen, so the hour (3600 s) counts from the click and
  // not from when the menu was made.
  connect(inAnHour, &QAction::triggered, this, [this] { actions_.requestSend(now().addSecs(3600)); });
  connect(tomorrow, &QAction::triggered, this, [this] { actions_.requestSend(tomorrowAtNine(now())); });
  connect(schedule, &QAction::triggered, this, [this] {
    if (actions_.scheduleSend) actions_.scheduleSend();
  });
  sendLater_->setMenu(sendLaterMenu_);
  groupRow->addWidget(sendLater_);
  row->addWidget(group_);

  undo_ = new QPushButton(tr("Undo Send"), this);
  undo_->setObjectName(QStringLiteral("composer.undoScheduledSend"));
  undo_->setFont(semibold(12));
  undo_->setMinimumHeight(36);
  undo_->setDefault(true);
  QPalette prominent = undo_->palette();
  prominent.setColor(QPalette::Button, PimoPalette::accent().color());
  prominent.setColor(QPalette::ButtonText, PimoPalette::inverseText().color());
  undo_->setPalette(prominent);
  connect(undo_, &QPushButton::clicked, this, [this] {
    if (actions_.undoSend) actions_.undoSend();
  });
  row->addWidget(undo_);

  // A bare pointer is enough for the binding, as model_ shares ownership of the model for as long
  // as this widget lives.
  ComposerModel* m = model_.get();
  // Comes last because showState touches the buttons, the separator and the group made above.
  bindView(
      this,
      [m] {
        // Ids are reduced to whether they exist, because showState needs no more than that.
        return std::tuple(m->canSend(), !m->identities().empty(), m->failedQueueId().has_value(),
                          m->scheduledQueueID().has_value());
      },
      [this](const auto& value) {
        const auto& [canSend, hasIdentities, retrying, scheduled] = value;
        showState(canSend, hasIdentities, retrying, scheduled);
      });
}

// A scheduled send takes precedence: it hides the whole group, whatever the other flags say.
// Retrying keeps Send under a new label but hides the separator and the menu, leaving no choice of
// time.
void ComposerSendControls::showState(bool canSend, bool hasIdentities, bool retrying, bool scheduled) {
  const QString label = retrying ? tr("Retry Send") : tr("Send");
  send_->setText(label);
  // A new text resets the button's shortcut to its mnemonic.
  send_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  send_->setAccessibleName(label);
  const bool enabled = canSend && hasIdentities;
  send_->setEnabled(enabled);
  sendLater_->setEnabled(enabled);
  separator_->setVisible(!retrying);
  sendLater_->setVisible(!retrying);
  group_->setVisible(!scheduled);
  undo_->setVisible(scheduled);
  // The opacity supplies the disabled look that onAccent keeps out of the text colours.
  plateOpacity_ = canSend ? 1.0 : kDisabledOpacity;
  static_cast<QGraphicsOpacityEffect*>(group_->graphicsEffect())->setOpacity(plateOpacity_);
}

// Send times are counted from the model's clock, so this widget and the model share one notion of
// now.
QDateTime ComposerSendControls::now() const { return model_->clock().wallNow(); }

}  // namespace pimo::ui

#include "moc_ComposerSendControls.cpp"
