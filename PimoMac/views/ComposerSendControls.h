// The send controls at the trailing end of a composer window's footer: on
// an accent plate, "Send" (or "Retry Send" while a failed outbox item waits)
// and, unless retrying, the "Send Later" menu; while a scheduled send is
// pending, "Undo Send" in their place.
//
//   auto* controls = new ComposerSendControls(model, {.requestSend = [this](auto at) { requestSend(at, {}); },
//                                                     .scheduleSend = ..., .undoSend = ...}, footer);
//
// The controls only say which time was chosen; the window checks the review
// and the duplicate risk before it asks the composer to send. GUI thread only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <QtCore/QTimeZone>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/support/Task.h"

class QMenu;
class QPushButton;
class QToolButton;

namespace pimo::ui {

class ComposerModel;

// A send or an undo that runs on its own, for the composer window and the
// inline reply: the view going does not stop it (keep holds the composer),
// and `refresh` (the composer centre's lists) runs after it, also when it
// failed.
Task<void> sendThenRefresh(ComposerModel& model, std::shared_ptr<ComposerModel> keep, std::optional<QDateTime> at,
                           bool confirmingDuplicateRisk, std::optional<QString> acknowledging,
                           std::function<Task<void>()> refresh);
Task<void> undoThenRefresh(ComposerModel& model, std::shared_ptr<ComposerModel> keep,
                           std::function<Task<void>()> refresh);

class ComposerSendControls : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    // A send at that time (none: at once).
    std::function<void(std::optional<QDateTime>)> requestSend;
    // "Schedule Send…": the window opens its sheet.
    std::function<void()> scheduleSend;
    // "Undo Send" of a pending scheduled send.
    std::function<void()> undoSend;
  };

  ComposerSendControls(std::shared_ptr<ComposerModel> model, Actions actions, QWidget* parent = nullptr);

  // The plate's opacity while the composer cannot send.
  static constexpr qreal kDisabledOpacity = 0.48;
  // A click on Send hands the message over this much later, so it can be
  // taken back meanwhile.
  static constexpr int kUndoWindowSeconds = 10;

  // The first moment whose reading in `zone` is `time` on `day`: a time
  // that does not exist that day gives the next one that does, a repeated
  // one the first of the two; none when the day has neither.
  static std::optional<QDateTime> atTimeOnDay(const QDate& day, QTime time, const QTimeZone& zone);
  // The first moment at `time` on the day after `now` in `zone`: a time
  // that does not exist that day gives the next one that does, a repeated
  // one the first of the two.
  static QDateTime nextDayAt(const QDateTime& now, QTime time, const QTimeZone& zone);
  static QDateTime tomorrowAtNine(const QDateTime& now) {
    return nextDayAt(now, QTime(9, 0), QTimeZone::systemTimeZone());
  }

  qreal plateOpacity() const { return plateOpacity_; }

 private:
  void showState(bool canSend, bool hasIdentities, bool retrying, bool scheduled);
  QDateTime now() const;

  std::shared_ptr<ComposerModel> model_;
  Actions actions_;
  QWidget* group_ = nullptr;
  QPushButton* send_ = nullptr;
  QWidget* separator_ = nullptr;
  QToolButton* sendLater_ = nullptr;
  QMenu* sendLaterMenu_ = nullptr;
  QPushButton* undo_ = nullptr;
  qreal plateOpacity_ = 1.0;
};

}  // namespace pimo::ui
