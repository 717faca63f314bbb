/*
 * Refuses a window's close event while the draft still needs saving, then repeats the close once
 * the save has worked. eventFilter() starts saveThenClose(), whose own close() comes back through
 * eventFilter() with isClosingAfterSave_ set and so passes. The guard's members hold window and
 * model weakly, so it keeps neither alive between saves.
 */
#include "PimoMac/composer/ComposerWindowCloseGuard.h"

#include <QtCore/QEvent>

#include "PimoMac/composer/ComposerModel.h"

namespace pimo::ui {

ComposerWindowCloseGuard::ComposerWindowCloseGuard(QObject* parent) : QObject(parent) {}

ComposerWindowCloseGuard::~ComposerWindowCloseGuard() {
  if (window_) window_->removeEventFilter(this);
}

void ComposerWindowCloseGuard::attach(QWidget* window, const std::shared_ptr<ComposerModel>& model) {
  if (!window) return;
  model_ = model;
  if (model) {
    QPointer<QWidget> raised(window);
    model->setAttachedWindow(window, [raised] {
      if (!raised) return;
      raised->raise();
      raised->activateWindow();
    });
  }
  // A repeated call ends here with only the model refreshed; installing the filter again would
  // move it ahead of filters added since.
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  closePassed_ = false;
  window->installEventFilter(this);
}

void ComposerWindowCloseGuard::requestClose() {
  if (window_) window_->close();
}

bool ComposerWindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::Close) {
    if (isSaving_) {
      event->ignore();
      return true;
    }
    const std::shared_ptr<ComposerModel> model = model_.lock();
    if (!isClosingAfterSave_ && model && (model->isDirty() || model->isSaveInFlight())) {
      isSaving_ = true;
      Task<void> save = saveThenClose(model, window_);
      (void)save;
      event->ignore();
      return true;
    }
    // The window and the filters before this one decide.
    closePassed_ = true;
    return false;
  }
  // A close let through may still be refused by the window, so watching ends only when the window
  // is really hidden after it.
  if (event->type() == QEvent::Hide && closePassed_ && !window_->isVisible()) detach();
  if (event->type() == QEvent::Show) closePassed_ = false;
  return false;
}

Task<void> ComposerWindowCloseGuard::saveThenClose(std::shared_ptr<ComposerModel> model, QPointer<QWidget> window) {
  const bool saved = co_await model->saveBeforeClose();
  isSaving_ = false;
  if (!saved || !window) co_return;
  isClosingAfterSave_ = true;
  window->close();
  isClosingAfterSave_ = false;
}

void ComposerWindowCloseGuard::detach() {
  if (const std::shared_ptr<ComposerModel> model = model_.lock()) model->setAttachedWindow(nullptr, {});
  if (window_) window_->removeEventFilter(this);
  window_ = nullptr;
  closePassed_ = false;
}

}  // namespace pimo::ui

#include "moc_ComposerWindowCloseGuard.cpp"
