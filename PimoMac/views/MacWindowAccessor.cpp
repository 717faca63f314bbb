/*
 * Tracks the top-level window of a hidden widget by filtering events on every ancestor up to that
 * window. Any parent change along the chain runs follow, which drops the old filters, installs new
 * ones and reports the window if it is already visible. Otherwise the window's first Show event
 * reports it. The resolved_ flag holds back moves and resizes until then.
 */
#include "PimoMac/views/MacWindowAccessor.h"

#include <QtCore/QEvent>

#include <array>
#include <utility>

namespace pimo::ui {

namespace {

// Serves both directions of the conversion; a new event needs an entry here and a larger array
// size.
constexpr std::array<std::pair<MacWindowEvent, const char*>, 5> kWindowEventRawValues{{
    {MacWindowEvent::resolved, "resolved"},
    {MacWindowEvent::becameKey, "becameKey"},
    {MacWindowEvent::moved, "moved"},
    {MacWindowEvent::resized, "resized"},
    {MacWindowEvent::screenChanged, "screenChanged"},
}};

}  // namespace

QString rawValue(MacWindowEvent event) {
  for (const auto& [value, raw] : kWindowEventRawValues) {
    if (value == event) return QString::fromLatin1(raw);
  }
  return {};
}

std::optional<MacWindowEvent> macWindowEventFromRaw(const QString& raw) {
  for (const auto& [value, text] : kWindowEventRawValues) {
    // The match is exact and case-sensitive: "moved" is found, "Moved" is not.
    if (raw == QLatin1String(text)) return value;
  }
  return std::nullopt;
}

MacWindowAccessor::MacWindowAccessor(Callback onWindowChange, QWidget* parent)
    : QWidget(parent), onWindowChange_(std::move(onWindowChange)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(0, 0);
  hide();  // stays hidden when its parent is shown
  // With a parent whose window is already visible, the callback runs inside this constructor,
  // before the caller has the new pointer.
  follow();
}

MacWindowAccessor::~MacWindowAccessor() { dropObservers(); }

bool MacWindowAccessor::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) follow();
  return QWidget::event(event);
}

bool MacWindowAccessor::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      // An ancestor (or the window itself) moved: the window may have changed.
      follow();
      break;
    case QEvent::Show:
      // The filter sits on all ancestors, so the window is picked out here; a page shown or moved
      // within it reports nothing.
      if (watched == window_ && !resolved_) {
        resolved_ = true;
        report(MacWindowEvent::resolved);
      }
      break;
    case QEvent::Move:
      if (watched == window_ && resolved_) report(MacWindowEvent::moved);
      break;
    case QEvent::Resize:
      if (watched == window_ && resolved_) report(MacWindowEvent::resized);
      break;
    default:
      break;
  }
  // Only observes: the event goes on to its widget.
  return false;
}

void MacWindowAccessor::follow() {
  // Without a parent, window() would return the accessor itself.
  QWidget* top = parentWidget() ? window() : nullptr;
  dropObservers();
  // The same window keeps its `resolved`; the chain of ancestors may still
  // have changed.
  if (top != window_ || !top) resolved_ = false;
  // A destroyed window leaves this pointer null, which equals a null top; the separate test for no
  // top above still clears the flag then.
  window_ = top;
  if (!window_) return;
  for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    ancestor->installEventFilter(this);
    watched_.emplace_back(ancestor);
    if (ancestor == window_) break;
  }
  if (!resolved_ && window_->isVisible()) {
    // Set before the callback, so that a Show event or another follow during it doesn't report the
    // window twice.
    resolved_ = true;
    report(MacWindowEvent::resolved);
  }
}

void MacWindowAccessor::dropObservers() {
  for (const QPointer<QWidget>& widget : watched_) {
    // An ancestor may have been destroyed since, which leaves its entry null.
    if (widget) widget->removeEventFilter(this);
  }
  watched_.clear();
}

void MacWindowAccessor::report(MacWindowEvent event) {
  if (window_ && onWindowChange_) onWindowChange_(window_.data(), event);
}

}  // namespace pimo::ui

#include "moc_MacWindowAccessor.cpp"
