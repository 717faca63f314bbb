// An invisible child widget through which a view learns its window and
// hears when that window moves or is resized:
//
//   auto* accessor = new MacWindowAccessor([this](QWidget* window, MacWindowEvent event) {
//     if (event == MacWindowEvent::resolved) restoreFrame(window);
//   }, this);
//
// `resolved` comes once per window: when the window is first shown, or at
// once when the accessor lands in a window that is already shown (also after
// it or one of its ancestors moved into another window). `moved` and
// `resized` follow the window's Move and Resize events, only after
// `resolved`. `becameKey` and `screenChanged` are never sent. Leaving a
// window stops its events before anything else happens. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace pimo::ui {

enum class MacWindowEvent { resolved, becameKey, moved, resized, screenChanged };

QString rawValue(MacWindowEvent event);
// The event of a raw value; any other text gives none.
std::optional<MacWindowEvent> macWindowEventFromRaw(const QString& raw);

class MacWindowAccessor : public QWidget {
  Q_OBJECT
 public:
  using Callback = std::function<void(QWidget* window, MacWindowEvent event)>;

  explicit MacWindowAccessor(Callback onWindowChange, QWidget* parent = nullptr);
  ~MacWindowAccessor() override;

  // Later events go to callback only.
  void setOnWindowChange(Callback callback) { onWindowChange_ = std::move(callback); }
  // The window the accessor reports on, or none.
  QWidget* observedWindow() const { return window_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void dropObservers();
  void report(MacWindowEvent event);

  Callback onWindowChange_;
  QPointer<QWidget> window_;
  bool resolved_ = false;
  std::vector<QPointer<QWidget>> watched_;  // the ancestors, the window last
};

}  // namespace pimo::ui
