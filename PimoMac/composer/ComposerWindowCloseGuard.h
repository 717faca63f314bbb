// Keeps a composer window open until its draft is saved. The guard watches
// the window's close requests (the close button, Escape, "Try Again", a
// close from the window manager): while the composer has unsaved edits or a
// save on its way, the request is refused, the draft saved, and the window
// then closed by the guard itself. A failed save leaves the window open, and
// the composer shows "Draft Could Not Be Saved".
//
//   auto* guard = new ComposerWindowCloseGuard(this);
//   accessor = new MacWindowAccessor([guard, model](QWidget* window, MacWindowEvent event) {
//     if (event == MacWindowEvent::resolved || event == MacWindowEvent::resized) guard->attach(window, model);
//   }, this);
//
// A request the guard lets pass goes on to the window and the filters
// installed before it, which decide as they did without the guard. GUI
// thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

class ComposerModel;

class ComposerWindowCloseGuard : public QObject {
  Q_OBJECT
 public:
  explicit ComposerWindowCloseGuard(QObject* parent = nullptr);
  ~ComposerWindowCloseGuard() override;

  // Watches window for model; repeated calls for the same window change
  // nothing, a new window replaces the old one.
  void attach(QWidget* window, const std::shared_ptr<ComposerModel>& model);
  QWidget* window() const { return window_; }
  bool isSaving() const { return isSaving_; }
  bool isClosingAfterSave() const { return isClosingAfterSave_; }
  // Asks the window to close through its ordinary path (and so through the
  // guard); nothing without a window.
  void requestClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Task<void> saveThenClose(std::shared_ptr<ComposerModel> model, QPointer<QWidget> window);
  void detach();

  QPointer<QWidget> window_;
  std::weak_ptr<ComposerModel> model_;
  bool isSaving_ = false;
  bool isClosingAfterSave_ = false;
  bool closePassed_ = false;
};

}  // namespace pimo::ui
