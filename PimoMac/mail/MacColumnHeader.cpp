/*
 * Draws the window controls, column headers and toolbar buttons of a window, and turns presses on
 * an empty header into system moves or resizes. The window buttons look after themselves: losing a
 * child queues a check that rebuilds the set if needed, then places it and masks the frame.
 * Toolbar buttons send press, hover and enabled changes through one function, which fades the
 * painted fill towards the colour the current state asks for. Colours are fetched from the palette
 * during painting or when a state changes.
 */
#include "PimoMac/mail/MacColumnHeader.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWindow>
#include <QtWidgets/QHBoxLayout>

#include <algorithm>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"

namespace pimo::ui {

// ---- window buttons --------------------------------------------------------------

namespace {

// One host-drawn window button: a plain disc without a glyph.
class TrafficLightDisc : public QAbstractButton {
 public:
  TrafficLightDisc(QColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }
  QSize sizeHint() const override { return {MacWindowTrafficLights::kDisc, MacWindowTrafficLights::kDisc}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? color_.darker(115) : color_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor color_;
};

// The position of a row matters as well as its contents: installButtons gives each disc its row
// index, and the click handler picks the action from it, 0 to close, 1 to minimize, 2 for full
// screen.
struct DiscMaker {
  QRgb color;
  const char* label;
  const char* identifier;
};

// Close, Minimize, Full Screen: the desktop's red, yellow and green.
constexpr DiscMaker kDiscMakers[] = {
    {0xFFFF5F57, "Close", "window.close"},
    {0xFFFEBC2E, "Minimize", "window.minimize"},
    {0xFF28C840, "Full Screen", "window.fullScreen"},
};

// The modifier is read when the click is handled. showNormal clears both the maximized and the
// full-screen state, so leaving full screen does not bring back an earlier maximized window.
void toggleFullScreen(QWidget* window) {
  if (QGuiApplication::keyboardModifiers() & Qt::AltModifier) {
    window->isMaximized() ? window->showNormal() : window->showMaximized();
    return;
  }
  window->isFullScreen() ? window->showNormal() : window->showFullScreen();
}

}  // namespace

MacWindowTrafficLights::MacWindowTrafficLights(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("window.trafficLights"));
  setFixedSize(kWidth, kHeight);
  installButtons();
  layoutHostedButtons();
}

// A button counts as intact only while it is alive and still a child of this widget, so both
// deletion and reparenting lead to a rebuild. The flag is cleared first because deleting the
// leftovers raises ChildRemoved again; that queues one more pass, which finds a full set and only
// places it.
void MacWindowTrafficLights::installButtonsIfNeeded() {
  rebuildQueued_ = false;
  const bool intact = hosted_.size() == std::size(kDiscMakers) &&
                      std::all_of(hosted_.begin(), hosted_.end(),
                                  [this](const QPointer<QAbstractButton>& b) { return b && b->parentWidget() == this; });
  if (!intact) {
    removeHostedButtons();
    installButtons();
  }
  layoutHostedButtons();
}

// Deletes only the buttons still parented here; one that moved to another parent is left to that
// parent and merely forgotten.
void MacWindowTrafficLights::removeHostedButtons() {
  for (const QPointer<QAbstractButton>& button : hosted_)
    if (button && button->parentWidget() == this) delete button.data();
  hosted_.clear();
}

void MacWindowTrafficLights::installButtons() {
  QPointer<MacWindowTrafficLights> self(this);
  int index = 0;
  for (const DiscMaker& row : kDiscMakers) {
    auto* disc = new TrafficLightDisc(QColor::fromRgba(row.color), this);
    disc->setObjectName(QLatin1String(row.identifier));
    const QString label = pimo::ui::tr(row.label);
    disc->setAccessibleName(label);
    disc->setToolTip(label);
    connect(disc, &QAbstractButton::clicked, this, [self, index] {
      QWidget* window = self ? self->window() : nullptr;
      // Without a parent this widget is its own window, and a click then does nothing rather than
      // closing or minimizing the button strip.
      if (!window || window == self) return;
      if (index == 0) window->close();
      if (index == 1) window->showMinimized();
      if (index == 2) toggleFullScreen(window);
    });
    // A child added to a parent that is already visible stays hidden until shown, which is the
    // case on a rebuild.
    disc->show();
    hosted_.emplace_back(disc);
    ++index;
  }
}

// Centres the row: three discs take 3 × 12 + 2 × 8 = 52 px, which leaves (70 − 52) / 2 = 9 px on
// the left. The max calls keep the gap count and the offsets from going negative with no buttons
// or a small frame.
void MacWindowTrafficLights::layoutHostedButtons() {
  const int n = static_cast<int>(hosted_.size());
  const int total = kDisc * n + kSpacing * std::max(n - 1, 0);
  int x = std::max((width() - total) / 2, 0);
  const int y = std::max((height() - kDisc) / 2, 0);
  // Stays empty when no disc is alive. Qt treats an empty mask as no mask at all, which would make
  // the whole frame catch clicks, so a single pixel is used in that case.
  QRegion discs;
  for (const QPointer<QAbstractButton>& button : hosted_) {
    if (button) {
      button->setGeometry(x, y, kDisc, kDisc);
      discs += QRegion(button->geometry(), QRegion::Ellipse);
    }
    // Advances for a missing button too, so the remaining discs keep their places.
    x += kDisc + kSpacing;
  }
  // Only the discs belong to the host: the rest of its frame lets clicks through.
  setMask(discs.isEmpty() ? QRegion(0, 0, 1, 1) : discs);
}

bool MacWindowTrafficLights::event(QEvent* event) {
  if (event->type() == QEvent::ChildRemoved && !rebuildQueued_) {
    rebuildQueued_ = true;
    // Deferred to the event loop because the child may be in the middle of its destruction, and
    // because removeHostedButtons may be iterating over hosted_ at this moment. The flag folds
    // several removals into one pass.
    QTimer::singleShot(0, this, [this] { installButtonsIfNeeded(); });
  }
  return QWidget::event(event);
}

void MacWindowTrafficLights::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  installButtonsIfNeeded();
}

// ---- column header ---------------------------------------------------------------

bool startWindowMoveOrResize(QWidget* window, QPointF global) {
  if (!window) return false;
  QWindow* handle = window->windowHandle();
  // There is no native handle until the window has been created; false lets the caller treat the
  // press as not taken.
  if (!handle) return false;
  constexpr int kEdge = 6;
  const QPoint local = window->mapFromGlobal(global.toPoint());
  Qt::Edges edges;
  // A maximized or full-screen window has no edges to drag, so a press there can only ask for a
  // move. Otherwise the two axes are tested separately and may combine into a corner: in a window
  // 1000 px wide, x from 994 up is the right edge, and (2, 3) gives left and top together.
  if (!window->isMaximized() && !window->isFullScreen()) {
    if (local.x() < kEdge) edges |= Qt::LeftEdge;
    if (local.x() >= window->width() - kEdge) edges |= Qt::RightEdge;
    if (local.y() < kEdge) edges |= Qt::TopEdge;
    if (local.y() >= window->height() - kEdge) edges |= Qt::BottomEdge;
  }
  return edges ? handle->startSystemResize(edges) : handle->startSystemMove();
}

MacColumnHeader::MacColumnHeader(MacColumnHeaderSurface surface, bool reservesWindowControls, QWidget* parent)
    : QWidget(parent), surface_(surface), reserves_(reservesWindowControls), row_(new QHBoxLayout(this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row_->setContentsMargins(reserves_ ? kReservedInset : kInset, 0, kInset, 0);
  row_->setSpacing(0);
}

// The header owns its content: the previous widget is deleted and the new one is reparented by the
// layout. Null leaves the header empty. If the old content was already destroyed elsewhere, the
// QPointer is null and the delete does nothing.
void MacColumnHeader::setContent(QWidget* content) {
  delete content_.data();
  content_ = content;
  if (content) row_->addWidget(content, 1, Qt::AlignVCenter);
}

void MacColumnHeader::paintEvent(QPaintEvent*) {
  if (surface_ != MacColumnHeaderSurface::bar) return;
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::windowBackground().color());
}

void MacColumnHeader::mousePressEvent(QMouseEvent* event) {
  // Only presses on the header itself arrive here; its controls take theirs.
  if (event->button() == Qt::LeftButton && startWindowMoveOrResize(window(), event->globalPosition())) {
    event->accept();
    return;
  }
  // The base handler ignores the press, so it travels on to the parent widget.
  QWidget::mousePressEvent(event);
}

// ---- toolbar buttons ---------------------------------------------------------------

namespace {

// Used for both measuring in sizeHint and drawing in paintEvent; the two must agree or the title
// would not fit its button.
const QFont& toolbarTitleFont() {
  static const QFont font = appFontOfSize(12, QFont::DemiBold);
  return font;
}

constexpr int kToolbarHeight = 36;
constexpr int kToolbarIcon = 16;
constexpr int kActionPadding = 9;
constexpr int kActionIconGap = 4;

}  // namespace

PimoToolbarButton::PimoToolbarButton(Label label, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), fade_(new QVariantAnimation(this)) {
  const auto [title, symbol] = std::visit([](const auto& l) { return std::pair(l.title, l.systemImage); }, label_);
  setText(title);
  setAccessibleName(title);
  setToolTip(title);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->setEasingCurve(AppMotion::quickFade().curve());
  // The animation runs only from 0 to 1 and the colour is mixed here per channel, alpha included:
  // from 0 to 40 at t = 0.25 gives 10. Keeping the end colours outside the animation lets
  // followState change them between runs.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const qreal t = value.toReal();
    auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t); };
    shownFill_ = QColor(mix(fromFill_.red(), toFill_.red()), mix(fromFill_.green(), toFill_.green()),
                        mix(fromFill_.blue(), toFill_.blue()), mix(fromFill_.alpha(), toFill_.alpha()));
    update();
  });
  // Qt emits these signals after the down state has changed, so followState already reads the new
  // state.
  connect(this, &QAbstractButton::pressed, this, [this] { followState(); });
  connect(this, &QAbstractButton::released, this, [this] { followState(); });
}

void PimoToolbarButton::setLabel(Label label) {
  label_ = std::move(label);
  const QString title = std::visit([](const auto& l) { return l.title; }, label_);
  setText(title);
  setAccessibleName(title);
  setToolTip(title);
  // The size hint depends on the title and the kind of label, so the layout has to ask for it
  // again.
  updateGeometry();
  update();
}

QSize PimoToolbarButton::sizeHint() const {
  if (const auto* icon = std::get_if<MacToolbarIconLabel>(&label_)) return {icon->width, kToolbarHeight};
  const auto& action = std::get<MacToolbarActionLabel>(label_);
  if (!action.showsTitle) return {34, kToolbarHeight};
  const QFontMetrics metrics(toolbarTitleFont());
  // A title 40 px wide gives 9 × 2 + 16 + 4 + 40 = 78 px.
  return {kActionPadding * 2 + kToolbarIcon + kActionIconGap + metrics.horizontalAdvance(action.title),
          kToolbarHeight};
}

QColor PimoToolbarButton::targetFill() const {
  if (isDown()) return PimoPalette::pressedFill().color();
  if (hovering_ && isEnabled()) return PimoPalette::hoverFill().color();
  return Qt::transparent;
}

bool PimoToolbarButton::isAnimating() const { return fade_->state() == QAbstractAnimation::Running; }

// Returns early when the wanted fill is already shown or being faded to, so repeated events do not
// restart the fade. Otherwise the new fade begins at the colour now on screen, not at the old
// target, which avoids a jump when a hover ends halfway. The animation must be stopped first,
// since start() does nothing on a running one.
void PimoToolbarButton::followState() {
  const QColor target = targetFill();
  if (target == toFill_ && (isAnimating() || shownFill_ == target)) return;
  fade_->stop();
  fromFill_ = shownFill_;
  toFill_ = target;
  const int duration = AppMotion::quickFade().durationMs();
  if (duration <= 0) {
    shownFill_ = target;
    update();
    return;
  }
  fade_->setDuration(duration);
  fade_->start();
}

// An action label ignores both the tint and the enabled state here; when disabled it is dimmed by
// contentOpacity alone.
QColor PimoToolbarButton::labelColor() const {
  if (const auto* action = std::get_if<MacToolbarActionLabel>(&label_))
    return (action->isProminent ? PimoPalette::accent() : PimoPalette::primaryText()).color();
  if (!isEnabled()) return PimoPalette::tertiaryText().color();
  return (tint_ ? *tint_ : PimoPalette::primaryText()).color();
}

// Only the pointer is kept, so the colour must outlive the button or be replaced before it goes.
void PimoToolbarButton::setTint(const PimoColor* tint) {
  tint_ = tint;
  update();
}

void PimoToolbarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // Moving the origin to the centre and back makes the pressed scale shrink the button around its
  // middle instead of towards the top left corner.
  painter.translate(centre);
  painter.scale(contentScale(), contentScale());
  painter.translate(-centre);
  painter.setOpacity(contentOpacity());
  if (shownFill_.alpha() > 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, shownFill_);
  }
  const QColor color = labelColor();
  const auto* action = std::get_if<MacToolbarActionLabel>(&label_);
  const QString symbol = std::visit([](const auto& l) { return l.systemImage; }, label_);
  if (action && action->showsTitle) {
    const QRectF icon(kActionPadding, (height() - kToolbarIcon) / 2.0, kToolbarIcon, kToolbarIcon);
    SymbolIcon::named(symbol).paint(painter, icon, color);
    painter.setFont(toolbarTitleFont());
    painter.setPen(color);
    // The text starts at 9 + 16 + 4 = 29 px. The rectangle runs past the right edge, which is
    // harmless to the position because the text is left-aligned.
    painter.drawText(QRectF(icon.right() + kActionIconGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     action->title);
    return;
  }
  const QRectF icon(centre.x() - kToolbarIcon / 2.0, centre.y() - kToolbarIcon / 2.0, kToolbarIcon, kToolbarIcon);
  SymbolIcon::named(symbol).paint(painter, icon, color);
}

void PimoToolbarButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  followState();
  QAbstractButton::enterEvent(event);
}

void PimoToolbarButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  followState();
  QAbstractButton::leaveEvent(event);
}

void PimoToolbarButton::changeEvent(QEvent* event) {
  // hovering_ is kept while the button is disabled, so enabling it under a resting pointer brings
  // the hover fill back without a new enter event.
  if (event->type() == QEvent::EnabledChange) followState();
  QAbstractButton::changeEvent(event);
}

// ---- sidebar surface and toggle ------------------------------------------------------------

MacSidebarSurface::MacSidebarSurface(QWidget* parent) : QWidget(parent) {
  ensureComponentAccessibility();
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MacSidebarSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::sidebarBackground().color());
}

// Stores the address of the colour, not a copy, so the fill must outlive the panel. It is resolved
// anew at each paint.
ColumnPanel::ColumnPanel(const PimoColor& fill, bool trailingHairline, bool placeholder, QWidget* parent)
    : QWidget(parent), fill_(&fill), hairline_(trailingHairline), placeholder_(placeholder) {
  ensureComponentAccessibility();
  setProperty("pimoPlaceholder", placeholder);
}

void ColumnPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), fill_->color());
  if (hairline_) painter.fillRect(QRectF(width() - 0.5, 0, 0.5, height()), PimoPalette::separator().color());
}

MacSidebarToggleButton::MacSidebarToggleButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("mail.sidebarToggle"));
  setText(title);
  setAccessibleName(title);
  setToolTip(title);
  setFixedSize(kSide, kSide);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::ArrowCursor);
}

void MacSidebarToggleButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (isDown()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, PimoPalette::pressedFill().color());
  }
  const QColor color = PimoPalette::secondaryText().color();
  // An 18 px icon in the 28 px square leaves (28 − 18) / 2 = 5 px on each side.
  SymbolIcon::named(QStringLiteral("sidebar.left")).paint(painter, QRectF(5, 5, 18, 18), color);
  if (hasFocus()) {
    painter.setPen(QPen(PimoPalette::focusRing().color(), 2));
    // A 2 px pen straddles its outline by 1 px each way, so insetting by 1 keeps the whole ring
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

}  // namespace pimo::ui

#include "moc_MacColumnHeader.cpp"
