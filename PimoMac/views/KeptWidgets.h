// The widgets of a list laid out in one box layout, kept by key from one
// pass to the next: a key that stays keeps its widget (a press on it, its
// focus, its hover and its accessible object survive the pass), a new key
// gets a widget made for it, and the widgets of keys that are gone leave.
//
//   KeptWidgets rows_{column};            // a QBoxLayout*
//   auto pass = rows_.pass();
//   for (const Item& item : items) {
//     auto* row = pass.place<Row>(item.id, [&] { return new Row(item); });
//     row->setItem(item);                 // brought up to date in place
//   }
//   pass.finish();                        // the rest leave
//
// Widgets are placed from the layout's `first` index on, in the order of the
// pass; a widget already at its place is not moved, and one placed stands
// among its parent's children in its layout order (the order assistive
// technology reads them in). The keyboard's order is the caller's: see
// tabInLayoutOrder. A widget that leaves is
// hidden, loses its object name and is deleted on a later turn of the event
// loop (it may be the one whose signal started the pass). GUI thread only.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

namespace pimo::ui {

class KeptWidgets {
 public:
  explicit KeptWidgets(QBoxLayout* layout, int first = 0) : layout_(layout), first_(first) {}
  KeptWidgets(const KeptWidgets&) = delete;
  KeptWidgets& operator=(const KeptWidgets&) = delete;

  class Pass {
   public:
    explicit Pass(KeptWidgets& owner) : owner_(owner), next_(owner.first_) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { finish(); }

    // The widget of `key` at the next place: the kept one, else make().
    template <class W, class Make>
    W* place(const QString& key, Make&& make) {
      QWidget* widget = owner_.kept_.value(key).data();
      if (!widget) {
        widget = make();
        owner_.kept_.insert(key, widget);
      }
      owner_.put(widget, next_++);
      placed_.insert(key);
      return static_cast<W*>(widget);
    }
    // The widgets of the keys this pass did not place leave.
    void finish();

   private:
    KeptWidgets& owner_;
    int next_;
    QSet<QString> placed_;
    bool finished_ = false;
  };

  Pass pass() { return Pass(*this); }
  // The widgets of `T` under `root`, in the order of the layouts that hold
  // them, take the keyboard's focus in that order.
  template <class T>
  static void tabInLayoutOrder(QWidget* root) {
    QList<QWidget*> order;
    collect(root, order, [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; });
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  }
  // The kept widget of a key, or null.
  QWidget* widget(const QString& key) const { return kept_.value(key).data(); }

 private:
  static void collect(QWidget* root, QList<QWidget*>& out, bool (*wanted)(QWidget*));
  void put(QWidget* widget, int index);
  static void retire(QWidget* widget);

  QBoxLayout* layout_;
  int first_;
  QHash<QString, QPointer<QWidget>> kept_;
};

}  // namespace pimo::ui
