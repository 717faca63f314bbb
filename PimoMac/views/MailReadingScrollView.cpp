/*
 * Restores a thread's scroll position in two passes and then passes scrolling on to the session,
 * which is shared state saved on hiding and on destruction. Showing the view or giving it a new
 * token starts a restore, which cancels the one before it. Separately, once prepareFirstLayout has
 * run, the view picks its vertical bar policy itself on every layout request and resize.
 */
#include "PimoMac/views/MailReadingScrollView.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <chrono>
#include <utility>

#include "PimoMac/mail/MailReadingSession.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

namespace {
constexpr std::chrono::milliseconds kLatePlacement{100};
constexpr int kScrollAnimationMs = 120;
}  // namespace

MailReadingScrollView::MailReadingScrollView(MailReadingSession& session, Clock& clock, QString threadKey,
                                             QWidget* parent)
    : QScrollArea(parent), session_(session), clock_(clock), threadKey_(std::move(threadKey)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Until the first restore finishes, value changes come from layout and placement too;
    // reporting them would overwrite the remembered offset.
    if (didRestore_) session_.setOffset(std::max(0, value), threadKey_);
  });
}

MailReadingScrollView::~MailReadingScrollView() {
  // The restore coroutine uses this object after each wait, so it must be cancelled before the
  // view goes.
  restoreTask_.cancel();
  session_.save();
}

void MailReadingScrollView::setTarget(std::optional<QString> anchorID, std::optional<QUuid> restoreToken) {
  const bool renewed = restoreToken != restoreToken_;
  anchorID_ = std::move(anchorID);
  restoreToken_ = restoreToken;
  // A new anchor with an unchanged token is stored but moves nothing. A hidden view needs no start
  // here, since showEvent restores with the stored target.
  if (renewed && isVisible()) startRestore();
}

void MailReadingScrollView::registerAnchor(const QString& id, QWidget* widget) { anchors_[id] = widget; }

// Null for an unknown id and for a widget deleted since, as the map does not own its widgets.
QWidget* MailReadingScrollView::anchor(const QString& id) const { return anchors_.value(id).data(); }

void MailReadingScrollView::scrollToAnchor(const QString& id, bool animated) {
  QWidget* target = anchor(id);
  if (!target || !widget()) return;
  // Pending layout is applied first, or the anchor's position and the bar's maximum would be
  // stale.
  if (widget()->layout()) widget()->layout()->activate();
  const int y = target->mapTo(widget(), QPoint(0, 0)).y();
  // An anchor near the end cannot reach the top: at 900 with a maximum of 600 the view stops at
  // 600.
  const int value = std::clamp(y, 0, verticalScrollBar()->maximum());
  // Two running animations would both drive the bar's value.
  if (animation_) animation_->stop();
  if (!animated) {
    verticalScrollBar()->setValue(value);
    return;
  }
  auto* animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
  animation->setDuration(kScrollAnimationMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setEndValue(value);
  animation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MailReadingScrollView::prepareFirstLayout() {
  QWidget* content = widget();
  if (!content || isVisible() || choosesBar_ || verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded) return;
  choosesBar_ = true;
  // The hint's height is the content's at its hint's width; Qt's layouts
  // ask it before any other size.
  const bool guess = content->sizeHint().height() > maximumViewportSize().height();
  // The guess only picks the width to measure at; the height found there decides.
  setVerticalScrollBarPolicy(wantsBar(guess) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool MailReadingScrollView::wantsBar(bool shown) const {
  QWidget* content = widget();
  if (!content) return false;
  QSize room = maximumViewportSize();
  const int bar = verticalScrollBar()->sizeHint().width();
  // With the bar always on, Qt has already subtracted its width. For a 600 pixel view and a 14
  // pixel bar, 586 becomes 600 again, and the content is measured at 586 if shown.
  if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) room.rwidth() += bar;  // the room without it
  const int width = std::max(0, shown ? room.width() - bar : room.width());
  const int height =
      content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
  // Both answers are kept until the content changes: the bar goes only
  // when the content fits beside it, so it fits without it.
  return height > room.height();
}

void MailReadingScrollView::chooseBar() {
  if (!choosesBar_ || !widget()) return;
  const bool shown = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  if (wantsBar(shown) != shown) setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

bool MailReadingScrollView::event(QEvent* event) {
  // The content's change of size reaches the view as a layout request
  // (through the viewport), its own as a resize: the bar is chosen before
  // QScrollArea sizes the content for the viewport.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) chooseBar();
  return QScrollArea::event(event);
}

void MailReadingScrollView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  startRestore();
}

void MailReadingScrollView::hideEvent(QHideEvent* event) {
  QScrollArea::hideEvent(event);
  session_.save();
}

void MailReadingScrollView::startRestore() {
  restoreTask_.cancel();
  Task<void> task = restore();
  restoreTask_ = task.handle();
}

void MailReadingScrollView::place(std::optional<double> offset) {
  if (anchorID_) {
    scrollToAnchor(*anchorID_, false);
    return;
  }
  if (widget() && widget()->layout()) widget()->layout()->activate();
  // The bar clamps to its current range: an offset of 800 lands at 500 while the content allows no
  // more, and the later pass reaches 800 once it has grown.
  verticalScrollBar()->setValue(static_cast<int>(offset.value_or(0)));
}

Task<void> MailReadingScrollView::restore() {
  const CancellationToken token = co_await currentTaskToken();
  const double offset = session_.offset(threadKey_);
  co_await nextTurn();
  // A cancelled restore stops before placing and leaves didRestore_ alone.
  if (token.isCancelled()) co_return;
  place(offset);
  if (!co_await clock_.sleepFor(kLatePlacement, token)) co_return;
  place(offset);
  didRestore_ = true;
}

}  // namespace pimo::ui

#include "moc_MailReadingScrollView.cpp"
