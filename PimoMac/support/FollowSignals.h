// A view that reads several properties a model writes inside one property
// update group follows the model's change signals instead of one binding:
//
//   followSignals(this, mailbox, [this] { apply(); },
//                 &MailboxModel::threadDetailChanged, &MailboxModel::loadingMessageBodyIDsChanged);
//
// apply runs at once, then at most once per event-loop turn after any of
// the signals. A binding over those properties would be evaluated while the
// group delivers its notifications, which Qt 6.4 does not survive (it ends
// in Qt::endPropertyUpdateGroup); the signals only schedule, and apply reads
// the properties afterwards. The follower belongs to owner. GUI thread only.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

#include <functional>
#include <utility>

namespace pimo::ui {

namespace detail {

// Runs its apply in a later turn of the event loop, once however often it
// is scheduled before then.
class CoalescedApply : public QObject {
 public:
  CoalescedApply(QObject* owner, std::function<void()> apply) : QObject(owner), apply_(std::move(apply)) {}
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          scheduled_ = false;
          apply_();
        },
        Qt::QueuedConnection);
  }

 private:
  std::function<void()> apply_;
  bool scheduled_ = false;
};

}  // namespace detail

template <typename Sender, typename... Signals>
QObject* followSignals(QObject* owner, Sender* sender, std::function<void()> apply, Signals... signals) {
  auto* follower = new detail::CoalescedApply(owner, apply);
  (QObject::connect(sender, signals, follower, [follower] { follower->schedule(); }), ...);
  apply();
  return follower;
}

}  // namespace pimo::ui
