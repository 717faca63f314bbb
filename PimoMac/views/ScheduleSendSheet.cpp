/*
 * Lets the user choose a delivery time from three quick choices or a date picker, and hands it
 * over on confirm. Both ways of choosing end in setSelection, which stores the time, tells the
 * selection callback and calls refresh. refresh reads the clock once into reference_ and derives
 * the card dates, the marks, the picker's minimum and the confirm state from that one moment. The
 * labels and cards show times in zone_. The constructor has to build the cards, labels and picker
 * before its closing refresh, which writes to all of them.
 */
#include "PimoMac/views/ScheduleSendSheet.h"

#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QLabel>

#include <cstdlib>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/ComposerSendControls.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

// One quick choice: its symbol and mark, title and date on a card that is
// tinted while the selection lies within a minute of its date.
class ScheduleChoiceCard : public QAbstractButton {
 public:
  ScheduleChoiceCard(QString symbol, QString title, QWidget* parent)
      : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(title);
    setAccessibleName(title);
    // The checked state carries the mark: refresh sets it from the selection and paintEvent reads
    // it.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(88);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  }
  // The card paints its date itself, so a new text needs update() to appear; the accessible
  // description gives the same date to assistive tools.
  void setDateText(const QString& text) {
    dateText_ = text;
    setAccessibleDescription(text);
    update();
  }
  const QString& dateText() const { return dateText_; }
  QSize sizeHint() const override { return {140, 88}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool marked = isChecked();
    // The outline width also sets the inset below: half of it on each side keeps the whole stroke
    // inside the card.
    const qreal width = marked ? 1.0 : 0.75;
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 12, 12);
    painter.fillPath(card, marked ? PimoPalette::accent().color(0.07) : PimoPalette::surface().color());
    painter.setPen(QPen(marked ? PimoPalette::accent().color(0.4) : PimoPalette::separator().color(), width));
    painter.drawPath(card);
    if (hasFocus()) {
      painter.setPen(QPen(PimoPalette::focusRing().color(), 2));
      painter.drawPath(card);
    }
    const QColor tint = marked ? PimoPalette::accent().color() : PimoPalette::secondaryText().color();
    const QRect inner = rect().adjusted(12, 12, -12, -12);
    painter.drawImage(QRect(inner.topLeft(), QSize(14, 14)), SymbolIcon::named(symbol_).image(14, tint));
    const QString mark = marked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
    painter.drawImage(QRect(inner.right() - 12, inner.top() + 1, 12, 12), SymbolIcon::named(mark).image(12, tint));
    painter.setPen(PimoPalette::primaryText().color());
    painter.setFont(AppFont::semibold13());
    // Below the 14 high symbol and a gap of 8. In a card 88 high the inner area starts at 12, the
    // title takes 34 to 52 and the date 60 to 74, just within the inner edge at 76. Larger fonts
    // need a larger minimum height.
    const int titleTop = inner.top() + 14 + 8;
    painter.drawText(QRect(inner.left(), titleTop, inner.width(), 18), Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.setPen(PimoPalette::tertiaryText().color());
    painter.setFont(AppFont::regular11());
    // Must come after setFont, since the painter's metrics are those of its current font; measured
    // with the title font, the date would be cut at the wrong place.
    const QString date = painter.fontMetrics().elidedText(dateText_, Qt::ElideRight, inner.width());
    painter.drawText(QRect(inner.left(), titleTop + 18 + 8, inner.width(), 14), Qt::AlignLeft | Qt::AlignVCenter, date);
  }

 private:
  QString symbol_;
  QString dateText_;
};

namespace {

QWidget* symbolTitle(const QString& symbol, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new SymbolGlyph(symbol, 14, PimoPalette::primaryText(), 16, row));
  layout->addWidget(screenLabel(text, PimoPalette::primaryText(), AppFont::semibold14(), row));
  layout->addStretch(1);
  return row;
}

// The locale's short time without seconds: hours and minutes.
QString shortTimeFormat() {
  // For example "HH:mm:ss" becomes "HH:mm", and "h:mm AP" stays as it is. The picker, the cards
  // and the large time label share this format.
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  format.remove(QStringLiteral(":ss"));
  return format;
}

}  // namespace

QDateTime ScheduleSendSheet::tomorrowAtNine(const QDateTime& reference, const QTimeZone& zone) {
  return ComposerSendControls::nextDayAt(reference, QTime(9, 0), zone);
}

// Finds the first Monday nine o'clock strictly after the reference, with the days counted in the
// given zone. That can be today: Monday 08:00 gives the same day at 09:00, while Monday 09:00 or
// later fails the comparison and is carried on to day 7. From a Wednesday the Monday is day 5.
QDateTime ScheduleSendSheet::nextMondayAtNine(const QDateTime& reference, const QTimeZone& zone) {
  const QDate start = reference.toTimeZone(zone).date();
  // The range has to reach at least day 7, or a reference later on a Monday would find no second
  // Monday.
  for (int days = 0; days <= 8; ++days) {
    const QDate day = start.addDays(days);
    if (day.dayOfWeek() != Qt::Monday) continue;
    // The result is optional; a Monday that yields no time is passed over like one already gone.
    const std::optional<QDateTime> at = ComposerSendControls::atTimeOnDay(day, QTime(9, 0), zone);
    if (at && *at > reference) return *at;
  }
  // Taken when no Monday in the range gave a time, so callers still get a date after the
  // reference.
  return reference.addSecs(7 * 24 * 3600);
}

ScheduleSendSheet::ScheduleSendSheet(const Clock& clock, QDateTime selection, QTimeZone zone, QWidget* parent)
    : ComposerSheetFrame({.headerSymbol = QStringLiteral("paperplane.fill"),
                          .title = "Schedule Send",
                          .subtitle = "Choose when this message should leave your Outbox.",
                          .badgeTitle = "Local Queue",
                          .badgeSymbol = QStringLiteral("clock.badge.checkmark"),
                          .caption = "Scheduled messages are queued on this computer.",
                          .captionSymbol = QStringLiteral("lock.fill"),
                          .confirmTitle = "Schedule Send",
                          .confirmIdentifier = QStringLiteral("composer.confirmSchedule"),
                          .size = {540, 500}},
                         parent),
      clock_(clock), selection_(std::move(selection)), zone_(std::move(zone)) {
  setObjectName(QStringLiteral("composer.scheduleSheet"));

  auto* choices = new QWidget(this);
  auto* choicesColumn = new QVBoxLayout(choices);
  choicesColumn->setContentsMargins(0, 0, 0, 0);
  choicesColumn->setSpacing(6);
  choicesColumn->addWidget(
      screenLabel(pimo::ui::tr("Quick choices"), PimoPalette::primaryText(), AppFont::semibold14(), choices));
  auto* cardRow = new QHBoxLayout();
  cardRow->setSpacing(12);
  // One row for each card, in the order shown. The array cards_ is indexed by the value of Choice
  // and not by the row, so rows can be reordered freely, but each Choice needs its row because
  // refresh uses all three cards.
  const struct {
    Choice choice;
    const char* symbol;
    const char* title;
    const char* name;
  } rows[] = {{Choice::inOneHour, "clock", "In 1 Hour", "composer.scheduleInOneHour"},
              {Choice::tomorrow, "sunrise.fill", "Tomorrow", "composer.scheduleTomorrow"},
              {Choice::monday, "calendar", "Monday", "composer.scheduleMonday"}};
  for (const auto& row : rows) {
    auto* card = new ScheduleChoiceCard(QLatin1String(row.symbol), pimo::ui::tr(row.title), choices);
    card->setObjectName(QLatin1String(row.name));
    // Copied so that the click handler holds the value itself; the table is a local of the
    // constructor and is gone when a card is clicked.
    const Choice choice = row.choice;
    connect(card, &QAbstractButton::clicked, this, [this, choice] { selectQuickChoice(choice); });
    cards_[static_cast<std::size_t>(row.choice)] = card;
    cardRow->addWidget(card, 1);
  }
  choicesColumn->addLayout(cardRow);
  content()->addWidget(choices);

  auto* delivery = new SurfaceCard(this);
  auto* deliveryColumn = new QVBoxLayout(delivery);
  deliveryColumn->setContentsMargins(16, 10, 16, 10);
  deliveryColumn->setSpacing(6);
  deliveryColumn->addWidget(symbolTitle(QStringLiteral("calendar.badge.clock"), pimo::ui::tr("Delivery Time"), delivery));
  deliveryColumn->addWidget(new HairlineDivider(Qt::Horizontal, 0, delivery));
  auto* readRow = new QHBoxLayout();
  readRow->setSpacing(16);
  auto* readOut = new QVBoxLayout();
  readOut->setSpacing(4);
  day_ = screenLabel(QString(), PimoPalette::primaryText(), AppFont::semibold13(), delivery);
  day_->setObjectName(QStringLiteral("composer.scheduleDay"));
  time_ = screenLabel(QString(), PimoPalette::accent(), appFontOfSize(22, QFont::DemiBold), delivery);
  time_->setObjectName(QStringLiteral("composer.scheduleTime"));
  readOut->addWidget(day_);
  readOut->addWidget(time_);
  readRow->addLayout(readOut);
  readRow->addStretch(1);
  readRow->addSpacing(12);
  picker_ = new QDateTimeEdit(delivery);
  picker_->setObjectName(QStringLiteral("composer.scheduleDate"));
  picker_->setAccessibleName(pimo::ui::tr("Delivery time"));
  picker_->setCalendarPopup(true);
  picker_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + u' ' + shortTimeFormat());
  // Fires for the user's edits; refresh blocks the picker's signals while it sets the value
  // itself.
  connect(picker_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& at) { setSelection(at); });
  readRow->addWidget(picker_);
  deliveryColumn->addLayout(readRow);
  delivery->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  content()->addWidget(delivery);

  auto* notice = new PimoNotice(QStringLiteral("Easy to Change"),
                                pimo::ui::tr("The message stays in Outbox until this time, and you can undo it before delivery."),
                                PimoNoticeTone::info, std::nullopt, {}, this);
  notice->setObjectName(QStringLiteral("composer.scheduleNotice"));
  content()->addWidget(notice);
  // The casts give the list a single element type, which a range-for over braces needs. The width
  // is 492, 48 less than the sheet's 540.
  for (QWidget* w : {static_cast<QWidget*>(choices), static_cast<QWidget*>(delivery), static_cast<QWidget*>(notice)})
    w->setMinimumWidth(540 - 48);

  // Reads selection_ when the button is pressed, so the latest choice is sent and not the one the
  // sheet opened with. The frame's confirm action is taken up by this; callers get the time
  // through onSchedule_.
  setOnConfirm([this] {
    if (onSchedule_) onSchedule_(selection_);
  });
  // The first reading of the clock: until here reference_ is not set, and the choice dates have
  // nothing to count from.
  refresh();
}

QAbstractButton* ScheduleSendSheet::card(Choice choice) const { return cards_[static_cast<std::size_t>(choice)]; }

// Counts from reference_, the time of the last refresh, and not from the present moment. A click
// therefore selects exactly the date that its card shows, even if the sheet has been open for a
// while.
QDateTime ScheduleSendSheet::choiceDate(Choice choice) const {
  switch (choice) {
    case Choice::inOneHour: return inOneHour(reference_);
    case Choice::tomorrow: return tomorrowAtNine(reference_, zone_);
    case Choice::monday: return nextMondayAtNine(reference_, zone_);
  }
  // Reached only by a value outside the three cases.
  return reference_;
}

// The common way in for cards and picker. QDateTime compares moments, so the same instant given in
// another zone counts as no change and is not reported. The callback runs after selection_ is
// stored but before the widgets are updated.
void ScheduleSendSheet::setSelection(const QDateTime& at) {
  if (at == selection_) return;
  selection_ = at;
  if (onSelectionChange_) onSelectionChange_(at);
  refresh();
}

void ScheduleSendSheet::selectQuickChoice(Choice choice) { setSelection(choiceDate(choice)); }

// Marks by closeness on either side, so a time picked by hand a few seconds from a choice marks it
// too. More than one card can be marked: on a Sunday, tomorrow at nine and Monday at nine are the
// same moment.
bool ScheduleSendSheet::isMarked(Choice choice) const {
  return std::abs(choiceDate(choice).secsTo(selection_)) < kMinimumLeadSeconds;
}

// The limit itself counts: a selection exactly kMinimumLeadSeconds after reference_ can be
// scheduled, one second less cannot.
bool ScheduleSendSheet::canSchedule() const { return selection_ >= reference_.addSecs(kMinimumLeadSeconds); }

// Read back from the labels, so the result is the text on show, already in the sheet's zone and
// locale.
QString ScheduleSendSheet::dayText() const { return day_->text(); }
QString ScheduleSendSheet::timeText() const { return time_->text(); }

void ScheduleSendSheet::refresh() {
  // Must come first: choiceDate, isMarked, canSchedule and the picker's minimum all use it, and a
  // single reading keeps them in agreement.
  reference_ = clock_.wallNow();
  const QLocale locale;
  for (const Choice choice : {Choice::inOneHour, Choice::tomorrow, Choice::monday}) {
    ScheduleChoiceCard* c = cards_[static_cast<std::size_t>(choice)];
    const QDateTime at = choiceDate(choice).toTimeZone(zone_);
    c->setChecked(isMarked(choice));
    c->setDateText(locale.toString(at.date(), QLocale::ShortFormat) + u' ' + locale.toString(at.time(), shortTimeFormat()));
  }
  const QDateTime shown = selection_.toTimeZone(zone_);
  // The weekday and month names follow the locale, but the order is fixed and the year is left
  // out.
  day_->setText(locale.toString(shown.date(), QStringLiteral("dddd, MMMM d")));
  time_->setText(locale.toString(shown.time(), shortTimeFormat()));
  {
    // Both calls below can change the picker's value. Without the blocker that would come back
    // through setSelection, altering the selection and calling refresh again from inside itself.
    // The block around it ends the silence before the user can edit.
    const QSignalBlocker quiet(picker_);
    picker_->setMinimumDateTime(reference_.addSecs(kMinimumLeadSeconds));
    picker_->setDateTime(selection_);
  }
  setConfirmEnabled(canSchedule());
}

}  // namespace pimo::ui

#include "moc_ScheduleSendSheet.cpp"
