// A view follows its models through one binding per concern:
//
//   bindView(this,
//            [model] { return RowState{model->threads(), model->isLoading()}; },
//            [this](const RowState& s) { list_->setRows(s.rows); spinner_->setVisible(s.loading); });
//
// compute reads bindable properties (whatever it reads becomes a
// dependency); apply gets its value. apply runs once at once, then at most
// once per event-loop turn after a change, however many properties changed
// in between, and not at all when the computed value equals the one last
// applied (for types with ==). The binding belongs to owner and ends with
// it; deleting the returned object ends it earlier. GUI thread only.
//
// compute runs on every change and its value is kept: a large list is read
// shared (sharedDrafts() of a PIMO_CONFINED_SHARED_OBSERVABLE, Observable.h),
// so neither copies an item of it.
//
// compute reads every source before it branches on any of them (&&, ||,
// ?:, an early return), into locals, and then works out its value; so do
// the model functions it calls (ComposerModel::canSend). Its set of sources
// then stays one set whatever the values read. Qt 6.4 keeps a binding's
// dependencies beyond the first four in a vector: when a source further
// down that vector notifies and the evaluation reads a source it did not
// read before, the vector grows, the observer being notified moves, and the
// notification goes on through freed memory (tests/app/mail/bindings/).
// Sources that belong to an object a property names (the application's
// mailbox model, which comes after boot) are read after that pointer, which
// is read first, and all of them whatever their values: the set then
// changes only when the pointer does, whose observer is among the first
// four. tools/check_binding_sources.py finds the reads after a branch in
// the compute lambdas themselves.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QProperty>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace pimo::ui {

namespace detail {

template <typename T, typename Apply>
class ViewBinding : public QObject {
 public:
  template <typename Compute>
  ViewBinding(QObject* owner, Compute compute, Apply apply) : QObject(owner), apply_(std::move(apply)) {
    value_.setBinding(std::move(compute));
    run();
    notifier_ = value_.addNotifier([this] { schedule(); });
  }

 private:
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    auto later = [this] {
      scheduled_ = false;
      run();
    };
    QMetaObject::invokeMethod(this, later, Qt::QueuedConnection);
  }
  void run() {
    T current = value_.value();
    if constexpr (std::equality_comparable<T>) {
      if (last_ && *last_ == current) return;
    }
    apply_(current);
    if constexpr (std::equality_comparable<T>) last_ = std::move(current);
  }

  QProperty<T> value_;
  QPropertyNotifier notifier_;
  Apply apply_;
  std::optional<T> last_;
  bool scheduled_ = false;
};

}  // namespace detail

template <typename Compute, typename Apply>
QObject* bindView(QObject* owner, Compute compute, Apply apply) {
  using T = std::remove_cvref_t<std::invoke_result_t<Compute&>>;
  return new detail::ViewBinding<T, Apply>(owner, std::move(compute), std::move(apply));
}

}  // namespace pimo::ui
