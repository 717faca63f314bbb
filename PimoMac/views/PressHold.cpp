#include "PimoMac/views/PressHold.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <utility>
#include <vector>

namespace pimo::ui {

namespace {

// The widget a mouse button went down on, until the last button is up, and
// the applies that wait for that.
class PressWatch : public QObject {
 public:
  static PressWatch& shared() {
    static PressWatch* watch = [] {
      auto* made = new PressWatch(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(made);
      return made;
    }();
    return *watch;
  }

  bool pressedInside(const QWidget* area) const {
    return pressed_ && area && (pressed_ == area || area->isAncestorOf(pressed_));
  }

  void hold(QWidget* area, std::function<void()> apply) {
    for (auto& waiting : waiting_)
      if (waiting.area == area) {
        waiting.apply = std::move(apply);
        return;
      }
    waiting_.push_back({area, std::move(apply)});
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      // The widget the press reached first (it goes on to the parents of a
      // widget that leaves it).
      if (auto* widget = qobject_cast<QWidget*>(object); widget && event != press_) {
        press_ = event;
        pressed_ = widget;
      }
    } else if (type == QEvent::MouseButtonRelease && pressed_) {
      // The release reaches the pressed widget first (its click); what
      // waited runs after it.
      QMetaObject::invokeMethod(this, [this] { released(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  using QObject::QObject;

  void released() {
    pressed_ = nullptr;
    press_ = nullptr;
    auto waiting = std::exchange(waiting_, {});
    for (auto& each : waiting)
      if (each.area) each.apply();
  }

  struct Waiting {
    QPointer<QWidget> area;
    std::function<void()> apply;
  };
  const QEvent* press_ = nullptr;  // compared only, never read
  QPointer<QWidget> pressed_;
  std::vector<Waiting> waiting_;
};

}  // namespace

bool isPressedInside(const QWidget* area) { return PressWatch::shared().pressedInside(area); }

void applyUnlessPressed(QWidget* area, std::function<void()> apply) {
  PressWatch& watch = PressWatch::shared();
  if (!watch.pressedInside(area)) {
    apply();
    return;
  }
  watch.hold(area, std::move(apply));
}

}  // namespace pimo::ui
