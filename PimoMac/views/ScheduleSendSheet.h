// The composer's "Schedule Send" sheet: when the message leaves the Outbox.
// Three quick choices ("In 1 Hour", "Tomorrow", "Monday" at 9:00), the
// chosen moment read out, a date-and-time picker ("Delivery time"), and
// "Schedule Send", enabled while the choice lies at least a minute ahead.
//
//   auto* sheet = new ScheduleSendSheet(clock, view->scheduledSendDate(), QTimeZone::systemTimeZone(), window);
//   sheet->setOnSelectionChange([&](const QDateTime& at) { ... });   // the composer keeps the choice
//   sheet->setOnCancel(...);
//   sheet->setOnSchedule([&](const QDateTime& at) { view->scheduleSendAt(at); });
//
// The reference moment (quick choices, the earliest allowed time) is the
// clock's time whenever the sheet redraws its state; the sheet never moves
// the selection by itself. Calendar arithmetic is in `zone`. GUI thread only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <array>
#include <functional>

#include "PimoMac/views/ComposerSheetFrame.h"

class QAbstractButton;
class QDateTimeEdit;
class QLabel;

namespace pimo::ui {

class Clock;
class ScheduleChoiceCard;

class ScheduleSendSheet : public ComposerSheetFrame {
  Q_OBJECT
 public:
  enum class Choice { inOneHour, tomorrow, monday };
  static constexpr int kMinimumLeadSeconds = 60;

  ScheduleSendSheet(const Clock& clock, QDateTime selection, QTimeZone zone, QWidget* parent = nullptr);

  // The moments of the choices from a reference: an hour later; the next
  // day at 9:00; the first Monday 9:00 strictly after it (a 9:00 that a
  // clock change skips gives the next existing time, a repeated one the
  // first).
  static QDateTime inOneHour(const QDateTime& reference) { return reference.addSecs(3600); }
  static QDateTime tomorrowAtNine(const QDateTime& reference, const QTimeZone& zone);
  static QDateTime nextMondayAtNine(const QDateTime& reference, const QTimeZone& zone);
  QDateTime choiceDate(Choice choice) const;

  const QDateTime& selection() const { return selection_; }
  void setSelection(const QDateTime& at);
  void selectQuickChoice(Choice choice);
  // Within a minute of the selection.
  bool isMarked(Choice choice) const;
  bool canSchedule() const;
  const QDateTime& referenceDate() const { return reference_; }
  void setOnSelectionChange(std::function<void(const QDateTime&)> action) { onSelectionChange_ = std::move(action); }
  void setOnSchedule(std::function<void(const QDateTime&)> action) { onSchedule_ = std::move(action); }

  QDateTimeEdit* picker() const { return picker_; }
  QAbstractButton* card(Choice choice) const;
  // The read-out: the day line and the time line.
  QString dayText() const;
  QString timeText() const;

 private:
  void refresh();

  const Clock& clock_;
  QDateTime selection_;
  QTimeZone zone_;
  QDateTime reference_;
  std::array<ScheduleChoiceCard*, 3> cards_{};
  QLabel* day_ = nullptr;
  QLabel* time_ = nullptr;
  QDateTimeEdit* picker_ = nullptr;
  std::function<void(const QDateTime&)> onSelectionChange_;
  std::function<void(const QDateTime&)> onSchedule_;
};

}  // namespace pimo::ui
