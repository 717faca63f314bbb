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
//
// A view whose state is computed from many of a model's properties follows
// all of them, and any bindables of its own, the same way:
//
//   followChanges(this, withBindablesOf(mailbox, {rows->bindableLoadedThreadCount()}),
//                 [mailbox] { return HeaderState::of(*mailbox); },
//                 [this](const HeaderState& s) { show(s); });
//
// compute runs in a later turn after any of the sources changed (at once
// the first time) and apply gets its value, not at all when it equals the
// value last applied (for types with ==). The sources are only watched: a
// change schedules, it never evaluates compute inside an update group.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QMetaProperty>
#include <QtCore/QObject>
#include <QtCore/QProperty>

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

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

// Computes a value from its sources in a later turn after any of them
// changed, and applies it when it differs from the one last applied.
template <typename T, typename Compute, typename Apply>
class ChangeFollower : public QObject {
 public:
  ChangeFollower(QObject* owner, const std::vector<QUntypedBindable>& sources, Compute compute, Apply apply)
      : QObject(owner), compute_(std::move(compute)), apply_(std::move(apply)) {
    notifiers_.reserve(sources.size());
    for (QUntypedBindable source : sources)
      if (source.isValid()) notifiers_.push_back(source.addNotifier([this] { schedule(); }));
    run();
  }

 private:
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          scheduled_ = false;
          run();
        },
        Qt::QueuedConnection);
  }
  void run() {
    T current = compute_();
    if constexpr (std::equality_comparable<T>) {
      if (last_ && *last_ == current) return;
    }
    apply_(current);
    if constexpr (std::equality_comparable<T>) last_ = std::move(current);
  }

  Compute compute_;
  Apply apply_;
  std::vector<QPropertyNotifier> notifiers_;
  std::optional<T> last_;
  bool scheduled_ = false;
};

}  // namespace detail

// Every bindable property of model (none when it is null), then extra.
inline std::vector<QUntypedBindable> withBindablesOf(QObject* model, std::vector<QUntypedBindable> extra = {}) {
  std::vector<QUntypedBindable> sources;
  if (model) {
    const QMetaObject* meta = model->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty property = meta->property(i);
      if (property.isBindable()) sources.push_back(property.bindable(model));
    }
  }
  sources.insert(sources.end(), extra.begin(), extra.end());
  return sources;
}

template <typename Compute, typename Apply>
QObject* followChanges(QObject* owner, const std::vector<QUntypedBindable>& sources, Compute compute, Apply apply) {
  using T = std::remove_cvref_t<std::invoke_result_t<Compute&>>;
  return new detail::ChangeFollower<T, Compute, Apply>(owner, sources, std::move(compute), std::move(apply));
}

template <typename Sender, typename... Signals>
QObject* followSignals(QObject* owner, Sender* sender, std::function<void()> apply, Signals... signals) {
  auto* follower = new detail::CoalescedApply(owner, apply);
  (QObject::connect(sender, signals, follower, [follower] { follower->schedule(); }), ...);
  apply();
  return follower;
}

}  // namespace pimo::ui
